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
//      element at the largest last position of the classes from there on: a
//      scan from the back gives each class that element and where its run
//      ends;
//   5. writes: every kept value and every filler is read before anything
//      is written, then the prefix and the tail are written, the tail split
//      by output position.
//
// Scratch memory comes from one memory resource, on the calling thread
// alone (a resource need not be thread-safe): per element a key and three
// positions, per kept value three positions and two copies of the element
// (for ints: 16 and 20 bytes, so at most 36 per element), and per worker
// thread a table for the largest partition and a bitmap for one block.
// The arrays that the phases write all over (all but the tables' slots and
// the small ones) are advised to take huge pages where they come from the
// heap (see huge_pages.hpp): their page faults, taken by every worker at
// once, measured 0.57x to 0.78x of the time at 2^26 ints.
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
#include "dedup/internal/range_forms.hpp"
#include "dedup/internal/scratch_array.hpp"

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
// L2 cache (512 KiB here). Against 2^14, at 2^26 ints it measured 0.92x of the time all
// distinct and the same half repeated, and no slower for doubles.
inline constexpr std::size_t kPartitionElements = std::size_t{1} << 15U;

// How many partitions `size` elements take: a power of two, about one per
// kPartitionElements elements, from 64 to 4096.
constexpr std::size_t partition_count(std::size_t size) {
  return std::clamp<std::size_t>(std::bit_ceil(size / kPartitionElements), 64, 4096);
}

// The bytes of an element, copied as they are: plain values are trivially
// copyable, and a copy by memcpy keeps every bit of their value.
template <typename T>
struct alignas(T) RawElement {
  std::array<unsigned char, sizeof(T)> bytes;
};

// A slot of a partition's table: a key and the index of its class in the
// partition's list of classes.
template <typename Key, typename Index>
struct FirstSlot {
  StoredKey<Key> stored;
  Index first;
  [[nodiscard]] Key key() const { return std::bit_cast<Key>(stored); }
};

// One table per worker thread, each with room for the largest partition,
// laid end to end; a task takes that of the thread it runs on
// (worker_index(), unique among the threads running at once) and clears it
// for the partition it serves. Memory that
// stays in the cores' caches, instead of a table per partition, which took
// 1.5 slots per element, most of the time going to the page faults of
// fresh memory.
template <typename Key, typename Index>
class WorkerTables {
 public:
  using Slot = FirstSlot<Key, Index>;

  WorkerTables(pmr::memory_resource* scratch, std::size_t workers, std::size_t largest)
      : stride_(largest + largest / 2 + 1),
        control_(scratch, checked_product(workers, stride_), AllOver{}),
        slots_(scratch, workers * stride_) {}

  // Makes worker w's table an empty one for `m` keys.
  void clear(std::size_t w, std::size_t m) {
    std::memset(control_.data() + w * stride_, 0, m + m / 2 + 1);
  }

