// Fuzz target: decodes its input into an element type and an array, runs
// remove_duplicates, remove_duplicates_hashed and its table routine (which
// the public one leaves small arrays to the in-place routine for) on copies,
// and traps unless each leaves the line-by-line routine's result, bit for
// bit.
//
// Input: byte 0 picks the element type, byte 1 the form of the values. When
// byte 1 is even, each element takes the raw bytes of its type (padding
// included, so an x87 long double brings garbage where it has no value);
// when odd, each element is one byte picking from the special values (signed
// zeros, NaNs, infinities, extremes), so that repeats are common.
//
//   cmake --workflow --preset fuzz

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/dedup_hashed.hpp"
#include "dedup/testing/dedup_reference.hpp"
#include "dedup/testing/plain_values.hpp"
#include "dedup/testing/same_bits.hpp"

namespace {

using dedup_testing::ElementArray;

template <typename T>
struct Decoder {
  static constexpr std::size_t kBytes = sizeof(T);
  static T raw(const std::uint8_t* bytes) {
    if constexpr (std::is_same_v<T, bool>) {
      return (bytes[0] & 1U) != 0;  // the only valid object representations
    } else {
      T value{};
      std::memcpy(&value, bytes, sizeof(T));
      return value;
    }
  }
};

template <typename S>
struct Decoder<Point<S>> {
  static constexpr std::size_t kBytes = 2 * Decoder<S>::kBytes;
  static Point<S> raw(const std::uint8_t* bytes) {
    return {Decoder<S>::raw(bytes), Decoder<S>::raw(bytes + Decoder<S>::kBytes)};
  }
};

template <typename T, typename Remove>
void expect_reference_result(const std::vector<T>& input, const ElementArray<T>& expected,
                             int expectedLength, Remove remove) {
  const ElementArray<T> actual(input);
  int length = actual.size();
  remove(actual.data(), length);
  if (length != expectedLength ||
      !dedup_testing::same_bits(actual.data(), expected.data(), actual.size())) {
    __builtin_trap();
  }
}

template <typename T>
void check(const std::uint8_t* data, std::size_t size, bool pooled) {
  using D = Decoder<T>;
  std::vector<T> input;
  if (pooled) {
    const std::vector<T> pool = dedup_testing::special_values<T>();
    for (std::size_t i = 0; i < size; ++i) {
      input.push_back(pool[data[i] % pool.size()]);
    }
  } else {
    for (std::size_t i = 0; i + D::kBytes <= size; i += D::kBytes) {
      input.push_back(D::raw(data + i));
    }
  }
  const ElementArray<T> expected(input);
  int expectedLength = expected.size();
  reference_remove_duplicates(expected.data(), expectedLength);

  expect_reference_result(input, expected, expectedLength,
                          [](T* arr, int& length) { remove_duplicates(arr, length); });
  expect_reference_result(input, expected, expectedLength,
                          [](T* arr, int& length) { remove_duplicates_hashed(arr, length); });
  expect_reference_result(input, expected, expectedLength, [](T* arr, int& length) {
    dedup_internal::remove_duplicates_hashed_table(arr, length,
                                                   dedup_internal::pmr::get_default_resource());
  });
}

using Check = void (*)(const std::uint8_t*, std::size_t, bool);

constexpr auto kChecks = std::to_array<Check>({
    check<int>,
    check<unsigned char>,
    check<signed char>,
    check<char>,
    check<bool>,
    check<short>,
    check<long long>,
    check<unsigned>,
    check<float>,
    check<double>,
    check<long double>,
    check<Point<int>>,
    check<Point<double>>,
    check<Point<long double>>,
    check<Point<unsigned char>>,
    check<Point<float>>,
});

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  kChecks.at(data[0] % kChecks.size())(data + 2, size - 2, (data[1] & 1U) != 0);
  return 0;
}
