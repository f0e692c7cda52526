// Where the nodes and leaf cells of a growing tree live.
#ifndef COBALTWREN_FOREST_TREE_STORAGE_H
#define COBALTWREN_FOREST_TREE_STORAGE_H

#include <cobaltWren/forest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace cobaltWren {

// The RTNode and RectCell objects of one tree, handed out in blocks and
// reused by the next tree once the current one is counted and indexed: a
// forest call allocates the nodes and cells (corner vectors included) of
// one tree, not of every tree, and releasing a tree frees nothing.
//
// A node's owners (`cell`, `left`, `right`) point into this storage, so the
// tree is never destroyed node by node: reset() lets go of every owner
// without deleting, and so does the destructor, on every path out of a
// call. Nothing outside a call's driver may hold such a tree.
class TreeStorage {
 public:
  TreeStorage() = default;
  TreeStorage(const TreeStorage&) = delete;
  TreeStorage& operator=(const TreeStorage&) = delete;
  ~TreeStorage() { reset(); }

  // A node with the fields of a new RTNode.
  RTNode* node() {
    if (used_nodes_ == node_blocks_.size() * kBlock) {
      node_blocks_.emplace_back(new RTNode[kBlock]);
    }
    RTNode* node = &node_blocks_[used_nodes_ / kBlock][used_nodes_ % kBlock];
    ++used_nodes_;
    node->split_dim = -1;
    node->split_value = 0.0;
    node->is_leaf = true;
    return node;
  }

  // A cell with the fields RectCell(lower, upper) gives: copies of both
  // corners, their volume, that volume as effective volume, no points. A
  // cell reused from an earlier tree keeps its corner vectors' memory.
  RectCell* cell(const std::vector<double>& lower, const std::vector<double>& upper) {
    if (used_cells_ == cell_blocks_.size() * kBlock) {
      cell_blocks_.emplace_back();
      cell_blocks_.back().reserve(kBlock);
    }
    std::vector<RectCell>& block = cell_blocks_[used_cells_ / kBlock];
    const std::size_t at = used_cells_ % kBlock;
    ++used_cells_;
    if (at == block.size()) {
      block.emplace_back(lower, upper);
      return &block.back();
    }
    RectCell& cell = block[at];
    cell.lower.assign(lower.begin(), lower.end());
    cell.upper.assign(upper.begin(), upper.end());
    cell.volume = RectCell::box_volume(cell.lower, cell.upper);
    cell.effective_volume = cell.volume;
    cell.n_points = 0;
    return &cell;
  }

  // Releases the tree grown since the last reset; its nodes and cells serve
  // the next one.
  void reset() {
    for (std::size_t i = 0; i < used_nodes_; ++i) {
      RTNode& node = node_blocks_[i / kBlock][i % kBlock];
      node.cell.release();
      node.left.release();
      node.right.release();
    }
    used_nodes_ = 0;
    used_cells_ = 0;
  }

 private:
  // Blocks, not one array per tree: a tree too deep for memory fails on the
  // block it cannot get, after growing as far as memory allows.
  static const std::size_t kBlock = 4096;
  std::vector<std::unique_ptr<RTNode[]> > node_blocks_;
  std::vector<std::vector<RectCell> > cell_blocks_;
  std::size_t used_nodes_ = 0;
  std::size_t used_cells_ = 0;
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_TREE_STORAGE_H
