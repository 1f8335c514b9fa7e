#include "dedup/internal/scratch_block.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "dedup/internal/scratch_array.hpp"
#include "dedup/testing/recording_resource.hpp"

namespace {

using dedup::internal::add_array_bytes;
using dedup::internal::ScratchArray;
using dedup::internal::ScratchBlock;
using dedup::testing::RecordingResource;

// A 12-byte slot of 4-byte alignment, as the table of 8-byte keys takes.
struct TwelveBytes {
  std::array<std::uint32_t, 3> words;
};

// Arrays of every alignment the passes ask for, carved from one request:
// each aligned, none overlapping another, the block returned as it was given.
TEST(ScratchBlock, ServesCountedArraysFromOneRequest) {
  RecordingResource upstream;
  std::size_t bytes = 0;
  add_array_bytes(bytes, 7, 1, 1);
  add_array_bytes(bytes, 5, 12, 4);
  add_array_bytes(bytes, 3, 16, 16);
  {
    ScratchBlock block(&upstream, bytes);
    ScratchArray<unsigned char> control(&block, 7);
    ScratchArray<TwelveBytes> slots(&block, 5);
    ScratchArray<long double> classes(&block, 3);
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): addresses, for their alignment
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slots.data()) % 4, 0U);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(classes.data()) % alignof(long double), 0U);
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    const auto* const end = control.data() + 7;
    EXPECT_LE(static_cast<const void*>(end), static_cast<const void*>(slots.data()));
    EXPECT_LE(static_cast<const void*>(slots.data() + 5), static_cast<const void*>(classes.data()));
    EXPECT_EQ(upstream.requests(), 1);
  }
  EXPECT_EQ(upstream.blocks(), 0U);
  EXPECT_EQ(upstream.mismatched_releases(), 0);
}

// A request past what was counted, and a count past what std::size_t
// holds, are std::bad_alloc, not a write past the block.
TEST(ScratchBlock, RefusesWhatWasNotCounted) {
  RecordingResource upstream;
  std::size_t bytes = 0;
  add_array_bytes(bytes, 10, 8, 8);
  ScratchBlock block(&upstream, bytes);
  ScratchArray<std::uint64_t> counted(&block, 10);
  EXPECT_THROW(ScratchArray<std::uint64_t>(&block, 1000), std::bad_alloc);
  std::size_t huge = 0;
  EXPECT_THROW(add_array_bytes(huge, std::numeric_limits<std::size_t>::max() / 4, 8, 8),
               std::bad_alloc);
}

#if DEDUP_INTERNAL_ASAN
// Under AddressSanitizer a write one past an array is caught, though the
// next array follows it in the same block.
TEST(ScratchBlockDeathTest, AWritePastAnArrayIsCaught) {
  std::size_t bytes = 0;
  add_array_bytes(bytes, 100, 8, 8);
  add_array_bytes(bytes, 100, 8, 8);
  ScratchBlock block(dedup::internal::pmr::new_delete_resource(), bytes);
  ScratchArray<std::uint64_t> first(&block, 100);
  ScratchArray<std::uint64_t> second(&block, 100);
  EXPECT_DEATH(
      {
        volatile std::uint64_t* const past = first.data() + 100;
        *past = 1;
      },
      "use-after-poison");
}
#endif

}  // namespace
