// Pyramid reduction (5x5 Gaussian, factor 2) of 8-bit single-channel
// images, and the 32-bit threshold to zero.
//
// One reduced pixel, i = output row, j = output column, k = (1 4 6 4 1):
//   dst(i, j) = (sum_{a,b=-2..2} k[a+2] k[b+2] src(refl(2i+a, H), refl(2j+b, W))
//                + 128) >> 8
// with refl the reflection that maps -1 to 1 and N to N - 2 (repeated until
// the index lies inside).  Sums are at most 255 x 256: 32-bit throughout.
// The main pass covers the even part of the source; the border pass rewrites
// what an odd size leaves, so that together they give the formula for every
// size.  Scratch comes from the caller (size query below).
#include "align/cm_internal.h"

namespace {

constexpr MInt32 kTap[5] = {1, 4, 6, 4, 1};

inline MInt32 reflect(MInt32 i, MInt32 n) {
  if (n <= 1) return 0;
  while (i < 0 || i >= n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * n - 2 - i;
  }
  return i;
}

// Horizontal five-tap sums of one row at the even centres 0, 2, ..
// 2 (outCount - 1), reflected over a row of length n (any n >= 1).
template <typename Src>
void hsumEven(const Src* s, MInt32 n, MInt32* out, MInt32 outCount) {
  MInt32 j = 0;
  // Centres whose five taps lie inside: 2j - 2 >= 0 and 2j + 2 <= n - 1.
  for (; j < outCount && 2 * j - 2 < 0; ++j) {
    MInt32 acc = 0;
    for (MInt32 b = -2; b <= 2; ++b) acc += kTap[b + 2] * (MInt32)s[reflect(2 * j + b, n)];
    out[j] = acc;
  }
  for (; j < outCount && 2 * j + 2 <= n - 1; ++j) {
    const Src* p = s + 2 * j;
    out[j] = (MInt32)p[-2] + 4 * (MInt32)p[-1] + 6 * (MInt32)p[0] + 4 * (MInt32)p[1] + (MInt32)p[2];
  }
  for (; j < outCount; ++j) {
    MInt32 acc = 0;
    for (MInt32 b = -2; b <= 2; ++b) acc += kTap[b + 2] * (MInt32)s[reflect(2 * j + b, n)];
    out[j] = acc;
  }
}

}  // namespace

extern "C" {

MInt32 OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(MInt32 width, MInt32 height, MInt32 dataType,
                                                 MInt32* size) {
  if (!size) return CM_STS_NULL_PTR;
  if (width < 0 || (width & 1)) return CM_STS_BAD_SIZE;
  *size = 0;
  const MInt64 side = width > height ? width : height;
  MInt64 bytes;
  if (dataType == 1 || dataType == 2 || dataType == 9)
    bytes = side * 48;
  else if (dataType == 14)
    bytes = side * 96;
  else
    return CM_STS_BAD_ARG;
  if (bytes > 0x7FFFFFFF) return CM_STS_BAD_SIZE;
  *size = (MInt32)bytes;
  return CM_STS_OK;
}

// Ring of six horizontally filtered rows (W / 2 sums each) in the caller's
// buffer; row y lives in slot y % 6.  The rows an output needs span at most
// five consecutive source rows, so no slot is overwritten while in use.
MInt32 OKELVORYicmPyrDownRows_Gauss5x5(const MUInt8* src, MInt32 srcStep, MUInt8* dst,
                                       MInt32 dstStep, cmSize roi, void* buffer) {
  const MInt32 W = roi.width, H = roi.height;
  if (W < 2 || H < 2) return CM_STS_OK;
  const MInt32 Wd = W / 2, Hd = H / 2;
  MInt32* ring = (MInt32*)buffer;
  MInt32 tag[6] = {-1, -1, -1, -1, -1, -1};
  for (MInt32 i = 0; i < Hd; ++i) {
    const MInt32* rows[5];
    for (MInt32 a = -2; a <= 2; ++a) {
      const MInt32 y = reflect(2 * i + a, H);
      MInt32* slot = ring + (MInt64)(y % 6) * Wd;
      if (tag[y % 6] != y) {
        hsumEven(src + (MInt64)y * srcStep, W, slot, Wd);
        tag[y % 6] = y;
      }
      rows[a + 2] = slot;
    }
    MUInt8* out = dst + (MInt64)i * dstStep;
    const MInt32 *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
    for (MInt32 x = 0; x < Wd; ++x)
      out[x] = (MUInt8)((r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x] + 128) >> 8);
  }
  return CM_STS_OK;
}

MInt32 OKELVORYicmPyrDown_Gauss5x5_8u_C1R(const MUInt8* src, MInt32 srcStep, MUInt8* dst,
                                          MInt32 dstStep, cmSize roi, void* buffer) {
  if (!src || !dst || !buffer) return CM_STS_NULL_PTR;
  if (roi.width < 0 || roi.height < 0) return CM_STS_BAD_SIZE;
  return OKELVORYicmPyrDownRows_Gauss5x5(src, srcStep, dst, dstStep, roi, buffer);
}

