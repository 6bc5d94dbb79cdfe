// Mask shaping and completion: the plane copies of the mask pipeline, the
// removal of moving regions that hardly meet a cut, the mask's box, row
// filling of concavities, the border band, the clipping of other persons'
// regions, the small-cut test and the head-side completion; plus two
// operations offered to other callers (block restore under a low-resolution
// mask, face tags).
//
// Every rectangle is clamped to the plane before it is scanned, so a box
// from full-size coordinates may reach past the working image.  Boxes that
// this file writes into rcMask are inclusive (last column and row).
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/merge_steps.h"
#include "engine/scratch.h"
#include "merror.h"
#include "okelvory_image.h"

namespace {

constexpr MInt32 kMinMeet = 11;     // pixels a moving region must share with the cut
constexpr MInt32 kSideMargin = 12;  // small-cut test, working pixels

struct Span {
  MInt32 l, t, r, b;  // half-open, inside the plane
};

Span Clamp(MInt32 l, MInt32 t, MInt32 r, MInt32 b, MInt32 W, MInt32 H) {
  Span s = {std::max(l, 0), std::max(t, 0), std::min(r, W), std::min(b, H)};
  if (s.r < s.l) s.r = s.l;
  if (s.b < s.t) s.b = s.t;
  return s;
}

inline bool InMask128(MUInt8 v) { return v >= 128; }

// First and last column >= 128 of one row inside [l, r); (r, l) when none.
void RowSpan(const MUInt8* row, MInt32 l, MInt32 r, MInt32* first, MInt32* last) {
  MInt32 a = l;
  while (a < r && !InMask128(row[a])) ++a;
  if (a == r) {
    *first = r;
    *last = l;
    return;
  }
  MInt32 b = r - 1;
  while (b > a && !InMask128(row[b])) --b;
  *first = a;
  *last = b;
}

bool RowHas(const MUInt8* row, MInt32 l, MInt32 r) {
  for (MInt32 x = l; x < r; ++x)
    if (InMask128(row[x])) return true;
  return false;
}

// First row from the top and from the bottom with a pixel >= 128 in the
// span's columns; (b, t) of the span when there is none.
void RowRange(const MUInt8* m, MInt32 W, const Span& s, MInt32* top, MInt32* bottom) {
  MInt32 y = s.t;
  while (y < s.b && !RowHas(m + (ptrdiff_t)y * W, s.l, s.r)) ++y;
  *top = y;
  y = s.b - 1;
  while (y >= s.t && !RowHas(m + (ptrdiff_t)y * W, s.l, s.r)) --y;
  *bottom = y >= s.t ? y : s.t;
}

// One filling pass over plane p, rows in the order of `step`: a row much
// narrower than the span filled before it takes that span, a wider one has
// the edges that lie inside it moved halfway back; every pass row is filled
// from its left to its right edge.
void FillPass(MUInt8* p, MInt32 W, const Span& s, MInt32 from, MInt32 to, MInt32 step, MInt32* minL, MInt32* maxR) {
  bool first = true;
  MInt32 prevL = 0, prevR = 0;
  for (MInt32 y = from; step > 0 ? y <= to : y >= to; y += step) {
    MUInt8* row = p + (ptrdiff_t)y * W;
    MInt32 L, R;
    RowSpan(row, s.l, s.r, &L, &R);
    if (L > R) continue;
    if (!first) {
      if (4 * (R - L) < prevR - prevL) {
        L = prevL;
        R = prevR;
      } else {
        if (prevL < L) L = (L + prevL) >> 1;
        if (R < prevR) R = (R + prevR) >> 1;
      }
    }
    first = false;
    prevL = L;
    prevR = R;
    for (MInt32 x = L; x <= R; ++x) row[x] = 255;
    *minL = std::min(*minL, L);
    *maxR = std::max(*maxR, R);
  }
}

// Scans the seeds of src (non-zero, not yet labelled) inside the span,
// grows each 8-connected region and hands it to fn(label, box, count).
template <class Fn>
MRESULT ForEachRegion(MHandle mm, const MUInt8* src, MInt32 W, MInt32 H, const Span& s, Fn&& fn) {
  kv::Scratch scratch(mm, nullptr);
  auto* labels = scratch.TakeArray<MUInt8>((int64_t)W * H);
  if (!labels) return MERR_NO_MEMORY;
  MMemSet(labels, 0, (MUInt32)((int64_t)W * H));
  MUInt8 label = 2;
  for (MInt32 y = s.t; y < s.b; ++y)
    for (MInt32 x = s.l; x < s.r; ++x) {
      const ptrdiff_t i = (ptrdiff_t)y * W + x;
      if (!src[i] || labels[i]) continue;
      MInt32 gl, gr, gt, gb, count;
      MRESULT rc = OKELVORY_SegRegionGrowLabel(mm, nullptr, src, W, H, W, labels, label, x, y, 8, 1, &gl, &gr, &gt,
                                               &gb, 0, &count);
      if (rc != MOK) return rc;
      fn(labels, label, MRECT{gl, gt, gr, gb});
      labels[i] = 1;
      kv::NextScanLabel(labels, W, H, W, &label);
    }
  return MOK;
}

bool PlaneOk(const void* p, MInt32 W, MInt32 H) { return p && W > 0 && H > 0; }

}  // namespace

