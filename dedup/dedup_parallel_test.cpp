// The parallel form of remove_duplicates_hashed against the sequential one,
// position by position, over sizes around the parallel threshold, element
// types and shapes; its fallbacks (a failed request, a table that probes
// past the budget); the thread its memory is asked on; the other
// policies and types, which take the sequential routine; and faults of the
// resource and of element operations, with what each leaves.

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <execution>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/dedup_hashed.hpp"
#include "dedup/dedup_parallel.hpp"
#include "dedup/testing/crafted_keys.hpp"
#include "dedup/testing/recording_resource.hpp"
#include "dedup/testing/report_problems.hpp"
#include "dedup/testing/same_bits.hpp"
#include "dedup/testing/throwing_elements.hpp"

namespace {

using dedup::Point;
using dedup::internal::kGeneralParallelThreshold;
using dedup::internal::kParallelThreshold;

// Whether the parallel routine runs at all here: it hands the work to the
// sequential one on fewer threads.
bool parallel_runs() {
  return dedup::internal::threads_at_work() >= dedup::internal::kParallelWorkersFrom;
}
using dedup::internal::pmr::get_default_resource;
using dedup::internal::pmr::memory_resource;
using dedup::testing::RecordingResource;

enum class Shape { kDistinct, kHalfRepeated, kSixteenValues, kOneValue, kSpecialValues };

template <typename T>
T make(std::uint64_t v) {
  if constexpr (std::is_same_v<T, Point<int>>) {
    return {static_cast<int>(v % 1000), static_cast<int>(v / 1000)};
  } else {
    return static_cast<T>(v);
  }
}

// `size` elements of shape `shape`; special values mix NaNs, signed zeros
// and repeats for floating point.
template <typename T>
std::vector<T> make_input(std::size_t size, Shape shape, std::mt19937_64& random) {
  std::vector<T> input;
  input.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t r = random();
    switch (shape) {
      case Shape::kDistinct:
        input.push_back(make<T>(std::is_same_v<T, unsigned char> ? r : i * 7919));
        break;
      case Shape::kHalfRepeated:
        input.push_back(make<T>(r % (size / 2)));
        break;
      case Shape::kSixteenValues:
        input.push_back(make<T>(r % 16));
        break;
      case Shape::kOneValue:
        input.push_back(make<T>(3));
        break;
      case Shape::kSpecialValues:
        if constexpr (std::is_floating_point_v<T>) {
          const std::array<T, 6> pool = {T(0),
                                         -T(0),
                                         std::numeric_limits<T>::quiet_NaN(),
                                         std::numeric_limits<T>::infinity(),
                                         std::numeric_limits<T>::denorm_min(),
                                         T(1.5)};
          input.push_back(r % 4 == 0 ? pool[static_cast<std::size_t>(r % 6)] : make<T>(r % 3000));
        } else {
          input.push_back(make<T>(r % 3000));
        }
        break;
    }
  }
  return input;
}

// The parallel form leaves what the sequential form leaves, and returns the
// same tail.
template <typename T>
void expect_the_sequential_result(const std::vector<T>& input, memory_resource* scratch) {
  std::vector<T> sequential = input;
  const auto expectedTail = dedup::remove_duplicates_hashed(sequential);
  std::vector<T> parallel = input;
  const auto tail = dedup::remove_duplicates_hashed(std::execution::par, parallel, scratch);
  ASSERT_EQ(tail.begin() - parallel.begin(), expectedTail.begin() - sequential.begin());
  EXPECT_EQ(tail.end(), parallel.end());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!dedup::testing::same_bits(parallel[i], sequential[i])) {
      ADD_FAILURE() << "position " << i << " of " << input.size() << " differs";
      return;
    }
  }
}

template <typename T>
class ParallelFormTest : public ::testing::Test {};

using ElementTypes =
    ::testing::Types<int, long long, double, float, long double, unsigned char, Point<int>>;
TYPED_TEST_SUITE(ParallelFormTest, ElementTypes);

TYPED_TEST(ParallelFormTest, LeavesWhatTheSequentialFormLeaves) {
  std::mt19937_64 random(7);
  const std::array<std::size_t, 4> sizes = {kParallelThreshold - 1, kParallelThreshold,
                                            kParallelThreshold + 12345, std::size_t{1} << 20};
  const std::array<Shape, 5> shapes = {Shape::kDistinct, Shape::kHalfRepeated,
                                       Shape::kSixteenValues, Shape::kOneValue,
                                       Shape::kSpecialValues};
  for (const std::size_t size : sizes) {
    for (const Shape shape : shapes) {
      SCOPED_TRACE("size " + std::to_string(size) + ", shape " +
                   std::to_string(static_cast<int>(shape)));
      expect_the_sequential_result(make_input<TypeParam>(size, shape, random),
                                   get_default_resource());
    }
  }
}

