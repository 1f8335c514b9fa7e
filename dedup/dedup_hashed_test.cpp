#include "dedup/dedup_hashed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/testing/line_by_line.hpp"
#include "dedup/testing/plain_values.hpp"
#include "dedup/testing/recording_resource.hpp"
#include "dedup/testing/same_bits.hpp"

namespace {

using dedup::Point;
using dedup::internal::kHashedThreshold;
using dedup::testing::ElementArray;
using dedup::testing::RecordingResource;
using dedup::testing::remove_duplicates_line_by_line;
using dedup::testing::same_bits;
using dedup::testing::special_values;

template <typename T>
concept CanRemoveHashed = requires(T* arr, int& length) {
  dedup::remove_duplicates_hashed(arr, length);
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
static_assert(CanRemoveHashed<int*>);
static_assert(CanRemoveHashed<Colour>);
static_assert(CanRemoveHashed<std::string>);
static_assert(CanRemoveHashed<std::pair<int, std::string>>);
static_assert(CanRemoveHashed<std::tuple<int, double, std::string>>);
static_assert(CanRemoveHashed<std::array<std::string, 2>>);
static_assert(CanRemoveHashed<Point<std::string>>);
static_assert(CanRemoveHashed<Point<Point<int>>>);
static_assert(!CanRemoveHashed<const int>);
static_assert(!CanRemoveHashed<const std::string>);
static_assert(!CanRemoveHashed<Wrapped>);
static_assert(!CanRemoveHashed<Point<Wrapped>>);
static_assert(!CanRemoveHashed<std::pair<int, Wrapped>>);

// The public alias is the standard type wherever the standard library has it.
#if __has_include(<memory_resource>)
static_assert(std::is_same_v<dedup::memory_resource, std::pmr::memory_resource>);
#endif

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

// Runs `remove` and the line-by-line routine on copies of `input` and expects the
// same length and the same bits in every position.
template <typename T, typename Remove>
void expect_line_by_line_bits(const std::vector<T>& input, Remove remove) {
  ElementArray<T> actual(input);
  ElementArray<T> expected(input);
  const int size = static_cast<int>(input.size());
  int actualLength = size;
  int expectedLength = size;
  remove(actual.data(), actualLength);
  remove_duplicates_line_by_line(expected.data(), expectedLength);
  ASSERT_EQ(actualLength, expectedLength);
  ASSERT_TRUE(same_bits(actual.data(), expected.data(), size)) << "size " << size;
}

// erase_duplicates' pass (the kept prefix alone, from a table of keys
// alone) on a copy of `input` keeps the line-by-line routine's prefix.
template <typename T>
void expect_the_erase_pass_prefix(const std::vector<T>& input) {
  ElementArray<T> actual(input);
  ElementArray<T> expected(input);
  int length = static_cast<int>(input.size());
  int expectedLength = length;
  dedup::internal::remove_hashed_or_in_place<dedup::internal::Leave::kPrefix>(
      actual.data(), length, dedup::internal::DefaultHash<T>{},
      dedup::internal::pmr::get_default_resource());
  remove_duplicates_line_by_line(expected.data(), expectedLength);
  ASSERT_EQ(length, expectedLength);
  ASSERT_TRUE(same_bits(actual.data(), expected.data(), length));
}

template <typename T>
class RemoveDuplicatesHashedTest : public ::testing::Test {};

using PlainTypes = ::testing::Types<int, unsigned char, char, signed char, bool, short, long long,
                                    unsigned, float, double, long double, Point<int>, Point<double>,
                                    Point<long double>, Point<unsigned char>>;
TYPED_TEST_SUITE(RemoveDuplicatesHashedTest, PlainTypes);

// Sizes on both sides of the threshold, few and many distinct values.
TYPED_TEST(RemoveDuplicatesHashedTest, MatchesTheLineByLineRoutineBitForBit) {
  using T = TypeParam;
  const std::vector<T> pool = special_values<T>();
  std::mt19937 random(20261231);
  for (int round = 0; round < 200; ++round) {
    const int size = std::uniform_int_distribution<int>(0, 400)(random);
    const auto distinct = std::uniform_int_distribution<std::size_t>(1, pool.size())(random);
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<T> input = draw(pool, size, distinct, random);
    expect_line_by_line_bits(
        input, [](T* arr, int& length) { dedup::remove_duplicates_hashed(arr, length); });
    expect_the_erase_pass_prefix(input);
  }
}

// The table routine itself in both layouts (the size chooses one in a real
// call), on sizes from those the public routine leaves to the in-place one
// to past the prefetch distance and the ring of hashes.
TYPED_TEST(RemoveDuplicatesHashedTest, TableMatchesTheLineByLineRoutineInBothLayouts) {
  using T = TypeParam;
  const std::vector<T> pool = special_values<T>();
  std::mt19937 random(7);
  for (int round = 0; round < 1000; ++round) {
    const int size = std::uniform_int_distribution<int>(0, 80)(random);
    const auto distinct = std::uniform_int_distribution<std::size_t>(1, pool.size())(random);
    const std::vector<T> input = draw(pool, size, distinct, random);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_line_by_line_bits(input, [](T* arr, int& length) {
      dedup::internal::remove_hashed_in_layout<dedup::internal::DenseSlot>(
          arr, length, dedup::internal::CanonicalBits{},
          dedup::internal::pmr::get_default_resource());
    });
    expect_line_by_line_bits(input, [](T* arr, int& length) {
      dedup::internal::remove_hashed_in_layout<dedup::internal::InSlot>(
          arr, length, dedup::internal::CanonicalBits{},
          dedup::internal::pmr::get_default_resource());
    });
  }
}

// The special values, then `count` more made from 0, 1, 2, ... (fewer
// distinct ones where the type has fewer).
template <typename T>
std::vector<T> special_values_and_more(int count) {
  std::vector<T> pool = special_values<T>();
  for (int i = 0; i < count; ++i) {
    if constexpr (std::is_arithmetic_v<T>) {
      pool.push_back(static_cast<T>(i));
    } else {
      using Scalar = typename dedup::internal::Scalars<T>::Scalar;
      pool.emplace_back(static_cast<Scalar>(i), static_cast<Scalar>(i % 3));
    }
  }
  return pool;
}

// From 2^10 elements the lookups start in a small table, which keeps the
// counts in its slots, and move its keys to the table for every element
// when more values come than it takes: the result is the line-by-line one
// on either side of that step, with the first values repeated after it,
// NaNs among them where the type has them.
TYPED_TEST(RemoveDuplicatesHashedTest, MatchesTheLineByLineRoutineOnEitherSideOfTheSmallTable) {
  using T = TypeParam;
  using dedup::internal::small_keys;
  const std::vector<T> pool = special_values_and_more<T>(520);
  std::mt19937 random(1024);
  for (const int size : {1023, 1024, 4096, 16384}) {
    const std::size_t most = small_keys(static_cast<std::size_t>(size));
    for (const std::size_t distinct : {std::size_t{1}, most - 1, most, most + 1, 2 * most}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", distinct " + std::to_string(distinct));
      const std::vector<T> input = draw(pool, size, std::min(distinct, pool.size()), random);
      expect_line_by_line_bits(
          input, [](T* arr, int& length) { dedup::remove_duplicates_hashed(arr, length); });
      expect_the_erase_pass_prefix(input);
    }
  }
}

// Pairs, tuples and arrays of one plain scalar type are keyed by their bits,
// as points are, and copied by assignment, as the line-by-line routine
// copies them.
template <typename T>
class KeyedByBitsTest : public ::testing::Test {};

using KeyedComposites = ::testing::Types<std::pair<int, int>, std::pair<double, double>,
                                         std::tuple<float, float, float>, std::array<short, 3>,
                                         std::pair<long long, long long>>;
TYPED_TEST_SUITE(KeyedByBitsTest, KeyedComposites);

// Every combination of the first few special values of the scalar type in
// each member, then `more` made from 0, 1, 2, ...
template <typename T>
std::vector<T> composite_pool(int more) {
  using S = typename dedup::internal::Scalars<T>::Scalar;
  constexpr std::size_t kMembers = dedup::internal::Scalars<T>::kCount;
  std::vector<S> specials = special_values<S>();
  specials.resize(std::min<std::size_t>(specials.size(), kMembers == 2 ? 5 : 4));
  std::size_t combinations = 1;
  for (std::size_t m = 0; m < kMembers; ++m) {
    combinations *= specials.size();
  }
  std::vector<T> pool;
  for (std::size_t c = 0; c < combinations + static_cast<std::size_t>(more); ++c) {
    std::array<S, kMembers> members{};
    std::size_t rest = c;
    for (std::size_t m = 0; m < kMembers; ++m) {
      if (c < combinations) {
        members.at(m) = specials[rest % specials.size()];
        rest /= specials.size();
      } else {
        const auto i = static_cast<int>(c - combinations);
        members.at(m) = static_cast<S>(m == 0 ? i : i % 3);
      }
    }
    if constexpr (std::is_same_v<T, std::array<S, kMembers>>) {
      pool.push_back(members);
    } else {
      pool.push_back(std::make_from_tuple<T>(members));
    }
  }
  return pool;
}

// remove_duplicates_hashed leaves the line-by-line routine's array, bit for
// bit, and erase_duplicates its prefix.
template <typename T>
void expect_line_by_line_members(const std::vector<T>& input) {
  std::vector<T> expected = input;
  int expectedLength = static_cast<int>(input.size());
  remove_duplicates_line_by_line(expected.data(), expectedLength);
  std::vector<T> actual = input;
  int length = static_cast<int>(input.size());
  dedup::remove_duplicates_hashed(actual.data(), length);
  ASSERT_EQ(length, expectedLength);
  ASSERT_TRUE(same_bits(actual.data(), expected.data(), static_cast<int>(input.size())));
  std::vector<T> erased = input;
  dedup::erase_duplicates(erased);
  ASSERT_EQ(erased.size(), static_cast<std::size_t>(expectedLength));
  ASSERT_TRUE(same_bits(erased.data(), expected.data(), expectedLength));
}

TYPED_TEST(KeyedByBitsTest, MatchesTheLineByLineRoutineBitForBit) {
  using T = TypeParam;
  static_assert(std::is_same_v<dedup::internal::DefaultHash<T>, dedup::internal::CanonicalBits>);
  const std::vector<T> pool = composite_pool<T>(520);
  std::mt19937 random(2027);
  for (int round = 0; round < 200; ++round) {
    const int size = std::uniform_int_distribution<int>(0, 400)(random);
    const auto distinct = std::uniform_int_distribution<std::size_t>(1, pool.size())(random);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_line_by_line_members(draw(pool, size, distinct, random));
  }
  for (const int size : {1024, 16384}) {
    const std::size_t most = dedup::internal::small_keys(static_cast<std::size_t>(size));
    for (const std::size_t distinct : {std::size_t{1}, most, most + 1, pool.size()}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", distinct " + std::to_string(distinct));
      expect_line_by_line_members(draw(pool, size, distinct, random));
    }
  }
}

