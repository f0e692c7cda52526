// Calls into R's C API that may raise an R error, routed through Rcpp's
// unwind protection.
//
// A bare R error longjmps over C++ frames and skips their destructors: held
// objects leak and the random-number scope stays open, so R's seed would no
// longer be saved after later calls. Under `Rcpp::unwindProtect` the R error
// becomes `Rcpp::LongjumpException`, unwinds the C++ frames normally, and the
// entry point's exception barrier resumes the very same R error.
#ifndef COBALTWREN_R_SAFE_H
#define COBALTWREN_R_SAFE_H

#include <Rcpp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace cobaltWren {

namespace detail {

struct AllocRequest {
  SEXPTYPE type;
  R_xlen_t length;
};

inline SEXP alloc_unprotected(void* data) {
  const AllocRequest* request = static_cast<const AllocRequest*>(data);
  return Rf_allocVector(request->type, request->length);
}

inline SEXP duplicate_unprotected(void* data) { return Rf_duplicate(static_cast<SEXP>(data)); }

inline SEXP warn_unprotected(void* data) {
  Rf_warning("%s", static_cast<const std::string*>(data)->c_str());
  return R_NilValue;
}

struct DimRequest {
  SEXP object;
  int nrow;
  int ncol;
};

inline SEXP set_dim_unprotected(void* data) {
  const DimRequest* request = static_cast<const DimRequest*>(data);
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = request->nrow;
  INTEGER(dim)[1] = request->ncol;
  Rf_setAttrib(request->object, Rf_install("dim"), dim);
  UNPROTECT(1);
  return R_NilValue;
}

struct AttributeRequest {
  SEXP object;
  const char* name;
  SEXP value;
};

inline SEXP set_attribute_unprotected(void* data) {
  const AttributeRequest* request = static_cast<const AttributeRequest*>(data);
  Rf_setAttrib(request->object, Rf_install(request->name), request->value);
  return R_NilValue;
}

inline SEXP make_string_unprotected(void* data) {
  return Rf_mkString(static_cast<const char*>(data));
}

inline SEXP write_console_unprotected(void* data) {
  Rprintf("%s", static_cast<const char*>(data));
  R_FlushConsole();
  return R_NilValue;
}

inline SEXP put_rng_state_unprotected(void*) {
  PutRNGstate();
  return R_NilValue;
}

inline SEXP get_rng_state_unprotected(void*) {
  GetRNGstate();
  return R_NilValue;
}

}  // namespace detail

// Rf_allocVector, failing (negative length, out of memory) as an exception.
// The new vector is unprotected: hand it to an Rcpp wrapper at once.
inline SEXP alloc_vector(SEXPTYPE type, R_xlen_t length) {
  detail::AllocRequest request = {type, length};
  return Rcpp::unwindProtect(&detail::alloc_unprotected, &request);
}

// R's duplicate (values and all attributes). Unprotected, like alloc_vector.
inline SEXP duplicate(SEXP x) { return Rcpp::unwindProtect(&detail::duplicate_unprotected, x); }

// An R warning that options(warn = 2) may turn into an error.
inline void warning(const std::string& message) {
  Rcpp::unwindProtect(&detail::warn_unprotected, const_cast<std::string*>(&message));
}

// Sets R's `dim` attribute to (nrow, ncol); R refuses negative entries.
inline void set_dim(SEXP object, int nrow, int ncol) {
  detail::DimRequest request = {object, nrow, ncol};
  Rcpp::unwindProtect(&detail::set_dim_unprotected, &request);
}

// Sets attribute `name` of `object` to `value` (R_NilValue removes it).
inline void set_attribute(SEXP object, const char* name, SEXP value) {
  detail::AttributeRequest request = {object, name, value};
  Rcpp::unwindProtect(&detail::set_attribute_unprotected, &request);
}

// A character vector holding `text`. Unprotected, like alloc_vector.
inline SEXP make_string(const char* text) {
  return Rcpp::unwindProtect(&detail::make_string_unprotected, const_cast<char*>(text));
}

// Writes `text` to R's console and flushes it; an R error in the console's
// connection (a sink) unwinds like any other.
inline void write_console(const char* text) {
  Rcpp::unwindProtect(&detail::write_console_unprotected, const_cast<char*>(text));
}

// R's generator lives in C variables while compiled code draws from it and
// in .Random.seed while R code does. put_rng_state() hands the C state to R
// before R code runs (a callback that may draw), get_rng_state() takes back
// what R code left, so that both draw from one stream. Both raise R's own
// errors for a broken .Random.seed as exceptions.
inline void put_rng_state() { Rcpp::unwindProtect(&detail::put_rng_state_unprotected, nullptr); }
inline void get_rng_state() { Rcpp::unwindProtect(&detail::get_rng_state_unprotected, nullptr); }

// .Random.seed as R code finds it, when it is a plain binding in the global
// environment holding an integer vector; else R_NilValue. Runs no R code.
inline SEXP seeds_in_workspace() {
  if (!R_existsVarInFrame(R_GlobalEnv, R_SeedsSymbol)) return R_NilValue;
  if (R_BindingIsActive(R_SeedsSymbol, R_GlobalEnv)) return R_NilValue;
  SEXP seeds = Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
  return TYPEOF(seeds) == INTSXP ? seeds : R_NilValue;
}

// R's generator handed to R code (to_r()) and taken back (back_from_r()).
// Taking it back reads .Random.seed into the C state; when R code left
// .Random.seed as it was handed over, that would load the very state the C
// side still holds, so it is skipped (the common case: R code that draws
// nothing). Reuse one object: it keeps its copy's buffer.
struct RngHandOver {
  std::vector<int> handed;
  bool comparable = false;

  void to_r() {
    put_rng_state();
    SEXP seeds = seeds_in_workspace();
    comparable = seeds != R_NilValue;
    if (comparable) handed.assign(INTEGER(seeds), INTEGER(seeds) + XLENGTH(seeds));
  }

  void back_from_r() {
    if (comparable) {
      SEXP seeds = seeds_in_workspace();
      if (seeds != R_NilValue && static_cast<size_t>(XLENGTH(seeds)) == handed.size() &&
          std::equal(handed.begin(), handed.end(), INTEGER(seeds))) {
        return;
      }
    }
    get_rng_state();
  }
};

}  // namespace cobaltWren

#endif  // COBALTWREN_R_SAFE_H
