// dedup/internal/parallel_writes.hpp
//
// Internal: the parallel routine's last phase for elements that are not
// plain values (strings, pairs, a user's type), which no copy by bytes may
// serve: `write_elements`. Every element the writes read is first taken out
// into scratch of its own, so that no task reads an element another one
// writes: the tail's fillers by copy, one per stretch of kept values with
// the same filler in a chunk (the fillers rise from the back, so they are
// few), then the kept values by move. The kept values are then swapped into
// the prefix, and the repeats that held the prefix's places go back to the
// places the kept values left, so that the routine destroys only
// moved-from elements and copies of the fillers: freeing the memory of
// strings, from every worker at once, took longer than the rest of the
// writes. The tail is then copied from the fillers, into elements that keep
// their memory where it suffices, as the sequential routine's copies do.
// Every request comes before the first element operation.
//
// An element operation that throws in a task reaches the caller as an
// `ElementFailure`, which the routine unwraps: a std::bad_alloc of a copy
// is then not taken for a failed request of scratch.

#ifndef DEDUP_INTERNAL_PARALLEL_WRITES_HPP_
#define DEDUP_INTERNAL_PARALLEL_WRITES_HPP_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <exception>
#include <iterator>
#include <new>
#include <ranges>
#include <type_traits>
#include <utility>

#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/parallel_passes.hpp"
#include "dedup/internal/scratch_array.hpp"
#include "dedup/internal/write_pass.hpp"

namespace dedup::internal {

// An exception that an element's operation (its hash, `==`, a copy or a
// move) threw in one of the routine's tasks.
struct ElementFailure {
  std::exception_ptr thrown;
};

// Runs `f`, whose tasks run element operations: what they throw comes out
// as an ElementFailure.
template <typename F>
void element_operations(const F& f) {
  try {
    f();
  } catch (...) {
    throw ElementFailure{std::current_exception()};
  }
}

// Whether the parallel routine can take elements of T out into scratch: by
// copy from a const element (the fillers, which two tasks may copy at
// once) and by move (the kept values), and assign from a const element (the
// tail, from a filler that several tasks copy at once).
template <typename T>
inline constexpr bool kStageable =
    std::is_constructible_v<T, const T&>&& std::is_constructible_v<T, T&&>&&
        std::is_destructible_v<T>&& std::is_swappable_v<T>&& std::is_assignable_v<T&, const T&>;

// Scratch room for `size` elements of T, built in pieces, each piece's
// elements at consecutive indices by one task: each destroyed once, by
// destroy() or by the destructor, however far its piece got.
template <typename T>
class StagedElements {
 public:
  StagedElements(pmr::memory_resource* scratch, std::size_t size, std::size_t pieces)
      : storage_(scratch, size, AllOver{}), built_(scratch, pieces), pieces_(pieces) {
    std::fill_n(built_.data(), pieces, Built{});
  }
  StagedElements(const StagedElements&) = delete;
  StagedElements& operator=(const StagedElements&) = delete;
  StagedElements(StagedElements&&) = delete;
  StagedElements& operator=(StagedElements&&) = delete;
  ~StagedElements() {
    for (std::size_t p = 0; p < pieces_; ++p) {
      destroy_piece(p);
    }
  }

  // Builds element k of piece p from `source`: k follows the last one the
  // piece built.
  template <typename Source>
  void build(std::size_t p, std::size_t k, Source&& source) {
    Built& built = built_.data()[p];
    if (built.count == 0) {
      built.first = k;
    }
    assert(k == built.first + built.count && "a piece builds consecutive elements");
    ::new (static_cast<void*>(storage_.data() + k)) T(std::forward<Source>(source));
    ++built.count;
  }

  [[nodiscard]] T& operator[](std::size_t k) {
    return *std::launder(reinterpret_cast<T*>(storage_.data() + k));
  }

  // Destroys every piece, in parallel.
  void destroy() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      parallel_for_each(pieces_, [this](std::size_t p) { destroy_piece(p); });
    }
  }

 private:
  struct Built {
    std::size_t first = 0;
    std::size_t count = 0;
  };
  void destroy_piece(std::size_t p) noexcept {
    Built& built = built_.data()[p];
    for (std::size_t k = built.first; k < built.first + built.count; ++k) {
      (*this)[k].~T();
    }
    built.count = 0;
  }

  ScratchArray<RawElement<T>> storage_;
  ScratchArray<Built> built_;
  std::size_t pieces_;
};

// Calls `f(k, fresh)` on each kept value of [from, to) that has a run of
// copies, in order; `fresh` when its filler is not that of the one before
// it there.
template <typename Index, typename F>
void for_each_run(const KeptValues<Index>& kept, std::size_t from, std::size_t to, F f) {
  bool any = false;
  Index filler = 0;
  for (std::size_t k = from; k < to; ++k) {
    if (!has_run(kept, k)) {
      continue;
    }
    f(k, !any || kept.lasts[k] != filler);
    any = true;
    filler = kept.lasts[k];
  }
}

// How many fillers each chunk stages, as offsets: chunk c's are [base[c],
// base[c + 1]). Returns their number.
template <typename Index>
std::size_t count_fillers(const KeptValues<Index>& kept, const KeptChunks& chunks,
                          std::size_t* base) {
  parallel_for_each(chunks.count, [&](std::size_t c) {
    const auto [from, to] = chunks.range(c);
    std::size_t fresh = 0;
    for_each_run(kept, from, to,
                 [&](std::size_t /*k*/, bool isFresh) { fresh += isFresh ? 1 : 0; });
    base[c + 1] = fresh;
  });
  base[0] = 0;
  for (std::size_t c = 0; c < chunks.count; ++c) {
    base[c + 1] += base[c];
  }
  return base[chunks.count];
}

