// Person records: each person's reference face, the face now in the
// result, and the candidate faces of other frames with the preferred one.
//
// The engine keeps its persons in its block; Get copies them into records
// the caller owns, Set replaces them from edited records.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "merror.h"
#include "okelvory_image.h"

using kv::AllocArray;
using kv::FreePtr;

namespace {

// Orientation class: upright first, then the quarter and half turns, then
// every other code.
int OrientClass(MInt32 code) {
  if (code == 1) return 0;
  if (code >= 2 && code <= 4) return 1;
  return 2;
}

// The arrays inside the records go before the block that holds their pointers. count must not
// exceed the number of records in that block, and recs is taken by reference so that FreePtr works
// on the owner's own pointer.
void FreeRecords(MHandle mm, OKELVORY_REPLACEFACEINFO*& recs, MInt32 count) {
  if (!recs) return;
  for (MInt32 p = 0; p < count; ++p) {
    FreePtr(mm, recs[p].pReplaceFaceInfo);
    FreePtr(mm, recs[p].pReplaceFaceImageIndex);
  }
  FreePtr(mm, recs);
}

// Each record gets room for one candidate per frame, which is the limit AddCandidate and
// OKELVORY_SetReplaceFaceInfo keep to. Sizes are raised to at least 1, so zero persons still give
// a real block and a null result means that memory ran out.
OKELVORY_REPLACEFACEINFO* MakeRecords(MHandle mm, MInt32 imgNum, MInt32 persons) {
  auto* recs = AllocArray<OKELVORY_REPLACEFACEINFO>(mm, std::max(persons, 1));
  if (!recs) return nullptr;
  for (MInt32 p = 0; p < persons; ++p) {
    recs[p].pReplaceFaceInfo = AllocArray<OKELVORY_FACEREC>(mm, std::max(imgNum, 1));
    recs[p].pReplaceFaceImageIndex = AllocArray<MInt32>(mm, std::max(imgNum, 1));
    if (!recs[p].pReplaceFaceInfo || !recs[p].pReplaceFaceImageIndex) {
      // p + 1 takes in the current record, because one of its two arrays may have been allocated
      // before the other failed.
      FreeRecords(mm, recs, p + 1);
      return nullptr;
    }
  }
  return recs;
}

// Appends a face and moves the selection to it only if it beats the selected one, so a tie keeps
// the earlier candidate. A full list drops the face without notice, and nothing checks whether the
// frame is already listed.
void AddCandidate(OKELVORY_REPLACEFACEINFO& r, const OKELVORY_FACEREC& face, MInt32 frame, MInt32 cap) {
  if (r.nFaceNum >= cap) return;
  r.pReplaceFaceInfo[r.nFaceNum] = face;
  r.pReplaceFaceImageIndex[r.nFaceNum] = frame;
  // The face is stored before this comparison. In an empty list with nSelected 0 it is therefore
  // compared with itself, does not win, and slot 0 stays selected.
  if (OKELVORY_IsBestThanRef(&r.pReplaceFaceInfo[r.nSelected], &face)) r.nSelected = r.nFaceNum;
  r.nFaceNum += 1;
}

// The eye word's place in the preference: 0 closed, -1 undecided, 1 open,
// then every other word in its unsigned order.
MUInt64 BlinkRank(MInt32 blink) { return blink == -1 ? 1u : 2u * (MUInt64)(MUInt32)blink; }

bool HasPersons(const OKELVORY_ENGINE* e) {
  return e && e->pReplaceInfo && e->pReplaceInfo->pReplaceFaceInfo && e->pImageFaceArrayInfo &&
         e->pImageFaceArrayInfo->pImageFaceInfo;
}

}  // namespace

