# Sourced by the scripts that need Debian packages: installs those of the
# given packages that are not installed yet. Nothing happens when all are
# there; otherwise it needs root (it says what to run and fails without it),
# refreshes the package lists once and installs the missing ones.
#   source scripts/lib/apt.sh; apt_install_missing cmake ninja-build ...

apt_install_missing() {
  local p missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Other builds on the machine may hold the package lock for a while.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
