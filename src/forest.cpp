// The forest density estimator: binding of the membership predicate, tree
// growth, and the driver that grows, counts and evaluates the forest.
#include "forest_driver.h"

#include <cobaltWren/forest.h>
#include <cobaltWren/forest_leaf_volume.h>
#include <cobaltWren/forest_shapes.h>

#include "forest_tree_index.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace cobaltWren {

namespace {

const char* const kVectorisedClass = "cobaltWren_vectorised";

// How the region's predicate is called, decided once when it is bound.
enum class PredicateKind { compiled, r_function, vectorised_r_function, native_shape };

struct PredicateBinding {
  PredicateKind kind;
  CompiledPredicate compiled;                    // the compiled kind
  std::unique_ptr<RFunctionWrapper> r_function;  // both R kinds; keeps the function protected
  std::unique_ptr<NativeShape> shape;            // the package's shapes (forest_shapes.h)
};

std::string format_int(long long value) { return std::to_string(value); }

// Polls for a user interrupt after every `kWorkPerPoll` units of work, so a
// long call with a compiled predicate (which never enters R) can still be
// stopped. A poll draws nothing and changes no result.
class InterruptPoll {
 public:
  void tick(long long work) {
    pending_ += work;
    if (pending_ < kWorkPerPoll) return;
    pending_ = 0;
    Rcpp::checkUserInterrupt();
  }

 private:
  static const long long kWorkPerPoll = 1 << 16;
  long long pending_ = 0;
};

PredicateBinding bind_predicate(SEXP predicate) {
  PredicateBinding binding = {PredicateKind::compiled, NULL, nullptr};
  if (is_native_shape(predicate)) {
    binding.kind = PredicateKind::native_shape;
    binding.shape = parse_native_shape(predicate);
    return binding;
  }
  if (Rf_isFunction(predicate)) {
    binding.kind = Rf_inherits(predicate, kVectorisedClass) ? PredicateKind::vectorised_r_function
                                                            : PredicateKind::r_function;
    binding.r_function.reset(new RFunctionWrapper(Rcpp::Function(predicate)));
    return binding;
  }
  if (TYPEOF(predicate) != EXTPTRSXP) {
    throw Rcpp::not_compatible("Expecting an external pointer: [type=%s].",
                               Rf_type2char(TYPEOF(predicate)));
  }
  void* address = R_ExternalPtrAddr(predicate);
  if (address == NULL) throw Rcpp::exception("external pointer is not valid");
  const CompiledPredicate function = *static_cast<CompiledPredicate*>(address);
  if (function == NULL) {
    throw std::invalid_argument(
        "external pointer refers to a null predicate function: expected the address of a "
        "cell holding a function bool(const Rcpp::NumericVector&)");
  }
  binding.compiled = function;
  return binding;
}

const int kMaxDepth = 62;

// Inputs that would make growth or the box tests misbehave (endless
// recursion, an empty split range, reads past the corners) are refused
// before any tree exists.
void check_forest_limits(int d, int max_depth, std::size_t n_lower, std::size_t n_upper) {
  if (max_depth < 0) {
    throw std::invalid_argument("max_depth must be at least 0, not " + format_int(max_depth));
  }
  // Growth recurses once per level before the first leaf is allocated, so a
  // depth no memory could hold would overflow the C stack (and crash R)
  // instead of failing with std::bad_alloc. 2^63 leaves exceed any address
  // space.
  if (max_depth > kMaxDepth) {
    throw std::invalid_argument("max_depth must be at most " + format_int(kMaxDepth) +
                                " (a tree has 2^max_depth leaves), not " + format_int(max_depth));
  }
  if (d == 0 && max_depth > 0) {
    throw std::invalid_argument(
        "max_depth must be 0 when train has no columns (there is no dimension to split), not " +
        format_int(max_depth));
  }
  if (n_lower < static_cast<std::size_t>(d)) {
    throw std::invalid_argument("lower must have at least " + format_int(d) +
                                " entries (one per column of train), not " +
                                format_int(static_cast<long long>(n_lower)));
  }
  const std::size_t needed = std::max(static_cast<std::size_t>(d), n_lower);
  if (n_upper < needed) {
    throw std::invalid_argument("upper must have at least " +
                                format_int(static_cast<long long>(needed)) +
                                " entries (one per entry of lower and per column of train), not " +
                                format_int(static_cast<long long>(n_upper)));
  }
}

// Grows one complete tree of depth `max_depth` over `box`; `leaf_volume`
// (forest_leaf_volume.h) sets the effective volume of each leaf as it is
// made. A node's draws come before its subtrees', and the whole left
// subtree, Monte Carlo samples included, before the right.
template <class LeafVolume>
std::unique_ptr<RTNode> buildRandomTree(const RectCell& box, int depth, int max_depth,
                                        ForestRng& rng, const UniformIntDist& dim_dist,
                                        const LeafVolume& leaf_volume, bool random_split,
                                        InterruptPoll& poll) {
  std::unique_ptr<RTNode> node(new RTNode());
  if (depth == max_depth) {
    node->cell.reset(new RectCell(box));
    leaf_volume(*node->cell, rng);
    poll.tick(1 + static_cast<long long>(std::max(leaf_volume.n_mc, 0)));
    return node;
  }
  const int k = uniform_int_draw(rng, dim_dist);
  const double lo = box.lower[k];
  const double hi = box.upper[k];
  double t;
  if (random_split) {
    t = uniform_real_draw(rng, lo, hi);
  } else {
    t = 0.5 * (lo + hi);
  }
  node->split_dim = k;
  node->split_value = t;
  node->is_leaf = false;
  {
    std::vector<double> left_upper(box.upper);
    left_upper[k] = t;
    const RectCell left_cell(box.lower, std::move(left_upper));
    node->left = buildRandomTree(left_cell, depth + 1, max_depth, rng, dim_dist, leaf_volume,
                                 random_split, poll);
  }
  {
    std::vector<double> right_lower(box.lower);
    right_lower[k] = t;
    const RectCell right_cell(std::move(right_lower), box.upper);
    node->right = buildRandomTree(right_cell, depth + 1, max_depth, rng, dim_dist, leaf_volume,
                                  random_split, poll);
  }
  return node;
}

// What every tree of one call is grown from and counted with, apart from
// the leaf-volume estimator.
struct GrowthPlan {
  const RectCell& root;
  int max_depth;
  bool random_split;
  const Rcpp::NumericMatrix& train;
  ForestRng& rng;
  const UniformIntDist& dim_dist;
  InterruptPoll& poll;
};

// Tree t is grown, copied into its index and counted before tree t + 1 is
// grown; the engine carries on from tree to tree.
template <class LeafVolume>
void grow_and_count(const GrowthPlan& plan, const LeafVolume& leaf_volume,
                    std::vector<std::unique_ptr<RTNode> >& forest, std::vector<TreeIndex>& index) {
  const long long counting_work =
      1 + static_cast<long long>(plan.train.nrow()) * (plan.max_depth + 1);
  for (std::size_t t = 0; t < forest.size(); ++t) {
    plan.poll.tick(counting_work);
    forest[t] = buildRandomTree(plan.root, 0, plan.max_depth, plan.rng, plan.dim_dist, leaf_volume,
                                plan.random_split, plan.poll);
    index[t].build(forest[t].get(), plan.max_depth);
    index[t].count(plan.train, plan.root.lower, plan.root.upper);
  }
}

// The one place the predicate's kind is looked at: it picks the estimator
// that every leaf of every tree gets its effective volume from.
void grow_forest(const GrowthPlan& plan, const PredicateBinding& binding, int n_mc,
                 std::vector<std::unique_ptr<RTNode> >& forest, std::vector<TreeIndex>& index) {
  switch (binding.kind) {
    case PredicateKind::compiled: {
      const CompiledVolume leaf_volume = {binding.compiled, n_mc};
      grow_and_count(plan, leaf_volume, forest, index);
      return;
    }
    case PredicateKind::r_function: {
      const RFunctionVolume leaf_volume = {binding.r_function.get(), n_mc};
      grow_and_count(plan, leaf_volume, forest, index);
      return;
    }
    case PredicateKind::vectorised_r_function: {
      const BatchedVolume leaf_volume = {binding.r_function.get(), n_mc};
      grow_and_count(plan, leaf_volume, forest, index);
      return;
    }
    case PredicateKind::native_shape: {
      const NativeShapeVolume leaf_volume = {binding.shape.get(), n_mc};
      grow_and_count(plan, leaf_volume, forest, index);
      return;
    }
  }
}

}  // namespace

