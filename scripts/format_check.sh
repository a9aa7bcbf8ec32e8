#!/usr/bin/env bash
# Checks every C and C++ source and header the repository tracks against the
# project's .clang-format, without changing any file. Prints clang-format's
# report for each file that differs and fails when any does.
#   bash scripts/format_check.sh
# To apply the style to files you touched: clang-format -i <file>...
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format not found (bash scripts/install_deps.sh)" >&2; exit 2; }

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hh' '*.hpp')
[ ${#files[@]} -gt 0 ] || { echo "no C or C++ files tracked" >&2; exit 2; }
differing=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror --style=file "$f" || differing+=("$f")
done
if [ ${#differing[@]} -gt 0 ]; then
  echo "format check: ${#differing[@]} of ${#files[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${differing[@]}" >&2
  exit 1
fi
echo "format check: ${#files[@]} files match .clang-format"
