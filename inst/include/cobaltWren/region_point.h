// The point that the condition of a compiled region sees as `x`. Every read
// x[i] is checked against the dimension: an index out of range, negative or
// not a whole number throws cobaltWren_bad_index instead of reading memory
// past the point. The coordinates come back by value, so the condition
// cannot take their address and walk past the end that way either.
//
// Free of R and Rcpp, inline like the rest of this folder: a compiled
// region's unit includes it.
#ifndef COBALTWREN_REGION_POINT_H
#define COBALTWREN_REGION_POINT_H

#include <cmath>
#include <cstddef>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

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

class RegionPoint {
 public:
  RegionPoint(const double* coordinates, std::size_t dim) : coordinates_(coordinates), dim_(dim) {}

  template <typename Index>
  double operator[](Index index) const {
    static_assert(std::is_arithmetic<Index>::value, "an index of `x` must be a number");
    return coordinates_[position(index)];
  }

  std::size_t size() const { return dim_; }

  // No address of the point: (&x)[k] would be a read past it.
  void operator&() const = delete;

 private:
  template <typename Index>
  typename std::enable_if<std::is_floating_point<Index>::value, std::size_t>::type position(
      Index index) const {
    // NaN fails the first comparison.
    if (index >= 0 && index < static_cast<Index>(dim_) && index == std::floor(index)) {
      return static_cast<std::size_t>(index);
    }
    std::ostringstream text;
    text.imbue(std::locale::classic());  // the index reads the same in every locale
    text.precision(15);
    text << index;
    throw cobaltWren_bad_index(text.str(), dim_);
  }

  template <typename Index>
  typename std::enable_if<std::is_integral<Index>::value && std::is_signed<Index>::value,
                          std::size_t>::type
  position(Index index) const {
    if (index >= 0 && static_cast<unsigned long long>(index) < dim_) {
      return static_cast<std::size_t>(index);
    }
    throw cobaltWren_bad_index(std::to_string(static_cast<long long>(index)), dim_);
  }

  template <typename Index>
  typename std::enable_if<std::is_integral<Index>::value && !std::is_signed<Index>::value,
                          std::size_t>::type
  position(Index index) const {
    if (static_cast<unsigned long long>(index) < dim_) return static_cast<std::size_t>(index);
    throw cobaltWren_bad_index(std::to_string(static_cast<unsigned long long>(index)), dim_);
  }

  const double* coordinates_;
  std::size_t dim_;
};

}  // namespace cobaltWren

#endif  // COBALTWREN_REGION_POINT_H
