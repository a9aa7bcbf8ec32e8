#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the project's own C++:
# every .cc file git tracks that the build compiles, and the project headers
# they include (not the build folders, not the system's headers). Prints each
# finding once and fails when there is any.
#   bash scripts/tidy.sh [build-folder]        (default: build-tidy)
# The compilation database is the folder's compile_commands.json. The folder
# is configured (not built) with the tests, the benchmarks and the cross-build
# profile test, so that every unit is in it; configuring again each time
# brings in files added since.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-tidy >/dev/null || { echo "clang-tidy not found (bash scripts/install_deps.sh)" >&2; exit 2; }
dir=${1:-build-tidy}
# The reference executable is only named here, never run: the test that
# compares against it is compiled only when it is set.
cmake -S . -B "$dir" -G Ninja -DDKM_BUILD_TESTS=ON -DDKM_BUILD_BENCH=ON \
  -DDKM_REFERENCE_EXE="$PWD/build/ZelvoProfiler_64" >/dev/null

root=$PWD
mapfile -t compiled < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$dir/compile_commands.json" | sort -u)
files=()
skipped=()
while IFS= read -r f; do
  if printf '%s\n' "${compiled[@]}" | grep -qxF "$root/$f"; then files+=("$f"); else skipped+=("$f"); fi
done < <(git ls-files -- '*.cc')
[ ${#files[@]} -gt 0 ] || { echo "tidy: no tracked source in $dir/compile_commands.json" >&2; exit 2; }
[ ${#skipped[@]} -eq 0 ] || echo "tidy: not compiled in $dir, not checked: ${skipped[*]}" >&2

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
header_filter="^$root/(cli_profiler|common|infra|include|src|viewer|tests|fuzz|bench|tools)/"
# One clang-tidy per unit, as many at once as there are processors. A unit
# that does not compile reports its errors as findings too. The database is
# g++'s, which has sized deallocation on in C++17; clang 14 needs it asked for.
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'clang-tidy --quiet -p "$1" --extra-arg=-fsized-deallocation --header-filter="$2" "$3" \
     >"$4/$(echo "$3" | tr / _).log" 2>/dev/null || true' \
  sh "$dir" "$header_filter" {} "$out"

# A header included by many units reports the same finding for each: once is enough.
# (grep finds nothing on a clean tree: that is not a failure of the pipeline.)
findings=$(cat "$out"/*.log | { grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .*\[[a-z0-9.,-]+\]$' || true; } |
  sed "s|^$root/||" | sort -u -t: -k1,1 -k2,2n -k3,3n -k4)
if [ -n "$findings" ]; then
  echo "$findings"
  echo
  echo "tidy: $(wc -l <<<"$findings") findings in ${#files[@]} units and their headers; by check:"
  grep -oE '\[[a-z0-9.,-]+\]$' <<<"$findings" | sort | uniq -c | sort -rn
  exit 1
fi
echo "tidy: ${#files[@]} units and their headers clean"
