// The forest density estimator: binding of the membership predicate, tree
// growth, and the driver that grows, counts and evaluates the forest.
#include "forest_driver.h"

#include <cobaltWren/forest.h>
#include <cobaltWren/internal/forest_interrupt.h>
#include <cobaltWren/internal/forest_leaf_batch.h>
#include <cobaltWren/internal/forest_leaf_shape.h>
#include <cobaltWren/internal/forest_leaf_volume.h>
#include <cobaltWren/internal/shape_parse.h>

#include "forest_evaluate.h"
#include "forest_rows.h"
#include "forest_tree_index.h"
#include "forest_tree_storage.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace cobaltWren {

namespace {

const char* const kVectorisedClass = "cobaltWren_vectorised";
const char* const kRegionFunctionClass = "cobaltWren_region_function";

// How the region's predicate is called, decided once when it is bound.
enum class PredicateKind { compiled, r_function, vectorised_r_function, region_function,
                           native_shape };

struct PredicateBinding {
  PredicateKind kind;
  CompiledPredicate compiled;                    // the compiled kind
  std::unique_ptr<RFunctionWrapper> r_function;  // the R kinds; keeps the function protected
  SEXP region_frame;                             // region_function: the test's enclosure
  std::vector<double> region_lower;              // region_function: the test's box
  std::vector<double> region_upper;
  std::unique_ptr<NativeShape> shape;            // the package's shapes (shape_parse.h)
};

std::string format_int(long long value) { return std::to_string(value); }

// Whether `frame` binds `name` to a value identical to `value` (as R's
// identical() sees it: a test that went through serialize() carries copies).
bool binds_identical(SEXP frame, const char* name, SEXP value) {
  SEXP bound = Rf_findVarInFrame(frame, Rf_install(name));
  return bound == value || R_compute_identical(bound, value, 16);
}

// A test made by region_function() carries the user's `f` and its box as
// attributes, the same as its enclosure binds. Anything else that says it is
// one is called as the plain R function it also is.
bool bind_region_function(SEXP test, PredicateBinding& binding) {
  if (TYPEOF(test) != CLOSXP || !Rf_inherits(test, kRegionFunctionClass)) return false;
  SEXP f = Rf_getAttrib(test, Rf_install("f"));
  SEXP lower = Rf_getAttrib(test, Rf_install("lower"));
  SEXP upper = Rf_getAttrib(test, Rf_install("upper"));
  SEXP frame = CLOENV(test);
  if (!Rf_isFunction(f) || TYPEOF(lower) != REALSXP || TYPEOF(upper) != REALSXP ||
      XLENGTH(lower) != XLENGTH(upper) || TYPEOF(frame) != ENVSXP ||
      !binds_identical(frame, "f", f) || !binds_identical(frame, "lower", lower) ||
      !binds_identical(frame, "upper", upper)) {
    return false;
  }
  binding.kind = PredicateKind::region_function;
  binding.region_frame = frame;
  binding.region_lower.assign(REAL(lower), REAL(lower) + XLENGTH(lower));
  binding.region_upper.assign(REAL(upper), REAL(upper) + XLENGTH(upper));
  return true;
}

PredicateBinding bind_predicate(SEXP predicate) {
  PredicateBinding binding = {PredicateKind::compiled, NULL, nullptr, R_NilValue, {}, {}, nullptr};
  if (is_native_shape(predicate)) {
    binding.kind = PredicateKind::native_shape;
    binding.shape = parse_native_shape(predicate);
    return binding;
  }
  if (Rf_isFunction(predicate)) {
    binding.r_function.reset(new RFunctionWrapper(Rcpp::Function(predicate)));
    if (Rf_inherits(predicate, kVectorisedClass)) {
      binding.kind = PredicateKind::vectorised_r_function;
    } else if (!bind_region_function(predicate, binding)) {
      binding.kind = PredicateKind::r_function;
    }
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

// The subtree of the box [lower, upper] at `depth`. The corners are edited
// in place on the way down and restored on the way up: a child's box is its
// parent's with one bound moved to the split, and a leaf takes a copy of the
// box as its cell, whose volume is multiplied up from those corners as a
// child cell's would be. A node is linked to its parent before its own
// subtrees grow, so that `storage` holds every node of an unfinished tree.
template <class LeafVolume>
void grow_subtree(RTNode* node, std::vector<double>& lower, std::vector<double>& upper, int depth,
                  int max_depth, ForestRng& rng, const UniformIntDist& dim_dist,
                  LeafVolume& leaf_volume, bool random_split, TreeStorage& storage,
                  InterruptPoll& poll) {
  if (depth == max_depth) {
    node->cell.reset(storage.cell(lower, upper));
    leaf_volume(*node->cell, rng);
    poll.tick(8);
    return;
  }
  const int k = uniform_int_draw(rng, dim_dist);
  const double lo = lower[k];
  const double hi = upper[k];
  double t;
  if (random_split) {
    t = uniform_real_draw(rng, lo, hi);
  } else {
    t = 0.5 * (lo + hi);
  }
  node->split_dim = k;
  node->split_value = t;
  node->is_leaf = false;
  node->left.reset(storage.node());
  node->right.reset(storage.node());
  upper[k] = t;
  grow_subtree(node->left.get(), lower, upper, depth + 1, max_depth, rng, dim_dist, leaf_volume,
               random_split, storage, poll);
  upper[k] = hi;
  lower[k] = t;
  grow_subtree(node->right.get(), lower, upper, depth + 1, max_depth, rng, dim_dist, leaf_volume,
               random_split, storage, poll);
  lower[k] = lo;
}

// Grows one complete tree of depth `max_depth` over `box` in `storage`;
// `leaf_volume` (forest_leaf_volume.h) gives each leaf its effective volume
// as it is made. A node's draws come before its subtrees', and the whole
// left subtree, Monte Carlo samples included, before the right.
template <class LeafVolume>
RTNode* buildRandomTree(const RectCell& box, int depth, int max_depth, ForestRng& rng,
                        const UniformIntDist& dim_dist, LeafVolume& leaf_volume, bool random_split,
                        TreeStorage& storage, InterruptPoll& poll) {
  std::vector<double> lower(box.lower);
  std::vector<double> upper(box.upper);
  RTNode* root = storage.node();
  grow_subtree(root, lower, upper, depth, max_depth, rng, dim_dist, leaf_volume, random_split,
               storage, poll);
  return root;
}

// What every tree of one call is grown from and counted with, apart from
// the leaf-volume estimator.
struct GrowthPlan {
  const RectCell& root;
  int d;
  int max_depth;
  bool random_split;
  const Rcpp::NumericMatrix& train;
  ForestRng& rng;
  const UniformIntDist& dim_dist;
  InterruptPoll& poll;
};

// Training rows counted between two polls.
const std::size_t kCountRowsPerTick = 1 << 16;

// Counts the training rows inside the box into the leaves of one tree,
// through its index: the same rows and the same leaves as
// drop_samples_down_tree, so the same counts.
void count_rows(const TreeIndex& index, const BoxedRows& rows,
                const std::vector<RectCell*>& leaf_cells, std::vector<int>& counts,
                InterruptPoll& poll) {
  counts.assign(leaf_cells.size(), 0);
  int* count = counts.data();
  for (std::size_t first = 0; first < rows.size(); first += kCountRowsPerTick) {
    const std::size_t n = std::min(kCountRowsPerTick, rows.size() - first);
    for_each_leaf(index, rows.values.data() + first * rows.d, rows.d, n,
                  [count](std::size_t, std::size_t leaf) { ++count[leaf]; });
    poll.tick(static_cast<long long>(n) * (index.depth + 1));
  }
  for (std::size_t k = 0; k < leaf_cells.size(); ++k) leaf_cells[k]->n_points += counts[k];
}

// Tree t is grown and counted before tree t + 1 is grown; the engine
// carries on from tree to tree. Once counted, a tree lives on only as its
// index (splits and per-leaf terms) and is released at once, its storage
// serving the next tree.
template <class LeafVolume>
void grow_and_count(const GrowthPlan& plan, LeafVolume& leaf_volume,
                    std::vector<TreeIndex>& index) {
  const double n_train = static_cast<double>(plan.train.nrow());
  TreeStorage storage(plan.max_depth);
  BoxedRows train_rows;
  std::vector<RectCell*> leaf_cells;
  std::vector<int> counts;
  for (std::size_t t = 0; t < index.size(); ++t) {
    const RTNode* tree = buildRandomTree(plan.root, 0, plan.max_depth, plan.rng, plan.dim_dist,
                                         leaf_volume, plan.random_split, storage, plan.poll);
    leaf_volume.finish_tree();
    index[t].copy_splits(tree, plan.max_depth, plan.d, leaf_cells);
    if (t == 0) {
      train_rows.gather(plan.train, 0, plan.train.nrow(), plan.d, plan.root.lower, plan.root.upper,
                        false);
    }
    count_rows(index[t], train_rows, leaf_cells, counts, plan.poll);
    index[t].set_terms(leaf_cells, n_train);
    storage.reset();
  }
}

// The one place the predicate's kind is looked at: it picks the estimator
// that every leaf of every tree gets its effective volume from.
void grow_forest(const GrowthPlan& plan, const PredicateBinding& binding, int n_mc,
                 std::vector<TreeIndex>& index) {
  const int point_d = static_cast<int>(plan.root.lower.size());
  PredicateKind kind = binding.kind;
  if (kind == PredicateKind::region_function &&
      binding.region_lower.size() != static_cast<std::size_t>(point_d)) {
    kind = PredicateKind::r_function;  // points of another length: R's own rules apply
  }
  switch (kind) {
    case PredicateKind::compiled: {
      CompiledVolume leaf_volume(binding.compiled, n_mc, plan.poll);
      grow_and_count(plan, leaf_volume, index);
      return;
    }
    case PredicateKind::r_function: {
      RFunctionVolume leaf_volume(binding.r_function->fn, n_mc, plan.poll);
      grow_and_count(plan, leaf_volume, index);
      return;
    }
    case PredicateKind::region_function: {
      RFunctionVolume leaf_volume(binding.region_frame, binding.region_lower.data(),
                                  binding.region_upper.data(), point_d, n_mc, plan.poll);
      grow_and_count(plan, leaf_volume, index);
      return;
    }
    case PredicateKind::vectorised_r_function: {
      const double tree_points = std::ldexp(std::max(n_mc, 1), plan.max_depth);
      const double rows = std::min(static_cast<double>(batch_rows_for(point_d)), tree_points);
      BatchedVolume leaf_volume(binding.r_function->fn, n_mc, static_cast<R_xlen_t>(rows),
                                plan.poll);
      grow_and_count(plan, leaf_volume, index);
      return;
    }
    case PredicateKind::native_shape: {
      NativeShapeVolume leaf_volume(binding.shape.get(), n_mc, plan.poll);
      grow_and_count(plan, leaf_volume, index);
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

  ForestRng rng(seed);
  UniformIntDist dim_dist(0, d - 1);

  const std::vector<double> lower_bounds(lower.begin(), lower.end());
  const std::vector<double> upper_bounds(upper.begin(), upper.end());

  // Declared before the root cell and the forest: outlives every tree.
  const PredicateBinding binding = bind_predicate(predicate);

  check_forest_limits(d, max_depth, lower_bounds.size(), upper_bounds.size());

  const RectCell root(lower_bounds, upper_bounds);

  // The forest, one slot per tree: each tree as the compact index that
  // counting and evaluation go through. A negative count fails here with
  // std::length_error.
  std::vector<TreeIndex> index(static_cast<std::size_t>(n_trees));

  InterruptPoll poll;
  const GrowthPlan plan = {root, d, max_depth, random_split, train, rng, dim_dist, poll};
  grow_forest(plan, binding, n_mc, index);

  Rcpp::NumericVector result(alloc_vector(REALSXP, n_eval));
  std::fill(result.begin(), result.end(), 0.0);
  evaluate_forest(index, eval_points, d, lower_bounds, upper_bounds, result.begin(), poll);
  return result;
}

}  // namespace cobaltWren
