// dedup/internal/attributes.hpp
//
// Internal: `DEDUP_INTERNAL_HOT`, for the small functions of a lookup's
// inner loop: inlined into it whatever the compiler's size heuristics say,
// as one loop keeps its counters in registers and a call per element does
// not.

#ifndef DEDUP_INTERNAL_ATTRIBUTES_HPP_
#define DEDUP_INTERNAL_ATTRIBUTES_HPP_

#if defined(__GNUC__) || defined(__clang__)
#define DEDUP_INTERNAL_HOT [[gnu::always_inline]] inline  // NOLINT(cppcoreguidelines-macro-usage)
#else
#define DEDUP_INTERNAL_HOT inline  // NOLINT(cppcoreguidelines-macro-usage)
#endif

#endif  // DEDUP_INTERNAL_ATTRIBUTES_HPP_
