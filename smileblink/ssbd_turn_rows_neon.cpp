// NEON form of the turned crop's row kernel (ssbd_turn_rows.h): the byte
// pairs of eight samples set into two vectors lane by lane, the fractions
// from the positions in 32-bit lanes, weights (a b) >> 15 from
// 16 x 16 -> 32-bit products (at most 32768), each weight times its byte in
// 32 bits, summed, rounded and shifted.
#include "smileblink/ssbd_turn_rows.h"

#if defined(KV_SIMD_NEON)
#include <arm_neon.h>

namespace ossbd {

namespace {

inline uint16x4_t WeightQ15(uint16x4_t a, uint16x4_t b) { return vshrn_n_u32(vmull_u16(a, b), 15); }

// Sample k's two byte pairs (row iy and iy + 1, columns ix, ix + 1) into
// lane k of top and bottom; the position moves on by one step.
template <int K>
inline void Tap(const MUInt8* base, ptrdiff_t pitch, MInt32* X, MInt32* Y, MInt32 dX, MInt32 dY,
                uint16x8_t* top, uint16x8_t* bottom) {
  const MUInt8* r = base + (ptrdiff_t)(*Y >> 15) * pitch + (*X >> 15);
  *top = vsetq_lane_u16((uint16_t)(r[0] | (r[1] << 8)), *top, K);
  *bottom = vsetq_lane_u16((uint16_t)(r[pitch] | (r[pitch + 1] << 8)), *bottom, K);
  *X = TurnStep(*X, dX);
  *Y = TurnStep(*Y, dY);
}

inline int32x4_t Ramp(MInt32 d, int from) {
  int32_t r[4];
  for (int k = 0; k < 4; ++k) r[k] = (int32_t)((MUInt32)(from + k) * (MUInt32)d);
  return vld1q_s32(r);
}

// Fractions of the eight positions from v on, as 16-bit lanes.
inline uint16x8_t Fractions(MInt32 v, int32x4_t lo, int32x4_t hi) {
  const uint32x4_t mask = vdupq_n_u32(0x7FFF);
  const int32x4_t b = vdupq_n_s32(v);
  return vcombine_u16(vmovn_u32(vandq_u32(vreinterpretq_u32_s32(vaddq_s32(b, lo)), mask)),
                      vmovn_u32(vandq_u32(vreinterpretq_u32_s32(vaddq_s32(b, hi)), mask)));
}

// Four samples of the lanes' fractions and bytes.
inline uint16x4_t Four(uint16x4_t fx, uint16x4_t fy, uint16x4_t top, uint16x4_t bottom) {
  const uint16x4_t gx = vsub_u16(vdup_n_u16(32768), fx), gy = vsub_u16(vdup_n_u16(32768), fy);
  const uint16x4_t bytes = vdup_n_u16(0xFF);
  uint32x4_t acc = vdupq_n_u32(16384);
  acc = vmlal_u16(acc, WeightQ15(gx, gy), vand_u16(top, bytes));
  acc = vmlal_u16(acc, WeightQ15(gx, fy), vand_u16(bottom, bytes));
  acc = vmlal_u16(acc, WeightQ15(fx, fy), vshr_n_u16(bottom, 8));
  acc = vmlal_u16(acc, WeightQ15(fx, gy), vshr_n_u16(top, 8));
  return vshrn_n_u32(acc, 15);
}

}  // namespace

void ssbdTurnRow_neon(const MUInt8* base, ptrdiff_t pitch, MInt32 X, MInt32 Y, MInt32 dX,
                      MInt32 dY, MInt32 n, MUInt8* out) {
  const int32x4_t xLo = Ramp(dX, 0), xHi = Ramp(dX, 4), yLo = Ramp(dY, 0), yHi = Ramp(dY, 4);
  MInt32 i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint16x8_t fx = Fractions(X, xLo, xHi), fy = Fractions(Y, yLo, yHi);
    uint16x8_t top = vdupq_n_u16(0), bottom = top;
    Tap<0>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<1>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<2>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<3>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<4>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<5>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<6>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<7>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    const uint16x4_t lo = Four(vget_low_u16(fx), vget_low_u16(fy), vget_low_u16(top), vget_low_u16(bottom));
    const uint16x4_t hi = Four(vget_high_u16(fx), vget_high_u16(fy), vget_high_u16(top), vget_high_u16(bottom));
    vst1_u8(out + i, vmovn_u16(vcombine_u16(lo, hi)));
  }
  if (i < n) ssbdTurnRow_c(base, pitch, X, Y, dX, dY, n - i, out + i);
}

}  // namespace ossbd

#endif
