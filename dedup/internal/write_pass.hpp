// dedup/internal/write_pass.hpp
//
// Internal: the one pass that writes the array, after every lookup is done,
// and the rule of the vacated tail that the sequential and the parallel
// forms share.
//
// The in-place routine keeps each value's first occurrence, in order, and
// its pass for the k-th kept value removes that value's repeats; each
// removal leaves, at the end, a copy of the element that was then last in
// the range: the last input element of a class >= k. So, walking the kept
// values from the last one back, class k's repeats leave as many copies of
// the element at the largest last position of the classes walked so far.
// Written from the kept prefix upwards, in that order, every element read
// there is still where the input had it.

#ifndef DEDUP_INTERNAL_WRITE_PASS_HPP_
#define DEDUP_INTERNAL_WRITE_PASS_HPP_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "dedup/internal/class_table.hpp"
#include "dedup/internal/first_marks.hpp"
#include "dedup/internal/in_place.hpp"

namespace dedup::internal {

// The tail's rule, one class at a time from the last kept value back.
template <typename Index>
struct TailCursor {
  Index last = 0;    // the largest last position of the classes walked
  Index copies = 0;  // the copies their repeats leave, in all

  // Walks the next class back, of `count` elements, the last of them at
  // `classLast`: returns how many copies of the element at `last` its
  // repeats leave.
  Index step(Index classLast, Index count) {
    last = std::max(last, classLast);
    copies += count - 1;
    return count - 1;
  }
};

// What a pass leaves: the whole result of the in-place routine, or only the
// kept prefix (for erase_duplicates, which erases the rest); then the kept
// elements are moved, not copied, and no class counts are kept.
enum class Leave { kResult, kPrefix };

// Moves or copies the first occurrence at `j` down to the kept position
// `kept`: plain values by an unconditional copy (a branch there
// mispredicts), any other type only when it moves, with no self-assignment
// asked of T, by copy when the tail is built from the elements, else by
// move.
template <bool kPlain, Leave kLeave, typename I, typename Index>
void keep_at(I arr, Index kept, Index j) {
  if constexpr (kPlain) {
    arr[kept] = arr[j];
  } else if (kept != j) {
    if constexpr (kLeave == Leave::kResult) {
      arr[kept] = arr[j];
    } else {
      move_assign(arr[kept], arr[j]);
    }
  }
}

// Writes the kept values, the marked positions of `arr[0, n)`, in order, to
// the prefix; returns how many there are. The leading run of marks, kept
// where they are, is skipped, and a word of 64 marks moves as a block.
template <bool kPlain, Leave kLeave, typename I, typename Index>
Index write_prefix(I arr, Index n, const FirstMarks& marks) {
  const auto size = static_cast<std::size_t>(n);
  const std::size_t start = marks.first_unmarked(0, size);
  auto kept = static_cast<Index>(start);
  const std::uint64_t* const bits = marks.bits();
  for (std::size_t w = start / 64; w * 64 < size; ++w) {
    const std::uint64_t word =
        w == start / 64 ? bits[w] & (~std::uint64_t{0} << (start % 64)) : bits[w];
    const auto first = static_cast<Index>(w * 64);
    if (word == ~std::uint64_t{0}) {
      if constexpr (kPlain) {
        std::copy(arr + first, arr + first + 64, arr + kept);
      } else {
        for (Index b = 0; b < 64; ++b) {
          keep_at<kPlain, kLeave>(arr, kept + b, first + b);
        }
      }
      kept += 64;
      continue;
    }
    for (std::uint64_t rest = word; rest != 0; rest &= rest - 1) {
      keep_at<kPlain, kLeave>(arr, kept++, first + static_cast<Index>(std::countr_zero(rest)));
    }
  }
  return kept;
}

// `repeats` copies of `*source` from `out` on: plain values from a copy,
// any other type by assignments alone, safe should `source` lie in the
// range filled.
template <bool kPlain, typename I, typename Index>
void write_copies(I out, Index repeats, I source) {
  if constexpr (kPlain) {
    const std::iter_value_t<I> filler = *source;
    std::fill(out, out + repeats, filler);
  } else {
    *out = *source;
    for (Index r = 1; r < repeats; ++r) {
      out[r] = *out;
    }
  }
}

// Writes the vacated tail after the `kept` values of the prefix, given
// `class_of(k)`, the ClassInfo of kept value k (or null for a class of one,
// which needs none), called from the last kept value back; `lastFirst` is
// the last kept value's input position.
template <bool kPlain, typename I, typename Index, typename ClassOf>
void write_tail(I arr, Index kept, Index lastFirst, ClassOf class_of) {
  I out = arr + kept;
  TailCursor<Index> cursor{lastFirst};
  for (Index k = kept; k-- > 0;) {
    const ClassInfo<Index>* const c = class_of(k);
    if (c == nullptr) {
      continue;
    }
    const Index repeats = cursor.step(c->last, c->count);
    if (repeats > 0) {
      write_copies<kPlain>(out, repeats, arr + cursor.last);
      out += repeats;
    }
  }
}

// The write pass: the prefix, then, for the whole result, the tail, with
// the classes' counts in `info`, indexed by rank among the kept values or,
// `kByPosition`, by first position; returns the kept count.
template <bool kPlain, Leave kLeave, bool kByPosition, typename I, typename Index>
Index write_result(I arr, Index n, const FirstMarks& marks, const ClassInfo<Index>* info) {
  const Index kept = write_prefix<kPlain, kLeave>(arr, n, marks);
  if constexpr (kLeave == Leave::kResult) {
    if (kept == n) {
      return kept;
    }
    const auto lastFirst = static_cast<Index>(marks.last_marked());
    if constexpr (kByPosition) {
      FirstMarks::Backward positions(marks);
      write_tail<kPlain>(arr, kept, lastFirst,
                         [&](Index /*k*/) { return info + static_cast<Index>(positions.next()); });
    } else {
      write_tail<kPlain>(arr, kept, lastFirst, [info](Index k) { return info + k; });
    }
  }
  return kept;
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_WRITE_PASS_HPP_
