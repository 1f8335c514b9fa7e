// dedup/internal/class_table.hpp
//
// Internal: `ClassTable<Slot>`, the open-addressing table in which
// `remove_duplicates_hashed` finds each element's class (the kept value it
// equals), `TableView<Slot>`, its probing over arrays it does not own (which
// the parallel form's workers share), and the slot layouts it can hold:
//
//   DenseSlot<Key, Index>  a key and its class's index in a dense array of
//                          `ClassInfo` beside the table (the class's rank
//                          among the kept values)
//   KeySlot<Key, Index>    a key alone, where no counts are kept
//   InSlot<Key, Index>     a key and its class's `ClassInfo`, in the slot
//   HashSlot<Index>        32 bits of the hash and the class's first
//                          position, for types whose equality the table
//                          cannot tell from bits: the caller compares the
//                          elements themselves
//
// `Index` is the type of positions and counts: `int`, or a wider signed type
// for ranges of more than INT_MAX elements.
//
// Sized for n keys at a load of at most 2/3, with linear probing; a table of
// HashSlots can grow. A control byte per slot says whether it is empty or,
// with seven bits of the key's hash, which keys it may hold: only the control
// bytes are cleared, most mismatches are settled without reading the slot,
// and, read a few lookups ahead, they tell a lookup which slots it may skip.
// Scratch memory comes from a memory resource: (n + n/2 + 1) *
// (1 + sizeof(Slot)) bytes for n keys.

#ifndef DEDUP_INTERNAL_CLASS_TABLE_HPP_
#define DEDUP_INTERNAL_CLASS_TABLE_HPP_

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dedup/internal/attributes.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/prefetch.hpp"
#include "dedup/internal/scratch_array.hpp"
#include "dedup/internal/scratch_block.hpp"

namespace dedup::internal {

// What the table keeps of a class: the last input position of its elements
// and how many there are.
template <typename Index>
struct ClassInfo {
  Index last;
  Index count;
  // Counts the element at `at`, the class's last so far.
  void add(Index at) {
    last = at;
    ++count;
  }
};

// An 8-byte key is kept as two 4-byte words, so that a dense slot takes 12
// bytes, not 16.
template <typename Key>
using StoredKey = std::conditional_t<sizeof(Key) == 8, std::array<std::uint32_t, 2>, Key>;

// Small slots, and no second lookup for the tail: the slot names the class
// by its rank among the kept values, which indexes the dense array of
// ClassInfo.
template <typename Key, typename IndexType = int>
struct DenseSlot {
  using Index = IndexType;
  StoredKey<Key> stored;
  Index cls;
  [[nodiscard]] Key key() const { return std::bit_cast<Key>(stored); }
  static DenseSlot fresh(const Key& key, Index cls) {
    return {std::bit_cast<StoredKey<Key>>(key), cls};
  }
};

// A key alone, for lookups that keep no counts (erase_duplicates): no class
// to name, so the table takes only the keys' bytes, and more of it stays in
// the caches.
template <typename Key, typename IndexType = int>
struct KeySlot {
  using Index = IndexType;
  StoredKey<Key> stored;
  [[nodiscard]] Key key() const { return std::bit_cast<Key>(stored); }
  static KeySlot fresh(const Key& key, Index /*cls*/) {
    return {std::bit_cast<StoredKey<Key>>(key)};
  }
};

// The ClassInfo in the slot: no dense array, which saves 4 bytes per
// element where positions take 8 (see dense_layout).
template <typename Key, typename IndexType = int>
struct InSlot {
  using Index = IndexType;
  Key stored;
  ClassInfo<Index> info;
  [[nodiscard]] const Key& key() const { return stored; }
  static InSlot fresh(const Key& key, Index position) { return {key, {position, 1}}; }
};

// The slot of a class whose elements only `==` tells apart: the high 32
// bits of their hash, which pick the slot (so that a growing table can move
// it without hashing the element again) and settle most mismatches before an
// element is read, and the class's first position.
template <typename IndexType = int>
struct HashSlot {
  using Index = IndexType;
  std::uint32_t high;
  Index cls;
  static HashSlot fresh(std::uint64_t h, Index position) {
    return {static_cast<std::uint32_t>(h >> 32U), position};
  }
  [[nodiscard]] bool same_hash(std::uint64_t h) const {
    return high == static_cast<std::uint32_t>(h >> 32U);
  }
  // The bits of the hash that the slot's home depends on.
  [[nodiscard]] std::uint64_t home_bits() const { return std::uint64_t{high} << 32U; }
};

// Whether a table for `n` elements of key type `Key` takes the dense layout:
// always for 4-byte keys; for wider keys up to INT_MAX elements, where it is
// the faster one (docs/design.md). Past INT_MAX positions take 8 bytes, and
// counts in the slots spare the dense array's bytes.
inline constexpr std::size_t kDenseLayoutLimit = std::numeric_limits<int>::max();
template <typename Key, typename Index>
constexpr bool dense_layout(Index n) {
  return sizeof(Key) <= 4 || static_cast<std::size_t>(n) <= kDenseLayoutLimit;
}

// The probing every table of the library shares, over arrays it does not
// own: `size` control bytes and as many slots. A control byte is 0 for an
// empty slot, else 0x80 and seven bits of the key's hash (the tag); a key's
// home is picked by the high 32 bits of its hash, and probing is linear,
// wrapping at the end. ClassTable owns its arrays; the parallel form's
// workers each probe a stretch of a shared array.
template <typename Slot>
class TableView {
 public:
  using Index = typename Slot::Index;

