// dedup/internal/plain_value.hpp
//
// Internal: `kPlainValue<T>`, true for the element types whose `==` and copy
// assignment do nothing but give their result, so that their equality can be
// told from their bits: the built-in integer types and the floating-point
// types of a known format (IEEE single, double and quad, x87 extended),
// neither const nor volatile, and `Point`s of them. Both duplicate-removal
// routines take their fast paths for exactly these types. A floating-point
// type of another format (`__float128`, which std::numeric_limits does not
// describe) is not a plain value. `kKeyedByBits<T>` adds the pairs, tuples
// and arrays of one plain scalar type, of at most 16 bytes: their `==` is
// that of their members, so the hashed routine keys them by their bits too,
// though their copy assignment is their own.

#ifndef DEDUP_INTERNAL_PLAIN_VALUE_HPP_
#define DEDUP_INTERNAL_PLAIN_VALUE_HPP_

#include <array>
#include <cstddef>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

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

template <typename T>
inline constexpr bool kKeyedByBits = kPlainValue<T>;

// `N` members of the plain scalar type `S`, at most 16 bytes of them.
template <typename S, std::size_t N>
inline constexpr bool kMembersKeyedByBits = N >= 1 && kPlainScalar<S> && sizeof(S) * N <= 16;

template <typename S>
inline constexpr bool kKeyedByBits<std::pair<S, S>> = kMembersKeyedByBits<S, 2>;

template <typename S, typename... Ss>
inline constexpr bool kKeyedByBits<std::tuple<S, Ss...>> =
    (std::is_same_v<S, Ss> && ...) && kMembersKeyedByBits<S, 1 + sizeof...(Ss)>;

template <typename S, std::size_t N>
inline constexpr bool kKeyedByBits<std::array<S, N>> = kMembersKeyedByBits<S, N>;

// Whether a value keyed by its bits is a NaN, or has a NaN member: it equals
// nothing, itself included, so it is a class of its own and never enters a
// table of keys.
template <typename T>
bool is_nan_element(const T& value) {
  return !(value == value);  // NOLINT(misc-redundant-expression): false exactly for NaN
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PLAIN_VALUE_HPP_
