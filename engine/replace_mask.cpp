// The replacement mask of one person and one frame, at working size.
//
// It starts from what moved between the frame and the current result, judges
// each moving region against the faces and then either cuts a seam around
// the face (when the motion stays close around it) or keeps the moving
// regions themselves, cleaned, filled and widened.  Neither keeps pixels on
// or next to another person's face rectangle.  The result is 255 in
// pWorkMask on the pixels to take, and rcMask, their box widened by 4 and
// aligned to 4 inside the replace region.  All scratch of a call is given
// back on every return.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/merge_steps.h"
#include "engine/replace_regions.h"
#include "engine/scratch.h"
#include "merror.h"
#include "okelvory_image.h"
#include "okelvory_segment.h"

namespace {

constexpr MInt32 kCutInset = 12;    // a filled-in face is kept this far inside the window
constexpr MInt32 kBorderBand = 4;   // cleared band inside the replace region's sides
constexpr MInt32 kBoxAlign = 4;
constexpr MInt32 kWiden = 12;       // the region mask's widening, working pixels
// How far past the mask the blend still takes pixels, in working pixels:
// one for its feathering, one for the upsampling and one for a face box
// whose right or bottom edge the working scale cuts short.
constexpr MInt32 kFeather = 3;
constexpr MUInt8 kOtherTag = 1;     // a moving region of another person

const OKELVORY_FACEREC* FaceOf(const OKELVORY_ENGINE* e, MInt32 frame, MInt32 person) {
  const OKELVORY_FACEINFO* t = e->pImageFaceArrayInfo;
  if (!t || !t->pImageFaceInfo || frame < 0 || frame >= t->nImgNum) return nullptr;
  const OKELVORY_FACELIST& l = t->pImageFaceInfo[frame];
  return person < l.nFaceNum && l.pFaceInfo ? &l.pFaceInfo[person] : nullptr;
}

bool Crossed(const MRECT& a, const MRECT& b) {
  MInt32 c = 0;
  OKELVORY_IsCrossed(nullptr, a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom, 0, &c);
  return c != 0;
}

inline MInt32 FloorTo(MInt32 v, MInt32 k) { return v >= 0 ? v / k * k : -((-v + k - 1) / k) * k; }
inline MInt32 CeilTo(MInt32 v, MInt32 k) { return -FloorTo(-v, k); }

// The difference map step marks a cleaning that ran out of scratch with a
// region count of -1; the map is then not the one asked for.
bool DiffMapComplete(const OKELVORYTRegionLabel& st) { return st.lRegionNum >= 0; }

MRESULT CutStrategy(OKELVORY_ENGINE* e, kv::Scratch& scratch, MRECT F, const MRECT& Rs, const MRECT* faces,
                    MInt32 person, MInt32 frame, MInt32 orientation, MUInt8* S1, MUInt8* S2) {
  const MInt32 W = e->nWorkWidth, H = e->nWorkHeight;
  MUInt8* mask = e->pWorkMask;
  auto* sinks = scratch.TakeArray<MRECT>(std::max(e->nPersonNum, 1));
  if (!sinks) return MERR_NO_MEMORY;
  const MInt32 fw = F.right - F.left, fh = F.bottom - F.top;
  MRECT Wn = {F.left - fw, F.top - fh, F.right + fw, F.bottom + fh};
  OKELVORY_Union(&Wn, &e->rcMask);
  OKELVORY_Intersection(&Wn, &Rs);
  const OKELVORY_FACEREC* refFace = FaceOf(e, e->nRefIndex, person);
  const OKELVORY_FACEREC* curFace = FaceOf(e, frame, person);
  if (!OKELVOR_IsFaceDetected(refFace) || !OKELVOR_IsFaceDetected(curFace)) {
    // A face filled in from another frame: trust the moving regions.
    const MRECT& m = e->rcMask;
    F.left = std::max(Wn.left + kCutInset, m.left);
    F.right = std::min(Wn.right - kCutInset, m.right);
    F.top = std::max(Wn.top + kCutInset, m.top);
    F.bottom = std::min(Wn.bottom - kCutInset, m.bottom);
  }
  OKELVORY_GetOriginalMask(S2, mask, W, H);
  MInt32 n = 0;
  for (MInt32 j = 0; j < e->nPersonNum; ++j) {
    if (j == person || !Crossed(Wn, faces[j])) continue;
    MRECT s = faces[j];
    OKELVORY_Intersection(&s, &Wn);
    sinks[n++] = s;
  }
  e->rcMask = Wn;
  MMemSet(mask, 0, (MUInt32)((int64_t)W * H));
  MRECT cut = Wn;  // the seam takes an inclusive window
  cut.right = std::min(cut.right, W - 1);
  cut.bottom = std::min(cut.bottom, H - 1);
  MRESULT rc = PortionCut2(mask, e->pResultWorkImg, e->ppWorkImg[frame], F.left, F.top, F.right, F.bottom, cut.left,
                           cut.top, cut.right, cut.bottom, n ? sinks : nullptr, n, e->hMemMgr);
  if (rc != MOK) return rc;
  const MRECT win = e->rcMask;
  rc = OKELVORY_RemoveDiffmask(e, S2, mask, win.left, win.top, win.right, win.bottom, W, H);
  if (rc != MOK) return rc;
  rc = OKELVORY_BoxBlur(e->hMemMgr, nullptr, S2, W, H, 2, 2);
  if (rc != MOK) return rc;
  MMemCpy(S1, mask, (MUInt32)((int64_t)W * H));
  rc = OKELVORY_BoxBlur(e->hMemMgr, nullptr, S1, W, H, 12, 2);
  if (rc != MOK) return rc;
  OKELVORY_GetRectOfMask(e, mask, W, H, cut.left, cut.top, cut.right, cut.bottom);
  if (OKELVORY_MaskIsSmall(e, cut, F, orientation))
    return OKELVORY_AddMaskByFaceRect(mask, S1, S2, cut.left, cut.top, cut.right, cut.bottom, F.left, F.top, F.right,
                                      F.bottom, W, H, orientation);
  return MOK;
}

// Takes every other person's face rectangle, grown by margin and clipped to
// the plane, out of the mask, so that replacing one person never changes
// another one's face.  Tag 1 (another person's moving region) stays for the
// region strategy's clipping; the person's own face rectangle F is kept
// where a neighbour's reaches into it.
void KeepOtherFacesOut(MUInt8* mask, MInt32 W, MInt32 H, const MRECT* faces, MInt32 n, MInt32 person,
                       const MRECT& F, MInt32 margin) {
  for (MInt32 j = 0; j < n; ++j) {
    const MRECT& o = faces[j];
    if (j == person || o.right <= o.left || o.bottom <= o.top) continue;
    const MInt32 l = std::max(o.left - margin, 0), r = std::min(o.right + margin, W);
    const MInt32 t = std::max(o.top - margin, 0), b = std::min(o.bottom + margin, H);
    for (MInt32 y = t; y < b; ++y) {
      MUInt8* row = mask + (ptrdiff_t)y * W;
      const bool rowInF = y >= F.top && y < F.bottom;
      for (MInt32 x = l; x < r; ++x)
        if (row[x] != kOtherTag && !(rowInF && x >= F.left && x < F.right)) row[x] = 0;
    }
  }
}

MRESULT RegionStrategy(OKELVORY_ENGINE* e, const MRECT& F, const MRECT& Rs, const MRECT* faces, MInt32 person,
                       MInt32 dx, MInt32 dy, MUInt8* S1, MUInt8* S2) {
  const MInt32 W = e->nWorkWidth, H = e->nWorkHeight;
  MUInt8* mask = e->pWorkMask;
  MRESULT rc = OKELVORY_RemoveOtherFaceMask(e, Rs, faces, mask, W, H, dx, dy, person);
  if (rc != MOK) return rc;
  rc = OKELVORY_FillHoleInside(e, mask, S1, W, H, Rs.left, Rs.top, Rs.right, Rs.bottom, F.left, F.top, F.right,
                               F.bottom);
  if (rc != MOK) return rc;
  // The filling may have closed a concavity over a neighbour's face: take
  // it out before the widening spreads it.
  KeepOtherFacesOut(mask, W, H, faces, e->nPersonNum, person, F, kWiden);
  MMemSet(S2, 0, (MUInt32)((int64_t)W * H));
  OKELVORY_TagOtherDiffExtend(e, S2, mask, W, H, 1);
  rc = OKELVORY_BoxBlur(e->hMemMgr, nullptr, S2, W, H, 2, 0);
  if (rc != MOK) return rc;
  rc = OKELVORY_BoxBlur(e->hMemMgr, nullptr, mask, W, H, kWiden, 2);
  if (rc != MOK) return rc;
  return OKELVORY_TagOtherDiffClip(e, S2, mask, Rs.left, Rs.top, Rs.right, Rs.bottom, W, H);
}

}  // namespace

