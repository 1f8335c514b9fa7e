// dedup/internal/parallel_passes.hpp
//
// Internal: the phases of the hashed routine on every core, with oneTBB,
// which the routines of parallel_routines.hpp run in turn; the result is
// exactly what the sequential routine leaves, prefix and tail, and each
// phase splits its work among tasks:
//
//   1. partition: each block of the array counts, then scatters, the
//      canonical keys and positions of its elements into partitions by the
//      top bits of their hashes (NaNs, each a class of its own, into a last
//      one), each partition's in input order (other types: their hashes);
//   2. classes: each partition finds each key's class in a table small
//      enough for a core's cache (PartitionTables), and lists its classes
//      in order of first occurrence with their counts and last positions;
//   3. prefix: each block of positions ranks the first occurrences that
//      fall in it, from every partition, in a bitmap, which gives every
//      class its kept position;
//   4. tail: the tail the in-place routine leaves is, for the kept values
//      from the last one back, as many copies as a class has repeats of the
//      element at the largest last position of the classes from there on
//      (TailCursor, the rule the sequential routine walks too): a scan from
//      the back gives each class that element and where its run ends;
//   5. writes, of plain values: every kept value and every filler is read
//      before anything is written, then the prefix and the tail are
//      written, the tail split by output position (other types:
//      parallel_writes.hpp).
//
// Each phase is a function of its own, with a function per task under it;
// the routines own the arrays, and the phases hand them on in small structs
// of pointers (Partitions, Classes, KeptValues).
//
// Scratch memory comes from one memory resource, on the calling thread
// alone (a resource need not be thread-safe). The arrays that the phases
// write all over (all but the tables' slots and the small ones) are advised
// to take huge pages where they come from the heap (see huge_pages.hpp):
// their page faults, taken by every worker at once, measured a large part
// of the time on large arrays without them. Values so repeated that the
// work would fall to a few partitions (too_repeated), and a table that
// probes past the fair budget (see kFairSteps), give up: the caller then
// runs the sequential routine, which sorts in the second case. No element
// is written before every phase that can fail.

#ifndef DEDUP_INTERNAL_PARALLEL_PASSES_HPP_
#define DEDUP_INTERNAL_PARALLEL_PASSES_HPP_

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <execution>
#include <iterator>
#include <limits>
#include <new>
#include <ranges>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/hashed_passes.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/probe_budget.hpp"
#include "dedup/internal/range_forms.hpp"
#include "dedup/internal/scratch_array.hpp"
#include "dedup/internal/write_pass.hpp"

