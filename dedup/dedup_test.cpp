/*
 * Checks the pointer form of `remove_duplicates` in three ways: against hand-written tables,
 * against a line-by-line reference routine on the same inputs, and at compile time for which
 * element types it accepts. Instrumented elements make the otherwise invisible work observable:
 * one kind logs comparisons and assignments into a log shared by its array, another throws after a
 * set number of operations. The array is compared over its whole original size, so the leftovers
 * behind the reduced length are part of the expected result. The reference needs its own copy of
 * the input, made before either routine runs, because both rewrite the array in place. The last
 * test covers the equality of `Point`, on which removing duplicate points relies.
 */
#include "dedup/dedup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dedup/testing/line_by_line.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using dedup::Point;
using dedup::testing::remove_duplicates_line_by_line;

using Positions = std::pair<int, int>;

// What the probes of one array have seen.
struct ProbeLog {
  // Raw addresses in the order the comparisons ran. They mean something only while the array they
  // point into is alive; `ProbeArray::position` turns them into indices.
  std::vector<std::pair<const void*, const void*>> comparisons;
  int assignments = 0;
};

// An element that logs every comparison by the addresses of its two operands
// and counts copy assignments. It can be neither default-constructed, nor
// copy-constructed, nor moved, so a routine that compiles with it gets by
// with `==` and copy assignment alone.
class Probe {
 public:
  // The log is borrowed: it must outlive the probe and stay at the same address.
  Probe(int value, ProbeLog& log) : value_(value), log_(&log) {}
  Probe(const Probe&) = delete;
  Probe(Probe&&) = delete;
  Probe& operator=(Probe&&) = delete;
  ~Probe() = default;

  // Copying the value is safe on itself, and a self-assignment is an
  // assignment like any other for the count.
  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp)
  Probe& operator=(const Probe& other) {
    // Only the value is taken over. `log_` stays as it was, so a probe keeps reporting to the log
    // it was built with.
    value_ = other.value_;
    ++log_->assignments;
    return *this;
  }

  bool operator==(const Probe& other) const {
    // Logged before the result is known, left operand first, so unequal pairs appear too and
    // swapped operands would give a different log.
    log_->comparisons.emplace_back(this, &other);
    return value_ == other.value_;
  }

  // Reads the value without touching the log, so checking an array does not change what it
  // recorded.
  [[nodiscard]] int value() const { return value_; }

 private:
  int value_;
  ProbeLog* log_;
};

// A contiguous array of probes built in place from `values`, with the log
// read back by array position.
class ProbeArray {
 public:
  // Members are initialised in declaration order, so `allocator_` and `size_` must stay declared
  // above `data_`, whose initialiser uses both. A `std::vector<Probe>` could not be filled this
  // way, since inserting elements one by one needs them to be movable.
  explicit ProbeArray(const std::vector<int>& values)
      : size_(values.size()), data_(allocator_.allocate(size_)) {
    for (std::size_t i = 0; i < size_; ++i) {
      std::construct_at(data_ + i, values[i], log_);
    }
  }
  // The probes hold a pointer to this object's `log_`, and the destructor frees `data_`. A
  // memberwise copy would log into the old object and free the block twice, hence no copies or
  // moves.
  ProbeArray(const ProbeArray&) = delete;
  ProbeArray& operator=(const ProbeArray&) = delete;
  ProbeArray(ProbeArray&&) = delete;
  ProbeArray& operator=(ProbeArray&&) = delete;
  ~ProbeArray() {
    // Raw storage from the allocator knows nothing of its elements: they are destroyed first, then
    // the block is returned with the same count it was allocated with.
    std::destroy_n(data_, size_);
    allocator_.deallocate(data_, size_);
  }

  [[nodiscard]] Probe* data() { return data_; }

