// The density driver behind `.Call("_cobaltWren_RFDE_gen", ...)`. Only the
// package's library has it: code outside reaches it from R.
#ifndef COBALTWREN_FOREST_DRIVER_H
#define COBALTWREN_FOREST_DRIVER_H

#include <Rcpp.h>

namespace cobaltWren {

Rcpp::NumericVector RFDE_gen(const Rcpp::NumericMatrix& train,
                             const Rcpp::NumericMatrix& eval_points, SEXP predicate, int max_depth,
                             int n_trees, Rcpp::NumericVector lower, Rcpp::NumericVector upper,
                             int n_mc, int seed, bool random_split);

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_DRIVER_H
