// dedup/testing/skip_lookups.hpp
//
// Test-only: holds lookups in a ClassTable that start where `skip()` said,
// read a few lookups before (as the first pass reads it), to lookups from
// the home, in a second table fed the same keys: the same slot, or none,
// and the same steps, each time. Shared by the unit tests and the 32-bit
// check, so that both readings of the control bytes (SSE2, and eight bytes
// at a time elsewhere) are held to it.
//
// Each returns "" when every lookup agrees, else what differed first:
//
//   skip_mismatch_when_crowded<Slot>(seed, &skipped)
//       keys looked up about twice each, filling the table, with only two
//       tags, and a tenth of the homes on the table's last slots; `skipped`
//       counts the lookups that started past their home
//   skip_mismatch_at_the_end<Slot>()
//       for every fill of the last 16 slots with keys of one tag, a key of
//       another tag whose home is any of the last 17, so that the window
//       meets the end of the table, full or not

#ifndef DEDUP_TESTING_SKIP_LOOKUPS_HPP_
#define DEDUP_TESTING_SKIP_LOOKUPS_HPP_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/internal/class_table.hpp"
#include "dedup/internal/hashed_passes.hpp"
#include "dedup/internal/memory_resource.hpp"

namespace dedup::testing {

// A key and its hash, as the table is given them.
template <typename Key>
struct KeyLookup {
  Key key;
  std::uint64_t hash;
};

// Whether two lookups of `key` agree: both added it, or both found a slot
// that holds it with the same class.
template <typename Slot, typename Key>
bool same_lookup(const Slot* a, const Slot* b, const Key& key) {
  if ((a == nullptr) != (b == nullptr)) {
    return false;
  }
  if (a == nullptr) {
    return true;
  }
  if constexpr (requires { a->cls; }) {
    return a->key() == key && b->key() == key && a->cls == b->cls;
  } else {
    return a->key() == key && b->key() == key && a->info.last == b->info.last;
  }
}

// Runs `lookups` on both tables, reading skip() kSkipDistance lookups
// ahead, as the first pass does.
template <typename Slot, typename Key>
std::string skipping_lookup_mismatch(std::size_t capacity,
                                     const std::vector<KeyLookup<Key>>& lookups,
                                     std::size_t* skipped) {
  internal::ClassTable<Slot> skipping(internal::pmr::new_delete_resource(), capacity);
  internal::ClassTable<Slot> probing(internal::pmr::new_delete_resource(), capacity);
  std::uint64_t skippingSteps = 0;
  std::uint64_t probingSteps = 0;
  constexpr auto kAhead = static_cast<std::size_t>(internal::kSkipDistance);
  std::vector<std::uint8_t> skips(lookups.size());
  for (std::size_t k = 0; k < lookups.size(); ++k) {
    for (std::size_t ahead = k == 0 ? 0 : k + kAhead; ahead <= k + kAhead && ahead < lookups.size();
         ++ahead) {
      skips[ahead] = skipping.skip(lookups[ahead].hash);
    }
    *skipped += skips[k] != 0 ? 1U : 0U;
    const auto [key, h] = lookups[k];
    const auto position = static_cast<typename Slot::Index>(k);
    const Slot* const a =
        skipping.find_or_add(key, h, Slot::fresh(key, position), skippingSteps, skips[k]);
    const Slot* const b = probing.find_or_add(key, h, Slot::fresh(key, position), probingSteps);
    if (!same_lookup(a, b, key) || skippingSteps != probingSteps) {
      return "lookup " + std::to_string(k) + " (skip " + std::to_string(skips[k]) +
             "): " + (a == nullptr ? "added" : "found") + " after " +
             std::to_string(skippingSteps) + " steps, from the home " +
             (b == nullptr ? "added" : "found") + " after " + std::to_string(probingSteps);
    }
  }
  return "";
}

// A hash whose home is slot `home` of a table of `size` slots, with tag
// bits `tag`.
inline std::uint64_t hash_with_home(std::size_t home, std::size_t size, unsigned tag) {
  const std::uint64_t high = ((std::uint64_t{home} << 32U) + size - 1) / size;
  return high << 32U | std::uint64_t{tag & 0x7fU} << 25U;
}

template <typename Slot>
std::string skip_mismatch_when_crowded(std::uint64_t seed, std::size_t* skipped) {
  using Key = std::remove_cvref_t<decltype(std::declval<const Slot&>().key())>;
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
  return skipping_lookup_mismatch<Slot>(kKeys, lookups, skipped);
}

template <typename Slot>
std::string skip_mismatch_at_the_end() {
  using Key = std::remove_cvref_t<decltype(std::declval<const Slot&>().key())>;
  constexpr std::size_t kCapacity = 100;
  constexpr std::size_t kSlots = kCapacity + kCapacity / 2 + 1;  // as the table takes
  for (std::size_t fill = 0; fill <= 16; ++fill) {
    for (std::size_t home = kSlots - 17; home < kSlots; ++home) {
      std::vector<KeyLookup<Key>> lookups;
      for (std::size_t k = 0; k < fill; ++k) {
        lookups.push_back({static_cast<Key>(k), hash_with_home(kSlots - fill + k, kSlots, 1)});
      }
      lookups.push_back({static_cast<Key>(fill), hash_with_home(home, kSlots, 2)});
      std::size_t skipped = 0;
      const std::string mismatch = skipping_lookup_mismatch<Slot>(kCapacity, lookups, &skipped);
      if (!mismatch.empty()) {
        return std::to_string(fill) + " last slots full, home " + std::to_string(home) + ", " +
               mismatch;
      }
    }
  }
  return "";
}

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_SKIP_LOOKUPS_HPP_
