// Scalar references of the blend-line kernels and the choice of set
// (line_rows.h); the vector forms live beside this file, one file per
// architecture (line_rows_x86.cpp, line_rows_neon.cpp).
#include "blend/line_rows.h"

#include <stddef.h>

namespace kv_blend {

namespace {

// With a in 0 .. 256 the value stays within 0 .. 255: a = 0 keeps result and a = 256 gives other
// exactly. For 100 and 200 at a = 64: (19200 + 12800 + 128) >> 8 = 125.
inline MInt32 Mix(MInt32 result, MInt32 other, MInt32 a) {
  return ((256 - a) * result + a * other + 128) >> 8;
}
inline MInt32 Alpha(MUInt16 a) { return a < 256 ? a : 256; }

template <class P, class L>
void BuildRun(const P* r0, const P* r1, MInt32 fy, MInt32 s, MInt32 n, L* out) {
  const MInt32 full = 1 << s, shift = 2 * s;
  MInt32 m = (MInt32)r0[0] * (full - fy) + (MInt32)r1[0] * fy;
  for (MInt32 i = 0; i < n; ++i) {
    const MInt32 m1 = (MInt32)r0[i + 1] * (full - fy) + (MInt32)r1[i + 1] * fy;
    // 2^s m and the values after it stay within 32 bits (see header).
    MInt32 v = (MInt32)((MUInt32)m << s);
    // Adding m1 - m once per column leads from 2^s m to 2^s m1, where the next interval starts.
    // With s = 1, fy = 0 and samples 10, 20: m = 20, m1 = 40, v runs 40, 60 and the outputs are
    // 10, 15.
    const MInt32 dv = m1 - m;
    for (MInt32 k = 0; k < full; ++k) {
      out[(ptrdiff_t)i * full + k] = (L)(v >> shift);
      v += dv;
    }
    // The right column's mix is the next interval's left one, so each column is mixed only once.
    m = m1;
  }
}

}  // namespace

void blendLuma_c(MUInt8* d, const MUInt8* b, MInt32 n, const MInt16* delta, const MUInt16* weight,
                 const MUInt16* alpha, const MUInt8* table) {
  for (MInt32 x = 0; x < n; x += 4) {
    const MInt32 g = n - x < 4 ? n - x : 4;
    // The first weight decides for the whole group: weights 0, 9, 9, 9 apply no delta at all.
    const bool withDelta = table && weight[x] != 0;
    for (MInt32 k = 0; k < g; ++k) {
      MInt32 t = table ? table[b[x + k]] : b[x + k];
      if (withDelta) {
        // The product is shifted before it is added, and the shift rounds down: weight 100 with
        // delta -1 gives -1, not 0.
        t += (MInt32)weight[x + k] * delta[x + k] >> 8;
        t = t < 0 ? 0 : (t > 255 ? 255 : t);
      }
      d[x + k] = (MUInt8)Mix(d[x + k], t, Alpha(alpha[x + k]));
    }
  }
}

void mixPairsSemi_c(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha) {
  for (MInt32 k = 0; k < n; ++k) {
    const MInt32 a = Alpha(alpha[2 * k + 1]);
    d[2 * k] = (MUInt8)Mix(d[2 * k], b[2 * k], a);
    d[2 * k + 1] = (MUInt8)Mix(d[2 * k + 1], b[2 * k + 1], a);
  }
}

void mixPairsPlanar_c(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha) {
  for (MInt32 k = 0; k < n; ++k) d[k] = (MUInt8)Mix(d[k], b[k], Alpha(alpha[2 * k + 1]));
}

void buildRunU8_c(const MUInt8* r0, const MUInt8* r1, MInt32 fy, MInt32 s, MInt32 n,
                  MUInt16* out) {
  BuildRun(r0, r1, fy, s, n, out);
}

void buildRunS16_c(const MInt16* r0, const MInt16* r1, MInt32 fy, MInt32 s, MInt32 n,
                   MInt16* out) {
  BuildRun(r0, r1, fy, s, n, out);
}

const LineKernels& lineKernelsScalar() {
  static const LineKernels k = {blendLuma_c, mixPairsSemi_c, mixPairsPlanar_c, buildRunU8_c,
                                buildRunS16_c};
  return k;
}

const LineKernels& lineKernels() {
#if defined(KV_SIMD_X86)
  static const LineKernels v = {blendLuma_sse2, mixPairsSemi_sse2, mixPairsPlanar_sse2,
                                buildRunU8_sse2, buildRunS16_sse2};
  if (kvSimdLevel() >= KV_SIMD_BASE) return v;
#elif defined(KV_SIMD_NEON)
  static const LineKernels v = {blendLuma_neon, mixPairsSemi_neon, mixPairsPlanar_neon,
                                buildRunU8_neon, buildRunS16_neon};
  if (kvSimdLevel() >= KV_SIMD_BASE) return v;
#endif
  // Reached when no vector set is compiled in or the level is below KV_SIMD_BASE.
  return lineKernelsScalar();
}

}  // namespace kv_blend
