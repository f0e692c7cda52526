// Compiled regions for the benchmarks, and two floors. Growth's: the same
// 32-bit outputs drawn with std::mt19937, turned into the same uniform
// coordinates and tested with the same membership test written inline, with
// no tree, no cells and no callback. Growth can only approach this. The
// whole call's: its outputs drawn and turned into coordinates in bulk along
// the processor's best path, its predicate called once per sample on points
// drawn beforehand, and its descents (counting and evaluation) through flat
// trees of its depth, each part on its own with nothing else in the loop.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>
#include <cobaltWren/forest_rng.h>
#include <cobaltWren/internal/forest_rng_bulk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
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

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

}  // namespace

// The path the bulk draws take in this process (COBALTWREN_SIMD or the best).
// [[Rcpp::export]]
std::string bench_draw_path() { return cobaltWren::draw_path_name(cobaltWren::draw_path()); }

// `n_words` outputs of an engine seeded with `seed`, drawn in runs of 1024
// and turned into coordinates of [-1, 1]^d in bulk along this process's
// path: the draws of a call at their floor, without leaves. Returns the sum
// of the coordinates (so the work cannot be dropped) and the seconds.
// [[Rcpp::export]]
Rcpp::NumericVector bench_floor_draws(double n_words, int d, int seed) {
  const cobaltWren::DrawPath path = cobaltWren::draw_path();
  cobaltWren::ForestRng rng(seed);
  std::vector<double> lower(d, -1.0), upper(d, 1.0);
  const int run_coords = 512 / d * d;
  std::vector<std::uint32_t> words(2 * run_coords);
  std::vector<double> x(run_coords);
  double sum = 0.0;
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  for (double left = n_words / 2; left > 0; left -= run_coords) {
    const long long n = static_cast<long long>(std::min<double>(left, run_coords));
    cobaltWren::fill_outputs(rng, words.data(), 2 * n, path);
    cobaltWren::box_coordinates(words.data(), n, lower.data(), upper.data(), d, x.data(), path);
    sum += x[0];
  }
  return Rcpp::NumericVector::create(sum, seconds_since(start));
}

// `n_calls` calls of the compiled predicate behind `xptr` on one point
// vector of d coordinates, overwritten before each call from 4096 points of
// [-1, 1]^d drawn beforehand: the predicate's share of a call. Returns the
// hits and the seconds.
// [[Rcpp::export]]
Rcpp::NumericVector bench_floor_predicate(SEXP xptr, double n_calls, int d, int seed) {
  typedef bool (*Predicate)(const Rcpp::NumericVector&);
  if (TYPEOF(xptr) != EXTPTRSXP || R_ExternalPtrAddr(xptr) == NULL) Rcpp::stop("not a predicate");
  const Predicate f = *static_cast<Predicate*>(R_ExternalPtrAddr(xptr));
  const int n_points = 4096;
  cobaltWren::ForestRng rng(seed);
  std::vector<double> points(static_cast<std::size_t>(n_points) * d);
  for (double& v : points) v = cobaltWren::uniform_real_draw(rng, -1.0, 1.0);
  Rcpp::NumericVector point(d);
  double* x = point.begin();
  const long long n = static_cast<long long>(n_calls);
  long long hits = 0;
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  for (long long i = 0, k = 0; i < n; ++i) {
    const double* p = points.data() + k * d;
    for (int j = 0; j < d; ++j) x[j] = p[j];
    if (++k == n_points) k = 0;
    hits += f(point);
  }
  return Rcpp::NumericVector::create(static_cast<double>(hits), seconds_since(start));
}

