// printed.hpp
//
// Test-only: what a view's `print` writes to std::cout, with a check that
// every line is flushed as it ends, as `std::endl` does.
//
// Example:
//
//   EXPECT_EQ(printed(view), "sirina je: 7, dok je visina: 7\n");

#ifndef VIEWS_TESTING_PRINTED_HPP_
#define VIEWS_TESTING_PRINTED_HPP_

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "views/view.hpp"

namespace views::testing {

// A string buffer that records how much had been written at each flush.
class FlushRecordingBuffer : public std::stringbuf {
 public:
  [[nodiscard]] const std::vector<std::size_t>& flushed_at() const { return flushedAt_; }

 protected:
  int sync() override {
    flushedAt_.push_back(str().size());
    return std::stringbuf::sync();
  }

 private:
  std::vector<std::size_t> flushedAt_;
};

// Sends std::cout into a FlushRecordingBuffer for its lifetime, and restores
// the original buffer when it ends, also when an exception passes.
class CoutCapture {
 public:
  CoutCapture() : original_(std::cout.rdbuf(&buffer_)) {}
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  CoutCapture(CoutCapture&&) = delete;
  CoutCapture& operator=(CoutCapture&&) = delete;
  ~CoutCapture() { std::cout.rdbuf(original_); }

  [[nodiscard]] const FlushRecordingBuffer& buffer() const { return buffer_; }

 private:
  FlushRecordingBuffer buffer_;
  std::streambuf* original_;
};

// Calls `view.print()` with std::cout captured and returns what it wrote.
// Adds a test failure unless the output was flushed right after each newline
// and at no other point.
inline std::string printed(View& view) {
  const CoutCapture capture;
  view.print();
  std::string text = capture.buffer().str();
  std::vector<std::size_t> lineEnds;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lineEnds.push_back(i + 1);
    }
  }
  EXPECT_EQ(capture.buffer().flushed_at(), lineEnds)
      << "each line must be flushed as it ends, and nothing else";
  return text;
}

}  // namespace views::testing

#endif  // VIEWS_TESTING_PRINTED_HPP_
