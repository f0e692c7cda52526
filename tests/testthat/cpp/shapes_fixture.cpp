// The compiled test of the package's shapes, called on chosen points, and
// its leaf-volume estimator beside the reference
// RectCell::calculate_effective_volume on one seed.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cobaltWren/forest.h>
#include <cobaltWren/internal/forest_interrupt.h>
#include <cobaltWren/internal/forest_leaf_shape.h>
#include <cobaltWren/internal/shape_geometry.h>
#include <cobaltWren/internal/shape_parse.h>

#include <memory>
#include <string>
#include <vector>

using cobaltWren::ForestRng;
using cobaltWren::NativeShape;
using cobaltWren::RectCell;

namespace {

bool shape_callback(const Rcpp::NumericVector& point, void* context) {
  return cobaltWren::native_shape_contains(*static_cast<const NativeShape*>(context),
                                           point.begin());
}

Rcpp::List volume_and_next_outputs(const RectCell& cell, ForestRng& rng) {
  Rcpp::NumericVector next(3);
  for (int i = 0; i < 3; ++i) next[i] = static_cast<double>(rng());
  return Rcpp::List::create(Rcpp::Named("volume") = cell.effective_volume,
                            Rcpp::Named("next_outputs") = next);
}

}  // namespace

// The compiled verdict of the shape predicate `predicate` for every row of
// `points`.
// [[Rcpp::export]]
Rcpp::LogicalVector native_verdicts(SEXP predicate, const Rcpp::NumericMatrix& points) {
  const std::unique_ptr<NativeShape> shape = cobaltWren::parse_native_shape(predicate);
  const int n = points.nrow();
  const int d = points.ncol();
  if (static_cast<std::size_t>(d) != shape->dim) Rcpp::stop("points of the wrong dimension");
  Rcpp::LogicalVector inside(n);
  std::vector<double> x(d);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < d; ++j) x[j] = points(i, j);
    inside[i] = cobaltWren::native_shape_contains(*shape, x.data());
  }
  return inside;
}

// Only parses the description: an error says why it is refused.
// [[Rcpp::export]]
int native_shape_dimension(SEXP predicate) {
  return static_cast<int>(cobaltWren::parse_native_shape(predicate)->dim);
}

// One leaf over [lower, upper] from `seed`: by the reference with the
// shape's test as callback, and by the shape's estimator.
// [[Rcpp::export]]
Rcpp::List shape_leaf_volume_pair(SEXP predicate, Rcpp::NumericVector lower,
                                  Rcpp::NumericVector upper, int n_mc, int seed) {
  const std::unique_ptr<NativeShape> shape = cobaltWren::parse_native_shape(predicate);
  const RectCell box(std::vector<double>(lower.begin(), lower.end()),
                     std::vector<double>(upper.begin(), upper.end()));
  RectCell reference(box);
  ForestRng reference_rng(seed);
  reference.calculate_effective_volume(&shape_callback, shape.get(), n_mc, reference_rng);
  RectCell fast(box);
  ForestRng fast_rng(seed);
  cobaltWren::InterruptPoll poll;
  cobaltWren::NativeShapeVolume estimate(shape.get(), n_mc, poll);
  estimate(fast, fast_rng);
  return Rcpp::List::create(Rcpp::Named("reference") =
                                volume_and_next_outputs(reference, reference_rng),
                            Rcpp::Named("fast") = volume_and_next_outputs(fast, fast_rng));
}

// T^-1(u) of a warp node (the shape of `predicate`, of kind "warp") for
// every row of `points`, coordinate by coordinate as the node computes it.
// [[Rcpp::export]]
Rcpp::NumericMatrix warp_node_inverse(SEXP predicate, const Rcpp::NumericMatrix& points) {
  const std::unique_ptr<NativeShape> shape = cobaltWren::parse_native_shape(predicate);
  if (shape->kind != NativeShape::kWarp) Rcpp::stop("not a warp node");
  const int n = points.nrow();
  const int d = points.ncol();
  if (static_cast<std::size_t>(d) != shape->dim) Rcpp::stop("points of the wrong dimension");
  Rcpp::NumericMatrix inverse(n, d);
  for (int j = 0; j < d; ++j) {
    for (int i = 0; i < n; ++i) {
      inverse(i, j) = cobaltWren::shapes::warp_inverse_coordinate(shape->axes[j], points(i, j));
    }
  }
  return inverse;
}
