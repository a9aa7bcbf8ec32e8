#!/usr/bin/env bash
# Times the manual conversion of a real `blkparse -t` trace and of an xperf
# text (throttle off) side by side with `wc -l` and a one-field awk filter
# over the same file, and reports lines per second, the ratios to awk and to
# wc, and the conversion's peak memory (which should not grow with the
# trace). It also times `blkparse -t` making the same text from its capture
# files, alone and followed by the conversion of that text (the way automatic
# mode went before it read capture files itself), and the profiler converting
# the capture files directly: events per second (an event is a line blkparse
# prints before its per-CPU summary), its speed against both, and its peak
# memory; its profile is checked against the text conversion's.
#
#   bench/run_bench.sh <build-folder> <profiler-executable> [--large]
#
# Every time is the least of DKM_BENCH_RUNS runs (5 unless set), taken in
# rounds in which the baselines and the conversions run one after the other
# (blkparse runs once to /dev/null and once into a file).
#
# The Linux trace is a synthetic capture of sda, sdb, sdc and sdd (8,0 to
# 8,48) on two CPUs, written by <build-folder>/tests/blkcapture and printed by
# the real blkparse: 300000 completions (about 1.56 million lines), and with
# --large also 3000000 completions (about 15.6 million lines, 1.2 GB of text,
# a few minutes to make). It is converted for all four devices and for sdb
# alone. The xperf text has 1 million lines, half of them disk I/O events.
# Traces are cached in <build-folder>/bench-data and made again only when
# blkcapture is newer than them.
set -eu

usage() {
    echo "usage: $0 <build-folder> <profiler-executable> [--large]" >&2
    exit 2
}

large=no
runs=${DKM_BENCH_RUNS:-5}  # timed runs of each command; the least counts
case $# in
    2) ;;
    3) [ "$3" = "--large" ] || usage; large=yes ;;
    *) usage ;;
esac
build=$(cd "$1" && pwd)
profiler=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")

blkcapture="$build/tests/blkcapture"
data="$build/bench-data"
for tool in blkparse awk wc; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool not found" >&2; exit 1; }
done
[ -x "$blkcapture" ] || { echo "$blkcapture not found: build the blkcapture target" >&2; exit 1; }
/usr/bin/time -v true >/dev/null 2>&1 || { echo "GNU /usr/bin/time not found (package time)" >&2; exit 1; }
mkdir -p "$data"

# Clock readings come from bash itself ($EPOCHREALTIME): running `date` for
# them would add its own start-up to every time measured. Its decimal point
# follows LC_NUMERIC, as awk's does.
export LC_NUMERIC=C

# Float arithmetic through awk: calc '<expression>'.
calc() { awk "BEGIN { printf \"%s\", $1 }"; }
# rate <lines> <seconds>: million lines per second.
rate() { calc "$1 / ($2 > 0 ? $2 : 1e-9) / 1e6"; }

# make_capture <completions>: prints the folder of the cached capture files.
make_capture() {
    cap="$data/capture-$1"
    if [ ! -f "$cap/done" ] || [ "$blkcapture" -nt "$cap/done" ]; then
        echo "making $cap ..." >&2
        rm -rf "$cap" && mkdir -p "$cap"
        "$blkcapture" generate "$cap" --ios "$1" --devs sda=8,0:sdb=8,16:sdc=8,32:sdd=8,48 --cpus 2 --seed 1
        touch "$cap/done"
    fi
    echo "$cap"
}

# make_trace <completions>: prints the path of the cached trace, making it first if needed.
make_trace() {
    trace="$data/blkparse-t-$1.txt"
    cap=$(make_capture "$1")
    if [ ! -s "$trace" ] || [ "$cap/done" -nt "$trace" ]; then
        (cd "$cap" && blkparse -t sda sdb sdc sdd 2>/dev/null) > "$trace.tmp"
        mv "$trace.tmp" "$trace"
    fi
    echo "$trace"
}

# make_xperf <lines>: an xperf text, every other line a disk read or write.
make_xperf() {
    trace="$data/xperf-$1.txt"
    if [ ! -s "$trace" ]; then
        awk -v n="$1" 'BEGIN {
            print "BeginHeader"
            print "  Event Name, TimeStamp, ThreadID, IrpIndex, ElapsedTime, IOSize, ByteOffset, IrpFlags, QueueDepth, Priority, Reserved1, Reserved2, Reserved3, Process Name ( PID), DiskNum"
            print "EndHeader"
            for (i = 0; i < n / 2; i++) {
                t = 1000 + i * 37
                printf "    CSwitch, %10d, %6d, %6d, Idle (0), 0, Running, 0\n", t, i % 97, i % 13
                printf "    Disk%s, %10d, %6d, %4d, %6d, 0x%x, 0x%x, 0, %d, 2, 0, 0, 0, app.exe (%d), %d\n", \
                    (i % 3 ? "Read" : "Write"), t + 5, 100 + i % 7, i % 4096, 50 + i % 900, 4096 * (1 + i % 32), \
                    512 * i * 8, 1 + i % 16, 1000 + i % 5, i % 2
            }
        }' > "$trace"
    fi
    echo "$trace"
}

