// dedup/internal/plain_lookup.hpp
//
// Internal: `PlainLookup`, the lookup of plain values, which finds every
// element's class in a table keyed by the values' canonical bits (see
// canonical_key.hpp), so that no comparison reads the array. It takes all
// of its scratch when it is made, marks each first occurrence and counts
// each class's elements and last position, in a dense array indexed by the
// class's rank among the kept values (DenseSlot) or in the table's slots
// (InSlot); it writes nothing to the array. A NaN, which equals nothing,
// never enters the table. In the dense layout the lookups start in a small
// table that keeps the counts in its slots (SmallSlot), while few values
// are kept.
//
// Each element's hash is computed kPrefetchDistance elements ahead of its
// lookup, and its slot prefetched. Where most lookups add keys past occupied
// homes, a block of lookups may also read the control bytes kSkipDistance
// elements ahead, to learn where each lookup starts (TableView::skip). In
// large arrays the counts of repeats are added kPendingRepeats repeats late,
// their entries prefetched when found. `CountsInSlots` finds the counts
// again, for the write pass, in a table that keeps them in its slots.

#ifndef DEDUP_INTERNAL_PLAIN_LOOKUP_HPP_
#define DEDUP_INTERNAL_PLAIN_LOOKUP_HPP_

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>

#include "dedup/internal/attributes.hpp"
#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"
#include "dedup/internal/distinct_sample.hpp"
#include "dedup/internal/first_marks.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/huge_pages.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/prefetch.hpp"
#include "dedup/internal/probe_budget.hpp"
#include "dedup/internal/scratch_array.hpp"
#include "dedup/internal/scratch_block.hpp"

namespace dedup::internal {

// Skipping lookups (see worth_skipping) read the control bytes
// kSkipDistance elements ahead.
inline constexpr int kSkipDistance = 8;
static_assert(kPrefetchDistance > kSkipDistance);

// Lookups hash each element as it comes, with no prefetch, while the table
// takes at most kDirectTableBytes or holds at most kDirectKept keys, whose
// lines stay in the caches: a few distinct values, or a small array; up to
// kDirectTableBytesUnlessSkipping too, until lookups are worth skipping.
inline constexpr std::size_t kDirectTableBytes = std::size_t{64} << 10U;
inline constexpr std::size_t kDirectTableBytesUnlessSkipping = std::size_t{512} << 10U;
inline constexpr int kDirectKept = 1024;

// Whether most of the elements of `arr[0, n)` are distinct, by a sample
// (see distinct_sample.hpp): a table of many distinct values is worth huge
// pages (see huge_pages.hpp); with few, each huge page would be zeroed for a
// few slots. Requires kSampled <= n, with `arr[0, n)` readable.
template <typename C, typename I>
bool sample_mostly_distinct(I arr, std::size_t n, std::uint64_t seed) {
  return sample_hashes_mostly_distinct(n, [&](std::size_t at) {
    return hash(C::key(arr[static_cast<std::iter_difference_t<I>>(at)]), seed);
  });
}

// The repeats found last, whose counts are added kPendingRepeats repeats
// later: the class's entry is prefetched when the repeat is found, so that
// the update does not wait for it. Adding a count and raising `last`
// commute with the other classes' updates and keep their order within a
// class, so the counts come out the same.
inline constexpr std::size_t kPendingRepeats = 16;
inline constexpr std::size_t kDeferRepeatsFrom = std::size_t{1} << 20U;
inline constexpr int kDeferRepeatsAfterKept = 4096;
template <typename Index>
class PendingRepeats {
 public:
  // Element `at` repeats the class whose entry is `cls`.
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

// Lookups start in a small table of their own, which keeps the counts in
// its slots, until it would hold more than small_keys(n) values, in arrays
// of n >= kSmallFrom elements: a few distinct values are all looked up
// there, and the table for every element is neither cleared nor touched
// (its page faults took most of a first call, and a count through the
// dense array about a sixth of the time); other arrays move the small
// table's keys to that table and go on there, at the cost of about as many
// lookups more, hence at most one key per 64 elements.
inline constexpr std::size_t kSmallFrom = std::size_t{1} << 10U;
constexpr std::size_t small_keys(std::size_t n) { return std::clamp<std::size_t>(n / 64, 16, 256); }

// A slot of the small table: a key, the rank of its class among the kept
// values and the class's count and last position.
template <typename Key, typename IndexType>
struct SmallSlot {
  using Index = IndexType;
  StoredKey<Key> stored;
  Index rank;
  ClassInfo<Index> info;
  [[nodiscard]] Key key() const { return std::bit_cast<Key>(stored); }
  static SmallSlot fresh(const Key& key, Index rank, Index position) {
    return {std::bit_cast<StoredKey<Key>>(key), rank, {position, 1}};
  }
};

// Computes the hash of `arr[j]`'s key into `hashes` and asks for its slot
// in `table`, a few elements before its lookup.
template <typename C, typename I, typename Index, typename Slot>
DEDUP_INTERNAL_HOT void hash_ahead(I arr, Index j, std::uint64_t seed, Ring<std::uint64_t>& hashes,
                                   const TableView<Slot>& table) {
  const std::uint64_t h = hash(C::key(arr[j]), seed);
  hashes.put(static_cast<std::size_t>(j), h);
  table.prefetch(h);
}

// Where a lookup stands: the next element, the kept count and the steps
// past the homes so far.
template <typename Index>
struct LookupProgress {
  Index next = 0;
  Index kept = 0;
  std::uint64_t steps = 0;
};

// One run of plain-value lookups over `arr[progress.next, n)`, on copies of
// the lookup's pointers and counters: locals that stores to the control
// bytes, which may alias any object in memory, do not force back to memory.
template <typename Slot, bool kCounts, bool kFlush, typename I>
class PlainPass {
 public:
  using T = std::iter_value_t<I>;
  using C = CanonicalKey<T, kFlush>;
  using Index = typename Slot::Index;
  static constexpr bool kDense = !std::is_same_v<Slot, InSlot<typename C::Key, Index>>;

