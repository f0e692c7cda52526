// Internal: not part of the package's C++ interface (forest.h says which
// headers are). Published so that the test fixtures can compile it; it may
// change in any release.
//
// The estimators the forest grows its leaves with: one per kind of
// membership predicate. Each draws the same points in the same order as
// RectCell::calculate_effective_volume (sample by sample, dimension by
// dimension) and counts the same verdicts, so every kind gives that
// reference's volume bit for bit for a predicate that answers alike; they
// only call the predicate more cheaply.
//
// An estimator has `operator()(RectCell&, ForestRng&)`, which gives the
// cell its effective volume or, for the batched kind (forest_leaf_batch.h),
// promises it, and `finish_tree()`, after which every cell handed in has
// its volume. Inline like the rest of this folder, so that a test can run
// an estimator and the reference side by side on one seed.
#ifndef COBALTWREN_FOREST_LEAF_VOLUME_H
#define COBALTWREN_FOREST_LEAF_VOLUME_H

#include <cobaltWren/forest.h>
#include <cobaltWren/internal/forest_interrupt.h>
#include <cobaltWren/internal/forest_leaf_draws.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace cobaltWren {

// Samples tested between two ticks of the interrupt poll.
const int kSamplesPerTick = 1024;

// A test of one point in compiled code: `test(point)` with a
// `const Rcpp::NumericVector&`, true for inside. A compiled predicate is
// one; so is any inline function object. One point vector serves every
// sample of every leaf: such a test may neither keep nor change it.
template <class Test>
class PointTestVolume {
 public:
  PointTestVolume(Test test, int n_mc, InterruptPoll& poll)
      : test_(test), n_mc_(n_mc), poll_(poll), point_(alloc_vector(REALSXP, 0)) {}

  void operator()(RectCell& cell, ForestRng& rng) {
    if (leaf_has_no_volume(cell)) return;
    const int d = static_cast<int>(cell.lower.size());
    if (point_.size() != d) point_ = Rcpp::NumericVector(alloc_vector(REALSXP, d));
    double* x = point_.begin();
    BoxPointDraws draws(rng, cell.lower.data(), cell.upper.data(), d, n_mc_);
    int hits = 0;
    for (int s = 0; s < n_mc_;) {
      const int run = std::min(n_mc_ - s, kSamplesPerTick);
      for (const int stop = s + run; s < stop; ++s) {
        draws.next(x);
        if (test_(point_)) ++hits;
      }
      poll_.tick(static_cast<long long>(run) * (d + 4));
    }
    cell.effective_volume = volume_from_hits(hits, n_mc_, cell.volume);
  }

  void finish_tree() {}

 private:
  Test test_;
  int n_mc_;
  InterruptPoll& poll_;
  Rcpp::NumericVector point_;
};

typedef PointTestVolume<CompiledPredicate> CompiledVolume;

// ---- R functions called once per point ----

// The vector an R function is called with and the call itself, reused from
// sample to sample while nothing but the call refers to them. R counts the
// references to an object; a function that keeps its argument (or the call,
// or the frame it was called from) raises a count, and the next sample then
// gets a fresh vector, so what it kept is never overwritten.
//
// Two forms: `f(point)` evaluated in R's global environment, and `f(x)`
// evaluated in a frame of its own that binds `x` to the point and encloses
// in `parent`, where `f` is looked up (a region_function() test).
struct PointCall {
  SEXP holder;  // list of (point, call, frame); its owner keeps it protected
  SEXP fn;      // the function, or in the second form its symbol `f`
  SEXP parent;  // R_NilValue for the first form
  int d;
  // What the holder holds, and their reference counts when it took them.
  SEXP point;
  SEXP call;
  SEXP frame;
  SEXP env;  // where the call is evaluated
  double* x;
  int point_refs;
  int call_refs;
  int frame_refs;

  bool kept() const {
    if (REFCNT(point) != point_refs || REFCNT(call) != call_refs) return true;
    return parent != R_NilValue && REFCNT(frame) != frame_refs;
  }
};

