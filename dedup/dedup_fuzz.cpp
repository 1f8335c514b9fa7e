// Fuzz target: decodes its input into an element type and an array, runs
// remove_duplicates, remove_duplicates_hashed and its table routine (which
// the public one leaves small arrays to the in-place routine for) on copies,
// and traps unless each leaves the line-by-line routine's result, bit for
// bit.
//
// Input: byte 0 is an `ElementCode`, the element type; an input whose byte 0
// is no code is ignored. The low bit of byte 1 picks the form of the values
// in the bytes that follow. When it is clear, they are the elements' object
// representations, sizeof(T) bytes each (a trailing partial element is
// dropped), padding included, so that an x87 long double brings garbage
// where it has no value; a bool keeps only the low bit of its byte. When it
// is set, each byte is one element picking from the special values (signed
// zeros, NaNs, infinities, extremes), so that repeats are common. Every array
// the routines run on is copied from those bytes, never by value, which would
// drop the padding.
//
//   cmake --workflow --preset fuzz

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/dedup_hashed.hpp"
#include "dedup/testing/line_by_line.hpp"
#include "dedup/testing/plain_values.hpp"
#include "dedup/testing/same_bits.hpp"

namespace {

using dedup::Point;
using dedup::testing::ElementArray;
using dedup::testing::remove_duplicates_line_by_line;

// The element type an input's byte 0 names. The committed seeds are written
// with these values: they must never change, and a new type takes a new one.
enum class ElementCode : std::uint8_t {
  kInt = 0,
  kUnsignedChar = 1,
  kSignedChar = 2,
  kChar = 3,
  kBool = 4,
  kShort = 5,
  kLongLong = 6,
  kUnsigned = 7,
  kFloat = 8,
  kDouble = 9,
  kLongDouble = 10,
  kPointInt = 11,
  kPointDouble = 12,
  kPointLongDouble = 13,
  kPointUnsignedChar = 14,
  kPointFloat = 15,
};

// Whether each byte of a T is a bool, whose only valid object
// representations are 0 and 1.
template <typename T>
constexpr bool kBoolBytes = std::is_same_v<T, bool>;

template <typename S>
constexpr bool kBoolBytes<Point<S>> = kBoolBytes<S>;

// The object representations of the input array, n * sizeof(T) bytes.
template <typename T>
std::vector<std::byte> element_bytes(std::span<const std::uint8_t> data, bool pooled) {
  if (pooled) {
    const ElementArray<T> pool(dedup::testing::special_values<T>());
    const auto poolSize = static_cast<std::size_t>(pool.size());
    std::vector<std::byte> bytes(data.size() * sizeof(T));
    for (std::size_t i = 0; i < data.size(); ++i) {
      std::memcpy(bytes.data() + i * sizeof(T), pool.data() + data[i] % poolSize, sizeof(T));
    }
    return bytes;
  }
  const std::span<const std::byte> raw =
      std::as_bytes(data.first(data.size() / sizeof(T) * sizeof(T)));
  std::vector<std::byte> bytes(raw.begin(), raw.end());
  if constexpr (kBoolBytes<T>) {
    for (std::byte& byte : bytes) {
      byte &= std::byte{1};
    }
  }
  return bytes;
}

template <typename T, typename Remove>
void expect_line_by_line_result(std::span<const std::byte> input, const ElementArray<T>& expected,
                                int expectedLength, Remove remove) {
  ElementArray<T> actual(input);
  int length = actual.size();
  remove(actual.data(), length);
  if (length != expectedLength ||
      !dedup::testing::same_bits(actual.data(), expected.data(), actual.size())) {
    __builtin_trap();
  }
}

template <typename T>
void check(std::span<const std::uint8_t> data, bool pooled) {
  const std::vector<std::byte> input = element_bytes<T>(data, pooled);
  ElementArray<T> expected(input);
  int expectedLength = expected.size();
  remove_duplicates_line_by_line(expected.data(), expectedLength);

  expect_line_by_line_result<T>(input, expected, expectedLength,
                                [](T* arr, int& length) { dedup::remove_duplicates(arr, length); });
  expect_line_by_line_result<T>(input, expected, expectedLength, [](T* arr, int& length) {
    dedup::remove_duplicates_hashed(arr, length);
  });
  expect_line_by_line_result<T>(input, expected, expectedLength, [](T* arr, int& length) {
    dedup::internal::remove_hashed(arr, length, dedup::internal::CanonicalBits{},
                                   dedup::internal::pmr::get_default_resource());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::span<const std::uint8_t> elements(data + 2, size - 2);
  const bool pooled = (data[1] & 1U) != 0;
  switch (static_cast<ElementCode>(data[0])) {
    case ElementCode::kInt:
      check<int>(elements, pooled);
      break;
    case ElementCode::kUnsignedChar:
      check<unsigned char>(elements, pooled);
      break;
    case ElementCode::kSignedChar:
      check<signed char>(elements, pooled);
      break;
    case ElementCode::kChar:
      check<char>(elements, pooled);
      break;
    case ElementCode::kBool:
      check<bool>(elements, pooled);
      break;
    case ElementCode::kShort:
      check<short>(elements, pooled);
      break;
    case ElementCode::kLongLong:
      check<long long>(elements, pooled);
      break;
    case ElementCode::kUnsigned:
      check<unsigned>(elements, pooled);
      break;
    case ElementCode::kFloat:
      check<float>(elements, pooled);
      break;
    case ElementCode::kDouble:
      check<double>(elements, pooled);
      break;
    case ElementCode::kLongDouble:
      check<long double>(elements, pooled);
      break;
    case ElementCode::kPointInt:
      check<Point<int>>(elements, pooled);
      break;
    case ElementCode::kPointDouble:
      check<Point<double>>(elements, pooled);
      break;
    case ElementCode::kPointLongDouble:
      check<Point<long double>>(elements, pooled);
      break;
    case ElementCode::kPointUnsignedChar:
      check<Point<unsigned char>>(elements, pooled);
      break;
    case ElementCode::kPointFloat:
      check<Point<float>>(elements, pooled);
      break;
  }
  return 0;
}
