// The density driver behind `.Call("_cobaltWren_RFDE_gen", ...)` and the
// shapes' verdicts behind `.Call("_cobaltWren_shape_rows_inside", ...)`. Only
// the package's library has them: code outside reaches them from R.
#ifndef COBALTWREN_FOREST_DRIVER_H
#define COBALTWREN_FOREST_DRIVER_H

#include <Rcpp.h>

namespace cobaltWren {

Rcpp::NumericVector RFDE_gen(const Rcpp::NumericMatrix& train,
                             const Rcpp::NumericMatrix& eval_points, SEXP predicate, int max_depth,
                             int n_trees, Rcpp::NumericVector lower, Rcpp::NumericVector upper,
                             int n_mc, int seed, bool random_split);

// TRUE or FALSE per row of `points` (one column per dimension of the shape
// that `predicate`, a "cobaltWren_shape" predicate, describes), by the
// forest's compiled test; NA for a row with a coordinate that is not finite.
// A malformed shape or a dimension other than the shape's is refused with
// std::invalid_argument.
Rcpp::LogicalVector shape_rows_inside(SEXP predicate, const Rcpp::NumericMatrix& points);

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_DRIVER_H
