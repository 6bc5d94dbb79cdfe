// Replaceable regions: per person and frame, the full-size rectangle that a
// merge may replace, and whether the face may be taken from that frame.
//
// The frame's working image is warped onto the reference, the areas where
// the two differ are grouped into regions, and per person a rectangle is
// grown from the face boxes of both frames by a margin that the
// neighbouring persons bound, taking in the difference regions that reach
// into that margin.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/replace_regions.h"
#include "merror.h"
#include "okelvory_blend.h"
#include "okelvory_diffmap.h"
#include "okelvory_image.h"
#include "okelvory_segment.h"

namespace {

constexpr MInt32 kDiffThreshold = 15, kMinDiffArea = 50, kMinDiffSide = 5, kMergeGap = 3;

MRECT Bound(const OKELVORY_FACEREC& a, const OKELVORY_FACEREC& b, MInt32 dx, MInt32 dy) {
  MRECT r = a.rcFace, m = b.rcFace;
  OKELVORY_MoveRect(&m, OKELVORY_POINT{dx, dy});
  OKELVORY_Union(&r, &m);
  return r;
}

inline MInt32 Snap8(MInt32 v) { return (MInt32)((int64_t)v & ~int64_t{7}); }

}  // namespace

extern "C" {

MRESULT OKELVORY_GetFaceOutside(const OKELVORY_FACELIST* pRefList, const OKELVORY_FACELIST* pCurList, MInt32 lPerson,
                                MInt32 dx, MInt32 dy, MRECT* pFace, MRECT* pLimit) {
  if (!pRefList || !pCurList || !pFace || !pLimit || lPerson < 0) return MERR_INVALID_PARAM;
  const MInt32 n = std::min(pRefList->nFaceNum, pCurList->nFaceNum);
  if (lPerson >= n) return MERR_INVALID_PARAM;
  const MRECT F = Bound(pRefList->pFaceInfo[lPerson], pCurList->pFaceInfo[lPerson], dx, dy);
  const MInt32 w = F.right - F.left, h = F.bottom - F.top;
  const MRECT nearM = {F.left - w / 2, F.top - h, F.right + w / 2, F.bottom + h};
  MRECT farM = {F.left - 2 * w, F.top - 2 * w, F.right + 2 * w, F.bottom + 2 * w};
  for (MInt32 q = 0; q < n; ++q) {
    if (q == lPerson) continue;
    const MRECT C = Bound(pRefList->pFaceInfo[q], pCurList->pFaceInfo[q], dx, dy);
    if (C.right < F.left) farM.left = std::max(farM.left, C.left);
    else if (C.left > F.right) farM.right = std::min(farM.right, C.right);
    else if (C.bottom < F.top) farM.top = std::max(farM.top, C.top);
    else if (C.top > F.bottom) farM.bottom = std::min(farM.bottom, C.bottom);
  }
  *pFace = F;
  *pLimit = MRECT{std::min(nearM.left, farM.left), std::min(nearM.top, farM.top), std::max(nearM.right, farM.right),
                  std::max(nearM.bottom, farM.bottom)};
  return MOK;
}

MInt32 OKELVORYGetFrameDiffMap_Optimized(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, OKELVORYTRegionLabel* pState,
                                         const OSVL_OFFSCREEN* pCur, const OSVL_OFFSCREEN* pRef, MUInt8* pMap,
                                         const MInt32 offset[2]) {
  if (!pState || !pCur || !pRef || !pMap || !offset) return 0;
  const MInt32 w = pRef->width, h = pRef->height;
  const MInt32 mean = CalColorDiffMapBW_Pt_2threshold_OAP(pCur, pRef, pMap, w, offset[0], offset[1], kDiffThreshold);
  for (int k = 0; k < 2; ++k) Erode_OAP(pMap, w, w, h);
  for (int k = 0; k < 2; ++k) Dilate_OAP(pMap, w, w, h);
  const MInt32 labelled = OKELVORYTRegionLabel_RegionLabel(hMemMgr, arena, pState, pMap, 8, 255, 1);
  const MInt32 kept = labelled < 0 ? -1
                                   : OKELVORYSD_Filter_Size(hMemMgr, arena, pState, w * h, kMinDiffArea, kMinDiffSide,
                                                            std::max(w, h), 1);
  if (kept < 0) {
    // Out of scratch: the map stays as thresholded and the state says the
    // cleaning did not happen (its region count is -1), since the result
    // word carries the mean difference, not a code.
    pState->lRegionNum = -1;
    return mean;
  }
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x)
      pMap[(ptrdiff_t)y * w + x] =
          (pState->pLabelMap && y < pState->lHeight && x < pState->lWidth &&
           pState->pLabelMap[(ptrdiff_t)y * pState->lWidth + x])
              ? 255
              : 0;
  return mean;
}

