// dedup/internal/huge_pages.hpp
//
// Internal: `advise_huge_pages(resource, block, bytes)`, which asks Linux to
// back a large scratch block of the process heap with transparent huge
// pages. A table that leaves the caches is looked up at random, and with 4
// KiB pages a table of several MiB spans more pages than the TLB holds
// (docs/performance.md has what 2 MiB pages save).
//
// Only memory of `pmr::new_delete_resource()` is advised, taken to be the
// heap's (a program that replaces the global operator new, or an allocator
// set to keep huge pages off, has its choice overridden there): a caller's
// resource keeps its memory as it is. A huge page is zeroed whole when first
// touched, so a block that the pass would touch in a few places only (a
// table of few distinct values) is better left alone; the caller decides.
// The advice stays with the memory after it is returned to the heap (until
// the heap unmaps it), and on a fragmented system a first touch may wait
// for the kernel to compact memory. Where the build has no such advice
// (not Linux, no MADV_HUGEPAGE), or with DEDUP_NO_HUGE_PAGES (the same in
// every translation unit), it does nothing.

#ifndef DEDUP_INTERNAL_HUGE_PAGES_HPP_
#define DEDUP_INTERNAL_HUGE_PAGES_HPP_

#include <cstddef>
#include <cstdint>

#include "dedup/internal/memory_resource.hpp"

#if !defined(DEDUP_NO_HUGE_PAGES) && defined(__linux__) && __has_include(<sys/mman.h>)
#include <sys/mman.h>
#if defined(MADV_HUGEPAGE)
#define DEDUP_INTERNAL_HUGE_PAGES 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif
#endif
#ifndef DEDUP_INTERNAL_HUGE_PAGES
#define DEDUP_INTERNAL_HUGE_PAGES 0  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif

namespace dedup::internal {

// The size of a huge page, and the smallest block worth advising: smaller
// ones hold at most one whole huge page.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20U;
inline constexpr std::size_t kHugePagesFrom = 2 * kHugePage;

// Whether a block of `bytes` from `resource` is to be advised: the build
// has the advice, the resource is the heap's, and the block is at least
// kHugePagesFrom bytes. The system may still refuse it.
inline bool huge_pages_apply(const pmr::memory_resource* resource, std::size_t bytes) {
  return DEDUP_INTERNAL_HUGE_PAGES != 0 && resource == pmr::new_delete_resource() &&
         bytes >= kHugePagesFrom;
}

// Advises the huge pages that lie wholly inside `[block, block + bytes)`,
// a live block of `bytes` bytes from `resource`, when
// huge_pages_apply(resource, bytes). Returns whether it advised them
// and the system took the advice. Never fails: without the advice the block
// serves as well, only slower.
inline bool advise_huge_pages(const pmr::memory_resource* resource, void* block,
                              std::size_t bytes) {
#if DEDUP_INTERNAL_HUGE_PAGES
  if (!huge_pages_apply(resource, bytes)) {
    return false;
  }
  // Page arithmetic, on the block's address.
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + (kHugePage - 1)) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + bytes) / kHugePage * kHugePage;
  return last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
#else
  static_cast<void>(resource);
  static_cast<void>(block);
  static_cast<void>(bytes);
  return false;
#endif
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_HUGE_PAGES_HPP_