printf 'major minor  #blocks  name\n\n   8        0  488386584 sda\n   8       16  976762584 sdb\n   8       32  976762584 sdc\n   8       48  976762584 sdd\n' \
    > "$data/partitions.txt"

# time_once <command...>: seconds the command takes.
time_once() {
    t0=$EPOCHREALTIME; "$@" > /dev/null 2>&1 || true; t1=$EPOCHREALTIME
    calc "$t1 - $t0"
}

# fresh <folder>: removes the profile of the run before, outside the timing:
# replacing it would add the time the file system takes to free its blocks.
fresh() { rm -f "$1/bench.dt"; }

# measure <variable> <command...>: times one run of the command and keeps
# the least time so far in the variable. Every command of a section runs once
# per round, for $runs rounds, so that all of them see the machine alike: a
# virtual machine's CPUs are shared, and one run can take half as long again
# as the next.
measure() {
    var=$1
    shift
    s=$(time_once "$@")
    eval "best=\${$var:-}"
    if [ -z "$best" ] || [ "$(calc "$s < $best")" = 1 ]; then eval "$var=\$s"; fi
}

# profile_into <folder> <trace> <profiler arguments...>: one conversion in the
# folder. The subshell becomes the profiler (exec), so that the conversion is
# started with one fork, as awk and wc are.
profile_into() (
    cd "$1" && trace=$2 && shift 2 && exec "$profiler" "$@" -I "$trace" -O bench -cpu 0 </dev/null
)

# report <label> <lines> <seconds> <trace> <profiler arguments...>: runs the
# conversion once more under /usr/bin/time for its peak memory and result,
# and prints its row; sets rss_kb.
report() {
    label=$1 lines=$2 conv_s=$3 trace=$4
    shift 4
    work="$data/run" && rm -rf "$work" && mkdir -p "$work"
    (cd "$work" && /usr/bin/time -v -o time.txt "$profiler" "$@" -I "$trace" -O bench -cpu 0 </dev/null \
        >out.txt 2>&1) || true
    rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    if grep -q "Trace file generated successfully!" "$work/out.txt"; then
        printf '  %-26s %8.3f s %7.2f M lines/s   /awk %.2f   /wc %.1f   peak RSS %s kB\n' "$label" "$conv_s" \
            "$(rate "$lines" "$conv_s")" "$(calc "$conv_s / $awk_s")" "$(calc "$conv_s / $wc_s")" "$rss_kb"
    else
        rss_kb=""
        printf '  %-26s failed: %s\n' "$label" "$(head -c 200 "$work/out.txt" | tr '\n' ' ')"
    fi
    rm -rf "$work"
}

# report_reader <events> <seconds> <capture folder> <text trace> <profiler
# arguments...>: runs the conversion of the capture files once more under
# /usr/bin/time for its peak memory and result, prints its row with its speed
# against blkparse alone and against blkparse followed by the conversion
# (blkparse_s, text_s), and compares its profile with the text's (everything
# behind the header line, whose start and end times come from the clock).
# Leaves rss_kb (the text conversion's, for the --large comparison) alone.
report_reader() {
    events=$1 read_s=$2 cap=$3 trace=$4
    shift 4
    work="$data/run" && rm -rf "$work" && mkdir -p "$work"
    (cd "$work" && /usr/bin/time -v -o time.txt "$profiler" "$@" -I "$cap" -O bench -cpu 0 </dev/null \
        >out.txt 2>&1) || true
    reader_rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    label="capture files, 4 devices"
    if ! grep -q "Trace file generated successfully!" "$work/out.txt"; then
        printf '  %-26s failed: %s\n' "$label" "$(head -c 200 "$work/out.txt" | tr '\n' ' ')"
        rm -rf "$work"
        return
    fi
    printf '  %-26s %8.3f s %7.2f M events/s   speed %.1f x blkparse -t, %.1f x blkparse -t + conversion   peak RSS %s kB\n' \
        "$label" "$read_s" "$(rate "$events" "$read_s")" "$(calc "$blkparse_s / $read_s")" \
        "$(calc "$text_s / $read_s")" "$reader_rss_kb"
    mv "$work/bench.dt" "$data/bench-capture.dt"
    fresh "$work"
    profile_into "$work" "$trace" "$@" >/dev/null 2>&1 || true
    if [ -f "$work/bench.dt" ] && cmp -s <(tail -c +1085 "$data/bench-capture.dt") <(tail -c +1085 "$work/bench.dt"); then
        echo "  the same profile as from the text (header line aside)"
    else
        echo "  PROFILE DIFFERS from the one converted from the text: $data/bench-capture.dt"
    fi
    rm -rf "$work"
}

