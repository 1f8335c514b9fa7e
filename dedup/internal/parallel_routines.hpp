// dedup/internal/parallel_routines.hpp
//
// Internal: the hashed routine on every core, for every element type the
// sequential one takes (see parallel_passes.hpp for the phases):
//
//   remove_plain_parallel    values keyed by their bits (see
//                            canonical_key.hpp): partitioned by the hashes of
//                            their keys, classes found by comparing keys
//   remove_general_parallel  any other type, or a caller's hash: each
//                            element hashed once, partitioned by its hash,
//                            classes found in a table of hashes and first
//                            positions, `==` on the array deciding
//
// then the same ranking and tail scan, and the writes: by bytes for plain
// values, else through the elements' own copies and moves
// (parallel_writes.hpp). `remove_range_maybe_parallel` chooses among them
// and the sequential routine, which runs whenever a parallel one gives up
// (few distinct values, a table past the fair budget) or lacks memory,
// before anything is written.

#ifndef DEDUP_INTERNAL_PARALLEL_ROUTINES_HPP_
#define DEDUP_INTERNAL_PARALLEL_ROUTINES_HPP_

#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <execution>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <ranges>
#include <string_view>
#include <type_traits>
#include <utility>

#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"
#include "dedup/internal/general_lookup.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/hashed_passes.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/parallel_passes.hpp"
#include "dedup/internal/parallel_writes.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/range_forms.hpp"
#include "dedup/internal/scratch_array.hpp"
#include "dedup/internal/write_pass.hpp"

namespace dedup::internal {

// The last phase for the elements of `arr`: by bytes for plain values in
// an array, else through their own copies and moves.
template <Leave kLeave, typename I, typename Index>
void write_kept_and_tail(I arr, std::size_t size, const KeptValues<Index>& kept,
                         const KeptChunks& chunks, pmr::memory_resource* scratch) {
  if constexpr (kPlainValue<std::iter_value_t<I>> && std::is_pointer_v<I>) {
    write_plain_result<kLeave == Leave::kResult>(arr, size, kept, chunks, scratch);
  } else {
    write_elements<kLeave>(arr, size, kept, chunks, scratch);
  }
}

// The parallel routine on `arr[0, n)` (n > 0) for values keyed by their
// bits, with denormals as zeros when `kFlush`, leaving what `kLeave` says.
// Returns false, having written nothing, when a partition holds more than
// four times its share of the elements or its table probes past the fair
// budget; throws std::bad_alloc as `scratch` does, having written nothing.
// On success leaves the kept count in `kept`.
template <bool kFlush, Leave kLeave = Leave::kResult, typename I, typename Index>
bool remove_plain_parallel(I arr, Index n, Index& kept, pmr::memory_resource* scratch,
                           std::uint64_t seed) {
  using Key = typename CanonicalKey<std::iter_value_t<I>, kFlush>::Key;
  const PartitionLayout layout = PartitionLayout::of(static_cast<std::size_t>(n));
  ScratchArray<std::size_t> hist(scratch, layout.blocks * layout.columns);
  count_columns<kFlush>(arr, layout, hist.data(), seed);
  ScratchArray<std::size_t> begin(scratch, layout.columns + 1);
  column_offsets(layout, hist.data(), begin.data());
  if (too_repeated(layout, begin.data())) {
    return false;
  }
  ScratchArray<Key> keys(scratch, begin.data()[layout.partitions], AllOver{});
  ScratchArray<Index> positions(scratch, layout.size, AllOver{});
  PartitionTables<FirstSlot<Key, Index>> tables(scratch, layout, begin.data());
  const Partitions<Key, Index> parts{layout, begin.data(), keys.data(), positions.data()};
  scatter_columns<kFlush>(arr, parts, hist.data(), seed);

  constexpr bool kCounts = kLeave == Leave::kResult;
  ScratchArray<Index> classCount(scratch, kCounts ? layout.size : 0, AllOver{});
  ScratchArray<Index> classLast(scratch, kCounts ? layout.size : 0, AllOver{});
  ScratchArray<std::size_t> classEnd(scratch, layout.columns);
  const Classes<Index> classes{positions.data(), classCount.data(), classLast.data(),
                               classEnd.data()};
  if (!find_classes(parts, tables, classes, [&](std::size_t p, auto table) {
        return partition_classes(parts, p, table, classes, seed);
      })) {
    return false;
  }
  kept = static_cast<Index>(rank_then_write<kLeave == Leave::kResult>(
      parts, classes, scratch, [&](const KeptValues<Index>& values, const KeptChunks& chunks) {
        write_kept_and_tail<kLeave>(arr, layout.size, values, chunks, scratch);
      }));
  return true;
}

// 1. for any other type: each block hashes its elements, into `hashes`,
// and counts them by partition, in its row of `hist`.
template <typename I, typename Hash>
void hash_columns(I arr, const PartitionLayout& layout, std::size_t* hist, std::uint64_t* hashes,
                  const Hash& hasher, std::uint64_t seed) {
  parallel_for_each(layout.blocks, [&](std::size_t b) {
    std::size_t* const counts = hist + b * layout.columns;
    std::fill(counts, counts + layout.columns, std::size_t{0});
    const auto [from, to] = layout.block(b);
    for (std::size_t i = from; i < to; ++i) {
      const std::uint64_t h =
          table_hash(std::as_const(arr[static_cast<std::iter_difference_t<I>>(i)]), hasher, seed);
      hashes[i] = h;
      ++counts[layout.partition_of(h)];
    }
  });
}

// Where the characters of a standard string or string view lie, which the
// classes phase compares in place of the elements (their `==` compares just
// these), so that it reads no element of the array: a trivial type, which a
// scratch array leaves unwritten until the tasks write it. `void` for any
// other type.
template <typename Char>
struct CharacterSpan {
  const Char* data;
  std::size_t size;

