// Measures the duplicate-removal routines side by side: the line-by-line
// routine and remove_duplicates (quadratic, up to 64Ki elements), and
// remove_duplicates_hashed and erase_duplicates with three common
// alternatives (up to 2^20): an order-keeping absl::flat_hash_set or
// std::unordered_set with std::erase_if (each with the set reserved for n
// and growing; the faster counts), and std::sort + std::unique, which loses
// the order. The keys are random and full-width, as IDs, hashes and
// measurements are: all distinct, each value twice, n draws from n/2 values
// and 16 values, in random order; and real data nobody here wrote, the
// bytes of a large library in file order (skewed: a few words repeat
// thousands of times). remove_duplicates_hashed and the absl set sweep every
// power of two up to 2^24, where their tables outgrow the caches, on int,
// long long, double and Point<int>, and run on the 16-byte Point<long long>
// and Point<double> at 2^20; the structured input of earlier runs (a
// shuffled 0..n-1) stays as a labelled case. std::pair<int, int> and a
// user's struct with a std::hash take the general path, and std::string
// runs on the words and the lines of a text nobody here wrote (the
// copyright files under /usr/share/doc) and on distinct strings longer than
// the small-string buffer. Our routines and the absl set are instantiated
// in a unit per element type (see dedup_benchmark_methods.hpp). After the
// usual table it prints, for every case, the ratios of the fastest
// repetitions. `--first_call=<name>/<n>` times one call in a fresh process
// instead (first_call.py runs them side by side).
//
//   cmake --workflow --preset benchmark

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/dedup_hashed.hpp"
#ifdef DEDUP_BENCHMARK_PARALLEL
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <execution>

#include "dedup/dedup_parallel.hpp"
#endif
#include "dedup/testing/line_by_line.hpp"

#include "dedup/dedup_benchmark_methods.hpp"

// Each element type's methods are instantiated in a unit of their own.
DEDUP_BENCHMARK_METHODS_AS(extern, int);
DEDUP_BENCHMARK_METHODS_AS(extern, long long);
DEDUP_BENCHMARK_METHODS_AS(extern, double);
DEDUP_BENCHMARK_METHODS_AS(extern, dedup::Point<int>);
DEDUP_BENCHMARK_METHODS_AS(extern, dedup::Point<long long>);
DEDUP_BENCHMARK_METHODS_AS(extern, dedup::Point<double>);
DEDUP_BENCHMARK_METHODS_AS(extern, dedup_benchmark::IntPair);
DEDUP_BENCHMARK_METHODS_AS(extern, dedup_benchmark::Order);
DEDUP_BENCHMARK_METHODS_AS(extern, std::string);

namespace {

using dedup::Point;
using dedup::testing::remove_duplicates_line_by_line;
using dedup_benchmark::bits;
using dedup_benchmark::erase;
using dedup_benchmark::erase_seen;
using dedup_benchmark::hashed;
using dedup_benchmark::IntPair;
using dedup_benchmark::Order;
#ifdef DEDUP_BENCHMARK_ABSL
using dedup_benchmark::absl_flat_hash_set;
using dedup_benchmark::absl_flat_hash_set_growing;
#endif

// The inputs, as the numbers of values: element<T> makes each a random
// full-width key (as IDs, hashes and measurements are), the same for every
// method. Distinct: n values; EachTwice: n/2 values, each twice;
// HalfDraws: n draws from n/2 values; FewDistinct: 16 values; all in random
// order. Sequence is the structured input the benchmark once took: a shuffled
// 0..n-1 as the numbers themselves (double halves them, points split them
// into (v / 4, v % 4)), the easiest a multiplicative hash can meet.
// What an input is unless it says otherwise: shuffled, and made of random
// keys.
struct InputDefaults {
  static constexpr bool kShuffled = true;
  static constexpr bool kStructured = false;
};

struct Distinct : InputDefaults {
  static std::vector<int> values(int n) {
    std::vector<int> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 0);
    return values;
  }
};

struct EachTwice : InputDefaults {
  static std::vector<int> values(int n) {
    std::vector<int> values(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<int>(i / 2);
    }
    return values;
  }
};

struct HalfDraws : InputDefaults {
  static std::vector<int> values(int n) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(0, std::max(0, n / 2 - 1));
    std::vector<int> values(static_cast<std::size_t>(n));
    for (int& v : values) {
      v = value(random);
    }
    return values;
  }
};

struct FewDistinct : InputDefaults {
  static std::vector<int> values(int n) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 15);
    std::vector<int> values(static_cast<std::size_t>(n));
    for (int& v : values) {
      v = value(random);
    }
    return values;
  }
};

struct Sequence : Distinct {
  static constexpr bool kStructured = true;
};

