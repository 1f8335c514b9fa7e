// Test-only: runs a fuzz target's LLVMFuzzerTestOneInput once on each file
// named on the command line, so that a build without libFuzzer replays the
// seed corpus as a test. A failed check traps, which fails the test.
//
//   dedup_fuzz_replay <file>...

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  const std::span<char*> files(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  if (files.empty()) {
    std::cerr << "no input files\n";
    return 2;
  }
  for (const char* file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << file << ": cannot read\n";
      return 2;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::cout << files.size() << " inputs replayed\n";
  return 0;
}
