// dedup_parallel.hpp
//
// `dedup::remove_duplicates_hashed` and `dedup::erase_duplicates` with an
// execution policy, as the standard parallel algorithms take one: the range
// and container forms of dedup_hashed.hpp, on every core for large ranges of
// every element type. Needs oneTBB: link the `dedup_views::dedup_parallel`
// target (which links TBB::tbb), built where CMake finds TBB and the range
// forms exist.
//
//   dedup::remove_duplicates_hashed(policy, r)        as the range forms;
//   dedup::remove_duplicates_hashed(policy, r, hash)  return the vacated tail
//   dedup::erase_duplicates(policy, c)                as the container forms;
//   dedup::erase_duplicates(policy, c, hash)          return how many erased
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
#include "dedup/internal/parallel_routines.hpp"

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
// of. With std::execution::par or par_unseq, the work is done by all of the
// threads of the calling thread's oneTBB arena: for plain values in a
// contiguous range of at least 2^19 elements, and for every other element
// type that can be copy-constructed and assigned from a const element,
// move-constructed and swapped (strings, string views, pairs, a user's
// type), with the library's hash or the caller's, in any range of at least
// 2^18, where 8 threads or more are at work; with 2 to 7, for plain values
// from 2^22 elements; never on one. Elsewhere, and for any other policy,
// range or type, the sequential routine runs (measured faster there), as it
// does for inputs with few distinct values (fewer than half of the
// partitions of the hashes hold any, or the ones past four times their
// share hold half of them) and inputs whose table probes past the fair
// budget.
//
// Cost: O(n) work in expected time, spread over the cores: each element
// hashed once, `==` called within a partition of equal hashes, as in the
// sequential routine. Elements that are not plain values are taken out into
// scratch before the writes: each kept value moved there and back, and a
// copy of each of the few elements the tail is filled with. Scratch memory
// comes from `scratch`, asked and returned on the calling thread alone, so
// the resource need not be thread-safe: for ints at most 36 bytes per
// element; for other types the larger of 20 bytes per element (36 for
// standard strings) and 12 per element with 16 and sizeof(T) per kept value
// (and sizeof(T) per filler of the tail), plus, up to 2^27 elements, about
// 2 MiB per worker thread at most (docs/design.md). When `scratch` throws
// std::bad_alloc, the sequential routine runs (and falls back as it does);
// no element is written before the last request. The hash, `==`, copies,
// moves and swaps run on the worker threads, each on elements no other task
// touches at the time, but for the copies of the few fillers of the tail,
// which are made from const elements, two or more tasks at once. They may
// run tasks of their own on oneTBB. An exception from one of them passes
// through as the sequential forms say: from the hash or `==` with `r` as
// given, from a copy, a move or a swap with every element a valid object.
//
// Requires what the range forms require. The floating-point environment is
// that of the calling thread: whether denormals compare as zero is read
// there, and the worker threads compare only bits of plain values.
//
//   std::vector<std::string> words = load();  // say 2^22 of them
//   auto tail = dedup::remove_duplicates_hashed(std::execution::par, words);
//   words.erase(tail.begin(), tail.end());
template <ExecutionPolicy Policy, DeduplicableRange R>
requires HashDeduplicable<std::ranges::range_value_t<R>>
[[nodiscard]] std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
    Policy&& policy, R&& r, memory_resource* scratch = internal::pmr::get_default_resource());

template <ExecutionPolicy Policy, DeduplicableRange R, HashFor<std::ranges::range_value_t<R>> Hash>
[[nodiscard]] std::ranges::borrowed_subrange_t<R> remove_duplicates_hashed(
    Policy&& policy, R&& r, const Hash& hash,
    memory_resource* scratch = internal::pmr::get_default_resource());

// erase_duplicates(policy, c), erase_duplicates(policy, c, hash)
//
// Leave `c` as erase_duplicates(c) (and (c, hash)) leaves it and return how
// many elements were erased, with the same requirements and failures; on
// every core as remove_duplicates_hashed(policy, r) is, with no tail built:
// no fillers, and no counts kept.
//
//   dedup::erase_duplicates(std::execution::par, words);
template <ExecutionPolicy Policy, ErasableRange C>
std::size_t erase_duplicates(Policy&& policy, C& c,
                             memory_resource* scratch = internal::pmr::get_default_resource());

template <ExecutionPolicy Policy, ErasableRange C, HashFor<std::ranges::range_value_t<C>> Hash>
std::size_t erase_duplicates(Policy&& policy, C& c, const Hash& hash,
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
  return internal::tail_after(
      r, internal::remove_range_maybe_parallel<std::remove_cvref_t<Policy>>(r, hash, scratch));
}

template <ExecutionPolicy Policy, ErasableRange C>
std::size_t erase_duplicates(Policy&& policy, C& c, memory_resource* scratch) {
  using T = std::ranges::range_value_t<C>;
  if constexpr (HashDeduplicable<T>) {
    return internal::erase_after(c,
                                 internal::remove_range_maybe_parallel<std::remove_cvref_t<Policy>,
                                                                       internal::Leave::kPrefix>(
                                     c, internal::DefaultHash<T>{}, scratch));
  } else {
    static_cast<void>(policy);
    return erase_duplicates(c, scratch);
  }
}

template <ExecutionPolicy Policy, ErasableRange C, HashFor<std::ranges::range_value_t<C>> Hash>
std::size_t erase_duplicates(Policy&& /*policy*/, C& c, const Hash& hash,
                             memory_resource* scratch) {
  return internal::erase_after(
      c,
      internal::remove_range_maybe_parallel<std::remove_cvref_t<Policy>, internal::Leave::kPrefix>(
          c, hash, scratch));
}

}  // namespace dedup

#endif  // DEDUP_HAVE_RANGE_FORMS

#endif  // DEDUP_DEDUP_PARALLEL_HPP_
