// dedup/internal/hash.hpp
//
// Internal: `hash(key, seed)`, the 64-bit hash of a canonical key (see
// canonical_key.hpp); `kHashable<T>` and `ElementHash`, the hash of every
// other type the library knows how to hash (those with an enabled
// `std::hash`, and pairs, tuples, arrays and `Point`s of hashable types);
// `mixed(h, seed)`, which spreads a hash that a caller or `std::hash` gives
// (an integer's is often the identity) over every bit; and `string_hash`,
// which hashes the characters of a standard string or string view with xxh3
// where the build says so (Debian's libxxhash-dev, used header-only), as it
// measured faster than std::hash on the words of a text. The class
// table takes the slot from the high 32 bits and a tag from the 7 bits below
// them, so those bits must depend on every bit of the key.
//
// Every hash depends on `process_seed()`, a secret chosen once per process,
// so that values chosen one by one cannot be made to collide in the table
// without knowing it; the members of a pair, tuple, array or point are
// combined from the seed on, one multiply each (`combine`). The 8- and
// 16-byte hashes end in a second multiply, so that no set of keys clusters
// under every seed (see hash below); the 4-byte one takes a single multiply,
// and keys of 16-20 bits chosen against it probe 4-10 slots each, under
// every seed, which costs 1.2-1.7x the time of random keys. A caller's hash
// or std::hash that collides by itself the table meets by switching to an
// ordered method (see hashed_passes.hpp): O(n log n), the same result.

#ifndef DEDUP_INTERNAL_HASH_HPP_
#define DEDUP_INTERNAL_HASH_HPP_

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/plain_value.hpp"
#include "dedup/point.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define DEDUP_INTERNAL_RDTSC 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif

// xxh3, inlined, so that nothing needs to be linked, where DEDUP_XXHASH is 1
// (the dedup_views::dedup target defines it from the DEDUP_VIEWS_XXHASH
// option); undefined or 0, and with DEDUP_NO_XXHASH whatever DEDUP_XXHASH
// says, strings take std::hash, with the same results. The macro alone
// decides, never the header's presence, so every translation unit of a
// program hashes the same way.
#if defined(DEDUP_XXHASH) && !defined(DEDUP_NO_XXHASH)
#if DEDUP_XXHASH
#if !__has_include(<xxhash.h>)
#error "DEDUP_XXHASH is 1, but <xxhash.h> is not found (Debian: libxxhash-dev)"
#endif
#define DEDUP_INTERNAL_XXHASH 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif
#endif
#ifndef DEDUP_INTERNAL_XXHASH
#define DEDUP_INTERNAL_XXHASH 0  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif

#if DEDUP_INTERNAL_XXHASH
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#define DEDUP_INTERNAL_XXH_INLINE_ALL
#endif
#include <xxhash.h>
#ifdef DEDUP_INTERNAL_XXH_INLINE_ALL
#undef XXH_INLINE_ALL
#undef DEDUP_INTERNAL_XXH_INLINE_ALL
#endif
#endif

namespace dedup::internal {

// An object whose address is that of this library's data.
inline constexpr char kSeedTag = 0;

// The finaliser of MurmurHash3: every output bit depends on every input bit.
constexpr std::uint64_t mix(std::uint64_t k) {
  k ^= k >> 33U;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33U;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33U;
  return k;
}

// A secret of the process, made at its first use from sources that need no
// call into the system or another library on x86 (a first call of a
// short-lived program pays for each: std::random_device took 14-19 us here,
// the first reading of the clock 6 us, a guarded static's first lock 2 us):
// the addresses that address-space randomisation moves (the stack, this
// library's code and data) and the time-stamp counter; where the processor
// has none, the clock.
inline std::uint64_t make_process_seed() {
  const int local = 0;
#if defined(DEDUP_INTERNAL_RDTSC)
  const auto ticks = static_cast<std::uint64_t>(__builtin_ia32_rdtsc());
#else
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): addresses as entropy
  const auto address = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  return mix(mix(address(&local)) ^
             mix(reinterpret_cast<std::uintptr_t>(&make_process_seed) + address(&kSeedTag)) ^
             mix(ticks + 0x9e3779b97f4a7c15ULL));
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
}

// The value in `seed`, else one from `make()`, made odd so that it is never
// 0 (which stands for "none yet"), and stored unless another thread stored
// one first: every caller gets the first value stored.
template <typename Make>
unsigned long long first_stored(std::atomic<unsigned long long>& seed, Make make) {
  const unsigned long long stored = seed.load(std::memory_order_relaxed);
  if (stored != 0) [[likely]] {
    return stored;
  }
  unsigned long long first = 0;
  const unsigned long long mine = make() | 1U;
  return seed.compare_exchange_strong(first, mine, std::memory_order_relaxed) ? mine : first;
}

