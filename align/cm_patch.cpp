// Sub-pixel patch sampling, patch gradients and window clipping for the
// optical flow, all in Q14 (value x 16384).
//
// A sampled patch element (x, y) is the bilinear mix of the four pixels
// around image position o + (x, y), o = centre - ((n - 1) >> 1, (m - 1) >> 1),
// with weights that sum to 16384; pixel indices outside the image are
// clamped to the edge (edge replication).  The integer part of a position is
// its floor, so fractions are always 0 .. 16384 and a position left of or
// above the image replicates the edge rather than extrapolating.
#include <string.h>

#include "align/cm_internal.h"

namespace {

inline MInt32 clampIndex(MInt64 v, MInt32 n) { return v < 0 ? 0 : (v >= n ? n - 1 : (MInt32)v); }

// Valid patch range [x0, x1) x [y0, y1) for a patch of top-left (ix, iy):
// columns and rows whose two bilinear neighbours lie inside the image.
struct Clip {
  MInt32 x0, y0, x1, y1;
};
inline void clipAxis(MInt32 i, MInt32 n, MInt32 N, MInt32* lo, MInt32* hi) {
  *lo = i < 0 ? (-(MInt64)i < n ? -i : n) : 0;
  if ((MInt64)i + n < N) {
    *hi = n;
  } else {
    const MInt64 h = (MInt64)N - i - 1;
    *hi = h < 0 ? 0 : (MInt32)h;
  }
  if (*hi < *lo) *hi = *lo;
}

}  // namespace

