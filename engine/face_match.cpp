// Persons and cross-frame face matching.
//
// A person is a face of the reference frame followed through the burst.
// The faces of every other frame are matched to the persons by a mutual
// best overlap (a frame face must pick the person that picks it), a person
// a frame lacks gets a face filled in from the reference, persons seen only
// once are dropped, and the engine's face table ends with one entry per
// person in every frame.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "merror.h"
#include "okelvory_image.h"

using kv::AllocArray;
using kv::FreePtr;

namespace {

// Scratch of one person formation: flags and lists of the table's capacity.
struct MatchScratch {
  MHandle mm;
  MInt32 cap;
  MInt32 *personTaken = nullptr, *faceTaken = nullptr, *tmp = nullptr;
  OKELVORY_FACEREC *P = nullptr, *U = nullptr, *frameFaces = nullptr;
  explicit MatchScratch(MHandle h, MInt32 c) : mm(h), cap(c) {}
  bool Alloc() {
    personTaken = AllocArray<MInt32>(mm, cap);
    faceTaken = AllocArray<MInt32>(mm, cap);
    tmp = AllocArray<MInt32>(mm, cap);
    P = AllocArray<OKELVORY_FACEREC>(mm, cap);
    U = AllocArray<OKELVORY_FACEREC>(mm, cap);
    frameFaces = AllocArray<OKELVORY_FACEREC>(mm, cap);
    return personTaken && faceTaken && tmp && P && U && frameFaces;
  }
  ~MatchScratch() {
    FreePtr(mm, personTaken);
    FreePtr(mm, faceTaken);
    FreePtr(mm, tmp);
    FreePtr(mm, P);
    FreePtr(mm, U);
    FreePtr(mm, frameFaces);
  }
};

OKELVORY_FACEREC Moved(OKELVORY_FACEREC f, MInt32 dx, MInt32 dy) {
  OKELVORY_MoveRect(&f.rcFace, OKELVORY_POINT{dx, dy});
  return f;
}

void GlobalOffset(const OKELVORY_ENGINE* e, MInt32 frame, MInt32* dx, MInt32* dy) {
  *dx = *dy = 0;
  if (e->ppBlockOffset && frame >= 0 && frame < e->nImgNum && e->ppBlockOffset[frame]) {
    *dx = e->ppBlockOffset[frame]->lGlobalX;
    *dy = e->ppBlockOffset[frame]->lGlobalY;
  }
}

// Matches the caller's faces of frame i to the persons; writes entry k of
// the engine's reference list and of list i for every person k.  A person
// left unmatched gets P[k] moved into frame i, marked as filled in from
// frame fill.
void MatchFace(OKELVORY_ENGINE* e, MatchScratch& s, MInt32 n, const OKELVORY_FACELIST& frame, MInt32 i,
               MInt32 fill) {
  OKELVORY_FACELIST& refList = e->pImageFaceArrayInfo->pImageFaceInfo[e->nRefIndex];
  OKELVORY_FACELIST& out = e->pImageFaceArrayInfo->pImageFaceInfo[i];
  MInt32 dx, dy;
  GlobalOffset(e, i, &dx, &dy);
  const MInt32 m = std::min(frame.pFaceInfo ? frame.nFaceNum : 0, s.cap);
  OKELVORY_FACELIST frameList = {frame.pFaceInfo, m};
  OKELVORY_FACELIST persons = {s.U, n};
  for (MInt32 k = 0; k < n; ++k) s.personTaken[k] = 0;
  for (MInt32 j = 0; j < m; ++j) s.faceTaken[j] = 0;
  for (MInt32 k = 0; k < n; ++k) {
    bool matched = false;
    // Each search marks its own scratch copy of the flags, so a search
    // never changes what the next one may take.
    std::copy(s.faceTaken, s.faceTaken + m, s.tmp);
    MInt32 j = -1;
    OKELVORY_FindBestMatchFace(&s.U[k], &frameList, s.tmp, &j, dx, dy);
    if (j >= 0 && !s.faceTaken[j]) {
      std::copy(s.personTaken, s.personTaken + n, s.tmp);
      MInt32 back = -1;
      OKELVORY_FindBestMatchFace(&frame.pFaceInfo[j], &persons, s.tmp, &back, -dx, -dy);
      if (back == k) {
        s.personTaken[k] = 1;
        s.faceTaken[j] = 1;
        refList.pFaceInfo[k] = s.P[k];
        out.pFaceInfo[k] = frame.pFaceInfo[j];
        matched = true;
      }
    }
    if (!matched) {
      refList.pFaceInfo[k] = s.P[k];
      OKELVORY_FACEREC filled = Moved(s.P[k], -dx, -dy);
      filled.dwOriginBlur = (MUInt32)fill << 16;
      out.pFaceInfo[k] = filled;
    }
  }
  refList.nFaceNum = n;
  out.nFaceNum = n;
}

// Removes the persons whose flag is 0 from every list (later entries move up).
void RemovePersons(OKELVORY_FACEINFO* t, const MInt32* keep, MInt32 n) {
  for (MInt32 f = 0; f < t->nImgNum; ++f) {
    OKELVORY_FACELIST& l = t->pImageFaceInfo[f];
    MInt32 w = 0;
    for (MInt32 k = 0; k < n && k < l.nFaceNum; ++k)
      if (keep[k]) l.pFaceInfo[w++] = l.pFaceInfo[k];
    l.nFaceNum = w;
  }
}

}  // namespace