// The seed every hash of the process takes: the first one stored, whichever
// thread made it. Kept in an atomic, with no guarded static, where a 64-bit
// atomic needs no lock.
inline std::uint64_t process_seed() {
#if ATOMIC_LLONG_LOCK_FREE == 2
  static std::atomic<unsigned long long> seed{0};
  return first_stored(seed, make_process_seed);
#else
  static const std::uint64_t seed = make_process_seed();
  return seed;
#endif
}

// A 4-byte key, with the seed in all 64 bits, times the golden-ratio
// constant: the product's high bits, which pick the slot, spread runs of
// keys evenly (Fibonacci hashing), and the seed, which the input cannot
// know, decides which keys share them. A multiply by an odd number drawn
// from the seed instead clustered consecutive keys for some multipliers
// (some seeds sent runs of consecutive ints past the fair probe budget;
// this form, none measured), and a second multiply was slower on ints.
inline std::uint64_t hash(std::uint32_t key, std::uint64_t seed) {
  return (std::uint64_t{key} ^ seed) * 0x9e3779b97f4a7c15ULL;
}
#if defined(__SIZEOF_INT128__)
// The 128-bit product of `a` and `b`, its high word xor its low one.
inline std::uint64_t folded_product(std::uint64_t a, std::uint64_t b) {
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product >> 64U) ^ static_cast<std::uint64_t>(product);
}
// The last step of the 8- and 16-byte hashes: a multiply by an odd
// constant, whose high bits, which pick the slot, depend on every bit of
// the folded product.
inline std::uint64_t spread(std::uint64_t folded) { return folded * 0xc4ceb9fe1a85ec53ULL; }
// An 8-byte key xored with the seed, times the golden-ratio constant, the
// 128-bit product folded to 64 bits (its high word xor its low one, as
// wyhash and Abseil do), then spread. The fold alone kept a weakness that
// xoring in the seed cannot hide: keys that take every combination of some
// chosen bits stay such a set, moved by the seed, and a set whose products
// by the one constant cluster (a greedy search finds one: 2^16 keys at over
// 800 probes each) collided under every seed; the second multiply, which
// does not distribute over the fold, leaves no such set to be found, and
// costs up to 13% on random keys (most sizes 0-7%), 14-18% with 16
// distinct values.
inline std::uint64_t hash(std::uint64_t key, std::uint64_t seed) {
  return spread(folded_product(key ^ seed, 0x9e3779b97f4a7c15ULL));
}
// Keys of two words (16-byte points, long double): the 128-bit product of
// the words, each xored with a secret drawn from the seed, folded to 64 bits
// (as wyhash does), then spread. The product alone has the second word's
// secret as a multiplier, and some secrets cluster grids: {0, i} took over
// a thousand probes per key under 1 of 200 seeds.
template <std::size_t Bytes>
requires((Bytes + 7) / 8 == 2) std::uint64_t hash(const WideKey<Bytes>& key, std::uint64_t seed) {
  return spread(
      folded_product(key.words[0] ^ seed, key.words[1] ^ mix(seed + 0x9e3779b97f4a7c15ULL)));
}
#else
// Without a 128-bit product (32-bit targets), the murmur finaliser.
inline std::uint64_t hash(std::uint64_t key, std::uint64_t seed) { return mix(key ^ seed); }
#endif
template <std::size_t Bytes>
std::uint64_t hash(const WideKey<Bytes>& key, std::uint64_t seed) {
  std::uint64_t h = seed;
  for (const std::uint64_t word : key.words) {
    h = mix(h ^ word) + 0x9e3779b97f4a7c15ULL;
  }
  return h;
}

// A hash of any quality, brought to one whose every bit depends on every
// bit of the input and on the seed. Equal inputs stay equal: only a hash
// that takes the seed (xxh3's) keeps crafted collisions out.
inline std::uint64_t mixed(std::size_t h, std::uint64_t seed) {
  return mix(static_cast<std::uint64_t>(h) ^ seed);
}

// Whether `T` is a standard string or string view, whose `==` compares the
// characters' values, so that equal ones have equal bytes.
template <typename T>
inline constexpr bool kStandardString = false;
template <typename Char, typename Allocator>
inline constexpr bool kStandardString<std::basic_string<Char, std::char_traits<Char>, Allocator>> =
    true;
template <typename Char>
inline constexpr bool kStandardString<std::basic_string_view<Char, std::char_traits<Char>>> = true;