// Types of another shape keep the general path: mixed members, a member of
// more than a scalar, more than 16 bytes.
static_assert(std::is_same_v<dedup::internal::DefaultHash<std::pair<int, double>>,
                             dedup::internal::ElementHash>);
static_assert(std::is_same_v<dedup::internal::DefaultHash<std::pair<Point<int>, Point<int>>>,
                             dedup::internal::ElementHash>);
static_assert(
    std::is_same_v<dedup::internal::DefaultHash<std::array<int, 5>>, dedup::internal::ElementHash>);
static_assert(std::is_same_v<dedup::internal::DefaultHash<std::pair<const int, const int>>,
                             dedup::internal::ElementHash>);

TEST(RemoveDuplicatesHashed, LargeArraysMatchTheLineByLineRoutine) {
  std::mt19937 random(42);
  {
    SCOPED_TRACE("int, about half repeated");
    std::vector<int> values(20000);
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<int>(i / 2);
    }
    std::shuffle(values.begin(), values.end(), random);
    expect_line_by_line_bits(
        values, [](int* arr, int& length) { dedup::remove_duplicates_hashed(arr, length); });
  }
  {
    // A large table begins by hashing each element as it comes while it
    // holds few keys, then hashes ahead of the lookups, mid-array.
    SCOPED_TRACE("int, 16 values, then distinct ones among them");
    std::uniform_int_distribution<int> few(0, 15);
    std::vector<int> values(30000);
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = i < 6000 || i % 3 == 0 ? few(random) : static_cast<int>(i);
    }
    expect_line_by_line_bits(
        values, [](int* arr, int& length) { dedup::remove_duplicates_hashed(arr, length); });
  }
  {
    SCOPED_TRACE("double, mostly distinct, with zeros and NaNs");
    std::vector<double> values = draw(special_values<double>(), 12000, 12, random);
    std::uniform_int_distribution<int> wide(0, 8000);
    for (std::size_t i = 0; i < values.size(); i += 2) {
      values[i] = wide(random) * 0.5;
    }
    expect_line_by_line_bits(
        values, [](double* arr, int& length) { dedup::remove_duplicates_hashed(arr, length); });
  }
  {
    SCOPED_TRACE("Point<int>, mostly distinct");
    std::uniform_int_distribution<int> coordinate(0, 150);
    std::vector<Point<int>> values;
    values.reserve(12000);
    for (int i = 0; i < 12000; ++i) {
      values.emplace_back(coordinate(random), coordinate(random));
    }
    expect_line_by_line_bits(
        values, [](Point<int>* arr, int& length) { dedup::remove_duplicates_hashed(arr, length); });
  }
}

