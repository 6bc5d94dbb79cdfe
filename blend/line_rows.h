// Vector kernels of the blend lines (line_blend.cpp), with their scalar
// references (_c) and the SSE2 (x86-64) or NEON (ARMv7-A) forms beside
// them; the *Kernels() choice gives the best this CPU runs
// (platform/simd_cpu.h).  Every form writes the same bytes for every input.
//
//   blendLuma: n luma pixels in groups of four from the first one: t is
//     table[b] (b without a table), plus (weight x delta) >> 8 saturated to
//     0 .. 255 when there is a table and the group's first weight is not 0;
//     d = ((256 - a) d + a t + 128) >> 8 with a = min(alpha, 256).
//   mixPairsSemi: n interleaved chroma pairs, bytes 2k and 2k + 1 mixed
//     with alpha[2k + 1]; mixPairsPlanar: n planar samples, sample k mixed
//     with alpha[2k + 1].
//   buildRun: n whole upsampling intervals of 2^s outputs from working
//     column 0 of rows r0, r1 (reads r0[0 .. n], r1[0 .. n]):
//     m_i = r0[i] (2^s - fy) + r1[i] fy and
//     out[i 2^s + k] = (2^s m_i + k (m_(i+1) - m_i)) >> 2s, in 32 bits
//     (the values stay between the interval's two ends).  The vector forms
//     take s >= 2 and hand the rest of a run to the reference.
// Internal to blend/.
#ifndef KV_BLEND_LINE_ROWS_H
#define KV_BLEND_LINE_ROWS_H

#include <stddef.h>

#include "mtypes.h"
#include "platform/simd_cpu.h"

namespace kv_blend {

typedef void (*BlendLuma)(MUInt8* d, const MUInt8* b, MInt32 n, const MInt16* delta,
                          const MUInt16* weight, const MUInt16* alpha, const MUInt8* table);
typedef void (*MixPairs)(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha);
typedef void (*BuildRunU8)(const MUInt8* r0, const MUInt8* r1, MInt32 fy, MInt32 s, MInt32 n,
                           MUInt16* out);
typedef void (*BuildRunS16)(const MInt16* r0, const MInt16* r1, MInt32 fy, MInt32 s, MInt32 n,
                            MInt16* out);

struct LineKernels {
  BlendLuma blendLuma;
  MixPairs mixPairsSemi;
  MixPairs mixPairsPlanar;
  BuildRunU8 buildRunU8;
  BuildRunS16 buildRunS16;
};

void blendLuma_c(MUInt8* d, const MUInt8* b, MInt32 n, const MInt16* delta, const MUInt16* weight,
                 const MUInt16* alpha, const MUInt8* table);
void mixPairsSemi_c(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha);
void mixPairsPlanar_c(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha);
void buildRunU8_c(const MUInt8* r0, const MUInt8* r1, MInt32 fy, MInt32 s, MInt32 n, MUInt16* out);
void buildRunS16_c(const MInt16* r0, const MInt16* r1, MInt32 fy, MInt32 s, MInt32 n, MInt16* out);

#if defined(KV_SIMD_X86)
void blendLuma_sse2(MUInt8* d, const MUInt8* b, MInt32 n, const MInt16* delta,
                    const MUInt16* weight, const MUInt16* alpha, const MUInt8* table);
void mixPairsSemi_sse2(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha);
void mixPairsPlanar_sse2(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha);
void buildRunU8_sse2(const MUInt8* r0, const MUInt8* r1, MInt32 fy, MInt32 s, MInt32 n,
                     MUInt16* out);
void buildRunS16_sse2(const MInt16* r0, const MInt16* r1, MInt32 fy, MInt32 s, MInt32 n,
                      MInt16* out);
#endif
#if defined(KV_SIMD_NEON)
void blendLuma_neon(MUInt8* d, const MUInt8* b, MInt32 n, const MInt16* delta,
                    const MUInt16* weight, const MUInt16* alpha, const MUInt8* table);
void mixPairsSemi_neon(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha);
void mixPairsPlanar_neon(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha);
void buildRunU8_neon(const MUInt8* r0, const MUInt8* r1, MInt32 fy, MInt32 s, MInt32 n,
                     MUInt16* out);
void buildRunS16_neon(const MInt16* r0, const MInt16* r1, MInt32 fy, MInt32 s, MInt32 n,
                      MInt16* out);
#endif

// The vector forms' run of whole intervals: four at a time through
// four(i) (it reads columns i .. i + 4), the rest, and every run with
// s < 2, through the reference.
template <class P, class L, class Four>
void RunsOfFour(const P* r0, const P* r1, MInt32 fy, MInt32 s, MInt32 n, L* out,
                void (*ref)(const P*, const P*, MInt32, MInt32, MInt32, L*), Four four) {
  if (s < 2) return ref(r0, r1, fy, s, n, out);
  MInt32 i = 0;
  for (; i + 4 <= n; i += 4) four(i);
  if (i < n) ref(r0 + i, r1 + i, fy, s, n - i, out + (ptrdiff_t)i * (1 << s));
}

// The scalar set, and the best set this CPU runs under the cap.
const LineKernels& lineKernelsScalar();
const LineKernels& lineKernels();

}  // namespace kv_blend

#endif