  // Covers all `size_` slots, not just the kept ones, so the tail behind the new length can be
  // checked as well.
  [[nodiscard]] std::vector<int> values() const {
    std::vector<int> result;
    for (std::size_t i = 0; i < size_; ++i) {
      result.push_back(data_[i].value());
    }
    return result;
  }

  // Each comparison as (position of the left operand, position of the right).
  [[nodiscard]] std::vector<Positions> comparisons() const {
    std::vector<Positions> result;
    for (const auto& [left, right] : log_.comparisons) {
      result.emplace_back(position(left), position(right));
    }
    return result;
  }

  [[nodiscard]] int assignments() const { return log_.assignments; }

 private:
  // The subtraction is defined only for addresses inside this array. A comparison with a temporary
  // copy of an element would have no valid position; `Probe` cannot be copy-constructed, which
  // rules such copies out.
  [[nodiscard]] int position(const void* element) const {
    return static_cast<int>(static_cast<const Probe*>(element) - data_);
  }

  ProbeLog log_;
  std::allocator<Probe> allocator_;
  std::size_t size_;
  Probe* data_;
};

// Accepted exactly when `remove_duplicates` can be called on a `T*`.
template <typename T>
concept CanRemoveDuplicates = requires(T* arr, int& length) {
  // Looks only at the declaration and its constraints, not at the body. The negative assertions
  // below therefore hold only if the routine rejects a type up front; an error inside its body
  // would stop the build instead of giving false.
  dedup::remove_duplicates(arr, length);
};

// Assignable, so the missing `==` is the one reason left to reject it.
struct NoEquality {};

// The const member removes the copy assignment.
struct NoAssignment {
  // Equality is defaulted and works, so a rejection can come only from the missing assignment.
  const int value = 0;
  bool operator==(const NoAssignment&) const = default;
};

// Has an `==` that can be called, but its void result cannot be tested in a condition: asking
// merely whether `a == b` compiles would let it through.
struct EqualityWithoutTruthValue {
  void operator==(const EqualityWithoutTruthValue& /*other*/) const {}
};

// Element types that ask no more than the routine uses: `==` on two
// non-const elements with a result that is only testable as a truth value,
// and assignment from a non-const element.
struct NonConstMemberEquality {
  int value;
  // NOLINTNEXTLINE(readability-make-member-function-const): non-const on purpose
  bool operator==(NonConstMemberEquality& other) { return value == other.value; }
};

struct FreeNonConstEquality {
  int value;
};
// A free function, found through its arguments' namespace when called from inside `dedup`. Neither
// a const element nor a temporary binds to its parameters.
bool operator==(FreeNonConstEquality& a, FreeNonConstEquality& b) { return a.value == b.value; }

// Converts in a condition or under `!`, but not where a bool is initialised by `=` or returned, so
// code that stores the result of `==` in a bool this way does not compile.
struct ExplicitTruth {
  bool result;
  explicit operator bool() const { return result; }
};
struct ExplicitTruthEquality {
  int value;
  ExplicitTruth operator==(const ExplicitTruthEquality& other) const {
    return ExplicitTruth{value == other.value};
  }
};

// Assignment takes a non-const source, so assigning from a const reference or a temporary fails to
// compile. The copy constructor still accepts const, which the test helper needs to fill and copy
// its vectors.
struct NonConstAssignment {
  int value;
  explicit NonConstAssignment(int v) : value(v) {}
  NonConstAssignment(const NonConstAssignment& other) = default;
  // NOLINTNEXTLINE(cppcoreguidelines-c-copy-assignment-signature,misc-unconventional-assign-operator)
  NonConstAssignment& operator=(NonConstAssignment& other) = default;
  ~NonConstAssignment() = default;
  bool operator==(const NonConstAssignment& other) const = default;
};

