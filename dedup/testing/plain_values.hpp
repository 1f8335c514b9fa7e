// dedup/testing/plain_values.hpp
//
// Test-only: `special_values<T>()`, plain values that tell a wrong duplicate
// removal apart (signed zeros, NaNs of several bit patterns, infinities,
// extremes) for every arithmetic type and for Points of them, and
// `ElementArray`, a contiguous array of any element type, `bool` included
// (std::vector<bool> has no data()).
//
// Example:
//
//   const std::vector<double> pool = special_values<double>();
//   ElementArray<double> copy(pool);
//   remove_duplicates_hashed(copy.data(), length);

#ifndef DEDUP_TESTING_PLAIN_VALUES_HPP_
#define DEDUP_TESTING_PLAIN_VALUES_HPP_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "dedup/dedup.hpp"

namespace dedup_testing {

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
      return {T(0),        -T(0),      L::quiet_NaN(), nan_with_payload<T>(5), -L::quiet_NaN(),
              T(1.5),      T(-1.5),    L::infinity(),  -L::infinity(),         L::denorm_min(),
              L::lowest(), T(1) / T(3)};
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

// A contiguous copy of `values`, released with it.
template <typename T>
class ElementArray {
 public:
  explicit ElementArray(const std::vector<T>& values)
      : size_(values.size()), data_(allocator_.allocate(size_)) {
    std::uninitialized_copy(values.begin(), values.end(), data_);
  }
  ElementArray(const ElementArray&) = delete;
  ElementArray& operator=(const ElementArray&) = delete;
  ElementArray(ElementArray&&) = delete;
  ElementArray& operator=(ElementArray&&) = delete;
  ~ElementArray() { allocator_.deallocate(data_, size_); }

  [[nodiscard]] T* data() const { return data_; }
  [[nodiscard]] int size() const { return static_cast<int>(size_); }

 private:
  std::allocator<T> allocator_;
  std::size_t size_;
  T* data_;
};

}  // namespace dedup_testing

#endif  // DEDUP_TESTING_PLAIN_VALUES_HPP_
