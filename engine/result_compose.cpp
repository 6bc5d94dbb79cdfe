// Result composition: applying the user's choices of faces to the merged
// picture, the luma match tables, and the crop bounds left by the warps.
//
// The picture is a function of the persons' choices alone: after every
// call it is made again from the reference, each person that shows another
// frame in person order.  A person's face builds its mask against the
// result as it stands, matches the chosen frame's brightness to the
// reference and blends the masked area of the warped frame into the
// full-size result, then refreshes the working copy inside the changed
// rectangle.  A choice either happens wholly or not at all: every call
// keeps a journal of what it is about to change (result rectangles, the
// working copy, the mask planes, the per-person records and the crop) and
// puts it all back when a step fails, so a failed merge leaves the result
// and the records as they were.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/merge_steps.h"
#include "merror.h"
#include "okelvory_blend.h"
#include "okelvory_image.h"

namespace {

using kv::AllocArray;
using kv::FreePtr;

bool Empty(const MRECT& r) { return r.right <= r.left || r.bottom <= r.top; }

MRECT Intersect(MRECT a, const MRECT& b) {
  OKELVORY_Intersection(&a, &b);
  return a;
}

MRECT ScaledUp(const OKELVORY_ENGINE* e, const MRECT& r) {
  MRECT out;
  OKELVORY_ScaleUpRect(e, &out, &r, e->nScale);
  return out;
}

// A full-size rectangle grown to what the copies and the blend may touch:
// even rows, columns in whole groups of eight, inside the picture.
MRECT Widened(const OKELVORY_ENGINE* e, const MRECT& r) {
  MRECT w = {std::max(r.left, 0) & ~7, std::max(r.top, 0) & ~1, std::min((r.right + 7) & ~7, e->nWidth),
             std::min((r.bottom + 1) & ~1, e->nHeight)};
  return w;
}

const MRECT& Replace(const OKELVORY_ENGINE* e, MInt32 frame, MInt32 person) {
  return e->prcReplace[(int64_t)frame * e->nPersonNum + person];
}

// Reduces a full-size rectangle of the result into the working copy, on
// the working grid (even working coordinates, whole nScale blocks).
MRESULT Reduce(OKELVORY_ENGINE* e, const MRECT& full) {
  const MInt32 s = e->nScale;
  MRECT w;
  OKELVORY_ScaleRect(e, &full, &w, s);
  w.left = std::max(w.left, 0) & ~1;
  w.top = std::max(w.top, 0) & ~1;
  w.right = std::min((w.right + 1) & ~1, e->nWorkWidth);
  w.bottom = std::min((w.bottom + 1) & ~1, e->nWorkHeight);
  if (Empty(w)) return MOK;
  const MRECT src = {w.left * s, w.top * s, w.right * s - 1, w.bottom * s - 1};
  return OKELVORY_ScaleCropImage(e->hMemMgr, e->pResultImg, e->pResultWorkImg, &src, &w, s, 0);
}

// What a merge may change, saved before it changes and put back unless the
// merge commits.
class Journal {
 public:
  Journal(OKELVORY_ENGINE* e, MInt32 regions) : e_(e), mm_(e->hMemMgr), cap_(regions) {}
  ~Journal() {
    if (ready_ && !committed_) Restore();
    for (MInt32 i = 0; i < n_; ++i) OKELVORYFreeImage_OOD(&entries_[i].img, mm_);
    FreePtr(mm_, entries_);
    OKELVORYFreeImage_OOD(&work_, mm_);
    if (planes_)
      for (MInt32 k = 0; k < planeCount_; ++k) FreePtr(mm_, planes_[k]);
    FreePtr(mm_, planes_);
    FreePtr(mm_, hadPlane_);
    FreePtr(mm_, personMask_);
    FreePtr(mm_, chosen_);
    FreePtr(mm_, tableReady_);
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  MRESULT Begin() {
    const MInt32 persons = e_->nPersonNum;
    const int64_t area = (int64_t)e_->nWorkWidth * e_->nWorkHeight;
    planeCount_ = (persons + 7) / 8;
    entries_ = AllocArray<Entry>(mm_, std::max(cap_, 1));
    planes_ = AllocArray<MUInt8*>(mm_, std::max(planeCount_, 1));
    hadPlane_ = AllocArray<MUInt8>(mm_, std::max(planeCount_, 1));
    personMask_ = AllocArray<MRECT>(mm_, persons, false);
    chosen_ = AllocArray<MInt32>(mm_, persons, false);
    tableReady_ = AllocArray<MUInt8>(mm_, e_->nImgNum);
    if (!entries_ || !planes_ || !hadPlane_ || !personMask_ || !chosen_ || !tableReady_) return MERR_NO_MEMORY;
    for (MInt32 f = 0; f < e_->nImgNum; ++f) tableReady_[f] = e_->pLumTableReady[f] && e_->ppLumTable[f] ? 1 : 0;
    MRESULT rc = OKELVORYCloneImage_OOD(&work_, e_->pResultWorkImg, mm_);
    if (rc != MOK) return rc;
    for (MInt32 k = 0; k < planeCount_; ++k) {
      const MUInt8* p = e_->ppFaceMaskPlane[k];
      hadPlane_[k] = p ? 1 : 0;
      if (!p) continue;
      planes_[k] = AllocArray<MUInt8>(mm_, area, false);
      if (!planes_[k]) return MERR_NO_MEMORY;
      MMemCpy(planes_[k], p, (MUInt32)area);
    }
    std::copy(e_->prcPersonMask, e_->prcPersonMask + persons, personMask_);
    std::copy(e_->pChosenFrame, e_->pChosenFrame + persons, chosen_);
    crop_ = e_->rcCrop;
    ready_ = true;
    return MOK;
  }

  // Saves a rectangle of the result before it is written.
  MRESULT Save(const MRECT& full) {
    const MRECT r = Widened(e_, full);
    if (Empty(r)) return MOK;
    if (n_ == cap_) return MERR_NO_MEMORY;
    Entry& en = entries_[n_];
    en.rect = r;
    en.img = nullptr;
    MRESULT rc = OKELVORYCloneImageROI_OOD(&en.img, e_->pResultImg, &r, mm_);
    if (rc != MOK) {
      OKELVORYFreeImage_OOD(&en.img, mm_);
      return rc;
    }
    ++n_;
    return MOK;
  }

  void Commit() { committed_ = true; }

 private:
  struct Entry {
    MRECT rect;
    OSVL_OFFSCREEN* img;
  };

  void Restore() {
    // Newest first: an older rectangle holds what was there before the
    // newer ones were saved.
    for (MInt32 i = n_ - 1; i >= 0; --i) OKELVORYCopyImageROI_OOD(e_->pResultImg, &entries_[i].rect, entries_[i].img, nullptr);
    OKELVORYCopyImage_OOD(e_->pResultWorkImg, work_);
    const int64_t area = (int64_t)e_->nWorkWidth * e_->nWorkHeight;
    for (MInt32 k = 0; k < planeCount_; ++k) {
      if (hadPlane_[k]) MMemCpy(e_->ppFaceMaskPlane[k], planes_[k], (MUInt32)area);
      else FreePtr(mm_, e_->ppFaceMaskPlane[k]);
    }
    std::copy(personMask_, personMask_ + e_->nPersonNum, e_->prcPersonMask);
    std::copy(chosen_, chosen_ + e_->nPersonNum, e_->pChosenFrame);
    e_->rcCrop = crop_;
    // Tables built by the failed call go too, so its memory all comes back.
    for (MInt32 f = 0; f < e_->nImgNum; ++f)
      if (!tableReady_[f]) {
        FreePtr(mm_, e_->ppLumTable[f]);
        e_->pLumTableReady[f] = 0;
      }
  }

  OKELVORY_ENGINE* e_;
  MHandle mm_;
  MInt32 cap_;
  MInt32 n_ = 0;
  Entry* entries_ = nullptr;
  OSVL_OFFSCREEN* work_ = nullptr;
  MInt32 planeCount_ = 0;
  MUInt8** planes_ = nullptr;
  MUInt8* hadPlane_ = nullptr;
  MRECT* personMask_ = nullptr;
  MInt32* chosen_ = nullptr;
  MUInt8* tableReady_ = nullptr;
  MRECT crop_ = {};
  bool ready_ = false;
  bool committed_ = false;
};

bool SameFrame(const OSVL_OFFSCREEN* f, const OKELVORY_ENGINE* e) {
  return f && f->width == e->nWidth && f->height == e->nHeight && f->format == e->dwPixelFormat;
}

// A finished analysis of a burst of two frames or more, frames matching it
// and a result image to write.
MRESULT CheckMerge(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* a, OSVL_OFFSCREEN** ppResult) {
  if (!e || !a || !ppResult) return MERR_INVALID_PARAM;
  if (!e->bPrepared || e->nImgNum < 2 || e->nPersonNum < 1 || !e->pChosenFrame || !e->prcReplace ||
      !e->prcPersonMask || !e->ppFaceMaskPlane || !e->pReplaceInfo || !e->pImageFaceArrayInfo || !e->ppLumTable ||
      !e->pLumTableReady || !e->pWorkMask || !e->pResultWorkImg || !e->ppWorkImg)
    return MERR_INVALID_PARAM;
  if (!a->pImg || a->nImgNum < e->nImgNum) return MERR_INVALID_PARAM;
  for (MInt32 i = 0; i < e->nImgNum; ++i)
    if (!SameFrame(a->pImg[i], e)) return MERR_INVALID_PARAM;
  return SameFrame(e->bOwnResult ? e->pResultImg : *ppResult, e) ? MOK : MERR_INVALID_PARAM;
}

// One person: the result is the chosen frame itself.
MRESULT WholeFrame(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* a, MInt32 frame, OSVL_OFFSCREEN** ppResult) {
  MRESULT rc = OKELVORYCopyImage_OOD(e->pResultImg, a->pImg[frame]);
  if (rc != MOK) return rc;
  const OKELVORY_FACELIST& l = e->pImageFaceArrayInfo->pImageFaceInfo[frame];
  if (l.nFaceNum > 0 && l.pFaceInfo && e->pReplaceInfo->nFaceNum > 0)
    e->pReplaceInfo->pReplaceFaceInfo[0].tCurFace = l.pFaceInfo[0];
  e->pChosenFrame[0] = frame;
  *ppResult = e->pResultImg;
  return MOK;
}

MRESULT InitResult(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* a, OSVL_OFFSCREEN** ppResult,
                   bool* pFresh = nullptr) {
  if (pFresh) *pFresh = !e->bResultInit;
  if (!e->bResultInit) {
    MRESULT rc = OKELVORYCopyImage_OOD(e->pResultWorkImg, e->ppWorkImg[e->nRefIndex]);
    if (rc == MOK) rc = OKELVORYCopyImage_OOD(e->pResultImg, a->pImg[e->nRefIndex]);
    if (rc != MOK) return rc;
    e->bResultInit = 1;
  }
  *ppResult = e->pResultImg;
  return MOK;
}

MRESULT EnsureLumTable(OKELVORY_ENGINE* e, MInt32 frame) {
  if (e->pLumTableReady[frame] && e->ppLumTable[frame]) return MOK;
  MUInt8*& t = e->ppLumTable[frame];
  if (!t) t = AllocArray<MUInt8>(e->hMemMgr, 256);
  if (!t) return MERR_NO_MEMORY;
  MRESULT rc = OKELVORY_GetMatchTable(e->hMemMgr, e->ppWorkImg[e->nRefIndex], e->ppWorkImg[frame], t);
  if (rc != MOK) {
    FreePtr(e->hMemMgr, t);
    return rc;
  }
  e->pLumTableReady[frame] = 1;
  return MOK;
}

// Feathers the mask in pWorkMask, prepares the luminance transfer for the
// replace region and blends frame g into rectangle B of the result, then
// refreshes the working copy and the crop.  The blend's own code counts: a
// face left unblended is a failed merge.
MRESULT BlendInto(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* a, MInt32 g, const MRECT& R, const MRECT& B) {
  const MInt32 W = e->nWorkWidth, H = e->nWorkHeight;
  MRESULT rc = OKELVORY_BoxBlur(e->hMemMgr, nullptr, e->pWorkMask, W, H, 1, 1);
  if (rc != MOK) return rc;
  rc = OKELVORY_LumTransformForRegion(e, R, g);
  if (rc != MOK) return rc;
  MRECT b = B;
  rc = OKELVOR_blend(e, e->pLineBuf, a->pImg[g], e->pResultImg, e->pLumDelta, e->pWorkMask, e->pLumBand, W, H, &b,
                     e->ppLumTable[g], e->nScaleShift, g);
  if (rc != MOK) return rc;
  rc = Reduce(e, B);
  if (rc != MOK) return rc;
  return OKELVOR_GetCropSize(e, g, &B);
}

// Bounding box, in full-size pixels, of where the result differs from the
// reference frame (empty when nowhere); chroma samples count for the luma
// pixels they cover.
MRECT DirtyRect(const OKELVORY_ENGINE* e, const OSVL_OFFSCREEN* res, const OSVL_OFFSCREEN* ref) {
  MInt32 rows[3] = {}, planes = 0;
  if (OKELVORYGetPlaneInfo_OOD(res, rows, &planes) != MOK) return MRECT{0, 0, e->nWidth, e->nHeight};
  const bool semi = res->format == 0x801 || res->format == 0x802;
  MRECT d = {e->nWidth, e->nHeight, 0, 0};
  for (MInt32 p = 0; p < planes; ++p) {
    // Bytes per row, and luma columns and rows per byte and row.
    const MInt32 bytes = p == 0 || semi ? res->width : (res->width + 1) / 2;
    const MInt32 cs = p == 0 || semi ? 0 : 1, rs = p == 0 || res->format == 0x603 ? 0 : 1;
    for (MInt32 y = 0; y < rows[p]; ++y) {
      const MUInt8* a = res->plane[p] + (ptrdiff_t)y * res->pitch[p];
      const MUInt8* b = ref->plane[p] + (ptrdiff_t)y * ref->pitch[p];
      if (std::equal(a, a + bytes, b)) continue;
      MInt32 l = 0, r = bytes - 1;
      while (a[l] == b[l]) ++l;
      while (a[r] == b[r]) --r;
      MInt32 x0 = l << cs, x1 = ((r + 1) << cs);
      if (p > 0 && semi) {
        x0 &= ~1;
        x1 = (x1 + 1) & ~1;
      }
      d.left = std::min(d.left, x0);
      d.right = std::max(d.right, std::min(x1, e->nWidth));
      d.top = std::min(d.top, y << rs);
      d.bottom = std::max(d.bottom, std::min((y + 1) << rs, e->nHeight));
    }
  }
  return Empty(d) ? MRECT{0, 0, 0, 0} : d;
}

// The frame each person is to show, from the engine's manager, given back
// on every path.
struct Wanted {
  explicit Wanted(OKELVORY_ENGINE* e) : mm(e->hMemMgr), frame(AllocArray<MInt32>(mm, e->nPersonNum, false)) {
    if (frame) std::copy(e->pChosenFrame, e->pChosenFrame + e->nPersonNum, frame);
  }
  ~Wanted() { FreePtr(mm, frame); }
  MHandle mm;
  MInt32* frame;  // -1 or the reference: the reference face
};

// Builds person q's mask for frame g against the result as it now stands
// and blends it in.
MRESULT ApplyChoice(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* a, Journal& journal, MInt32 q, MInt32 g) {
  const MRECT R = Replace(e, g, q);
  MRESULT rc = EnsureLumTable(e, g);
  if (rc != MOK) return rc;
  if ((rc = OKELVORY_GetMask(e, a->pImg[e->nRefIndex], e->pBandImg, R, q, g)) != MOK) return rc;
  if ((rc = OKELVORY_SetFaceMaskToBuffer(e, q)) != MOK) return rc;
  e->prcPersonMask[q] = e->rcMask;
  e->pChosenFrame[q] = g;
  const MRECT B = Intersect(ScaledUp(e, e->prcPersonMask[q]), R);
  if ((rc = journal.Save(B)) != MOK) return rc;
  return BlendInto(e, a, g, R, B);
}

// Makes the picture for the frames the persons are to show: from the
// reference, every person that shows another frame in person order, each
// mask built against the result as it stands then.  The result is thereby
// a function of the choices alone, whatever their order and history: an
// earlier face never shows outside a person's new mask, neighbours are
// blended once, and the reference face comes back whole.  A person that
// showed another frame and now shows its reference face names the
// reference.  freshResult: the result is the reference already.
MRESULT Recompose(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* a, const MInt32* want, bool freshResult) {
  const MInt32 ref = e->nRefIndex, n = e->nPersonNum;
  Journal journal(e, n + 1);
  MRESULT rc = journal.Begin();
  if (rc != MOK) return rc;
  OKELVOR_CropSizeInit(e);
  if (!freshResult) {
    const MRECT dirty = DirtyRect(e, e->pResultImg, a->pImg[ref]);
    if (!Empty(dirty)) {
      if ((rc = journal.Save(dirty)) != MOK) return rc;
      const MRECT w = Widened(e, dirty);
      if ((rc = OKELVORYCopyImageROI_OOD(e->pResultImg, &w, a->pImg[ref], &w)) != MOK) return rc;
    }
    if ((rc = OKELVORYCopyImage_OOD(e->pResultWorkImg, e->ppWorkImg[ref])) != MOK) return rc;
  }
  const MInt32* before = want;
  for (MInt32 q = 0; q < n; ++q) e->pChosenFrame[q] = -1;
  for (MInt32 q = 0; q < n; ++q) {
    const MInt32 g = before[q];
    if (g < 0 || g == ref || g >= e->nImgNum) continue;
    if ((rc = ApplyChoice(e, a, journal, q, g)) != MOK) return rc;
  }
  for (MInt32 q = 0; q < n; ++q)
    if (e->pChosenFrame[q] < 0 && before[q] == ref) e->pChosenFrame[q] = ref;
  journal.Commit();
  return MOK;
}

// One choice: person P shows frame F from now on.
MRESULT MergeOne(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* a, MInt32 P, MInt32 F, bool freshResult) {
  const MInt32 chosen = e->pChosenFrame[P];
  if (chosen == F) return MOK;
  if (F == e->nRefIndex && chosen < 0) return MOK;  // the reference face is in
  Wanted w(e);
  if (!w.frame) return MERR_NO_MEMORY;
  w.frame[P] = F;
  return Recompose(e, a, w.frame, freshResult);
}

// A list of choices: each person it names shows the frame of its last
// entry (the reference frame included); the others keep theirs.
MRESULT MergeList(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* a, const MInt32* persons, const MInt32* frames,
                  MInt32 count, bool freshResult) {
  Wanted w(e);
  if (!w.frame) return MERR_NO_MEMORY;
  for (MInt32 i = 0; i < count; ++i) {
    const MInt32 q = persons[i], g = frames[i];
    // A reference choice for a person that shows its reference face stays
    // "no choice", as a single choice of the reference does.
    w.frame[q] = g == e->nRefIndex && w.frame[q] < 0 ? -1 : g;
  }
  return Recompose(e, a, w.frame, freshResult);
}

// Decile levels of a histogram: c[k] is the first level, searching upward
// from c[k - 1] + 1 with the running count carried on, where the count
// reaches total x k / 10; 255 when no level is left.
void Deciles(const MInt32 h[256], MInt32 total, MInt32 c[11]) {
  c[0] = 0;
  int64_t cum = 0;
  MInt32 v = 0;
  for (MInt32 k = 1; k <= 10; ++k) {
    const int64_t target = (int64_t)total * k / 10;
    c[k] = 255;
    for (; v < 256; ++v) {
      cum += h[v];
      if (cum >= target) {
        c[k] = v++;
        break;
      }
    }
  }
}

inline MUInt8 Byte(int64_t v) { return (MUInt8)std::min<int64_t>(std::max<int64_t>(v, 0), 255); }

// The averaged slope at level j: num / den, den 0 when either neighbouring
// segment is empty.
void Slope(const MInt32 a[11], const MInt32 b[11], MInt32 j, int64_t* num, int64_t* den) {
  *num = (int64_t)(b[j + 1] - b[j]) * (a[j] - a[j - 1]) + (int64_t)(a[j + 1] - a[j]) * (b[j] - b[j - 1]);
  *den = 2 * (int64_t)(a[j + 1] - a[j]) * (a[j] - a[j - 1]);
}

// Floor of v / 2^s for any sign.
inline MInt32 FloorShift(MInt32 v, MInt32 s) {
  const int64_t d = int64_t{1} << s;
  return (MInt32)(v >= 0 ? v / d : -((-(int64_t)v + d - 1) / d));
}

bool ImageUsable(const OSVL_OFFSCREEN* img) {
  return img && img->plane[0] && img->width > 0 && img->height > 0 && img->pitch[0] >= img->width;
}

}  // namespace

extern "C" {

MRESULT OKELVORY_GetResultImg(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray, OKELVORY_FACEINFO*,
                              MInt32 lPerson, MInt32 lFrame, OSVL_OFFSCREEN** ppResult) {
  OKELVORY_ENGINE* e = hEngine;
  MRESULT rc = CheckMerge(e, pImgArray, ppResult);
  if (rc != MOK) return rc;
  if (lPerson < 0 || lPerson >= e->nPersonNum || lFrame < 0 || lFrame >= e->nImgNum) return MERR_INVALID_PARAM;
  if (!e->bOwnResult) e->pResultImg = *ppResult;
  if (e->nPersonNum == 1) return WholeFrame(e, pImgArray, lFrame, ppResult);
  bool fresh = false;
  if ((rc = InitResult(e, pImgArray, ppResult, &fresh)) != MOK) return rc;
  return MergeOne(e, pImgArray, lPerson, lFrame, fresh);
}

MRESULT OKELVORY_GetResultImages(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray, OKELVORY_FACEINFO*,
                                 const MInt32* pPersons, const MInt32* pFrames, MInt32 lCount,
                                 OSVL_OFFSCREEN** ppResult) {
  OKELVORY_ENGINE* e = hEngine;
  MRESULT rc = CheckMerge(e, pImgArray, ppResult);
  if (rc != MOK) return rc;
  if (lCount < 0 || (lCount > 0 && (!pPersons || !pFrames))) return MERR_INVALID_PARAM;
  for (MInt32 i = 0; i < lCount; ++i)
    if (pPersons[i] < 0 || pPersons[i] >= e->nPersonNum || pFrames[i] < 0 || pFrames[i] >= e->nImgNum)
      return MERR_INVALID_PARAM;
  if (!e->bOwnResult) e->pResultImg = *ppResult;
  if (e->nPersonNum == 1 && lCount == 1) return WholeFrame(e, pImgArray, pFrames[0], ppResult);
  bool fresh = false;
  if ((rc = InitResult(e, pImgArray, ppResult, &fresh)) != MOK) return rc;
  return MergeList(e, pImgArray, pPersons, pFrames, lCount, fresh);
}

MRESULT OKELVORY_GetHist(MInt32 hist[256], const MUInt8* plane, MInt32 width, MInt32 height, MInt32 pitch) {
  if (!hist || !plane || width < 0 || height < 0 || pitch < width) return MERR_INVALID_PARAM;
  for (int i = 0; i < 256; ++i) hist[i] = 0;
  for (MInt32 y = 0; y < height; ++y) {
    const MUInt8* row = plane + (ptrdiff_t)y * pitch;
    for (MInt32 x = 0; x < width; ++x) ++hist[row[x]];
  }
  return MOK;
}

MRESULT OKELVORY_GetMatchTableY(MUInt8* pTable, const MInt32 histCur[256], const MInt32 histRef[256], MInt32 lTotal,
                                MInt32 lMode) {
  if (!pTable || !histCur || !histRef || lTotal < 0) return MERR_INVALID_PARAM;
  MInt32 a[11], b[11];
  Deciles(histCur, lTotal, a);
  Deciles(histRef, lTotal, b);
  if (lMode == 2 && a[9] > 253 && b[10] > 223) b[10] = std::min(b[9] + 1, 255);
  // Segments between the decile levels; an empty segment divides nothing.
  for (MInt32 k = 0; k < 10; ++k)
    for (MInt32 x = a[k]; x < a[k + 1]; ++x)
      pTable[x] = Byte(b[k] + (int64_t)(x - a[k]) * (b[k + 1] - b[k]) / (a[k + 1] - a[k]));
  for (MInt32 x = a[10]; x < 256; ++x) pTable[x] = (MUInt8)b[10];
  // Dark end: continue the first slope below the first decile.
  if (a[1] < b[1] && a[1] < a[2]) {
    if (a[2] >= 4) {
      for (MInt32 x = a[0]; x < a[1]; ++x)
        pTable[x] = Byte(b[1] - (int64_t)(b[2] - b[1]) * (a[1] - x) / (a[2] - a[1]));
    } else {
      MInt32 j = 4;
      for (MInt32 k = 0; k < 10; ++k)
        if (a[k] > 3) {
          j = k;
          break;
        }
      int64_t num, den;
      Slope(a, b, j, &num, &den);
      if (den != 0)
        for (MInt32 x = a[0]; x < a[j]; ++x) pTable[x] = Byte(b[j] - num * (a[j] - x) / den);
    }
  }
  // Bright end: the averaged slope at the ninth decile up to the top level.
  if (b[9] < a[9] && a[8] < a[9]) {
    int64_t num, den;
    Slope(a, b, 9, &num, &den);
    if (den != 0)
      for (MInt32 x = a[9]; x < a[10]; ++x) pTable[x] = Byte(b[9] + num * (x - a[9]) / den);
  }
  return MOK;
}

MRESULT OKELVORY_GetMatchTable(MHandle hMemMgr, const OSVL_OFFSCREEN* pRefWork, const OSVL_OFFSCREEN* pCurWork,
                               MUInt8* pTable) {
  if (!pTable || !ImageUsable(pRefWork) || !ImageUsable(pCurWork)) return MERR_INVALID_PARAM;
  MInt32* hist = AllocArray<MInt32>(hMemMgr, 512, false);
  if (!hist) return MERR_NO_MEMORY;
  MInt32* hc = hist;
  MInt32* hr = hist + 256;
  OKELVORY_GetHist(hc, pCurWork->plane[0], pCurWork->width, pCurWork->height, pCurWork->pitch[0]);
  OKELVORY_GetHist(hr, pRefWork->plane[0], pRefWork->width, pRefWork->height, pRefWork->pitch[0]);
  const MRESULT rc = OKELVORY_GetMatchTableY(pTable, hc, hr, pCurWork->width * pCurWork->height, 0);
  FreePtr(hMemMgr, hist);
  return rc;
}

MRESULT OKELVOR_CropSizeInit(OKELVORY_ENGINE* hEngine) {
  if (!hEngine) return MERR_INVALID_PARAM;
  hEngine->rcCrop = MRECT{0, 0, hEngine->nWidth, hEngine->nHeight};
  return MOK;
}

MRESULT OKELVOR_GetCropSize(OKELVORY_ENGINE* hEngine, MInt32 lFrame, const MRECT* pBlend) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !pBlend) return MERR_INVALID_PARAM;
  if (!e->ppBlockOffset || lFrame < 0 || lFrame >= e->nImgNum || !e->ppBlockOffset[lFrame])
    return OKELVORY_ERR_NO_REF_FACE;
  const OKELVORY_BLOCKOFFSET* r = e->ppBlockOffset[lFrame];
  const MInt32 gx = r->lGlobalX, gy = r->lGlobalY, s = std::min(std::max(r->lShift, 0), 30);
  const MInt32 cols = r->lCols, rows = r->lRows;
  MInt32 left = std::max(gx, 0), right = e->nWidth + std::min(gx, 0);
  MInt32 top = std::max(gy, 0), bottom = e->nHeight + std::min(gy, 0);
  if (r->pGridX && r->pGridY && cols > 0 && rows > 0) {
    for (MInt32 y = 0; y < rows; ++y) {
      const MInt32 x0 = FloorShift(r->pGridX[(ptrdiff_t)y * cols], s);
      const MInt32 x1 = FloorShift(r->pGridX[(ptrdiff_t)y * cols + cols - 1], s);
      left = std::max(left, std::max(0, gx + x0));
      if (gx + x1 < 0) right = std::min(right, e->nWidth + gx + x1);
    }
    for (MInt32 x = 0; x < cols; ++x) {
      const MInt32 y0 = FloorShift(r->pGridY[x], s);
      const MInt32 y1 = FloorShift(r->pGridY[(ptrdiff_t)(rows - 1) * cols + x], s);
      top = std::max(top, std::max(0, gy + y0));
      if (gy + y1 < 0) bottom = std::min(bottom, e->nHeight + gy + y1);
    }
  }
  left = (left + 1) & ~1;
  top = (top + 1) & ~1;
  right &= ~1;
  bottom &= ~1;
  MRECT& c = e->rcCrop;
  if (pBlend->left < left) c.left = std::max(c.left, left);
  if (pBlend->right > right) c.right = std::min(c.right, right);
  if (pBlend->top < top) c.top = std::max(c.top, top);
  if (pBlend->bottom > bottom) c.bottom = std::min(c.bottom, bottom);
  return MOK;
}

