// Scalar reference of the turned crop's row kernel and the choice of kernel
// (ssbd_turn_rows.h); the vector forms live beside this file, one file per
// architecture (ssbd_turn_rows_x86.cpp, ssbd_turn_rows_neon.cpp).
#include "smileblink/ssbd_turn_rows.h"

#include <stdint.h>

namespace ossbd {

void ssbdTurnRow_c(const MUInt8* base, ptrdiff_t pitch, MInt32 X, MInt32 Y, MInt32 dX, MInt32 dY,
                   MInt32 n, MUInt8* out) {
  for (MInt32 i = 0; i < n; ++i) {
    const int64_t fx = X & 0x7FFF, fy = Y & 0x7FFF, gx = 32768 - fx, gy = 32768 - fy;
    const MUInt8* r0 = base + (ptrdiff_t)(Y >> 15) * pitch + (X >> 15);
    const MUInt8* r1 = r0 + pitch;
    const int64_t v = ((gx * gy) >> 15) * r0[0] + ((gx * fy) >> 15) * r1[0] +
                      ((fx * fy) >> 15) * r1[1] + ((fx * gy) >> 15) * r0[1] + 16384;
    out[i] = (MUInt8)(v >> 15);
    X = TurnStep(X, dX);
    Y = TurnStep(Y, dY);
  }
}

TurnRow ssbdTurnRowKernel() {
#if defined(KV_SIMD_X86)
  if (kvSimdLevel() >= KV_SIMD_BASE) return ssbdTurnRow_sse2;
#elif defined(KV_SIMD_NEON)
  if (kvSimdLevel() >= KV_SIMD_BASE) return ssbdTurnRow_neon;
#endif
  return ssbdTurnRow_c;
}

}  // namespace ossbd