# baseline_rows <lines>: prints the rows of wc and awk.
baseline_rows() {
    printf '  %-26s %8.3f s %7.2f M lines/s\n' "wc -l" "$wc_s" "$(rate "$1" "$wc_s")"
    printf '  %-26s %8.3f s %7.2f M lines/s\n' "awk \$6==\"C\"" "$awk_s" "$(rate "$1" "$awk_s")"
}

AWK_FILTER='$6=="C"{n++} END{print n}'

# run_linux <completions>
run_linux() {
    trace=$(make_trace "$1")
    lines=$(wc -l < "$trace")
    printf '%s completions, %s lines, %s MB: %s\n' "$1" "$lines" \
        "$(calc "$(wc -c < "$trace") / 1048576" | cut -d. -f1)" "$trace"
    cap=$(make_capture "$1")
    blkparse_s=$(cd "$cap" && time_once blkparse -t sda sdb sdc sdd)
    # shellcheck disable=SC2016 # $1 is the inner shell's
    blkparse_file_s=$(cd "$cap" && time_once sh -c 'blkparse -t sda sdb sdc sdd > "$1"' sh "$data/blkparse-out.txt")
    rm -f "$data/blkparse-out.txt"
    # Events: the lines blkparse prints before its per-CPU summary.
    events=$(awk '/^CPU[0-9]+ \(/ { print NR - 1; exit }' "$trace")
    all="-D /dev/sda:/dev/sdb:/dev/sdc:/dev/sdd -CFG das -SZ 500:500:500:500 -T Linux -P $data/partitions.txt"
    one="-D /dev/sdb -CFG das -SZ 500 -T Linux -P $data/partitions.txt"
    work="$data/run" && rm -rf "$work" && mkdir -p "$work"
    cat "$trace" > /dev/null  # same warm page cache for every reader
    cat "$cap"/*.blktrace.* > /dev/null  # and for the capture files
    wc_s="" awk_s="" all_s="" one_s="" read_s=""
    round=0
    while [ "$round" -lt "$runs" ]; do
        measure wc_s wc -l "$trace"
        measure awk_s awk "$AWK_FILTER" "$trace"
        # shellcheck disable=SC2086 # the argument lists are split on purpose
        fresh "$work" && measure all_s profile_into "$work" "$trace" $all
        # shellcheck disable=SC2086
        fresh "$work" && measure one_s profile_into "$work" "$trace" $one
        # shellcheck disable=SC2086
        fresh "$work" && measure read_s profile_into "$work" "$cap" $all
        round=$((round + 1))
    done
    baseline_rows "$lines"
    printf '  %-26s %8.3f s %7.2f M lines/s   (the text from its capture files)\n' "blkparse -t" "$blkparse_s" \
        "$(rate "$lines" "$blkparse_s")"
    # shellcheck disable=SC2086
    report "conversion, 4 devices" "$lines" "$all_s" "$trace" $all
    # shellcheck disable=SC2086
    report "conversion, 1 of 4" "$lines" "$one_s" "$trace" $one
    text_s=$(calc "$blkparse_file_s + $all_s")
    printf '  %-26s %8.3f s %7.2f M events/s   (%s events; blkparse -t into a file %.3f s, then the conversion)\n' \
        "blkparse -t + conversion" "$text_s" "$(rate "$events" "$text_s")" "$events" "$blkparse_file_s"
    # shellcheck disable=SC2086
    report_reader "$events" "$read_s" "$cap" "$trace" $all
}

run_xperf() {
    trace=$(make_xperf "$1")
    lines=$(wc -l < "$trace")
    printf 'xperf text, %s lines: %s\n' "$lines" "$trace"
    disks="-D Disk0:Disk1 -CFG san -SZ 500:500 -T Windows"
    work="$data/run" && rm -rf "$work" && mkdir -p "$work"
    cat "$trace" > /dev/null
    wc_s="" awk_s="" conv_s=""
    round=0
    while [ "$round" -lt "$runs" ]; do
        measure wc_s wc -l "$trace"
        measure awk_s awk "$AWK_FILTER" "$trace"
        # shellcheck disable=SC2086
        fresh "$work" && measure conv_s profile_into "$work" "$trace" $disks
        round=$((round + 1))
    done
    baseline_rows "$lines"
    # shellcheck disable=SC2086
    report "conversion, 2 disks" "$lines" "$conv_s" "$trace" $disks
}

echo "awk is $(readlink -f "$(command -v awk)"); profiler $profiler"
run_linux 300000
rss_small=$rss_kb
run_xperf 1000000
if [ "$large" = yes ]; then
    run_linux 3000000
    if [ -n "$rss_small" ] && [ -n "$rss_kb" ]; then
        printf 'peak RSS 1.5M lines %s kB, 15M lines %s kB (ratio %.2f)\n' "$rss_small" "$rss_kb" \
            "$(calc "$rss_kb / $rss_small")"
    fi
fi
