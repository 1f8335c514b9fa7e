// text_view.hpp
//
// `TextView`, a view that owns a copy of a text and carries a text size. Every
// text view holds its own buffer of exactly length + 1 characters; copies and
// assignments copy the text deeply, so no two views share a buffer. There are
// no move operations: an rvalue source is copied like any other.
//
// Example: TextView(11.08, 0.44, "novi tekst", 32).print() writes the line
//
//   Tekst je: novi tekst, velicine: 32, sirina je: 11.08, dok je visina: 0.44

#ifndef VIEWS_TEXT_VIEW_HPP_
#define VIEWS_TEXT_VIEW_HPP_

#include "views/view.hpp"

namespace views {

class TextView : public View {
 public:
  // Copies the zero-terminated `_text` (a null pointer counts as the empty
  // text) and stores `textSize` unchanged. Throws IllegalWidthException when
  // `width` is negative, before obtaining anything, and OutOfMemoryException
  // when no storage for the text can be obtained.
  TextView(double width, double height, const char* _text, int textSize);

  // Deep copy with no width test. Lets std::bad_alloc through when no storage
  // for the text can be obtained.
  TextView(const TextView& tv);

  // Deep copy with no width test; a new buffer on every assignment from
  // another view, nothing done on self-assignment. Lets std::bad_alloc through
  // when no storage can be obtained, and leaves the target unchanged then.
  TextView& operator=(const TextView& tv);

  ~TextView() override;

  // length of the text * textSize in unsigned 64-bit arithmetic (a negative
  // size counts as 2^64 + size), converted to double. Width and height play no
  // part.
  [[nodiscard]] double volume() const override;

  // Writes "Tekst je: <text>, velicine: <textSize>, " and then the base's
  // tail, one line.
  void print() override;

 private:
  char* text = nullptr;
  int textSize = 0;
};

}  // namespace views

#endif  // VIEWS_TEXT_VIEW_HPP_
