// finish_output.hpp
//
// How a console program ends once its output is written: a program whose
// standard output could not be written reports that on standard error and
// fails, as the standard command-line tools do, instead of reporting success.
//
// Example, as the last statement of `main`:
//
//   return finish_output("dedup_demo");
//   // exit status 0, or, with stdout on /dev/full, status 1 and on stderr
//   // "dedup_demo: write error: No space left on device"

#ifndef CONSOLE_FINISH_OUTPUT_HPP_
#define CONSOLE_FINISH_OUTPUT_HPP_

#include <string_view>

// finish_output()
//
// Flushes std::cout and the C standard output beneath it. Returns 0 when
// everything written so far reached the output. Otherwise writes the line
// "<program>: write error: <reason>" to standard error, the reason being the
// system's message for the failed write, and returns 1. A broken pipe keeps
// its default behaviour: the process ends by the signal before this runs.
int finish_output(std::string_view program) noexcept;

#endif  // CONSOLE_FINISH_OUTPUT_HPP_
