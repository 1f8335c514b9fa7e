// dedup/internal/hashed_passes.hpp
//
// The work of remove_duplicates_hashed and erase_duplicates: the threshold
// and the fallback to the in-place routine, the choice of lookup (plain
// values by their bits, any other type through its hash and `==`; the
// ordered method or comparisons with the kept values where the table gives
// up), then the one write pass, and the range forms' positions.
//
// A lookup takes all of its scratch before it starts and writes nothing to
// the array; only the write pass, after it, does. So a failed first request
// leaves the array as given, for the in-place routine to do the work, and
// an exception from the hash or `==` leaves it as given too; one from an
// assignment, in the write pass, leaves every element a valid object.

#ifndef DEDUP_INTERNAL_HASHED_PASSES_HPP_
#define DEDUP_INTERNAL_HASHED_PASSES_HPP_

#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <ranges>
#include <type_traits>

#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"
#include "dedup/internal/first_marks.hpp"
#include "dedup/internal/general_lookup.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/in_place.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/order.hpp"
#include "dedup/internal/ordered_lookup.hpp"
#include "dedup/internal/plain_lookup.hpp"
#include "dedup/internal/probe_budget.hpp"
#include "dedup/internal/range_forms.hpp"
#include "dedup/internal/write_pass.hpp"

