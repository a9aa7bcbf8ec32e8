#!/usr/bin/env bash
# Every mutable global of the profiler's libraries (objects in .bss and .data,
# thread-local ones included; constants live elsewhere) has a row in the
# thread table of docs/architecture.md that names it in backquotes: which
# thread writes it and which read it must be written down before it is used.
#   globals_documented.sh <architecture.md> <static library>...
# OBJDUMP names the objdump to use (default: objdump).
set -euo pipefail
doc=$1
shift
missing=0
while read -r symbol; do
    # "ns::f(args)::name" and "(anonymous namespace)::name" are looked up as "name".
    name=$(sed -E 's/\([^()]*\)//g; s/.*:://' <<<"$symbol")
    if ! grep -qF "\`$name\`" "$doc"; then
        echo "not in the thread table of $doc: $symbol"
        missing=1
    fi
done < <(for lib in "$@"; do "${OBJDUMP:-objdump}" -t -C "$lib"; done |
    grep -P ' O\s+\.(bss|data|tbss|tdata)(\.(?!rel\.ro)\S*)?\s' |
    grep -vE 'guard variable|DW\.ref\.' |
    sed -E 's/^.*\s[0-9a-f]{8,16}\s+(\.hidden\s+)?//' |
    grep -v '^__' | sort -u)  # reserved names: the compiler's and the sanitizers' own
exit $missing