// Every request of the parallel form fails in turn: the sequential routine
// takes over, with the same result, and every block comes back.
TEST(ParallelForm, FailedRequestsGiveTheSameResult) {
  if (!parallel_runs()) {
    GTEST_SKIP() << "fewer threads than the parallel routine runs on";
  }
  std::mt19937_64 random(9);
  const std::vector<int> input =
      make_input<int>(kParallelThreshold + 100, Shape::kHalfRepeated, random);
  RecordingResource counting;
  std::vector<int> once = input;
  static_cast<void>(dedup::remove_duplicates_hashed(std::execution::par, once, &counting));
  ASSERT_GT(counting.requests(), 3);  // more than the sequential routine takes
  for (int failAt = 1; failAt <= counting.requests(); ++failAt) {
    SCOPED_TRACE("request " + std::to_string(failAt) + " fails");
    RecordingResource scratch(failAt);
    expect_the_sequential_result(input, &scratch);
    EXPECT_EQ(scratch.blocks(), 0U);
    EXPECT_EQ(scratch.mismatched_releases(), 0);
  }
}

// The memory the header gives: for ints, at most 36 bytes per element (all
// distinct: a key, three positions, and per kept value three positions and
// two copies), and, at this size, at most 0.5 MiB per worker thread (a
// table for a partition of about 2^15 keys, and a bitmap of a block);
// with few distinct values, which the sequential routine serves, no more
// than it takes (21.5 bytes per element) and the parallel form's counts.
TEST(ParallelForm, TakesTheScratchMemoryTheHeaderGives) {
  if (!parallel_runs()) {
    GTEST_SKIP() << "fewer threads than the parallel routine runs on";
  }
  constexpr std::size_t kSize = std::size_t{1} << 22U;
  std::vector<int> values(kSize);
  for (std::size_t i = 0; i < kSize; ++i) {
    values[i] = static_cast<int>(i * 2654435761U % kSize);
  }
  RecordingResource scratch;
  const auto tail = dedup::remove_duplicates_hashed(std::execution::par, values, &scratch);
  EXPECT_TRUE(tail.empty());
  const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  EXPECT_LE(scratch.peak(), 36 * kSize + workers * (std::size_t{512} << 10U));
  EXPECT_GT(scratch.peak(), 34 * kSize);  // the parallel routine ran
  EXPECT_EQ(scratch.outstanding(), 0U);

  for (std::size_t i = 0; i < kSize; ++i) {
    values[i] = static_cast<int>(i * 2654435761U % 16);
  }
  RecordingResource few;
  static_cast<void>(dedup::remove_duplicates_hashed(std::execution::par, values, &few));
  EXPECT_LE(few.peak(), 22 * kSize);
  EXPECT_EQ(few.outstanding(), 0U);
}

// A resource that records whether it was asked, or given back, on a thread
// other than the one that made it.
class OneThreadResource : public memory_resource {
 public:
  [[nodiscard]] bool other_thread() const { return otherThread_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    note();
    return get_default_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    note();
    get_default_resource()->deallocate(block, bytes, alignment);
  }
  [[nodiscard]] bool do_is_equal(const memory_resource& other) const noexcept override {
    return this == &other;
  }
  void note() { otherThread_ = otherThread_ || std::this_thread::get_id() != owner_; }

  std::thread::id owner_ = std::this_thread::get_id();
  bool otherThread_ = false;
};

TEST(ParallelForm, AsksForMemoryOnTheCallingThreadAlone) {
  std::mt19937_64 random(3);
  OneThreadResource scratch;
  expect_the_sequential_result(
      make_input<double>(std::size_t{1} << 19, Shape::kHalfRepeated, random), &scratch);
  EXPECT_FALSE(scratch.other_thread());
}

// Keys whose unseeded hashes put one partition's share in it, sharing 8
// more bits, a stretch of its table, and random keys for the rest: with
// the seed 0 that partition's table probes past the budget, and the
// parallel routine gives up before writing anything.
TEST(ParallelForm, GivesUpUntouchedWhenTheTableProbesPastTheBudget) {
  constexpr std::size_t kSize = std::size_t{1} << 17U;
  const std::size_t partitions = dedup::internal::partition_count(kSize);
  const auto partitionBits = static_cast<unsigned>(std::countr_zero(partitions));
  std::vector<long long> input;
  for (const std::uint64_t key :
       dedup::testing::keys_with_hash_prefix(kSize / partitions, partitionBits + 8, 0x5e)) {
    input.push_back(static_cast<long long>(key));
  }
  std::mt19937_64 random(9);
  while (input.size() < kSize) {
    input.push_back(static_cast<long long>(random()));
  }
  std::shuffle(input.begin(), input.end(), std::mt19937_64(9));
  std::vector<long long> work = input;
  int kept = 0;
  EXPECT_FALSE(dedup::internal::remove_plain_parallel<false>(
      work.data(), static_cast<int>(work.size()), kept, get_default_resource(), 0));
  EXPECT_EQ(work, input);
  expect_the_sequential_result(input, get_default_resource());
}

