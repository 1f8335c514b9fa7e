// Builds, assigns, copies and prints a few views; reports any error by its
// message on a single line. A failed write of the output fails the run.

#include <array>
#include <exception>
#include <iostream>
#include <memory>

#include "console/finish_output.hpp"
#include "views/circular_view.hpp"
#include "views/text_view.hpp"

int main() {
  try {
    views::TextView tv(10.55, 20.36, "neki tekst", 16);
    views::CircularView cw(14, 14, 7);
    // The two free-store views are owned here and released when the block is
    // left, just before `cw` and `tv`. Left alive to the end of the process, they
    // would be a leak that hides real ones from valgrind and LeakSanitizer;
    // the output is the same either way.
    std::array<std::unique_ptr<views::View>, 2> arr;

    tv = views::TextView(11.08, 0.44, "novi tekst", 32);

    arr[0] = std::make_unique<views::TextView>(tv);
    arr[1] = std::make_unique<views::CircularView>(7, 7, 3.5);

    for (const auto& view : arr) {
      view->print();
    }
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  } catch (...) {
    std::cout << "Doslo je do nepoznate greske!" << std::endl;
  }
  return finish_output("views_demo");
}
