// dedup_hashed.hpp
//
// `dedup::remove_duplicates_hashed`, the result of `dedup::remove_duplicates`
// in expected linear time, for plain values: the built-in arithmetic types and
// `Point`s of them. It hashes the canonical bits of each value in a scratch
// table, so it needs memory, which it takes from a memory resource.
//
//   dedup::remove_duplicates_hashed(arr, length)           default resource
//   dedup::remove_duplicates_hashed(arr, length, scratch)  from `scratch`
//   dedup::PlainValue<T>                                   what it accepts
//   dedup::memory_resource                                 std::pmr's type
//
// Choose it for plain values in arrays of more than a few dozen elements;
// `remove_duplicates` needs no memory and serves every element type.
//
// Example:
//
//   std::vector<int> values = {1, 1, 2, 4};
//   int length = 4;
//   dedup::remove_duplicates_hashed(values.data(), length);
//   // length == 3; values holds 1, 2, 4, 4, exactly as remove_duplicates
//   // leaves it.
//   values.resize(length);  // 1, 2, 4

#ifndef DEDUP_DEDUP_HASHED_HPP_
#define DEDUP_DEDUP_HASHED_HPP_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

#include "dedup/dedup.hpp"
#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"
#include "dedup/internal/hash.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/internal/scratch_array.hpp"

