// Operations on persons offered to callers that edit them; the analysis
// itself does not use them.
//
// Moving filled-in faces between two frames' coordinates, starting the
// candidate lists with arrays of their own, and narrowing the candidates
// to the frames whose replaceable region keeps clear of the picture's
// border.  A filled-in face is one whose origin word is 0x10000 or more
// (copied from the reference, not detected in its frame); found faces
// never move here.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "merror.h"
#include "okelvory_image.h"

using kv::AllocArray;
using kv::FreePtr;

namespace {

void GlobalOffset(const OKELVORY_ENGINE* e, MInt32 frame, MInt32* dx, MInt32* dy) {
  *dx = *dy = 0;
  if (e->ppBlockOffset && e->ppBlockOffset[frame]) {
    *dx = e->ppBlockOffset[frame]->lGlobalX;
    *dy = e->ppBlockOffset[frame]->lGlobalY;
  }
}

void MoveFilled(OKELVORY_FACELIST* l, MInt32 dx, MInt32 dy) {
  for (MInt32 k = 0; k < l->nFaceNum; ++k)
    if (!kv::IsFound(l->pFaceInfo[k])) OKELVORY_MoveRect(&l->pFaceInfo[k].rcFace, OKELVORY_POINT{dx, dy});
}

// Removes candidate k of a person, the later ones moving up; the selected
// candidate keeps naming the same face (the reference slot 0 when it was
// the removed one).
void RemoveCandidate(OKELVORY_REPLACEFACEINFO& r, MInt32 k) {
  for (MInt32 j = k; j + 1 < r.nFaceNum; ++j) {
    r.pReplaceFaceInfo[j] = r.pReplaceFaceInfo[j + 1];
    r.pReplaceFaceImageIndex[j] = r.pReplaceFaceImageIndex[j + 1];
  }
  r.nFaceNum -= 1;
  if (r.nSelected == k) r.nSelected = 0;
  else if (r.nSelected > k) r.nSelected -= 1;
  r.nSelected = std::max(0, std::min(r.nSelected, r.nFaceNum - 1));
}

}  // namespace

extern "C" {

MRESULT OKELVORY_MoveFaceRectByAlignment(OKELVORY_ENGINE* hEngine, OKELVORY_FACELIST* pList0, MInt32 lFrame0,
                                         OKELVORY_FACELIST* pList1, MInt32 lFrame1, MInt32 dx, MInt32 dy) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !pList0 || !pList1 || lFrame0 < 0 || lFrame0 >= e->nImgNum || lFrame1 < 0 || lFrame1 >= e->nImgNum)
    return MERR_INVALID_PARAM;
  if ((pList0->nFaceNum > 0 && !pList0->pFaceInfo) || (pList1->nFaceNum > 0 && !pList1->pFaceInfo))
    return MERR_INVALID_PARAM;
  MInt32 x0, y0, x1, y1;
  GlobalOffset(e, lFrame0, &x0, &y0);
  GlobalOffset(e, lFrame1, &x1, &y1);
  // (x, y) of frame f lies at (x + gx_f, y + gy_f) in the reference.
  MoveFilled(pList0, x0 - x1 + dx, y0 - y1 + dy);
  if (pList1 != pList0) MoveFilled(pList1, x1 - x0 - dx, y1 - y0 - dy);
  return MOK;
}

MRESULT OKELVORY_FirstReplaceRefDetected(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                         MInt32 lRefIndex, const OKELVORY_FACEINFO* pTable) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !e->pReplaceInfo || !e->pReplaceInfo->pReplaceFaceInfo || !pTable || !pTable->pImageFaceInfo)
    return MERR_INVALID_PARAM;
  if (lRefIndex < 0 || lRefIndex >= pTable->nImgNum) return MERR_INVALID_PARAM;
  OKELVORY_REPLACEMULTIFACEINFO* c = e->pReplaceInfo;
  // The container's records are the ones there are: no more persons.
  const MInt32 persons = std::min(e->nPersonNum, pTable->pImageFaceInfo[lRefIndex].nFaceNum);
  if (persons > c->nFaceNum) return MERR_INVALID_PARAM;
  for (MInt32 p = 0; p < persons; ++p) {
    OKELVORY_REPLACEFACEINFO& r = c->pReplaceFaceInfo[p];
    auto* faces = AllocArray<OKELVORY_FACEREC>(e->hMemMgr, std::max(e->nImgNum, 1));
    auto* frames = AllocArray<MInt32>(e->hMemMgr, std::max(e->nImgNum, 1));
    if (!faces || !frames) {
      FreePtr(e->hMemMgr, faces);
      FreePtr(e->hMemMgr, frames);
      return MERR_NO_MEMORY;
    }
    FreePtr(e->hMemMgr, r.pReplaceFaceInfo);
    FreePtr(e->hMemMgr, r.pReplaceFaceImageIndex);
    r.pReplaceFaceInfo = faces;
    r.pReplaceFaceImageIndex = frames;
  }
  return OKELVORY_FirstReplaceRef(e, pImgArray, lRefIndex, pTable);
}

MRESULT ResetReplaceFaceInfo(OKELVORY_ENGINE* hEngine, const OSVL_OFFSCREEN* pImg) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !pImg || !e->prcReplace || !e->pReplaceInfo || !e->pReplaceInfo->pReplaceFaceInfo)
    return MERR_INVALID_PARAM;
  const MInt32 m = 30 * e->nScale, W = pImg->width, H = pImg->height;
  const MInt32 persons = std::min(e->pReplaceInfo->nFaceNum, e->nPersonNum);
  for (MInt32 p = 0; p < persons; ++p) {
    OKELVORY_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[p];
    for (MInt32 f = 0; f < e->nImgNum; ++f) {
      if (f == e->nRefIndex) continue;
      const MRECT& q = e->prcReplace[(int64_t)f * e->nPersonNum + p];
      // Slot f of the candidate array has room: the arrays hold nImgNum.
      r.pReplaceFaceInfo[f].rcFace = q;
      if (r.nFaceNum < 1 || !(q.left < m || q.top < m || q.right > W - m || q.bottom > H - m)) continue;
      MInt32 k = 0;
      for (MInt32 j = 0; j < r.nFaceNum; ++j)
        if (r.pReplaceFaceImageIndex[j] == f) {
          k = j;
          break;
        }
      RemoveCandidate(r, k);
    }
  }
  return MOK;
}

}  // extern "C"
