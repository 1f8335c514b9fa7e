// dedup/testing/same_bits.hpp
//
// Test-only: `same_bits`, true when two values of arithmetic types, or
// Points, pairs, tuples or arrays of one, hold the very same value bits.
// Unlike `==`, it tells -0.0 from 0.0 and one NaN from another, and a NaN
// equals itself. The padding of an x87 long double (its bytes past the 10th)
// is left out.
//
// Example:
//
//   same_bits(-0.0, 0.0);  // false
//   same_bits(nan, nan);   // true

#ifndef DEDUP_TESTING_SAME_BITS_HPP_
#define DEDUP_TESTING_SAME_BITS_HPP_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dedup/dedup.hpp"
#include "dedup/internal/canonical_key.hpp"

namespace dedup::testing {

template <typename S>
requires std::is_arithmetic_v<S>
bool same_bits(const S& a, const S& b) {
  std::size_t size = sizeof(S);
  if constexpr (std::is_same_v<S, long double> && std::numeric_limits<long double>::digits == 64) {
    size = 10;
  }
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c): bits on
  // purpose
  return std::memcmp(&a, &b, size) == 0;
}

// Points, and pairs, tuples and arrays of one arithmetic type, member by
// member.
template <typename T>
requires(!std::is_arithmetic_v<T>) bool same_bits(const T& a, const T& b) {
  const auto left = internal::Scalars<T>::of(a);
  const auto right = internal::Scalars<T>::of(b);
  return std::equal(left.begin(), left.end(), right.begin(),
                    [](const auto& x, const auto& y) { return same_bits(x, y); });
}

// Whole arrays, element by element.
template <typename T>
bool same_bits(const T* a, const T* b, int length) {
  return std::equal(a, a + length, b,
                    [](const T& left, const T& right) { return same_bits(left, right); });
}

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_SAME_BITS_HPP_
