#include "dedup/internal/huge_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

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
#include "dedup/internal/scratch_array.hpp"
#include "dedup/internal/scratch_block.hpp"
#include "dedup/testing/recording_resource.hpp"

namespace {

namespace pmr = dedup::internal::pmr;
using dedup::internal::kHugePage;
using dedup::internal::kHugePagesFrom;
using dedup::internal::ScratchBlock;

// The mapping of /proc/self/smaps that holds `at`: its bounds, and whether
// it carries the huge-page advice ("hg" among its VmFlags).
struct Mapping {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool advised = false;
};
Mapping mapping_of(std::uintptr_t at) {
  std::ifstream smaps("/proc/self/smaps");
  Mapping found;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
      if (inside) {
        found = {begin, end, false};
      }
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      found.advised = (line + " ").find(" hg ") != std::string::npos;
      return found;
    }
  }
  return found;
}

std::uintptr_t address(const void* p) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an address, to find its mapping
  return reinterpret_cast<std::uintptr_t>(p);
}
void* pointer(std::uintptr_t at) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
  return reinterpret_cast<void*>(at);
}
std::uintptr_t round_up(std::uintptr_t at) { return (at + kHugePage - 1) / kHugePage * kHugePage; }

// Memory of the test's own, mapped and never touched, so that no earlier
// advice in the process and no neighbouring mapping can stand in for the
// library's.
class OwnMapping {
 public:
  explicit OwnMapping(std::size_t bytes)
      : bytes_(bytes),
        data_(mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
  OwnMapping(const OwnMapping&) = delete;
  OwnMapping& operator=(const OwnMapping&) = delete;
  OwnMapping(OwnMapping&&) = delete;
  OwnMapping& operator=(OwnMapping&&) = delete;
  ~OwnMapping() {
    if (mapped()) {
      munmap(data_, bytes_);
    }
  }
  [[nodiscard]] bool mapped() const { return data_ != MAP_FAILED; }
  [[nodiscard]] std::uintptr_t begin() const { return address(data_); }

 private:
  std::size_t bytes_;
  void* data_;
};

// A caller's resource that gives the memory at `at`, in a mapping of the
// test's own, to its one request.
class FromMapping final : public pmr::memory_resource {
 public:
  explicit FromMapping(std::uintptr_t at) : at_(at) {}

