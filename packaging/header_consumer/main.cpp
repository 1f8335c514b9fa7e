// Prints the kept counts of two arrays through the hashed routine with its
// default scratch resource, which lives in libc++experimental with libc++
// before 16, and is std::pmr's elsewhere. With HEADER_CONSUMER_PARALLEL the
// parallel form must keep the same, or the program fails.

#include <cstddef>
#include <dedup/dedup_hashed.hpp>
#include <iostream>
#include <string>
#include <vector>

#ifdef HEADER_CONSUMER_PARALLEL
#include <dedup/dedup_parallel.hpp>
#include <execution>
#endif

int main() {
  // 64 elements, past the size below which no scratch memory is used.
  std::vector<int> values(64);
  std::vector<std::string> words(64);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<int>(i / 4);
    words[i] = std::to_string(i % 24);
  }
#ifdef HEADER_CONSUMER_PARALLEL
  std::vector<int> parallel = values;
  const auto tail = dedup::remove_duplicates_hashed(std::execution::par, parallel);
#endif
  int kept = static_cast<int>(values.size());
  dedup::remove_duplicates_hashed(values.data(), kept);
  std::cout << kept << '\n';
#ifdef HEADER_CONSUMER_PARALLEL
  if (parallel != values || tail.begin() != parallel.begin() + kept) {
    std::cout << "the parallel form keeps otherwise\n";
    return 1;
  }
#endif

  int kept_words = static_cast<int>(words.size());
  dedup::remove_duplicates_hashed(words.data(), kept_words);
  std::cout << kept_words << '\n';
  return 0;
}
