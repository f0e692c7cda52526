#!/bin/sh
# Builds and runs bench/engine.cpp from the package's top directory:
#   sh bench/engine.sh          engine, draws and tree queries (needs R, Rcpp)
#   sh bench/engine.sh --engine engine and draws only, no R at all
set -e
cd "$(dirname "$0")/.."
out="${TMPDIR:-/tmp}/cobaltWren-engine-bench"
flags="-O2 -ffp-contract=off -I inst/include"
if [ "$1" = "--engine" ]; then
  g++ $flags bench/engine.cpp -o "$out"
else
  R_HOME="$(R RHOME)"
  export R_HOME
  rcpp="$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')"
  g++ $flags -DCOBALTWREN_BENCH_TREES $(R CMD config --cppflags) -I "$rcpp" bench/engine.cpp \
    -o "$out" $(R CMD config --ldflags) -ldl
fi
"$out"
