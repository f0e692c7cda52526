// Evaluation: each row's density from the trees' indexes.
#ifndef COBALTWREN_FOREST_EVALUATE_H
#define COBALTWREN_FOREST_EVALUATE_H

#include <cobaltWren/forest.h>
#include <cobaltWren/internal/forest_interrupt.h>

#include "forest_rows.h"
#include "forest_tree_index.h"

#include <algorithm>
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

// The density of every row of `eval_points` into `result` (filled with 0.0
// beforehand, which rows outside the box keep): the mean over the trees of
// the terms of the row's leaves. Tree by tree within a block of rows, each
// row's sum takes the trees' terms in forest order, the same additions in
// the same order as the driver's row-by-row loop.
inline void evaluate_forest(const std::vector<TreeIndex>& forest,
                            const Rcpp::NumericMatrix& eval_points, int d,
                            const std::vector<double>& lower, const std::vector<double>& upper,
                            double* result, InterruptPoll& poll) {
  if (eval_points.ncol() < d) {
    evaluate_short_rows(forest, eval_points, d, lower, upper, result, poll);
    return;
  }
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
