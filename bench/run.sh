#!/bin/sh
# The whole benchmark suite: every R script under bench/ (each prints its
# ratios) and the engine's own benchmark (engine.sh):
#   sh bench/run.sh [--quick]
#   COBALTWREN_BASELINE_LIB=/path/to/lib sh bench/run.sh [--quick]
# Uses the cobaltWren found on R_LIBS (install it first, outside src/), and
# spatstat and sf for the spatial regions (spatial.R).
# versus.R, which runs this build against another one side by side, runs
# only when COBALTWREN_BASELINE_LIB names the other build's library.
# Speed only: the statistical studies are under experiments/ (run.sh there).
# A full run takes under 20 minutes on two cores; --quick a few. A script
# that fails is reported and the others still run; the exit status is then 1.
cd "$(dirname "$0")/.." || exit 1
. bench/scripts.sh
run_scripts bench "$1" common.R
echo
echo "== bench/engine.sh: engine, draws and tree queries in C++"
sh bench/engine.sh || failed="$failed engine.sh"
if [ -n "$failed" ]; then
  echo
  echo "bench: failed:$failed" >&2
  exit 1
fi