// Past kDeferRepeatsFrom elements, once many values are kept, the dense
// layout adds a repeat's count late; its result must be that of the in-slot
// layout, which adds it at once and which the tests above hold to the
// line-by-line routine.
TEST(RemoveDuplicatesHashed, LargeWideArraysGiveTheInSlotLayoutsResult) {
  constexpr int kSize = static_cast<int>(dedup::internal::kDeferRepeatsFrom) + 1000;
  std::mt19937 random(11);
  std::vector<double> input = draw(special_values<double>(), kSize, 12, random);
  std::uniform_int_distribution<int> wide(0, kSize / 2);
  for (std::size_t i = 0; i < input.size(); i += 3) {
    input[i] = wide(random) * 0.25;
  }
  ElementArray<double> actual(input);
  ElementArray<double> expected(input);
  int actualLength = kSize;
  int expectedLength = kSize;
  dedup::remove_duplicates_hashed(actual.data(), actualLength);
  dedup::internal::remove_hashed_in_layout<dedup::internal::InSlot>(
      expected.data(), expectedLength, dedup::internal::CanonicalBits{},
      dedup::internal::pmr::get_default_resource());
  ASSERT_EQ(actualLength, expectedLength);
  EXPECT_TRUE(same_bits(actual.data(), expected.data(), kSize));
}

