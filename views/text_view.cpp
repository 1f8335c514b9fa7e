#include "views/text_view.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

namespace views {

namespace {

// A new[] copy of `source`, terminating zero included. Throws std::bad_alloc.
char* copy_of(const char* source) {
  const std::size_t size = std::strlen(source) + 1;
  char* copy = new char[size];
  std::memcpy(copy, source, size);
  return copy;
}

}  // namespace

TextView::TextView(double width, double height, const char* _text, int textSize)
    : View(width, height), textSize(textSize) {
  try {
    text = copy_of(_text != nullptr ? _text : "");
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException();
  }
}

// The base part is copied member-wise, with no width test.
TextView::TextView(const TextView& tv) : View(tv), text(copy_of(tv.text)), textSize(tv.textSize) {}

TextView& TextView::operator=(const TextView& tv) {
  if (this == &tv) {
    return *this;
  }
  char* copy = copy_of(tv.text);  // the only step that can fail
  delete[] text;
  text = copy;
  textSize = tv.textSize;
  View::operator=(tv);
  return *this;
}

TextView::~TextView() { delete[] text; }

double TextView::volume() const {
  const auto length = static_cast<std::uint64_t>(std::strlen(text));
  const auto size = static_cast<std::uint64_t>(static_cast<std::int64_t>(textSize));
  return static_cast<double>(length * size);
}

void TextView::print() {
  std::cout << "Tekst je: " << text << ", velicine: " << textSize << ", ";
  View::print();
}

}  // namespace views
