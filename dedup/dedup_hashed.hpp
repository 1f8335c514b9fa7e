// dedup_hashed.hpp
//
// `remove_duplicates_hashed`, the result of `remove_duplicates` in expected
// linear time, for plain values: the built-in arithmetic types and `Point`s
// of them. It hashes the canonical bits of each value in a scratch table, so
// it needs memory, which it takes from a `std::pmr::memory_resource`.
// Choose it for plain values in arrays of more than a few dozen elements;
// `remove_duplicates` needs no memory and serves every element type.
//
// Example:
//
//   std::vector<int> values = {1, 1, 2, 4};
//   int length = 4;
//   remove_duplicates_hashed(values.data(), length);
//   // length == 3; values holds 1, 2, 4, 4, exactly as remove_duplicates
//   // leaves it.

#ifndef DEDUP_DEDUP_HASHED_HPP_
#define DEDUP_DEDUP_HASHED_HPP_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "dedup/dedup.hpp"

// The polymorphic memory resources: std::pmr, or, in a standard library
// that does not have <memory_resource> yet (libc++ before 16), the Library
// Fundamentals TS version, which links with -lc++experimental.
#if __has_include(<memory_resource>)
#include <memory_resource>
namespace dedup_internal {
namespace pmr = std::pmr;
}  // namespace dedup_internal
#else
#include <experimental/memory_resource>
namespace dedup_internal {
namespace pmr = std::experimental::pmr;
}  // namespace dedup_internal
#endif

namespace dedup_internal {

template <typename T>
inline constexpr bool kArithmeticValue =
    std::is_arithmetic_v<T> && !std::is_const_v<T> && !std::is_volatile_v<T>;

template <typename T>
inline constexpr bool kHashableValue = kArithmeticValue<T>;

template <typename S>
inline constexpr bool kHashableValue<Point<S>> = kArithmeticValue<S>;

}  // namespace dedup_internal

// `PlainValue<T>` holds for the element types that `remove_duplicates_hashed`
// accepts: the built-in arithmetic types (`bool`, the character types,
// integers, floating point), not const or volatile, and `Point`s of them.
// Their equality is the built-in one, so it can be told from their bits.
template <typename T>
concept PlainValue = dedup_internal::kHashableValue<T>;

namespace dedup_internal {

// How many leading bytes of an arithmetic value carry it. The x87 extended
// long double fills 10 bytes of its 12 or 16; the rest is padding, whose
// contents are unspecified.
template <typename S>
constexpr std::size_t value_bytes() {
  if constexpr (std::is_floating_point_v<S>) {
    static_assert(std::numeric_limits<S>::is_iec559 || std::numeric_limits<S>::digits == 64,
                  "floating-point format without a known layout");
    if constexpr (std::numeric_limits<S>::digits == 64) {
      return 10;
    }
  }
  return sizeof(S);
}

// A point's two coordinates, read without an accessor: a `Point` of an
// arithmetic type is a trivially copyable, standard-layout pair of its
// fields, `x` first.
template <typename S>
std::array<S, 2> coordinates(const Point<S>& point) {
  static_assert(std::is_trivially_copyable_v<Point<S>> && std::is_standard_layout_v<Point<S>> &&
                    sizeof(Point<S>) == 2 * sizeof(S),
                "Point must be exactly its two coordinates");
  return std::bit_cast<std::array<S, 2>>(point);
}

template <typename T>
struct ValueTraits {
  using Scalar = T;
  static constexpr std::size_t kScalars = 1;
  static std::array<T, 1> scalars(const T& value) { return {value}; }
};

template <typename S>
struct ValueTraits<Point<S>> {
  using Scalar = S;
  static constexpr std::size_t kScalars = 2;
  static std::array<S, 2> scalars(const Point<S>& point) { return coordinates(point); }
};

template <std::size_t Bytes>
struct WideKey {
  std::array<std::uint64_t, (Bytes + 7) / 8> words;
  bool operator==(const WideKey&) const = default;
};

template <std::size_t Bytes>
using UnsignedOfSize = std::conditional_t<
    Bytes == 1, std::uint8_t,
    std::conditional_t<Bytes == 2, std::uint16_t,
                       std::conditional_t<Bytes == 4, std::uint32_t, std::uint64_t>>>;

// The canonical bits of a value, as an unsigned integer when they fit in
// one: equal values, and only those, have equal keys. Floating-point zeros
// are made positive; NaNs never reach a key (they equal nothing).
template <typename T>
struct Canonical {
  using Traits = ValueTraits<T>;
  using Scalar = typename Traits::Scalar;
  static constexpr std::size_t kScalarBytes = value_bytes<Scalar>();
  static constexpr std::size_t kBytes = kScalarBytes * Traits::kScalars;
  static constexpr bool kNarrow = kBytes <= 8 && kScalarBytes == sizeof(Scalar);
  using Key = std::conditional_t<kBytes <= 4, std::uint32_t,
                                 std::conditional_t<kBytes <= 8, std::uint64_t, WideKey<kBytes>>>;

