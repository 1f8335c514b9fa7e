// dedup/internal/ordered_lookup.hpp
//
// Internal: the ordered method, which finds the classes of the elements a
// table has not looked up yet by sorting, once its hash has been taken to
// collide (see probe_budget.hpp): O(m log m) comparisons for the m kept
// values and remaining elements, whatever the input, or, for plain values,
// a radix sort of their keys in O(m). Like every lookup it
// reads the array and writes only its own scratch: the kept values' first
// positions in the marks, and the classes' counts, indexed by first
// position or by rank among the kept values.

#ifndef DEDUP_INTERNAL_ORDERED_LOOKUP_HPP_
#define DEDUP_INTERNAL_ORDERED_LOOKUP_HPP_

#include <algorithm>
#include <cstddef>

#include "dedup/internal/class_table.hpp"
#include "dedup/internal/first_marks.hpp"
#include "dedup/internal/key_sort.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/scratch_array.hpp"

namespace dedup::internal {

// The arrays of the ordered method: positions to sort (the kept values and
// the elements not yet looked up), each remaining element's run head, the
// marks below each word of the marks (`rankWords`, for counts indexed by
// rank) and, for a table that keeps the counts in its slots, the counts
// moved out of it, indexed by position (`classCount` of them).
template <typename Index>
struct OrderArrays {
  OrderArrays(pmr::memory_resource* scratch, std::size_t kept, std::size_t rest,
              std::size_t rankWords, std::size_t classCount)
      : order(scratch, kept + rest),
        owner(scratch, rest),
        ranks(scratch, rankWords),
        classes(scratch, classCount) {}
  ScratchArray<Index> order;
  ScratchArray<Index> owner;
  ScratchArray<Index> ranks;
  ScratchArray<ClassInfo<Index>> classes;
};

// Writes the marked positions below `from` to `sorted`, in order; returns
// how many there are.
template <typename Index>
Index marked_below(const FirstMarks& marks, Index from, Index* sorted) {
  Index kept = 0;
  marks.for_each(0, static_cast<std::size_t>(from),
                 [&](std::size_t at) { sorted[kept++] = static_cast<Index>(at); });
  return kept;
}

// Calls `f` on the positions the ordered method groups, in input order:
// the kept values marked below `from`, then every position of [from, n).
template <typename Index, typename F>
void for_each_to_order(const FirstMarks& marks, Index from, Index n, F f) {
  marks.for_each(0, static_cast<std::size_t>(from),
                 [&](std::size_t at) { f(static_cast<Index>(at)); });
  for (Index j = from; j < n; ++j) {
    f(j);
  }
}

// Moves the class counts of a table that keeps them in its slots to
// `info`, indexed by first position: a slot's key names its kept value,
// found among the `kept` values marked below `from`, sorted by key in
// `sorted`. A kept value without a slot (a NaN) has no repeats.
template <typename C, typename I, typename Index, typename Table>
void move_counts_out(I arr, Index from, const FirstMarks& marks, const Table& table, Index* sorted,
                     ClassInfo<Index>* info) {
  const Index kept = marked_below(marks, from, sorted);
  for (Index k = 0; k < kept; ++k) {
    info[sorted[k]] = ClassInfo<Index>{sorted[k], 1};
  }
  std::sort(sorted, sorted + kept,
            [&](Index a, Index b) { return C::key(arr[a]) < C::key(arr[b]); });
  table.for_each([&](const auto& slot) {
    const Index* const found =
        std::lower_bound(sorted, sorted + kept, slot.key(),
                         [&](Index a, const typename C::Key& key) { return C::key(arr[a]) < key; });
    info[*found] = slot.info;
  });
}

// Sorts the kept values marked below `from` and the elements of
// `arr[from, n)` by value, then position, so that each run of equal values
// starts with its first occurrence, and gives each element of
// `arr[from, n)` its run's head in `owners`. A value that equals nothing (a
// NaN) is a run of its own.
template <typename I, typename Index, typename Less>
void find_run_heads(I arr, Index from, Index n, const FirstMarks& marks, const Less& less,
                    OrderArrays<Index>& arrays) {
  Index* const sorted = arrays.order.data();
  Index* const owners = arrays.owner.data();
  Index* end = sorted;
  for_each_to_order(marks, from, n, [&](Index at) { *end++ = at; });
  std::sort(sorted, end, [&](Index a, Index b) {
    if (less(arr[a], arr[b])) {
      return true;
    }
    return !less(arr[b], arr[a]) && a < b;
  });
  Index head = 0;
  for (const Index* p = sorted; p != end; ++p) {
    if (p == sorted || !static_cast<bool>(arr[head] == arr[*p])) {
      head = *p;
    }
    if (*p >= from) {
      owners[*p - from] = head;
    }
  }
}

// The arrays of find_run_heads_by_key for `m` values: the pairs of key and
// position, twice, and the counts of their bytes.
template <typename Key, typename Index>
struct KeySortArrays {
  KeySortArrays(pmr::memory_resource* scratch, std::size_t m)
      : items(scratch, m), spare(scratch, m), counts(scratch, kKeySortCounts<Key>) {}
  ScratchArray<KeyedPosition<Key, Index>> items;
  ScratchArray<KeyedPosition<Key, Index>> spare;
  ScratchArray<std::size_t> counts;
};

// find_run_heads for plain values, by their canonical keys of `C` (see
// canonical_key.hpp), sorted by radix (see key_sort.hpp): the same heads,
// in 39-51 nanoseconds per element, the whole method, where the comparison
// sort, which reads the array for each comparison, took 95-135 (8-byte
// keys, 2^16-2^20). The positions enter in input order, which the sort
// keeps among equal keys, so each run of a key starts with its first
// occurrence. A NaN, which equals nothing, heads a run of its own,
// unsorted. `arrays` has room for every position for_each_to_order gives.
template <typename C, typename I, typename Index>
void find_run_heads_by_key(I arr, Index from, Index n, const FirstMarks& marks,
                           KeySortArrays<typename C::Key, Index>& arrays, Index* owners) {
  using Item = KeyedPosition<typename C::Key, Index>;
  Item* const items = arrays.items.data();
  std::size_t m = 0;
  const auto add = [&](Index at) {
    const auto& value = arr[at];
    if (is_nan_element(value)) {
      if (at >= from) {
        owners[at - from] = at;
      }
      return;
    }
    items[m++] = Item{std::bit_cast<StoredKey<typename C::Key>>(C::key(value)), at};
  };
  for_each_to_order(marks, from, n, add);
  const Item* const sorted = sort_by_key(items, arrays.spare.data(), m, arrays.counts.data());
  Index head = 0;
  for (std::size_t k = 0; k < m; ++k) {
    if (k == 0 || !(sorted[k].key() == sorted[k - 1].key())) {
      head = sorted[k].position;
    }
    if (sorted[k].position >= from) {
      owners[sorted[k].position - from] = head;
    }
  }
}

// The ordered method for `arr[from, n)`, after `kept` kept values, once
// each of those elements has its run's head in `arrays.owner` (see
// find_run_heads): in input order, an element that heads its run is a
// first occurrence, and any other one a repeat of its head's class.
// Counted, where `kCounts`, in `info`, indexed by first position where
// `kByPosition`, else by rank among the kept values: a head before `from`
// has the rank its marks give, a head from `from` on takes the next rank,
// which its owner entry keeps for the rest of its run.
template <bool kCounts, bool kByPosition, typename Index>
void order_from_heads(Index from, Index n, Index kept, FirstMarks& marks, ClassInfo<Index>* info,
                      OrderArrays<Index>& arrays) {
  Index* const owners = arrays.owner.data();
  const Index* const ranks = arrays.ranks.data();
  if constexpr (kCounts && !kByPosition) {
    marks.count_by_word(static_cast<std::size_t>(from), arrays.ranks.data());
  }
  for (Index j = from; j < n; ++j) {
    const Index head = owners[j - from];
    if (head == j) {
      marks.mark(static_cast<std::size_t>(j));
      if constexpr (kCounts) {
        info[kByPosition ? j : kept] = ClassInfo<Index>{j, 1};
        owners[j - from] = kept;
      }
      ++kept;
    } else if constexpr (kCounts) {
      Index cls = head;
      if constexpr (!kByPosition) {
        cls = head < from ? marks.rank(static_cast<std::size_t>(head), ranks) : owners[head - from];
      }
      info[cls].add(j);
    }
  }
}

// The ordered method by comparisons with `less`: find_run_heads, then
// order_from_heads.
template <bool kCounts, bool kByPosition, typename I, typename Index, typename Less>
void order_rest(I arr, Index from, Index n, Index kept, FirstMarks& marks, ClassInfo<Index>* info,
                const Less& less, OrderArrays<Index>& arrays) {
  find_run_heads(arr, from, n, marks, less, arrays);
  order_from_heads<kCounts, kByPosition>(from, n, kept, marks, info, arrays);
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_ORDERED_LOOKUP_HPP_