extern "C" {

void OKELVORY_IsCrossed(MRECT* pOut, MInt32 al, MInt32 at, MInt32 ar, MInt32 ab, MInt32 bl, MInt32 bt,
                        MInt32 br, MInt32 bb, MInt32 lTol, MInt32* pbCrossed) {
  // 64-bit so that far-apart or huge boxes cannot overflow the sums.
  bool v = (int64_t)std::max(ab, bb) - std::min(at, bt) < (int64_t)ab - at + ((int64_t)bb - bt) + lTol;
  bool h = (int64_t)std::max(ar, br) - std::min(al, bl) < (int64_t)ar - al + ((int64_t)br - bl) + lTol;
  bool crossed = v && h;
  if (pbCrossed) *pbCrossed = crossed ? 1 : 0;
  if (pOut) {
    if (crossed)
      *pOut = MRECT{std::min(al, bl), std::min(at, bt), std::max(ar, br), std::max(ab, bb)};
    else
      *pOut = MRECT{bl, bt, br, bb};
  }
}

void OKELVORY_GetZeroAngleRect(MRECT* pOut, const OKELVORY_FACEREC* pFace) {
  if (!pOut || !pFace) return;
  *pOut = pFace->rcFace;
  MInt32 w = pOut->right - pOut->left;
  if (pFace->lOrient == 5) OKELVORY_MoveRect(pOut, OKELVORY_POINT{w / 2, -(w / 4)});
  else if (pFace->lOrient == 12) OKELVORY_MoveRect(pOut, OKELVORY_POINT{-(w / 2), -(w / 4)});
}

MInt32 OKELVORY_Area(const MRECT* a, const MRECT* b, MInt32 dx, MInt32 dy) {
  if (!a || !b) return 0;
  int64_t l = std::max<int64_t>(a->left, (int64_t)b->left + dx);
  int64_t r = std::min<int64_t>(a->right, (int64_t)b->right + dx);
  int64_t t = std::max<int64_t>(a->top, (int64_t)b->top + dy);
  int64_t bo = std::min<int64_t>(a->bottom, (int64_t)b->bottom + dy);
  if (r <= l || bo <= t) return 0;
  int64_t area = (r - l) * (bo - t);
  return area > 0x7FFFFFFF ? 0x7FFFFFFF : (MInt32)area;
}

MInt32 OKELVORY_FaceArea(const OKELVORY_FACEREC* a, const OKELVORY_FACEREC* b, MInt32 dx, MInt32 dy) {
  if (!a || !b) return 0;
  MRECT ra, rb;
  OKELVORY_GetZeroAngleRect(&ra, a);
  OKELVORY_GetZeroAngleRect(&rb, b);
  return OKELVORY_Area(&ra, &rb, dx, dy);
}

MInt32 OKELVOR_IsFaceDetected(const OKELVORY_FACEREC* pFace) { return pFace && kv::IsFound(*pFace) ? 1 : 0; }

MRESULT OKELVORY_FindBestMatchFace(const OKELVORY_FACEREC* pBox, const OKELVORY_FACELIST* pList, MInt32* pTaken,
                                   MInt32* plBest, MInt32 dx, MInt32 dy) {
  if (plBest) *plBest = -1;
  if (!pBox || !pList || !pTaken || !plBest || !pList->pFaceInfo) return MOK;
  const MRECT& B = pBox->rcFace;
  const MInt32 tol = (B.right - B.left) / 2;
  MInt32 best = -1, bestArea = 0;
  for (MInt32 j = 0; j < pList->nFaceNum; ++j) {
    if (pTaken[j] == 1) continue;
    const MRECT& F = pList->pFaceInfo[j].rcFace;
    MInt32 crossed = 0;
    OKELVORY_IsCrossed(nullptr, B.left, B.top, B.right, B.bottom, F.left, F.top, F.right, F.bottom, tol, &crossed);
    if (!crossed) continue;
    MInt32 area = OKELVORY_FaceArea(pBox, &pList->pFaceInfo[j], dx, dy);
    if (best < 0 || area > bestArea) {
      if (best >= 0) pTaken[best] = 0;
      pTaken[j] = 1;
      best = j;
      bestArea = area;
    }
  }
  *plBest = best;
  return MOK;
}

MRESULT OKELVORY_FaceCopy(OKELVORY_ENGINE* hEngine, const OKELVORY_FACEINFO* pFaceInfo) {
  if (!hEngine || !pFaceInfo || !pFaceInfo->pImageFaceInfo) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  MHandle mm = e->hMemMgr;
  const MInt32 frames = e->nImgNum, ref = e->nRefIndex;
  if (frames < 1 || pFaceInfo->nImgNum < frames || ref < 0 || ref >= frames) return MERR_INVALID_PARAM;
  MInt32 largest = 0;
  for (MInt32 f = 0; f < frames; ++f)
    largest = std::max(largest, pFaceInfo->pImageFaceInfo[f].pFaceInfo ? pFaceInfo->pImageFaceInfo[f].nFaceNum : 0);
  const int64_t cap64 = (int64_t)frames * std::max(largest, e->nMaxPerson);
  if (cap64 > 1 << 20) return MERR_INVALID_PARAM;
  const MInt32 cap = (MInt32)std::max<int64_t>(cap64, 1);

  // A later analysis on the same handle replaces the table of the earlier one.
  if (!e->pImageFaceArrayInfo) {
    e->pImageFaceArrayInfo = AllocArray<OKELVORY_FACEINFO>(mm, 1);
    if (!e->pImageFaceArrayInfo) return MERR_NO_MEMORY;
  } else {
    OKELVORY_FreeFaceInfo(e, e->pImageFaceArrayInfo);
  }
  OKELVORY_FACEINFO* t = e->pImageFaceArrayInfo;
  MRESULT rc = OKELVORY_CreateFaceInfo(e, t, frames, cap);
  if (rc != MOK) return rc;
  t->bSmileDetect = pFaceInfo->bSmileDetect;
  t->bBlinkDetect = pFaceInfo->bBlinkDetect;

  MatchScratch s(mm, cap);
  if (!s.Alloc()) {
    OKELVORY_FreeFaceInfo(e, t);
    return MERR_NO_MEMORY;
  }
  const OKELVORY_FACELIST& callerRef = pFaceInfo->pImageFaceInfo[ref];
  MInt32 n = std::min(callerRef.pFaceInfo ? callerRef.nFaceNum : 0, cap);
  std::copy(callerRef.pFaceInfo, callerRef.pFaceInfo + n, s.P);
  std::copy(s.P, s.P + n, s.U);
  std::copy(s.P, s.P + n, t->pImageFaceInfo[ref].pFaceInfo);
  t->pImageFaceInfo[ref].nFaceNum = n;

  for (MInt32 i = 0; i < frames; ++i) {
    if (i == ref) continue;
    MatchFace(e, s, n, pFaceInfo->pImageFaceInfo[i], i, i);
    const OKELVORY_FACELIST& refList = t->pImageFaceInfo[ref];
    std::copy(refList.pFaceInfo, refList.pFaceInfo + n, s.P);
    std::copy(s.P, s.P + n, s.U);
    for (MInt32 k = 0; k < n; ++k)
      for (MInt32 f = 0; f <= i; ++f)
        if (f != ref) OKELVORY_Union(&s.U[k].rcFace, &t->pImageFaceInfo[f].pFaceInfo[k].rcFace);
  }

  // Persons seen in more than one frame are kept; too many kept persons are
  // pruned from the last one down, by rising sighting counts.
  MInt32* count = s.tmp;
  MInt32* keep = s.personTaken;
  MInt32 kept = 0;
  for (MInt32 k = 0; k < n; ++k) {
    count[k] = 0;
    for (MInt32 f = 0; f < frames; ++f)
      if (kv::IsFound(t->pImageFaceInfo[f].pFaceInfo[k])) ++count[k];
    keep[k] = count[k] > 1;
    kept += keep[k];
  }
  const MInt32 maxPerson = std::max(e->nMaxPerson, 1);
  for (MInt32 limit = 1; kept > maxPerson && limit <= frames; ++limit)
    for (MInt32 k = n - 1; k >= 1 && kept > maxPerson; --k)
      if (keep[k] && count[k] <= limit) {
        keep[k] = 0;
        --kept;
      }
  if (n > 1 && kept > 0) {
    RemovePersons(t, keep, n);
    n = kept;
  }
  if (n > maxPerson)
    for (MInt32 f = 0; f < frames; ++f) t->pImageFaceInfo[f].nFaceNum = std::min(t->pImageFaceInfo[f].nFaceNum, maxPerson);
  return MOK;
}

MRESULT OKELVORY_AddFace(OKELVORY_ENGINE* hEngine, const OKELVORY_FACELIST* pFrameFaces, MInt32 lFrame,
                         MInt32 lCurFrame) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !pFrameFaces || !e->pImageFaceArrayInfo || !e->pImageFaceArrayInfo->pImageFaceInfo) return MERR_INVALID_PARAM;
  if (lFrame < 0 || lFrame >= e->nImgNum || lFrame == e->nRefIndex || lCurFrame < 0 || lCurFrame >= e->nImgNum)
    return MERR_INVALID_PARAM;
  if (pFrameFaces->nFaceNum < 0 || (pFrameFaces->nFaceNum > 0 && !pFrameFaces->pFaceInfo)) return MERR_INVALID_PARAM;
  OKELVORY_FACEINFO* t = e->pImageFaceArrayInfo;
  const OKELVORY_FACELIST& refList = t->pImageFaceInfo[e->nRefIndex];
  // Every list of the table has the same capacity: the reference's count
  // of persons fits the frame's list.
  const MInt32 n = refList.nFaceNum;
  MatchScratch s(e->hMemMgr, std::max(std::max(n, pFrameFaces->nFaceNum), 1));
  if (!s.Alloc()) return MERR_NO_MEMORY;
  std::copy(refList.pFaceInfo, refList.pFaceInfo + n, s.P);
  std::copy(s.P, s.P + n, s.U);
  MatchFace(e, s, n, *pFrameFaces, lFrame, lCurFrame);
  return MOK;
}