namespace dedup::internal {

// ThreadSanitizer does not see oneTBB's synchronisation (the library is
// not instrumented, and its scheduler hands tasks between threads through
// it), so a build with the sanitizer runs the same loops on std::threads,
// whose start and join it does see: the phases' own accesses are then
// checked, task against task.
#if defined(__SANITIZE_THREAD__)
#define DEDUP_INTERNAL_TSAN 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DEDUP_INTERNAL_TSAN 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif
#endif
#ifndef DEDUP_INTERNAL_TSAN
#define DEDUP_INTERNAL_TSAN 0  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif

// How many threads the loops may run on at once, and which of them runs
// the caller: an index below that, unique among the threads at work.
inline std::size_t worker_count() {
  return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
}

// How many threads will run the loops: the arena's, or fewer where a
// tbb::global_control limits them.
inline std::size_t threads_at_work() {
  return std::min(worker_count(),
                  tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}
#if DEDUP_INTERNAL_TSAN
inline thread_local std::size_t tsanWorker = 0;
inline std::size_t worker_index() { return tsanWorker; }
#else
inline std::size_t worker_index() {
  return static_cast<std::size_t>(tbb::this_task_arena::current_thread_index());
}
#endif

// Runs `f` on this thread, which meanwhile takes no task but those `f`
// starts.
template <typename F>
void isolate(const F& f) {
#if DEDUP_INTERNAL_TSAN
  f();
#else
  tbb::this_task_arena::isolate(f);
#endif
}

// `f(i)` for every i in [0, count), in parallel. An exception from `f`
// passes through, as oneTBB passes it, once every task has ended.
template <typename F>
void parallel_for_each(std::size_t count, const F& f) {
#if DEDUP_INTERNAL_TSAN
  const std::size_t threads = std::min(count, worker_count());
  std::vector<std::exception_ptr> thrown(threads);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&f, &thrown, t, threads, count] {
      tsanWorker = t;
      try {
        for (std::size_t i = t; i < count; i += threads) {
          f(i);
        }
      } catch (...) {
        thrown[t] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : pool) {
    thread.join();
  }
  for (const std::exception_ptr& e : thrown) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
#else
  tbb::parallel_for(std::size_t{0}, count, f);
#endif
}

// `f(range)` for subranges of [0, count) of at least about `grain`, in
// parallel.
template <typename F>
void parallel_for_ranges(std::size_t count, std::size_t grain, const F& f) {
  using Range = tbb::blocked_range<std::size_t>;
#if DEDUP_INTERNAL_TSAN
  const std::size_t pieces = (count + grain - 1) / grain;
  parallel_for_each(pieces, [&](std::size_t piece) {
    f(Range(piece * grain, std::min(count, (piece + 1) * grain)));
  });
#else
  tbb::parallel_for(Range(0, count, grain), f);
#endif
}

// Where the parallel forms run the sequential routine instead, measured on
// random keys and real text (docs/performance.md): the phases' passes over
// their scratch, and its page faults, outweigh the threads there. With
// kParallelWorkersFrom threads or more, below kParallelThreshold values
// keyed by their bits or kGeneralParallelThreshold other elements (whose
// hash and `==` cost more per element); with fewer, values keyed by their
// bits below kFewThreadsThreshold, and every other type; on one thread,
// always.
inline constexpr std::size_t kParallelThreshold = std::size_t{1} << 19U;
inline constexpr std::size_t kGeneralParallelThreshold = std::size_t{1} << 18U;
inline constexpr std::size_t kParallelWorkersFrom = 8;
inline constexpr std::size_t kFewThreadsThreshold = std::size_t{1} << 22U;

// At most this many elements per partition on average up to 2^27 elements
// (partition_count's 4096 partitions at most), and over half as many from
// 2^21 (its 64 at least): a table for 2^15 ints (432 KiB) fits in a core's
// L2 cache. Against 2^14 it measured faster on ints, all distinct and half
// repeated, and no slower on doubles.
inline constexpr std::size_t kPartitionElements = std::size_t{1} << 15U;

// How many partitions `size` elements take: a power of two, about one per
// kPartitionElements elements, from 64 to 4096.
constexpr std::size_t partition_count(std::size_t size) {
  return std::clamp<std::size_t>(std::bit_ceil(size / kPartitionElements), 64, 4096);
}

inline constexpr std::size_t kPlainBlockElements = std::size_t{1} << 14U;
inline constexpr std::size_t kHashedBlockElements = std::size_t{1} << 12U;

// How the phases cut `size` elements: into `blocks` blocks of `blockSize`
// positions (the last one shorter), a task's work in the partition and
// prefix phases; and by their hashes into `partitions` partitions, with a
// column after them for the NaNs, `columns` in all. `workers` is how many
// threads may run at once.
struct PartitionLayout {
  std::size_t size;
  std::size_t blocks;
  std::size_t blockSize;
  std::size_t partitions;
  std::size_t columns;
  unsigned partitionBits;
  std::size_t workers;

  // Blocks of about `blockElements` positions, at most 128 of them, so that
  // every thread gets a few: other elements than plain values are hashed
  // in their blocks, which takes longer per element, so theirs are smaller
  // (measured: plain values' blocks of 2^17 left the smaller arrays to a
  // thread or two).
  static PartitionLayout of(std::size_t n, std::size_t blockElements = kPlainBlockElements) {
    const std::size_t blocks = std::clamp<std::size_t>(n / blockElements, 1, 128);
    const std::size_t partitions = partition_count(n);
    return {.size = n,
            .blocks = blocks,
            .blockSize = (n + blocks - 1) / blocks,
            .partitions = partitions,
            .columns = partitions + 1,
            .partitionBits = static_cast<unsigned>(std::countr_zero(partitions)),
            .workers = worker_count()};
  }

  // Block b's positions, [first, second).
  [[nodiscard]] std::pair<std::size_t, std::size_t> block(std::size_t b) const {
    return {b * blockSize, std::min(size, (b + 1) * blockSize)};
  }
  // A key's partition is the top bits of its hash, the bits that spread
  // best; its home in the partition's table comes from the bits below
  // them, which `in_partition` moves up.
  [[nodiscard]] std::size_t partition_of(std::uint64_t h) const {
    return static_cast<std::size_t>(h >> (64U - partitionBits));
  }
  [[nodiscard]] std::uint64_t in_partition(std::uint64_t h) const { return h << partitionBits; }
};

// The bytes of an element, copied as they are: plain values are trivially
// copyable, and a copy by memcpy keeps every bit of their value.
template <typename T>
struct alignas(T) RawElement {
  std::array<unsigned char, sizeof(T)> bytes;
};

// A slot of a partition's table: a key and the index of its class in the
// partition's list of classes.
template <typename Key, typename IndexType>
struct FirstSlot {
  using Index = IndexType;
  StoredKey<Key> stored;
  Index first;
  [[nodiscard]] Key key() const { return std::bit_cast<Key>(stored); }
  static FirstSlot fresh(const Key& key, Index cls) {
    return {std::bit_cast<StoredKey<Key>>(key), cls};
  }
};

// 1. Partitions. Each block counts its elements by column, in its row of
// `hist` (layout.columns entries per block).
template <bool kFlush, typename I>
void count_block(I arr, const PartitionLayout layout, std::size_t b, std::size_t* counts,
                 std::uint64_t seed) {
  using C = CanonicalKey<std::iter_value_t<I>, kFlush>;
  std::fill(counts, counts + layout.columns, std::size_t{0});
  const auto [from, to] = layout.block(b);
  for (std::size_t i = from; i < to; ++i) {
    const auto& value = arr[static_cast<std::iter_difference_t<I>>(i)];
    ++counts[is_nan_element(value) ? layout.partitions
                                   : layout.partition_of(hash(C::key(value), seed))];
  }
}
template <bool kFlush, typename I>
void count_columns(I arr, const PartitionLayout& layout, std::size_t* hist, std::uint64_t seed) {
  parallel_for_each(layout.blocks, [&](std::size_t b) {
    count_block<kFlush>(arr, layout, b, hist + b * layout.columns, seed);
  });
}

// Turns the counts into offsets, column-major: row b of `hist` then holds
// block b's first entry in each column, column p's entries coming block by
// block, so that each partition holds its elements in input order. Fills
// `begin` with each column's first entry, and one past the last.
inline void column_offsets(const PartitionLayout& layout, std::size_t* hist, std::size_t* begin) {
  std::size_t entries = 0;
  for (std::size_t p = 0; p < layout.columns; ++p) {
    begin[p] = entries;
    for (std::size_t b = 0; b < layout.blocks; ++b) {
      entries += std::exchange(hist[b * layout.columns + p], entries);
    }
  }
  begin[layout.columns] = entries;
}

// The most entries a partition takes in a worker's table: four times its
// share, and 1024 more.
inline std::size_t share_limit(const PartitionLayout& layout, const std::size_t* begin) {
  return 4 * (begin[layout.partitions] / layout.partitions) + 1024;
}

// Whether values are so repeated that the work would fall to a few tasks
// (16 distinct values, say): fewer than half of the partitions hold an
// entry, or those past the share limit hold half of the entries. Their
// tables would also take more memory than the sequential routine's, which
// serves such values better. A few values repeated often among many
// distinct ones (the empty line of a text) stay here.
inline bool too_repeated(const PartitionLayout& layout, const std::size_t* begin) {
  const std::size_t limit = share_limit(layout, begin);
  std::size_t occupied = 0;
  std::size_t pastLimit = 0;
  for (std::size_t p = 0; p < layout.partitions; ++p) {
    const std::size_t m = begin[p + 1] - begin[p];
    occupied += m != 0 ? 1 : 0;
    pastLimit += m > limit ? m : 0;
  }
  return 2 * occupied < layout.partitions || 2 * pastLimit > begin[layout.partitions];
}

// The tables the partitions are looked up in, laid end to end in one
// array: one per worker thread, with room for the largest partition within
// the share limit, which a task takes for the thread it runs on
// (worker_index(), unique among the threads running at once), and one of
// its own for each partition past it. Memory that stays in the cores'
// caches, instead of a table per partition, which took 1.5 slots per
// element, most of the time going to the page faults of fresh memory.
template <typename Slot>
class PartitionTables {
 public:
  using View = TableView<Slot>;

  PartitionTables(pmr::memory_resource* scratch, const PartitionLayout& layout,
                  const std::size_t* begin)
      : begin_(begin),
        limit_(share_limit(layout, begin)),
        stride_(View::slots_for(largest_within(layout, begin, limit_))),
        own_(scratch, layout.partitions),
        total_(checked_product(layout.workers, stride_) + own_slots(layout)),
        control_(scratch, total_, AllOver{}),
        slots_(scratch, total_) {}

  // The table of partition p for a task on worker w, emptied.
  View table_for(std::size_t p, std::size_t w) {
    const std::size_t m = begin_[p + 1] - begin_[p];
    const std::size_t at = m > limit_ ? own_.data()[p] : w * stride_;
    View table(control_.data() + at, slots_.data() + at, View::slots_for(m));
    table.clear();
    return table;
  }

 private:
  static std::size_t checked_product(std::size_t a, std::size_t b) {
    if (b != 0 && a > std::numeric_limits<std::size_t>::max() / b) {
      throw std::bad_alloc();
    }
    return a * b;
  }
  static std::size_t largest_within(const PartitionLayout& layout, const std::size_t* begin,
                                    std::size_t limit) {
    std::size_t largest = 0;
    for (std::size_t p = 0; p < layout.partitions; ++p) {
      const std::size_t m = begin[p + 1] - begin[p];
      largest = m <= limit ? std::max(largest, m) : largest;
    }
    return largest;
  }
  // Places the partitions past the limit after the workers' tables, in
  // own_; returns the slots they take.
  std::size_t own_slots(const PartitionLayout& layout) {
    const std::size_t first = checked_product(layout.workers, stride_);
    std::size_t at = first;
    for (std::size_t p = 0; p < layout.partitions; ++p) {
      const std::size_t m = begin_[p + 1] - begin_[p];
      if (m > limit_) {
        own_.data()[p] = at;
        at += View::slots_for(m);
      }
    }
    return at - first;
  }

  const std::size_t* begin_;
  std::size_t limit_;
  std::size_t stride_;
  ScratchArray<std::size_t> own_;
  std::size_t total_;
  ScratchArray<std::uint8_t> control_;
  ScratchArray<Slot> slots_;
};

// The partitions: column p's entries are [begin[p], begin[p + 1]), each an
// element's key and position, in input order; the NaNs' column, the last,
// has positions alone.
template <typename Key, typename Index>
struct Partitions {
  PartitionLayout layout;
  const std::size_t* begin;
  Key* keys;
  Index* positions;
};

// Scatters block b's elements to their columns, from the block's row of
// offsets `next` on.
template <bool kFlush, typename I, typename Key, typename Index>
void scatter_block(I arr, const Partitions<Key, Index>& parts, std::size_t b, std::size_t* next,
                   std::uint64_t seed) {
  const PartitionLayout layout = parts.layout;
  Key* const keys = parts.keys;
  Index* const positions = parts.positions;
  const auto [from, to] = layout.block(b);
  for (std::size_t i = from; i < to; ++i) {
    const auto& value = arr[static_cast<std::iter_difference_t<I>>(i)];
    if (is_nan_element(value)) {
      const std::size_t entry = next[layout.partitions]++;
      positions[entry] = static_cast<Index>(i);
      continue;
    }
    const Key key = CanonicalKey<std::iter_value_t<I>, kFlush>::key(value);
    const std::size_t entry = next[layout.partition_of(hash(key, seed))]++;
    keys[entry] = key;
    positions[entry] = static_cast<Index>(i);
  }
}
template <bool kFlush, typename I, typename Key, typename Index>
void scatter_columns(I arr, const Partitions<Key, Index>& parts, std::size_t* hist,
                     std::uint64_t seed) {
  parallel_for_each(parts.layout.blocks, [&](std::size_t b) {
    scatter_block<kFlush>(arr, parts, b, hist + b * parts.layout.columns, seed);
  });
}

// 2. The classes, in each column's own stretch of three arrays: each
// class's first position, count and last position, in the order of their
// first occurrences; column p's are [begin[p], end[p]). The first
// positions overwrite the entries' positions: class c of a partition
// starts at its entry e >= c, which has been read by then. Counts and last
// positions are null where no tail is built.
template <typename Index>
struct Classes {
  Index* first;
  Index* count;
  Index* last;
  std::size_t* end;
};

// The NaNs' column: each NaN a class of one, whose first position is its
// entry's already.
template <typename Key, typename Index>
void nan_classes(const Partitions<Key, Index>& parts, const Classes<Index>& classes) {
  const std::size_t p = parts.layout.partitions;
  const std::size_t end = parts.begin[p + 1];
  for (std::size_t e = parts.begin[p]; e < end && classes.count != nullptr; ++e) {
    classes.count[e] = 1;
    classes.last[e] = classes.first[e];
  }
  classes.end[p] = end;
}

// Lists partition p's classes in order of first occurrence, with their
// counts and last positions: `class_of(e, position, fresh, steps)` gives
// the class of entry e, at input position `position`, among those listed,
// or `fresh` after adding it as the next one, adding its probes past the
// home to `steps`; `ahead(e)` runs first, to ask for what later lookups
// read. False when the probes pass the fair budget.
template <typename Key, typename Index, typename ClassOf, typename Ahead>
bool list_classes(const Partitions<Key, Index>& parts, std::size_t p, const Classes<Index>& classes,
                  ClassOf class_of, Ahead ahead) {
  const std::size_t from = parts.begin[p];
  const std::size_t m = parts.begin[p + 1] - from;
  const Index* const where = parts.positions + from;
  Index* const firsts = classes.first + from;
  Index* const counts = classes.count == nullptr ? nullptr : classes.count + from;
  Index* const lasts = classes.last == nullptr ? nullptr : classes.last + from;
  std::uint64_t steps = 0;
  Index found = 0;
  for (std::size_t e = 0; e < m; ++e) {
    ahead(e);
    const Index position = where[e];
    const Index c = class_of(e, position, found, steps);
    if (c == found) {
      firsts[c] = position;
      ++found;
      if (counts != nullptr) {
        counts[c] = 0;
      }
    }
    if (counts != nullptr) {
      ++counts[c];
      lasts[c] = position;
    }
    if (over_budget(steps, m)) [[unlikely]] {
      return false;
    }
  }
  classes.end[p] = from + static_cast<std::size_t>(found);
  return true;
}

// Partition p's classes of plain keys, found in `table`, empty and sized
// for them; false when it probes past the fair budget.
template <typename Key, typename Index>
bool partition_classes(const Partitions<Key, Index>& parts, std::size_t p,
                       TableView<FirstSlot<Key, Index>> table, const Classes<Index>& classes,
                       std::uint64_t seed) {
  using Slot = FirstSlot<Key, Index>;
  const Key* const keys = parts.keys + parts.begin[p];
  return list_classes(
      parts, p, classes,
      [&](std::size_t e, Index /*position*/, Index fresh, std::uint64_t& steps) {
        const Key key = keys[e];
        const Slot* const slot = table.find_or_add(key, parts.layout.in_partition(hash(key, seed)),
                                                   Slot::fresh(key, fresh), steps);
        return slot == nullptr ? fresh : slot->first;
      },
      [](std::size_t /*e*/) {});
}

// Every column's classes, partition p's by `classes_of(p, table)` in its
// table (see PartitionTables); false when one probes past the fair budget.
template <typename Key, typename Index, typename Slot, typename ClassesOf>
bool find_classes(const Partitions<Key, Index>& parts, PartitionTables<Slot>& tables,
                  const Classes<Index>& classes, ClassesOf classes_of) {
  std::atomic<bool> collided{false};
  parallel_for_each(parts.layout.columns, [&](std::size_t p) {
    if (p == parts.layout.partitions) {
      nan_classes(parts, classes);
      return;
    }
    // Isolated: were a caller's `==` or hash to wait for work of its own on
    // this thread, the thread would take no other partition's task, whose
    // table would be the one in use.
    bool fair = true;
    isolate([&] { fair = classes_of(p, tables.table_for(p, worker_index())); });
    if (!fair) {
      collided.store(true, std::memory_order_relaxed);
    }
  });
  return !collided.load();
}

// 3. The kept values in input order. Each column counts its classes by the
// block of their first position; a block then ranks the first positions it
// holds, from every column, in a bitmap of its own.
//
// Row p of `starts` (blocks + 1 entries) says where column p's classes
// first found in each block lie among its classes: block b's are [row[b],
// row[b + 1]), consecutive, as a column lists its classes in order of first
// occurrence. keptBefore[b] counts the kept values before block b.
struct BlockSegments {
  std::size_t* starts;
  std::size_t* keptBefore;
  std::size_t blocks;
  std::size_t columns;

  [[nodiscard]] std::size_t* row(std::size_t p) const { return starts + p * (blocks + 1); }

  // Fills keptBefore from the rows; returns the kept count.
  [[nodiscard]] std::size_t count_kept() const {
    keptBefore[0] = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::size_t firsts = 0;
      for (std::size_t p = 0; p < columns; ++p) {
        firsts += row(p)[b + 1] - row(p)[b];
      }
      keptBefore[b + 1] = keptBefore[b] + firsts;
    }
    return keptBefore[blocks];
  }

  // Calls `f(c)` on every class first found in block b, column by column.
  template <typename F>
  void for_each_in_block(std::size_t b, F f) const {
    for (std::size_t p = 0; p < columns; ++p) {
      const std::size_t end = row(p)[b + 1];
      for (std::size_t c = row(p)[b]; c < end; ++c) {
        f(c);
      }
    }
  }
};

// Column p's row of the segments.
template <typename Key, typename Index>
void segment_column(const Partitions<Key, Index>& parts, const Classes<Index>& classes,
                    std::size_t p, std::size_t* row) {
  const std::size_t blocks = parts.layout.blocks;
  const std::size_t blockSize = parts.layout.blockSize;
  const std::size_t end = classes.end[p];
  std::fill(row, row + blocks + 1, std::size_t{0});
  for (std::size_t c = parts.begin[p]; c < end; ++c) {
    ++row[static_cast<std::size_t>(classes.first[c]) / blockSize + 1];
  }
  row[0] = parts.begin[p];
  for (std::size_t b = 0; b < blocks; ++b) {
    row[b + 1] += row[b];
  }
}
template <typename Key, typename Index>
void segment_columns(const Partitions<Key, Index>& parts, const Classes<Index>& classes,
                     const BlockSegments& segments) {
  parallel_for_each(parts.layout.columns,
                    [&](std::size_t p) { segment_column(parts, classes, p, segments.row(p)); });
}

// A bitmap of a block's positions, which ranks the marked ones.
struct BlockBitmap {
  std::uint64_t* bits;
  std::size_t* ranks;  // per word, the rank of its first mark
  std::size_t words;