// Other policies, element types and a caller's hash take the sequential
// routine: the same result.
TEST(ParallelForm, OtherPoliciesTypesAndHashesGiveTheSequentialResult) {
  std::mt19937_64 random(5);
  std::vector<int> ints = make_input<int>(kParallelThreshold + 7, Shape::kHalfRepeated, random);
  std::vector<int> expected = ints;
  const auto expectedTail = dedup::remove_duplicates_hashed(expected);
  for (int policy = 0; policy < 3; ++policy) {
    SCOPED_TRACE("policy " + std::to_string(policy));
    std::vector<int> work = ints;
    const auto tail = policy == 0 ? dedup::remove_duplicates_hashed(std::execution::seq, work)
                      : policy == 1
                          ? dedup::remove_duplicates_hashed(std::execution::unseq, work)
                          : dedup::remove_duplicates_hashed(std::execution::par_unseq, work);
    EXPECT_EQ(work, expected);
    EXPECT_EQ(tail.size(), expectedTail.size());
  }
  std::vector<std::string> words;
  for (const int value : ints) {
    words.push_back(std::to_string(value % 5000));
  }
  std::vector<std::string> expectedWords = words;
  static_cast<void>(dedup::remove_duplicates_hashed(expectedWords));
  static_cast<void>(dedup::remove_duplicates_hashed(std::execution::par, words));
  EXPECT_EQ(words, expectedWords);
  std::vector<int> hashedByCaller = ints;
  static_cast<void>(dedup::remove_duplicates_hashed(
      std::execution::par, hashedByCaller,
      [](int value) { return static_cast<std::size_t>(value % 7); }));
  EXPECT_EQ(hashedByCaller, expected);
}

}  // namespace

