// Where the nodes and leaf cells of a growing tree live.
#ifndef COBALTWREN_FOREST_TREE_STORAGE_H
#define COBALTWREN_FOREST_TREE_STORAGE_H

#include <cobaltWren/forest.h>

#include <algorithm>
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
  // Blocks no larger than one tree of `max_depth` needs.
  explicit TreeStorage(int max_depth)
      : node_block_(std::min<std::size_t>(kBlock, (static_cast<std::size_t>(2) << max_depth) - 1)),
        cell_block_(std::min<std::size_t>(kBlock, static_cast<std::size_t>(1) << max_depth)) {}
  TreeStorage(const TreeStorage&) = delete;
  TreeStorage& operator=(const TreeStorage&) = delete;
  ~TreeStorage() { reset(); }

  // A node with the fields of a new RTNode.
  RTNode* node() {
    if (used_nodes_ == node_blocks_.size() * node_block_) {
      node_blocks_.emplace_back(new RTNode[node_block_]);
    }
    RTNode* node = &node_blocks_[used_nodes_ / node_block_][used_nodes_ % node_block_];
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
    if (used_cells_ == cell_blocks_.size() * cell_block_) {
      cell_blocks_.emplace_back();
      cell_blocks_.back().reserve(cell_block_);
    }
    std::vector<RectCell>& block = cell_blocks_[used_cells_ / cell_block_];
    const std::size_t at = used_cells_ % cell_block_;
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
      RTNode& node = node_blocks_[i / node_block_][i % node_block_];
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
  enum { kBlock = 4096 };
  std::size_t node_block_;
  std::size_t cell_block_;
  std::vector<std::unique_ptr<RTNode[]> > node_blocks_;
  std::vector<std::vector<RectCell> > cell_blocks_;
  std::size_t used_nodes_ = 0;
  std::size_t used_cells_ = 0;
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_TREE_STORAGE_H
