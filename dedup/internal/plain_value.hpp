// dedup/internal/plain_value.hpp
//
// Internal: `kPlainValue<T>`, true for the element types whose `==` and copy
// assignment do nothing but give their result, so that their equality can be
// told from their bits: the built-in integer types and the floating-point
// types of a known format (IEEE single, double and quad, x87 extended),
// neither const nor volatile, and `Point`s of them. Both duplicate-removal
// routines take their fast paths for exactly these types. A floating-point
// type of another format (`__float128`, which std::numeric_limits does not
// describe) is not a plain value.

#ifndef DEDUP_INTERNAL_PLAIN_VALUE_HPP_
#define DEDUP_INTERNAL_PLAIN_VALUE_HPP_

#include <limits>
#include <type_traits>

#include "dedup/point.hpp"

namespace dedup::internal {

// IEEE single, double or quad, or the x87 extended format (64 digits, an
// explicit integer bit).
template <typename T>
inline constexpr bool kKnownFloat =
    std::numeric_limits<T>::is_specialized&& std::numeric_limits<T>::radix == 2 &&
    ((std::numeric_limits<T>::is_iec559 &&
      (std::numeric_limits<T>::digits == 24 || std::numeric_limits<T>::digits == 53 ||
       std::numeric_limits<T>::digits == 113)) ||
     (std::numeric_limits<T>::digits == 64 && std::numeric_limits<T>::max_exponent == 16384));

template <typename T>
inline constexpr bool kPlainScalar = (std::is_integral_v<T> ||
                                      (std::is_floating_point_v<T> && kKnownFloat<T>)) &&
                                     !std::is_const_v<T> && !std::is_volatile_v<T>;

template <typename T>
inline constexpr bool kPlainValue = kPlainScalar<T>;

// One level only: a point of points is no plain value.
template <typename S>
inline constexpr bool kPlainValue<Point<S>> = kPlainScalar<S>;

// Whether a plain value is a NaN, or has a NaN coordinate: it equals
// nothing, itself included, so it is a class of its own and never enters a
// table of keys.
template <typename T>
bool is_nan_element(const T& value) {
  return !(value == value);  // NOLINT(misc-redundant-expression): false exactly for NaN
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PLAIN_VALUE_HPP_