  // A wide floating-point value with a canonical zero; adding zero to any
  // other value is exact, and brings an x87 pseudo-denormal to the normal
  // form it compares equal to.
  static Scalar canonical(Scalar scalar) {
    if constexpr (std::is_floating_point_v<Scalar>) {
      return scalar == Scalar(0) ? Scalar(0) : scalar + Scalar(0);
    } else {
      return scalar;
    }
  }

  // The bits of a narrow scalar; a floating-point zero loses its sign. An
  // IEEE value is a zero exactly when all its bits but the sign are clear:
  // integer operations with no branch (zeros can be frequent and
  // unpredictable).
  static auto narrow_bits(Scalar scalar) {
    using Bits = UnsignedOfSize<sizeof(Scalar)>;
    auto bits = std::bit_cast<Bits>(scalar);
    if constexpr (std::is_floating_point_v<Scalar>) {
      const Bits magnitude = static_cast<Bits>(bits << 1U);
      bits = magnitude == 0 ? Bits{0} : bits;
    }
    return bits;
  }

  static Key key(const T& value) {
    const auto scalars = Traits::scalars(value);
    if constexpr (kNarrow) {
      Key key = 0;
      unsigned shift = 0;
      for (const Scalar scalar : scalars) {
        key |= static_cast<Key>(static_cast<Key>(narrow_bits(scalar)) << shift);
        shift += 8U * sizeof(Scalar);
      }
      return key;
    } else {
      Key key{};
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the key's bytes
      auto* bytes = reinterpret_cast<unsigned char*>(&key);
      for (const Scalar scalar : scalars) {
        const Scalar canonicalScalar = canonical(scalar);
        std::memcpy(bytes, &canonicalScalar, kScalarBytes);
        bytes += kScalarBytes;
      }
      return key;
    }
  }
};

constexpr std::uint64_t mix(std::uint64_t k) {
  k ^= k >> 33U;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33U;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33U;
  return k;
}

// A key's hash: the high 32 bits choose the slot, the 7 bits below them
// make the slot's tag.
inline std::uint64_t hash(std::uint32_t key) { return std::uint64_t{key} * 0x9e3779b97f4a7c15ULL; }
inline std::uint64_t hash(std::uint64_t key) { return mix(key); }
template <std::size_t Bytes>
std::uint64_t hash(const WideKey<Bytes>& key) {
  std::uint64_t h = 0;
  for (const std::uint64_t word : key.words) {
    h = mix(h ^ word) + 0x9e3779b97f4a7c15ULL;
  }
  return h;
}

// Memory from a resource, returned when it goes out of scope.
template <typename E>
class ScratchArray {
 public:
  ScratchArray(pmr::memory_resource* resource, std::size_t size)
      : resource_(resource),
        size_(size),
        data_(static_cast<E*>(resource->allocate(size * sizeof(E), alignof(E)))) {
    std::uninitialized_default_construct_n(data_, size_);
  }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ScratchArray(ScratchArray&&) = delete;
  ScratchArray& operator=(ScratchArray&&) = delete;
  ~ScratchArray() { resource_->deallocate(data_, size_ * sizeof(E), alignof(E)); }

