// Internal: not part of the package's C++ interface (forest.h says which
// headers are). Published so that the test fixtures can compile it; it may
// change in any release.
//
// The estimator for a vectorised R function (class "cobaltWren_vectorised"):
// the Monte Carlo points of many leaves are tested in one call.
#ifndef COBALTWREN_FOREST_LEAF_BATCH_H
#define COBALTWREN_FOREST_LEAF_BATCH_H

#include <cobaltWren/internal/forest_leaf_volume.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace cobaltWren {

// The largest batch, in bytes of coordinates: big enough that entering R is
// paid rarely, small enough that the function's own temporaries stay in the
// cache and the memory of a call does not grow with n_mc.
const double kBatchBytes = 1 << 20;

// Rows of the largest batch of points of `d` coordinates.
inline R_xlen_t batch_rows_for(int d) {
  const double rows = kBatchBytes / (8.0 * std::max(d, 1));
  return static_cast<R_xlen_t>(std::max(1.0, rows));
}

// The batch matrix and the call of the function on it, reused while nothing
// but the call refers to them (see PointCall).
struct BatchCall {
  SEXP holder;  // list of (matrix, call); its owner keeps it protected
  SEXP fn;
  R_xlen_t rows;
  int d;
  int matrix_refs;
  int call_refs;

  SEXP matrix() const { return VECTOR_ELT(holder, 0); }
  SEXP call() const { return VECTOR_ELT(holder, 1); }
  bool kept() const { return REFCNT(matrix()) != matrix_refs || REFCNT(call()) != call_refs; }
};

inline SEXP points_matrix(R_xlen_t rows, int d) {
  SEXP m = PROTECT(Rf_allocVector(REALSXP, rows * d));
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = static_cast<int>(rows);
  INTEGER(dim)[1] = d;
  Rf_setAttrib(m, R_DimSymbol, dim);
  UNPROTECT(2);
  return m;
}

// Plain C, may raise R errors: run it under unwind protection.
inline SEXP renew_batch_call(void* data) {
  BatchCall* b = static_cast<BatchCall*>(data);
  SEXP m = PROTECT(points_matrix(b->rows, b->d));
  SET_VECTOR_ELT(b->holder, 0, m);
  SET_VECTOR_ELT(b->holder, 1, Rf_lang2(b->fn, m));
  UNPROTECT(1);
  b->matrix_refs = REFCNT(b->matrix());
  b->call_refs = REFCNT(b->call());
  return R_NilValue;
}

struct BatchRequest {
  const BatchCall* batch;
  R_xlen_t rows;  // the rows drawn, at most batch->rows
};

// Plain C: calls the function on the drawn rows, the whole matrix when it is
// full, else a copy of its first `rows` rows, and returns the unprotected
// verdicts.
inline SEXP run_batch(void* data) {
  const BatchRequest* r = static_cast<const BatchRequest*>(data);
  const BatchCall* b = r->batch;
  if (r->rows == b->rows) return Rf_eval(b->call(), R_GlobalEnv);
  SEXP part = PROTECT(points_matrix(r->rows, b->d));
  const double* from = REAL(b->matrix());
  double* to = REAL(part);
  for (int j = 0; j < b->d; ++j) {
    std::memcpy(to + j * r->rows, from + j * b->rows, sizeof(double) * r->rows);
  }
  SEXP call = PROTECT(Rf_lang2(b->fn, part));
  SEXP verdicts = Rf_eval(call, R_GlobalEnv);
  UNPROTECT(2);
  return verdicts;
}

// A vectorised R function: the points of the leaves are drawn in the order of
// the reference into the rows of one matrix, and the function is called
// once the matrix is full or the tree is finished. The verdicts never change
// the draws, so drawing ahead of them gives every leaf the volume of the
// per-point path. A leaf's volume is set when its last point has been
// tested: by finish_tree() at the latest.
class BatchedVolume {
 public:
  // `rows`: the points of the largest batch (batch_rows_for(), or fewer when
  // a tree has fewer).
  BatchedVolume(SEXP fn, int n_mc, R_xlen_t rows, InterruptPoll& poll)
      : holder_(Rcpp::List(alloc_vector(VECSXP, 2))), n_mc_(n_mc), poll_(poll), drawn_(0) {
    batch_ = {holder_, fn, std::max<R_xlen_t>(rows, 1), -1, 0, 0};
  }