extern "C" {

void OKELVORY_GetOriginalMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H) {
  if (!PlaneOk(dst, W, H) || !src) return;
  const int64_t n = (int64_t)W * H;
  for (int64_t i = 0; i < n; ++i) dst[i] = src[i] == 255 ? 255 : 0;
}

MRESULT OKELVORY_TagOtherDiffExtend(OKELVORY_ENGINE*, MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H,
                                    MUInt8 value) {
  if (!PlaneOk(dst, W, H) || !src) return MERR_INVALID_PARAM;
  const int64_t n = (int64_t)W * H;
  for (int64_t i = 0; i < n; ++i)
    if (src[i] == value) dst[i] = 255;
  return MOK;
}

MRESULT OKELVORY_AddMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H) {
  return OKELVORY_TagOtherDiffExtend(nullptr, dst, src, W, H, 255);
}

MRESULT OKELVORY_RemoveDiffmask(OKELVORY_ENGINE* hEngine, MUInt8* D, const MUInt8* mask, MInt32 mLeft, MInt32 mTop,
                                MInt32 mRight, MInt32 mBottom, MInt32 W, MInt32 H) {
  if (!hEngine || !PlaneOk(D, W, H) || !mask) return MERR_INVALID_PARAM;
  MHandle mm = hEngine->hMemMgr;
  return ForEachRegion(mm, D, W, H, Clamp(mLeft, mTop, mRight, mBottom, W, H),
                       [&](MUInt8* labels, MUInt8 label, const MRECT& g) {
                         // Counted over the box without its last column and row.
                         const MInt32 n = OKELVORY_MaskAndMask(g.left, g.top, g.right, g.bottom, mask, labels, W, label);
                         if (n < kMinMeet)
                           OKELVORY_SetRegionGrowLabel(mm, D, W, H, W, 0, labels, label, g.left, g.right, g.top,
                                                       g.bottom);
                       });
}

MRESULT OKELVORY_GetRectOfMask(OKELVORY_ENGINE* hEngine, const MUInt8* mask, MInt32 W, MInt32 H, MInt32 rLeft,
                               MInt32 rTop, MInt32 rRight, MInt32 rBottom) {
  if (!mask) return MERR_INVALID_PARAM;
  if (!hEngine || W <= 0 || H <= 0) return MERR_INVALID_PARAM;
  const Span s = Clamp(rLeft, rTop, rRight, rBottom, W, H);
  MInt32 top, bottom;
  RowRange(mask, W, s, &top, &bottom);
  MInt32 left = s.r, right = s.l;
  for (MInt32 y = top; y <= bottom && y < s.b; ++y) {
    MInt32 a, b;
    RowSpan(mask + (ptrdiff_t)y * W, s.l, s.r, &a, &b);
    if (a > b) continue;
    left = std::min(left, a);
    right = std::max(right, b);
  }
  if (right < left || bottom < top || top >= s.b)
    hEngine->rcMask = MRECT{W / 2, H / 2, W / 2, H / 2};
  else
    hEngine->rcMask = MRECT{left, top, right, bottom};
  return MOK;
}

