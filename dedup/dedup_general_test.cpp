// The linear-time routine on types that are not plain values (strings,
// pairs, tuples, enums, a user's struct), with the library's hash and with
// the caller's, against the in-place routine position by position.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/dedup_hashed.hpp"
#include "dedup/internal/distinct_sample.hpp"
#include "dedup/internal/probe_budget.hpp"
#include "dedup/internal/scratch_block.hpp"
#include "dedup/testing/line_by_line.hpp"
#include "dedup/testing/recording_resource.hpp"

namespace {

using dedup::Point;
using dedup::testing::RecordingResource;

enum class Colour { kRed, kGreen, kBlue };

// A user's type with == and a std::hash specialisation.
struct Account {
  std::string owner;
  int number = 0;
  bool operator==(const Account&) const = default;
};

// Counts the assignments of an element to itself, which the line-by-line
// routine never makes.
struct SelfAware {
  int value;
  static inline int selfAssignments = 0;
  explicit SelfAware(int v) : value(v) {}
  SelfAware(const SelfAware&) = default;
  ~SelfAware() = default;
  SelfAware& operator=(const SelfAware& other) {
    if (this == &other) {
      ++selfAssignments;
    }
    value = other.value;
    return *this;
  }
  bool operator==(const SelfAware&) const = default;
};

}  // namespace

template <>
struct std::hash<SelfAware> {
  std::size_t operator()(const SelfAware& element) const noexcept {
    return std::hash<int>{}(element.value);
  }
};

template <>
struct std::hash<Account> {
  std::size_t operator()(const Account& account) const noexcept {
    return std::hash<std::string>{}(account.owner) ^ static_cast<std::size_t>(account.number);
  }
};

namespace {

// Sends every value to one slot: the result must not change, only the speed.
struct OneSlot {
  template <typename T>
  std::size_t operator()(const T& /*value*/) const {
    return 42;
  }
};

// Strings that tell a wrong removal apart: the empty one, short ones, ones
// past the small-string buffer, and equal strings of different capacities.
std::vector<std::string> string_pool() {
  std::vector<std::string> pool = {"",
                                   "a",
                                   "b",
                                   "ab",
                                   "ba",
                                   std::string(40, 'x'),
                                   std::string(40, 'x') + "y",
                                   std::string(15, 'z'),
                                   std::string(16, 'z')};
  std::string roomy = "a";
  roomy.reserve(100);
  pool.push_back(roomy);
  std::string wide(40, 'x');
  wide.reserve(400);
  pool.push_back(wide);
  return pool;
}

template <typename T>
std::vector<T> draw(const std::vector<T>& pool, std::size_t size, std::mt19937& random) {
  const auto distinct = std::uniform_int_distribution<std::size_t>(1, pool.size())(random);
  std::uniform_int_distribution<std::size_t> pick(0, distinct - 1);
  std::vector<T> values;
  values.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    values.push_back(pool[pick(random)]);
  }
  return values;
}

// Equal, or both unequal to themselves (with a NaN member) and printed
// alike.
template <typename T>
bool same_value(const T& a, const T& b) {
  if (a == b) {
    return true;
  }
  // NOLINTNEXTLINE(misc-redundant-expression): false exactly with a NaN member
  return !(a == a) && !(b == b) && ::testing::PrintToString(a) == ::testing::PrintToString(b);
}

// Runs `remove` on a copy of `input` and expects `expectedLength` and,
// position by position, the elements of `expected`.
template <typename T, typename Remove>
void expect_result(const std::vector<T>& input, const std::vector<T>& expected, int expectedLength,
                   Remove remove) {
  std::vector<T> actual = input;
  int length = static_cast<int>(input.size());
  remove(actual, length);
  ASSERT_EQ(length, expectedLength);
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_TRUE(same_value(actual[i], expected[i])) << "position " << i;
  }
}

// The same, against the in-place routine's result.
template <typename T, typename Remove>
void expect_in_place_result(const std::vector<T>& input, Remove remove) {
  std::vector<T> expected = input;
  int expectedLength = static_cast<int>(input.size());
  dedup::remove_duplicates(expected.data(), expectedLength);
  expect_result(input, expected, expectedLength, remove);
}

