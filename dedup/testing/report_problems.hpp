// dedup/testing/report_problems.hpp
//
// Test-only: `report_problems(problems)`, which fails the running test with
// the first few of a check's problems in full and a count of the rest, so
// that a check over thousands of cases stays readable when it breaks.

#ifndef DEDUP_TESTING_REPORT_PROBLEMS_HPP_
#define DEDUP_TESTING_REPORT_PROBLEMS_HPP_

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace dedup::testing {

inline void report_problems(const std::vector<std::string>& problems) {
  constexpr std::size_t kShown = 4;
  for (std::size_t i = 0; i < problems.size() && i < kShown; ++i) {
    ADD_FAILURE() << problems[i];
  }
  if (problems.size() > kShown) {
    ADD_FAILURE() << "and " << problems.size() - kShown << " more like them";
  }
}

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_REPORT_PROBLEMS_HPP_
