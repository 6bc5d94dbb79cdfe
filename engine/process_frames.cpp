// The analysis call: from the frames of one burst, the reference index and
// the per-frame face lists, everything the merges need.
//
// First call on a handle: working set and reference registration; every
// call: face blur (once per handle), alignment on two threads, persons,
// per-person tables, replaceable regions (on two threads) and candidates.
// Progress runs from 0 to 100, monotonic.
#include <algorithm>

#include "engine/engine_internal.h"
#include "engine/engine_steps.h"
#include "engine/replace_regions.h"
#include "merror.h"

namespace {

// Every frame must be there with the reference's size and format: the
// working set is made from the first and every later step reads them all.
MRESULT CheckFrames(const OKELVORY_IMGARRAY* a, MInt32 ref) {
  if (!a->pImg || !a->pImg[0]) return MERR_INVALID_PARAM;
  if (ref < 0 || ref >= a->nImgNum) return MERR_INVALID_PARAM;
  const OSVL_OFFSCREEN* r = a->pImg[ref];
  if (!r) return MERR_INVALID_PARAM;
  if (r->format != 0x601 && r->format != 0x603 && r->format != 0x801 && r->format != 0x802) return MERR_UNSUPPORTED;
  if (r->width < 2 || r->height < 2) return MERR_INVALID_PARAM;
  for (MInt32 i = 0; i < a->nImgNum; ++i) {
    const OSVL_OFFSCREEN* f = a->pImg[i];
    if (!f || f->width != r->width || f->height != r->height || f->format != r->format) return MERR_INVALID_PARAM;
  }
  return MOK;
}

bool FaceTableFits(const OKELVORY_FACEINFO* t, MInt32 frames) {
  if (!t || !t->pImageFaceInfo || t->nImgNum < frames) return false;
  for (MInt32 i = 0; i < frames; ++i)
    if (t->pImageFaceInfo[i].nFaceNum < 0 || (t->pImageFaceInfo[i].nFaceNum > 0 && !t->pImageFaceInfo[i].pFaceInfo))
      return false;
  return true;
}

MRESULT SingleFrame(OKELVORY_ENGINE* e, OKELVORY_FACEINFO* info, MInt32 maxPerson) {
  MHandle mm = e->hMemMgr;
  const OKELVORY_FACELIST& l = info->pImageFaceInfo[0];
  e->nImgNum = 1;
  e->nRefIndex = 0;
  e->nPersonNum = std::min(l.nFaceNum, maxPerson);
  if (!e->pReplaceInfo) {
    e->pReplaceInfo = kv::AllocArray<OKELVORY_REPLACEMULTIFACEINFO>(mm, 1);
    if (!e->pReplaceInfo) return MERR_NO_MEMORY;
  }
  // Sized for this call's persons, whatever an earlier call made.
  kv::FreePtr(mm, e->pChosenFrame);
  e->pChosenFrame = kv::AllocArray<MInt32>(mm, std::max(e->nPersonNum, 1));
  if (!e->pChosenFrame) return MERR_NO_MEMORY;
  OKELVORY_FreeReplaceFaceInfo(e, e->pReplaceInfo);
  MRESULT rc = OKELVORY_CreateReplaceFaceInfo(e, e->pReplaceInfo, 1, e->nPersonNum);
  if (rc != MOK) return rc;
  for (MInt32 p = 0; p < e->nPersonNum; ++p) {
    e->pChosenFrame[p] = -1;
    OKELVORY_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[p];
    r.tRefFace = r.tCurFace = l.pFaceInfo[p];
    r.pReplaceFaceInfo[0] = l.pFaceInfo[p];
    r.pReplaceFaceImageIndex[0] = 0;
    r.nFaceNum = 1;
    r.nSelected = 0;
  }
  return MOK;
}

}  // namespace

extern "C" {

MRESULT OKELVORY_ProcessFrames(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray, MInt32 lRefIndex,
                               OKELVORY_FACEINFO* pFaceInfo, MInt32 lMaxPerson) {
  if (!hEngine || !pImgArray) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  if (pImgArray->nImgNum < 1) return MOK;
  if (!pImgArray->pImg || !pImgArray->pImg[0]) return MERR_INVALID_PARAM;
  // A person limit below 1 would never end the pruning.
  if (lMaxPerson < 1) return MERR_INVALID_PARAM;
  MRESULT rc = CheckFrames(pImgArray, lRefIndex);
  if (rc != MOK) return rc;
  if (!FaceTableFits(pFaceInfo, pImgArray->nImgNum)) return MERR_INVALID_PARAM;
  // A prepared handle serves the burst it was prepared for.
  if (e->bPrepared && (pImgArray->nImgNum != e->nImgNum || pImgArray->pImg[lRefIndex]->width != e->nWidth ||
                       pImgArray->pImg[lRefIndex]->height != e->nHeight || lRefIndex != e->nRefIndex))
    return MERR_INVALID_PARAM;

  if (pImgArray->nImgNum == 1) return SingleFrame(e, pFaceInfo, lMaxPerson);

  if (!e->bPrepared) {
    e->lProgress = 0;
    kv::ReportProgress(e);
    e->bResultInit = 0;
    e->nMaxPerson = lMaxPerson;
    e->nImgNum = pImgArray->nImgNum;
    e->nRefIndex = lRefIndex;
    const OSVL_OFFSCREEN* ref = pImgArray->pImg[lRefIndex];
    e->nScale = OKELVORY_GetWholeSmallRatio(e, pImgArray);
    e->nWidth = ref->width;
    e->nHeight = ref->height;
    e->dwPixelFormat = ref->format;
    rc = OKELVORY_CreateVorlethaneForImage(e, pImgArray);
    if (rc != MOK) return rc;
    rc = OKELVORY_InitVORLETHANEFromImage(e, ref, nullptr);
    if (rc != MOK) {
      kv::FreeWorkingSet(e);  // the next call prepares again from nothing
      return rc;
    }
    kv::AddProgress(e, 1);
    e->bPrepared = 1;
  } else {
    e->nMaxPerson = lMaxPerson;
  }
  // A new analysis forgets every earlier choice, so the next merge starts
  // again from the reference frame rather than from a picture that still
  // shows faces the new records no longer name.
  e->bResultInit = 0;

  e->nAlignSplit = (e->nImgNum + 1) / 2;
  if (lRefIndex >= e->nAlignSplit) e->nAlignSplit -= 1;

  rc = OKELVORY_GetFaceBlurInfo(e, pImgArray, pFaceInfo);
  if (rc != MOK) return rc;
  OKELVORY_CalAlignmentInfoFromImage(e, pImgArray, lRefIndex, pFaceInfo, lMaxPerson);
  rc = OKELVORY_ProcessFaceInfo(e, pImgArray, lRefIndex, pFaceInfo);
  if (rc != MOK) return rc;
  rc = OKELVORY_CreateVorlethaneForFace(e);
  if (rc != MOK) return rc;
  OKELVORY_CalFaceReplacedInfoFromImage(e, pImgArray, lRefIndex, pFaceInfo, lMaxPerson);
  for (MInt32 f = 0; f < e->nImgNum; ++f)
    if (f != lRefIndex) OKELVORY_GetRefReplaceFace(e, f);
  if (e->nPersonNum == 1) {
    const OKELVORY_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[0];
    if (r.nFaceNum > 0) e->pChosenFrame[0] = r.pReplaceFaceImageIndex[r.nSelected];
  }
  kv::FinishProgress(e);
  return MOK;
}

}  // extern "C"
