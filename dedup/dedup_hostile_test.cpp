// remove_duplicates_hashed on input chosen to hurt it, and in floating-point
// environments other than the default: keys built to collide under an
// unseeded hash, a caller's hash that collides everything, denormals
// compared as zero (DAZ), reduced x87 precision, and a resource that fails
// with something other than std::bad_alloc.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/dedup_hashed.hpp"
#include "dedup/testing/crafted_keys.hpp"
#include "dedup/testing/denormals_as_zero.hpp"
#include "dedup/testing/line_by_line.hpp"
#include "dedup/testing/plain_values.hpp"
#include "dedup/testing/recording_resource.hpp"
#include "dedup/testing/same_bits.hpp"

namespace {

using dedup::Point;
using dedup::internal::CanonicalBits;
using dedup::internal::Lookup;
using dedup::internal::pmr::get_default_resource;
using dedup::testing::keys_with_hash_prefix;
using dedup::testing::RecordingResource;

// A seed for the tests that expect crafted keys to spread, fixed so that
// they do not depend on the process's draw.
constexpr std::uint64_t kSeed = 0x6a09e667f3bcc908ULL;

// `distinct` 8-byte keys whose unseeded hashes share their top 13 bits (in
// a table of fewer than 2^13 slots they share a home or its neighbour),
// each repeated about `size / distinct` times in a shuffled order.
std::vector<std::uint64_t> colliding_keys(std::size_t size, std::uint64_t distinct) {
  const std::vector<std::uint64_t> crafted = keys_with_hash_prefix(distinct, 13, 0x5ed);
  std::mt19937_64 random(17);
  std::vector<std::uint64_t> keys(size);
  for (std::size_t i = 0; i < size; ++i) {
    keys[i] = crafted[i < distinct ? i : random() % distinct];
  }
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

// The in-place routine's result: the elements and the new length.
template <typename T>
std::pair<std::vector<T>, int> in_place_result(std::vector<T> values) {
  int length = static_cast<int>(values.size());
  dedup::remove_duplicates(values.data(), length);
  return {std::move(values), length};
}

// Runs the table routine on a copy of `input` and expects `expected` bit for
// bit; returns how it found the classes.
template <typename T, typename Hash>
Lookup expect_result(const std::vector<T>& input, const std::pair<std::vector<T>, int>& expected,
                     const Hash& hash, std::uint64_t seed) {
  std::vector<T> actual = input;
  int length = static_cast<int>(actual.size());
  const Lookup lookup =
      dedup::internal::remove_hashed(actual.data(), length, hash, get_default_resource(), seed);
  EXPECT_EQ(length, expected.second);
  if constexpr (dedup::PlainValue<T>) {
    EXPECT_TRUE(dedup::testing::same_bits(actual.data(), expected.first.data(),
                                          static_cast<int>(actual.size())));
  } else {
    EXPECT_EQ(actual, expected.first);
  }
  return lookup;
}

// The seed is chosen once: every call, from every thread, takes the same
// one (a seed made again would be another: the time-stamp counter, or the
// clock, has moved on).
TEST(HostileInputs, TheProcessSeedIsTheSameForEveryCallAndThread) {
  const std::uint64_t seed = dedup::internal::process_seed();
  EXPECT_NE(seed, 0U);
  std::vector<std::uint64_t> seen(8);
  std::vector<std::thread> threads;
  threads.reserve(seen.size());
  for (std::uint64_t& value : seen) {
    threads.emplace_back([&value] {
      value = dedup::internal::process_seed();
      for (int call = 0; call < 100; ++call) {
        if (dedup::internal::process_seed() != value) {
          value = 0;  // another seed: a mismatch below
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::uint64_t value : seen) {
    EXPECT_EQ(value, seed);
  }
  EXPECT_EQ(dedup::internal::process_seed(), seed);
}

// Threads that all find no seed stored and each make their own, every one
// of them before any stores it: each gets the one stored first, never 0.
TEST(HostileInputs, ThreadsThatMakeSeedsAtOnceAllTakeTheFirstStored) {
  constexpr int kThreads = 8;
  std::atomic<unsigned long long> seed{0};
  std::latch allMade(kThreads);
  std::vector<unsigned long long> taken(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      taken[static_cast<std::size_t>(t)] = dedup::internal::first_stored(seed, [&] {
        allMade.arrive_and_wait();                      // every thread has read 0 by now
        return 2 * static_cast<unsigned long long>(t);  // 0 for the first
      });
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const unsigned long long stored = seed.load();
  EXPECT_EQ(stored % 2, 1U);
  for (const unsigned long long value : taken) {
    EXPECT_EQ(value, stored);
  }
}

// Keys built to collide under the hash without its seed: with a seed they
// spread, and the table finds every class; without it they share
// a home or its neighbour, and the table switches to the ordered method.
// The result is the in-place routine's either way.
TEST(HostileInputs, KeysBuiltToCollideWithoutTheSeedSpreadWithIt) {
  const std::vector<std::uint64_t> keys = colliding_keys(6000, 3000);
  std::vector<long long> longs;
  std::vector<double> doubles;
  std::vector<Point<int>> points;
  for (const std::uint64_t key : keys) {
    longs.push_back(std::bit_cast<long long>(key));
    const auto asDouble = std::bit_cast<double>(key);
    doubles.push_back(asDouble == asDouble ? asDouble : 1.0);  // no NaN: those skip the table
    points.push_back(std::bit_cast<Point<int>>(key));
  }
  const auto check = [](const auto& input) {
    const auto expected = in_place_result(input);
    EXPECT_EQ(expect_result(input, expected, CanonicalBits{}, kSeed), Lookup::kTable);
    EXPECT_EQ(expect_result(input, expected, CanonicalBits{}, 0), Lookup::kOrdered);
  };
  {
    SCOPED_TRACE("long long");
    check(longs);
  }
  {
    SCOPED_TRACE("double");
    check(doubles);
  }
  {
    SCOPED_TRACE("Point<int>");
    check(points);
  }
  {
    // NaNs of one bit pattern, each kept, and zeros of both signs, one
    // class: the sort must not take equal keys for equal values.
    SCOPED_TRACE("double, with NaNs and signed zeros");
    std::vector<double> special = doubles;
    for (std::size_t i = 0; i < special.size(); i += 40) {
      special[i] = std::numeric_limits<double>::quiet_NaN();
      special[i + 1] = i % 80 == 0 ? -0.0 : 0.0;
    }
    check(special);
  }
  // 4-byte keys whose unseeded hashes agree in their top 13 bits: in a
  // table of fewer than 2^13 slots, they share a home or its neighbour.
  std::vector<int> ints;
  const std::uint64_t target = dedup::internal::hash(std::uint32_t{0}, 0) >> 51U;
  for (std::uint32_t key = 0; ints.size() < 2500; ++key) {
    if (dedup::internal::hash(key, 0) >> 51U == target) {
      ints.push_back(static_cast<int>(key));
    }
  }
  std::mt19937 random(3);
  for (std::size_t i = 0; i < 2500; ++i) {
    ints.push_back(ints[random() % 2500]);
  }
  std::shuffle(ints.begin(), ints.end(), random);
  SCOPED_TRACE("int");
  check(ints);
}

// Consecutive values, the commonest structured input, probe as a fair hash
// does under every seed: none takes the ordered method, which a multiply by
// the seed alone did for 2-3% of seeds.
TEST(HostileInputs, ConsecutiveValuesStayInTheTableUnderEverySeed) {
  constexpr int kSize = 25000;
  std::vector<int> ints(kSize);
  std::vector<float> floats(kSize);
  std::vector<long long> longs(kSize);
  std::vector<double> doubles(kSize);
  std::vector<Point<int>> points;
  for (int i = 0; i < kSize; ++i) {
    const auto at = static_cast<std::size_t>(i);
    ints[at] = i << 8U;
    floats[at] = static_cast<float>(i);
    longs[at] = i;
    doubles[at] = static_cast<double>(i);
    points.emplace_back(i % 160, i / 160);
  }
  std::mt19937_64 seeds(11);
  int ordered = 0;
  const auto run = [&](auto input, std::uint64_t seed) {
    int length = kSize;
    const Lookup lookup = dedup::internal::remove_hashed(input.data(), length, CanonicalBits{},
                                                         get_default_resource(), seed);
    EXPECT_EQ(length, kSize);
    ordered += lookup == Lookup::kOrdered ? 1 : 0;
  };
  for (int trial = 0; trial < 200; ++trial) {
    const std::uint64_t seed = seeds();
    run(ints, seed);
    run(floats, seed);
    run(longs, seed);
    run(doubles, seed);
    run(points, seed);
  }
  EXPECT_EQ(ordered, 0);
}

// The in-slot layout (which ranges of more than INT_MAX 8-byte keys take)
// keeps the counts in the slots; the ordered method moves them out. Both
// ways, the in-place routine's result.
TEST(HostileInputs, TheOrderedMethodTakesTheCountsOutOfTheSlots) {
  const std::vector<std::uint64_t> keys = colliding_keys(40000, 1500);
  std::vector<long long> longs(keys.size());
  std::memcpy(longs.data(), keys.data(), keys.size() * sizeof(long long));
  const auto [expected, expectedLength] = in_place_result(longs);
  for (const std::uint64_t seed : {kSeed, std::uint64_t{0}}) {
    SCOPED_TRACE(seed == 0 ? "unseeded" : "seeded");
    std::vector<long long> actual = longs;
    int length = static_cast<int>(actual.size());
    const Lookup lookup = dedup::internal::remove_hashed_in_layout<dedup::internal::InSlot>(
        actual.data(), length, CanonicalBits{}, get_default_resource(), seed);
    EXPECT_EQ(lookup, seed == 0 ? Lookup::kOrdered : Lookup::kTable);
    EXPECT_EQ(length, expectedLength);
    EXPECT_EQ(actual, expected);
  }
}

// The dense layout keeps the counts by rank among the kept values: once the
// ordered method takes over, a repeat of a value kept before it finds that
// rank from the marks of first occurrences. The repeats come in the reverse
// order of the first occurrences, with counts that differ from value to
// value, so that each kept value's repeats leave copies of its own last
// element and a count given to the wrong rank changes the tail. The
// in-place routine's result.
TEST(HostileInputs, TheOrderedMethodFindsTheRanksOfValuesKeptBeforeIt) {
  const std::vector<std::uint64_t> crafted = keys_with_hash_prefix(1500, 13, 0x5ed);
  std::vector<long long> longs;
  longs.reserve(3 * crafted.size());
  for (const std::uint64_t key : crafted) {
    longs.push_back(std::bit_cast<long long>(key));
  }
  for (std::size_t k = crafted.size(); k-- > 0;) {
    longs.insert(longs.end(), 1 + k % 3, std::bit_cast<long long>(crafted[k]));
  }
  const auto expected = in_place_result(longs);
  // The radix sort's three arrays are the last requests; with any of them
  // refused, the comparison sort finds the same runs.
  const auto run = [&](int failAt) {
    std::vector<long long> actual = longs;
    int length = static_cast<int>(actual.size());
    RecordingResource scratch(failAt);
    const Lookup lookup = dedup::internal::remove_hashed_in_layout<dedup::internal::DenseSlot>(
        actual.data(), length, CanonicalBits{}, &scratch, 0);
    EXPECT_EQ(lookup, Lookup::kOrdered);
    EXPECT_EQ(length, expected.second);
    EXPECT_EQ(actual, expected.first);
    EXPECT_EQ(scratch.outstanding(), 0U);
    return scratch.requests();
  };
  const int requests = run(0);
  for (int failAt = requests - 2; failAt <= requests; ++failAt) {
    SCOPED_TRACE("request " + std::to_string(failAt) + " of " + std::to_string(requests) +
                 " refused");
    run(failAt);
  }
}

// Keys that take every combination of 16 bits chosen by a greedy search
// against a hash that ended in one multiply (the fold of (key ^ seed) times
// a constant): xoring in the seed leaves them such a set, and their
// products clustered under every seed, past the probe budget. Under the
// second multiply they spread: the table finds every class under each seed,
// as 8-byte keys and as points of two ints, with the same result.
TEST(HostileInputs, KeysFromEveryCombinationOfChosenBitsSpreadUnderEverySeed) {
  constexpr std::array<unsigned, 16> kBits = {1,  5,  34, 33, 35, 54, 49, 55,
                                              36, 17, 3,  50, 37, 63, 13, 18};
  std::vector<std::uint64_t> keys;
  for (std::uint32_t combination = 0; combination < (1U << kBits.size()); ++combination) {
    std::uint64_t key = 0x0123456789abcdefULL;
    unsigned b = 0;
    for (const unsigned bit : kBits) {
      key ^= std::uint64_t{(combination >> b++) & 1U} << bit;
    }
    keys.push_back(key);
  }
  std::mt19937_64 random(23);
  for (int i = 0; i < 8000; ++i) {
    keys.push_back(keys[random() % keys.size()]);
  }
  std::shuffle(keys.begin(), keys.end(), random);
  std::vector<long long> longs;
  std::vector<Point<int>> points;
  for (const std::uint64_t key : keys) {
    longs.push_back(std::bit_cast<long long>(key));
    points.push_back(std::bit_cast<Point<int>>(key));
  }
  // The general path's result, with a hash of the caller's, which is the
  // in-place routine's (the other tests hold it so) and quicker to have.
  const auto general_result = [](auto input) {
    int length = static_cast<int>(input.size());
    dedup::internal::remove_hashed(
        input.data(), length,
        [](const auto& value) {
          return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(value));
        },
        get_default_resource());
    return std::pair{std::move(input), length};
  };
  const auto expectedLongs = general_result(longs);
  const auto expectedPoints = general_result(points);
  std::mt19937_64 seeds(29);
  for (int trial = 0; trial < 5; ++trial) {
    const std::uint64_t seed = seeds();
    SCOPED_TRACE(seed);
    EXPECT_EQ(expect_result(longs, expectedLongs, CanonicalBits{}, seed), Lookup::kTable);
    EXPECT_EQ(expect_result(points, expectedPoints, CanonicalBits{}, seed), Lookup::kTable);
  }
}

// Sends every value to one slot.
struct OneSlot {
  template <typename T>
  std::size_t operator()(const T& /*value*/) const {
    return 42;
  }
};

// A hash that collides everything: the table gives way to the ordered
// method for every type whose order is known, with the same result, prefix
// and tail, and, for erase_duplicates' pass, the same prefix. A type whose
// order is unknown stays in the table: quadratic, with the same result.
TEST(HostileInputs, AHashThatCollidesEverythingSortsInstead) {
  std::mt19937 random(5);
  std::vector<int> ints(8000);
  std::vector<std::string> words(8000);
  std::vector<std::pair<double, std::string>> pairs(8000);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < ints.size(); ++i) {
    ints[i] = std::uniform_int_distribution<int>(0, 3000)(random);
    words[i] = std::string(static_cast<std::size_t>(ints[i] % 30), 'w') + std::to_string(ints[i]);
    const int pick = ints[i] % 1000;
    const int third = pick / 3;  // three picks to a number
    pairs[i] = {pick == 7 ? nan : (pick == 8 ? -0.0 : static_cast<double>(third)),
                std::to_string(pick % 3)};
  }
  const auto check = [](const auto& input) {
    using T = typename std::decay_t<decltype(input)>::value_type;
    auto expected = in_place_result(input);
    EXPECT_EQ(expect_result(input, expected, OneSlot{}, 1), Lookup::kOrdered);
    std::vector<T> prefix = input;
    std::size_t kept = prefix.size();
    EXPECT_EQ(dedup::internal::remove_hashed<dedup::internal::Leave::kPrefix>(
                  prefix.data(), kept, OneSlot{}, get_default_resource(), 1),
              Lookup::kOrdered);
    ASSERT_EQ(kept, static_cast<std::size_t>(expected.second));
    prefix.resize(kept);
    expected.first.resize(kept);
    if constexpr (dedup::PlainValue<T>) {
      EXPECT_TRUE(
          dedup::testing::same_bits(prefix.data(), expected.first.data(), static_cast<int>(kept)));
    } else {
      EXPECT_EQ(prefix, expected.first);
    }
  };
  {
    SCOPED_TRACE("int");
    check(ints);
  }
  {
    SCOPED_TRACE("std::string");
    check(words);
  }
  // The pairs compare through their members: a NaN member equals nothing.
  {
    SCOPED_TRACE("std::pair<double, std::string>");
    const auto expected = in_place_result(pairs);
    std::vector<std::pair<double, std::string>> actual = pairs;
    int length = static_cast<int>(actual.size());
    EXPECT_EQ(
        dedup::internal::remove_hashed(actual.data(), length, OneSlot{}, get_default_resource(), 1),
        Lookup::kOrdered);
    ASSERT_EQ(length, expected.second);
    for (std::size_t i = 0; i < actual.size(); ++i) {
      ASSERT_TRUE(dedup::testing::same_bits(&actual[i].first, &expected.first[i].first, 1) &&
                  actual[i].second == expected.first[i].second)
          << "position " << i;
    }
  }
  struct Unordered {
    int value;
    bool operator==(const Unordered&) const = default;
  };
  std::vector<Unordered> unordered(3000);
  for (auto& element : unordered) {
    element.value = std::uniform_int_distribution<int>(0, 1500)(random);
  }
  SCOPED_TRACE("a type whose order is unknown");
  EXPECT_EQ(expect_result(unordered, in_place_result(unordered), OneSlot{}, 1), Lookup::kTable);
}

#if DEDUP_TESTING_MXCSR
// Both routines follow the element type's == in the environment the call
// runs in: there a denormal equals zero, and any other denormal.
template <typename T>
void expect_the_line_by_line_result_with_denormals_as_zero() {
  using S = typename dedup::internal::CanonicalKey<T>::Scalar;
  const std::vector<S> pool = {S(0),
                               -S(0),
                               std::numeric_limits<S>::denorm_min(),
                               -std::numeric_limits<S>::denorm_min(),
                               std::numeric_limits<S>::min() / S(4),
                               std::numeric_limits<S>::min(),
                               S(1),
                               std::numeric_limits<S>::quiet_NaN()};
  std::mt19937 random(8);
  const auto pick = [&] { return pool[std::uniform_int_distribution<std::size_t>(0, 7)(random)]; };
  std::vector<T> input;
  for (int i = 0; i < 2000; ++i) {
    if constexpr (std::is_same_v<T, S>) {
      input.push_back(pick());
    } else {
      input.emplace_back(pick(), pick());
    }
  }
  const dedup::testing::DenormalsAsZero environment;
  ASSERT_TRUE(dedup::internal::denormals_compare_as_zero<S>());
  std::vector<T> expected = input;
  int expectedLength = static_cast<int>(input.size());
  dedup::testing::remove_duplicates_line_by_line(expected.data(), expectedLength);
  for (const bool collide : {false, true}) {
    SCOPED_TRACE(collide ? "the ordered method" : "the table");
    std::vector<T> actual = input;
    int length = static_cast<int>(actual.size());
    if (collide) {
      const Lookup lookup = dedup::internal::remove_hashed(actual.data(), length, OneSlot{},
                                                           get_default_resource(), 1);
      if constexpr (!std::is_same_v<T, S>) {  // enough classes to leave the table
        EXPECT_EQ(lookup, Lookup::kOrdered);
      }
    } else {
      dedup::remove_duplicates_hashed(actual.data(), length);
    }
    EXPECT_EQ(length, expectedLength);
    EXPECT_TRUE(
        dedup::testing::same_bits(actual.data(), expected.data(), static_cast<int>(actual.size())));
  }
  std::vector<T> inPlace = input;
  int inPlaceLength = static_cast<int>(input.size());
  dedup::remove_duplicates(inPlace.data(), inPlaceLength);
  EXPECT_EQ(inPlaceLength, expectedLength);
  EXPECT_TRUE(
      dedup::testing::same_bits(inPlace.data(), expected.data(), static_cast<int>(inPlace.size())));
}

TEST(FloatingPointEnvironment, DenormalsComparedAsZeroAreRemovedAsZeros) {
  {
    SCOPED_TRACE("float");
    expect_the_line_by_line_result_with_denormals_as_zero<float>();
  }
  {
    SCOPED_TRACE("double");
    expect_the_line_by_line_result_with_denormals_as_zero<double>();
  }
  {
    SCOPED_TRACE("Point<float>");
    expect_the_line_by_line_result_with_denormals_as_zero<Point<float>>();
  }
  {
    SCOPED_TRACE("Point<double>");
    expect_the_line_by_line_result_with_denormals_as_zero<Point<double>>();
  }
  {
    SCOPED_TRACE("std::pair<float, float>, keyed by its bits");
    expect_the_line_by_line_result_with_denormals_as_zero<std::pair<float, float>>();
  }
  EXPECT_FALSE(dedup::internal::denormals_compare_as_zero<double>());
}

// A pair's members are hashed by their canonical keys, which know the
// environment: std::hash of a denormal is not that of zero.
TEST(FloatingPointEnvironment, PairsWithDenormalsFollowTheEnvironment) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<std::pair<double, int>> input;
  input.reserve(100);
  for (int i = 0; i < 100; ++i) {
    input.emplace_back(i % 3 == 0 ? tiny * (i % 5) : (i % 3 == 1 ? 0.0 : -tiny), i % 2);
  }
  const dedup::testing::DenormalsAsZero environment;
  const auto expected = in_place_result(input);
  std::vector<std::pair<double, int>> actual = input;
  int length = static_cast<int>(actual.size());
  dedup::remove_duplicates_hashed(actual.data(), length);
  EXPECT_EQ(length, expected.second);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_TRUE(dedup::testing::same_bits(&actual[i].first, &expected.first[i].first, 1))
        << "position " << i;
  }
}
#endif  // DEDUP_TESTING_MXCSR

#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
// Sets the x87 unit's precision control to 53 bits for its lifetime.
class X87DoublePrecision {
 public:
  X87DoublePrecision() {
    asm volatile("fnstcw %0" : "=m"(saved_));
    const auto reduced = static_cast<std::uint16_t>((saved_ & ~0x0300U) | 0x0200U);
    asm volatile("fldcw %0" : : "m"(reduced));
  }
  X87DoublePrecision(const X87DoublePrecision&) = delete;
  X87DoublePrecision& operator=(const X87DoublePrecision&) = delete;
  X87DoublePrecision(X87DoublePrecision&&) = delete;
  X87DoublePrecision& operator=(X87DoublePrecision&&) = delete;
  ~X87DoublePrecision() { asm volatile("fldcw %0" : : "m"(saved_)); }

 private:
  std::uint16_t saved_ = 0;
};

// A long double from its significand and its sign and exponent.
long double x87(std::uint64_t significand, std::uint16_t signAndExponent) {
  std::array<unsigned char, sizeof(long double)> bytes{};
  std::memcpy(bytes.data(), &significand, 8);
  std::memcpy(bytes.data() + 8, &signAndExponent, 2);
  long double value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Under reduced precision the key is still exact: values that differ in the
// last bits of the significand stay apart, and a pseudo-denormal still
// meets the normal number it equals.
TEST(FloatingPointEnvironment, ReducedX87PrecisionKeepsEveryBitOfTheKey) {
  const std::vector<long double> pool = {
      1.0L,
      1.0L + LDBL_EPSILON,
      1.0L + 2 * LDBL_EPSILON,
      x87(0x8000000000000001ULL, 0),  // a pseudo-denormal
      x87(0x8000000000000001ULL, 1),  // the normal number it equals
      x87(0x8000000000000000ULL, 0x8000),
      x87(0x8000000000000000ULL, 0x8001),
      0.0L,
  };
  std::mt19937 random(6);
  std::vector<long double> input(100);
  for (long double& value : input) {
    value = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
  }
  const X87DoublePrecision environment;
  std::vector<long double> expected = input;
  int expectedLength = static_cast<int>(input.size());
  dedup::testing::remove_duplicates_line_by_line(expected.data(), expectedLength);
  std::vector<long double> actual = input;
  int length = static_cast<int>(actual.size());
  dedup::remove_duplicates_hashed(actual.data(), length);
  EXPECT_EQ(length, expectedLength);
  EXPECT_TRUE(
      dedup::testing::same_bits(actual.data(), expected.data(), static_cast<int>(actual.size())));
}
#endif

// An exception other than std::bad_alloc from the resource passes through,
// with the array as it was and every block returned.
// An id whose std::hash is the identity, as an enum's or a user's id type's
// often is; its == counts the comparisons.
struct Id {
  std::uint64_t value;
  static inline std::uint64_t comparisons = 0;
  friend bool operator==(const Id& a, const Id& b) {
    ++comparisons;
    return a.value == b.value;
  }
};

}  // namespace

template <>
struct std::hash<Id> {
  std::size_t operator()(const Id& id) const noexcept { return static_cast<std::size_t>(id.value); }
};

namespace {

// Pairs, tuples and arrays of ids built so that a combination of member
// hashes that starts from 0, h = mix(h ^ member) + constant, with the seed
// entering only at the end, gives every one of them the same hash: after
// the first member all differ, and the second undoes it. The seed enters
// every step of the combination, so they spread, and a lookup compares
// with a kept value only where a 32-bit hash and a tag agree.
TEST(HostileInputs, MembersBuiltToCollideInAnUnseededCombinationSpread) {
  constexpr std::uint64_t kStep = 0x9e3779b97f4a7c15ULL;
  constexpr std::size_t kCount = 6000;
  std::vector<std::pair<Id, Id>> pairs;
  for (std::uint64_t i = 1; i <= kCount; ++i) {
    pairs.emplace_back(Id{i}, Id{(dedup::internal::mix(i) + kStep) ^ 0x5bd1e995ULL});
  }
  const auto check = [](auto values, const char* what) {
    SCOPED_TRACE(what);
    Id::comparisons = 0;
    int length = static_cast<int>(values.size());
    dedup::remove_duplicates_hashed(values.data(), length);
    EXPECT_EQ(length, static_cast<int>(values.size()));
    // All distinct: with the seeded combination, hardly a comparison; with
    // the unseeded one, each lookup compared with every kept value.
    EXPECT_LT(Id::comparisons, values.size() / 8);
  };
  check(pairs, "std::pair<Id, Id>");
  std::vector<std::tuple<Id, Id>> tuples;
  std::vector<std::array<Id, 2>> arrays;
  for (const auto& [a, b] : pairs) {
    tuples.emplace_back(a, b);
    arrays.push_back({a, b});
  }
  check(tuples, "std::tuple<Id, Id>");
  check(arrays, "std::array<Id, 2>");
  // A member equal to the combination so far (an empty tuple's hash is the
  // seed itself) must not cancel the seed out of it.
  const std::pair<std::tuple<>, Id> empty{{}, Id{5}};
  EXPECT_NE(dedup::internal::ElementHash{1}(empty), dedup::internal::ElementHash{2}(empty));
}

TEST(HostileInputs, AnotherFailureOfTheResourcePassesThroughUntouched) {
  std::vector<int> ints(3000);
  std::vector<std::string> words(3000);
  for (std::size_t i = 0; i < ints.size(); ++i) {
    ints[i] = static_cast<int>(i % 700);
    words[i] = std::to_string(i % 700);
  }
  // Each of the first `requests` requests fails in turn, all of them made
  // before the array is touched.
  const auto expect_untouched = [](const auto& input, int requests, const std::string& what) {
    for (int failAt = 1; failAt <= requests; ++failAt) {
      SCOPED_TRACE("request " + std::to_string(failAt) + " fails, " + what);
      RecordingResource scratch(failAt, RecordingResource::Failure::kOther);
      auto actual = input;
      int length = static_cast<int>(actual.size());
      EXPECT_THROW(dedup::remove_duplicates_hashed(actual.data(), length, &scratch),
                   std::runtime_error);
      EXPECT_EQ(length, static_cast<int>(input.size()));
      EXPECT_EQ(actual, input);
      EXPECT_EQ(scratch.blocks(), 0U);
    }
  };
  expect_untouched(ints, 1, "ints");
  // Strings: the block of the table, the counts and the marks, the table
  // sized for all of them, as the sample is all distinct.
  expect_untouched(words, 1, "strings");
  // Mostly distinct, but repeating at the sampled positions (every 46th):
  // the table starts at 1024 keys and grows twice, each time with two
  // requests, and still before the array is touched.
  std::vector<std::string> distinct(3000);
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    distinct[i] = i % 46 == 0 ? "s" + std::to_string(i / 46 % 8) : "w" + std::to_string(i);
  }
  expect_untouched(distinct, 5, "distinct strings");
}

#ifndef NDEBUG
TEST(HostileInputsDeathTest, ANullResourceIsCaughtInDebugBuilds) {
  std::vector<int> values(100, 1);
  int length = 100;
  EXPECT_DEATH(dedup::remove_duplicates_hashed(values.data(), length, nullptr), "scratch");
}

// A `length` that is one of the array's elements, which both routines
// would change as they count, stops a debug build; one just before the
// array does not.
TEST(HostileInputsDeathTest, ALengthInsideTheArrayIsCaughtInDebugBuilds) {
  for (const std::size_t at : {std::size_t{0}, std::size_t{40}, std::size_t{99}}) {
    SCOPED_TRACE("length at element " + std::to_string(at));
    std::vector<int> values(100, 1);
    values[at] = 100;
    EXPECT_DEATH(dedup::remove_duplicates_hashed(values.data(), values[at]), "length");
    EXPECT_DEATH(dedup::remove_duplicates(values.data(), values[at]), "length");
  }
  std::array<int, 101> lengthFirst{};
  lengthFirst.fill(1);
  lengthFirst[0] = 100;
  dedup::remove_duplicates_hashed(lengthFirst.data() + 1, lengthFirst[0]);
  EXPECT_EQ(lengthFirst[0], 1);
  lengthFirst[0] = 100;
  dedup::remove_duplicates(lengthFirst.data() + 1, lengthFirst[0]);
  EXPECT_EQ(lengthFirst[0], 1);
}
#endif

}  // namespace
