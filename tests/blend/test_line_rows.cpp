// The blend-line kernels: every form this CPU runs gives the scalar
// reference's bytes over tables of lengths (odd ones, shorter than a vector,
// a vector and a few pixels), start offsets, scale shifts and the extreme
// values (alpha past 256 and with its top bit set, weights with the top bit
// set, deltas at the int16 limits, planes at 0, 255 and the int16 limits),
// and writes nothing past its run.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "blend/line_rows.h"

namespace {

using namespace kv_blend;

// Runs each vector form of the line kernels and its scalar twin on identical random inputs and
// demands equal output buffers. forms() lists what the build compiled in, and the tests pass over
// entries above the hardware's level. Pick supplies the values for a mode, and each test owns a
// fixed-seed generator, so a failure repeats with the same data. Two further tests stand apart
// from that loop: one checks the scalar run builder against exact integer arithmetic, the other
// checks which kernels are selected under a cap.
struct Form {
  const char* name;
  LineKernels k;
  int level;
};
// The list is empty when neither macro is defined, and the loops over it then compare nothing.
std::vector<Form> forms() {
  std::vector<Form> v;
#if defined(KV_SIMD_X86)
  v.push_back({"sse2",
               {blendLuma_sse2, mixPairsSemi_sse2, mixPairsPlanar_sse2, buildRunU8_sse2,
                buildRunS16_sse2},
               KV_SIMD_BASE});
#endif
#if defined(KV_SIMD_NEON)
  v.push_back({"neon",
               {blendLuma_neon, mixPairsSemi_neon, mixPairsPlanar_neon, buildRunU8_neon,
                buildRunS16_neon},
               KV_SIMD_BASE});
#endif
  return v;
}

// The lengths sit on and around 4, 8, 16 and 32, so both full vector steps and leftover tails run.
const int kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 32, 33, 64, 67, 130};
const int kOffsets[] = {0, 1, 3, 6};
constexpr int kGuard = 24;  // elements checked past every run

// Value families: 0 random, 1 extremes mixed in, 2 all low, 3 all high.
template <class T>
T Pick(std::mt19937& g, int mode, T lo, T hi) {
  // The fixed modes return before the generator is touched, so they consume no random numbers.
  if (mode == 2) return lo;
  if (mode == 3) return hi;
  // The distribution is drawn in int64_t because the standard does not allow 8-bit types there;
  // the result lies in lo..hi, so the cast back loses nothing.
  std::uniform_int_distribution<int64_t> d(lo, hi);
  // About a quarter of the draws in mode 1 become a limit, split evenly between lo and hi.
  if (mode == 1 && (g() & 3) == 0) return (g() & 1) ? lo : hi;
  return (T)d(g);
}

TEST(LineRows, BlendLumaEqualsReference) {
  std::mt19937 g(11);
  for (const Form& f : forms()) {
    // Running a form above the hardware's level could stop the process on an illegal instruction.
    if (f.level > kvSimdHardwareLevel()) continue;
    for (int mode = 0; mode < 4; ++mode)
      for (int n : kLengths)
        for (int off : kOffsets)
          for (int withTable = 0; withTable < 2; ++withTable) {
            const int size = off + n + kGuard;
            std::vector<MUInt8> d(size), b(size), table(256);
            std::vector<MInt16> delta(size);
            std::vector<MUInt16> weight(size), alpha(size);
            for (int i = 0; i < size; ++i) {
              d[i] = Pick<MUInt8>(g, mode, 0, 255);
              b[i] = Pick<MUInt8>(g, mode, 0, 255);
              delta[i] = Pick<MInt16>(g, mode, -32768, 32767);
              // Groups of four whose first weight is 0 drop the delta.
              weight[i] = (g() % 5 == 0) ? 0 : Pick<MUInt16>(g, mode, 0, 65535);
              // Outside mode 1 alpha stays within 0..300, which still crosses 256; mode 1 opens
              // the full 16-bit range.
              alpha[i] = mode == 1 ? Pick<MUInt16>(g, mode, 0, 65535) : Pick<MUInt16>(g, mode, 0, 300);
            }
            for (auto& t : table) t = (MUInt8)(g() & 0xFF);
            const MUInt8* tb = withTable ? table.data() : nullptr;
            // The kernels update the destination in place, so both copies start from the same
            // bytes. Comparing whole vectors also catches writes before off and in the guard.
            std::vector<MUInt8> want = d, got = d;
            blendLuma_c(want.data() + off, b.data() + off, n, delta.data() + off,
                        weight.data() + off, alpha.data() + off, tb);
            f.k.blendLuma(got.data() + off, b.data() + off, n, delta.data() + off,
                          weight.data() + off, alpha.data() + off, tb);
            ASSERT_EQ(got, want) << f.name << " mode " << mode << " n " << n << " off " << off
                                 << " table " << withTable;
          }
  }
}

TEST(LineRows, ChromaPairsEqualReference) {
  std::mt19937 g(12);
  for (const Form& f : forms()) {
    if (f.level > kvSimdHardwareLevel()) continue;
    for (int mode = 0; mode < 4; ++mode)
      for (int n : kLengths)
        for (int off : kOffsets)
          for (int semi = 0; semi < 2; ++semi) {
            // Sized for two elements per pair, the wider semi-planar case; the planar call uses
            // the same buffers from a smaller offset.
            const int size = 2 * (off + n) + kGuard;
            std::vector<MUInt8> d(size), b(size);
            std::vector<MUInt16> alpha(size);
            for (int i = 0; i < size; ++i) {
              d[i] = Pick<MUInt8>(g, mode, 0, 255);
              b[i] = Pick<MUInt8>(g, mode, 0, 255);
              alpha[i] = mode == 1 ? Pick<MUInt16>(g, mode, 0, 65535) : Pick<MUInt16>(g, mode, 0, 300);
            }
            std::vector<MUInt8> want = d, got = d;
            // Both layouts read alpha from 2 * off, although the planar pixels start at off.
            const MUInt16* a = alpha.data() + 2 * off;
            if (semi) {
              mixPairsSemi_c(want.data() + 2 * off, b.data() + 2 * off, n, a);
              f.k.mixPairsSemi(got.data() + 2 * off, b.data() + 2 * off, n, a);
            } else {
              mixPairsPlanar_c(want.data() + off, b.data() + off, n, a);
              f.k.mixPairsPlanar(got.data() + off, b.data() + off, n, a);
            }
            ASSERT_EQ(got, want) << f.name << " mode " << mode << " n " << n << " off " << off
                                 << " semi " << semi;
          }
  }
}

