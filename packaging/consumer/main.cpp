// Uses both libraries of the package: prints the kept count of a small array
// and one text view.

#include <array>
#include <dedup/dedup.hpp>
#include <iostream>
#include <views/text_view.hpp>

int main() {
  std::array<int, 4> arr = {1, 1, 2, 4};
  int length = 4;
  remove_duplicates(arr.data(), length);
  std::cout << length << std::endl;
  TextView view(11.08, 0.44, "novi tekst", 32);
  view.print();
  return 0;
}
