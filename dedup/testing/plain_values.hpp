// dedup/testing/plain_values.hpp
//
// Test-only: `special_values<T>()`, plain values that tell a wrong duplicate
// removal apart (signed zeros, NaNs of several bit patterns, infinities,
// extremes) for every arithmetic type and for Points of them, and
// `ElementArray`, a contiguous array of any plain type, `bool` included
// (std::vector<bool> has no data()), and `scribble_padding`, which fills the
// padding of a long double with garbage.
//
// Example:
//
//   const std::vector<double> pool = special_values<double>();
//   ElementArray<double> values(pool);
//   ElementArray<double> copy(values.bytes());  // the same bytes
//   dedup::remove_duplicates_hashed(copy.data(), length);

#ifndef DEDUP_TESTING_PLAIN_VALUES_HPP_
#define DEDUP_TESTING_PLAIN_VALUES_HPP_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/internal/canonical_key.hpp"

namespace dedup::testing {

// A quiet NaN with extra payload bits, or the negative quiet NaN where the
// type has no integer of its size.
template <typename F>
F nan_with_payload(std::uint32_t payload) {
  if constexpr (sizeof(F) == sizeof(std::uint64_t)) {
    return std::bit_cast<F>(std::bit_cast<std::uint64_t>(std::numeric_limits<F>::quiet_NaN()) |
                            payload);
  } else if constexpr (sizeof(F) == sizeof(std::uint32_t)) {
    return std::bit_cast<F>(std::bit_cast<std::uint32_t>(std::numeric_limits<F>::quiet_NaN()) |
                            payload);
  } else {
    return -std::numeric_limits<F>::quiet_NaN();
  }
}

template <typename T>
struct SpecialValues {
  static std::vector<T> values() {
    if constexpr (std::is_same_v<T, bool>) {
      return {false, true};
    } else if constexpr (std::is_floating_point_v<T>) {
      using L = std::numeric_limits<T>;
      return {T(0),        -T(0),       L::quiet_NaN(),   nan_with_payload<T>(5), -L::quiet_NaN(),
              T(1.5),      T(-1.5),     L::infinity(),    -L::infinity(),         L::denorm_min(),
              L::lowest(), T(1) / T(3), -L::denorm_min(), L::min() / T(2)};
    } else {
      using L = std::numeric_limits<T>;
      return {L::min(), L::max(), T(0), T(1), T(2), T(L::max() / 2), T(7)};
    }
  }
};

// Every point whose coordinates are among the first five special values.
template <typename S>
struct SpecialValues<Point<S>> {
  static std::vector<Point<S>> values() {
    std::vector<S> coordinates = SpecialValues<S>::values();
    coordinates.resize(std::min<std::size_t>(coordinates.size(), 5));
    std::vector<Point<S>> points;
    for (const S x : coordinates) {
      for (const S y : coordinates) {
        points.emplace_back(x, y);
      }
    }
    return points;
  }
};

// The special values of an arithmetic type, or of a Point of one.
template <typename T>
std::vector<T> special_values() {
  return SpecialValues<T>::values();
}

// Overwrites the padding of `value`, the bytes past the 10th of each x87
// long double in it, with bytes drawn from `random`, through its object
// representation. A value without padding is left as it is.
template <typename T, typename Random>
void scribble_padding(T& value, Random& random) {
  using Scalar = typename internal::Scalars<T>::Scalar;
  constexpr std::size_t kValueBytes = internal::value_bytes<Scalar>();
  std::array<unsigned char, sizeof(T)> bytes{};
  std::memcpy(bytes.data(), &value, sizeof(T));
  for (std::size_t scalar = 0; scalar < internal::Scalars<T>::kCount; ++scalar) {
    for (std::size_t b = kValueBytes; b < sizeof(Scalar); ++b) {
      bytes.at(scalar * sizeof(Scalar) + b) = static_cast<unsigned char>(random() | 1U);
    }
  }
  std::memcpy(&value, bytes.data(), sizeof(T));
}

// A contiguous array of plain values, released with it. Built from values,
// or from the bytes of its elements, padding included: the padding of an x87
// long double survives only copies made by bytes, never one made by value.
template <typename T>
class ElementArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit ElementArray(const std::vector<T>& values)
      : size_(values.size()), data_(allocator_.allocate(size_)) {
    std::uninitialized_copy(values.begin(), values.end(), data_);
  }
  // `bytes.size() / sizeof(T)` elements, each of whose object representation
  // is copied from `bytes`.
  explicit ElementArray(std::span<const std::byte> bytes)
      : size_(bytes.size() / sizeof(T)), data_(allocator_.allocate(size_)) {
    if (size_ != 0) {
      std::memcpy(data_, bytes.data(), size_ * sizeof(T));
    }
  }
  ElementArray(const ElementArray&) = delete;
  ElementArray& operator=(const ElementArray&) = delete;
  ElementArray(ElementArray&&) = delete;
  ElementArray& operator=(ElementArray&&) = delete;
  ~ElementArray() { allocator_.deallocate(data_, size_); }

  [[nodiscard]] T* data() { return data_; }
  [[nodiscard]] const T* data() const { return data_; }
  [[nodiscard]] int size() const { return static_cast<int>(size_); }
  // The object representations of the elements, for a copy by bytes.
  [[nodiscard]] std::span<const std::byte> bytes() const {
    return std::as_bytes(std::span<const T>(data_, size_));
  }

 private:
  std::allocator<T> allocator_;
  std::size_t size_;
  T* data_;
};

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_PLAIN_VALUES_HPP_
