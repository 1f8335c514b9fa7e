// dedup/internal/key_sort.hpp
//
// Internal: `sort_by_key`, a stable least-significant-digit radix sort of
// (canonical key, position) pairs, by which the ordered method groups plain
// values (see ordered_lookup.hpp): one pass counts every byte of every key,
// then one pass moves the pairs for each byte whose values are not all the
// same, so that a byte that no key changes (the high bytes of small
// integers, the padding of a wide key) costs nothing. The order is that of
// the keys' bytes, not of the values: it only has to bring equal keys
// together, in the order their pairs came.

#ifndef DEDUP_INTERNAL_KEY_SORT_HPP_
#define DEDUP_INTERNAL_KEY_SORT_HPP_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"

namespace dedup::internal {

// A key, stored as the table stores it (an 8-byte key as two 4-byte words,
// so that a pair with an `int` position takes 12 bytes), and a position.
template <typename Key, typename Index>
struct KeyedPosition {
  StoredKey<Key> stored;
  Index position;
  [[nodiscard]] Key key() const { return std::bit_cast<Key>(stored); }
};

// The bytes of a key, by which it is sorted.
template <typename Key>
struct KeyBytes {
  static constexpr std::size_t kCount = sizeof(Key);
  static unsigned at(const Key& key, std::size_t b) {
    return static_cast<unsigned>(key >> (8U * b)) & 0xffU;
  }
};
template <std::size_t Bytes>
struct KeyBytes<WideKey<Bytes>> {
  static constexpr std::size_t kCount = 8 * ((Bytes + 7) / 8);
  static unsigned at(const WideKey<Bytes>& key, std::size_t b) {
    return static_cast<unsigned>(key.words.data()[b / 8] >> (8U * (b % 8))) & 0xffU;
  }
};

// How many counts sort_by_key needs beside its two arrays.
template <typename Key>
inline constexpr std::size_t kKeySortCounts = KeyBytes<Key>::kCount * 256;

// Sorts `items[0, m)` by key, keeping the order of equal keys, with `spare`
// (room for m pairs) as the other array and `counts` (kKeySortCounts<Key>
// of them) for the histograms; returns the array that holds the result,
// `items` or `spare`.
template <typename Key, typename Index>
KeyedPosition<Key, Index>* sort_by_key(KeyedPosition<Key, Index>* items,
                                       KeyedPosition<Key, Index>* spare, std::size_t m,
                                       std::size_t* counts) {
  using Bytes = KeyBytes<Key>;
  std::fill(counts, counts + kKeySortCounts<Key>, std::size_t{0});
  for (std::size_t i = 0; i < m; ++i) {
    const Key key = items[i].key();
    for (std::size_t b = 0; b < Bytes::kCount; ++b) {
      ++counts[b * 256 + Bytes::at(key, b)];
    }
  }
  for (std::size_t b = 0; b < Bytes::kCount; ++b) {
    std::size_t* const count = counts + b * 256;
    if (std::find(count, count + 256, m) != count + 256) {
      continue;  // every key has the same byte here
    }
    std::size_t start = 0;
    for (std::size_t d = 0; d < 256; ++d) {
      start += std::exchange(count[d], start);
    }
    for (std::size_t i = 0; i < m; ++i) {
      spare[count[Bytes::at(items[i].key(), b)]++] = items[i];
    }
    std::swap(items, spare);
  }
  return items;
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_KEY_SORT_HPP_
