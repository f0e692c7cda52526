// A compact read-only copy of a grown tree for counting and evaluation.
#ifndef COBALTWREN_FOREST_TREE_INDEX_H
#define COBALTWREN_FOREST_TREE_INDEX_H

#include <cobaltWren/forest.h>

#include <vector>

namespace cobaltWren {

// Read-only copy of one grown tree, in breadth-first (heap) order: node i
// has its children at 2i + 1 and 2i + 2 and the 2^depth leaves come last. A
// descent reads one small array instead of chasing node pointers. Counting
// goes through it into per-leaf counters that are then added to the cells'
// n_points; evaluation reads per leaf only its term of the density sum.
struct TreeIndex {
  struct Split {
    double value;
    int dim;
  };
  int depth;
  std::vector<Split> splits;     // the 2^depth - 1 inner nodes
  std::vector<RectCell*> cells;  // per leaf, owned by the tree
  std::vector<double> terms;     // per leaf: n_points / (n_train * effective_volume)

  // `root` must be complete to `max_depth`, as every grown tree is: every
  // leaf at that depth. A tree any memory can hold fits the heap numbering.
  void build(const RTNode* root, int max_depth) {
    depth = max_depth;
    const std::size_t n_inner = (static_cast<std::size_t>(1) << depth) - 1;
    splits.assign(n_inner, Split());
    cells.assign(n_inner + 1, NULL);
    fill(root, 0);
  }

  void fill(const RTNode* node, std::size_t i) {
    if (node->is_leaf) {
      cells[i - splits.size()] = node->cell.get();
      return;
    }
    splits[i].value = node->split_value;
    splits[i].dim = node->split_dim;
    fill(node->left.get(), 2 * i + 1);
    fill(node->right.get(), 2 * i + 2);
  }

  // The descent of leaf_cell_for, with the same checked reads; the leaf's
  // number in 0 .. 2^depth - 1.
  std::size_t leaf_of(const double* x, R_xlen_t size) const {
    std::size_t i = 0;
    for (int level = 0; level < depth; ++level) {
      const Split& split = splits[i];
      const double coordinate = checked_coordinate(x, size, split.dim);
      i = 2 * i + (coordinate <= split.value ? 1 : 2);
    }
    return i - splits.size();
  }

  // drop_samples_down_tree through the index: the same rows, the same
  // leaves, the same counts.
  void count(const Rcpp::NumericMatrix& samples, const std::vector<double>& lower,
             const std::vector<double>& upper) {
    std::vector<int> counts(cells.size(), 0);
    for_each_row_inside_box(samples, lower, upper,
                            [&](const double* row, int d) { counts[leaf_of(row, d)] += 1; });
    for (std::size_t k = 0; k < cells.size(); ++k) cells[k]->n_points += counts[k];
  }

  // The same test and the same quotient as the per-tree step of evaluation.
  // A leaf that fails the test adds +0.0, which leaves any sum of these
  // (never -0.0) unchanged.
  void set_terms(double n_train) {
    terms.assign(cells.size(), 0.0);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const RectCell* cell = cells[k];
      if (cell->effective_volume > 0) {
        terms[k] = static_cast<double>(cell->n_points) / (n_train * cell->effective_volume);
      }
    }
    std::vector<RectCell*>().swap(cells);  // evaluation needs only the terms
  }

  double term_for(const double* x, R_xlen_t size) const { return terms[leaf_of(x, size)]; }
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_TREE_INDEX_H
