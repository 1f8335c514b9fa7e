// dedup/internal/general_lookup.hpp
//
// Internal: `GeneralLookup`, the lookup of every type whose equality the
// table cannot tell from bits. The table keeps 32 bits of each class's hash
// and its first position; `==` on the array decides. Where a sample says
// most elements are distinct, it has room for all of them at once; else it
// starts at kFirstCapacity keys and grows with the kept values, so that it
// stays in cache when they are few. Should it fail to grow for want of
// memory, it stops (see hashed_passes.hpp: a type whose order is known is
// sorted from there), or compares each remaining element with the kept
// values one by one, quadratic but with the same result. It marks each
// first occurrence and counts each class's elements and last position,
// indexed by first position; it writes nothing to the array. Every hash is
// mixed with the seed before use. Once more than kGeneralDirectKept values are
// kept, each element is hashed kPrefetchDistance elements ahead of its
// lookup, and its slot prefetched; where most lookups add keys past occupied
// homes (see worth_skipping), each then starts at the first slot whose
// control byte is free or carries its tag (TableView::skip), which spares
// the mispredicted probes of the slots before it.

#ifndef DEDUP_INTERNAL_GENERAL_LOOKUP_HPP_
#define DEDUP_INTERNAL_GENERAL_LOOKUP_HPP_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "dedup/internal/class_table.hpp"
#include "dedup/internal/distinct_sample.hpp"
#include "dedup/internal/first_marks.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/probe_budget.hpp"
#include "dedup/internal/scratch_array.hpp"
#include "dedup/internal/scratch_block.hpp"

namespace dedup::internal {

// How many keys the table has room for at first.
inline constexpr std::size_t kFirstCapacity = 1024;

// Lookups hash each element as it comes, with no prefetch, while they have
// kept at most kGeneralDirectKept values: their slots stay in the first cache and
// the lookups predict well, so hashing ahead costs more than it spares
// (16 values: 0.87 of the time for a user's struct, 0.98 for pairs of ints).
// Past it, the hashes computed ahead also hide their own latency from the
// mispredicted probes of new keys: direct lookups of distinct pairs in a
// table in cache took 1.25 times as long.
inline constexpr int kGeneralDirectKept = 128;

// The capacities of the table for `n` elements: all n where most are
// `distinct`, else kFirstCapacity (all n, when that is at most 8/3 of it),
// then twice as many, and all n at once from 3n/8 up, so that the old table
// and the new one together never hold more than 1.75 * n keys' slots.
constexpr std::size_t first_capacity(std::size_t n, bool distinct) {
  return distinct || n / 8 * 3 <= kFirstCapacity ? n : kFirstCapacity;
}
constexpr std::size_t grown_capacity(std::size_t capacity, std::size_t n) {
  return capacity >= n / 8 * 3 ? n : 2 * capacity;
}

// The hash a table takes for `value`: the library's as it is, where it is
// spread and seeded already, else `hasher`'s mixed with the seed.
template <typename T, typename Hash>
std::uint64_t table_hash(const T& value, const Hash& hasher, std::uint64_t seed) {
  // A caller's hash converts to std::size_t, as HashFor asks.
  // NOLINTBEGIN(bugprone-signed-char-misuse,cert-str34-c)
  const auto h = static_cast<std::size_t>(std::invoke(hasher, value));
  // NOLINTEND(bugprone-signed-char-misuse,cert-str34-c)
  if constexpr (std::is_same_v<Hash, ElementHash> && ElementHash::kSpread<T>) {
    return h;
  } else {
    return mixed(h, seed);
  }
}

// Why a run of lookups stopped.
enum class Stopped { kAtTheEnd, kOverBudget, kNoRoom };

// The lookup of `arr[0, n)` with `hasher`, with class counts where
// `kCounts`.
template <bool kCounts, typename I, typename Index, typename Hash>
class GeneralLookup {
 public:
  using Slot = HashSlot<Index>;
  static constexpr bool kCountsKept = kCounts;

