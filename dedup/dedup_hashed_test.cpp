#include "dedup/dedup_hashed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dedup/testing/dedup_reference.hpp"
#include "dedup/testing/plain_values.hpp"
#include "dedup/testing/same_bits.hpp"

namespace {

using dedup_internal::kHashedThreshold;
using dedup_testing::ElementArray;
using dedup_testing::same_bits;
using dedup_testing::special_values;

template <typename T>
concept CanRemoveHashed = requires(T* arr, int& length) {
  remove_duplicates_hashed(arr, length);
};

enum class Colour { kRed, kGreen };
struct Wrapped {
  int value;
  bool operator==(const Wrapped&) const = default;
};

static_assert(CanRemoveHashed<int>);
static_assert(CanRemoveHashed<bool>);
static_assert(CanRemoveHashed<char>);
static_assert(CanRemoveHashed<long double>);
static_assert(CanRemoveHashed<Point<int>>);
static_assert(CanRemoveHashed<Point<double>>);
static_assert(!CanRemoveHashed<const int>);
static_assert(!CanRemoveHashed<int*>);
static_assert(!CanRemoveHashed<Colour>);
static_assert(!CanRemoveHashed<Wrapped>);
static_assert(!CanRemoveHashed<Point<Wrapped>>);
static_assert(!CanRemoveHashed<Point<Point<int>>>);

// `size` elements drawn from the first `distinct` values of `pool`.
template <typename T>
std::vector<T> draw(const std::vector<T>& pool, int size, std::size_t distinct,
                    std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> pick(0, distinct - 1);
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    values.push_back(pool[pick(random)]);
  }
  return values;
}

// Runs `remove` and the transcription on copies of `input` and expects the
// same length and the same bits in every position.
template <typename T, typename Remove>
void expect_the_transcriptions_bits(const std::vector<T>& input, Remove remove) {
  const ElementArray<T> actual(input);
  const ElementArray<T> expected(input);
  const int size = static_cast<int>(input.size());
  int actualLength = size;
  int expectedLength = size;
  remove(actual.data(), actualLength);
  reference_remove_duplicates(expected.data(), expectedLength);
  ASSERT_EQ(actualLength, expectedLength);
  ASSERT_TRUE(same_bits(actual.data(), expected.data(), size)) << "size " << size;
}

template <typename T>
class RemoveDuplicatesHashedTest : public ::testing::Test {};

using PlainTypes = ::testing::Types<int, unsigned char, char, signed char, bool, short, long long,
                                    unsigned, float, double, long double, Point<int>, Point<double>,
                                    Point<long double>, Point<unsigned char>>;
TYPED_TEST_SUITE(RemoveDuplicatesHashedTest, PlainTypes);

// Sizes on both sides of the threshold, few and many distinct values.
TYPED_TEST(RemoveDuplicatesHashedTest, MatchesTheTranscriptionBitForBit) {
  using T = TypeParam;
  const std::vector<T> pool = special_values<T>();
  std::mt19937 random(20261231);
  for (int round = 0; round < 200; ++round) {
    const int size = std::uniform_int_distribution<int>(0, 400)(random);
    const auto distinct = std::uniform_int_distribution<std::size_t>(1, pool.size())(random);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_the_transcriptions_bits(draw(pool, size, distinct, random), [](T* arr, int& length) {
      remove_duplicates_hashed(arr, length);
    });
  }
}

// The table routine itself in both layouts (the size chooses one in a real
// call), on sizes from those the public routine leaves to the in-place one
// to past the prefetch distance and the ring of hashes.
TYPED_TEST(RemoveDuplicatesHashedTest, TableMatchesTheTranscriptionInBothLayouts) {
  using T = TypeParam;
  const std::vector<T> pool = special_values<T>();
  std::mt19937 random(7);
  for (int round = 0; round < 1000; ++round) {
    const int size = std::uniform_int_distribution<int>(0, 80)(random);
    const auto distinct = std::uniform_int_distribution<std::size_t>(1, pool.size())(random);
    const std::vector<T> input = draw(pool, size, distinct, random);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_the_transcriptions_bits(input, [](T* arr, int& length) {
      dedup_internal::remove_duplicates_hashed_layout<T, true>(
          arr, length, dedup_internal::pmr::get_default_resource());
    });
    expect_the_transcriptions_bits(input, [](T* arr, int& length) {
      dedup_internal::remove_duplicates_hashed_layout<T, false>(
          arr, length, dedup_internal::pmr::get_default_resource());
    });
  }
}