MRESULT OKELVORY_SetZeroByCrop(OKELVORY_ENGINE* hEngine, OSVL_OFFSCREEN* pImg) {
  if (!hEngine || !ImageUsable(pImg)) return MERR_INVALID_PARAM;
  const MUInt32 f = pImg->format;
  if (f != 0x801 && f != 0x802 && f != 0x601 && f != 0x603) return MOK;
  const MInt32 w = pImg->width, h = pImg->height;
  const MRECT& c = hEngine->rcCrop;
  const MInt32 l = std::min(std::max(c.left, 0), w), r = std::min(std::max(c.right, l), w);
  const MInt32 t = std::min(std::max(c.top, 0), h), b = std::min(std::max(c.bottom, t), h);
  for (MInt32 y = 0; y < h; ++y) {
    MUInt8* row = pImg->plane[0] + (ptrdiff_t)y * pImg->pitch[0];
    if (y < t || y >= b) {
      MMemSet(row, 0, (MUInt32)w);
    } else {
      MMemSet(row, 0, (MUInt32)l);
      MMemSet(row + r, 0, (MUInt32)(w - r));
    }
  }
  return MOK;
}

MRESULT OKELVORY_LumImageByTable(OSVL_OFFSCREEN* pImg, const MUInt8* pTable) {
  if (!ImageUsable(pImg) || !pTable) return MERR_INVALID_PARAM;
  for (MInt32 y = 0; y < pImg->height; ++y) {
    MUInt8* row = pImg->plane[0] + (ptrdiff_t)y * pImg->pitch[0];
    for (MInt32 x = 0; x < pImg->width; ++x) row[x] = pTable[row[x]];
  }
  return MOK;
}

}  // extern "C"
