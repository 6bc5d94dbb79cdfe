// NEON forms of the blend-line kernels (line_rows.h).
//   Mixing in 16-bit lanes: (256 - a) d + a t + 128 <= 65408.
//   Luma delta: weight x delta in 32-bit lanes (both fit exactly), >> 8,
//   plus t, then saturating narrows to 0 .. 255 as the clamp does.
//   Upsampling: m_i = r0 (2^s - fy) + r1 fy from 16 x 16 -> 32-bit
//   products; four intervals at a time, four outputs of each per step,
//   transposed.
#include "blend/line_rows.h"

#if defined(KV_SIMD_NEON)
#include <arm_neon.h>
#include <stddef.h>
#include <string.h>

namespace kv_blend {

namespace {

// Without the cap, 256 - a would wrap around in the unsigned lanes of Mix16.
inline uint16x8_t MinAlpha(uint16x8_t a) { return vminq_u16(a, vdupq_n_u16(256)); }

inline uint16x8_t Mix16(uint16x8_t d, uint16x8_t t, uint16x8_t a) {
  const uint16x8_t inv = vsubq_u16(vdupq_n_u16(256), a);
  const uint16x8_t s = vaddq_u16(vmlaq_u16(vmulq_u16(d, inv), t, a), vdupq_n_u16(128));
  return vshrq_n_u16(s, 8);
}

// Reads exactly four bytes, at any alignment; an eight-byte load could run past the end of the
// row. The bytes widen to non-negative 16-bit lanes, so both plane types share the signed
// arithmetic below.
inline int16x4_t Load4U8(const MUInt8* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return vget_low_s16(vreinterpretq_s16_u16(vmovl_u8(vreinterpret_u8_u32(vdup_n_u32(v)))));
}
inline int16x4_t Load4S16(const MInt16* p) { return vld1_s16(p); }

// The products widen to 32 bits before they are added, since a 16-bit sample times a row weight
// does not fit in 16 bits.
inline int32x4_t VerticalMix(int16x4_t r0, int16x4_t r1, int16_t g, int16_t h) {
  return vmlal_n_s16(vmull_n_s16(r0, g), r1, h);
}

template <class L>
inline void Store4(L* p, int16x4_t v);
template <>
inline void Store4<MUInt16>(MUInt16* p, int16x4_t v) { vst1_u16(p, vreinterpret_u16_s16(v)); }
template <>
inline void Store4<MInt16>(MInt16* p, int16x4_t v) { vst1_s16(p, v); }

// Lane j of m and m1 holds the left and right mix of interval j. Each pass makes four consecutive
// outputs for all four intervals, so 2^s must be a multiple of four, that is s >= 2.
template <class L>
void Expand4(int32x4_t m, int32x4_t m1, MInt32 s, L* out) {
  const MInt32 full = 1 << s;
  const int32x4_t dm = vsubq_s32(m1, m);
  // A negative count makes vshlq_s32 shift right, arithmetically and rounding down like the
  // reference's >>. The count is only known at run time, which the immediate shifts do not allow.
  const int32x4_t down = vdupq_n_s32(-2 * s);
  int32x4_t v0 = vshlq_s32(m, vdupq_n_s32(s));
  const int32x4_t d4 = vshlq_n_s32(dm, 2);
  for (MInt32 k = 0; k < full; k += 4) {
    const int32x4_t v1 = vaddq_s32(v0, dm), v2 = vaddq_s32(v1, dm), v3 = vaddq_s32(v2, dm);
    const int16x4_t n0 = vmovn_s32(vshlq_s32(v0, down)), n1 = vmovn_s32(vshlq_s32(v1, down));
    const int16x4_t n2 = vmovn_s32(vshlq_s32(v2, down)), n3 = vmovn_s32(vshlq_s32(v3, down));
    // n0 .. n3 each hold one output step across the four intervals, while memory wants four steps
    // of one interval together. After the two transposes e holds intervals 0 and 2, and o holds 1
    // and 3.
    const int16x4x2_t t01 = vtrn_s16(n0, n1), t23 = vtrn_s16(n2, n3);
    const int32x2x2_t e = vtrn_s32(vreinterpret_s32_s16(t01.val[0]), vreinterpret_s32_s16(t23.val[0]));
    const int32x2x2_t o = vtrn_s32(vreinterpret_s32_s16(t01.val[1]), vreinterpret_s32_s16(t23.val[1]));
    Store4<L>(out + k, vreinterpret_s16_s32(e.val[0]));
    Store4<L>(out + full + k, vreinterpret_s16_s32(o.val[0]));
    Store4<L>(out + 2 * full + k, vreinterpret_s16_s32(e.val[1]));
    Store4<L>(out + 3 * full + k, vreinterpret_s16_s32(o.val[1]));
    v0 = vaddq_s32(v0, d4);
  }
}

}  // namespace

void blendLuma_neon(MUInt8* d, const MUInt8* b, MInt32 n, const MInt16* delta,
                    const MUInt16* weight, const MUInt16* alpha, const MUInt8* table) {
  MInt32 x = 0;
  for (; x + 8 <= n; x += 8) {
    uint16x8_t t;
    if (table) {
      MUInt8 tb[8];
      for (int k = 0; k < 8; ++k) tb[k] = table[b[x + k]];
      t = vmovl_u8(vld1_u8(tb));
      // Eight pixels are two groups of four, each with its own test at its first column, lanes 0
      // and 4.
      const bool g0 = weight[x] != 0, g1 = weight[x + 4] != 0;
      if (g0 || g1) {
        const uint16x8_t w = vld1q_u16(weight + x);
        const int16x8_t dl = vld1q_s16(delta + x);
        int32x4_t lo = vmulq_s32(vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(w))),
                                 vmovl_s16(vget_low_s16(dl)));
        int32x4_t hi = vmulq_s32(vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(w))),
                                 vmovl_s16(vget_high_s16(dl)));
        const int32x4_t tl = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(t)));
        const int32x4_t th = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(t)));
        // A group whose first weight is 0 keeps its plain table value even when its neighbour
        // takes the delta.
        lo = g0 ? vaddq_s32(tl, vshrq_n_s32(lo, 8)) : tl;
        hi = g1 ? vaddq_s32(th, vshrq_n_s32(hi, 8)) : th;
        // The first narrowing turns negatives into 0, the second caps at 255: -5 becomes 0 and 260
        // becomes 255.
        t = vmovl_u8(vqmovn_u16(vcombine_u16(vqmovun_s32(lo), vqmovun_s32(hi))));
      }
    } else {
      t = vmovl_u8(vld1_u8(b + x));
    }
    const uint16x8_t a = MinAlpha(vld1q_u16(alpha + x));
    const uint16x8_t r = Mix16(vmovl_u8(vld1_u8(d + x)), t, a);
    vst1_u8(d + x, vmovn_u16(r));
  }
  // x is a multiple of eight here, so the reference starts on a group boundary and tests the same
  // first weights as it would over the whole line.
  if (x < n) blendLuma_c(d + x, b + x, n - x, delta + x, weight + x, alpha + x, table);
}