  // Finds or adds `key`, of hash `h`, in worker w's table for `m` keys
  // (cleared for them), as class `position` if it is new, adding the slots
  // it looked at past the home to `steps`. Returns the key's class. The
  // home's 64-bit product holds while a table has fewer than 2^32 slots,
  // which the bound on partitions keeps (see remove_plain_parallel).
  Index find_or_add(std::size_t w, std::size_t m, const Key& key, std::uint64_t h, Index position,
                    std::uint64_t& steps) {
    const std::size_t size = m + m / 2 + 1;
    std::uint8_t* const control = control_.data() + w * stride_;
    Slot* const slots = slots_.data() + w * stride_;
    const auto tag = static_cast<std::uint8_t>(0x80U | ((h >> 25U) & 0x7fU));
    auto s = static_cast<std::size_t>(((h >> 32U) * size) >> 32U);
    for (;;) {
      if (control[s] == 0) {
        control[s] = tag;
        slots[s] = Slot{std::bit_cast<StoredKey<Key>>(key), position};
        return position;
      }
      if (control[s] == tag && slots[s].key() == key) {
        return slots[s].first;
      }
      s = s + 1 == size ? 0 : s + 1;
      ++steps;
    }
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
  ScratchArray<Slot> slots_;
};

// The parallel routine on `arr[0, n)` (n > 0), with denormals as zeros
// when `kFlush`. Returns false, having written nothing, when a partition
// holds more than four times its share of the elements or its table probes
// past the fair budget; throws std::bad_alloc as `scratch` does, having
// written nothing. On success leaves the kept count in `kept`.
template <bool kFlush, typename T, typename Index>
bool remove_plain_parallel(T* arr, Index n, Index& kept, pmr::memory_resource* scratch,
                           std::uint64_t seed) {
  static_assert(std::is_trivially_copyable_v<T>);
  using C = CanonicalKey<T, kFlush>;
  using Key = typename C::Key;
  const auto size = static_cast<std::size_t>(n);
  const auto is_nan = [](const T& value) {
    return !(value == value);  // NOLINT(misc-redundant-expression): false exactly for NaN
  };

  // 1. Blocks and partitions.
  const std::size_t blocks = std::clamp<std::size_t>(size / (std::size_t{1} << 17U), 1, 128);
  const std::size_t blockSize = (size + blocks - 1) / blocks;
  const std::size_t partitions = partition_count(size);
  // A key's partition is the top bits of its hash, the bits that spread
  // best; its home in the partition's table comes from the bits below them.
  const auto partitionBits = static_cast<unsigned>(std::countr_zero(partitions));
  const auto block_range = [&](std::size_t b) {
    return std::pair{b * blockSize, std::min(size, (b + 1) * blockSize)};
  };
  const auto part_of = [&](std::uint64_t h) {
    return static_cast<std::size_t>(h >> (64U - partitionBits));
  };

  // Per block, how many of its elements go to each partition; column
  // `partitions` counts its NaNs, which follow the partitions' entries.
  const std::size_t columns = partitions + 1;
  ScratchArray<std::size_t> histogram(scratch, blocks * columns);
  std::size_t* const hist = histogram.data();
  parallel_for_each(blocks, [&](std::size_t b) {
    std::size_t* const counts = hist + b * columns;
    std::fill(counts, counts + columns, std::size_t{0});
    const auto [from, to] = block_range(b);
    for (std::size_t i = from; i < to; ++i) {
      ++counts[is_nan(arr[i]) ? partitions : part_of(hash(C::key(arr[i]), seed))];
    }
  });
  // Partition-major offsets: partition p's entries, block by block, so that
  // each partition holds its elements in input order.
  ScratchArray<std::size_t> partitionBegin(scratch, columns + 1);
  std::size_t* const begin = partitionBegin.data();
  std::size_t entries = 0;
  for (std::size_t p = 0; p < columns; ++p) {
    begin[p] = entries;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t count = hist[b * columns + p];
      hist[b * columns + p] = entries;
      entries += count;
    }
  }
  begin[columns] = entries;
  std::size_t largest = 0;
  for (std::size_t p = 0; p < partitions; ++p) {
    largest = std::max(largest, begin[p + 1] - begin[p]);
  }
  // Values so repeated that a partition holds more than four times its
  // share (16 distinct values, say) would make every worker's table that
  // large, and leave the work to a few partitions: the sequential routine
  // serves them better. This also keeps every table below 2^32 slots.
  if (largest > 4 * (begin[partitions] / partitions) + 1024) {
    return false;
  }
  ScratchArray<Key> keys(scratch, begin[partitions], AllOver{});
  ScratchArray<Index> positions(scratch, size, AllOver{});
  const std::size_t workers = worker_count();
  WorkerTables<Key, Index> table(scratch, workers, largest);
  parallel_for_each(blocks, [&](std::size_t b) {
    std::size_t* const next = hist + b * columns;
    const auto [from, to] = block_range(b);
    for (std::size_t i = from; i < to; ++i) {
      if (is_nan(arr[i])) {
        positions.data()[next[partitions]++] = static_cast<Index>(i);
        continue;
      }
      const Key key = C::key(arr[i]);
      const std::size_t slot = next[part_of(hash(key, seed))]++;
      keys.data()[slot] = key;
      positions.data()[slot] = static_cast<Index>(i);
    }
  });

