// A detailed judgement of one candidate face from its difference mask:
// whether the moving regions around the face stay clear of the other
// persons' faces and of the image borders that the frame's shift leaves
// uncovered.  The mask is only read.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/merge_steps.h"
#include "engine/scratch.h"
#include "merror.h"

namespace {

constexpr MInt32 kEdgeBand = 4, kBorderBand = 12, kShareRatio = 20;

bool Crossed(const MRECT& a, MInt32 l, MInt32 t, MInt32 r, MInt32 b) {
  MInt32 c = 0;
  OKELVORY_IsCrossed(nullptr, a.left, a.top, a.right, a.bottom, l, t, r, b, 0, &c);
  return c != 0;
}

// Does the kept extent [lo, hi] reach an edge of [rlo, rhi) that lies near
// an image border the frame shifted by o does not cover?  size is the
// plane's side along the axis.
bool NearUncovered(MInt32 lo, MInt32 hi, MInt32 rlo, MInt32 rhi, MInt32 o, MInt32 size) {
  if (o < 1)
    return (lo < rlo + kEdgeBand && rlo < kBorderBand) || (hi > rhi - kEdgeBand && rhi > size - kBorderBand + o);
  return (lo < rlo + kEdgeBand && rlo < o + kBorderBand) || (hi > rhi - kEdgeBand && rhi > size - kBorderBand);
}

}  // namespace

extern "C" {

MRESULT OKELVORY_ReplaceInfoByMask(OKELVORY_ENGINE* hEngine, const MUInt8* mask, MInt32 W, MInt32 H, MInt32 rsLeft,
                                   MInt32 rsTop, MInt32 rsRight, MInt32 rsBottom, MInt32 fLeft, MInt32 fTop,
                                   MInt32 fRight, MInt32 fBottom, MInt32 person, MInt32 frame, MInt32* pOk) {
  if (!mask) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !pOk || W <= 0 || H <= 0 || person < 0 || person >= e->nPersonNum || frame < 0 || frame >= e->nImgNum)
    return MERR_INVALID_PARAM;
  const MInt32 gw = (fRight - fLeft) / 6, gh = (fBottom - fTop) / 6;
  const MRECT Fp = {fLeft - gw, fTop - gh, fRight + gw, fBottom + gh};
  kv::Scratch scratch(e->hMemMgr, nullptr);
  const int64_t area = (int64_t)W * H;
  auto* labels = scratch.TakeArray<MUInt8>(2 * area);
  if (!labels) return MERR_NO_MEMORY;
  MUInt8* C = labels + area;
  MMemSet(labels, 0, (MUInt32)area);
  MMemCpy(C, mask, (MUInt32)area);

  // The other persons' reference faces at working scale, inside the plane.
  const OKELVORY_REPLACEMULTIFACEINFO* info = e->pReplaceInfo;
  const MInt32 others = info && info->pReplaceFaceInfo ? std::min(info->nFaceNum, e->nPersonNum) : 0;
  const MInt32 s = std::max(e->nScale, 1);
  auto otherRect = [&](MInt32 j) {
    const MRECT& r = info->pReplaceFaceInfo[j].tRefFace.rcFace;
    MRECT o = {r.left / s, r.top / s, r.right / s, r.bottom / s};
    o.left = std::min(std::max(o.left, 0), W);
    o.top = std::min(std::max(o.top, 0), H);
    o.right = std::min(std::max(o.right, o.left), W);
    o.bottom = std::min(std::max(o.bottom, o.top), H);
    return o;
  };

  MInt32 ok = 1;
  MUInt8 label = 2;
  MInt32 kMinX = rsRight, kMaxX = rsLeft, kMinY = rsBottom, kMaxY = rsTop;
  const MInt32 sl = std::max(rsLeft, 0), st = std::max(rsTop, 0);
  const MInt32 sr = std::min(rsRight, W), sb = std::min(rsBottom, H);
  for (MInt32 y = st; y < sb; ++y)
    for (MInt32 x = sl; x < sr; ++x) {
      const ptrdiff_t i = (ptrdiff_t)y * W + x;
      if (!C[i] || labels[i]) continue;
      MInt32 gl, gr, gt, gb, count;
      MRESULT rc = OKELVORY_SegRegionGrowLabel(e->hMemMgr, nullptr, C, W, H, W, labels, label, x, y, 8, 1, &gl, &gr,
                                               &gt, &gb, 0, &count);
      if (rc != MOK) return rc;
      const bool crossF = Crossed(Fp, gl, gt, gr, gb);
      const MInt32 inF = OKELVORY_AndMask(Fp.left, Fp.top, Fp.right, Fp.bottom, labels, W, label);
      bool kept = true;
      if (!crossF) {
        OKELVORY_SetRegionGrowLabel(e->hMemMgr, C, W, H, W, 1, labels, label, gl, gr, gt, gb);
        kept = false;
      }
      for (MInt32 j = 0; j < others; ++j) {
        if (j == person) continue;
        const MRECT O = otherRect(j);
        const int64_t oArea = (int64_t)(O.right - O.left) * (O.bottom - O.top);
        const bool crossO = Crossed(O, gl, gt, gr, gb);
        const MInt32 inO = OKELVORY_AndMask(O.left, O.top, O.right, O.bottom, labels, W, label);
        if (!crossF && crossO) {
          OKELVORY_SetRegionGrowLabel(e->hMemMgr, C, W, H, W, 1, labels, label, gl, gr, gt, gb);
          kept = false;
        } else if (crossF && crossO && oArea < (int64_t)kShareRatio * inF && oArea < (int64_t)kShareRatio * inO) {
          ok = 0;  // one region spans this face and another
        }
      }
      labels[i] = 1;
      kv::NextScanLabel(labels, W, H, W, &label);
      if (kept) {
        kMinX = std::min(kMinX, gl);
        kMaxX = std::max(kMaxX, gr);
        kMinY = std::min(kMinY, gt);
        kMaxY = std::max(kMaxY, gb);
      }
    }

  // Horizontal extent of what was kept, along the rows of the grown face.
  kMinX = rsRight;
  kMaxX = rsLeft;
  for (MInt32 y = std::max(Fp.top, 0); y < std::min(Fp.bottom, H); ++y) {
    const MUInt8* row = C + (ptrdiff_t)y * W;
    for (MInt32 x = sl; x < sr; ++x)
      if (row[x] >= 2) {
        kMinX = std::min(kMinX, x);
        break;
      }
    for (MInt32 x = sr - 1; x >= sl; --x)
      if (row[x] >= 2) {
        kMaxX = std::max(kMaxX, x);
        break;
      }
  }

  MInt32 ox = 0, oy = 0;
  if (e->ppBlockOffset && e->ppBlockOffset[frame]) {
    ox = e->ppBlockOffset[frame]->lGlobalX / s;
    oy = e->ppBlockOffset[frame]->lGlobalY / s;
  }
  if (NearUncovered(kMinX, kMaxX, rsLeft, rsRight, ox, W) || NearUncovered(kMinY, kMaxY, rsTop, rsBottom, oy, H))
    ok = 0;
  e->rcMask = MRECT{kMinX, kMinY, kMaxX, kMaxY};
  *pOk = ok;
  return MOK;
}

}  // extern "C"
