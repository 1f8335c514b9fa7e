// dedup/internal/range_forms.hpp
//
// `DEDUP_HAVE_RANGE_FORMS`: 1 where the range forms, which return
// std::ranges::subrange, are declared, else 0. clang++ before 16 checks the
// constraints of std::ranges::view_interface's members when libstdc++'s
// subrange is instantiated, before the class is complete, and rejects it
// (measured with clang++ 14 and libstdc++ 12: `std::ranges::subrange<int*>`
// itself does not compile), so with that pair only the pointer forms and
// erase_duplicates exist. libc++ before 16 has no std::ranges::subrange nor
// std::ranges::distance unless its incomplete ranges are enabled, and says
// so by leaving __cpp_lib_ranges undefined; there too, only those exist.
//
// `range_size(r)`: the size of a sized range in its difference type, which
// every standard library here offers.

#ifndef DEDUP_INTERNAL_RANGE_FORMS_HPP_
#define DEDUP_INTERNAL_RANGE_FORMS_HPP_

#include <version>

#include <ranges>

#if !defined(__cpp_lib_ranges) || \
    (defined(__clang__) && __clang_major__ < 16 && defined(__GLIBCXX__))
#define DEDUP_HAVE_RANGE_FORMS 0  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#else
#define DEDUP_HAVE_RANGE_FORMS 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif

namespace dedup::internal {

template <std::ranges::sized_range R>
std::ranges::range_difference_t<R> range_size(R&& r) {
  return static_cast<std::ranges::range_difference_t<R>>(std::ranges::size(r));
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_RANGE_FORMS_HPP_
