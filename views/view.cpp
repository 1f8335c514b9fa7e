/*
 * Stores a view's width and height, tests the width only when built from values, and prints both
 * as the end of a line.
 */
#include "views/view.hpp"

#include <iostream>

namespace views {

const char* IllegalWidthException::what() const noexcept { return "IllegalWidthException!"; }

const char* OutOfMemoryException::what() const noexcept { return "OutOfMemoryException!"; }

View::View(double width, double height) : width(width), height(height) {
  // Any comparison with NaN is false, so a NaN width passes.
  if (width < 0.0) {
    throw IllegalWidthException();
  }
}

double View::get_width() const { return width; }

double View::get_height() const { return height; }

void View::set_width(double _width) { width = _width; }

void View::set_height(double _height) { height = _height; }

void View::print() {
  std::cout << "sirina je: " << width << ", dok je visina: " << height << std::endl;
}

}  // namespace views