// Mostly distinct values whose homes fall anywhere, at sizes from a few
// times kSkipFrom up, make the plain-value table start its lookups where the
// control bytes read ahead said (once the table leaves the first caches);
// the result must be that of a caller's hash that sends every element to one
// slot, which the ordered method takes over from after the first block, with
// no skipping lookup.
TEST(RemoveDuplicatesHashed, LookupsThatSkipAheadGiveTheResultOfLookupsFromTheHome) {
  using dedup::internal::kSkipFrom;
  const auto check = [](const auto& input) {
    using T = typename std::remove_cvref_t<decltype(input)>::value_type;
    ElementArray<T> actual(input);
    ElementArray<T> expected(input);
    const int size = static_cast<int>(input.size());
    int actualLength = size;
    int expectedLength = size;
    dedup::remove_duplicates_hashed(actual.data(), actualLength);
    dedup::internal::remove_hashed_in_layout<dedup::internal::DenseSlot>(
        expected.data(), expectedLength, [](const T&) { return std::size_t{0}; },
        dedup::internal::pmr::get_default_resource());
    ASSERT_EQ(actualLength, expectedLength);
    EXPECT_LT(actualLength, size);
    EXPECT_TRUE(same_bits(actual.data(), expected.data(), size));
  };
  std::mt19937 random(5);
  // About one element in seven repeats an earlier one.
  const auto with_repeats = [&random](auto fresh, std::size_t size) {
    std::vector<decltype(fresh())> values;
    values.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      values.push_back(i > 0 && random() % 7 == 0 ? values[random() % i] : fresh());
    }
    return values;
  };
  for (const std::size_t size :
       {3 * kSkipFrom, 16 * kSkipFrom + 300, (std::size_t{1} << 19U) - 1}) {
    SCOPED_TRACE("size " + std::to_string(size));
    {
      SCOPED_TRACE("int");
      check(with_repeats([&] { return static_cast<int>(random()); }, size));
    }
    {
      SCOPED_TRACE("double, with zeros of both signs and NaNs");
      const std::vector<double> special = special_values<double>();
      std::uniform_real_distribution<double> real(-1e6, 1e6);
      check(with_repeats(
          [&] { return random() % 50 == 0 ? special[random() % special.size()] : real(random); },
          size));
    }
    {
      SCOPED_TRACE("Point<int>");
      check(with_repeats(
          [&] {
            return Point<int>(static_cast<int>(random() % 5000), static_cast<int>(random() % 5000));
          },
          size));
    }
  }
}

