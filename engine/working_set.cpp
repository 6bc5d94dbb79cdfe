// Working scale, the per-frame working set, the reference registration,
// the per-person tables and the scratch block of the region steps.
//
// The analysis works on copies of the frames reduced by nScale (a power of
// two chosen so that the longer side is at most about 450 to 900 pixels);
// masks and tables live at that working size.  Everything comes from the
// engine's manager.  A preparation or an analysis that fails part way gives
// back what it made, so a handle can live through a whole session of
// merges without its block filling up.
#include <algorithm>

#include "engine/engine_internal.h"
#include "engine/engine_steps.h"
#include "merror.h"
#include "okelvory_edgeoffset.h"
#include "okelvory_image.h"
#include "okelvory_segment.h"
#include "okelvory_tracker.h"

using kv::AllocArray;
using kv::FreePtr;

namespace {
// Makes and releases the memory one merge works in. OKELVORY_GetWholeSmallRatio picks the scale,
// OKELVORY_CreateVorlethaneForImage sizes the planes from nScale, OKELVORY_InitVORLETHANEFromImage
// fills the reference copy and adds tracker, focus grid and block offsets, and
// OKELVORY_CreateVorlethaneForFace adds the tables that need the person count. They belong in that
// order, as the later steps read sizes, counts and arrays the earlier ones need in place. The
// scratch block has its own create and free pair and needs only the working size.
constexpr MInt32 kWorkLimit = 450;
constexpr MInt32 kMaxRegions = 500;
constexpr MInt32 kBandRows = 32;
}  // namespace

namespace kv {

// Takes a set at whatever stage its making stopped. The two loops run to nImgNum, so that must
// still be the count the arrays were made with. ppLumTable, pLumTableReady and pLineBuf are not
// touched, because the next set takes them over if they exist.
void FreeWorkingSet(OKELVORY_ENGINE* e) {
  MHandle mm = e->hMemMgr;
  if (e->ppWorkImg) {
    for (MInt32 i = 0; i < e->nImgNum; ++i) OKELVORYFreeImage_OOD(&e->ppWorkImg[i], mm);
    FreePtr(mm, e->ppWorkImg);
  }
  OKELVORYFreeImage_OOD(&e->pResultWorkImg, mm);
  if (e->ppBlockOffset) {
    for (MInt32 i = 0; i < e->nImgNum; ++i) OKELVORY_FreeBlockOffset(&e->ppBlockOffset[i], mm);
    FreePtr(mm, e->ppBlockOffset);
  }
  FreePtr(mm, e->pWorkMask);
  FreePtr(mm, e->pLumDelta);
  FreePtr(mm, e->pLumBand);
  FreePtr(mm, e->pMaskInner);
  FreePtr(mm, e->pDiffMaskPlane);
  OKELVORYTRegionLabel_Clear(mm, &e->tRegionLabel);
  if (e->hTracker) {
    // The destroy call wants the address of a typed pointer, so it gets the local t. The engine's
    // handle must then be cleared by hand, or a second release would destroy the same tracker
    // again.
    auto* t = static_cast<OKELVORYOMCM_TRACKER*>(e->hTracker);
    OKELVORYOMCM_DestroyTracker(mm, &t);
    e->hTracker = nullptr;
  }
  if (e->hFocus) {
    OKELVORYOMF_FOCUS_Uninit(mm, e->hFocus);
    e->hFocus = nullptr;
  }
}

// The mask planes are freed one by one up to nPersonNum before the table that holds them, so that
// count must not exceed the one the table was made for.
void FreePersonTables(OKELVORY_ENGINE* e) {
  MHandle mm = e->hMemMgr;
  FreePtr(mm, e->prcReplace);
  FreePtr(mm, e->pCanReplace);
  if (e->ppFaceMaskPlane) {
    for (MInt32 p = 0; p < e->nPersonNum; ++p) FreePtr(mm, e->ppFaceMaskPlane[p]);
    FreePtr(mm, e->ppFaceMaskPlane);
  }
  FreePtr(mm, e->prcPersonMask);
  FreePtr(mm, e->pChosenFrame);
}

}  // namespace kv