// Each of the n columns expands to 1 << s outputs. Reference and kernel share one signature, so
// the same check serves both sample types.
template <class P, class L>
void CheckRuns(const char* name, void (*ref)(const P*, const P*, MInt32, MInt32, MInt32, L*),
               void (*fn)(const P*, const P*, MInt32, MInt32, MInt32, L*), P lo, P hi) {
  std::mt19937 g(13);
  for (int s = 0; s <= 8; ++s)
    for (int mode = 0; mode < 4; ++mode)
      for (int n : {1, 3, 4, 5, 8, 9, 13, 16, 33}) {
        const int full = 1 << s;
        // For s = 3 this tries rows 0, 1, 4 and 7 of 8. For s = 0 only row 0 exists, so the 1 is
        // skipped below.
        for (int fy : {0, 1, full / 2, full - 1}) {
          if (fy >= full) continue;
          std::vector<P> r0(n + 1), r1(n + 1);  // exactly the columns a run reads
          for (int i = 0; i <= n; ++i) {
            r0[i] = Pick<P>(g, mode == 3 ? 2 : mode, lo, hi);
            r1[i] = Pick<P>(g, mode == 2 ? 3 : mode, lo, hi);
          }
          const size_t outN = (size_t)n * full;
          // The fill pattern marks untouched elements: with n = 3 and s = 2, 12 outputs are
          // written and the 24 after them must keep it.
          std::vector<L> want(outN + kGuard, (L)0x5A5A), got(outN + kGuard, (L)0x5A5A);
          ref(r0.data(), r1.data(), fy, s, n, want.data());
          fn(r0.data(), r1.data(), fy, s, n, got.data());
          ASSERT_EQ(got, want) << name << " s " << s << " mode " << mode << " n " << n << " fy "
                               << fy;
        }
      }
}

TEST(LineRows, BuildRunsEqualReference) {
  for (const Form& f : forms()) {
    if (f.level > kvSimdHardwareLevel()) continue;
    CheckRuns<MUInt8, MUInt16>(f.name, buildRunU8_c, f.k.buildRunU8, 0, 255);
    CheckRuns<MInt16, MInt16>(f.name, buildRunS16_c, f.k.buildRunS16, -32768, 32767);
  }
}

// The reference itself against the upsampling formula, exactly, with the
// floor of a negative value.
TEST(LineRows, BuildRunReferenceIsTheFormula) {
  // Five columns serve four runs, since run i also reads column i + 1.
  const MInt16 r0[] = {-32768, 32767, -5, 7, 0}, r1[] = {32767, -32768, 3, -9, 1};
  for (int s = 0; s <= 8; ++s) {
    const int full = 1 << s;
    // Above s = 3 the rows are sampled in steps of 7, for example 0, 7 and 14 of 16.
    for (int fy = 0; fy < full; fy += (full > 8 ? 7 : 1)) {
      std::vector<MInt16> out(4 * (size_t)full);
      buildRunS16_c(r0, r1, fy, s, 4, out.data());
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < full; ++k) {
          // 64 bits are needed: at s = 8, fy = 0, k = 255 the product k * (m1 - m0) reaches about
          // 4.28e9.
          const int64_t m0 = (int64_t)r0[i] * (full - fy) + (int64_t)r1[i] * fy;
          const int64_t m1 = (int64_t)r0[i + 1] * (full - fy) + (int64_t)r1[i + 1] * fy;
          const int64_t v = m0 * full + k * (m1 - m0);
          // The two blends scale by 1 << (2 * s) in total, and negatives are rounded down without
          // shifting a negative number. For s = 1, fy = 1, i = 3, k = 1: m0 = -2, m1 = 1, v = -1,
          // and -((1 + 3) >> 2) gives -1, where truncation would give 0.
          const int64_t q = v >= 0 ? v >> (2 * s) : -((-v + (int64_t(1) << (2 * s)) - 1) >> (2 * s));
          ASSERT_EQ(out[(size_t)i * full + k], q) << "s " << s << " fy " << fy << " i " << i << " k " << k;
        }
    }
  }
}

// lineKernels() is called afresh after each kvSimdLimit, because the selection has to reflect the
// cap in force at that moment.
TEST(LineRows, ChoiceFollowsTheCap) {
  kvSimdLimit(KV_SIMD_SCALAR);
  EXPECT_EQ(lineKernels().blendLuma, (BlendLuma)blendLuma_c);
  EXPECT_EQ(lineKernels().buildRunS16, (BuildRunS16)buildRunS16_c);
  kvSimdLimit(KV_SIMD_AVX2);
#if defined(KV_SIMD_X86) || defined(KV_SIMD_NEON)
  // Only builds with a vector form have something other than the scalar kernels to select.
  EXPECT_NE(lineKernels().blendLuma, (BlendLuma)blendLuma_c);
  EXPECT_NE(lineKernels().mixPairsPlanar, (MixPairs)mixPairsPlanar_c);
#endif
}

}  // namespace
