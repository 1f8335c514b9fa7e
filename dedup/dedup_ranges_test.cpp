// The range and container forms of both routines against their pointer
// forms, on the containers users pass: std::vector, std::deque, std::array,
// std::span and a plain array.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <iterator>
#include <list>
#include <random>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/dedup_hashed.hpp"
#include "dedup/testing/recording_resource.hpp"

namespace {

// Not hashable: the container form takes the in-place routine for it.
struct Unhashable {
  int value;
  bool operator==(const Unhashable&) const = default;
};

template <typename C>
concept CanEraseDuplicates = requires(C& c) {
  dedup::erase_duplicates(c);
};

static_assert(CanEraseDuplicates<std::vector<Unhashable>>);
static_assert(CanEraseDuplicates<std::deque<int>>);
static_assert(!CanEraseDuplicates<std::array<int, 3>>);  // no erase

// What the pointer form leaves: the elements and the kept count.
template <typename T>
std::pair<std::vector<T>, std::size_t> pointer_form(std::vector<T> values, bool hashed) {
  int length = static_cast<int>(values.size());
  if (hashed) {
    dedup::remove_duplicates_hashed(values.data(), length);
  } else {
    dedup::remove_duplicates(values.data(), length);
  }
  return {values, static_cast<std::size_t>(length)};
}

// The range forms are absent with clang++ before 16 on libstdc++, which
// cannot instantiate std::ranges::subrange.
#if DEDUP_HAVE_RANGE_FORMS
template <typename R>
concept CanRemoveRange = requires(R&& r) {
  dedup::remove_duplicates(std::forward<R>(r));
};
template <typename R>
concept CanRemoveRangeHashed = requires(R&& r) {
  dedup::remove_duplicates_hashed(std::forward<R>(r));
};
static_assert(CanRemoveRange<std::vector<int>&>);
static_assert(CanRemoveRange<std::deque<std::string>&>);
static_assert(CanRemoveRange<int (&)[3]>);
static_assert(CanRemoveRange<std::span<int>>);
static_assert(CanRemoveRange<std::vector<Unhashable>&>);
static_assert(!CanRemoveRange<const std::vector<int>&>);
static_assert(!CanRemoveRange<std::vector<bool>&>);  // proxy references
static_assert(!CanRemoveRange<std::list<int>&>);     // not random access
static_assert(CanRemoveRangeHashed<std::vector<std::string>&>);
static_assert(!CanRemoveRangeHashed<std::vector<Unhashable>&>);
// An rvalue container owns its elements: the tail would dangle.
static_assert(
    std::is_same_v<decltype(dedup::remove_duplicates(std::vector<int>{})), std::ranges::dangling>);
static_assert(std::is_same_v<decltype(dedup::remove_duplicates_hashed(std::span<int>{})),
                             std::ranges::subrange<std::span<int>::iterator>>);

// Runs both range forms on `container` (built from `input`) and expects the
// pointer form's elements, and a tail from the kept count to the end.
template <typename T, typename Make>
void expect_the_pointer_forms_result(const std::vector<T>& input, Make make) {
  for (const bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "remove_duplicates_hashed" : "remove_duplicates");
    const auto [expected, kept] = pointer_form(input, hashed);
    auto container = make(input);
    const auto tail =
        hashed ? dedup::remove_duplicates_hashed(container) : dedup::remove_duplicates(container);
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::begin(tail) - std::ranges::begin(container)),
              kept);
    EXPECT_EQ(std::ranges::end(tail), std::ranges::end(container));
    EXPECT_TRUE(std::ranges::equal(container, expected));
  }
}

TEST(RangeForms, LeaveWhatThePointerFormsLeaveInEveryContainer) {
  std::mt19937 random(12);
  for (const std::size_t size : {0U, 1U, 5U, 31U, 32U, 33U, 100U, 1000U}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::vector<int> ints(size);
    std::vector<std::string> words(size);
    for (std::size_t i = 0; i < size; ++i) {
      ints[i] = std::uniform_int_distribution<int>(0, 40)(random);
      words[i] = std::string(static_cast<std::size_t>(ints[i] % 20), 'w') + std::to_string(ints[i]);
    }
    expect_the_pointer_forms_result(ints, [](const std::vector<int>& v) { return v; });
    expect_the_pointer_forms_result(
        ints, [](const std::vector<int>& v) { return std::deque<int>(v.begin(), v.end()); });
    expect_the_pointer_forms_result(words, [](const std::vector<std::string>& v) { return v; });
    expect_the_pointer_forms_result(words, [](const std::vector<std::string>& v) {
      return std::deque<std::string>(v.begin(), v.end());
    });
  }
}

TEST(RangeForms, TakeArraysAndSpans) {
  const std::vector<int> input = {4, 3, 4, 2, 3, 1, 1, 1, 2, 2, 3, 1, 4, 4, 5, 6,  5,  7,  8,
                                  9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 1, 2, 11, 12, 11, 13};
  for (const bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "remove_duplicates_hashed" : "remove_duplicates");
    const auto [expected, kept] = pointer_form(input, hashed);
    std::array<int, 38> array{};
    std::ranges::copy(input, array.begin());
    int plain[38];  // NOLINT(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): the case
    std::ranges::copy(input, std::begin(plain));
    std::vector<int> spanned = input;
    const std::span<int> span(spanned);
    const auto arrayTail =
        hashed ? dedup::remove_duplicates_hashed(array) : dedup::remove_duplicates(array);
    const auto plainTail =
        hashed ? dedup::remove_duplicates_hashed(plain) : dedup::remove_duplicates(plain);
    // A span does not own its elements: a temporary one still gives the tail.
    const auto spanTail = hashed ? dedup::remove_duplicates_hashed(std::span<int>(spanned))
                                 : dedup::remove_duplicates(std::span<int>(spanned));
    EXPECT_EQ(static_cast<std::size_t>(arrayTail.begin() - array.begin()), kept);
    EXPECT_EQ(static_cast<std::size_t>(plainTail.begin() - std::begin(plain)), kept);
    EXPECT_EQ(static_cast<std::size_t>(spanTail.begin() - span.begin()), kept);
    EXPECT_TRUE(std::ranges::equal(array, expected));
    EXPECT_TRUE(std::ranges::equal(plain, expected));
    EXPECT_TRUE(std::ranges::equal(spanned, expected));
  }
}
#endif  // DEDUP_HAVE_RANGE_FORMS