static_assert(CanRemoveDuplicates<int>);
static_assert(CanRemoveDuplicates<NonConstMemberEquality>);
static_assert(CanRemoveDuplicates<FreeNonConstEquality>);
static_assert(CanRemoveDuplicates<ExplicitTruthEquality>);
static_assert(CanRemoveDuplicates<NonConstAssignment>);
static_assert(CanRemoveDuplicates<Point<int>>);
static_assert(CanRemoveDuplicates<Probe>);
static_assert(!CanRemoveDuplicates<NoEquality>);
static_assert(!CanRemoveDuplicates<NoAssignment>);
static_assert(!CanRemoveDuplicates<EqualityWithoutTruthValue>);
// Comparable but not writable: the shift has to assign to elements.
static_assert(!CanRemoveDuplicates<const int>);
// Pins that points have no default constructor, so a routine that accepts them cannot rely on
// default-constructing a spare element.
static_assert(!std::is_default_constructible_v<Point<int>>);

TEST(RemoveDuplicates, KeepsFirstOccurrencesAndLeavesTheShiftedTail) {
  struct Case {
    std::vector<int> input;
    int expectedLength;
    // The full array after the call, including what lies behind `expectedLength`.
    std::vector<int> expectedArray;
  };
  // The tail follows from shifting one place per removal. For {1, 1, 1, 2, 2, 3, 1}, the first two
  // removals give {1, 2, 2, 3, 1, 1, 1} with length 5. The 1 at position 4 is then the last in
  // range, so dropping it moves nothing and leaves length 4. Removing the second 2 pulls the 3
  // forward: {1, 2, 3, 3, 1, 1, 1} with length 3.
  const auto cases = std::to_array<Case>({
      {{}, 0, {}},
      {{7}, 1, {7}},
      {{3, 1, 2}, 3, {3, 1, 2}},
      {{1, 1, 2, 4}, 3, {1, 2, 4, 4}},
      {{5, 5, 5, 5, 5}, 1, {5, 5, 5, 5, 5}},
      {{1, 2, 2, 2, 3}, 3, {1, 2, 3, 3, 3}},
      {{1, 2, 1, 2}, 2, {1, 2, 2, 2}},
      {{1, 1, 1, 2, 2, 3, 1}, 3, {1, 2, 3, 3, 1, 1, 1}},
      {{4, 3, 4, 2, 3, 1}, 4, {4, 3, 2, 1, 1, 1}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));

    std::vector<int> ints = c.input;
    int intLength = static_cast<int>(ints.size());
    dedup::remove_duplicates(ints.data(), intLength);
    EXPECT_EQ(intLength, c.expectedLength);
    EXPECT_THAT(ints, ElementsAreArray(c.expectedArray));

    // The same case on a class type with its own `==` and assignment, since plain ints take a
    // separate path through the routine.
    ProbeArray probes(c.input);
    int probeLength = static_cast<int>(c.input.size());
    dedup::remove_duplicates(probes.data(), probeLength);
    EXPECT_EQ(probeLength, c.expectedLength);
    EXPECT_THAT(probes.values(), ElementsAreArray(c.expectedArray));
  }
}

// `T` must be constructible as `T{int}` and have a readable `value`. The expected result comes
// from the reference routine, so the inputs need no tables.
template <typename T>
void expect_line_by_line_result(const std::vector<std::vector<int>>& inputs) {
  for (const std::vector<int>& input : inputs) {
    SCOPED_TRACE(::testing::PrintToString(input));
    std::vector<T> library;
    library.reserve(input.size());
    for (const int value : input) {
      library.emplace_back(T{value});
    }
    std::vector<T> reference = library;
    int libraryLength = static_cast<int>(input.size());
    int referenceLength = libraryLength;
    dedup::remove_duplicates(library.data(), libraryLength);
    remove_duplicates_line_by_line(reference.data(), referenceLength);
    EXPECT_EQ(libraryLength, referenceLength);
    // Results are compared as ints because `T` itself may not allow it: comparing two vectors with
    // `==` compares const elements, which an `==` on non-const operands refuses.
    const auto values = [](const std::vector<T>& elements) {
      std::vector<int> result;
      result.reserve(elements.size());
      for (const T& element : elements) {
        result.push_back(element.value);
      }
      return result;
    };
    EXPECT_EQ(values(library), values(reference));
  }
}

