// NEON form of the luma warp's four-output group (warp_rows.h), in 16-bit
// lanes: t = p (16 - fx) + p' fx <= 4080 and t (16 - fy) + b fy <= 65280.
#include "blend/warp_rows.h"

#if defined(KV_SIMD_NEON)
#include <arm_neon.h>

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

}  // namespace kv_blend

#endif
