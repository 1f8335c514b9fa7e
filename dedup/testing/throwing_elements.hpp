// dedup/testing/throwing_elements.hpp
//
// Test-only: element types whose operations can be made to throw, and the
// checks that hold remove_duplicates_hashed and erase_duplicates to their
// guarantees when they do.
//
//   Faults                   counts the calls of each element operation (the
//                            hash, ==, copy and move assignment) and makes
//                            the k-th call of one of them throw
//                            std::bad_alloc or std::runtime_error, once
//   Word                     a std::string whose operations report to Faults,
//                            with a std::hash specialisation
//   Counted                  an int whose operations report to Faults, that
//                            counts its live objects and notes any operation
//                            on an object that is not alive (destroyed, or
//                            never constructed)
//   CallersHash              a caller's hash of Word, Counted and std::string
//                            that reports to Faults and collides on purpose
//   Form<T>                  one way to call the library on a vector of T
//   Case<T>                  an input and the line-by-line routine's result
//
// Each check returns one line per case that broke the guarantee, empty when
// every case held:
//
//   element_fault_problems(c, form)
//       a clean run gives the line-by-line result; then each operation
//       throws at each of its calls in turn (at most six), or at the first,
//       second, middle and last, with each kind of exception: it passes
//       through, with the length or size as given and the array exactly as
//       given (hash, ==) or every element valid (assignments)
//   refused_request_problems(c, form)
//       each request to the resource fails with std::bad_alloc in turn: the
//       line-by-line result, nothing thrown, every block returned
//   resource_error_problems(c, form)
//       each request fails with a std::runtime_error in turn: it passes
//       through, with the array and length as given, every block returned
//
// Example:
//
//   const Case<Word> c(words);
//   const Form<Word> form{"pointer", false, [](auto& values, int& length, auto* scratch) {
//     dedup::remove_duplicates_hashed(values.data(), length, scratch);
//   }};
//   for (const std::string& problem : element_fault_problems(c, form)) {
//     ADD_FAILURE() << problem;
//   }

#ifndef DEDUP_TESTING_THROWING_ELEMENTS_HPP_
#define DEDUP_TESTING_THROWING_ELEMENTS_HPP_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dedup/dedup_hashed.hpp"
#include "dedup/testing/line_by_line.hpp"
#include "dedup/testing/recording_resource.hpp"

namespace dedup::testing {

// The element operations a fault can be injected into.
enum class Operation { kHash, kEquals, kCopyAssign, kMoveAssign };
inline constexpr std::array<Operation, 4> kOperations = {
    Operation::kHash, Operation::kEquals, Operation::kCopyAssign, Operation::kMoveAssign};

inline const char* name(Operation operation) {
  switch (operation) {
    case Operation::kHash:
      return "the hash";
    case Operation::kEquals:
      return "==";
    case Operation::kCopyAssign:
      return "copy assignment";
    case Operation::kMoveAssign:
      return "move assignment";
  }
  return "?";
}

// What a call threw: the two kinds a fault throws, something else, or
// nothing.
enum class Thrown { kNothing, kBadAlloc, kRuntimeError, kOther };
inline constexpr std::array<Thrown, 2> kFaultKinds = {Thrown::kBadAlloc, Thrown::kRuntimeError};

inline const char* name(Thrown thrown) {
  switch (thrown) {
    case Thrown::kNothing:
      return "nothing";
    case Thrown::kBadAlloc:
      return "std::bad_alloc";
    case Thrown::kRuntimeError:
      return "std::runtime_error";
    case Thrown::kOther:
      return "another exception";
  }
  return "?";
}

template <typename F>
Thrown thrown_by(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const std::bad_alloc&) {
    return Thrown::kBadAlloc;
  } catch (const std::runtime_error&) {
    return Thrown::kRuntimeError;
  } catch (...) {
    return Thrown::kOther;
  }
  return Thrown::kNothing;
}

// The calls of each operation since the last reset(), and the one call armed
// to throw. Atomic, so that operations called from several threads count
// and throw once.
class Faults {
 public:
  // Zero counts, nothing armed.
  static void reset() noexcept {
    State& s = state();
    s.armed.store(kNone);
    for (std::atomic<long>& calls : s.calls) {
      calls.store(0);
    }
  }