  template <typename S>
  static CharacterSpan of(const S& text) {
    return {text.data(), text.size()};
  }
  [[nodiscard]] std::basic_string_view<Char> view() const { return {data, size}; }
  friend bool operator==(const CharacterSpan& a, const CharacterSpan& b) {
    return a.view() == b.view();
  }
};
template <typename T, bool = kStandardString<T>>
struct CharactersOf {
  using View = void;
};
template <typename T>
struct CharactersOf<T, true> {
  using View = CharacterSpan<typename T::value_type>;
};
template <typename T>
using Characters = typename CharactersOf<T>::View;

// Scatters each block's hashes and positions to their partitions, from the
// block's row of offsets in `hist` on, and, for standard strings, their
// characters to `views` beside them.
template <typename I, typename Index, typename View>
void scatter_hashes(I arr, const std::uint64_t* hashes,
                    const Partitions<std::uint64_t, Index>& parts, std::size_t* hist, View* views) {
  const PartitionLayout& layout = parts.layout;
  parallel_for_each(layout.blocks, [&](std::size_t b) {
    std::size_t* const next = hist + b * layout.columns;
    const auto [from, to] = layout.block(b);
    for (std::size_t i = from; i < to; ++i) {
      const std::size_t entry = next[layout.partition_of(hashes[i])]++;
      parts.keys[entry] = hashes[i];
      parts.positions[entry] = static_cast<Index>(i);
      if constexpr (!std::is_void_v<View>) {
        views[entry] = View::of(arr[static_cast<std::iter_difference_t<I>>(i)]);
      }
    }
  });
}

// How far ahead of a partition's lookups what they read is asked for: the
// entry's element (or characters) and its home slot kFarAhead entries
// before, then the element's characters and the first element of the class
// its home slot names kNearAhead before, and that element's characters
// kNextAhead before. The entries lie all over the array, unlike the
// sequential routine's, whose elements come in order.
inline constexpr std::size_t kFarAhead = 16;
inline constexpr std::size_t kNearAhead = 8;
inline constexpr std::size_t kNextAhead = 4;

// 2. Partition p's classes in `table`, empty and sized for them: a slot
// keeps 32 bits of a class's hash and its index among the partition's
// classes, and `same(e, position, c)`, whether entry e, at `position`,
// equals class c's first, decides; `added(e, c)` is told of each class as
// it is added; `ahead(e)` asks for what the lookups read (see
// list_classes). False when it probes past the fair budget.
template <typename Index, typename Same, typename Added, typename Ahead>
bool partition_classes_by(const Partitions<std::uint64_t, Index>& parts, std::size_t p,
                          TableView<HashSlot<Index>> table, const Classes<Index>& classes,
                          Same same, Added added, Ahead ahead) {
  using Slot = HashSlot<Index>;
  const std::uint64_t* const hashes = parts.keys + parts.begin[p];
  return list_classes(
      parts, p, classes,
      [&](std::size_t e, Index position, Index fresh, std::uint64_t& steps) {
        const std::uint64_t h = parts.layout.in_partition(hashes[e]);
        const Slot* const slot = table.find_or_add(
            h, Slot::fresh(h, fresh),
            [&](const Slot& candidate) {
              return candidate.same_hash(h) && same(e, position, candidate.cls);
            },
            steps);
        if (slot == nullptr) {
          added(e, fresh);
          return fresh;
        }
        return slot->cls;
      },
      ahead);
}

// Partition p's classes by `==` on the elements of `arr`.
template <typename I, typename Index>
bool partition_classes_of_elements(I arr, const Partitions<std::uint64_t, Index>& parts,
                                   std::size_t p, TableView<HashSlot<Index>> table,
                                   const Classes<Index>& classes) {
  const std::size_t m = parts.begin[p + 1] - parts.begin[p];
  const std::uint64_t* const hashes = parts.keys + parts.begin[p];
  const Index* const where = parts.positions + parts.begin[p];
  const Index* const firsts = classes.first + parts.begin[p];
  return partition_classes_by(
      parts, p, table, classes,
      [&](std::size_t /*e*/, Index position, Index c) {
        return static_cast<bool>(arr[firsts[c]] == arr[position]);
      },
      [](std::size_t /*e*/, Index /*c*/) {},
      [&](std::size_t e) {
        if (e + kFarAhead < m) {
          prefetch(&arr[where[e + kFarAhead]]);
          table.prefetch(parts.layout.in_partition(hashes[e + kFarAhead]));
        }
        if (e + kNearAhead < m) {
          const auto* const slot =
              table.home_slot_tagged(parts.layout.in_partition(hashes[e + kNearAhead]));
          if (slot != nullptr) {
            prefetch(&arr[firsts[slot->cls]]);
          }
        }
      });
}

// Partition p's classes of standard strings by their characters, `views`
// in entry order; class c's first's characters take views[c], as the
// first positions take the entries' positions.
template <typename View, typename Index>
bool partition_classes_of_characters(View* views, const Partitions<std::uint64_t, Index>& parts,
                                     std::size_t p, TableView<HashSlot<Index>> table,
                                     const Classes<Index>& classes) {
  const std::size_t m = parts.begin[p + 1] - parts.begin[p];
  const std::uint64_t* const hashes = parts.keys + parts.begin[p];
  View* const mine = views + parts.begin[p];
  const auto ask = [](const View& view) {
    if (view.size != 0) {
      prefetch(view.data);
    }
  };
  const auto home_class = [&](std::size_t e) {
    const auto* const slot = table.home_slot_tagged(parts.layout.in_partition(hashes[e]));
    return slot == nullptr ? Index{-1} : slot->cls;
  };
  return partition_classes_by(
      parts, p, table, classes,
      [&](std::size_t e, Index /*position*/, Index c) { return mine[c] == mine[e]; },
      [&](std::size_t e, Index c) { mine[c] = mine[e]; },
      [&](std::size_t e) {
        if (e + kFarAhead < m) {
          table.prefetch(parts.layout.in_partition(hashes[e + kFarAhead]));
        }
        if (e + kNearAhead < m) {
          ask(mine[e + kNearAhead]);
          if (const Index c = home_class(e + kNearAhead); c >= 0) {
            ask(mine[c]);
          }
        }
      });
}

// The classes' counts and last positions, `size` of each: in the memory
// of `words` (at least `size` 8-byte words, no longer read, which the hash
// phase has faulted in already) where two positions fit in a word, else in
// an array of their own. None where `size` is 0.
template <typename Index>
class CountsAndLasts {
 public:
  CountsAndLasts(pmr::memory_resource* scratch, std::uint64_t* words, std::size_t size)
      : own_(scratch, kInWords ? 0 : 2 * size, AllOver{}) {
    Index* base = own_.data();
    if constexpr (kInWords) {
      // New objects in the words' storage, which ends the words' lifetime.
      auto* const storage = reinterpret_cast<Index*>(words);  // NOLINT: reused storage
      std::uninitialized_default_construct_n(storage, 2 * size);
      base = std::launder(storage);
    }
    counts_ = size == 0 ? nullptr : base;
    lasts_ = size == 0 ? nullptr : base + size;
  }
  [[nodiscard]] Index* counts() const { return counts_; }
  [[nodiscard]] Index* lasts() const { return lasts_; }

