#!/usr/bin/env bash
# Builds the 32-bit x86 profiler (ZelvoProfiler_32) on an x86-64 Debian host
# and runs every test on it under the user-mode emulator qemu-i386, together
# with the comparison of its profiles against the x86-64 build's.
#   bash scripts/test32.sh [build-folder]        (default: build-i386)
#
# Installs g++-multilib, qemu-user and libgtest-dev when run as root.
# GoogleTest for i386 is compiled from Debian's sources into the build
# folder. Tests that start the profiler themselves need the kernel to run
# i386 programs: where it cannot, the script registers qemu-i386 with
# binfmt_misc for the duration of the tests (as root) and removes that
# registration, and a binfmt_misc mount it made, when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-i386}
jobs=$(nproc)

source scripts/lib/apt.sh
apt_install_missing g++-multilib qemu-user libgtest-dev cmake ninja-build
# The x86-64 build is the reference whose profiles the 32-bit build must
# reproduce; only its executable is needed (already built by test.sh in CI).
bash scripts/install_deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target ZelvoProfiler_64 editions

cmake -S . -B "$dir" -G Ninja --toolchain cmake/i386-toolchain.cmake -DDKM_WERROR=ON \
  -DDKM_BUILD_TESTS=ON -DDKM_BUILD_BENCH=OFF -DDKM_REFERENCE_EXE="$PWD/build/ZelvoProfiler_64" >/dev/null
cmake --build "$dir" -j "$jobs"

# Can the kernel start an i386 program (natively or through binfmt_misc)?
exe="$dir/ZelvoProfiler_32"
runs_i386() {
  local status=0
  "$exe" </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" = 255 ]  # the banner's status
}
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/zelvo-qemu-i386
mounted_binfmt=0
registered=0
restore_binfmt() {
  if [ "$registered" = 1 ]; then echo -1 >"$entry"; fi
  if [ "$mounted_binfmt" = 1 ]; then umount "$binfmt"; fi
}
trap restore_binfmt EXIT
trap "exit 130" INT TERM
if ! runs_i386; then
  if [ "$(id -u)" != 0 ]; then
    echo "this kernel does not run i386 programs: run as root to register qemu-i386 with binfmt_misc" >&2
    exit 1
  fi
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    mounted_binfmt=1
  fi
  # ELF, 32-bit, little-endian, executable or shared object, machine 3 (i386).
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":zelvo-qemu-i386:M::$magic:$mask:$(command -v qemu-i386):" >"$binfmt/register"
  registered=1
  runs_i386 || { echo "qemu-i386 registered, but $exe still does not start" >&2; exit 1; }
fi

ctest --test-dir "$dir" --output-on-failure -j "$jobs"
