#!/usr/bin/env bash
# Installs a built amd64 package on this machine with dpkg -i, uses it from
# the search path as an operator would (help, a manual conversion of the
# bundled sample and its check by zelvo-inspect, the manual pages, the
# completion), then removes it and checks that none of its files is left.
# Needs root.
#   bash scripts/check_package.sh build-package/zelvo-profiler_1.1.0_amd64.deb
set -euo pipefail
deb=$(realpath "$1")
cd "$(dirname "$0")/.."
src=$PWD
exe=ZelvoProfiler_64
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || { echo "$deb: only the amd64 package installs here" >&2; exit 2; }
if dpkg -s zelvo-profiler >/dev/null 2>&1; then
  echo "zelvo-profiler is already installed on this machine: left as it is, nothing checked" >&2
  exit 1
fi
if ! dpkg -s man-db >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends man-db >/dev/null
fi

# dpkg itself does not wait for the package lock that apt-get runs of
# others may hold: try again for up to ten minutes.
dpkg_waiting() {
  local out status
  for _ in $(seq 60); do
    status=0
    out=$(dpkg "$@" 2>&1) || status=$?
    if [ "$status" != 0 ] && grep -q "lock" <<<"$out"; then
      sleep 10
      continue
    fi
    echo "$out"
    return "$status"
  done
  echo "dpkg $*: package lock still held" >&2
  return 1
}
fail() { echo "package check: $*" >&2; exit 1; }

installed=0
scratch=$(mktemp -d)
cleanup() {
  rm -rf "$scratch"
  if [ "$installed" = 1 ]; then dpkg_waiting -r zelvo-profiler >/dev/null || true; fi
}
trap cleanup EXIT
trap "exit 130" INT TERM

dpkg_waiting -i "$deb"
dpkg -s zelvo-profiler >/dev/null 2>&1 || fail "not installed after dpkg -i"
installed=1

[ "$(command -v $exe)" = /usr/bin/$exe ] || fail "$exe is not /usr/bin/$exe on the search path"
[ "$(readlink -f /usr/bin/$exe)" = /usr/lib/zelvo-profiler/$exe ] || fail "/usr/bin/$exe links elsewhere"
status=0
help=$(cd "$scratch" && $exe -h) || status=$?
[ "$status" = 1 ] || fail "$exe -h exited with $status, not 1"
grep -q "USAGE" <<<"$help" || fail "$exe -h printed no usage text"

# The bundled sample, converted by the installed program from another folder.
status=0
out=$(cd "$scratch" && echo "installed package check" | $exe -D /dev/sda:/dev/sdb -CFG das -SZ 500:250 \
  -T Linux -P "$src/examples/linux/partitions.txt" -I "$src/examples/linux/blktrace-sample.txt" -O sample) ||
  status=$?
[ "$status" = 0 ] || fail "the conversion exited with $status: $out"
grep -q "Trace file generated successfully!" <<<"$out" || fail "no success line: $out"
[ -s "$scratch/sample.dt" ] || fail "no profile written"
head -c 1084 "$scratch/sample.dt" | grep -q '"installed package check", "sample.dt"' || fail "profile header"

[ "$(man -w ZelvoProfiler)" = /usr/share/man/man1/ZelvoProfiler.1.gz ] || fail "man -w ZelvoProfiler"
man -w $exe >/dev/null || fail "man -w $exe"
[ "$(command -v zelvo-inspect)" = /usr/bin/zelvo-inspect ] || fail "zelvo-inspect is not on the search path"
[ "$(man -w zelvo-inspect)" = /usr/share/man/man1/zelvo-inspect.1.gz ] || fail "man -w zelvo-inspect"
zelvo-inspect check "$scratch/sample.dt" >/dev/null || fail "zelvo-inspect check of the sample profile"
bash -c "source /usr/share/bash-completion/completions/$exe && complete -p $exe" >/dev/null ||
  fail "the bash completion does not register $exe"
echo "installed: $(command -v $exe) -> $(readlink -f /usr/bin/$exe); man page $(man -w ZelvoProfiler)"

dpkg_waiting -r zelvo-profiler
installed=0
! dpkg -s zelvo-profiler >/dev/null 2>&1 || fail "still installed after dpkg -r"
left=$(ls -d /usr/bin/$exe /usr/lib/zelvo-profiler /usr/share/doc/zelvo-profiler \
  /usr/share/man/man1/ZelvoProfiler.1.gz /usr/share/bash-completion/completions/$exe /usr/bin/zelvo-inspect \
  /usr/share/man/man1/zelvo-inspect.1.gz 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
echo "package check passed: installed, used from the search path, removed"
