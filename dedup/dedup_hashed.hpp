// dedup_hashed.hpp
//
// `dedup::remove_duplicates_hashed`, the result of `dedup::remove_duplicates`
// in expected linear time, for every element type with `==` and a hash, and
// `dedup::erase_duplicates`, which erases the repeats from a container. It
// keeps a scratch table of hashes and positions, so it needs memory, which it
// takes from a memory resource.
//
//   dedup::remove_duplicates_hashed(arr, length)     in place, as
//                                                    remove_duplicates
//   dedup::remove_duplicates_hashed(r)               on a range; returns the
//   dedup::remove_duplicates_hashed(r, hash)         vacated tail
//   dedup::erase_duplicates(c), (c, hash)            erases the repeats;
//                                                    returns how many
//   dedup::HashDeduplicable<T>                       what it accepts without
//                                                    a hash of the caller's
//   dedup::memory_resource                           std::pmr's type
//
// Each takes the memory resource as its last, defaulted, parameter.
// Choose it for arrays of more than a few dozen elements;
// `remove_duplicates` needs no memory and serves every element type.
// Measurements: docs/performance.md; how it works: docs/design.md.

#ifndef DEDUP_DEDUP_HASHED_HPP_
#define DEDUP_DEDUP_HASHED_HPP_

#include <cstddef>
#include <functional>
#include <ranges>

#include "dedup/dedup.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/hashed_passes.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/range_forms.hpp"

