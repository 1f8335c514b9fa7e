#include "console/finish_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

int finish_output(std::string_view program) noexcept {
  // A failed write sets badbit and errno; nothing the programs do after it
  // (further output to the bad stream, releasing memory) changes errno.
  int error = errno;
  bool failed = std::cout.bad();
  if (!failed) {
    errno = 0;
    std::cout.flush();
    failed = std::cout.bad();
    error = errno;
  }
  if (!failed) {
    errno = 0;
    failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    error = errno;
  }
  if (!failed) {
    return 0;
  }
  std::cerr << program << ": write error";
  if (error != 0) {
    std::cerr << ": " << std::strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
  }
  std::cerr << '\n';
  return 1;
}
