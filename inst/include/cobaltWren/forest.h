// Cells, partition trees and membership predicates of the forest density
// estimator, and the two queries on a grown tree.
//
// The queries are inline: they are the hot loop of counting and evaluation,
// and code compiled against this header (tests, other packages) can build
// and query trees without linking the package's library.
#ifndef COBALTWREN_FOREST_H
#define COBALTWREN_FOREST_H

#include <Rcpp.h>

#include <cobaltWren/forest_rng.h>
#include <cobaltWren/r_safe.h>

#include <memory>
#include <string>
#include <vector>

namespace cobaltWren {

// Membership callback: true when `point` lies inside the region. `context`
// is whatever the callback was bound with.
typedef bool (*PredicateFn)(const Rcpp::NumericVector& point, void* context);

// What an external pointer handed in as a compiled predicate refers to: the
// address of a cell holding one of these.
typedef bool (*CompiledPredicate)(const Rcpp::NumericVector& point);

// An axis-aligned box with its geometric and effective volume and the
// number of training points counted into it.
struct RectCell {
  std::vector<double> lower;
  std::vector<double> upper;
  double volume;
  double effective_volume;
  int n_points;

  RectCell(std::vector<double> lower_corner, std::vector<double> upper_corner)
      : lower(std::move(lower_corner)),
        upper(std::move(upper_corner)),
        volume(box_volume(lower, upper)),
        effective_volume(volume),
        n_points(0) {}

  // Product of the widths over the dimensions of `lower`, multiplied up
  // from 1.0 in increasing dimension: the order fixes the bits.
  static double box_volume(const std::vector<double>& lower, const std::vector<double>& upper) {
    double product = 1.0;
    for (std::size_t k = 0; k < lower.size(); ++k) product = product * (upper[k] - lower[k]);
    return product;
  }

  // Monte Carlo estimate of the volume of the part of the box inside the
  // region: `n_mc` uniform samples, each tested once with `callback`.
  void calculate_effective_volume(PredicateFn callback, void* context, int n_mc, ForestRng& rng);
};

// A node of a partition tree: a leaf owns its cell, an inner node its two
// children. Destruction runs right subtree, left subtree, cell.
struct RTNode {
  std::unique_ptr<RectCell> cell;
  int split_dim;
  double split_value;
  std::unique_ptr<RTNode> left;
  std::unique_ptr<RTNode> right;
  bool is_leaf;

  RTNode() : split_dim(-1), split_value(0.0), is_leaf(true) {}
};

// Adapts an R function to PredicateFn; `call_raw` is the callback and the
// wrapper itself the context. Holding `fn` keeps the function protected.
class RFunctionWrapper {
 public:
  Rcpp::Function fn;

  explicit RFunctionWrapper(Rcpp::Function function) : fn(function) {}

  static bool call_raw(const Rcpp::NumericVector& point, void* context);
};

// The R warning of a checked read past the end of a point.
inline void warn_subscript_out_of_bounds(R_xlen_t index, R_xlen_t size) {
  warning("subscript out of bounds (index " + std::to_string(static_cast<long long>(index)) +
          " >= vector size " + std::to_string(static_cast<long long>(size)) + ")");
}

// Checked coordinate read: an index at or past the end warns and reads as
// NA, never as the memory behind the vector.
inline double checked_coordinate(const double* x, R_xlen_t size, R_xlen_t index) {
  if (index < size) return x[index];
  warn_subscript_out_of_bounds(index, size);
  return NA_REAL;
}

// Descent on raw coordinates: at most the threshold goes left; NaN and NA
// fail the comparison and go right.
inline RectCell* leaf_cell_for(const RTNode* node, const double* x, R_xlen_t size) {
  while (!node->is_leaf) {
    const double coordinate = checked_coordinate(x, size, node->split_dim);
    node = coordinate <= node->split_value ? node->left.get() : node->right.get();
  }
  return node->cell.get();
}

// The cell of the leaf of the tree at `root` that contains `point`.
inline RectCell* findContainingCell(const RTNode* root, const Rcpp::NumericVector& point) {
  return leaf_cell_for(root, point.begin(), point.size());
}

// Closed box test over the first `d` coordinates, the lower bound tested
// before the upper; NaN passes both.
inline bool inside_box(const double* x, R_xlen_t size, int d, const std::vector<double>& lower,
                       const std::vector<double>& upper) {
  for (int j = 0; j < d; ++j) {
    const double coordinate = checked_coordinate(x, size, j);
    if (lower[j] > coordinate) return false;
    if (coordinate > upper[j]) return false;
  }
  return true;
}

// Counts the rows of `samples` inside the box into the leaves of one tree.
// Counts accumulate over calls. One row buffer serves the whole matrix.
inline void drop_samples_down_tree(RTNode* root, const Rcpp::NumericMatrix& samples,
                                   const std::vector<double>& lower,
                                   const std::vector<double>& upper) {
  const int n = samples.nrow();
  const int d = samples.ncol();
  const double* column_major = samples.begin();
  std::vector<double> row(d);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < d; ++j) row[j] = column_major[i + static_cast<R_xlen_t>(j) * n];
    if (!inside_box(row.data(), d, d, lower, upper)) continue;
    leaf_cell_for(root, row.data(), d)->n_points += 1;
  }
}

// Grows one complete tree of depth `max_depth` over `box` (see forest.cpp).
RTNode* buildRandomTree(const RectCell& box, int depth, int max_depth, ForestRng& rng,
                        UniformIntDist& dim_dist, PredicateFn callback, void* context, int n_mc,
                        bool random_split);

// The density driver behind `.Call("_cobaltWren_RFDE_gen", ...)`.
Rcpp::NumericVector RFDE_gen(const Rcpp::NumericMatrix& train, const Rcpp::NumericMatrix& eval_points,
                             SEXP predicate, int max_depth, int n_trees, Rcpp::NumericVector lower,
                             Rcpp::NumericVector upper, int n_mc, int seed, bool random_split);

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_H
