#!/usr/bin/env bash
# Builds the package into lib-bench/ (from a tarball of the sources)
# and runs the benchmark suite against it, printing its ratios:
#
#   bash tools/run-bench.sh [--quick]      (or: make bench)
set -euo pipefail
. "$(dirname "$0")/suite-common.sh"
suite_begin bench lib-bench
suite_install
R_LIBS="$LIB" sh bench/run.sh "$@" 2>&1 | tee "$LOG"
