// printed.hpp
//
// Test-only: what a view's `print` writes to std::cout.

#ifndef VIEWS_TESTING_PRINTED_HPP_
#define VIEWS_TESTING_PRINTED_HPP_

#include <iostream>
#include <sstream>
#include <string>

#include "views/view.hpp"

namespace views_testing {

// Calls `view.print()` with std::cout redirected and returns what it wrote.
inline std::string printed(View& view) {
  std::ostringstream captured;
  std::streambuf* const original = std::cout.rdbuf(captured.rdbuf());
  view.print();  // raises nothing
  std::cout.rdbuf(original);
  return captured.str();
}

}  // namespace views_testing

#endif  // VIEWS_TESTING_PRINTED_HPP_
