#!/bin/sh
# The statistical studies: every R script under experiments/ (each prints
# its tables):
#   sh experiments/run.sh [--quick]
# Uses the cobaltWren found on R_LIBS (install it first, outside src/), the
# benchmarks' shared set-up (bench/common.R), ks, spatstat and MASS for the
# comparison with other estimators (peers.R), spatstat.data for the real
# point patterns (patterns.R) and sf for the windows of integral.R.
# workloads.R and nc-data.R are not scripts but the workloads and the
# North Carolina counties that the others source.
# A full run takes tens of minutes; --quick a few. A script that
# fails is reported and the others still run; the exit status is then 1.
cd "$(dirname "$0")/.." || exit 1
. bench/scripts.sh
run_scripts experiments "$1" workloads.R nc-data.R
if [ -n "$failed" ]; then
  echo
  echo "experiments: failed:$failed" >&2
  exit 1
fi