// Real data nobody here wrote: the first n elements' bytes of a large
// library or executable, in file order (not shuffled): DEDUP_BENCHMARK_FILE,
// or the first of these that is there. Skewed: a few words repeat thousands
// of times. Empty when the file is too short.
struct MachineWords : InputDefaults {
  static std::vector<unsigned char> bytes(std::size_t size) {
    const char* path = std::getenv("DEDUP_BENCHMARK_FILE");  // NOLINT(concurrency-mt-unsafe)
    std::ifstream file;
    for (const char* candidate : {path, "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
                                  "/usr/lib/llvm-14/lib/libLLVM-14.so.1", "/usr/bin/cmake"}) {
      if (candidate != nullptr && !file.is_open()) {
        file.open(candidate, std::ios::binary);
      }
    }
    std::vector<unsigned char> bytes(size);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): raw bytes of a file
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
      bytes.clear();
    }
    return bytes;
  }
};

// The words (split on white space) or the lines of every copyright file
// under DEDUP_BENCHMARK_TEXT, or /usr/share/doc, in directory order, once.
std::vector<std::string> read_text(bool lines) {
  const char* dir = std::getenv("DEDUP_BENCHMARK_TEXT");  // NOLINT(concurrency-mt-unsafe)
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir != nullptr ? dir : "/usr/share/doc", error)) {
    files.push_back(entry.path() / "copyright");
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> pieces;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string piece;
    while (lines ? static_cast<bool>(std::getline(in, piece)) : static_cast<bool>(in >> piece)) {
      pieces.push_back(piece);
    }
  }
  return pieces;
}

// The first n pieces of a text, in its order; empty when it is too short.
template <bool kLines>
struct Text : InputDefaults {
  static constexpr bool kShuffled = false;
  static const std::vector<std::string>& all() {
    static const std::vector<std::string> pieces = read_text(kLines);
    return pieces;
  }
  static std::vector<std::string> strings(int n) {
    const auto size = static_cast<std::size_t>(n);
    if (all().size() < size) {
      return {};
    }
    return {all().begin(), all().begin() + n};
  }
};
using TextWords = Text<false>;
using TextLines = Text<true>;

// Strings of 40 to 50 characters, longer than the small-string buffer, all
// distinct.
struct LongDistinct : InputDefaults {
  static std::vector<std::string> strings(int n) {
    std::vector<std::string> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      values.push_back("a distinct string past the small buffer, " + std::to_string(i));
    }
    return values;
  }
};

// A bijection of 64-bit words (splitmix64's finaliser) and one of 32-bit
// words (lowbias32): distinct numbers give distinct keys.
constexpr std::uint64_t scramble(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30U)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27U)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31U);
}
constexpr std::uint32_t scramble32(std::uint32_t x) {
  x ^= 0x2545f491U;
  x ^= x >> 16U;
  x *= 0x7feb352dU;
  x ^= x >> 15U;
  x *= 0x846ca68bU;
  return x ^ (x >> 16U);
}
// A finite double of random bits (sign, exponent and mantissa).
double random_double(std::uint64_t bits) {
  if ((bits >> 52U & 0x7ffU) == 0x7ffU) {
    bits ^= std::uint64_t{1} << 62U;
  }
  return std::bit_cast<double>(bits);
}
std::uint64_t key_bits(int value) { return scramble(static_cast<std::uint64_t>(value)); }
std::uint32_t low(std::uint64_t bits) { return static_cast<std::uint32_t>(bits); }
std::uint32_t high(std::uint64_t bits) { return static_cast<std::uint32_t>(bits >> 32U); }

template <typename T>
T element(int value);

template <>
int element<int>(int value) {
  return static_cast<int>(scramble32(static_cast<std::uint32_t>(value)));
}

template <>
long long element<long long>(int value) {
  return static_cast<long long>(key_bits(value));
}

template <>
double element<double>(int value) {
  return random_double(key_bits(value));
}

template <>
Point<int> element<Point<int>>(int value) {
  const std::uint64_t bits = key_bits(value);
  return {static_cast<int>(low(bits)), static_cast<int>(high(bits))};
}

template <>
Point<long long> element<Point<long long>>(int value) {
  return {static_cast<long long>(key_bits(value)),
          static_cast<long long>(scramble(key_bits(value)))};
}

template <>
Point<double> element<Point<double>>(int value) {
  return {random_double(key_bits(value)), random_double(scramble(key_bits(value)))};
}

template <>
IntPair element<IntPair>(int value) {
  const std::uint64_t bits = key_bits(value);
  return {static_cast<int>(low(bits)), static_cast<int>(high(bits))};
}

template <>
Order element<Order>(int value) {
  const std::uint64_t bits = key_bits(value);
  return {static_cast<int>(low(bits)), static_cast<int>(high(bits))};
}

// The structured elements of Sequence.
template <typename T>
T structured(int value) {
  if constexpr (std::is_same_v<T, double>) {
    return value * 0.5;
  } else if constexpr (std::is_same_v<T, Point<int>>) {
    return {value / 4, value % 4};
  } else {
    return value;
  }
}

