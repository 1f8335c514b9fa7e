/*
 * Holds CircularView's printed line and volume to exact expected values. The table-driven tests
 * build a new view for each row and name the row through SCOPED_TRACE, so a failure shows its
 * input. The last test checks that copies keep the state of their source.
 */
#include "views/circular_view.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "views/testing/printed.hpp"

namespace {

using views::CircularView;
using views::testing::printed;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CircularView, PrintsRadiusThenWidthAndHeight) {
  struct Case {
    double width;
    double height;
    double radius;
    std::string expected;
  };
  const auto cases = std::to_array<Case>({
      {7.0, 7.0, 3.5, "Poluprecnik je: 3.5, sirina je: 7, dok je visina: 7\n"},
      {14.0, 14.0, 7.0, "Poluprecnik je: 7, sirina je: 14, dok je visina: 14\n"},
      {0.0, 1.0, 0.0, "Poluprecnik je: 0, sirina je: 0, dok je visina: 1\n"},
      {1.0, 1.0, -2.5, "Poluprecnik je: -2.5, sirina je: 1, dok je visina: 1\n"},
      {5.0, -5.0, 1e155, "Poluprecnik je: 1e+155, sirina je: 5, dok je visina: -5\n"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    CircularView view(c.width, c.height, c.radius);
    EXPECT_EQ(printed(view), c.expected);
  }
}

TEST(CircularView, VolumeIsThreePointOneFourTimesTheSquare) {
  struct Case {
    double radius;
    double expected;
  };
  // Squaring 1e155 gives 1e310, past the double maximum of about 1.8e308, hence infinity for
  // either sign.
  const auto cases = std::to_array<Case>({
      {3.5, 3.14 * (3.5 * 3.5)},
      {7.0, 3.14 * 49.0},
      {0.0, 0.0},
      {-2.5, 3.14 * 6.25},
      {2.5, 3.14 * 6.25},
      // The square first: (3.14 * 0.3) * 0.3 differs in the last bit.
      {0.3, 3.14 * (0.3 * 0.3)},
      {1e155, kInf},
      {-1e155, kInf},
      {-kInf, kInf},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    const CircularView view(1.0, 1.0, c.radius);
    // Exact equality matters: EXPECT_DOUBLE_EQ tolerates a few last-place units and would hide a
    // wrong grouping at 0.3.
    EXPECT_EQ(view.volume(), c.expected);
  }
  ASSERT_NE(3.14 * (0.3 * 0.3), (3.14 * 0.3) * 0.3) << "the 0.3 case must tell the groupings apart";
}

TEST(CircularView, VolumeOfNaNRadiusIsNaN) {
  const CircularView view(1.0, 1.0, std::numeric_limits<double>::quiet_NaN());
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(view.volume()));
}

TEST(CircularView, CopiesWithoutWidthTest) {
  CircularView original(7.0, 7.0, 3.5);
  // The constructor throws on a negative width, so the setter plants one; copying must carry it
  // over without throwing.
  original.set_width(-1.0);
  const CircularView copy(original);  // NOLINT(performance-unnecessary-copy-initialization)
  CircularView assigned(1.0, 1.0, 1.0);
  assigned = original;
  // Taken by value because initializer list elements are const and print() is not.
  for (CircularView view : {copy, assigned}) {
    EXPECT_EQ(printed(view), "Poluprecnik je: 3.5, sirina je: -1, dok je visina: 7\n");
  }
}

}  // namespace
