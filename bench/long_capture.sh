#!/usr/bin/env bash
# A long live capture, as root: fio makes a steady workload (4 KiB random
# reads and writes, direct I/O, about 20,000 IOPS by default) on a loop
# device backed by tmpfs for the given minutes (half the I/Os reads, half writes), while the profiler captures
# it through the kernel's block trace events (blktrace kept off the search
# path). Reports, every minute, the resident memory of the converting process
# and of the process reading the kernel's buffers (it must stay flat), and at
# the end:
#   lost       events the kernel lost (the profile's account)
#   records    record lines of the profile against fio's own I/O count
#   cpu/M      the profiler's CPU time (user + system, both processes) per million events
#   ready      how long after the capture's end the profile was complete
#
#   bench/long_capture.sh <profiler-executable> [minutes] [iops]
#
# Default: 30 minutes at 20000 IOPS. Everything it makes (tmpfs, loop
# device, files) goes again at the end, also when it is interrupted.
set -eu

[ $# -ge 1 ] || { echo "usage: $0 <profiler-executable> [minutes] [iops]" >&2; exit 2; }
exe=$(readlink -f "$1")
minutes=${2:-30}
iops=${3:-20000}
[ "$(id -u)" = 0 ] || { echo "$0: needs root (loop devices, tracefs)" >&2; exit 2; }
command -v fio >/dev/null || { echo "$0: fio is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed (package time)" >&2; exit 2; }

work=$(mktemp -d /tmp/zelvo-long-capture.XXXXXX)
loop=
cleanup() {
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    umount "$work/tmpfs" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir "$work/tmpfs" "$work/run"
mount -t tmpfs -o size=300M tmpfs "$work/tmpfs"
truncate -s 256M "$work/tmpfs/disk"
loop=$(losetup -f --show "$work/tmpfs/disk")
dd if=/dev/zero of="$loop" bs=1M count=256 oflag=direct status=none

seconds=$((minutes * 60))
export LC_NUMERIC=C
echo "host: $(nproc) CPUs, kernel $(uname -r); fio 4 KiB random reads and writes at ${iops} IOPS for ${minutes} min"
cd "$work/run"
start=$EPOCHREALTIME
echo "long capture" | PATH=/usr/bin:/bin /usr/bin/time -f "%U %S %M" -o "$work/cpu" \
    "$exe" -D "$loop" -CFG das -SZ 1 -W $((seconds + 10)) -O long -cpu 5 >"$work/out" 2>&1 &
time_pid=$!
sleep 3
profiler=$(pgrep -P "$time_pid" -x "$(basename "$exe" | cut -c1-15)" | head -n 1)
fio --name=steady --filename="$loop" --rw=randrw --bs=4k --direct=1 --ioengine=libaio --iodepth=8 \
    --rate_iops="$((iops / 2))" --time_based --runtime="$seconds" --output-format=terse --terse-version=3 \
    >"$work/fio" &
fio_pid=$!

# Resident memory (KiB) of a process and of its children that are the profiler's reading process.
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
printf '%-8s %14s %14s\n' minute "converting KiB" "reading KiB"
for ((m = 1; m <= minutes; ++m)); do
    sleep 60
    reader=$(pgrep -P "$profiler" | while read -r p; do
        [ "$(rss "$p")" -gt 20000 ] && echo "$p"; done | head -n 1)
    printf '%-8d %14s %14s\n' "$m" "$(rss "$profiler")" "$( [ -n "$reader" ] && rss "$reader" || echo -)"
done
wait "$fio_pid"
wait "$time_pid" || { cat "$work/out" >&2; exit 1; }
done_at=$EPOCHREALTIME
read -r user sys peak_kb <"$work/cpu"
ios=$(awk -F';' '{print $6 / 4 + $47 / 4}' "$work/fio")  # KiB read and written / 4 KiB
events=$(sed -n 's/^events_read=//p' long.account)
lost=$(sed -n 's/^events_lost=//p' long.account)
records=$(sed -n 's/^records=//p' long.account)
awk -v lost="$lost" -v r="$records" -v ios="$ios" -v u="$user" -v s="$sys" -v e="$events" \
    -v m="$peak_kb" -v t0="$start" -v t1="$done_at" -v secs="$seconds" 'BEGIN {
    printf "lost %d, records %d / fio I/Os %d, cpu/M %.2fs, peak %.0f MB, ready %.3fs after the capture'"'"'s end\n",
        lost, r, ios, (u + s) / (e / 1e6), m / 1024, t1 - t0 - (secs + 10)
}'
