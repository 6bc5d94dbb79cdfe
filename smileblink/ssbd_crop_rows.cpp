// Scalar references of the separable crops' row kernels and the choice of
// kernel (ssbd_crop_rows.h); the vector forms live beside this file, one
// file per architecture (ssbd_crop_rows_x86.cpp, ssbd_crop_rows_neon.cpp).
#include "smileblink/ssbd_crop_rows.h"

namespace ossbd {

namespace {
inline int BlendQ16(int a, int b, int f) { return ((a << 16) + f * (b - a)) >> 16; }
}  // namespace

void ssbdPairs_c(const MUInt8* row, const MInt32* c0, const MUInt16* fx, MInt32 n, MInt16* out) {
  for (MInt32 k = 0; k < n; ++k) out[k] = static_cast<MInt16>(BlendQ16(row[c0[k]], row[c0[k] + 1], fx[k]));
}

void ssbdVertical_c(const MInt16* top, const MInt16* bottom, MInt32 fy, MInt32 n, MUInt8* out) {
  for (MInt32 k = 0; k < n; ++k) out[k] = static_cast<MUInt8>(BlendQ16(top[k], bottom[k], fy));
}

void ssbdZoomPairs_c(const MUInt8* row, const MInt32* i0, const MInt32* i1, const MInt16* f, MInt32 n,
                     MInt32* out) {
  for (MInt32 k = 0; k < n; ++k) out[k] = row[i0[k]] * 1024 + f[k] * (row[i1[k]] - row[i0[k]]);
}

void ssbdZoomVertical_c(const MInt32* top, const MInt32* bottom, MInt32 fy, MInt32 n, MUInt8* out) {
  for (MInt32 k = 0; k < n; ++k) out[k] = static_cast<MUInt8>((top[k] * 1024 + fy * (bottom[k] - top[k])) >> 20);
}

CropRows ssbdCropRows() {
#if defined(KV_SIMD_X86)
  if (kvSimdLevel() >= KV_SIMD_BASE) return {ssbdPairs_sse2, ssbdVertical_sse2, ssbdZoomPairs_sse2, ssbdZoomVertical_sse2};
#elif defined(KV_SIMD_NEON)
  if (kvSimdLevel() >= KV_SIMD_BASE) return {ssbdPairs_neon, ssbdVertical_neon, ssbdZoomPairs_neon, ssbdZoomVertical_neon};
#endif
  return {ssbdPairs_c, ssbdVertical_c, ssbdZoomPairs_c, ssbdZoomVertical_c};
}

}  // namespace ossbd
