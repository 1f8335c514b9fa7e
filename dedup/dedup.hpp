// dedup.hpp
//
// In-place duplicate removal for any element type with equality and copy
// assignment, and `dedup::Point<T>`, a two-coordinate value whose only
// service is equality.
//
//   dedup::remove_duplicates(arr, length)  keeps the first occurrence of each
//                                          value, in order, in arr[0, length)
//   dedup::remove_duplicates(r)            the same on a random-access range;
//                                          returns the vacated tail
//   dedup::Deduplicable<T>                 what they ask of the element type
//   dedup::DeduplicableRange<R>            and of the range
//
// For large arrays of hashable values, `dedup::remove_duplicates_hashed`
// (dedup/dedup_hashed.hpp) gives the same result in expected linear time,
// and `dedup::erase_duplicates` there erases the repeats from a container.

#ifndef DEDUP_DEDUP_HPP_
#define DEDUP_DEDUP_HPP_

#include <cstddef>
#include <ranges>
#include <type_traits>

#include "dedup/internal/in_place.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/range_forms.hpp"
#include "dedup/point.hpp"

namespace dedup {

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

// `DeduplicableRange<R>` holds for the ranges that the range forms accept:
// random-access ranges with a size whose elements are Deduplicable lvalues
// (not const, and no proxy references such as std::vector<bool>'s):
// std::vector, std::deque, std::array, std::span, a plain array.
template <typename R>
concept DeduplicableRange = std::ranges::random_access_range<R> && std::ranges::sized_range<R> &&
    std::is_lvalue_reference_v<std::ranges::range_reference_t<R>> &&
    Deduplicable<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

// remove_duplicates(arr, length)
//
// Keeps the first occurrence of each value of `arr[0, length)`, in input
// order, in `arr[0, new length)`, and leaves the new length in `length`.
// Each removal copies the elements behind the removed one one place down, by
// copy assignment in ascending order, and leaves the last slot as it was, so
// the vacated positions hold copies of values that were last in the range
// when it shrank. Nothing at or past the given `length` is touched; a
// `length` of zero or less touches nothing.
//
// Asks of `T`: `==` and assignment (Deduplicable). Every comparison is
// `arr[i] == arr[j]` with `i < j`, the earlier element on the left.
// Cost: equality alone, so quadratic, and no memory. n distinct elements take
// n(n-1)/2 comparisons and no assignment, n equal ones n - 1 comparisons; a
// removal at position j assigns the length - 1 - j elements behind it.
// Arithmetic types and points of them, whose comparisons and copies have no
// effect beyond their result, take a faster path that leaves the same array.
// Throws what `==` or an assignment throws, with `length` and the array as the
// line-by-line routine leaves them at that operation: every removal finished
// before it is counted, the one it interrupts is not.
// Requires that `arr` addresses `length` elements and that `length` is not one
// of them, nor inside one (the routine counts in it as it goes); debug builds
// assert it.
//
//   int arr[] = {1, 1, 2, 4};
//   int length = 4;
//   dedup::remove_duplicates(arr, length);
//   // length == 3; arr holds 1, 2, 4, 4: the kept values, then the tail.
template <Deduplicable T>
void remove_duplicates(T* arr, int& length) {
  internal::remove_in_place(arr, length);
}

// remove_duplicates(r)
//
// Leaves `r` as `remove_duplicates(arr, length)` leaves an array of the same
// elements, asking the same of `T`, at the same cost and with the same
// exceptions, and returns the vacated tail, `[begin + kept, end)`, as
// std::ranges::unique does: `v.erase(tail.begin(), tail.end())` keeps the
// first occurrences alone. The tail is the point of the call, so discarding
// it is warned of. Positions and counts are the range's difference type, so
// a range of more than INT_MAX elements is served. For an rvalue range that
// does not own its elements (std::span, a view) the tail is a subrange; for
// one that does, std::ranges::dangling.
//
//   std::vector<std::string> words = {"a", "b", "a"};
//   auto tail = dedup::remove_duplicates(words);  // words: a, b, a
//   words.erase(tail.begin(), tail.end());        // words: a, b
//
// Declared where DEDUP_HAVE_RANGE_FORMS is 1: everywhere but clang++ before
// 16 with libstdc++, which cannot instantiate std::ranges::subrange, and
// libc++ before 16, whose ranges are incomplete (no __cpp_lib_ranges).
#if DEDUP_HAVE_RANGE_FORMS
template <DeduplicableRange R>
[[nodiscard]] std::ranges::borrowed_subrange_t<R> remove_duplicates(R&& r) {
  const auto first = std::ranges::begin(r);
  const std::ranges::range_difference_t<R> size = internal::range_size(r);
  auto kept = size;
  internal::remove_in_place(first, kept);
  return {first + kept, first + size};
}
#endif

}  // namespace dedup

#endif  // DEDUP_DEDUP_HPP_