// An element of each sizeof(T) bytes from `bytes`.
template <typename T>
std::vector<T> from_bytes(const std::vector<unsigned char>& bytes) {
  std::vector<T> elements;
  elements.reserve(bytes.size() / sizeof(T));
  for (std::size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
    std::array<unsigned char, sizeof(T)> raw{};
    std::memcpy(raw.data(), bytes.data() + at, sizeof(T));
    elements.push_back(std::bit_cast<T>(raw));
  }
  return elements;
}

template <typename T, typename Input>
std::vector<T> make_input(int n) {
  if constexpr (requires { Input::bytes(std::size_t{0}); }) {
    return from_bytes<T>(Input::bytes(static_cast<std::size_t>(n) * sizeof(T)));
  } else if constexpr (requires { Input::strings(n); }) {
    std::vector<std::string> strings = Input::strings(n);
    if constexpr (Input::kShuffled) {
      std::shuffle(strings.begin(), strings.end(), std::mt19937(42));
    }
    return strings;
  } else {
    std::vector<int> values = Input::values(n);
    if constexpr (Input::kShuffled) {
      std::shuffle(values.begin(), values.end(), std::mt19937(42));
    }
    std::vector<T> input;
    input.reserve(values.size());
    for (const int value : values) {
      if constexpr (Input::kStructured) {
        input.push_back(structured<T>(value));
      } else {
        input.push_back(element<T>(value));
      }
    }
    return input;
  }
}

template <typename T>
struct StdHasher : std::hash<T> {};
template <>
struct StdHasher<IntPair> {
  std::size_t operator()(const IntPair& pair) const {
    return std::hash<std::uint64_t>()(std::uint64_t{static_cast<std::uint32_t>(pair.first)} << 32U |
                                      static_cast<std::uint32_t>(pair.second));
  }
};
template <>
struct StdHasher<Point<int>> {
  std::size_t operator()(const Point<int>& point) const {
    return std::hash<std::uint64_t>()(bits(point));
  }
};

template <typename T>
struct Less : std::less<T> {};
template <>
struct Less<Point<int>> {
  bool operator()(const Point<int>& a, const Point<int>& b) const { return bits(a) < bits(b); }
};

// The methods: each removes the repeats from `work` and returns the kept count.
template <typename T>
int line_by_line(std::vector<T>& work) {
  int length = static_cast<int>(work.size());
  remove_duplicates_line_by_line(work.data(), length);
  return length;
}

template <typename T>
int in_place(std::vector<T>& work) {
  int length = static_cast<int>(work.size());
  dedup::remove_duplicates(work.data(), length);
  return length;
}

// A copy of the array to another one: the floor that memory bandwidth sets
// for a pass that reads every element and writes its result.
template <typename T>
int copy_array(std::vector<T>& work) {
  static std::vector<T> target;
  target.resize(work.size(), work.front());
  std::copy(work.begin(), work.end(), target.begin());
  benchmark::DoNotOptimize(target.data());
  return static_cast<int>(target.size());
}

#ifdef DEDUP_BENCHMARK_PARALLEL
template <typename T>
int hashed_parallel(std::vector<T>& work) {
  const auto tail = dedup::remove_duplicates_hashed(std::execution::par, work);
  return static_cast<int>(work.size() - tail.size());
}

// What a user would write for the kept prefix on every core instead: a
// parallel sort of (value, position) pairs, a pass that marks the first of
// each run of equal values at its position, and a parallel stable
// compaction of the marked elements (a scan of the marks, then the copies).
template <typename T>
int sort_pairs_parallel(std::vector<T>& work) {
  const std::size_t n = work.size();
  std::vector<std::uint32_t> index(n);
  std::iota(index.begin(), index.end(), 0U);
  std::vector<std::pair<T, std::uint32_t>> pairs(n);
  std::for_each(std::execution::par, index.begin(), index.end(), [&](std::uint32_t i) {
    pairs[i] = {work[i], i};
  });
  std::sort(std::execution::par, pairs.begin(), pairs.end());
  std::vector<std::uint32_t> first(n);
  std::for_each(std::execution::par, index.begin(), index.end(), [&](std::uint32_t k) {
    first[pairs[k].second] = k == 0 || pairs[k - 1].first != pairs[k].first ? 1U : 0U;
  });
  std::vector<std::uint32_t> offset(n);
  std::exclusive_scan(std::execution::par, first.begin(), first.end(), offset.begin(), 0U);
  const std::size_t kept = n == 0 ? 0 : offset[n - 1] + first[n - 1];
  std::vector<T> out(kept);
  std::for_each(std::execution::par, index.begin(), index.end(), [&](std::uint32_t i) {
    if (first[i] != 0) {
      out[offset[i]] = work[i];
    }
  });
  work.swap(out);
  return static_cast<int>(kept);
}
#endif

