// Replaceable regions per frame (exported steps of the analysis).
#ifndef KV_ENGINE_REPLACE_REGIONS_H
#define KV_ENGINE_REPLACE_REGIONS_H

#include "okelvory_engine.h"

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
MRESULT OKELVORY_CalFaceReplacedInfoFromImage(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                              MInt32 lRefIndex, OKELVORY_FACEINFO* pFaceInfo, MInt32 lMaxPerson);
}

#endif
