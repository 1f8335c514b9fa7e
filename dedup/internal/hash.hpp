// dedup/internal/hash.hpp
//
// Internal: `hash(key)`, the 64-bit hash of a canonical key (see
// canonical_key.hpp). The class table takes the slot from the high 32 bits
// and a tag from the 7 bits below them, so those bits must depend on every
// bit of the key.

#ifndef DEDUP_INTERNAL_HASH_HPP_
#define DEDUP_INTERNAL_HASH_HPP_

#include <cstddef>
#include <cstdint>

#include "dedup/internal/canonical_key.hpp"

namespace dedup::internal {

// The finaliser of MurmurHash3: every output bit depends on every input bit.
constexpr std::uint64_t mix(std::uint64_t k) {
  k ^= k >> 33U;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33U;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33U;
  return k;
}

// A 4-byte key needs only a multiply: its product's high bits depend on all
// of its bits.
inline std::uint64_t hash(std::uint32_t key) { return std::uint64_t{key} * 0x9e3779b97f4a7c15ULL; }
inline std::uint64_t hash(std::uint64_t key) { return mix(key); }
template <std::size_t Bytes>
std::uint64_t hash(const WideKey<Bytes>& key) {
  std::uint64_t h = 0;
  for (const std::uint64_t word : key.words) {
    h = mix(h ^ word) + 0x9e3779b97f4a7c15ULL;
  }
  return h;
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_HASH_HPP_
