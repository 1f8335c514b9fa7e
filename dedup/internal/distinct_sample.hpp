// dedup/internal/distinct_sample.hpp
//
// Internal: `sample_hashes_mostly_distinct(n, hash_at)`, a guess, from the
// hashes of kSampled elements spread evenly over n, whether most of the n
// elements are distinct: at least kSampledDistinct of the sampled hashes
// are. The lookups size their tables and take huge pages by it, for speed
// alone: a wrong guess costs time, never a result.

#ifndef DEDUP_INTERNAL_DISTINCT_SAMPLE_HPP_
#define DEDUP_INTERNAL_DISTINCT_SAMPLE_HPP_

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace dedup::internal {

inline constexpr std::size_t kSampled = 64;
inline constexpr std::size_t kSampledDistinct = 48;

// `hash_at(k)` is the hash of element k. Requires kSampled <= n.
template <typename HashAt>
bool sample_hashes_mostly_distinct(std::size_t n, HashAt hash_at) {
  assert(n >= kSampled && "enough elements to sample");
  std::array<std::uint64_t, kSampled> hashes{};
  for (std::size_t k = 0; k < kSampled; ++k) {
    hashes.at(k) = hash_at(k * (n / kSampled));
  }
  std::sort(hashes.begin(), hashes.end());
  return static_cast<std::size_t>(std::unique(hashes.begin(), hashes.end()) - hashes.begin()) >=
         kSampledDistinct;
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_DISTINCT_SAMPLE_HPP_
