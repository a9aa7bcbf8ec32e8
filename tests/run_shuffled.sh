#!/usr/bin/env bash
# Runs every test of one GoogleTest binary in a single process in shuffled
# order, first with a fixed seed (the same order on every run), then with a
# new seed per run, so state one test leaves behind for another shows up.
# The seed is printed before the run: rerun a failure with
#   <binary> --gtest_shuffle --gtest_random_seed=<seed>
# DKM_SHUFFLE_SEED replaces the new seed, to repeat an order under CTest;
# DKM_SHUFFLE_ONCE=1 keeps only the run with the fixed seed (for the
# ThreadSanitizer run, where a run costs several times as long).
#   bash run_shuffled.sh <test-binary> [gtest options...]
set -euo pipefail
binary=$1
shift
fixed=14
random=${DKM_SHUFFLE_SEED:-$((RANDOM % 99999 + 1))}
seeds=("$fixed")
if [ "${DKM_SHUFFLE_ONCE:-0}" != 1 ]; then seeds+=("$random"); fi
for seed in "${seeds[@]}"; do
  echo "shuffled run of $(basename "$binary") with seed $seed"
  "$binary" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 "$@"
done