// The hash of a string's characters.
template <typename S>
std::size_t string_hash(const S& text, std::uint64_t seed) {
#if DEDUP_INTERNAL_XXHASH
  return static_cast<std::size_t>(
      XXH3_64bits_withSeed(text.data(), text.size() * sizeof(text[0]), seed));
#else
  static_cast<void>(seed);
  return std::hash<S>{}(text);
#endif
}

// Reads a point's coordinates for its hash.
struct PointAccess {
  template <typename S>
  static const S& x(const Point<S>& point) {
    return point.x;
  }
  template <typename S>
  static const S& y(const Point<S>& point) {
    return point.y;
  }
};

template <typename T>
concept StdHashable = requires(const T& value) {
  { std::hash<T>{}(value) } -> std::convertible_to<std::size_t>;
};

// Whether ElementHash can hash a T.
template <typename T>
inline constexpr bool kHashable = StdHashable<T>;
template <typename A, typename B>
inline constexpr bool kHashable<std::pair<A, B>> = kHashable<A>&& kHashable<B>;
template <typename... Ts>
inline constexpr bool kHashable<std::tuple<Ts...>> = (kHashable<Ts> && ...);
template <typename E, std::size_t N>
inline constexpr bool kHashable<std::array<E, N>> = kHashable<E>;
template <typename S>
inline constexpr bool kHashable<Point<S>> = kHashable<S>;

// One step of the members' combination: the hash so far (the seed, before
// the first member) and a member's bits or hash, each xored with a constant
// of its own (the member's made from the seed), multiplied as 128 bits and
// folded to 64 where the target has the product. The seed enters the first
// step, and neither side can cancel the other (a member equal to the hash
// so far, as an empty tuple's is, leaves a product that depends on the
// seed), so no set of members collides without knowing it. The table mixes
// the result once more (see kSpread).
inline std::uint64_t combine(std::uint64_t h, std::uint64_t member, std::uint64_t seed) {
  const std::uint64_t secret = std::rotl(seed, 32) ^ 0xc4ceb9fe1a85ec53ULL;
#if defined(__SIZEOF_INT128__)
  return folded_product(h ^ 0x9e3779b97f4a7c15ULL, member ^ secret);
#else
  return mix(h ^ mix(member ^ secret));
#endif
}

// string_hash for standard strings, the canonical key for plain values (a
// pair's numbers, say: std::hash of a double does not know the environment's
// denormals), std::hash where it is enabled; otherwise the members, in
// order, combined from the seed (the canonical bits of a plain member of up
// to 8 bytes, the hash of any other). `flush`: denormals compare as zero
// (see denormals_compare_as_zero). kSpread<T>: the hash of a T depends on
// the seed and has every bit depend on every bit of the value already, so
// that the table takes it as it is: xxh3 of a string's characters. Every
// other hash is mixed first (see mixed): std::hash; a combination, whose
// last step alone would let members chosen against one multiply cluster in
// the table under most seeds; and every hash where std::size_t has 32 bits.
struct ElementHash {
  std::uint64_t seed = 0;
  bool flush = false;

  template <typename T>
  static constexpr bool kSpread = sizeof(std::size_t) >= sizeof(std::uint64_t) &&
                                  ((kStandardString<T> && DEDUP_INTERNAL_XXHASH != 0) ||
                                   kPlainValue<T>);

  template <typename T>
  requires kHashable<T> std::size_t operator()(const T& value) const {
    if constexpr (kStandardString<T>) {
      return string_hash(value, seed);
    } else if constexpr (kPlainValue<T>) {
      return static_cast<std::size_t>(flush ? hash(CanonicalKey<T, true>::key(value), seed)
                                            : hash(CanonicalKey<T>::key(value), seed));
    } else if constexpr (StdHashable<T>) {
      return std::hash<T>{}(value);
    } else {
      std::uint64_t h = seed;
      const auto add = [&](const auto& member) { h = combine(h, this->member_bits(member), seed); };
      if constexpr (requires { PointAccess::x(value); }) {
        add(PointAccess::x(value));
        add(PointAccess::y(value));
      } else {
        std::apply([&add](const auto&... members) { (add(members), ...); }, value);
      }
      return static_cast<std::size_t>(h);
    }
  }

 private:
  // What a member brings to the combination.
  template <typename M>
  [[nodiscard]] std::uint64_t member_bits(const M& member) const {
    if constexpr (kPlainValue<M> && sizeof(typename CanonicalKey<M>::Key) <= 8) {
      return flush ? std::uint64_t{CanonicalKey<M, true>::key(member)}
                   : std::uint64_t{CanonicalKey<M>::key(member)};
    } else {
      return static_cast<std::uint64_t>((*this)(member));
    }
  }
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_HASH_HPP_
