// dedup/testing/crafted_keys.hpp
//
// `keys_with_hash_prefix(count, bits, prefix)`: distinct 8-byte keys whose
// unseeded hashes (dedup::internal::hash(key, 0)) all begin with the same
// `bits` bits, `prefix`, for tests that build keys to collide in a table
// hashed without its seed.

#ifndef DEDUP_TESTING_CRAFTED_KEYS_HPP_
#define DEDUP_TESTING_CRAFTED_KEYS_HPP_

#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "dedup/internal/hash.hpp"

namespace dedup::testing {

// The multiplicative inverse of an odd number modulo 2^64.
constexpr std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;  // Newton's iteration doubles the correct low bits
  for (int i = 0; i < 6; ++i) {
    x *= 2 - odd * x;
  }
  return x;
}

// The inverse of the murmur finaliser, dedup::internal::mix.
constexpr std::uint64_t unmix(std::uint64_t k) {
  k ^= k >> 33U;
  k *= inverse(0xc4ceb9fe1a85ec53ULL);
  k ^= k >> 33U;
  k *= inverse(0xff51afd7ed558ccdULL);
  k ^= k >> 33U;
  return k;
}
static_assert(internal::mix(unmix(0x0123456789abcdefULL)) == 0x0123456789abcdefULL);

// Requires 0 < count, 0 < bits <= 24, prefix < 2^bits and
// count * 2^bits <= 2^31 (beyond that, no start may be far enough from a
// boundary); throws std::invalid_argument otherwise.
inline std::vector<std::uint64_t> keys_with_hash_prefix(std::size_t count, unsigned bits,
                                                        std::uint64_t prefix) {
  if (count == 0 || bits == 0 || bits > 24 || prefix >> bits != 0 ||
      count > (std::size_t{1} << (31U - bits))) {
    throw std::invalid_argument("keys_with_hash_prefix: no such keys to be found by stride");
  }
  std::vector<std::uint64_t> keys(count);
#if defined(__SIZEOF_INT128__)
  const auto prefix_of = [bits](std::uint64_t key) {
    return internal::hash(key, 0) >> (64U - bits);
  };
  // The hash is the folded product of the key and the golden-ratio constant
  // G. A stride of the Fibonacci number F = 2971215073 moves the product's
  // high word by floor(F * G / 2^64), about 2^30.8, and its low word by
  // F * G mod 2^64, within 2^25.6 of zero: `count` such steps from a
  // start that is not near a boundary change neither word's top bits, nor
  // so their xor's. Starts are drawn until one is far enough from both.
  constexpr std::uint64_t kStride = 2971215073ULL;
  std::mt19937_64 random(prefix * 0x9e3779b97f4a7c15ULL + bits);
  for (;;) {
    const std::uint64_t start = random();
    if (prefix_of(start) != prefix || prefix_of(start + (count - 1) * kStride) != prefix) {
      continue;
    }
    bool shared = true;
    for (std::size_t j = 0; j < count && shared; ++j) {
      keys[j] = start + j * kStride;
      shared = prefix_of(keys[j]) == prefix;
    }
    if (shared) {
      return keys;
    }
  }
#else
  // The finaliser is a bijection: invert it.
  for (std::size_t j = 0; j < count; ++j) {
    keys[j] = unmix(prefix << (64U - bits) | static_cast<std::uint64_t>(j));
  }
  return keys;
#endif
}

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_CRAFTED_KEYS_HPP_