  // 2. Classes, partition by partition, in the partition's own stretch of
  // three arrays: each class's first position, count and last position, in
  // the order of their first occurrences. A NaN is a class of one.
  // The first positions overwrite the positions: class c of a partition
  // starts at its entry e >= c, which has been read by then.
  Index* const classFirst = positions.data();
  ScratchArray<Index> classCount(scratch, size, AllOver{});
  ScratchArray<Index> classLast(scratch, size, AllOver{});
  ScratchArray<std::size_t> classEnd(scratch, columns);
  std::atomic<bool> collided{false};
  parallel_for_each(columns, [&](std::size_t p) {
    Index* const firsts = classFirst + begin[p];
    Index* const counts = classCount.data() + begin[p];
    Index* const lasts = classLast.data() + begin[p];
    const Index* const where = positions.data() + begin[p];
    const std::size_t m = begin[p + 1] - begin[p];
    if (p == partitions) {
      for (std::size_t e = 0; e < m; ++e) {
        firsts[e] = where[e];
        counts[e] = 1;
        lasts[e] = where[e];
      }
      classEnd.data()[p] = begin[p] + m;
      return;
    }
    const std::size_t worker = worker_index();
    table.clear(worker, m);
    std::uint64_t steps = 0;
    const std::uint64_t budget = kFairSteps * m + kFairStepsSlack;
    const Key* const keyed = keys.data() + begin[p];
    Index classes = 0;
    for (std::size_t e = 0; e < m; ++e) {
      const Key key = keyed[e];
      const Index position = where[e];
      const Index c =
          table.find_or_add(worker, m, key, hash(key, seed) << partitionBits, classes, steps);
      if (c == classes) {
        firsts[c] = position;
        counts[c] = 0;
        ++classes;
      }
      ++counts[c];
      lasts[c] = position;
      if (steps > budget) [[unlikely]] {
        collided.store(true, std::memory_order_relaxed);
        return;
      }
    }
    classEnd.data()[p] = begin[p] + static_cast<std::size_t>(classes);
  });
  if (collided.load()) {
    return false;
  }