TEST(RemoveDuplicatesHashed, LargeArraysMatchTheTranscription) {
  std::mt19937 random(42);
  {
    SCOPED_TRACE("int, about half repeated");
    std::vector<int> values(20000);
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<int>(i / 2);
    }
    std::shuffle(values.begin(), values.end(), random);
    expect_the_transcriptions_bits(
        values, [](int* arr, int& length) { remove_duplicates_hashed(arr, length); });
  }
  {
    SCOPED_TRACE("double, mostly distinct, with zeros and NaNs");
    std::vector<double> values = draw(special_values<double>(), 12000, 12, random);
    std::uniform_int_distribution<int> wide(0, 8000);
    for (std::size_t i = 0; i < values.size(); i += 2) {
      values[i] = wide(random) * 0.5;
    }
    expect_the_transcriptions_bits(
        values, [](double* arr, int& length) { remove_duplicates_hashed(arr, length); });
  }
  {
    SCOPED_TRACE("Point<int>, mostly distinct");
    std::uniform_int_distribution<int> coordinate(0, 150);
    std::vector<Point<int>> values;
    values.reserve(12000);
    for (int i = 0; i < 12000; ++i) {
      values.emplace_back(coordinate(random), coordinate(random));
    }
    expect_the_transcriptions_bits(
        values, [](Point<int>* arr, int& length) { remove_duplicates_hashed(arr, length); });
  }
}

// Past 2^19 elements wide keys take the in-slot layout; its result must be
// the dense layout's, which the tests above hold to the transcription.
TEST(RemoveDuplicatesHashed, LargeWideArraysGiveTheDenseLayoutsResult) {
  constexpr int kSize = (1 << 19) + 1000;
  std::mt19937 random(11);
  std::vector<double> input = draw(special_values<double>(), kSize, 12, random);
  std::uniform_int_distribution<int> wide(0, kSize / 2);
  for (std::size_t i = 0; i < input.size(); i += 3) {
    input[i] = wide(random) * 0.25;
  }
  const ElementArray<double> actual(input);
  const ElementArray<double> expected(input);
  int actualLength = kSize;
  int expectedLength = kSize;
  remove_duplicates_hashed(actual.data(), actualLength);
  dedup_internal::remove_duplicates_hashed_layout<double, true>(
      expected.data(), expectedLength, dedup_internal::pmr::get_default_resource());
  ASSERT_EQ(actualLength, expectedLength);
  EXPECT_TRUE(same_bits(actual.data(), expected.data(), kSize));
}

TEST(RemoveDuplicatesHashed, FallsBackInPlaceWhenScratchHasNoMemory) {
  std::mt19937 random(3);
  for (const int size : {kHashedThreshold, 1000, 5000}) {
    SCOPED_TRACE(size);
    const std::vector<double> input = draw(special_values<double>(), size, 12, random);
    expect_the_transcriptions_bits(input, [](double* arr, int& length) {
      EXPECT_NO_THROW(
          remove_duplicates_hashed(arr, length, dedup_internal::pmr::null_memory_resource()));
    });
  }
}

// Counts what passes through to an upstream resource.
class CountingResource : public dedup_internal::pmr::memory_resource {
 public:
  [[nodiscard]] int allocations() const { return allocations_; }
  [[nodiscard]] std::size_t outstanding() const { return outstanding_; }
  [[nodiscard]] std::size_t peak() const { return peak_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    void* block = upstream_->allocate(bytes, alignment);
    ++allocations_;
    outstanding_ += bytes;
    peak_ = std::max(peak_, outstanding_);
    return block;
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    outstanding_ -= bytes;
    upstream_->deallocate(block, bytes, alignment);
  }
  [[nodiscard]] bool do_is_equal(
      const dedup_internal::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  dedup_internal::pmr::memory_resource* upstream_ = dedup_internal::pmr::new_delete_resource();
  int allocations_ = 0;
  std::size_t outstanding_ = 0;
  std::size_t peak_ = 0;
};

TEST(RemoveDuplicatesHashed, ReturnsAllScratchAndTakesAtMost24BytesPerInt) {
  for (const int size : {kHashedThreshold, 100000}) {
    SCOPED_TRACE(size);
    std::vector<int> values(static_cast<std::size_t>(size));
    std::iota(values.begin(), values.end(), 0);
    CountingResource scratch;
    int length = size;
    remove_duplicates_hashed(values.data(), length, &scratch);
    EXPECT_EQ(length, size);
    EXPECT_GT(scratch.allocations(), 0);
    EXPECT_EQ(scratch.outstanding(), 0U);
    EXPECT_LE(scratch.peak(), 24U * static_cast<std::size_t>(size));
  }
}

TEST(RemoveDuplicatesHashed, ReturnsAllScratchAtTheThreshold) {
  std::vector<int> values(static_cast<std::size_t>(kHashedThreshold), 3);
  CountingResource scratch;
  int length = kHashedThreshold;
  remove_duplicates_hashed(values.data(), length, &scratch);
  EXPECT_EQ(length, 1);
  EXPECT_GT(scratch.allocations(), 0);
  EXPECT_EQ(scratch.outstanding(), 0U);
}

TEST(RemoveDuplicatesHashed, AsksNothingBelowTheThreshold) {
  std::vector<int> values(static_cast<std::size_t>(kHashedThreshold - 1), 1);
  CountingResource scratch;
  int length = kHashedThreshold - 1;
  remove_duplicates_hashed(values.data(), length, &scratch);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(scratch.allocations(), 0);
}

}  // namespace
