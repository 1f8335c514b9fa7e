// dedup/testing/mapped_resource.hpp
//
// Test-only, 64-bit Linux: memory that costs only the pages written to it,
// for arrays near INT_MAX elements and beyond.
//
//   MappedResource  a memory resource that serves each request by a mapping
//                   of its own (mmap, MAP_PRIVATE | MAP_ANONYMOUS |
//                   MAP_NORESERVE) and returns it with munmap; it records
//                   requests, failures, the bytes out and their peak, and
//                   releases that do not match a request
//   MappedArray<T>  `count` zero elements in such a mapping, between guard
//                   regions that fault on any access
//
// Untouched pages read as zeros and take no memory, so a table of tens of
// gigabytes of which a few spots are written costs a few (huge) pages, and
// an array of INT_MAX zeros costs nothing to build. Every block ends where an
// inaccessible page begins: a read or write one element past its end
// faults.
//
// Example:
//
//   dedup::testing::MappedArray<int> values(INT_MAX);  // all zeros
//   dedup::testing::MappedResource scratch;
//   int length = INT_MAX;
//   dedup::remove_duplicates_hashed(values.data(), length, &scratch);
//   // length == 1; scratch.requests() > 0, scratch.outstanding() == 0

#ifndef DEDUP_TESTING_MAPPED_RESOURCE_HPP_
#define DEDUP_TESTING_MAPPED_RESOURCE_HPP_

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <type_traits>

#include "dedup/internal/memory_resource.hpp"

namespace dedup::testing {

// A mapping: `length` bytes from `base`; the readable and writable ones
// that were asked for start at `data` and end where an inaccessible page
// begins.
struct Mapping {
  std::byte* base = nullptr;
  std::size_t length = 0;
  std::byte* data = nullptr;
};

inline std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// Maps `bytes` at an address aligned to `alignment` (at most a page), with
// at least `below` and exactly `above` inaccessible bytes (whole pages)
// before and after them, and asks for huge pages, which make writing
// gigabytes fast. Returns a mapping with a null base when the kernel
// refuses, or when the sizes cannot be counted; `errno` says why.
inline Mapping map_guarded(std::size_t bytes, std::size_t alignment, std::size_t below,
                           std::size_t above) {
  const std::size_t page = page_size();
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / 4;
  if (alignment == 0 || alignment > page || bytes > limit || below > limit || above > limit) {
    errno = EINVAL;
    return {};
  }
  const auto round_up = [](std::size_t size, std::size_t unit) {
    return (size + unit - 1) / unit * unit;
  };
  const std::size_t data = std::max(round_up(bytes, page), page);
  const std::size_t front = round_up(below, page);
  const std::size_t length = front + data + round_up(above, page);
  void* const base =
      ::mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    return {};
  }
  auto* const first = static_cast<std::byte*>(base);
  if (::mprotect(first + front, data, PROT_READ | PROT_WRITE) != 0) {
    const int error = errno;
    ::munmap(base, length);
    errno = error;
    return {};
  }
  ::madvise(first + front, data, MADV_HUGEPAGE);
  return {first, length, first + front + data - round_up(bytes, alignment)};
}

inline void unmap(const Mapping& mapping) noexcept {
  if (mapping.base != nullptr) {
    ::munmap(mapping.base, mapping.length);
  }
}

class MappedResource : public internal::pmr::memory_resource {
 public:
  MappedResource() = default;
  MappedResource(const MappedResource&) = delete;
  MappedResource& operator=(const MappedResource&) = delete;
  MappedResource(MappedResource&&) = delete;
  MappedResource& operator=(MappedResource&&) = delete;
  ~MappedResource() override {
    for (const auto& given : blocks_) {
      unmap(given.second.mapping);
    }
  }

  // Every request, and those the kernel refused (they threw std::bad_alloc).
  [[nodiscard]] int requests() const { return requests_; }
  [[nodiscard]] int failures() const { return failures_; }
  // Bytes given and not yet returned, and the most that ever were.
  [[nodiscard]] std::size_t outstanding() const { return outstanding_; }
  [[nodiscard]] std::size_t peak() const { return peak_; }
  // Releases of a block this resource did not give, or with another size or
  // alignment than it was asked with; such a block stays mapped.
  [[nodiscard]] int mismatched_releases() const { return mismatched_; }

 private:
  struct Block {
    Mapping mapping;
    std::size_t bytes;
    std::size_t alignment;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++requests_;
    const Mapping mapping = map_guarded(bytes, alignment, 0, page_size());
    if (mapping.base == nullptr) {
      ++failures_;
      throw std::bad_alloc();
    }
    blocks_.emplace(mapping.data, Block{mapping, bytes, alignment});
    outstanding_ += bytes;
    peak_ = std::max(peak_, outstanding_);
    return mapping.data;
  }

  void do_deallocate(void* data, std::size_t bytes, std::size_t alignment) override {
    const auto given = blocks_.find(static_cast<std::byte*>(data));
    if (given == blocks_.end() || given->second.bytes != bytes ||
        given->second.alignment != alignment) {
      ++mismatched_;
      return;
    }
    unmap(given->second.mapping);
    blocks_.erase(given);
    outstanding_ -= bytes;
  }

  [[nodiscard]] bool do_is_equal(const memory_resource& other) const noexcept override {
    return this == &other;
  }

  int requests_ = 0;
  int failures_ = 0;
  std::size_t outstanding_ = 0;
  std::size_t peak_ = 0;
  int mismatched_ = 0;
  std::map<std::byte*, Block> blocks_;
};

// `count` zero elements of a trivial type, with 2^31 elements' worth of
// inaccessible memory on either side: every access past the last element
// faults, up to 2^31 elements out, and so does every access before the
// first one from 2^31 elements down to the page boundary below it (the
// array ends on a page boundary, so less than a page before its start is
// readable). An `int` index that wrapped past INT_MAX to a negative one
// lands there. Throws std::system_error when the kernel refuses the
// mapping.
template <typename T>
requires std::is_trivial_v<T>
class MappedArray {
 public:
  static constexpr std::size_t kGuardElements = std::size_t{1} << 31U;

  explicit MappedArray(std::size_t count)
      : count_(count),
        mapping_(map_guarded(count <= std::numeric_limits<std::size_t>::max() / sizeof(T)
                                 ? count * sizeof(T)
                                 : std::numeric_limits<std::size_t>::max(),
                             alignof(T), kGuardElements * sizeof(T), kGuardElements * sizeof(T))) {
    if (mapping_.base == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mmap of the test array");
    }
    // Writes nothing: the elements are the mapping's zero bytes.
    std::uninitialized_default_construct_n(data(), count_);
  }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  MappedArray(MappedArray&&) = delete;
  MappedArray& operator=(MappedArray&&) = delete;
  ~MappedArray() { unmap(mapping_); }

  [[nodiscard]] T* data() const { return static_cast<T*>(static_cast<void*>(mapping_.data)); }
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] std::span<T> span() const { return {data(), count_}; }

 private:
  std::size_t count_;
  Mapping mapping_;
};

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_MAPPED_RESOURCE_HPP_