MRESULT OKELVORYMergeRegion(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, OKELVORYTRegionLabel* pState, MUInt8*,
                            MInt32 lGrow, MInt32 lMinGap) {
  if (!pState || !pState->pRegion || pState->lRegionNum <= 0) return MOK;
  const MInt32 W = pState->lWidth, H = pState->lHeight;
  const MInt32 gap = std::max(2 * lGrow + 5, lMinGap);
  OKELVORY_REGION* r = pState->pRegion;
  const MInt32 n = std::min(pState->lRegionNum, pState->lMaxRegion);
  for (MInt32 i = 0; i < n; ++i) {
    if (r[i].lIndex == -1) continue;
    for (MInt32 j = 0; j < n; ++j) {
      if (j == i || r[j].lIndex == -1 || r[i].lIndex == -1) continue;
      const MInt32 wi = r[i].lRight - r[i].lLeft, hi = r[i].lBottom - r[i].lTop;
      const MInt32 wj = r[j].lRight - r[j].lLeft, hj = r[j].lBottom - r[j].lTop;
      const MInt32 bl = std::min(r[i].lLeft, r[j].lLeft), br = std::max(r[i].lRight, r[j].lRight);
      const MInt32 bt = std::min(r[i].lTop, r[j].lTop), bb = std::max(r[i].lBottom, r[j].lBottom);
      if (bb - bt < hi + hj + gap && br - bl < wi + wj + gap) {
        r[j].lLeft = std::max(bl, 0);
        r[j].lTop = std::max(bt, 0);
        r[j].lRight = std::min(br, W - 1);
        r[j].lBottom = std::min(bb, H - 1);
        r[i].lIndex = -1;
      }
    }
  }
  OKELVORYResetRegionLabel(hMemMgr, arena, pState);
  for (MInt32 k = 0; k < pState->lRegionNum; ++k) {
    r[k].lLeft = std::max(r[k].lLeft - lGrow, 0);
    r[k].lTop = std::max(r[k].lTop - lGrow, 0);
    r[k].lRight = std::min(r[k].lRight + lGrow, W - 1);
    r[k].lBottom = std::min(r[k].lBottom + lGrow, H - 1);
  }
  return MOK;
}

MRESULT OKELVORY_GetReplaceFaceTag(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock, MInt32, MInt32, MInt32 lFrame) {
  if (!hEngine || !pBlock || !pBlock->pArena) return MERR_INVALID_PARAM;
  for (MInt32 p = 0; p < hEngine->nPersonNum; ++p) {
    MRESULT rc = OKELVORY_IsFaceCanReplaced(hEngine, pBlock, pBlock->pArena, hEngine->nWorkWidth,
                                            hEngine->nWorkHeight, p, lFrame);
    if (rc != MOK) return rc;
  }
  return MOK;
}

