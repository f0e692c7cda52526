// The walk's hand-over of R's generator, alone: each attempt hands the
// state to R code before its two calls of f and takes it back after them.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cobaltWren/r_safe.h>

// [[Rcpp::export]]
void rng_handovers(int n) {
  for (int i = 0; i < n; ++i) {
    cobaltWren::put_rng_state();
    cobaltWren::get_rng_state();
  }
}