  // Worker w's, in arrays of one per worker.
  [[nodiscard]] BlockBitmap of_worker(std::size_t w) const {
    return {bits + w * words, ranks + w * words, words};
  }
  void clear() const { std::fill(bits, bits + words, std::uint64_t{0}); }
  void mark(std::size_t x) const { bits[x / 64] |= std::uint64_t{1} << (x % 64); }
  // Ranks the marks, the first of them `first`.
  void rank_from(std::size_t first) const {
    for (std::size_t w = 0; w < words; ++w) {
      ranks[w] = first;
      first += static_cast<std::size_t>(std::popcount(bits[w]));
    }
  }
  [[nodiscard]] std::size_t rank_of(std::size_t x) const {
    const std::uint64_t below = bits[x / 64] & ((std::uint64_t{1} << (x % 64)) - 1);
    return ranks[x / 64] + static_cast<std::size_t>(std::popcount(below));
  }
};

// The kept values in input order: kept value k's position, and its class's
// count and last position, in place of which the tail scan leaves where its
// run of copies ends and where its filler is (see scan_tail).
template <typename Index>
struct KeptValues {
  std::size_t count;
  Index* at;
  Index* counts;
  Index* lasts;
};

// Writes the kept values first found in block b, which starts at `origin`,
// at their ranks, marked and ranked in `bitmap`.
template <typename Index>
void place_block(const Classes<Index>& classes, const BlockSegments& segments, std::size_t b,
                 std::size_t origin, const BlockBitmap bitmap, const KeptValues<Index>& kept) {
  const Index* const firsts = classes.first;
  bitmap.clear();
  segments.for_each_in_block(
      b, [&](std::size_t c) { bitmap.mark(static_cast<std::size_t>(firsts[c]) - origin); });
  bitmap.rank_from(segments.keptBefore[b]);
  segments.for_each_in_block(b, [&](std::size_t c) {
    const std::size_t k = bitmap.rank_of(static_cast<std::size_t>(firsts[c]) - origin);
    kept.at[k] = firsts[c];
    if (kept.counts != nullptr) {
      kept.counts[k] = classes.count[c];
      kept.lasts[k] = classes.last[c];
    }
  });
}
template <typename Index>
void place_kept(const PartitionLayout& layout, const Classes<Index>& classes,
                const BlockSegments& segments, const BlockBitmap bitmaps,
                const KeptValues<Index>& kept) {
  parallel_for_each(layout.blocks, [&](std::size_t b) {
    place_block(classes, segments, b, b * layout.blockSize, bitmaps.of_worker(worker_index()),
                kept);
  });
}

// The kept values cut into chunks, for the passes over them.
struct KeptChunks {
  std::size_t total;
  std::size_t count;
  std::size_t size;