// Plain C, may raise R errors: run it under unwind protection.
inline SEXP renew_point_call(void* data) {
  PointCall* pc = static_cast<PointCall*>(data);
  SEXP point = PROTECT(Rf_allocVector(REALSXP, pc->d));
  std::fill(REAL(point), REAL(point) + pc->d, 0.0);
  SET_VECTOR_ELT(pc->holder, 0, point);
  if (pc->parent == R_NilValue) {
    SET_VECTOR_ELT(pc->holder, 1, Rf_lang2(pc->fn, point));
    SET_VECTOR_ELT(pc->holder, 2, R_NilValue);
  } else {
    SEXP frame = PROTECT(R_NewEnv(pc->parent, FALSE, 0));
    Rf_defineVar(Rf_install("x"), point, frame);
    SET_VECTOR_ELT(pc->holder, 2, frame);
    SET_VECTOR_ELT(pc->holder, 1, Rf_lang2(pc->fn, Rf_install("x")));
    UNPROTECT(1);
  }
  UNPROTECT(1);
  pc->point = VECTOR_ELT(pc->holder, 0);
  pc->call = VECTOR_ELT(pc->holder, 1);
  pc->frame = VECTOR_ELT(pc->holder, 2);
  pc->env = pc->parent == R_NilValue ? R_GlobalEnv : pc->frame;
  pc->x = REAL(pc->point);
  pc->point_refs = REFCNT(pc->point);
  pc->call_refs = REFCNT(pc->call);
  pc->frame_refs = pc->parent == R_NilValue ? 0 : REFCNT(pc->frame);
  return R_NilValue;
}

// The rule by which a per-point R function's answer is read. Plain C: a
// verdict it cannot read fast is left `pending` for the C++ side.
enum class VerdictRule {
  logical,         // RFunctionWrapper::call_raw: anything but FALSE is inside
  region_function  // region_function(): TRUE or FALSE, or a number (0 outside)
};

// One run of a leaf's samples for a per-point R function, inside a single
// unwind protection. Stops at the end of the run, or at the first verdict
// the rule cannot read fast, which it returns for the caller to read.
struct LeafRun {
  PointCall* pc;
  BoxPointDraws* draws;
  VerdictRule rule;
  const double* box_lower;  // region_function(): its box, tested first
  const double* box_upper;
  int next;  // the sample to draw next, or the one whose verdict is pending
  int stop;
  int hits;
  bool pending;
};

inline bool inside_region_box(const double* x, const double* lower, const double* upper, int d) {
  for (int j = 0; j < d; ++j) {
    if (!(x[j] >= lower[j] && x[j] <= upper[j])) return false;  // NaN is outside
  }
  return true;
}

// region_function()'s reading of an answer that is a plain (classless)
// logical, integer or double of length 1 and not missing: the value itself,
// or a number other than 0. -1 for anything else, which only the package's
// R code may judge.
inline int plain_verdict(SEXP v) {
  const int type = TYPEOF(v);
  if (type != LGLSXP && type != INTSXP && type != REALSXP) return -1;
  if (OBJECT(v) || XLENGTH(v) != 1) return -1;
  if (type == LGLSXP) return LOGICAL(v)[0] == NA_LOGICAL ? -1 : LOGICAL(v)[0] != 0;
  if (type == INTSXP) return INTEGER(v)[0] == NA_INTEGER ? -1 : INTEGER(v)[0] != 0;
  return ISNAN(REAL(v)[0]) ? -1 : REAL(v)[0] != 0.0;
}

inline SEXP run_leaf_samples(void* data) {
  LeafRun* r = static_cast<LeafRun*>(data);
  PointCall* pc = r->pc;
  for (; r->next < r->stop; ++r->next) {
    if (pc->kept()) renew_point_call(pc);
    double* x = pc->x;
    r->draws->next(x);
    if (r->rule == VerdictRule::region_function) {
      if (!inside_region_box(x, r->box_lower, r->box_upper, pc->d)) continue;
      SEXP verdict = Rf_eval(pc->call, pc->env);
      const int inside = plain_verdict(verdict);
      if (inside < 0) {
        r->pending = true;
        return verdict;
      }
      r->hits += inside;
    } else {
      SEXP verdict = Rf_eval(pc->call, pc->env);
      if (TYPEOF(verdict) != LGLSXP || XLENGTH(verdict) != 1) {
        r->pending = true;
        return verdict;
      }
      if (LOGICAL(verdict)[0] != 0) ++r->hits;  // NA counts as inside
    }
  }
  return R_NilValue;
}

struct VerdictFallback {
  SEXP verdict;
  SEXP frame;
};

