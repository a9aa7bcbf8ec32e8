#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (folder build-fuzz), then runs each for a bounded
# time from its seeds and its regression inputs. Any crash, hang (10 s on one
# input), leak or sanitizer report fails the run; the failing input is copied
# into fuzz/regressions/<target>/, which every normal test run replays:
# commit it together with the fix.
#   bash scripts/fuzz.sh [seconds-per-target] [target ...]
# Defaults: 60 seconds, every target. FUZZ_BUILD names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
# Every target fuzz/CMakeLists.txt builds, unless some are named.
if [ ${#targets[@]} -eq 0 ]; then
  read -r -a targets <<<"$(sed -n 's/^set(DKM_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt)"
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets found in fuzz/CMakeLists.txt" >&2; exit 1; }
# Absolute paths: the targets that write files change their folder while an input runs.
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")
fuzz=$PWD/fuzz

# Longest input per target: a command line, a few dozen trace lines, a whole
# small trace with its partitions copy or a few small capture files, an
# edition file.
max_len() {
  case "$1" in
    cmdline) echo 2048 ;;
    edition) echo 256 ;;
    conversion | capture) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

# clang and its libFuzzer runtime (Debian: clang, libclang-rt-<version>-dev).
bash scripts/install_deps.sh
if ! command -v clang++ >/dev/null || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
fi

CXX=clang++ cmake -S . -B "$build" -G Ninja -DDKM_FUZZ=ON -DDKM_WERROR=ON \
  -DDKM_BUILD_TESTS=OFF -DDKM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A 32 MB quarantine still holds everything one input frees (the conversion
# frees about 1 MB), so a use after free within an input is still caught,
# while memory is reused sooner: the whole-conversion target runs twice as fast.
export ASAN_OPTIONS=quarantine_size_mb=32
failed=()
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts/$t"
  log="$build/fuzz-$t.log"
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts"
  seeds=("$fuzz/corpus/$t")
  [ -d "$fuzz/regressions/$t" ] && seeds+=("$fuzz/regressions/$t")
  # New inputs go to the first folder (in the build folder); the others are only read.
  if "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len="$(max_len "$t")" -dict="$fuzz/dict/$t.dict" -artifact_prefix="$artifacts/" \
       -print_final_stats=1 "$work" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    corpus=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -1)
    echo "fuzz $t: ${seconds}s, $runs runs, $speed exec/s, ${corpus:-corp: ?} - clean"
  else
    echo "fuzz $t: FAILED (log: $log)"
    grep -E 'ERROR|runtime error|SUMMARY|fuzz target:' "$log" | head -20 || true
    mkdir -p "$fuzz/regressions/$t"
    for a in "$artifacts"/*; do
      [ -f "$a" ] && cp "$a" "$fuzz/regressions/$t/" && echo "  kept as fuzz/regressions/$t/$(basename "$a")"
    done
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets with findings: ${failed[*]}"; exit 1; }