  PlainPass(I arr, Index n, std::uint64_t seed, TableView<Slot> table, ClassInfo<Index>* info,
            std::uint64_t* marks, LookupProgress<Index> progress)
      : arr_(arr),
        n_(n),
        seed_(seed),
        table_(table),
        info_(info),
        marks_(marks),
        p_(progress),
        deferFrom_(static_cast<std::size_t>(n) > kDeferRepeatsFrom
                       ? Index{kDeferRepeatsAfterKept}
                       : std::numeric_limits<Index>::max()),
        direct_(stays_direct(p_)) {
    if (!direct_) {
      prime();
    }
  }

  // Looks up the elements until the last one, or, with `weigh`, until a
  // block ends past the fair budget; returns where it stopped, every count
  // added.
  LookupProgress<Index> run(bool weigh) {
    MarkWriter marks(marks_);
    bool skipping = false;
    while (p_.next < n_) {
      const LookupProgress<Index> before = p_;
      const Index end = n_ - p_.next > Index{kBudgetBlock} ? p_.next + Index{kBudgetBlock} : n_;
      if (direct_) {
        look_up_direct(end, marks);
        if (!stays_direct(before)) {
          direct_ = false;
          prime();
        }
      } else if (skipping) {
        look_up<true>(end, marks);
      } else {
        look_up<false>(end, marks);
      }
      skipping = !direct_ && worth_skipping(before);
      if (weigh && p_.next < n_ && over_budget(p_.steps, static_cast<std::uint64_t>(p_.next)))
          [[unlikely]] {
        break;
      }
    }
    pending_.apply_all(info_);
    return p_;
  }

 private:
  [[nodiscard]] bool worth_skipping(const LookupProgress<Index>& before) const {
    return internal::worth_skipping(static_cast<std::size_t>(n_),
                                    static_cast<std::uint64_t>(p_.kept - before.kept),
                                    p_.steps - before.steps);
  }

  // Whether the lookups may go on without hashing ahead, after a block
  // that began at `before`: the table fits in the first caches, or holds so
  // few keys that the lines they take do; or it fits in the second, and
  // the block did not add many keys past occupied homes, whose branches
  // mispredict where skipping lookups spare them.
  [[nodiscard]] bool stays_direct(const LookupProgress<Index>& before) const {
    const std::size_t bytes = table_.size() * (1 + sizeof(Slot));
    return bytes <= kDirectTableBytes || p_.kept <= Index{kDirectKept} ||
           (bytes <= kDirectTableBytesUnlessSkipping && !worth_skipping(before));
  }

