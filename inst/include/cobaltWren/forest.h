// Cells, partition trees and membership predicates of the forest density
// estimator, the two queries on a grown tree, and the reference estimate of
// a leaf's effective volume.
//
// The package's C++ interface is four headers of this folder: this one,
// forest_rng.h (the forest's engine and its draws, free of R),
// region_point.h (the checked point that a compiled region's condition
// reads) and r_safe.h (calls of R's C API under unwind protection, which the
// reference code here uses, as must any compiled predicate that calls R).
// The headers under internal/ are the package's own: they are published only
// so that its test fixtures can compile them, and may change in any release.
//
// Everything in this folder is inline. Code compiled against these headers
// (test fixtures, benchmarks, other packages through `LinkingTo: cobaltWren`)
// is not linked with the package's libraries, whose only symbols R can find
// are their registered `.Call` routines (the cobaltWren library's two, and
// the cobaltWrenShapes library's test of a shape on many points): such code
// gets exactly what is written here. Growing a forest and evaluating its
// densities (`buildRandomTree`, `RFDE_gen`) live only in the cobaltWren
// library, behind its `.Call` entry points.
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
  // region: `n_mc` uniform samples, each tested once with `callback`. The
  // reference that the forest's own estimators (forest_leaf_volume.h)
  // match bit for bit; defined below.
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

  // fn(point) in R's global environment, under unwind protection; a verdict
  // of one value that is not FALSE (NA included) is inside.
  static bool call_raw(const Rcpp::NumericVector& point, void* context) {
    const RFunctionWrapper* self = static_cast<const RFunctionWrapper*>(context);
    Rcpp::Shield<SEXP> verdict(self->fn(point));
    return Rcpp::as<bool>(verdict);
  }
};

// The callback of a compiled predicate: the context is the function itself.
inline bool call_compiled_predicate(const Rcpp::NumericVector& point, void* context) {
  const CompiledPredicate predicate = reinterpret_cast<CompiledPredicate>(context);
  return predicate(point);
}

// ---- leaf volumes: the arithmetic every estimator shares ----

// A leaf whose box has no positive volume gets effective volume 0, with no
// draw and no predicate call. (NaN is not <= 0 and is sampled.)
inline bool leaf_has_no_volume(RectCell& cell) {
  if (cell.volume <= 0) {
    cell.effective_volume = 0;
    return true;
  }
  return false;
}

// The fraction of hits times the box volume: quotient first, then product.
inline double volume_from_hits(int hits, int n_mc, double volume) {
  return (static_cast<double>(hits) / static_cast<double>(n_mc)) * volume;
}

// One Monte Carlo point of a leaf: coordinate j uniform between lower[j] and
// upper[j], drawn in dimension order (two engine outputs each). Coordinates
// are `stride` apart in `x`: 1 for a point vector, n_mc for a row of the
// batch matrix.
inline void draw_leaf_point(ForestRng& rng, const double* lower, const double* upper, int d,
                            double* x, R_xlen_t stride = 1) {
  for (int j = 0; j < d; ++j) x[j * stride] = uniform_real_draw(rng, lower[j], upper[j]);
}

// Draws the leaf's n_mc points one after another into `point`, overwritten
// in place, and counts those that `inside` accepts.
template <class Inside>
int count_leaf_hits(const RectCell& cell, ForestRng& rng, int n_mc, Rcpp::NumericVector& point,
                    Inside inside) {
  const int d = static_cast<int>(cell.lower.size());
  double* x = point.begin();
  int hits = 0;
  for (int s = 0; s < n_mc; ++s) {
    draw_leaf_point(rng, cell.lower.data(), cell.upper.data(), d, x);
    if (inside(point)) ++hits;
  }
  return hits;
}

inline void RectCell::calculate_effective_volume(PredicateFn callback, void* context, int n_mc,
                                                 ForestRng& rng) {
  if (leaf_has_no_volume(*this)) return;
  // One vector per leaf, overwritten in place for every sample.
  Rcpp::NumericVector point(alloc_vector(REALSXP, static_cast<R_xlen_t>(lower.size())));
  const int hits = count_leaf_hits(
      *this, rng, n_mc, point, [=](const Rcpp::NumericVector& p) { return callback(p, context); });
  effective_volume = volume_from_hits(hits, n_mc, volume);
}

// ---- queries on a grown tree ----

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

// Calls visit(row, d) for every row of `samples` inside the box, in row
// order, with the row copied into one buffer that serves the whole matrix.
template <class Visit>
void for_each_row_inside_box(const Rcpp::NumericMatrix& samples, const std::vector<double>& lower,
                             const std::vector<double>& upper, Visit visit) {
  const int n = samples.nrow();
  const int d = samples.ncol();
  const double* column_major = samples.begin();
  std::vector<double> row(d);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < d; ++j) row[j] = column_major[i + static_cast<R_xlen_t>(j) * n];
    if (inside_box(row.data(), d, d, lower, upper)) visit(row.data(), d);
  }
}

// Counts the rows of `samples` inside the box into the leaves of one tree.
// Counts accumulate over calls. (The package's driver counts through its
// flat copy of each tree, with the same rows and the same descent.)
inline void drop_samples_down_tree(RTNode* root, const Rcpp::NumericMatrix& samples,
                                   const std::vector<double>& lower,
                                   const std::vector<double>& upper) {
  for_each_row_inside_box(samples, lower, upper, [root](const double* row, int d) {
    leaf_cell_for(root, row, d)->n_points += 1;
  });
}

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_H
