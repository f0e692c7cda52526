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

#include <string>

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

}  // namespace cobaltWren

#endif  // COBALTWREN_R_SAFE_H
