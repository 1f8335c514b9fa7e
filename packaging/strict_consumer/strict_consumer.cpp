// A consumer that includes every public header with a plain -I, so without
// the protection of system headers, and builds with strict warnings as
// errors: every public form is instantiated here for the element types
// users pass most, and each result is held to what remove_duplicates on a
// pointer keeps. Exits 0 when every form agrees, else names the first that
// does not on stderr. STRICT_CONSUMER_PARALLEL (with -ltbb) adds the
// parallel forms, where the range forms exist.

#include <cstddef>
#include <dedup/dedup.hpp>
#include <dedup/dedup_hashed.hpp>
#include <dedup/point.hpp>
#include <functional>
#include <iostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <views/circular_view.hpp>
#include <views/text_view.hpp>
#include <views/view.hpp>

#if DEDUP_HAVE_RANGE_FORMS && defined(STRICT_CONSUMER_PARALLEL)
#include <dedup/dedup_parallel.hpp>
#include <execution>
#endif

namespace {

using Pair = std::pair<std::string, int>;

// A caller's hash: std::hash where the type has one, else a constant, which
// is a valid hash (equal values, equal hashes) that collides everything.
struct CallerHash {
  template <typename T>
  std::size_t operator()(const T& value) const {
    if constexpr (std::is_default_constructible_v<std::hash<T>>) {
      return std::hash<T>{}(value);
    } else {
      static_cast<void>(value);
      return 7;
    }
  }
};

bool failed = false;

void expect(bool ok, const char* form, const char* type) {
  if (!ok) {
    std::cerr << form << " on " << type << " differs from remove_duplicates(arr, length)\n";
    failed = true;
  }
}

template <typename T>
std::vector<T> prefix(const std::vector<T>& values, std::size_t kept) {
  return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(kept)};
}

// Runs every form on a copy of `input` and compares the kept prefix with
// that of the in-place routine on a pointer.
template <typename T>
void check_every_form(const std::vector<T>& input, const char* type) {
  std::vector<T> reference = input;
  int length = static_cast<int>(reference.size());
  dedup::remove_duplicates(reference.data(), length);
  const std::vector<T> kept = prefix(reference, static_cast<std::size_t>(length));

  std::vector<T> values = input;
  length = static_cast<int>(values.size());
  dedup::remove_duplicates_hashed(values.data(), length);
  expect(values == reference && length == static_cast<int>(kept.size()),
         "remove_duplicates_hashed(arr, length)", type);

  values = input;
  const std::size_t erased = dedup::erase_duplicates(values);
  expect(values == kept && erased == input.size() - kept.size(), "erase_duplicates(c)", type);

  values = input;
  const std::size_t erased_with_hash = dedup::erase_duplicates(values, CallerHash{});
  expect(values == kept && erased_with_hash == input.size() - kept.size(),
         "erase_duplicates(c, hash)", type);

#if DEDUP_HAVE_RANGE_FORMS
  values = input;
  auto tail = dedup::remove_duplicates(values);
  expect(values == reference && tail.begin() == values.begin() + length, "remove_duplicates(r)",
         type);

  values = input;
  tail = dedup::remove_duplicates_hashed(values);
  expect(values == reference && tail.begin() == values.begin() + length,
         "remove_duplicates_hashed(r)", type);

  values = input;
  tail = dedup::remove_duplicates_hashed(values, CallerHash{});
  expect(values == reference && tail.begin() == values.begin() + length,
         "remove_duplicates_hashed(r, hash)", type);

#if defined(STRICT_CONSUMER_PARALLEL)
  values = input;
  tail = dedup::remove_duplicates_hashed(std::execution::par, values);
  expect(values == reference && tail.begin() == values.begin() + length,
         "remove_duplicates_hashed(par, r)", type);

  values = input;
  tail = dedup::remove_duplicates_hashed(std::execution::par, values, CallerHash{});
  expect(values == reference && tail.begin() == values.begin() + length,
         "remove_duplicates_hashed(par, r, hash)", type);
#endif
#endif
}

// `count` elements with about a third of them repeats, from `make(i)`.
template <typename T, typename Make>
std::vector<T> with_repeats(std::size_t count, Make make) {
  std::vector<T> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    values.push_back(make(i % 3 == 2 ? i / 2 : i));
  }
  return values;
}

// The parallel form's tasks take ints from 2^17 elements on, too many for
// the quadratic routine: there the sequential range form is the reference.
void check_parallel_tasks() {
#if DEDUP_HAVE_RANGE_FORMS && defined(STRICT_CONSUMER_PARALLEL)
  const std::vector<int> input =
      with_repeats<int>(std::size_t{1} << 17U, [](std::size_t i) { return static_cast<int>(i); });
  std::vector<int> reference = input;
  const auto reference_tail = dedup::remove_duplicates_hashed(reference);
  std::vector<int> values = input;
  const auto tail = dedup::remove_duplicates_hashed(std::execution::par, values);
  expect(values == reference && tail.size() == reference_tail.size(),
         "remove_duplicates_hashed(par, r) on 2^17 elements", "int");
#endif
}

}  // namespace

int main() {
  // 7 elements take the in-place path, 200 the hashed routine's table.
  for (const std::size_t count : {std::size_t{7}, std::size_t{200}}) {
    check_every_form(with_repeats<int>(count, [](std::size_t i) { return static_cast<int>(i); }),
                     "int");
  }
  check_parallel_tasks();
  check_every_form(
      with_repeats<double>(200, [](std::size_t i) { return static_cast<double>(i) / 4.0; }),
      "double");
  check_every_form(with_repeats<dedup::Point<int>>(200,
                                                   [](std::size_t i) {
                                                     const int n = static_cast<int>(i);
                                                     return dedup::Point<int>(n % 10, n / 10);
                                                   }),
                   "Point<int>");
  check_every_form(with_repeats<std::string>(200, [](std::size_t i) { return std::to_string(i); }),
                   "std::string");
  check_every_form(
      with_repeats<Pair>(
          200, [](std::size_t i) { return Pair(std::to_string(i % 10), static_cast<int>(i)); }),
      "std::pair<std::string, int>");
  return failed ? 1 : 0;
}
