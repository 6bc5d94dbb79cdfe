/* Which vector kernels this build and this CPU can run.
 *
 * Every vector kernel has a scalar reference beside it that gives the same
 * bytes; the vector forms are chosen here once per process:
 *   KV_SIMD_SCALAR  the reference only (other architectures)
 *   KV_SIMD_BASE    SSE2 on x86-64, NEON on ARMv7-A (both part of the
 *                   targets' baseline: the ARM build passes -mfpu=neon)
 *   KV_SIMD_AVX2    x86-64 CPUs with AVX2, asked at run time; the AVX2
 *                   kernels are compiled with a function target attribute,
 *                   so the build needs no -march.
 * kvSimdLevel() never rises above the level set by kvSimdLimit() (tests and
 * benchmarks lower it to run the scalar or the SSE2 forms). */
#ifndef KV_PLATFORM_SIMD_CPU_H
#define KV_PLATFORM_SIMD_CPU_H

#if defined(__x86_64__) && defined(__SSE2__)
#define KV_SIMD_X86 1
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
#define KV_SIMD_NEON 1
#endif

enum { KV_SIMD_SCALAR = 0, KV_SIMD_BASE = 1, KV_SIMD_AVX2 = 2 };

/* Highest level this CPU runs. */
inline int kvSimdHardwareLevel() {
#if defined(KV_SIMD_X86)
  static const int level = __builtin_cpu_supports("avx2") ? KV_SIMD_AVX2 : KV_SIMD_BASE;
  return level;
#elif defined(KV_SIMD_NEON)
  return KV_SIMD_BASE;
#else
  return KV_SIMD_SCALAR;
#endif
}

/* The cap set by kvSimdLimit (process-wide; set it before the work starts). */
inline int& kvSimdCap() {
  static int cap = KV_SIMD_AVX2;
  return cap;
}
inline void kvSimdLimit(int level) { kvSimdCap() = level; }

inline int kvSimdLevel() {
  const int hw = kvSimdHardwareLevel();
  return hw < kvSimdCap() ? hw : kvSimdCap();
}

#endif