namespace {

using dedup::testing::CallersHash;
using dedup::testing::Counted;
using dedup::testing::Form;
using dedup::testing::report_problems;
using dedup::testing::Word;

// `size` elements drawn from `distinct` identities, every third a string
// past the small-string buffer.
template <typename T>
dedup::testing::Case<T> throwing_case(int size, int distinct) {
  std::mt19937 random(static_cast<std::mt19937::result_type>(size + distinct));
  std::uniform_int_distribution<int> pick(0, distinct - 1);
  std::vector<T> input;
  input.reserve(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    const int id = pick(random);
    if constexpr (std::is_same_v<T, Counted>) {
      input.emplace_back(id);
    } else {
      input.emplace_back((id % 3 == 0 ? std::string(24, 'x') : std::string()) + "w" +
                         std::to_string(id));
    }
  }
  return dedup::testing::Case<T>(std::move(input));
}

template <typename T>
std::vector<Form<T>> parallel_forms() {
  std::vector<Form<T>> forms;
  forms.push_back({"remove_duplicates_hashed(par, r)", false,
                   [](std::vector<T>& values, int& length, memory_resource* scratch) {
                     const auto tail =
                         dedup::remove_duplicates_hashed(std::execution::par, values, scratch);
                     length = static_cast<int>(tail.begin() - values.begin());
                   }});
  forms.push_back({"remove_duplicates_hashed(par_unseq, r, hash)", false,
                   [](std::vector<T>& values, int& length, memory_resource* scratch) {
                     const auto tail = dedup::remove_duplicates_hashed(
                         std::execution::par_unseq, values, CallersHash{}, scratch);
                     length = static_cast<int>(tail.begin() - values.begin());
                   }});
  return forms;
}

template <typename T>
class ParallelThrowingElementTest : public ::testing::Test {};

using ThrowingTypes = ::testing::Types<Word, Counted>;
TYPED_TEST_SUITE(ParallelThrowingElementTest, ThrowingTypes);

// Types that are not plain values take the sequential routine, with its
// guarantees: a fault of the hash or == passes through with the array as
// given, of an assignment with every element valid, std::bad_alloc included
// and never taken for a failed request; a refused request gives the
// line-by-line result; another failure of the resource passes through with
// the array as given. 5000 elements grow the general table past 1024 keys.
TYPED_TEST(ParallelThrowingElementTest, FaultsGiveTheSequentialGuarantees) {
  using T = TypeParam;
  struct Size {
    int size;
    int distinct;
    bool refuse;  // refusing each request falls back to a quadratic routine
  };
  for (const Size& s : {Size{40, 20, true}, Size{300, 100, true}, Size{5000, 2500, false}}) {
    const dedup::testing::Case<T> c = throwing_case<T>(s.size, s.distinct);
    for (const Form<T>& form : parallel_forms<T>()) {
      report_problems(dedup::testing::element_fault_problems(c, form));
      report_problems(dedup::testing::resource_error_problems(c, form));
      if (s.refuse) {
        report_problems(dedup::testing::refused_request_problems(c, form));
      }
    }
  }
}

// Plain values at the parallel threshold and past it, where the parallel
// routine runs. Each of its requests refused in turn: the sequential
// routine's result (which dedup_hashed_test.cpp holds to the line-by-line
// routine's bit for bit; that routine itself is quadratic at these sizes),
// nothing thrown, every block returned. Each failing with another exception
// in turn: it passes through with the array exactly as given, as every
// request comes before the first write, and every block returned.
template <typename T>
void expect_failed_parallel_requests_fall_back_or_pass_through(const std::vector<T>& input) {
  RecordingResource counting;
  std::vector<T> once = input;
  static_cast<void>(dedup::remove_duplicates_hashed(std::execution::par, once, &counting));
  RecordingResource sequential;
  std::vector<T> alone = input;
  static_cast<void>(dedup::remove_duplicates_hashed(alone, &sequential));
  ASSERT_GT(counting.requests(), sequential.requests()) << "the parallel routine ran";
  for (int failAt = 1; failAt <= counting.requests(); ++failAt) {
    SCOPED_TRACE("request " + std::to_string(failAt) + " of " +
                 std::to_string(counting.requests()));
    {
      SCOPED_TRACE("refused");
      RecordingResource scratch(failAt);
      expect_the_sequential_result(input, &scratch);
      EXPECT_EQ(scratch.blocks(), 0U);
      EXPECT_EQ(scratch.mismatched_releases(), 0);
    }
    {
      SCOPED_TRACE("throws std::runtime_error");
      RecordingResource scratch(failAt, RecordingResource::Failure::kOther);
      std::vector<T> values = input;
      EXPECT_THROW(
          static_cast<void>(dedup::remove_duplicates_hashed(std::execution::par, values, &scratch)),
          std::runtime_error);
      EXPECT_TRUE(
          dedup::testing::same_bits(values.data(), input.data(), static_cast<int>(input.size())));
      EXPECT_EQ(scratch.blocks(), 0U);
      EXPECT_EQ(scratch.mismatched_releases(), 0);
    }
  }
}

TEST(ParallelForm, FailedRequestsAtAndPastTheThresholdFallBackOrPassThroughUntouched) {
  if (!parallel_runs()) {
    GTEST_SKIP() << "fewer threads than the parallel routine runs on";
  }
  std::mt19937_64 random(13);
  {
    SCOPED_TRACE("int, half repeated, at the threshold");
    expect_failed_parallel_requests_fall_back_or_pass_through(
        make_input<int>(kParallelThreshold, Shape::kHalfRepeated, random));
  }
  {
    SCOPED_TRACE("double, with NaNs, signed zeros and repeats, past the threshold");
    expect_failed_parallel_requests_fall_back_or_pass_through(
        make_input<double>(2 * kParallelThreshold + 4321, Shape::kSpecialValues, random));
  }
}

}  // namespace

