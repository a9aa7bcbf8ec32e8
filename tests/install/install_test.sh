#!/usr/bin/env bash
# Tests of the install layout: `cmake --install` into a scratch prefix, then
# the installed link on bin/ runs the program, which must find its edition
# file beside its resolved path, from another folder; the manual pages are
# valid compressed roff without formatter warnings.
#   bash install_test.sh <build-folder> <executable name> <source folder>
set -u
build=$(cd "$1" && pwd) exe=$2 src=$(cd "$3" && pwd)
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

# path | kind (f file, x executable, l link) | note
rows=(
  "lib/zelvo-profiler/$exe|x|executable in the private folder"
  "lib/zelvo-profiler/profiler.dat|f|edition file beside it"
  "bin/$exe|l|link on the search path"
  "share/man/man1/ZelvoProfiler.1.gz|f|manual page"
  "share/man/man1/$exe.1.gz|l|manual page under the command's name"
  "bin/zelvo-inspect|x|profile inspector"
  "share/man/man1/zelvo-inspect.1.gz|f|manual page of the inspector"
  "share/doc/zelvo-profiler/README.md|f|README"
  "share/doc/zelvo-profiler/copyright|f|copyright"
  "share/doc/zelvo-profiler/changelog.gz|f|changelog"
  "share/bash-completion/completions/$exe|f|bash completion under the command's name"
)
for row in "${rows[@]}"; do
  IFS='|' read -r path kind note <<<"$row"
  case $kind in
    f) [ -f "$prefix/$path" ] && [ ! -L "$prefix/$path" ] || fail "$note: $path is not a file" ;;
    x) [ -f "$prefix/$path" ] && [ -x "$prefix/$path" ] || fail "$note: $path is not an executable" ;;
    l) [ -L "$prefix/$path" ] && [ -e "$prefix/$path" ] || fail "$note: $path is not a working link" ;;
  esac
done
[ "$(readlink "$prefix/bin/$exe")" = "../lib/zelvo-profiler/$exe" ] || fail "bin link is not relative"
cmp -s "$build/profiler.dat" "$prefix/lib/zelvo-profiler/profiler.dat" || fail "installed edition file differs"

# Through the link, from another folder: banner (status 255) of the built edition.
expected=$(cd "$work" && "$build/$exe")
status=0
got=$(cd "$work" && "$prefix/bin/$exe") || status=$?
[ "$status" = 255 ] || fail "the installed link exited with $status, not 255 (banner)"
[ "$got" = "$expected" ] && grep -q "Version : 1.1.0" <<<"$got" || fail "banner through the link: $got"

# A manual conversion through the link.
status=0
out=$(cd "$work" && echo "install test" | "$prefix/bin/$exe" -D /dev/sda:/dev/sdb -CFG das -SZ 500:250 -T Linux \
  -P "$src/examples/linux/partitions.txt" -I "$src/examples/linux/blktrace-sample.txt" -O sample) || status=$?
[ "$status" = 0 ] && [ -s "$work/sample.dt" ] || fail "conversion through the link exited with $status: $out"

# The manual pages: valid gzip, and man (when present) formats them without warnings.
for page in ZelvoProfiler zelvo-inspect; do
  gzip -t "$prefix/share/man/man1/$page.1.gz" || fail "manual page $page is not valid gzip"
done
if command -v man >/dev/null; then
  for page in ZelvoProfiler zelvo-inspect; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page warnings: $warnings"
  done
  page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/ZelvoProfiler.1.gz" 2>/dev/null)
  for section in SYNOPSIS OPTIONS "DESCRIPTION PROMPT" FILES "EXIT STATUS" "PROFILE FORMAT" PRIVILEGES EXAMPLES; do
    grep -q "^$section" <<<"$page" || fail "man page has no $section section"
  done
  page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/zelvo-inspect.1.gz" 2>/dev/null)
  for section in SYNOPSIS COMMANDS OPTIONS "EXIT STATUS" "JSON OUTPUT" EXAMPLES; do
    grep -q "^$section" <<<"$page" || fail "zelvo-inspect man page has no $section section"
  done
else
  echo "man is not installed: manual page formatting not checked"
fi

if ((failures)); then
  echo "$failures install check(s) failed"
  exit 1
fi
echo "all install checks passed"