extern "C" {

// Returns 1 only when pCand is strictly better. The tests run in order of weight, and the first
// that separates the two faces decides: found over filled in, eye state, orientation class, then
// the low half of dwOriginBlur, with lSmile deciding when those values are close.
MInt32 OKELVORY_IsBestThanRef(const OKELVORY_FACEREC* pBest, const OKELVORY_FACEREC* pCand) {
  if (!pBest || !pCand) return 0;
  const OKELVORY_FACEREC& a = *pBest;
  const OKELVORY_FACEREC& b = *pCand;
  bool fa = kv::IsFound(a), fb = kv::IsFound(b);
  if (fa != fb) return fb ? 1 : 0;
  // Larger eye words rank higher (compared unsigned), except that an eye
  // state the blink engine could not decide (-1) ranks below open eyes (1)
  // and above closed ones (0): a face whose eyes were not found must not
  // win over one whose eyes were seen open.
  MUInt64 ba = BlinkRank(a.lBlink), bb = BlinkRank(b.lBlink);
  if (ba != bb) return bb > ba ? 1 : 0;
  // A lower class wins, so code 1 beats code 3, while codes 2 and 4 tie and fall through to the
  // next test.
  int ca = OrientClass(a.lOrient), cb = OrientClass(b.lOrient);
  if (ca != cb) return cb < ca ? 1 : 0;
  // The mask removes the origin part of the word, which would otherwise swamp the value. What
  // remains is 0 to 65535, so the arithmetic below cannot overflow.
  MInt32 sa = (MInt32)(a.dwOriginBlur & 0xFFFF), sb = (MInt32)(b.dwOriginBlur & 0xFFFF);
  MInt32 limit = std::min(40, std::max(sa, sb));
  // Values count as close when they differ by less than a tenth of the larger one, and by at most
  // 3 from 40 upwards. For 100 and 103, 30 < 40 lets lSmile decide; for 100 and 104, 40 < 40 fails
  // and 104 wins. Closeness does not carry over from pair to pair, so the order in which
  // candidates are added can change the final choice.
  if (10 * std::abs(sb - sa) < limit) return (MUInt32)b.lSmile > (MUInt32)a.lSmile ? 1 : 0;
  return sb > sa ? 1 : 0;
}

// The old record pointer is overwritten, not freed, so a container that still owns records must
// first go through OKELVORY_FreeReplaceFaceInfo, as SingleFrame does.
MRESULT OKELVORY_CreateReplaceFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_REPLACEMULTIFACEINFO* pInfo,
                                       MInt32 lImgNum, MInt32 lPersonNum) {
  if (!hEngine || !pInfo || lImgNum < 0 || lPersonNum < 0) return MERR_INVALID_PARAM;
  pInfo->pReplaceFaceInfo = MakeRecords(hEngine->hMemMgr, lImgNum, lPersonNum);
  pInfo->nFaceNum = pInfo->pReplaceFaceInfo ? lPersonNum : 0;
  return pInfo->pReplaceFaceInfo ? MOK : MERR_NO_MEMORY;
}

// Only the records go; the container stays for reuse. Having nothing to free counts as success.
MRESULT OKELVORY_FreeReplaceFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_REPLACEMULTIFACEINFO* pInfo) {
  if (!hEngine || !pInfo || !pInfo->pReplaceFaceInfo) return MOK;
  FreeRecords(hEngine->hMemMgr, pInfo->pReplaceFaceInfo, pInfo->nFaceNum);
  pInfo->nFaceNum = 0;
  return MOK;
}

// Restarts every list from the reference frame, writing into arrays that must already exist;
// OKELVORY_FirstReplaceRefDetected allocates them before it calls this.
MRESULT OKELVORY_FirstReplaceRef(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY*, MInt32 lRefIndex,
                                 const OKELVORY_FACEINFO* pTable) {
  if (!hEngine || !hEngine->pReplaceInfo || !pTable || !pTable->pImageFaceInfo) return MERR_INVALID_PARAM;
  if (lRefIndex < 0 || lRefIndex >= pTable->nImgNum) return MERR_INVALID_PARAM;
  OKELVORY_REPLACEMULTIFACEINFO* c = hEngine->pReplaceInfo;
  const OKELVORY_FACELIST& ref = pTable->pImageFaceInfo[lRefIndex];
  c->nFaceNum = std::min(hEngine->nPersonNum, ref.nFaceNum);
  for (MInt32 p = 0; p < c->nFaceNum; ++p) {
    OKELVORY_REPLACEFACEINFO& r = c->pReplaceFaceInfo[p];
    const OKELVORY_FACEREC& f = ref.pFaceInfo[p];
    r.tRefFace = r.tCurFace = f;
    r.pReplaceFaceInfo[0] = f;
    r.pReplaceFaceImageIndex[0] = lRefIndex;
    // A filled-in reference face is no candidate, so the list starts empty although slot 0 has
    // been written.
    r.nFaceNum = kv::IsFound(f) ? 1 : 0;
    r.nSelected = 0;
  }
  return MOK;
}

