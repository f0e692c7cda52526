// Compiled regions for the benchmarks, and the floor of growth: the same
// 32-bit outputs drawn with std::mt19937, turned into the same uniform
// coordinates and tested with the same membership test written inline, with
// no tree, no cells and no callback. Growth can only approach this.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>
#include <cobaltWren/forest_rng.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

typedef bool (*CompiledPredicate)(const Rcpp::NumericVector& point);

inline bool ball_test(const double* x, int d) {
  double s = 0.0;
  for (int j = 0; j < d; ++j) s += x[j] * x[j];
  return s <= 1.0;
}

bool in_ball(const Rcpp::NumericVector& point) {
  return ball_test(point.begin(), static_cast<int>(point.size()));
}

bool in_annulus(const Rcpp::NumericVector& point) {
  const double* x = point.begin();
  const double s = x[0] * x[0] + x[1] * x[1];
  return s >= 0.25 && s <= 1.0;
}

bool always_inside(const Rcpp::NumericVector&) { return true; }

// The cells the external pointers refer to: static, so they outlive every
// call, and never freed.
CompiledPredicate ball_cell = &in_ball;
CompiledPredicate annulus_cell = &in_annulus;
CompiledPredicate always_cell = &always_inside;

}  // namespace

// [[Rcpp::export]]
SEXP bench_region_xptr(std::string name) {
  CompiledPredicate* cell = NULL;
  if (name == "ball") cell = &ball_cell;
  else if (name == "annulus") cell = &annulus_cell;
  else if (name == "box") cell = &always_cell;
  else Rcpp::stop("unknown region " + name);
  return R_MakeExternalPtr(static_cast<void*>(cell), R_NilValue, R_NilValue);
}

// n samples of d uniform coordinates in [lo, hi]^d from std::mt19937 seeded
// with `seed`, each tested inline against the unit ball. Returns the hit
// count (so the work cannot be optimised away) and the seconds taken.
// [[Rcpp::export]]
Rcpp::NumericVector bench_floor_ball(double n_samples, int d, double lo, double hi, int seed) {
  std::mt19937 gen(static_cast<std::uint32_t>(seed));
  std::vector<double> x(d);
  const long long n = static_cast<long long>(n_samples);
  long long hits = 0;
  const double width = hi - lo;
  Rcpp::Function proc_time("proc.time");
  const double t0 = Rcpp::as<Rcpp::NumericVector>(proc_time())[2];
  for (long long s = 0; s < n; ++s) {
    for (int j = 0; j < d; ++j) {
      const std::uint32_t low = gen();
      const std::uint32_t high = gen();
      const double u = cobaltWren::unit_from_words(low, high);
      const double scaled = width * u;
      x[j] = scaled + lo;
    }
    hits += ball_test(x.data(), d);
  }
  const double t1 = Rcpp::as<Rcpp::NumericVector>(proc_time())[2];
  return Rcpp::NumericVector::create(static_cast<double>(hits), t1 - t0);
}

// The same draws from the package's own engine, to separate the engine's
// cost from the rest of growth.
// [[Rcpp::export]]
Rcpp::NumericVector bench_floor_ball_forest_rng(double n_samples, int d, double lo, double hi,
                                                int seed) {
  cobaltWren::ForestRng gen(seed);
  std::vector<double> x(d);
  const long long n = static_cast<long long>(n_samples);
  long long hits = 0;
  Rcpp::Function proc_time("proc.time");
  const double t0 = Rcpp::as<Rcpp::NumericVector>(proc_time())[2];
  for (long long s = 0; s < n; ++s) {
    for (int j = 0; j < d; ++j) x[j] = cobaltWren::uniform_real_draw(gen, lo, hi);
    hits += ball_test(x.data(), d);
  }
  const double t1 = Rcpp::as<Rcpp::NumericVector>(proc_time())[2];
  return Rcpp::NumericVector::create(static_cast<double>(hits), t1 - t0);
}