namespace {

// A complete tree of `depth` levels over [lower, upper] in heap order with
// random splits, and a term per leaf.
struct FlatTree {
  std::vector<double> values;
  std::vector<std::uint8_t> dims;
  std::vector<double> terms;
};

void grow_flat(FlatTree& tree, std::size_t i, int level, int depth, std::vector<double>& lower,
               std::vector<double>& upper, cobaltWren::ForestRng& rng) {
  if (level == depth) return;
  const int d = static_cast<int>(lower.size());
  const int k = cobaltWren::uniform_int_draw(rng, 0, d - 1);
  const double lo = lower[k], hi = upper[k];
  const double t = cobaltWren::uniform_real_draw(rng, lo, hi);
  tree.values[i] = t;
  tree.dims[i] = static_cast<std::uint8_t>(k);
  upper[k] = t;
  grow_flat(tree, 2 * i + 1, level + 1, depth, lower, upper, rng);
  upper[k] = hi;
  lower[k] = t;
  grow_flat(tree, 2 * i + 2, level + 1, depth, lower, upper, rng);
  lower[k] = lo;
}

// Rows (row-major, `Stride` or d each) through `tree`, 16 descents in
// flight; visit(r, leaf) for each.
template <int Stride, class Visit>
void descend_with(const FlatTree& tree, int depth, const double* rows, int d, std::size_t n,
                  Visit visit) {
  const std::size_t stride = Stride > 0 ? Stride : d;
  const double* values = tree.values.data();
  const std::uint8_t* dims = tree.dims.data();
  const std::size_t first_leaf = tree.values.size();
  std::size_t r = 0;
  for (; r + 16 <= n; r += 16) {
    const double* p = rows + r * stride;
    std::size_t node[16] = {0};
    for (int level = 0; level < depth; ++level) {
#pragma GCC unroll 16
      for (int k = 0; k < 16; ++k) {
        const std::size_t i = node[k];
        node[k] = 2 * i + 2 - (p[k * stride + dims[i]] <= values[i]);
      }
    }
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) visit(r + k, node[k] - first_leaf);
  }
  for (; r < n; ++r) {
    std::size_t i = 0;
    for (int level = 0; level < depth; ++level) {
      i = 2 * i + 2 - (rows[r * stride + dims[i]] <= values[i]);
    }
    visit(r, i - first_leaf);
  }
}

template <class Visit>
void descend(const FlatTree& tree, int depth, const double* rows, int d, std::size_t n,
             Visit visit) {
  if (d == 2) return descend_with<2>(tree, depth, rows, d, n, visit);
  descend_with<0>(tree, depth, rows, d, n, visit);
}

std::vector<double> row_major(const Rcpp::NumericMatrix& m) {
  const std::size_t n = m.nrow(), d = m.ncol();
  std::vector<double> rows(n * d);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < d; ++j) rows[i * d + j] = m[i + j * n];
  }
  return rows;
}

}  // namespace

// The descents of a call at their floor: `n_trees` flat random trees of
// `depth` over [-1, 1]^d, the rows of `train` counted into each tree's
// leaves right after it is made (as growth does), then the rows of
// `eval_points` in blocks of 65536, tree by tree, each adding its leaf's
// term, and the sums divided by the trees. Every row is taken to be inside
// the box. Returns the sum of the densities and the seconds of counting
// and of evaluation (the trees' making is not timed).
// [[Rcpp::export]]
Rcpp::NumericVector bench_floor_descents(Rcpp::NumericMatrix train, Rcpp::NumericMatrix eval_points,
                                         int depth, int n_trees, int seed) {
  const int d = train.ncol();
  if (eval_points.ncol() != d || d < 1 || d > 256 || depth < 1 || depth > 24) {
    Rcpp::stop("bad arguments");
  }
  cobaltWren::ForestRng rng(seed);
  const std::size_t n_inner = (static_cast<std::size_t>(1) << depth) - 1;
  const std::vector<double> train_rows = row_major(train);
  const std::vector<double> eval_rows = row_major(eval_points);
  const std::size_t n_train = train.nrow(), n_eval = eval_points.nrow();
  std::vector<FlatTree> forest(n_trees);
  std::vector<int> counts;
  double counting = 0.0;
  for (FlatTree& tree : forest) {
    tree.values.assign(n_inner, 0.0);
    tree.dims.assign(n_inner, 0);
    std::vector<double> lower(d, -1.0), upper(d, 1.0);
    grow_flat(tree, 0, 0, depth, lower, upper, rng);
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    counts.assign(n_inner + 1, 0);
    int* count = counts.data();
    descend(tree, depth, train_rows.data(), d, n_train,
            [count](std::size_t, std::size_t leaf) { ++count[leaf]; });
    tree.terms.assign(n_inner + 1, 0.0);
    for (std::size_t k = 0; k <= n_inner; ++k) {
      tree.terms[k] = static_cast<double>(counts[k]) / (static_cast<double>(n_train) * 0.001);
    }
    counting += seconds_since(start);
  }
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::vector<double> result(n_eval, 0.0), sums;
  for (std::size_t first = 0; first < n_eval; first += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, n_eval - first);
    sums.assign(n, 0.0);
    double* sum = sums.data();
    for (const FlatTree& tree : forest) {
      const double* terms = tree.terms.data();
      descend(tree, depth, eval_rows.data() + first * d, d, n,
              [sum, terms](std::size_t r, std::size_t leaf) { sum[r] += terms[leaf]; });
    }
    for (std::size_t r = 0; r < n; ++r) result[first + r] = sums[r] / n_trees;
  }
  const double evaluation = seconds_since(start);
  double total = 0.0;
  for (double v : result) total += v;
  return Rcpp::NumericVector::create(total, counting, evaluation);
}
