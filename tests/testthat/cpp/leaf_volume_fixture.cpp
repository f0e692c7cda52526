// Leaves' effective volumes computed twice from the same seed: by the
// reference, RectCell::calculate_effective_volume with a PredicateFn
// (RFunctionWrapper::call_raw or call_compiled_predicate), and by the
// estimator that the forest grows its leaves with for that kind of
// predicate. The leaves are drawn one after another from one engine, as in
// a tree. Each run reports the volumes, the message of a conversion error
// if one ended it, and the engine's next outputs, which show how many draws
// it used.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cobaltWren/forest.h>
#include <cobaltWren/internal/forest_leaf_batch.h>
#include <cobaltWren/internal/forest_leaf_volume.h>

#include <exception>
#include <string>
#include <vector>

using cobaltWren::ForestRng;
using cobaltWren::RectCell;

namespace {

// Written on the raw elements: a checked read would warn, and the
// comparison is about the estimators, not the predicates.
bool unit_ball(const Rcpp::NumericVector& point) {
  const double* x = point.begin();
  double sum = 0.0;
  for (R_xlen_t j = 0; j < point.size(); ++j) {
    const double square = x[j] * x[j];
    sum = sum + square;
  }
  return sum <= 1.0;
}

bool first_below_last(const Rcpp::NumericVector& point) {
  const double* x = point.begin();
  return x[0] <= x[point.size() - 1];
}

cobaltWren::CompiledPredicate compiled_named(const std::string& name) {
  if (name == "unit_ball") return &unit_ball;
  if (name == "first_below_last") return &first_below_last;
  Rcpp::stop("no compiled predicate named " + name);
}

Rcpp::NumericVector next_outputs(ForestRng& rng, int n) {
  Rcpp::NumericVector out(n);
  for (int i = 0; i < n; ++i) out[i] = static_cast<double>(rng());
  return out;
}

// The leaves' boxes: row i of `lower` and `upper`.
std::vector<RectCell> boxes_of(const Rcpp::NumericMatrix& lower, const Rcpp::NumericMatrix& upper) {
  std::vector<RectCell> boxes;
  for (int i = 0; i < lower.nrow(); ++i) {
    std::vector<double> lo(lower.ncol()), hi(upper.ncol());
    for (int j = 0; j < lower.ncol(); ++j) lo[j] = lower(i, j);
    for (int j = 0; j < upper.ncol(); ++j) hi[j] = upper(i, j);
    boxes.emplace_back(lo, hi);
  }
  return boxes;
}

// Conversion errors of a verdict are ordinary C++ exceptions here; an R
// error inside the predicate is not caught and ends the call as usual.
template <class Estimate>
Rcpp::List run(const std::vector<RectCell>& boxes, int seed, Estimate& estimate) {
  std::vector<RectCell> cells(boxes);
  ForestRng rng(seed);
  std::string error;
  try {
    for (RectCell& cell : cells) estimate(cell, rng);
    estimate.finish_tree();
  } catch (const std::exception& e) {
    error = e.what();
  }
  Rcpp::NumericVector volumes(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) volumes[i] = cells[i].effective_volume;
  return Rcpp::List::create(Rcpp::Named("volume") = volumes, Rcpp::Named("error") = error,
                            Rcpp::Named("next_outputs") = next_outputs(rng, 3));
}

struct Reference {
  cobaltWren::PredicateFn callback;
  void* context;
  int n_mc;
  void operator()(RectCell& cell, ForestRng& rng) const {
    cell.calculate_effective_volume(callback, context, n_mc, rng);
  }
  void finish_tree() const {}
};

}  // namespace

// `kind` "compiled": `predicate` names one of the compiled predicates above.
// "r_function": `predicate` is an R function of one point. "region_function":
// it is the per-point test of a region_function() region, which the fast
// path calls through the user's `f`. "vectorised": `predicate` is the R
// function of one point and `vectorised` the same test on the rows of a
// matrix, which the batched estimator calls with batches of `batch_rows`
// points (a whole leaf when 0).
// [[Rcpp::export]]
Rcpp::List leaf_volume_pair(std::string kind, Rcpp::NumericMatrix lower, Rcpp::NumericMatrix upper,
                            int n_mc, int seed, SEXP predicate, SEXP vectorised = R_NilValue,
                            double batch_rows = 0) {
  const std::vector<RectCell> boxes = boxes_of(lower, upper);
  cobaltWren::InterruptPoll poll;
  if (kind == "compiled") {
    const cobaltWren::CompiledPredicate function = compiled_named(Rcpp::as<std::string>(predicate));
    Reference reference = {&cobaltWren::call_compiled_predicate, reinterpret_cast<void*>(function),
                           n_mc};
    cobaltWren::CompiledVolume fast(function, n_mc, poll);
    return Rcpp::List::create(Rcpp::Named("reference") = run(boxes, seed, reference),
                              Rcpp::Named("fast") = run(boxes, seed, fast));
  }
  cobaltWren::RFunctionWrapper wrapper((Rcpp::Function(predicate)));
  Reference reference = {&cobaltWren::RFunctionWrapper::call_raw, &wrapper, n_mc};
  if (kind == "r_function") {
    cobaltWren::RFunctionVolume fast(predicate, n_mc, poll);
    return Rcpp::List::create(Rcpp::Named("reference") = run(boxes, seed, reference),
                              Rcpp::Named("fast") = run(boxes, seed, fast));
  }
  if (kind == "region_function") {
    const Rcpp::NumericVector box_lower(Rf_getAttrib(predicate, Rf_install("lower")));
    const Rcpp::NumericVector box_upper(Rf_getAttrib(predicate, Rf_install("upper")));
    cobaltWren::RFunctionVolume fast(CLOENV(predicate), box_lower.begin(), box_upper.begin(),
                                     static_cast<int>(box_lower.size()), n_mc, poll);
    return Rcpp::List::create(Rcpp::Named("reference") = run(boxes, seed, reference),
                              Rcpp::Named("fast") = run(boxes, seed, fast));
  }
  if (kind == "vectorised") {
    const R_xlen_t rows = batch_rows > 0 ? static_cast<R_xlen_t>(batch_rows) : n_mc;
    cobaltWren::BatchedVolume fast(vectorised, n_mc, rows, poll);
    return Rcpp::List::create(Rcpp::Named("reference") = run(boxes, seed, reference),
                              Rcpp::Named("fast") = run(boxes, seed, fast));
  }
  Rcpp::stop("unknown kind " + kind);
}

// The engine's outputs after the first `skip`, as a run that drew exactly
// `skip` outputs would continue.
// [[Rcpp::export]]
Rcpp::NumericVector engine_outputs_after(int seed, double skip, int n) {
  ForestRng rng(seed);
  for (double i = 0; i < skip; ++i) rng();
  return next_outputs(rng, n);
}
