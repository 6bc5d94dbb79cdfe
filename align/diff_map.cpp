// Grey frame-difference maps and compare rectangles.
//
// The luma maps mark with 255 every pixel whose luma differs between the
// two frames by more than a threshold; the down-sampled map does the same on
// 2 x 2 block sums with the fixed threshold 50.  The compare-rectangle
// helpers build pairs of equally sized rectangles that correspond under a
// frame offset (pixel (x, y) of the second frame is (x + dx, y + dy) of the
// first).  Rectangle arithmetic runs in 64 bits and is stored saturated, so
// that no offset can overflow it.
#include <cstdlib>

#include "align/diff_internal.h"
#include "merror.h"
#include "okelvory_diffmap.h"

namespace {

using kv_diff::corner_inside;
using kv_diff::rect_inside;

// Where the luma byte of pixel x lies in a row: byte x * step + off.
struct LumaLayout {
  MInt32 step;  // 0: no luma layout known for the format
  MInt32 off;
};

LumaLayout luma_layout(MUInt32 format) {
  const MUInt32 family = format >> 8;
  if (family == 6 || family == 7 || family == 8) return {1, 0};
  if (format == 0x501 || format == 0x502) return {2, 0};
  if (format == 0x503 || format == 0x504) return {2, 1};
  return {0, 0};
}

inline MInt32 sat32(MInt64 v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFFLL - 1) return (MInt32)0x80000000u;
  return (MInt32)v;
}

// Frames usable by the grey maps; 0, 2 refused, 3 no luma layout.
MRESULT check_grey(const OSVL_OFFSCREEN* a, const OSVL_OFFSCREEN* b, LumaLayout* lay) {
  if (a == nullptr || b == nullptr) return MERR_INVALID_PARAM;
  *lay = luma_layout(a->format);
  if (lay->step == 0) return MERR_UNSUPPORTED;
  const MInt64 min_pitch[1] = {(MInt64)a->width * lay->step};
  return kv_diff::same_frames(a, b, 1, min_pitch) ? MOK : MERR_INVALID_PARAM;
}

inline const MUInt8* luma_at(const OSVL_OFFSCREEN* f, MInt32 step, MInt32 off, MInt64 x, MInt64 y) {
  return f->plane[0] + y * f->pitch[0] + x * step + off;
}

// Per-pixel luma map; STEP and OFF give the luma byte of each pixel.
template <int STEP, int OFF>
void grey_kernel(const MUInt8* a, MInt32 pa, const MUInt8* b, MInt32 pb, MUInt8* map,
                 MInt32 pitch, MInt32 W, MInt32 H, MInt32 thr) {
  for (MInt32 r = 0; r < H; ++r) {
    const MUInt8* ra = a + (ptrdiff_t)r * pa + OFF;
    const MUInt8* rb = b + (ptrdiff_t)r * pb + OFF;
    MUInt8* m = map + (ptrdiff_t)r * pitch;
    for (MInt32 c = 0; c < W; ++c) {
      const MInt32 d = (MInt32)ra[c * STEP] - (MInt32)rb[c * STEP];
      m[c] = (MUInt8)(kv_diff::iabs(d) > thr ? 255 : 0);
    }
  }
}

// 2 x 2 block sums; rows ya1 / yb1 are the second rows of each pair (the
// caller clamps them to the frame).
template <int STEP, int OFF>
void down_row(const MUInt8* a0, const MUInt8* a1, const MUInt8* b0, const MUInt8* b1, MUInt8* out,
              MInt32 W) {
  for (MInt32 c = 0; c + 1 < W; c += 2) {
    const MInt32 sa = a0[c * STEP + OFF] + a0[(c + 1) * STEP + OFF] + a1[c * STEP + OFF] +
                      a1[(c + 1) * STEP + OFF];
    const MInt32 sb = b0[c * STEP + OFF] + b0[(c + 1) * STEP + OFF] + b1[c * STEP + OFF] +
                      b1[(c + 1) * STEP + OFF];
    *out++ = (MUInt8)((kv_diff::iabs(sa - sb) >> 2) > 50 ? 255 : 0);
  }
}

}  // namespace

