// The library's boundary with R: the two `.Call` wrappers, their
// registration, and the initialisation routine.
//
// Both wrappers follow one pattern: the exception barrier (BEGIN_RCPP /
// END_RCPP) around the random-number scope, then one conversion statement
// per argument in the entry point's fixed order. The conversions are
// separate statements because the order in which a compiler evaluates
// function arguments is unspecified (g++ and clang++ differ), and the first
// failing conversion decides the error the caller sees.
#include <Rcpp.h>

#include <R_ext/Rdynload.h>

#include "forest_driver.h"
#include "walk.h"

namespace {

// The four argument conversions. Each throws Rcpp::not_compatible (or
// Rcpp::not_a_matrix) with Rcpp's message on failure.
inline Rcpp::NumericVector as_numeric_vector(SEXP x) { return Rcpp::NumericVector(x); }
inline Rcpp::NumericMatrix as_numeric_matrix(SEXP x) { return Rcpp::NumericMatrix(x); }
inline Rcpp::Function as_function(SEXP x) { return Rcpp::Function(x); }
template <typename T>
inline T as_single_value(SEXP x) {
  return Rcpp::as<T>(x);
}

}  // namespace

// Declared in the order of destruction that matters: the converted arguments
// go first, then the random-number scope saves R's seed, and the result is
// released last, so it stays protected until the scope is closed.

RcppExport SEXP _cobaltWren_RFDE_gen(SEXP trainSEXP, SEXP eval_pointsSEXP, SEXP predicateSEXP,
                                     SEXP max_depthSEXP, SEXP n_treesSEXP, SEXP lowerSEXP,
                                     SEXP upperSEXP, SEXP n_mcSEXP, SEXP seedSEXP,
                                     SEXP random_splitSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const Rcpp::NumericMatrix train = as_numeric_matrix(trainSEXP);
  const Rcpp::NumericMatrix eval_points = as_numeric_matrix(eval_pointsSEXP);
  const bool random_split = as_single_value<bool>(random_splitSEXP);
  const int seed = as_single_value<int>(seedSEXP);
  const int n_mc = as_single_value<int>(n_mcSEXP);
  const Rcpp::NumericVector upper = as_numeric_vector(upperSEXP);
  const Rcpp::NumericVector lower = as_numeric_vector(lowerSEXP);
  const int n_trees = as_single_value<int>(n_treesSEXP);
  const int max_depth = as_single_value<int>(max_depthSEXP);
  result = cobaltWren::RFDE_gen(train, eval_points, predicateSEXP, max_depth, n_trees, lower, upper,
                                n_mc, seed, random_split);
  return result;
  END_RCPP
}

RcppExport SEXP _cobaltWren_walk_the_surface(SEXP n_samplesSEXP, SEXP startSEXP, SEXP fSEXP,
                                             SEXP step_sdSEXP, SEXP toleranceSEXP,
                                             SEXP show_progressSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const bool show_progress = as_single_value<bool>(show_progressSEXP);
  const double tolerance = as_single_value<double>(toleranceSEXP);
  const double step_sd = as_single_value<double>(step_sdSEXP);
  const Rcpp::Function f = as_function(fSEXP);
  const Rcpp::NumericVector start = as_numeric_vector(startSEXP);
  const int n_samples = as_single_value<int>(n_samplesSEXP);
  result = cobaltWren::walk_the_surface(n_samples, start, f, step_sd, tolerance, show_progress);
  return result;
  END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_cobaltWren_RFDE_gen", (DL_FUNC)&_cobaltWren_RFDE_gen, 10},
    {"_cobaltWren_walk_the_surface", (DL_FUNC)&_cobaltWren_walk_the_surface, 6},
    {NULL, NULL, 0}};

RcppExport void R_init_cobaltWren(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
