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
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>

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

// Copies a plain value by its bytes: a copy through the element type may
// take the x87 registers (32-bit x86 without SSE), which quiet a signalling
// NaN, where the line-by-line routine's copy keeps it.
template <typename T>
void copy_bits(T& to, const T& from) {
  std::memcpy(std::addressof(to), std::addressof(from), sizeof(T));
}

// Moves or copies the first occurrence at `j` down to the kept position
// `kept` < `j`: plain values by their bytes, any other type by copy when the
// tail is built from the elements, else by move.
template <bool kPlain, Leave kLeave, typename I, typename Index>
void keep_at(I arr, Index kept, Index j) {
  if constexpr (kPlain) {
    copy_bits(arr[kept], arr[j]);
  } else if constexpr (kLeave == Leave::kResult) {
    arr[kept] = arr[j];
  } else {
    move_assign(arr[kept], arr[j]);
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
      if constexpr (kPlain && std::is_pointer_v<I>) {
        std::memmove(arr + kept, arr + first, 64 * sizeof(*arr));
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

// Whether a copy through a floating-point type may go through the x87
// registers (32-bit x86 without SSE math), where a signalling NaN is quieted.
#if defined(__i386__) && !defined(__SSE2_MATH__)
inline constexpr bool kX87Copies = true;
#else
inline constexpr bool kX87Copies = false;
#endif

// `repeats` copies of `*source` from `out` on: plain values by their bytes
// (std::fill of a value where that keeps them), any other type by
// assignments alone, none of an element to itself, and safe should `source`
// lie in the range filled.
template <bool kPlain, typename I, typename Index>
void write_copies(I out, Index repeats, I source) {
  using T = std::iter_value_t<I>;
  if constexpr (kPlain && kX87Copies) {
    alignas(T) std::array<unsigned char, sizeof(T)> filler{};
    std::memcpy(filler.data(), std::addressof(*source), sizeof(T));
    for (Index r = 0; r < repeats; ++r) {
      std::memcpy(std::addressof(out[r]), filler.data(), sizeof(T));
    }
  } else if constexpr (kPlain) {
    const T filler = *source;
    std::fill(out, out + repeats, filler);
  } else {
    if (out != source) {
      *out = *source;
    }
    for (Index r = 1; r < repeats; ++r) {
      out[r] = *out;
    }
  }
}

// The tail of plain values in an array: the filler is held as a value,
// read when the largest last position rises; and while that position lies
// kBlindCopies or more past `out`, each class writes kBlindCopies copies
// whatever its count, the ones past its repeats overwritten by the classes
// after it: no branch on the count. Only positions below that largest last
// position are written ahead of time, and no later class reads one: each
// reads the element at a larger last position, not yet written.
inline constexpr int kBlindCopies = 4;
template <typename T, typename Index, typename ClassOf>
void write_plain_tail(T* arr, Index kept, Index lastFirst, ClassOf class_of) {
  T* out = arr + kept;
  TailCursor<Index> cursor{lastFirst};
  T filler = arr[cursor.last];
  for (Index k = kept; k-- > 0;) {
    const ClassInfo<Index>* const c = class_of(k);
    if (c == nullptr) {
      continue;
    }
    const Index before = cursor.last;
    T* const end = out + cursor.step(c->last, c->count);
    if (cursor.last != before) {
      filler = arr[cursor.last];
    }
    T* p = out;
    if (out - arr <= cursor.last - kBlindCopies) {  // positions: no pointer past the end
      for (int b = 0; b < kBlindCopies; ++b) {
        out[b] = filler;
      }
      p += kBlindCopies;
    }
    for (; p < end; ++p) {
      *p = filler;
    }
    out = end;
  }
}

// Writes the vacated tail after the `kept` values of the prefix, given
// `class_of(k)`, the ClassInfo of kept value k (or null for a class of one,
// which needs none), called from the last kept value back; `lastFirst` is
// the last kept value's input position.
template <bool kPlain, typename I, typename Index, typename ClassOf>
void write_tail(I arr, Index kept, Index lastFirst, ClassOf class_of) {
  if constexpr (kPlain && !kX87Copies && std::is_pointer_v<I>) {
    write_plain_tail(arr, kept, lastFirst, class_of);
  } else {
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