namespace dedup {

// `PlainValue<T>` holds for the built-in arithmetic types (`bool`, the
// character types, integers, floating point), neither const nor volatile, and
// `Point`s of them. Their equality is the built-in one, so it can be told
// from their bits: the table keeps their canonical bits, and no comparison
// reads the array. So it keeps those of a `std::pair`, `std::tuple` or
// `std::array` of one such arithmetic type, of at most 16 bytes, whose `==`
// is that of its members (such a type is no PlainValue: its elements are
// copied by its own assignment).
template <typename T>
concept PlainValue = internal::kPlainValue<T>;

// `Hashable<T>` holds for the types the library can hash: those with an
// enabled `std::hash<T>` (strings, string views, enums, pointers, arithmetic
// types, a user's specialisation), and `std::pair`, `std::tuple`,
// `std::array` and `Point` of Hashable types.
template <typename T>
concept Hashable = internal::kHashable<T>;

// `HashDeduplicable<T>` holds for the element types that
// `remove_duplicates_hashed` accepts without a hash of the caller's:
// Deduplicable ones that are plain values or Hashable.
template <typename T>
concept HashDeduplicable = Deduplicable<T> &&
    (PlainValue<T> || Hashable<T>);  // else pass a hash, or use remove_duplicates

// `HashFor<H, T>` holds when a const `H` hashes a `const T&` to something
// convertible to std::size_t: what a caller's hash must be.
template <typename H, typename T>
concept HashFor = std::invocable<const H&, const T&> &&
    std::convertible_to<std::invoke_result_t<const H&, const T&>, std::size_t>;

// `memory_resource` is `std::pmr::memory_resource`, the type the signatures
// below take. Only in a standard library without <memory_resource> (libc++
// before 16) is it the Library Fundamentals TS's
// `std::experimental::pmr::memory_resource`, which the signatures then name
// through this alias; the dedup_views::dedup target links c++experimental.
using memory_resource = internal::pmr::memory_resource;

// remove_duplicates_hashed(arr, length, scratch)
//
// Keeps exactly what `remove_duplicates(arr, length)` leaves: the new
// `length`, the kept prefix and the vacated tail, bit for bit for plain
// values. Equality is `T`'s `==` in the call's floating-point environment:
// `-0.0 == 0.0`, a NaN equals nothing, a denormal is a repeat of zero where
// denormals compare as zero (docs/design.md, "Floating point"; under
// `-ffinite-math-only` an input with a NaN is outside this contract).
// Asks of `T`: `==`, assignment and a hash (HashDeduplicable); `==` an
// equivalence on the values present (a NaN aside) under which equal values
// hash equal, else the result is wrong. No element is copied.
// Costs: expected O(n) time, every hash dependent on a seed made once per
// process, from the first member on for pairs, tuples, arrays and points.
// Should the table probe far more than a fair hash makes it, or fail to
// grow, the types whose order agrees with `==` (plain values, standard
// strings and string views, and pairs, tuples, arrays and points of them)
// finish by sorting, O(n log n) (plain values by radix, O(n)); others are
// quadratic at worst. Scratch comes from `scratch` alone and is all
// returned: about 22 bytes per element for ints, at most 32 for other
// types on the table's path (docs/performance.md, which gives the sorting
// fallback's bytes too). Below 32 elements the in-place routine runs, with
// no memory.
// Throws nothing for want of memory: std::bad_alloc from the first requests,
// made before the array is touched, hands the work to the in-place routine,
// and a table that cannot grow sorts the rest instead, or, for a type
// without a known order or when the sorting arrays cannot be had either,
// compares with the kept values; the result is the same. Another exception
// from `scratch`, and any from `==`, an assignment or the hash
// (std::bad_alloc included), passes through with `length` as given: from
// `scratch`, the hash or `==`, which all come before the first write, with
// the array as given; from an assignment, with every element a valid
// object. (Where the in-place routine runs, the array is as
// `remove_duplicates` leaves it at that operation.)
// Requires that `arr` addresses `length` elements, that `length` is not one
// of them nor inside one, and that `scratch` is not null; debug builds
// assert both. A `length` of zero or less touches nothing.
//
//   std::vector<int> values = {1, 1, 2, 4};
//   int length = 4;
//   dedup::remove_duplicates_hashed(values.data(), length);
//   // length == 3; values holds 1, 2, 4, 4, as remove_duplicates leaves it
//   values.resize(length);  // 1, 2, 4
#if DEDUP_INTERNAL_STD_PMR
template <HashDeduplicable T>
void remove_duplicates_hashed(
    T* arr, int& length, std::pmr::memory_resource* scratch = std::pmr::get_default_resource());
#else
template <HashDeduplicable T>
void remove_duplicates_hashed(T* arr, int& length,
                              memory_resource* scratch = internal::pmr::get_default_resource());
#endif

// remove_duplicates_hashed(r), remove_duplicates_hashed(r, hash)
//
// Leave `r` as the pointer form leaves an array of the same elements, with
// the same requirements, costs and failures, and return the vacated tail,
// `[begin + kept, end)`, as std::ranges::unique does (std::ranges::dangling
// for an rvalue range that owns its elements); the tail is the point of the
// call, so discarding it is warned of. `hash`, when given, hashes every
// element instead of the library (HashFor), for any Deduplicable `T`.
// Positions and counts are the range's difference type, so a range of more
// than INT_MAX elements is served, with wider positions in the scratch
// arrays. Declared where DEDUP_HAVE_RANGE_FORMS is 1 (see
// remove_duplicates(r)).
//
//   std::vector<std::string> words = {"b", "a", "b"};
//   auto tail = dedup::remove_duplicates_hashed(words);
//   words.erase(tail.begin(), tail.end());  // b, a
#if !DEDUP_HAVE_RANGE_FORMS
#elif DEDUP_INTERNAL_STD_PMR
template <DeduplicableRange R>
requires HashDeduplicable<std::ranges::range_value_t<R>>
[[nodiscard]] std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
    R&& r, std::pmr::memory_resource* scratch = std::pmr::get_default_resource());

template <DeduplicableRange R, HashFor<std::ranges::range_value_t<R>> Hash>
[[nodiscard]] std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
    R&& r, const Hash& hash, std::pmr::memory_resource* scratch = std::pmr::get_default_resource());