// Every form and hash on many random arrays of the pool's values, on both
// sides of the threshold. (The range forms are absent with clang++ before 16
// on libstdc++.)
template <typename T>
void expect_every_form_gives_the_in_place_result(const std::vector<T>& pool) {
  std::mt19937 random(20261231);
  for (int round = 0; round < 300; ++round) {
    const auto size = std::uniform_int_distribution<std::size_t>(0, 200)(random);
    const std::vector<T> input = draw(pool, size, random);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size) + " elements");
    expect_in_place_result(input, [](std::vector<T>& values, int& length) {
      dedup::remove_duplicates_hashed(values.data(), length);
    });
#if DEDUP_HAVE_RANGE_FORMS
    expect_in_place_result(input, [](std::vector<T>& values, int& length) {
      length = static_cast<int>(dedup::remove_duplicates_hashed(values).begin() - values.begin());
    });
    expect_in_place_result(input, [](std::vector<T>& values, int& length) {
      const auto tail = dedup::remove_duplicates_hashed(values, OneSlot{});
      length = static_cast<int>(tail.begin() - values.begin());
    });
#endif
  }
}

TEST(RemoveDuplicatesHashedGeneral, StringsGiveTheInPlaceResult) {
  expect_every_form_gives_the_in_place_result(string_pool());
}

TEST(RemoveDuplicatesHashedGeneral, PairsAndTuplesWithNaNGiveTheInPlaceResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  expect_every_form_gives_the_in_place_result<std::pair<int, double>>(
      {{1, 0.0}, {1, -0.0}, {1, nan}, {2, 1.5}, {0, 0.0}, {2, nan}});
  expect_every_form_gives_the_in_place_result<std::tuple<std::string, double, int>>(
      {{"a", 0.0, 1}, {"a", nan, 1}, {"", -0.0, 1}, {std::string(30, 'q'), 2.0, 3}, {"a", 0.0, 2}});
  expect_every_form_gives_the_in_place_result<std::array<std::string, 2>>(
      {{"a", "b"}, {"b", "a"}, {"", ""}, {std::string(20, 'w'), "a"}});
}

TEST(RemoveDuplicatesHashedGeneral, EnumsPointsAndUserTypesGiveTheInPlaceResult) {
  expect_every_form_gives_the_in_place_result<Colour>(
      {Colour::kRed, Colour::kGreen, Colour::kBlue});
  expect_every_form_gives_the_in_place_result<Account>(
      {{"ana", 1}, {"ana", 2}, {"bo", 1}, {"", 0}, {std::string(30, 'c'), 1}});
  expect_every_form_gives_the_in_place_result<Point<std::string>>(
      {Point<std::string>("a", "b"), Point<std::string>("b", "a"), Point<std::string>("", "a"),
       Point<std::string>(std::string(20, 'p'), "")});
}

// Mostly distinct values, from kSkipFrom elements up, make the lookups
// start where the control bytes say once more than kGeneralDirectKept values
// are kept, past the occupied slots before the first that is free or
// carries their tag: the pointer form and erase_duplicates must still give
// the in-place routine's result, also where the table grows while its
// lookups skip (a sample that finds the elements repeated sizes it for
// 1024 keys at first).
TEST(RemoveDuplicatesHashedGeneral, LookupsThatSkipGiveTheInPlaceResult) {
  std::mt19937 random(17);
  const std::size_t size = dedup::internal::kSkipFrom + 300;
  // About one element in seven repeats an earlier one.
  std::vector<std::string> strings;
  std::vector<Account> accounts;
  for (std::size_t i = 0; i < size; ++i) {
    const bool repeat = i > 0 && random() % 7 == 0;
    const std::size_t earlier = i > 0 ? random() % i : 0;
    strings.push_back(repeat ? strings[earlier] : std::to_string(random()));
    accounts.push_back(repeat
                           ? accounts[earlier]
                           : Account{std::to_string(random() % 1000), static_cast<int>(random())});
  }
  const auto check = [](const auto& input) {
    using T = typename std::remove_cvref_t<decltype(input)>::value_type;
    std::vector<T> expected = input;
    int expectedLength = static_cast<int>(input.size());
    dedup::remove_duplicates(expected.data(), expectedLength);
    expect_result(input, expected, expectedLength, [](std::vector<T>& values, int& length) {
      dedup::remove_duplicates_hashed(values.data(), length);
    });
    expected.resize(static_cast<std::size_t>(expectedLength));
    std::vector<T> erased = input;
    static_cast<void>(dedup::erase_duplicates(erased));
    EXPECT_TRUE(erased == expected) << "erase_duplicates keeps another prefix";
  };
  {
    SCOPED_TRACE("std::string");
    check(strings);
  }
  {
    SCOPED_TRACE("a user's struct");
    check(accounts);
  }
  {
    SCOPED_TRACE("std::string, in a table that grows");
    const std::size_t growing = 3 * dedup::internal::kSkipFrom;
    const std::size_t stride = growing / dedup::internal::kSampled;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < growing; ++i) {
      if (i % stride == 0 && i / stride < dedup::internal::kSampled) {
        values.emplace_back("sampled");  // every element the sample reads
      } else {
        values.push_back(i > 0 && random() % 4 == 0 ? values[random() % i]
                                                    : std::to_string(random()));
      }
    }
    check(values);
  }
}