  TableView(std::uint8_t* control, Slot* slots, std::size_t size)
      : control_(control), slots_(slots), size_(size) {}

  // n + n/2 + 1 slots for n keys: a load of at most 2/3.
  static std::size_t slots_for(std::size_t n) {
    if (n > (std::numeric_limits<std::size_t>::max() - 1) / 3 * 2) {
      throw std::bad_alloc();
    }
    return n + n / 2 + 1;
  }

  // How many slots it has.
  [[nodiscard]] std::size_t size() const { return size_; }

  // Marks every slot empty.
  void clear() { std::memset(control_, 0, size_); }

  // Calls `f` on every slot that holds a key.
  template <typename F>
  void for_each(F f) const {
    for (std::size_t s = 0; s < size_; ++s) {
      if (control_[s] != 0) {
        f(slots_[s]);
      }
    }
  }

  // Asks for the control byte and slot where a key of hash `h` starts.
  void prefetch(std::uint64_t h) const {
    const std::size_t s = home(h);
    internal::prefetch(control_ + s);
    internal::prefetch(slots_ + s);
  }

  // The slot at the home of `h` when its control byte carries the tag of
  // `h`, else null: where a lookup of `h` most likely ends, for a hint
  // read ahead of it.
  [[nodiscard]] const Slot* home_slot_tagged(std::uint64_t h) const {
    const std::size_t s = home(h);
    return control_[s] == tag_of(h) ? &slots_[s] : nullptr;
  }

  // How many slots past the home of `h` a lookup may start: the first of
  // the kWindow slots from the home whose control byte is empty or carries
  // the tag of `h`; 0 when there is none, or when fewer than kWindow slots
  // are left to the end (the control bytes are not padded for the window).
  // Control bytes only go from empty to full while keys are added, so the
  // slots skipped now can be skipped by a lookup of `h` later: read a few
  // elements ahead, the offset spares the lookup the probes before it, and
  // their mispredicted branches.
  [[nodiscard]] std::uint8_t skip(std::uint64_t h) const {
    const std::size_t s = home(h);
    if (size_ - s < kWindow) {
      return 0;
    }
    return first_free_or_tagged(control_ + s, tag_of(h));
  }