MRESULT OKELVORY_FillHoleInside(OKELVORY_ENGINE* hEngine, MUInt8* mask, MUInt8* T, MInt32 W, MInt32 H, MInt32 rLeft,
                                MInt32 rTop, MInt32 rRight, MInt32 rBottom, MInt32 fLeft, MInt32 fTop, MInt32 fRight,
                                MInt32 fBottom) {
  if (!mask || !T) return MERR_INVALID_PARAM;
  if (!hEngine || W <= 0 || H <= 0) return MERR_INVALID_PARAM;
  const Span f = Clamp(fLeft, fTop, fRight, fBottom, W, H);
  for (MInt32 y = f.t; y < f.b; ++y) MMemSet(mask + (ptrdiff_t)y * W + f.l, 255, (MUInt32)(f.r - f.l));
  MMemCpy(T, mask, (MUInt32)((int64_t)W * H));
  const Span s = Clamp(rLeft, rTop, rRight, rBottom, W, H);
  MInt32 top, bottom;
  RowRange(mask, W, s, &top, &bottom);
  MInt32 minL = s.r, maxR = s.l;
  if (top < s.b) {
    FillPass(mask, W, s, top, bottom, 1, &minL, &maxR);
    FillPass(T, W, s, bottom, top, -1, &minL, &maxR);
    for (MInt32 y = top; y <= bottom; ++y) {
      MUInt8* m = mask + (ptrdiff_t)y * W;
      const MUInt8* t = T + (ptrdiff_t)y * W;
      for (MInt32 x = s.l; x < s.r; ++x)
        if (InMask128(t[x])) m[x] = 255;
    }
  }
  hEngine->rcMask = MRECT{minL, top, maxR, bottom};
  return MOK;
}

MRESULT OKELVORY_SetOutZero(MHandle, MUInt8* mask, MInt32 W, MInt32 H, MInt32 rLeft, MInt32 rTop, MInt32 rRight,
                            MInt32 rBottom, MInt32 margin) {
  if (!mask) return MERR_INVALID_PARAM;
  if (W <= 0 || H <= 0 || margin < 0) return MERR_INVALID_PARAM;
  const MInt32 m = margin;
  auto clearRows = [&](int64_t y0, int64_t y1) {
    y0 = std::max<int64_t>(y0, 0);
    y1 = std::min<int64_t>(y1, H);
    for (int64_t y = y0; y < y1; ++y) MMemSet(mask + (ptrdiff_t)y * W, 0, (MUInt32)W);
  };
  auto clearCols = [&](int64_t y, int64_t x0, int64_t x1) {
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, W);
    if (x1 > x0) MMemSet(mask + (ptrdiff_t)y * W + x0, 0, (MUInt32)(x1 - x0));
  };
  if (rTop > m) clearRows(0, (int64_t)rTop + m);
  const int64_t y0 = std::max<int64_t>((int64_t)rTop + m, 0), y1 = std::min<int64_t>((int64_t)rBottom - m, H);
  for (int64_t y = y0; y < y1; ++y) {
    if (rLeft > m) clearCols(y, 0, (int64_t)rLeft + m);
    if ((int64_t)rRight < (int64_t)W - m) clearCols(y, (int64_t)rRight - m, W);
  }
  if ((int64_t)rBottom < (int64_t)H - m) clearRows((int64_t)rBottom - m, H);
  return MOK;
}

MRESULT OKELVORY_TagOtherDiffClip(OKELVORY_ENGINE* hEngine, const MUInt8* T, MUInt8* mask, MInt32 rsLeft,
                                  MInt32 rsTop, MInt32 rsRight, MInt32 rsBottom, MInt32 W, MInt32 H) {
  if (!hEngine || !PlaneOk(T, W, H) || !mask) return MERR_INVALID_PARAM;
  return ForEachRegion(hEngine->hMemMgr, T, W, H, Clamp(rsLeft, rsTop, rsRight, rsBottom, W, H),
                       [&](MUInt8* labels, MUInt8 label, const MRECT& g) {
                         if (OKELVORY_RegionInMask(mask, W, H, W, labels, label, g.left, g.right, g.top, g.bottom) > 0)
                           OKELVORY_RegionToZero(mask, W, H, W, labels, label, g.left, g.right, g.top, g.bottom);
                       });
}

MInt32 OKELVORY_MaskIsSmall(OKELVORY_ENGINE* hEngine, MRECT wn, MRECT, MInt32 orientation) {
  if (!hEngine) return 0;
  const MRECT& m = hEngine->rcMask;
  const MInt32 k = kSideMargin;
  if (orientation == 1 || orientation == 4)
    return (m.left > wn.left + k || m.left < k) && (m.right < wn.right - k || m.right > hEngine->nWorkWidth - k) ? 1
                                                                                                                : 0;
  // A quarter turn puts the face's sides on the top and the bottom.
  if (orientation == 2 || orientation == 3)
    return (m.top > wn.top + k || m.top < k) && (m.bottom < wn.bottom - k || m.bottom > hEngine->nWorkHeight - k) ? 1
                                                                                                                  : 0;
  return 0;
}

