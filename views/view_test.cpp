/*
 * Checks the View base: which widths construction accepts, how numbers are printed, and that
 * setters, copies and assignments make no test. BareView supplies the missing volume() so that the
 * base can be built alone, while the width tests also build the circular and text views, which
 * must follow the same rule. The last tests cover the messages of the two exception types.
 */
#include "views/view.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "views/circular_view.hpp"
#include "views/testing/printed.hpp"
#include "views/text_view.hpp"

namespace {

using views::CircularView;
using views::IllegalWidthException;
using views::OutOfMemoryException;
using views::TextView;
using views::View;
using views::testing::printed;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest positive double; negated, it is the negative value nearest to zero.
constexpr double kSmallest = std::numeric_limits<double>::denorm_min();

// The base alone, made concrete.
class BareView : public View {
 public:
  using View::View;
  // View leaves volume() pure, so some definition is needed before an object can exist.
  [[nodiscard]] double volume() const override { return 0.0; }
};

// Builds every kind of view from values with the given width.
void build_every_kind(double width) {
  BareView bare(width, 1.0);
  CircularView circular(width, 1.0, 1.0);
  TextView text(width, 1.0, "t", 1);
}

TEST(View, AcceptsWidthsThatAreNotLessThanZero) {
  for (const double width : {0.0, -0.0, kNaN, kInf, kSmallest, 10.55}) {
    SCOPED_TRACE(width);
    EXPECT_NO_THROW(build_every_kind(width));
  }
}

TEST(View, RefusesNegativeWidths) {
  // -kSmallest must be refused as well, which shows that the test on the width has no tolerance
  // around zero.
  for (const double width : {-1.0, -kSmallest, -kInf, std::numeric_limits<double>::lowest()}) {
    SCOPED_TRACE(width);
    EXPECT_THROW(BareView(width, 1.0), IllegalWidthException);
    // Each kind has its own expectation, because in build_every_kind the first throw would keep
    // the later kinds from being built.
    EXPECT_THROW(CircularView(width, 1.0, 1.0), IllegalWidthException);
    EXPECT_THROW(TextView(width, 1.0, "t", 1), IllegalWidthException);
  }
}

TEST(View, PrintsWidthAndHeightInDefaultNotation) {
  struct Case {
    double width;
    double height;
    std::string expected;
  };
  // The default notation keeps six significant digits: 999999.5 rounds to 1e+06, while 999999
  // still fits. It turns to an exponent below 1e-4, hence 0.0001 but 9.9e-05.
  const auto cases = std::to_array<Case>({
      {7.0, 7.0, "sirina je: 7, dok je visina: 7\n"},
      {11.08, 0.44, "sirina je: 11.08, dok je visina: 0.44\n"},
      {10.55, 20.36, "sirina je: 10.55, dok je visina: 20.36\n"},
      {5.0, -5.0, "sirina je: 5, dok je visina: -5\n"},
      {-0.0, 0.0, "sirina je: -0, dok je visina: 0\n"},
      {1e6, 999999.0, "sirina je: 1e+06, dok je visina: 999999\n"},
      {999999.5, 123456.7, "sirina je: 1e+06, dok je visina: 123457\n"},
      {1e-4, 9.9e-5, "sirina je: 0.0001, dok je visina: 9.9e-05\n"},
      {0.000123456789, 1.0 / 3.0, "sirina je: 0.000123457, dok je visina: 0.333333\n"},
      {kInf, kNaN, "sirina je: inf, dok je visina: nan\n"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    BareView view(c.width, c.height);
    EXPECT_EQ(printed(view), c.expected);
  }
}

TEST(View, SettersStoreAnyValueUntested) {
  BareView view(5.0, -5.0);
  EXPECT_EQ(view.get_width(), 5.0);
  EXPECT_EQ(view.get_height(), -5.0);

  view.set_width(-3.0);
  view.set_height(kInf);
  EXPECT_EQ(view.get_width(), -3.0);
  EXPECT_EQ(view.get_height(), kInf);
  EXPECT_EQ(printed(view), "sirina je: -3, dok je visina: inf\n");
}

TEST(View, StartsAtZeroWithoutArguments) {
  const BareView view;
  EXPECT_EQ(view.get_width(), 0.0);
  EXPECT_EQ(view.get_height(), 0.0);
}

TEST(View, CopiesAndAssignsMemberWiseThroughTheBase) {
  BareView source(1.0, 2.0);
  source.set_width(-1.0);
  BareView target(5.0, 6.0);
  // Assigning through a View& runs the base's own operator=, not the one of BareView.
  View& base = target;
  base = source;  // NOLINT(cppcoreguidelines-slicing): the base's own copy, no width test
  EXPECT_EQ(target.get_width(), -1.0);
  EXPECT_EQ(target.get_height(), 2.0);

  const BareView copy(source);  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.get_width(), -1.0);
  EXPECT_EQ(copy.get_height(), 2.0);
}

TEST(Exceptions, ReportTheirClassNameThroughStdException) {
  // Taking a std::exception reference makes what() go through virtual dispatch, as in a general
  // handler.
  const auto message = [](const std::exception& e) { return std::string(e.what()); };
  EXPECT_EQ(message(IllegalWidthException()), "IllegalWidthException!");
  EXPECT_EQ(message(OutOfMemoryException()), "OutOfMemoryException!");

  try {
    BareView view(-1.0, 0.0);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "IllegalWidthException!");
  }
}

TEST(Exceptions, MessageOutlivesTheExceptionObject) {
  const char* message = nullptr;
  {
    // The inner scope destroys the exception before its message is read; the pointer stays valid
    // because what() returns a string literal.
    const OutOfMemoryException error;
    message = error.what();
  }
  EXPECT_STREQ(message, "OutOfMemoryException!");
  EXPECT_EQ(std::strlen(message), 21U);
}

}  // namespace