namespace dedup::internal {

using pmr::memory_resource;

// Below this size the in-place routine is the faster one (docs/design.md).
inline constexpr int kHashedThreshold = 32;

// The hash of the plain-value path: a value's canonical bits (see
// canonical_key.hpp), which the table keeps as its key.
struct CanonicalBits {};

// How a call found the classes: in the table; by sorting, after the hash
// collided more than a fair one does or the table could not grow; by
// comparing with the kept values one by one, after the table of a type
// without a known order could not grow; or not at all, as the first
// scratch request failed, with nothing touched.
enum class Lookup { kTable, kOrdered, kCompared, kNoScratch };

// Makes `arrays` from `args`; false when the scratch they come from has no
// memory for them.
template <typename Arrays, typename... Args>
bool take_arrays(std::optional<Arrays>& arrays, const Args&... args) {
  try {
    arrays.emplace(args...);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Takes the ordered method's arrays into `arrays`; false when `scratch`
// has no memory for them.
template <typename Index>
bool take_order_arrays(std::optional<OrderArrays<Index>>& arrays, memory_resource* scratch,
                       Index kept, Index rest, std::size_t rankWords, std::size_t classCount) {
  return take_arrays(arrays, scratch, static_cast<std::size_t>(kept),
                     static_cast<std::size_t>(rest), rankWords, classCount);
}

// The write pass, with the counts in the table's slots.
template <typename L, typename I, typename Index>
Index write_with_counts_in_slots(I arr, Index n, L& lookup, std::uint64_t seed) {
  constexpr bool kPlain = kPlainValue<std::iter_value_t<I>>;
  const Index kept = write_prefix<kPlain, Leave::kResult>(arr, n, lookup.marks());
  if (kept < n) {
    const auto lastFirst = static_cast<Index>(lookup.marks().last_marked());
    write_tail<kPlain>(arr, kept, lastFirst, CountsInSlots<L, I>(arr, kept, lookup, seed));
  }
  return kept;
}

// The classes of the elements the plain-value table left, from `from` on,
// by the ordered method, with the counts in `info`: the dense array,
// indexed by rank, or, for a table that keeps them in its slots, the array
// they are moved to, indexed by first position. The run heads come from a
// radix sort of the keys, or, should `scratch` have no room for its
// arrays, from comparisons.
template <typename L, typename I, typename Index>
void order_plain_rest(L& lookup, I arr, Index from, Index n, ClassInfo<Index>* info,
                      OrderArrays<Index>& arrays, memory_resource* scratch, bool flush) {
  constexpr bool kCounts = L::kCountsKept;
  if constexpr (!L::kDense && kCounts) {
    move_counts_out<typename L::C>(arr, from, lookup.marks(), lookup.table(), arrays.order.data(),
                                   info);
  }
  std::optional<KeySortArrays<typename L::C::Key, Index>> byKey;
  if (take_arrays(byKey, scratch, static_cast<std::size_t>(lookup.kept() + (n - from)))) {
    find_run_heads_by_key<typename L::C>(arr, from, n, lookup.marks(), *byKey, arrays.owner.data());
  } else {
    find_run_heads(arr, from, n, lookup.marks(), OrderLess{L::kFlushed || flush}, arrays);
  }
  order_from_heads<kCounts, !L::kDense>(from, n, lookup.kept(), lookup.marks(), info, arrays);
}

// The plain-value routine in the table layout `Slot`, keys flushed where
// `kFlush`: for every type keyed by its bits, whose elements the write pass
// copies by their bytes where they are plain values, else by assignment.
template <typename Slot, Leave kLeave, bool kFlush, typename I, typename Index>
Lookup remove_plain_in_layout(I arr, Index& length, memory_resource* scratch, std::uint64_t seed,
                              bool flush) {
  using L = PlainLookup<Slot, kLeave == Leave::kResult, kFlush, I>;
  const Index n = length;
  std::optional<L> lookup;
  try {
    lookup.emplace(arr, n, scratch, seed);
  } catch (const std::bad_alloc&) {
    return Lookup::kNoScratch;
  }
  std::optional<OrderArrays<Index>> ordered;
  ClassInfo<Index>* info = lookup->counts();
  Lookup found = Lookup::kTable;
  if (const Index from = lookup->run(kOrdered<std::iter_value_t<I>>); from < n) {
    const std::size_t moved = !L::kDense && L::kCountsKept ? static_cast<std::size_t>(n) : 0;
    const std::size_t rankWords = L::kDense && L::kCountsKept ? lookup->marks().words() : 0;
    if (take_order_arrays(ordered, scratch, lookup->kept(), n - from, rankWords, moved)) {
      info = L::kDense ? info : ordered->classes.data();
      order_plain_rest(*lookup, arr, from, n, info, *ordered, scratch, flush);
      found = Lookup::kOrdered;
    } else {
      lookup->run(false);
    }
  }
  if constexpr (!L::kDense) {
    if (info == nullptr) {
      length = write_with_counts_in_slots(arr, n, *lookup, seed);
      return found;
    }
  }
  length = write_result<kPlainValue<std::iter_value_t<I>>, kLeave, !L::kDense>(
      arr, n, lookup->marks(), info);
  return found;
}

// The classes of a GeneralLookup: the table, then, should it probe past
// the budget or fail to grow, the ordered method for a type whose order is
// known, and, where that cannot be had, the table without the budget, or
// comparisons with the kept values where it cannot grow.
template <typename L, typename I, typename Index>
Lookup find_general_classes(L& lookup, I arr, Index n, memory_resource* scratch, bool flush) {
  Stopped stopped = lookup.run(kOrdered<std::iter_value_t<I>>);
  if constexpr (kOrdered<std::iter_value_t<I>>) {
    if (stopped != Stopped::kAtTheEnd) {
      const Index from = lookup.stopped_at();
      std::optional<OrderArrays<Index>> ordered;
      if (take_order_arrays(ordered, scratch, lookup.kept(), n - from, 0, 0)) {
        order_rest<L::kCountsKept, true>(arr, from, n, lookup.kept(), lookup.marks(),
                                         lookup.counts(), OrderLess{flush}, *ordered);
        return Lookup::kOrdered;
      }
      if (stopped == Stopped::kOverBudget) {
        stopped = lookup.run(false);
      }
    }
  }
  if (stopped == Stopped::kNoRoom) {
    lookup.compare_rest();
    return Lookup::kCompared;
  }
  return Lookup::kTable;
}

// The routine for a type whose equality only `==` tells, with `hasher`.
template <Leave kLeave, typename I, typename Index, typename Hash>
Lookup remove_general(I arr, Index& length, const Hash& hasher, memory_resource* scratch,
                      std::uint64_t seed, bool flush) {
  using L = GeneralLookup<kLeave == Leave::kResult, I, Index, Hash>;
  const Index n = length;
  const bool distinct = L::sample_distinct(arr, n, hasher, seed);
  std::optional<L> lookup;
  try {
    lookup.emplace(arr, n, hasher, scratch, seed, distinct);
  } catch (const std::bad_alloc&) {
    return Lookup::kNoScratch;
  }
  const Lookup found = find_general_classes(*lookup, arr, n, scratch, flush);
  length = write_result<false, kLeave, true>(arr, n, lookup->marks(), lookup->counts());
  return found;
}

// The hashed routine on `arr[0, length)`, with no threshold and no
// fallback, in the table layout `SlotLayout` for plain values (CanonicalBits,
// keys flushed where `kFlush` or `flush`), else with `hasher`. Every hash
// depends on `seed`. Returns kNoScratch, having touched nothing, when the
// first scratch requests fail.
template <template <typename, typename> typename SlotLayout, Leave kLeave = Leave::kResult,
          bool kFlush = false, typename I, typename Index, typename Hash>
Lookup remove_hashed_in_layout(I arr, Index& length, const Hash& hasher, memory_resource* scratch,
                               std::uint64_t seed = process_seed(), bool flush = false) {
  if (length <= 0) {
    return Lookup::kTable;
  }
  if constexpr (std::is_same_v<Hash, CanonicalBits>) {
    using Key = typename CanonicalKey<std::iter_value_t<I>, kFlush>::Key;
    return remove_plain_in_layout<SlotLayout<Key, Index>, kLeave, kFlush>(arr, length, scratch,
                                                                          seed, flush);
  } else {
    return remove_general<kLeave>(arr, length, hasher, scratch, seed, flush);
  }
}

// Whether the in-slot layout can be taken for keys of `Key` with positions
// of `Index`: only past INT_MAX elements (see dense_layout).
template <typename Key, typename Index>
inline constexpr bool kInSlotCanRun = sizeof(Key) > 4 && sizeof(Index) > sizeof(int);

// The plain-value routine in the layout that suits the array's size and
// type, and the form (a table of keys alone where no counts are kept),
// keyed for the floating-point environment the call runs in.
template <Leave kLeave, typename I, typename Index>
Lookup remove_plain(I arr, Index& length, memory_resource* scratch, std::uint64_t seed,
                    bool flush) {
  using T = std::iter_value_t<I>;
  const auto run = [&](auto flushKeys) {
    constexpr bool kFlush = decltype(flushKeys)::value;
    using Key = typename CanonicalKey<T, kFlush>::Key;
    if constexpr (kLeave == Leave::kResult && kInSlotCanRun<Key, Index>) {
      if (!dense_layout<Key>(length)) {
        return remove_plain_in_layout<InSlot<Key, Index>, kLeave, kFlush>(arr, length, scratch,
                                                                          seed, flush);
      }
    }
    using Slot =
        std::conditional_t<kLeave == Leave::kResult, DenseSlot<Key, Index>, KeySlot<Key, Index>>;
    return remove_plain_in_layout<Slot, kLeave, kFlush>(arr, length, scratch, seed, flush);
  };
  if constexpr (kFlushableFloat<typename CanonicalKey<T>::Scalar>) {
    if (flush) {
      return run(std::true_type{});
    }
  }
  return run(std::false_type{});
}

// The hashed routine in the layout that suits the array's size and type,
// keyed for the floating-point environment the call runs in (whether it
// compares denormals as zero), with hashes that depend on `seed`.
template <Leave kLeave = Leave::kResult, typename I, typename Index, typename Hash>
Lookup remove_hashed(I arr, Index& length, const Hash& hasher, memory_resource* scratch,
                     std::uint64_t seed = process_seed()) {
  if (length <= 0) {
    return Lookup::kTable;
  }
  const bool flush = denormals_compare_as_zero<float>() || denormals_compare_as_zero<double>();
  if constexpr (std::is_same_v<Hash, CanonicalBits>) {
    return remove_plain<kLeave>(arr, length, scratch, seed, flush);
  } else if constexpr (std::is_same_v<Hash, ElementHash>) {
    return remove_general<kLeave>(arr, length, ElementHash{seed, flush}, scratch, seed, flush);
  } else {
    return remove_general<kLeave>(arr, length, hasher, scratch, seed, flush);
  }
}

// The library's hash for a type without one of the caller's: the canonical
// bits for the types keyed by them (pairs of ints as points of ints are).
template <typename T>
using DefaultHash = std::conditional_t<kKeyedByBits<T>, CanonicalBits, ElementHash>;

// The routine every form comes to: the in-place one below the threshold and
// when the first scratch requests fail, else the hashed one. Only a failed
// scratch request falls back: an exception from an element's operation,
// std::bad_alloc included, passes through, and `length` is as given then,
// on either path (the in-place routine counts in a copy).
template <Leave kLeave = Leave::kResult, typename I, typename Index, typename Hash>
void remove_hashed_or_in_place(I arr, Index& length, const Hash& hasher, memory_resource* scratch) {
  assert(scratch != nullptr && "scratch must be a memory resource, not null");
  assert(length_outside(arr, length) && "length must not lie in the array");
  if (length >= kHashedThreshold &&
      remove_hashed<kLeave>(arr, length, hasher, scratch) != Lookup::kNoScratch) {
    return;
  }
  Index kept = length;
  if constexpr (kLeave == Leave::kResult) {
    remove_in_place(arr, kept);
  } else {
    keep_first_occurrences(arr, kept);
  }
  length = kept;
}

// The range forms' work; returns the length of the kept prefix. Positions
// are `int` where they fit, which keeps the table's slots small, else the
// range's difference type. Contiguous ranges work through a pointer.
template <Leave kLeave = Leave::kResult, typename R, typename Hash>
std::ranges::range_difference_t<R> remove_range_hashed(R&& r, const Hash& hasher,
                                                       memory_resource* scratch) {
  const std::ranges::range_difference_t<R> size = range_size(r);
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
  return {first + kept, first + range_size(r)};
}
#endif

// Erases all but the first `kept` elements of `c`; returns how many it
// erased.
template <typename C>
std::size_t erase_after(C& c, std::ranges::range_difference_t<C> kept) {
  const auto first = std::ranges::begin(c);
  const auto size = range_size(c);
  c.erase(first + kept, first + size);
  return static_cast<std::size_t>(size - kept);
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_HASHED_PASSES_HPP_