// Copies the fillers of each chunk's runs into `fillers`, chunk c's from
// base[c] on, and notes in `fillerOf` which one each run takes.
template <typename I, typename Index, typename T>
void stage_fillers(I arr, const KeptValues<Index>& kept, const KeptChunks& chunks,
                   const std::size_t* base, StagedElements<T>& fillers, Index* fillerOf) {
  parallel_for_each(chunks.count, [&](std::size_t c) {
    const auto [from, to] = chunks.range(c);
    std::size_t next = base[c];
    for_each_run(kept, from, to, [&](std::size_t k, bool fresh) {
      if (fresh) {
        fillers.build(c, next++, std::as_const(arr[kept.lasts[k]]));
      }
      fillerOf[k] = static_cast<Index>(next - 1);
    });
  });
}

// Moves each kept value past the leading run (kept values at their own
// places, which stay) into `values`, then swaps it into the prefix: no
// element is destroyed, so no element's memory is given back while the
// tasks run.
template <typename I, typename Index, typename T>
void swap_into_prefix(I arr, const KeptValues<Index>& kept, const KeptChunks& chunks,
                      StagedElements<T>& values) {
  parallel_for_each(chunks.count, [&](std::size_t c) {
    const auto [from, to] = chunks.range(c);
    for (std::size_t k = from; k < to; ++k) {
      if (static_cast<std::size_t>(kept.at[k]) != k) {
        values.build(c, k, std::move(arr[kept.at[k]]));
      }
    }
  });
  parallel_for_each(chunks.count, [&](std::size_t c) {
    const auto [from, to] = chunks.range(c);
    for (std::size_t k = from; k < to; ++k) {
      if (static_cast<std::size_t>(kept.at[k]) != k) {
        std::ranges::swap(arr[static_cast<Index>(k)], values[k]);
      }
    }
  });
}

// Gives the repeats that the prefix swapped out back to the array, at the
// places past the prefix that kept values were moved from: the j-th repeat
// of the prefix (in position order) to the place of the j-th kept value
// that lay past it. They are as many: of the kept positions [lead, kept),
// those that were not repeats held kept values moved to lower places.
// Every element taken out is then a moved-from one.
template <typename I, typename Index, typename T>
void return_repeats(I arr, const KeptValues<Index>& kept, const KeptChunks& chunks,
                    StagedElements<T>& values) {
  const Index* const at = kept.at;
  const auto count = static_cast<Index>(kept.count);
  const Index* const firstPast = std::lower_bound(at, at + count, count);
  parallel_for_each(chunks.count, [&](std::size_t c) {
    const auto [from, to] = chunks.range(c);
    // The kept values at places below k, the sources among them.
    const Index* below = std::lower_bound(at, at + count, static_cast<Index>(from));
    for (std::size_t k = from; k < to; ++k) {
      while (below < at + count && static_cast<std::size_t>(*below) < k) {
        ++below;
      }
      const bool source = below < at + count && static_cast<std::size_t>(*below) == k;
      if (static_cast<std::size_t>(at[k]) == k || source) {
        continue;  // in the leading run, or its element moved to a lower place
      }
      const auto repeatsBelow = static_cast<std::ptrdiff_t>(k) - (below - at);
      std::ranges::swap(values[k], arr[firstPast[repeatsBelow]]);
    }
  });
}

// Copies the fillers into tail positions [0, size - kept).
template <typename I, typename Index, typename T>
void fill_tail(I arr, std::size_t size, const KeptValues<Index>& kept, StagedElements<T>& fillers,
               const Index* fillerOf) {
  parallel_for_ranges(
      size - kept.count, kTailGrain, [&](const tbb::blocked_range<std::size_t>& range) {
        for_each_run_piece(kept, range.begin(), range.end(),
                           [&](std::size_t from, std::size_t to, std::size_t k) {
                             const T& filler = fillers[static_cast<std::size_t>(fillerOf[k])];
                             for (std::size_t x = from; x < to; ++x) {
                               arr[static_cast<Index>(kept.count + x)] = filler;
                             }
                           });
      });
}

// The last phase for elements that are not plain values, the tail's only
// where `kLeave` keeps it; see the top of this file.
template <Leave kLeave, typename I, typename Index>
void write_elements(I arr, std::size_t size, const KeptValues<Index>& kept,
                    const KeptChunks& chunks, pmr::memory_resource* scratch) {
  using T = std::iter_value_t<I>;
  constexpr bool kTail = kLeave == Leave::kResult;
  ScratchArray<std::size_t> base(scratch, kTail ? chunks.count + 1 : 0);
  const std::size_t fillerCount = kTail ? count_fillers(kept, chunks, base.data()) : 0;
  ScratchArray<Index> fillerOf(scratch, kTail ? kept.count : 0, AllOver{});
  StagedElements<T> fillers(scratch, fillerCount, chunks.count);
  StagedElements<T> values(scratch, kept.count, chunks.count);
  element_operations([&] {
    if constexpr (kTail) {
      stage_fillers(arr, kept, chunks, base.data(), fillers, fillerOf.data());
    }
    swap_into_prefix(arr, kept, chunks, values);
    return_repeats(arr, kept, chunks, values);
    if constexpr (kTail) {
      fill_tail(arr, size, kept, fillers, fillerOf.data());
    }
    values.destroy();
    fillers.destroy();
  });
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PARALLEL_WRITES_HPP_