extern "C" {

MRESULT CalDiffMapBW_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB, MUInt8* pMap,
                         MInt32 lPitch, const MRECT* pRectA, const MRECT* pRectB,
                         MUInt8 threshold) {
  LumaLayout lay;
  MRESULT res = check_grey(pA, pB, &lay);
  if (res != MOK) return res;
  KV_CHECK(pMap != nullptr && rect_inside(pRectA, pA->width, pA->height), MERR_INVALID_PARAM);
  const MInt32 W = pRectA->right - pRectA->left, H = pRectA->bottom - pRectA->top;
  KV_CHECK(corner_inside(pRectB, W, H, pB->width, pB->height), MERR_INVALID_PARAM);
  KV_CHECK(lPitch >= W && (MInt64)lPitch * H <= 0x7FFFFFFF, MERR_INVALID_PARAM);
  if (W == 0 || H == 0) return MOK;
  const MUInt8* a = luma_at(pA, lay.step, 0, pRectA->left, pRectA->top);
  const MUInt8* b = luma_at(pB, lay.step, 0, pRectB->left, pRectB->top);
  if (lay.step == 1)
    grey_kernel<1, 0>(a, pA->pitch[0], b, pB->pitch[0], pMap, lPitch, W, H, threshold);
  else if (lay.off == 0)
    grey_kernel<2, 0>(a, pA->pitch[0], b, pB->pitch[0], pMap, lPitch, W, H, threshold);
  else
    grey_kernel<2, 1>(a, pA->pitch[0], b, pB->pitch[0], pMap, lPitch, W, H, threshold);
  return MOK;
}

MRESULT CalDiffMapBWDownSample_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                   MUInt8* pMap, const MRECT* pRectA, const MRECT* pRectB) {
  LumaLayout lay;
  MRESULT res = check_grey(pA, pB, &lay);
  if (res != MOK) return res;
  KV_CHECK(pMap != nullptr && rect_inside(pRectA, pA->width, pA->height), MERR_INVALID_PARAM);
  const MInt32 W = pRectA->right - pRectA->left, H = pRectA->bottom - pRectA->top;
  KV_CHECK(corner_inside(pRectB, W, H, pB->width, pB->height), MERR_INVALID_PARAM);
  MUInt8* out = pMap;
  const MInt32 out_w = W / 2;
  for (MInt32 r = 0; r < H; r += 2) {
    const MInt64 ya = pRectA->top + r, yb = pRectB->top + r;
    // An odd height's last pair takes the row below the rectangle when the
    // frame has it, else the frame's last row again.
    const MInt64 ya1 = ya + 1 < pA->height ? ya + 1 : pA->height - 1;
    const MInt64 yb1 = yb + 1 < pB->height ? yb + 1 : pB->height - 1;
    const MUInt8* a0 = luma_at(pA, lay.step, 0, pRectA->left, ya);
    const MUInt8* a1 = luma_at(pA, lay.step, 0, pRectA->left, ya1);
    const MUInt8* b0 = luma_at(pB, lay.step, 0, pRectB->left, yb);
    const MUInt8* b1 = luma_at(pB, lay.step, 0, pRectB->left, yb1);
    if (lay.step == 1)
      down_row<1, 0>(a0, a1, b0, b1, out, W);
    else if (lay.off == 0)
      down_row<2, 0>(a0, a1, b0, b1, out, W);
    else
      down_row<2, 1>(a0, a1, b0, b1, out, W);
    out += out_w;
  }
  return MOK;
}

