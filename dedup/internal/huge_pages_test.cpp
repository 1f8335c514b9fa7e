#include "dedup/internal/huge_pages.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/hashed_passes.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/scratch_block.hpp"
#include "dedup/testing/recording_resource.hpp"

namespace {

namespace pmr = dedup::internal::pmr;
using dedup::internal::kHugePage;
using dedup::internal::kHugePagesFrom;
using dedup::internal::ScratchBlock;

// Whether the mapping that holds `address` carries the huge-page advice
// ("hg" among its VmFlags in /proc/self/smaps).
bool advised(const void* address) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an address, to find its mapping
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

// The first huge page wholly inside `[block, block + bytes)`.
const void* first_whole_page(const void* block) {
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr): page
  // arithmetic
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  return reinterpret_cast<const void*>((begin + kHugePage - 1) / kHugePage * kHugePage);
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
}

// Whether the kernel has transparent huge pages at all; without them it
// refuses the advice.
bool system_has_huge_pages() {
  return DEDUP_INTERNAL_HUGE_PAGES != 0 &&
         std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
}

// A block of the heap's resource, large enough, is advised; one of a
// caller's resource (here one that passes every request on to the heap) or
// one too small is not, and asks nothing of the system.
TEST(HugePages, AdvisesLargeBlocksOfTheHeapAlone) {
  if (!system_has_huge_pages()) {
    GTEST_SKIP() << "no transparent huge pages on this system";
  }
  dedup::testing::RecordingResource callers;
  struct Case {
    const char* name;
    pmr::memory_resource* resource;
    std::size_t bytes;
    bool advised;
  };
  const std::array<Case, 4> cases{{
      {"the heap's, 8 MiB", pmr::new_delete_resource(), 4 * kHugePage, true},
      {"the heap's, just large enough", pmr::new_delete_resource(), kHugePagesFrom, true},
      {"the heap's, too small", pmr::new_delete_resource(), kHugePagesFrom - 1, false},
      {"a caller's", &callers, 4 * kHugePage, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* const block = c.resource->allocate(c.bytes, alignof(std::max_align_t));
    const bool given = dedup::internal::advise_huge_pages(c.resource, block, c.bytes);
    EXPECT_EQ(given, c.advised);
    if (c.advised) {
      EXPECT_TRUE(advised(first_whole_page(block)));
    }
    c.resource->deallocate(block, c.bytes, alignof(std::max_align_t));
  }
}

// A scratch block advises before any array is taken from it, as the
// passes ask it to.
TEST(HugePages, ScratchBlockAdvisesItsBlock) {
  if (!system_has_huge_pages()) {
    GTEST_SKIP() << "no transparent huge pages on this system";
  }
  ScratchBlock block(pmr::new_delete_resource(), 3 * kHugePage);
  ASSERT_TRUE(block.advise_huge_pages());
  dedup::internal::ScratchArray<unsigned char> bytes(&block, 3 * kHugePage / 2);
  EXPECT_TRUE(advised(first_whole_page(bytes.data())));
}

// The sample that decides whether a table is worth huge pages: many
// distinct values, spread or repeated, are; few values, one value, or
// NaNs alone, are not.
TEST(HugePages, SampleTellsManyDistinctValuesFromFew) {
  using Key = dedup::internal::CanonicalKey<double>;
  const std::size_t n = 1U << 16U;
  struct Case {
    const char* name;
    double (*value)(std::size_t);
    bool many;
  };
  const std::array<Case, 7> cases{{
      {"all distinct", [](std::size_t i) { return static_cast<double>(i); }, true},
      {"each twice", [](std::size_t i) { return static_cast<double>(i >> 1U); }, true},
      {"every 1024th distinct", [](std::size_t i) { return static_cast<double>(i >> 10U); }, true},
      {"16 values", [](std::size_t i) { return static_cast<double>(i % 16); }, false},
      {"47 values", [](std::size_t i) { return static_cast<double>(i % 47); }, false},
      {"one value", [](std::size_t /*i*/) { return 2.5; }, false},
      {"signed zeros", [](std::size_t i) { return i % 2 == 0 ? 0.0 : -0.0; }, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) {
      values[i] = c.value(i);
    }
    EXPECT_EQ(dedup::internal::sample_mostly_distinct<Key>(values.data(), n, 42), c.many);
  }
  // The smallest array it samples: every element.
  std::vector<double> sixtyFour(dedup::internal::kSampled);
  std::iota(sixtyFour.begin(), sixtyFour.end(), 0.0);
  EXPECT_TRUE(dedup::internal::sample_mostly_distinct<Key>(sixtyFour.data(), sixtyFour.size(), 7));
}

}  // namespace
