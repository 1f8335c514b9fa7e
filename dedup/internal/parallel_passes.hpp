// dedup/internal/parallel_passes.hpp
//
// Internal: `remove_plain_parallel`, the hashed routine for plain values on
// every core, with oneTBB. It leaves exactly what the sequential routine
// leaves, prefix and tail, in phases that each split the work among tasks:
//
//   1. partition: each block of the array counts, then scatters, the
//      canonical keys and positions of its elements into partitions by the
//      top bits of their hashes (NaNs, each a class of its own, into a last
//      one), each partition's in input order;
//   2. classes: each partition finds each key's class in a table of the
//      worker thread's, small enough for its cache, and lists its classes
//      in order of first occurrence with their counts and last positions;
//   3. prefix: each block of positions ranks the first occurrences that
//      fall in it, from every partition, in a bitmap, which gives every
//      class its kept position;
//   4. tail: the tail the in-place routine leaves is, for the kept values
//      from the last one back, as many copies as a class has repeats of the
//      element at the largest last position of the classes from there on
//      (TailCursor, the rule the sequential routine walks too): a scan from
//      the back gives each class that element and where its run ends;
//   5. writes: every kept value and every filler is read before anything
//      is written, then the prefix and the tail are written, the tail split
//      by output position.
//
// Each phase is a function of its own, with a function per task under it;
// the routine owns the arrays, and the phases hand them on in small structs
// of pointers (Partitions, Classes, KeptValues).
//
// Scratch memory comes from one memory resource, on the calling thread
// alone (a resource need not be thread-safe): per element a key and three
// positions, per kept value three positions and two copies of the element
// (for ints: 16 and 20 bytes, so at most 36 per element), and per worker
// thread a table for the largest partition and a bitmap for one block.
// The arrays that the phases write all over (all but the tables' slots and
// the small ones) are advised to take huge pages where they come from the
// heap (see huge_pages.hpp): their page faults, taken by every worker at
// once, measured a large part of the time on large arrays without them.
// Values so repeated that a partition holds more than four times its share
// (few distinct values), and a table that probes past the fair budget (see
// kFairSteps), give up: the caller then runs the sequential routine, which
// sorts in the second case. No element is written before every phase that
// can fail.

#ifndef DEDUP_INTERNAL_PARALLEL_PASSES_HPP_
#define DEDUP_INTERNAL_PARALLEL_PASSES_HPP_

#include <tbb/blocked_range.h>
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
#include <execution>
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
#if DEDUP_INTERNAL_TSAN
inline thread_local std::size_t tsanWorker = 0;
inline std::size_t worker_index() { return tsanWorker; }
#else
inline std::size_t worker_index() {
  return static_cast<std::size_t>(tbb::this_task_arena::current_thread_index());
}
#endif

