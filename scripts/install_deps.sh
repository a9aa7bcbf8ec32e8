#!/usr/bin/env bash
# Installs the Debian packages the profiler's build, tests, style checks
# (scripts/format_check.sh, scripts/tidy.sh), automatic mode and its root tests
# (fio drives their workloads) need, when any
# is missing. Needs root for apt-get.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/apt.sh"
apt_install_missing cmake ninja-build g++ libgtest-dev libbenchmark-dev blktrace util-linux mount time fio \
  libcli11-dev nlohmann-json3-dev clang-format clang-tidy
