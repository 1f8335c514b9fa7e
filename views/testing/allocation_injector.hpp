// allocation_injector.hpp
//
// Test-only: linking allocation_injector.cpp replaces the global operator new
// and operator delete (every form but the aligned ones) with versions that can
// count what they do and make one chosen allocation fail.
//
// Example:
//
//   const Observed observed = observe_allocations([&] { copy = original; }, 1);
//   // observed.failed: the first allocation threw std::bad_alloc;
//   // observed.error holds what left the operation.

#ifndef VIEWS_TESTING_ALLOCATION_INJECTOR_HPP_
#define VIEWS_TESTING_ALLOCATION_INJECTOR_HPP_

#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

namespace views::testing {

// What the replaced operators saw while counting.
struct Counts {
  int allocations = 0;                  // every attempt, single and array, the failed one included
  int arrayReleases = 0;                // operator delete[] on a non-null pointer
  bool failed = false;                  // the chosen allocation was made and failed
  std::vector<std::size_t> arraySizes;  // sizes asked of operator new[], in order
};

// Starts counting, from zero. When `failAt` is positive, the failAt-th
// allocation from now fails: the throwing forms throw std::bad_alloc, the
// nothrow forms return null; all others succeed. Counting does not nest.
void start(int failAt = 0);

// Stops counting and returns what was seen since start().
Counts stop();

struct Observed : Counts {
  std::exception_ptr error;  // what left the operation, if anything
};

// Runs `operation` while counting, with the failAt-th allocation failing when
// `failAt` is positive, and catches whatever it throws.
template <typename Operation>
Observed observe_allocations(Operation&& operation, int failAt = 0) {
  std::exception_ptr error;
  start(failAt);
  try {
    std::forward<Operation>(operation)();
  } catch (...) {
    error = std::current_exception();
  }
  Observed observed{stop(), error};
  return observed;
}

}  // namespace views::testing

#endif  // VIEWS_TESTING_ALLOCATION_INJECTOR_HPP_