MRESULT OKELVORY_ProcessFaceInfo(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray, MInt32 lRefIndex,
                                 OKELVORY_FACEINFO* pFaceInfo) {
  if (!hEngine) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  MRESULT rc = OKELVORY_FaceCopy(e, pFaceInfo);
  if (rc != MOK) return rc;
  e->nPersonNum = e->pImageFaceArrayInfo->pImageFaceInfo[e->nRefIndex].nFaceNum;
  if (e->nPersonNum == 0) return OKELVORY_ERR_NO_REF_FACE;
  if (!e->pReplaceInfo) {
    e->pReplaceInfo = AllocArray<OKELVORY_REPLACEMULTIFACEINFO>(e->hMemMgr, 1);
    if (!e->pReplaceInfo) return MERR_NO_MEMORY;
  }
  OKELVORY_FreeReplaceFaceInfo(e, e->pReplaceInfo);
  rc = OKELVORY_CreateReplaceFaceInfo(e, e->pReplaceInfo, e->nImgNum, e->nPersonNum);
  if (rc != MOK) return rc;
  rc = OKELVORY_FirstReplaceRef(e, pImgArray, lRefIndex, e->pImageFaceArrayInfo);
  if (rc != MOK) return rc;
  kv::AddProgress(e, 1);
  return MOK;
}

}  // extern "C"