TEST(RemoveDuplicatesHashed, FallsBackInPlaceWhenScratchHasNoMemory) {
  std::mt19937 random(3);
  for (const int size : {kHashedThreshold, 1000, 5000}) {
    SCOPED_TRACE(size);
    const std::vector<double> input = draw(special_values<double>(), size, 12, random);
    expect_line_by_line_bits(input, [](double* arr, int& length) {
      EXPECT_NO_THROW(dedup::remove_duplicates_hashed(
          arr, length, dedup::internal::pmr::null_memory_resource()));
    });
  }
}

// A resource that fails on its 1st, 2nd or 3rd request: the in-place
// routine's result, nothing thrown, every block returned as it was given.
// Small arrays take their table, counts and marks in one block (one
// request); arrays that need more than one block takes ask for the control
// bytes, the slots, the counts and the marks apart (four requests).
TEST(RemoveDuplicatesHashed, FailedRequestsGiveTheSameResultAndReturnEveryBlock) {
  struct Case {
    const char* layout;
    int size;
    int requests;
  };
  const auto cases = std::to_array<Case>({
      {"one block", 5000, 1},
      // The table's two arrays, the class counts, the bitmap and, for few
      // values, the small table's two arrays.
      {"past one block", static_cast<int>(dedup::internal::kOneBlockLimit / 27 + 1000), 6},
  });
  std::mt19937 random(5);
  for (const Case& c : cases) {
    // Few distinct values and no NaN (each NaN is kept), so that the
    // quadratic fallback stays quick.
    std::vector<double> pool = special_values<double>();
    std::erase_if(pool, [](double value) { return std::isnan(value); });
    const std::vector<double> input = draw(pool, c.size, pool.size(), random);
    ElementArray<double> expected(input);
    int expectedLength = c.size;
    dedup::remove_duplicates(expected.data(), expectedLength);
    for (int failAt = 0; failAt <= c.requests; ++failAt) {
      SCOPED_TRACE(std::string(c.layout) + ", request " + std::to_string(failAt) + " fails");
      ElementArray<double> actual(input);
      int length = c.size;
      RecordingResource scratch(failAt);
      EXPECT_NO_THROW(dedup::remove_duplicates_hashed(actual.data(), length, &scratch));
      EXPECT_EQ(length, expectedLength);
      EXPECT_TRUE(same_bits(actual.data(), expected.data(), c.size));
      EXPECT_EQ(scratch.requests(), failAt == 0 ? c.requests : std::min(failAt, c.requests));
      EXPECT_EQ(scratch.blocks(), 0U);
      EXPECT_EQ(scratch.outstanding(), 0U);
      EXPECT_EQ(scratch.mismatched_releases(), 0);
    }
  }
}

