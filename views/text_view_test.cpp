/*
 * Checks what a TextView prints, how it computes its volume, and how it owns its text buffer, also
 * when memory runs out. Ownership tests run one operation inside observe_allocations, then compare
 * the counts and the caught exception with exact values. Counting covers whatever runs inside the
 * lambda, so setup, printing and expectations stay outside it. The failure tests go through
 * fail_each_allocation, which repeats an operation with a later allocation failing each time until
 * a run succeeds.
 */
#include "views/text_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "views/testing/allocation_injector.hpp"
#include "views/testing/printed.hpp"

namespace {

using ::testing::ElementsAre;
using views::IllegalWidthException;
using views::OutOfMemoryException;
using views::TextView;
using views::testing::observe_allocations;
using views::testing::printed;

TEST(TextView, PrintsTextAndSizeThenWidthAndHeight) {
  struct Case {
    const char* text;
    int textSize;
    std::string expected;
  };
  // The null text prints like the empty one because the constructor copies "" in its place. The
  // last row has bytes above 0x7F, one of them no valid UTF-8, and expects them back unchanged.
  const auto cases = std::to_array<Case>({
      {"novi tekst", 32,
       "Tekst je: novi tekst, velicine: 32, sirina je: 11.08, dok je visina: 0.44\n"},
      {"", 0, "Tekst je: , velicine: 0, sirina je: 11.08, dok je visina: 0.44\n"},
      {nullptr, 5, "Tekst je: , velicine: 5, sirina je: 11.08, dok je visina: 0.44\n"},
      {"x", -1, "Tekst je: x, velicine: -1, sirina je: 11.08, dok je visina: 0.44\n"},
      {"\xC4\x8Dvor \xFF", INT_MIN,
       "Tekst je: \xC4\x8Dvor \xFF, velicine: -2147483648, sirina je: 11.08, dok je visina: "
       "0.44\n"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Not const, because print() is a non-const method and printed() takes a View&.
    TextView view(11.08, 0.44, c.text, c.textSize);
    EXPECT_EQ(printed(view), c.expected);
  }
}

TEST(TextView, VolumeIsLengthTimesSizeInUnsigned64Bits) {
  struct Case {
    const char* text;
    int textSize;
    double expected;
  };
  // A size of -1 becomes 2^64 - 1, and ten times that wraps to 2^64 - 10. Doubles just below 2^64
  // lie 2048 apart, so the conversion rounds up to 2^64. The INT_MIN row wraps to 2^64 - 2^32,
  // which a double holds exactly.
  const auto cases = std::to_array<Case>({
      {"novi tekst", 32, 320.0},
      {"neki tekst", 16, 160.0},
      {"", 7, 0.0},
      {"abc", 0, 0.0},
      {"x", INT_MAX, 2147483647.0},
      {"\xC4\x8D", 3, 6.0},  // length counts bytes
      // 2^64 - 10, nearest double 2^64.
      {"0123456789", -1, 18446744073709551616.0},
      // 2 * (2^64 - 2^31) modulo 2^64.
      {"ab", INT_MIN, 18446744069414584320.0},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TextView view(1.0, 1.0, c.text, c.textSize);
    EXPECT_EQ(view.volume(), c.expected);
  }
}

TEST(TextView, ObtainsABufferOfLengthPlusOne) {
  struct Case {
    const char* text;
    std::size_t expectedSize;
  };
  const auto cases = std::to_array<Case>({
      {"", 1},
      {nullptr, 1},
      {"x", 2},
      {"neki tekst", 11},
      {"\xC4\x8D", 3},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedSize);
    // The optional holds the view in place, so emplace adds no allocation of its own and the text
    // buffer is the only one counted.
    std::optional<TextView> view;
    const auto observed = observe_allocations([&] { view.emplace(1.0, 1.0, c.text, 1); });
    EXPECT_FALSE(observed.error);
    EXPECT_THAT(observed.arraySizes, ElementsAre(c.expectedSize));
    EXPECT_EQ(observed.allocations, 1);
  }
}

TEST(TextView, NegativeWidthObtainsNothing) {
  const auto observed = observe_allocations([] { TextView view(-1.0, 1.0, "neki tekst", 1); });
  EXPECT_THROW(std::rethrow_exception(observed.error), IllegalWidthException);
  // The base constructor throws before copy_of runs. The count includes the throw itself, so zero
  // also means that the exception object did not come from operator new.
  EXPECT_EQ(observed.allocations, 0);
}

TEST(TextView, CopyOwnsItsBuffer) {
  auto source = std::make_unique<TextView>(11.08, 0.44, "novi tekst", 32);
  const std::string line = printed(*source);

  std::optional<TextView> copy;
  const auto observed = observe_allocations([&] { copy.emplace(*source); });
  EXPECT_FALSE(observed.error);
  EXPECT_THAT(observed.arraySizes, ElementsAre(11U));

  // If the copy shared the source's buffer, the print below would read released memory.
  source.reset();
  EXPECT_EQ(printed(*copy), line);

  // The same check one generation on: a copy of the copy must outlive the copy.
  source = std::make_unique<TextView>(*copy);
  copy.reset();
  EXPECT_EQ(printed(*source), line);
}

TEST(TextView, AssignmentReplacesTheBufferEveryTime) {
  struct Case {
    const char* text;
    int textSize;
    double width;
    double height;
    std::string expected;
  };
  // The target starts with an 11-byte buffer, then needs 2, 21 and 21 bytes, so the rows cover a
  // shorter, a longer and an equal text.
  const auto cases = std::to_array<Case>({
      {"x", 1, 2.0, 3.0, "Tekst je: x, velicine: 1, sirina je: 2, dok je visina: 3\n"},
      {"twenty characters...", 20, 4.0, 5.0,
       "Tekst je: twenty characters..., velicine: 20, sirina je: 4, dok je visina: 5\n"},
      // The same text and length again: still a fresh buffer.
      {"twenty characters...", 20, 4.0, 5.0,
       "Tekst je: twenty characters..., velicine: 20, sirina je: 4, dok je visina: 5\n"},
  });
  TextView target(10.55, 20.36, "neki tekst", 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto source = std::make_unique<TextView>(c.width, c.height, c.text, c.textSize);
    const auto observed = observe_allocations([&] { target = *source; });
    EXPECT_FALSE(observed.error);
    EXPECT_THAT(observed.arraySizes, ElementsAre(std::char_traits<char>::length(c.text) + 1));
    EXPECT_EQ(observed.arrayReleases, 1);

    // Destroyed after counting has stopped, so the single release seen above is the target's old
    // buffer and not the source's.
    source.reset();
    EXPECT_EQ(printed(target), c.expected);
  }
}

TEST(TextView, AssignmentFromATemporaryCopies) {
  TextView target(10.55, 20.36, "neki tekst", 16);
  // The temporary dies at the end of the full expression, still inside the lambda, so its release
  // is counted too.
  const auto observed =
      observe_allocations([&] { target = TextView(11.08, 0.44, "novi tekst", 32); });
  EXPECT_FALSE(observed.error);
  // The temporary's own text, then the target's copy of it; the target's old
  // buffer and the temporary's are both released.
  EXPECT_THAT(observed.arraySizes, ElementsAre(11U, 11U));
  EXPECT_EQ(observed.arrayReleases, 2);
  EXPECT_EQ(printed(target),
            "Tekst je: novi tekst, velicine: 32, sirina je: 11.08, dok je visina: 0.44\n");
}

TEST(TextView, SelfAssignmentChangesNothing) {
  TextView view(10.55, 20.36, "neki tekst", 16);
  const std::string line = printed(view);
  // The alias names the same object, so operator= sees equal addresses, while the compiler sees no
  // plain `view = view` to warn about.
  const TextView& alias = view;
  const auto observed = observe_allocations([&] { view = alias; });
  EXPECT_FALSE(observed.error);
  // Without the early return in operator= the text would survive, but one allocation and one
  // release would show up here.
  EXPECT_EQ(observed.allocations, 0);
  EXPECT_EQ(observed.arrayReleases, 0);
  EXPECT_EQ(printed(view), line);
}

TEST(TextView, DestructionThroughAViewPointerReleasesTheBuffer) {
  std::unique_ptr<views::View> view = std::make_unique<TextView>(1.0, 1.0, "neki tekst", 16);
  const auto observed = observe_allocations([&] { view.reset(); });
  // Reaching ~TextView from a View pointer depends on the virtual destructor of View. The object's
  // own storage goes through the single-object delete, which arrayReleases leaves out.
  EXPECT_EQ(observed.arrayReleases, 1);
}

TEST(TextView, CopiesAndAssignsANegativeWidthWithoutTest) {
  TextView source(1.0, 2.0, "abc", 3);
  // The constructor refuses a negative width, so the setter has to put it there.
  source.set_width(-1.0);
  const TextView copy(source);  // NOLINT(performance-unnecessary-copy-initialization)
  TextView target(5.0, 5.0, "z", 1);
  target = source;
  EXPECT_EQ(copy.get_width(), -1.0);
  EXPECT_EQ(target.get_width(), -1.0);
  EXPECT_EQ(target.get_height(), 2.0);
}

// Fails the first, second, ... allocation of `operation` until a run sees no
// failure, and hands the exception of each failed run to `check`. Returns the
// number of allocations of a run that succeeds.
template <typename Operation, typename Check>
int fail_each_allocation(Operation operation, Check check) {
  // Bounds the loop in case every run reports a failure.
  constexpr int kGiveUp = 1000;
  for (int failAt = 1; failAt < kGiveUp; ++failAt) {
    // The same callable runs each time, on captured state as the earlier failed runs left it. With
    // one allocation in the operation, run 1 fails and is checked, and run 2 succeeds and returns
    // 1.
    const auto observed = observe_allocations(operation, failAt);
    if (!observed.failed) {
      EXPECT_FALSE(observed.error) << "a run without failure threw";
      return observed.allocations;
    }
    // Built after counting has stopped, so the string's own allocations cannot disturb the
    // numbers.
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " failed");
    // The checks rethrow the error, and std::rethrow_exception requires a non-null pointer, so a
    // run without one must not reach them.
    if (!observed.error) {
      ADD_FAILURE() << "the failure was swallowed";
      continue;
    }
    check(observed);
  }
  ADD_FAILURE() << "every run saw a failure";
  // No real count is negative, so the caller's comparison fails as well.
  return -1;
}

TEST(TextViewAllocationFailure, ValueConstructionThrowsOutOfMemory) {
  std::optional<TextView> view;
  const int allocations = fail_each_allocation(
      [&] { view.emplace(11.08, 0.44, "novi tekst", 32); },
      [&](const views::testing::Observed& observed) {
        EXPECT_THROW(std::rethrow_exception(observed.error), OutOfMemoryException);
        // When the constructor throws inside emplace, the optional stays empty.
        EXPECT_FALSE(view.has_value());
      });
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(printed(*view),
            "Tekst je: novi tekst, velicine: 32, sirina je: 11.08, dok je visina: 0.44\n");
}

TEST(TextViewAllocationFailure, CopyConstructionLetsBadAllocThrough) {
  const TextView source(11.08, 0.44, "novi tekst", 32);
  std::optional<TextView> copy;
  const int allocations =
      fail_each_allocation([&] { copy.emplace(source); },
                           [&](const views::testing::Observed& observed) {
                             // OutOfMemoryException does not derive from std::bad_alloc, so a
                             // translated error would fail here.
                             EXPECT_THROW(std::rethrow_exception(observed.error), std::bad_alloc);
                             EXPECT_FALSE(copy.has_value());
                           });
  EXPECT_EQ(allocations, 1);
}

TEST(TextViewAllocationFailure, FailedAssignmentLeavesTheTargetUnchanged) {
  TextView target(10.55, 20.36, "neki tekst", 16);
  const TextView source(11.08, 0.44, "novi tekst", 32);
  const std::string before = printed(target);
  const int allocations =
      fail_each_allocation([&] { target = source; },
                           [&](const views::testing::Observed& observed) {
                             EXPECT_THROW(std::rethrow_exception(observed.error), std::bad_alloc);
                             // Zero releases shows that the new buffer is obtained before the old
                             // one is given up; the other order would leave the target without its
                             // text.
                             EXPECT_EQ(observed.arrayReleases, 0) << "the old buffer was released";
                             EXPECT_EQ(printed(target), before);
                             EXPECT_EQ(target.get_width(), 10.55);
                             EXPECT_EQ(target.get_height(), 20.36);
                             EXPECT_EQ(target.volume(), 160.0);
                           });
  EXPECT_EQ(allocations, 1);
  // The last run of the loop succeeded on this same target, so it now holds the source's values.
  EXPECT_EQ(printed(target),
            "Tekst je: novi tekst, velicine: 32, sirina je: 11.08, dok je visina: 0.44\n");
}

}  // namespace
