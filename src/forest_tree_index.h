// A compact read-only copy of a grown tree, which counting and evaluation go
// through once the tree itself is released.
#ifndef COBALTWREN_FOREST_TREE_INDEX_H
#define COBALTWREN_FOREST_TREE_INDEX_H

#include <cobaltWren/forest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cobaltWren {

// One grown tree in breadth-first (heap) order: node i has its children at
// 2i + 1 and 2i + 2, and the 2^depth leaves come last. The split values and
// dimensions are two arrays, the dimensions a byte each when the box has at
// most 256 (so a deep tree's splits take 9 bytes a node and more of them
// stay in the cache). Per leaf it keeps only its term of the density sum,
// n_points / (n_train * effective_volume).
struct TreeIndex {
  int depth = 0;
  std::vector<double> values;        // the 2^depth - 1 inner nodes' thresholds
  std::vector<std::uint8_t> dims8;   // their split dimensions, when the box has <= 256
  std::vector<std::int32_t> dims32;  // else
  std::vector<double> terms;         // per leaf

  std::size_t n_inner() const { return values.size(); }

  // The splits of `root`, which must be complete to `depth` (every grown tree
  // is), and its leaf cells in leaf order; `d` is the box's dimension.
  void copy_splits(const RTNode* root, int tree_depth, int d, std::vector<RectCell*>& leaf_cells) {
    depth = tree_depth;
    const std::size_t n = (static_cast<std::size_t>(1) << depth) - 1;
    values.assign(n, 0.0);
    dims8.assign(d <= 256 ? n : 0, 0);
    dims32.assign(d <= 256 ? 0 : n, 0);
    leaf_cells.assign(n + 1, NULL);
    fill(root, 0, leaf_cells);
  }

  int dim(std::size_t i) const { return dims32.empty() ? dims8[i] : dims32[i]; }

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
      const double coordinate = checked_coordinate(x, size, dim(i));
      i = 2 * i + (coordinate <= values[i] ? 1 : 2);
    }
    return i - n_inner();
  }

 private:
  void fill(const RTNode* node, std::size_t i, std::vector<RectCell*>& leaf_cells) {
    if (node->is_leaf) {
      leaf_cells[i - n_inner()] = node->cell.get();
      return;
    }
    values[i] = node->split_value;
    if (dims32.empty()) {
      dims8[i] = static_cast<std::uint8_t>(node->split_dim);
    } else {
      dims32[i] = node->split_dim;
    }
    fill(node->left.get(), 2 * i + 1, leaf_cells);
    fill(node->right.get(), 2 * i + 2, leaf_cells);
  }
};

// Descents in flight at once: a descent waits on a memory read at every
// level, so several independent ones hide each other's waits.
const int kDescentsInFlight = 16;

// `Stride` is the row length when it is known at compile time (the common
// small dimensions), 0 when it is `d`: a constant lets every descent's
// coordinate be addressed from the row pointer directly.
template <int Stride, class Dim, class Visit>
void for_each_leaf_with(const double* values, const Dim* dims, std::size_t first_leaf, int depth,
                        const double* rows, int d, std::size_t n, Visit visit) {
  const std::size_t stride = Stride > 0 ? Stride : d;
  std::size_t r = 0;
  for (; r + kDescentsInFlight <= n; r += kDescentsInFlight) {
    const double* p = rows + r * stride;
    std::size_t node[kDescentsInFlight] = {0};
    for (int level = 0; level < depth; ++level) {
#pragma GCC unroll 16
      for (int k = 0; k < kDescentsInFlight; ++k) {
        const std::size_t i = node[k];
        node[k] = 2 * i + 2 - (p[k * stride + dims[i]] <= values[i]);
      }
    }
#pragma GCC unroll 16
    for (int k = 0; k < kDescentsInFlight; ++k) visit(r + k, node[k] - first_leaf);
  }
  for (; r < n; ++r) {
    const double* p = rows + r * stride;
    std::size_t i = 0;
    for (int level = 0; level < depth; ++level) i = 2 * i + 2 - (p[dims[i]] <= values[i]);
    visit(r, i - first_leaf);
  }
}

template <class Dim, class Visit>
void for_each_leaf_dims(const TreeIndex& tree, const Dim* dims, const double* rows, int d,
                        std::size_t n, Visit visit) {
  const double* values = tree.values.data();
  const std::size_t first_leaf = tree.n_inner();
  switch (d) {
    case 1:
      return for_each_leaf_with<1>(values, dims, first_leaf, tree.depth, rows, d, n, visit);
    case 2:
      return for_each_leaf_with<2>(values, dims, first_leaf, tree.depth, rows, d, n, visit);
    case 3:
      return for_each_leaf_with<3>(values, dims, first_leaf, tree.depth, rows, d, n, visit);
    default:
      return for_each_leaf_with<0>(values, dims, first_leaf, tree.depth, rows, d, n, visit);
  }
}

// Calls visit(r, leaf) for each of the `n` points in `rows` (row-major, `d`
// coordinates each, every one a split dimension could name), in row order,
// `kDescentsInFlight` rows descending together level by level. At most the
// threshold goes left; NaN fails the comparison and goes right.
template <class Visit>
void for_each_leaf(const TreeIndex& tree, const double* rows, int d, std::size_t n, Visit visit) {
  if (tree.dims32.empty()) {
    for_each_leaf_dims(tree, tree.dims8.data(), rows, d, n, visit);
  } else {
    for_each_leaf_dims(tree, tree.dims32.data(), rows, d, n, visit);
  }
}

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_TREE_INDEX_H
