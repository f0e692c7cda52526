// The walk's hand-over of R's generator, alone: each attempt draws its
// steps, hands the state to R code before its two calls of f and takes it
// back after them (here R code draws nothing, as f's of the benchmark).
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cobaltWren/r_safe.h>

// [[Rcpp::export]]
void rng_handovers(int n) {
  cobaltWren::RngHandOver rng;
  for (int i = 0; i < n; ++i) {
    Rf_rnorm(0.0, 1.0);
    rng.to_r();
    rng.back_from_r();
  }
}

// The same draws without the hand-over.
// [[Rcpp::export]]
void draws_alone(int n) {
  for (int i = 0; i < n; ++i) Rf_rnorm(0.0, 1.0);
}