// Every other element type on every core: strings, string views, pairs
// keyed by their bits, a user's type, a caller's hash.
namespace {

using dedup::internal::Leave;

// A user's type with == and a std::hash of its own, copied and moved by
// its own operations.
struct Order {
  int customer = 0;
  std::string item;
  friend bool operator==(const Order&, const Order&) = default;
};

// The thread the tests call the library on, and how many hashes ran on
// another one.
const std::thread::id kTestThread = std::this_thread::get_id();
std::atomic<long> hashesOffTheTestThread{0};
void note_hash_thread() {
  if (std::this_thread::get_id() != kTestThread) {
    hashesOffTheTestThread.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

template <>
struct std::hash<Order> {
  std::size_t operator()(const Order& order) const {
    note_hash_thread();
    return std::hash<std::string>{}(order.item) * 31 + static_cast<std::size_t>(order.customer);
  }
};

namespace {

// A caller's hash for the types below, which notes its thread.
struct NotingHash {
  template <typename T>
  std::size_t operator()(const T& value) const {
    note_hash_thread();
    if constexpr (std::is_same_v<T, std::pair<int, int>>) {
      return std::hash<long long>{}((static_cast<long long>(value.first) << 32) ^ value.second);
    } else {
      return std::hash<T>{}(value);
    }
  }
};

// Text like a word or a line: every third past the small-string buffer.
std::string text_of_number(std::uint64_t v) {
  return (v % 3 == 0 ? std::string(20, 'w') : std::string()) + std::to_string(v);
}

// Inputs of each type, each element made from a number `v`; string views
// look into `texts`, which the input keeps alive.
template <typename T>
struct Input {
  std::vector<std::string> texts;
  std::vector<T> values;
};

template <typename T>
Input<T> general_input(std::size_t size, Shape shape, std::mt19937_64& random) {
  std::vector<std::uint64_t> numbers;
  numbers.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t r = random();
    numbers.push_back(shape == Shape::kDistinct        ? r
                      : shape == Shape::kHalfRepeated  ? r % (size / 2)
                      : shape == Shape::kSixteenValues ? r % 16
                                                       : 3);
  }
  Input<T> input;
  for (const std::uint64_t v : numbers) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
      input.texts.push_back(text_of_number(v));
    } else if constexpr (std::is_same_v<T, std::pair<int, int>>) {
      input.values.emplace_back(static_cast<int>(v), static_cast<int>(v >> 32U));
    } else {
      input.values.push_back(Order{static_cast<int>(v % 7), text_of_number(v)});
    }
  }
  if constexpr (std::is_same_v<T, std::string>) {
    input.values = input.texts;
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    input.values.assign(input.texts.begin(), input.texts.end());
  }
  return input;
}

// A caller's hash under which pairs of unequal elements collide, all over
// the partitions: strings that differ only in their last character, pairs
// whose first members differ only in their lowest bit, orders of the same
// item but for its last character. `==` must tell them apart.
struct CollidingHash {
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text.substr(0, text.empty() ? 0 : text.size() - 1));
  }
  std::size_t operator()(const std::pair<int, int>& pair) const {
    return std::hash<long long>{}((static_cast<long long>(pair.first / 2) << 32) ^ pair.second);
  }
  std::size_t operator()(const Order& order) const { return (*this)(std::string_view(order.item)); }
};

// The parallel routine itself, for each leave, with `hash`, against the
// sequential forms with it, position by position; `ran` says whether it
// must have taken the input (not given it up to the sequential routine).
template <typename T, typename Hash>
void expect_parallel_routine_result(const std::vector<T>& input, bool ran, const Hash& hash) {
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  {
    std::vector<T> sequential = input;
    const std::ptrdiff_t expected =
        dedup::internal::remove_range_hashed(sequential, hash, get_default_resource());
    std::vector<T> parallel = input;
    std::ptrdiff_t kept = 0;
    const bool done = dedup::internal::try_remove_parallel<Leave::kResult>(
        parallel.data(), size, kept, hash, get_default_resource());
    ASSERT_EQ(done, ran);
    if (done) {
      ASSERT_EQ(kept, expected);
      EXPECT_TRUE(parallel == sequential) << "the prefix or the tail differs";
    } else {
      EXPECT_TRUE(parallel == input) << "an input given up was written";
    }
  }
  {
    std::vector<T> sequential = input;
    const std::ptrdiff_t expected = dedup::internal::remove_range_hashed<Leave::kPrefix>(
        sequential, hash, get_default_resource());
    std::vector<T> parallel = input;
    std::ptrdiff_t kept = 0;
    const bool done = dedup::internal::try_remove_parallel<Leave::kPrefix>(
        parallel.data(), size, kept, hash, get_default_resource());
    ASSERT_EQ(done, ran);
    if (done) {
      ASSERT_EQ(kept, expected);
      EXPECT_TRUE(std::equal(sequential.begin(), sequential.begin() + expected, parallel.begin()))
          << "the prefix differs";
    }
  }
}

template <typename T>
class ParallelGeneralTest : public ::testing::Test {};

using GeneralTypes = ::testing::Types<std::string, std::string_view, std::pair<int, int>, Order>;
TYPED_TEST_SUITE(ParallelGeneralTest, GeneralTypes);