  // 3. The kept values in input order. Each partition counts its classes
  // by the block of their first position; a block then ranks the first
  // positions it holds, from every partition, in a bitmap of its own.
  ScratchArray<std::size_t> segments(scratch, columns * (blocks + 1));
  std::size_t* const segment = segments.data();  // partition p's classes in block b start at
                                                 // segment[p * (blocks + 1) + b]
  parallel_for_each(columns, [&](std::size_t p) {
    std::size_t* const row = segment + p * (blocks + 1);
    std::fill(row, row + blocks + 1, std::size_t{0});
    for (std::size_t c = begin[p]; c < classEnd.data()[p]; ++c) {
      ++row[static_cast<std::size_t>(classFirst[c]) / blockSize + 1];
    }
    row[0] = begin[p];
    for (std::size_t b = 0; b < blocks; ++b) {
      row[b + 1] += row[b];
    }
  });
  ScratchArray<std::size_t> keptBefore(scratch, blocks + 1);
  std::size_t* const before = keptBefore.data();
  before[0] = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t firsts = 0;
    for (std::size_t p = 0; p < columns; ++p) {
      firsts += segment[p * (blocks + 1) + b + 1] - segment[p * (blocks + 1) + b];
    }
    before[b + 1] = before[b] + firsts;
  }
  const std::size_t keptCount = before[blocks];
  ScratchArray<Index> keptAt(scratch, keptCount, AllOver{});
  ScratchArray<Index> keptCounts(scratch, keptCount, AllOver{});
  ScratchArray<Index> keptLasts(scratch, keptCount, AllOver{});
  Index* const keptPosition = keptAt.data();
  const std::size_t words = (blockSize + 63) / 64;
  ScratchArray<std::uint64_t> bitmaps(scratch, workers * words);
  ScratchArray<std::size_t> ranks(scratch, workers * words);
  parallel_for_each(blocks, [&](std::size_t b) {
    const std::size_t worker = worker_index();
    std::uint64_t* const bits = bitmaps.data() + worker * words;
    std::size_t* const rank = ranks.data() + worker * words;
    std::fill(bits, bits + words, std::uint64_t{0});
    const std::size_t origin = b * blockSize;
    for (std::size_t p = 0; p < columns; ++p) {
      const std::size_t* const row = segment + p * (blocks + 1);
      for (std::size_t c = row[b]; c < row[b + 1]; ++c) {
        const std::size_t x = static_cast<std::size_t>(classFirst[c]) - origin;
        bits[x / 64] |= std::uint64_t{1} << (x % 64);
      }
    }
    std::size_t ranked = before[b];
    for (std::size_t w = 0; w < words; ++w) {
      rank[w] = ranked;
      ranked += static_cast<std::size_t>(std::popcount(bits[w]));
    }
    for (std::size_t p = 0; p < columns; ++p) {
      const std::size_t* const row = segment + p * (blocks + 1);
      for (std::size_t c = row[b]; c < row[b + 1]; ++c) {
        const std::size_t x = static_cast<std::size_t>(classFirst[c]) - origin;
        const std::uint64_t below = bits[x / 64] & ((std::uint64_t{1} << (x % 64)) - 1);
        const std::size_t k = rank[x / 64] + static_cast<std::size_t>(std::popcount(below));
        keptPosition[k] = classFirst[c];
        keptCounts.data()[k] = classCount.data()[c];
        keptLasts.data()[k] = classLast.data()[c];
      }
    }
  });

  // 4. For each kept value k: the largest last position of the classes from
  // k on (the element its repeats leave copies of), and where its run of
  // copies ends in the tail (the repeats of the classes from k on), both by
  // scans from the back over chunks of the kept values, in place of the
  // last positions and the counts.
  Index* const fillerAt = keptLasts.data();
  Index* const runEnd = keptCounts.data();
  const std::size_t chunks = std::clamp<std::size_t>(keptCount / 65536, 1, 256);
  const std::size_t chunkSize = (keptCount + chunks - 1) / chunks;
  const auto chunk_range = [&](std::size_t c) {
    return std::pair{c * chunkSize, std::min(keptCount, (c + 1) * chunkSize)};
  };
  ScratchArray<Index> chunkLast(scratch, chunks + 1);
  ScratchArray<std::size_t> chunkRepeats(scratch, chunks + 1);
  parallel_for_each(chunks, [&](std::size_t c) {
    const auto [from, to] = chunk_range(c);
    Index last = 0;
    std::size_t repeats = 0;
    for (std::size_t k = from; k < to; ++k) {
      last = std::max(last, keptLasts.data()[k]);
      repeats += static_cast<std::size_t>(keptCounts.data()[k] - 1);
    }
    chunkLast.data()[c] = last;
    chunkRepeats.data()[c] = repeats;
  });
  // After the scan, chunk c's entries hold those of the chunks after it.
  chunkLast.data()[chunks] = 0;
  chunkRepeats.data()[chunks] = 0;
  for (std::size_t c = chunks; c-- > 0;) {
    chunkLast.data()[c] = std::max(chunkLast.data()[c], chunkLast.data()[c + 1]);
    chunkRepeats.data()[c] += chunkRepeats.data()[c + 1];
  }
  parallel_for_each(chunks, [&](std::size_t c) {
    const auto [from, to] = chunk_range(c);
    Index last = chunkLast.data()[c + 1];
    auto after = static_cast<Index>(chunkRepeats.data()[c + 1]);  // copies after k's run
    for (std::size_t k = to; k-- > from;) {
      last = std::max(last, fillerAt[k]);
      fillerAt[k] = last;
      after += runEnd[k] - 1;
      runEnd[k] = after;
    }
  });
  const std::size_t tail = size - keptCount;

  // 5. Read everything, then write.
  ScratchArray<RawElement<T>> keptValues(scratch, keptCount, AllOver{});
  ScratchArray<RawElement<T>> fillers(scratch, keptCount, AllOver{});
  parallel_for_each(chunks, [&](std::size_t c) {
    const auto [from, to] = chunk_range(c);
    for (std::size_t k = from; k < to; ++k) {
      std::memcpy(keptValues.data()[k].bytes.data(), &arr[keptPosition[k]], sizeof(T));
      // Only for a run of copies: else the filler's page stays untouched.
      if (runEnd[k] != (k + 1 < keptCount ? runEnd[k + 1] : 0)) {
        std::memcpy(fillers.data()[k].bytes.data(), &arr[fillerAt[k]], sizeof(T));
      }
    }
  });
  parallel_for_each(chunks, [&](std::size_t c) {
    const auto [from, to] = chunk_range(c);
    for (std::size_t k = from; k < to; ++k) {
      std::memcpy(&arr[k], keptValues.data()[k].bytes.data(), sizeof(T));
    }
  });
  // The tail, split by output position. Kept value k's run of copies is
  // [runEnd[k + 1], runEnd[k]) (runEnd[keptCount] taken as 0): the last
  // kept value's comes first, as the in-place routine leaves them, and
  // runEnd does not grow with k.
  const Index* const ends = runEnd;
  parallel_for_ranges(
      tail, std::size_t{1} << 14U, [&](const tbb::blocked_range<std::size_t>& range) {
        std::size_t j = range.begin();
        // The last k whose run ends past j.
        std::size_t k =
            static_cast<std::size_t>(
                std::partition_point(ends, ends + keptCount,
                                     [j](Index end) { return static_cast<std::size_t>(end) > j; }) -
                ends) -
            1;
        for (;;) {
          const std::size_t stop = std::min(range.end(), static_cast<std::size_t>(ends[k]));
          for (; j < stop; ++j) {
            std::memcpy(&arr[keptCount + j], fillers.data()[k].bytes.data(), sizeof(T));
          }
          if (j == range.end()) {
            break;
          }
          --k;
        }
      });
  kept = static_cast<Index>(keptCount);
  return true;
}