 private:
  static constexpr bool kInWords = 2 * sizeof(Index) <= sizeof(std::uint64_t);
  ScratchArray<Index> own_;
  Index* counts_ = nullptr;
  Index* lasts_ = nullptr;
};

// The parallel routine on `arr[0, n)` (n > 0) for any type, with `hasher`
// (see table_hash), leaving what `kLeave` says. Returns false, having
// written nothing, as remove_plain_parallel does; throws std::bad_alloc as
// `scratch` does, having written nothing, and an ElementFailure for an
// exception of an element's operation: of the hash or `==` with nothing
// written, of a copy or a move with every element a valid object.
template <Leave kLeave, typename I, typename Index, typename Hash>
bool remove_general_parallel(I arr, Index n, Index& kept, const Hash& hasher,
                             pmr::memory_resource* scratch, std::uint64_t seed) {
  using View = Characters<std::iter_value_t<I>>;
  constexpr bool kViews = !std::is_void_v<View>;
  constexpr bool kCounts = kLeave == Leave::kResult;
  using ViewEntry = std::conditional_t<kViews, View, char>;
  const PartitionLayout layout =
      PartitionLayout::of(static_cast<std::size_t>(n), kHashedBlockElements);
  ScratchArray<std::size_t> hist(scratch, layout.blocks * layout.columns);
  ScratchArray<std::uint64_t> hashes(scratch, layout.size, AllOver{});
  element_operations([&] { hash_columns(arr, layout, hist.data(), hashes.data(), hasher, seed); });
  ScratchArray<std::size_t> begin(scratch, layout.columns + 1);
  column_offsets(layout, hist.data(), begin.data());
  if (too_repeated(layout, begin.data())) {
    return false;
  }
  // What only the classes phase reads, given back before the later ones ask
  // for theirs, which can then take the same memory.
  std::optional<ScratchArray<std::uint64_t>> keys;
  keys.emplace(scratch, layout.size, AllOver{});
  ScratchArray<Index> positions(scratch, layout.size, AllOver{});
  std::optional<ScratchArray<ViewEntry>> views;
  views.emplace(scratch, kViews ? layout.size : 0, AllOver{});
  std::optional<PartitionTables<HashSlot<Index>>> tables;
  tables.emplace(scratch, layout, begin.data());
  const Partitions<std::uint64_t, Index> parts{layout, begin.data(), keys->data(),
                                               positions.data()};
  ScratchArray<std::size_t> classEnd(scratch, layout.columns);
  if constexpr (kViews) {
    scatter_hashes(arr, hashes.data(), parts, hist.data(), views->data());
  } else {
    scatter_hashes(arr, hashes.data(), parts, hist.data(), static_cast<void*>(nullptr));
  }
  const CountsAndLasts<Index> counts(scratch, hashes.data(), kCounts ? layout.size : 0);
  const Classes<Index> classes{positions.data(), counts.counts(), counts.lasts(), classEnd.data()};
  bool found = false;
  element_operations([&] {
    found = find_classes(parts, *tables, classes, [&](std::size_t p, auto table) {
      if constexpr (kViews) {
        return partition_classes_of_characters(views->data(), parts, p, table, classes);
      } else {
        return partition_classes_of_elements(arr, parts, p, table, classes);
      }
    });
  });
  if (!found) {
    return false;
  }
  tables.reset();
  views.reset();
  keys.reset();
  kept = static_cast<Index>(rank_then_write<kCounts>(
      parts, classes, scratch, [&](const KeptValues<Index>& values, const KeptChunks& chunks) {
        write_elements<kLeave>(arr, layout.size, values, chunks, scratch);
      }));
  return true;
}

// Whether the parallel routine can serve elements of T with `Hash`: values
// keyed by their bits in an array (`kArray`), or ones it can take out into
// scratch (kStageable), which every other type needs too.
template <typename T, typename Hash, bool kArray>
inline constexpr bool kParallelCan =
    std::is_same_v<Hash, CanonicalBits>&& kPlainValue<T> ? kArray : kStageable<T>;

// The parallel routine on `arr[0, size)` that suits T and `hasher`, with
// positions in an int where they fit, and denormals as zeros where the
// calling thread compares them so. Leaves the kept count in `kept` and
// returns true, or returns false, having written nothing, when it gives up
// or lacks memory. An exception of an element's operation passes through as
// it was thrown.
template <Leave kLeave, typename I, typename Difference, typename Hash>
bool try_remove_parallel(I arr, Difference size, Difference& kept, const Hash& hasher,
                         pmr::memory_resource* scratch) {
  using T = std::iter_value_t<I>;
  const std::uint64_t seed = process_seed();
  const bool flush = denormals_compare_as_zero<float>() || denormals_compare_as_zero<double>();
  const auto run = [&](auto n, auto& out) {
    if constexpr (std::is_same_v<Hash, CanonicalBits> && kKeyedByBits<T>) {
      if constexpr (kFlushableFloat<typename CanonicalKey<T>::Scalar>) {
        if (flush) {
          return remove_plain_parallel<true, kLeave>(arr, n, out, scratch, seed);
        }
      }
      return remove_plain_parallel<false, kLeave>(arr, n, out, scratch, seed);
    } else if constexpr (std::is_same_v<Hash, ElementHash> || std::is_same_v<Hash, CanonicalBits>) {
      return remove_general_parallel<kLeave>(arr, n, out, ElementHash{seed, flush}, scratch, seed);
    } else {
      return remove_general_parallel<kLeave>(arr, n, out, hasher, scratch, seed);
    }
  };
  try {
    if (size <= INT_MAX) {
      int narrow = 0;
      const bool done = run(static_cast<int>(size), narrow);
      kept = static_cast<Difference>(narrow);
      return done;
    }
    return run(size, kept);
  } catch (const ElementFailure& failure) {
    std::rethrow_exception(failure.thrown);
  } catch (const std::bad_alloc&) {  // the sequential routine, which falls back in turn
    return false;
  }
}

// Whether the parallel routine pays for `size` elements of T with `Hash`,
// on the threads at work (see kParallelThreshold).
template <typename T, typename Hash>
bool parallel_pays(std::size_t size) {
  constexpr bool kKeyed = std::is_same_v<Hash, CanonicalBits> && kKeyedByBits<T>;
  const std::size_t threads = threads_at_work();
  if (threads >= kParallelWorkersFrom) {
    return size >= (kKeyed ? kParallelThreshold : kGeneralParallelThreshold);
  }
  return kKeyed && threads > 1 && size >= kFewThreadsThreshold;
}

// The parallel forms' work, leaving what `kLeave` says; returns the length
// of the kept prefix. The parallel routine where the policy, the range and
// the element type allow it and it pays, else, and when it gives up or
// lacks memory, the sequential one.
template <typename Policy, Leave kLeave = Leave::kResult, typename R, typename Hash>
std::ranges::range_difference_t<R> remove_range_maybe_parallel(R&& r, const Hash& hasher,
                                                               pmr::memory_resource* scratch) {
  using T = std::ranges::range_value_t<R>;
  using Difference = std::ranges::range_difference_t<R>;
  constexpr bool kParallelPolicy =
      std::is_same_v<Policy, std::execution::parallel_policy> ||
      std::is_same_v<Policy, std::execution::parallel_unsequenced_policy>;
  constexpr bool kArray = std::ranges::contiguous_range<R>;
  if constexpr (kParallelPolicy && kParallelCan<T, Hash, kArray>) {
    assert(scratch != nullptr && "scratch must be a memory resource, not null");
    const Difference size = range_size(r);
    Difference kept = 0;
    if (parallel_pays<T, Hash>(static_cast<std::size_t>(size))) {
      bool done = false;
      if constexpr (kArray) {
        done = try_remove_parallel<kLeave>(std::ranges::data(r), size, kept, hasher, scratch);
      } else {
        done = try_remove_parallel<kLeave>(std::ranges::begin(r), size, kept, hasher, scratch);
      }
      if (done) {
        return kept;
      }
    }
  }
  return remove_range_hashed<kLeave>(r, hasher, scratch);
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PARALLEL_ROUTINES_HPP_