template <typename T>
int std_unordered_set(std::vector<T>& work) {
  return erase_seen<std::unordered_set<T, StdHasher<T>>, true>(work);
}
template <typename T>
int std_unordered_set_growing(std::vector<T>& work) {
  return erase_seen<std::unordered_set<T, StdHasher<T>>, false>(work);
}

template <typename T>
int sort_unique(std::vector<T>& work) {
  std::sort(work.begin(), work.end(), Less<T>());
  work.erase(std::unique(work.begin(), work.end()), work.end());
  return static_cast<int>(work.size());
}

// Each iteration copies the input into the work array, then times the
// method alone: the copy, the same for every method, would hide their
// differences (copying two million strings costs more than removing their
// repeats).
template <typename T, typename Input, int (*Remove)(std::vector<T>&)>
void run(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<T> input = make_input<T, Input>(n);
  if (input.empty()) {
    state.SkipWithError("no input of this size");
    return;
  }
  std::vector<T> work = input;
  for (auto _ : state) {
    work.assign(input.begin(), input.end());
    benchmark::ClobberMemory();
    const auto start = std::chrono::steady_clock::now();
    const int kept = Remove(work);
    benchmark::DoNotOptimize(work.data());
    benchmark::DoNotOptimize(kept);
    benchmark::ClobberMemory();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}

template <typename T, typename Input>
void BM_LineByLine(benchmark::State& state) {
  run<T, Input, &line_by_line<T>>(state);
}

template <typename T, typename Input>
void BM_RemoveDuplicates(benchmark::State& state) {
  run<T, Input, &in_place<T>>(state);
}

template <typename T, typename Input>
void BM_RemoveDuplicatesHashed(benchmark::State& state) {
  run<T, Input, &hashed<T>>(state);
}

template <typename T, typename Input>
void BM_CopyArray(benchmark::State& state) {
  run<T, Input, &copy_array<T>>(state);
}

#ifdef DEDUP_BENCHMARK_PARALLEL
// The parallel form on state.range(1) threads, 0 for all of them.
template <typename T, typename Input>
void BM_RemoveDuplicatesHashedParallel(benchmark::State& state) {
  const auto all = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const auto threads = static_cast<std::size_t>(state.range(1));
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  threads == 0 ? all : threads);
  run<T, Input, &hashed_parallel<T>>(state);
}

template <typename T, typename Input>
void BM_SortPairsParallel(benchmark::State& state) {
  run<T, Input, &sort_pairs_parallel<T>>(state);
}
#endif

template <typename T, typename Input>
void BM_EraseDuplicates(benchmark::State& state) {
  run<T, Input, &erase<T>>(state);
}

#ifdef DEDUP_BENCHMARK_ABSL
template <typename T, typename Input>
void BM_AbslFlatHashSet(benchmark::State& state) {
  run<T, Input, &absl_flat_hash_set<T>>(state);
}
template <typename T, typename Input>
void BM_AbslFlatHashSetGrowing(benchmark::State& state) {
  run<T, Input, &absl_flat_hash_set_growing<T>>(state);
}
#endif

template <typename T, typename Input>
void BM_StdUnorderedSet(benchmark::State& state) {
  run<T, Input, &std_unordered_set<T>>(state);
}
template <typename T, typename Input>
void BM_StdUnorderedSetGrowing(benchmark::State& state) {
  run<T, Input, &std_unordered_set_growing<T>>(state);
}

template <typename T, typename Input>
void BM_SortUnique(benchmark::State& state) {
  run<T, Input, &sort_unique<T>>(state);
}

// A first call: the input made as the benchmark makes it, then one call of
// the method, timed, in a process that has made no other call: what a
// short-lived program, or a function called once in a while, meets (cold
// code, caches and allocator). `--first_call=<name>/<n>` runs one and
// prints its time in microseconds and the kept count; first_call.py runs
// them side by side in fresh processes.
using FirstCall = void (*)(int);
std::map<std::string, FirstCall>& first_calls() {
  static std::map<std::string, FirstCall> calls;
  return calls;
}
template <typename T, typename Input, int (*Remove)(std::vector<T>&)>
void first_call(int n) {
  std::vector<T> work = make_input<T, Input>(n);
  if (work.empty()) {
    std::cerr << "dedup_benchmark: no input of this size\n";
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): one thread
  }
  const auto start = std::chrono::steady_clock::now();
  const int kept = Remove(work);
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  std::cout << took.count() << ' ' << kept << '\n';
}
bool add_first_call(const std::string& name, FirstCall call) {
  first_calls().emplace(name, call);
  return true;
}

double minimum(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

void common(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMicrosecond)->MinTime(0.05)->UseManualTime();
  benchmark->ComputeStatistics("min", minimum);
}

void quadratic_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Arg(20000);
  benchmark->Complexity(benchmark::oNSquared);
  common(benchmark);
}

void linear_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Arg(20000);
  benchmark->Complexity(benchmark::oN);
  common(benchmark);
}