  // Takes the first table, the counts and the marks, with room for all
  // `n` elements where most are `distinct` (see sample_distinct). Throws
  // std::bad_alloc as `scratch` does; touches no element.
  GeneralLookup(I arr, Index n, const Hash& hasher, pmr::memory_resource* scratch,
                std::uint64_t seed, bool distinct)
      : arr_(arr),
        n_(n),
        hasher_(hasher),
        scratch_(scratch),
        seed_(seed),
        block_(one_block(scratch, size(), first_capacity(size(), distinct))),
        table_(arrays(scratch), first_capacity(size(), distinct)),
        classes_(arrays(scratch), kCounts ? size() : 0),
        marks_(arrays(scratch), size()) {}

  // Looks up the elements from where it stopped until the last one, or
  // until the table cannot grow, or, with `weigh`, until a block ends past
  // the fair budget.
  Stopped run(bool weigh) {
    while (i_ < n_) {
      const Index end = n_ - i_ > Index{kBudgetBlock} ? i_ + Index{kBudgetBlock} : n_;
      if (direct_ && !goes_direct()) {
        direct_ = false;
        for (Index j = i_; j < n_ && j - i_ < kPrefetchDistance; ++j) {
          ahead(j, table_);
        }
      }
      const Index keptBefore = kept_;
      const std::uint64_t stepsBefore = steps_;
      const bool room = direct_     ? look_up<false, false>(end)
                        : skipping_ ? look_up<true, true>(end)
                                    : look_up<true, false>(end);
      if (!room) {
        return Stopped::kNoRoom;
      }
      skipping_ = !direct_ && worth_skipping(size(), static_cast<std::uint64_t>(kept_ - keptBefore),
                                             steps_ - stepsBefore);
      if (weigh && i_ < n_ && over_budget(steps_, static_cast<std::uint64_t>(i_))) [[unlikely]] {
        return Stopped::kOverBudget;
      }
    }
    return Stopped::kAtTheEnd;
  }

  // The rest of the pass, from where it stopped, by comparing each element
  // with the kept values, in the order they were kept.
  void compare_rest() {
    for (; i_ < n_; ++i_) {
      const Index i = i_;
      const bool repeat = marks_.find_if(0, static_cast<std::size_t>(i), [&](std::size_t at) {
        if (!static_cast<bool>(arr_[static_cast<Index>(at)] == arr_[i])) {
          return false;
        }
        add_repeat(classes_.data(), static_cast<Index>(at), i);
        return true;
      });
      if (!repeat) {
        add_first(marks_, classes_.data(), i);
        ++kept_;
      }
    }
  }

  // Whether most of `arr[0, n)` are distinct, by a sample of their hashes
  // (see distinct_sample.hpp); false below kSampled elements, and where the
  // first table has room for all of them anyway, with no sample taken. Exceptions
  // from `hasher` pass through.
  static bool sample_distinct(I arr, Index n, const Hash& hasher, std::uint64_t seed) {
    return first_capacity(static_cast<std::size_t>(n), false) < static_cast<std::size_t>(n) &&
           static_cast<std::size_t>(n) >= kSampled &&
           sample_hashes_mostly_distinct(static_cast<std::size_t>(n), [&](std::size_t at) {
             return table_hash(arr[static_cast<Index>(at)], hasher, seed);
           });
  }

  [[nodiscard]] Index stopped_at() const { return i_; }
  [[nodiscard]] Index kept() const { return kept_; }
  [[nodiscard]] FirstMarks& marks() { return marks_; }
  // The counts, indexed by first position.
  [[nodiscard]] ClassInfo<Index>* counts() { return classes_.data(); }

 private:
  [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(n_); }

