// dedup/testing/line_by_line.hpp
//
// Test and benchmark support: `remove_duplicates_line_by_line`, the
// duplicate-removal steps written out one comparison, one assignment and one
// position at a time. It defines the behaviour that `dedup::remove_duplicates`
// must keep (the comparisons and their order, the kept prefix, the vacated
// tail) and is the baseline it is measured against.

#ifndef DEDUP_TESTING_LINE_BY_LINE_HPP_
#define DEDUP_TESTING_LINE_BY_LINE_HPP_

#include "dedup/dedup.hpp"

namespace dedup::testing {

template <Deduplicable T>
void remove_duplicates_line_by_line(T* arr, int& length) {
  for (int i = 0; i < length; ++i) {
    int j = i + 1;
    while (j < length) {
      if (arr[i] == arr[j]) {
        for (int k = j; k < length - 1; ++k) {
          arr[k] = arr[k + 1];
        }
        --length;
      } else {
        ++j;
      }
    }
  }
}

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_LINE_BY_LINE_HPP_
