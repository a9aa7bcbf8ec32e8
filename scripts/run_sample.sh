#!/usr/bin/env bash
# Builds the profiler and converts the bundled Linux sample trace (a real
# `blkparse -t` text over sda and sdb) into examples/out/sample.dt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build -G Ninja >/dev/null
exe=ZelvoProfiler_64
[ "$(getconf LONG_BIT)" = 64 ] || exe=ZelvoProfiler_32
cmake --build build -j "$(nproc)" --target "$exe" editions
mkdir -p examples/out
cd examples/out
echo "bundled sample, two disks" | "../../build/$exe" \
  -D /dev/sda:/dev/sdb -CFG das -SZ 500:250 -T Linux \
  -P ../linux/partitions.txt -I ../linux/blktrace-sample.txt -O sample
echo
echo "Profile written to examples/out/sample.dt; its header line:"
head -c 1084 sample.dt | tr -d '\0' | head -n 1
