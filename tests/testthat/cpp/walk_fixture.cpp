// A level-set function written in C++ that draws from R's generator inside
// its own random-number scope (Rcpp's default for an exported function), as
// a compiled f given to the walk may.
#include <Rcpp.h>

// [[Rcpp::export]]
double noisy_circle_cpp(Rcpp::NumericVector p) {
  double sum = 0.0;
  for (R_xlen_t j = 0; j < p.size(); ++j) sum += p[j] * p[j];
  const double noise = R::runif(-0.01, 0.01);
  return sum - 1.0 + noise;
}