  // Hashes the next kPrefetchDistance elements ahead of their lookups.
  void prime() {
    Hot hot{arr_, table_, info_, seed_, deferFrom_, p_};
    for (Index j = p_.next; j < n_ && j - p_.next < kPrefetchDistance; ++j) {
      ahead(hot, j);
    }
  }

  // What the inner loop works on: copies of the pass's pointers and
  // counters, which the compiler keeps in registers.
  struct Hot {
    I arr;
    TableView<Slot> table;
    ClassInfo<Index>* info;
    std::uint64_t seed;
    Index deferFrom;
    LookupProgress<Index> p;
  };

  DEDUP_INTERNAL_HOT void ahead(Hot& hot, Index j) {
    hash_ahead<C>(hot.arr, j, hot.seed, hashes_, hot.table);
  }
  DEDUP_INTERNAL_HOT void skip_ahead(Hot& hot, Index j) {
    const auto at = static_cast<std::size_t>(j);
    skips_.put(at, hot.table.skip(hashes_.at(at)));
  }

  // Looks up the elements up to `end`; with `kSkipping`, each lookup
  // starts where the control bytes read kSkipDistance elements ahead said.
  template <bool kSkipping>
  void look_up(Index end, MarkWriter& marks) {
    Hot hot{arr_, table_, info_, seed_, deferFrom_, p_};
    if constexpr (kSkipping) {
      for (Index j = hot.p.next; j < end && j - hot.p.next < kSkipDistance; ++j) {
        skip_ahead(hot, j);
      }
    }
    const Index aheadEnd = n_ - std::min<Index>(n_, kPrefetchDistance);
    const Index skipEnd = n_ - std::min<Index>(n_, kSkipDistance);
    for (; hot.p.next < end; ++hot.p.next) {
      const Index i = hot.p.next;
      if (i < aheadEnd) {
        ahead(hot, i + kPrefetchDistance);
      }
      std::uint8_t skipped = 0;
      if constexpr (kSkipping) {
        if (i < skipEnd) {
          skip_ahead(hot, i + kSkipDistance);
        }
        skipped = skips_.at(static_cast<std::size_t>(i));
      }
      look_up_one<true>(hot, i, hashes_.at(static_cast<std::size_t>(i)), skipped, marks);
    }
    p_ = hot.p;
  }

  // Looks up the elements up to `end`, each hashed as it comes.
  void look_up_direct(Index end, MarkWriter& marks) {
    Hot hot{arr_, table_, info_, seed_, deferFrom_, p_};
    for (; hot.p.next < end; ++hot.p.next) {
      const Index i = hot.p.next;
      look_up_one<false>(hot, i, hash(C::key(hot.arr[i]), hot.seed), 0, marks);
    }
    p_ = hot.p;
  }

  // Looks up element `i`, of hash `h`; its count is added late where
  // `kMayDefer` and the lookup has kept enough values (an array of counts
  // that outgrows the caches).
  template <bool kMayDefer>
  DEDUP_INTERNAL_HOT void look_up_one(Hot& hot, Index i, std::uint64_t h, std::uint8_t skipped,
                                      MarkWriter& marks) {
    const T value = hot.arr[i];
    if (is_nan_element(value)) {
      add_first(hot, i, marks);
      return;
    }
    const auto key = C::key(value);
    Slot* const slot = hot.table.find_or_add(key, h, Slot::fresh(key, kDense ? hot.p.kept : i),
                                             hot.p.steps, skipped);
    if (slot == nullptr) {
      add_first(hot, i, marks);
      // NOLINTNEXTLINE(bugprone-branch-clone): the layouts keep their counts apart
    } else if constexpr (kCounts && kDense) {
      if (kMayDefer && hot.p.kept > hot.deferFrom) {
        pending_.add(slot->cls, i, hot.info);
      } else {
        hot.info[slot->cls].add(i);
      }
    } else if constexpr (kCounts) {
      slot->info.add(i);
    }
  }