// Adds one frame's faces to the lists, face p of the frame going to person p. Call it once per
// frame, since a second call would add the same faces again.
MRESULT OKELVORY_GetRefReplaceFace(OKELVORY_ENGINE* hEngine, MInt32 lFrame) {
  if (!HasPersons(hEngine) || lFrame < 0 || lFrame >= hEngine->nImgNum) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  e->nPersonNum = e->pReplaceInfo->nFaceNum;
  const OKELVORY_FACELIST& list = e->pImageFaceArrayInfo->pImageFaceInfo[lFrame];
  const MInt32 refCount = e->pImageFaceArrayInfo->pImageFaceInfo[e->nRefIndex].nFaceNum;
  bool any = false;
  for (MInt32 p = 0; p < std::min(refCount, list.nFaceNum); ++p) any = any || kv::IsFound(list.pFaceInfo[p]);
  if (!any) return MOK;
  for (MInt32 p = 0; p < e->nPersonNum && p < list.nFaceNum; ++p) {
    // The table has one row per frame: with 3 persons, person 1 of frame 2 is entry 2 * 3 + 1 = 7.
    // Without a table nobody can be replaced.
    bool can = e->pCanReplace && e->pCanReplace[(int64_t)lFrame * e->nPersonNum + p];
    if (can && kv::IsFound(list.pFaceInfo[p]))
      AddCandidate(e->pReplaceInfo->pReplaceFaceInfo[p], list.pFaceInfo[p], lFrame, e->nImgNum);
  }
  return MOK;
}

// Works like OKELVORY_GetRefReplaceFace but does not consult pCanReplace, so being found is
// enough.
MRESULT OKELVORY_GetRefDrumvaleDetected(OKELVORY_ENGINE* hEngine, MInt32, MInt32, MInt32 lFrame) {
  if (!HasPersons(hEngine) || lFrame < 0 || lFrame >= hEngine->nImgNum) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  e->nPersonNum = e->pReplaceInfo->nFaceNum;
  const OKELVORY_FACELIST& list = e->pImageFaceArrayInfo->pImageFaceInfo[lFrame];
  for (MInt32 p = 0; p < e->nPersonNum && p < list.nFaceNum; ++p)
    if (kv::IsFound(list.pFaceInfo[p]))
      AddCandidate(e->pReplaceInfo->pReplaceFaceInfo[p], list.pFaceInfo[p], lFrame, e->nImgNum);
  return MOK;
}

// This also refreshes tCurFace in the engine's own records. The caller provides a record for each
// person, and any candidate array it supplies needs room for that person's whole list; null arrays
// are skipped.
MRESULT OKELVORY_GetReplaceFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_REPLACEMULTIFACEINFO* pOut) {
  if (!pOut || !HasPersons(hEngine)) return MOK;
  OKELVORY_ENGINE* e = hEngine;
  OKELVORY_REPLACEMULTIFACEINFO* c = e->pReplaceInfo;
  if (!pOut->pReplaceFaceInfo) return MOK;
  pOut->nFaceNum = c->nFaceNum;
  for (MInt32 p = 0; p < c->nFaceNum; ++p) {
    OKELVORY_REPLACEFACEINFO& r = c->pReplaceFaceInfo[p];
    const MInt32 f = e->pChosenFrame ? e->pChosenFrame[p] : -1;
    if (f >= 0 && f < e->nImgNum && p < e->pImageFaceArrayInfo->pImageFaceInfo[f].nFaceNum) {
      // The face is read afresh from the frame's table on each call, so the shift below never adds
      // up over repeated calls.
      r.tCurFace = e->pImageFaceArrayInfo->pImageFaceInfo[f].pFaceInfo[p];
      // With one person the result picture is the chosen frame itself, so
      // its face stays in that frame's coordinates.
      if (e->ppBlockOffset && e->ppBlockOffset[f] && c->nFaceNum >= 2) {
        MRECT& rc = r.tCurFace.rcFace;
        OKELVORY_MoveRect(&rc, OKELVORY_POINT{e->ppBlockOffset[f]->lGlobalX, e->ppBlockOffset[f]->lGlobalY});
        rc.left = std::max(rc.left, 0);
        rc.top = std::max(rc.top, 0);
        rc.right = std::min(rc.right, e->nWidth);
        rc.bottom = std::min(rc.bottom, e->nHeight);
      }
    }
    OKELVORY_REPLACEFACEINFO& o = pOut->pReplaceFaceInfo[p];
    o.tRefFace = r.tRefFace;
    // An empty list is reported as one candidate, the reference face, while the engine's own count
    // stays 0.
    if (r.nFaceNum == 0) {
      o.tCurFace = r.tRefFace;
      o.nFaceNum = 1;
      o.nSelected = 0;
      if (o.pReplaceFaceInfo) o.pReplaceFaceInfo[0] = r.tRefFace;
      if (o.pReplaceFaceImageIndex) o.pReplaceFaceImageIndex[0] = e->nRefIndex;
      continue;
    }
    o.tCurFace = r.tCurFace;
    o.nFaceNum = r.nFaceNum;
    o.nSelected = r.nSelected;
    for (MInt32 k = 0; k < r.nFaceNum; ++k) {
      if (o.pReplaceFaceInfo) o.pReplaceFaceInfo[k] = r.pReplaceFaceInfo[k];
      if (o.pReplaceFaceImageIndex) o.pReplaceFaceImageIndex[k] = r.pReplaceFaceImageIndex[k];
    }
  }
  return MOK;
}