  // The `call`-th call (counting from 1, after the last reset) of `operation`
  // throws `kind` (std::bad_alloc or std::runtime_error), once.
  static void arm(Operation operation, long call, Thrown kind) noexcept {
    State& s = state();
    s.armedCall.store(call);
    s.armedKind.store(kind);
    s.armed.store(static_cast<int>(operation));
  }

  [[nodiscard]] static long calls(Operation operation) noexcept {
    return state().calls.at(static_cast<std::size_t>(operation)).load();
  }

  // Called by every counted operation before it changes anything: counts the
  // call, and throws when it is the armed one.
  static void note(Operation operation) {
    State& s = state();
    const long call = s.calls.at(static_cast<std::size_t>(operation)).fetch_add(1) + 1;
    int armed = static_cast<int>(operation);
    if (call == s.armedCall.load() && s.armed.compare_exchange_strong(armed, kNone)) {
      if (s.armedKind.load() == Thrown::kBadAlloc) {
        throw std::bad_alloc();
      }
      throw std::runtime_error("injected fault");
    }
  }

 private:
  static constexpr int kNone = -1;
  struct State {
    std::array<std::atomic<long>, kOperations.size()> calls{};
    std::atomic<int> armed{kNone};
    std::atomic<long> armedCall{0};
    std::atomic<Thrown> armedKind{Thrown::kBadAlloc};
  };
  static State& state() noexcept {
    static State s;
    return s;
  }
};

// A string whose ==, copy and move assignment (and hash, below) report to
// Faults before they change anything, so that an injected fault leaves both
// operands as they were. Construction is not counted: the library constructs
// no element.
class Word {
 public:
  explicit Word(std::string text) : text_(std::move(text)) {}
  Word(const Word&) = default;
  Word(Word&&) noexcept = default;
  Word& operator=(const Word& other) {
    Faults::note(Operation::kCopyAssign);
    if (this != &other) {
      text_ = other.text_;
    }
    return *this;
  }
  // NOLINTNEXTLINE(performance-noexcept-move-constructor,bugprone-exception-escape): on purpose
  Word& operator=(Word&& other) {
    Faults::note(Operation::kMoveAssign);
    if (this != &other) {
      text_ = std::move(other.text_);
    }
    return *this;
  }
  ~Word() = default;

  friend bool operator==(const Word& a, const Word& b) {
    Faults::note(Operation::kEquals);
    return a.text_ == b.text_;
  }

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// An int that counts its live objects, and notes every operation on an
// object that is not alive: one destroyed (a double destruction among them)
// or never constructed. Its invariant: alive, and a value that is not
// negative, or kMovedFrom. ==, copy and move assignment (and the hash,
// below) report to Faults first.
class Counted {
 public:
  static constexpr int kMovedFrom = -1;

  explicit Counted(int value) : value_(value) { born(); }
  Counted(const Counted& other) : value_(other.checked().value_) { born(); }
  Counted(Counted&& other) noexcept : value_(other.checked().value_) {
    other.value_ = kMovedFrom;
    born();
  }
  Counted& operator=(const Counted& other) {
    check();
    other.check();
    Faults::note(Operation::kCopyAssign);
    if (this != &other) {
      value_ = other.value_;
    }
    return *this;
  }
  // NOLINTNEXTLINE(performance-noexcept-move-constructor,bugprone-exception-escape): on purpose
  Counted& operator=(Counted&& other) {
    check();
    other.check();
    Faults::note(Operation::kMoveAssign);
    if (this != &other) {
      value_ = other.value_;
      other.value_ = kMovedFrom;
    }
    return *this;
  }
  ~Counted() {
    check();
    // A volatile store, which no optimisation drops: the object's lifetime
    // ends here, and a later use must see it dead.
    static_cast<volatile std::uint32_t&>(guard_) = kDead;
    live().fetch_sub(1);
  }

  friend bool operator==(const Counted& a, const Counted& b) {
    a.check();
    b.check();
    Faults::note(Operation::kEquals);
    return a.value_ == b.value_;
  }

  [[nodiscard]] int value() const { return checked().value_; }
  [[nodiscard]] bool valid() const {
    return guard_ == kAlive && (value_ >= 0 || value_ == kMovedFrom);
  }

