// The point that the condition of a compiled region sees as `x`: a value
// that holds the coordinates' address and the dimension privately and
// offers two things, x[i] and x.size(). Every read x[i] is checked against
// the dimension: an index out of range, negative or not a whole number
// throws cobaltWren_bad_index instead of reading memory past the point.
// Nothing else reaches the coordinates: the point has no address (its
// operator& is deleted), converts to nothing, cannot be assigned, and only
// the code that calls a condition can make one; the coordinates come back
// by value, so their address cannot be taken either.
//
// A read is inline to the last instruction: a condition reads dozens of
// coordinates per test, and a read that the compiler left out of line would
// be a call (through the PLT of the unit's library) per coordinate. Only
// the failure is out of line.
//
// Free of R and Rcpp, inline like the rest of this folder: a compiled
// region's unit includes it.
#ifndef COBALTWREN_REGION_POINT_H
#define COBALTWREN_REGION_POINT_H

#include <cstddef>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#if defined(__GNUC__) || defined(__clang__)
#define COBALTWREN_POINT_INLINE inline __attribute__((always_inline))
#define COBALTWREN_POINT_COLD __attribute__((noinline, cold, noreturn))
#else
#define COBALTWREN_POINT_INLINE inline
#define COBALTWREN_POINT_COLD [[noreturn]]
#endif

// In the global namespace on purpose: the exception barrier names the R
// condition after the exception's class, so R sees an error of class
// "cobaltWren_bad_index", like the package's other classed conditions.
struct cobaltWren_bad_index : std::out_of_range {
  cobaltWren_bad_index(const std::string& index, std::size_t dim)
      : std::out_of_range(message(index, dim)) {}

  static std::string message(const std::string& index, std::size_t dim) {
    const std::string n = std::to_string(dim);
    const std::string last = dim == 0 ? std::string("-1") : std::to_string(dim - 1);
    return "The C++ condition of a region reads `x[" + index + "]`, but an index of `x` must be " +
           "a whole number from 0 to " + last + " (the region has " + n + " dimension" +
           (dim == 1 ? "" : "s") + ").";
  }
};

namespace cobaltWren {

class RegionPointSource;

class RegionPoint {
 public:
  template <typename Index>
  COBALTWREN_POINT_INLINE double operator[](Index index) const {
    static_assert(std::is_arithmetic<Index>::value, "an index of `x` must be a number");
    return coordinates_[position(index)];
  }

  COBALTWREN_POINT_INLINE std::size_t size() const { return dim_; }

  // Copied, never changed: x is passed by value.
  RegionPoint(const RegionPoint&) = default;
  RegionPoint& operator=(const RegionPoint&) = delete;

  // No address of the point: (&x)[k] would be a read past it.
  void operator&() const = delete;

 private:
  friend class RegionPointSource;

  COBALTWREN_POINT_INLINE RegionPoint(const double* coordinates, std::size_t dim)
      : coordinates_(coordinates), dim_(dim) {}

  // The failures are out of line, the text of the index made there, so
  // that a read is a comparison and a load.

  // Floating indexes: NaN fails the first comparison, and inside [0, dim)
  // the conversion to an integer is exact, so comparing it back tells a
  // whole number (as floor() would, without a call into the maths library).
  template <typename Index>
  COBALTWREN_POINT_INLINE
      typename std::enable_if<std::is_floating_point<Index>::value, std::size_t>::type
      position(Index index) const {
    if (index >= 0 && index < static_cast<Index>(dim_)) {
      const unsigned long long whole = static_cast<unsigned long long>(index);
      if (static_cast<Index>(whole) == index) return static_cast<std::size_t>(whole);
    }
    fail_floating(index, dim_);
  }

  template <typename Index>
  COBALTWREN_POINT_INLINE typename std::enable_if<
      std::is_integral<Index>::value && std::is_signed<Index>::value, std::size_t>::type
  position(Index index) const {
    if (index >= 0 && static_cast<unsigned long long>(index) < dim_) {
      return static_cast<std::size_t>(index);
    }
    fail_signed(static_cast<long long>(index), dim_);
  }

  template <typename Index>
  COBALTWREN_POINT_INLINE typename std::enable_if<
      std::is_integral<Index>::value && !std::is_signed<Index>::value, std::size_t>::type
  position(Index index) const {
    if (static_cast<unsigned long long>(index) < dim_) return static_cast<std::size_t>(index);
    fail_unsigned(static_cast<unsigned long long>(index), dim_);
  }

  template <typename Index>
  COBALTWREN_POINT_COLD static void fail_floating(Index index, std::size_t dim) {
    std::ostringstream text;
    text.imbue(std::locale::classic());  // the index reads the same in every locale
    text.precision(15);
    text << index;
    fail(text.str(), dim);
  }

  COBALTWREN_POINT_COLD static void fail_signed(long long index, std::size_t dim) {
    fail(std::to_string(index), dim);
  }

  COBALTWREN_POINT_COLD static void fail_unsigned(unsigned long long index, std::size_t dim) {
    fail(std::to_string(index), dim);
  }

  COBALTWREN_POINT_COLD static void fail(const std::string& index, std::size_t dim) {
    throw cobaltWren_bad_index(index, dim);
  }

  const double* coordinates_;
  std::size_t dim_;
};

// Makes the points that conditions read, for the code that calls a
// condition (a compiled region's unit); a condition itself cannot name it.
class RegionPointSource {
 public:
  static COBALTWREN_POINT_INLINE RegionPoint point(const double* coordinates, std::size_t dim) {
    return RegionPoint(coordinates, dim);
  }
};

}  // namespace cobaltWren

#undef COBALTWREN_POINT_INLINE
#undef COBALTWREN_POINT_COLD

#endif  // COBALTWREN_REGION_POINT_H