// `f(i)` for every i in [0, count), in parallel.
template <typename F>
void parallel_for_each(std::size_t count, const F& f) {
#if DEDUP_INTERNAL_TSAN
  const std::size_t threads = std::min(count, worker_count());
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&f, t, threads, count] {
      tsanWorker = t;
      for (std::size_t i = t; i < count; i += threads) {
        f(i);
      }
    });
  }
  for (std::thread& thread : pool) {
    thread.join();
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

// Below this many elements the parallel form runs the sequential one:
// measured, the phases' fixed costs (task start, the per-block counts)
// outweigh the threads there.
inline constexpr std::size_t kParallelThreshold = std::size_t{1} << 17U;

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

  static PartitionLayout of(std::size_t n) {
    const std::size_t blocks = std::clamp<std::size_t>(n / (std::size_t{1} << 17U), 1, 128);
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

// One table per worker thread, each with room for the largest partition,
// laid end to end; a task takes that of the thread it runs on
// (worker_index(), unique among the threads running at once), emptied for
// the partition it serves. Memory that stays in the cores' caches, instead
// of a table per partition, which took 1.5 slots per element, most of the
// time going to the page faults of fresh memory.
template <typename Key, typename Index>
class WorkerTables {
 public:
  using View = TableView<FirstSlot<Key, Index>>;

  WorkerTables(pmr::memory_resource* scratch, std::size_t workers, std::size_t largest)
      : stride_(View::slots_for(largest)),
        control_(scratch, checked_product(workers, stride_), AllOver{}),
        slots_(scratch, workers * stride_) {}

  // Worker w's table, empty, sized for `m` keys (at most the largest
  // partition's).
  View table_for(std::size_t w, std::size_t m) {
    View table(control_.data() + w * stride_, slots_.data() + w * stride_, View::slots_for(m));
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

  std::size_t stride_;
  ScratchArray<std::uint8_t> control_;
  ScratchArray<FirstSlot<Key, Index>> slots_;
};

// 1. Partitions. Each block counts its elements by column, in its row of
// `hist` (layout.columns entries per block).
template <bool kFlush, typename T>
void count_block(const T* arr, const PartitionLayout layout, std::size_t b, std::size_t* counts,
                 std::uint64_t seed) {
  std::fill(counts, counts + layout.columns, std::size_t{0});
  const auto [from, to] = layout.block(b);
  for (std::size_t i = from; i < to; ++i) {
    ++counts[is_nan_element(arr[i])
                 ? layout.partitions
                 : layout.partition_of(hash(CanonicalKey<T, kFlush>::key(arr[i]), seed))];
  }
}
template <bool kFlush, typename T>
void count_columns(const T* arr, const PartitionLayout& layout, std::size_t* hist,
                   std::uint64_t seed) {
  parallel_for_each(layout.blocks, [&](std::size_t b) {
    count_block<kFlush>(arr, layout, b, hist + b * layout.columns, seed);
  });
}

// Turns the counts into offsets, column-major: row b of `hist` then holds
// block b's first entry in each column, column p's entries coming block by
// block, so that each partition holds its elements in input order. Fills
// `begin` with each column's first entry, and one past the last. Returns
// the size of the largest partition.
inline std::size_t column_offsets(const PartitionLayout& layout, std::size_t* hist,
                                  std::size_t* begin) {
  std::size_t entries = 0;
  std::size_t largest = 0;
  for (std::size_t p = 0; p < layout.columns; ++p) {
    begin[p] = entries;
    for (std::size_t b = 0; b < layout.blocks; ++b) {
      entries += std::exchange(hist[b * layout.columns + p], entries);
    }
    if (p < layout.partitions) {
      largest = std::max(largest, entries - begin[p]);
    }
  }
  begin[layout.columns] = entries;
  return largest;
}

// Whether values are so repeated that a partition holds more than four
// times its share (16 distinct values, say): that would make every
// worker's table that large, and leave the work to a few partitions; the
// sequential routine serves them better.
inline bool too_repeated(const PartitionLayout& layout, const std::size_t* begin,
                         std::size_t largest) {
  return largest > 4 * (begin[layout.partitions] / layout.partitions) + 1024;
}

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
template <bool kFlush, typename T, typename Key, typename Index>
void scatter_block(const T* arr, const Partitions<Key, Index>& parts, std::size_t b,
                   std::size_t* next, std::uint64_t seed) {
  const PartitionLayout layout = parts.layout;
  Key* const keys = parts.keys;
  Index* const positions = parts.positions;
  const auto [from, to] = layout.block(b);
  for (std::size_t i = from; i < to; ++i) {
    if (is_nan_element(arr[i])) {
      const std::size_t entry = next[layout.partitions]++;
      positions[entry] = static_cast<Index>(i);
      continue;
    }
    const Key key = CanonicalKey<T, kFlush>::key(arr[i]);
    const std::size_t entry = next[layout.partition_of(hash(key, seed))]++;
    keys[entry] = key;
    positions[entry] = static_cast<Index>(i);
  }
}
template <bool kFlush, typename T, typename Key, typename Index>
void scatter_columns(const T* arr, const Partitions<Key, Index>& parts, std::size_t* hist,
                     std::uint64_t seed) {
  parallel_for_each(parts.layout.blocks, [&](std::size_t b) {
    scatter_block<kFlush>(arr, parts, b, hist + b * parts.layout.columns, seed);
  });
}

// 2. The classes, in each column's own stretch of three arrays: each
// class's first position, count and last position, in the order of their
// first occurrences; column p's are [begin[p], end[p]). The first
// positions overwrite the entries' positions: class c of a partition
// starts at its entry e >= c, which has been read by then.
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
  for (std::size_t e = parts.begin[p]; e < end; ++e) {
    classes.count[e] = 1;
    classes.last[e] = classes.first[e];
  }
  classes.end[p] = end;
}

// Partition p's classes, found in `table`, empty and sized for them; false
// when it probes past the fair budget.
template <typename Key, typename Index>
bool partition_classes(const Partitions<Key, Index>& parts, std::size_t p,
                       TableView<FirstSlot<Key, Index>> table, const Classes<Index>& classes,
                       std::uint64_t seed) {
  using Slot = FirstSlot<Key, Index>;
  const PartitionLayout layout = parts.layout;
  const std::size_t from = parts.begin[p];
  const std::size_t m = parts.begin[p + 1] - from;
  const Key* const keys = parts.keys + from;
  const Index* const where = parts.positions + from;
  Index* const firsts = classes.first + from;
  Index* const counts = classes.count + from;
  Index* const lasts = classes.last + from;
  std::uint64_t steps = 0;
  Index found = 0;
  for (std::size_t e = 0; e < m; ++e) {
    const Key key = keys[e];
    const Index position = where[e];
    const Slot* const slot = table.find_or_add(key, layout.in_partition(hash(key, seed)),
                                               Slot::fresh(key, found), steps);
    Index c = found;
    if (slot == nullptr) {
      firsts[c] = position;
      counts[c] = 0;
      ++found;
    } else {
      c = slot->first;
    }
    ++counts[c];
    lasts[c] = position;
    if (over_budget(steps, m)) [[unlikely]] {
      return false;
    }
  }
  classes.end[p] = from + static_cast<std::size_t>(found);
  return true;
}

// Every column's classes, a partition's in the table of the worker thread
// it runs on; false when a table probes past the fair budget.
template <typename Key, typename Index>
bool find_classes(const Partitions<Key, Index>& parts, WorkerTables<Key, Index>& tables,
                  const Classes<Index>& classes, std::uint64_t seed) {
  std::atomic<bool> collided{false};
  parallel_for_each(parts.layout.columns, [&](std::size_t p) {
    if (p == parts.layout.partitions) {
      nan_classes(parts, classes);
      return;
    }
    const std::size_t m = parts.begin[p + 1] - parts.begin[p];
    if (!partition_classes(parts, p, tables.table_for(worker_index(), m), classes, seed)) {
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
    kept.counts[k] = classes.count[c];
    kept.lasts[k] = classes.last[c];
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
template <typename T, typename Index>
void read_chunk(const T* arr, const KeptValues<Index>& kept, std::size_t from, std::size_t to,
                RawElement<T>* values, RawElement<T>* fillers) {
  const std::size_t count = kept.count;
  const Index* const at = kept.at;
  const Index* const runEnd = kept.counts;
  const Index* const fillerAt = kept.lasts;
  for (std::size_t k = from; k < to; ++k) {
    std::memcpy(values[k].bytes.data(), &arr[at[k]], sizeof(T));
    // Only for a run of copies: else the filler's page stays untouched.
    if (runEnd[k] != (k + 1 < count ? runEnd[k + 1] : 0)) {
      std::memcpy(fillers[k].bytes.data(), &arr[fillerAt[k]], sizeof(T));
    }
  }
}

// Writes tail positions [j, stop) (counted from the end of the prefix)
// from the fillers of the runs they lie in.
template <typename T, typename Index>
void write_tail_range(T* arr, const KeptValues<Index>& kept, const RawElement<T>* fillers,
                      std::size_t j, std::size_t stop) {
  T* const out = arr + kept.count;
  const Index* const runEnd = kept.counts;
  // The last k whose run ends past j.
  const Index* const past = std::partition_point(
      runEnd, runEnd + kept.count, [j](Index end) { return static_cast<std::size_t>(end) > j; });
  auto k = static_cast<std::size_t>(past - runEnd) - 1;
  for (;;) {
    const std::size_t runStop = std::min(stop, static_cast<std::size_t>(runEnd[k]));
    const RawElement<T> filler = fillers[k];
    for (; j < runStop; ++j) {
      std::memcpy(&out[j], filler.bytes.data(), sizeof(T));
    }
    if (j == stop) {
      break;
    }
    --k;
  }
}

// Reads every kept value and every filler into `values` and `fillers`
// before anything is written, then writes the prefix, and the tail split
// by output position.
template <typename T, typename Index>
void read_then_write(T* arr, std::size_t size, const KeptValues<Index>& kept,
                     const KeptChunks& chunks, RawElement<T>* values, RawElement<T>* fillers) {
  parallel_for_each(chunks.count, [&](std::size_t c) {
    const auto [from, to] = chunks.range(c);
    read_chunk(arr, kept, from, to, values, fillers);
  });
  parallel_for_each(chunks.count, [&](std::size_t c) {
    const auto [from, to] = chunks.range(c);
    for (std::size_t k = from; k < to; ++k) {
      std::memcpy(&arr[k], values[k].bytes.data(), sizeof(T));
    }
  });
  parallel_for_ranges(size - kept.count, std::size_t{1} << 14U,
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        write_tail_range(arr, kept, fillers, range.begin(), range.end());
                      });
}

// Phases 3 to 5, once the classes are found; returns the kept count.
template <typename T, typename Key, typename Index>
std::size_t rank_and_write(T* arr, const Partitions<Key, Index>& parts,
                           const Classes<Index>& classes, pmr::memory_resource* scratch) {
  const PartitionLayout& layout = parts.layout;
  ScratchArray<std::size_t> starts(scratch, layout.columns * (layout.blocks + 1));
  ScratchArray<std::size_t> keptBefore(scratch, layout.blocks + 1);
  const BlockSegments segments{starts.data(), keptBefore.data(), layout.blocks, layout.columns};
  segment_columns(parts, classes, segments);
  const std::size_t keptCount = segments.count_kept();
  ScratchArray<Index> keptAt(scratch, keptCount, AllOver{});
  ScratchArray<Index> keptCounts(scratch, keptCount, AllOver{});
  ScratchArray<Index> keptLasts(scratch, keptCount, AllOver{});
  const std::size_t words = (layout.blockSize + 63) / 64;
  ScratchArray<std::uint64_t> bits(scratch, layout.workers * words);
  ScratchArray<std::size_t> ranks(scratch, layout.workers * words);
  const KeptValues<Index> kept{keptCount, keptAt.data(), keptCounts.data(), keptLasts.data()};
  place_kept(layout, classes, segments, BlockBitmap{bits.data(), ranks.data(), words}, kept);

  const KeptChunks chunks(keptCount);
  ScratchArray<TailCursor<Index>> cursors(scratch, chunks.count + 1);
  scan_tail(kept, chunks, cursors.data());
  ScratchArray<RawElement<T>> values(scratch, keptCount, AllOver{});
  ScratchArray<RawElement<T>> fillers(scratch, keptCount, AllOver{});
  read_then_write(arr, layout.size, kept, chunks, values.data(), fillers.data());
  return keptCount;
}

// The parallel routine on `arr[0, n)` (n > 0), with denormals as zeros
// when `kFlush`. Returns false, having written nothing, when a partition
// holds more than four times its share of the elements or its table probes
// past the fair budget; throws std::bad_alloc as `scratch` does, having
// written nothing. On success leaves the kept count in `kept`.
template <bool kFlush, typename T, typename Index>
bool remove_plain_parallel(T* arr, Index n, Index& kept, pmr::memory_resource* scratch,
                           std::uint64_t seed) {
  static_assert(std::is_trivially_copyable_v<T>);
  using Key = typename CanonicalKey<T, kFlush>::Key;
  const PartitionLayout layout = PartitionLayout::of(static_cast<std::size_t>(n));
  ScratchArray<std::size_t> hist(scratch, layout.blocks * layout.columns);
  count_columns<kFlush>(arr, layout, hist.data(), seed);
  ScratchArray<std::size_t> begin(scratch, layout.columns + 1);
  const std::size_t largest = column_offsets(layout, hist.data(), begin.data());
  if (too_repeated(layout, begin.data(), largest)) {
    return false;
  }
  ScratchArray<Key> keys(scratch, begin.data()[layout.partitions], AllOver{});
  ScratchArray<Index> positions(scratch, layout.size, AllOver{});
  WorkerTables<Key, Index> tables(scratch, layout.workers, largest);
  const Partitions<Key, Index> parts{layout, begin.data(), keys.data(), positions.data()};
  scatter_columns<kFlush>(arr, parts, hist.data(), seed);

  ScratchArray<Index> classCount(scratch, layout.size, AllOver{});
  ScratchArray<Index> classLast(scratch, layout.size, AllOver{});
  ScratchArray<std::size_t> classEnd(scratch, layout.columns);
  const Classes<Index> classes{positions.data(), classCount.data(), classLast.data(),
                               classEnd.data()};
  if (!find_classes(parts, tables, classes, seed)) {
    return false;
  }
  kept = static_cast<Index>(rank_and_write(arr, parts, classes, scratch));
  return true;
}

// The parallel routine on `arr[0, size)`, with positions in an int where
// they fit, and denormals as zeros where the calling thread compares them
// so. Leaves the kept count in `kept` and returns true, or returns false,
// having written nothing, when it gives up or lacks memory.
template <typename T, typename Difference>
bool try_remove_plain_parallel(T* arr, Difference size, Difference& kept,
                               pmr::memory_resource* scratch) {
  const std::uint64_t seed = process_seed();
  const bool flush = denormals_compare_as_zero<float>() || denormals_compare_as_zero<double>();
  const auto run = [&](auto n, auto& out) {
    if constexpr (kFlushableFloat<typename CanonicalKey<T>::Scalar>) {
      if (flush) {
        return remove_plain_parallel<true>(arr, n, out, scratch, seed);
      }
    }
    return remove_plain_parallel<false>(arr, n, out, scratch, seed);
  };
  try {
    if (size <= INT_MAX) {
      int narrow = 0;
      const bool done = run(static_cast<int>(size), narrow);
      kept = static_cast<Difference>(narrow);
      return done;
    }
    return run(size, kept);
  } catch (const std::bad_alloc&) {  // the sequential routine, which falls back in turn
    return false;
  }
}

// The parallel forms' work; returns the length of the kept prefix. The
// parallel routine where the policy, the range and the element type allow
// it and it pays, else, and when it gives up or lacks memory, the
// sequential one.
template <typename Policy, typename R, typename Hash>
std::ranges::range_difference_t<R> remove_range_maybe_parallel(R&& r, const Hash& hasher,
                                                               pmr::memory_resource* scratch) {
  using Difference = std::ranges::range_difference_t<R>;
  constexpr bool kParallelPolicy =
      std::is_same_v<Policy, std::execution::parallel_policy> ||
      std::is_same_v<Policy, std::execution::parallel_unsequenced_policy>;
  if constexpr (kParallelPolicy && std::is_same_v<Hash, CanonicalBits> &&
                kPlainValue<std::ranges::range_value_t<R>> && std::ranges::contiguous_range<R>) {
    assert(scratch != nullptr && "scratch must be a memory resource, not null");
    const Difference size = range_size(r);
    Difference kept = 0;
    if (static_cast<std::size_t>(size) >= kParallelThreshold &&
        try_remove_plain_parallel(std::ranges::data(r), size, kept, scratch)) {
      return kept;
    }
  }
  return remove_range_hashed(r, hasher, scratch);
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PARALLEL_PASSES_HPP_