  // The slot of the class that `matches` tells (called on the slots whose
  // tag is that of `h`), or null after storing `fresh` for it. Requires a
  // free slot. The lookup starts `skipped` slots past the home, as skip(h)
  // said, and adds to `steps` how far past the home it ends: about two
  // slots on average for a fair hash, up to the number of keys for one that
  // collides.
  template <typename Matches>
  [[nodiscard]] DEDUP_INTERNAL_HOT Slot* find_or_add(std::uint64_t h, const Slot& fresh,
                                                     Matches matches, std::uint64_t& steps,
                                                     std::uint8_t skipped = 0) {
    const std::uint8_t tag = tag_of(h);
    std::size_t s = home(h);
    assert(skipped < kWindow && skipped < size_ - s && "skip() said so");
    s += skipped;
    steps += skipped;
    for (std::size_t probes = 0;; ++probes) {
      assert(probes < size_ && "the table is full");
      if (control_[s] == 0) {
        control_[s] = tag;
        slots_[s] = fresh;
        return nullptr;
      }
      if (control_[s] == tag && matches(slots_[s])) {
        return &slots_[s];
      }
      s = next(s);
      ++steps;
    }
  }

  // The same for a slot that keeps its key, which decides.
  template <typename Key>
  [[nodiscard]] DEDUP_INTERNAL_HOT Slot* find_or_add(const Key& key, std::uint64_t h,
                                                     const Slot& fresh, std::uint64_t& steps,
                                                     std::uint8_t skipped = 0) {
    return find_or_add(
        h, fresh, [&key](const Slot& slot) { return slot.key() == key; }, steps, skipped);
  }

  // The slot of `key`'s class, which must be in the table.
  template <typename Key>
  [[nodiscard]] const Slot& find(const Key& key, std::uint64_t h) const {
    const std::uint8_t tag = tag_of(h);
    std::size_t s = home(h);
    for (std::size_t probes = 0; control_[s] != tag || !(slots_[s].key() == key); ++probes) {
      assert(probes < size_ && control_[s] != 0 && "the key is not in the table");
      s = next(s);
    }
    return slots_[s];
  }

  // Stores `slot`, with control byte `tag`, in the first free slot from the
  // home of `h`.
  void place(std::uint64_t h, std::uint8_t tag, const Slot& slot) {
    std::size_t s = home(h);
    for (std::size_t probes = 0; control_[s] != 0; ++probes) {
      assert(probes < size_ && "the table is full");
      s = next(s);
    }
    control_[s] = tag;
    slots_[s] = slot;
  }

  // Moves every slot of this table to `to`, for slots that keep the bits
  // of the hash their home depends on.
  void move_to(TableView& to) const {
    for (std::size_t s = 0; s < size_; ++s) {
      if (control_[s] != 0) {
        to.place(slots_[s].home_bits(), control_[s], slots_[s]);
      }
    }
  }

 protected:
  void reset(std::uint8_t* control, Slot* slots, std::size_t size) {
    control_ = control;
    slots_ = slots;
    size_ = size;
  }

 private:
  // The high 32 bits of `h` scaled to the table: floor(high * size / 2^32).
  // The product fits in 64 bits while the size is below 2^32: always with
  // positions in 32 bits (n <= INT_MAX) or a 32-bit size_t. Wider positions
  // on a 64-bit target take it in 128 bits, which is slower on ints, so it
  // is not taken where it is not needed.
  [[nodiscard]] std::size_t home(std::uint64_t h) const {
    const std::uint64_t high = h >> 32U;
    if constexpr (sizeof(Index) <= 4 || sizeof(std::size_t) <= 4) {
      return static_cast<std::size_t>((high * size_) >> 32U);
    } else {
#if defined(__SIZEOF_INT128__)
      __extension__ using Wide = unsigned __int128;
      return static_cast<std::size_t>((static_cast<Wide>(high) * size_) >> 32U);
#else
      static_assert(sizeof(Slot) == 0, "tables past 2^32 slots need a 128-bit product");
#endif
    }
  }
  [[nodiscard]] std::size_t next(std::size_t s) const { return s + 1 == size_ ? 0 : s + 1; }
  static std::uint8_t tag_of(std::uint64_t h) {
    return static_cast<std::uint8_t>(0x80U | ((h >> 25U) & 0x7fU));
  }

