// dedup_parallel.hpp
//
// `dedup::remove_duplicates_hashed` with an execution policy, as the
// standard parallel algorithms take one: the range forms of
// dedup_hashed.hpp, on every core for large arrays of plain values. Needs
// oneTBB: link the `dedup_views::dedup_parallel` target (which links
// TBB::tbb), built where CMake finds TBB and the range forms exist.
//
//   dedup::remove_duplicates_hashed(policy, r)        as the range forms;
//   dedup::remove_duplicates_hashed(policy, r, hash)  return the vacated tail
//
// Measurements: docs/performance.md; its phases: docs/design.md.

#ifndef DEDUP_DEDUP_PARALLEL_HPP_
#define DEDUP_DEDUP_PARALLEL_HPP_

#include "dedup/internal/range_forms.hpp"

// The parallel forms are range forms: where those are missing (clang++
// before 16 with libstdc++, libc++ before 16), so are these, and the build
// offers no dedup_views::dedup_parallel target.
#if !DEDUP_HAVE_RANGE_FORMS
#error "dedup_parallel.hpp needs the range forms, which this compiler and library lack"
#endif

#if DEDUP_HAVE_RANGE_FORMS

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
// of `T` and `hash`, with the same failures; discarding the tail is warned
// of. With std::execution::par or par_unseq, a contiguous range of plain
// values of at least 2^17 elements is done by all of the machine's cores
// (oneTBB's tasks); any other policy, range, element type or a caller's
// hash, and smaller ranges, take the sequential routine, as do inputs with
// few distinct values (a partition of the hashes holding more than four
// times its share) and inputs whose table probes past the fair budget.
//
// Cost: O(n) work in expected time, spread over the cores. Scratch memory
// comes from `scratch`, asked and returned on the calling thread alone, so
// the resource need not be thread-safe: for ints at most 36 bytes per
// element, plus, up to 2^27 elements, about 2 MiB per worker thread at most
// (docs/design.md). When `scratch` throws std::bad_alloc, the sequential
// routine runs (and falls back as it does); no element is written before the
// last request.
//
// Requires what the range forms require. The floating-point environment is
// that of the calling thread: whether denormals compare as zero is read
// there, and the worker threads compare only bits.
//
//   std::vector<int> values = load();  // say 2^26 of them
//   auto tail = dedup::remove_duplicates_hashed(std::execution::par, values);
//   values.erase(tail.begin(), tail.end());
template <ExecutionPolicy Policy, DeduplicableRange R>
requires HashDeduplicable<std::ranges::range_value_t<R>>
[[nodiscard]] std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
    Policy&& policy, R&& r, memory_resource* scratch = internal::pmr::get_default_resource());

template <ExecutionPolicy Policy, DeduplicableRange R, HashFor<std::ranges::range_value_t<R>> Hash>
[[nodiscard]] std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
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

#endif  // DEDUP_HAVE_RANGE_FORMS

#endif  // DEDUP_DEDUP_PARALLEL_HPP_