  explicit KeptChunks(std::size_t kept)
      : total(kept),
        count(std::clamp<std::size_t>(kept / 65536, 1, 256)),
        size((kept + count - 1) / count) {}

  // Chunk c's kept values, [first, second).
  [[nodiscard]] std::pair<std::size_t, std::size_t> range(std::size_t c) const {
    return {c * size, std::min(total, (c + 1) * size)};
  }
};

// 4. The tail rule (see TailCursor) walked over chunk c alone, from its
// last kept value back.
template <typename Index>
TailCursor<Index> walk_chunk(const KeptValues<Index>& kept, const KeptChunks& chunks,
                             std::size_t c) {
  const auto [from, to] = chunks.range(c);
  TailCursor<Index> cursor{0};
  for (std::size_t k = to; k-- > from;) {
    cursor.step(kept.lasts[k], kept.counts[k]);
  }
  return cursor;
}

// In place of each chunk's cursor, that of the walk over it and every chunk
// after it; cursors[count] gets the walk over none.
template <typename Index>
void scan_chunk_cursors(TailCursor<Index>* cursors, std::size_t count) {
  cursors[count] = TailCursor<Index>{0};
  for (std::size_t c = count; c-- > 0;) {
    cursors[c].last = std::max(cursors[c].last, cursors[c + 1].last);
    cursors[c].copies += cursors[c + 1].copies;
  }
}

// Walks chunk c back on from `cursor`, the walk over the chunks after it,
// leaving each kept value's filler and run end (see scan_tail).
template <typename Index>
void walk_chunk_in_place(const KeptValues<Index>& kept, const KeptChunks& chunks, std::size_t c,
                         TailCursor<Index> cursor) {
  const auto [from, to] = chunks.range(c);
  Index* const lasts = kept.lasts;
  Index* const counts = kept.counts;
  for (std::size_t k = to; k-- > from;) {
    cursor.step(lasts[k], counts[k]);
    lasts[k] = cursor.last;
    counts[k] = cursor.copies;
  }
}

// For each kept value k, in place of its class's last position: its
// filler, the largest last position of the classes from k on (the element
// its repeats leave copies of); and in place of its count: where its run of
// copies ends in the tail (the repeats of the classes from k on). The walk
// from the back, in parallel: each chunk's totals, a scan of them from the
// back into `cursors` (chunks.count + 1), then each chunk's walk from those
// of the chunks after it.
template <typename Index>
void scan_tail(const KeptValues<Index>& kept, const KeptChunks& chunks,
               TailCursor<Index>* cursors) {
  parallel_for_each(chunks.count, [&](std::size_t c) { cursors[c] = walk_chunk(kept, chunks, c); });
  scan_chunk_cursors(cursors, chunks.count);
  parallel_for_each(chunks.count,
                    [&](std::size_t c) { walk_chunk_in_place(kept, chunks, c, cursors[c + 1]); });
}

// 5. Copies kept values [from, to), and the fillers of those that have a
// run of copies, out of the array. Kept value k's run of copies is
// [runEnd[k + 1], runEnd[k]) (runEnd[count] taken as 0): the last kept
// value's comes first, as the in-place routine leaves them, and runEnd does
// not grow with k.
template <typename Index>
bool has_run(const KeptValues<Index>& kept, std::size_t k) {
  return kept.counts[k] != (k + 1 < kept.count ? kept.counts[k + 1] : 0);
}
template <bool kTail, typename T, typename Index>
void read_chunk(const T* arr, const KeptValues<Index>& kept, std::size_t from, std::size_t to,
                RawElement<T>* values, RawElement<T>* fillers) {
  const Index* const at = kept.at;
  const Index* const fillerAt = kept.lasts;
  for (std::size_t k = from; k < to; ++k) {
    std::memcpy(values[k].bytes.data(), &arr[at[k]], sizeof(T));
    // Only for a run of copies: else the filler's page stays untouched.
    if (kTail && has_run(kept, k)) {
      std::memcpy(fillers[k].bytes.data(), &arr[fillerAt[k]], sizeof(T));
    }
  }
}

// The last kept value whose run of copies ends past tail position j.
template <typename Index>
std::size_t run_at(const KeptValues<Index>& kept, std::size_t j) {
  const Index* const runEnd = kept.counts;
  const Index* const past = std::partition_point(
      runEnd, runEnd + kept.count, [j](Index end) { return static_cast<std::size_t>(end) > j; });
  return static_cast<std::size_t>(past - runEnd) - 1;
}

// Calls `fill(j, runStop, k)` on the pieces of tail positions [j, stop)
// (counted from the end of the prefix) that lie in kept value k's run, from
// the first one on.
template <typename Index, typename Fill>
void for_each_run_piece(const KeptValues<Index>& kept, std::size_t j, std::size_t stop, Fill fill) {
  for (std::size_t k = run_at(kept, j);; --k) {
    const std::size_t runStop = std::min(stop, static_cast<std::size_t>(kept.counts[k]));
    fill(j, runStop, k);
    j = runStop;
    if (j == stop) {
      return;
    }
  }
}

// Writes tail positions [j, stop) from the fillers of the runs they lie in.
template <typename T, typename Index>
void write_tail_range(T* arr, const KeptValues<Index>& kept, const RawElement<T>* fillers,
                      std::size_t j, std::size_t stop) {
  T* const out = arr + kept.count;
  for_each_run_piece(kept, j, stop, [&](std::size_t from, std::size_t to, std::size_t k) {
    const RawElement<T> filler = fillers[k];
    for (std::size_t x = from; x < to; ++x) {
      std::memcpy(&out[x], filler.bytes.data(), sizeof(T));
    }
  });
}

// The tail's positions, [0, size - kept), split among tasks of at least
// kTailGrain.
inline constexpr std::size_t kTailGrain = std::size_t{1} << 14U;

// Reads every kept value and, `kTail`, every filler into scratch before
// anything is written, then writes the prefix, and the tail split by output
// position.
template <bool kTail, typename T, typename Index>
void write_plain_result(T* arr, std::size_t size, const KeptValues<Index>& kept,
                        const KeptChunks& chunks, pmr::memory_resource* scratch) {
  ScratchArray<RawElement<T>> values(scratch, kept.count, AllOver{});
  ScratchArray<RawElement<T>> fillers(scratch, kTail ? kept.count : 0, AllOver{});
  parallel_for_each(chunks.count, [&](std::size_t c) {
    const auto [from, to] = chunks.range(c);
    read_chunk<kTail>(arr, kept, from, to, values.data(), fillers.data());
  });
  parallel_for_each(chunks.count, [&](std::size_t c) {
    const auto [from, to] = chunks.range(c);
    for (std::size_t k = from; k < to; ++k) {
      std::memcpy(&arr[k], values.data()[k].bytes.data(), sizeof(T));
    }
  });
  if constexpr (kTail) {
    parallel_for_ranges(size - kept.count, kTailGrain,
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          write_tail_range(arr, kept, fillers.data(), range.begin(), range.end());
                        });
  }
}

