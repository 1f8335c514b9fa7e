#include "dedup/internal/canonical_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "dedup/point.hpp"
#include "dedup/testing/plain_values.hpp"

namespace {

using dedup::Point;
using dedup::internal::CanonicalKey;

template <typename T>
bool is_nan(const T& value) {
  return !(value == value);  // NOLINT(misc-redundant-expression): false exactly for NaN
}

template <typename T>
class CanonicalKeyTest : public ::testing::Test {};

using PlainTypes = ::testing::Types<bool, char, signed char, unsigned char, short, int, unsigned,
                                    long long, float, double, long double, Point<unsigned char>,
                                    Point<int>, Point<float>, Point<double>, Point<long double>>;
TYPED_TEST_SUITE(CanonicalKeyTest, PlainTypes);

// Over every pair of special values that are not NaN and hold no NaN: equal
// keys exactly when the values are ==.
TYPED_TEST(CanonicalKeyTest, KeysAreEqualExactlyWhenTheValuesAre) {
  using T = TypeParam;
  std::vector<T> values;
  for (const auto& value : dedup::testing::special_values<T>()) {
    if (!is_nan(value)) {
      values.push_back(value);
    }
  }
  ASSERT_GE(values.size(), 2U);
  for (std::size_t a = 0; a < values.size(); ++a) {
    for (std::size_t b = 0; b < values.size(); ++b) {
      SCOPED_TRACE("values " + std::to_string(a) + " and " + std::to_string(b));
      EXPECT_EQ(CanonicalKey<T>::key(values[a]) == CanonicalKey<T>::key(values[b]),
                values[a] == values[b]);
    }
  }
}

// The zeros of a floating-point type share a key in every rounding mode:
// rounding toward negative infinity makes -0 + 0 a negative zero.
TEST(CanonicalKey, ZerosShareAKeyInEveryRoundingMode) {
  const int original = std::fegetround();
  for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE("rounding mode " + std::to_string(mode));
    ASSERT_EQ(std::fesetround(mode), 0);
    // Read at run time, so that no constant folding assumes the default mode.
    volatile double zero = 0.0;
    const double negative = -zero;
    const double positive = +zero;
    const auto longNegative = static_cast<long double>(negative);
    const auto longPositive = static_cast<long double>(positive);
    const bool doubleZeros =
        CanonicalKey<double>::key(negative) == CanonicalKey<double>::key(positive);
    const bool longZeros = CanonicalKey<long double>::key(longNegative) ==
                           CanonicalKey<long double>::key(longPositive);
    const bool pointZeros = CanonicalKey<Point<double>>::key(Point<double>(negative, 1.0)) ==
                            CanonicalKey<Point<double>>::key(Point<double>(positive, 1.0));
    const bool longPointZeros =
        CanonicalKey<Point<long double>>::key(Point<long double>(1.0L, longNegative)) ==
        CanonicalKey<Point<long double>>::key(Point<long double>(1.0L, longPositive));
    std::fesetround(original);
    EXPECT_TRUE(doubleZeros);
    EXPECT_TRUE(longZeros);
    EXPECT_TRUE(pointZeros);
    EXPECT_TRUE(longPointZeros);
  }
}

// The bytes past the value of an x87 long double are padding: garbage there,
// written through the object's bytes, leaves the key as it was.
template <typename T>
void expect_padding_ignored() {
  using Scalar = typename dedup::internal::Scalars<T>::Scalar;
  if constexpr (dedup::internal::value_bytes<Scalar>() == sizeof(Scalar)) {
    GTEST_SKIP() << "long double has no padding here";
  } else {
    std::mt19937 random(3);
    for (const T& value : dedup::testing::special_values<T>()) {
      if (is_nan(value)) {
        continue;
      }
      T scribbled = value;
      dedup::testing::scribble_padding(scribbled, random);
      EXPECT_TRUE(CanonicalKey<T>::key(scribbled) == CanonicalKey<T>::key(value));
    }
  }
}

TEST(CanonicalKey, IgnoresThePaddingOfLongDouble) {
  expect_padding_ignored<long double>();
  expect_padding_ignored<Point<long double>>();
}

}  // namespace