namespace dedup {

// `PlainValue<T>` holds for the element types that `remove_duplicates_hashed`
// accepts: the built-in arithmetic types (`bool`, the character types,
// integers, floating point), neither const nor volatile, and `Point`s of
// them. Their equality is the built-in one, so it can be told from their bits.
template <typename T>
concept PlainValue =
    internal::kPlainValue<T>;  // T is no arithmetic type nor a Point of one: use remove_duplicates

// `memory_resource` is `std::pmr::memory_resource`, the type the signatures
// below take. Only in a standard library without <memory_resource> (libc++
// before 16) is it the Library Fundamentals TS's
// `std::experimental::pmr::memory_resource`, which the signatures then name
// through this alias; the dedup_views::dedup target links c++experimental.
using memory_resource = internal::pmr::memory_resource;

// remove_duplicates_hashed()
//
// Gives exactly the result of `remove_duplicates(arr, length)`, bit for bit:
// the same new `length`, the same kept prefix (each value's first
// occurrence, in input order) and the same vacated tail. Equality is the
// element type's own: `-0.0 == 0.0` (the first one's bits are kept), and a
// NaN, or a point with a NaN coordinate, equals nothing, so every one stays.
// The padding of an x87 `long double` plays no part.
//
// Cost: expected O(n) time, against the quadratic in-place routine. Scratch
// memory comes from `scratch` alone, three requests at most, and is all
// returned, with the size and alignment it was asked with, before the call
// ends: a table of 1.5 slots per element with a control byte each, and, for
// 4-byte types and arrays of up to 2^19 wider elements, a dense array of
// class counts. Per element that is 21.5 bytes for 4-byte types, 27.5 (up to
// 2^19 elements) or 25.5 bytes for 8-byte ones, 45.5 (or 37.5) for 16-byte
// ones and for `long double`, and 57.5 (or 49.5) for `Point<long double>`.
// Below 32 elements the in-place routine is faster and is
// used without asking for memory. When `scratch` cannot give memory (it
// throws std::bad_alloc), the in-place routine does the work: the result is
// the same and nothing is thrown.
//
// Requires that `arr` addresses at least `length` elements, and that
// `scratch` is a valid resource. A `length` of zero or less touches nothing.
#if DEDUP_INTERNAL_STD_PMR
template <PlainValue T>
void remove_duplicates_hashed(
    T* arr, int& length, std::pmr::memory_resource* scratch = std::pmr::get_default_resource());
#else
template <PlainValue T>
void remove_duplicates_hashed(T* arr, int& length,
                              memory_resource* scratch = internal::pmr::get_default_resource());
#endif

namespace internal {

// Below this size the in-place routine is the faster one: measured with the
// default resource, the table overtakes it between 16 and 24 elements, and
// is 1.15x to 2.5x as fast at 32 (int, double, Point<int>; all distinct or
// half repeated).
inline constexpr int kHashedThreshold = 32;

// How many elements ahead the table slot of an element is prefetched, and
// the ring that keeps the hashes computed for it until then.
inline constexpr int kPrefetchDistance = 24;
inline constexpr std::size_t kHashRing = 32;
static_assert(kHashRing > kPrefetchDistance);

// The hashed routine on any length, with no threshold and no fallback, in
// the table layout `Slot`; throws std::bad_alloc when `scratch` does, before
// touching the array.
//
// The first pass looks up each element's class (the kept value it equals)
// in the table, counts the class's elements, records its last position, and
// moves first occurrences down to the kept prefix. The second pass, over the
// kept values from the last one back, builds the vacated tail as the
// in-place routine leaves it: its pass for the k-th kept value removes that
// value's repeats, and each removal leaves a copy of the element that was
// then last in the range, the last input element of a class >= k. Written
// from the kept prefix upwards, in that order, every element read there is
// still where the input had it. A NaN equals nothing: it is a kept class of
// one, never in the table, and its position matters only when it is the last
// class, whose first position seeds the search for the last element.
template <typename T, template <typename> typename SlotLayout>
void remove_hashed_in_layout(T* arr, int& length, memory_resource* scratch) {
  using C = CanonicalKey<T>;
  using Slot = SlotLayout<typename C::Key>;
  constexpr bool kDense = std::is_same_v<Slot, DenseSlot<typename C::Key>>;
  const auto is_nan = [](const T& value) {
    return !(value == value);  // NOLINT(misc-redundant-expression): false exactly for NaN
  };
  const int n = length;
  if (n <= 0) {
    return;
  }
  ClassTable<Slot> table(scratch, n);
  ScratchArray<ClassInfo> classes(scratch, kDense ? static_cast<std::size_t>(n) : 0);
  ClassInfo* const info = classes.data();

  // Each element's hash is computed once, kPrefetchDistance elements ahead
  // of its lookup, and kept in a ring until then.
  std::array<std::uint64_t, kHashRing> ring{};
  std::uint64_t* const hashes = ring.data();
  const auto ahead = [&](int j) {
    const std::uint64_t h = hash(C::key(arr[j]));
    hashes[static_cast<std::size_t>(j) % kHashRing] = h;
    table.prefetch(h);
  };
  const auto hash_of = [&](int j) { return hashes[static_cast<std::size_t>(j) % kHashRing]; };

  for (int j = 0; j < std::min(n, kPrefetchDistance); ++j) {
    ahead(j);
  }
  int kept = 0;
  int lastFirst = 0;  // input position of the last first occurrence
  for (int i = 0; i < n; ++i) {
    if (i + kPrefetchDistance < n) {
      ahead(i + kPrefetchDistance);
    }
    const T value = arr[i];
    if (!is_nan(value)) {
      const auto key = C::key(value);
      if (Slot* slot = table.find_or_add(key, hash_of(i), Slot::fresh(key, kept, i))) {
        ClassInfo& c = [&]() -> ClassInfo& {
          if constexpr (kDense) {
            return info[slot->cls];
          } else {
            return slot->info;
          }
        }();
        c.last = i;
        ++c.count;
        continue;
      }
    }
    if constexpr (kDense) {
      info[kept] = ClassInfo{i, 1};
    }
    arr[kept] = value;
    ++kept;
    lastFirst = i;
  }
  if (kept == n) {
    return;
  }

  if constexpr (!kDense) {
    for (int j = kept - 1; j >= std::max(0, kept - kPrefetchDistance); --j) {
      ahead(j);
    }
  }
  int last = lastFirst;  // the last input position of any class >= k
  T* out = arr + kept;
  for (int k = kept - 1; k >= 0; --k) {
    ClassInfo c{};
    if constexpr (kDense) {
      c = info[k];
    } else {
      if (k >= kPrefetchDistance) {
        ahead(k - kPrefetchDistance);
      }
      if (is_nan(arr[k])) {
        continue;
      }
      c = table.find(C::key(arr[k]), hash_of(k)).info;
    }
    last = std::max(last, c.last);
    const int repeats = c.count - 1;
    if (repeats > 0) {
      const T filler = arr[last];
      std::fill(out, out + repeats, filler);
      out += repeats;
    }
  }
  length = kept;
}

// The hashed routine in the layout that suits the array's size.
template <typename T>
void remove_hashed(T* arr, int& length, memory_resource* scratch) {
  if (dense_layout<typename CanonicalKey<T>::Key>(length)) {
    remove_hashed_in_layout<T, DenseSlot>(arr, length, scratch);
  } else {
    remove_hashed_in_layout<T, InSlot>(arr, length, scratch);
  }
}

}  // namespace internal

template <PlainValue T>
void remove_duplicates_hashed(T* arr, int& length, memory_resource* scratch) {
  if (length < internal::kHashedThreshold) {
    remove_duplicates(arr, length);
    return;
  }
  try {
    internal::remove_hashed(arr, length, scratch);
  } catch (const std::bad_alloc&) {
    remove_duplicates(arr, length);
  }
}

}  // namespace dedup

#endif  // DEDUP_DEDUP_HASHED_HPP_
