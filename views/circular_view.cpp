/*
 * Keeps only the radius here: width and height go to the View base, whose print() finishes the
 * line.
 */
#include "views/circular_view.hpp"

#include <cmath>
#include <iostream>

namespace views {

CircularView::CircularView(double width, double height, double radius)
    : View(width, height), radius(radius) {}

double CircularView::volume() const { return 3.14 * std::pow(radius, 2); }

void CircularView::print() {
  std::cout << "Poluprecnik je: " << radius << ", ";
  View::print();
}

}  // namespace views
