// Alignment of every frame to the reference, on the calling thread and one
// worker.
//
// Per frame: a global translation from features tracked on the working
// images, then a grid of local offsets from edge matching on the full-size
// frames, which the blending uses to warp the frame.  Convention: a point
// (x, y) of the frame lies at (x + dx, y + dy) in the reference.  The worker
// aligns the frames below nAlignSplit with a tracker, an edge-offset context
// and a memory manager of its own; only the calling thread reports
// progress.  Both threads write only their own frames' records.
#include <algorithm>
#include <atomic>

#include "engine/engine_internal.h"
#include "merror.h"
#include "okelvory_edgeoffset.h"
#include "okelvory_image.h"
#include "okelvory_tracker.h"

using kv::AllocArray;
using kv::FreePtr;

namespace {

// Progress units the calling thread adds for each frame it aligns: 2 once the working image is
// scaled, 6 once global matching has run, whether or not that matching succeeded.
constexpr MInt32 kShareWorkImage = 2, kShareGlobal = 6;

// Lives on the stack of OKELVORY_CalAlignmentInfoFromImage, so that function must not return or
// release any member while the worker still runs.
struct AlignThreadParam {
  OKELVORY_ENGINE* engine;
  const OKELVORY_IMGARRAY* frames;
  OKELVORYOMF_FOCUS* focus;
  OKELVORYOMCM_TRACKER* tracker;
  MHandle memMgr;
  OHGR_EVENT event;
  // Set with release order and read with acquire order, so that a caller who sees 1 also sees the
  // records the worker wrote.
  std::atomic<MInt32> done;
};

// The edge-offset measurement reports through the engine's callback; this
// keeps its values within the engine's monotonic 0..99 range.
MInt32 ClampedProgress(MInt32 progress, void* user) {
  auto* e = static_cast<OKELVORY_ENGINE*>(user);
  // The callback's return value goes back to the measurement unchanged; without a callback the
  // answer is 0.
  return e->fnProgress ? e->fnProgress(kv::ClampProgress(progress), e->pUserData) : 0;
}

// Frames that need aligning: the reference itself and empty slots are skipped. Both threads and
// the check for needing a worker use this one test, so they agree on the work.
bool Aligns(const OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* a, MInt32 i) {
  return i != e->nRefIndex && a->pImg[i] != nullptr;
}

void* AlignWorker(void* p) {
  auto* prm = static_cast<AlignThreadParam*>(p);
  OKELVORY_ENGINE* e = prm->engine;
  const OKELVORY_IMGARRAY* a = prm->frames;
  // The split index may exceed the number of frames, hence both bounds. Progress is off (last
  // argument 0) because the progress value belongs to the calling thread.
  for (MInt32 i = 0; i < e->nAlignSplit && i < a->nImgNum; ++i) {
    if (!Aligns(e, a, i)) continue;
    if (OKELVORY_AlignmentInfoFromImage(e, prm->focus, prm->tracker, prm->memMgr, a->pImg[e->nRefIndex], nullptr,
                                        a->pImg[i], nullptr, i, 0) != MOK)
      break;
  }
  // The flag goes up before the signal, so that a waiter woken by the event finds its loop
  // condition already met.
  prm->done.store(1, std::memory_order_release);
  ohgrMEventSignal(prm->event);
  return nullptr;
}

}  // namespace

