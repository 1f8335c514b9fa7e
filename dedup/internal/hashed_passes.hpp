// dedup/internal/hashed_passes.hpp
//
// The work of remove_duplicates_hashed and erase_duplicates: the table's two
// passes over the array, the threshold and fallback to the in-place
// routine, and the range forms' positions.

#ifndef DEDUP_INTERNAL_HASHED_PASSES_HPP_
#define DEDUP_INTERNAL_HASHED_PASSES_HPP_

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <ranges>
#include <type_traits>

#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/huge_pages.hpp"
#include "dedup/internal/in_place.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/order.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/prefetch.hpp"
#include "dedup/internal/range_forms.hpp"
#include "dedup/internal/scratch_array.hpp"
#include "dedup/internal/scratch_block.hpp"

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

// How a call found the classes: in the table; by sorting, after the hash
// collided more than a fair one does (see kFairSteps); or, after the table
// could not grow, by comparing with the kept values one by one.
enum class Lookup { kTable, kOrdered, kCompared };

// A fair hash makes the table look at about two slots past the home per
// element (at a load of at most 2/3, with linear probing). Past
// kFairSteps per element, plus kFairStepsSlack, the hash is taken to
// collide, by chance or by design: the rest of the first pass sorts, at a
// cost of O(n log n) whatever the input. Below that, collisions cost at most
// a constant factor. The steps are weighed after every kBudgetBlock
// elements, not after each (measured: 5-25% of the time with few distinct
// values), so the block in which they pass the budget costs at most
// kBudgetBlock lookups of O(n) more.
inline constexpr std::uint64_t kFairSteps = 16;
inline constexpr std::uint64_t kFairStepsSlack = 4096;
inline constexpr int kBudgetBlock = 256;

// For plain values, the first pass may also read each element's control
// bytes kSkipDistance elements ahead, to learn where its lookup starts (see
// ClassTable::skip). Measured, that pays where most lookups add a key past
// an occupied home, in arrays from kSkipFrom to kSkipBelow elements (all
// distinct doubles, 0.65x to 0.72x of the time), and costs up to 1.9x where
// homes are mostly free (consecutive integers), 1.25x with repeats, and
// 1.05x to 1.25x past those sizes: a block of kBudgetBlock elements takes
// it after one that added at least kSkipKept keys and probed at least
// kSkipSteps slots past their homes.
inline constexpr int kSkipDistance = 8;
inline constexpr std::size_t kSkipFrom = std::size_t{1} << 15U;
inline constexpr std::size_t kSkipBelow = std::size_t{1} << 19U;
inline constexpr int kSkipKept = kBudgetBlock / 4 * 3;
inline constexpr std::uint64_t kSkipSteps = kBudgetBlock / 4;
static_assert(kPrefetchDistance > kSkipDistance);

// Whether most of kSampled elements spread evenly over `arr[0, n)` have
// hashes of their own (at least kSampledDistinct), as with many distinct
// values, whose table is worth huge pages (see huge_pages.hpp); with few,
// huge pages would each be zeroed for a few slots (measured: 1.1x to 1.2x of
// the time for 16 values of 16 bytes at 2^20, each call's table freshly
// mapped). A guess from a sample, for speed alone: values in sorted runs may
// look many, and one value that fills a third of the array few. Requires
// kSampled <= n, with `arr[0, n)` readable.
inline constexpr std::size_t kSampled = 64;
inline constexpr std::size_t kSampledDistinct = 48;
template <typename C, typename I>
bool sample_mostly_distinct(I arr, std::size_t n, std::uint64_t seed) {
  assert(n >= kSampled && "enough elements to sample");
  std::array<std::uint64_t, kSampled> hashes{};
  for (std::size_t k = 0; k < kSampled; ++k) {
    hashes.at(k) =
        hash(C::key(arr[static_cast<std::iter_difference_t<I>>(k * (n / kSampled))]), seed);
  }
  std::sort(hashes.begin(), hashes.end());
  return static_cast<std::size_t>(std::unique(hashes.begin(), hashes.end()) - hashes.begin()) >=
         kSampledDistinct;
}

// The arrays of the ordered method: positions to sort (the kept values and
// the elements not yet looked up), each remaining element's owner, and, for
// the in-slot layout, the class counts moved out of the table.
template <typename Index>
struct OrderArrays {
  OrderArrays(memory_resource* scratch, std::size_t kept, std::size_t rest, std::size_t classCount)
      : order(scratch, kept + rest), owner(scratch, rest), classes(scratch, classCount) {}
  ScratchArray<Index> order;
  ScratchArray<Index> owner;
  ScratchArray<ClassInfo<Index>> classes;
};

