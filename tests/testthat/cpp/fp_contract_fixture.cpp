// A multiply-add compiled the way every unit that depends on the package is
// compiled, for the test that the package's flags reach such a compile.
//
// Both functions may use the CPU's fused multiply-add instruction (GCC and
// Clang add it only where a function asks for it). `multiply_add` follows
// the compile's own contraction setting, which the package's plugin turns
// off; `fused_multiply_add` allows contraction for itself, which shows that
// without the flag this very compile would fuse a * b + c into one rounding.
// [[Rcpp::depends(cobaltWren)]]
#include <Rcpp.h>

#include <cmath>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define FIXTURE_FMA_TARGET __attribute__((target("fma")))
#define FIXTURE_HAS_FMA_TARGET 1
#else
#define FIXTURE_FMA_TARGET
#define FIXTURE_HAS_FMA_TARGET 0
#endif

#if defined(__clang__)
#define FIXTURE_CONTRACT_FAST
#elif defined(__GNUC__)
#define FIXTURE_CONTRACT_FAST __attribute__((optimize("fp-contract=fast")))
#else
#define FIXTURE_CONTRACT_FAST
#endif

namespace {

FIXTURE_FMA_TARGET double multiply_add_of(double a, double b, double c) { return a * b + c; }

FIXTURE_FMA_TARGET FIXTURE_CONTRACT_FAST double fused_multiply_add_of(double a, double b,
                                                                       double c) {
#if defined(__clang__)
#pragma clang fp contract(fast)
#endif
  return a * b + c;
}

}  // namespace

// [[Rcpp::export]]
bool cpu_has_fma() {
#if FIXTURE_HAS_FMA_TARGET
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// [[Rcpp::export]]
double multiply_add(double a, double b, double c) { return multiply_add_of(a, b, c); }

// [[Rcpp::export]]
double fused_multiply_add(double a, double b, double c) { return fused_multiply_add_of(a, b, c); }
