// Speed and allocations of the forest's engine, its draws and the two tree
// queries, outside R's interpreter.
//
// Engine only (R-free, as the header promises):
//   g++ -O2 -ffp-contract=off -I inst/include bench/engine.cpp -o engine-bench
// With the tree queries, which need R and Rcpp (bench/engine.sh does this):
//   ... -DCOBALTWREN_BENCH_TREES plus R's and Rcpp's include and link flags.
//
// Times are ns per operation from one run on one machine; compare them as
// ratios within a run. Allocations are counted by replacing the global
// operator new and wrapping malloc/calloc/realloc (glibc's __libc_* entry
// points); the tree part also counts R vector allocations by interposing
// Rf_allocVector.
#include <cobaltWren/forest_rng.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>

#ifdef COBALTWREN_BENCH_TREES
#include <Rcpp.h>
#include <Rembedded.h>
#include <cobaltWren/forest.h>
#include <dlfcn.h>

#include <memory>
#include <vector>
#endif

// ---- allocation counters ----

static unsigned long long g_news = 0;
static unsigned long long g_mallocs = 0;
static unsigned long long g_r_vectors = 0;

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t size) {
  ++g_mallocs;
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  ++g_mallocs;
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  ++g_mallocs;
  return __libc_realloc(p, size);
}
}

