// Scalar reference of the luma warp's four-output group and the choice of
// kernel (warp_rows.h); the vector forms live beside this file, one file
// per architecture (warp_rows_x86.cpp, warp_rows_neon.cpp).
#include "blend/warp_rows.h"

#include <stddef.h>

namespace kv_blend {

void warpGroup4_c(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out) {
  for (int k = 0; k < 4; ++k) {
    const MInt32 t = 16 * p[k] + fx * (p[k + 1] - p[k]);
    const MInt32 b = 16 * q[k] + fx * (q[k + 1] - q[k]);
    out[k] = (MUInt8)((16 * t + fy * (b - t)) >> 8);
  }
}

MInt32 warpGroups_c(const MUInt8* plane, MInt32 pitch, MInt32 w, MInt32 h, MInt32 x, MInt32 y,
                    MInt32 ax, MInt32 ay, MInt32 sx4, MInt32 sy4, MInt32 s, MInt32 n, MUInt8* out) {
  for (MInt32 g = 0; g < n; ++g) {
    GroupTaps t;
    if (!GroupAt(w, h, x + 4 * g, y, ax, ay, s, &t)) return g;
    const MUInt8* p = plane + (ptrdiff_t)t.Y * pitch + t.X;
    warpGroup4_c(p, p + pitch, t.fx, t.fy, out + 4 * g);
    ax = WrapAdd(ax, sx4);
    ay = WrapAdd(ay, sy4);
  }
  return n;
}

WarpGroups warpGroupsKernel() {
#if defined(KV_SIMD_X86)
  if (kvSimdLevel() >= KV_SIMD_BASE) return warpGroups_sse2;
#elif defined(KV_SIMD_NEON)
  if (kvSimdLevel() >= KV_SIMD_BASE) return warpGroups_neon;
#endif
  return warpGroups_c;
}

WarpGroup4 warpGroup4Kernel() {
#if defined(KV_SIMD_X86)
  if (kvSimdLevel() >= KV_SIMD_BASE) return warpGroup4_sse2;
#elif defined(KV_SIMD_NEON)
  if (kvSimdLevel() >= KV_SIMD_BASE) return warpGroup4_neon;
#endif
  return warpGroup4_c;
}

}  // namespace kv_blend
