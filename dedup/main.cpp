// Removes the repeated elements from two fixed arrays and prints how many
// elements each keeps. A failed write of the output fails the run.

#include <array>
#include <iostream>

#include "console/output_status.hpp"
#include "dedup/dedup.hpp"

int main() {
  std::array<int, 4> arr = {1, 1, 2, 4};
  std::array<Point<int>, 3> pArr = {Point<int>(1, 2), Point<int>(3, 3), Point<int>(1, 2)};
  int length = 4;
  int pLength = 3;

  remove_duplicates(arr.data(), length);
  remove_duplicates(pArr.data(), pLength);

  std::cout << length << std::endl;
  std::cout << pLength << std::endl;
  return finish_output("dedup_demo");
}