// Makes a deep copy, so the caller keeps ownership of its arrays.
MRESULT OKELVORY_SetReplaceFaceInfo(OKELVORY_ENGINE* hEngine, const OKELVORY_REPLACEMULTIFACEINFO* pIn) {
  if (!pIn || !HasPersons(hEngine)) return MOK;
  OKELVORY_ENGINE* e = hEngine;
  // Person numbers index the per-person tables, which stay as they are:
  // check everything before the engine's records are touched.
  if (pIn->nFaceNum < 0 || pIn->nFaceNum > e->nPersonNum || (pIn->nFaceNum > 0 && !pIn->pReplaceFaceInfo))
    return MERR_INVALID_PARAM;
  for (MInt32 p = 0; p < pIn->nFaceNum; ++p) {
    const OKELVORY_REPLACEFACEINFO& r = pIn->pReplaceFaceInfo[p];
    if (r.nFaceNum < 0 || r.nFaceNum > e->nImgNum || r.nSelected < 0 || (r.nFaceNum > 0 && r.nSelected >= r.nFaceNum))
      return MERR_INVALID_PARAM;
    if (r.nFaceNum > 0 && (!r.pReplaceFaceInfo || !r.pReplaceFaceImageIndex)) return MERR_INVALID_PARAM;
    for (MInt32 k = 0; k < r.nFaceNum; ++k)
      if (r.pReplaceFaceImageIndex[k] < 0 || r.pReplaceFaceImageIndex[k] >= e->nImgNum) return MERR_INVALID_PARAM;
  }
  // New records first; the old ones go only once the new ones exist.
  OKELVORY_REPLACEFACEINFO* recs = MakeRecords(e->hMemMgr, e->nImgNum, pIn->nFaceNum);
  // The engine's records are still untouched here, so a failed allocation loses nothing.
  if (!recs) return MERR_NO_MEMORY;
  for (MInt32 p = 0; p < pIn->nFaceNum; ++p) {
    const OKELVORY_REPLACEFACEINFO& in = pIn->pReplaceFaceInfo[p];
    OKELVORY_REPLACEFACEINFO& r = recs[p];
    r.tRefFace = in.tRefFace;
    r.tCurFace = in.tCurFace;
    r.nFaceNum = in.nFaceNum;
    r.nSelected = in.nSelected;
    // The counts were checked against nImgNum above, which is also the size of the new arrays.
    std::copy(in.pReplaceFaceInfo, in.pReplaceFaceInfo + in.nFaceNum, r.pReplaceFaceInfo);
    std::copy(in.pReplaceFaceImageIndex, in.pReplaceFaceImageIndex + in.nFaceNum, r.pReplaceFaceImageIndex);
  }
  OKELVORY_FreeReplaceFaceInfo(e, e->pReplaceInfo);
  e->pReplaceInfo->pReplaceFaceInfo = recs;
  e->pReplaceInfo->nFaceNum = pIn->nFaceNum;
  return MOK;
}

}  // extern "C"
