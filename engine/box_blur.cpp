// Box filters over working-size planes, and the luminance transfer planes
// of one merge.
//
// The box filter reads an integral image of the plane extended by `radius`
// copies of its edge pixels on every side, so the window at (x, y) covers
// x - r .. x + r, y - r .. y + r with coordinates clamped to the plane.  The
// window mean is m = (inv x S + 32768) >> 16 with inv = 65536 / N rounded
// (16.16), floored for negative sums.  Every output comes from the plane as
// it was before the pass.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/scratch.h"
#include "merror.h"
#include "okelvory_image.h"

namespace {

constexpr MInt32 kDeltaLimit = 16;

inline int64_t Shift16Floor(int64_t v) { return v >= 0 ? v >> 16 : -((-v + 65535) >> 16); }

// Integral image of the edge-extended plane: (w + d) x (h + d) entries, row
// and column 0 zero.
// Acc is 32-bit for 8-bit planes (255 x working area fits) and 64-bit for
// signed 16-bit planes, whose sums are not bounded by the caller.
template <class T, class Acc>
void BuildIntegral(const T* plane, MInt32 w, MInt32 h, ptrdiff_t pitch, MInt32 r, Acc* I) {
  const MInt32 d = 2 * r + 1, iw = w + d;
  for (MInt32 j = 0; j < iw; ++j) I[j] = 0;
  for (MInt32 i = 1; i < h + d; ++i) {
    const MInt32 sy = std::min(std::max(i - 1 - r, 0), h - 1);
    const T* row = plane + (ptrdiff_t)sy * pitch;
    Acc* out = I + (ptrdiff_t)i * iw;
    const Acc* above = out - iw;
    Acc run = 0;
    out[0] = 0;
    for (MInt32 j = 1; j < iw; ++j) {
      const MInt32 sx = std::min(std::max(j - 1 - r, 0), w - 1);
      run += (Acc)row[sx];
      out[j] = above[j] + run;
    }
  }
}

template <class Acc>
inline int64_t WindowSum(const Acc* I, MInt32 iw, MInt32 x, MInt32 y, MInt32 d) {
  return (int64_t)I[(ptrdiff_t)(y + d) * iw + x + d] - I[(ptrdiff_t)(y + d) * iw + x] - I[(ptrdiff_t)y * iw + x + d] +
         I[(ptrdiff_t)y * iw + x];
}

// The smallest box holding every non-zero pixel (inclusive); false when the
// plane is all zero.
bool NonZeroBox(const MUInt8* plane, MInt32 w, MInt32 h, MInt32* x0, MInt32* y0, MInt32* x1, MInt32* y1) {
  *x0 = w;
  *y0 = h;
  *x1 = *y1 = -1;
  for (MInt32 y = 0; y < h; ++y) {
    const MUInt8* row = plane + (ptrdiff_t)y * w;
    MInt32 a = 0;
    while (a < w && row[a] == 0) ++a;
    if (a == w) continue;
    MInt32 b = w - 1;
    while (row[b] == 0) --b;
    *x0 = std::min(*x0, a);
    *x1 = std::max(*x1, b);
    if (*y1 < 0) *y0 = y;
    *y1 = y;
  }
  return *y1 >= 0;
}

inline int64_t Reciprocal(MInt32 d) {
  const int64_t n = (int64_t)d * d;
  return (n + 131072) / (2 * n);
}

}  // namespace

