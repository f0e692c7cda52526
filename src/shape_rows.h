// A shape's verdicts on the rows of a matrix (shape_rows.cpp).
#ifndef COBALTWREN_SHAPE_ROWS_H
#define COBALTWREN_SHAPE_ROWS_H

#include <Rcpp.h>

namespace cobaltWren {

// TRUE or FALSE per row of `points` (one column per dimension of the shape
// that `predicate`, a "cobaltWren_shape" predicate, describes), by the
// forest's compiled test; NA for a row with a coordinate that is not finite.
// A malformed shape or a dimension other than the shape's is refused with
// std::invalid_argument.
Rcpp::LogicalVector shape_rows_inside(SEXP predicate, const Rcpp::NumericMatrix& points);

}  // namespace cobaltWren

#endif  // COBALTWREN_SHAPE_ROWS_H
