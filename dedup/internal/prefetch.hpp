// dedup/internal/prefetch.hpp
//
// Internal: `prefetch(address)`, a hint to bring the cache line at `address`
// in ahead of its use. It changes no result, and compiles to nothing where
// the compiler offers no prefetch.

#ifndef DEDUP_INTERNAL_PREFETCH_HPP_
#define DEDUP_INTERNAL_PREFETCH_HPP_

namespace dedup::internal {

// g++ 12 at -O2 can drop __builtin_prefetch here as dead code, so on x86 it
// is the instruction itself.
inline void prefetch(const void* address) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#elif defined(__has_builtin)
#if __has_builtin(__builtin_prefetch)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
#else
  static_cast<void>(address);
#endif
}

}  // namespace dedup::internal

#endif  // DEDUP_INTERNAL_PREFETCH_HPP_
