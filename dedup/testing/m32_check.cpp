// dedup/testing/m32_check.cpp
//
// Test-only: checks of remove_duplicates_hashed on a target whose
// std::size_t has 32 bits (built with -m32 by dedup/m32_check_test.cmake),
// where GoogleTest is not at hand, so the program checks for itself:
//
//  - scratch sizes whose bytes a 32-bit std::size_t cannot count are refused
//    before the memory resource is asked, never asked for wrapped, smaller
//    sizes; the largest size that can be counted is asked for exactly;
//  - on random arrays of int, long long, double, float, long double and
//    Point<int> around the threshold of the in-place routine and of a few
//    thousand elements, remove_duplicates_hashed (each form, and its table
//    with the class counts in the slots) leaves what remove_duplicates
//    leaves, position by position, the vacated tail included, and returns
//    every block it took;
//  - lookups that start past their home, where the portable reading of the
//    control bytes said, find the slots that lookups from the home find,
//    with the same steps; and on mostly distinct random ints, doubles and
//    strings, the tables that skip so leave what remove_duplicates leaves.
//
// Each mismatch is written to stderr and the program exits 1; else it
// writes one line to stdout and exits 0.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/dedup_hashed.hpp"
#include "dedup/internal/canonical_key.hpp"
#include "dedup/internal/class_table.hpp"
#include "dedup/internal/hashed_passes.hpp"
#include "dedup/internal/memory_resource.hpp"
#include "dedup/internal/scratch_array.hpp"
#include "dedup/testing/plain_values.hpp"
#include "dedup/testing/recording_resource.hpp"
#include "dedup/testing/same_bits.hpp"
#include "dedup/testing/skip_lookups.hpp"

namespace {

using dedup::Point;
using dedup::internal::ClassTable;
using dedup::internal::InSlot;
using dedup::internal::ScratchArray;

int failures = 0;

void fail(const std::string& what) {
  std::cerr << "m32 check: " << what << '\n';
  ++failures;
}

// Records the size of every request, and refuses, with std::bad_alloc and
// without passing it on, any of more than kLimit bytes: those are the sizes
// under test, which are never to be allocated.
class SizeRecordingResource : public dedup::memory_resource {
 public:
  static constexpr std::size_t kLimit = std::size_t{1} << 20U;

  [[nodiscard]] const std::vector<std::size_t>& sizes() const { return sizes_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    sizes_.push_back(bytes);
    if (bytes > kLimit) {
      throw std::bad_alloc();
    }
    return upstream_->allocate(bytes, alignment);
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    upstream_->deallocate(block, bytes, alignment);
  }
  [[nodiscard]] bool do_is_equal(const memory_resource& other) const noexcept override {
    return this == &other;
  }

