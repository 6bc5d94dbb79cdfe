// Replaceable regions per frame (exported steps of the analysis).
#ifndef KV_ENGINE_REPLACE_REGIONS_H
#define KV_ENGINE_REPLACE_REGIONS_H

#include <atomic>

#include "okelvory_engine.h"
#include "okelvory_image.h"

/* Parameters of the region step's worker: the frames below nAlignSplit go
 * to it, with a scratch block of its own; done is set to 1 as its last
 * action, result holds the code of its first failing frame (or 0). */
struct OKELVORY_FACETHREADPARAM {
  OKELVORY_ENGINE* engine;
  const OKELVORY_IMGARRAY* frames;
  OKELVORY_MEMBLOCK* block;
  OHGR_EVENT event;
  std::atomic<MInt32> done;
  MRESULT result;
};

extern "C" {
MRESULT OKELVORY_GetFaceOutside(const OKELVORY_FACELIST* pRefList, const OKELVORY_FACELIST* pCurList, MInt32 lPerson,
                                MInt32 dx, MInt32 dy, MRECT* pFace, MRECT* pLimit);
/* The cleaned difference map; returns the mean luma difference.  When the
 * labelling or the size filter runs out of scratch, pMap is left as
 * thresholded and pState->lRegionNum is -1. */
MInt32 OKELVORYGetFrameDiffMap_Optimized(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, OKELVORYTRegionLabel* pState,
                                         const OSVL_OFFSCREEN* pCur, const OSVL_OFFSCREEN* pRef, MUInt8* pMap,
                                         const MInt32 offset[2]);
MRESULT OKELVORYMergeRegion(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, OKELVORYTRegionLabel* pState, MUInt8* pMap,
                            MInt32 lGrow, MInt32 lMinGap);
MRESULT OKELVORY_GetReplaceFaceTag(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock, MInt32 dx, MInt32 dy,
                                   MInt32 lFrame);
MRESULT OKELVORY_GetRefCurAllRect(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock, MInt32 dx, MInt32 dy,
                                  MInt32 lWorkDx, MInt32 lWorkDy, MInt32 lFrame, MInt32 bProgress);
MRESULT OKELVORY_FaceFromImage(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock, MInt32 lFrame, MInt32 bProgress);
/* Grows pRect by the pads and clips it; pOut = it moved by minus the
 * offset.  -1, -2, -4, -3 when pOut leaves the image on the left, right,
 * top or bottom by its last two pixels; else both are clipped to one size. */
MInt32 OKELVORYGetCopyRect(MRECT* pRect, MInt32 width, MInt32 height, MRECT* pOut, const MInt32 offset[2],
                          MInt32 padX, MInt32 padY);
/* Refines difference regions by colour: per region a colour map around it,
 * labelled 4-connected and filtered; every kept pixel of pOut becomes 255. */
MRESULT OKELVORY_RegionColorDiffMap(MHandle hMemMgr, const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB, MUInt8* pOut,
                                    const OKELVORYTRegionLabel* pRegions, const MInt32 offset[2], MInt32 lLast);
/* The worker's body: the replaceable regions of every frame below
 * nAlignSplit that is not the reference and has a frame, without progress,
 * in the parameter's scratch block; stops at the first failure. */
MRESULT OKELVORY_ThreadFaceFromeImage(OKELVORY_FACETHREADPARAM* pParam);
/* Every frame but the reference: the frames below nAlignSplit on a worker
 * thread, the others on the calling thread, each with a scratch block of
 * its own (the calling thread does them all when the worker cannot start).
 * The records each frame writes are its own, so the result is the same on
 * one thread or two.  Returns the calling thread's first failure. */
MRESULT OKELVORY_CalFaceReplacedInfoFromImage(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                              MInt32 lRefIndex, OKELVORY_FACEINFO* pFaceInfo, MInt32 lMaxPerson);
}

#endif