// Columns: horizontal sums of the c rewritten columns for every source row
// (c x H values), then the vertical five taps.  Rows: vertical sums of the
// r rewritten rows for every source column (r x W values), then the
// horizontal five taps.  At most 2 x max(W, H) sums, within the query size.
MInt32 OKELVORYicmPyrDownBorder_8u_C1R(const MUInt8* src, MInt32 srcStep, cmSize srcSize,
                                       MUInt8* dst, MInt32 dstStep, cmSize dstSize,
                                       void* buffer) {
  if (!src || !dst || !buffer) return CM_STS_NULL_PTR;
  const MInt32 W = srcSize.width, H = srcSize.height;
  const MInt32 Wd = dstSize.width, Hd = dstSize.height;
  // Each destination side is half the source side, rounded either way; the
  // scratch is sized for no more.
  if (W < 1 || H < 1 || Wd < W / 2 || Wd > W / 2 + (W & 1) || Hd < H / 2 || Hd > H / 2 + (H & 1))
    return CM_STS_BAD_SIZE;
  if (Wd < 1 || Hd < 1) return CM_STS_OK;
  MInt32 c = (W & 1) + (2 * Wd > W ? 1 : 0);
  MInt32 r = (H & 1) + (2 * Hd > H ? 1 : 0);
  if (c > Wd) c = Wd;
  if (r > Hd) r = Hd;
  MInt32* buf = (MInt32*)buffer;
  if (c > 0) {
    const MInt32 j0 = Wd - c;
    for (MInt32 y = 0; y < H; ++y) {
      const MUInt8* s = src + (MInt64)y * srcStep;
      for (MInt32 q = 0; q < c; ++q) {
        MInt32 acc = 0;
        for (MInt32 b = -2; b <= 2; ++b) acc += kTap[b + 2] * s[reflect(2 * (j0 + q) + b, W)];
        buf[(MInt64)y * c + q] = acc;
      }
    }
    for (MInt32 i = 0; i < Hd; ++i) {
      MUInt8* out = dst + (MInt64)i * dstStep + j0;
      for (MInt32 q = 0; q < c; ++q) {
        MInt32 acc = 0;
        for (MInt32 a = -2; a <= 2; ++a)
          acc += kTap[a + 2] * buf[(MInt64)reflect(2 * i + a, H) * c + q];
        out[q] = (MUInt8)((acc + 128) >> 8);
      }
    }
  }
  if (r > 0) {
    const MInt32 i0 = Hd - r;
    for (MInt32 q = 0; q < r; ++q) {
      MInt32* v = buf + (MInt64)q * W;
      for (MInt32 x = 0; x < W; ++x) v[x] = 0;
      for (MInt32 a = -2; a <= 2; ++a) {
        const MUInt8* s = src + (MInt64)reflect(2 * (i0 + q) + a, H) * srcStep;
        for (MInt32 x = 0; x < W; ++x) v[x] += kTap[a + 2] * s[x];
      }
    }
    for (MInt32 q = 0; q < r; ++q) {
      MInt32* v = buf + (MInt64)q * W;
      MInt32* h = buf + (MInt64)r * W;  // one row of Wd sums after the r rows
      hsumEven(v, W, h, Wd);
      MUInt8* out = dst + (MInt64)(i0 + q) * dstStep;
      for (MInt32 x = 0; x < Wd; ++x) out[x] = (MUInt8)((h[x] + 128) >> 8);
    }
  }
  return CM_STS_OK;
}

MInt32 OKELVORYicmThresholdToZero_32s_C1R(const MInt32* src, MInt32 srcStep, MInt32* dst,
                                          MInt32 dstStep, MInt32 count, MInt32 rows,
                                          MInt32 threshold) {
  if ((MInt64)srcStep == (MInt64)count * 4 && (MInt64)dstStep == (MInt64)count * 4 &&
      (MInt64)count * rows <= 0x7FFFFFFF) {
    count *= rows;
    rows = 1;
  }
  for (MInt32 y = 0; y < rows; ++y) {
    const MInt32* s = (const MInt32*)((const MUInt8*)src + (MInt64)y * srcStep);
    MInt32* d = (MInt32*)((MUInt8*)dst + (MInt64)y * dstStep);
    for (MInt32 x = 0; x < count; ++x) d[x] = s[x] > threshold ? s[x] : 0;
  }
  return CM_STS_OK;
}

MInt32 OKELVORYcmThreshold(const void* src, void* dst, MInt32 threshold) {
  cmMat sh, dh;
  const cmMat* s = OKELVORYcmGetMat(src, &sh);
  cmMat* d = OKELVORYcmGetMat(dst, &dh);
  if (!s || !d || !s->data || !d->data) return CM_STS_NULL_PTR;
  if (cmDepthOf(s) != cmDepthOf(d)) return CM_STS_BAD_DEPTH;
  if (cmChannelsOf(s) != cmChannelsOf(d)) return CM_STS_UNMATCHED_FORMATS;
  if (s->rows != d->rows || s->cols != d->cols) return CM_STS_UNMATCHED_SIZES;
  // Elements are read as 32-bit values whatever the depth: only 32-bit
  // arrays are walked, so a narrower array is never overrun.
  if (icmPixSize[cmDepthOf(s)] != 4) return CM_STS_BAD_DEPTH;
  MInt64 count = (MInt64)s->cols * cmChannelsOf(s);
  MInt64 rows = s->rows;
  if (cmIsCont(s) && cmIsCont(d)) {
    count *= rows;
    rows = 1;
  }
  if (count > 0x7FFFFFFF) return CM_STS_UNMATCHED_SIZES;
  return OKELVORYicmThresholdToZero_32s_C1R((const MInt32*)s->data, (MInt32)cmRowBytes(s),
                                            (MInt32*)d->data, (MInt32)cmRowBytes(d),
                                            (MInt32)count, (MInt32)rows, threshold);
}

}  // extern "C"