  DEDUP_INTERNAL_HOT void add_first(Hot& hot, Index i, MarkWriter& marks) {
    marks.mark(static_cast<std::size_t>(i));
    if constexpr (kCounts && kDense) {
      hot.info[hot.p.kept] = ClassInfo<Index>{i, 1};
    }
    ++hot.p.kept;
  }

  I arr_;
  Index n_;
  std::uint64_t seed_;
  TableView<Slot> table_;
  ClassInfo<Index>* info_;
  std::uint64_t* marks_;
  LookupProgress<Index> p_;
  Index deferFrom_;
  bool direct_;
  Ring<std::uint64_t> hashes_;
  Ring<std::uint8_t> skips_;
  PendingRepeats<Index> pending_;
};

// The lookup of `arr[0, n)` in a table of `Slot`s (DenseSlot, KeySlot or
// InSlot of the canonical key of `CanonicalKey<T, kFlush>`), with class
// counts where `kCounts`: its scratch and where it stands.
template <typename Slot, bool kCounts, bool kFlush, typename I>
class PlainLookup {
 public:
  using Pass = PlainPass<Slot, kCounts, kFlush, I>;
  using T = std::iter_value_t<I>;
  using C = typename Pass::C;
  using Index = typename Slot::Index;
  using TableSlot = Slot;
  static constexpr bool kDense = Pass::kDense;
  static constexpr bool kCountsKept = kCounts;
  static constexpr bool kFlushed = kFlush;

  // Takes all of the scratch: the table, the marks and the dense counts,
  // from one block up to kOneBlockLimit bytes (see scratch_block.hpp).
  // Throws std::bad_alloc as `scratch` does; reads no more than a sample of
  // the array.
  PlainLookup(I arr, Index n, pmr::memory_resource* scratch, std::uint64_t seed)
      : arr_(arr),
        n_(n),
        seed_(seed),
        hugePages_(huge_pages_apply(scratch, block_bytes(size())) && size() >= kSampled &&
                   sample_mostly_distinct<C>(arr, size(), seed)),
        inSmall_(starts_small(size()) && !hugePages_),
        block_(block_up_to_limit(scratch, block_bytes(size()), hugePages_)),
        table_(arrays(scratch), size(), !block_ && hugePages_, !inSmall_),
        classes_(arrays(scratch), kDense && kCounts ? size() : 0),
        marks_(arrays(scratch), size()) {
    if (inSmall_) {
      small_.emplace(arrays(scratch), 2 * small_keys(size()) + 1);
    }
  }

  // Looks up the elements from where it stopped until the last one, or,
  // with `weigh`, until a block ends past the fair budget; returns where it
  // stopped. Every count is added by then.
  Index run(bool weigh) {
    if (inSmall_) {
      look_up_small();
      leave_small();
      if (progress_.next == n_) {
        return n_;
      }
    }
    progress_ =
        Pass(arr_, n_, seed_, table_.view(), classes_.data(), marks_.bits(), progress_).run(weigh);
    return progress_.next;
  }

  [[nodiscard]] Index kept() const { return progress_.kept; }
  [[nodiscard]] FirstMarks& marks() { return marks_; }
  [[nodiscard]] const ClassTable<Slot>& table() const { return table_; }
  // The dense counts, indexed by rank among the kept values (null for
  // InSlot).
  [[nodiscard]] ClassInfo<Index>* counts() { return classes_.data(); }

 private:
  using Small = SmallSlot<typename C::Key, Index>;

  [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(n_); }

  // Whether lookups in `n` elements start in the small table, which only
  // the dense layout has.
  static constexpr bool starts_small(std::size_t n) { return kDense && n >= kSmallFrom; }

  static std::size_t block_bytes(std::size_t n) {
    std::size_t bytes = 0;
    ClassTable<Slot>::add_bytes(bytes, n);
    const std::size_t counts = kDense && kCounts ? n : 0;
    add_array_bytes(bytes, counts, sizeof(ClassInfo<Index>), alignof(ClassInfo<Index>));
    FirstMarks::add_bytes(bytes, n);
    if (starts_small(n)) {
      ClassTable<Small>::add_bytes(bytes, 2 * small_keys(n) + 1);
    }
    return bytes;
  }

