#!/bin/sh
# The whole benchmark suite: every R script under bench/ (each prints its
# ratios) and the engine's own benchmark (engine.sh):
#   sh bench/run.sh [--quick]
# Uses the cobaltWren found on R_LIBS (install it first, outside src/), and
# ks, spatstat and MASS for the comparison with other estimators (peers.R),
# spatstat and sf for the spatial regions (spatial.R).
# About 15-20 minutes on two cores; --quick takes a few minutes. A script
# that fails is reported and the others still run; the exit status is then 1.
cd "$(dirname "$0")/.." || exit 1
mode="$1"
failed=""
Rscript -e 'cat(R.version.string, "| cobaltWren", format(packageVersion("cobaltWren")), "from",
                dirname(system.file(package = "cobaltWren")), "\n")' || exit 1
for script in bench/*.R; do
  [ "$script" = bench/common.R ] && continue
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