#else
template <DeduplicableRange R>
requires HashDeduplicable<std::ranges::range_value_t<R>>
[[nodiscard]] std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
    R&& r, memory_resource* scratch = internal::pmr::get_default_resource());

template <DeduplicableRange R, HashFor<std::ranges::range_value_t<R>> Hash>
[[nodiscard]] std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
    R&& r, const Hash& hash, memory_resource* scratch = internal::pmr::get_default_resource());
#endif

// `ErasableRange<C>` holds for containers whose elements the range forms
// accept and that erase a range of them: std::vector, std::deque.
template <typename C>
concept ErasableRange = DeduplicableRange<C&> && requires(C& c) {
  c.erase(std::ranges::begin(c), std::ranges::end(c));
};

// erase_duplicates(c), erase_duplicates(c, hash)
//
// Keep the first occurrence of each value of `c`, in order, erase the rest,
// and return how many elements were erased, as std::erase_if does. For every
// HashDeduplicable element type (or with `hash`) the linear-time routine does
// the work, as remove_duplicates_hashed with the same requirements, costs
// and failures, but with no class counts (8 bytes per element less; for
// values keyed by their bits, a table of keys alone, 6 bytes less for ints)
// and moving the kept elements rather than copying them, as nothing of the
// tail is kept. Any other type takes O(n * kept) comparisons with the kept
// elements, and no memory. An exception from an element operation or the
// hash passes through with the container's size as given; where the
// in-place routine does the work (below 32 elements, after a failed first
// request, for a type without a hash), every element is then a valid object
// of unspecified value.
//
//   std::vector<std::string> words = {"b", "a", "b"};
//   dedup::erase_duplicates(words);  // returns 1; words: b, a
template <ErasableRange C>
std::size_t erase_duplicates(C& c,
                             memory_resource* scratch = internal::pmr::get_default_resource());

template <ErasableRange C, HashFor<std::ranges::range_value_t<C>> Hash>
std::size_t erase_duplicates(C& c, const Hash& hash,
                             memory_resource* scratch = internal::pmr::get_default_resource());

template <HashDeduplicable T>
void remove_duplicates_hashed(T* arr, int& length, memory_resource* scratch) {
  internal::remove_hashed_or_in_place(arr, length, internal::DefaultHash<T>{}, scratch);
}

#if DEDUP_HAVE_RANGE_FORMS
template <DeduplicableRange R>
requires HashDeduplicable<std::ranges::range_value_t<R>> std::ranges::borrowed_subrange_t<R>
remove_duplicates_hashed(R&& r, memory_resource* scratch) {
  return internal::tail_after(
      r, internal::remove_range_hashed(r, internal::DefaultHash<std::ranges::range_value_t<R>>{},
                                       scratch));
}

template <DeduplicableRange R, HashFor<std::ranges::range_value_t<R>> Hash>
std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(R&& r, const Hash& hash,
                                                             memory_resource* scratch) {
  return internal::tail_after(r, internal::remove_range_hashed(r, hash, scratch));
}
#endif

template <ErasableRange C>
std::size_t erase_duplicates(C& c, memory_resource* scratch) {
  using T = std::ranges::range_value_t<C>;
  if constexpr (HashDeduplicable<T>) {
    return internal::erase_after(c, internal::remove_range_hashed<internal::Leave::kPrefix>(
                                        c, internal::DefaultHash<T>{}, scratch));
  } else {
    return internal::erase_after(c, internal::keep_first_occurrences(c));
  }
}

template <ErasableRange C, HashFor<std::ranges::range_value_t<C>> Hash>
std::size_t erase_duplicates(C& c, const Hash& hash, memory_resource* scratch) {
  return internal::erase_after(
      c, internal::remove_range_hashed<internal::Leave::kPrefix>(c, hash, scratch));
}

}  // namespace dedup

#endif  // DEDUP_DEDUP_HASHED_HPP_
