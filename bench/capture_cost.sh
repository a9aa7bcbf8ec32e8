#!/usr/bin/env bash
# What a live capture through the kernel's block trace events costs the
# workload it measures, as root: fio runs 4 KiB random reads with direct I/O
# at queue depth 32 on a loop device backed by tmpfs (the highest rate this
# machine reaches), alternately alone and while the profiler captures that
# device (blktrace kept off the search path, so the trace events capture).
# Reports fio's IOPS in both, their ratio, the profiler's CPU time (user and
# system) per million events, and how long after the capture's end the
# profile was complete.
#
#   bench/capture_cost.sh <profiler-executable> [seconds-per-run] [rounds]
#
# Defaults: 10-second runs, 3 rounds (each round: fio alone, then captured).
# Everything it makes (tmpfs, loop device, files) goes again at the end,
# also when it is interrupted.
set -eu

[ $# -ge 1 ] || { echo "usage: $0 <profiler-executable> [seconds-per-run] [rounds]" >&2; exit 2; }
exe=$(readlink -f "$1")
seconds=${2:-10}
rounds=${3:-3}
[ "$(id -u)" = 0 ] || { echo "$0: needs root (loop devices, tracefs)" >&2; exit 2; }
command -v fio >/dev/null || { echo "$0: fio is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/zelvo-capture-cost.XXXXXX)
loop=""
cleanup() {
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    umount "$work/tmpfs" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir "$work/tmpfs" "$work/run"
mount -t tmpfs -o size=1100M tmpfs "$work/tmpfs"
truncate -s 1G "$work/tmpfs/disk"
loop=$(losetup -f --show "$work/tmpfs/disk")
# Fill the backing file so that reads are of real pages, not holes.
dd if=/dev/zero of="$loop" bs=1M count=1024 oflag=direct status=none

fio_iops() {  # fio's read IOPS over one run of $seconds
    fio --name=cost --filename="$loop" --rw=randread --bs=4k --direct=1 --ioengine=libaio \
        --iodepth=32 --time_based --runtime="$seconds" --output-format=terse --terse-version=3 \
        | awk -F';' '{print $8}'
}

export LC_NUMERIC=C
alone_sum=0 captured_sum=0 cpu_sum=0 events_sum=0 wait_max=0
for round in $(seq "$rounds"); do
    alone=$(fio_iops)
    cd "$work/run"
    rm -f cost.dt dkmp.log
    start=$EPOCHREALTIME
    # The capture runs a second longer than fio, on both sides of it.
    echo "capture cost" | PATH=/usr/bin:/bin /usr/bin/time -f "%U %S" -o "$work/cpu" \
        "$exe" -D "$loop" -CFG das -SZ 1 -W $((seconds + 2)) -O cost >"$work/out" 2>&1 &
    pid=$!
    sleep 1
    captured=$(fio_iops)
    wait "$pid" || { cat "$work/out" >&2; exit 1; }
    done_at=$EPOCHREALTIME
    cd - >/dev/null
    read -r user sys <"$work/cpu"
    events=$(sed -n 's/.*Account: \([0-9]*\) trace lines read.*/\1/p' "$work/run/dkmp.log")
    wait_s=$(awk -v a="$start" -v b="$done_at" -v s="$seconds" 'BEGIN {printf "%.3f", b - a - (s + 2)}')
    printf 'round %d: alone %.0f IOPS, captured %.0f IOPS (%.3f), %s events, CPU %.2f s, ready %.3f s after the end\n' \
        "$round" "$alone" "$captured" "$(awk -v a="$alone" -v c="$captured" 'BEGIN {print c / a}')" \
        "$events" "$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')" "$wait_s"
    alone_sum=$(awk -v x="$alone_sum" -v y="$alone" 'BEGIN {print x + y}')
    captured_sum=$(awk -v x="$captured_sum" -v y="$captured" 'BEGIN {print x + y}')
    cpu_sum=$(awk -v x="$cpu_sum" -v u="$user" -v s="$sys" 'BEGIN {print x + u + s}')
    events_sum=$((events_sum + events))
    wait_max=$(awk -v x="$wait_max" -v y="$wait_s" 'BEGIN {print (y > x) ? y : x}')
done
awk -v a="$alone_sum" -v c="$captured_sum" -v cpu="$cpu_sum" -v e="$events_sum" -v w="$wait_max" 'BEGIN {
    printf "IOPS kept while captured: %.1f %%\n", 100 * c / a
    printf "profiler CPU per million events: %.2f s (%d events)\n", cpu / (e / 1e6), e
    printf "longest wait for the profile after the capture ended: %.3f s\n", w
}'