// The scratch memory per element that the header gives, for each key size
// and layout, on x86-64 (where long double takes 16 bytes, 10 of them value).
// The in-slot layout, which only ranges of more than INT_MAX wide values
// take, and positions of 8 bytes (`Index` std::int64_t), which the pointer
// form does not take, are reached through the routine directly; `kLeave`
// kPrefix is erase_duplicates' pass, whose table holds the keys alone.
template <typename T, bool kInSlot = false, typename Index = int,
          dedup::internal::Leave kLeave = dedup::internal::Leave::kResult>
double peak_bytes_per_element(int size) {
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    if constexpr (std::is_arithmetic_v<T>) {
      values.push_back(static_cast<T>(i));
    } else {
      values.emplace_back(i, -i);
    }
  }
  // A fixed seed: consecutive integers as x87 long doubles differ in a few
  // high bits only, and under some seeds their probes pass the budget, so
  // that the sorting fallback takes its own arrays too.
  constexpr std::uint64_t kSeed = 1;
  RecordingResource scratch;
  Index length = size;
  if constexpr (kInSlot) {
    dedup::internal::remove_hashed_in_layout<dedup::internal::InSlot>(
        values.data(), length, dedup::internal::CanonicalBits{}, &scratch, kSeed);
  } else if constexpr (std::is_same_v<Index, int>) {
    dedup::internal::remove_hashed<kLeave>(values.data(), length, dedup::internal::CanonicalBits{},
                                           &scratch, kSeed);
  } else {
    dedup::internal::remove_hashed_in_layout<dedup::internal::DenseSlot>(
        values.data(), length, dedup::internal::CanonicalBits{}, &scratch, kSeed);
  }
  EXPECT_EQ(scratch.outstanding(), 0U);
  return static_cast<double>(scratch.peak()) / size;
}

// Wide keys take the dense layout up to INT_MAX elements, the in-slot one
// past it; 4-byte keys always the dense one.
static_assert(dedup::internal::dense_layout<std::uint64_t>(std::int64_t{INT_MAX}));
static_assert(!dedup::internal::dense_layout<std::uint64_t>(std::int64_t{INT_MAX} + 1));
static_assert(dedup::internal::dense_layout<std::uint32_t>(std::int64_t{INT_MAX} + 1));