// The size sweep of remove_duplicates_hashed and the absl set: every power
// of two from 2^10 to 2^24, where the tables outgrow the caches, and 20000 as
// in linear_sizes, so that the ratio table keeps that row.
void sweep_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(2)->Range(1 << 10, 1 << 24)->Arg(20000);
  benchmark->Complexity(benchmark::oN);
  common(benchmark);
}

// The 16-byte points, at one size.
void wide_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1 << 20);
  common(benchmark);
}

// A text's sizes: 2^10 to 2^20 pieces, and all of them.
template <typename Input>
void text_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(4)->Range(1 << 10, 1 << 20);
  if (Input::all().size() > (1U << 20)) {
    benchmark->Arg(static_cast<std::int64_t>(Input::all().size()));
  }
  common(benchmark);
}
void word_sizes(benchmark::internal::Benchmark* benchmark) { text_sizes<TextWords>(benchmark); }
void line_sizes(benchmark::internal::Benchmark* benchmark) { text_sizes<TextLines>(benchmark); }

// NOLINTBEGIN(cppcoreguidelines-macro-usage,cppcoreguidelines-owning-memory,bugprone-macro-parentheses)
#define DEDUP_QUADRATIC(T, Input)                                      \
  BENCHMARK_TEMPLATE(BM_LineByLine, T, Input)->Apply(quadratic_sizes); \
  BENCHMARK_TEMPLATE(BM_RemoveDuplicates, T, Input)->Apply(quadratic_sizes)

#ifdef DEDUP_BENCHMARK_ABSL
#define DEDUP_ABSL(T, Input, sizes)                               \
  BENCHMARK_TEMPLATE(BM_AbslFlatHashSet, T, Input)->Apply(sizes); \
  BENCHMARK_TEMPLATE(BM_AbslFlatHashSetGrowing, T, Input)->Apply(sizes)
#else
#define DEDUP_ABSL(T, Input, sizes) static_assert(true)
#endif

// remove_duplicates_hashed and the absl set, which the sweep runs further.
// The first calls of remove_duplicates_hashed, erase_duplicates and the
// absl set, by the names of their benchmarks.
#define DEDUP_FIRST_CALL_NAMED(line, name, T, Input, method) \
  [[maybe_unused]] const bool kFirstCall##line =             \
      add_first_call(#name "<" #T ", " #Input ">", &first_call<T, Input, &method<T>>)
#define DEDUP_FIRST_CALL_AT(line, name, T, Input, method) \
  DEDUP_FIRST_CALL_NAMED(line, name, T, Input, method)
#define DEDUP_FIRST_CALL(name, T, Input, method) \
  DEDUP_FIRST_CALL_AT(__COUNTER__, name, T, Input, method)
#ifdef DEDUP_BENCHMARK_ABSL
#define DEDUP_ABSL_FIRST_CALLS(T, Input)                              \
  DEDUP_FIRST_CALL(BM_AbslFlatHashSet, T, Input, absl_flat_hash_set); \
  DEDUP_FIRST_CALL(BM_AbslFlatHashSetGrowing, T, Input, absl_flat_hash_set_growing)
#else
#define DEDUP_ABSL_FIRST_CALLS(T, Input) static_assert(true)
#endif
#define DEDUP_FIRST_CALLS(T, Input)                              \
  DEDUP_FIRST_CALL(BM_RemoveDuplicatesHashed, T, Input, hashed); \
  DEDUP_FIRST_CALL(BM_EraseDuplicates, T, Input, erase);         \
  DEDUP_ABSL_FIRST_CALLS(T, Input)

#define DEDUP_HASHED(T, Input, sizes)                                    \
  BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashed, T, Input)->Apply(sizes); \
  DEDUP_ABSL(T, Input, sizes);                                           \
  DEDUP_FIRST_CALLS(T, Input)

#define DEDUP_OTHERS(T, Input, sizes)                                    \
  BENCHMARK_TEMPLATE(BM_EraseDuplicates, T, Input)->Apply(sizes);        \
  BENCHMARK_TEMPLATE(BM_StdUnorderedSet, T, Input)->Apply(sizes);        \
  BENCHMARK_TEMPLATE(BM_StdUnorderedSetGrowing, T, Input)->Apply(sizes); \
  BENCHMARK_TEMPLATE(BM_SortUnique, T, Input)->Apply(sizes)

#define DEDUP_LINEAR_IN(T, Input, sizes) \
  DEDUP_HASHED(T, Input, sizes);         \
  DEDUP_OTHERS(T, Input, sizes)
#define DEDUP_LINEAR(T, Input) DEDUP_LINEAR_IN(T, Input, linear_sizes)

// Every method, with remove_duplicates_hashed and the absl set on the sweep.
#define DEDUP_ALL(T, Input)            \
  DEDUP_QUADRATIC(T, Input);           \
  DEDUP_HASHED(T, Input, sweep_sizes); \
  DEDUP_OTHERS(T, Input, linear_sizes)

