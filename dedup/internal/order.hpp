// dedup/internal/order.hpp
//
// Internal: `kOrdered<T>` and `OrderLess`, a strict weak order on the values
// of the types whose order the library knows to agree with `==`: two values
// that are `==` are equivalent in it, and two that are equivalent are `==`,
// unless one holds a NaN, which equals nothing. Plain values are ordered by
// their canonical keys (see canonical_key.hpp), standard strings and string
// views by their characters, and pairs, tuples, arrays and `Point`s of such
// types lexicographically. The table's ordered method (hashed_passes.hpp)
// sorts by it when a hash collides too often.

#ifndef DEDUP_INTERNAL_ORDER_HPP_
#define DEDUP_INTERNAL_ORDER_HPP_

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/point.hpp"

namespace dedup::internal {

template <typename T>
inline constexpr bool kOrdered = kPlainValue<T> || kStandardString<T>;
template <typename A, typename B>
inline constexpr bool kOrdered<std::pair<A, B>> = kOrdered<A>&& kOrdered<B>;
template <typename... Ts>
inline constexpr bool kOrdered<std::tuple<Ts...>> = (kOrdered<Ts> && ...);
template <typename E, std::size_t N>
inline constexpr bool kOrdered<std::array<E, N>> = kOrdered<E>;
template <typename S>
inline constexpr bool kOrdered<Point<S>> = kOrdered<S>;

// `flush`: denormals count as zeros, for an environment in which they
// compare so.
struct OrderLess {
  bool flush = false;

  template <typename T>
  requires kOrdered<T>
  bool operator()(const T& a, const T& b) const {
    if constexpr (kPlainValue<T>) {
      return flush ? CanonicalKey<T, true>::key(a) < CanonicalKey<T, true>::key(b)
                   : CanonicalKey<T>::key(a) < CanonicalKey<T>::key(b);
    } else if constexpr (kStandardString<T>) {
      return a < b;
    } else if constexpr (requires { PointAccess::x(a); }) {
      return lexicographic(std::forward_as_tuple(PointAccess::x(a), PointAccess::y(a)),
                           std::forward_as_tuple(PointAccess::x(b), PointAccess::y(b)));
    } else if constexpr (requires { std::tuple_size<T>::value; }) {
      return lexicographic(a, b);
    }
  }

 private:
  template <std::size_t I = 0, typename Tuple>
  [[nodiscard]] bool lexicographic(const Tuple& a, const Tuple& b) const {
    if constexpr (I == std::tuple_size_v<Tuple>) {
      return false;
    } else {
      const auto& x = std::get<I>(a);
      const auto& y = std::get<I>(b);
      if ((*this)(x, y)) {
        return true;
      }
      if ((*this)(y, x)) {
        return false;
      }
      return lexicographic<I + 1>(a, b);
    }
  }
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_ORDER_HPP_