// Moves the class counts of an in-slot table to `info`, indexed by kept
// position: a slot's key names its kept value, found among the kept values
// sorted by key (in `sorted`, room for `kept` positions). A kept value
// without a slot (a NaN) has no repeats.
template <typename I, typename Index, typename Table, typename C>
void move_counts_out(I arr, Index kept, const Table& table, Index* sorted, ClassInfo<Index>* info,
                     C /*key*/) {
  for (Index k = 0; k < kept; ++k) {
    sorted[k] = k;
    info[k] = ClassInfo<Index>{0, 1};
  }
  std::sort(sorted, sorted + kept,
            [&](Index a, Index b) { return C::key(arr[a]) < C::key(arr[b]); });
  table.for_each([&](const auto& slot) {
    auto* const found =
        std::lower_bound(sorted, sorted + kept, slot.key(),
                         [&](Index a, const typename C::Key& key) { return C::key(arr[a]) < key; });
    info[*found] = slot.info;
  });
}

// Moves or copies the first occurrence at `j` down to the kept position
// `kept`: plain values by an unconditional copy (a branch there
// mispredicts), any other type only when it moves, with no self-assignment
// asked of T, by copy when the tail is built from the elements, else by move.
template <bool kPlain, bool kTail, typename I, typename Index>
void keep_at(I arr, Index kept, Index j) {
  if constexpr (kPlain) {
    arr[kept] = arr[j];
  } else if (kept != j) {
    if constexpr (kTail) {
      arr[kept] = arr[j];
    } else {
      move_assign(arr[kept], arr[j]);
    }
  }
}

// The repeats found last, whose counts are added kPendingRepeats repeats
// later: the class's entry in the dense array is prefetched when the repeat
// is found, so that the update does not wait for it (measured: up to 0.7x
// of the time of half-repeated 8-byte values at 2^20). Adding a count and
// raising `last` commute with the other classes' updates and keep their
// order within a class, so that the counts come out the same.
inline constexpr std::size_t kPendingRepeats = 16;
inline constexpr std::size_t kDeferRepeatsFrom = std::size_t{1} << 20U;
inline constexpr int kDeferRepeatsAfterKept = 4096;
template <typename Index>
class PendingRepeats {
 public:
  // Element `at` repeats class `cls`.
  void add(Index cls, Index at, ClassInfo<Index>* info) {
    prefetch(info + cls);
    Entry& entry = entries_.data()[added_ % kPendingRepeats];
    if (added_ >= kPendingRepeats) {
      apply(entry, info);
    }
    entry = {cls, at};
    ++added_;
  }

  // Adds every count not yet added, oldest first.
  void apply_all(ClassInfo<Index>* info) {
    for (std::size_t k = added_ > kPendingRepeats ? added_ - kPendingRepeats : 0; k < added_; ++k) {
      apply(entries_.data()[k % kPendingRepeats], info);
    }
    added_ = 0;
  }

 private:
  struct Entry {
    Index cls;
    Index at;
  };
  static void apply(const Entry& entry, ClassInfo<Index>* info) { info[entry.cls].add(entry.at); }

  std::array<Entry, kPendingRepeats> entries_{};
  std::size_t added_ = 0;
};

template <typename Index>
struct KeptSoFar {
  Index kept;
  Index lastFirst;
};

