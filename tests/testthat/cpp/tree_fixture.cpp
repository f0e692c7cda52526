// Builds small partition trees by hand from R and runs the two tree queries
// on them, for the tests.
//
// A tree is given in depth-first order (node, left subtree, right subtree):
// `split_dim` is the 0-based split dimension of each node, or -1 for a leaf,
// and `split_value` its threshold. Leaves get the region that growth would
// give them: the box, with upper[k] set to the threshold on the way left and
// lower[k] on the way right. Leaves are numbered from 1 in that same order.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cobaltWren/forest.h>

#include <memory>
#include <vector>

using cobaltWren::RectCell;
using cobaltWren::RTNode;

namespace {

struct HandTree {
  std::unique_ptr<RTNode> root;
  std::vector<const RectCell*> leaves;
};

typedef Rcpp::XPtr<HandTree> TreePtr;

std::unique_ptr<RTNode> build_node(const Rcpp::IntegerVector& split_dim,
                                   const Rcpp::NumericVector& split_value, R_xlen_t& next,
                                   const RectCell& region, HandTree& tree) {
  if (next >= split_dim.size()) Rcpp::stop("the tree description ends inside the tree");
  const R_xlen_t at = next++;
  std::unique_ptr<RTNode> node(new RTNode());
  const int k = split_dim[at];
  if (k < 0) {
    node->cell.reset(new RectCell(region));
    tree.leaves.push_back(node->cell.get());
    return node;
  }
  if (static_cast<std::size_t>(k) >= region.lower.size()) Rcpp::stop("split dimension outside the box");
  node->is_leaf = false;
  node->split_dim = k;
  node->split_value = split_value[at];
  std::vector<double> left_upper = region.upper;
  left_upper[k] = node->split_value;
  node->left = build_node(split_dim, split_value, next, RectCell(region.lower, left_upper), tree);
  std::vector<double> right_lower = region.lower;
  right_lower[k] = node->split_value;
  node->right = build_node(split_dim, split_value, next, RectCell(right_lower, region.upper), tree);
  return node;
}

int leaf_number(const HandTree& tree, const RectCell* cell) {
  for (std::size_t i = 0; i < tree.leaves.size(); ++i) {
    if (tree.leaves[i] == cell) return static_cast<int>(i) + 1;
  }
  Rcpp::stop("the query returned a cell that is no leaf of the tree");
}

Rcpp::IntegerVector leaf_counts(const HandTree& tree) {
  Rcpp::IntegerVector counts(tree.leaves.size());
  for (std::size_t i = 0; i < tree.leaves.size(); ++i) counts[i] = tree.leaves[i]->n_points;
  return counts;
}

}  // namespace

// [[Rcpp::export]]
SEXP hand_tree(Rcpp::IntegerVector split_dim, Rcpp::NumericVector split_value,
               Rcpp::NumericVector lower, Rcpp::NumericVector upper) {
  if (split_value.size() != split_dim.size()) Rcpp::stop("one split value per node");
  std::unique_ptr<HandTree> tree(new HandTree());
  R_xlen_t next = 0;
  const RectCell box(Rcpp::as<std::vector<double> >(lower), Rcpp::as<std::vector<double> >(upper));
  tree->root = build_node(split_dim, split_value, next, box, *tree);
  if (next != split_dim.size()) Rcpp::stop("nodes left over after the tree is complete");
  return TreePtr(tree.release(), true);
}

// The number of the leaf that findContainingCell finds for `point`.
// [[Rcpp::export]]
int tree_leaf_of(SEXP tree, Rcpp::NumericVector point) {
  const TreePtr t(tree);
  return leaf_number(*t, cobaltWren::findContainingCell(t->root.get(), point));
}

// The same for every row of `points`, each row copied into its own vector.
// [[Rcpp::export]]
Rcpp::IntegerVector tree_leaves_of_rows(SEXP tree, Rcpp::NumericMatrix points) {
  const TreePtr t(tree);
  Rcpp::IntegerVector out(points.nrow());
  for (int i = 0; i < points.nrow(); ++i) {
    const Rcpp::NumericVector row = points(i, Rcpp::_);
    out[i] = leaf_number(*t, cobaltWren::findContainingCell(t->root.get(), row));
  }
  return out;
}

// Counts the rows of `samples` into the tree's leaves; returns every leaf's
// count afterwards.
// [[Rcpp::export]]
Rcpp::IntegerVector tree_drop(SEXP tree, Rcpp::NumericMatrix samples, Rcpp::NumericVector lower,
                              Rcpp::NumericVector upper) {
  const TreePtr t(tree);
  cobaltWren::drop_samples_down_tree(t->root.get(), samples, Rcpp::as<std::vector<double> >(lower),
                                     Rcpp::as<std::vector<double> >(upper));
  return leaf_counts(*t);
}

// A fresh cell made from two corners.
// [[Rcpp::export]]
Rcpp::List rect_cell(Rcpp::NumericVector lower, Rcpp::NumericVector upper) {
  const RectCell cell(Rcpp::as<std::vector<double> >(lower), Rcpp::as<std::vector<double> >(upper));
  return Rcpp::List::create(Rcpp::Named("volume") = cell.volume,
                            Rcpp::Named("effective_volume") = cell.effective_volume,
                            Rcpp::Named("n_points") = cell.n_points);
}