MRESULT OKELVORY_GetRefCurAllRect(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock, MInt32 dx, MInt32 dy, MInt32,
                                  MInt32, MInt32 lFrame, MInt32 bProgress) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !pBlock || !pBlock->pWorkImg || !pBlock->pArena || lFrame < 0 || lFrame >= e->nImgNum ||
      !e->ppWorkImg || !e->ppWorkImg[lFrame] || !e->pImageFaceArrayInfo || !e->prcReplace)
    return MERR_INVALID_PARAM;
  const MInt32 s = e->nScale, W = e->nWorkWidth, H = e->nWorkHeight;
  OSVL_OFFSCREEN* work = e->ppWorkImg[lFrame];
  // From here on the frame's working image lies in the reference geometry.
  if (e->ppBlockOffset && e->ppBlockOffset[lFrame]) {
    OKELVORY_RotateBlend_optimized(e, e->ppBlockOffset[lFrame], work, pBlock->pWorkImg);
    OKELVORYCopyImage_OOD(work, pBlock->pWorkImg);
  }
  if (bProgress) kv::AddProgress(e, 2);
  MUInt8* map = pBlock->pArena;
  MMemSet(map, 0, (MUInt32)(W * H));
  const MInt32 zero[2] = {0, 0};
  OKELVORYGetFrameDiffMap_Optimized(e->hMemMgr, pBlock, &pBlock->tRegionLabel, work, e->ppWorkImg[e->nRefIndex], map,
                                    zero);
  if (bProgress) kv::AddProgress(e, 4);
  OKELVORYTRegionLabel_RegionLabel(e->hMemMgr, pBlock, &pBlock->tRegionLabel, map, 8, 255, 1);
  OKELVORYMergeRegion(e->hMemMgr, pBlock, &pBlock->tRegionLabel, map, 0, kMergeGap);
  if (bProgress) kv::AddProgress(e, 2);

  const OKELVORY_FACELIST& ref = e->pImageFaceArrayInfo->pImageFaceInfo[e->nRefIndex];
  const OKELVORY_FACELIST& cur = e->pImageFaceArrayInfo->pImageFaceInfo[lFrame];
  const OKELVORYTRegionLabel& st = pBlock->tRegionLabel;
  for (MInt32 p = 0; p < e->nPersonNum; ++p) {
    MRECT F, L;
    if (OKELVORY_GetFaceOutside(&ref, &cur, p, dx, dy, &F, &L) != MOK) continue;
    MRECT Q = F;
    for (MInt32 k = 0; k < st.lRegionNum && st.pRegion; ++k) {
      const OKELVORY_REGION& g = st.pRegion[k];
      const MRECT G = {g.lLeft * s, g.lTop * s, g.lRight * s, g.lBottom * s};
      MInt32 crossed = 0;
      OKELVORY_IsCrossed(nullptr, G.left, G.top, G.right, G.bottom, L.left, L.top, L.right, L.bottom, 0, &crossed);
      if (crossed) {
        OKELVORY_Union(&Q, &L);
        OKELVORY_Union(&Q, &G);
      }
    }
    OKELVORY_ShrinkRect(&Q, -8 * s);
    OKELVORY_Union(&Q, &L);
    Q = MRECT{Snap8(Q.left - 1), Snap8(Q.top - 1), Snap8(Q.right + 1), Snap8(Q.bottom + 1)};
    Q.left = std::max(Q.left, 0);
    Q.top = std::max(Q.top, 0);
    Q.right = std::min(Q.right, e->nWidth);
    Q.bottom = std::min(Q.bottom, e->nHeight);
    e->prcReplace[(int64_t)lFrame * e->nPersonNum + p] = Q;
  }
  MRESULT rc = OKELVORY_GetReplaceFaceTag(e, pBlock, dx, dy, lFrame);
  if (bProgress) kv::AddProgress(e, 2);
  return rc;
}

MRESULT OKELVORY_FaceFromImage(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock, MInt32 lFrame, MInt32 bProgress) {
  if (!hEngine || lFrame < 0 || lFrame >= hEngine->nImgNum) return MERR_INVALID_PARAM;
  MInt32 dx = 0, dy = 0, wx = 0, wy = 0;
  if (hEngine->ppBlockOffset && hEngine->ppBlockOffset[lFrame]) {
    const OKELVORY_BLOCKOFFSET* r = hEngine->ppBlockOffset[lFrame];
    dx = r->lGlobalX;
    dy = r->lGlobalY;
    wx = r->lWorkGlobalX;
    wy = r->lWorkGlobalY;
  }
  return OKELVORY_GetRefCurAllRect(hEngine, pBlock, dx, dy, wx, wy, lFrame, bProgress);
}

MInt32 OKELVORYGetCopyRect(MRECT* pRect, MInt32 width, MInt32 height, MRECT* pOut, const MInt32 offset[2],
                          MInt32 padX, MInt32 padY) {
  if (!pRect || !pOut || !offset) return MERR_INVALID_PARAM;
  MRECT r = {std::max(pRect->left - padX, 0), std::max(pRect->top - padY, 0), std::min(pRect->right + padX, width),
             std::min(pRect->bottom + padY, height)};
  MRECT o = r;
  OKELVORY_MoveRect(&o, OKELVORY_POINT{-offset[0], -offset[1]});
  *pRect = r;
  *pOut = o;
  if (o.right < 2) return -1;
  if (o.left >= width - 2) return -2;
  if (o.bottom < 2) return -4;
  if (o.top >= height - 2) return -3;
  // Clip the moved rectangle and move the matching sides of the other, so
  // that both keep one size.
  if (o.left < 0) { r.left -= o.left; o.left = 0; }
  if (o.top < 0) { r.top -= o.top; o.top = 0; }
  if (o.right > width) { r.right -= o.right - width; o.right = width; }
  if (o.bottom > height) { r.bottom -= o.bottom - height; o.bottom = height; }
  *pRect = r;
  *pOut = o;
  return MOK;
}

