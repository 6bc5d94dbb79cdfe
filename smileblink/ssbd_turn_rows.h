// Row kernel of the turned grey crop (ssbd_rotate_crop.cpp) for one-byte
// luma, with its scalar reference (_c) and the SSE2 (x86-64) or NEON
// (ARMv7-A) form beside it; ssbdTurnRowKernel() gives the best this CPU
// runs (platform/simd_cpu.h).
//   turnRow: out[i] for i = 0 .. n - 1 samples the Q15 position
//   (X + i dX, Y + i dY): with ix, fx the whole and fraction parts of the
//   position's X (iy, fy of Y), gx = 32768 - fx, gy = 32768 - fy and L the
//   bytes at rows iy, iy + 1 and columns ix, ix + 1,
//   out = (((gx gy) >> 15) L00 + ((gx fy) >> 15) L10 + ((fx fy) >> 15) L11
//          + ((fx gy) >> 15) L01 + 16384) >> 15.
//   Every position lies in [0, 2^31) with all four taps readable (the
//   caller passes only the inside run of a row).
// Internal to smileblink/.
#ifndef KV_SMILEBLINK_SSBD_TURN_ROWS_H
#define KV_SMILEBLINK_SSBD_TURN_ROWS_H

#include <stddef.h>

#include "mtypes.h"
#include "platform/simd_cpu.h"

namespace ossbd {

typedef void (*TurnRow)(const MUInt8* base, ptrdiff_t pitch, MInt32 X, MInt32 Y, MInt32 dX,
                        MInt32 dY, MInt32 n, MUInt8* out);

void ssbdTurnRow_c(const MUInt8* base, ptrdiff_t pitch, MInt32 X, MInt32 Y, MInt32 dX, MInt32 dY,
                   MInt32 n, MUInt8* out);
#if defined(KV_SIMD_X86)
void ssbdTurnRow_sse2(const MUInt8* base, ptrdiff_t pitch, MInt32 X, MInt32 Y, MInt32 dX,
                      MInt32 dY, MInt32 n, MUInt8* out);
#endif
#if defined(KV_SIMD_NEON)
void ssbdTurnRow_neon(const MUInt8* base, ptrdiff_t pitch, MInt32 X, MInt32 Y, MInt32 dX,
                      MInt32 dY, MInt32 n, MUInt8* out);
#endif
TurnRow ssbdTurnRowKernel();

// The next position: a wrapping sum, as the one after a row's last sample
// need not be a position at all.
inline MInt32 TurnStep(MInt32 v, MInt32 d) { return (MInt32)((MUInt32)v + (MUInt32)d); }

}  // namespace ossbd

#endif
