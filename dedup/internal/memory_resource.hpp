// dedup/internal/memory_resource.hpp
//
// Internal: `dedup::internal::pmr`, the polymorphic memory resources of the
// standard library in use: `std::pmr`, or, in one that does not have
// <memory_resource> yet (libc++ before 16), the Library Fundamentals TS
// version `std::experimental::pmr`, which links with -lc++experimental (the
// dedup_views::dedup target adds it). DEDUP_INTERNAL_STD_PMR says which.

#ifndef DEDUP_INTERNAL_MEMORY_RESOURCE_HPP_
#define DEDUP_INTERNAL_MEMORY_RESOURCE_HPP_

#if __has_include(<memory_resource>)
#include <memory_resource>
#define DEDUP_INTERNAL_STD_PMR 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
namespace dedup::internal {
namespace pmr = std::pmr;
}  // namespace dedup::internal
#else
#include <experimental/memory_resource>
#define DEDUP_INTERNAL_STD_PMR 0  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
namespace dedup::internal {
namespace pmr = std::experimental::pmr;
}  // namespace dedup::internal
#endif

#endif  // DEDUP_INTERNAL_MEMORY_RESOURCE_HPP_
