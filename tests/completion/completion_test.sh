#!/usr/bin/env bash
# Tests of the bash completion script: the options offered after each point
# of the fixed option order, option values, device paths from /dev (also
# inside a ':' list) and files for -P and -I.
#   bash completion_test.sh <completion script>
set -u
# shellcheck source=/dev/null
source "$1" || exit 1

failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/parts.txt" "$scratch/partitions-old.txt" "$scratch/trace.txt"

# Completes the command line $1 with the cursor at its end; prints the
# candidates on one line, sorted.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _zelvo_profiler
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check() {
    local line=$1 expected=$2 note=$3 got
    got=$(complete_line "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL ($note): '$line'"
        echo "  expected: '$expected'"
        echo "  got:      '$got'"
        failures=$((failures + 1))
    fi
}

p="ZelvoProfiler_64"
base="$p -D /dev/sda -CFG das -SZ 500"
# line | expected candidates | note
rows=(
    "$p |-D -h|first word"
    "$p -|-D -h|first word, dash typed"
    "$p -h |-|nothing after help"
    "$p -D /dev/sda |-CFG|after the device list"
    "$p -D /dev/sda -CFG |das san|configuration values"
    "$p -D /dev/sda -CFG s|san|configuration prefix"
    "$p -D /dev/sda -CFG das |-SZ|after the configuration"
    "$base |-O -S -T -W|after the sizes: either mode"
    "$base -S 20 |-O -W|after the start delay"
    "$base -S 20 -W 10 |-O|after the run time"
    "$base -W 10 |-O|run time without delay"
    "$base -T |Linux Windows|trace systems"
    "$base -T L|Linux|trace system prefix"
    "$base -T Linux |-P|Linux needs the partitions copy"
    "$base -T linux |-P|system in lower case"
    "$base -T Windows |-I|Windows has no partitions copy"
    "$base -T Linux -P $scratch/pa|$scratch/partitions-old.txt $scratch/parts.txt|partitions copy is a file"
    "$base -T Linux -P x -I $scratch/tr|$scratch/trace.txt|trace is a file"
    "$base -T Linux -P x -I y |-O|after the trace"
    "$base -O out |-cpu -log|after the output name"
    "$base -O out -cpu |0 1 10 2 3 4 5 6 7 8 9|throttle values"
    "$base -O out -cpu 1|1 10|throttle prefix"
    "$base -O out -cpu 3 |-log|after the throttle"
    "$base -O out -log |0 1|log values"
    "$base -O out -cpu 3 -log 1 |-|nothing after -log"
    "$p -d /dev/sda -cfg DAS -sz 1 -t WINDOWS |-I|options in any case"
    "$base -O out -c|-cpu|partial option"
)
for row in "${rows[@]}"; do
    IFS='|' read -r line expected note <<<"$row"
    [[ $expected == - ]] && expected=""
    check "$line" "$expected" "$note"
done

# Device paths: a block device of this machine, alone and after a ':'.
device=$(find /dev -maxdepth 1 -type b -print -quit 2>/dev/null)
if [[ -n $device ]]; then
    prefix=${device:0:${#device}-1}
    expected=$(for d in "$prefix"*; do [[ -b $d ]] && echo "$d"; [[ -d $d && ! -L $d ]] && echo "$d/"; done |
               sort | tr '\n' ' ' | sed 's/ $//')
    check "$p -D $prefix" "$expected" "device path"
    # With ':' among the word breaks bash replaces only the text after it.
    COMP_WORDBREAKS=${COMP_WORDBREAKS:-$' \t\n"\'><=;|&(:'}
    [[ $COMP_WORDBREAKS == *:* ]] || COMP_WORDBREAKS+=":"
    check "$p -D /dev/sda:$prefix" "$expected" "second device of a list"
    COMP_WORDBREAKS=${COMP_WORDBREAKS//:/}
    check "$p -D /dev/sda:$prefix" "$(sed "s|[^ ]*|/dev/sda:&|g" <<<"$expected")" "list without ':' word break"
    got=$(complete_line "$p -D ")
    [[ " $got " == *" $device "* ]] || { echo "FAIL (devices offered from /dev): $got"; failures=$((failures + 1)); }
else
    echo "no block device in /dev: device rows not run"
fi

if ((failures)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "all completion checks passed"