// The ordered method for `arr[from, n)`, after the first pass has kept
// `kept` values in `arr[0, kept)` (with their counts in `info`, when the
// tail is built): the kept values and the elements from `from` on are
// sorted by value, then position, so that each run of equal values starts
// with its first occurrence; each element learns its run's head, and a pass
// in input order does what the table would have done. O(m log m)
// comparisons for m = kept + n - from.
template <bool kTail, bool kPlain, typename I, typename Index, typename Less>
KeptSoFar<Index> order_rest(I arr, Index from, Index n, Index kept, Index lastFirst,
                            ClassInfo<Index>* info, const Less& less, OrderArrays<Index>& arrays) {
  const auto prefix = static_cast<std::size_t>(kept);
  const auto rest = static_cast<std::size_t>(n - from);
  Index* const sorted = arrays.order.data();
  Index* const owners = arrays.owner.data();
  for (Index k = 0; k < kept; ++k) {
    sorted[k] = k;
  }
  for (Index j = from; j < n; ++j) {
    sorted[prefix + static_cast<std::size_t>(j - from)] = j;
  }
  std::sort(sorted, sorted + prefix + rest, [&](Index a, Index b) {
    if (less(arr[a], arr[b])) {
      return true;
    }
    return !less(arr[b], arr[a]) && a < b;
  });
  // The head of each run: a kept value (its class), or the run's first
  // element from `from` on. A value that equals nothing (a NaN) is a run of
  // its own.
  Index head = 0;
  for (std::size_t p = 0; p < prefix + rest; ++p) {
    const Index x = sorted[p];
    if (p == 0 || !static_cast<bool>(arr[head] == arr[x])) {
      head = x;
    }
    if (x >= from) {
      owners[x - from] = head;
    }
  }
  // In input order; an element that heads its run becomes a kept value, and
  // its owner entry its class, for the rest of its run.
  for (Index j = from; j < n; ++j) {
    const Index h = owners[j - from];
    if (h == j) {
      owners[j - from] = kept;
      if constexpr (kTail) {
        info[kept] = ClassInfo<Index>{j, 1};
      }
      keep_at<kPlain, kTail>(arr, kept, j);
      ++kept;
      lastFirst = j;
    } else if constexpr (kTail) {
      info[h < from ? h : owners[h - from]].add(j);
    }
  }
  return {kept, lastFirst};
}

// The hashed routine on `arr[0, length)`, with no threshold and no
// fallback, in the table layout `SlotLayout`; throws std::bad_alloc when
// `scratch` does, before touching the array. With CanonicalBits, plain
// values are keyed by their canonical bits (`kFlush`: denormals as zeros),
// and a NaN, which equals nothing, never enters the table. With any other
// `Hash`, the table takes HashSlots in the dense layout: hash bits and the
// kept position, and `==` on the array decides. That table starts small and
// grows with the kept values; should growing fail for want of memory, the
// rest of the first pass finds each class by comparing with the kept values
// one by one, quadratic but with the same result. Every hash depends on
// `seed`.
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
//
// When the table's probing passes the fair budget and `T`'s order is known
// (kOrdered), the rest of the first pass takes the ordered method: the kept
// values and the elements not yet looked up are sorted by value, then
// position, so that each run of equal values starts with its first
// occurrence; one more pass in input order then does what the table would
// have done. It takes two arrays of positions (and, for the in-slot layout,
// the class counts moved out of the table); should they not be had, the
// table goes on.
template <template <typename, typename> typename SlotLayout, Leave kLeave = Leave::kResult,
          bool kFlush = false, typename I, typename Index, typename Hash>
