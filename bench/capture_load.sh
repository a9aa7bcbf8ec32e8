#!/usr/bin/env bash
# The live capture under load, as root: fio reads 4 KiB blocks at random with
# direct I/O at queue depth 32 on two loop devices backed by tmpfs (and on
# four where the host has 8 CPUs or more), alone and while the profiler
# captures them through the kernel's block trace events (blktrace kept off
# the search path), at throttle levels 0, 5 and 10. Per run it reports:
#   kept     fio's IOPS under the capture against the run alone before it
#   lost     events the kernel lost (the profile's account)
#   records  record lines of the profile against fio's own I/O count
#   cpu/M    the profiler's CPU time (user + system) per million events
#   peak     the profiler's peak resident memory
#   ready    how long after the capture's end the profile was complete
#
#   bench/capture_load.sh <profiler-executable> [seconds-per-run]
#
# Default: 8-second runs. Everything it makes (tmpfs, loop devices, files)
# goes again at the end, also when it is interrupted.
set -eu

[ $# -ge 1 ] || { echo "usage: $0 <profiler-executable> [seconds-per-run]" >&2; exit 2; }
exe=$(readlink -f "$1")
seconds=${2:-8}
[ "$(id -u)" = 0 ] || { echo "$0: needs root (loop devices, tracefs)" >&2; exit 2; }
command -v fio >/dev/null || { echo "$0: fio is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "$0: /usr/bin/time is not installed (package time)" >&2; exit 2; }

work=$(mktemp -d /tmp/zelvo-capture-load.XXXXXX)
loops=()
cleanup() {
    for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
    umount "$work/tmpfs" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir "$work/tmpfs" "$work/run"
counts=(2)
[ "$(nproc)" -ge 8 ] && counts+=(4)
mount -t tmpfs -o size=$((4 * 520))M tmpfs "$work/tmpfs"
for i in 1 2 3 4; do
    truncate -s 512M "$work/tmpfs/disk$i"
    loops+=("$(losetup -f --show "$work/tmpfs/disk$i")")
    # Real pages, not holes, behind every block read.
    dd if=/dev/zero of="${loops[-1]}" bs=1M count=512 oflag=direct status=none
done

# fio on the first $1 devices for $seconds; prints "<ios> <iops>" (reads).
run_fio() {
    local jobs=() i
    for ((i = 0; i < $1; ++i)); do jobs+=(--name="d$i" --filename="${loops[$i]}"); done
    fio --rw=randread --bs=4k --direct=1 --ioengine=libaio --iodepth=32 --time_based \
        --runtime="$seconds" --group_reporting --output-format=terse --terse-version=3 "${jobs[@]}" |
        awk -F';' '{print $6 / 4, $8}'  # KiB read / 4 KiB: the I/Os
}

export LC_NUMERIC=C
echo "host: $(nproc) CPUs, kernel $(uname -r); fio 4 KiB random reads, queue depth 32 per device, ${seconds} s"
printf '%-8s %-6s %10s %10s %7s %10s %21s %7s %8s %7s\n' devices level alone captured kept lost \
    "records / fio I/Os" cpu/M peak ready
for n in "${counts[@]}"; do
    list=$(IFS=:; echo "${loops[*]:0:$n}")
    sizes=$(printf '1:%.0s' $(seq "$n"))
    for level in 0 5 10; do
        read -r _ alone < <(run_fio "$n")
        cd "$work/run"
        rm -f load.dt load.account dkmp.log
        start=$EPOCHREALTIME
        echo "capture load" | PATH=/usr/bin:/bin /usr/bin/time -f "%U %S %M" -o "$work/cpu" \
            "$exe" -D "$list" -CFG das -SZ "${sizes%:}" -W $((seconds + 2)) -O load -cpu "$level" \
            >"$work/out" 2>&1 &
        pid=$!
        sleep 1
        read -r ios captured < <(run_fio "$n")
        wait "$pid" || { cat "$work/out" >&2; exit 1; }
        done_at=$EPOCHREALTIME
        cd - >/dev/null
        read -r user sys peak_kb <"$work/cpu"
        events=$(sed -n 's/^events_read=//p' "$work/run/load.account")
        lost=$(sed -n 's/^events_lost=//p' "$work/run/load.account")
        records=$(sed -n 's/^records=//p' "$work/run/load.account")
        awk -v n="$n" -v l="$level" -v a="$alone" -v c="$captured" -v lost="$lost" -v r="$records" \
            -v ios="$ios" -v u="$user" -v s="$sys" -v e="$events" -v m="$peak_kb" \
            -v t0="$start" -v t1="$done_at" -v secs="$seconds" 'BEGIN {
            printf "%-8d %-6d %10.0f %10.0f %6.1f%% %10d %10d / %-8d %6.2fs %6.0fMB %6.3fs\n",
                n, l, a, c, 100 * c / a, lost, r, ios, (u + s) / (e / 1e6), m / 1024,
                t1 - t0 - (secs + 2)
        }'
    done
done
