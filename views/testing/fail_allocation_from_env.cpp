// Test-only: with allocation_injector.cpp, makes a program's k-th allocation
// fail, k being the value of the environment variable FAIL_ALLOCATION. The
// count starts before main, after the standard library is set up.

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "views/testing/allocation_injector.hpp"

namespace {

[[maybe_unused]] const bool armed = [] {
  const char* value = std::getenv("FAIL_ALLOCATION");  // NOLINT(concurrency-mt-unsafe): before main
  if (value == nullptr) {
    return false;
  }
  const std::string_view text(value);
  int failAt = 0;
  std::from_chars(text.data(), text.data() + text.size(), failAt);
  views::testing::start(failAt);
  return true;
}();

}  // namespace
