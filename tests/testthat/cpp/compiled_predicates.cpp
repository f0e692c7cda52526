// Compiled membership predicates for the density tests and the growth
// benchmark, handed to R as external pointers in the layout the forest
// expects: the address refers to a cell that holds the function pointer.
//
// The cells have static storage, so the pointers stay valid for as long as
// this library is loaded; the external pointers get no finalizer, since
// nothing here is R's to free.

// [[Rcpp::depends(cobaltWren)]]
#include <cobaltWren/forest.h>

#include <random>
#include <string>
#include <vector>

namespace {

long long n_calls = 0;

// Closed unit ball over every coordinate of the point; for two coordinates
// the unit disk. Written as the R reference writes it, one product per
// coordinate added up from the first, so both answer alike bit for bit.
inline bool in_unit_ball(const double* x, R_xlen_t d) {
  double sum = 0.0;
  for (R_xlen_t j = 0; j < d; ++j) {
    const double square = x[j] * x[j];
    sum = sum + square;
  }
  return sum <= 1.0;
}

bool unit_disk(const Rcpp::NumericVector& point) {
  return in_unit_ball(point.begin(), point.size());
}

bool always_true(const Rcpp::NumericVector&) { return true; }

bool always_false(const Rcpp::NumericVector&) { return false; }

// Always true, and counts its calls.
bool counting_true(const Rcpp::NumericVector&) {
  ++n_calls;
  return true;
}

cobaltWren::CompiledPredicate unit_disk_cell = &unit_disk;
cobaltWren::CompiledPredicate always_true_cell = &always_true;
cobaltWren::CompiledPredicate always_false_cell = &always_false;
cobaltWren::CompiledPredicate counting_true_cell = &counting_true;
cobaltWren::CompiledPredicate null_cell = NULL;

SEXP pointer_to(void* address) { return R_MakeExternalPtr(address, R_NilValue, R_NilValue); }

}  // namespace

// An external pointer to the cell of the named predicate; "null_function"
// is a valid pointer to a cell holding no function, "null_address" an
// external pointer whose address is null.
// [[Rcpp::export]]
SEXP compiled_predicate(std::string name) {
  if (name == "unit_disk") return pointer_to(&unit_disk_cell);
  if (name == "always_true") return pointer_to(&always_true_cell);
  if (name == "always_false") return pointer_to(&always_false_cell);
  if (name == "counting_true") return pointer_to(&counting_true_cell);
  if (name == "null_function") return pointer_to(&null_cell);
  if (name == "null_address") return pointer_to(NULL);
  Rcpp::stop("no compiled predicate called '%s'", name);
}

// Calls made to "counting_true" since the last reset.
// [[Rcpp::export]]
double compiled_predicate_calls(bool reset = false) {
  const double calls = static_cast<double>(n_calls);
  if (reset) n_calls = 0;
  return calls;
}

// The least work a Monte Carlo estimate over the box [lower, upper] can do:
// draws the same kind of 32-bit outputs (two per coordinate, low half
// first) from std::mt19937 and runs the unit-ball test inline, without R,
// without a callback and without a vector of R's. Returns the number of
// hits, so the loop cannot be optimised away.
// [[Rcpp::export]]
double floor_unit_disk_hits(int seed, double n_samples, Rcpp::NumericVector lower,
                            Rcpp::NumericVector upper) {
  std::mt19937 engine(static_cast<std::uint32_t>(seed));
  const R_xlen_t d = lower.size();
  const std::vector<double> lo(lower.begin(), lower.end());
  const std::vector<double> hi(upper.begin(), upper.end());
  std::vector<double> x(d);
  double hits = 0;
  const long long n = static_cast<long long>(n_samples);
  for (long long s = 0; s < n; ++s) {
    for (R_xlen_t j = 0; j < d; ++j) {
      const std::uint32_t low = engine();
      const std::uint32_t high = engine();
      const double u = cobaltWren::unit_from_words(low, high);
      const double width = hi[j] - lo[j];
      const double scaled = width * u;
      x[j] = scaled + lo[j];
    }
    if (in_unit_ball(x.data(), d)) hits += 1;
  }
  return hits;
}