  // Objects constructed and not yet destroyed.
  [[nodiscard]] static long live_objects() { return live().load(); }
  // Operations, destructions among them, on an object that was not alive.
  [[nodiscard]] static long misuses() { return misused().load(); }

 private:
  static constexpr std::uint32_t kAlive = 0xa11eU;
  static constexpr std::uint32_t kDead = 0xdeadU;

  static std::atomic<long>& live() {
    static std::atomic<long> count{0};
    return count;
  }
  static std::atomic<long>& misused() {
    static std::atomic<long> count{0};
    return count;
  }
  static void born() { live().fetch_add(1); }
  void check() const {
    if (static_cast<const volatile std::uint32_t&>(guard_) != kAlive) {
      misused().fetch_add(1);
    }
  }
  [[nodiscard]] const Counted& checked() const {
    check();
    return *this;
  }

  int value_;
  std::uint32_t guard_ = kAlive;
};

// A caller's hash for each type, that reports to Faults and sends values
// that differ only in their last character (Word, std::string) or in their
// lowest bit (Counted) to the same hash, so that == also runs on unequal
// elements.
struct CallersHash {
  std::size_t operator()(const std::string& text) const {
    Faults::note(Operation::kHash);
    return std::hash<std::string>{}(text.substr(0, text.empty() ? 0 : text.size() - 1));
  }
  std::size_t operator()(const Word& word) const { return (*this)(word.text()); }
  std::size_t operator()(const Counted& counted) const {
    Faults::note(Operation::kHash);
    return static_cast<std::size_t>(counted.value() / 2);
  }
};

}  // namespace dedup::testing

template <>
struct std::hash<dedup::testing::Word> {
  std::size_t operator()(const dedup::testing::Word& word) const {
    dedup::testing::Faults::note(dedup::testing::Operation::kHash);
    return std::hash<std::string>{}(word.text());
  }
};

template <>
struct std::hash<dedup::testing::Counted> {
  std::size_t operator()(const dedup::testing::Counted& counted) const {
    dedup::testing::Faults::note(dedup::testing::Operation::kHash);
    return static_cast<std::size_t>(counted.value());
  }
};

namespace dedup::testing {

// An element as text, to compare and print without calling its operations:
// a moved-from Counted reads "" as a moved-from string does, and one that is
// not alive reads as no input value does.
inline const std::string& text_of(const std::string& text) { return text; }
inline const std::string& text_of(const Word& word) { return word.text(); }
inline std::string text_of(const Counted& counted) {
  if (!counted.valid()) {
    return "<not a live object>";
  }
  return counted.value() == Counted::kMovedFrom ? std::string() : std::to_string(counted.value());
}

// One way to call the library on `values`: `run` leaves in `length` the kept
// length the form reports (the pointer form's length, the start of a range
// form's tail, the container's size after erase_duplicates), and on an
// exception leaves `values` and `length` as the call left them. A form that
// keeps the prefix only (erase_duplicates) erases the rest. `run` itself may
// construct elements, never assign or compare them, so that the faults are
// the library's.
template <typename T>
struct Form {
  std::string name;
  bool keepsPrefixOnly = false;
  std::function<void(std::vector<T>& values, int& length, memory_resource* scratch)> run;
};

// An input, what the line-by-line routine leaves of it (the elements and
// the length), and its values as text. Inputs too large for that quadratic
// routine take the result of a routine held to it elsewhere, `expected`
// with its kept `length`.
template <typename T>
struct Case {
  explicit Case(std::vector<T> values)
      : input(std::move(values)), expected(input), length(static_cast<int>(input.size())) {
    remove_duplicates_line_by_line(expected.data(), length);
    note_texts();
  }
  Case(std::vector<T> values, std::vector<T> result, int kept)
      : input(std::move(values)), expected(std::move(result)), length(kept) {
    note_texts();
  }
  void note_texts() {
    for (const T& element : input) {
      texts.insert(text_of(element));
    }
  }
  std::vector<T> input;
  std::vector<T> expected;
  int length;
  std::set<std::string> texts;
};

namespace detail {

// Live Counted objects; 0 for any other type.
template <typename T>
long live_objects() {
  if constexpr (std::is_same_v<T, Counted>) {
    return Counted::live_objects();
  } else {
    return 0;
  }
}

template <typename T>
long misuses() {
  if constexpr (std::is_same_v<T, Counted>) {
    return Counted::misuses();
  } else {
    return 0;
  }
}

// "" when `actual[0, count)` reads as `expected[0, count)`, else the first
// position that differs.
template <typename T>
std::string first_difference(const std::vector<T>& actual, const std::vector<T>& expected,
                             std::size_t count) {
  if (actual.size() < count || expected.size() < count) {
    return "only " + std::to_string(actual.size()) + " elements";
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (text_of(actual[i]) != text_of(expected[i])) {
      return "position " + std::to_string(i) + " holds \"" + text_of(actual[i]) +
             "\", expected \"" + text_of(expected[i]) + "\"";
    }
  }
  return "";
}

// "" when every element of `values` is valid: for Word and std::string, its
// text is one of the input values or empty (what a moved-from string is in
// libstdc++ and libc++); for Counted, it is alive, and its value is an input
// value or moved-from. Else the first element that is not.
template <typename T>
std::string first_invalid(const std::vector<T>& values, const std::set<std::string>& inputs) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string text = text_of(values[i]);
    if (!text.empty() && !inputs.contains(text)) {
      return "position " + std::to_string(i) + " holds \"" + text + "\", no input value";
    }
  }
  return "";
}