// as_verdict(v, x) of the package, found from the test's own frame, which
// reads any answer as region_function() does or raises its error.
inline SEXP region_function_verdict(void* data) {
  const VerdictFallback* f = static_cast<const VerdictFallback*>(data);
  SEXP quoted = PROTECT(Rf_lang2(Rf_install("quote"), f->verdict));
  SEXP call = PROTECT(Rf_lang3(Rf_install("as_verdict"), quoted, Rf_install("x")));
  SEXP value = Rf_eval(call, f->frame);
  UNPROTECT(2);
  return value;
}

// A per-point R function: the same calls on the same points as
// calculate_effective_volume with call_raw makes, but with one call object
// and one point vector for as long as the function keeps neither, and one
// unwind protection per run of samples.
//
// With `region_f` set (a test made by region_function(), see
// bind_region_function() in the driver), the user's function is called
// directly as `f(x)` in a frame enclosed by the test's own, the test's box
// is checked first, and its answer is read by region_function()'s rule:
// the same verdicts, errors and messages as calling the test itself.
class RFunctionVolume {
 public:
  RFunctionVolume(SEXP fn, int n_mc, InterruptPoll& poll)
      : holder_(Rcpp::List(alloc_vector(VECSXP, 3))), n_mc_(n_mc), poll_(poll) {
    call_ = {holder_,    fn,         R_NilValue, -1, R_NilValue, R_NilValue,
             R_NilValue, R_NilValue, nullptr,    0,  0,          0};
  }

  // The region_function() form: `parent` is the test's enclosure, where `f`
  // is bound; [box_lower, box_upper] its box, of `d` coordinates.
  RFunctionVolume(SEXP parent, const double* box_lower, const double* box_upper, int d, int n_mc,
                  InterruptPoll& poll)
      : holder_(Rcpp::List(alloc_vector(VECSXP, 3))),
        n_mc_(n_mc),
        poll_(poll),
        rule_(VerdictRule::region_function),
        box_lower_(box_lower),
        box_upper_(box_upper),
        box_d_(d) {
    call_ = {holder_,    Rf_install("f"), parent,  -1, R_NilValue, R_NilValue,
             R_NilValue, R_NilValue,      nullptr, 0,  0,          0};
  }

  void operator()(RectCell& cell, ForestRng& rng) {
    if (leaf_has_no_volume(cell)) return;
    const int d = static_cast<int>(cell.lower.size());
    if (rule_ == VerdictRule::region_function && d != box_d_) {
      throw std::invalid_argument("a region_function() test of " + std::to_string(box_d_) +
                                  " coordinates cannot test points of " + std::to_string(d));
    }
    if (call_.d != d) {
      call_.d = d;
      Rcpp::unwindProtect(&renew_point_call, &call_);
    }
    // Point by point: the function is slow beside the draws, and a verdict
    // that fails leaves the engine where the reference leaves it.
    BoxPointDraws draws(rng, cell.lower.data(), cell.upper.data(), d, n_mc_, 1);
    LeafRun run = {&call_, &draws, rule_, box_lower_, box_upper_, 0, 0, 0, false};
    while (run.next < n_mc_) {
      run.stop = run.next + std::min(n_mc_ - run.next, kSamplesPerTick / 8);
      const int start = run.next;
      run.pending = false;
      SEXP verdict = Rcpp::unwindProtect(&run_leaf_samples, &run);
      if (run.pending) {
        Rcpp::Shield<SEXP> held(verdict);
        if (read_pending(held)) ++run.hits;
        ++run.next;
      }
      poll_.tick(static_cast<long long>(run.next - start) * InterruptPoll::kWorkPerRCall);
    }
    cell.effective_volume = volume_from_hits(run.hits, n_mc_, cell.volume);
  }

  void finish_tree() {}

 private:
  bool read_pending(SEXP verdict) const {
    if (rule_ == VerdictRule::logical) return Rcpp::as<bool>(verdict);
    VerdictFallback fallback = {verdict, call_.frame};
    Rcpp::Shield<SEXP> read(Rcpp::unwindProtect(&region_function_verdict, &fallback));
    return Rcpp::as<bool>(read);
  }

  Rcpp::List holder_;
  PointCall call_;
  int n_mc_;
  InterruptPoll& poll_;
  VerdictRule rule_ = VerdictRule::logical;
  const double* box_lower_ = nullptr;
  const double* box_upper_ = nullptr;
  int box_d_ = -1;
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_LEAF_VOLUME_H
