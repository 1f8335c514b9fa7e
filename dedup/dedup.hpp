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

#include <concepts>
#include <utility>

// `Point<T>` is a point with two coordinates of type `T`. It can be built from
// both coordinates, copied, assigned and compared for equality; its
// coordinates cannot be read from outside. There is no default constructor.
template <typename T>
class Point {
 public:
  // The parameters carry the names of the fields they fill.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  Point(T x, T y) : x(std::move(x)), y(std::move(y)) {}
#pragma GCC diagnostic pop

  // True when both coordinates are equal. `x` is compared first; `y` is
  // compared only when the `x` are equal. The receiver is the left operand of
  // both comparisons.
  [[nodiscard]] bool operator==(const Point& point) const { return x == point.x && y == point.y; }

 private:
  T x;
  T y;
};

// `Deduplicable<T>` holds for the element types that `remove_duplicates`
// accepts: those with `==` between two elements whose result converts to
// `bool`, and with copy assignment. Nothing else is asked of `T`: no default
// or copy construction, no moves, no ordering, no hashing.
template <typename T>
concept Deduplicable = requires(T& target, const T& a, const T& b) {
  { a == b } -> std::convertible_to<bool>;
  target = a;
};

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
// No allocation.
//
// Requires that `arr` addresses at least `length` elements.
template <Deduplicable T>
void remove_duplicates(T* arr, int& length) {
  for (int i = 0; i < length; ++i) {
    int j = i + 1;
    while (j < length) {
      if (arr[i] == arr[j]) {
        for (int k = j; k < length - 1; ++k) {
          arr[k] = arr[k + 1];
        }
        --length;
      } else {
        ++j;
      }
    }
  }
}

#endif  // DEDUP_DEDUP_HPP_