extern "C" {

MInt32 OKELVORY_RoundOffset(float v) { return (MInt32)(v > 0 ? v + 0.5f : v - 0.5f); }

// Makes a record whose four grids share one allocation, laid end to end. With 5 columns and 4 rows
// there are 20 cells, so the grids start at elements 0, 20, 40 and 60 of 80. On failure *ppRecord
// stays null.
MRESULT OKELVORY_CreateBlockOffset(MHandle hMemMgr, OKELVORY_BLOCKOFFSET** ppRecord, MInt32 lCols, MInt32 lRows) {
  if (!ppRecord) return MERR_INVALID_PARAM;
  *ppRecord = nullptr;
  if (lCols < 0 || lRows < 0) return MERR_INVALID_PARAM;
  auto* r = AllocArray<OKELVORY_BLOCKOFFSET>(hMemMgr, 1);
  if (!r) return MERR_NO_MEMORY;
  const int64_t cells = (int64_t)lCols * lRows;
  // An empty grid still asks for one element, so the allocation size is never zero.
  MInt32* grids = AllocArray<MInt32>(hMemMgr, std::max<int64_t>(4 * cells, 1));
  if (!grids) {
    FreePtr(hMemMgr, r);
    return MERR_NO_MEMORY;
  }
  r->pGridX = grids;
  r->pGridY = grids + cells;
  r->pGridDX = grids + 2 * cells;
  r->pGridDY = grids + 3 * cells;
  r->lCols = lCols;
  r->lRows = lRows;
  *ppRecord = r;
  return MOK;
}

void OKELVORY_FreeBlockOffset(OKELVORY_BLOCKOFFSET** ppRecord, MHandle hMemMgr) {
  if (!ppRecord || !*ppRecord) return;
  // pGridX is the start of the block that holds all four grids; the other three pointers must not
  // be freed separately.
  FreePtr(hMemMgr, (*ppRecord)->pGridX);
  FreePtr(hMemMgr, *ppRecord);
}

MRESULT OKELVORY_GetGlobalOffset_TwoImage(OKELVORY_ENGINE* hEngine, void* hTracker, MHandle hMemMgr, MInt32 full[2],
                                          MInt32 work[2], MInt32 lIndex, MInt32 bProgress) {
  if (!hEngine || !full || !work) return MERR_INVALID_PARAM;
  // Cleared before the remaining checks, so that a failed match leaves a zero translation.
  // OKELVORY_AlignmentInfoFromImage depends on this, as it ignores the result code.
  full[0] = full[1] = work[0] = work[1] = 0;
  if (!hTracker || !hEngine->ppWorkImg || lIndex < 0 || lIndex >= hEngine->nImgNum || !hEngine->ppWorkImg[lIndex])
    return MERR_INVALID_PARAM;
  float dx = 0, dy = 0;
  MRESULT rc = OKELVORYOMCM_GlobalMatching(hMemMgr, static_cast<OKELVORYOMCM_TRACKER*>(hTracker),
                                           hEngine->ppWorkImg[lIndex]->plane[0], &dx, &dy);
  if (rc == MOK) {
    work[0] = OKELVORY_RoundOffset(dx);
    work[1] = OKELVORY_RoundOffset(dy);
    // Scales the unrounded offset to keep its fraction: with dx = 1.3 and a scale of 4, work is 1
    // but full is 5, where scaling the rounded value would give 4.
    full[0] = OKELVORY_RoundOffset(dx * (float)hEngine->nScale);
    full[1] = OKELVORY_RoundOffset(dy * (float)hEngine->nScale);
  }
  if (bProgress) kv::AddProgress(hEngine, kShareGlobal);
  return rc;
}

MRESULT OKELVORY_GetLocalOffset_TwoImage(OKELVORY_ENGINE* hEngine, OKELVORYOMF_FOCUS* hFocus,
                                         const OSVL_OFFSCREEN* pRefImg, const OSVL_OFFSCREEN* pCurImg, MInt32 lIndex,
                                         MInt32 bProgress) {
  // A missing context or record counts as nothing to measure, not as an error.
  if (!hEngine || !hFocus || !hEngine->ppBlockOffset || lIndex < 0 || lIndex >= hEngine->nImgNum) return MOK;
  OKELVORY_BLOCKOFFSET* rec = hEngine->ppBlockOffset[lIndex];
  if (!rec) return MOK;
  // The measurement takes its starting translation from slot 1 of the context, so the record's
  // global offset must be stored before this call.
  hFocus->ptGlobalOffset[1].x = rec->lGlobalX;
  hFocus->ptGlobalOffset[1].y = rec->lGlobalY;
  if (bProgress) hFocus->lProgress = hEngine->lProgress;
  // A cancelled or failed measurement leaves the grids as far as it got.
  OKELVORY_GetEdgeOffset(hEngine->hMemMgr, hFocus, pRefImg, pCurImg, &rec->rcValid, bProgress,
                         bProgress && hEngine->fnProgress ? ClampedProgress : nullptr, hEngine);
  // Takes the larger value so that the engine's progress cannot move backwards.
  if (bProgress) hEngine->lProgress = std::max(hEngine->lProgress, hFocus->lProgress);
  rec->lShift = hFocus->lGridShift;
  rec->lSampleShift = hFocus->lSampleShift;
  rec->lHalfCell = hFocus->lHalfCell;
  rec->lHalfCellMask = hFocus->lHalfCellMask;
  // The record was made for the engine's own context; a context of another
  // grid size would not fit its one allocation.
  const int64_t cells = (int64_t)hFocus->lGridCols * hFocus->lGridRows;
  if (cells == (int64_t)rec->lCols * rec->lRows && hFocus->pOffsetX[1] && hFocus->pOffsetY[1] &&
      hFocus->pStepX[1] && hFocus->pStepY[1]) {
    // Equal cell counts can hide different shapes, such as 4 x 6 and 6 x 4, so the dimensions are
    // copied along with the grids.
    rec->lCols = hFocus->lGridCols;
    rec->lRows = hFocus->lGridRows;
    std::copy(hFocus->pOffsetX[1], hFocus->pOffsetX[1] + cells, rec->pGridX);
    std::copy(hFocus->pOffsetY[1], hFocus->pOffsetY[1] + cells, rec->pGridY);
    std::copy(hFocus->pStepX[1], hFocus->pStepX[1] + cells, rec->pGridDX);
    std::copy(hFocus->pStepY[1], hFocus->pStepY[1] + cells, rec->pGridDY);
  }
  return MOK;
}

// Aligns one frame in a fixed order: scale it into its working image, match that globally, store
// the translation, then measure local offsets from it. Only bad parameters or a failed scaling are
// returned as errors.
MRESULT OKELVORY_AlignmentInfoFromImage(OKELVORY_ENGINE* hEngine, OKELVORYOMF_FOCUS* hFocus, void* hTracker,
                                        MHandle hMemMgr, const OSVL_OFFSCREEN* pRefImg, const OSVL_OFFSCREEN*,
                                        const OSVL_OFFSCREEN* pCurImg, const OSVL_OFFSCREEN*, MInt32 lIndex,
                                        MInt32 bProgress) {
  if (!hEngine || !pRefImg || !pCurImg || lIndex < 0 || lIndex >= hEngine->nImgNum) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  // The frame must match the reference in size and format.
  if (pCurImg->width != pRefImg->width || pCurImg->height != pRefImg->height || pCurImg->format != pRefImg->format)
    return MERR_INVALID_PARAM;
  MRESULT rc = ORW_ScaleCropImage(hMemMgr, pCurImg, e->ppWorkImg[lIndex], nullptr, e->nScale, 0);
  if (rc != MOK) return rc;
  if (bProgress) kv::AddProgress(e, kShareWorkImage);
  MInt32 full[2], work[2];
  OKELVORY_GetGlobalOffset_TwoImage(e, hTracker, hMemMgr, full, work, lIndex, bProgress);
  // Stored before the local step, which reads the full-size pair back from the record.
  if (OKELVORY_BLOCKOFFSET* rec = e->ppBlockOffset ? e->ppBlockOffset[lIndex] : nullptr) {
    rec->lGlobalX = full[0];
    rec->lGlobalY = full[1];
    rec->lWorkGlobalX = work[0];
    rec->lWorkGlobalY = work[1];
  }
  OKELVORY_GetLocalOffset_TwoImage(e, hFocus, pRefImg, pCurImg, lIndex, bProgress);
  return MOK;
}

// Prepares a worker if its range has frames to align, aligns the remaining frames here, then waits
// for the worker before releasing what it used. The reference's working image must already be
// filled, since nothing here scales it.
MRESULT OKELVORY_CalAlignmentInfoFromImage(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                           MInt32 lRefIndex, OKELVORY_FACEINFO*, MInt32) {
  if (!hEngine || !pImgArray || !pImgArray->pImg || lRefIndex < 0 || lRefIndex >= pImgArray->nImgNum)
    return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  MHandle mm = e->hMemMgr;
  const OSVL_OFFSCREEN* ref = pImgArray->pImg[lRefIndex];
  if (!ref || !e->ppWorkImg) return MERR_INVALID_PARAM;

  // The worker's own manager, tracker and edge-offset context.
  AlignThreadParam prm;
  prm.engine = e;
  prm.frames = pImgArray;
  prm.focus = nullptr;
  prm.tracker = nullptr;
  prm.memMgr = nullptr;
  prm.event = nullptr;
  prm.done.store(0);
  bool workerNeeded = false;
  for (MInt32 i = 0; i < e->nAlignSplit && i < pImgArray->nImgNum; ++i) workerNeeded |= Aligns(e, pImgArray, i);

  MUInt8* block = nullptr;
  OHGR_THREAD thread = 0;
  if (workerNeeded) {
    // Six bytes per working-image pixel back the worker's own memory manager, from which its
    // tracker is made.
    const int64_t bytes = (int64_t)e->nWorkWidth * e->nWorkHeight * 6;
    block = AllocArray<MUInt8>(mm, bytes, false);
    if (!block) return MERR_NO_MEMORY;
    prm.memMgr = MMemMgrCreate(block, (MUInt32)bytes);
    MRESULT rc = MERR_NO_MEMORY;
    if (prm.memMgr) {
      rc = OKELVORYOMCM_CreateTracker(&prm.tracker, e->nWorkWidth, e->nWorkHeight, OKELVORYOMCM_MODE_GRAY, 1, 1,
                                      prm.memMgr);
      float dx, dy;
      // Runs the new tracker on the reference's working image before it is given any frame; the
      // resulting offset is not used.
      if (rc == MOK) rc = OKELVORYOMCM_GlobalMatching(prm.memMgr, prm.tracker, e->ppWorkImg[lRefIndex]->plane[0], &dx, &dy);
      if (rc == MOK && OKELVORYOMF_FOCUS_Init(mm, &prm.focus, e->nWidth, e->nHeight) != MOK) {
        prm.focus = nullptr;
        rc = MERR_NO_MEMORY;
      }
      // If the event or the thread cannot be created, rc stays MOK and thread stays 0, so the
      // calling thread takes over all frames.
      if (rc == MOK) prm.event = ohgrMEventCreate(0, 0);
      if (rc == MOK && prm.event) thread = ohgrMThreadCreate(AlignWorker, &prm);
    }
    if (rc != MOK) {
      // The tracker lives in the worker's manager and the manager in block, so they are released
      // in that order. The edge-offset context came from the engine's manager and goes back there.
      if (prm.tracker) OKELVORYOMCM_DestroyTracker(prm.memMgr, &prm.tracker);
      if (prm.focus) OKELVORYOMF_FOCUS_Uninit(mm, prm.focus);
      MMemMgrDestroy(prm.memMgr);
      FreePtr(mm, block);
      return rc;
    }
  }

  // Without a worker every frame is aligned here.
  const MInt32 first = thread ? e->nAlignSplit : 0;
  MRESULT kept = MOK;
  for (MInt32 i = first; i < pImgArray->nImgNum; ++i) {
    if (!Aligns(e, pImgArray, i)) continue;
    MRESULT rc = OKELVORY_AlignmentInfoFromImage(e, e->hFocus, e->hTracker, mm, ref, nullptr, pImgArray->pImg[i],
                                                 nullptr, i, 1);
    if (rc != MOK) {
      // The error is kept rather than returned at once, because the worker may still be using prm
      // and its resources.
      kept = rc;
      break;
    }
  }
  // Nothing below may be released until the worker has finished with it.
  if (thread) {
    while (!prm.done.load(std::memory_order_acquire)) ohgrMEventWait(prm.event, -1);
    ohgrMThreadDestory(thread);
  }
  if (prm.event) ohgrMEventDestroy(0, prm.event);
  if (prm.tracker) OKELVORYOMCM_DestroyTracker(prm.memMgr, &prm.tracker);
  if (prm.memMgr) MMemMgrDestroy(prm.memMgr);
  FreePtr(mm, block);
  if (prm.focus) OKELVORYOMF_FOCUS_Uninit(mm, prm.focus);
  return kept;
}

}  // extern "C"
