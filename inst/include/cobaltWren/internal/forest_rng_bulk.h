// The engine's outputs and a box's uniform coordinates in bulk, with the
// processor's vector instructions: SSE2 on every x86-64 processor, AVX2 when
// the processor running the code has it (chosen at run time, so the package
// builds with the compiler's default flags and runs on processors without
// AVX2). Free of R and Rcpp, like the engine.
//
// Every path gives the same words and the same doubles as drawing one at a
// time (ForestRng::operator(), unit_from_words, uniform_real_draw): the words
// are renewed and tempered with the same integer operations, each
// conversion from a word to a double is exact, and each coordinate goes
// through the same rounded double operations in the same order (the sum of
// the two halves, the scaling by 2^-64, the product with the width, the sum
// with the lower bound), never a fused multiply-add.
//
// The environment variable COBALTWREN_SIMD (scalar, sse2 or avx2), read once
// per process, forces a path, for tests and benchmarks. A path the
// processor cannot run falls back to the best one it can; any other value is
// ignored. The path changes no result, only the speed.
#ifndef COBALTWREN_FOREST_RNG_BULK_H
#define COBALTWREN_FOREST_RNG_BULK_H

#include <cobaltWren/forest_rng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#define COBALTWREN_X86_DRAWS 1
#include <immintrin.h>
// Not on Windows: its GCC does not align the stack for spilled 32-byte
// registers, so code with AVX registers can fault there.
#if !defined(_WIN32)
#define COBALTWREN_AVX2_DRAWS 1
#endif
#endif

namespace cobaltWren {

// How the outputs and coordinates are computed. On processors other than
// x86-64, `sse2` is the engine's own fill (the compiler's generic vectors)
// with the conversions one at a time; `avx2` runs only on x86-64 processors
// that have it (and not on Windows). A path asked for where it cannot run
// takes the best one that can (draw_path_for()). The functions below run
// the path they are given: give them draw_path() or a path that
// draw_path_available() accepts.
enum class DrawPath { scalar = 0, sse2 = 1, avx2 = 2 };

inline const char* draw_path_name(DrawPath path) {
  switch (path) {
    case DrawPath::scalar:
      return "scalar";
    case DrawPath::sse2:
      return "sse2";
    case DrawPath::avx2:
      return "avx2";
  }
  return "scalar";
}

inline bool cpu_has_avx2() {
#ifdef COBALTWREN_AVX2_DRAWS
  __builtin_cpu_init();  // harmless when already done; needed before constructors ran
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

inline bool draw_path_available(DrawPath path) { return path != DrawPath::avx2 || cpu_has_avx2(); }

inline DrawPath best_draw_path() { return cpu_has_avx2() ? DrawPath::avx2 : DrawPath::sse2; }

// The path a setting of COBALTWREN_SIMD asks for, as far as this processor
// can run it; no setting (NULL or empty) or an unknown one gives the best.
inline DrawPath draw_path_for(const char* setting) {
  if (setting == NULL) return best_draw_path();
  if (std::strcmp(setting, "scalar") == 0) return DrawPath::scalar;
  if (std::strcmp(setting, "sse2") == 0) return DrawPath::sse2;
  return best_draw_path();  // "avx2" included: it is the best where it runs
}

// The process's path, decided on first use.
inline DrawPath draw_path() {
  static const DrawPath path = draw_path_for(std::getenv("COBALTWREN_SIMD"));
  return path;
}

namespace bulk {

const int kWrap = ForestRng::kStateSize - ForestRng::kShift;  // 227

inline void twist_scalar(ForestRng& rng) {
  int k = 0;
  for (; k < kWrap; ++k) rng.renew(k, k + 1, k + ForestRng::kShift);
  for (; k < ForestRng::kStateSize - 1; ++k) rng.renew(k, k + 1, k - kWrap);
  rng.renew(ForestRng::kStateSize - 1, 0, ForestRng::kShift - 1);
  rng.index = 0;
}

inline void temper_scalar(const std::uint32_t* words, std::uint32_t* out, long long n) {
  for (long long i = 0; i < n; ++i) out[i] = ForestRng::temper(words[i]);
}

// One coordinate from its two words, as BoxPointDraws draws it one at a time.
inline double coordinate_from_words(std::uint32_t low, std::uint32_t high, double lower,
                                    double upper) {
  const double u = unit_from_words(low, high);
  const double width = upper - lower;
  const double scaled = width * u;
  return scaled + lower;
}

// Coordinates [from, n) of points of d dimensions from their words.
inline void coordinates_scalar(const std::uint32_t* words, long long from, long long n,
                               const double* lower, const double* upper, int d, double* out) {
  int j = static_cast<int>(from % d);
  for (long long c = from; c < n; ++c) {
    out[c] = coordinate_from_words(words[2 * c], words[2 * c + 1], lower[j], upper[j]);
    if (++j == d) j = 0;
  }
}

// Turns the unit values out[0, n) of consecutive coordinates (d dimensions,
// the first dimension 0) into the box's coordinates in place, as
// coordinate_from_words does: the width, the product, the sum.
inline void scale_into_box(double* out, long long n, const double* lower, const double* upper,
                           int d) {
  int j = 0;
  for (long long i = 0; i < n; ++i) {
    const double width = upper[j] - lower[j];
    const double scaled = width * out[i];
    out[i] = scaled + lower[j];
    if (++j == d) j = 0;
  }
}

// Widths and lower bounds laid out lane by lane over one period of
// lcm(d, lanes) coordinates, for boxes of up to kPatternDims dimensions.
const int kPatternDims = 16;
const int kPatternMax = 4 * kPatternDims;

inline int gcd(int a, int b) {
  while (b != 0) {
    const int r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// The period (in coordinates) and its widths and lower bounds; 0 when d is
// too large for a pattern.
inline int fill_pattern(const double* lower, const double* upper, int d, int lanes, double* widths,
                        double* lowers) {
  if (d > kPatternDims) return 0;
  const int period = d / gcd(d, lanes) * lanes;
  for (int i = 0; i < period; ++i) {
    const int j = i % d;
    widths[i] = upper[j] - lower[j];
    lowers[i] = lower[j];
  }
  return period;
}

#ifdef COBALTWREN_X86_DRAWS

// ---- SSE2: four words, two coordinates at a time ----

inline void renew4_sse2(std::uint32_t* state, int k, int next, int far) {
  const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + k));
  const __m128i following = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + next));
  const __m128i distant = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + far));
  const __m128i y = _mm_or_si128(_mm_and_si128(word, _mm_set1_epi32(INT32_MIN)),
                                 _mm_and_si128(following, _mm_set1_epi32(0x7FFFFFFF)));
  // All ones where y is odd.
  const __m128i odd = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(y, _mm_set1_epi32(1)));
  const __m128i matrix = _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(0x9908B0DFu)));
  const __m128i renewed = _mm_xor_si128(_mm_xor_si128(distant, _mm_srli_epi32(y, 1)), matrix);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + k), renewed);
}