// All distinct and half repeated, the parallel routine takes the input,
// with the library's hash and with one under which unequal elements
// collide; with 16 values or one, it gives it up untouched, as a few
// partitions hold them all.
TYPED_TEST(ParallelGeneralTest, RoutineLeavesWhatTheSequentialFormsLeave) {
  std::mt19937_64 random(17);
  struct Run {
    std::size_t size;
    Shape shape;
    bool ran;
  };
  const std::array<Run, 7> runs = {
      Run{kGeneralParallelThreshold, Shape::kDistinct, true},
      Run{kGeneralParallelThreshold, Shape::kHalfRepeated, true},
      Run{kGeneralParallelThreshold + 12345, Shape::kDistinct, true},
      Run{kGeneralParallelThreshold + 12345, Shape::kHalfRepeated, true},
      Run{kGeneralParallelThreshold, Shape::kSixteenValues, false},
      Run{kGeneralParallelThreshold, Shape::kOneValue, false},
      Run{std::size_t{1} << 20, Shape::kHalfRepeated, true}};
  for (const Run& run : runs) {
    SCOPED_TRACE("size " + std::to_string(run.size) + ", shape " +
                 std::to_string(static_cast<int>(run.shape)));
    const Input<TypeParam> input = general_input<TypeParam>(run.size, run.shape, random);
    expect_parallel_routine_result(input.values, run.ran,
                                   dedup::internal::DefaultHash<TypeParam>{});
    SCOPED_TRACE("a hash that collides");
    expect_parallel_routine_result(input.values, run.ran, CollidingHash{});
  }
}

// The public forms, with the library's hash and a caller's, in a vector
// and a deque: the sequential forms' result; from the threshold on, hashed
// on the worker threads; below it, on the calling thread alone.
TYPED_TEST(ParallelGeneralTest, FormsGiveTheSequentialResultOnTheWorkersFromTheThreshold) {
  using T = TypeParam;
  std::mt19937_64 random(19);
  for (const std::size_t size : {kGeneralParallelThreshold - 1, kGeneralParallelThreshold + 1000}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const Input<T> input = general_input<T>(size, Shape::kHalfRepeated, random);
    std::vector<T> expected = input.values;
    const auto expectedKept = dedup::remove_duplicates_hashed(expected).begin() - expected.begin();
    std::vector<T> expectedPrefix = input.values;
    dedup::erase_duplicates(expectedPrefix);
    hashesOffTheTestThread = 0;

    std::vector<T> byCaller = input.values;
    const auto tail = dedup::remove_duplicates_hashed(std::execution::par, byCaller, NotingHash{});
    EXPECT_EQ(tail.begin() - byCaller.begin(), expectedKept);
    EXPECT_TRUE(byCaller == expected);
    std::deque<T> inDeque(input.values.begin(), input.values.end());
    const auto dequeTail = dedup::remove_duplicates_hashed(std::execution::par_unseq, inDeque);
    EXPECT_EQ(dequeTail.begin() - inDeque.begin(), expectedKept);
    EXPECT_TRUE(std::equal(inDeque.begin(), inDeque.end(), expected.begin()));
    std::vector<T> erased = input.values;
    EXPECT_EQ(dedup::erase_duplicates(std::execution::par, erased),
              input.values.size() - expectedPrefix.size());
    EXPECT_TRUE(erased == expectedPrefix);
    std::deque<T> erasedByCaller(input.values.begin(), input.values.end());
    dedup::erase_duplicates(std::execution::par, erasedByCaller, NotingHash{});
    EXPECT_TRUE(std::equal(erasedByCaller.begin(), erasedByCaller.end(), expectedPrefix.begin(),
                           expectedPrefix.end()));
    EXPECT_EQ(hashesOffTheTestThread > 0, size >= kGeneralParallelThreshold && parallel_runs());
  }
}

// Strings past the threshold, where the parallel routine runs: each request
// refused in turn gives the sequential result, each failing otherwise passes
// through with the input untouched, every block returned, for both forms.
TEST(ParallelGeneral, FailedRequestsFallBackOrPassThroughUntouched) {
  if (!parallel_runs()) {
    GTEST_SKIP() << "fewer threads than the parallel routine runs on";
  }
  std::mt19937_64 random(23);
  const Input<std::string> input =
      general_input<std::string>(kGeneralParallelThreshold + 999, Shape::kHalfRepeated, random);
  std::vector<std::string> expected = input.values;
  static_cast<void>(dedup::remove_duplicates_hashed(expected));
  std::vector<std::string> expectedPrefix = input.values;
  dedup::erase_duplicates(expectedPrefix);
  for (const bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "erase_duplicates" : "remove_duplicates_hashed");
    const auto run = [&](std::vector<std::string>& values, memory_resource* scratch) {
      if (erase) {
        dedup::erase_duplicates(std::execution::par, values, scratch);
      } else {
        static_cast<void>(dedup::remove_duplicates_hashed(std::execution::par, values, scratch));
      }
    };
    RecordingResource counting;
    std::vector<std::string> once = input.values;
    run(once, &counting);
    ASSERT_GT(counting.requests(), 12) << "the parallel routine ran";
    for (int failAt = 1; failAt <= counting.requests(); ++failAt) {
      SCOPED_TRACE("request " + std::to_string(failAt) + " of " +
                   std::to_string(counting.requests()));
      RecordingResource refusing(failAt);
      std::vector<std::string> values = input.values;
      run(values, &refusing);
      EXPECT_TRUE(values == (erase ? expectedPrefix : expected));
      EXPECT_EQ(refusing.blocks(), 0U);
      RecordingResource failing(failAt, RecordingResource::Failure::kOther);
      values = input.values;
      EXPECT_THROW(run(values, &failing), std::runtime_error);
      EXPECT_TRUE(values == input.values);
      EXPECT_EQ(failing.blocks(), 0U);
      EXPECT_EQ(failing.mismatched_releases(), 0);
    }
  }
}