TEST(RemoveDuplicates, AcceptsTypesWithNonConstOrExplicitOperations) {
  const std::vector<std::vector<int>> inputs = {
      {}, {1, 1, 2, 4}, {5, 5, 5}, {1, 1, 1, 2, 2, 3, 1}, {4, 3, 4, 2, 3, 1}};
  {
    // Each block limits its trace to one type, so a failure names only the type that caused it.
    SCOPED_TRACE("non-const member ==");
    expect_line_by_line_result<NonConstMemberEquality>(inputs);
  }
  {
    SCOPED_TRACE("free == on non-const references");
    expect_line_by_line_result<FreeNonConstEquality>(inputs);
  }
  {
    SCOPED_TRACE("== with an explicit truth value");
    expect_line_by_line_result<ExplicitTruthEquality>(inputs);
  }
  {
    SCOPED_TRACE("assignment from a non-const element");
    expect_line_by_line_result<NonConstAssignment>(inputs);
  }
}

TEST(RemoveDuplicates, ComparesEachElementWithTheLaterOnesInOrder) {
  struct Case {
    std::vector<int> input;
    std::vector<Positions> expectedComparisons;
    int expectedAssignments;
  };
  // Pairs are positions at the time of the comparison, not original indices. In {1, 2, 1, 2}, {0,
  // 2} appears twice: the first finds the second 1, one assignment moves the last 2 into position
  // 2, and the second compares that 2. Then {1, 2} finds it equal to position 1, and as the last
  // in range it is dropped without a write.
  const auto cases = std::to_array<Case>({
      // A removal compares the element that moved into the gap next.
      {{1, 1, 2, 4}, {{0, 1}, {0, 1}, {0, 2}, {1, 2}}, 2},
      // j stays at 1; the tail moves 3, 2, 1 and 0 places.
      {{5, 5, 5, 5, 5}, {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, 6},
      // n distinct elements: n(n-1)/2 comparisons, nothing written.
      {{1, 2, 3, 4}, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}, 0},
      // Removing the last element of the range moves nothing.
      {{1, 2, 1, 2}, {{0, 1}, {0, 2}, {0, 2}, {1, 2}}, 1},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    ProbeArray probes(c.input);
    int length = static_cast<int>(c.input.size());
    dedup::remove_duplicates(probes.data(), length);
    EXPECT_THAT(probes.comparisons(), ElementsAreArray(c.expectedComparisons));
    EXPECT_EQ(probes.assignments(), c.expectedAssignments);
  }
}

TEST(RemoveDuplicates, TouchesNothingAtOrBeyondTheGivenLength) {
  // Position 3 holds another 1, a duplicate that must survive because it lies outside the length
  // of 2. A shift reading one element too far would copy the 2 into position 1 and show up as an
  // assignment.
  ProbeArray probes({1, 1, 2, 1});
  int length = 2;
  dedup::remove_duplicates(probes.data(), length);
  EXPECT_EQ(length, 1);
  EXPECT_THAT(probes.comparisons(), ElementsAre(Positions{0, 1}));
  EXPECT_EQ(probes.assignments(), 0);
  EXPECT_THAT(probes.values(), ElementsAre(1, 1, 2, 1));
}

TEST(RemoveDuplicates, LengthOfZeroOrLessTouchesNothing) {
  // A negative length comes back unchanged rather than clamped to 0. INT_MIN catches arithmetic
  // done before the check: `length - 1` would overflow there. The two equal elements ensure that a
  // loop that ran anyway would leave a trace.
  for (const int given : {0, -1, INT_MIN}) {
    SCOPED_TRACE(given);
    ProbeArray probes({1, 1});
    int length = given;
    dedup::remove_duplicates(probes.data(), length);
    EXPECT_EQ(length, given);
    EXPECT_THAT(probes.comparisons(), IsEmpty());
    EXPECT_EQ(probes.assignments(), 0);
    EXPECT_THAT(probes.values(), ElementsAre(1, 1));
  }
}

TEST(RemoveDuplicates, PointsKeepTheirFirstOccurrences) {
  std::array<Point<int>, 3> points = {Point<int>(1, 2), Point<int>(3, 3), Point<int>(1, 2)};
  int length = 3;
  dedup::remove_duplicates(points.data(), length);
  EXPECT_EQ(length, 2);
  EXPECT_TRUE(points[0] == Point<int>(1, 2));
  EXPECT_TRUE(points[1] == Point<int>(3, 3));
  // The duplicate was last in range, so nothing was shifted and the old point still stands behind
  // the new length.
  EXPECT_TRUE(points[2] == Point<int>(1, 2));
}

TEST(RemoveDuplicates, MatchesTheLineByLineRoutineComparisonForComparison) {
  // A fixed seed repeats the run on a given standard library. Another library may produce other
  // arrays, because the standard fixes the engine's output but not the distribution's mapping.
  std::mt19937 random(20261231);
  for (int round = 0; round < 3000; ++round) {
    const int size = std::uniform_int_distribution<int>(0, 64)(random);
    // At most 8 distinct values in up to 64 places: from 9 elements on, an array must contain a
    // duplicate.
    const int distinct = std::uniform_int_distribution<int>(1, 8)(random);
    std::uniform_int_distribution<int> value(1, distinct);
    std::vector<int> input(static_cast<std::size_t>(size));
    for (int& element : input) {
      element = value(random);
    }
    SCOPED_TRACE(::testing::PrintToString(input));

    ProbeArray fast(input);
    ProbeArray reference(input);
    int fastLength = size;
    int referenceLength = size;
    dedup::remove_duplicates(fast.data(), fastLength);
    remove_duplicates_line_by_line(reference.data(), referenceLength);
    // Assertions that end the test, so a mismatch reports one input instead of up to 3000.
    ASSERT_EQ(fastLength, referenceLength);
    ASSERT_EQ(fast.values(), reference.values());
    // The two arrays live at different addresses, so this works only because the logs are read
    // back as positions.
    ASSERT_EQ(fast.comparisons(), reference.comparisons());
    ASSERT_EQ(fast.assignments(), reference.assignments());
  }
}

// An element whose comparisons and assignments spend a shared budget, and
// throw once it is spent: the k-th operation of a run throws, before it
// changes anything.
class Fallible {
 public:
  // A type of its own, so the test catches just this failure and other exceptions still surface.
  struct Failure {};

  Fallible(int value, int& budget) : value_(value), budget_(&budget) {}
  // Copy construction spends nothing, unlike copy assignment; only `==` and `=` count as
  // operations.
  Fallible(const Fallible&) = default;
  ~Fallible() = default;

  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp): a plain copy
  Fallible& operator=(const Fallible& other) {
    // Must come before the write: an assignment that throws leaves its target as it was.
    spend();
    value_ = other.value_;
    return *this;
  }

  bool operator==(const Fallible& other) const {
    spend();
    return value_ == other.value_;
  }

  [[nodiscard]] int value() const { return value_; }

 private:
  void spend() const {
    // Throws exactly when the count reaches 0. A budget of 3 goes to 2, then 1, and the third
    // operation throws; later operations take it below zero and do not throw again.
    if (--*budget_ == 0) {
      throw Failure{};
    }
  }

  int value_;
  int* budget_;
};

