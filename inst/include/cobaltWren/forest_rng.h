// The forest's random engine and the three draws made from it.
//
// Free of R and Rcpp: this header compiles on its own, so the engine can be
// tested and benchmarked outside R and reused by other packages through
// `LinkingTo: cobaltWren`.
//
// Every density the package returns depends on these exact bits: change no
// formula here without changing every recorded density.
#ifndef COBALTWREN_FOREST_RNG_H
#define COBALTWREN_FOREST_RNG_H

#include <cstdint>
#include <cstring>

// GCC and clang have vectors of four 32-bit words as a type of their own;
// the engine renews and tempers its words four at a time through them, bit
// for bit as one at a time, which is what other compilers do.
#if defined(__GNUC__)
#define COBALTWREN_WORD_VECTORS 1
#endif

namespace cobaltWren {

#ifdef COBALTWREN_WORD_VECTORS
typedef std::uint32_t WordVector __attribute__((vector_size(16)));
#endif

// 32-bit Mersenne Twister MT19937 with its published parameters.
struct ForestRng {
  static const int kStateSize = 624;
  static const int kShift = 397;

  std::uint32_t state[kStateSize];
  int index;  // next word to temper; kStateSize means "twist first"

  explicit ForestRng(std::int32_t seed) { reseed(seed); }

  // The engine is shared by reference through a whole forest; a copy would
  // silently fork the stream.
  ForestRng(const ForestRng&) = delete;
  ForestRng& operator=(const ForestRng&) = delete;

  void reseed(std::int32_t seed) {
    state[0] = static_cast<std::uint32_t>(seed);  // two's complement bits
    for (int i = 1; i < kStateSize; ++i) {
      const std::uint32_t prev = state[i - 1];
      state[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
    }
    index = kStateSize;
  }

  // In place: from k = 227 on the update reads words renewed in this pass,
  // and word 623 reads the renewed word 0, as the published algorithm does.
  // The loop is split where the indices wrap, so no remainder is computed.
  // Word k reads only words above it that are not renewed yet and words more
  // than 226 below it that are, so four neighbouring words can be renewed at
  // once with the same result.
  void twist() {
    const int kWrap = kStateSize - kShift;  // 227
    int k = 0;
#ifdef COBALTWREN_WORD_VECTORS
    for (; k + 4 <= kWrap; k += 4) renew4(k, k + 1, k + kShift);
#endif
    for (; k < kWrap; ++k) renew(k, k + 1, k + kShift);
#ifdef COBALTWREN_WORD_VECTORS
    static_assert((kStateSize - 1 - kWrap) % 4 == 0, "the second run is whole blocks of four");
    for (; k < kStateSize - 1; k += 4) renew4(k, k + 1, k - kWrap);
#else
    for (; k < kStateSize - 1; ++k) renew(k, k + 1, k - kWrap);
#endif
    renew(kStateSize - 1, 0, kShift - 1);
    index = 0;
  }

  void renew(int k, int next, int far) {
    const std::uint32_t y = (state[k] & 0x80000000u) | (state[next] & 0x7FFFFFFFu);
    state[k] = state[far] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
  }

#ifdef COBALTWREN_WORD_VECTORS
  // renew() of words k to k + 3 (and their `next` and `far` words): every
  // word is read before any is written.
  void renew4(int k, int next, int far) {
    WordVector word, following, distant;
    std::memcpy(&word, state + k, sizeof word);
    std::memcpy(&following, state + next, sizeof following);
    std::memcpy(&distant, state + far, sizeof distant);
    const WordVector y = (word & 0x80000000u) | (following & 0x7FFFFFFFu);
    const WordVector odd = -(y & 1u);  // all ones where y is odd
    const WordVector renewed = distant ^ (y >> 1) ^ (odd & 0x9908B0DFu);
    std::memcpy(state + k, &renewed, sizeof renewed);
  }

  static void temper4(const std::uint32_t* in, std::uint32_t* out) {
    WordVector y;
    std::memcpy(&y, in, sizeof y);
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    std::memcpy(out, &y, sizeof y);
  }
#endif

  static std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
  }