  // Looks up elements in the small table, each hashed as it comes, until
  // the last one, until it holds more than small_keys(n) values, or until
  // a block ends past the fair budget.
  void look_up_small() {
    const I arr = arr_;
    const std::uint64_t seed = seed_;
    const auto most = static_cast<Index>(small_keys(size()));
    ClassInfo<Index>* const info = classes_.data();
    TableView<Small> table = small_->view();
    MarkWriter marks(marks_.bits());
    LookupProgress<Index> p = progress_;
    while (p.next < n_ && p.kept <= most &&
           !over_budget(p.steps, static_cast<std::uint64_t>(p.next))) {
      const Index end = n_ - p.next > Index{kBudgetBlock} ? p.next + Index{kBudgetBlock} : n_;
      for (; p.next < end; ++p.next) {
        const Index i = p.next;
        const T value = arr[i];
        if (!is_nan_element(value)) {
          const auto key = C::key(value);
          Small* const slot =
              table.find_or_add(key, hash(key, seed), Small::fresh(key, p.kept, i), p.steps);
          if (slot != nullptr) {
            if constexpr (kCounts) {
              slot->info.add(i);
            }
            continue;
          }
        } else if constexpr (kCounts) {
          info[p.kept] = ClassInfo<Index>{i, 1};  // a NaN, a class of its own
        }
        marks.mark(static_cast<std::size_t>(i));
        if (++p.kept > most) {
          ++p.next;
          break;
        }
      }
    }
    progress_ = p;
  }

  // Ends the lookups in the small table: its counts go to the dense array,
  // by rank, and, unless every element has been looked up, its keys to the
  // table for every element, cleared now, where the lookups go on.
  void leave_small() {
    inSmall_ = false;
    const bool goesOn = progress_.next < n_;
    if (goesOn) {
      table_.clear();
    }
    TableView<Slot> table = table_.view();
    std::uint64_t steps = 0;
    small_->for_each([&](const Small& slot) {
      if constexpr (kCounts) {
        classes_.data()[slot.rank] = slot.info;
      }
      if (goesOn) {
        const auto key = slot.key();
        static_cast<void>(
            table.find_or_add(key, hash(key, seed_), Slot::fresh(key, slot.rank), steps));
      }
    });
    small_.reset();
  }

  pmr::memory_resource* arrays(pmr::memory_resource* scratch) {
    return arrays_from(block_, scratch);
  }

  I arr_;
  Index n_;
  std::uint64_t seed_;
  bool hugePages_;  // whether the table is worth huge pages
  bool inSmall_;    // whether the lookups are still in the small table
  std::optional<ScratchBlock> block_;
  ClassTable<Slot> table_;
  ScratchArray<ClassInfo<Index>> classes_;
  FirstMarks marks_;
  std::optional<ClassTable<Small>> small_;
  LookupProgress<Index> progress_;
};

// The class of kept value k, in a table that keeps the counts in its slots,
// found by its value, now at `arr[k]`, with its hash computed
// kPrefetchDistance values ahead, from the last one back.
template <typename Lookup, typename I>
class CountsInSlots {
 public:
  using Index = typename Lookup::Index;
  CountsInSlots(I arr, Index kept, const Lookup& lookup, std::uint64_t seed)
      : arr_(arr), table_(lookup.table()), seed_(seed) {
    for (Index j = kept - 1; j >= 0 && kept - j <= kPrefetchDistance; --j) {
      ahead(j);
    }
  }
  const ClassInfo<Index>* operator()(Index k) {
    if (k >= kPrefetchDistance) {
      ahead(k - kPrefetchDistance);
    }
    const auto value = arr_[k];
    if (is_nan_element(value)) {  // a NaN has no slot
      return nullptr;
    }
    return &table_.find(Lookup::C::key(value), hashes_.at(static_cast<std::size_t>(k))).info;
  }

 private:
  void ahead(Index j) { hash_ahead<typename Lookup::C>(arr_, j, seed_, hashes_, table_); }
  I arr_;
  const TableView<typename Lookup::TableSlot>& table_;
  std::uint64_t seed_;
  Ring<std::uint64_t> hashes_;
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PLAIN_LOOKUP_HPP_
