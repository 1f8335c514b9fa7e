// dedup/testing/dedup_reference.hpp
//
// Test and benchmark support: `reference_remove_duplicates`, a line-by-line
// transcription of the duplicate-removal steps, one comparison, one
// assignment and one position at a time. It defines the behaviour that
// `remove_duplicates` must keep (the comparisons and their order, the kept
// prefix, the vacated tail) and is the baseline it is measured against.

#ifndef DEDUP_TESTING_DEDUP_REFERENCE_HPP_
#define DEDUP_TESTING_DEDUP_REFERENCE_HPP_

#include "dedup/dedup.hpp"

template <Deduplicable T>
void reference_remove_duplicates(T* arr, int& length) {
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

#endif  // DEDUP_TESTING_DEDUP_REFERENCE_HPP_
