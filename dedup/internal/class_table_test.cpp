#include "dedup/internal/class_table.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/internal/scratch_array.hpp"
#include "dedup/testing/recording_resource.hpp"
#include "dedup/testing/skip_lookups.hpp"

namespace {

using dedup::internal::ClassTable;
using dedup::internal::DenseSlot;
using dedup::internal::InSlot;
using dedup::internal::ScratchArray;
using dedup::testing::RecordingResource;
using dedup::testing::skip_mismatch_at_the_end;
using dedup::testing::skip_mismatch_when_crowded;

// A hash whose high 32 bits put every key in the table's last slot, so that
// probes run from there and wrap around to slot 0.
constexpr std::uint64_t kLastSlot = 0xffffffff00000000ULL;

template <typename Slot>
class ClassTableTest : public ::testing::Test {};

using Layouts =
    ::testing::Types<DenseSlot<std::uint32_t>, DenseSlot<std::uint64_t>, InSlot<std::uint64_t>>;
TYPED_TEST_SUITE(ClassTableTest, Layouts);

// n keys, every one on the same home slot and so on one long probe: each is
// added once, then found, with what was stored for it, by find_or_add and
// by find; the k-th key is k slots past its home, and find_or_add counts
// those steps.
TYPED_TEST(ClassTableTest, FindsEveryKeyAlongOneWrappingProbe) {
  using Slot = TypeParam;
  using Key = std::remove_cvref_t<decltype(std::declval<const Slot&>().key())>;
  constexpr int kKeys = 40;
  RecordingResource scratch;
  {
    ClassTable<Slot> table(&scratch, kKeys);
    std::uint64_t steps = 0;
    for (int k = 0; k < kKeys; ++k) {
      const auto key = Key{1000} + static_cast<Key>(k);
      EXPECT_EQ(table.find_or_add(key, kLastSlot, Slot::fresh(key, k), steps), nullptr);
    }
    EXPECT_EQ(steps, std::uint64_t{kKeys} * (kKeys - 1) / 2);
    for (int k = 0; k < kKeys; ++k) {
      SCOPED_TRACE("key " + std::to_string(k));
      const auto key = Key{1000} + static_cast<Key>(k);
      const Slot* added = table.find_or_add(key, kLastSlot, Slot::fresh(key, -1), steps);
      ASSERT_NE(added, nullptr);
      const Slot& found = table.find(key, kLastSlot);
      EXPECT_EQ(&found, added);
      EXPECT_TRUE(found.key() == key);
      if constexpr (requires { found.cls; }) {
        EXPECT_EQ(found.cls, k);
      } else {
        EXPECT_EQ(found.info.last, k);
        EXPECT_EQ(found.info.count, 1);
      }
    }
  }
  EXPECT_EQ(scratch.requests(), 2);
  EXPECT_EQ(scratch.blocks(), 0U);
  EXPECT_EQ(scratch.mismatched_releases(), 0);
}

// Lookups that start where skip() said find what lookups from the home
// find, with the same steps: over crowded homes and keys that share tags,
// and where the window meets the end of the table, full or not.
TYPED_TEST(ClassTableTest, LookupsFromWhereSkipSaidFindWhatLookupsFromTheHomeFind) {
  using Slot = TypeParam;
  for (const std::uint64_t seed : {99U, 7U}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::size_t skipped = 0;
    EXPECT_EQ(skip_mismatch_when_crowded<Slot>(seed, &skipped), "");
    EXPECT_GT(skipped, 600U);
  }
  EXPECT_EQ(skip_mismatch_at_the_end<Slot>(), "");
}

// Keys that share a tag and differ only in the slot they hash to are told
// apart by the key itself.
TEST(ClassTable, TellsKeysWithTheSameTagApart) {
  RecordingResource scratch;
  ClassTable<DenseSlot<std::uint32_t>> table(&scratch, 8);
  std::uint64_t steps = 0;
  for (std::uint32_t key = 0; key < 8; ++key) {
    EXPECT_EQ(table.find_or_add(key, 0, DenseSlot<std::uint32_t>::fresh(key, 0), steps), nullptr);
  }
  for (std::uint32_t key = 0; key < 8; ++key) {
    EXPECT_TRUE(table.find(key, 0).key() == key);
  }
}

#ifndef NDEBUG
// A broken invariant stops a debug build at once instead of probing for
// ever: a key missing from a full table, and a key added past the room.
TEST(ClassTableDeathTest, ProbingStopsOnABrokenInvariant) {
  const auto fill = [](ClassTable<DenseSlot<std::uint32_t>>& table) {
    for (std::uint32_t key = 0; key < 4; ++key) {  // room for 2, 4 slots
      std::uint64_t steps = 0;
      static_cast<void>(table.find_or_add(key, 0, DenseSlot<std::uint32_t>::fresh(key, 0), steps));
    }
  };
  EXPECT_DEATH(
      {
        ClassTable<DenseSlot<std::uint32_t>> table(dedup::internal::pmr::new_delete_resource(), 2);
        fill(table);
        static_cast<void>(table.find(std::uint32_t{99}, 0));
      },
      "not in the table");
  EXPECT_DEATH(
      {
        ClassTable<DenseSlot<std::uint32_t>> table(dedup::internal::pmr::new_delete_resource(), 2);
        fill(table);
        std::uint64_t steps = 0;
        static_cast<void>(
            table.find_or_add(std::uint32_t{99}, 0, DenseSlot<std::uint32_t>::fresh(99, 0), steps));
      },
      "the table is full");
}
#endif

TEST(ScratchArray, ReturnsItsBlockWithTheSizeAndAlignmentItAskedFor) {
  RecordingResource scratch;
  {
    const ScratchArray<double> array(&scratch, 1000);
    EXPECT_NE(array.data(), nullptr);
    EXPECT_EQ(scratch.outstanding(), 1000 * sizeof(double));
  }
  EXPECT_EQ(scratch.requests(), 1);
  EXPECT_EQ(scratch.blocks(), 0U);
  EXPECT_EQ(scratch.mismatched_releases(), 0);
}

TEST(ScratchArray, AnEmptyArrayAsksForNothing) {
  RecordingResource scratch;
  {
    const ScratchArray<double> array(&scratch, 0);
    EXPECT_EQ(array.data(), nullptr);
  }
  EXPECT_EQ(scratch.requests(), 0);
}

// A size whose bytes std::size_t cannot count is refused before the
// resource is asked, instead of asking for the wrapped, smaller size.
TEST(ScratchArray, ASizePastTheRangeOfSizeTIsBadAlloc) {
  RecordingResource scratch;
  constexpr std::size_t kTooMany = std::numeric_limits<std::size_t>::max() / sizeof(double) + 1;
  EXPECT_THROW(ScratchArray<double>(&scratch, kTooMany), std::bad_alloc);
  EXPECT_EQ(scratch.requests(), 0);
}

}  // namespace
