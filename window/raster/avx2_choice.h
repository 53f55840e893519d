#pragma once

// For a loop written once and compiled twice: with SKETCH_AVX2 for
// processors that run AVX2, and for the baseline, the body chosen by
// RunsAvx2() when first called. Both bodies do the same operations in IEEE
// arithmetic (AVX2 brings no fused multiply-add, and contraction is off), so
// they give the same values; the wider registers only take more at once. A
// body shared by both is SKETCH_INLINED into each and, unlike a lambda, takes
// on the target of the function it is inlined into.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SKETCH_AVX2_CHOICE 1
#define SKETCH_AVX2 __attribute__((target("avx2")))

inline bool RunsAvx2() {
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return runs;
}
#endif

#if defined(__GNUC__) || defined(__clang__)
#define SKETCH_INLINED inline __attribute__((always_inline))
#else
#define SKETCH_INLINED inline
#endif
