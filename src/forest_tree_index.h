// A compact read-only copy of a grown tree, which counting and evaluation go
// through once the tree itself is released.
#ifndef COBALTWREN_FOREST_TREE_INDEX_H
#define COBALTWREN_FOREST_TREE_INDEX_H

#include <cobaltWren/forest.h>

#include <cstddef>
#include <vector>

namespace cobaltWren {

// One grown tree in breadth-first (heap) order: node i has its children at
// 2i + 1 and 2i + 2, and the 2^depth leaves come last. Per leaf it keeps
// only its term of the density sum, n_points / (n_train * effective_volume).
struct TreeIndex {
  struct Split {
    double value;
    int dim;
  };
  int depth = 0;
  std::vector<Split> splits;  // the 2^depth - 1 inner nodes
  std::vector<double> terms;  // per leaf

  // The splits of `root`, which must be complete to `depth` (every grown tree
  // is), and its leaf cells in leaf order.
  void copy_splits(const RTNode* root, int tree_depth, std::vector<RectCell*>& leaf_cells) {
    depth = tree_depth;
    const std::size_t n_inner = (static_cast<std::size_t>(1) << depth) - 1;
    splits.assign(n_inner, Split());
    leaf_cells.assign(n_inner + 1, NULL);
    fill(root, 0, leaf_cells);
  }

  // The same test and the same quotient as the per-tree step of evaluation.
  // A leaf that fails the test gets +0.0, which leaves any sum of terms
  // (never -0.0) unchanged.
  void set_terms(const std::vector<RectCell*>& leaf_cells, double n_train) {
    terms.assign(leaf_cells.size(), 0.0);
    for (std::size_t k = 0; k < leaf_cells.size(); ++k) {
      const RectCell* cell = leaf_cells[k];
      if (cell->effective_volume > 0) {
        terms[k] = static_cast<double>(cell->n_points) / (n_train * cell->effective_volume);
      }
    }
  }

  // The descent of leaf_cell_for with the same checked reads, for points
  // that may be shorter than the split dimensions: the leaf's number.
  std::size_t checked_leaf_of(const double* x, R_xlen_t size) const {
    std::size_t i = 0;
    for (int level = 0; level < depth; ++level) {
      const Split& split = splits[i];
      const double coordinate = checked_coordinate(x, size, split.dim);
      i = 2 * i + (coordinate <= split.value ? 1 : 2);
    }
    return i - splits.size();
  }

 private:
  void fill(const RTNode* node, std::size_t i, std::vector<RectCell*>& leaf_cells) {
    if (node->is_leaf) {
      leaf_cells[i - splits.size()] = node->cell.get();
      return;
    }
    splits[i].value = node->split_value;
    splits[i].dim = node->split_dim;
    fill(node->left.get(), 2 * i + 1, leaf_cells);
    fill(node->right.get(), 2 * i + 2, leaf_cells);
  }
};

// Descents in flight at once: a descent waits on a memory read at every
// level, so several independent ones hide each other's waits.
const int kDescentsInFlight = 8;

// Calls visit(r, leaf) for each of the `n` points in `rows` (row-major, `d`
// coordinates each, every one a split dimension could name), in row order,
// `kDescentsInFlight` rows descending together level by level. At most the
// threshold goes left; NaN fails the comparison and goes right.
template <class Visit>
void for_each_leaf(const TreeIndex& tree, const double* rows, int d, std::size_t n,
                   Visit visit) {
  const TreeIndex::Split* splits = tree.splits.data();
  const std::size_t first_leaf = tree.splits.size();
  const int depth = tree.depth;
  std::size_t r = 0;
  for (; r + kDescentsInFlight <= n; r += kDescentsInFlight) {
    const double* p = rows + r * d;
    std::size_t node[kDescentsInFlight] = {0};
    for (int level = 0; level < depth; ++level) {
      for (int k = 0; k < kDescentsInFlight; ++k) {
        const TreeIndex::Split& split = splits[node[k]];
        node[k] = 2 * node[k] + 2 - (p[k * d + split.dim] <= split.value);
      }
    }
    for (int k = 0; k < kDescentsInFlight; ++k) visit(r + k, node[k] - first_leaf);
  }
  for (; r < n; ++r) {
    const double* p = rows + r * d;
    std::size_t node = 0;
    for (int level = 0; level < depth; ++level) {
      const TreeIndex::Split& split = splits[node];
      node = 2 * node + 2 - (p[split.dim] <= split.value);
    }
    visit(r, node - first_leaf);
  }
}

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_TREE_INDEX_H