void* operator new(std::size_t size) {
  ++g_news;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#ifdef COBALTWREN_BENCH_TREES
extern "C" SEXP Rf_allocVector(SEXPTYPE type, R_xlen_t length) {
  typedef SEXP (*AllocFn)(SEXPTYPE, R_xlen_t);
  static AllocFn real = reinterpret_cast<AllocFn>(dlsym(RTLD_NEXT, "Rf_allocVector"));
  ++g_r_vectors;
  return real(type, length);
}
#endif

struct Allocations {
  unsigned long long news, mallocs, r_vectors;
  static Allocations now() { return Allocations{g_news, g_mallocs, g_r_vectors}; }
  Allocations since() const {
    return Allocations{g_news - news, g_mallocs - mallocs, g_r_vectors - r_vectors};
  }
};

// Keeps results alive so the optimiser cannot drop the loops.
static volatile std::uint64_t g_sink;
static volatile double g_sink_double;

typedef std::chrono::steady_clock Clock;

static double ns_per(Clock::time_point start, double count) {
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  return elapsed.count() / count;
}

// `a` counts the allocations of the whole timed loop, not of one operation.
static void report(const char* what, double ns, const Allocations& a, const char* over) {
  std::printf("%-44s %8.3f ns   new %llu  malloc %llu  R vectors %llu  (over %s)\n", what, ns,
              a.news, a.mallocs, a.r_vectors, over);
}

static int bench_engine() {
  const int n = 100000000;

  {  // The two engines agree before either is timed.
    cobaltWren::ForestRng ours(5489);
    std::mt19937 theirs(5489u);
    for (int i = 0; i < 1000000; ++i) {
      if (ours() != theirs()) {
        std::printf("ForestRng and std::mt19937 disagree at output %d\n", i + 1);
        return 1;
      }
    }
  }

  cobaltWren::ForestRng rng(5489);
  std::uint64_t sum = 0;
  Allocations before = Allocations::now();
  Clock::time_point start = Clock::now();
  for (int i = 0; i < n; ++i) sum += rng();
  const double ns_ours = ns_per(start, n);
  report("ForestRng output", ns_ours, before.since(), "1e8 outputs");
  g_sink = sum;

  std::mt19937 std_rng(5489u);
  sum = 0;
  before = Allocations::now();
  start = Clock::now();
  for (int i = 0; i < n; ++i) sum += std_rng();
  const double ns_std = ns_per(start, n);
  report("std::mt19937 output", ns_std, before.since(), "1e8 outputs");
  g_sink = sum;
  std::printf("%-44s %8.3f\n", "ratio ForestRng / std::mt19937", ns_ours / ns_std);

  const int draws = 20000000;
  const cobaltWren::UniformIntDist dims(0, 2);
  sum = 0;
  before = Allocations::now();
  start = Clock::now();
  for (int i = 0; i < draws; ++i) sum += cobaltWren::uniform_int_draw(rng, dims);
  report("uniform_int_draw over [0, 2]", ns_per(start, draws), before.since(), "2e7 draws");
  g_sink = sum;

  double total = 0;
  before = Allocations::now();
  start = Clock::now();
  for (int i = 0; i < draws; ++i) total += cobaltWren::unit_draw(rng);
  report("unit_draw", ns_per(start, draws), before.since(), "2e7 draws");

  before = Allocations::now();
  start = Clock::now();
  for (int i = 0; i < draws; ++i) total += cobaltWren::uniform_real_draw(rng, -1.0, 3.0);
  report("uniform_real_draw between -1 and 3", ns_per(start, draws), before.since(), "2e7 draws");
  g_sink_double = total;
  return 0;
}

#ifdef COBALTWREN_BENCH_TREES

using cobaltWren::RectCell;
using cobaltWren::RTNode;

// A complete tree of the given depth with random splits inside each region,
// as growth would make it (without the Monte Carlo volumes).
static std::unique_ptr<RTNode> grow(const RectCell& region, int depth, cobaltWren::ForestRng& rng,
                                    const cobaltWren::UniformIntDist& dims) {
  std::unique_ptr<RTNode> node(new RTNode());
  if (depth == 0) {
    node->cell.reset(new RectCell(region));
    return node;
  }
  const int k = cobaltWren::uniform_int_draw(rng, dims);
  const double v = cobaltWren::uniform_real_draw(rng, region.lower[k], region.upper[k]);
  node->is_leaf = false;
  node->split_dim = k;
  node->split_value = v;
  std::vector<double> left_upper = region.upper;
  left_upper[k] = v;
  node->left = grow(RectCell(region.lower, left_upper), depth - 1, rng, dims);
  std::vector<double> right_lower = region.lower;
  right_lower[k] = v;
  node->right = grow(RectCell(right_lower, region.upper), depth - 1, rng, dims);
  return node;
}

static void bench_trees() {
  const int d = 3;
  const int depth = 10;
  cobaltWren::ForestRng rng(42);
  const cobaltWren::UniformIntDist dims(0, d - 1);
  const std::vector<double> lower(d, 0.0), upper(d, 1.0);
  std::unique_ptr<RTNode> root = grow(RectCell(lower, upper), depth, rng, dims);

  // Query points (copied into `point`, as the driver does) and training rows,
  // slightly wider than the box, so that some rows fail the box test.
  const int n_points = 200000;
  Rcpp::NumericMatrix rows(n_points, d);
  for (int i = 0; i < n_points; ++i) {
    for (int j = 0; j < d; ++j) rows(i, j) = cobaltWren::uniform_real_draw(rng, -0.01, 1.01);
  }
  // The counters see what they should: one R vector, no C++ allocation.
  Allocations before = Allocations::now();
  Rcpp::NumericVector point(d);
  report("control: one Rcpp::NumericVector(3)", 0.0, before.since(), "one construction");

  int found = 0;
  const int queries = 5000000;
  before = Allocations::now();
  Clock::time_point start = Clock::now();
  for (int q = 0; q < queries; ++q) {
    const int i = q % n_points;
    for (int j = 0; j < d; ++j) point[j] = rows(i, j);
    found += cobaltWren::findContainingCell(root.get(), point)->n_points == 0;
  }
  const double ns_query = ns_per(start, queries);
  report("findContainingCell, depth 10", ns_query, before.since(), "5e6 queries");
  std::printf("%-44s %8.3f ns\n", "  per tree level", ns_query / depth);
  g_sink = found;

  // Counting: one pass of a short and of a long matrix. The allocations must
  // not grow with the number of rows.
  for (int n : {1000, n_points}) {
    Rcpp::NumericMatrix sub = rows(Rcpp::Range(0, n - 1), Rcpp::_);
    before = Allocations::now();
    start = Clock::now();
    cobaltWren::drop_samples_down_tree(root.get(), sub, lower, upper);
    const double ns_row = ns_per(start, n);
    char label[64];
    std::snprintf(label, sizeof label, "drop_samples_down_tree, %d rows, per row", n);
    report(label, ns_row, before.since(), "one call");
    std::printf("%-44s %8.3f ns\n", "  per (row, tree level)", ns_row / depth);
  }
}

int main() {
  if (bench_engine() != 0) return 1;
  char name[] = "engine-bench", vanilla[] = "--vanilla", silent[] = "--silent";
  char* argv[] = {name, vanilla, silent};
  Rf_initEmbeddedR(3, argv);
  R_ParseEvalString("invisible(loadNamespace('Rcpp'))", R_GlobalEnv);
  bench_trees();
  Rf_endEmbeddedR(0);
  return 0;
}

#else

int main() { return bench_engine(); }

#endif
