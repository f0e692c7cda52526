// How a leaf gets its effective volume: one estimator per kind of
// membership predicate. All draw the same points in the same order (sample
// by sample, dimension by dimension) and count the same verdicts, so every
// kind gives the same volume bit for bit for a predicate that answers alike.
#ifndef COBALTWREN_LEAF_VOLUME_H
#define COBALTWREN_LEAF_VOLUME_H

#include <cobaltWren/forest.h>

#include <stdexcept>
#include <string>

namespace cobaltWren {

// A leaf whose box has no positive volume gets effective volume 0, with no
// draw and no predicate call. (NaN is not <= 0 and is sampled.)
inline bool leaf_has_no_volume(RectCell& cell) {
  if (cell.volume <= 0) {
    cell.effective_volume = 0;
    return true;
  }
  return false;
}

// The fraction of hits times the box volume: quotient first, then product.
inline double volume_from_hits(int hits, int n_mc, double volume) {
  return (static_cast<double>(hits) / static_cast<double>(n_mc)) * volume;
}

// One Monte Carlo point of a leaf: coordinate j uniform between lower[j] and
// upper[j], drawn in dimension order (two engine outputs each). Coordinates
// are `stride` apart in `x`: 1 for a point vector, n_mc for a row of the
// batch matrix.
inline void draw_leaf_point(ForestRng& rng, const double* lower, const double* upper, int d,
                            double* x, R_xlen_t stride = 1) {
  for (int j = 0; j < d; ++j) x[j * stride] = uniform_real_draw(rng, lower[j], upper[j]);
}

// Draws the leaf's n_mc points one after another into `point`, overwritten
// in place, and counts those that `inside` accepts.
template <class Inside>
int count_leaf_hits(const RectCell& cell, ForestRng& rng, int n_mc, Rcpp::NumericVector& point,
                    Inside inside) {
  const int d = static_cast<int>(cell.lower.size());
  double* x = point.begin();
  int hits = 0;
  for (int s = 0; s < n_mc; ++s) {
    draw_leaf_point(rng, cell.lower.data(), cell.upper.data(), d, x);
    if (inside(point)) ++hits;
  }
  return hits;
}

// An R function marked vectorised: called once per leaf with all of the
// leaf's Monte Carlo points as the rows of one matrix.
struct BatchedRFunction {
  Rcpp::Function fn;
  explicit BatchedRFunction(Rcpp::Function function) : fn(function) {}
};

// Effective volume of one leaf through the per-point callback.
struct PointwiseVolume {
  PredicateFn callback;
  void* context;
  int n_mc;
  void operator()(RectCell& cell, ForestRng& rng) const {
    cell.calculate_effective_volume(callback, context, n_mc, rng);
  }
  long long samples_per_leaf() const { return n_mc > 0 ? n_mc : 0; }
};

// Effective volume of one leaf through a compiled predicate, called
// directly: one indirect call per sample instead of two (callback, then the
// function it forwards to). Same draws, same verdicts, same volume.
struct CompiledVolume {
  CompiledPredicate predicate;
  int n_mc;
  long long samples_per_leaf() const { return n_mc > 0 ? n_mc : 0; }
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
  int next;      // the sample to draw next, or the one whose verdict is pending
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

// Effective volume of one leaf through a per-point R function: the same calls
// on the same points as calculate_effective_volume with call_raw makes, but
// the call object is built once per leaf and one unwind protection covers a
// run of samples, instead of two allocations and a protection per sample.
struct RFunctionVolume {
  const RFunctionWrapper* wrapper;
  int n_mc;
  long long samples_per_leaf() const { return n_mc > 0 ? n_mc : 0; }
  void operator()(RectCell& cell, ForestRng& rng) const {
    if (leaf_has_no_volume(cell)) return;
    const int d = static_cast<int>(cell.lower.size());
    Rcpp::NumericVector point(alloc_vector(REALSXP, d));
    SEXP parts[2] = {wrapper->fn, point};
    Rcpp::Shield<SEXP> call(Rcpp::unwindProtect(&make_call_unprotected, parts));
    LeafSamples s = {call, point.begin(), cell.lower.data(), cell.upper.data(), d, &rng, n_mc,
                     0, 0, false};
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

// Effective volume of one leaf through one call of a vectorised R function.
// The points are drawn in exactly the per-point order (sample by sample,
// dimension by dimension), so the stream and the volume are the same.
struct BatchedVolume {
  BatchedRFunction* function;
  int n_mc;
  long long samples_per_leaf() const { return n_mc > 0 ? n_mc : 0; }
  void operator()(RectCell& cell, ForestRng& rng) const {
    if (leaf_has_no_volume(cell)) return;
    int hits = 0;
    if (n_mc > 0) {
      BatchRequest request = {function->fn, &cell, &rng, n_mc};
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
          "expected a logical vector of length " + std::to_string(n_points) + ", got a " +
          Rf_type2char(type) + " vector of length " + std::to_string(static_cast<long long>(n)));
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

#endif  // COBALTWREN_LEAF_VOLUME_H
