#!/usr/bin/env bash
# Builds the test binaries that run the conversion with its helper threads
# (read-ahead, batch writing, profile sync, and the capture thread of
# automatic mode) under ThreadSanitizer, in the given folder (default:
# build-tsan, the `tsan` preset's), and runs their tests: conversion and
# writer in process, the executable end to end, and automatic mode (as root;
# skipped otherwise). The first report fails the run.
#   bash scripts/test_tsan.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
jobs=$(nproc)
bash scripts/install_deps.sh
cmake -S . -B "$dir" -G Ninja -DDKM_TSAN=ON -DDKM_WERROR=ON -DDKM_BUILD_TESTS=ON -DDKM_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target conversion_tests e2e_tests root_tests
# The label "threads" marks the shuffled run of each of those binaries: all
# its tests in one process (without the slowest, see tests/CMakeLists.txt),
# here once, with the fixed seed: the thread timing, not the order, is what
# this run is after. Reports about code outside the project that is not racy
# are listed, each with its reason, in tests/tsan.supp.
export DKM_SHUFFLE_ONCE=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
# Address-space randomisation off where the kernel allows: ThreadSanitizer
# expects its fixed memory layout, which some kernels' wider randomisation of
# mappings breaks.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
"${norandom[@]}" ctest --test-dir "$dir" -L threads --output-on-failure -j "$jobs"
