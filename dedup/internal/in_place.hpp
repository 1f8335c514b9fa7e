// dedup/internal/in_place.hpp
//
// Internal: the two paths of `dedup::remove_duplicates`. `remove_plain`
// serves plain values, whose comparisons and copies cannot be observed;
// `remove_generic` makes the very comparisons and assignments of the
// line-by-line routine, for every other element type. Both work on a
// random-access iterator `arr` and a count of any signed integer type
// `Index` (`int` for the pointer form, the range's difference type for
// ranges).

#ifndef DEDUP_INTERNAL_IN_PLACE_HPP_
#define DEDUP_INTERNAL_IN_PLACE_HPP_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <iterator>
#include <ranges>
#include <type_traits>
#include <utility>

#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/range_forms.hpp"

namespace dedup::internal {

// Position of the first element of arr[from, to) equal to `key`, or `to`.
// Whole blocks are tested without an early exit, so that the compiler can
// vectorise them; this compares elements past the first equal one, so it
// serves plain values only.
template <typename I, typename Index, typename T>
Index find_equal(I arr, Index from, Index to, const T& key) {
  constexpr Index kBlock = 64;  // the fastest measured with both g++ and clang++
  Index j = from;
  for (; to - j >= kBlock; j += kBlock) {
    int equal = 0;
    for (Index t = 0; t < kBlock; ++t) {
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
template <typename I, typename Index>
void remove_plain(I arr, Index& length) {
  using T = std::iter_value_t<I>;
  Index n = length;
  for (Index i = 0; i < n; ++i) {
    const T key = arr[i];
    Index repeat = find_equal(arr, i + 1, n, key);
    if (repeat == n) {
      continue;
    }
    const T last = arr[n - 1];
    Index kept = repeat;  // where the next kept element goes
    while (repeat != n) {
      const Index from = repeat + 1;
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
template <typename I>
void shift_down(I first, I last) {
  if constexpr (std::is_copy_assignable_v<std::iter_value_t<I>>) {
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
template <typename I, typename Index>
void remove_generic(I arr, Index& length) {
  using T = std::iter_value_t<I>;
  Index n = length;
  for (Index i = 0; i < n; ++i) {
    T& key = arr[i];
    const auto equals_key = [&key](T& element) { return static_cast<bool>(key == element); };
    I end = arr + n;
    I next = std::find_if(arr + i + 1, end, equals_key);
    while (next != end) {
      shift_down(next, end);
      --end;
      length = --n;
      next = std::find_if(next, end, equals_key);
    }
  }
}

// Whether `length` lies outside `arr[0, length)`, as the pointer forms
// require: they count in it as they go. Always so for an iterator.
template <typename I, typename Index>
bool length_outside(I arr, const Index& length) {
  if constexpr (std::is_pointer_v<I>) {
    const std::less<> before;
    const auto* const begin = static_cast<const unsigned char*>(static_cast<const void*>(arr));
    const auto* const at = static_cast<const unsigned char*>(static_cast<const void*>(&length));
    return length <= 0 || !before(at, begin + static_cast<std::size_t>(length) * sizeof(*arr)) ||
           !before(begin, at + sizeof(Index));
  } else {
    return true;
  }
}

// The in-place routine on `arr[0, length)`, in the path that suits the type.
template <typename I, typename Index>
void remove_in_place(I arr, Index& length) {
  assert(length_outside(arr, length) && "length must not lie in the array");
  if constexpr (kPlainValue<std::iter_value_t<I>>) {
    remove_plain(arr, length);
  } else {
    remove_generic(arr, length);
  }
}

// `target = std::move(source)`, or a plain assignment for a type that is
// assignable only from an lvalue.
template <typename T>
void move_assign(T& target, T& source) {
  if constexpr (std::is_assignable_v<T&, T&&>) {
    target = std::move(source);
  } else {
    target = source;
  }
}

// The kept prefix alone, for a caller that discards the rest: each element
// equal to none kept before it is moved down to the prefix. O(n * kept)
// comparisons and at most n moves; the elements after the prefix are left
// valid but unspecified.
template <typename I, typename Index>
void keep_first_occurrences(I arr, Index& length) {
  const Index n = length;
  Index kept = 0;
  for (Index i = 0; i < n; ++i) {
    Index k = 0;
    while (k < kept && !static_cast<bool>(arr[k] == arr[i])) {
      ++k;
    }
    if (k == kept) {
      if (kept != i) {
        move_assign(arr[kept], arr[i]);
      }
      ++kept;
    }
  }
  length = kept;
}

// The same on a range; returns the length of the kept prefix.
template <typename R>
std::ranges::range_difference_t<R> keep_first_occurrences(R&& r) {
  std::ranges::range_difference_t<R> kept = range_size(r);
  keep_first_occurrences(std::ranges::begin(r), kept);
  return kept;
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_IN_PLACE_HPP_
