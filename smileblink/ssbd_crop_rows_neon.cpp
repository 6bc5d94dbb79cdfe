// NEON forms of the separable crops' row kernels (ssbd_crop_rows.h): the
// blend ((a << 16) + f (b - a)) >> 16 in 32-bit lanes, eight pixels a step.
#include "smileblink/ssbd_crop_rows.h"

#if defined(KV_SIMD_NEON)
#include <arm_neon.h>

namespace ossbd {

namespace {

// Four lanes of the blend. With a and b in 0..255 the sum stays between a << 16 and b << 16, so 32
// bits suffice. For a = 20, b = 10, f = 1 it is 1310710, which shifts down to 19: the result is
// floored, as in the scalar form.
inline int16x4_t BlendHalf(int16x4_t a, int16x4_t b, uint16x4_t f) {
  const int32x4_t d = vsubl_s16(b, a);
  // Widened as unsigned: f reaches 65535, and a signed 16-bit lane would turn 49152 into -16384.
  const int32x4_t ff = vreinterpretq_s32_u32(vmovl_u16(f));
  const int32x4_t r = vmlaq_s32(vshlq_n_s32(vmovl_s16(a), 16), ff, d);
  // The plain narrowing keeps the low 16 bits, enough for a result in 0..255.
  return vshrn_n_s32(r, 16);
}

inline int16x8_t BlendLanes(int16x8_t a, int16x8_t b, uint16x8_t f) {
  return vcombine_s16(BlendHalf(vget_low_s16(a), vget_low_s16(b), vget_low_u16(f)),
                      BlendHalf(vget_high_s16(a), vget_high_s16(b), vget_high_u16(f)));
}

}  // namespace

// Each lane loads exactly two bytes, so nothing beyond the right neighbour of a listed column is
// read.
void ssbdPairs_neon(const MUInt8* row, const MInt32* c0, const MUInt16* fx, MInt32 n, MInt16* out) {
  MInt32 k = 0;
  for (; k + 8 <= n; k += 8) {
    uint8x8x2_t ab;
    // A lane load replaces one lane and keeps the rest, so the pair needs a starting value; the
    // eight loads then overwrite all of it.
    ab.val[0] = vdup_n_u8(0);
    ab.val[1] = vdup_n_u8(0);
    // Lane i: the pixel and its right neighbour.
    ab = vld2_lane_u8(row + c0[k + 0], ab, 0);
    ab = vld2_lane_u8(row + c0[k + 1], ab, 1);
    ab = vld2_lane_u8(row + c0[k + 2], ab, 2);
    ab = vld2_lane_u8(row + c0[k + 3], ab, 3);
    ab = vld2_lane_u8(row + c0[k + 4], ab, 4);
    ab = vld2_lane_u8(row + c0[k + 5], ab, 5);
    ab = vld2_lane_u8(row + c0[k + 6], ab, 6);
    ab = vld2_lane_u8(row + c0[k + 7], ab, 7);
    const int16x8_t a = vreinterpretq_s16_u16(vmovl_u8(ab.val[0]));
    const int16x8_t b = vreinterpretq_s16_u16(vmovl_u8(ab.val[1]));
    vst1q_s16(out + k, BlendLanes(a, b, vld1q_u16(fx + k)));
  }
  // The last n % 8 pixels go to the scalar form. row is not advanced, because c0 holds offsets
  // from its start.
  if (k < n) ssbdPairs_c(row, c0 + k, fx + k, n - k, out + k);
}

void ssbdVertical_neon(const MInt16* top, const MInt16* bottom, MInt32 fy, MInt32 n, MUInt8* out) {
  MInt32 k = 0;
  const uint16x8_t f = vdupq_n_u16(static_cast<MUInt16>(fy));
  for (; k + 8 <= n; k += 8) {
    const int16x8_t r = BlendLanes(vld1q_s16(top + k), vld1q_s16(bottom + k), f);
    // Values are already in 0..255, so the saturation changes nothing and matches the scalar cast.
    vst1_u8(out + k, vqmovun_s16(r));
  }
  if (k < n) ssbdVertical_c(top + k, bottom + k, fy, n - k, out + k);
}

// The two pixels are loaded separately because i1[k] need not be i0[k] + 1; where both are equal,
// the output is the pixel times 1024 whatever f is.
void ssbdZoomPairs_neon(const MUInt8* row, const MInt32* i0, const MInt32* i1, const MInt16* f, MInt32 n,
                        MInt32* out) {
  MInt32 k = 0;
  for (; k + 8 <= n; k += 8) {
    uint8x8_t a = vdup_n_u8(0), b = vdup_n_u8(0);
    a = vld1_lane_u8(row + i0[k + 0], a, 0);
    b = vld1_lane_u8(row + i1[k + 0], b, 0);
    a = vld1_lane_u8(row + i0[k + 1], a, 1);
    b = vld1_lane_u8(row + i1[k + 1], b, 1);
    a = vld1_lane_u8(row + i0[k + 2], a, 2);
    b = vld1_lane_u8(row + i1[k + 2], b, 2);
    a = vld1_lane_u8(row + i0[k + 3], a, 3);
    b = vld1_lane_u8(row + i1[k + 3], b, 3);
    a = vld1_lane_u8(row + i0[k + 4], a, 4);
    b = vld1_lane_u8(row + i1[k + 4], b, 4);
    a = vld1_lane_u8(row + i0[k + 5], a, 5);
    b = vld1_lane_u8(row + i1[k + 5], b, 5);
    a = vld1_lane_u8(row + i0[k + 6], a, 6);
    b = vld1_lane_u8(row + i1[k + 6], b, 6);
    a = vld1_lane_u8(row + i0[k + 7], a, 7);
    b = vld1_lane_u8(row + i1[k + 7], b, 7);
    const int16x8_t pa = vreinterpretq_s16_u16(vmovl_u8(a));
    // The difference lies in -255..255, so it fits a signed 16-bit lane.
    const int16x8_t d = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(b)), pa);
    const int16x8_t fk = vld1q_s16(f + k);
    // a 1024 + f (b - a): the products stay within 2^18.
    vst1q_s32(out + k, vmlal_s16(vshlq_n_s32(vmovl_s16(vget_low_s16(pa)), 10), vget_low_s16(fk), vget_low_s16(d)));
    vst1q_s32(out + k + 4,
              vmlal_s16(vshlq_n_s32(vmovl_s16(vget_high_s16(pa)), 10), vget_high_s16(fk), vget_high_s16(d)));
  }
  if (k < n) ssbdZoomPairs_c(row, i0 + k, i1 + k, f + k, n - k, out + k);
}

// Q10 inputs reach 255 x 1024 = 261120, and 1024 times that is still below 2^31. For top = 102400,
// bottom = 204800, fy = 512 the sum is 157286400, and >> 20 gives 150.
void ssbdZoomVertical_neon(const MInt32* top, const MInt32* bottom, MInt32 fy, MInt32 n, MUInt8* out) {
  MInt32 k = 0;
  const int32x4_t f = vdupq_n_s32(fy);
  for (; k + 8 <= n; k += 8) {
    int16x4_t h[2];
    // Two groups of four 32-bit lanes make up the eight output bytes.
    for (int q = 0; q < 2; ++q) {
      const int32x4_t t = vld1q_s32(top + k + 4 * q);
      const int32x4_t d = vsubq_s32(vld1q_s32(bottom + k + 4 * q), t);
      h[q] = vqmovn_s32(vshrq_n_s32(vmlaq_s32(vshlq_n_s32(t, 10), f, d), 20));
    }
    vst1_u8(out + k, vqmovun_s16(vcombine_s16(h[0], h[1])));
  }
  if (k < n) ssbdZoomVertical_c(top + k, bottom + k, fy, n - k, out + k);
}

}  // namespace ossbd

#endif
