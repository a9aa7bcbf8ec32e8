#!/usr/bin/env bash
# Builds the profiler and its tests in the given folder (default: build) and
# runs every test through CTest. Extra arguments go to CMake.
#   bash scripts/test.sh [build-folder] [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DDKM_BUILD_TESTS=ON -DDKM_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
