// Test-only: runs a fuzz target's LLVMFuzzerTestOneInput once on each input
// named on the command line, so that a build without libFuzzer replays the
// seed corpus as a test. A named file is one input; a named directory gives
// each regular file in it, in the order of their names, so that a new seed
// needs no build change. A failed check traps, which fails the test; no
// input at all, or a path that cannot be read, exits with 2.
//
//   dedup_fuzz_replay <file or directory>...

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The inputs a command-line path names, appended to `inputs`; false, with a
// message, when it cannot be read.
bool add_inputs(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    inputs.push_back(path);
    return true;
  }
  std::vector<fs::path> files;
  for (fs::directory_iterator entry(path, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code entryError;
    if (entry->is_regular_file(entryError)) {
      files.push_back(entry->path());
    } else if (entryError) {
      std::cerr << entry->path().string() << ": cannot read: " << entryError.message() << '\n';
      return false;
    }
  }
  if (error) {
    std::cerr << path.string() << ": cannot read: " << error.message() << '\n';
    return false;
  }
  std::sort(files.begin(), files.end(), [](const fs::path& left, const fs::path& right) {
    return left.filename() < right.filename();
  });
  inputs.insert(inputs.end(), files.begin(), files.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> arguments(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  std::vector<fs::path> inputs;
  for (const char* argument : arguments) {
    if (!add_inputs(argument, inputs)) {
      return 2;
    }
  }
  if (inputs.empty()) {
    std::cerr << "no inputs\n";
    return 2;
  }
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::cerr << input.string() << ": cannot read\n";
      return 2;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::cout << inputs.size() << " inputs replayed\n";
  return 0;
}
