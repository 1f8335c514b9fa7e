// circular_view.hpp
//
// `CircularView`, a view that carries a radius. Any radius is accepted and
// stored unchanged.
//
// Example: CircularView(7, 7, 3.5).print() writes the line
//
//   Poluprecnik je: 3.5, sirina je: 7, dok je visina: 7

#ifndef VIEWS_CIRCULAR_VIEW_HPP_
#define VIEWS_CIRCULAR_VIEW_HPP_

#include "views/view.hpp"

namespace views {

class CircularView : public View {
 public:
  // Throws IllegalWidthException when `width` is negative.
  CircularView(double width, double height, double radius);

  // 3.14 * pow(radius, 2): the square first, then the product, in double
  // arithmetic. +infinity once the product leaves the double range; NaN for
  // a NaN radius. Width and height play no part.
  [[nodiscard]] double volume() const override;

  // Writes "Poluprecnik je: <radius>, " and then the base's tail, one line.
  void print() override;

 private:
  double radius;
};

}  // namespace views

#endif  // VIEWS_CIRCULAR_VIEW_HPP_