// Word k reads words above it that are not renewed yet and words 227 or
// more below it that are, so neighbouring words can be renewed together
// once all of a block's words are read before any is written.
inline void twist_sse2(ForestRng& rng) {
  std::uint32_t* state = rng.state;
  int k = 0;
  for (; k + 4 <= kWrap; k += 4) renew4_sse2(state, k, k + 1, k + ForestRng::kShift);
  for (; k < kWrap; ++k) rng.renew(k, k + 1, k + ForestRng::kShift);
  static_assert((ForestRng::kStateSize - 1 - kWrap) % 8 == 4, "the second run is 8n + 4 words");
  for (; k < ForestRng::kStateSize - 1; k += 4) renew4_sse2(state, k, k + 1, k - kWrap);
  rng.renew(ForestRng::kStateSize - 1, 0, ForestRng::kShift - 1);
  rng.index = 0;
}

inline __m128i temper4_sse2(__m128i y) {
  y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
  y = _mm_xor_si128(
      y, _mm_and_si128(_mm_slli_epi32(y, 7), _mm_set1_epi32(static_cast<int>(0x9D2C5680u))));
  y = _mm_xor_si128(
      y, _mm_and_si128(_mm_slli_epi32(y, 15), _mm_set1_epi32(static_cast<int>(0xEFC60000u))));
  y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
  return y;
}

inline void temper_sse2(const std::uint32_t* words, std::uint32_t* out, long long n) {
  long long i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), temper4_sse2(y));
  }
  temper_scalar(words + i, out + i, n - i);
}

