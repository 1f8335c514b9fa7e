// dedup/testing/denormals_as_zero.hpp
//
// `DenormalsAsZero`: for its lifetime, the SSE unit compares denormals as
// zero and flushes results to zero (MXCSR's DAZ and FTZ, as -ffast-math
// sets them at start-up), where there is an MXCSR
// (`kHaveDenormalsAsZero`); elsewhere it does nothing.

#ifndef DEDUP_TESTING_DENORMALS_AS_ZERO_HPP_
#define DEDUP_TESTING_DENORMALS_AS_ZERO_HPP_

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define DEDUP_TESTING_MXCSR 1  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#else
#define DEDUP_TESTING_MXCSR 0  // NOLINT(cppcoreguidelines-macro-usage): tested by #if
#endif

namespace dedup::testing {

inline constexpr bool kHaveDenormalsAsZero = DEDUP_TESTING_MXCSR != 0;

class DenormalsAsZero {
 public:
  // Sets DAZ and FTZ when `set`; restores the environment when it ends.
  explicit DenormalsAsZero(bool set = true) {
#if DEDUP_TESTING_MXCSR
    if (set) {
      _mm_setcsr(saved_ | kDazFtz);
    }
#else
    static_cast<void>(set);
#endif
  }
  DenormalsAsZero(const DenormalsAsZero&) = delete;
  DenormalsAsZero& operator=(const DenormalsAsZero&) = delete;
  DenormalsAsZero(DenormalsAsZero&&) = delete;
  DenormalsAsZero& operator=(DenormalsAsZero&&) = delete;
  ~DenormalsAsZero() {
#if DEDUP_TESTING_MXCSR
    _mm_setcsr(saved_);
#endif
  }

 private:
#if DEDUP_TESTING_MXCSR
  static constexpr unsigned kDazFtz = 0x8040U;
  unsigned saved_ = _mm_getcsr();
#endif
};

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_DENORMALS_AS_ZERO_HPP_
