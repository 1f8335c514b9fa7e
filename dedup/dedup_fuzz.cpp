// Fuzz target: decodes its input into an element type and an array, runs
// remove_duplicates, remove_duplicates_hashed and its table routine (which
// the public one leaves small arrays to the in-place routine for) on copies,
// and traps unless each leaves the line-by-line routine's result, bit for
// bit. Strings and pairs also go through the range form with a hash that
// sends every value to one slot, and through erase_duplicates, which must
// leave the kept prefix.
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
// A `std::string` input splits the bytes after byte 1 at each '\n' when the
// low bit is clear; when it is set, each byte picks a string from a pool
// (empty, short, just below, at and above the small-string buffer, long,
// embedded NULs). Either way every other string is given a larger capacity,
// so that equal strings differ in everything but their characters. A
// `std::pair<double, int>` input takes 12 bytes per element, or, pooled, a
// special double and a small int per byte, so that NaNs sit inside pairs.
//
// Bit 1 of byte 1 runs every routine with denormals compared as zero and
// results flushed to zero (MXCSR's DAZ and FTZ, as -ffast-math sets them),
// where SSE has them: the routines must follow `==` there too.
//
//   cmake --workflow --preset fuzz

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/dedup_hashed.hpp"
#include "dedup/testing/denormals_as_zero.hpp"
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
  kString = 16,
  kPairDoubleInt = 17,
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

// A caller's hash that sends every value to one slot: the result must not
// change, only the speed.
struct OneSlotHash {
  template <typename T>
  std::size_t operator()(const T& /*value*/) const {
    return 7;
  }
};

template <typename T>
std::vector<T> strings_or_pairs(std::span<const std::uint8_t> data, bool pooled) {
  std::vector<T> values;
  if constexpr (std::is_same_v<T, std::string>) {
    static const std::vector<std::string> pool = {
        "",
        "a",
        "b",
        "ab",
        "ba",
        std::string(15, 'x'),
        std::string(16, 'x'),
        std::string(17, 'x'),
        std::string(40, 'y'),
        std::string(39, 'y') + "z",
        std::string("a\0b", 3),
        std::string("a\0c", 3),
        std::string(1, '\0'),
        "\xff",
    };
    if (pooled) {
      for (const std::uint8_t byte : data) {
        values.push_back(pool[byte % pool.size()]);
      }
    } else {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the fuzzer's bytes as text
      const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      std::size_t start = 0;
      while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        values.emplace_back(text.substr(start, end - start));
        start = end + 1;
      }
    }
    for (std::size_t i = 1; i < values.size(); i += 2) {
      values[i].reserve(values[i].size() + 48);
    }
  } else {
    const std::vector<double> doubles = dedup::testing::special_values<double>();
    if (pooled) {
      for (const std::uint8_t byte : data) {
        values.emplace_back(doubles[byte % doubles.size()], byte / 64);
      }
    } else {
      constexpr std::size_t kSize = sizeof(double) + sizeof(int);
      for (std::size_t i = 0; i + kSize <= data.size(); i += kSize) {
        T value;
        std::memcpy(&value.first, data.data() + i, sizeof(double));
        std::memcpy(&value.second, data.data() + i + sizeof(double), sizeof(int));
        values.push_back(value);
      }
    }
  }
  return values;
}

// Element by element with the type's `==`, except that a NaN member matches
// the NaN it was copied from (same bits), so the kept ones can be told apart.
template <typename T>
bool same_elements(const std::vector<T>& a, const std::vector<T>& b) {
  if constexpr (std::is_same_v<T, std::string>) {
    return a == b;
  } else {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const T& x, const T& y) {
             return dedup::testing::same_bits(&x.first, &y.first, 1) && x.second == y.second;
           });
  }
}

template <typename T>
void check_hashable(std::span<const std::uint8_t> data, bool pooled) {
  const std::vector<T> input = strings_or_pairs<T>(data, pooled);
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return;
  }
  std::vector<T> expected = input;
  int expectedLength = static_cast<int>(expected.size());
  remove_duplicates_line_by_line(expected.data(), expectedLength);
  const std::vector<T> expectedPrefix(expected.begin(), expected.begin() + expectedLength);

  const auto expect_result = [&](auto remove) {
    std::vector<T> actual = input;
    int length = static_cast<int>(actual.size());
    remove(actual, length);
    if (length != expectedLength || !same_elements(actual, expected)) {
      __builtin_trap();
    }
  };
  expect_result([](std::vector<T>& v, int& length) { dedup::remove_duplicates(v.data(), length); });
  expect_result(
      [](std::vector<T>& v, int& length) { dedup::remove_duplicates_hashed(v.data(), length); });
  expect_result([](std::vector<T>& v, int& length) {
    dedup::internal::remove_hashed(v.data(), length, dedup::internal::ElementHash{},
                                   dedup::internal::pmr::get_default_resource());
  });
#if DEDUP_HAVE_RANGE_FORMS
  expect_result([](std::vector<T>& v, int& length) {
    const std::span<T> all(v);
    const auto tail = dedup::remove_duplicates_hashed(all, OneSlotHash{});
    if (tail.end() != all.end()) {
      __builtin_trap();
    }
    length = static_cast<int>(tail.begin() - all.begin());
  });
#else
  expect_result([](std::vector<T>& v, int& length) {
    length = static_cast<int>(dedup::internal::remove_range_hashed(
        v, OneSlotHash{}, dedup::internal::pmr::get_default_resource()));
  });
#endif

  const auto expect_prefix = [&](auto erase) {
    std::vector<T> actual = input;
    const std::size_t erased = erase(actual);
    if (erased != input.size() - expectedPrefix.size() || !same_elements(actual, expectedPrefix)) {
      __builtin_trap();
    }
  };
  expect_prefix([](std::vector<T>& v) { return dedup::erase_duplicates(v); });
  expect_prefix([](std::vector<T>& v) { return dedup::erase_duplicates(v, OneSlotHash{}); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::span<const std::uint8_t> elements(data + 2, size - 2);
  const bool pooled = (data[1] & 1U) != 0;
  const dedup::testing::DenormalsAsZero environment((data[1] & 2U) != 0);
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
    case ElementCode::kString:
      check_hashable<std::string>(elements, pooled);
      break;
    case ElementCode::kPairDoubleInt:
      check_hashable<std::pair<double, int>>(elements, pooled);
      break;
  }
  return 0;
}
