// Vector kernel of the luma warp line (warp.cpp), with its scalar
// reference (_c) and the SSE2 (x86-64) or NEON (ARMv7-A) form beside it;
// warpGroup4Kernel() gives the best this CPU runs (platform/simd_cpu.h).
//   group4: four outputs that share one position and its 1/16-pixel weights
//   fx, fy (0..15): out[k] = (16 t + fy (b - t)) >> 8 with
//   t = 16 p[k] + fx (p[k + 1] - p[k]) and b the same on q, for k = 0..3.
//   The vector forms read p[0..7] and q[0..7]: the caller keeps groups
//   whose eight bytes pass the row's end on the scalar form.
// Internal to blend/.
#ifndef KV_BLEND_WARP_ROWS_H
#define KV_BLEND_WARP_ROWS_H

#include "mtypes.h"
#include "platform/simd_cpu.h"

namespace kv_blend {

typedef void (*WarpGroup4)(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out);

void warpGroup4_c(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out);
#if defined(KV_SIMD_X86)
void warpGroup4_sse2(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out);
#endif
#if defined(KV_SIMD_NEON)
void warpGroup4_neon(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out);
#endif
WarpGroup4 warpGroup4Kernel();

}  // namespace kv_blend

#endif
