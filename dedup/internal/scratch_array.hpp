// dedup/internal/scratch_array.hpp
//
// Internal: `ScratchArray<E>`, an array of default-initialised `E` (trivial
// types: no value is written) taken from a memory resource and returned to
// it, with the same size and alignment, when it goes out of scope. An array
// of no elements asks the resource for nothing.

#ifndef DEDUP_INTERNAL_SCRATCH_ARRAY_HPP_
#define DEDUP_INTERNAL_SCRATCH_ARRAY_HPP_

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "dedup/internal/huge_pages.hpp"
#include "dedup/internal/memory_resource.hpp"

namespace dedup::internal {

// Tags an array that a pass writes all over.
struct AllOver {};

template <typename E>
class ScratchArray {
  static_assert(std::is_trivially_destructible_v<E>);

 public:
  // Throws std::bad_alloc when the resource does, or when `size` elements
  // take more bytes than std::size_t can count; then nothing was asked for.
  ScratchArray(pmr::memory_resource* resource, std::size_t size)
      : resource_(resource), size_(size), data_(allocate(resource, size)) {
    std::uninitialized_default_construct_n(data_, size_);
  }
  // The same, for an array that will be written all over: a large one
  // from the heap is advised to take huge pages (see huge_pages.hpp)
  // before any of it is touched.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): it delegates
  ScratchArray(pmr::memory_resource* resource, std::size_t size, AllOver /*written*/)
      : ScratchArray(resource, size, true) {}
  // The same where `allOver` says so, else as the first.
  ScratchArray(pmr::memory_resource* resource, std::size_t size, bool allOver)
      : resource_(resource), size_(size), data_(allocate(resource, size)) {
    if (allOver) {
      advise_huge_pages(resource, data_, size_ * sizeof(E));
    }
    std::uninitialized_default_construct_n(data_, size_);
  }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ScratchArray(ScratchArray&&) = delete;
  ScratchArray& operator=(ScratchArray&&) = delete;
  ~ScratchArray() { release(); }

  // Takes `other`'s block, returning this one's first; `other` is left
  // empty.
  void take(ScratchArray& other) noexcept {
    if (&other == this) {
      return;
    }
    release();
    resource_ = other.resource_;
    size_ = std::exchange(other.size_, 0);
    data_ = std::exchange(other.data_, nullptr);
  }

  [[nodiscard]] E* data() { return data_; }
  [[nodiscard]] const E* data() const { return data_; }

 private:
  void release() noexcept {
    if (data_ != nullptr) {
      resource_->deallocate(data_, size_ * sizeof(E), alignof(E));
    }
  }

  static E* allocate(pmr::memory_resource* resource, std::size_t size) {
    if (size > std::numeric_limits<std::size_t>::max() / sizeof(E)) {
      throw std::bad_alloc();
    }
    if (size == 0) {
      return nullptr;
    }
    return static_cast<E*>(resource->allocate(size * sizeof(E), alignof(E)));
  }

  pmr::memory_resource* resource_;
  std::size_t size_;
  E* data_;
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_SCRATCH_ARRAY_HPP_
