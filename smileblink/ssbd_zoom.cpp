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
#include "smileblink/ssbd_crop_rows.h"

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

// Separable form of the Q10 rule: the horizontal blend of a source row,
// h = r[i0] 1024 + fx (r[i1] - r[i0]), is exact (no rounding), so it is
// worked out once per source row and kept while the following destination
// rows use the same row; the vertical blend (h0 1024 + fy (h1 - h0)) >> 20
// then gives the same bytes as blending the four pixels per sample.
void OSSBD_Zoom_bilinear(MUInt8* dst, MInt32 srcStep, MInt32 step, MInt32 dstStep, const MUInt8* src,
                         MInt32 dstWidth, MInt32 dstHeight, MInt32 srcWidth, MInt32 srcHeight) {
  if (!dst || !src || dstWidth < 1 || dstHeight < 1 || srcWidth < 1 || srcHeight < 1 || step < 1 ||
      srcStep < srcWidth || dstStep < dstWidth)
    return;
  const int64_t p0 = (step >> 1) - 512;
  // Column taps and two horizontal rows for the crop widths the detectors
  // use; wider destinations go in strips of kMaxTaps columns.
  constexpr MInt32 kMaxTaps = 256;
  const CropRows kern = ssbdCropRows();
  MInt32 i0[kMaxTaps], i1[kMaxTaps];
  MInt16 fx[kMaxTaps];
  MInt32 rows[2][kMaxTaps];
  for (MInt32 x0 = 0; x0 < dstWidth; x0 += kMaxTaps) {
    const MInt32 n = dstWidth - x0 < kMaxTaps ? dstWidth - x0 : kMaxTaps;
    for (MInt32 i = 0; i < n; ++i) {
      const Tap t = MakeTap(p0 + static_cast<int64_t>(x0 + i) * step, srcWidth);
      i0[i] = t.i0;
      i1[i] = t.i1;
      fx[i] = static_cast<MInt16>(t.f);
    }
    MInt32 have[2] = {-1, -1};  // source row held by rows[k]
    // Row r, computed into the buffer that does not hold row keep (the
    // other row of the same output row).
    auto horizontal = [&](MInt32 r, MInt32 keep) -> const MInt32* {
      if (have[0] == r) return rows[0];
      if (have[1] == r) return rows[1];
      const int k = have[0] == keep ? 1 : 0;
      kern.zoomPairs(src + static_cast<ptrdiff_t>(r) * srcStep, i0, i1, fx, n, rows[k]);
      have[k] = r;
      return rows[k];
    };
    for (MInt32 j = 0; j < dstHeight; ++j) {
      const Tap ty = MakeTap(p0 + static_cast<int64_t>(j) * step, srcHeight);
      const MInt32* top = horizontal(ty.i0, ty.i1);
      const MInt32* bottom = horizontal(ty.i1, ty.i0);
      MUInt8* out = dst + static_cast<ptrdiff_t>(j) * dstStep + x0;
      kern.zoomVertical(top, bottom, ty.f, n, out);
    }
  }
}

}  // namespace ossbd
