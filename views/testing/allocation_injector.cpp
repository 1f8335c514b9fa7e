#include "views/testing/allocation_injector.hpp"

#include <malloc.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

// The replacements sit on malloc and free, as the library's own do. Released
// blocks are overwritten first, so that a read through a dangling pointer
// shows garbage instead of the old contents.
// NOLINTBEGIN(cppcoreguidelines-no-malloc)

namespace views::testing {
namespace {

constexpr std::size_t kMaxArraySizes = 64;

// Plain data only: nothing here may allocate.
struct State {
  bool counting = false;
  int failAt = 0;
  int allocations = 0;
  int arrayReleases = 0;
  bool failed = false;
  std::size_t arraySizeCount = 0;
  std::array<std::size_t, kMaxArraySizes> arraySizes{};
};

State state;

// Null when this allocation is the one chosen to fail.
void* allocate(std::size_t size, bool array) {
  if (state.counting) {
    ++state.allocations;
    if (array && state.arraySizeCount < kMaxArraySizes) {
      state.arraySizes.at(state.arraySizeCount++) = size;
    }
    if (state.allocations == state.failAt) {
      state.failed = true;
      return nullptr;
    }
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size, bool array) {
  void* block = allocate(size, array);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void release(void* block, bool array) noexcept {
  if (block == nullptr) {
    return;
  }
  if (array && state.counting) {
    ++state.arrayReleases;
  }
  std::memset(block, 0xDD, malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void start(int failAt) {
  state = State{};
  state.counting = true;
  state.failAt = failAt;
}

Counts stop() {
  state.counting = false;
  Counts counts;
  counts.allocations = state.allocations;
  counts.arrayReleases = state.arrayReleases;
  counts.failed = state.failed;
  counts.arraySizes.assign(
      state.arraySizes.begin(),
      state.arraySizes.begin() + static_cast<std::ptrdiff_t>(state.arraySizeCount));
  return counts;
}

}  // namespace views::testing

using views::testing::allocate;
using views::testing::allocate_or_throw;
using views::testing::release;

void* operator new(std::size_t size) { return allocate_or_throw(size, false); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, true); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size, false);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size, true);
}

void operator delete(void* block) noexcept { release(block, false); }
void operator delete[](void* block) noexcept { release(block, true); }
void operator delete(void* block, std::size_t /*size*/) noexcept { release(block, false); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { release(block, true); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { release(block, false); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept {
  release(block, true);
}

// NOLINTEND(cppcoreguidelines-no-malloc)
