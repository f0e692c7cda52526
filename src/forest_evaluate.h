// Evaluation: each row's density from the trees' indexes.
#ifndef COBALTWREN_FOREST_EVALUATE_H
#define COBALTWREN_FOREST_EVALUATE_H

#include <cobaltWren/forest.h>
#include <cobaltWren/internal/forest_interrupt.h>

#include "forest_rows.h"
#include "forest_tree_index.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace cobaltWren {

// Rows evaluated together. Every tree is walked once per block, so one
// tree's index stays in the cache while all of the block's rows descend it,
// whatever the number of trees.
const int kRowsPerBlock = 1 << 16;

// Rows with fewer columns than the box has dimensions: row by row and tree
// by tree as the driver's loop reads them, so that each read past a row's
// end gives its warning in the same order.
inline void evaluate_short_rows(const std::vector<TreeIndex>& forest,
                                const Rcpp::NumericMatrix& eval_points, int d,
                                const std::vector<double>& lower, const std::vector<double>& upper,
                                double* result, InterruptPoll& poll) {
  const int n_eval = eval_points.nrow();
  const int n_cols = eval_points.ncol();
  const double* column_major = eval_points.begin();
  const double n_trees = static_cast<double>(forest.size());
  std::vector<double> x(n_cols);
  for (int i = 0; i < n_eval; ++i) {
    for (int j = 0; j < n_cols; ++j) x[j] = column_major[i + static_cast<R_xlen_t>(j) * n_eval];
    poll.tick(1 + static_cast<long long>(forest.size()) * 8);
    if (!inside_box(x.data(), n_cols, d, lower, upper)) continue;
    double sum = 0.0;
    for (const TreeIndex& tree : forest) sum += tree.terms[tree.checked_leaf_of(x.data(), n_cols)];
    result[i] = sum / n_trees;
  }
}

// ---- Rows that come line by line: a grid painted leaf by leaf ----

// Lines of at least this many rows on average are painted.
const int kPaintedRowsPerLine = 16;

// Where the lines of (x, y) rows start, and the end: a line is a run of
// consecutive rows with the same y, the lines' y increasing, x never
// decreasing along a line, every coordinate finite. A regular grid in its
// usual order (x fastest) is one, and so is any subset of it in that order.
// Empty when the rows are not in lines.
inline std::vector<int> line_starts(const double* x, const double* y, int n) {
  std::vector<int> starts;
  for (int r = 0; r < n; ++r) {
    // One pass, left at the first row out of order (unordered rows stop early).
    if (!std::isfinite(x[r]) || !std::isfinite(y[r])) return std::vector<int>();
    if (r == 0 || y[r] > y[r - 1]) {
      starts.push_back(r);
    } else if (y[r] < y[r - 1] || x[r] < x[r - 1]) {
      return std::vector<int>();
    }
  }
  if (n > 0) starts.push_back(n);
  return starts;
}