Lookup remove_hashed_in_layout(I arr, Index& length, const Hash& hasher, memory_resource* scratch,
                               std::uint64_t seed = process_seed(), bool flush = false) {
  using T = std::iter_value_t<I>;
  constexpr bool kPlain = std::is_same_v<Hash, CanonicalBits>;
  constexpr bool kTail = kLeave == Leave::kResult;
  using C = CanonicalKey<std::conditional_t<kPlain, T, int>, kFlush>;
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
    return Lookup::kTable;
  }
  const auto size = static_cast<std::size_t>(n);
  // Plain values take the table and the class counts from one block up to
  // kOneBlockLimit bytes (see scratch_block.hpp); the table of any other
  // type grows.
  std::optional<ScratchBlock> block;
  memory_resource* arrays = scratch;
  const std::size_t classCount = kDense && kTail ? size : 0;
  if constexpr (kPlain) {
    std::size_t bytes = 0;
    ClassTable<Slot>::add_bytes(bytes, size);
    add_array_bytes(bytes, classCount, sizeof(ClassInfo<Index>), alignof(ClassInfo<Index>));
    if (bytes <= kOneBlockLimit) {
      arrays = &block.emplace(scratch, bytes);
      if (huge_pages_apply(scratch, bytes) && size >= kSampled &&
          sample_mostly_distinct<C>(arr, size, seed)) {
        block->advise_huge_pages();
      }
    }
  }
  ClassTable<Slot> table(arrays, kPlain ? size : first_capacity(size));
  ScratchArray<ClassInfo<Index>> classes(arrays, classCount);
  // Null in the in-slot layout until the ordered method moves the counts
  // out of the table.
  ClassInfo<Index>* info = classes.data();

  // Each element's hash is computed once, kPrefetchDistance elements ahead
  // of its lookup, and kept in a ring until then.
  std::array<std::uint64_t, kHashRing> ring{};
  std::uint64_t* const hashes = ring.data();
  const auto ahead = [&](Index j) {
    std::uint64_t h = 0;
    if constexpr (kPlain) {
      h = hash(C::key(arr[j]), seed);
    } else {
      h = mixed(static_cast<std::size_t>(std::invoke(hasher, std::as_const(arr[j]))), seed);
    }
    hashes[static_cast<std::size_t>(j) % kHashRing] = h;
    table.prefetch(h);
  };
  const auto hash_of = [&](Index j) { return hashes[static_cast<std::size_t>(j) % kHashRing]; };
  // For plain values, how far past its home each element's lookup starts,
  // read from the control bytes kSkipDistance elements ahead of it (see
  // ClassTable::skip).
  std::array<std::uint8_t, kHashRing> skipRing{};
  std::uint8_t* const skips = skipRing.data();
  const auto skip_ahead = [&](Index j) {
    skips[static_cast<std::size_t>(j) % kHashRing] = table.skip(hash_of(j));
  };

  Index kept = 0;
  Index lastFirst = 0;  // input position of the last first occurrence
  // Element i is a first occurrence: it becomes a kept value.
  const auto first = [&](Index i) {
    if constexpr (kDense && kTail) {
      info[kept] = ClassInfo<Index>{i, 1};
    }
    keep_at<kPlain, kTail>(arr, kept, i);
    ++kept;
    lastFirst = i;
  };

  // The counts of the repeats found last, not yet added (dense layout), in
  // arrays too large for the caches, once there are more kept values than
  // the caches keep counts for.
  PendingRepeats<Index> pending;
  const Index deferFrom =
      size > kDeferRepeatsFrom ? Index{kDeferRepeatsAfterKept} : std::numeric_limits<Index>::max();

  // The ordered method's arrays, once the hash is taken to collide.
  std::optional<OrderArrays<Index>> ordered;
  Index orderFrom = n;

  for (Index j = 0; j < n && j < kPrefetchDistance; ++j) {
    ahead(j);
  }
  // The last element whose hash is computed ahead; no sum leaves Index.
  const Index aheadEnd = n - std::min<Index>(n, kPrefetchDistance);
  const Index skipEnd = n - std::min<Index>(n, kSkipDistance);
  Lookup lookup = Lookup::kTable;
  // Probing is weighed against the fair budget once per block of
  // kBudgetBlock elements, which keeps the check out of the hot loop.
  bool weigh = kOrdered<T>;
  std::uint64_t steps = 0;
  Index i = 0;
  // Looks up the elements from `i` to `end`; with `skipping`, each lookup
  // starts where the control bytes read kSkipDistance elements ahead said.
  const auto look_up = [&]<bool kSkipping>(const Index end, std::bool_constant<kSkipping>) {
    for (; i < end; ++i) {
      if (i < aheadEnd) {
        ahead(i + kPrefetchDistance);
      }
      Slot* slot = nullptr;
      if constexpr (kPlain) {
        std::uint8_t skipped = 0;
        if constexpr (kSkipping) {
          if (i < skipEnd) {
            skip_ahead(i + kSkipDistance);
          }
          skipped = skips[static_cast<std::size_t>(i) % kHashRing];
        }
        const T value = arr[i];
        if (!is_nan(value)) {
          const auto key = C::key(value);
          slot = table.find_or_add(key, hash_of(i), Slot::fresh(key, kept, i), steps, skipped);
        }
      } else {
        if (static_cast<std::size_t>(kept) == table.capacity()) {
          try {
            table.grow(scratch, grown_capacity(table.capacity(), size));
          } catch (const std::bad_alloc&) {
            lookup = Lookup::kCompared;
            return;
          }
        }
        const std::uint64_t h = hash_of(i);
        slot = table.find_or_add(
            h, Slot::fresh(h, kept),
            [&](const Slot& candidate) {
              return candidate.same_hash(h) && static_cast<bool>(arr[candidate.cls] == arr[i]);
            },
            steps);
      }
      if (slot == nullptr) {
        first(i);
        // NOLINTNEXTLINE(bugprone-branch-clone): the two layouts keep their counts apart
      } else if constexpr (kTail && kDense) {
        if (kept > deferFrom) {
          pending.add(slot->cls, i, info);
        } else {
          info[slot->cls].add(i);
        }
      } else if constexpr (kTail) {
        slot->info.add(i);
      }
    }
  };
  bool skipping = false;
  while (i < n && lookup == Lookup::kTable) {
    const Index blockEnd = n - i > Index{kBudgetBlock} ? i + Index{kBudgetBlock} : n;
    if constexpr (kPlain) {
      const Index keptBefore = kept;
      const std::uint64_t stepsBefore = steps;
      if (skipping) {
        for (Index j = i; j < blockEnd && j - i < kSkipDistance; ++j) {
          skip_ahead(j);
        }
        look_up(blockEnd, std::true_type{});
      } else {
        look_up(blockEnd, std::false_type{});
      }
      skipping = size >= kSkipFrom && size < kSkipBelow && kept - keptBefore >= Index{kSkipKept} &&
                 steps - stepsBefore >= kSkipSteps;
    } else {
      look_up(blockEnd, std::false_type{});
    }
    if (weigh && lookup == Lookup::kTable && i < n &&
        steps > kFairSteps * static_cast<std::uint64_t>(i) + kFairStepsSlack) [[unlikely]] {
      weigh = false;
      try {
        ordered.emplace(scratch, static_cast<std::size_t>(kept), static_cast<std::size_t>(n - i),
                        !kDense && kTail ? size : 0);
        orderFrom = i;
        lookup = Lookup::kOrdered;
      } catch (const std::bad_alloc&) {  // the table goes on
      }
    }
  }
  pending.apply_all(info);
  if (lookup == Lookup::kOrdered) {
    i = n;
  }
  if constexpr (kOrdered<T>) {
    if (ordered) {
      const OrderLess less{kFlush || flush};
      if constexpr (!kDense && kTail) {
        info = ordered->classes.data();
        move_counts_out(arr, kept, table, ordered->order.data(), info, C{});
      }
      const auto [keptNow, lastFirstNow] =
          order_rest<kTail, kPlain>(arr, orderFrom, n, kept, lastFirst, info, less, *ordered);
      kept = keptNow;
      lastFirst = lastFirstNow;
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
      info[k].add(i);
    }
  }
  if (kept == n || !kTail) {
    length = kept;
    return lookup;
  }

  const bool fromTable = !kDense && info == nullptr;
  if (fromTable) {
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
      if (!fromTable) {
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
  return lookup;
}

// The hashed routine in the layout that suits the array's size and type,
// keyed for the floating-point environment the call runs in (whether it
// compares denormals as zero), with hashes that depend on `seed`.
template <Leave kLeave = Leave::kResult, typename I, typename Index, typename Hash>
Lookup remove_hashed(I arr, Index& length, const Hash& hasher, memory_resource* scratch,
                     std::uint64_t seed = process_seed()) {
  using T = std::iter_value_t<I>;
  const bool flush = denormals_compare_as_zero<float>() || denormals_compare_as_zero<double>();
  if constexpr (std::is_same_v<Hash, CanonicalBits>) {
    const auto run = [&](auto flushKeys) {
      constexpr bool kFlush = decltype(flushKeys)::value;
      if constexpr (kLeave == Leave::kResult) {
        if (!dense_layout<typename CanonicalKey<T>::Key>(length)) {
          return remove_hashed_in_layout<InSlot, kLeave, kFlush>(arr, length, hasher, scratch, seed,
                                                                 flush);
        }
      }
      return remove_hashed_in_layout<DenseSlot, kLeave, kFlush>(arr, length, hasher, scratch, seed,
                                                                flush);
    };
    if constexpr (kFlushableFloat<typename CanonicalKey<T>::Scalar>) {
      if (flush) {
        return run(std::true_type{});
      }
    }
    return run(std::false_type{});
  } else if constexpr (std::is_same_v<Hash, ElementHash>) {
    return remove_hashed_in_layout<DenseSlot, kLeave, false>(arr, length, ElementHash{seed, flush},
                                                             scratch, seed, flush);
  } else {
    return remove_hashed_in_layout<DenseSlot, kLeave, false>(arr, length, hasher, scratch, seed,
                                                             flush);
  }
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
  assert(scratch != nullptr && "scratch must be a memory resource, not null");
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
