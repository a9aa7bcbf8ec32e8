#!/bin/sh
# Times the manual conversion of a real `blkparse -t` trace (throttle off)
# side by side with `wc -l` and a trivial awk filter over the same file, and
# reports the conversion's peak memory. The conversion should be no slower than
# the awk filter, and its peak memory should not grow with the trace.
#
#   bench/run_bench.sh <build-folder> <profiler-executable> [--large]
#
# The trace is a synthetic capture of sda (8,0) and sdb (8,16) on two CPUs,
# written by <build-folder>/tests/blkcapture and printed by the real blkparse:
# 300000 completions (about 1.56 million lines), and with --large also 3000000
# completions (about 15.6 million lines, 1.2 GB of text, a few minutes to
# make). Traces are cached in <build-folder>/bench-data and made again only
# when blkcapture is newer than them.
set -eu

usage() {
    echo "usage: $0 <build-folder> <profiler-executable> [--large]" >&2
    exit 2
}

large=no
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

now() { date +%s.%N; }

# Float arithmetic through awk: calc '<expression>'.
calc() { awk "BEGIN { printf \"%s\", $1 }"; }
# rate <lines> <seconds>: million lines per second.
rate() { calc "$1 / ($2 > 0 ? $2 : 1e-9) / 1e6"; }

# make_trace <completions>: prints the path of the cached trace, making it first if needed.
make_trace() {
    trace="$data/blkparse-t-$1.txt"
    if [ ! -s "$trace" ] || [ "$blkcapture" -nt "$trace" ]; then
        echo "making $trace ..." >&2
        cap="$data/capture-$1"
        rm -rf "$cap" && mkdir -p "$cap"
        "$blkcapture" generate "$cap" --ios "$1" --devs sda=8,0:sdb=8,16 --cpus 2 --seed 1
        (cd "$cap" && blkparse -t sda sdb 2>/dev/null) > "$trace.tmp"
        mv "$trace.tmp" "$trace"
        rm -rf "$cap"
    fi
    echo "$trace"
}

printf 'major minor  #blocks  name\n\n   8        0  488386584 sda\n   8       16  976762584 sdb\n' \
    > "$data/partitions.txt"

# run_one <completions>: times the three readers over one trace; sets rss_kb.
run_one() {
    trace=$(make_trace "$1")
    lines=$(wc -l < "$trace")
    cat "$trace" > /dev/null  # same warm page cache for every reader
    printf '%s completions, %s lines, %s MB: %s\n' "$1" "$lines" \
        "$(calc "$(wc -c < "$trace") / 1048576" | cut -d. -f1)" "$trace"

    t0=$(now); wc -l "$trace" > /dev/null; t1=$(now)
    wc_s=$(calc "$t1 - $t0")
    t0=$(now); n=$(awk '$6=="C"{n++} END{print n}' "$trace"); t1=$(now)
    awk_s=$(calc "$t1 - $t0")

    work="$data/run" && rm -rf "$work" && mkdir -p "$work"
    t0=$(now)
    (cd "$work" && /usr/bin/time -v -o time.txt "$profiler" -D /dev/sda:/dev/sdb -CFG das -SZ 500:500 -T Linux \
        -P "$data/partitions.txt" -I "$trace" -O bench -cpu 0 </dev/null >out.txt 2>&1) || true
    t1=$(now)
    conv_s=$(calc "$t1 - $t0")
    rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")

    printf '  %-22s %8.3f s %7.2f M lines/s\n' "wc -l" "$wc_s" "$(rate "$lines" "$wc_s")"
    printf '  %-22s %8.3f s %7.2f M lines/s   (%s completions)\n' "awk \$6==\"C\"" "$awk_s" \
        "$(rate "$lines" "$awk_s")" "$n"
    if grep -q "Trace file generated successfully!" "$work/out.txt"; then
        printf '  %-22s %8.3f s %7.2f M lines/s   conversion/awk %.2f   peak RSS %s kB\n' "conversion (-cpu 0)" \
            "$conv_s" "$(rate "$lines" "$conv_s")" "$(calc "$conv_s / $awk_s")" "$rss_kb"
    else
        rss_kb=""
        printf '  %-22s failed: %s\n' "conversion (-cpu 0)" "$(head -c 200 "$work/out.txt" | tr '\n' ' ')"
    fi
    rm -rf "$work"
}

echo "awk is $(readlink -f "$(command -v awk)"); profiler $profiler"
run_one 300000
rss_small=$rss_kb
if [ "$large" = yes ]; then
    run_one 3000000
    if [ -n "$rss_small" ] && [ -n "$rss_kb" ]; then
        printf 'peak RSS 1.5M lines %s kB, 15M lines %s kB (ratio %.2f)\n' "$rss_small" "$rss_kb" \
            "$(calc "$rss_kb / $rss_small")"
    fi
fi