// The first row of [lo, hi) (x non-decreasing there) for which `goes_on`
// fails; `goes_on` holds for a prefix of the rows.
template <class Pred>
int first_failing(const double* x, int lo, int hi, Pred goes_on) {
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (goes_on(x[mid])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Adds the tree's term of every row [lo, hi) of one line (at height y, x
// non-decreasing) to sum[row - offset]: the same leaf for each row as the
// descent, since a split on y sends the whole line one way and a split on x
// sends a prefix of it (x <= t) to the left and the rest to the right.
template <class Dim>
void paint_line(const TreeIndex& tree, const Dim* dims, std::size_t node, int level,
                const double* x, double y, int lo, int hi, double* sum, int offset) {
  const double* values = tree.values.data();
  while (level < tree.depth) {
    const double t = values[node];
    if (dims[node] != 0) {
      node = 2 * node + 2 - (y <= t);
    } else {
      const int split = first_failing(x, lo, hi, [t](double v) { return v <= t; });
      if (split > lo) paint_line(tree, dims, 2 * node + 1, level + 1, x, y, lo, split, sum, offset);
      if (split == hi) return;
      node = 2 * node + 2;
      lo = split;
    }
    ++level;
  }
  const double term = tree.terms[node - tree.n_inner()];
  for (int r = lo; r < hi; ++r) sum[r - offset] += term;
}

inline void paint_line(const TreeIndex& tree, const double* x, double y, int lo, int hi,
                       double* sum, int offset) {
  if (tree.dims32.empty()) {
    paint_line(tree, tree.dims8.data(), 0, 0, x, y, lo, hi, sum, offset);
  } else {
    paint_line(tree, tree.dims32.data(), 0, 0, x, y, lo, hi, sum, offset);
  }
}

// evaluate_forest() for two-dimensional rows in lines (line_starts()): the
// same sums, each row's terms added in forest order, but every tree paints
// its leaves' terms onto the runs of rows they cover, line by line, instead
// of descending once per row. The rows inside the box are those of the
// lines inside its y range, and on each such line a run (x is sorted). False
// (and nothing done) when the rows are not in lines, or too few per line.
inline bool evaluate_lines(const std::vector<TreeIndex>& forest,
                           const Rcpp::NumericMatrix& eval_points, int d,
                           const std::vector<double>& lower, const std::vector<double>& upper,
                           double* result, InterruptPoll& poll) {
  if (d != 2 || eval_points.ncol() < 2) return false;
  const int n_eval = eval_points.nrow();
  const double* x = eval_points.begin();
  const double* y = x + n_eval;
  const std::vector<int> starts = line_starts(x, y, n_eval);
  poll.tick(n_eval);
  if (starts.empty()) return false;
  const int n_lines = static_cast<int>(starts.size()) - 1;
  if (n_eval / n_lines < kPaintedRowsPerLine) return false;
  const double n_trees = static_cast<double>(forest.size());
  std::vector<int> lo(n_lines), hi(n_lines);
  for (int l = 0; l < n_lines; ++l) {
    lo[l] = hi[l] = starts[l];
    const double line_y = y[starts[l]];
    if (lower[1] > line_y || line_y > upper[1]) continue;  // the box test's order
    lo[l] = first_failing(x, starts[l], starts[l + 1], [&](double v) { return lower[0] > v; });
    hi[l] = first_failing(x, lo[l], starts[l + 1], [&](double v) { return !(v > upper[0]); });
  }
  std::vector<double> sums;
  for (int first = 0, end = 0; first < n_lines; first = end) {
    // Lines of at most kRowsPerBlock rows together (or one longer line).
    end = first + 1;
    while (end < n_lines && starts[end + 1] - starts[first] <= kRowsPerBlock) ++end;
    const int offset = starts[first];
    const int rows = starts[end] - offset;
    sums.assign(rows, 0.0);
    for (const TreeIndex& tree : forest) {
      for (int l = first; l < end; ++l) {
        if (lo[l] < hi[l]) paint_line(tree, x, y[starts[l]], lo[l], hi[l], sums.data(), offset);
      }
      poll.tick(static_cast<long long>(rows) + static_cast<long long>(end - first) * tree.depth);
    }
    for (int l = first; l < end; ++l) {
      for (int r = lo[l]; r < hi[l]; ++r) result[r] = sums[r - offset] / n_trees;
    }
  }
  return true;
}

// The density of every row of `eval_points` into `result` (filled with 0.0
// beforehand, which rows outside the box keep): the mean over the trees of
// the terms of the row's leaves. Tree by tree within a block of rows, each
// row's sum takes the trees' terms in forest order, the same additions in
// the same order as the driver's row-by-row loop. Two-dimensional rows that
// come line by line, as a grid does, are painted (evaluate_lines()).
inline void evaluate_forest(const std::vector<TreeIndex>& forest,
                            const Rcpp::NumericMatrix& eval_points, int d,
                            const std::vector<double>& lower, const std::vector<double>& upper,
                            double* result, InterruptPoll& poll) {
  if (eval_points.ncol() < d) {
    evaluate_short_rows(forest, eval_points, d, lower, upper, result, poll);
    return;
  }
  if (evaluate_lines(forest, eval_points, d, lower, upper, result, poll)) return;
  const int n_eval = eval_points.nrow();
  const double n_trees = static_cast<double>(forest.size());
  BoxedRows block;
  std::vector<double> sums;
  // Steps of at most n_eval - first, so `end` never overflows.
  for (int first = 0, end = 0; first < n_eval; first = end) {
    end = first + std::min(kRowsPerBlock, n_eval - first);
    block.gather(eval_points, first, end, d, lower, upper);
    poll.tick(static_cast<long long>(end - first) * (d + 1));
    sums.assign(block.size(), 0.0);
    double* sum = sums.data();
    for (const TreeIndex& tree : forest) {
      const double* terms = tree.terms.data();
      for_each_leaf(tree, block.values.data(), d, block.size(),
                    [sum, terms](std::size_t r, std::size_t leaf) { sum[r] += terms[leaf]; });
      poll.tick(static_cast<long long>(block.size()) * (tree.depth + 1));
    }
    for (std::size_t r = 0; r < block.size(); ++r) result[block.rows[r]] = sums[r] / n_trees;
  }
}

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_EVALUATE_H