MRESULT ClipComparePair_OAP(MRECT* pFirst, MRECT* pSecond, MInt32 lWidth, MInt32 lHeight) {
  KV_CHECK(pFirst != nullptr && pSecond != nullptr, MERR_INVALID_PARAM);
  // One axis: lo/hi of both rectangles against [0, size].
  auto clip_axis = [](MInt32* fl, MInt32* fh, MInt32* sl, MInt32* sh, MInt64 size) {
    MInt64 a0 = *fl, a1 = *fh, b0 = *sl, b1 = *sh;
    if (a0 < b0 && a0 < 0) {
      b0 -= a0;
      a0 = 0;
    } else if (a0 > b0 && b0 < 0) {
      a0 -= b0;
      b0 = 0;
    }
    if (a1 < b1 && b1 > size) {
      a1 += size - b1;
      b1 = size;
    } else if (a1 > b1 && a1 > size) {
      b1 += size - a1;
      a1 = size;
    }
    if (a0 >= a1 || b0 >= b1) {
      a1 = a0;
      b1 = b0;
    }
    *fl = sat32(a0);
    *fh = sat32(a1);
    *sl = sat32(b0);
    *sh = sat32(b1);
  };
  clip_axis(&pFirst->left, &pFirst->right, &pSecond->left, &pSecond->right, lWidth);
  clip_axis(&pFirst->top, &pFirst->bottom, &pSecond->top, &pSecond->bottom, lHeight);
  return MOK;
}

MRESULT CalDiffMapBW_Pt_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB, MUInt8* pMap,
                            MInt32 lPitch, MInt32 dx, MInt32 dy, MUInt8 threshold) {
  LumaLayout lay;
  MRESULT res = check_grey(pA, pB, &lay);
  if (res != MOK) return res;
  KV_CHECK(pMap != nullptr, MERR_INVALID_PARAM);
  const MInt32 width = pB->width, height = pB->height;
  // An offset of a whole frame or more leaves nothing to compare.
  if ((MInt64)std::llabs(dx) >= width || (MInt64)std::llabs(dy) >= height) return MOK;
  MRECT second = {0, 0, width, height};
  MRECT first = {dx, dy, width + dx, height + dy};
  ClipComparePair_OAP(&first, &second, width, height);
  return CalDiffMapBW_OAP(pA, pB, pMap, lPitch, &first, &second, threshold);
}

MRESULT CreateCompareRect_OAP(MInt32 lWidth, MInt32 lHeight, const MInt32* pOffset, MInt32 cx,
                              MInt32 cy, MInt32 w, MInt32 h, MRECT* pFirst, MRECT* pSecond,
                              MInt32 centreOnSecond) {
  KV_CHECK(pOffset != nullptr && pFirst != nullptr && pSecond != nullptr, MERR_INVALID_PARAM);
  // One axis; returns the clipped first and second spans.
  auto axis = [centreOnSecond](MInt64 centre, MInt64 half, MInt64 d, MInt64 size, MInt64* f0,
                               MInt64* f1, MInt64* s0, MInt64* s1) {
    MInt64 lo = centre - half, hi = centre + half;
    lo = lo > 0 ? lo : 0;
    hi = hi < size ? hi : size;
    if (centreOnSecond != 0) {
      if (d < 0 && lo < -d) lo = -d;
      if (d > 0 && hi > size - d) hi = size - d;
      *s0 = lo;
      *s1 = hi;
      *f0 = lo + d;
      *f1 = hi + d;
    } else {
      if (d > 0 && lo < d) lo = d;
      if (d < 0 && hi > size + d) hi = size + d;
      *f0 = lo;
      *f1 = hi;
      *s0 = lo - d;
      *s1 = hi - d;
    }
  };
  MInt64 f0, f1, s0, s1;
  axis(cx, w / 2, pOffset[0], lWidth, &f0, &f1, &s0, &s1);
  pFirst->left = sat32(f0);
  pFirst->right = sat32(f1);
  pSecond->left = sat32(s0);
  pSecond->right = sat32(s1);
  axis(cy, h / 2, pOffset[1], lHeight, &f0, &f1, &s0, &s1);
  pFirst->top = sat32(f0);
  pFirst->bottom = sat32(f1);
  pSecond->top = sat32(s0);
  pSecond->bottom = sat32(s1);
  return MOK;
}

}  // extern "C"
