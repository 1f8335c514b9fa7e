// dedup/internal/in_place.hpp
//
// Internal: the two paths of `dedup::remove_duplicates`. `remove_plain`
// serves plain values, whose comparisons and copies cannot be observed;
// `remove_generic` makes the very comparisons and assignments of the
// line-by-line routine, for every other element type.

#ifndef DEDUP_INTERNAL_IN_PLACE_HPP_
#define DEDUP_INTERNAL_IN_PLACE_HPP_

#include <algorithm>
#include <type_traits>

namespace dedup::internal {

// Position of the first element of arr[from, to) equal to `key`, or `to`.
// Whole blocks are tested without an early exit, so that the compiler can
// vectorise them; this compares elements past the first equal one, so it
// serves plain values only.
template <typename T>
int find_equal(const T* arr, int from, int to, const T& key) {
  constexpr int kBlock = 64;  // the fastest measured with both g++ and clang++
  int j = from;
  for (; to - j >= kBlock; j += kBlock) {
    int equal = 0;
    for (int t = 0; t < kBlock; ++t) {
      equal += arr[j + t] == key ? 1 : 0;
    }
    if (equal != 0) {
      break;
    }
  }
  while (j < to && !(arr[j] == key)) {
    ++j;
  }
  return j;
}

// Plain values: each pass removes all repeats of arr[i] in one sweep, moving
// each run of kept elements once, instead of shifting the whole tail once
// per repeat. The result is the same array: shifting once per repeat leaves
// every vacated slot holding the value that was last in the range when the
// pass began.
template <typename T>
void remove_plain(T* arr, int& length) {
  int n = length;
  for (int i = 0; i < n; ++i) {
    const T key = arr[i];
    int repeat = find_equal(arr, i + 1, n, key);
    if (repeat == n) {
      continue;
    }
    const T last = arr[n - 1];
    int kept = repeat;  // where the next kept element goes
    while (repeat != n) {
      const int from = repeat + 1;
      repeat = find_equal(arr, from, n, key);
      std::copy(arr + from, arr + repeat, arr + kept);
      kept += repeat - from;
    }
    std::fill(arr + kept, arr + n, last);
    n = kept;
  }
  length = n;
}

// Assigns each element of (first, last) to the one before it, in ascending
// order. std::copy, a memmove for trivially copyable types, needs assignment
// from a const element; an element assignable only from a non-const one
// takes the plain loop.
template <typename T>
void shift_down(T* first, T* last) {
  if constexpr (std::is_copy_assignable_v<T>) {
    std::copy(first + 1, last, first);
  } else {
    for (; first + 1 < last; ++first) {
      *first = *(first + 1);
    }
  }
}

// Any other element: the same comparisons, in the same order, and the same
// assignments as the line-by-line routine; only the search and the shift are
// handed to the standard algorithms. `length` follows every removal, so that
// it is the line-by-line routine's count at any point where an element
// operation may throw.
template <typename T>
void remove_generic(T* arr, int& length) {
  int n = length;
  for (int i = 0; i < n; ++i) {
    T& key = arr[i];
    const auto equals_key = [&key](T& element) { return static_cast<bool>(key == element); };
    T* end = arr + n;
    T* next = std::find_if(arr + i + 1, end, equals_key);
    while (next != end) {
      shift_down(next, end);
      --end;
      length = --n;
      next = std::find_if(next, end, equals_key);
    }
  }
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_IN_PLACE_HPP_