  void operator()(RectCell& cell, ForestRng& rng) {
    if (leaf_has_no_volume(cell)) return;
    if (n_mc_ <= 0) {
      cell.effective_volume = volume_from_hits(0, n_mc_, cell.volume);
      return;
    }
    const int d = static_cast<int>(cell.lower.size());
    BoxPointDraws draws(rng, cell.lower.data(), cell.upper.data(), d, n_mc_);
    pending_.push_back(Pending{&cell, 0, 0, 0});
    for (int done = 0; done < n_mc_;) {
      if (drawn_ == batch_.rows) flush();
      if (batch_.d != d || batch_.matrix() == R_NilValue) {
        batch_.d = d;
        Rcpp::unwindProtect(&renew_batch_call, &batch_);
      }
      const R_xlen_t take = std::min<R_xlen_t>(n_mc_ - done, batch_.rows - drawn_);
      double* values = REAL(batch_.matrix());
      for (R_xlen_t r = drawn_; r < drawn_ + take; ++r) draws.next(values + r, batch_.rows);
      drawn_ += take;
      done += static_cast<int>(take);
      pending_.back().in_batch += static_cast<int>(take);
    }
    poll_.tick(static_cast<long long>(n_mc_) * (d + 4));
  }

  void finish_tree() { flush(); }

  // As the per-point path reads one verdict: anything but FALSE (or 0) is
  // inside, NA and NaN included. Hits among verdicts [from, to).
  static int count_inside(SEXP verdicts, R_xlen_t from, R_xlen_t to) {
    int hits = 0;
    if (TYPEOF(verdicts) == REALSXP) {
      const double* v = REAL(verdicts);
      for (R_xlen_t i = from; i < to; ++i) hits += (v[i] != 0.0);  // NaN != 0 holds
    } else {
      const int* v = TYPEOF(verdicts) == LGLSXP ? LOGICAL(verdicts) : INTEGER(verdicts);
      for (R_xlen_t i = from; i < to; ++i) hits += (v[i] != 0);
    }
    return hits;
  }

  static void check_verdicts(SEXP verdicts, R_xlen_t n_points) {
    const R_xlen_t n = Rf_xlength(verdicts);
    const int type = TYPEOF(verdicts);
    if (n != n_points || (type != LGLSXP && type != INTSXP && type != REALSXP)) {
      throw std::invalid_argument(
          "a vectorised region function must return one logical per row of its matrix: "
          "expected a logical vector of length " +
          std::to_string(static_cast<long long>(n_points)) + ", got a " + Rf_type2char(type) +
          " vector of length " + std::to_string(static_cast<long long>(n)));
    }
  }

 private:
  struct Pending {
    RectCell* cell;
    int in_batch;   // its points in the batch not yet tested
    int evaluated;  // its points tested so far
    int hits;
  };

  void flush() {
    if (drawn_ == 0) return;
    BatchRequest request = {&batch_, drawn_};
    Rcpp::Shield<SEXP> verdicts(Rcpp::unwindProtect(&run_batch, &request));
    check_verdicts(verdicts, drawn_);
    R_xlen_t row = 0;
    std::size_t done = 0;
    for (Pending& p : pending_) {
      p.hits += count_inside(verdicts, row, row + p.in_batch);
      row += p.in_batch;
      p.evaluated += p.in_batch;
      p.in_batch = 0;
      if (p.evaluated == n_mc_) {
        p.cell->effective_volume = volume_from_hits(p.hits, n_mc_, p.cell->volume);
        ++done;
      }
    }
    // Only the last leaf can still have points to draw.
    pending_.erase(pending_.begin(), pending_.begin() + done);
    if (batch_.kept()) {
      SET_VECTOR_ELT(holder_, 0, R_NilValue);
      SET_VECTOR_ELT(holder_, 1, R_NilValue);
    }
    poll_.tick(static_cast<long long>(InterruptPoll::kWorkPerRCall) + drawn_);
    drawn_ = 0;
  }

  Rcpp::List holder_;
  BatchCall batch_;
  int n_mc_;
  InterruptPoll& poll_;
  R_xlen_t drawn_;  // rows of the batch drawn so far
  std::vector<Pending> pending_;
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_LEAF_BATCH_H