extern "C" {

MInt32 OKELVORYOM_Mul(MInt32 a, MInt32 b) {
  // floor(a b / 16384) from 14-bit halves: exact while the terms fit 32 bits.
  const MInt32 ah = a >> kCmQ14Shift, al = a & (kCmQ14One - 1);
  const MInt32 bh = b >> kCmQ14Shift, bl = b & (kCmQ14One - 1);
  // Unsigned products wrap instead of overflowing; no shift of a negative.
  const MUInt32 hi = (MUInt32)ah * (MUInt32)bh * (MUInt32)kCmQ14One;
  const MUInt32 mid = (MUInt32)al * (MUInt32)bh + (MUInt32)ah * (MUInt32)bl;
  return (MInt32)(hi + mid + (MUInt32)((al * bl) >> kCmQ14Shift));
}

void OKELVORYicmBilinearRowQ14(const MUInt8* row0, const MUInt8* row1, MInt32 count, MInt32* out,
                               MInt32 w00, MInt32 w10, MInt32 w01, MInt32 w11) {
  for (MInt32 x = 0; x < count; ++x)
    out[x] = w00 * row0[x] + w10 * row0[x + 1] + w01 * row1[x] + w11 * row1[x + 1];
}

const MUInt8* OKELVORYicmClipPatchRect(const MUInt8* src, MInt32 srcStep, MInt32 pixelBytes,
                                       MInt32 W, MInt32 H, MInt32 n, MInt32 m, MInt32 ix,
                                       MInt32 iy, MInt32 rect[4]) {
  MInt32 x0, x1, y0, y1;
  clipAxis(ix, n, W, &x0, &x1);
  clipAxis(iy, m, H, &y0, &y1);  // y0 is limited to m like x0 to n
  rect[0] = x0, rect[1] = y0, rect[2] = x1, rect[3] = y1;
  // First pixel read: the patch's first valid row and column, clamped.
  const MInt32 c = clampIndex((MInt64)ix + x0, W), r = clampIndex((MInt64)iy + y0, H);
  return src + (MInt64)r * srcStep + (MInt64)c * pixelBytes;
}

MInt32 OKELVORYicmGetPatchSubPixQ14(const MUInt8* src, MInt32 srcStep, MInt32 W, MInt32 H,
                                    MInt32* patch, MInt32 patchStep, MInt32 n, MInt32 m, float cx,
                                    float cy) {
  if (!src || !patch || W < 1 || H < 1 || n < 1 || m < 1) return CM_STS_OK;
  const float ox = cx - (float)((n - 1) >> 1), oy = cy - (float)((m - 1) >> 1);
  const MInt32 ix = cmPosFloor(ox, W, n), iy = cmPosFloor(oy, H, m);
  // Fractions of the (clamped) position, kept in 0 .. 1: a far position
  // is wholly outside, where the fraction of that axis does not matter.
  float fx = ox - (float)ix, fy = oy - (float)iy;
  fx = fx >= 0.0f ? (fx <= 1.0f ? fx : 1.0f) : 0.0f;
  fy = fy >= 0.0f ? (fy <= 1.0f ? fy : 1.0f) : 0.0f;
  const MInt32 ax = (MInt32)(fx * (float)kCmQ14One), ay = (MInt32)(fy * (float)kCmQ14One);
  const MInt32 w11 = OKELVORYOM_Mul(ax, ay);
  const MInt32 w01 = ay - w11, w10 = ax - w11, w00 = (kCmQ14One - ay) - w10;

  if (ix >= 0 && (MInt64)ix + n < W && iy >= 0 && (MInt64)iy + m < H) {
    for (MInt32 y = 0; y < m; ++y) {
      const MUInt8* r0 = src + (MInt64)(iy + y) * srcStep + ix;
      MInt32* out = (MInt32*)((MUInt8*)patch + (MInt64)y * patchStep);
      OKELVORYicmBilinearRowQ14(r0, r0 + srcStep, n, out, w00, w10, w01, w11);
    }
    return CM_STS_OK;
  }

  MInt32 rect[4];
  OKELVORYicmClipPatchRect(src, srcStep, 1, W, H, n, m, ix, iy, rect);
  const MInt32 x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
  const MInt32 cFirst = clampIndex((MInt64)ix + x0, W);  // column of the columns before x0
  const MInt32 cLast = clampIndex((MInt64)ix + x1, W);   // column of the columns from x1 on
  for (MInt32 y = 0; y < m; ++y) {
    MInt32* out = (MInt32*)((MUInt8*)patch + (MInt64)y * patchStep);
    if (y >= y0 && y < y1) {
      // Both image rows inside: vertical mixes at the clipped columns.
      const MUInt8* r0 = src + (MInt64)(iy + y) * srcStep;
      const MUInt8* r1 = r0 + srcStep;
      const MInt32 left = (kCmQ14One - ay) * r0[cFirst] + ay * r1[cFirst];
      for (MInt32 x = 0; x < x0; ++x) out[x] = left;
      if (x1 > x0) OKELVORYicmBilinearRowQ14(r0 + ix + x0, r1 + ix + x0, x1 - x0, out + x0, w00,
                                             w10, w01, w11);
      const MInt32 right = (kCmQ14One - ay) * r0[cLast] + ay * r1[cLast];
      for (MInt32 x = x1; x < n; ++x) out[x] = right;
    } else if (y == 0 || y == y1) {
      // First row above or below: horizontal mix of the nearest image row.
      const MUInt8* r = src + (MInt64)(y < y0 ? 0 : H - 1) * srcStep;
      for (MInt32 x = 0; x < x0; ++x) out[x] = r[cFirst] * kCmQ14One;
      for (MInt32 x = x0; x < x1; ++x) {
        const MInt32 c = ix + x;
        out[x] = OKELVORYOM_Mul(r[c] * kCmQ14One, kCmQ14One - ax) +
                 OKELVORYOM_Mul(r[c + 1] * kCmQ14One, ax);
      }
      for (MInt32 x = x1; x < n; ++x) out[x] = r[cLast] * kCmQ14One;
    } else {
      // Every further row outside repeats the row before it.
      memcpy(out, (MUInt8*)patch + (MInt64)(y - 1) * patchStep, (size_t)n * sizeof(MInt32));
    }
  }
  return CM_STS_OK;
}

void OKELVORYicmPatchGradients(const MInt32* patch, MInt32 patchStep, MInt32* gx, MInt32* gy,
                               MInt32 gradStep, MInt32 n, MInt32 m, MInt32* temp) {
  MInt32* smooth = temp;
  MInt32* diff = temp + n;
  for (MInt32 y = 0; y + 2 < m; ++y) {
    const MInt32* s0 = (const MInt32*)((const MUInt8*)patch + (MInt64)y * patchStep);
    const MInt32* s1 = (const MInt32*)((const MUInt8*)s0 + patchStep);
    const MInt32* s2 = (const MInt32*)((const MUInt8*)s1 + patchStep);
    for (MInt32 x = 0; x < n; ++x) {
      smooth[x] = (((s0[x] + s2[x]) * 3) >> 5) + ((s1[x] * 5) >> 4);
      diff[x] = s2[x] - s0[x];
    }
    MInt32* ox = (MInt32*)((MUInt8*)gx + (MInt64)y * gradStep);
    MInt32* oy = (MInt32*)((MUInt8*)gy + (MInt64)y * gradStep);
    for (MInt32 x = 0; x + 2 < n; ++x) {
      ox[x] = smooth[x + 2] - smooth[x];
      oy[x] = (((diff[x] + diff[x + 2]) * 3) >> 5) + ((diff[x + 1] * 5) >> 4);
    }
  }
}

void OKELVORYicmWindowIntersect(float px, float py, MInt32 w, MInt32 h, MInt32 W, MInt32 H,
                                MInt32 min[2], MInt32 max[2]) {
  const MInt64 ix = cmPosFloor(px, W, 2 * w + 1), iy = cmPosFloor(py, H, 2 * h + 1);
  MInt64 v;
  v = (MInt64)w - ix;
  min[0] = v > 0 ? (MInt32)v : 0;
  v = (MInt64)W - (ix - w);
  max[0] = v < 2 * w + 1 ? (MInt32)v : 2 * w + 1;
  v = (MInt64)h - iy;
  min[1] = v > 0 ? (MInt32)v : 0;
  v = (MInt64)H - (iy - h);
  max[1] = v < 2 * h + 1 ? (MInt32)v : 2 * h + 1;
  // Wholly outside: an empty range inside the window.
  for (MInt32 a = 0; a < 2; ++a) {
    const MInt32 size = a ? 2 * h + 1 : 2 * w + 1;
    if (min[a] > size) min[a] = size;
    if (max[a] < min[a]) max[a] = min[a];
  }
}

}  // extern "C"
