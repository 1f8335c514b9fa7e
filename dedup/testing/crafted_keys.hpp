// dedup/testing/crafted_keys.hpp
//
// `unmix(y)`: the 8-byte key whose unseeded hash (the murmur finaliser,
// dedup::internal::mix) is `y`, for tests that build keys to collide in a
// table hashed without its seed.

#ifndef DEDUP_TESTING_CRAFTED_KEYS_HPP_
#define DEDUP_TESTING_CRAFTED_KEYS_HPP_

#include <cstdint>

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

constexpr std::uint64_t unmix(std::uint64_t k) {
  k ^= k >> 33U;
  k *= inverse(0xc4ceb9fe1a85ec53ULL);
  k ^= k >> 33U;
  k *= inverse(0xff51afd7ed558ccdULL);
  k ^= k >> 33U;
  return k;
}
static_assert(internal::mix(unmix(0x0123456789abcdefULL)) == 0x0123456789abcdefULL);

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_CRAFTED_KEYS_HPP_
