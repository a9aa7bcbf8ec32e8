#!/usr/bin/env bash
# Installs the Debian packages the profiler's build, tests and automatic mode
# need, when any is missing. Needs root for apt-get.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev blktrace util-linux mount time
          libcli11-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Other builds on the machine may hold the package lock for a while.
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