  std::uint32_t operator()() {
    if (index >= kStateSize) twist();
    return temper(state[index++]);
  }

  // The next `n` outputs into `out`, exactly as n calls of operator() would
  // give them; the engine ends where those calls would leave it. Runs of
  // words are tempered four at a time.
  void fill(std::uint32_t* out, long long n) {
    while (n > 0) {
      if (index >= kStateSize) twist();
      long long run = kStateSize - index;
      if (run > n) run = n;
      const std::uint32_t* words = state + index;
      long long i = 0;
#ifdef COBALTWREN_WORD_VECTORS
      for (; i + 4 <= run; i += 4) temper4(words + i, out + i);
#endif
      for (; i < run; ++i) out[i] = temper(words[i]);
      index += static_cast<int>(run);
      out += run;
      n -= run;
    }
  }
};

// Uniform integer distribution over the closed range [a, b].
struct UniformIntDist {
  std::int32_t a;
  std::int32_t b;
  UniformIntDist(std::int32_t lo, std::int32_t hi) : a(lo), b(hi) {}
};

// Multiply-and-reject integer draw (Lemire's method) over [a, b]: one output,
// plus one per rejected product. The division for the threshold is paid only
// when the first low word falls below the range.
inline std::int32_t uniform_int_draw(ForestRng& rng, std::int32_t a, std::int32_t b) {
  const std::uint32_t span = static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a);
  std::uint32_t offset;
  if (span == 0xFFFFFFFFu) {
    offset = rng();
  } else {
    const std::uint64_t range = static_cast<std::uint64_t>(span) + 1u;
    std::uint64_t product = static_cast<std::uint64_t>(rng()) * range;
    std::uint32_t low = static_cast<std::uint32_t>(product);
    if (low < range) {
      const std::uint32_t threshold =
          static_cast<std::uint32_t>((UINT64_C(0x100000000) - range) % range);
      while (low < threshold) {
        product = static_cast<std::uint64_t>(rng()) * range;
        low = static_cast<std::uint32_t>(product);
      }
    }
    offset = static_cast<std::uint32_t>(product >> 32);
  }
  // Wrap to 32 bits, then read as signed (well defined since C++20, and what
  // every two's complement compiler does before it).
  const std::uint32_t sum = static_cast<std::uint32_t>(a) + offset;
  return static_cast<std::int32_t>(sum);
}

inline std::int32_t uniform_int_draw(ForestRng& rng, const UniformIntDist& dist) {
  return uniform_int_draw(rng, dist.a, dist.b);
}

// Unit draw in [0, 1): two outputs, the first the low half.
inline double unit_from_words(std::uint32_t low, std::uint32_t high) {
  const double kTwo32 = 4294967296.0;
  const double kTwoMinus64 = 5.42101086242752217003726400434970855712890625e-20;  // 2^-64
  const double sum = static_cast<double>(low) + static_cast<double>(high) * kTwo32;
  double u = sum * kTwoMinus64;
  if (u >= 1.0) u = 0.99999999999999988897769753748434595763683319091796875;  // 0x3FEFFFFFFFFFFFFF
  return u;
}

inline double unit_draw(ForestRng& rng) {
  // Two statements: the low half must be drawn before the high half.
  const std::uint32_t low = rng();
  const std::uint32_t high = rng();
  return unit_from_words(low, high);
}

// Uniform real draw between lo and hi: the difference, the product, the sum,
// each rounded on its own. Build with -ffp-contract=off so no compiler fuses
// the last two into one multiply-add.
inline double uniform_real_draw(ForestRng& rng, double lo, double hi) {
  const double u = unit_draw(rng);
  const double width = hi - lo;
  const double scaled = width * u;
  return scaled + lo;
}

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_RNG_H