// Phases 3 and 4 once the classes are found (the tail's scan only where
// `kTail`), then `write(kept, chunks)`, which writes the array; returns the
// kept count.
template <bool kTail, typename Key, typename Index, typename Write>
std::size_t rank_then_write(const Partitions<Key, Index>& parts, const Classes<Index>& classes,
                            pmr::memory_resource* scratch, Write write) {
  const PartitionLayout& layout = parts.layout;
  ScratchArray<std::size_t> starts(scratch, layout.columns * (layout.blocks + 1));
  ScratchArray<std::size_t> keptBefore(scratch, layout.blocks + 1);
  const BlockSegments segments{starts.data(), keptBefore.data(), layout.blocks, layout.columns};
  segment_columns(parts, classes, segments);
  const std::size_t keptCount = segments.count_kept();
  ScratchArray<Index> keptAt(scratch, keptCount, AllOver{});
  ScratchArray<Index> keptCounts(scratch, kTail ? keptCount : 0, AllOver{});
  ScratchArray<Index> keptLasts(scratch, kTail ? keptCount : 0, AllOver{});
  const std::size_t words = (layout.blockSize + 63) / 64;
  ScratchArray<std::uint64_t> bits(scratch, layout.workers * words);
  ScratchArray<std::size_t> ranks(scratch, layout.workers * words);
  const KeptValues<Index> kept{keptCount, keptAt.data(), keptCounts.data(), keptLasts.data()};
  place_kept(layout, classes, segments, BlockBitmap{bits.data(), ranks.data(), words}, kept);

  const KeptChunks chunks(keptCount);
  if constexpr (kTail) {
    ScratchArray<TailCursor<Index>> cursors(scratch, chunks.count + 1);
    scan_tail(kept, chunks, cursors.data());
  }
  write(kept, chunks);
  return keptCount;
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PARALLEL_PASSES_HPP_