  [[nodiscard]] E* data() const { return data_; }

 private:
  pmr::memory_resource* resource_;
  std::size_t size_;
  E* data_;
};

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

// Asks for the cache line at `address` ahead of its use. g++ 12 at -O2 can
// drop __builtin_prefetch here as dead code, so on x86 it is the instruction.
inline void prefetch(const void* address) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address);
#endif
}

// What the table keeps of a class: the last input position of its elements
// and how many there are.
struct ClassInfo {
  int last;
  int count;
};

// A table slot: a canonical key with its class. In the dense layout the
// slot names the class (its kept position) and the ClassInfo lives in a
// dense array: small slots, and no second lookup for the tail. Otherwise the
// ClassInfo lives in the slot: a cache miss less per repeat when the table
// is far larger than the caches. An 8-byte key is kept as two 4-byte words,
// so that a dense slot takes 12 bytes, not 16.
template <typename Key>
using StoredKey = std::conditional_t<sizeof(Key) == 8, std::array<std::uint32_t, 2>, Key>;

template <typename Key, bool Dense>
struct Slot {
  StoredKey<Key> stored;
  int cls;
  [[nodiscard]] Key key() const { return std::bit_cast<Key>(stored); }
  static Slot fresh(const Key& key, int kept, int /*position*/) {
    return {std::bit_cast<StoredKey<Key>>(key), kept};
  }
};

template <typename Key>
struct Slot<Key, false> {
  Key stored;
  ClassInfo info;
  [[nodiscard]] const Key& key() const { return stored; }
  static Slot fresh(const Key& key, int /*kept*/, int position) { return {key, {position, 1}}; }
};

// Whether a table for `n` elements of key type `Key` takes the dense layout:
// always for 4-byte keys; for wider keys up to 2^19 elements, beyond which
// the in-slot layout measured faster on 2^20 half-repeated elements.
template <typename Key>
constexpr bool dense_layout(int n) {
  return sizeof(Key) <= 4 || n <= (1 << 19);
}

// An open-addressing table with linear probing, sized once for `n` keys at a
// load of at most 2/3. A control byte per slot says whether it is empty or,
// with seven bits of the key's hash, which keys it may hold: only the
// control bytes are cleared, and most mismatches are settled without
// reading the slot.
template <typename T, bool Dense>
class ClassTable {
 public:
  using Key = typename Canonical<T>::Key;
  using Entry = Slot<Key, Dense>;

  ClassTable(pmr::memory_resource* scratch, int n)
      : size_(static_cast<std::size_t>(n) + static_cast<std::size_t>(n) / 2 + 1),
        control_(scratch, size_),
        slots_(scratch, size_) {
    std::memset(control_.data(), 0, size_);
  }

  // Asks for the control byte and slot where a key of hash `h` starts.
  void prefetch(std::uint64_t h) const {
    const std::size_t s = home(h);
    dedup_internal::prefetch(control_.data() + s);
    dedup_internal::prefetch(slots_.data() + s);
  }

  // The slot of `key`'s class (`h` is its hash), or null after storing
  // `fresh` for it.
  [[nodiscard]] Entry* find_or_add(const Key& key, std::uint64_t h, const Entry& fresh) const {
    const std::uint8_t tag = tag_of(h);
    std::uint8_t* const control = control_.data();
    Entry* const slots = slots_.data();
    for (std::size_t s = home(h);; s = s + 1 == size_ ? 0 : s + 1) {
      if (control[s] == 0) {
        control[s] = tag;
        slots[s] = fresh;
        return nullptr;
      }
      if (control[s] == tag && slots[s].key() == key) {
        return &slots[s];
      }
    }
  }

  // The slot of `key`'s class, which must be in the table.
  [[nodiscard]] const Entry& find(const Key& key, std::uint64_t h) const {
    const std::uint8_t tag = tag_of(h);
    std::size_t s = home(h);
    while (control_.data()[s] != tag || !(slots_.data()[s].key() == key)) {
      s = s + 1 == size_ ? 0 : s + 1;
    }
    return slots_.data()[s];
  }

