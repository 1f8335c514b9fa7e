// dedup/internal/class_table.hpp
//
// Internal: `ClassTable<Slot>`, the open-addressing table in which
// `remove_duplicates_hashed` finds each element's class (the kept value it
// equals), and the two slot layouts it can hold:
//
//   DenseSlot<Key>  a key and its class's kept position; the class's
//                   `ClassInfo` lives in a dense array beside the table
//   InSlot<Key>     a key and its class's `ClassInfo`, in the slot itself
//
// Sized once for n keys at a load of at most 2/3, with linear probing. A
// control byte per slot says whether it is empty or, with seven bits of the
// key's hash, which keys it may hold: only the control bytes are cleared, and
// most mismatches are settled without reading the slot. Scratch memory comes
// from a memory resource: (n + n/2 + 1) * (1 + sizeof(Slot)) bytes.

#ifndef DEDUP_INTERNAL_CLASS_TABLE_HPP_
#define DEDUP_INTERNAL_CLASS_TABLE_HPP_

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/prefetch.hpp"
#include "dedup/internal/scratch_array.hpp"

namespace dedup::internal {

// What the table keeps of a class: the last input position of its elements
// and how many there are.
struct ClassInfo {
  int last;
  int count;
};

// An 8-byte key is kept as two 4-byte words, so that a dense slot takes 12
// bytes, not 16.
template <typename Key>
using StoredKey = std::conditional_t<sizeof(Key) == 8, std::array<std::uint32_t, 2>, Key>;

// Small slots, and no second lookup for the tail: the slot names the class
// by its kept position, which indexes the dense array of ClassInfo.
template <typename Key>
struct DenseSlot {
  StoredKey<Key> stored;
  int cls;
  [[nodiscard]] Key key() const { return std::bit_cast<Key>(stored); }
  static DenseSlot fresh(const Key& key, int kept, int /*position*/) {
    return {std::bit_cast<StoredKey<Key>>(key), kept};
  }
};

// The ClassInfo in the slot: a cache miss less per repeat when the table is
// far larger than the caches.
template <typename Key>
struct InSlot {
  Key stored;
  ClassInfo info;
  [[nodiscard]] const Key& key() const { return stored; }
  static InSlot fresh(const Key& key, int /*kept*/, int position) { return {key, {position, 1}}; }
};

// Whether a table for `n` elements of key type `Key` takes the dense layout:
// always for 4-byte keys; for wider keys up to 2^19 elements, beyond which
// the in-slot layout measured faster on 2^20 half-repeated elements.
template <typename Key>
constexpr bool dense_layout(int n) {
  return sizeof(Key) <= 4 || n <= (1 << 19);
}

template <typename Slot>
class ClassTable {
 public:
  using Key = std::remove_cvref_t<decltype(std::declval<const Slot&>().key())>;

  // Room for `n` keys. Throws std::bad_alloc when `scratch` does.
  ClassTable(pmr::memory_resource* scratch, int n)
      : size_(static_cast<std::size_t>(n) + static_cast<std::size_t>(n) / 2 + 1),
        control_(scratch, size_),
        slots_(scratch, size_) {
    std::memset(control_.data(), 0, size_);
  }

  // Asks for the control byte and slot where a key of hash `h` starts.
  void prefetch(std::uint64_t h) const {
    const std::size_t s = home(h);
    internal::prefetch(control_.data() + s);
    internal::prefetch(slots_.data() + s);
  }

  // The slot of `key`'s class (`h` is its hash), or null after storing
  // `fresh` for it. Requires a free slot: at most n keys are added.
  [[nodiscard]] Slot* find_or_add(const Key& key, std::uint64_t h, const Slot& fresh) {
    const std::uint8_t tag = tag_of(h);
    std::uint8_t* const control = control_.data();
    Slot* const slots = slots_.data();
    std::size_t s = home(h);
    for (std::size_t probes = 0;; ++probes) {
      assert(probes < size_ && "the table is full");
      if (control[s] == 0) {
        control[s] = tag;
        slots[s] = fresh;
        return nullptr;
      }
      if (control[s] == tag && slots[s].key() == key) {
        return &slots[s];
      }
      s = next(s);
    }
  }

  // The slot of `key`'s class, which must be in the table.
  [[nodiscard]] const Slot& find(const Key& key, std::uint64_t h) const {
    const std::uint8_t tag = tag_of(h);
    const std::uint8_t* const control = control_.data();
    const Slot* const slots = slots_.data();
    std::size_t s = home(h);
    for (std::size_t probes = 0; control[s] != tag || !(slots[s].key() == key); ++probes) {
      assert(probes < size_ && control[s] != 0 && "the key is not in the table");
      s = next(s);
    }
    return slots[s];
  }

 private:
  [[nodiscard]] std::size_t home(std::uint64_t h) const {
    return static_cast<std::size_t>(((h >> 32U) * size_) >> 32U);
  }
  [[nodiscard]] std::size_t next(std::size_t s) const { return s + 1 == size_ ? 0 : s + 1; }
  static std::uint8_t tag_of(std::uint64_t h) {
    return static_cast<std::uint8_t>(0x80U | ((h >> 25U) & 0x7fU));
  }

  std::size_t size_;
  ScratchArray<std::uint8_t> control_;
  ScratchArray<Slot> slots_;
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_CLASS_TABLE_HPP_
