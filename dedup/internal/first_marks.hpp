// dedup/internal/first_marks.hpp
//
// Internal: `FirstMarks`, one bit per input position, set where a value
// occurs for the first time. The lookup sets them; the write pass reads the
// kept values' positions from them, in input order, so that no element is
// moved before every lookup is done.

#ifndef DEDUP_INTERNAL_FIRST_MARKS_HPP_
#define DEDUP_INTERNAL_FIRST_MARKS_HPP_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/scratch_array.hpp"
#include "dedup/internal/scratch_block.hpp"

namespace dedup::internal {

class FirstMarks {
 public:
  // Unmarked bits for `n` positions. Throws std::bad_alloc as `scratch`
  // does.
  FirstMarks(pmr::memory_resource* scratch, std::size_t n)
      : words_(word_count(n)), bits_(scratch, words_) {
    std::memset(bits_.data(), 0, words_ * sizeof(std::uint64_t));
  }

  // Adds to `bytes` what the marks for `n` positions ask of a resource.
  static void add_bytes(std::size_t& bytes, std::size_t n) {
    add_array_bytes(bytes, word_count(n), sizeof(std::uint64_t), alignof(std::uint64_t));
  }

  void mark(std::size_t at) { bits_.data()[at / 64] |= std::uint64_t{1} << (at % 64); }
  [[nodiscard]] std::uint64_t* bits() { return bits_.data(); }
  [[nodiscard]] const std::uint64_t* bits() const { return bits_.data(); }

  // Calls `f(position)` for every marked position in [from, end), in
  // ascending order; stops early, returning true, when `f` returns true.
  template <typename F>
  [[nodiscard]] bool find_if(std::size_t from, std::size_t end, F f) const {
    const std::uint64_t* const bits = bits_.data();
    for (std::size_t w = from / 64; w * 64 < end; ++w) {
      std::uint64_t word = bits[w];
      if (w == from / 64) {
        word &= ~std::uint64_t{0} << (from % 64);
      }
      if (end - w * 64 < 64) {
        word &= (std::uint64_t{1} << (end - w * 64)) - 1;
      }
      for (; word != 0; word &= word - 1) {
        if (f(w * 64 + static_cast<std::size_t>(std::countr_zero(word)))) {
          return true;
        }
      }
    }
    return false;
  }

  // Calls `f(position)` for every marked position in [from, end), in
  // ascending order.
  template <typename F>
  void for_each(std::size_t from, std::size_t end, F f) const {
    static_cast<void>(find_if(from, end, [&f](std::size_t at) {
      f(at);
      return false;
    }));
  }

  // The highest marked position; requires one.
  [[nodiscard]] std::size_t last_marked() const {
    std::size_t w = words_ - 1;
    while (bits_.data()[w] == 0) {
      --w;
    }
    return w * 64 + 63U - static_cast<std::size_t>(std::countl_zero(bits_.data()[w]));
  }

  // How many positions below `at` are marked, given `ranks`, the marks
  // below each word (see count_by_word).
  template <typename Index>
  [[nodiscard]] Index rank(std::size_t at, const Index* ranks) const {
    const std::uint64_t below = bits_.data()[at / 64] & ((std::uint64_t{1} << (at % 64)) - 1);
    return ranks[at / 64] + static_cast<Index>(std::popcount(below));
  }
  // Writes to `ranks` the marks below each word that holds a position below
  // `end`.
  template <typename Index>
  void count_by_word(std::size_t end, Index* ranks) const {
    Index marked = 0;
    for (std::size_t w = 0; w * 64 < end; ++w) {
      ranks[w] = marked;
      marked += static_cast<Index>(std::popcount(bits_.data()[w]));
    }
  }
  [[nodiscard]] std::size_t words() const { return words_; }

  // The marked positions in descending order, one at a time.
  class Backward {
   public:
    explicit Backward(const FirstMarks& marks)
        : bits_(marks.bits_.data()), at_(marks.words_ - 1), word_(bits_[at_]) {}
    // The next one; requires one.
    std::size_t next() {
      while (word_ == 0) {
        word_ = bits_[--at_];
      }
      // The mask tells the analyzer what the loop ensures: a word not 0.
      const auto top = static_cast<unsigned>(63 - std::countl_zero(word_)) & 63U;
      word_ &= ~(std::uint64_t{1} << top);
      return at_ * 64 + top;
    }

   private:
    const std::uint64_t* bits_;
    std::size_t at_;
    std::uint64_t word_;
  };

  // The first position from `from` on that is not marked, or `end`.
  [[nodiscard]] std::size_t first_unmarked(std::size_t from, std::size_t end) const {
    const std::uint64_t* const bits = bits_.data();
    std::size_t at = from;
    while (at < end) {
      const std::uint64_t rest = ~bits[at / 64] >> (at % 64);
      if (rest != 0) {
        at += static_cast<std::size_t>(std::countr_zero(rest));
        return at < end ? at : end;
      }
      at = (at / 64 + 1) * 64;
    }
    return end;
  }

 private:
  static std::size_t word_count(std::size_t n) { return n / 64 + 1; }

  std::size_t words_;
  ScratchArray<std::uint64_t> bits_;
};

// Marks positions in ascending order, a word at a time: the word being
// filled stays in a register, where marking it in memory would make each
// mark wait for the store of the one before. Flushed when it goes out of
// scope.
class MarkWriter {
 public:
  explicit MarkWriter(std::uint64_t* bits) : bits_(bits), word_(bits[0]) {}
  MarkWriter(const MarkWriter&) = delete;
  MarkWriter& operator=(const MarkWriter&) = delete;
  MarkWriter(MarkWriter&&) = delete;
  MarkWriter& operator=(MarkWriter&&) = delete;
  ~MarkWriter() { bits_[at_] = word_; }

  // Marks `at`, no lower than any position marked before.
  void mark(std::size_t at) {
    if (at / 64 != at_) {
      bits_[at_] = word_;
      at_ = at / 64;
      word_ = bits_[at_];
    }
    word_ |= std::uint64_t{1} << (at % 64);
  }

 private:
  std::uint64_t* bits_;
  std::size_t at_ = 0;
  std::uint64_t word_;
};

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_FIRST_MARKS_HPP_