 private:
  [[nodiscard]] std::size_t home(std::uint64_t h) const {
    return static_cast<std::size_t>(((h >> 32U) * size_) >> 32U);
  }
  static std::uint8_t tag_of(std::uint64_t h) {
    return static_cast<std::uint8_t>(0x80U | ((h >> 25U) & 0x7fU));
  }

  std::size_t size_;
  ScratchArray<std::uint8_t> control_;
  ScratchArray<Entry> slots_;
};

// The hashed routine on any length, with no threshold and no fallback;
// throws std::bad_alloc when `scratch` does, before touching the array.
//
// One pass looks up each element's class (the kept value it equals) in the
// table, counts the class's elements, records its last position, and moves
// first occurrences down to the kept prefix. A second pass, over the kept
// values from the last one back, builds the vacated tail as the in-place
// routine leaves it: its pass for the k-th kept value removes that value's
// repeats, and each removal leaves a copy of the element that was then last
// in the range, the last input element of a class >= k. Written from the
// kept prefix upwards, in that order, every element read there is still
// where the input had it. A NaN equals nothing: it is a kept class of one,
// never in the table, and its position matters only when it is the last
// class, whose first position seeds the search for the last element.
template <PlainValue T, bool Dense>
void remove_duplicates_hashed_layout(T* arr, int& length, pmr::memory_resource* scratch) {
  using C = Canonical<T>;
  using Table = ClassTable<T, Dense>;
  using Entry = typename Table::Entry;
  constexpr bool kDense = Dense;
  const auto is_nan = [](const T& value) {
    return !(value == value);  // NOLINT(misc-redundant-expression): false exactly for NaN
  };
  const int n = length;
  if (n <= 0) {
    return;
  }
  const Table table(scratch, n);
  const ScratchArray<ClassInfo> classes(scratch, kDense ? static_cast<std::size_t>(n) : 0);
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
      if (Entry* slot = table.find_or_add(key, hash_of(i), Entry::fresh(key, kept, i))) {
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
template <PlainValue T>
void remove_duplicates_hashed_table(T* arr, int& length, pmr::memory_resource* scratch) {
  if (dense_layout<typename Canonical<T>::Key>(length)) {
    remove_duplicates_hashed_layout<T, true>(arr, length, scratch);
  } else {
    remove_duplicates_hashed_layout<T, false>(arr, length, scratch);
  }
}

}  // namespace dedup_internal

// remove_duplicates_hashed()
//
// Gives exactly the result of `remove_duplicates(arr, length)`, bit for bit:
// the same new `length`, the same kept prefix (each value's first
// occurrence, in input order) and the same vacated tail. Equality is the
// element type's own: `-0.0 == 0.0` (the first one's bits are kept), and a
// NaN, or a point with a NaN coordinate, equals nothing, so every one stays.
//
// Cost: expected O(n) time, against the quadratic in-place routine. Scratch
// memory comes from `scratch` alone and is all returned before the call
// ends: a table of 1.5 slots per element with a control byte each, and,
// for 4-byte types and arrays of up to 2^19 wider elements, a dense array
// of class counts. Per element that is 21.5 bytes for 4-byte types, 27.5
// (up to 2^19 elements) or 25.5 bytes for 8-byte ones, and at most 45.5 for
// 16-byte ones. Below kHashedThreshold (32) elements the in-place routine is
// faster and is used without asking for memory. When `scratch` cannot give
// memory (it throws std::bad_alloc), the in-place routine does the work:
// the result is the same and nothing is thrown.
//
// Requires that `arr` addresses at least `length` elements. A `length` of
// zero or less touches nothing.
template <PlainValue T>
void remove_duplicates_hashed(
    T* arr, int& length,
    dedup_internal::pmr::memory_resource* scratch = dedup_internal::pmr::get_default_resource()) {
  if (length < dedup_internal::kHashedThreshold) {
    remove_duplicates(arr, length);
    return;
  }
  try {
    dedup_internal::remove_duplicates_hashed_table(arr, length, scratch);
  } catch (const std::bad_alloc&) {
    remove_duplicates(arr, length);
  }
}

#endif  // DEDUP_DEDUP_HASHED_HPP_