 private:
  void* do_allocate(std::size_t /*bytes*/, std::size_t /*align*/) override { return pointer(at_); }
  void do_deallocate(void* /*p*/, std::size_t /*bytes*/, std::size_t /*align*/) override {}
  [[nodiscard]] bool do_is_equal(const pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  std::uintptr_t at_;
};

// Whether this system takes the advice and shows it, by its own madvise on
// the test's memory: a kernel without transparent huge pages, a seccomp
// profile or a missing /proc would not, and the tests then skip.
bool system_shows_advice() {
  if (DEDUP_INTERNAL_HUGE_PAGES == 0) {
    return false;
  }
  const OwnMapping own(2 * kHugePage);
  if (!own.mapped()) {
    return false;
  }
  const std::uintptr_t page = round_up(own.begin());
  return madvise(pointer(page), kHugePage, MADV_HUGEPAGE) == 0 && mapping_of(page).advised;
}

// A block of the heap's resource, large enough, is advised; one of a
// caller's resource (here one that passes every request on to the heap) or
// one too small is not, and asks nothing of the system.
TEST(HugePages, AdvisesLargeBlocksOfTheHeapAlone) {
  if (!system_shows_advice()) {
    GTEST_SKIP() << "this system takes no huge-page advice, or does not show it";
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
    EXPECT_EQ(dedup::internal::advise_huge_pages(c.resource, block, c.bytes), c.advised);
    if (c.advised) {
      EXPECT_TRUE(mapping_of(round_up(address(block))).advised);
    }
    c.resource->deallocate(block, c.bytes, alignof(std::max_align_t));
  }
}

// Exactly the whole huge pages inside a block are advised, not the partial
// ones at its ends: a block that starts and ends 16 bytes short of a huge
// page, in memory of the test's own (passed as the heap's).
TEST(HugePages, AdvisesExactlyTheWholeHugePagesInsideTheBlock) {
  if (!system_shows_advice()) {
    GTEST_SKIP() << "this system takes no huge-page advice, or does not show it";
  }
  const OwnMapping own(8 * kHugePage);
  ASSERT_TRUE(own.mapped());
  const std::uintptr_t first = round_up(own.begin()) + kHugePage;
  const std::uintptr_t last = first + 3 * kHugePage;
  const std::uintptr_t begin = first - 16;
  const std::uintptr_t end = last + kHugePage - 16;
  ASSERT_TRUE(
      dedup::internal::advise_huge_pages(pmr::new_delete_resource(), pointer(begin), end - begin));
  const Mapping inside = mapping_of(first);
  EXPECT_TRUE(inside.advised);
  EXPECT_EQ(inside.begin, first);
  EXPECT_EQ(inside.end, last);
  EXPECT_FALSE(mapping_of(first - 1).advised);
  EXPECT_FALSE(mapping_of(last).advised);
}

// A scratch block advises before any array is taken from it, as the
// passes ask it to.
TEST(HugePages, ScratchBlockAdvisesItsBlock) {
  if (!system_shows_advice()) {
    GTEST_SKIP() << "this system takes no huge-page advice, or does not show it";
  }
  ScratchBlock block(pmr::new_delete_resource(), 3 * kHugePage);
  ASSERT_TRUE(block.advise_huge_pages());
  dedup::internal::ScratchArray<unsigned char> bytes(&block, 3 * kHugePage / 2);
  EXPECT_TRUE(mapping_of(round_up(address(bytes.data()))).advised);
}

// An array tagged as written all over is advised where it is large and
// from the heap, and left alone from a caller's resource. The heap's is
// 48 MiB, past the largest block glibc's malloc serves from memory it
// keeps (32 MiB), so that it is mapped afresh and no advice given earlier in
// the process can stand in for its own.
TEST(HugePages, ArraysWrittenAllOverAreAdvised) {
  if (!system_shows_advice()) {
    GTEST_SKIP() << "this system takes no huge-page advice, or does not show it";
  }
  const dedup::internal::ScratchArray<std::uint32_t> heaps(
      pmr::new_delete_resource(), 6 * kHugePage, dedup::internal::AllOver{});
  EXPECT_TRUE(mapping_of(round_up(address(heaps.data()))).advised);
  OwnMapping own(8 * kHugePage);
  ASSERT_TRUE(own.mapped());
  FromMapping callers(round_up(own.begin()));
  const dedup::internal::ScratchArray<std::uint32_t> theirs(&callers, kHugePage,
                                                            dedup::internal::AllOver{});
  EXPECT_FALSE(mapping_of(round_up(address(theirs.data()))).advised);
}

// The sample that decides whether a table is worth huge pages: many
// distinct values, spread or repeated, are; few values, one value, or zeros
// of both signs are not. At least 48 of the 64 sampled must differ.
TEST(HugePages, SampleTellsManyDistinctValuesFromFew) {
  using Key = dedup::internal::CanonicalKey<double>;
  const std::size_t n = 1U << 16U;
  struct Case {
    const char* name;
    double (*value)(std::size_t);
    bool many;
  };
  const std::array<Case, 8> cases{{
      {"all distinct", [](std::size_t i) { return static_cast<double>(i); }, true},
      {"each twice", [](std::size_t i) { return static_cast<double>(i >> 1U); }, true},
      {"16 values", [](std::size_t i) { return static_cast<double>(i % 16); }, false},
      {"47 values sampled", [](std::size_t i) { return static_cast<double>((i >> 10U) % 47); },
       false},
      {"48 values sampled", [](std::size_t i) { return static_cast<double>((i >> 10U) % 48); },
       true},
      {"every value sampled once", [](std::size_t i) { return static_cast<double>(i >> 10U); },
       true},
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
