// Measures remove_duplicates against the line-by-line routine it must match,
// on int and Point<int>, for three kinds of input. After the usual table it
// prints, for every case, how many times faster remove_duplicates ran.
//
//   cmake --workflow --preset benchmark

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dedup/dedup.hpp"
#include "dedup/testing/dedup_reference.hpp"

namespace {

// The inputs, as int values in a fixed pseudo-random order.
struct Distinct {
  static std::vector<int> values(int n) {
    std::vector<int> values(static_cast<std::size_t>(n));
    std::iota(values.begin(), values.end(), 0);
    return values;
  }
};

struct HalfDuplicates {
  static std::vector<int> values(int n) {
    std::vector<int> values(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<int>(i / 2);
    }
    return values;
  }
};

struct FewDistinct {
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

template <typename T>
T element(int value);

template <>
int element<int>(int value) {
  return value;
}

// Many points share an x, so that y is compared too.
template <>
Point<int> element<Point<int>>(int value) {
  return {value / 4, value % 4};
}

template <typename T, typename Input>
std::vector<T> make_input(int n) {
  std::vector<int> values = Input::values(n);
  std::shuffle(values.begin(), values.end(), std::mt19937(42));
  std::vector<T> input;
  input.reserve(values.size());
  for (const int value : values) {
    input.push_back(element<T>(value));
  }
  return input;
}

// Each iteration copies the input into the work array, O(n) next to the
// quadratic routine.
template <typename T, typename Input, void (*Remove)(T*, int&)>
void run(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<T> input = make_input<T, Input>(n);
  std::vector<T> work = input;
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), work.begin());
    int length = n;
    Remove(work.data(), length);
    benchmark::DoNotOptimize(work.data());
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}

template <typename T, typename Input>
void BM_RemoveDuplicates(benchmark::State& state) {
  run<T, Input, &remove_duplicates<T>>(state);
}

template <typename T, typename Input>
void BM_LineByLine(benchmark::State& state) {
  run<T, Input, &reference_remove_duplicates<T>>(state);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Arg(20000);
  benchmark->Complexity(benchmark::oNSquared)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(BM_RemoveDuplicates, int, Distinct)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_LineByLine, int, Distinct)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_RemoveDuplicates, int, HalfDuplicates)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_LineByLine, int, HalfDuplicates)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_RemoveDuplicates, int, FewDistinct)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_LineByLine, int, FewDistinct)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_RemoveDuplicates, Point<int>, Distinct)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_LineByLine, Point<int>, Distinct)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_RemoveDuplicates, Point<int>, HalfDuplicates)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_LineByLine, Point<int>, HalfDuplicates)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_RemoveDuplicates, Point<int>, FewDistinct)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_LineByLine, Point<int>, FewDistinct)->Apply(sizes);

// The console table, then the speed-up of every BM_RemoveDuplicates case over
// the BM_LineByLine case of the same name.
class SpeedupReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only, so that a saved log stays plain text.
  SpeedupReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
      }
    }
  }

  // In the order the cases ran.
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::string fast = "BM_RemoveDuplicates";
    const std::string baseline = "BM_LineByLine";
    std::ostream& out = GetOutputStream();
    out << "\nSpeed-up of " << fast << " over " << baseline << ":\n";
    for (const auto& [name, time] : times_) {
      if (name.rfind(fast, 0) != 0 || time <= 0.0) {
        continue;
      }
      const std::string which = name.substr(fast.size());
      const auto other = std::find_if(times_.begin(), times_.end(), [&](const auto& entry) {
        return entry.first == baseline + which;
      });
      if (other != times_.end()) {
        out << "  " << std::left << std::setw(48) << which << std::right << std::fixed
            << std::setprecision(1) << std::setw(8) << other->second / time << "x\n";
      }
    }
  }

 private:
  std::vector<std::pair<std::string, double>> times_;  // name, real time per iteration
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  SpeedupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
