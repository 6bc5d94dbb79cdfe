// Row kernels of the separable grey crops (ssbd_crop.cpp) and of the Q10
// zoom (ssbd_zoom.cpp), each with its
// scalar reference (_c) and the SSE2 (x86-64) or NEON (ARMv7-A) form
// beside it; ssbdCropRows() gives the best this CPU runs
// (platform/simd_cpu.h).  Blend(a, b, f) = ((a << 16) + f (b - a)) >> 16
// with f in 0..65535 and a, b in 0..255, as the crop sampler rounds.
//   pairs:    out[k] = Blend(row[c0[k]], row[c0[k] + 1], fx[k]): one-byte
//             pixels whose right neighbour is readable (the caller keeps
//             columns at the rectangle's edge out, or fixes them after).
//   vertical: out[k] = Blend(top[k], bottom[k], fy).
//   zoomPairs: out[k] = row[i0[k]] (1024 - f[k]) + row[i1[k]] f[k], the
//             exact Q10 horizontal blend (f in 0..1023).
//   zoomVertical: out[k] = (top[k] 1024 + fy (bottom[k] - top[k])) >> 20
//             for Q10 rows of the zoom (fy in 0..1023).
// Internal to smileblink/.
#ifndef KV_SMILEBLINK_SSBD_CROP_ROWS_H
#define KV_SMILEBLINK_SSBD_CROP_ROWS_H

#include "mtypes.h"
#include "platform/simd_cpu.h"

namespace ossbd {

struct CropRows {
  void (*pairs)(const MUInt8* row, const MInt32* c0, const MUInt16* fx, MInt32 n, MInt16* out);
  void (*vertical)(const MInt16* top, const MInt16* bottom, MInt32 fy, MInt32 n, MUInt8* out);
  void (*zoomPairs)(const MUInt8* row, const MInt32* i0, const MInt32* i1, const MInt16* f, MInt32 n,
                    MInt32* out);
  void (*zoomVertical)(const MInt32* top, const MInt32* bottom, MInt32 fy, MInt32 n, MUInt8* out);
};

void ssbdPairs_c(const MUInt8* row, const MInt32* c0, const MUInt16* fx, MInt32 n, MInt16* out);
void ssbdVertical_c(const MInt16* top, const MInt16* bottom, MInt32 fy, MInt32 n, MUInt8* out);
void ssbdZoomPairs_c(const MUInt8* row, const MInt32* i0, const MInt32* i1, const MInt16* f, MInt32 n,
                      MInt32* out);
void ssbdZoomVertical_c(const MInt32* top, const MInt32* bottom, MInt32 fy, MInt32 n, MUInt8* out);
#if defined(KV_SIMD_X86)
void ssbdPairs_sse2(const MUInt8* row, const MInt32* c0, const MUInt16* fx, MInt32 n, MInt16* out);
void ssbdVertical_sse2(const MInt16* top, const MInt16* bottom, MInt32 fy, MInt32 n, MUInt8* out);
void ssbdZoomPairs_sse2(const MUInt8* row, const MInt32* i0, const MInt32* i1, const MInt16* f, MInt32 n,
                      MInt32* out);
void ssbdZoomVertical_sse2(const MInt32* top, const MInt32* bottom, MInt32 fy, MInt32 n, MUInt8* out);
#endif
#if defined(KV_SIMD_NEON)
void ssbdPairs_neon(const MUInt8* row, const MInt32* c0, const MUInt16* fx, MInt32 n, MInt16* out);
void ssbdVertical_neon(const MInt16* top, const MInt16* bottom, MInt32 fy, MInt32 n, MUInt8* out);
void ssbdZoomPairs_neon(const MUInt8* row, const MInt32* i0, const MInt32* i1, const MInt16* f, MInt32 n,
                      MInt32* out);
void ssbdZoomVertical_neon(const MInt32* top, const MInt32* bottom, MInt32 fy, MInt32 n, MUInt8* out);
#endif

CropRows ssbdCropRows();

}  // namespace ossbd

#endif
