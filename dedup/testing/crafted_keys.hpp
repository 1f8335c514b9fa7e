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

// Requires 0 < count, 0 < bits <= 20 and prefix < 2^bits; throws
// std::invalid_argument otherwise. Costs about count * 2^bits hashes where
// the hash is not a bijection to invert.
inline std::vector<std::uint64_t> keys_with_hash_prefix(std::size_t count, unsigned bits,
                                                        std::uint64_t prefix) {
  if (count == 0 || bits == 0 || bits > 20 || prefix >> bits != 0) {
    throw std::invalid_argument(
        "keys_with_hash_prefix: bits must be 1-20, the prefix below 2^bits");
  }
  std::vector<std::uint64_t> keys;
  keys.reserve(count);
#if defined(__SIZEOF_INT128__)
  // The hash multiplies twice, with a fold between: try keys in turn from a
  // start drawn for the prefix.
  std::uint64_t key = std::mt19937_64(prefix * 0x9e3779b97f4a7c15ULL + bits)();
  while (keys.size() < count) {
    if (internal::hash(key, 0) >> (64U - bits) == prefix) {
      keys.push_back(key);
    }
    ++key;
  }
  return keys;
#else
  // The finaliser is a bijection: invert it.
  for (std::size_t j = 0; j < count; ++j) {
    keys.push_back(unmix(prefix << (64U - bits) | static_cast<std::uint64_t>(j)));
  }
  return keys;
#endif
}

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_CRAFTED_KEYS_HPP_