// Should the k-th element operation throw, `length` and the array are what
// the line-by-line routine leaves when its k-th operation throws: the count
// follows every finished removal, and the interrupted one is not counted.
TEST(RemoveDuplicates, KeepsTheCountConsistentWhenAnElementOperationThrows) {
  const std::vector<std::vector<int>> inputs = {
      {1, 1, 2, 4}, {5, 5, 5, 5}, {1, 2, 1, 2, 3, 3, 1}, {4, 3, 4, 2, 3, 1, 4}};
  for (const std::vector<int>& input : inputs) {
    // Runs a routine with the k-th operation failing; returns the length,
    // the values and whether it threw.
    const auto run = [&input](auto remove, int failAt) {
      // Local to each run, so both routines start with the full budget. It is declared before
      // `elements`, which point to it.
      int budget = failAt;
      std::vector<Fallible> elements;
      elements.reserve(input.size());
      for (const int value : input) {
        elements.emplace_back(value, budget);
      }
      int length = static_cast<int>(input.size());
      bool threw = false;
      try {
        remove(elements.data(), length);
      } catch (const Fallible::Failure&) {
        threw = true;
      }
      // Read after a throw as well: the half-shifted array is part of the result. For {1, 1, 2, 4}
      // with operation 3 failing, the comparison and the first assignment are done, which leaves
      // {1, 2, 2, 4} and length still 4.
      std::vector<int> values;
      values.reserve(elements.size());
      for (const Fallible& element : elements) {
        values.push_back(element.value());
      }
      return std::tuple(length, values, threw);
    };
    // Tries each failure point in turn and stops after the first run in which the reference
    // finishes, which is compared too. {1, 1, 2, 4} takes 4 comparisons and 2 assignments, so 1 to
    // 6 throw and 7 completes.
    bool threw = true;
    for (int failAt = 1; threw; ++failAt) {
      SCOPED_TRACE(::testing::PrintToString(input) + ", operation " + std::to_string(failAt));
      const auto library =
          run([](Fallible* arr, int& length) { dedup::remove_duplicates(arr, length); }, failAt);
      const auto reference = run(
          [](Fallible* arr, int& length) { remove_duplicates_line_by_line(arr, length); }, failAt);
      EXPECT_EQ(library, reference);
      threw = std::get<2>(reference);
      // Keeps the loop finite should the reference throw on every run.
      ASSERT_LT(failAt, 1000);
    }
  }
}