// The parallel forms' work; returns the length of the kept prefix. The
// parallel routine where the policy, the range and the element type allow
// it and it pays, else, and when it gives up or lacks memory, the
// sequential one.
template <typename Policy, typename R, typename Hash>
std::ranges::range_difference_t<R> remove_range_maybe_parallel(R&& r, const Hash& hasher,
                                                               pmr::memory_resource* scratch) {
  using T = std::ranges::range_value_t<R>;
  using Difference = std::ranges::range_difference_t<R>;
  constexpr bool kParallelPolicy =
      std::is_same_v<Policy, std::execution::parallel_policy> ||
      std::is_same_v<Policy, std::execution::parallel_unsequenced_policy>;
  if constexpr (kParallelPolicy && std::is_same_v<Hash, CanonicalBits> &&
                std::ranges::contiguous_range<R>) {
    assert(scratch != nullptr && "scratch must be a memory resource, not null");
    const Difference size = range_size(r);
    if (static_cast<std::size_t>(size) >= kParallelThreshold) {
      T* const arr = std::ranges::data(r);
      const std::uint64_t seed = process_seed();
      const bool flush = denormals_compare_as_zero<float>() || denormals_compare_as_zero<double>();
      const auto run = [&](auto n, auto& kept) {
        if constexpr (kFlushableFloat<typename CanonicalKey<T>::Scalar>) {
          if (flush) {
            return remove_plain_parallel<true>(arr, n, kept, scratch, seed);
          }
        }
        return remove_plain_parallel<false>(arr, n, kept, scratch, seed);
      };
      try {
        if (size <= INT_MAX) {
          int kept = 0;
          if (run(static_cast<int>(size), kept)) {
            return static_cast<Difference>(kept);
          }
        } else {
          Difference kept = 0;
          if (run(size, kept)) {
            return kept;
          }
        }
      } catch (const std::bad_alloc&) {  // the sequential routine, which falls back in turn
      }
    }
  }
  return remove_range_hashed(r, hasher, scratch);
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PARALLEL_PASSES_HPP_
