// view.hpp
//
// `View`, the abstract base of every view: an item with a width and a height
// that refuses a negative width when built from values, and whose `print`
// writes the width-and-height tail with which every view's line ends. Also
// the two error types of the views, each reporting its class name and "!"
// through `what`.
//
// Example: for width 7 and height 7, `View::print` writes
//
//   sirina je: 7, dok je visina: 7
//
// and ends the line.

#ifndef VIEWS_VIEW_HPP_
#define VIEWS_VIEW_HPP_

#include <exception>

namespace views {

// Thrown by the constructor of `View` from values when the width is negative.
class IllegalWidthException : public std::exception {
 public:
  // "IllegalWidthException!", a literal valid for the whole run.
  [[nodiscard]] const char* what() const noexcept override;
};

// Thrown by the constructor of `TextView` from values when it cannot obtain
// storage for its text.
class OutOfMemoryException : public std::exception {
 public:
  // "OutOfMemoryException!", a literal valid for the whole run.
  [[nodiscard]] const char* what() const noexcept override;
};

class View {
 public:
  // Width and height start at zero; no test is made.
  View() = default;

  // Stores `width` and `height` unchanged, then throws IllegalWidthException
  // when `width < 0`. Zero, negative zero and NaN are accepted.
  View(double width, double height);

  // Copying and assigning are the implicit member-wise ones, with no width
  // test.
  virtual ~View() = default;

  [[nodiscard]] double get_width() const;
  [[nodiscard]] double get_height() const;

  // Store the value unchanged, with no test.
  void set_width(double _width);
  void set_height(double _height);

  // Defined by each concrete view.
  [[nodiscard]] virtual double volume() const = 0;

  // Writes "sirina je: <width>, dok je visina: <height>" and std::endl to
  // std::cout, numbers in the stream's default notation. A derived view
  // writes its own fields first and then calls this directly.
  virtual void print();

 private:
  double width = 0.0;
  double height = 0.0;
};

}  // namespace views

#endif  // VIEWS_VIEW_HPP_