#if DEDUP_HAVE_RANGE_FORMS
// The caller's hash replaces the library's, for plain values too: one that
// sends every int to one slot changes nothing in the result.
TEST(RemoveDuplicatesHashedGeneral, AHashThatCollidesEverythingChangesNoResult) {
  std::mt19937 random(9);
  for (const std::size_t size : {std::size_t{40}, std::size_t{2000}}) {
    SCOPED_TRACE(size);
    std::vector<int> ints(size);
    for (int& value : ints) {
      value = std::uniform_int_distribution<int>(0, 300)(random);
    }
    expect_in_place_result(ints, [](std::vector<int>& values, int& length) {
      length = static_cast<int>(dedup::remove_duplicates_hashed(values, OneSlot{}).begin() -
                                values.begin());
    });
    const std::vector<std::string> strings = draw(string_pool(), size, random);
    expect_in_place_result(strings, [](std::vector<std::string>& values, int& length) {
      length = static_cast<int>(dedup::remove_duplicates_hashed(values, OneSlot{}).begin() -
                                values.begin());
    });
  }
}
#endif

// An element with ==, assignment and a hash, and neither copy nor move
// construction: the linear-time routine asks no more of it than the in-place
// one does, plus the hash, and keeps no copy of it.
class Token {
 public:
  explicit Token(std::string text) : text_(std::move(text)) {}
  Token(const Token&) = delete;
  Token(Token&&) = delete;
  Token& operator=(const Token&) = default;
  Token& operator=(Token&&) = delete;
  ~Token() = default;
  bool operator==(const Token& other) const { return text_ == other.text_; }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Inputs whose tail copies the element that is already at the tail's
// start: the hashed routine assigns no element to itself either.
TEST(RemoveDuplicatesHashedGeneral, AssignsNoElementToItself) {
  struct Case {
    const char* what;
    std::vector<int> values;
  };
  const auto distinct_then = [](int n, std::initializer_list<int> more) {
    std::vector<int> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 0);
    values.insert(values.end(), more);
    return values;
  };
  const std::vector<Case> cases = {
      {"0 to 31, then 31", distinct_then(32, {31})},
      {"0 to 99, then 99 twice", distinct_then(100, {99, 99})},
      {"0 to 63, then 62 and 63", distinct_then(64, {62, 63})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SelfAware> actual;
    for (const int value : c.values) {
      actual.emplace_back(value);
    }
    std::vector<SelfAware> expected = actual;
    int length = static_cast<int>(actual.size());
    int expectedLength = length;
    SelfAware::selfAssignments = 0;
    dedup::testing::remove_duplicates_line_by_line(expected.data(), expectedLength);
    EXPECT_EQ(SelfAware::selfAssignments, 0);
    dedup::remove_duplicates_hashed(actual.data(), length);
    EXPECT_EQ(SelfAware::selfAssignments, 0);
    EXPECT_EQ(length, expectedLength);
    EXPECT_EQ(actual, expected);
  }
}

TEST(RemoveDuplicatesHashedGeneral, AsksNeitherCopyNorMoveConstruction) {
  const std::vector<std::string> pool = string_pool();
  std::mt19937 random(4);
  const std::vector<std::string> texts = draw(pool, 500, random);
  // Contiguous arrays of a type that cannot be copied into a vector.
  const auto array = [&texts] {
    std::allocator<Token> allocator;
    Token* data = allocator.allocate(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::construct_at(data + i, texts[i]);
    }
    return data;
  };
  const auto release = [&texts](Token* data) {
    std::destroy_n(data, texts.size());
    std::allocator<Token>().deallocate(data, texts.size());
  };
  Token* expected = array();
  Token* actual = array();
  int expectedLength = static_cast<int>(texts.size());
  dedup::remove_duplicates(expected, expectedLength);
#if DEDUP_HAVE_RANGE_FORMS
  const auto tail = dedup::remove_duplicates_hashed(
      std::span<Token>(actual, texts.size()),
      [](const Token& token) { return std::hash<std::string>{}(token.text()); });
  EXPECT_EQ(std::to_address(tail.begin()) - actual, expectedLength);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(actual[i].text(), expected[i].text()) << "position " << i;
  }
#endif
  // The prefix alone (erase_duplicates' pass) assigns from lvalues, as
  // Token cannot be moved.
  Token* prefix = array();
  const std::ptrdiff_t prefixLength =
      dedup::internal::remove_range_hashed<dedup::internal::Leave::kPrefix>(
          std::span<Token>(prefix, texts.size()),
          [](const Token& token) { return std::hash<std::string>{}(token.text()); },
          dedup::internal::pmr::get_default_resource());
  ASSERT_EQ(prefixLength, expectedLength);
  for (int i = 0; i < expectedLength; ++i) {
    EXPECT_EQ(prefix[i].text(), expected[i].text()) << "position " << i;
  }
  release(expected);
  release(actual);
  release(prefix);
}

