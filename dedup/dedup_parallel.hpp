// dedup_parallel.hpp
//
// `dedup::remove_duplicates_hashed` with an execution policy, as the
// standard parallel algorithms take one: the range forms of
// dedup_hashed.hpp, on every core for large arrays of plain values. Needs
// oneTBB: link the `dedup_views::dedup_parallel` target (which links
// TBB::tbb), built where CMake finds TBB.
//
//   dedup::remove_duplicates_hashed(policy, r)        as the range forms;
//   dedup::remove_duplicates_hashed(policy, r, hash)  return the vacated tail
//
// Example:
//
//   std::vector<int> values = load();  // say 2^26 of them
//   auto tail = dedup::remove_duplicates_hashed(std::execution::par, values);
//   values.erase(tail.begin(), tail.end());

#ifndef DEDUP_DEDUP_PARALLEL_HPP_
#define DEDUP_DEDUP_PARALLEL_HPP_

#include <execution>
#include <ranges>
#include <type_traits>

#include "dedup/dedup_hashed.hpp"
#include "dedup/internal/parallel_passes.hpp"

namespace dedup {

// `ExecutionPolicy<P>` holds for the standard execution policies
// (std::execution::seq, par, par_unseq, unseq).
template <typename P>
concept ExecutionPolicy = std::is_execution_policy_v<std::remove_cvref_t<P>>;

// remove_duplicates_hashed(policy, r), remove_duplicates_hashed(policy, r, hash)
//
// Leave `r` exactly as remove_duplicates_hashed(r) (and (r, hash)) leaves it,
// prefix and vacated tail, bit for bit, and return the tail, asking the same
// of `T` and `hash`. With std::execution::par or par_unseq, a contiguous
// range of plain values of at least 2^17 elements is done by all of the
// machine's cores (oneTBB's tasks); any other policy, range, element type
// or a caller's hash, and smaller ranges, take the sequential routine, as
// do inputs with few distinct values (where a partition of the hashes holds
// more than four times its share: the sequential routine is fast there)
// and inputs whose table probes past the fair budget (which the sequential
// routine then sorts).
//
// Cost: O(n) work in expected time, spread over the cores (measured on a
// 15-core machine: 2^26 ints took 0.185 of the sequential time all
// distinct and 0.152 half repeated; see the README). Scratch memory comes from
// `scratch`, asked and returned on the calling thread alone, so the
// resource need not be thread-safe: per element a key and three positions,
// per kept value three positions and two copies of the element (for ints,
// 16 and 20 bytes: at most 36 bytes per element), and per worker thread a
// table for the largest partition (up to 2^27 elements at most four times
// 2^15 keys and 1024 more, 1.7 MiB for ints; past that, where partitions
// stop at 4096, four times n / 4096 keys) and a bitmap of a block of positions (128 KiB at
// 2^26 elements). When `scratch` throws std::bad_alloc, the sequential
// routine runs (and falls back as it does); no element is written before
// the last request.
//
// Requires what the range forms require. The floating-point environment is
// that of the calling thread: whether denormals compare as zero is read
// there, and the worker threads compare only bits.
template <ExecutionPolicy Policy, DeduplicableRange R>
requires HashDeduplicable<std::ranges::range_value_t<R>> std::ranges::borrowed_subrange_t<R>
remove_duplicates_hashed(Policy&& policy, R&& r,
                         memory_resource* scratch = internal::pmr::get_default_resource());

template <ExecutionPolicy Policy, DeduplicableRange R, HashFor<std::ranges::range_value_t<R>> Hash>
std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
    Policy&& policy, R&& r, const Hash& hash,
    memory_resource* scratch = internal::pmr::get_default_resource());

template <ExecutionPolicy Policy, DeduplicableRange R>
requires HashDeduplicable<std::ranges::range_value_t<R>> std::ranges::borrowed_subrange_t<R>
remove_duplicates_hashed(Policy&& /*policy*/, R&& r, memory_resource* scratch) {
  using T = std::ranges::range_value_t<R>;
  return internal::tail_after(r, internal::remove_range_maybe_parallel<std::remove_cvref_t<Policy>>(
                                     r, internal::DefaultHash<T>{}, scratch));
}

template <ExecutionPolicy Policy, DeduplicableRange R, HashFor<std::ranges::range_value_t<R>> Hash>
std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(Policy&& /*policy*/, R&& r,
                                                             const Hash& hash,
                                                             memory_resource* scratch) {
  return internal::tail_after(r, internal::remove_range_hashed(r, hash, scratch));
}

}  // namespace dedup

#endif  // DEDUP_DEDUP_PARALLEL_HPP_
