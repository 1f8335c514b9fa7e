// dedup/internal/hashed_passes.hpp
//
// The work of remove_duplicates_hashed and erase_duplicates: the table's two
// passes over the array, the threshold and fallback to the in-place
// routine, and the range forms' positions.

#ifndef DEDUP_INTERNAL_HASHED_PASSES_HPP_
#define DEDUP_INTERNAL_HASHED_PASSES_HPP_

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

#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/in_place.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/range_forms.hpp"
#include "dedup/internal/scratch_array.hpp"

namespace dedup::internal {

using pmr::memory_resource;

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

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_HASHED_PASSES_HPP_