TEST(RemoveDuplicatesHashed, TakesTheScratchMemoryTheHeaderGives) {
  if (sizeof(void*) != 8 || sizeof(long double) != 16) {
    GTEST_SKIP() << "the figures are those of x86-64";
  }
  constexpr auto kPrefix = dedup::internal::Leave::kPrefix;
  constexpr int kSize = 100000;
  struct Case {
    const char* type;
    double (*measure)(int);
    double bytes;       // per element
    double smallTable;  // bytes of the small table the lookups start in
  };
  const auto cases = std::to_array<Case>({
      {"char", &peak_bytes_per_element<char>, 21.625, 13100},
      {"int", &peak_bytes_per_element<int>, 21.625, 13100},
      {"float", &peak_bytes_per_element<float>, 21.625, 13100},
      {"long long", &peak_bytes_per_element<long long>, 27.625, 16200},
      {"double", &peak_bytes_per_element<double>, 27.625, 16200},
      {"Point<int>", &peak_bytes_per_element<Point<int>>, 27.625, 16200},
      {"double, in-slot", &peak_bytes_per_element<double, true>, 25.625, 0},
      {"Point<double>", &peak_bytes_per_element<Point<double>>, 45.625, 25500},
      {"long double", &peak_bytes_per_element<long double>, 45.625, 25500},
      {"Point<double>, in-slot", &peak_bytes_per_element<Point<double>, true>, 37.625, 0},
      {"long double, in-slot", &peak_bytes_per_element<long double, true>, 37.625, 0},
      {"Point<long double>", &peak_bytes_per_element<Point<long double>>, 57.625, 31600},
      {"Point<long double>, in-slot", &peak_bytes_per_element<Point<long double>, true>, 49.625, 0},
      {"double, 8-byte positions", &peak_bytes_per_element<double, false, std::int64_t>, 41.625,
       25500},
      {"double, 8-byte positions, in-slot", &peak_bytes_per_element<double, true, std::int64_t>,
       37.625, 0},
      {"int, no counts", &peak_bytes_per_element<int, false, int, kPrefix>, 7.625, 13100},
      {"double, no counts", &peak_bytes_per_element<double, false, int, kPrefix>, 13.625, 16200},
      {"Point<double>, no counts", &peak_bytes_per_element<Point<double>, false, int, kPrefix>,
       25.625, 25500},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_NEAR(c.measure(kSize), c.bytes + c.smallTable / kSize, 0.01);
    EXPECT_LE(c.smallTable, 32 << 10);
  }
}

TEST(RemoveDuplicatesHashed, ReturnsAllScratchAtTheThreshold) {
  std::vector<int> values(static_cast<std::size_t>(kHashedThreshold), 3);
  RecordingResource scratch;
  int length = kHashedThreshold;
  dedup::remove_duplicates_hashed(values.data(), length, &scratch);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(scratch.requests(), 1);
  EXPECT_EQ(scratch.blocks(), 0U);
  EXPECT_EQ(scratch.mismatched_releases(), 0);
}

TEST(RemoveDuplicatesHashed, AsksNothingBelowTheThreshold) {
  std::vector<int> values(static_cast<std::size_t>(kHashedThreshold - 1), 1);
  RecordingResource scratch;
  int length = kHashedThreshold - 1;
  dedup::remove_duplicates_hashed(values.data(), length, &scratch);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(scratch.requests(), 0);
}

template <typename T>
class PaddedValueTest : public ::testing::Test {};

using PaddedTypes = ::testing::Types<long double, Point<long double>>;
TYPED_TEST_SUITE(PaddedValueTest, PaddedTypes);

// Equal values whose padding differs are one class, in both layouts: the
// result is the line-by-line routine's, which compares values, not bytes.
TYPED_TEST(PaddedValueTest, PaddingPlaysNoPart) {
  using T = TypeParam;
  if (dedup::internal::value_bytes<typename dedup::internal::Scalars<T>::Scalar>() ==
      sizeof(typename dedup::internal::Scalars<T>::Scalar)) {
    GTEST_SKIP() << "long double has no padding here";
  }
  std::mt19937 random(17);
  const std::vector<T> pool = special_values<T>();
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int size = std::uniform_int_distribution<int>(32, 300)(random);
    // Written element by element through their bytes: a copy by value would
    // drop the garbage.
    ElementArray<T> input(draw(pool, size, pool.size(), random));
    for (int i = 0; i < size; ++i) {
      dedup::testing::scribble_padding(input.data()[i], random);
    }
    ElementArray<T> expected(input.bytes());
    int expectedLength = size;
    remove_duplicates_line_by_line(expected.data(), expectedLength);
    const auto expect_same = [&](const char* routine, auto remove) {
      SCOPED_TRACE(routine);
      ElementArray<T> actual(input.bytes());
      int length = size;
      remove(actual.data(), length);
      EXPECT_EQ(length, expectedLength);
      EXPECT_TRUE(same_bits(actual.data(), expected.data(), size));
    };
    expect_same("public",
                [](T* arr, int& length) { dedup::remove_duplicates_hashed(arr, length); });
    expect_same("in-slot", [](T* arr, int& length) {
      dedup::internal::remove_hashed_in_layout<dedup::internal::InSlot>(
          arr, length, dedup::internal::CanonicalBits{},
          dedup::internal::pmr::get_default_resource());
    });
  }
}

}  // namespace
