// NEON form of the sixteen-window sparse stage sums (see sparse_rows.h and
// the SSE2 form for the arithmetic): each point is one 16-byte load, the
// pair difference is formed in 16-bit lanes, the bin rule runs in four
// 32-bit vectors with the wrapping low multiply, and the response table is
// read per lane.
#include "facedetect/fd_model_format.h"
#include "facedetect/sparse_rows.h"

#if defined(KV_SIMD_NEON)
#include <arm_neon.h>

namespace {

// The pixels of the sixteen lanes (lane l at p + D l) in lane order.
template <int D>
inline uint8x16_t rowPixels(const MUInt8* p) {
  if constexpr (D == 1) return vld1q_u8(p);
  else if constexpr (D == 2) return vld2q_u8(p).val[0];
  else return vld3q_u8(p).val[0];
}

template <int D, int K>
inline void weaksNeon(MInt32 n, const MUInt32*& off, const MUInt8*& params, const MUInt8*& lut,
                      const int32x4_t inv[4], const MUInt8* g, MInt32* sums) {
  const int32x4_t round = vdupq_n_s32(0x100000);
  const int16x8_t zero = vdupq_n_s16(0), top = vdupq_n_s16(OV_LUT_BINS - 1);
  MInt16 bins[FD_ROW_LANES];
  for (MInt32 j = 0; j < n; ++j) {
    uint16x8_t lo = vdupq_n_u16(0), hi = vdupq_n_u16(0);
    for (int i = 0; i < K; ++i) {
      const uint8x16_t b = rowPixels<D>(g + off[i]);
      lo = vaddw_u8(lo, vget_low_u8(b));
      hi = vaddw_u8(hi, vget_high_u8(b));
    }
    for (int i = K; i < 2 * K; ++i) {
      const uint8x16_t b = rowPixels<D>(g + off[i]);
      lo = vsubw_u8(lo, vget_low_u8(b));
      hi = vsubw_u8(hi, vget_high_u8(b));
    }
    off += 2 * K;
    const int16x8_t slo = vreinterpretq_s16_u16(lo), shi = vreinterpretq_s16_u16(hi);
    const int32x4_t v[4] = {vmovl_s16(vget_low_s16(slo)), vmovl_s16(vget_high_s16(slo)),
                            vmovl_s16(vget_low_s16(shi)), vmovl_s16(vget_high_s16(shi))};
    const int32x4_t w0 = vdupq_n_s32(ovReadI32(params));
    const int32x4_t w1 = vdupq_n_s32(ovReadI32(params + 4));
    int32x4_t b[4];
    for (int k = 0; k < 4; ++k) {
      const int32x4_t a = vshrq_n_s32(vaddq_s32(vmulq_s32(inv[k], v[k]), w0), 14);
      b[k] = vshrq_n_s32(vaddq_s32(vmulq_s32(w1, a), round), 21);
    }
    // b is within +-1024, so the saturating narrowing keeps it.
    int16x8_t p0 = vcombine_s16(vqmovn_s32(b[0]), vqmovn_s32(b[1]));
    int16x8_t p1 = vcombine_s16(vqmovn_s32(b[2]), vqmovn_s32(b[3]));
    p0 = vminq_s16(vmaxq_s16(p0, zero), top);
    p1 = vminq_s16(vmaxq_s16(p1, zero), top);
    vst1q_s16(bins, p0);
    vst1q_s16(bins + 8, p1);
    for (int l = 0; l < FD_ROW_LANES; ++l) sums[l] += ovReadI16(lut + 2 * bins[l]);
    params += 8;
    lut += OV_LUT_BYTES;
  }
}

}  // namespace

extern "C++" {

namespace {
template <int D>
void rowNeon(const ovLUTHidSparseStage* st, MInt32 o, const MInt32* invStd, const MUInt8* g,
             MInt32* sums) {
  for (int l = 0; l < FD_ROW_LANES; ++l) sums[l] = 0;
  if (!st || !g || !invStd || o < 0 || o > 3) return;
  const int32x4_t inv[4] = {vld1q_s32(invStd), vld1q_s32(invStd + 4), vld1q_s32(invStd + 8),
                            vld1q_s32(invStd + 12)};
  const MUInt32* off = st->pOffsets[o];
  const MUInt8* params = st->pParams;
  const MUInt8* lut = st->pLut;
  weaksNeon<D, 1>(st->nPair[0], off, params, lut, inv, g, sums);
  weaksNeon<D, 2>(st->nPair[1], off, params, lut, inv, g, sums);
  weaksNeon<D, 3>(st->nPair[2], off, params, lut, inv, g, sums);
  weaksNeon<D, 4>(st->nPair[3], off, params, lut, inv, g, sums);
}

}  // namespace

void fdSparseRow16_neon(const ovLUTHidSparseStage* st, MInt32 o, const MInt32* invStd,
                        const MUInt8* g, MInt32 d, MInt32* sums) {
  if (d == 2) rowNeon<2>(st, o, invStd, g, sums);
  else if (d == 3) rowNeon<3>(st, o, invStd, g, sums);
  else rowNeon<1>(st, o, invStd, g, sums);
}

}  // extern "C++"

#endif
