// Bilinear reduction of a grey crop by a Q10 factor.
//
// Destination pixel (i, j) samples the source at the Q10 position
// (p0 + i step, p0 + j step) with p0 = (step >> 1) - 512, the centre of the
// destination pixel mapped back with the half-pixel convention.  Every
// sample blends its right and lower neighbours, also with a fraction of 0;
// a neighbour beyond the source's last column or row reads the edge pixel
// (the smile reductions' last samples fall into the last column, and a copy
// with step 1024 reaches it with weight 0).  Positions are 64-bit.
#include <stddef.h>
#include <stdint.h>

#include "ossbd_crop.h"

namespace ossbd {

namespace {

struct Tap {
  MInt32 i0, i1;  // the two neighbours, inside the source
  MInt32 f;       // Q10 weight of i1
};

inline Tap MakeTap(int64_t pos, MInt32 limit) {
  const int64_t i = pos >= 0 ? pos >> 10 : -((-pos + 1023) >> 10);
  Tap t;
  t.f = static_cast<MInt32>(pos - i * 1024);
  t.i0 = i < 0 ? 0 : (i >= limit ? limit - 1 : static_cast<MInt32>(i));
  t.i1 = i + 1 < 0 ? 0 : (i + 1 >= limit ? limit - 1 : static_cast<MInt32>(i + 1));
  return t;
}

}  // namespace

void OSSBD_Zoom_bilinear(MUInt8* dst, MInt32 srcStep, MInt32 step, MInt32 dstStep, const MUInt8* src,
                         MInt32 dstWidth, MInt32 dstHeight, MInt32 srcWidth, MInt32 srcHeight) {
  if (!dst || !src || dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1 || step < 1 ||
      srcStep < srcWidth || dstStep < dstWidth)
    return;
  const int64_t p0 = (step >> 1) - 512;
  // Column taps are the same for every row: computed once for the crop
  // widths the detectors use, per pixel beyond that.
  constexpr MInt32 kMaxTaps = 256;
  Tap taps[kMaxTaps];
  const bool cached = dstWidth <= kMaxTaps;
  if (cached)
    for (MInt32 i = 0; i < dstWidth; ++i) taps[i] = MakeTap(p0 + static_cast<int64_t>(i) * step, srcWidth);
  for (MInt32 j = 0; j < dstHeight; ++j) {
    const Tap ty = MakeTap(p0 + static_cast<int64_t>(j) * step, srcHeight);
    const MUInt8* r0 = src + static_cast<ptrdiff_t>(ty.i0) * srcStep;
    const MUInt8* r1 = src + static_cast<ptrdiff_t>(ty.i1) * srcStep;
    MUInt8* out = dst + static_cast<ptrdiff_t>(j) * dstStep;
    for (MInt32 i = 0; i < dstWidth; ++i) {
      const Tap tx = cached ? taps[i] : MakeTap(p0 + static_cast<int64_t>(i) * step, srcWidth);
      const MInt32 top = r0[tx.i0] * 1024 + tx.f * (r0[tx.i1] - r0[tx.i0]);
      const MInt32 bottom = r1[tx.i0] * 1024 + tx.f * (r1[tx.i1] - r1[tx.i0]);
      out[i] = static_cast<MUInt8>((top * 1024 + ty.f * (bottom - top)) >> 20);
    }
  }
}

}  // namespace ossbd