// "" when a run that threw nothing left the line-by-line result: the length,
// and the prefix and the tail position by position (the prefix alone, and
// the container erased to it, for a form that keeps only the prefix).
template <typename T>
std::string result_difference(const std::vector<T>& values, int length, const Case<T>& c,
                              const Form<T>& form) {
  if (length != c.length) {
    return "length " + std::to_string(length) + ", expected " + std::to_string(c.length);
  }
  const auto kept = static_cast<std::size_t>(c.length);
  if (form.keepsPrefixOnly && values.size() != kept) {
    return std::to_string(values.size()) + " elements left, expected " + std::to_string(kept);
  }
  return first_difference(values, c.expected, form.keepsPrefixOnly ? kept : c.expected.size());
}

// The calls at which a fault is injected, of `calls` in a clean run: each,
// when there are at most six, else the first, second, middle and last.
inline std::vector<long> calls_to_fail(long calls) {
  if (calls <= 6) {
    std::vector<long> each;
    for (long call = 1; call <= calls; ++call) {
      each.push_back(call);
    }
    return each;
  }
  return {1, 2, (calls + 1) / 2, calls};
}

// Runs `form` on a copy of `c.input` with `scratch`, and leaves in
// `problems` each way the run broke the guarantee of a run that throws
// `expected` (Thrown::kNothing: the line-by-line result). `untouched`: the
// array must be exactly as given after the exception; else every element
// valid. The length as given, either way; every block returned.
template <typename T>
void check_run(const Case<T>& c, const Form<T>& form, RecordingResource& scratch, Thrown expected,
               bool untouched, const std::string& what, std::vector<std::string>& problems) {
  const std::vector<T>& input = c.input;
  const std::string context =
      form.name + ", " + std::to_string(input.size()) + " elements, " + what + ": ";
  const long liveBefore = live_objects<T>();
  const long misusesBefore = misuses<T>();
  {
    std::vector<T> values = input;
    const int size = static_cast<int>(input.size());
    int length = size;
    const Thrown thrown = thrown_by([&] { form.run(values, length, &scratch); });
    Faults::reset();
    if (thrown != expected) {
      problems.push_back(context + "threw " + name(thrown) + ", expected " + name(expected));
    }
    std::string difference;
    if (thrown == Thrown::kNothing) {
      difference = result_difference(values, length, c, form);
    } else if (length != size || values.size() != input.size()) {
      difference = "length " + std::to_string(length) + " and " + std::to_string(values.size()) +
                   " elements after the exception, expected " + std::to_string(size);
    } else if (untouched) {
      difference = first_difference(values, input, input.size());
    } else {
      difference = first_invalid(values, c.texts);
    }
    if (!difference.empty()) {
      problems.push_back(context + difference);
    }
    if constexpr (std::is_same_v<T, Counted>) {
      if (live_objects<T>() != liveBefore + static_cast<long>(values.size())) {
        problems.push_back(context + std::to_string(live_objects<T>() - liveBefore) +
                           " live objects for " + std::to_string(values.size()) + " elements");
      }
    }
  }
  if (misuses<T>() != misusesBefore) {
    problems.push_back(context + std::to_string(misuses<T>() - misusesBefore) +
                       " operations on objects that were not alive");
  }
  if (scratch.blocks() != 0 || scratch.mismatched_releases() != 0) {
    problems.push_back(context + std::to_string(scratch.blocks()) + " blocks not returned, " +
                       std::to_string(scratch.mismatched_releases()) +
                       " returned with another size or alignment");
  }
}

}  // namespace detail

