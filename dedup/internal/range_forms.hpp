// dedup/internal/range_forms.hpp
//
// `DEDUP_HAVE_RANGE_FORMS`: 1 where the range forms, which return
// std::ranges::subrange, are declared, else 0. clang++ before 16 checks the
// constraints of std::ranges::view_interface's members when libstdc++'s
// subrange is instantiated, before the class is complete, and rejects it
// (measured with clang++ 14 and libstdc++ 12: `std::ranges::subrange<int*>`
// itself does not compile), so with that pair only the pointer forms and
// erase_duplicates exist. libc++ and g++ are not affected.

#ifndef DEDUP_INTERNAL_RANGE_FORMS_HPP_
#define DEDUP_INTERNAL_RANGE_FORMS_HPP_

#include <version>

#if defined(__clang__) && __clang_major__ < 16 && defined(__GLIBCXX__)
#define DEDUP_HAVE_RANGE_FORMS 0
#else
#define DEDUP_HAVE_RANGE_FORMS 1
#endif

#endif  // DEDUP_INTERNAL_RANGE_FORMS_HPP_
