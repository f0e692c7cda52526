// The forest as its design describes it, step by step, from the public
// headers' reference pieces only: every tree grown node by node on the heap,
// each leaf's effective volume from RectCell::calculate_effective_volume
// with a PredicateFn (call_compiled_predicate or RFunctionWrapper::call_raw),
// the training rows counted with drop_samples_down_tree, and every
// evaluation row copied into a fresh vector and located in every tree with
// findContainingCell. The package's estimator must give the same densities
// bit for bit, and the same warnings.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cobaltWren/forest.h>

#include <memory>
#include <vector>

using cobaltWren::ForestRng;
using cobaltWren::RectCell;
using cobaltWren::RTNode;

namespace {

struct Growth {
  ForestRng& rng;
  int d;
  int max_depth;
  cobaltWren::PredicateFn callback;
  void* context;
  int n_mc;
  bool random_split;
};

std::unique_ptr<RTNode> reference_tree(const RectCell& box, int depth, const Growth& g) {
  std::unique_ptr<RTNode> node(new RTNode());
  if (depth == g.max_depth) {
    node->cell.reset(new RectCell(box));
    node->cell->calculate_effective_volume(g.callback, g.context, g.n_mc, g.rng);
    return node;
  }
  const int k = cobaltWren::uniform_int_draw(g.rng, 0, g.d - 1);
  const double lo = box.lower[k];
  const double hi = box.upper[k];
  double t;
  if (g.random_split) {
    t = cobaltWren::uniform_real_draw(g.rng, lo, hi);
  } else {
    t = 0.5 * (lo + hi);
  }
  node->split_dim = k;
  node->split_value = t;
  node->is_leaf = false;
  std::vector<double> left_upper(box.upper);
  left_upper[k] = t;
  node->left = reference_tree(RectCell(box.lower, left_upper), depth + 1, g);
  std::vector<double> right_lower(box.lower);
  right_lower[k] = t;
  node->right = reference_tree(RectCell(right_lower, box.upper), depth + 1, g);
  return node;
}

}  // namespace

// The densities at the rows of `eval_points`, with `predicate` an R function
// or an external pointer to a compiled predicate.
// [[Rcpp::export]]
Rcpp::NumericVector reference_forest(Rcpp::NumericMatrix train, Rcpp::NumericMatrix eval_points,
                                     SEXP predicate, int max_depth, int n_trees,
                                     Rcpp::NumericVector lower, Rcpp::NumericVector upper, int n_mc,
                                     int seed, bool random_split) {
  const int d = train.ncol();
  ForestRng rng(seed);
  const std::vector<double> lo(lower.begin(), lower.end());
  const std::vector<double> hi(upper.begin(), upper.end());
  std::unique_ptr<cobaltWren::RFunctionWrapper> wrapper;
  cobaltWren::PredicateFn callback;
  void* context;
  if (Rf_isFunction(predicate)) {
    wrapper.reset(new cobaltWren::RFunctionWrapper(Rcpp::Function(predicate)));
    callback = &cobaltWren::RFunctionWrapper::call_raw;
    context = wrapper.get();
  } else {
    callback = &cobaltWren::call_compiled_predicate;
    context = reinterpret_cast<void*>(
        *static_cast<cobaltWren::CompiledPredicate*>(R_ExternalPtrAddr(predicate)));
  }
  const RectCell root(lo, hi);
  const Growth growth = {rng, d, max_depth, callback, context, n_mc, random_split};
  std::vector<std::unique_ptr<RTNode> > forest(n_trees);
  for (int t = 0; t < n_trees; ++t) {
    forest[t] = reference_tree(root, 0, growth);
    cobaltWren::drop_samples_down_tree(forest[t].get(), train, lo, hi);
  }
  const int n_eval = eval_points.nrow();
  const double n_train = static_cast<double>(train.nrow());
  Rcpp::NumericVector result(n_eval);
  for (int i = 0; i < n_eval; ++i) {
    Rcpp::NumericVector x(eval_points.ncol());
    for (int j = 0; j < eval_points.ncol(); ++j) x[j] = eval_points(i, j);
    if (!cobaltWren::inside_box(x.begin(), x.size(), d, lo, hi)) continue;
    double sum = 0.0;
    for (int t = 0; t < n_trees; ++t) {
      const RectCell* cell = cobaltWren::findContainingCell(forest[t].get(), x);
      if (cell->effective_volume > 0) {
        sum += static_cast<double>(cell->n_points) / (n_train * cell->effective_volume);
      }
    }
    result[i] = sum / static_cast<double>(n_trees);
  }
  return result;
}
