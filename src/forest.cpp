// The forest density estimator: binding of the membership predicate, tree
// growth with Monte Carlo effective volumes, and the driver.
#include <cobaltWren/forest.h>

#include "leaf_volume.h"
#include "tree_index.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace cobaltWren {

namespace {

bool call_compiled_predicate(const Rcpp::NumericVector& point, void* context) {
  CompiledPredicate predicate = reinterpret_cast<CompiledPredicate>(context);
  return predicate(point);
}

const char* const kVectorisedClass = "cobaltWren_vectorised";

struct PredicateBinding {
  PredicateFn callback;
  void* context;
  BatchedRFunction* batched;  // non-null for a vectorised R function
};

std::string format_int(long long value) { return std::to_string(value); }

// Polls for a user interrupt after every `kWorkPerPoll` units of work, so a
// long call with a compiled predicate (which never enters R) can still be
// stopped. A poll draws nothing and changes no result.
class InterruptPoll {
 public:
  void tick(long long work = 1) {
    pending_ += work;
    if (pending_ < kWorkPerPoll) return;
    pending_ = 0;
    Rcpp::checkUserInterrupt();
  }

 private:
  static const long long kWorkPerPoll = 1 << 16;
  long long pending_ = 0;
};

PredicateBinding bind_predicate(SEXP predicate, std::unique_ptr<RFunctionWrapper>& wrapper,
                                std::unique_ptr<BatchedRFunction>& batched) {
  PredicateBinding binding = {NULL, NULL, NULL};
  if (Rf_isFunction(predicate)) {
    if (Rf_inherits(predicate, kVectorisedClass)) {
      batched.reset(new BatchedRFunction(Rcpp::Function(predicate)));
      binding.batched = batched.get();
      return binding;
    }
    wrapper.reset(new RFunctionWrapper(Rcpp::Function(predicate)));
    binding.callback = &RFunctionWrapper::call_raw;
    binding.context = wrapper.get();
    return binding;
  }
  if (TYPEOF(predicate) != EXTPTRSXP) {
    throw Rcpp::not_compatible("Expecting an external pointer: [type=%s].",
                               Rf_type2char(TYPEOF(predicate)));
  }
  void* address = R_ExternalPtrAddr(predicate);
  if (address == NULL) throw Rcpp::exception("external pointer is not valid");
  CompiledPredicate function = *static_cast<CompiledPredicate*>(address);
  if (function == NULL) {
    throw std::invalid_argument(
        "external pointer refers to a null predicate function: expected the address of a "
        "cell holding a function bool(const Rcpp::NumericVector&)");
  }
  binding.callback = &call_compiled_predicate;
  binding.context = reinterpret_cast<void*>(function);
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

template <class VolumeEstimate>
std::unique_ptr<RTNode> grow_tree(const RectCell& box, int depth, int max_depth, ForestRng& rng,
                                  const UniformIntDist& dim_dist, bool random_split,
                                  const VolumeEstimate& estimate_volume, InterruptPoll& poll) {
  std::unique_ptr<RTNode> node(new RTNode());
  if (depth == max_depth) {
    node->cell.reset(new RectCell(box));
    estimate_volume(*node->cell, rng);
    poll.tick(1 + estimate_volume.samples_per_leaf());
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
    node->left = grow_tree(left_cell, depth + 1, max_depth, rng, dim_dist, random_split,
                           estimate_volume, poll);
  }
  {
    std::vector<double> right_lower(box.lower);
    right_lower[k] = t;
    const RectCell right_cell(std::move(right_lower), box.upper);
    node->right = grow_tree(right_cell, depth + 1, max_depth, rng, dim_dist, random_split,
                            estimate_volume, poll);
  }
  return node;
}

}  // namespace

bool RFunctionWrapper::call_raw(const Rcpp::NumericVector& point, void* context) {
  const RFunctionWrapper* self = static_cast<const RFunctionWrapper*>(context);
  Rcpp::Shield<SEXP> verdict(self->fn(point));
  return Rcpp::as<bool>(verdict);
}

void RectCell::calculate_effective_volume(PredicateFn callback, void* context, int n_mc,
                                          ForestRng& rng) {
  if (leaf_has_no_volume(*this)) return;
  // One vector per leaf, overwritten in place for every sample.
  Rcpp::NumericVector point(alloc_vector(REALSXP, static_cast<R_xlen_t>(lower.size())));
  const int hits = count_leaf_hits(*this, rng, n_mc, point,
                                   [=](const Rcpp::NumericVector& p) { return callback(p, context); });
  effective_volume = volume_from_hits(hits, n_mc, volume);
}

RTNode* buildRandomTree(const RectCell& box, int depth, int max_depth, ForestRng& rng,
                        UniformIntDist& dim_dist, PredicateFn callback, void* context, int n_mc,
                        bool random_split) {
  InterruptPoll poll;
  // The two callbacks the package binds get loops of their own; any other
  // callback goes through calculate_effective_volume. All give the same bits.
  if (callback == &RFunctionWrapper::call_raw) {
    const RFunctionVolume estimate = {static_cast<const RFunctionWrapper*>(context), n_mc};
    return grow_tree(box, depth, max_depth, rng, dim_dist, random_split, estimate, poll).release();
  }
  if (callback == &call_compiled_predicate) {
    const CompiledVolume estimate = {reinterpret_cast<CompiledPredicate>(context), n_mc};
    return grow_tree(box, depth, max_depth, rng, dim_dist, random_split, estimate, poll).release();
  }
  const PointwiseVolume estimate = {callback, context, n_mc};
  return grow_tree(box, depth, max_depth, rng, dim_dist, random_split, estimate, poll).release();
}

Rcpp::NumericVector RFDE_gen(const Rcpp::NumericMatrix& train, const Rcpp::NumericMatrix& eval_points,
                             SEXP predicate, int max_depth, int n_trees, Rcpp::NumericVector lower,
                             Rcpp::NumericVector upper, int n_mc, int seed, bool random_split) {
  const int d = train.ncol();
  const int n_eval = eval_points.nrow();
  const int n_train = train.nrow();

  ForestRng rng(seed);
  UniformIntDist dim_dist(0, d - 1);

  const std::vector<double> lower_bounds(lower.begin(), lower.end());
  const std::vector<double> upper_bounds(upper.begin(), upper.end());

  // Declared before the root cell and the forest: outlives every tree.
  std::unique_ptr<RFunctionWrapper> wrapper;
  std::unique_ptr<BatchedRFunction> batched;
  const PredicateBinding binding = bind_predicate(predicate, wrapper, batched);

  check_forest_limits(d, max_depth, lower_bounds.size(), upper_bounds.size());

  const RectCell root(lower_bounds, upper_bounds);

  // A negative count fails here with std::length_error.
  std::vector<std::unique_ptr<RTNode> > forest(static_cast<std::size_t>(n_trees));

  // Each tree also as a compact read-only index for counting and evaluation
  // (always complete when grown here; a tree that is not falls back to the
  // node walk).
  std::vector<TreeIndex> index(forest.size());
  bool indexed = true;

  InterruptPoll poll;
  for (int t = 0; t < n_trees; ++t) {
    poll.tick(1 + static_cast<long long>(n_train) * (max_depth + 1));
    if (binding.batched != NULL) {
      const BatchedVolume estimate = {binding.batched, n_mc};
      forest[t] = grow_tree(root, 0, max_depth, rng, dim_dist, random_split, estimate, poll);
    } else {
      forest[t].reset(buildRandomTree(root, 0, max_depth, rng, dim_dist, binding.callback,
                                      binding.context, n_mc, random_split));
    }
    if (indexed) indexed = index[t].build(forest[t].get(), max_depth);
    if (indexed) {
      index[t].count(train, lower_bounds, upper_bounds);
    } else {
      drop_samples_down_tree(forest[t].get(), train, lower_bounds, upper_bounds);
    }
  }

  Rcpp::NumericVector result(alloc_vector(REALSXP, n_eval));
  std::fill(result.begin(), result.end(), 0.0);

  const int n_cols = eval_points.ncol();
  const double* column_major = eval_points.begin();
  std::vector<double> x(n_cols);
  const double n_train_d = static_cast<double>(n_train);
  const double n_trees_d = static_cast<double>(n_trees);

  if (indexed) {
    for (std::size_t t = 0; t < index.size(); ++t) index[t].set_terms(n_train_d);
  }
  for (int i = 0; i < n_eval; ++i) {
    poll.tick(1 + static_cast<long long>(n_trees) * (max_depth + 1));
    for (int j = 0; j < n_cols; ++j) x[j] = column_major[i + static_cast<R_xlen_t>(j) * n_eval];
    if (!inside_box(x.data(), n_cols, d, lower_bounds, upper_bounds)) continue;
    double sum = 0.0;
    if (indexed) {
      for (int t = 0; t < n_trees; ++t) sum += index[t].term_for(x.data(), n_cols);
      result[i] = sum / n_trees_d;
      continue;
    }
    for (int t = 0; t < n_trees; ++t) {
      const RectCell* cell = leaf_cell_for(forest[t].get(), x.data(), n_cols);
      if (cell != NULL && cell->effective_volume > 0) {
        sum += static_cast<double>(cell->n_points) / (n_train_d * cell->effective_volume);
      }
    }
    result[i] = sum / n_trees_d;
  }
  return result;
}

}  // namespace cobaltWren