extern "C" {

MRESULT OKELVORY_GetMask(OKELVORY_ENGINE* hEngine, const OSVL_OFFSCREEN*, const OSVL_OFFSCREEN*, MRECT rcRegion,
                         MInt32 person, MInt32 frame) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !e->bPrepared || !e->pWorkMask || !e->pResultWorkImg || !e->ppWorkImg || !e->pImageFaceArrayInfo)
    return MERR_INVALID_PARAM;
  if (person < 0 || person >= e->nPersonNum || frame < 0 || frame >= e->nImgNum || !e->ppWorkImg[frame])
    return MERR_INVALID_PARAM;
  const MInt32 W = e->pResultWorkImg->width, H = e->pResultWorkImg->height;
  if (W != e->nWorkWidth || H != e->nWorkHeight || W <= 0 || H <= 0) return MERR_INVALID_PARAM;
  MRECT Rs;
  OKELVORY_ScaleRect(e, &rcRegion, &Rs, e->nScale);
  Rs.left = std::max(Rs.left, 0);
  Rs.top = std::max(Rs.top, 0);
  // Nothing may be replaced: refuse rather than cut in an empty window.
  if (Rs.right <= Rs.left || Rs.bottom <= Rs.top) return MERR_INVALID_PARAM;

  kv::Scratch scratch(e->hMemMgr, nullptr);
  auto* S1 = scratch.TakeArray<MUInt8>((int64_t)2 * W * H);
  if (!S1) return MERR_NO_MEMORY;
  MUInt8* S2 = S1 + (ptrdiff_t)W * H;
  MUInt8* mask = e->pWorkMask;
  MMemSet(mask, 0, (MUInt32)((int64_t)W * H));
  const MInt32 zero[2] = {0, 0};
  OKELVORYGetFrameDiffMap_Optimized(e->hMemMgr, nullptr, &e->tRegionLabel, e->ppWorkImg[frame], e->pResultWorkImg,
                                    mask, zero);
  if (!DiffMapComplete(e->tRegionLabel)) return MERR_NO_MEMORY;
  auto* faces = scratch.TakeArray<MRECT>(std::max(e->nPersonNum, 1));
  if (!faces) return MERR_NO_MEMORY;
  MMemSet(faces, 0, (MUInt32)(sizeof(MRECT) * std::max(e->nPersonNum, 1)));
  OKELVORY_SetCropOutsideZero(e, Rs.left, Rs.top, Rs.right, Rs.bottom, mask, W, H);

  MInt32 dx = 0, dy = 0;
  if (frame != e->nRefIndex && e->ppBlockOffset && e->ppBlockOffset[frame]) {
    dx = e->ppBlockOffset[frame]->lGlobalX;
    dy = e->ppBlockOffset[frame]->lGlobalY;
  }
  OKELVORY_GetAllFaceRect(e, dx, dy, faces, frame);
  OKELVORY_ShrinkAllFaceRect(e, faces, person);
  const MRECT F = faces[person];
  MInt32 onlyFace = 0;
  MRESULT rc = OKELVORY_RemoveFaceOutsideMask(e, nullptr, mask, W, H, person, Rs.left, Rs.top, Rs.right, Rs.bottom,
                                              faces, dx, dy, 1, &onlyFace);
  if (rc != MOK) return rc;
  const OKELVORY_FACEREC* first = FaceOf(e, 0, person);
  const MInt32 orientation = first ? first->lOrient : 1;
  if (OKELVORY_OnlyFaceDiff(e, F, orientation, onlyFace))
    rc = CutStrategy(e, scratch, F, Rs, faces, person, frame, orientation, S1, S2);
  else
    rc = RegionStrategy(e, F, Rs, faces, person, dx, dy, S1, S2);
  if (rc != MOK) return rc;
  // Neither the widening, nor the cut's head-side completion, nor the
  // blend's feathering may reach a neighbour's face.
  KeepOtherFacesOut(mask, W, H, faces, e->nPersonNum, person, F, kFeather);

  OKELVORY_SetOutZero(e->hMemMgr, mask, W, H, Rs.left, Rs.top, Rs.right, Rs.bottom, kBorderBand);
  OKELVORY_GetRectOfMask(e, mask, W, H, Rs.left, Rs.top, Rs.right, Rs.bottom);
  MRECT& m = e->rcMask;
  m.left = std::max(FloorTo(m.left - kBoxAlign, kBoxAlign), Rs.left);
  m.top = std::max(FloorTo(m.top - kBoxAlign, kBoxAlign), Rs.top);
  m.right = std::min(CeilTo(m.right + kBoxAlign, kBoxAlign), Rs.right);
  m.bottom = std::min(CeilTo(m.bottom + kBoxAlign, kBoxAlign), Rs.bottom);
  return MOK;
}

}  // extern "C"
