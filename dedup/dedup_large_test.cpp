// remove_duplicates_hashed at counts near the top of their range: `int`
// lengths up to INT_MAX, and a range of more than INT_MAX elements. The
// arrays and the scratch are mappings that cost only the pages written (see
// dedup/testing/mapped_resource.hpp), and each array lies between guard
// regions, so that an access past its end, or at a negative `int` index
// short of the page below its start, faults.
//
// Every array here holds zeros with 1, 2 and 3 as its last three elements.
// The in-place routine's pass for 0 removes every other zero in one sweep
// and fills the vacated positions with the element that was last in the
// range when that pass began, 3; no other value repeats. So it leaves 0, 1,
// 2, 3, then 3 in each vacated position: the tail costs one write per
// element, and the table, whatever its size, holds four keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/dedup_hashed.hpp"
#include "dedup/internal/hashed_passes.hpp"
#include "dedup/testing/mapped_resource.hpp"

namespace {

using dedup::testing::MappedArray;
using dedup::testing::MappedResource;

// The vacated tail holds this, the last input element.
constexpr int kFiller = 3;

// Sets the last three of `count` zero elements to 1, 2, 3.
template <typename T>
void make_shape(T* arr, std::size_t count) {
  arr[count - 3] = T{1};
  arr[count - 2] = T{2};
  arr[count - 1] = T{3};
}

// Expects what the in-place routine leaves for the shape in arr[0, count):
// 0, 1, 2, 3, then kFiller. One scan, no copy of the array.
template <typename T>
void expect_shape_result(const T* arr, std::size_t count) {
  const std::array<T, 4> prefix = {T{0}, T{1}, T{2}, T{3}};
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), arr)) << "the kept prefix";
  const T* const end = arr + count;
  const T* const odd = std::find_if(arr + 4, end, [](T value) { return value != T{kFiller}; });
  EXPECT_EQ(odd, end) << "vacated position " << odd - arr << " of " << count << " holds "
                      << static_cast<int>(*odd) << ", not " << kFiller;
}

// The expectation above is the in-place routine's own: checked on a small
// array of the shape, long enough for the hashed routine to use its table.
template <typename T>
void expect_in_place_leaves_shape_result() {
  constexpr std::size_t kSmall = std::size_t{3} * dedup::internal::kHashedThreshold;
  std::vector<T> small(kSmall, T{0});
  make_shape(small.data(), kSmall);
  int length = static_cast<int>(kSmall);
  dedup::remove_duplicates(small.data(), length);
  EXPECT_EQ(length, 4);
  expect_shape_result(small.data(), kSmall);
}

// The scratch came from `scratch`, none was refused (else the in-place
// routine would have done the work) and all of it was returned as given.
void expect_scratch_used_and_returned(const MappedResource& scratch) {
  EXPECT_GT(scratch.requests(), 0) << "the hashed routine took no table";
  EXPECT_EQ(scratch.failures(), 0) << "a mapping was refused: the in-place routine did the work";
  EXPECT_EQ(scratch.outstanding(), 0U);
  EXPECT_EQ(scratch.mismatched_releases(), 0);
}

// The pointer form on `length` elements of the shape.
template <typename T>
void check_pointer_form(int length) {
  expect_in_place_leaves_shape_result<T>();
  const auto count = static_cast<std::size_t>(length);
  const MappedArray<T> values(count);
  make_shape(values.data(), count);
  MappedResource scratch;
  int kept = length;
  dedup::remove_duplicates_hashed(values.data(), kept, &scratch);
  EXPECT_EQ(kept, 4);
  expect_shape_result(values.data(), count);
  expect_scratch_used_and_returned(scratch);
}

// The guards that make a stray access fail the tests below: past the end of
// an array, and before its start from INT_MIN up to a page below it, every
// access faults, and so does the first byte past a block of the resource.
TEST(MappedMemoryDeathTest, FaultsOutsideTheArrayAndPastABlock) {
  constexpr std::ptrdiff_t kCount = 1000;
  const MappedArray<int> values(kCount);
  const auto read = [&values](std::ptrdiff_t at) {
    return static_cast<const volatile int*>(values.data())[at];
  };
  EXPECT_EQ(read(0), 0);
  EXPECT_EQ(read(kCount - 1), 0);
  EXPECT_DEATH(read(-static_cast<std::ptrdiff_t>(dedup::testing::page_size() / sizeof(int))), "");
  EXPECT_DEATH(read(INT_MIN), "");
  EXPECT_DEATH(read(kCount), "");
  EXPECT_DEATH(read(std::ptrdiff_t{INT_MAX} + kCount), "");

  MappedResource scratch;
  constexpr std::size_t kBytes = 10;
  void* const block = scratch.allocate(kBytes, 2);
  auto* const bytes = static_cast<volatile char*>(block);
  bytes[kBytes - 1] = 1;
  EXPECT_DEATH(bytes[kBytes] = 1, "");
  scratch.deallocate(block, kBytes, 2);
  EXPECT_EQ(scratch.outstanding(), 0U);
  EXPECT_EQ(scratch.mismatched_releases(), 0);
}

// One-byte elements: the positions are those of any element type, and the
// vacated tail, which is written whole, takes 2 GiB instead of the 8 GiB of
// ints (with the table's control bytes, a peak of 5 GiB, not 11).
TEST(RemoveDuplicatesHashedLarge, IntMaxElements) { check_pointer_form<std::int8_t>(INT_MAX); }

// The shortest array in which the position kPrefetchDistance past an
// element (the last one) passes INT_MAX: a sum of the two overflowed there,
// wrapped to a negative position and read 2^31 elements before the array.
TEST(RemoveDuplicatesHashedLarge, ShortestLengthWhosePrefetchPositionPassesIntMax) {
  check_pointer_form<char>(INT_MAX - dedup::internal::kPrefetchDistance + 2);
}

#if DEDUP_HAVE_RANGE_FORMS
// More elements than an `int` counts: the positions are std::ptrdiff_t, and
// the returned tail spans from the kept prefix's end to the range's.
TEST(RemoveDuplicatesHashedLarge, SpanOfMoreThanIntMaxElements) {
  constexpr std::size_t kCount = std::size_t{INT_MAX} + 42;
  expect_in_place_leaves_shape_result<std::uint8_t>();
  const MappedArray<std::uint8_t> values(kCount);
  make_shape(values.data(), kCount);
  MappedResource scratch;
  const std::span<std::uint8_t> all = values.span();
  const auto tail = dedup::remove_duplicates_hashed(all, &scratch);
  EXPECT_EQ(tail.begin() - all.begin(), 4);
  EXPECT_EQ(tail.end() - all.begin(), static_cast<std::ptrdiff_t>(kCount));
  EXPECT_EQ(tail.size(), kCount - 4);
  expect_shape_result(values.data(), kCount);
  expect_scratch_used_and_returned(scratch);
}
#endif

}  // namespace
