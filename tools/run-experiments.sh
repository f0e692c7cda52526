#!/usr/bin/env bash
# Builds the package into lib-experiments/ (from a tarball of the sources)
# and runs the statistical studies against it, printing their tables:
#
#   bash tools/run-experiments.sh [--quick]      (or: make experiments)
set -euo pipefail
. "$(dirname "$0")/suite-common.sh"
suite_begin experiments lib-experiments
suite_install
R_LIBS="$LIB" sh experiments/run.sh "$@" 2>&1 | tee "$LOG"