Rcpp::NumericVector RFDE_gen(const Rcpp::NumericMatrix& train,
                             const Rcpp::NumericMatrix& eval_points, SEXP predicate, int max_depth,
                             int n_trees, Rcpp::NumericVector lower, Rcpp::NumericVector upper,
                             int n_mc, int seed, bool random_split) {
  const int d = train.ncol();
  const int n_eval = eval_points.nrow();
  const int n_train = train.nrow();

  ForestRng rng(seed);
  UniformIntDist dim_dist(0, d - 1);

  const std::vector<double> lower_bounds(lower.begin(), lower.end());
  const std::vector<double> upper_bounds(upper.begin(), upper.end());

  // Declared before the root cell and the forest: outlives every tree.
  const PredicateBinding binding = bind_predicate(predicate);

  check_forest_limits(d, max_depth, lower_bounds.size(), upper_bounds.size());

  const RectCell root(lower_bounds, upper_bounds);

  // A negative count fails here with std::length_error.
  std::vector<std::unique_ptr<RTNode> > forest(static_cast<std::size_t>(n_trees));

  // Each tree also as a compact read-only index, which counting and
  // evaluation go through.
  std::vector<TreeIndex> index(forest.size());

  InterruptPoll poll;
  const GrowthPlan plan = {root, max_depth, random_split, train, rng, dim_dist, poll};
  grow_forest(plan, binding, n_mc, forest, index);

  Rcpp::NumericVector result(alloc_vector(REALSXP, n_eval));
  std::fill(result.begin(), result.end(), 0.0);

  const int n_cols = eval_points.ncol();
  const double* column_major = eval_points.begin();
  std::vector<double> x(n_cols);
  const double n_train_d = static_cast<double>(n_train);
  const double n_trees_d = static_cast<double>(n_trees);

  for (std::size_t t = 0; t < index.size(); ++t) index[t].set_terms(n_train_d);
  for (int i = 0; i < n_eval; ++i) {
    poll.tick(1 + static_cast<long long>(n_trees) * (max_depth + 1));
    for (int j = 0; j < n_cols; ++j) x[j] = column_major[i + static_cast<R_xlen_t>(j) * n_eval];
    if (!inside_box(x.data(), n_cols, d, lower_bounds, upper_bounds)) continue;
    double sum = 0.0;
    for (int t = 0; t < n_trees; ++t) sum += index[t].term_for(x.data(), n_cols);
    result[i] = sum / n_trees_d;
  }
  return result;
}

}  // namespace cobaltWren