// Plain values (arithmetic types and points of them) take their own path. Its
// result must match bit for bit, signed zeros and NaNs included.
template <typename T>
void expect_same_arrays_as_the_line_by_line_routine(const std::vector<T>& pool) {
  std::mt19937 random(20261231);
  for (int round = 0; round < 3000; ++round) {
    const int size = std::uniform_int_distribution<int>(0, 100)(random);
    // Draws from a random-length prefix of the pool, so early entries occur more often, and a
    // prefix of 1 gives arrays of one repeated value. The pool must not be empty: the bounds are
    // inclusive, and `pool.size()` of 0 would put the upper one below the lower.
    const auto poolSize = std::uniform_int_distribution<std::size_t>(1, pool.size())(random);
    std::uniform_int_distribution<std::size_t> pick(0, poolSize - 1);
    std::vector<T> fast;
    fast.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
      fast.push_back(pool[pick(random)]);
    }
    std::vector<T> reference = fast;
    SCOPED_TRACE(::testing::PrintToString(fast));

    int fastLength = size;
    int referenceLength = size;
    dedup::remove_duplicates(fast.data(), fastLength);
    remove_duplicates_line_by_line(reference.data(), referenceLength);
    ASSERT_EQ(fastLength, referenceLength);
    // Bit for bit on purpose: -0.0 and 0.0, or two NaNs, must not pass for each other.
    const auto same_bits = [](const T& a, const T& b) {
      // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
      return std::memcmp(&a, &b, sizeof(T)) == 0;
    };
    // Comparing the vectors with `==` would fail on identical NaNs and accept -0.0 for 0.0. As
    // `memcmp` also reads padding bytes, `T` should have none.
    ASSERT_TRUE(std::equal(fast.begin(), fast.end(), reference.begin(), reference.end(), same_bits))
        << ::testing::PrintToString(fast) << " != " << ::testing::PrintToString(reference);
  }
}

