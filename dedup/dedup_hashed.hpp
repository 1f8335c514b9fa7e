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

#include <algorithm>
#include <array>
#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <ranges>
#include <type_traits>

#include "dedup/dedup.hpp"
#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/in_place.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/range_forms.hpp"
#include "dedup/internal/scratch_array.hpp"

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
// Cost: expected O(n) time, against the quadratic in-place routine; a hash
// that sends every value to one slot makes it quadratic, with the same
// result. Scratch memory comes from `scratch` alone and is all returned,
// with the size and alignment it was asked with, before the call ends.
// Plain values take a table of 1.5 slots per element with a control byte
// each, and, for all but 8- and 16-byte values in arrays of more than 2^19
// elements, a dense array of class counts: three requests at most, and per
// element 21.5 bytes for values of up to 4 bytes, 27.5 (up to 2^19
// elements) or 25.5 bytes for 8-byte ones, 45.5 (or 37.5) for 16-byte ones
// and for `long double`, and 57.5 (or 49.5) for `Point<long double>`. Every
// other type takes the class counts (8 bytes per element) and a table of 9
// bytes per slot that starts at 1024 keys and doubles as kept values come,
// so that it stays in cache when they are few: at most 32 bytes per element
// at the peak, while the old and the grown table are both held (31.6 at
// worst), and 21.5 once all is held. Ranges of more than INT_MAX elements
// take wider positions. Below 32 elements the in-place routine is faster and
// is used without asking for memory. When `scratch` cannot give memory (it
// throws std::bad_alloc), the in-place routine does the work, or, should the
// table fail to grow, a comparison with each kept value: the result is the
// same and nothing is thrown. Should `==`, an assignment or a hash throw,
// the exception passes through, `length` stays as given and the elements
// are left in a valid but unspecified state.
//
// Requires that `arr` addresses at least `length` elements, and that
// `scratch` is a valid resource. A `length` of zero or less touches nothing.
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

