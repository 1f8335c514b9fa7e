// point.hpp
//
// `dedup::Point<T>`, a point with two coordinates of type `T` whose only
// service is equality.
//
// Example:
//
//   dedup::Point<int> a(1, 2);
//   a == dedup::Point<int>(1, 2);  // true
//   a == dedup::Point<int>(2, 2);  // false, decided on x alone

#ifndef DEDUP_POINT_HPP_
#define DEDUP_POINT_HPP_

#include <utility>

namespace dedup {

namespace internal {
struct PointAccess;
}  // namespace internal

// `Point<T>` can be built from both coordinates, copied, assigned and
// compared for equality; its coordinates cannot be read from outside. There
// is no default constructor.
template <typename T>
class Point {
 public:
  // The parameters bear the fields' names, which g++'s plain -Wshadow flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  Point(T x, T y) : x(std::move(x)), y(std::move(y)) {}
#pragma GCC diagnostic pop

  // True when both coordinates are equal. `x` is compared first; `y` is
  // compared only when the `x` are equal. The receiver is the left operand of
  // both comparisons.
  [[nodiscard]] bool operator==(const Point& point) const { return x == point.x && y == point.y; }

 private:
  friend struct internal::PointAccess;  // the library's hash reads the coordinates

  T x;
  T y;
};

}  // namespace dedup

#endif  // DEDUP_POINT_HPP_