// See the top of the file.
template <typename T>
std::vector<std::string> element_fault_problems(const Case<T>& c, const Form<T>& form) {
  std::vector<std::string> problems;
  const std::string context = form.name + ", " + std::to_string(c.input.size()) + " elements";

  // The clean run, which also counts the calls; the hashed path must run,
  // asking for memory, or the faults below would test the in-place routine.
  std::array<long, kOperations.size()> calls{};
  {
    Faults::reset();
    RecordingResource scratch;
    const Form<T> counting{form.name, form.keepsPrefixOnly,
                           [&](std::vector<T>& values, int& length, memory_resource* resource) {
                             form.run(values, length, resource);
                             for (const Operation operation : kOperations) {
                               calls.at(static_cast<std::size_t>(operation)) =
                                   Faults::calls(operation);
                             }
                           }};
    detail::check_run(c, counting, scratch, Thrown::kNothing, false, "no fault", problems);
    if (scratch.requests() == 0) {
      problems.push_back(context + ": the call asked for no memory");
    }
  }

  for (const Operation operation : kOperations) {
    const bool untouched = operation == Operation::kHash || operation == Operation::kEquals;
    const long count = calls.at(static_cast<std::size_t>(operation));
    for (const long call : detail::calls_to_fail(count)) {
      for (const Thrown kind : kFaultKinds) {
        const std::string what = std::string(name(kind)) + " from " + name(operation) +
                                 " at call " + std::to_string(call) + " of " +
                                 std::to_string(count);
        RecordingResource scratch;
        Faults::reset();
        Faults::arm(operation, call, kind);
        detail::check_run(c, form, scratch, kind, untouched, what, problems);
      }
    }
  }
  return problems;
}

namespace detail {

// How many requests `form` makes of a resource that gives them all.
template <typename T>
int requests_of(const Case<T>& c, const Form<T>& form) {
  RecordingResource scratch;
  std::vector<T> values = c.input;
  int length = static_cast<int>(values.size());
  form.run(values, length, &scratch);
  Faults::reset();
  return scratch.requests();
}

}  // namespace detail

// See the top of the file.
template <typename T>
std::vector<std::string> refused_request_problems(const Case<T>& c, const Form<T>& form) {
  std::vector<std::string> problems;
  const std::string context = form.name + ", " + std::to_string(c.input.size()) + " elements";
  const int requests = detail::requests_of(c, form);
  if (requests == 0) {
    problems.push_back(context + ": the call asked for no memory");
  }
  for (int failAt = 1; failAt <= requests; ++failAt) {
    const std::string what =
        "request " + std::to_string(failAt) + " of " + std::to_string(requests) + " refused";
    RecordingResource scratch(failAt);
    detail::check_run(c, form, scratch, Thrown::kNothing, false, what, problems);
  }
  return problems;
}

// See the top of the file.
template <typename T>
std::vector<std::string> resource_error_problems(const Case<T>& c, const Form<T>& form) {
  std::vector<std::string> problems;
  const int requests = detail::requests_of(c, form);
  for (int failAt = 1; failAt <= requests; ++failAt) {
    const std::string what = "request " + std::to_string(failAt) + " of " +
                             std::to_string(requests) + " throws std::runtime_error";
    RecordingResource scratch(failAt, RecordingResource::Failure::kOther);
    detail::check_run(c, form, scratch, Thrown::kRuntimeError, true, what, problems);
  }
  return problems;
}

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_THROWING_ELEMENTS_HPP_