// The unit values of two (low, high) pairs of words, which on a
// little-endian machine are the two 64-bit lanes of `pairs`. Each half
// becomes a double exactly (its bits under the exponent of 2^52, minus
// 2^52); then the same rounded operations as unit_from_words: the high half
// times 2^32 (exact), the sum (rounded once), times 2^-64 (exact), and at
// most the largest double below 1. u never exceeds 1, so the minimum is that
// clamp.
inline __m128d units2_sse2(__m128i pairs) {
  const __m128i exponent = _mm_set1_epi64x(0x4330000000000000LL);
  const __m128d two52 = _mm_set1_pd(4503599627370496.0);
  const __m128i low_bits = _mm_and_si128(pairs, _mm_set1_epi64x(0xFFFFFFFFLL));
  const __m128i high_bits = _mm_srli_epi64(pairs, 32);
  const __m128d low = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(low_bits, exponent)), two52);
  const __m128d high = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(high_bits, exponent)), two52);
  const __m128d high_part = _mm_mul_pd(high, _mm_set1_pd(4294967296.0));
  const __m128d sum = _mm_add_pd(low, high_part);
  const __m128d u =
      _mm_mul_pd(sum, _mm_set1_pd(5.42101086242752217003726400434970855712890625e-20));
  return _mm_min_pd(u, _mm_set1_pd(0.99999999999999988897769753748434595763683319091796875));
}

inline void coordinates_sse2(const std::uint32_t* words, long long n, const double* lower,
                             const double* upper, int d, double* out) {
  double widths[kPatternMax];
  double lowers[kPatternMax];
  const int period = fill_pattern(lower, upper, d, 2, widths, lowers);
  long long c = 0;
  if (period > 0) {
    int p = 0;
    for (; c + 2 <= n; c += 2) {
      const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * c));
      const __m128d u = units2_sse2(pairs);
      const __m128d scaled = _mm_mul_pd(_mm_loadu_pd(widths + p), u);
      _mm_storeu_pd(out + c, _mm_add_pd(scaled, _mm_loadu_pd(lowers + p)));
      p += 2;
      if (p == period) p = 0;
    }
  } else {
    for (; c + 2 <= n; c += 2) {
      const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * c));
      _mm_storeu_pd(out + c, units2_sse2(pairs));
    }
    scale_into_box(out, c, lower, upper, d);
  }
  coordinates_scalar(words, c, n, lower, upper, d, out);
}

#endif  // COBALTWREN_X86_DRAWS

#ifdef COBALTWREN_AVX2_DRAWS

// ---- AVX2: eight words, four coordinates at a time ----

__attribute__((target("avx2"))) inline void renew8_avx2(std::uint32_t* state, int k, int next,
                                                        int far) {
  const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + k));
  const __m256i following = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + next));
  const __m256i distant = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + far));
  const __m256i y = _mm256_or_si256(_mm256_and_si256(word, _mm256_set1_epi32(INT32_MIN)),
                                    _mm256_and_si256(following, _mm256_set1_epi32(0x7FFFFFFF)));
  const __m256i odd =
      _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(y, _mm256_set1_epi32(1)));
  const __m256i matrix = _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(0x9908B0DFu)));
  const __m256i renewed =
      _mm256_xor_si256(_mm256_xor_si256(distant, _mm256_srli_epi32(y, 1)), matrix);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + k), renewed);
}

// As twist_sse2, eight words at a time.
__attribute__((target("avx2"))) inline void twist_avx2(ForestRng& rng) {
  std::uint32_t* state = rng.state;
  int k = 0;
  for (; k + 8 <= kWrap; k += 8) renew8_avx2(state, k, k + 1, k + ForestRng::kShift);
  for (; k < kWrap; ++k) rng.renew(k, k + 1, k + ForestRng::kShift);
  for (; k + 8 < ForestRng::kStateSize - 1; k += 8) renew8_avx2(state, k, k + 1, k - kWrap);
  renew4_sse2(state, k, k + 1, k - kWrap);  // the last four before word 623 (see twist_sse2)
  rng.renew(ForestRng::kStateSize - 1, 0, ForestRng::kShift - 1);
  rng.index = 0;
}

__attribute__((target("avx2"))) inline __m256i temper8_avx2(__m256i y) {
  y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
  y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7),
                                           _mm256_set1_epi32(static_cast<int>(0x9D2C5680u))));
  y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15),
                                           _mm256_set1_epi32(static_cast<int>(0xEFC60000u))));
  y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
  return y;
}

__attribute__((target("avx2"))) inline void temper_avx2(const std::uint32_t* words,
                                                        std::uint32_t* out, long long n) {
  long long i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), temper8_avx2(y));
  }
  temper_scalar(words + i, out + i, n - i);
}

