// NEON form of the luma warp's four-output group (warp_rows.h), in 16-bit
// lanes: t = p (16 - fx) + p' fx <= 4080 and t (16 - fy) + b fy <= 65280.
#include "blend/warp_rows.h"

#if defined(KV_SIMD_NEON)
#include <arm_neon.h>
#include <stddef.h>

namespace kv_blend {

void warpGroup4_neon(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out) {
  const uint16x8_t P = vmovl_u8(vld1_u8(p)), Q = vmovl_u8(vld1_u8(q));
  const uint16_t gx = (uint16_t)(16 - fx), hx = (uint16_t)fx;
  const uint16_t gy = (uint16_t)(16 - fy), hy = (uint16_t)fy;
  const uint16x4_t t = vmla_n_u16(vmul_n_u16(vget_low_u16(P), gx), vget_low_u16(vextq_u16(P, P, 1)), hx);
  const uint16x4_t b = vmla_n_u16(vmul_n_u16(vget_low_u16(Q), gx), vget_low_u16(vextq_u16(Q, Q, 1)), hx);
  const uint16x4_t r = vshr_n_u16(vmla_n_u16(vmul_n_u16(t, gy), b, hy), 8);
  const uint8x8_t v = vmovn_u16(vcombine_u16(r, r));
  vst1_lane_u32((uint32_t*)(void*)out, vreinterpret_u32_u8(v), 0);
}

// Two groups at once: lanes 0-3 take the first group's taps and weights,
// lanes 4-7 the second's; the same 16-bit arithmetic as above.
static void TwoGroups(const MUInt8* pa, const MUInt8* pb, MInt32 pitch, const GroupTaps& a,
                      const GroupTaps& b, MUInt8* out) {
  const uint16x8_t sixteen = vdupq_n_u16(16);
  const uint8x8_t A = vld1_u8(pa), B = vld1_u8(pb), C = vld1_u8(pa + pitch), D = vld1_u8(pb + pitch);
  // Bytes 0-3 of the first group, then 0-3 of the second (and 1-4 for the right taps).
  auto two = [](uint8x8_t u, uint8x8_t v) {
    return vmovl_u8(vreinterpret_u8_u32(vzip_u32(vreinterpret_u32_u8(u), vreinterpret_u32_u8(v)).val[0]));
  };
  const uint16x8_t P = two(A, B), P1 = two(vext_u8(A, A, 1), vext_u8(B, B, 1));
  const uint16x8_t Q = two(C, D), Q1 = two(vext_u8(C, C, 1), vext_u8(D, D, 1));
  const uint16x8_t hx = vcombine_u16(vdup_n_u16((uint16_t)a.fx), vdup_n_u16((uint16_t)b.fx));
  const uint16x8_t hy = vcombine_u16(vdup_n_u16((uint16_t)a.fy), vdup_n_u16((uint16_t)b.fy));
  const uint16x8_t gx = vsubq_u16(sixteen, hx), gy = vsubq_u16(sixteen, hy);
  const uint16x8_t t = vmlaq_u16(vmulq_u16(P, gx), P1, hx);
  const uint16x8_t bo = vmlaq_u16(vmulq_u16(Q, gx), Q1, hx);
  const uint16x8_t r = vshrq_n_u16(vmlaq_u16(vmulq_u16(t, gy), bo, hy), 8);
  vst1_u8(out, vmovn_u16(r));
}

MInt32 warpGroups_neon(const MUInt8* plane, MInt32 pitch, MInt32 w, MInt32 h, MInt32 x, MInt32 y,
                       MInt32 ax, MInt32 ay, MInt32 sx4, MInt32 sy4, MInt32 s, MInt32 n,
                       MUInt8* out) {
  return RunGroupPairs(plane, pitch, w, h, x, y, ax, ay, sx4, sy4, s, n, out, warpGroup4_neon,
                       TwoGroups);
}

}  // namespace kv_blend

#endif
