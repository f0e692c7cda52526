// Bindings to the bulk outputs and coordinates of forest_rng_bulk.h, for the
// tests: every path against the one-at-a-time draws.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cobaltWren/internal/forest_leaf_draws.h>
#include <cobaltWren/forest_rng.h>
#include <cobaltWren/internal/forest_rng_bulk.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A path this processor runs, by its name.
cobaltWren::DrawPath path_named(const std::string& name) {
  cobaltWren::DrawPath path;
  if (name == "scalar") {
    path = cobaltWren::DrawPath::scalar;
  } else if (name == "sse2") {
    path = cobaltWren::DrawPath::sse2;
  } else if (name == "avx2") {
    path = cobaltWren::DrawPath::avx2;
  } else {
    Rcpp::stop("unknown path " + name);
  }
  if (!cobaltWren::draw_path_available(path)) Rcpp::stop("this processor cannot run " + name);
  return path;
}

}  // namespace

// The paths this processor runs, and the one this process takes.
// [[Rcpp::export]]
Rcpp::List draw_paths() {
  std::vector<std::string> available;
  for (int p = 0; p <= 2; ++p) {
    const cobaltWren::DrawPath path = static_cast<cobaltWren::DrawPath>(p);
    if (cobaltWren::draw_path_available(path)) available.push_back(draw_path_name(path));
  }
  return Rcpp::List::create(
      Rcpp::Named("available") = available,
      Rcpp::Named("chosen") = std::string(draw_path_name(cobaltWren::draw_path())));
}

// Outputs of an engine seeded with `seed`, fetched in runs of the lengths
// `runs` along `path` (or one call at a time for "one"), then the next
// output drawn one at a time. Words cross to R as doubles.
// [[Rcpp::export]]
Rcpp::NumericVector bulk_outputs(int seed, Rcpp::IntegerVector runs, std::string path) {
  cobaltWren::ForestRng rng(seed);
  std::vector<std::uint32_t> words;
  for (R_xlen_t r = 0; r < runs.size(); ++r) {
    if (runs[r] < 0) Rcpp::stop("a run cannot be negative");
    const std::size_t first = words.size();
    words.resize(first + runs[r]);
    if (path == "one") {
      for (int i = 0; i < runs[r]; ++i) words[first + i] = rng();
    } else {
      cobaltWren::fill_outputs(rng, words.data() + first, runs[r], path_named(path));
    }
  }
  words.push_back(rng());
  return Rcpp::NumericVector(words.begin(), words.end());
}

// The Monte Carlo points of `n_leaves` leaves in a row on one engine, each
// with n_mc points of the box [lower, upper] shifted by the leaf's number,
// as the estimators draw them (BoxPointDraws along `path`, or one
// uniform_real_draw at a time for "one"); then the engine's next output.
// Points come back row by row, one row per point.
// [[Rcpp::export]]
Rcpp::List leaf_points(int seed, int n_leaves, int n_mc, Rcpp::NumericVector lower,
                       Rcpp::NumericVector upper, std::string path) {
  const int d = static_cast<int>(lower.size());
  if (upper.size() != d) Rcpp::stop("lower and upper differ in length");
  if (n_leaves < 0 || n_mc < 0) Rcpp::stop("counts cannot be negative");
  cobaltWren::ForestRng rng(seed);
  cobaltWren::uniform_int_draw(rng, 0, 2);  // start off the state's first word
  Rcpp::NumericMatrix points(n_leaves * n_mc, d);
  std::vector<double> lo(d), hi(d), x(d);
  for (int leaf = 0; leaf < n_leaves; ++leaf) {
    for (int j = 0; j < d; ++j) {
      lo[j] = lower[j] + 0.25 * leaf;
      hi[j] = upper[j] + 0.5 * leaf;
    }
    if (path == "one") {
      for (int s = 0; s < n_mc; ++s) {
        for (int j = 0; j < d; ++j) {
          points(leaf * n_mc + s, j) = cobaltWren::uniform_real_draw(rng, lo[j], hi[j]);
        }
      }
    } else {
      cobaltWren::BoxPointDraws draws(rng, lo.data(), hi.data(), d, n_mc, 1024, path_named(path));
      for (int s = 0; s < n_mc; ++s) {
        draws.next(x.data());
        for (int j = 0; j < d; ++j) points(leaf * n_mc + s, j) = x[j];
      }
    }
    // An inner node's draw between leaves, as growth makes.
    cobaltWren::uniform_int_draw(rng, 0, d);
  }
  const double next_output = rng();
  return Rcpp::List::create(Rcpp::Named("points") = points,
                            Rcpp::Named("next_output") = next_output);
}

// The coordinates of the word pairs (low[i], high[i]) in the box [lower,
// upper] (coordinate i in dimension i mod d) along `path`.
// [[Rcpp::export]]
Rcpp::NumericVector coordinates_of_words(Rcpp::NumericVector low, Rcpp::NumericVector high,
                                         Rcpp::NumericVector lower, Rcpp::NumericVector upper,
                                         std::string path) {
  const R_xlen_t n = low.size();
  const int d = static_cast<int>(lower.size());
  if (high.size() != n || upper.size() != d || d == 0) Rcpp::stop("bad lengths");
  std::vector<std::uint32_t> words(2 * n);
  for (R_xlen_t i = 0; i < n; ++i) {
    words[2 * i] = static_cast<std::uint32_t>(low[i]);
    words[2 * i + 1] = static_cast<std::uint32_t>(high[i]);
  }
  std::vector<double> out(n);
  cobaltWren::box_coordinates(words.data(), n, lower.begin(), upper.begin(), d, out.data(),
                              path_named(path));
  return Rcpp::NumericVector(out.begin(), out.end());
}

// The path a value of COBALTWREN_SIMD asks for on this processor (NA: unset).
// [[Rcpp::export]]
std::string draw_path_for_setting(Rcpp::CharacterVector setting) {
  if (setting.size() != 1) Rcpp::stop("one setting");
  const char* value = setting[0] == NA_STRING ? NULL : CHAR(STRING_ELT(setting, 0));
  return cobaltWren::draw_path_name(cobaltWren::draw_path_for(value));
}