extern "C" {

// Counts the halvings that bring the longer side down to limit. For 4000 x 3000 and 450 the side
// goes 4000, 2000, 1000, 500, 250, which gives 4. The test against 0 ends the loop for a negative
// limit too.
MInt32 OKELVORY_ShiftSize(MInt32 width, MInt32 height, MInt32 limit) {
  MInt32 v = std::max(width, height), k = 0;
  while (v > limit && v > 0) {
    v >>= 1;
    ++k;
  }
  return k;
}

// The ratio is only returned; nScale, which the later steps divide by, is not written here.
// nScaleShift is written, except when there is no first frame and 1 comes back at once.
MInt32 OKELVORY_GetWholeSmallRatio(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray) {
  if (!hEngine || !pImgArray || !pImgArray->pImg || !pImgArray->pImg[0]) return 1;
  MInt32 scale;
  if (!pImgArray->pThumbnailImg) {
    const OSVL_OFFSCREEN* f = pImgArray->pImg[0];
    MInt32 k = OKELVORY_ShiftSize(f->width, f->height, kWorkLimit);
    // One halving fewer than the limit asks for keeps the longer side above it: 4000 needs 4
    // halvings, so the shift is 3, the scale 8 and the working side 500. A frame already within
    // the limit stays at scale 1.
    hEngine->nScaleShift = k > 0 ? k - 1 : 0;
    scale = 1 << hEngine->nScaleShift;
  } else {
    // A thumbnail gives the scale; the shift follows from it, so that the
    // blending scales the working-size planes by the same ratio.
    scale = std::max(pImgArray->nRatio, 1);
    // Finds the largest s whose power of two does not exceed the ratio: 8 gives 3, 1 gives 0.
    MInt32 s = 0;
    while ((2 << s) <= scale && s < 30) ++s;
    hEngine->nScaleShift = s;
  }
  return std::max(scale, 1);
}

// The set's own pointers are overwritten without a look at their old values, so an earlier set has
// to go through FreeWorkingSet first.
MRESULT OKELVORY_CreateVorlethaneForImage(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray) {
  if (!hEngine || !pImgArray || !pImgArray->pImg || !pImgArray->pImg[0] || pImgArray->nImgNum < 1)
    return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  MHandle mm = e->hMemMgr;
  const MInt32 s = std::max(e->nScale, 1);
  const OSVL_OFFSCREEN* first = pImgArray->pImg[0];
  // Dividing by 2s and doubling makes both sides even and drops the rest at the right and bottom:
  // 4000 x 3000 at scale 8 becomes 500 x 374, not 375.
  e->nWorkWidth = 2 * (first->width / (2 * s));
  e->nWorkHeight = 2 * (first->height / (2 * s));
  const MInt32 w = e->nWorkWidth, h = e->nWorkHeight, n = pImgArray->nImgNum;
  if (w < 2 || h < 2) return MERR_INVALID_PARAM;
  const int64_t area = (int64_t)w * h;

  MRESULT rc = MERR_NO_MEMORY;
  // Remembers whether both luminance tables are new in this call. The failure path may free them
  // only then, as tables from before the call are still in use by the engine.
  const bool madeLumTables = !e->ppLumTable && !e->pLumTableReady;
  e->ppBlockOffset = AllocArray<OKELVORY_BLOCKOFFSET*>(mm, n);
  e->ppWorkImg = AllocArray<OSVL_OFFSCREEN*>(mm, n);
  if (!e->ppBlockOffset || !e->ppWorkImg) goto fail;
  if ((rc = OKELVORYCreateImage_OOD(&e->pResultWorkImg, w, h, 0x604, mm)) != MOK) goto fail;
  for (MInt32 i = 0; i < n; ++i)
    if ((rc = OKELVORYCreateImage_OOD(&e->ppWorkImg[i], w, h, 0x604, mm)) != MOK) goto fail;
  // The image calls left rc at MOK, and the allocations below report failure only through a null
  // pointer. Without this reset their jump to fail would return success.
  rc = MERR_NO_MEMORY;
  e->pWorkMask = AllocArray<MUInt8>(mm, area, false);
  if (!e->ppLumTable) e->ppLumTable = AllocArray<MUInt8*>(mm, n);
  if (!e->pLumTableReady) e->pLumTableReady = AllocArray<MInt32>(mm, n);
  e->pLumDelta = AllocArray<MInt16>(mm, area, false);
  e->pLumBand = AllocArray<MUInt8>(mm, area, false);
  e->pMaskInner = AllocArray<MUInt8>(mm, area, false);
  e->pDiffMaskPlane = AllocArray<MUInt8>(mm, area, false);
  if (!e->pWorkMask || !e->ppLumTable || !e->pLumTableReady || !e->pLumDelta || !e->pLumBand || !e->pMaskInner ||
      !e->pDiffMaskPlane)
    goto fail;
  if (OKELVORYTRegionLabel_Init(mm, &e->tRegionLabel, 0, 0, w, h, w, h, kMaxRegions) != MOK) goto fail;
  // Sized by the full frame width, not the working width, and kept when the set is released.
  if (!e->pLineBuf) e->pLineBuf = AllocArray<MUInt8>(mm, (int64_t)6 * first->width, false);
  if (!e->pLineBuf) goto fail;
  return MOK;
fail:
  kv::FreeWorkingSet(e);
  if (madeLumTables) {
    FreePtr(mm, e->ppLumTable);
    FreePtr(mm, e->pLumTableReady);
  }
  return rc;
}

// Needs the set from OKELVORY_CreateVorlethaneForImage and an nRefIndex within it. A failure here
// frees nothing; what was made hangs on the engine, where FreeWorkingSet finds it.
MRESULT OKELVORY_InitVORLETHANEFromImage(OKELVORY_ENGINE* hEngine, const OSVL_OFFSCREEN* pRefImg,
                                         const OSVL_OFFSCREEN* pRefThumb) {
  if (!hEngine || !pRefImg || !hEngine->ppWorkImg || !hEngine->ppBlockOffset) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  MHandle mm = e->hMemMgr;
  OSVL_OFFSCREEN* work = e->ppWorkImg[e->nRefIndex];
  // A thumbnail is already reduced, so it is taken at ratio 1; the full frame is reduced by
  // nScale. Both end in the same working image.
  MRESULT rc = pRefThumb ? ORW_ScaleCropImage(mm, pRefThumb, work, nullptr, 1, 0)
                         : ORW_ScaleCropImage(mm, pRefImg, work, nullptr, e->nScale, 0);
  if (rc != MOK) return rc;
  OKELVORYOMCM_TRACKER* tracker = nullptr;
  rc = OKELVORYOMCM_CreateTracker(&tracker, e->nWorkWidth, e->nWorkHeight, OKELVORYOMCM_MODE_GRAY, 1, 1, mm);
  if (rc != MOK) return rc;
  // Stored before the matching call, so that a failure there leaves the tracker where it can be
  // released.
  e->hTracker = tracker;
  float dx = 0, dy = 0;
  // Gives the new tracker the reference plane as its first picture. The shift that comes back is
  // not used.
  rc = OKELVORYOMCM_GlobalMatching(mm, tracker, work->plane[0], &dx, &dy);
  if (rc != MOK) return rc;
  if (OKELVORYOMF_FOCUS_Init(mm, &e->hFocus, e->nWidth, e->nHeight) != MOK) {
    e->hFocus = nullptr;
    return MERR_NO_MEMORY;
  }
  // The block offsets take their dimensions from the focus grid, so the focus must be initialised
  // first. Each frame gets one, the reference included.
  for (MInt32 i = 0; i < e->nImgNum; ++i)
    if (OKELVORY_CreateBlockOffset(mm, &e->ppBlockOffset[i], e->hFocus->lGridCols, e->hFocus->lGridRows) != MOK)
      return MERR_NO_MEMORY;
  if (e->pResultImg) OKELVORYCopyImage_OOD(e->pResultImg, pRefImg);
  return MOK;
}

MRESULT OKELVORY_CreateVorlethaneForFace(OKELVORY_ENGINE* hEngine) {
  if (!hEngine) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  MHandle mm = e->hMemMgr;
  const int64_t n = e->nPersonNum, m = e->nImgNum;
  kv::FreePersonTables(e);  // an earlier analysis's tables
  // At least one element is asked for, so that with no persons a null pointer still means a failed
  // allocation. Both tables hold one entry per person and frame.
  e->prcReplace = AllocArray<MRECT>(mm, std::max<int64_t>(m * n, 1));
  e->pCanReplace = AllocArray<MInt32>(mm, std::max<int64_t>(m * n, 1));
  e->ppFaceMaskPlane = AllocArray<MUInt8*>(mm, std::max<int64_t>(n, 1));
  e->prcPersonMask = AllocArray<MRECT>(mm, std::max<int64_t>(n, 1));
  e->pChosenFrame = AllocArray<MInt32>(mm, std::max<int64_t>(n, 1));
  if (!e->prcReplace || !e->pCanReplace || !e->ppFaceMaskPlane || !e->prcPersonMask || !e->pChosenFrame) {
    kv::FreePersonTables(e);
    return MERR_NO_MEMORY;
  }
  // Frame 0 is a valid choice, so a person without one is marked -1.
  for (int64_t p = 0; p < n; ++p) e->pChosenFrame[p] = -1;
  MRESULT rc;
  // The result and band images are made only when missing and so outlast the tables. If either
  // fails, the tables stay on the engine and the next call frees them first.
  if (e->bOwnResult && !e->pResultImg &&
      (rc = OKELVORYCreateImage_OOD(&e->pResultImg, e->nWidth, e->nHeight, e->dwPixelFormat, mm)) != MOK)
    return rc;
  if (!e->pBandImg && (rc = OKELVORYCreateImage_OOD(&e->pBandImg, e->nWidth, kBandRows, e->dwPixelFormat, mm)) != MOK)
    return rc;
  kv::AddProgress(e, 1);
  return MOK;
}

// The block is reset before anything else, so whatever it still held must have been freed before.
// It also lets the failure paths below hand a half-made block to OKELVORY_FreeMemBlock.
MRESULT OKELVORY_CreateMemBlock(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock) {
  if (!hEngine || !pBlock) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  MHandle mm = e->hMemMgr;
  *pBlock = OKELVORY_MEMBLOCK{};
  const MInt32 w = e->nWorkWidth, h = e->nWorkHeight;
  if (w <= 0 || h <= 0) return MERR_INVALID_PARAM;
  if (OKELVORYTRegionLabel_Init(mm, &pBlock->tRegionLabel, 0, 0, w, h, w, h, kMaxRegions) != MOK)
    return MERR_NO_MEMORY;
  MRESULT rc = OKELVORYCreateImage_OOD(&pBlock->pWorkImg, w, h, 0x604, mm);
  if (rc != MOK) {
    OKELVORY_FreeMemBlock(e, pBlock);
    return rc;
  }
  // Twelve bytes per working pixel and 1024 more: 500 x 374 gives 2245024.
  const int64_t arena = (int64_t)w * h * 12 + 1024;
  pBlock->pArena = AllocArray<MUInt8>(mm, arena, false);
  if (!pBlock->pArena) {
    OKELVORY_FreeMemBlock(e, pBlock);
    return MERR_NO_MEMORY;
  }
  pBlock->pArenaBase = pBlock->pArena;
  pBlock->lArenaSize = (MInt32)arena;
  // The first w * h bytes count as taken from the start, which leaves eleven such planes and the
  // 1024 bytes.
  pBlock->lArenaUsed = w * h;
  return MOK;
}

MRESULT OKELVORY_FreeMemBlock(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock) {
  if (!hEngine || !pBlock) return MOK;
  MHandle mm = hEngine->hMemMgr;
  OKELVORYFreeImage_OOD(&pBlock->pWorkImg, mm);
  OKELVORYTRegionLabel_Clear(mm, &pBlock->tRegionLabel);
  // Freed through pArenaBase, which holds the address as allocated; pArena is only cleared.
  FreePtr(mm, pBlock->pArenaBase);
  pBlock->pArena = nullptr;
  pBlock->lArenaSize = pBlock->lArenaUsed = 0;
  return MOK;
}

// Table and elements share one zeroed allocation, so freeing the returned pointer frees both. With
// 8-byte pointers, 3 rows of 5 take 24 + 60 = 84 bytes; the elements start at byte 24 and row 2 at
// byte 64.
MInt32** OKELVORY_CreateArray2D(MHandle hMemMgr, MInt32 rows, MInt32 cols) {
  if (rows < 0 || cols < 0) return nullptr;
  // rows pointers, then rows x cols elements; a pointer may be wider than
  // an element, so the table is sized in bytes.
  const uint64_t bytes = (uint64_t)rows * sizeof(MInt32*) + (uint64_t)rows * cols * sizeof(MInt32);
  // The sum is formed in 64 bits, so large counts are refused here instead of wrapping to a small
  // size.
  if (bytes > 0x7FFFFFFFu) return nullptr;
  auto* raw = static_cast<MUInt8*>(MMemAlloc(hMemMgr, (MUInt32)bytes));
  if (!raw) return nullptr;
  MMemSet(raw, 0, (MUInt32)bytes);
  auto** table = reinterpret_cast<MInt32**>(raw);
  auto* data = reinterpret_cast<MInt32*>(raw + (size_t)rows * sizeof(MInt32*));
  for (MInt32 r = 0; r < rows; ++r) table[r] = data + (size_t)r * cols;
  return table;
}

}  // extern "C"
