// A shape's verdicts on many points at once, in the compiled test the forest
// uses for its Monte Carlo points: contains() on large matrices (masks,
// training checks, the default number of points per leaf) then costs what
// the forest's own tests cost instead of R's vectorised arithmetic.
#include <Rcpp.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <cobaltWren/forest_interrupt.h>
#include <cobaltWren/forest_shapes.h>
#include <cobaltWren/r_safe.h>

#include "shape_rows.h"

namespace cobaltWren {

Rcpp::LogicalVector shape_rows_inside(SEXP predicate, const Rcpp::NumericMatrix& points) {
  if (!is_native_shape(predicate)) {
    throw std::invalid_argument("shape_rows_inside() takes a shape's predicate");
  }
  const R_xlen_t n = points.nrow();
  const std::size_t d = static_cast<std::size_t>(points.ncol());
  Rcpp::LogicalVector verdicts(alloc_vector(LGLSXP, n));
  const std::unique_ptr<NativeShape> shape = parse_native_shape(predicate);
  check_shape_dimension(*shape, d);
  const double* column_major = points.begin();
  std::vector<double> x(d);
  InterruptPoll poll;
  for (R_xlen_t i = 0; i < n; ++i) {
    bool finite = true;
    for (std::size_t j = 0; j < d; ++j) {
      x[j] = column_major[i + static_cast<R_xlen_t>(j) * n];
      finite = finite && std::isfinite(x[j]);
    }
    // Missing and infinite coordinates are left to the R test (NA here).
    if (finite) {
      verdicts[i] = native_shape_contains(*shape, x.data()) ? TRUE : FALSE;
    } else {
      verdicts[i] = NA_LOGICAL;
    }
    poll.tick(static_cast<long long>(d));
  }
  return verdicts;
}

}  // namespace cobaltWren