DEDUP_ALL(int, Distinct);
DEDUP_ALL(int, EachTwice);
DEDUP_HASHED(int, HalfDraws, sweep_sizes);
DEDUP_OTHERS(int, HalfDraws, linear_sizes);
DEDUP_ALL(int, FewDistinct);
DEDUP_HASHED(int, MachineWords, sweep_sizes);
DEDUP_OTHERS(int, MachineWords, linear_sizes);
DEDUP_HASHED(int, Sequence, linear_sizes);
DEDUP_HASHED(long long, Distinct, sweep_sizes);
DEDUP_HASHED(long long, EachTwice, sweep_sizes);
DEDUP_HASHED(long long, HalfDraws, sweep_sizes);
DEDUP_HASHED(long long, FewDistinct, sweep_sizes);
DEDUP_HASHED(long long, MachineWords, sweep_sizes);
DEDUP_HASHED(long long, Sequence, linear_sizes);
DEDUP_ALL(double, Distinct);
DEDUP_ALL(double, EachTwice);
DEDUP_HASHED(double, HalfDraws, sweep_sizes);
DEDUP_ALL(double, FewDistinct);
DEDUP_HASHED(double, MachineWords, sweep_sizes);
DEDUP_HASHED(double, Sequence, linear_sizes);
DEDUP_ALL(Point<int>, Distinct);
DEDUP_ALL(Point<int>, EachTwice);
DEDUP_HASHED(Point<int>, HalfDraws, sweep_sizes);
DEDUP_ALL(Point<int>, FewDistinct);
DEDUP_HASHED(Point<int>, MachineWords, sweep_sizes);
DEDUP_HASHED(Point<int>, Sequence, linear_sizes);
DEDUP_HASHED(Point<long long>, Distinct, wide_sizes);
DEDUP_HASHED(Point<long long>, EachTwice, wide_sizes);
DEDUP_HASHED(Point<long long>, HalfDraws, wide_sizes);
DEDUP_HASHED(Point<long long>, FewDistinct, wide_sizes);
DEDUP_HASHED(Point<long long>, MachineWords, wide_sizes);
DEDUP_HASHED(Point<double>, Distinct, wide_sizes);
DEDUP_HASHED(Point<double>, EachTwice, wide_sizes);
DEDUP_HASHED(Point<double>, HalfDraws, wide_sizes);
DEDUP_HASHED(Point<double>, FewDistinct, wide_sizes);
DEDUP_HASHED(Point<double>, MachineWords, wide_sizes);
DEDUP_LINEAR(IntPair, Distinct);
DEDUP_LINEAR(IntPair, EachTwice);
DEDUP_HASHED(IntPair, HalfDraws, linear_sizes);
DEDUP_HASHED(IntPair, FewDistinct, linear_sizes);
DEDUP_LINEAR(Order, Distinct);
DEDUP_LINEAR(Order, EachTwice);
DEDUP_HASHED(Order, HalfDraws, linear_sizes);
DEDUP_HASHED(Order, FewDistinct, linear_sizes);
DEDUP_LINEAR_IN(std::string, TextWords, word_sizes);
DEDUP_LINEAR_IN(std::string, TextLines, line_sizes);
DEDUP_LINEAR(std::string, LongDistinct);

// The scaling series: 2^26 ints on 1, 2, 4, 8 threads and all of them (0),
// beside the sequential routine and a copy of the array.
void big_sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(std::int64_t{1} << 26);
  common(benchmark);
}
#ifdef DEDUP_BENCHMARK_PARALLEL
void scaling_sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t threads : {1, 2, 4, 8, 0}) {
    benchmark->Args({std::int64_t{1} << 26, threads});
  }
  common(benchmark);
}
BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashedParallel, int, Distinct)->Apply(scaling_sizes);
BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashedParallel, int, EachTwice)->Apply(scaling_sizes);

// Strings of a text on 1, 2, 4, 8 threads and all of them: every word of
// the copyright files, 2^19 of their lines; the sequential routine beside.
template <typename Input>
void text_scaling(benchmark::internal::Benchmark* benchmark, std::int64_t n) {
  if (Input::all().size() < static_cast<std::size_t>(n)) {
    return;
  }
  for (const std::int64_t threads : {1, 2, 4, 8, 0}) {
    benchmark->Args({n, threads});
  }
  common(benchmark);
}
constexpr std::int64_t kScalingLines = std::int64_t{1} << 19;
BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashedParallel, std::string, TextWords)
    ->Apply([](benchmark::internal::Benchmark* benchmark) {
      text_scaling<TextWords>(benchmark, static_cast<std::int64_t>(TextWords::all().size()));
    });
BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashedParallel, std::string, TextLines)
    ->Apply([](benchmark::internal::Benchmark* benchmark) {
      text_scaling<TextLines>(benchmark, kScalingLines);
    });
BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashed, std::string, TextLines)
    ->Apply([](benchmark::internal::Benchmark* benchmark) {
      if (TextLines::all().size() >= static_cast<std::size_t>(kScalingLines)) {
        benchmark->Arg(kScalingLines);
        common(benchmark);
      }
    });

// Against the parallel sort of (value, position) pairs, on all threads,
// 2^22 to 2^26 ints.
void peer_sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t n : {std::int64_t{1} << 22, std::int64_t{1} << 24}) {
    benchmark->Args({n, 0});
  }
  common(benchmark);
}
void sort_peer_sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t n :
       {std::int64_t{1} << 22, std::int64_t{1} << 24, std::int64_t{1} << 26}) {
    benchmark->Arg(n);
  }
  common(benchmark);
}
BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashedParallel, int, Distinct)->Apply(peer_sizes);
BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashedParallel, int, EachTwice)->Apply(peer_sizes);
BENCHMARK_TEMPLATE(BM_SortPairsParallel, int, Distinct)->Apply(sort_peer_sizes);
BENCHMARK_TEMPLATE(BM_SortPairsParallel, int, EachTwice)->Apply(sort_peer_sizes);
#endif
BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashed, int, Distinct)->Apply(big_sizes);
BENCHMARK_TEMPLATE(BM_RemoveDuplicatesHashed, int, EachTwice)->Apply(big_sizes);
BENCHMARK_TEMPLATE(BM_CopyArray, int, Distinct)->Apply(big_sizes);
BENCHMARK_TEMPLATE(BM_CopyArray, int, EachTwice)->Apply(big_sizes);
// NOLINTEND(cppcoreguidelines-macro-usage,cppcoreguidelines-owning-memory,bugprone-macro-parentheses)

// The place of a case in the ratio table: element type, input, n, in the
// order registered above, so that random interleaving does not scramble the
// table. Unknown types and inputs come after the known ones, alphabetically.
using CaseKey =
    std::tuple<std::size_t, std::string, std::size_t, std::string, std::int64_t, std::string>;

template <std::size_t N>
std::size_t rank(const std::array<std::string_view, N>& known, std::string_view name) {
  return static_cast<std::size_t>(std::find(known.begin(), known.end(), name) - known.begin());
}

// `parameters` is "<T, Input>" and `args` is "n". The input follows the last
// comma, as T may hold commas of its own.
CaseKey case_key(std::string_view parameters, const std::string& args) {
  static constexpr std::array<std::string_view, 9> kTypes = {
      "int",           "long long", "double", "Point<int>", "Point<long long>",
      "Point<double>", "IntPair",   "Order",  "std::string"};
  static constexpr std::array<std::string_view, 9> kInputs = {
      "Distinct", "EachTwice", "HalfDraws", "FewDistinct", "MachineWords",
      "Sequence", "TextWords", "TextLines", "LongDistinct"};
  if (parameters.size() >= 2) {
    parameters = parameters.substr(1, parameters.size() - 2);
  }
  const auto comma = parameters.rfind(", ");
  const std::string_view type = parameters.substr(0, comma);
  const std::string_view input =
      comma == std::string_view::npos ? std::string_view() : parameters.substr(comma + 2);
  // n stays 0 unless the arguments start with a number; their text breaks ties.
  std::int64_t n = 0;
  std::from_chars(args.data(), args.data() + args.size(), n);
  return {rank(kTypes, type), std::string(type), rank(kInputs, input), std::string(input), n, args};
}

