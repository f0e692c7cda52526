#!/bin/sh
# The whole benchmark suite: every R script under bench/ (each prints its
# ratios) and the engine's own benchmark (engine.sh):
#   sh bench/run.sh [--quick]
#   COBALTWREN_BASELINE_LIB=/path/to/lib sh bench/run.sh [--quick]
# Uses the cobaltWren found on R_LIBS (install it first, outside src/), and
# ks, spatstat and MASS for the comparison with other estimators (peers.R),
# spatstat and sf for the spatial regions (spatial.R).
# versus.R, which runs this build against another one side by side, runs
# only when COBALTWREN_BASELINE_LIB names the other build's library;
# workloads.R is not a script but the workloads that accuracy.R, box-points.R, defaults.R
# and peers.R source.
# About 20-25 minutes on two cores; --quick takes a few minutes. A script
# that fails is reported and the others still run; the exit status is then 1.
cd "$(dirname "$0")/.." || exit 1
mode="$1"
failed=""
Rscript -e 'cat(R.version.string, "| cobaltWren", format(packageVersion("cobaltWren")), "from",
                dirname(system.file(package = "cobaltWren")), "\n")' || exit 1
for script in bench/*.R; do
  [ "$script" = bench/common.R ] && continue
  [ "$script" = bench/workloads.R ] && continue
  if [ "$script" = bench/versus.R ] && [ -z "$COBALTWREN_BASELINE_LIB" ]; then
    echo
    echo "== $script: skipped (set COBALTWREN_BASELINE_LIB to compare with another build)"
    continue
  fi
  echo
  echo "== $script"
  Rscript "$script" $mode || failed="$failed $(basename "$script")"
done
echo
echo "== bench/engine.sh: engine, draws and tree queries in C++"
sh bench/engine.sh || failed="$failed engine.sh"
if [ -n "$failed" ]; then
  echo
  echo "bench: failed:$failed" >&2
  exit 1
fi
