// The estimators the forest grows its leaves with: one per kind of
// membership predicate. Each draws the same points in the same order as
// RectCell::calculate_effective_volume (sample by sample, dimension by
// dimension) and counts the same verdicts, so every kind gives that
// reference's volume bit for bit for a predicate that answers alike; they
// only call the predicate more cheaply.
//
// An estimator is a plain structure with the field `n_mc` and
// `operator()(RectCell&, ForestRng&) const`, which sets the cell's
// effective volume. Inline like the rest of this folder, so that a test can
// run an estimator and the reference side by side on one seed.
#ifndef COBALTWREN_FOREST_LEAF_VOLUME_H
#define COBALTWREN_FOREST_LEAF_VOLUME_H

#include <cobaltWren/forest.h>

#include <stdexcept>
#include <string>

namespace cobaltWren {

// A compiled predicate, called directly: one indirect call per sample
// instead of two (callback, then the function it forwards to).
struct CompiledVolume {
  CompiledPredicate predicate;
  int n_mc;
  void operator()(RectCell& cell, ForestRng& rng) const {
    if (leaf_has_no_volume(cell)) return;
    Rcpp::NumericVector point(alloc_vector(REALSXP, static_cast<R_xlen_t>(cell.lower.size())));
    const int hits = count_leaf_hits(cell, rng, n_mc, point, predicate);
    cell.effective_volume = volume_from_hits(hits, n_mc, cell.volume);
  }
};

// The samples of one leaf for a per-point R function, evaluated in a row
// under a single unwind protection.
struct LeafSamples {
  SEXP call;  // fn(point), built once for the leaf
  double* x;  // the elements of point
  const double* lower;
  const double* upper;
  int d;
  ForestRng* rng;
  int n_mc;
  int next;  // the sample to draw next, or the one whose verdict is pending
  int hits;
  bool pending;  // the returned verdict is not a single logical
};

// Plain C: runs inside R_UnwindProtect, so it throws nothing. Stops at the
// first verdict that is not a single logical and returns it for the caller
// to convert exactly as RFunctionWrapper::call_raw does (errors included).
inline SEXP run_leaf_samples(void* data) {
  LeafSamples* s = static_cast<LeafSamples*>(data);
  for (; s->next < s->n_mc; ++s->next) {
    draw_leaf_point(*s->rng, s->lower, s->upper, s->d, s->x);
    SEXP verdict = Rf_eval(s->call, R_GlobalEnv);
    if (TYPEOF(verdict) != LGLSXP || XLENGTH(verdict) != 1) {
      s->pending = true;
      return verdict;
    }
    if (LOGICAL(verdict)[0] != 0) ++s->hits;  // NA counts as inside
  }
  return R_NilValue;
}

inline SEXP make_call_unprotected(void* data) {
  SEXP* parts = static_cast<SEXP*>(data);
  return Rf_lang2(parts[0], parts[1]);
}

// A per-point R function: the same calls on the same points as
// calculate_effective_volume with call_raw makes, but the call object is
// built once per leaf and one unwind protection covers a run of samples,
// instead of two allocations and a protection per sample.
struct RFunctionVolume {
  const RFunctionWrapper* wrapper;
  int n_mc;
  void operator()(RectCell& cell, ForestRng& rng) const {
    if (leaf_has_no_volume(cell)) return;
    const int d = static_cast<int>(cell.lower.size());
    Rcpp::NumericVector point(alloc_vector(REALSXP, d));
    double* x = point.begin();
    SEXP parts[2] = {wrapper->fn, point};
    Rcpp::Shield<SEXP> call(Rcpp::unwindProtect(&make_call_unprotected, parts));
    LeafSamples s = {call, x, cell.lower.data(), cell.upper.data(), d, &rng, n_mc, 0, 0, false};
    while (s.next < n_mc) {
      s.pending = false;
      SEXP verdict = Rcpp::unwindProtect(&run_leaf_samples, &s);
      if (!s.pending) break;
      Rcpp::Shield<SEXP> held(verdict);
      if (Rcpp::as<bool>(held)) ++s.hits;
      ++s.next;
    }
    cell.effective_volume = volume_from_hits(s.hits, n_mc, cell.volume);
  }
};

struct BatchRequest {
  SEXP fn;
  const RectCell* cell;
  ForestRng* rng;
  int n_mc;
};

// Plain C, run under one unwind protection per leaf: allocates the leaf's
// n_mc x d matrix, draws its points sample by sample, dimension by dimension
// (the per-point order), and returns the function's unprotected verdicts.
inline SEXP run_batch(void* data) {
  const BatchRequest* r = static_cast<const BatchRequest*>(data);
  const int d = static_cast<int>(r->cell->lower.size());
  const int n_mc = r->n_mc;
  SEXP points = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n_mc) * d));
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = n_mc;
  INTEGER(dim)[1] = d;
  Rf_setAttrib(points, R_DimSymbol, dim);
  double* values = REAL(points);
  const double* lower = r->cell->lower.data();
  const double* upper = r->cell->upper.data();
  for (int s = 0; s < n_mc; ++s) draw_leaf_point(*r->rng, lower, upper, d, values + s, n_mc);
  SEXP call = PROTECT(Rf_lang2(r->fn, points));
  SEXP verdicts = Rf_eval(call, R_GlobalEnv);
  UNPROTECT(3);
  return verdicts;
}

// A vectorised R function: called once per leaf with all of the leaf's
// Monte Carlo points as the rows of one matrix.
struct BatchedVolume {
  const RFunctionWrapper* wrapper;
  int n_mc;
  void operator()(RectCell& cell, ForestRng& rng) const {
    if (leaf_has_no_volume(cell)) return;
    int hits = 0;
    if (n_mc > 0) {
      BatchRequest request = {wrapper->fn, &cell, &rng, n_mc};
      Rcpp::Shield<SEXP> verdicts(Rcpp::unwindProtect(&run_batch, &request));
      hits = count_inside(verdicts, n_mc);
    }
    cell.effective_volume = volume_from_hits(hits, n_mc, cell.volume);
  }

  // As the per-point path reads one verdict: anything but FALSE (or 0) is
  // inside, NA and NaN included.
  static int count_inside(SEXP verdicts, int n_points) {
    const R_xlen_t n = Rf_xlength(verdicts);
    const int type = TYPEOF(verdicts);
    if (n != n_points || (type != LGLSXP && type != INTSXP && type != REALSXP)) {
      throw std::invalid_argument(
          "a vectorised region function must return one logical per row of its matrix: "
          "expected a logical vector of length " +
          std::to_string(n_points) + ", got a " + Rf_type2char(type) + " vector of length " +
          std::to_string(static_cast<long long>(n)));
    }
    int hits = 0;
    if (type == REALSXP) {
      const double* v = REAL(verdicts);
      for (R_xlen_t i = 0; i < n; ++i) hits += (v[i] != 0.0);  // NaN != 0 holds
    } else {
      const int* v = type == LGLSXP ? LOGICAL(verdicts) : INTEGER(verdicts);
      for (R_xlen_t i = 0; i < n; ++i) hits += (v[i] != 0);
    }
    return hits;
  }
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_LEAF_VOLUME_H
