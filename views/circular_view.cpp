#include "views/circular_view.hpp"

#include <cmath>
#include <iostream>

// The parameter carries the name of the field it fills.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
CircularView::CircularView(double width, double height, double radius)
    : View(width, height), radius(radius) {}
#pragma GCC diagnostic pop

double CircularView::volume() const { return 3.14 * std::pow(radius, 2); }

void CircularView::print() {
  std::cout << "Poluprecnik je: " << radius << ", ";
  View::print();
}
