// dedup.hpp
//
// In-place duplicate removal over any element type with equality and copy
// assignment, and `Point<T>`, a two-coordinate value whose only service is
// equality.
//
// Example:
//
//   int arr[] = {1, 1, 2, 4};
//   int length = 4;
//   remove_duplicates(arr, length);
//   // length == 3; arr holds 1, 2, 4, 4: the kept values, then the tail.

#ifndef DEDUP_DEDUP_HPP_
#define DEDUP_DEDUP_HPP_

#include <algorithm>
#include <concepts>
#include <type_traits>
#include <utility>

// `Point<T>` is a point with two coordinates of type `T`. It can be built from
// both coordinates, copied, assigned and compared for equality; its
// coordinates cannot be read from outside. There is no default constructor.
template <typename T>
class Point {
 public:
  Point(T x, T y) : x(std::move(x)), y(std::move(y)) {}

  // True when both coordinates are equal. `x` is compared first; `y` is
  // compared only when the `x` are equal. The receiver is the left operand of
  // both comparisons.
  [[nodiscard]] bool operator==(const Point& point) const { return x == point.x && y == point.y; }

 private:
  T x;
  T y;
};

// `Deduplicable<T>` holds for the element types that `remove_duplicates`
// accepts: those with `==` between two elements of the array (non-const
// lvalues) whose result can be tested as a truth value, and with assignment
// of one element to another. Nothing else is asked of `T`: no const-qualified
// operators, no default or copy construction, no moves, no ordering, no
// hashing.
template <typename T>
concept EqualityComparableElement = requires(T& a, T& b) {
  static_cast<bool>(a == b);
};

template <typename T>
concept AssignableElement = requires(T& target, T& source) {
  target = source;
};

template <typename T>
concept Deduplicable = EqualityComparableElement<T> && AssignableElement<T>;

namespace dedup_internal {

// True for the element types whose `==` and copy assignment do nothing but
// give their result: built-in arithmetic types, and points of them. For these,
// comparing more elements, or copying them fewer times, than the step-by-step
// routine cannot be told apart from it.
template <typename T>
inline constexpr bool kPlainValue = std::is_arithmetic_v<T> && !std::is_volatile_v<T>;

template <typename T>
inline constexpr bool kPlainValue<Point<T>> = kPlainValue<T>;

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

// Plain values: comparisons and copies are unobservable, so each pass
// removes all repeats of arr[i] in one sweep, moving each run of kept
// elements once, instead of shifting the whole tail once per repeat. The
// result is the same array: shifting once per repeat leaves every vacated slot
// holding the value that was last in the range when the pass began.
template <typename T>
void remove_duplicates_plain(T* arr, int& length) {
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
// assignments as the step-by-step routine; only the search and the shift are
// handed to the standard algorithms.
template <typename T>
void remove_duplicates_generic(T* arr, int& length) {
  int n = length;
  for (int i = 0; i < n; ++i) {
    T& key = arr[i];
    const auto equals_key = [&key](T& element) { return static_cast<bool>(key == element); };
    T* end = arr + n;
    T* next = std::find_if(arr + i + 1, end, equals_key);
    while (next != end) {
      shift_down(next, end);
      --end;
      length = --n;  // kept current, should an element operation throw
      next = std::find_if(next, end, equals_key);
    }
  }
}

}  // namespace dedup_internal

// remove_duplicates()
//
// Removes, in place, every element of `arr[0, length)` that equals an earlier
// one, and leaves the number of kept elements in `length`. The first
// occurrence of each value is kept, and the kept elements keep their input
// order in `arr[0, length)`.
//
// Nothing is cleared: each removal copies the elements behind the removed one
// one place down, by copy assignment in ascending order, and leaves the last
// slot of the range as it was. So the vacated positions, from the new
// `length` to the old one, hold copies of values that were last in the range
// when it shrank. No position at or beyond the given `length` is touched.
//
// Every comparison is `arr[i] == arr[j]` with `i < j`, the earlier element on
// the left. A `length` of zero or less touches nothing and stays as given.
//
// Cost: equality alone, so quadratic. n distinct elements take n(n-1)/2
// comparisons and no assignment; n equal elements take n - 1 comparisons.
// Each removal at position j assigns the length - 1 - j elements behind it.
// No allocation. Arithmetic types and points of them, whose comparisons and
// copies have no effect beyond their result, take a faster path that yields
// the same array: vectorisable blocks of comparisons and one sweep of moves
// per pass.
//
// Requires that `arr` addresses at least `length` elements.
template <Deduplicable T>
void remove_duplicates(T* arr, int& length) {
  if constexpr (dedup_internal::kPlainValue<T>) {
    dedup_internal::remove_duplicates_plain(arr, length);
  } else {
    dedup_internal::remove_duplicates_generic(arr, length);
  }
}

#endif  // DEDUP_DEDUP_HPP_