// At most 32 bytes of scratch per element (the size of a std::string) at
// the peak, the old and the grown table together included, all of it
// returned; and the in-place routine's result when a request fails,
// growth requests among them. The table has room for every element at once
// where the elements the lookup samples (every (n / 64)-th) are mostly
// distinct, else it grows from 1024 keys.
TEST(RemoveDuplicatesHashedGeneral, TakesAtMost32BytesPerElementAndFallsBack) {
  // `distinct` words in turn; with `sampledRepeat`, 8 other words at the
  // sampled positions instead.
  const auto words = [](int size, int distinct, bool sampledRepeat) {
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(size));
    const int stride = std::max(1, size / 64);
    for (int i = 0; i < size; ++i) {
      result.push_back(sampledRepeat && i % stride == 0 ? "sampled" + std::to_string(i / stride % 8)
                                                        : "word" + std::to_string(i % distinct));
    }
    return result;
  };
  struct Case {
    int size;
    int distinct;
    bool sampledRepeat;
    double bytesPerElement;  // at the peak
  };
  // 87390 mostly distinct, whose sample repeats, grows from 2^16 keys, just
  // under 3/4 of n, to n: the worst case.
  for (const Case& c : {Case{40, 40, false, 22.25}, Case{2000, 2000, false, 21.65},
                        Case{100000, 60000, false, 21.6}, Case{100000, 100000, false, 21.6},
                        Case{100000, 100000, true, 30.6}, Case{87390, 87390, true, 31.9}}) {
    SCOPED_TRACE(std::to_string(c.size) + " elements, " + std::to_string(c.distinct) + " distinct" +
                 (c.sampledRepeat ? ", the sample repeating" : ""));
    RecordingResource scratch;
    std::vector<std::string> many = words(c.size, c.distinct, c.sampledRepeat);
    const auto distinct = static_cast<int>(std::set<std::string>(many.begin(), many.end()).size());
    int length = c.size;
    dedup::remove_duplicates_hashed(many.data(), length, &scratch);
    EXPECT_EQ(length, distinct);
    const double perElement = static_cast<double>(scratch.peak()) / c.size;
    EXPECT_LE(perElement, 32.0);
    // Under AddressSanitizer the block keeps a redzone before each of its
    // four arrays (the table's two, the counts, the marks).
    const double redzones = 4.0 * static_cast<double>(dedup::internal::kRedzone) / c.size;
    EXPECT_NEAR(perElement, c.bytesPerElement + redzones, 0.05);
    EXPECT_EQ(scratch.blocks(), 0U);
    EXPECT_EQ(scratch.mismatched_releases(), 0);
  }
  // Request 1 is the block of the first table, the class counts and the
  // marks of first occurrences; 2 to 7 grow the table to 2048 and 4096 keys
  // and then all 6000, two arrays each. After a failed growth the ordered
  // method asks for two arrays of positions.
  const std::vector<std::string> input = words(6000, 6000, true);
  for (int failAt = 1; failAt <= 7; ++failAt) {
    SCOPED_TRACE("request " + std::to_string(failAt) + " fails");
    RecordingResource scratch(failAt);
    expect_in_place_result(input, [&scratch](std::vector<std::string>& values, int& length) {
      EXPECT_NO_THROW(dedup::remove_duplicates_hashed(values.data(), length, &scratch));
    });
    EXPECT_EQ(scratch.requests(), failAt == 1 ? 1 : failAt + 2);
    EXPECT_EQ(scratch.blocks(), 0U);
    EXPECT_EQ(scratch.mismatched_releases(), 0);
  }
}

