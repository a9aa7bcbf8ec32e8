#!/bin/sh
# Starts one automatic-mode capture of the Zelvo profiler so that it begins
# at a given wall-clock time, records the host's clock offset beside the
# profile, and ends with one line saying what happened. The zelvo_capture
# role runs it as root in the working folder, in the background.
#
#   zelvo-capture.sh START_AT DURATION NAME DEVICES SIZES TYPE DESCRIPTION PROFILER [OPTION...]
#
# START_AT is YYYY-MM-DDTHH:MM:SSZ; DEVICES and SIZES are ':'-separated as
# the profiler takes them; DESCRIPTION is the one line the profiler asks for;
# the OPTIONs go after -O (-cpu, -log). The profiler's own output goes to
# NAME.out. Last line printed:
#   written: NAME.dt | refused: <message> | failed: <message>
# Exit status: the profiler's (0 written, 1 and 2 command line refused, 3 the
# capture or its conversion failed, 255 edition file), or 4 when the start
# time cannot be read or has passed (the profiler is then not started).
set -u
start_at=$1 duration=$2 name=$3 devices=$4 sizes=$5 type=$6 description=$7 profiler=$8
shift 8

# A profile or clock record of an earlier run must not pass for this one's.
rm -f -- "$name.dt" "$name.account" "$name.clock" "$name.out"

# The host clock minus the reference time in ms, as the time service sees it
# now; "unknown" without one.
clock_offset() {
    if command -v chronyc >/dev/null 2>&1; then
        # "System time     : 0.000012345 seconds slow of NTP time"
        v=$(chronyc -n tracking 2>/dev/null | awk '
            $1 == "System" && $2 == "time" { v = $4 * 1000; if ($6 == "slow") v = -v; printf "%.6f", v; f = 1 }
            END { exit !f }') && { echo "$v"; return; }
    fi
    if command -v timedatectl >/dev/null 2>&1; then
        # systemd-timesyncd: "Offset: -1.138ms", the server's time minus this host's.
        v=$(timedatectl timesync-status 2>/dev/null | awk '
            $1 == "Offset:" {
                t = $2; sign = 1
                if (substr(t, 1, 1) == "-") { sign = -1; t = substr(t, 2) } else if (substr(t, 1, 1) == "+") t = substr(t, 2)
                n = t + 0; sub(/^[0-9.]+/, "", t)
                scale = t == "ms" ? 1 : t == "s" ? 1000 : (t == "us" || t == "µs") ? 0.001 : t == "ns" ? 0.000001 : -1
                if (scale < 0) exit 1
                printf "%.6f", -sign * n * scale; f = 1
            }
            END { exit !f }') && { echo "$v"; return; }
    fi
    echo unknown
}

start=$(date -u -d "$start_at" +%s 2>/dev/null) || {
    echo "refused: cannot read the start time $start_at (YYYY-MM-DDTHH:MM:SSZ)"
    exit 4
}
now=$(date +%s.%N)
wait=$(awk -v s="$start" -v n="$now" 'BEGIN { printf "%.3f", s - n }')
if awk -v w="$wait" 'BEGIN { exit !(w < 0) }'; then
    echo "refused: the start time $start_at passed $(awk -v w="$wait" 'BEGIN { printf "%.1f", -w }') s ago"
    exit 4
fi
# The profiler's start delay is in whole minutes; the rest is slept here
# first, so that the delay ends on the start time.
minutes=$(awk -v w="$wait" 'BEGIN { printf "%d", int(w / 60) }')
rest=$(awk -v w="$wait" -v m="$minutes" 'BEGIN { printf "%.3f", w - 60 * m }')
echo "offset_ms=$(clock_offset)" >"$name.clock"
sleep "$rest"
printf '%s\n' "$description" |
    "$profiler" -D "$devices" -CFG "$type" -SZ "$sizes" -S "$minutes" -W "$duration" -O "$name" "$@" \
        >"$name.out" 2>&1
status=$?

# The profiler's own words: its error line, else its last line.
message=$(grep -a 'ERROR:DKM' "$name.out" | tail -n 1)
[ -n "$message" ] || message=$(grep -a -v '^[[:space:]]*$' "$name.out" | tail -n 1)
case $status in
0)
    if [ -f "$name.dt" ]; then echo "written: $name.dt"; else echo "failed: no $name.dt after: $message"; status=3; fi ;;
1 | 2) echo "refused: $message" ;;
*) echo "failed: $message (exit status $status)" ;;
esac
# A failed capture's clock record would make a stale profile look alignable.
[ "$status" -eq 0 ] || rm -f -- "$name.clock"
exit "$status"
