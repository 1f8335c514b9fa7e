// Removes the repeated elements from two fixed arrays and prints how many
// elements each keeps. A failed write of the output fails the run.

#include <array>
#include <iostream>

#include "console/finish_output.hpp"
#include "dedup/dedup.hpp"

int main() {
  std::array<int, 4> arr = {1, 1, 2, 4};
  std::array<dedup::Point<int>, 3> pArr = {dedup::Point<int>(1, 2), dedup::Point<int>(3, 3),
                                           dedup::Point<int>(1, 2)};
  int length = 4;
  int pLength = 3;

  dedup::remove_duplicates(arr.data(), length);
  dedup::remove_duplicates(pArr.data(), pLength);

  std::cout << length << std::endl;
  std::cout << pLength << std::endl;
  return finish_output("dedup_demo");
}