TEST(RemoveDuplicates, PlainValueArraysMatchTheLineByLineRoutineBitForBit) {
  expect_same_arrays_as_the_line_by_line_routine<int>({3, 1, 4, 5, 9, 2, 6, INT_MIN, INT_MAX, 0});
  // 0.0 and -0.0 compare equal, so whichever comes first stays, with its sign. A NaN equals
  // nothing, itself included, so repeated NaNs are all kept.
  expect_same_arrays_as_the_line_by_line_routine<double>(
      {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 1.5, -1.5,
       std::numeric_limits<double>::infinity()});
  expect_same_arrays_as_the_line_by_line_routine<unsigned char>({'a', 'b', 'c', 0, 255});
  expect_same_arrays_as_the_line_by_line_routine<Point<int>>(
      {Point<int>(1, 2), Point<int>(3, 3), Point<int>(1, 3), Point<int>(2, 2), Point<int>(0, 0)});
  // The same special values inside points: the first two are equal despite different bits, and the
  // point with a NaN is not even equal to itself.
  expect_same_arrays_as_the_line_by_line_routine<Point<double>>(
      {Point<double>(0.0, 1.0), Point<double>(-0.0, 1.0), Point<double>(0.0, -0.0),
       Point<double>(std::numeric_limits<double>::quiet_NaN(), 1.0), Point<double>(1.0, 1.0)});
}

// A coordinate that logs the values of every comparison made on it.
class LoggedCoordinate {
 public:
  LoggedCoordinate(int value, std::vector<Positions>& log) : value_(value), log_(&log) {}

  bool operator==(const LoggedCoordinate& other) const {
    // Records values rather than addresses, so the expected log can be written without knowing
    // where a `Point` stores its coordinates.
    log_->emplace_back(value_, other.value_);
    return value_ == other.value_;
  }

 private:
  int value_;
  std::vector<Positions>* log_;
};

TEST(Point, ComparesXFirstAndYOnlyWhenTheXAreEqual) {
  struct Case {
    Positions left;
    Positions right;
    bool expectedEqual;
    std::vector<Positions> expectedCoordinateComparisons;
  };
  // Each logged pair is (left value, right value), x before y. In {1, 2} against {2, 2} the y
  // values match, yet the log ends after {1, 2} for x: once x differs, y must not be compared.
  const auto cases = std::to_array<Case>({
      {{1, 2}, {1, 2}, true, {{1, 1}, {2, 2}}},
      {{1, 2}, {1, 3}, false, {{1, 1}, {2, 3}}},
      {{1, 2}, {2, 2}, false, {{1, 2}}},
      {{1, 2}, {3, 4}, false, {{1, 3}}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.left) + " == " + ::testing::PrintToString(c.right));
    std::vector<Positions> log;
    // All four coordinates write to one log, which puts the x and y comparisons in a single
    // sequence.
    const Point<LoggedCoordinate> left(LoggedCoordinate(c.left.first, log),
                                       LoggedCoordinate(c.left.second, log));
    const Point<LoggedCoordinate> right(LoggedCoordinate(c.right.first, log),
                                        LoggedCoordinate(c.right.second, log));
    EXPECT_EQ(left == right, c.expectedEqual);
    EXPECT_THAT(log, ElementsAreArray(c.expectedCoordinateComparisons));

    // Plain ints leave no log, so only the verdict is checked here.
    const Point<int> plainLeft(c.left.first, c.left.second);
    const Point<int> plainRight(c.right.first, c.right.second);
    EXPECT_EQ(plainLeft == plainRight, c.expectedEqual);
  }
}

}  // namespace
