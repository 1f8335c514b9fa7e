// dedup/internal/scratch_block.hpp
//
// Internal: `ScratchBlock`, a memory resource that serves a pass's scratch
// arrays from one block of the caller's resource, asked for once and
// returned when it goes out of scope. With glibc's malloc, several blocks
// of a call that are returned together went back to the system and were
// faulted in again on the next call, where one block stays in the heap.
// From kOneBlockLimit up, glibc maps every block afresh (32 MiB is the most
// its dynamic mmap threshold rises to), and there the arrays measured
// faster asked for apart (docs/performance.md).

#ifndef DEDUP_INTERNAL_SCRATCH_BLOCK_HPP_
#define DEDUP_INTERNAL_SCRATCH_BLOCK_HPP_

#include <cassert>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>

#include "dedup/internal/huge_pages.hpp"
#include "dedup/internal/memory_resource.hpp"

// Under AddressSanitizer the arrays of a block are kept apart by poisoned
// bytes, so that a read or write past one of them is caught as it is
// between blocks of their own.
#if defined(__SANITIZE_ADDRESS__)
#define DEDUP_INTERNAL_ASAN 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEDUP_INTERNAL_ASAN 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif
#endif
#ifndef DEDUP_INTERNAL_ASAN
#define DEDUP_INTERNAL_ASAN 0  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif
#if DEDUP_INTERNAL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace dedup::internal {

// The poisoned bytes before each array of a block, under AddressSanitizer.
inline constexpr std::size_t kRedzone = DEDUP_INTERNAL_ASAN ? 64 : 0;

// Room for `count` objects of `size` bytes aligned to `align` after
// `bytes`, which grows by it; throws std::bad_alloc when the sum cannot be
// counted.
inline void add_array_bytes(std::size_t& bytes, std::size_t count, std::size_t size,
                            std::size_t align) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const std::size_t slack = kRedzone + align;
  if (count > (kMax - slack) / size || bytes > kMax - slack - count * size) {
    throw std::bad_alloc();
  }
  bytes += slack - 1 + count * size;
}

inline constexpr std::size_t kOneBlockLimit = std::size_t{32} << 20U;

class ScratchBlock final : public pmr::memory_resource {
 public:
  // Asks `upstream` for `bytes` (the sum that add_array_bytes counted for
  // every array to come), advised to take huge pages when `hugePages`;
  // throws what `upstream` throws.
  ScratchBlock(pmr::memory_resource* upstream, std::size_t bytes, bool hugePages = false)
      : upstream_(upstream), size_(bytes), block_(upstream->allocate(bytes, kAlign)) {
#if DEDUP_INTERNAL_ASAN
    ASAN_POISON_MEMORY_REGION(block_, size_);
#endif
    if (hugePages) {
      advise_huge_pages();
    }
  }
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  ScratchBlock(ScratchBlock&&) = delete;
  ScratchBlock& operator=(ScratchBlock&&) = delete;
  // Asks for the block to be backed by huge pages (see huge_pages.hpp);
  // before any array is taken from it, since pages already touched stay as
  // they are. Returns whether the advice was given.
  bool advise_huge_pages() {
    assert(used_ == 0 && "no array taken yet");
    return internal::advise_huge_pages(upstream_, block_, size_);
  }

  ~ScratchBlock() override {
#if DEDUP_INTERNAL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block_, size_);
#endif
    upstream_->deallocate(block_, size_, kAlign);
  }

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);

  // The next `bytes` aligned to `align` (at most that of the block), or
  // std::bad_alloc past the block, which a request that was not counted
  // would be.
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    assert(align <= kAlign && kAlign % align == 0 && "an alignment the block has");
    const std::size_t at = (used_ + kRedzone + align - 1) / align * align;
    if (at > size_ || bytes > size_ - at) {
      throw std::bad_alloc();
    }
    used_ = at + bytes;
    void* const array = static_cast<unsigned char*>(block_) + at;
#if DEDUP_INTERNAL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(array, bytes);
#endif
    return array;
  }
  // The block is returned as a whole.
  void do_deallocate(void* /*p*/, std::size_t /*bytes*/, std::size_t /*align*/) override {}
  [[nodiscard]] bool do_is_equal(const pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  pmr::memory_resource* upstream_;
  std::size_t size_;
  void* block_;
  std::size_t used_ = 0;
};

// The block of `bytes` for a lookup's arrays, advised to take huge pages
// where `hugePages`, or none past kOneBlockLimit, where the arrays are asked
// of `upstream` apart; and the resource the arrays then come from.
inline std::optional<ScratchBlock> block_up_to_limit(pmr::memory_resource* upstream,
                                                     std::size_t bytes, bool hugePages = false) {
  if (bytes > kOneBlockLimit) {
    return std::nullopt;
  }
  return std::optional<ScratchBlock>(std::in_place, upstream, bytes, hugePages);
}
inline pmr::memory_resource* arrays_from(std::optional<ScratchBlock>& block,
                                         pmr::memory_resource* upstream) {
  return block ? &*block : upstream;
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_SCRATCH_BLOCK_HPP_