MRESULT OKELVORY_RegionColorDiffMap(MHandle hMemMgr, const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB, MUInt8* pOut,
                                    const OKELVORYTRegionLabel* pRegions, const MInt32 offset[2], MInt32 lLast) {
  if (!pA || !pB || !pOut || !pRegions || !offset) return MERR_INVALID_PARAM;
  const MInt32 w = pA->width, h = pA->height;
  if (w <= 0 || h <= 0 || pB->width != w || pB->height != h) return MERR_INVALID_PARAM;
  OKELVORYTRegionLabel st = {};
  if (OKELVORYTRegionLabel_Init(hMemMgr, &st, 0, 0, w, h, w, h, 500) != MOK) return MERR_NO_MEMORY;
  auto* map = kv::AllocArray<MUInt8>(hMemMgr, (int64_t)w * h);
  if (!map) {
    OKELVORYTRegionLabel_Clear(hMemMgr, &st);
    return MERR_NO_MEMORY;
  }
  for (MInt32 k = 0; k < pRegions->lRegionNum && pRegions->pRegion; ++k) {
    const OKELVORY_REGION& g = pRegions->pRegion[k];
    MRECT ra, rb;
    CreateCompareRect_OAP(w, h, offset, (g.lLeft + g.lRight) >> 1, (g.lTop + g.lBottom) >> 1,
                          g.lRight - g.lLeft + 40, g.lBottom - g.lTop + 40, &ra, &rb, 0);
    MMemSet(map, 0, (MUInt32)(w * h));
    CalColorDiffMap_OAP(pA, pB, map, w, &ra, &rb, 10, lLast);
    OKELVORYTRegionLabel_RegionLabel(hMemMgr, nullptr, &st, map, 4, 255, 1);
    OKELVORYSD_Filter_Size(hMemMgr, nullptr, &st, w * h, 50, 10, w, 1);
    for (MInt32 i = 0; i < w * h && st.pLabelMap; ++i)
      if (st.pLabelMap[i]) pOut[i] = 255;
  }
  kv::FreePtr(hMemMgr, map);
  OKELVORYTRegionLabel_Clear(hMemMgr, &st);
  return MOK;
}

MRESULT OKELVORY_ThreadFaceFromeImage(OKELVORY_FACETHREADPARAM* pParam) {
  if (!pParam) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = pParam->engine;
  const OKELVORY_IMGARRAY* a = pParam->frames;
  MRESULT rc = MOK;
  if (!e || !a || !a->pImg || !pParam->block) rc = MERR_INVALID_PARAM;
  for (MInt32 f = 0; rc == MOK && f < e->nAlignSplit && f < a->nImgNum && f < e->nImgNum; ++f) {
    if (f == e->nRefIndex || !a->pImg[f]) continue;
    rc = OKELVORY_FaceFromImage(e, pParam->block, f, 0);
  }
  pParam->result = rc;
  pParam->done.store(1, std::memory_order_release);
  if (pParam->event) ohgrMEventSignal(pParam->event);
  return rc;
}

MRESULT OKELVORY_CalFaceReplacedInfoFromImage(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                              MInt32 lRefIndex, OKELVORY_FACEINFO*, MInt32) {
  if (!hEngine || !pImgArray || !pImgArray->pImg) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  const MInt32 frames = std::min(pImgArray->nImgNum, e->nImgNum);
  auto done = [&](MInt32 f) { return f == lRefIndex || !pImgArray->pImg[f]; };
  OKELVORY_MEMBLOCK block;
  MRESULT rc = OKELVORY_CreateMemBlock(e, &block);
  if (rc != MOK) {
    OKELVORY_FreeMemBlock(e, &block);
    return rc;
  }
  // The worker, when it has frames and can have a block of its own and a
  // thread; otherwise the calling thread does every frame.
  OKELVORY_MEMBLOCK workerBlock = {};
  OKELVORY_FACETHREADPARAM prm;
  prm.engine = e;
  prm.frames = pImgArray;
  prm.block = &workerBlock;
  prm.event = nullptr;
  prm.done.store(0);
  prm.result = MOK;
  bool workerNeeded = false;
  for (MInt32 f = 0; f < e->nAlignSplit && f < frames; ++f) workerNeeded |= !done(f);
  OHGR_THREAD thread = 0;
  if (workerNeeded && OKELVORY_CreateMemBlock(e, &workerBlock) == MOK && (prm.event = ohgrMEventCreate(0, 0)))
    thread = ohgrMThreadCreate(
        [](void* p) -> void* {
          OKELVORY_ThreadFaceFromeImage(static_cast<OKELVORY_FACETHREADPARAM*>(p));
          return nullptr;
        },
        &prm);
  for (MInt32 f = thread ? e->nAlignSplit : 0; f < frames; ++f) {
    if (done(f)) continue;
    rc = OKELVORY_FaceFromImage(e, &block, f, 1);
    if (rc != MOK) break;
  }
  if (thread) {
    while (!prm.done.load(std::memory_order_acquire)) ohgrMEventWait(prm.event, -1);
    ohgrMThreadDestory(thread);
  }
  if (prm.event) ohgrMEventDestroy(0, prm.event);
  OKELVORY_FreeMemBlock(e, &workerBlock);
  OKELVORY_FreeMemBlock(e, &block);
  return rc;
}

}  // extern "C"
