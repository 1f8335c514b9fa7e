// Builds, assigns, copies and prints a few views; reports any error by its
// message on a single line. A failed write of the output fails the run.

#include <array>
#include <exception>
#include <iostream>
#include <memory>

#include "console/output_status.hpp"
#include "views/circular_view.hpp"
#include "views/text_view.hpp"

int main() {
  try {
    TextView tv(10.55, 20.36, "neki tekst", 16);
    CircularView cw(14, 14, 7);
    // The two free-store views are owned here and released when the block is
    // left. A deliberate change: left alive to the end of the process, they
    // would be a leak that hides real ones from valgrind and LeakSanitizer.
    // The output is the same.
    std::array<std::unique_ptr<View>, 2> arr;

    tv = TextView(11.08, 0.44, "novi tekst", 32);

    arr[0] = std::make_unique<TextView>(tv);
    arr[1] = std::make_unique<CircularView>(7, 7, 3.5);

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