TEST(EraseDuplicates, KeepsFirstOccurrencesAndReturnsHowManyItErased) {
  struct Case {
    std::vector<int> input;
    std::vector<int> kept;
  };
  const auto cases = std::to_array<Case>({
      {{}, {}},
      {{7}, {7}},
      {{1, 1, 2, 4}, {1, 2, 4}},
      {{4, 3, 4, 2, 3, 1}, {4, 3, 2, 1}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    std::vector<int> ints = c.input;
    EXPECT_EQ(dedup::erase_duplicates(ints), c.input.size() - c.kept.size());
    EXPECT_EQ(ints, c.kept);

    // Strings, through the caller's hash, in a deque.
    std::deque<std::string> words;
    for (const int value : c.input) {
      words.push_back(std::to_string(value));
    }
    const auto erased =
        dedup::erase_duplicates(words, [](const std::string& word) { return word.size(); });
    EXPECT_EQ(erased, c.input.size() - c.kept.size());
    ASSERT_EQ(words.size(), c.kept.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i], std::to_string(c.kept[i]));
    }

    // A type without a hash takes the in-place routine.
    std::vector<Unhashable> plain;
    for (const int value : c.input) {
      plain.push_back({value});
    }
    EXPECT_EQ(dedup::erase_duplicates(plain), c.input.size() - c.kept.size());
    ASSERT_EQ(plain.size(), c.kept.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(plain[i].value, c.kept[i]);
    }
  }
}

// On arrays large enough for the table (and for it to grow), the kept
// prefix of the in-place routine, for a hashed type, for the caller's hash
// and for a type without one, and whichever scratch request fails. The
// strings are longer than the small-string buffer, so that a move that
// lost one would show.
TEST(EraseDuplicates, LeavesTheKeptPrefixOfTheInPlaceRoutine) {
  std::mt19937 random(21);
  for (const int size : {40, 3000, 12000}) {
    const int distinct = size / 2;
    std::vector<std::string> words;
    std::vector<Unhashable> plain;
    for (int i = 0; i < size; ++i) {
      const int value = std::uniform_int_distribution<int>(0, distinct)(random);
      words.push_back("a word longer than the buffer, number " + std::to_string(value));
      plain.push_back({value});
    }
    const auto expected = pointer_form(words, false);
    const std::vector<std::string> kept(
        expected.first.begin(),
        expected.first.begin() + static_cast<std::ptrdiff_t>(expected.second));
    for (int failAt = 0; failAt <= 6; ++failAt) {
      SCOPED_TRACE("size " + std::to_string(size) + ", request " + std::to_string(failAt) +
                   " fails");
      dedup::testing::RecordingResource scratch(failAt);
      std::vector<std::string> erased = words;
      EXPECT_EQ(dedup::erase_duplicates(erased, &scratch), words.size() - kept.size());
      EXPECT_EQ(erased, kept);
      std::deque<std::string> hashedByCaller(words.begin(), words.end());
      EXPECT_EQ(dedup::erase_duplicates(
                    hashedByCaller, [](const std::string& word) { return word.back(); }, &scratch),
                words.size() - kept.size());
      EXPECT_TRUE(
          std::equal(hashedByCaller.begin(), hashedByCaller.end(), kept.begin(), kept.end()));
      EXPECT_EQ(scratch.blocks(), 0U);
      EXPECT_EQ(scratch.mismatched_releases(), 0);
    }
    std::vector<Unhashable> erasedPlain = plain;
    EXPECT_EQ(dedup::erase_duplicates(erasedPlain), words.size() - kept.size());
    ASSERT_EQ(erasedPlain.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i],
                "a word longer than the buffer, number " + std::to_string(erasedPlain[i].value));
    }
  }
}

// Counts and positions are the range's difference type: the routines work
// in it, not in int. Tested on small arrays through the internal routines
// with a 64-bit count; arrays past INT_MAX elements take the same code.
TEST(RangeForms, CountInTheRangesDifferenceType) {
  std::vector<int> values = {5, 5, 1, 2, 1, 3};
  for (int i = 0; i < 100; ++i) {
    values.push_back(i % 37);
  }
  const auto [expected, kept] = pointer_form(values, false);
  for (const bool hashed : {false, true}) {
    SCOPED_TRACE(hashed ? "hashed" : "in place");
    std::vector<int> actual = values;
    auto length = static_cast<std::ptrdiff_t>(actual.size());
    if (hashed) {
      dedup::internal::remove_hashed(actual.begin(), length, dedup::internal::CanonicalBits{},
                                     dedup::internal::pmr::get_default_resource());
    } else {
      dedup::internal::remove_in_place(actual.begin(), length);
    }
    EXPECT_EQ(static_cast<std::size_t>(length), kept);
    EXPECT_EQ(actual, expected);
  }
}

}  // namespace