extern "C" {

MRESULT OKELVORY_BoxBlur(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, MUInt8* plane, MInt32 width, MInt32 height,
                         MInt32 radius, MInt32 mode) {
  if (!plane || width <= 0 || height <= 0 || radius < 0 || radius > 1024) return MERR_INVALID_PARAM;
  if (mode < 0 || mode > 3) return MOK;
  // Only pixels within a window of a non-zero one can change (a window of
  // zeros leaves a zero as it is in every mode): the filter runs on the box
  // of the non-zero pixels widened by a window on every side, cut to the
  // plane.  Inside the plane the box's border pixels are zero, as is all
  // beyond them, so its edge-extended windows sum what the plane's do.
  MInt32 nx0, ny0, nx1, ny1;
  const bool any = NonZeroBox(plane, width, height, &nx0, &ny0, &nx1, &ny1);
  const MInt32 d = 2 * radius + 1;
  const MInt32 bx0 = any ? std::max(nx0 - d, 0) : 0, by0 = any ? std::max(ny0 - d, 0) : 0;
  const MInt32 bw = any ? std::min(nx1 + d, width - 1) + 1 - bx0 : 1;
  const MInt32 bh = any ? std::min(ny1 + d, height - 1) + 1 - by0 : 1;
  const MInt32 iw = bw + d;
  kv::Scratch scratch(hMemMgr, arena);
  auto* I = scratch.TakeArray<int32_t>((int64_t)iw * (bh + d));
  if (!I) return MERR_NO_MEMORY;
  if (!any) return MOK;
  MUInt8* box = plane + (ptrdiff_t)by0 * width + bx0;
  BuildIntegral(box, bw, bh, (ptrdiff_t)width, radius, I);
  const int64_t inv = Reciprocal(d);
  for (MInt32 y = 0; y < bh; ++y) {
    MUInt8* row = box + (ptrdiff_t)y * width;
    for (MInt32 x = 0; x < bw; ++x) {
      const int64_t m = Shift16Floor(inv * WindowSum(I, iw, x, y, d) + 32768);
      MUInt8& p = row[x];
      switch (mode) {
        case 0:
          if (m > 0) p = 255;
          break;
        case 1:
          // A rounded reciprocal can lift a full window to 256: clamp it
          // rather than let it wrap to 0.
          p = (MUInt8)std::min<int64_t>(m, 255);
          break;
        case 2:
          if (p == 1) p = 0;
          else if (m > 1) p = 255;
          break;
        default:
          p = p == 1 ? 0 : (m > 250 ? 255 : 0);
          break;
      }
    }
  }
  return MOK;
}

MRESULT OKELVORY_BoxBlur16(MHandle hMemMgr, MInt16* plane, MInt32 width, MInt32 height, MInt32 radius) {
  if (!plane || width <= 0 || height <= 0 || radius < 0 || radius > 1024) return MERR_INVALID_PARAM;
  const MInt32 d = 2 * radius + 1, iw = width + d;
  kv::Scratch scratch(hMemMgr, nullptr);
  auto* I = scratch.TakeArray<int64_t>((int64_t)iw * (height + d));
  if (!I) return MERR_NO_MEMORY;
  BuildIntegral(plane, width, height, (ptrdiff_t)width, radius, I);
  const int64_t inv = Reciprocal(d);
  for (MInt32 y = 0; y < height; ++y)
    for (MInt32 x = 0; x < width; ++x)
      plane[(ptrdiff_t)y * width + x] = (MInt16)Shift16Floor(inv * WindowSum(I, iw, x, y, d) + 32768);
  return MOK;
}

MRESULT OKELVORY_LumDelta(OKELVORY_ENGINE* hEngine, const MUInt8*, MInt16* delta, const OSVL_OFFSCREEN* resultImg,
                          const OSVL_OFFSCREEN* frameImg, const MRECT*, const MUInt8* table) {
  if (!hEngine || !delta || !resultImg || !frameImg || !table) return MERR_INVALID_PARAM;
  const MInt32 w = hEngine->nWorkWidth, h = hEngine->nWorkHeight;
  if (resultImg->width < w || resultImg->height < h || frameImg->width < w || frameImg->height < h)
    return MERR_INVALID_PARAM;
  const MInt32 pitch = resultImg->pitch[0];
  for (MInt32 y = 0; y < h; ++y) {
    const MUInt8* r = resultImg->plane[0] + (ptrdiff_t)y * pitch;
    const MUInt8* f = frameImg->plane[0] + (ptrdiff_t)y * pitch;
    MInt16* out = delta + (ptrdiff_t)y * w;
    for (MInt32 x = 0; x < w; ++x)
      out[x] = (MInt16)std::min(std::max((MInt32)r[x] - (MInt32)table[f[x]], -kDeltaLimit), kDeltaLimit);
  }
  return OKELVORY_BoxBlur16(hEngine->hMemMgr, delta, frameImg->width < w ? frameImg->width : w, h, 12);
}

MRESULT OKELVORY_LumTransformRegion(OKELVORY_ENGINE* hEngine, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom) {
  if (!hEngine || !hEngine->pLumBand || !hEngine->pWorkMask || !hEngine->pMaskInner) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  const MInt32 W = e->nWorkWidth, H = e->nWorkHeight;
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, W);
  bottom = std::min(bottom, H);
  const MInt32 radius = e->nScale > 7 ? 6 : 12;
  MMemCpy(e->pLumBand, e->pWorkMask, (MUInt32)W * H);
  MRESULT rc = OKELVORY_BoxBlur(e->hMemMgr, nullptr, e->pLumBand, W, H, radius, 1);
  if (rc != MOK) return rc;
  for (MInt32 y = top; y < bottom; ++y)
    for (MInt32 x = left; x < right; ++x) {
      MUInt8& b = e->pLumBand[(ptrdiff_t)y * W + x];
      b = (b != 0 && b != 255) ? 255 : 0;
    }
  rc = OKELVORY_BoxBlur(e->hMemMgr, nullptr, e->pLumBand, W, H, radius, 1);
  if (rc != MOK) return rc;
  MMemSet(e->pMaskInner, 0, (MUInt32)W * H);
  for (MInt32 y = top; y < bottom; ++y)
    for (MInt32 x = left; x < right; ++x) {
      const ptrdiff_t i = (ptrdiff_t)y * W + x;
      MUInt8& b = e->pLumBand[i];
      if (b != 0 && b != 255 && e->pWorkMask[i] != 255) b = 255;
    }
  for (MInt32 y = top; y < bottom; ++y)
    for (MInt32 x = left; x < right; ++x) {
      const ptrdiff_t i = (ptrdiff_t)y * W + x;
      if (e->pLumBand[i] == 0 && e->pWorkMask[i] == 255) e->pMaskInner[i] = 255;
    }
  return MOK;
}

MRESULT OKELVORY_LumTransformForRegion(OKELVORY_ENGINE* hEngine, MRECT rect, MInt32 frame) {
  if (!hEngine || frame < 0 || frame >= hEngine->nImgNum || !hEngine->ppWorkImg || !hEngine->ppLumTable ||
      !hEngine->ppLumTable[frame])
    return MERR_INVALID_PARAM;
  MRECT rs;
  OKELVORY_ScaleRect(hEngine, &rect, &rs, hEngine->nScale);
  MRESULT rc = OKELVORY_LumDelta(hEngine, hEngine->pWorkMask, hEngine->pLumDelta, hEngine->pResultWorkImg,
                                 hEngine->ppWorkImg[frame], &rs, hEngine->ppLumTable[frame]);
  if (rc != MOK) return rc;
  return OKELVORY_LumTransformRegion(hEngine, rs.left, rs.top, rs.right, rs.bottom);
}

}  // extern "C"