  // The first table, the counts and the marks in one block where they take
  // at most kOneBlockLimit bytes (see scratch_block.hpp): separate requests
  // of the heap's sizes were mapped and unmapped on every call.
  static std::optional<ScratchBlock> one_block(pmr::memory_resource* scratch, std::size_t n,
                                               std::size_t capacity) {
    std::size_t bytes = 0;
    ClassTable<Slot>::add_bytes(bytes, capacity);
    add_array_bytes(bytes, kCounts ? n : 0, sizeof(ClassInfo<Index>), alignof(ClassInfo<Index>));
    FirstMarks::add_bytes(bytes, n);
    return block_up_to_limit(scratch, bytes);
  }
  pmr::memory_resource* arrays(pmr::memory_resource* scratch) {
    return arrays_from(block_, scratch);
  }

  void ahead(Index j, const TableView<Slot>& table) {
    const std::uint64_t h = table_hash(std::as_const(arr_[j]), hasher_, seed_);
    hashes_.put(static_cast<std::size_t>(j), h);
    table.prefetch(h);
  }

  // Whether the lookups may go on without hashing ahead: while they have
  // kept at most kGeneralDirectKept values.
  [[nodiscard]] bool goes_direct() const { return kept_ <= Index{kGeneralDirectKept}; }

  // Looks up the elements from i_ to `end`, on copies of the pointers and
  // counters that the compiler keeps in registers, each hashed as it comes
  // or, `kAhead`, kPrefetchDistance elements before, its lookup started
  // where skip() says with `kSkipping`; false when the table has to grow and
  // cannot.
  template <bool kAhead, bool kSkipping>
  bool look_up(Index end) {
    static_assert(kAhead || !kSkipping, "the control bytes are read once prefetched");
    const Index aheadEnd = n_ - std::min<Index>(n_, kPrefetchDistance);
    const I arr = arr_;
    TableView<Slot> table = table_.view();
    ClassInfo<Index>* const info = classes_.data();
    MarkWriter marks(marks_.bits());
    Index i = i_;
    Index kept = kept_;
    std::uint64_t steps = steps_;
    bool room = true;
    for (; i < end; ++i) {
      if (kAhead && i < aheadEnd) {
        ahead(i + kPrefetchDistance, table);
      }
      if (static_cast<std::size_t>(kept) == table_.capacity()) {
        if (!grow()) {
          room = false;
          break;
        }
        table = table_.view();
      }
      const std::uint64_t h = kAhead ? hashes_.at(static_cast<std::size_t>(i))
                                     : table_hash(std::as_const(arr[i]), hasher_, seed_);
      const Slot* const slot = table.find_or_add(
          h, Slot::fresh(h, i),
          [&](const Slot& candidate) {
            return candidate.same_hash(h) && static_cast<bool>(arr[candidate.cls] == arr[i]);
          },
          steps, kSkipping ? table.skip(h) : std::uint8_t{0});
      if (slot == nullptr) {
        add_first(marks, info, i);
        ++kept;
      } else {
        add_repeat(info, slot->cls, i);
      }
    }
    i_ = i;
    kept_ = kept;
    steps_ = steps;
    return room;
  }

  bool grow() {
    try {
      table_.grow(scratch_, grown_capacity(table_.capacity(), size()));
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Element i is a first occurrence; `marks` is the FirstMarks or a
  // MarkWriter on them.
  template <typename Marks>
  static void add_first(Marks& marks, ClassInfo<Index>* info, Index i) {
    marks.mark(static_cast<std::size_t>(i));
    if constexpr (kCounts) {
      info[i] = ClassInfo<Index>{i, 1};
    }
  }
  // Element i repeats the class first found at `first`.
  static void add_repeat(ClassInfo<Index>* info, Index first, Index i) {
    if constexpr (kCounts) {
      info[first].add(i);
    }
  }

  I arr_;
  Index n_;
  const Hash& hasher_;
  pmr::memory_resource* scratch_;
  std::uint64_t seed_;
  std::optional<ScratchBlock> block_;
  ClassTable<Slot> table_;
  ScratchArray<ClassInfo<Index>> classes_;
  FirstMarks marks_;
  Ring<std::uint64_t> hashes_;
  Index i_ = 0;
  Index kept_ = 0;
  std::uint64_t steps_ = 0;
  bool direct_ = true;
  bool skipping_ = false;
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_GENERAL_LOOKUP_HPP_
