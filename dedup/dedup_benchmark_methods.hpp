// The methods that the benchmark weighs side by side and that a user would
// write in a unit of their own: remove_duplicates_hashed, erase_duplicates
// and an order-keeping absl::flat_hash_set with std::erase_if. Each element
// type instantiates them in a unit of its own (DEDUP_BENCHMARK_METHODS, in
// the files that CMake writes for the benchmark), as a user's program
// would: one unit that instantiates them for many types passes g++'s
// inlining limits, which measured the absl set's insert 2x slower.

#ifndef DEDUP_DEDUP_BENCHMARK_METHODS_HPP_
#define DEDUP_DEDUP_BENCHMARK_METHODS_HPP_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dedup/dedup_hashed.hpp"
#include "dedup/point.hpp"

// Abseil is optional: without it the absl::flat_hash_set peer is left out.
#ifdef DEDUP_BENCHMARK_ABSL
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>
#endif

namespace dedup_benchmark {

using dedup::Point;

// A pair, named so that the benchmark's name has no comma in it.
using IntPair = std::pair<int, int>;

// A user's type: not a plain value, with == and a std::hash of its own.
struct Order {
  int customer;
  int item;
  bool operator==(const Order&) const = default;
  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 on the defaulted operator
  auto operator<=>(const Order&) const = default;
};

}  // namespace dedup_benchmark

template <>
struct std::hash<dedup_benchmark::Order> {
  std::size_t operator()(const dedup_benchmark::Order& order) const noexcept {
    return std::hash<std::uint64_t>()(std::uint64_t{static_cast<std::uint32_t>(order.customer)}
                                          << 32U |
                                      static_cast<std::uint32_t>(order.item));
  }
};

namespace dedup_benchmark {

// Hashing and ordering for the alternatives, which need them: a point by the
// bits of its coordinates, in one word or, for the 16-byte points, two.
template <typename T>
std::uint64_t bits(const T& value) {
  return std::bit_cast<std::uint64_t>(value);
}

template <typename T>
std::array<std::uint64_t, 2> words(const T& value) {
  return std::bit_cast<std::array<std::uint64_t, 2>>(value);
}

#ifdef DEDUP_BENCHMARK_ABSL
// absl::Hash, which takes std::hash<Order> where a type has no AbslHashValue
// and mixes it, as a user of the set would get by default.
template <typename T>
struct AbslHasher : absl::Hash<T> {};
template <>
struct AbslHasher<Point<int>> {
  std::size_t operator()(const Point<int>& point) const {
    return absl::Hash<std::uint64_t>()(bits(point));
  }
};
template <typename T>
struct AbslWordsHasher {
  std::size_t operator()(const T& point) const {
    const auto [low, high] = words(point);
    return absl::Hash<std::pair<std::uint64_t, std::uint64_t>>()({low, high});
  }
};
template <>
struct AbslHasher<Point<long long>> : AbslWordsHasher<Point<long long>> {};
template <>
struct AbslHasher<Point<double>> : AbslWordsHasher<Point<double>> {};
#endif

// The methods: each removes the repeats from `work` and returns the kept count.
template <typename T>
int hashed(std::vector<T>& work) {
  int length = static_cast<int>(work.size());
  dedup::remove_duplicates_hashed(work.data(), length);
  return length;
}

template <typename T>
int erase(std::vector<T>& work) {
  return static_cast<int>(work.size() - dedup::erase_duplicates(work));
}

// The peers, with the set reserved for every element, or growing.
template <typename Set, bool kReserve, typename T>
int erase_seen(std::vector<T>& work) {
  Set seen;
  if constexpr (kReserve) {
    seen.reserve(work.size());
  }
  std::erase_if(work, [&seen](const T& value) { return !seen.insert(value).second; });
  return static_cast<int>(work.size());
}

#ifdef DEDUP_BENCHMARK_ABSL
template <typename T>
int absl_flat_hash_set(std::vector<T>& work) {
  return erase_seen<absl::flat_hash_set<T, AbslHasher<T>>, true>(work);
}
template <typename T>
int absl_flat_hash_set_growing(std::vector<T>& work) {
  return erase_seen<absl::flat_hash_set<T, AbslHasher<T>>, false>(work);
}
#endif

}  // namespace dedup_benchmark

// Instantiates the methods for `T`, in the one unit that does.
// NOLINTBEGIN(cppcoreguidelines-macro-usage,bugprone-macro-parentheses): a type and a keyword,
// pasted
#ifdef DEDUP_BENCHMARK_ABSL
#define DEDUP_BENCHMARK_ABSL_METHODS(prefix, T)                                \
  prefix template int dedup_benchmark::absl_flat_hash_set<T>(std::vector<T>&); \
  prefix template int dedup_benchmark::absl_flat_hash_set_growing<T>(std::vector<T>&)
#else
#define DEDUP_BENCHMARK_ABSL_METHODS(prefix, T) static_assert(true)
#endif
#define DEDUP_BENCHMARK_METHODS_AS(prefix, T)                      \
  prefix template int dedup_benchmark::hashed<T>(std::vector<T>&); \
  prefix template int dedup_benchmark::erase<T>(std::vector<T>&);  \
  DEDUP_BENCHMARK_ABSL_METHODS(prefix, T)
#define DEDUP_BENCHMARK_METHODS(T) DEDUP_BENCHMARK_METHODS_AS(, T)
// NOLINTEND(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)

#endif  // DEDUP_DEDUP_BENCHMARK_METHODS_HPP_