// The console table, then for every case the time of each method (the
// fastest repetition) and the ratios that matter.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only, so that a saved log stays plain text.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool iteration = run.run_type == Run::RT_Iteration && run.iterations > 0;
      const bool min = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (!iteration && !min) {
        continue;
      }
      // "BM_Method<T, Input>/n", split into the method and the case.
      const std::string& full = run.run_name.function_name;
      const auto open = full.find('<');
      const std::string method = full.substr(0, open);
      const std::string which = full.substr(open) + "/" + run.run_name.args;
      if (method == "BM_RemoveDuplicatesHashedParallel") {
        // "n/threads": the scaling table's row of the case at n.
        const auto slash = run.run_name.args.find('/');
        const std::string at = full.substr(open) + "/" + run.run_name.args.substr(0, slash);
        const int threads = std::stoi(run.run_name.args.substr(slash + 1));
        double& fastest = scaling_[at][threads == 0 ? kAllThreads : threads];
        const double time = run.GetAdjustedRealTime();
        fastest = fastest == 0.0 ? time : std::min(fastest, time);
        continue;
      }
      keys_.try_emplace(which, case_key(std::string_view(full).substr(open), run.run_name.args));
      double& best = times_[which][method];
      const double time = run.GetAdjustedRealTime();
      best = best == 0.0 ? time : std::min(best, time);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    const std::vector<std::pair<std::string, std::string>> ratios = {
        {"line", "inplace"}, {"line", "hashed"}, {"absl", "hashed"},
        {"absl", "erase"},   {"unord", "erase"}, {"sort", "erase"},
    };
    out << "\nRatios of the fastest repetitions (how many times faster the second is; absl and\n"
           "unord: the faster of the set reserved for n and growing; erase: erase_duplicates):\n";
    out << std::left << std::setw(48) << "case";
    for (const auto& [slow, fast] : ratios) {
      std::string label = slow;
      label += '/';
      label += fast;
      out << std::right << std::setw(14) << label;
    }
    out << '\n';
    std::vector<std::pair<CaseKey, std::string>> cases;
    for (const auto& [which, key] : keys_) {
      cases.emplace_back(key, which);
    }
    std::sort(cases.begin(), cases.end());
    for (const auto& [key, which] : cases) {
      const auto& methods = times_[which];
      out << std::left << std::setw(48) << which;
      for (const auto& [slow, fast] : ratios) {
        const double s = fastest(methods, slow);
        const double f = fastest(methods, fast);
        out << std::right << std::setw(14);
        if (s <= 0.0 || f <= 0.0) {
          out << "-";
        } else {
          out << std::fixed << std::setprecision(2) << s / f;
        }
      }
      out << '\n';
    }
    if (scaling_.empty()) {
      return;
    }
    out << "\nThe parallel form on 1, 2, 4, 8 and all threads: its time, the sequential\n"
           "routine's over it, its time over a copy of the array, and the parallel sort\n"
           "of (value, position) pairs' time over it (0: not measured):\n";
    out << std::left << std::setw(48) << "case" << std::right << std::setw(8) << "threads"
        << std::setw(14) << "ms" << std::setw(14) << "hashed/par" << std::setw(14) << "par/copy"
        << std::setw(14) << "sort/par" << '\n';
    const auto ratio = [](double over, double under) { return under > 0.0 ? over / under : 0.0; };
    for (const auto& [at, byThreads] : scaling_) {
      const double sequential = fastest(times_[at], "hashed");
      const double copy = fastest(times_[at], "copy");
      const double sorted = fastest(times_[at], "sortpar");
      for (const auto& [threads, time] : byThreads) {
        out << std::left << std::setw(48) << at << std::right << std::setw(8)
            << (threads == kAllThreads ? std::string("all") : std::to_string(threads))
            << std::setw(14) << std::fixed << std::setprecision(1) << time / 1000.0 << std::setw(14)
            << std::setprecision(2) << ratio(sequential, time) << std::setw(14) << ratio(time, copy)
            << std::setw(14) << ratio(sorted, time) << '\n';
      }
    }
  }

 private:
  // The fastest time of the methods a label stands for, or 0 if none ran.
  static double fastest(const std::map<std::string, double>& methods, const std::string& label) {
    static const std::map<std::string, std::vector<std::string>> kMethods = {
        {"line", {"BM_LineByLine"}},
        {"inplace", {"BM_RemoveDuplicates"}},
        {"hashed", {"BM_RemoveDuplicatesHashed"}},
        {"erase", {"BM_EraseDuplicates"}},
        {"absl", {"BM_AbslFlatHashSet", "BM_AbslFlatHashSetGrowing"}},
        {"unord", {"BM_StdUnorderedSet", "BM_StdUnorderedSetGrowing"}},
        {"sort", {"BM_SortUnique"}},
        {"copy", {"BM_CopyArray"}},
        {"sortpar", {"BM_SortPairsParallel"}}};
    double best = 0.0;
    for (const std::string& method : kMethods.at(label)) {
      const auto found = methods.find(method);
      if (found != methods.end() && found->second > 0.0) {
        best = best == 0.0 ? found->second : std::min(best, found->second);
      }
    }
    return best;
  }

  static constexpr int kAllThreads = std::numeric_limits<int>::max();
  std::map<std::string, std::map<int, double>> scaling_;        // case -> threads -> time
  std::map<std::string, CaseKey> keys_;                         // case -> place in the table
  std::map<std::string, std::map<std::string, double>> times_;  // case -> method -> time
};

}  // namespace

// `--first_call=<name>/<n>`, as in "BM_RemoveDuplicatesHashed<int, Distinct>/1024".
int run_first_call(std::string_view which) {
  const auto slash = which.rfind('/');
  const auto call = first_calls().find(std::string(which.substr(0, slash)));
  int n = 0;
  if (slash == std::string_view::npos || call == first_calls().end() ||
      std::from_chars(which.data() + slash + 1, which.data() + which.size(), n).ec != std::errc()) {
    std::cerr << "dedup_benchmark: no first call named " << which << '\n';
    return 1;
  }
  call->second(n);
  return 0;
}

int main(int argc, char** argv) {
  constexpr std::string_view kFirstCall = "--first_call=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kFirstCall)) {
    return run_first_call(std::string_view(argv[1]).substr(kFirstCall.size()));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
