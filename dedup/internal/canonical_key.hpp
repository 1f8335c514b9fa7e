// dedup/internal/canonical_key.hpp
//
// Internal: `CanonicalKey<T>::key(value)`, the canonical bits of a plain
// value (an arithmetic type or a `Point` of one) as a key: two values that
// are not NaN, and have no NaN coordinate, have equal keys exactly when they
// are `==`. Floating-point zeros are made positive, and the padding of an x87
// `long double` (its bytes past the 10th) plays no part. A key fits an
// unsigned integer of 4 or 8 bytes when the value's bits do, else it is a
// `WideKey` of 64-bit words.

#ifndef DEDUP_INTERNAL_CANONICAL_KEY_HPP_
#define DEDUP_INTERNAL_CANONICAL_KEY_HPP_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dedup/point.hpp"

namespace dedup::internal {

// How many leading bytes of an arithmetic value carry it. The x87 extended
// long double fills 10 bytes of its 12 or 16; the rest is padding, whose
// contents are unspecified.
template <typename S>
constexpr std::size_t value_bytes() {
  if constexpr (std::is_floating_point_v<S>) {
    static_assert(std::numeric_limits<S>::is_iec559 || std::numeric_limits<S>::digits == 64,
                  "floating-point format without a known layout");
    if constexpr (std::numeric_limits<S>::digits == 64) {
      return 10;
    }
  }
  return sizeof(S);
}

// The scalars a value is made of: itself, or a point's two coordinates, read
// without an accessor (a `Point` of an arithmetic type is a trivially
// copyable, standard-layout pair of its fields, `x` first).
template <typename T>
struct Scalars {
  using Scalar = T;
  static constexpr std::size_t kCount = 1;
  static std::array<T, 1> of(const T& value) { return {value}; }
};

template <typename S>
struct Scalars<Point<S>> {
  using Scalar = S;
  static constexpr std::size_t kCount = 2;
  static std::array<S, 2> of(const Point<S>& point) {
    static_assert(std::is_trivially_copyable_v<Point<S>> && std::is_standard_layout_v<Point<S>> &&
                      sizeof(Point<S>) == 2 * sizeof(S),
                  "Point must be exactly its two coordinates");
    return std::bit_cast<std::array<S, 2>>(point);
  }
};

template <std::size_t Bytes>
struct WideKey {
  std::array<std::uint64_t, (Bytes + 7) / 8> words;
  bool operator==(const WideKey&) const = default;
};

template <std::size_t Bytes>
using UnsignedOfSize = std::conditional_t<
    Bytes == 1, std::uint8_t,
    std::conditional_t<Bytes == 2, std::uint16_t,
                       std::conditional_t<Bytes == 4, std::uint32_t, std::uint64_t>>>;

template <typename T>
struct CanonicalKey {
  using Scalar = typename Scalars<T>::Scalar;
  static constexpr std::size_t kScalarBytes = value_bytes<Scalar>();
  static constexpr std::size_t kBytes = kScalarBytes * Scalars<T>::kCount;
  static constexpr bool kNarrow = kBytes <= 8 && kScalarBytes == sizeof(Scalar);
  using Key = std::conditional_t<kBytes <= 4, std::uint32_t,
                                 std::conditional_t<kBytes <= 8, std::uint64_t, WideKey<kBytes>>>;

  static Key key(const T& value) {
    const auto scalars = Scalars<T>::of(value);
    if constexpr (kNarrow) {
      Key key = 0;
      unsigned shift = 0;
      for (const Scalar scalar : scalars) {
        key |= static_cast<Key>(static_cast<Key>(narrow_bits(scalar)) << shift);
        shift += 8U * sizeof(Scalar);
      }
      return key;
    } else {
      Key key{};
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the key's bytes
      auto* bytes = reinterpret_cast<unsigned char*>(&key);
      for (const Scalar scalar : scalars) {
        const Scalar canonicalScalar = canonical(scalar);
        std::memcpy(bytes, &canonicalScalar, kScalarBytes);
        bytes += kScalarBytes;
      }
      return key;
    }
  }

 private:
  // The bits of a narrow scalar; a floating-point zero loses its sign. An
  // IEEE value is a zero exactly when all its bits but the sign are clear:
  // integer operations with no branch (zeros can be frequent and
  // unpredictable).
  static auto narrow_bits(Scalar scalar) {
    using Bits = UnsignedOfSize<sizeof(Scalar)>;
    auto bits = std::bit_cast<Bits>(scalar);
    if constexpr (std::is_floating_point_v<Scalar>) {
      const Bits magnitude = static_cast<Bits>(bits << 1U);
      bits = magnitude == 0 ? Bits{0} : bits;
    }
    return bits;
  }

  // A wide floating-point scalar with a canonical zero. Adding zero to any
  // other value is exact, and brings an x87 pseudo-denormal to the normal
  // form it compares equal to. The zero test is for the zeros: rounding
  // toward negative infinity makes -0 + 0 a negative zero.
  static Scalar canonical(Scalar scalar) {
    if constexpr (std::is_floating_point_v<Scalar>) {
      return scalar == Scalar(0) ? Scalar(0) : scalar + Scalar(0);
    } else {
      return scalar;
    }
  }
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_CANONICAL_KEY_HPP_
