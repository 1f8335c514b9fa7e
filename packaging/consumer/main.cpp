// Uses both libraries of the package: prints the kept counts of two small
// arrays, one through the hashed routine with its scratch memory (which
// links c++experimental with libc++ before 16), and one text view.

#include <array>
#include <cstddef>
#include <dedup/dedup.hpp>
#include <dedup/dedup_hashed.hpp>
#include <iostream>
#include <vector>
#include <views/text_view.hpp>

int main() {
  std::array<int, 4> arr = {1, 1, 2, 4};
  int length = 4;
  dedup::remove_duplicates(arr.data(), length);
  std::cout << length << std::endl;

  // 64 elements, past the size below which no scratch memory is used.
  std::vector<int> values(64);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<int>(i / 2);
  }
  int kept = static_cast<int>(values.size());
  dedup::remove_duplicates_hashed(values.data(), kept);
  std::cout << kept << std::endl;

  views::TextView view(11.08, 0.44, "novi tekst", 32);
  view.print();
  return 0;
}
