// One leaf's effective volume computed twice from the same seed: by the
// reference, RectCell::calculate_effective_volume with a PredicateFn
// (RFunctionWrapper::call_raw or call_compiled_predicate), and by the
// estimator that the forest grows its leaves with for that kind of
// predicate. Each run reports the volume, the message of a conversion error
// if one ended it, and the engine's next outputs, which show how many draws
// it used.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cobaltWren/forest.h>
#include <cobaltWren/forest_leaf_volume.h>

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

// Conversion errors of a verdict are ordinary C++ exceptions here; an R
// error inside the predicate is not caught and ends the call as usual.
template <class Estimate>
Rcpp::List run(const RectCell& box, int seed, const Estimate& estimate) {
  RectCell cell(box);
  ForestRng rng(seed);
  std::string error;
  try {
    estimate(cell, rng);
  } catch (const std::exception& e) {
    error = e.what();
  }
  return Rcpp::List::create(Rcpp::Named("volume") = cell.effective_volume,
                            Rcpp::Named("error") = error,
                            Rcpp::Named("next_outputs") = next_outputs(rng, 3));
}

struct Reference {
  cobaltWren::PredicateFn callback;
  void* context;
  int n_mc;
  void operator()(RectCell& cell, ForestRng& rng) const {
    cell.calculate_effective_volume(callback, context, n_mc, rng);
  }
};

}  // namespace

// `kind` "compiled": `predicate` names one of the compiled predicates above.
// "r_function": `predicate` is an R function of one point. "vectorised":
// `predicate` is that R function and `vectorised` the same test on the rows
// of a matrix, which the batched estimator calls once per leaf.
// [[Rcpp::export]]
Rcpp::List leaf_volume_pair(std::string kind, Rcpp::NumericVector lower, Rcpp::NumericVector upper,
                            int n_mc, int seed, SEXP predicate, SEXP vectorised = R_NilValue) {
  const RectCell box(Rcpp::as<std::vector<double> >(lower), Rcpp::as<std::vector<double> >(upper));
  if (kind == "compiled") {
    const cobaltWren::CompiledPredicate function = compiled_named(Rcpp::as<std::string>(predicate));
    const Reference reference = {&cobaltWren::call_compiled_predicate,
                                 reinterpret_cast<void*>(function), n_mc};
    const cobaltWren::CompiledVolume fast = {function, n_mc};
    return Rcpp::List::create(Rcpp::Named("reference") = run(box, seed, reference),
                              Rcpp::Named("fast") = run(box, seed, fast));
  }
  cobaltWren::RFunctionWrapper wrapper((Rcpp::Function(predicate)));
  const Reference reference = {&cobaltWren::RFunctionWrapper::call_raw, &wrapper, n_mc};
  if (kind == "r_function") {
    const cobaltWren::RFunctionVolume fast = {&wrapper, n_mc};
    return Rcpp::List::create(Rcpp::Named("reference") = run(box, seed, reference),
                              Rcpp::Named("fast") = run(box, seed, fast));
  }
  if (kind == "vectorised") {
    const cobaltWren::RFunctionWrapper batch((Rcpp::Function(vectorised)));
    const cobaltWren::BatchedVolume fast = {&batch, n_mc};
    return Rcpp::List::create(Rcpp::Named("reference") = run(box, seed, reference),
                              Rcpp::Named("fast") = run(box, seed, fast));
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
