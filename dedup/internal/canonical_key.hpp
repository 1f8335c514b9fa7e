// dedup/internal/canonical_key.hpp
//
// Internal: `CanonicalKey<T>::key(value)`, the canonical bits of a value
// keyed by its bits (an arithmetic type, or a `Point`, pair, tuple or array
// of one) as a key: two values that are not NaN, and have no NaN member,
// have equal keys exactly when they are `==`. Floating-point zeros are made
// positive, x87 pseudo-denormals take their normal form, and the padding of
// an x87 `long double` (its bytes past the 10th) plays no part; all by
// integer operations, so that the key does not depend on the floating-point
// environment, except where that environment compares denormals as zero:
// `CanonicalKey<T, true>` is the key for it. A key fits an unsigned integer
// of 4 or 8 bytes when the value's bits do, else it is a `WideKey` of
// 64-bit words.

#ifndef DEDUP_INTERNAL_CANONICAL_KEY_HPP_
#define DEDUP_INTERNAL_CANONICAL_KEY_HPP_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dedup/internal/plain_value.hpp"
#include "dedup/point.hpp"

namespace dedup::internal {

// How many leading bytes of an arithmetic value carry it. The x87 extended
// long double fills 10 bytes of its 12 or 16; the rest is padding, whose
// contents are unspecified.
template <typename S>
constexpr std::size_t value_bytes() {
  if constexpr (std::is_floating_point_v<S>) {
    static_assert(kKnownFloat<S>, "floating-point format without a known layout");
    if constexpr (std::numeric_limits<S>::digits == 64) {
      return 10;
    }
  }
  return sizeof(S);
}

// Whether `S` is IEEE single or double, the formats whose denormals a
// floating-point environment can compare as zero (x86's DAZ, set by
// -ffast-math).
template <typename S>
inline constexpr bool kFlushableFloat =
    std::is_floating_point_v<S>&& std::numeric_limits<S>::is_iec559 &&
    (std::numeric_limits<S>::digits == 24 || std::numeric_limits<S>::digits == 53);

// Whether the environment the call runs in compares the denormals of `S` as
// zero. A volatile read, so that the comparison is made at run time, in that
// environment.
template <typename S>
bool denormals_compare_as_zero() {
  if constexpr (kFlushableFloat<S>) {
    const volatile S tiny = std::numeric_limits<S>::denorm_min();
    return tiny == S(0);
  } else {
    return false;
  }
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

// The members of a pair, tuple or array of one scalar type, by value.
template <typename S>
struct Scalars<std::pair<S, S>> {
  using Scalar = S;
  static constexpr std::size_t kCount = 2;
  static std::array<S, 2> of(const std::pair<S, S>& pair) { return {pair.first, pair.second}; }
};

template <typename S, typename... Ss>
struct Scalars<std::tuple<S, Ss...>> {
  using Scalar = S;
  static constexpr std::size_t kCount = 1 + sizeof...(Ss);
  static std::array<S, kCount> of(const std::tuple<S, Ss...>& tuple) {
    return std::apply([](const auto&... members) { return std::array<S, kCount>{members...}; },
                      tuple);
  }
};

template <typename S, std::size_t N>
struct Scalars<std::array<S, N>> {
  using Scalar = S;
  static constexpr std::size_t kCount = N;
  static std::array<S, N> of(const std::array<S, N>& array) { return array; }
};

template <std::size_t Bytes>
struct WideKey {
  std::array<std::uint64_t, (Bytes + 7) / 8> words;
  // Word by word, without a branch: std::array's == can end in a call to
  // memcmp, which measured slow for 16-byte points.
  friend bool operator==(const WideKey& a, const WideKey& b) {
    std::uint64_t differ = 0;
    const std::uint64_t* const x = a.words.data();
    const std::uint64_t* const y = b.words.data();
    for (std::size_t w = 0; w < a.words.size(); ++w) {
      differ |= x[w] ^ y[w];
    }
    return differ == 0;
  }
  // Word by word, written out: libc++ 14's std::array has no operator<=>.
  friend bool operator<(const WideKey& a, const WideKey& b) {
    return std::lexicographical_compare(a.words.begin(), a.words.end(), b.words.begin(),
                                        b.words.end());
  }
};

template <std::size_t Bytes>
using UnsignedOfSize = std::conditional_t<
    Bytes == 1, std::uint8_t,
    std::conditional_t<Bytes == 2, std::uint16_t,
                       std::conditional_t<Bytes == 4, std::uint32_t, std::uint64_t>>>;

// `kFlush`: denormals count as zeros, for an environment in which they
// compare so (see denormals_compare_as_zero).
template <typename T, bool kFlush = false>
struct CanonicalKey {
  using Scalar = typename Scalars<T>::Scalar;
  static constexpr std::size_t kScalarBytes = value_bytes<Scalar>();
  static constexpr std::size_t kBytes = kScalarBytes * Scalars<T>::kCount;
  static constexpr bool kNarrow = kBytes <= 8 && kScalarBytes == sizeof(Scalar);
  using Key = std::conditional_t<kBytes <= 4, std::uint32_t,
                                 std::conditional_t<kBytes <= 8, std::uint64_t, WideKey<kBytes>>>;

  static Key key(const T& value) {
    const auto scalars = Scalars<T>::of(value);
    if constexpr (kNarrow && Scalars<T>::kCount == 1) {
      return static_cast<Key>(scalar_bits(scalars[0]));
    } else if constexpr (kNarrow) {
      Key key = 0;
      unsigned shift = 0;
      for (const Scalar scalar : scalars) {
        key |= static_cast<Key>(static_cast<Key>(scalar_bits(scalar)) << shift);
        shift += 8U * sizeof(Scalar);
      }
      return key;
    } else {
      Key key{};
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the key's bytes
      auto* bytes = reinterpret_cast<unsigned char*>(&key);
      for (const Scalar scalar : scalars) {
        const auto bits = scalar_bits(scalar);
        std::memcpy(bytes, &bits, kScalarBytes);
        bytes += kScalarBytes;
      }
      return key;
    }
  }

 private:
  using Limits = std::numeric_limits<Scalar>;

  // The canonical bits of a scalar, by integer operations alone: no
  // floating-point arithmetic, whose result the environment can change
  // (rounding direction, x87 precision control, flushing to zero), and no
  // branch (zeros can be frequent and unpredictable).
  static auto scalar_bits(Scalar scalar) {
    if constexpr (!std::is_floating_point_v<Scalar>) {
      if constexpr (sizeof(Scalar) <= 8) {
        return std::bit_cast<UnsignedOfSize<sizeof(Scalar)>>(scalar);
      } else {
        return std::bit_cast<std::array<unsigned char, sizeof(Scalar)>>(scalar);
      }
    } else if constexpr (Limits::digits == 64) {
      return x87_bits(scalar);
    } else if constexpr (sizeof(Scalar) <= 8) {
      return ieee_bits(scalar);
    } else {
      return quad_bits(scalar);
    }
  }

  // IEEE single or double: a zero, which is all bits but the sign clear,
  // loses its sign; with kFlush, so does a denormal, which has a zero
  // exponent.
  static auto ieee_bits(Scalar scalar) {
    using Bits = UnsignedOfSize<sizeof(Scalar)>;
    constexpr unsigned kMantissaBits = Limits::digits - 1;
    constexpr Bits kSign = Bits{1} << (8U * sizeof(Scalar) - 1U);
    constexpr Bits kExponent = static_cast<Bits>(kSign - (Bits{1} << kMantissaBits));
    const auto bits = std::bit_cast<Bits>(scalar);
    const Bits magnitude = kFlush ? static_cast<Bits>(bits & kExponent)
                                  : static_cast<Bits>(bits & static_cast<Bits>(~kSign));
    return magnitude == 0 ? Bits{0} : bits;
  }

  // x87 extended: a 64-bit significand with an explicit integer bit, then 15
  // bits of exponent and the sign. A zero loses its sign. A pseudo-denormal
  // (exponent 0, integer bit set) equals the normal number of exponent 1
  // with the same significand, and is written so. The x87 unit has no DAZ.
  static std::array<unsigned char, 10> x87_bits(Scalar scalar) {
    static_assert(std::endian::native == std::endian::little, "x87 values are little-endian");
    std::array<unsigned char, sizeof(Scalar)> raw{};
    std::memcpy(raw.data(), &scalar, sizeof(Scalar));
    std::uint64_t significand = 0;
    std::uint16_t signAndExponent = 0;
    std::memcpy(&significand, raw.data(), 8);
    std::memcpy(&signAndExponent, raw.data() + 8, 2);
    const bool zeroExponent = (signAndExponent & 0x7fffU) == 0;
    if (zeroExponent && significand == 0) {
      signAndExponent = 0;
    } else if (zeroExponent && (significand >> 63U) != 0) {
      signAndExponent = static_cast<std::uint16_t>(signAndExponent | 1U);
    }
    std::array<unsigned char, 10> bits{};
    std::memcpy(bits.data(), &significand, 8);
    std::memcpy(bits.data() + 8, &signAndExponent, 2);
    return bits;
  }

  // IEEE quad: a zero loses its sign.
  static std::array<std::uint64_t, 2> quad_bits(Scalar scalar) {
    auto words = std::bit_cast<std::array<std::uint64_t, 2>>(scalar);
    const std::size_t high = std::endian::native == std::endian::little ? 1 : 0;
    if ((words[high] << 1U) == 0 && words[1 - high] == 0) {
      words[high] = 0;
    }
    return words;
  }
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_CANONICAL_KEY_HPP_