MRESULT OKELVORY_AddMaskByFaceRect(MUInt8* mask, const MUInt8* A, const MUInt8* B, MInt32 wnLeft, MInt32 wnTop,
                                   MInt32 wnRight, MInt32 wnBottom, MInt32 fLeft, MInt32 fTop, MInt32 fRight,
                                   MInt32 fBottom, MInt32 W, MInt32 H, MInt32 orientation) {
  if (!mask || !A || !B) return MERR_NO_MEMORY;
  if (W <= 0 || H <= 0) return MERR_INVALID_PARAM;
  const MInt32 cx = (fLeft + fRight) >> 1, cy = (fTop + fBottom) >> 1;
  MRECT q;
  switch (orientation) {
    case 1: q = {wnLeft, wnTop, wnRight, cy}; break;
    case 2: q = {wnLeft, wnTop, cx, fBottom}; break;
    case 3: q = {cx, wnTop, wnRight, fBottom}; break;
    case 4: q = {wnLeft, cy, wnRight, wnBottom}; break;
    default: return MOK;
  }
  const Span s = Clamp(q.left, q.top, q.right, q.bottom, W, H);
  for (MInt32 y = s.t; y < s.b; ++y)
    for (MInt32 x = s.l; x < s.r; ++x) {
      const ptrdiff_t i = (ptrdiff_t)y * W + x;
      if (A[i] == 255 && B[i] == 255) mask[i] = 255;
    }
  return MOK;
}

MRESULT OKELVORY_RecoveryRepalceFaceByMask(const OSVL_OFFSCREEN* src, OSVL_OFFSCREEN* dst, MUInt8* lowMask,
                                           MInt32 mw, MInt32 mh, MInt32 scale) {
  if (!src || !dst || !lowMask || mw <= 0 || mh <= 0 || scale <= 0 || scale % 4 != 0) return MERR_INVALID_PARAM;
  if (src->format != dst->format || (src->format != 0x801 && src->format != 0x802)) return MERR_INVALID_PARAM;
  if (src->width != dst->width || src->height != dst->height) return MERR_INVALID_PARAM;
  for (int p = 0; p < 2; ++p)
    if (!src->plane[p] || !dst->plane[p] || src->pitch[p] < src->width || dst->pitch[p] < dst->width)
      return MERR_INVALID_PARAM;
  const MInt32 w = src->width, h = src->height, chromaRows = h / 2;
  for (MInt32 y = 0; y < mh; ++y)
    for (MInt32 x = 0; x < mw; ++x) {
      MUInt8& m = lowMask[(ptrdiff_t)y * mw + x];
      if (!m) continue;
      const int64_t c0 = (int64_t)scale * x, r0 = (int64_t)scale * y;
      const int64_t c1 = std::min<int64_t>(c0 + scale, w), r1 = std::min<int64_t>(r0 + scale, h);
      if (c0 < c1)
        for (int64_t r = r0; r < r1; ++r) {
          MMemCpy(dst->plane[0] + (ptrdiff_t)r * dst->pitch[0] + c0, src->plane[0] + (ptrdiff_t)r * src->pitch[0] + c0,
                  (MUInt32)(c1 - c0));
          const int64_t cr = r >> 1;
          // Chroma pairs stay whole: the interleaved row has w & ~1 bytes.
          const int64_t cc1 = std::min<int64_t>(c1, w & ~1);
          if (cr < chromaRows && c0 < cc1)
            MMemCpy(dst->plane[1] + (ptrdiff_t)cr * dst->pitch[1] + c0,
                    src->plane[1] + (ptrdiff_t)cr * src->pitch[1] + c0, (MUInt32)(cc1 - c0));
        }
      m = 0;
    }
  return MOK;
}

MRESULT OKELVORY_SetReplaceMask(MUInt8* dst, const MUInt8* src, MInt32 pitch, MInt32, MInt32 left, MInt32 top,
                                MInt32 right, MInt32 bottom, MInt32 k) {
  if (!dst || !src || pitch < 3 || k < 0 || k > 127) return MERR_INVALID_PARAM;
  if (left < 1 || top < 1 || right > pitch - 1 || left >= right || top >= bottom) return MERR_INVALID_PARAM;
  const MUInt8 tag = (MUInt8)(128 + k);
  static const int kDx[5] = {0, -1, 1, 0, 0}, kDy[5] = {0, 0, 0, -1, 1};
  for (MInt32 y = top; y < bottom; ++y)
    for (MInt32 x = left; x < right; ++x) {
      if (!src[(ptrdiff_t)y * pitch + x]) continue;
      for (int n = 0; n < 5; ++n) {
        MUInt8& d = dst[(ptrdiff_t)(y + kDy[n]) * pitch + x + kDx[n]];
        if (d == 0) d = tag;
        else if (d != tag) d = 127;
      }
    }
  return MOK;
}

}  // extern "C"
