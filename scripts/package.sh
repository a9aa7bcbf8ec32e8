#!/usr/bin/env bash
# Builds the Debian package zelvo-profiler_<version>_<arch>.deb and checks it
# with lintian (any error fails the script).
#   bash scripts/package.sh            amd64, in build-package/
#   bash scripts/package.sh i386       i386 (32-bit build), in build-package-i386/
# Installs the packaging tools (dpkg-dev, file, lintian; g++-multilib for
# i386) when run as root. Prints the path of the package on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-amd64}
case $arch in
  amd64) preset=package; dir=build-package; extra=() ;;
  i386) preset=package-i386; dir=build-package-i386; extra=(g++-multilib) ;;
  *) echo "usage: bash scripts/package.sh [amd64|i386]" >&2; exit 2 ;;
esac

source scripts/lib/apt.sh
apt_install_missing cmake ninja-build g++ dpkg-dev file lintian "${extra[@]}"

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
rm -f "$dir"/zelvo-profiler_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/zelvo-profiler_*_"$arch".deb)

dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | awk '{ print $1, $6, $7, $8 }'
# lintian prefers not to run as root; it is only reading the package here.
echo "lintian $deb:"
lintian --allow-root --fail-on error --info "$deb"
echo "$deb"