// The memory the header gives for other types, here all distinct standard
// strings: the larger of 36 bytes per element (20, and 16 for where their
// characters lie) and 12 bytes per element with 16 and sizeof(T) per kept
// value (and sizeof(T) per filler, none here), plus the workers' tables.
TEST(ParallelGeneral, TakesTheScratchMemoryTheHeaderGives) {
  if (!parallel_runs()) {
    GTEST_SKIP() << "fewer threads than the parallel routine runs on";
  }
  std::mt19937_64 random(29);
  const std::size_t size = std::size_t{1} << 20;
  const Input<std::string> input = general_input<std::string>(size, Shape::kDistinct, random);
  std::vector<std::string> values = input.values;
  RecordingResource scratch;
  static_cast<void>(dedup::remove_duplicates_hashed(std::execution::par, values, &scratch));
  const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const std::size_t perElement = std::max<std::size_t>(36, 12 + 16 + sizeof(std::string));
  EXPECT_LE(scratch.peak(), perElement * size + workers * (std::size_t{2} << 20U));
  EXPECT_GT(scratch.peak(), perElement * size - size);  // the parallel routine ran
  EXPECT_EQ(scratch.outstanding(), 0U);
}

// Element operations that throw, at a size the parallel routine takes, in
// every form: the sequential forms' guarantees (see
// FaultsGiveTheSequentialGuarantees), and every element taken out into
// scratch destroyed once.
TYPED_TEST(ParallelThrowingElementTest, FaultsOfTheParallelRoutineGiveTheSequentialGuarantees) {
  using T = TypeParam;
  std::mt19937 random(31);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(kGeneralParallelThreshold / 2));
  std::vector<T> input;
  for (std::size_t i = 0; i < kGeneralParallelThreshold + 77; ++i) {
    const int id = pick(random);
    if constexpr (std::is_same_v<T, Counted>) {
      input.emplace_back(id);
    } else {
      input.emplace_back((id % 3 == 0 ? std::string(24, 'x') : std::string()) + std::to_string(id));
    }
  }
  std::vector<T> expected = input;
  const auto tail = dedup::remove_duplicates_hashed(expected);
  const dedup::testing::Case<T> c(input, expected,
                                  static_cast<int>(tail.begin() - expected.begin()));
  std::vector<Form<T>> forms = parallel_forms<T>();
  forms.push_back({"erase_duplicates(par, c)", true,
                   [](std::vector<T>& values, int& length, memory_resource* scratch) {
                     dedup::erase_duplicates(std::execution::par, values, scratch);
                     length = static_cast<int>(values.size());
                   }});
  for (const Form<T>& form : forms) {
    report_problems(dedup::testing::element_fault_problems(c, form));
  }
}

// Calls of a construction so far, and the one that throws (0: none).
struct ConstructionCalls {
  std::atomic<long> made{0};
  std::atomic<long> failAt{0};
};

// An element whose copy or move construction throws at a chosen call,
// which the parallel routine makes (taking elements out into scratch) and
// the sequential one does not, and that counts its live objects.
class Fragile {
 public:
  explicit Fragile(int value) : value_(value) { live.fetch_add(1); }
  Fragile(const Fragile& other) : value_(other.value_) {
    constructed(copies);
    live.fetch_add(1);
  }
  Fragile(Fragile&& other)
      : value_(other.value_) {  // NOLINT(performance-noexcept-move-constructor)
    constructed(moves);
    other.value_ = -1;
    live.fetch_add(1);
  }
  Fragile& operator=(const Fragile&) = default;
  Fragile& operator=(Fragile&&) = default;
  ~Fragile() { live.fetch_sub(1); }
  friend bool operator==(const Fragile& a, const Fragile& b) { return a.value_ == b.value_; }
  [[nodiscard]] int value() const { return value_; }

  using Calls = ConstructionCalls;
  static inline Calls copies;
  static inline Calls moves;
  static inline std::atomic<long> live{0};

