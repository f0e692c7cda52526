// The level-set random walk behind `.Call("_cobaltWren_walk_the_surface", ...)`.
#ifndef COBALTWREN_WALK_H
#define COBALTWREN_WALK_H

#include <Rcpp.h>

namespace cobaltWren {

Rcpp::NumericVector walk_the_surface(int n_samples, Rcpp::NumericVector start, Rcpp::Function f,
                                     double step_sd, double tolerance, bool show_progress);

}  // namespace cobaltWren

#endif  // COBALTWREN_WALK_H
