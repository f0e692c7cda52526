// The package's second library, cobaltWrenShapes: the verdicts of one of the
// package's shapes on the rows of a matrix, which contains() asks for. It
// holds the compiled shape test apart from the cobaltWren library, whose
// boundary with R is its two routines, the forest's and the walk's.
//
// It registers one `.Call` routine and turns R's search for its other
// symbols off. The wrapper follows the package's pattern (the exception
// barrier, then one conversion per argument) but has no random-number
// scope: a shape's verdicts draw nothing. Like the forest, this library is
// compiled without contraction of a multiply and an add, so that its
// verdicts are those of the forest's Monte Carlo points.
#include <Rcpp.h>

#include <R_ext/Rdynload.h>

#include <cobaltWren/internal/forest_interrupt.h>
#include <cobaltWren/internal/shape_geometry.h>
#include <cobaltWren/internal/shape_parse.h>
#include <cobaltWren/r_safe.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// TRUE or FALSE per row of `points` (one column per dimension of the shape
// that `predicate`, a "cobaltWren_shape" predicate, describes), by the
// forest's compiled test; NA for a row with a coordinate that is not
// finite, which is left to the R test so that such rows keep the R kernels'
// verdicts. A malformed shape or a dimension other than the shape's is
// refused with std::invalid_argument.
Rcpp::LogicalVector shape_rows_inside(SEXP predicate, const Rcpp::NumericMatrix& points) {
  if (!cobaltWren::is_native_shape(predicate)) {
    throw std::invalid_argument("shape_rows_inside() takes a shape's predicate");
  }
  const R_xlen_t n = points.nrow();
  const std::size_t d = static_cast<std::size_t>(points.ncol());
  Rcpp::LogicalVector verdicts(cobaltWren::alloc_vector(LGLSXP, n));
  const std::unique_ptr<cobaltWren::NativeShape> shape = cobaltWren::parse_native_shape(predicate);
  cobaltWren::check_shape_dimension(*shape, d);
  const double* column_major = points.begin();
  std::vector<double> x(d);
  cobaltWren::InterruptPoll poll;
  for (R_xlen_t i = 0; i < n; ++i) {
    bool finite = true;
    for (std::size_t j = 0; j < d; ++j) {
      x[j] = column_major[i + static_cast<R_xlen_t>(j) * n];
      finite = finite && std::isfinite(x[j]);
    }
    if (finite) {
      verdicts[i] = cobaltWren::native_shape_contains(*shape, x.data()) ? TRUE : FALSE;
    } else {
      verdicts[i] = NA_LOGICAL;
    }
    poll.tick(static_cast<long long>(d));
  }
  return verdicts;
}

}  // namespace

// The result is declared first, so that it is released after the converted
// argument.
RcppExport SEXP _cobaltWrenShapes_shape_rows_inside(SEXP predicateSEXP, SEXP pointsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const Rcpp::NumericMatrix points = Rcpp::NumericMatrix(pointsSEXP);
  result = shape_rows_inside(predicateSEXP, points);
  return result;
  END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_cobaltWrenShapes_shape_rows_inside", (DL_FUNC)&_cobaltWrenShapes_shape_rows_inside, 2},
    {NULL, NULL, 0}};

RcppExport void R_init_cobaltWrenShapes(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
