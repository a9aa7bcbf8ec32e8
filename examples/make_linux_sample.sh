#!/bin/sh
# Regenerates examples/linux/blktrace-sample.txt: a synthetic capture of sda
# (8,0) and sdb (8,16) on two CPUs written by the project's blkcapture tool,
# printed by the real `blkparse -t` (Debian package blktrace).
#
#   examples/make_linux_sample.sh <build-folder>
#
# The capture is deterministic (fixed seed), so the text only changes when the
# generator or blkparse does. Convert it with, for example:
#   ZelvoProfiler_64 -D /dev/sda:/dev/sdb -CFG das -SZ 500:1000 -T Linux \
#       -P examples/linux/partitions.txt -I examples/linux/blktrace-sample.txt -O sample
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 <build-folder>" >&2
    exit 2
fi
blkcapture="$1/tests/blkcapture"
here=$(cd "$(dirname "$0")" && pwd)
out="$here/linux/blktrace-sample.txt"

[ -x "$blkcapture" ] || { echo "$blkcapture not found: build the blkcapture target" >&2; exit 1; }
command -v blkparse >/dev/null 2>&1 || { echo "blkparse not found: install blktrace" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

"$blkcapture" generate "$work" --ios 600 --devs sda=8,0:sdb=8,16 --cpus 2 --seed 2024
(cd "$work" && blkparse -t sda sdb) > "$out.tmp"
mv "$out.tmp" "$out"
echo "$out: $(wc -l < "$out") lines, $(grep -c ' C ' "$out") completions"
