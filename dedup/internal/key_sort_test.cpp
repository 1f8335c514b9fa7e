#include "dedup/internal/key_sort.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <type_traits>
#include <vector>

#include "dedup/internal/canonical_key.hpp"

namespace {

using dedup::internal::KeyedPosition;
using dedup::internal::kKeySortCounts;
using dedup::internal::sort_by_key;
using dedup::internal::StoredKey;
using dedup::internal::WideKey;

template <typename Key>
class KeySortTest : public ::testing::Test {};

using Keys = ::testing::Types<std::uint32_t, std::uint64_t, WideKey<10>, WideKey<16>>;
TYPED_TEST_SUITE(KeySortTest, Keys);

// A key whose every byte comes from `bits`, or, with `narrow`, one that
// differs from others in its lowest byte alone.
template <typename Key>
Key make_key(std::uint64_t bits, bool narrow) {
  if constexpr (std::is_integral_v<Key>) {
    return static_cast<Key>(narrow ? 0x5a5a5a5a5a5a5a00ULL | (bits & 0xffU) : bits);
  } else {
    Key key{};
    for (std::size_t w = 0; w < key.words.size(); ++w) {
      key.words.data()[w] = narrow ? (w == 0 ? bits & 0xffU : 0x5a5a5a5aULL) : bits * (w + 3) + w;
    }
    if constexpr (std::is_same_v<Key, WideKey<10>>) {
      key.words[1] &= 0xffffU;  // as in a canonical key: the padding is zero
    }
    return key;
  }
}

// Random keys with repeats, in input order: the sort brings equal keys
// together (each key in one run), keeps their input order (positions
// ascending within a run), and loses or makes up no pair. With keys that
// differ in one byte, every other byte's pass is skipped, with the same
// guarantees; 0 and 1 pairs sort to themselves.
TYPED_TEST(KeySortTest, BringsEqualKeysTogetherInInputOrder) {
  using Key = TypeParam;
  using Item = KeyedPosition<Key, int>;
  struct Case {
    const char* name;
    int size;
    int distinct;
    bool narrow;
  };
  for (const Case& c :
       {Case{"empty", 0, 1, false}, Case{"one", 1, 1, false}, Case{"repeats", 5000, 700, false},
        Case{"all distinct", 3000, 3000, false}, Case{"one byte differs", 4000, 200, true}}) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(11);
    std::vector<std::uint64_t> pool(static_cast<std::size_t>(c.distinct));
    for (std::uint64_t& bits : pool) {
      bits = random();
    }
    std::vector<Item> items;
    std::vector<std::uint64_t> bitsAt;
    for (int i = 0; i < c.size; ++i) {
      const std::uint64_t bits = pool[random() % pool.size()];
      items.push_back(Item{std::bit_cast<StoredKey<Key>>(make_key<Key>(bits, c.narrow)), i});
      bitsAt.push_back(c.narrow ? bits & 0xffU : bits);
    }
    std::vector<Item> spare(items.size());
    std::vector<std::size_t> counts(kKeySortCounts<Key>);
    const Item* const sorted = sort_by_key(items.data(), spare.data(), items.size(), counts.data());
    std::map<std::uint64_t, int> runOf;  // the run each key's pairs form
    std::vector<bool> seen(items.size());
    int runs = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const int position = sorted[k].position;
      ASSERT_GE(position, 0);
      ASSERT_LT(position, c.size);
      EXPECT_FALSE(seen[static_cast<std::size_t>(position)]) << "pair " << position << " twice";
      seen[static_cast<std::size_t>(position)] = true;
      const bool sameKey = k > 0 && sorted[k].key() == sorted[k - 1].key();
      if (sameKey) {
        EXPECT_LT(sorted[k - 1].position, position) << "equal keys out of input order";
      } else {
        ++runs;
      }
      const auto run = runOf.try_emplace(bitsAt[static_cast<std::size_t>(position)], runs).first;
      EXPECT_EQ(run->second, runs) << "a key in two runs";
      EXPECT_TRUE(sorted[k].key() ==
                  make_key<Key>(bitsAt[static_cast<std::size_t>(position)], c.narrow));
    }
    EXPECT_EQ(static_cast<std::size_t>(runs), runOf.size());
  }
}

}  // namespace