void mixPairsSemi_neon(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha) {
  MInt32 k = 0;
  for (; k + 8 <= n; k += 8) {
    const MUInt16* a = alpha + 2 * k;
    // Eight pairs span sixteen columns, hence two alpha vectors for one vector of bytes.
    const uint16x8_t a0 = vld1q_u16(a), a1 = vld1q_u16(a + 8);
    // Odd lanes twice: a1 a1 a3 a3 ...
    const uint16x8_t o0 = MinAlpha(vtrnq_u16(a0, a0).val[1]);
    const uint16x8_t o1 = MinAlpha(vtrnq_u16(a1, a1).val[1]);
    const uint8x16_t dv = vld1q_u8(d + 2 * k), bv = vld1q_u8(b + 2 * k);
    const uint16x8_t lo = Mix16(vmovl_u8(vget_low_u8(dv)), vmovl_u8(vget_low_u8(bv)), o0);
    const uint16x8_t hi = Mix16(vmovl_u8(vget_high_u8(dv)), vmovl_u8(vget_high_u8(bv)), o1);
    vst1q_u8(d + 2 * k, vcombine_u8(vmovn_u16(lo), vmovn_u16(hi)));
  }
  // Bytes and alphas both advance two per pair, so every pointer moves by 2k.
  if (k < n) mixPairsSemi_c(d + 2 * k, b + 2 * k, n - k, alpha + 2 * k);
}

void mixPairsPlanar_neon(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha) {
  MInt32 k = 0;
  for (; k + 8 <= n; k += 8) {
    // The load splits even and odd columns; val[1] keeps the odd ones, the right column of each
    // pair.
    const uint16x8_t a = MinAlpha(vld2q_u16(alpha + 2 * k).val[1]);
    const uint16x8_t r = Mix16(vmovl_u8(vld1_u8(d + k)), vmovl_u8(vld1_u8(b + k)), a);
    vst1_u8(d + k, vmovn_u16(r));
  }
  // Samples advance by one per pair but alphas by two, hence the different offsets.
  if (k < n) mixPairsPlanar_c(d + k, b + k, n - k, alpha + 2 * k);
}

namespace {

// Four whole intervals a step.
template <class P, class L, class Load>
void BuildRuns(const P* r0, const P* r1, MInt32 fy, MInt32 s, MInt32 n, L* out, Load load,
               void (*ref)(const P*, const P*, MInt32, MInt32, MInt32, L*)) {
  const MInt32 full = 1 << s;
  const int16_t g = (int16_t)(full - fy), h = (int16_t)fy;
  // The lambda runs only for s >= 2 and full groups of four, as Expand4 needs; ref takes whatever
  // is left.
  RunsOfFour(r0, r1, fy, s, n, out, ref, [&](MInt32 i) {
    const int32x4_t m = VerticalMix(load(r0 + i), load(r1 + i), g, h);
    // The same load one column further on gives the right ends. The last group reads up to column
    // i + 4 <= n, within the n + 1 samples a run may read.
    const int32x4_t m1 = VerticalMix(load(r0 + i + 1), load(r1 + i + 1), g, h);
    Expand4(m, m1, s, out + (ptrdiff_t)i * full);
  });
}

}  // namespace

void buildRunU8_neon(const MUInt8* r0, const MUInt8* r1, MInt32 fy, MInt32 s, MInt32 n,
                     MUInt16* out) {
  BuildRuns(r0, r1, fy, s, n, out, Load4U8, buildRunU8_c);
}

void buildRunS16_neon(const MInt16* r0, const MInt16* r1, MInt32 fy, MInt32 s, MInt32 n,
                      MInt16* out) {
  BuildRuns(r0, r1, fy, s, n, out, Load4S16, buildRunS16_c);
}

}  // namespace kv_blend

#endif
