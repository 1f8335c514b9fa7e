// dedup/internal/plain_value.hpp
//
// Internal: `kPlainValue<T>`, true for the element types whose `==` and copy
// assignment do nothing but give their result, so that their equality can be
// told from their bits: the built-in arithmetic types, neither const nor
// volatile, and `Point`s of them. Both duplicate-removal routines take their
// fast paths for exactly these types.

#ifndef DEDUP_INTERNAL_PLAIN_VALUE_HPP_
#define DEDUP_INTERNAL_PLAIN_VALUE_HPP_

#include <type_traits>

#include "dedup/point.hpp"

namespace dedup::internal {

template <typename T>
inline constexpr bool kPlainScalar =
    std::is_arithmetic_v<T> && !std::is_const_v<T> && !std::is_volatile_v<T>;

template <typename T>
inline constexpr bool kPlainValue = kPlainScalar<T>;

// One level only: a point of points is no plain value.
template <typename S>
inline constexpr bool kPlainValue<Point<S>> = kPlainScalar<S>;

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PLAIN_VALUE_HPP_