// Passes requests on to the new/delete resource until the `from`-th, and
// refuses that one and every later one.
class RefusingFrom : public dedup::memory_resource {
 public:
  explicit RefusingFrom(int from) : from_(from) {}

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (++requests_ >= from_) {
      throw std::bad_alloc();
    }
    return dedup::internal::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    dedup::internal::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  [[nodiscard]] bool do_is_equal(const dedup::memory_resource& other) const noexcept override {
    return this == &other;
  }
  int from_;
  int requests_ = 0;
};

// A table that fails to grow, its first growth refused: strings, whose
// order is known, sort the rest; a user's type with `==` and a hash alone
// compares the rest with the kept values; so do strings whose sorting
// arrays are refused too. Each gives the in-place routine's result, prefix
// and tail.
TEST(RemoveDuplicatesHashedGeneral, AFailedGrowthSortsTheRestWhereTheOrderIsKnown) {
  // 2000 distinct values, each three times, in a shuffled order, with the
  // sampled positions all one value, so that the table starts small and
  // grows.
  std::vector<int> numbers;
  numbers.reserve(6000);
  for (int i = 0; i < 6000; ++i) {
    numbers.push_back(i % 2000);
  }
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(8));
  for (std::size_t i = 0; i < numbers.size(); i += numbers.size() / 64) {
    numbers[i] = -1;
  }
  std::vector<std::string> words;
  std::vector<Account> accounts;
  words.reserve(numbers.size());
  accounts.reserve(numbers.size());
  for (const int number : numbers) {
    words.push_back("word" + std::to_string(number));
    accounts.push_back(Account{"owner", number});
  }
  using dedup::internal::Lookup;
  const auto check = [](const auto& input, int failAt, Lookup expected) {
    expect_in_place_result(input, [&](auto& values, int& length) {
      RecordingResource scratch(failAt);
      EXPECT_EQ(dedup::internal::remove_hashed(values.data(), length,
                                               dedup::internal::ElementHash{}, &scratch),
                expected);
      EXPECT_EQ(scratch.outstanding(), 0U);
    });
  };
  {
    SCOPED_TRACE("strings");
    check(words, 2, Lookup::kOrdered);
  }
  {
    SCOPED_TRACE("strings, every request from the first growth on refused");
    expect_in_place_result(words, [](auto& values, int& length) {
      RefusingFrom scratch(2);
      EXPECT_EQ(dedup::internal::remove_hashed(values.data(), length,
                                               dedup::internal::ElementHash{}, &scratch),
                Lookup::kCompared);
    });
  }
  {
    SCOPED_TRACE("a user's type");
    check(accounts, 2, Lookup::kCompared);
  }
}

}  // namespace