  // The control bytes skip() reads at once.
#if defined(__SSE2__)
  static constexpr unsigned kWindow = 16;
#else
  static constexpr unsigned kWindow = 8;
#endif

  // The first of the kWindow bytes from `bytes` that is 0 or `tag`, or 0
  // when none is.
  static std::uint8_t first_free_or_tagged(const std::uint8_t* bytes, std::uint8_t tag) {
#if defined(__SSE2__)
    __m128i group;
    std::memcpy(&group, bytes, sizeof group);
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(group, _mm_setzero_si128()),
                                      _mm_cmpeq_epi8(group, _mm_set1_epi8(static_cast<char>(tag))));
    // Bit kWindow stands for "none", which the mask turns into 0.
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(hits)) | (1U << kWindow);
    return static_cast<std::uint8_t>(static_cast<unsigned>(std::countr_zero(found)) % kWindow);
#else
    std::uint64_t group = 0;
    std::memcpy(&group, bytes, sizeof group);
    // 0x80 in each zero byte of `v`, and nothing else: no carry crosses a
    // byte.
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fU;
    const auto zero_bytes = [](std::uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
    const std::uint64_t found = zero_bytes(group) | zero_bytes(group ^ (0x0101010101010101U * tag));
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(found)
                                                               : std::countl_zero(found);
    return static_cast<std::uint8_t>(static_cast<unsigned>(bit) / 8U % kWindow);
#endif
  }

  std::uint8_t* control_;
  Slot* slots_;
  std::size_t size_;
};

// A TableView over arrays of its own, for `n` keys; a table of slots that
// keep their home's bits (HashSlot) can grow.
template <typename Slot>
class ClassTable : public TableView<Slot> {
 public:
  // Room for `n` keys, its arrays advised to take huge pages where
  // `allOver` (keys spread all over them; see ScratchArray). Throws
  // std::bad_alloc when `scratch` does, or when the table's size cannot be
  // counted.
  // Without `cleared`, its control bytes are left for clear() to empty,
  // before its first use.
  ClassTable(pmr::memory_resource* scratch, std::size_t n, bool allOver = false,
             bool cleared = true)
      : TableView<Slot>(nullptr, nullptr, 0),
        capacity_(n),
        control_(scratch, TableView<Slot>::slots_for(n), allOver),
        slots_(scratch, TableView<Slot>::slots_for(n), allOver) {
    this->reset(control_.data(), slots_.data(), TableView<Slot>::slots_for(n));
    if (cleared) {
      this->clear();
    }
  }

  // Adds to `bytes` what a table for `n` keys asks of a resource, alignment
  // included (see add_array_bytes).
  static void add_bytes(std::size_t& bytes, std::size_t n) {
    const std::size_t size = TableView<Slot>::slots_for(n);
    add_array_bytes(bytes, size, 1, 1);
    add_array_bytes(bytes, size, sizeof(Slot), alignof(Slot));
  }

  // How many keys it has room for.
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // The probing over its arrays, as a value a hot loop keeps in registers
  // (stores to the control bytes may alias any object in memory).
  [[nodiscard]] TableView<Slot> view() {
    return TableView<Slot>(control_.data(), slots_.data(), this->size());
  }

  // Makes room for `n` > capacity() keys and moves every slot there. Throws
  // std::bad_alloc as the constructor does, and is then unchanged. While it
  // runs, the old and the new table are both held.
  void grow(pmr::memory_resource* scratch, std::size_t n) requires requires(const Slot& slot) {
    slot.home_bits();
  }
  {
    ClassTable bigger(scratch, n);
    this->move_to(bigger);
    capacity_ = bigger.capacity_;
    control_.take(bigger.control_);
    slots_.take(bigger.slots_);
    this->reset(control_.data(), slots_.data(), bigger.size());
  }

 private:
  std::size_t capacity_;
  ScratchArray<std::uint8_t> control_;
  ScratchArray<Slot> slots_;
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_CLASS_TABLE_HPP_
