// Thin R bindings to the forest's engine and draws, for the tests. 32-bit
// unsigned words cross to R as doubles (exact up to 2^53), and so do the
// integer bounds, because R's integer NA is INT_MIN.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cobaltWren/forest_rng.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

std::uint32_t as_word(double x) {
  if (!(x >= 0 && x <= 4294967295.0 && x == std::floor(x))) Rcpp::stop("not a 32-bit word");
  return static_cast<std::uint32_t>(x);
}

std::int32_t as_int32(double x) {
  if (!(x >= -2147483648.0 && x <= 2147483647.0 && x == std::floor(x))) {
    Rcpp::stop("not a 32-bit integer");
  }
  return static_cast<std::int32_t>(x);
}

}  // namespace

// The first n outputs of an engine seeded with `seed`.
// [[Rcpp::export]]
Rcpp::NumericVector rng_outputs(double seed, int n) {
  cobaltWren::ForestRng rng(as_int32(seed));
  Rcpp::NumericVector out(n);
  for (int i = 0; i < n; ++i) out[i] = rng();
  return out;
}

// Runs the draws named in `ops` ("output", "int", "unit", "real") one after
// another on one freshly seeded engine: integer draws over [a, b], real draws
// between lo and hi. `next_output` is the engine's next output after the
// last draw, which tells how many outputs the draws consumed.
// [[Rcpp::export]]
Rcpp::List draw_sequence(double seed, Rcpp::CharacterVector ops, double a = 0, double b = 0,
                         double lo = 0, double hi = 1) {
  cobaltWren::ForestRng rng(as_int32(seed));
  const cobaltWren::UniformIntDist dist(as_int32(a), as_int32(b));
  Rcpp::NumericVector values(ops.size());
  for (R_xlen_t i = 0; i < ops.size(); ++i) {
    const std::string op = Rcpp::as<std::string>(ops[i]);
    if (op == "output") {
      values[i] = rng();
    } else if (op == "int") {
      values[i] = cobaltWren::uniform_int_draw(rng, dist);
    } else if (op == "unit") {
      values[i] = cobaltWren::unit_draw(rng);
    } else if (op == "real") {
      values[i] = cobaltWren::uniform_real_draw(rng, lo, hi);
    } else {
      Rcpp::stop("unknown draw: " + op);
    }
  }
  const double next_output = rng();
  return Rcpp::List::create(Rcpp::Named("values") = values,
                            Rcpp::Named("next_output") = next_output);
}

// The unit value of each pair of words (low[i], high[i]).
// [[Rcpp::export]]
Rcpp::NumericVector unit_from_words(Rcpp::NumericVector low, Rcpp::NumericVector high) {
  Rcpp::NumericVector out(low.size());
  for (R_xlen_t i = 0; i < low.size(); ++i) {
    out[i] = cobaltWren::unit_from_words(as_word(low[i]), as_word(high[i]));
  }
  return out;
}
