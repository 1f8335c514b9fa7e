// remove_duplicates_hashed and erase_duplicates when an element operation
// (the hash, ==, a copy or move assignment) or the scratch resource throws:
// every form, on strings, a string type that throws, and a counting type that
// throws and catches leaks and double destruction, at sizes that take the
// hashed path, one of them past the general table's first 1024 keys.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <deque>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/dedup_hashed.hpp"
#include "dedup/testing/report_problems.hpp"
#include "dedup/testing/throwing_elements.hpp"

namespace {

using dedup::memory_resource;
using dedup::internal::kHashedThreshold;
using dedup::testing::CallersHash;
using dedup::testing::Counted;
using dedup::testing::Form;
using dedup::testing::report_problems;
using dedup::testing::Word;

// The element of identity `id`: every third a string past the small-string
// buffer, so that moves and copies of both kinds of string are made.
template <typename T>
T element(int id) {
  if constexpr (std::is_same_v<T, Counted>) {
    return Counted(id);
  } else {
    std::string text =
        (id % 3 == 0 ? std::string(24, 'x') : std::string()) + "w" + std::to_string(id);
    if constexpr (std::is_same_v<T, Word>) {
      return Word(std::move(text));
    } else {
      return text;
    }
  }
}

struct Shape {
  int size;
  int distinct;  // identities drawn from
  bool grows;    // keeps more values than the general table's first 1024 keys
};

// Sizes that take the hashed path: just past the threshold, a few hundred
// (one value, all distinct, a third), and 5000 drawn from 2500 identities,
// which keep about 2160 values and so grow the general table twice.
constexpr std::array<Shape, 5> kShapes = {
    {{40, 20, false}, {300, 1, false}, {300, 300, false}, {300, 100, false}, {5000, 2500, true}}};
static_assert(kShapes[0].size > kHashedThreshold);

// A refused request falls back to a quadratic routine: fewer sizes, the
// smallest that grows the table among them (past 2730 elements it starts at
// 1024 keys, and 2800 drawn from 1400 identities keep about 1220 values).
constexpr std::array<Shape, 3> kFallbackShapes = {
    {{40, 20, false}, {300, 100, false}, {2800, 1400, true}}};

template <typename T>
std::vector<T> make_input(const Shape& shape) {
  std::mt19937 random(static_cast<std::mt19937::result_type>(shape.size * 31 + shape.distinct));
  std::uniform_int_distribution<int> pick(0, shape.distinct - 1);
  std::vector<T> input;
  input.reserve(static_cast<std::size_t>(shape.size));
  for (int i = 0; i < shape.size; ++i) {
    input.push_back(element<T>(shape.distinct == shape.size ? i : pick(random)));
  }
  return input;
}

// Runs `call` on a std::deque of the elements of `values`, and puts them back
// (by construction, not assignment), whether it throws or not.
template <typename T, typename Call>
void on_deque(std::vector<T>& values, Call call) {
  std::deque<T> c(values.begin(), values.end());
  try {
    call(c);
  } catch (...) {
    values = std::vector<T>(c.begin(), c.end());
    throw;
  }
  values = std::vector<T>(c.begin(), c.end());
}

// Every sequential form: the pointer form, the range forms on a vector
// (through a pointer) and a deque (through its iterators), and
// erase_duplicates on both.
template <typename T>
std::vector<Form<T>> forms() {
  std::vector<Form<T>> all;
  all.push_back({"remove_duplicates_hashed(arr, length)", false,
                 [](std::vector<T>& values, int& length, memory_resource* scratch) {
                   dedup::remove_duplicates_hashed(values.data(), length, scratch);
                 }});
#if DEDUP_HAVE_RANGE_FORMS
  all.push_back({"remove_duplicates_hashed(r)", false,
                 [](std::vector<T>& values, int& length, memory_resource* scratch) {
                   const auto tail = dedup::remove_duplicates_hashed(values, scratch);
                   length = static_cast<int>(tail.begin() - values.begin());
                 }});
  all.push_back({"remove_duplicates_hashed(r, hash)", false,
                 [](std::vector<T>& values, int& length, memory_resource* scratch) {
                   const auto tail =
                       dedup::remove_duplicates_hashed(values, CallersHash{}, scratch);
                   length = static_cast<int>(tail.begin() - values.begin());
                 }});
  all.push_back({"remove_duplicates_hashed(deque)", false,
                 [](std::vector<T>& values, int& length, memory_resource* scratch) {
                   on_deque(values, [&](std::deque<T>& c) {
                     const auto tail = dedup::remove_duplicates_hashed(c, scratch);
                     length = static_cast<int>(tail.begin() - c.begin());
                   });
                 }});
#endif
  all.push_back({"erase_duplicates(c)", true,
                 [](std::vector<T>& values, int& length, memory_resource* scratch) {
                   const std::size_t size = values.size();
                   const std::size_t erased = dedup::erase_duplicates(values, scratch);
                   length = static_cast<int>(size - erased);
                 }});
  all.push_back({"erase_duplicates(deque, hash)", true,
                 [](std::vector<T>& values, int& length, memory_resource* scratch) {
                   on_deque(values, [&](std::deque<T>& c) {
                     const std::size_t size = c.size();
                     const std::size_t erased = dedup::erase_duplicates(c, CallersHash{}, scratch);
                     length = static_cast<int>(size - erased);
                   });
                 }});
  return all;
}

// Runs `check` on every form, on an input of each of `shapes`, and reports
// what it finds.
template <typename T, std::size_t kShapeCount, typename Check>
void check_every_form(const std::array<Shape, kShapeCount>& shapes, Check check) {
  for (const Shape& shape : shapes) {
    const dedup::testing::Case<T> c(make_input<T>(shape));
    if (shape.grows) {
      EXPECT_GT(c.length, 1024) << shape.size << " elements keep too few values to grow the table";
    }
    for (const Form<T>& form : forms<T>()) {
      report_problems(check(c, form));
    }
  }
}

template <typename T>
class ThrowingElementTest : public ::testing::Test {};

using ElementTypes = ::testing::Types<Word, Counted, std::string>;
TYPED_TEST_SUITE(ThrowingElementTest, ElementTypes);

// A fault of the hash or == passes through with the array exactly as given;
// of an assignment, with every element valid; of either kind, std::bad_alloc
// included, with the length (or the container's size) as given, nothing
// leaked or destroyed twice, and no fallback. Without a fault, the
// line-by-line result. (std::string has faults only in a caller's hash.)
TYPED_TEST(ThrowingElementTest, ElementFaultsPassThroughAndLeaveValidElements) {
  using T = TypeParam;
  check_every_form<T>(kShapes, &dedup::testing::element_fault_problems<T>);
}

// Each request refused with std::bad_alloc in turn, the growth of the table
// among them: the line-by-line result, nothing thrown, every block returned.
TYPED_TEST(ThrowingElementTest, RefusedRequestsGiveTheLineByLineResult) {
  using T = TypeParam;
  check_every_form<T>(kFallbackShapes, &dedup::testing::refused_request_problems<T>);
}

// Each request failing with another exception in turn, the growth of the
// table among them: it passes through, with the array and the length as
// given, every block returned.
TYPED_TEST(ThrowingElementTest, OtherResourceFailuresPassThroughUntouched) {
  using T = TypeParam;
  check_every_form<T>(kShapes, &dedup::testing::resource_error_problems<T>);
}

// Where the in-place routine does the work, below the threshold or after
// the first request is refused, a fault of `==` or an assignment passes
// through with the length as given too, whichever operation it hits.
TEST(ThrowingElements, InPlaceFaultsLeaveTheLengthAsGiven) {
  using dedup::testing::Faults;
  using dedup::testing::Operation;
  using dedup::testing::RecordingResource;
  using dedup::testing::Thrown;
  struct Case {
    const char* what;
    int size;
    int refuse;  // the request refused, 0 for none
  };
  for (const Case c : {Case{"below the threshold", kHashedThreshold - 1, 0},
                       Case{"first request refused", 200, 1}}) {
    std::vector<Word> input;
    input.reserve(static_cast<std::size_t>(c.size));
    for (int i = 0; i < c.size; ++i) {
      input.emplace_back(std::to_string(i % 7));
    }
    for (const Operation operation : {Operation::kEquals, Operation::kCopyAssign}) {
      for (const long call : {1L, 5L, 40L}) {
        SCOPED_TRACE(std::string(c.what) + ", call " + std::to_string(call) + " of " +
                     dedup::testing::name(operation) + " throws");
        std::vector<Word> values = input;
        int length = c.size;
        RecordingResource scratch(c.refuse);
        Faults::reset();
        Faults::arm(operation, call, Thrown::kRuntimeError);
        EXPECT_THROW(dedup::remove_duplicates_hashed(values.data(), length, &scratch),
                     std::runtime_error);
        EXPECT_EQ(length, c.size);
        Faults::reset();
      }
    }
  }
}

}  // namespace
