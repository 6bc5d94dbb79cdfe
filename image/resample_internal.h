/* Tap lattice of the fixed-ratio resampling kernels, shared by the kernels
 * and by scale-and-crop (which must know how far a kernel reads before it
 * lets one run on a caller's rectangle).
 *
 * Terms: N is the reduction factor; D_N the tap offsets inside an output
 * sample's N x N luma block, the same on both axes; a "pair" is two
 * neighbouring outputs (2N luma columns, N chroma columns).  Only the
 * image/ folder includes this header. */
#ifndef KV_IMAGE_RESAMPLE_INTERNAL_H
#define KV_IMAGE_RESAMPLE_INTERNAL_H

#include "mtypes.h"

namespace kv {

/* Tap offsets of factor n (2..14) into d[0..3]; returns their count (2, 3
 * or 4), or 0 for a factor without a lattice (1 and above 14). */
constexpr int ResampleTaps(int n, int d[4]) {
  int c = 0;
  int s = 0;  // spacing between taps
  switch (n) {
    case 2: c = 2; s = 1; break;
    case 3: case 4: c = 2; s = 2; break;
    case 5: case 6: c = 3; s = 2; break;
    case 7: case 8: case 9: c = 3; s = 3; break;
    case 10: c = 3; s = 4; break;
    case 11: case 12: c = 4; s = 3; break;
    case 13: case 14: c = 4; s = 4; break;
    default: return 0;
  }
  for (int i = 0; i < 4; ++i) d[i] = i < c ? i * s : 0;
  return c;
}

/* 4:2:0 chroma rows of factors 8 and above move by floor(N/2) and
 * ceil(N/2) rows alternately instead of following each luma tap row. */
constexpr bool ResampleSteppedRows(int n) { return n >= 8; }

enum ResampleLayout { kResampleP420 = 0, kResampleP422 = 1, kResampleUV = 2, kResampleVU = 3 };

/* Output size of a member for an inclusive rectangle of w x h source
 * samples: whole pairs across, whole factor blocks down. */
inline void ResampleOutputSize(int n, int w, int h, int* outW, int* outH) {
  *outW = 2 * (w / (2 * n));
  *outH = h / n;
}

/* The last chroma column and chroma row (in chroma samples, counted from
 * the plane's start) that member (layout, n) reads for an output of
 * outW x outH (both > 0) from a rectangle at (l, t).  Every read lies at or
 * before these (the lattice is monotone), and, with the left-edge mend of
 * factor 1, at or after column floor(l/2) and the first chroma row of t. */
inline void ResampleChromaReach(int layout, int n, int l, int t, int outW, int outH,
                                int64_t* lastCol, int64_t* lastRow) {
  int d[4] = {0, 0, 0, 0};
  const int c = ResampleTaps(n, d);
  const int64_t dmax = c ? d[c - 1] : 0;
  const int64_t c0 = l / 2, x = outW - 1, y = outH - 1;
  const bool half = layout != kResampleP422;
  if (n == 1) {
    *lastCol = c0 + x / 2;
    *lastRow = half ? t / 2 + y / 2 : t + y;
  } else if (n == 2) {
    *lastCol = c0 + x;
    *lastRow = half ? t / 2 + y : t + 2 * y + 1;
  } else {
    *lastCol = c0 + (n * x + dmax) / 2;
    if (!half) {
      *lastRow = t + n * y + dmax;
    } else if (ResampleSteppedRows(n)) {
      *lastRow = (t + dmax) / 2 + n * y / 2;
    } else {
      *lastRow = (t + n * y + dmax) / 2;
    }
  }
}

}  // namespace kv

#endif