 private:
  static void constructed(Calls& calls) {
    if (calls.made.fetch_add(1) + 1 == calls.failAt.load()) {
      throw std::runtime_error("construction failed");
    }
  }
  int value_;
};

}  // namespace

template <>
struct std::hash<Fragile> {
  std::size_t operator()(const Fragile& f) const { return std::hash<int>{}(f.value()); }
};

namespace {

// A copy or a move into scratch that throws, at the first, a middle and
// the last such call: the exception passes through, every element is one
// of the input's values or moved from, and every object taken out is
// destroyed once, for both forms.
TEST(ParallelGeneral, ConstructionsThatThrowLeaveValidElementsAndNoObjectBehind) {
  std::mt19937_64 random(37);
  std::vector<Fragile> input;
  for (std::size_t i = 0; i < kGeneralParallelThreshold + 500; ++i) {
    input.emplace_back(static_cast<int>(random() % (kGeneralParallelThreshold / 2)));
  }
  for (const bool erase : {false, true}) {
    for (Fragile::Calls* calls : {&Fragile::copies, &Fragile::moves}) {
      const auto run = [&](std::vector<Fragile>& values) {
        calls->made = 0;
        if (erase) {
          dedup::erase_duplicates(std::execution::par, values);
        } else {
          static_cast<void>(dedup::remove_duplicates_hashed(std::execution::par, values));
        }
      };
      std::vector<Fragile> clean = input;
      calls->failAt = 0;
      run(clean);
      const long made = calls->made.load();
      if (calls == &Fragile::copies && erase) {
        EXPECT_EQ(made, 0) << "no tail, no fillers";
        continue;
      }
      ASSERT_GT(made, 0);
      for (const long failAt : {1L, (made + 1) / 2, made}) {
        SCOPED_TRACE(std::string(erase ? "erase, " : "remove, ") +
                     (calls == &Fragile::copies ? "copy " : "move ") + std::to_string(failAt) +
                     " of " + std::to_string(made));
        std::vector<Fragile> values = input;
        const long liveBefore = Fragile::live.load();
        calls->failAt = failAt;
        EXPECT_THROW(run(values), std::runtime_error);
        calls->failAt = 0;
        EXPECT_EQ(Fragile::live.load(), liveBefore);
        ASSERT_EQ(values.size(), input.size());
        for (const Fragile& value : values) {
          ASSERT_GE(value.value(), -1);
          ASSERT_LT(value.value(), static_cast<int>(kGeneralParallelThreshold / 2));
        }
      }
    }
  }
}

}  // namespace

namespace {

// A user's type whose `==` waits for work of its own on oneTBB's threads,
// as a caller's code may: a waiting thread must take no other partition's
// task, whose table is the one in use.
struct Nested {
  int value = 0;
  friend bool operator==(const Nested& a, const Nested& b) {
    std::atomic<int> spins{0};
    tbb::parallel_for(0, 4, [&](int) { spins.fetch_add(1, std::memory_order_relaxed); });
    return a.value == b.value && spins.load() == 4;
  }
};

}  // namespace

template <>
struct std::hash<Nested> {
  std::size_t operator()(const Nested& n) const { return std::hash<int>{}(n.value); }
};

namespace {

TEST(ParallelGeneral, ElementOperationsThatRunTasksOfTheirOwnGiveTheSequentialResult) {
#if DEDUP_INTERNAL_TSAN
  // The tasks are oneTBB's, whose synchronisation ThreadSanitizer does not
  // see; the routine's own loops run on std::threads there, with no tasks
  // to take.
  GTEST_SKIP() << "oneTBB's tasks under ThreadSanitizer";
#endif
  std::mt19937_64 random(41);
  std::vector<Nested> input(kGeneralParallelThreshold + 1000);
  for (Nested& n : input) {
    n.value = static_cast<int>(random() % (kGeneralParallelThreshold / 2));
  }
  std::vector<Nested> expected = input;
  const auto tail = dedup::remove_duplicates_hashed(expected);
  for (int round = 0; round < 3; ++round) {
    std::vector<Nested> values = input;
    std::ptrdiff_t kept = 0;
    ASSERT_TRUE(dedup::internal::try_remove_parallel<Leave::kResult>(
        values.data(), static_cast<std::ptrdiff_t>(values.size()), kept,
        dedup::internal::DefaultHash<Nested>{}, get_default_resource()));
    ASSERT_EQ(kept, tail.begin() - expected.begin());
    EXPECT_TRUE(std::equal(values.begin(), values.end(), expected.begin(),
                           [](const Nested& a, const Nested& b) { return a.value == b.value; }));
  }
}

}  // namespace
