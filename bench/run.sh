#!/bin/sh
# The whole benchmark suite, each part printing its ratios:
#   sh bench/run.sh [--quick]
# Uses the cobaltWren found on R_LIBS (install it first, outside src/), and
# ks, spatstat and MASS for the comparison with other estimators. About
# 10-15 minutes on two cores; --quick takes a few minutes.
set -e
cd "$(dirname "$0")/.."
mode="$1"
echo "== floor: growth with a compiled predicate vs inline draws and test"
Rscript bench/floor.R $mode
echo
echo "== R-function predicates: per-point path vs plain R loop, batched vs per-point"
Rscript bench/rpredicate.R $mode
echo
echo "== counting and evaluation throughput, memory"
Rscript bench/throughput.R $mode
if [ -f bench/engine.sh ]; then
  echo
  echo "== engine, draws and tree queries (bench/engine.cpp)"
  sh bench/engine.sh || echo "(engine benchmark failed)"
fi
echo
echo "== accuracy and time against ks::kde, spatstat density.ppp, MASS::kde2d"
Rscript bench/peers.R $mode