  memory_resource* upstream_ = dedup::internal::pmr::new_delete_resource();
  std::vector<std::size_t> sizes_;
};

std::string sizes_text(const std::vector<std::size_t>& sizes) {
  std::string text = "{";
  for (const std::size_t size : sizes) {
    text += (text.size() > 1 ? ", " : "") + std::to_string(size);
  }
  return text + "}";
}

// A ScratchArray<E> of `elements` must throw std::bad_alloc, having asked
// the resource for `expected` (one request of elements * sizeof(E) bytes,
// which it refuses, or none when that product does not fit std::size_t).
template <typename E>
void check_scratch_size(const char* type, std::size_t elements,
                        const std::vector<std::size_t>& expected) {
  SizeRecordingResource scratch;
  bool threw = false;
  try {
    const ScratchArray<E> array(&scratch, elements);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  const std::string label =
      "ScratchArray<" + std::string(type) + "> of " + std::to_string(elements) + " elements: ";
  if (!threw) {
    fail(label + "no std::bad_alloc");
  }
  if (scratch.sizes() != expected) {
    fail(label + "requested " + sizes_text(scratch.sizes()) + " bytes, expected " +
         sizes_text(expected));
  }
}

void check_scratch_sizes() {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t kDoubles = kMax / sizeof(double);
  check_scratch_size<double>("double", kDoubles, {kDoubles * sizeof(double)});
  check_scratch_size<double>("double", kDoubles + 1, {});
  check_scratch_size<double>("double", 178'956'971, {178'956'971U * sizeof(double)});

  // The slots of an in-slot table for 178,956,971 doubles: n + n/2 + 1 of
  // 16 bytes, 2^32 + 16 bytes in all, which wraps to 16.
  using Slot = InSlot<dedup::internal::CanonicalKey<double>::Key, int>;
  static_assert(sizeof(Slot) == 16);
  constexpr std::size_t kSlots = kMax / sizeof(Slot);
  check_scratch_size<Slot>("InSlot", kSlots, {kSlots * sizeof(Slot)});
  check_scratch_size<Slot>("InSlot", kSlots + 1, {});
  check_scratch_size<Slot>("InSlot", 268'435'457, {});

  // The table itself asks for its control bytes first, one per slot: the
  // resource refuses them, and the slots, checked above, are not asked for.
  SizeRecordingResource scratch;
  bool threw = false;
  try {
    const ClassTable<Slot> table(&scratch, 178'956'971);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  if (!threw || scratch.sizes() != std::vector<std::size_t>{268'435'457}) {
    fail("ClassTable for 178956971 doubles: " + std::string(threw ? "" : "no std::bad_alloc, ") +
         "requested " + sizes_text(scratch.sizes()) + " bytes, expected {268435457}");
  }
}

// The k-th filler value of a pool: distinct for distinct k.
template <typename T>
T filler(int k) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(k) / T(4);
  } else {
    return static_cast<T>(static_cast<T>(k) * T{7919});
  }
}
template <>
Point<int> filler<Point<int>>(int k) {
  return {k % 5, k};
}

// `size` elements drawn from a pool of the special values and `fillers`
// more.
template <typename T>
std::vector<T> random_array(std::mt19937& random, int size, int fillers) {
  std::vector<T> pool = dedup::testing::special_values<T>();
  for (int k = 0; k < fillers; ++k) {
    pool.push_back(filler<T>(k));
  }
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    values.push_back(pool[pick(random)]);
  }
  return values;
}

// Reports the first difference between `actual`, of `length` kept elements,
// and `expected`, of `expectedLength`: the lengths, or a position (bit for
// bit, but strings by ==).
template <typename T>
void compare(const std::string& label, const std::vector<T>& actual, int length,
             const std::vector<T>& expected, int expectedLength) {
  if (length != expectedLength) {
    fail(label + "length " + std::to_string(length) + ", expected " +
         std::to_string(expectedLength));
    return;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    bool same = false;
    if constexpr (std::is_same_v<T, std::string>) {
      same = actual[i] == expected[i];
    } else {
      same = dedup::testing::same_bits(actual[i], expected[i]);
    }
    if (!same) {
      fail(label + "position " + std::to_string(i) + " differs (" + std::to_string(length) +
           " kept)");
      return;
    }
  }
}

// Each form of remove_duplicates_hashed, and the hashed routine with the
// counts in the slots (the layout that only ranges of more than INT_MAX
// wide keys take otherwise), against remove_duplicates.
template <typename T>
void check_against_in_place(const char* type, std::mt19937& random) {
  for (const int size : {31, 32, 33, 100, 2500, 4099}) {
    for (const int fillers : {size / 8, size}) {
      const std::vector<T> input = random_array<T>(random, size, fillers);
      const std::string label = std::string(type) + ", " + std::to_string(size) + " elements of " +
                                std::to_string(fillers) + " fillers, ";

      std::vector<T> expected = input;
      int expectedLength = size;
      dedup::remove_duplicates(expected.data(), expectedLength);

      std::vector<T> actual = input;
      int length = size;
      dedup::testing::RecordingResource scratch;
      dedup::remove_duplicates_hashed(actual.data(), length, &scratch);
      compare(label + "pointer form: ", actual, length, expected, expectedLength);
      if (scratch.blocks() != 0 || scratch.mismatched_releases() != 0) {
        fail(label + "pointer form: scratch blocks not returned as they were given");
      }

      actual = input;
      length = size;
      dedup::internal::remove_hashed_in_layout<dedup::internal::InSlot>(
          actual.data(), length, dedup::internal::CanonicalBits{}, &scratch);
      compare(label + "counts in the slots: ", actual, length, expected, expectedLength);

#if DEDUP_HAVE_RANGE_FORMS
      actual = input;
      const std::span<T> view(actual);
      const auto tail = dedup::remove_duplicates_hashed(view);
      if (tail.end() != view.end()) {
        fail(label + "range form: the tail does not end the range");
      }
      compare(label + "range form: ", actual, static_cast<int>(tail.begin() - view.begin()),
              expected, expectedLength);
#endif
    }
  }
}

