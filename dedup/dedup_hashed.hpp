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
//
// Example:
//
//   std::vector<int> values = {1, 1, 2, 4};
//   int length = 4;
//   dedup::remove_duplicates_hashed(values.data(), length);
//   // length == 3; values holds 1, 2, 4, 4, exactly as remove_duplicates
//   // leaves it.
//   values.resize(length);  // 1, 2, 4
//
//   std::vector<std::string> words = split(text);
//   dedup::erase_duplicates(words);  // each word once, in order of first use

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
// reads the array.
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

// remove_duplicates_hashed()
//
// Gives exactly the result of `remove_duplicates(arr, length)`: the same new
// `length`, the same kept prefix (each value's first occurrence, in input
// order) and the same vacated tail, position by position, and bit for bit
// for plain values. Equality is the element type's own: `-0.0 == 0.0` (the
// first one's bits are kept), and a NaN, or a point, pair or tuple with a
// NaN in it, equals nothing, so every one stays. The padding of an x87
// `long double` plays no part.
//
// What it asks of `T`: what `remove_duplicates` asks (`==` and assignment),
// and a hash. Plain values are hashed by their canonical bits; any other
// type by `std::hash<T>` or, for pairs, tuples, arrays and points, by the
// library's combination of their members' hashes; a caller's hash (the
// range forms) replaces either. Every hash is mixed before use, so a weak
// one (libstdc++'s `std::hash` of an integer is the identity) costs no
// speed. `==` must be an equivalence on the values present (a NaN aside),
// and two values that are `==` must have equal hashes; a hash that breaks
// that gives a wrong result. Beyond plain values, the table holds hash bits
// and positions, never a copy of an element, and compares through the
// array.
//
// Cost: expected O(n) time, against the quadratic in-place routine: each
// hash is mixed with a seed drawn once per process (std::random_device,
// with the time and an address), so that values chosen one by one cannot
// be made to collide in the table without knowing it. Plain values of 4
// and 8 bytes are an exception: their seed is xored in before a single
// multiply, and keys that take every combination of a few chosen bits
// can collide under every seed (32,768 `long long`s from 15 chosen bits
// took the ordered method below under each of 20 seeds: 2.9 ms, against
// 0.34 ms for as many random keys). Should the table probe far more than
// a fair hash makes it (more than 16 slots per element, weighed every 256
// elements), because of such keys or because a caller's hash or
// `std::hash` collides by itself, the types whose order the library knows to agree with
// `==` (plain values, standard strings and string views, and pairs, tuples,
// arrays and points of those) finish the pass by sorting positions: O(n log n)
// whatever the input, with the same result, and two more arrays of positions
// (4 bytes per element each, 8 past INT_MAX; plus the class counts for 8- and
// 16-byte values in large arrays). For a type with `==` alone and a hash that
// sends every value to one slot, nothing beats the quadratic bound: the
// result is the same, the time that of the in-place routine.
//
// Memory: scratch comes from `scratch` alone and is all returned,
// with the size and alignment it was asked with, before the call ends.
// Plain values take a table of 1.5 slots per element with a control byte each
// and a dense array of class counts: one request up to 32 MiB (one block,
// which a heap keeps for the next call, where several blocks returned
// together measured up to 3.5x slower), else two or three, and per element
// 21.5 bytes for values of up to 4 bytes, 27.5 for 8-byte ones, 45.5 for
// 16-byte ones and for `long double`, and 57.5 for `Point<long double>`. On
// Linux, a block of 4 MiB or more from the new/delete resource is advised to
// take transparent huge pages (see internal/huge_pages.hpp;
// DEDUP_NO_HUGE_PAGES turns that off) when a sample of 64 elements is mostly
// distinct: the table is looked up all over, and 2 MiB pages spare most of
// its TLB misses (0.66x to 0.92x of the time from 3 x 2^17 elements to 2^20).
// The advice stays with that memory in the heap after the call.
// Every other type takes the class counts (8 bytes per element) and a table
// of 9 bytes per slot that starts at 1024 keys and doubles as kept values
// come, so that it stays in cache when they are few: at most 32 bytes per
// element at the peak, while the old and the grown table are both held (31.6
// at worst), and 21.5 once all is held. Ranges of more than INT_MAX elements
// take wider positions; values wider than 4 bytes there keep the class counts
// in the table's slots, with no dense array (37.5 bytes per element for
// 8-byte values). Below 32 elements the in-place routine is faster and is
// used without asking for memory.
//
// Failures: when `scratch` cannot give memory (it throws std::bad_alloc),
// the in-place routine does the work, or, should the table fail to grow, a
// comparison with each kept value: the result is the same and nothing is
// thrown. Any other exception from `scratch` passes through with everything
// it gave returned; from the first requests, made before the array is
// touched, the array and `length` are as given. Should `==`, an assignment
// or a hash throw (or `scratch` throw something else while the table grows
// or the sort begins), the exception passes through, `length` stays as given
// and the elements are left in a valid but unspecified state.
//
// Floating point: equality is that of the environment the call runs in.
// Where denormals compare as zero (the DAZ flag that `-ffast-math` and
// `-Ofast` set at program start, or a caller's MXCSR), a denormal equals
// zero and is removed as its repeat, as `remove_duplicates` removes it; the
// x87 precision control plays no part. Under `-ffinite-math-only` (which
// `-ffast-math` implies) the compiler may take `x == x` to hold, so an input
// with a NaN in it is outside this contract there.
//
// Requires that `arr` addresses at least `length` elements, that `length`
// is not one of them (nor inside one), and that `scratch` is a resource, not
// null (checked by an assertion in debug builds). A `length` of zero or less
// touches nothing.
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
// Leave `r` as the pointer form leaves an array of the same elements, and
// return the vacated tail, `[begin + kept, end)`, as std::ranges::unique
// does (std::ranges::dangling for an rvalue range that owns its elements).
// `hash`, when given, hashes every element instead of the library. Positions
// and counts are the range's difference type, so a range of more than
// INT_MAX elements is served. Declared where DEDUP_HAVE_RANGE_FORMS is 1
// (see remove_duplicates(r)).
#if !DEDUP_HAVE_RANGE_FORMS
#elif DEDUP_INTERNAL_STD_PMR
template <DeduplicableRange R>
requires HashDeduplicable<std::ranges::range_value_t<R>> std::ranges::borrowed_subrange_t<R>
remove_duplicates_hashed(R&& r,
                         std::pmr::memory_resource* scratch = std::pmr::get_default_resource());

template <DeduplicableRange R, HashFor<std::ranges::range_value_t<R>> Hash>
std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
    R&& r, const Hash& hash, std::pmr::memory_resource* scratch = std::pmr::get_default_resource());
#else
template <DeduplicableRange R>
requires HashDeduplicable<std::ranges::range_value_t<R>> std::ranges::borrowed_subrange_t<R>
remove_duplicates_hashed(R&& r, memory_resource* scratch = internal::pmr::get_default_resource());

template <DeduplicableRange R, HashFor<std::ranges::range_value_t<R>> Hash>
std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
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
// and return how many elements were erased, as std::erase_if does. The
// linear-time routine does the work for every HashDeduplicable element type
// (or with `hash`), with scratch memory as above but no class counts (8
// bytes per element less), and moves the kept elements rather than copying
// them, as nothing of the tail is kept; any other type takes O(n * kept)
// comparisons with the kept elements and no memory.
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
