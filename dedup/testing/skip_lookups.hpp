// dedup/testing/skip_lookups.hpp
//
// Test-only: holds lookups in a ClassTable that start where `skip()` said,
// read a few lookups before (as the first pass reads it), to lookups from
// the home, in a second table fed the same keys: the same slot, or none,
// and the same steps, each time. Shared by the unit tests and the 32-bit
// check, so that both readings of the control bytes (SSE2, and eight bytes
// at a time elsewhere) are held to it.
//
//   skipping_lookup_mismatch<Slot>(capacity, lookups, &skipped)
//       "" when every lookup agrees, else what differed first; `skipped`
//       counts the lookups that started past their home
//   crowded_lookups<Key>(seed)
//       keys looked up about twice each, filling the table, with only two
//       tags, and a tenth of the homes on the table's last slots
//   lookups_at_the_end<Key>(capacity, fill, home)
//       `fill` keys of one tag on the last slots, then a key of another tag
//       whose home is slot `home`, so that the window meets the end

#ifndef DEDUP_TESTING_SKIP_LOOKUPS_HPP_
#define DEDUP_TESTING_SKIP_LOOKUPS_HPP_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dedup/internal/class_table.hpp"
#include "dedup/internal/memory_resource.hpp"

namespace dedup::testing {

// A key and its hash, as the table is given them.
template <typename Key>
struct KeyLookup {
  Key key;
  std::uint64_t hash;
};

// How many lookups ahead the first pass reads skip().
inline constexpr std::size_t kSkipAhead = 8;

template <typename Slot, typename Key>
std::string skipping_lookup_mismatch(std::size_t capacity,
                                     const std::vector<KeyLookup<Key>>& lookups,
                                     std::size_t* skipped) {
  internal::ClassTable<Slot> skipping(internal::pmr::new_delete_resource(), capacity);
  internal::ClassTable<Slot> probing(internal::pmr::new_delete_resource(), capacity);
  std::uint64_t skippingSteps = 0;
  std::uint64_t probingSteps = 0;
  std::vector<std::uint8_t> skips(lookups.size());
  for (std::size_t k = 0; k < lookups.size(); ++k) {
    for (std::size_t ahead = k == 0 ? 0 : k + kSkipAhead;
         ahead <= k + kSkipAhead && ahead < lookups.size(); ++ahead) {
      skips[ahead] = skipping.skip(lookups[ahead].hash);
    }
    *skipped += skips[k] != 0 ? 1U : 0U;
    const auto [key, h] = lookups[k];
    const auto position = static_cast<typename Slot::Index>(k);
    const Slot* const a =
        skipping.find_or_add(key, h, Slot::fresh(key, position, position), skippingSteps, skips[k]);
    const Slot* const b =
        probing.find_or_add(key, h, Slot::fresh(key, position, position), probingSteps);
    bool same = (a == nullptr) == (b == nullptr) && skippingSteps == probingSteps;
    if (same && a != nullptr) {
      if constexpr (requires { a->cls; }) {
        same = a->key() == key && b->key() == key && a->cls == b->cls;
      } else {
        same = a->key() == key && b->key() == key && a->info.last == b->info.last;
      }
    }
    if (!same) {
      return "lookup " + std::to_string(k) + " (skip " + std::to_string(skips[k]) +
             "): " + (a == nullptr ? "added" : "found") + " after " +
             std::to_string(skippingSteps) + " steps, from the home " +
             (b == nullptr ? "added" : "found") + " after " + std::to_string(probingSteps);
    }
  }
  return "";
}

// A hash whose home is slot `slot` of a table of `size` slots, with tag
// bits `tag`.
inline std::uint64_t hash_with_home(std::size_t slot, std::size_t size, unsigned tag) {
  const std::uint64_t high = ((std::uint64_t{slot} << 32U) + size - 1) / size;
  return high << 32U | std::uint64_t{tag & 0x7fU} << 25U;
}

// The slots of a table for `capacity` keys.
inline std::size_t table_slots(std::size_t capacity) { return capacity + capacity / 2 + 1; }

// 3000 keys for a table of 3000.
template <typename Key>
std::vector<KeyLookup<Key>> crowded_lookups(std::uint64_t seed) {
  constexpr std::size_t kKeys = 3000;
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> hashes(kKeys);
  for (std::uint64_t& h : hashes) {
    const std::uint64_t high = random() % 10 == 0
                                   ? 0xffffffffU - random() % (std::uint64_t{1} << 24U)
                                   : random() % (std::uint64_t{1} << 32U);
    h = high << 32U | (random() % 2) << 25U;
  }
  std::vector<KeyLookup<Key>> lookups;
  for (std::size_t k = 0; k < 2 * kKeys; ++k) {
    const auto key = k < kKeys ? k : static_cast<std::size_t>(random() % kKeys);
    lookups.push_back({static_cast<Key>(key), hashes[key]});
  }
  std::shuffle(lookups.begin(), lookups.end(), random);
  return lookups;
}

template <typename Key>
std::vector<KeyLookup<Key>> lookups_at_the_end(std::size_t capacity, std::size_t fill,
                                               std::size_t home) {
  const std::size_t size = table_slots(capacity);
  std::vector<KeyLookup<Key>> lookups;
  for (std::size_t k = 0; k < fill; ++k) {
    lookups.push_back({static_cast<Key>(k), hash_with_home(size - fill + k, size, 1)});
  }
  lookups.push_back({static_cast<Key>(fill), hash_with_home(home, size, 2)});
  return lookups;
}

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_SKIP_LOOKUPS_HPP_