// As units2_sse2, four pairs at a time.
__attribute__((target("avx2"))) inline __m256d units4_avx2(__m256i pairs) {
  const __m256i exponent = _mm256_set1_epi64x(0x4330000000000000LL);
  const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
  const __m256i low_bits = _mm256_and_si256(pairs, _mm256_set1_epi64x(0xFFFFFFFFLL));
  const __m256i high_bits = _mm256_srli_epi64(pairs, 32);
  const __m256d low =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(low_bits, exponent)), two52);
  const __m256d high =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(high_bits, exponent)), two52);
  const __m256d high_part = _mm256_mul_pd(high, _mm256_set1_pd(4294967296.0));
  const __m256d sum = _mm256_add_pd(low, high_part);
  const __m256d u =
      _mm256_mul_pd(sum, _mm256_set1_pd(5.42101086242752217003726400434970855712890625e-20));
  return _mm256_min_pd(u, _mm256_set1_pd(0.99999999999999988897769753748434595763683319091796875));
}

__attribute__((target("avx2"))) inline void coordinates_avx2(const std::uint32_t* words,
                                                             long long n, const double* lower,
                                                             const double* upper, int d,
                                                             double* out) {
  double widths[kPatternMax];
  double lowers[kPatternMax];
  const int period = fill_pattern(lower, upper, d, 4, widths, lowers);
  long long c = 0;
  if (period > 0) {
    int p = 0;
    for (; c + 4 <= n; c += 4) {
      const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 2 * c));
      const __m256d u = units4_avx2(pairs);
      const __m256d scaled = _mm256_mul_pd(_mm256_loadu_pd(widths + p), u);
      _mm256_storeu_pd(out + c, _mm256_add_pd(scaled, _mm256_loadu_pd(lowers + p)));
      p += 4;
      if (p == period) p = 0;
    }
  } else {
    for (; c + 4 <= n; c += 4) {
      const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 2 * c));
      _mm256_storeu_pd(out + c, units4_avx2(pairs));
    }
    scale_into_box(out, c, lower, upper, d);
  }
  coordinates_scalar(words, c, n, lower, upper, d, out);
}

#endif  // COBALTWREN_AVX2_DRAWS

}  // namespace bulk

// Renews all 624 words of the state along `path`; the same words as
// ForestRng::twist().
inline void twist_along(ForestRng& rng, DrawPath path) {
#ifdef COBALTWREN_X86_DRAWS
#ifdef COBALTWREN_AVX2_DRAWS
  if (path == DrawPath::avx2) return bulk::twist_avx2(rng);
#endif
  if (path != DrawPath::scalar) return bulk::twist_sse2(rng);
#else
  if (path != DrawPath::scalar) return rng.twist();
#endif
  bulk::twist_scalar(rng);
}

// The next `n` outputs of `rng` into `out`, exactly as n calls of rng()
// would give them, leaving the engine where those calls would.
inline void fill_outputs(ForestRng& rng, std::uint32_t* out, long long n, DrawPath path) {
#ifndef COBALTWREN_X86_DRAWS
  if (path != DrawPath::scalar) return rng.fill(out, n);
#endif
  while (n > 0) {
    if (rng.index >= ForestRng::kStateSize) twist_along(rng, path);
    long long run = ForestRng::kStateSize - rng.index;
    if (run > n) run = n;
    const std::uint32_t* words = rng.state + rng.index;
#ifdef COBALTWREN_X86_DRAWS
    if (path == DrawPath::scalar) {
      bulk::temper_scalar(words, out, run);
#ifdef COBALTWREN_AVX2_DRAWS
    } else if (path == DrawPath::avx2) {
      bulk::temper_avx2(words, out, run);
#endif
    } else {
      bulk::temper_sse2(words, out, run);
    }
#else
    bulk::temper_scalar(words, out, run);
#endif
    rng.index += static_cast<int>(run);
    out += run;
    n -= run;
  }
}

// The `n` coordinates of consecutive points of the box [lower, upper] (d
// dimensions; the first coordinate is dimension 0) from 2n outputs, two per
// coordinate, the first the low half: out[c] = (upper[j] - lower[j]) * u +
// lower[j] with j = c mod d, as uniform_real_draw computes it.
inline void box_coordinates(const std::uint32_t* words, long long n, const double* lower,
                            const double* upper, int d, double* out, DrawPath path) {
  if (n <= 0 || d <= 0) return;
#ifdef COBALTWREN_AVX2_DRAWS
  if (path == DrawPath::avx2) return bulk::coordinates_avx2(words, n, lower, upper, d, out);
#endif
#ifdef COBALTWREN_X86_DRAWS
  if (path != DrawPath::scalar) return bulk::coordinates_sse2(words, n, lower, upper, d, out);
#endif
  bulk::coordinates_scalar(words, 0, n, lower, upper, d, out);
}

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_RNG_BULK_H