// Mostly distinct random values in an array from kSkipFrom elements, where
// lookups start past their homes as the control bytes, read eight bytes at
// a time here, said (the plain-value table, and the general path's for
// strings): the result must be that of remove_duplicates.
template <typename Fresh>
void check_skipping_lookups(const char* type, std::mt19937& random, Fresh fresh) {
  constexpr int kSize = static_cast<int>(dedup::internal::kSkipFrom) + 300;
  std::vector<decltype(fresh())> input;
  input.reserve(kSize);
  for (int i = 0; i < kSize; ++i) {
    input.push_back(i > 0 && random() % 7 == 0 ? input[random() % static_cast<unsigned>(i)]
                                               : fresh());
  }
  auto expected = input;
  int expectedLength = kSize;
  dedup::remove_duplicates(expected.data(), expectedLength);
  auto actual = input;
  int length = kSize;
  dedup::remove_duplicates_hashed(actual.data(), length);
  compare(std::string(type) + ", " + std::to_string(kSize) + " mostly distinct elements: ", actual,
          length, expected, expectedLength);
}

// Lookups in a table that start where skip(), reading eight control bytes
// at a time, said, against lookups from the home: the same slots and steps.
template <typename Slot>
void check_skipping_table(const char* layout) {
  std::size_t skipped = 0;
  std::string mismatch = dedup::testing::skip_mismatch_when_crowded<Slot>(99, &skipped);
  if (mismatch.empty()) {
    mismatch = dedup::testing::skip_mismatch_at_the_end<Slot>();
  }
  if (!mismatch.empty()) {
    fail(std::string(layout) + " skipping lookups: " + mismatch);
  }
}

// Signalling NaNs, which a copy through the x87 registers would quiet,
// keep their bits: 31 elements `half` then 3 whose first float is a
// signalling NaN (each kept, as a NaN equals nothing) leave `half`, the 3
// NaNs, and a tail of copies of the last one. The NaNs are written by their
// bytes, so that no copy of this check's own changes them.
template <typename T>
void check_signalling_nans(const char* type, const T& half) {
  constexpr std::uint32_t kSignalling = 0x7f800001U;
  const auto with_nans = [&](std::size_t from) {
    std::vector<T> values(34, half);
    for (std::size_t i = from; i < values.size(); ++i) {
      std::memcpy(static_cast<void*>(&values[i]), &kSignalling, sizeof kSignalling);
    }
    return values;
  };
  std::vector<T> values = with_nans(31);
  int length = static_cast<int>(values.size());
  dedup::remove_duplicates_hashed(values.data(), length);
  compare(std::string(type) + ", signalling NaNs: ", values, length, with_nans(1), 4);
}

}  // namespace

int main() {
  if (sizeof(std::size_t) != 4) {
    std::cerr << "m32 check: std::size_t has " << sizeof(std::size_t)
              << " bytes; build this program for a 32-bit target (-m32)\n";
    return 1;
  }
  check_scratch_sizes();
  std::mt19937 random(20240613);
  check_against_in_place<int>("int", random);
  check_against_in_place<long long>("long long", random);
  check_against_in_place<double>("double", random);
  check_against_in_place<float>("float", random);
  check_against_in_place<long double>("long double", random);
  check_against_in_place<Point<int>>("Point<int>", random);
  check_skipping_table<dedup::internal::DenseSlot<std::uint32_t>>("4-byte keys");
  check_skipping_table<dedup::internal::DenseSlot<std::uint64_t>>("8-byte keys");
  check_skipping_lookups("int", random, [&random] { return static_cast<int>(random()) / 3; });
  check_skipping_lookups("double", random,
                         [&random] { return static_cast<double>(random()) / 3.0; });
  check_skipping_lookups("std::string", random, [&random] { return std::to_string(random()); });
  check_signalling_nans<float>("float", 0.5F);
  check_signalling_nans<Point<float>>("Point<float>", Point<float>(0.5F, 1.0F));
  if (failures != 0) {
    std::cerr << "m32 check: " << failures << " mismatches\n";
    return 1;
  }
  std::cout << "m32 check: scratch sizes refused before asking; remove_duplicates_hashed equals "
               "remove_duplicates on every array and keeps signalling NaNs, and skipping lookups "
               "find what lookups from the home find and leave what remove_duplicates leaves\n";
  return 0;
}
