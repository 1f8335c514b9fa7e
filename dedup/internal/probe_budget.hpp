// dedup/internal/probe_budget.hpp
//
// Internal: the fair probe budget, by which every table of the library
// tells a hash that collides, by chance or by design, from a fair one, and
// the ring of hashes computed ahead of their lookups.
//
// A fair hash makes a table at a load of at most 2/3 with linear probing
// look at about two slots past the home per element. Past kFairSteps per
// element, plus kFairStepsSlack, the hash is taken to collide: the rest of
// the pass sorts, at a cost of O(n log n) whatever the input. Below that,
// collisions cost at most a constant factor. The steps are weighed after
// every kBudgetBlock elements, not after each, which keeps the check out of
// the hot loop: the block in which they pass the budget costs at most
// kBudgetBlock lookups of O(n) more.

#ifndef DEDUP_INTERNAL_PROBE_BUDGET_HPP_
#define DEDUP_INTERNAL_PROBE_BUDGET_HPP_

#include <array>
#include <cstddef>
#include <cstdint>

namespace dedup::internal {

inline constexpr std::uint64_t kFairSteps = 16;
inline constexpr std::uint64_t kFairStepsSlack = 4096;
inline constexpr int kBudgetBlock = 256;

// Whether `steps` past the homes, for `looked` lookups, pass the budget.
constexpr bool over_budget(std::uint64_t steps, std::uint64_t looked) {
  return steps > kFairSteps * looked + kFairStepsSlack;
}

// Lookups that start where the control bytes say (TableView::skip) pay in
// arrays from kSkipFrom elements, and cost where homes are mostly free
// (docs/design.md): a block takes them after one that added at least
// kSkipKept keys and probed at least kSkipSteps slots past their homes.
inline constexpr std::size_t kSkipFrom = std::size_t{1} << 12U;
inline constexpr std::uint64_t kSkipKept = std::uint64_t{kBudgetBlock} / 4 * 3;
inline constexpr std::uint64_t kSkipSteps = std::uint64_t{kBudgetBlock} / 4;
constexpr bool worth_skipping(std::size_t n, std::uint64_t added, std::uint64_t steps) {
  return n >= kSkipFrom && added >= kSkipKept && steps >= kSkipSteps;
}

// How many elements ahead the table slot of an element is prefetched, and
// the ring that keeps the hashes computed for it until then.
inline constexpr int kPrefetchDistance = 24;
inline constexpr std::size_t kHashRing = 32;
static_assert(kHashRing > kPrefetchDistance);

// The hashes (or other small values) of the elements from kHashRing back,
// by position.
template <typename V>
class Ring {
 public:
  void put(std::size_t at, V value) { values_.data()[at % kHashRing] = value; }
  [[nodiscard]] V at(std::size_t at) const { return values_.data()[at % kHashRing]; }

 private:
  std::array<V, kHashRing> values_{};
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PROBE_BUDGET_HPP_