namespace internal {

// Below this size the in-place routine is the faster one: measured with the
// default resource, the table overtakes it between 16 and 24 elements, and
// is 1.15x to 2.5x as fast at 32 (int, double, Point<int>; all distinct or
// half repeated).
inline constexpr int kHashedThreshold = 32;

// How many elements ahead the table slot of an element is prefetched, and
// the ring that keeps the hashes computed for it until then.
inline constexpr int kPrefetchDistance = 24;
inline constexpr std::size_t kHashRing = 32;
static_assert(kHashRing > kPrefetchDistance);

// The hash of the plain-value path: a value's canonical bits (see
// canonical_key.hpp), which the table keeps as its key.
struct CanonicalBits {};

// How many keys a table of HashSlots has room for at first: it grows with
// the distinct values, so that it stays in cache when they are few.
inline constexpr std::size_t kFirstCapacity = 1024;

// The capacities of a table of HashSlots for `n` elements: kFirstCapacity
// (all n, when that is at most 8/3 of it), then twice as many, and all n at
// once from 3n/8 up, so that the old table and the new one together never
// hold more than 1.75 * n keys' slots.
constexpr std::size_t first_capacity(std::size_t n) {
  return n / 8 * 3 <= kFirstCapacity ? n : kFirstCapacity;
}
constexpr std::size_t grown_capacity(std::size_t capacity, std::size_t n) {
  return capacity >= n / 8 * 3 ? n : 2 * capacity;
}

// What a pass leaves: the whole result of the in-place routine, or only the
// kept prefix (for erase_duplicates, which erases the rest); then the kept
// elements are moved, not copied, and the table needs no class counts.
enum class Leave { kResult, kPrefix };

// The hashed routine on `arr[0, length)`, with no threshold and no
// fallback, in the table layout `SlotLayout`; throws std::bad_alloc when
// `scratch` does, before touching the array. With CanonicalBits, plain
// values are keyed by their canonical bits, and a NaN, which equals nothing,
// never enters the table. With any other `Hash`, the table takes HashSlots in
// the dense layout: hash bits and the kept position, and `==` on the array
// decides. That table starts small and grows with the kept values; should
// growing fail for want of memory, the rest of the first pass finds each
// class by comparing with the kept values one by one, quadratic but with the
// same result.
//
// The first pass looks up each element's class (the kept value it equals)
// in the table, counts the class's elements, records its last position, and
// moves first occurrences down to the kept prefix. The second pass, over the
// kept values from the last one back, builds the vacated tail as the
// in-place routine leaves it: its pass for the k-th kept value removes that
// value's repeats, and each removal leaves a copy of the element that was
// then last in the range, the last input element of a class >= k. Written
// from the kept prefix upwards, in that order, every element read there is
// still where the input had it. A class of one (a NaN among them) matters
// only when it is the last class, whose first position seeds the search for
// the last element.
template <template <typename, typename> typename SlotLayout, Leave kLeave = Leave::kResult,
          typename I, typename Index, typename Hash>
void remove_hashed_in_layout(I arr, Index& length, const Hash& hasher, memory_resource* scratch) {
  using T = std::iter_value_t<I>;
  constexpr bool kPlain = std::is_same_v<Hash, CanonicalBits>;
  constexpr bool kTail = kLeave == Leave::kResult;
  using C = CanonicalKey<std::conditional_t<kPlain, T, int>>;
  using Slot = std::conditional_t<kPlain, SlotLayout<typename C::Key, Index>, HashSlot<Index>>;
  constexpr bool kDense = !std::is_same_v<Slot, InSlot<typename C::Key, Index>>;
  const auto is_nan = [](const T& value) {
    if constexpr (kPlain) {
      return !(value == value);  // NOLINT(misc-redundant-expression): false exactly for NaN
    } else {
      return false;
    }
  };
  const Index n = length;
  if (n <= 0) {
    return;
  }
  const auto size = static_cast<std::size_t>(n);
  ClassTable<Slot> table(scratch, kPlain ? size : first_capacity(size));
  ScratchArray<ClassInfo<Index>> classes(scratch, kDense && kTail ? size : 0);
  ClassInfo<Index>* const info = classes.data();

  // Each element's hash is computed once, kPrefetchDistance elements ahead
  // of its lookup, and kept in a ring until then.
  std::array<std::uint64_t, kHashRing> ring{};
  std::uint64_t* const hashes = ring.data();
  const auto ahead = [&](Index j) {
    std::uint64_t h = 0;
    if constexpr (kPlain) {
      h = hash(C::key(arr[j]));
    } else {
      h = mixed(static_cast<std::size_t>(std::invoke(hasher, std::as_const(arr[j]))));
    }
    hashes[static_cast<std::size_t>(j) % kHashRing] = h;
    table.prefetch(h);
  };
  const auto hash_of = [&](Index j) { return hashes[static_cast<std::size_t>(j) % kHashRing]; };

  Index kept = 0;
  Index lastFirst = 0;  // input position of the last first occurrence
  // Element i is a repeat of the class that `c` holds, or a first occurrence.
  const auto repeat = [&](Index i, ClassInfo<Index>& c) {
    c.last = i;
    ++c.count;
  };
  const auto first = [&](Index i) {
    if constexpr (kDense && kTail) {
      info[kept] = ClassInfo<Index>{i, 1};
    }
    if constexpr (kPlain) {
      arr[kept] = arr[i];    // unconditional: a branch here mispredicts
    } else if (kept != i) {  // no self-assignment asked of T
      if constexpr (kTail) {
        arr[kept] = arr[i];
      } else {
        move_assign(arr[kept], arr[i]);
      }
    }
    ++kept;
    lastFirst = i;
  };

  for (Index j = 0; j < n && j < kPrefetchDistance; ++j) {
    ahead(j);
  }
  // The last element whose hash is computed ahead; no sum leaves Index.
  const Index aheadEnd = n - std::min<Index>(n, kPrefetchDistance);
  Index i = 0;
  for (; i < n; ++i) {
    if (i < aheadEnd) {
      ahead(i + kPrefetchDistance);
    }
    Slot* slot = nullptr;
    if constexpr (kPlain) {
      const T value = arr[i];
      if (!is_nan(value)) {
        const auto key = C::key(value);
        slot = table.find_or_add(key, hash_of(i), Slot::fresh(key, kept, i));
      }
    } else {
      if (static_cast<std::size_t>(kept) == table.capacity()) {
        try {
          table.grow(scratch, grown_capacity(table.capacity(), size));
        } catch (const std::bad_alloc&) {
          break;
        }
      }
      const std::uint64_t h = hash_of(i);
      slot = table.find_or_add(h, Slot::fresh(h, kept), [&](const Slot& candidate) {
        return candidate.same_hash(h) && static_cast<bool>(arr[candidate.cls] == arr[i]);
      });
    }
    if (slot == nullptr) {
      first(i);
    } else if constexpr (!kTail) {
      continue;
    } else if constexpr (kDense) {
      repeat(i, info[slot->cls]);
    } else {
      repeat(i, slot->info);
    }
  }
  // Only when the table could not grow: the kept value each element equals,
  // by comparison.
  for (; i < n; ++i) {
    Index k = 0;
    while (k < kept && !static_cast<bool>(arr[k] == arr[i])) {
      ++k;
    }
    if (k == kept) {
      first(i);
    } else if constexpr (kTail && kDense) {
      repeat(i, info[k]);
    }
  }
  if (kept == n || !kTail) {
    length = kept;
    return;
  }

  if constexpr (!kDense) {
    for (Index j = kept - 1; j >= 0 && kept - j <= kPrefetchDistance; --j) {
      ahead(j);
    }
  }
  Index last = lastFirst;  // the last input position of any class >= k
  I out = arr + kept;
  for (Index k = kept - 1; k >= 0; --k) {
    ClassInfo<Index> c{};
    if constexpr (kDense) {
      c = info[k];
    } else {
      if (k >= kPrefetchDistance) {
        ahead(k - kPrefetchDistance);
      }
      if (is_nan(arr[k])) {
        continue;
      }
      c = table.find(C::key(arr[k]), hash_of(k)).info;
    }
    last = std::max(last, c.last);
    const Index repeats = c.count - 1;
    if (repeats > 0) {
      if constexpr (kPlain) {
        const T filler = arr[last];
        std::fill(out, out + repeats, filler);
      } else {
        // Assignments alone, and safe should `last` lie in the range filled.
        *out = arr[last];
        for (Index r = 1; r < repeats; ++r) {
          out[r] = *out;
        }
      }
      out += repeats;
    }
  }
  length = kept;
}

// The hashed routine in the layout that suits the array's size and type.
template <Leave kLeave = Leave::kResult, typename I, typename Index, typename Hash>
void remove_hashed(I arr, Index& length, const Hash& hasher, memory_resource* scratch) {
  using T = std::iter_value_t<I>;
  if constexpr (std::is_same_v<Hash, CanonicalBits> && kLeave == Leave::kResult) {
    if (!dense_layout<typename CanonicalKey<T>::Key>(length)) {
      remove_hashed_in_layout<InSlot, kLeave>(arr, length, hasher, scratch);
      return;
    }
  }
  remove_hashed_in_layout<DenseSlot, kLeave>(arr, length, hasher, scratch);
}

// The library's hash for a type without one of the caller's.
template <typename T>
using DefaultHash = std::conditional_t<kPlainValue<T>, CanonicalBits, ElementHash>;

// The routine every form comes to: the in-place one below the threshold and
// when scratch memory cannot be had, else the hashed one.
template <Leave kLeave = Leave::kResult, typename I, typename Index, typename Hash>
void remove_hashed_or_in_place(I arr, Index& length, const Hash& hasher, memory_resource* scratch) {
  const auto in_place = [&] {
    if constexpr (kLeave == Leave::kResult) {
      remove_in_place(arr, length);
    } else {
      keep_first_occurrences(arr, length);
    }
  };
  if (length < kHashedThreshold) {
    in_place();
    return;
  }
  try {
    remove_hashed<kLeave>(arr, length, hasher, scratch);
  } catch (const std::bad_alloc&) {
    in_place();
  }
}

// The range forms' work; returns the length of the kept prefix. Positions
// are `int` where they fit, which keeps the table's slots small, else the
// range's difference type. Contiguous ranges work through a pointer.
template <Leave kLeave = Leave::kResult, typename R, typename Hash>
std::ranges::range_difference_t<R> remove_range_hashed(R&& r, const Hash& hasher,
                                                       memory_resource* scratch) {
  const std::ranges::range_difference_t<R> size = std::ranges::distance(r);
  const auto run = [&](auto arr) {
    if (size <= INT_MAX) {
      int kept = static_cast<int>(size);
      remove_hashed_or_in_place<kLeave>(arr, kept, hasher, scratch);
      return static_cast<std::ranges::range_difference_t<R>>(kept);
    }
    auto kept = size;
    remove_hashed_or_in_place<kLeave>(arr, kept, hasher, scratch);
    return kept;
  };
  if constexpr (std::ranges::contiguous_range<R>) {
    return run(std::ranges::data(r));
  } else {
    return run(std::ranges::begin(r));
  }
}

#if DEDUP_HAVE_RANGE_FORMS
// `[begin + kept, end)` of `r`, as the range forms return it.
template <typename R>
std::ranges::borrowed_subrange_t<R> tail_after(R&& r, std::ranges::range_difference_t<R> kept) {
  const auto first = std::ranges::begin(r);
  return {first + kept, first + std::ranges::distance(r)};
}
#endif

// Erases all but the first `kept` elements of `c`; returns how many it
// erased.
template <typename C>
std::size_t erase_after(C& c, std::ranges::range_difference_t<C> kept) {
  const auto first = std::ranges::begin(c);
  const auto size = std::ranges::distance(c);
  c.erase(first + kept, first + size);
  return static_cast<std::size_t>(size - kept);
}

}  // namespace internal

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
