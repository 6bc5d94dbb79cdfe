// The merge engine's smile and blink pass over every face of every frame,
// and the reference-frame vote built on it.
//
// The pass creates each detection engine on the merge engine's memory
// manager for one sweep over the frames and releases it again; the done
// flags make each sweep run once per engine instance.  Verdicts go into the
// caller's face records: blink 1 (open) or 0, smile 80, 30 or 0.  The two
// sweeps are independent (each writes its own word of the records), so the
// blink sweep runs on a worker while the calling thread runs the smile
// sweep; without a worker, or without room for both engines at once, the
// calling thread runs them one after the other.  Either way the records end
// the same.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/engine_internal.h"
#include "merror.h"
#include "okelvory_image.h"
#include "osbd_engine.h"
#include "ossd_engine.h"

namespace {

// The detect calls' input for one frame: the faces they can take, with
// rectangles brought into the picture (the engine's rectangles end one past
// the last column and row, the detectors' on it), and the face-list index
// of each.
struct FrameInput {
  MHandle mem;
  MRECT* rects = nullptr;
  MInt32* codes = nullptr;
  MInt32* index = nullptr;
  MInt32 count = 0;

  explicit FrameInput(MHandle m) : mem(m) {}
  ~FrameInput() {
    kv::FreePtr(mem, rects);
    kv::FreePtr(mem, codes);
    kv::FreePtr(mem, index);
  }

  bool Build(const OKELVORY_FACELIST& list, const OSVL_OFFSCREEN* img) {
    const MInt32 n = list.nFaceNum;
    rects = kv::AllocArray<MRECT>(mem, n);
    codes = kv::AllocArray<MInt32>(mem, n);
    index = kv::AllocArray<MInt32>(mem, n);
    if (!rects || !codes || !index) return false;
    if (!img || img->width < 1 || img->height < 1) return true;
    for (MInt32 j = 0; j < n; ++j) {
      const OKELVORY_FACEREC& f = list.pFaceInfo[j];
      // Faces with a code the detectors do not take are passed over rather
      // than failing the whole frame.
      if (f.lOrient < 1 || f.lOrient > 13) continue;
      MRECT r = f.rcFace;
      r.left = std::max(r.left, 0);
      r.top = std::max(r.top, 0);
      r.right = std::min(r.right, img->width - 1);
      r.bottom = std::min(r.bottom, img->height - 1);
      if (r.left >= r.right || r.top >= r.bottom) continue;
      rects[count] = r;
      codes[count] = f.lOrient;
      index[count] = j;
      ++count;
    }
    return true;
  }
};

enum class Pass { kBlink, kSmile };

// Sweeps every frame; *pFrames counts the frames judged.  Progress is
// reported only from the calling thread (report), as the caller's progress
// callback may not be called from another.
template <class Engine, class Detect>
MRESULT Sweep(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* frames, OKELVORY_FACEINFO* faces, Engine* engine,
              Detect detect, Pass pass, bool report, MInt32* pFrames) {
  for (MInt32 fi = 0; fi < frames->nImgNum; ++fi) {
    OKELVORY_FACELIST& list = faces->pImageFaceInfo[fi];
    if (list.nFaceNum <= 0 || !list.pFaceInfo) continue;
    const OSVL_OFFSCREEN* img = frames->pImg[fi];
    FrameInput in(e->hMemMgr);
    if (!in.Build(list, img)) return MERR_NO_MEMORY;
    for (MInt32 j = 0; j < list.nFaceNum; ++j) (pass == Pass::kBlink ? list.pFaceInfo[j].lBlink : list.pFaceInfo[j].lSmile) = 0;
    // Batches of at most 50 faces, the detectors' limit.
    for (MInt32 start = 0; start < in.count; start += OSSBD_MAX_FACES) {
      const MInt32 n = std::min(in.count - start, (MInt32)OSSBD_MAX_FACES);
      OSSBD_FACEINPUT input = {in.rects + start, in.codes + start, n};
      OSSBD_DETECTRESULT res = {nullptr, nullptr, n, 0};
      const MRESULT rc = detect(engine, img, &input, &res, nullptr, nullptr);
      if (rc == MERR_NO_MEMORY) return rc;
      if (rc != MOK || res.nFound < 1) continue;
      for (MInt32 k = 0; k < n; ++k) {
        OKELVORY_FACEREC& face = list.pFaceInfo[in.index[start + k]];
        const MInt32 v = res.pResult[k];
        if (pass == Pass::kBlink)
          face.lBlink = v == 1 ? 1 : 0;
        else
          face.lSmile = v;
      }
    }
    *pFrames += 1;
    if (report) kv::AddProgress(e, 1);
  }
  return MOK;
}

// The blink sweep with an engine of its own.
MRESULT BlinkSweep(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* frames, OKELVORY_FACEINFO* faces, bool report,
                   MInt32* pFrames) {
  OSBD_ENGINE* blink = nullptr;
  if (OSBD_InitBlinkEngine(e->hMemMgr, &blink) != MOK) return MERR_NO_MEMORY;
  const MRESULT rc = Sweep(e, frames, faces, blink, OSBD_BlinkDetect, Pass::kBlink, report, pFrames);
  OSBD_UninitBlinkEngine(blink);
  return rc;
}

MRESULT SmileSweep(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* frames, OKELVORY_FACEINFO* faces) {
  OSSD_ENGINE* smile = nullptr;
  const OSSD_INITPARAM param = {(MInt32)sizeof(OSSD_INITPARAM), 1, 1};
  if (OSSD_InitSmileEngine(e->hMemMgr, &smile, &param) != MOK) return MERR_NO_MEMORY;
  MInt32 judged = 0;
  const MRESULT rc = Sweep(e, frames, faces, smile, OSSD_SmileDetect_STATICIMG, Pass::kSmile, true, &judged);
  OSSD_UninitSmileEngine(smile);
  return rc;
}

struct BlinkJob {
  OKELVORY_ENGINE* e;
  const OKELVORY_IMGARRAY* frames;
  OKELVORY_FACEINFO* faces;
  OHGR_EVENT event = nullptr;
  MRESULT result = MOK;
  MInt32 judged = 0;
  std::atomic<int> done{0};
};

void* BlinkWorker(void* p) {
  BlinkJob* job = static_cast<BlinkJob*>(p);
  job->result = BlinkSweep(job->e, job->frames, job->faces, false, &job->judged);
  job->done.store(1, std::memory_order_release);
  ohgrMEventSignal(job->event);
  return nullptr;
}

}  // namespace

extern "C" {

MRESULT OKELVORY_SmileAndBlinkDetect(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                     OKELVORY_FACEINFO* pFaceInfo) {
  if (!hEngine || !pImgArray || !pFaceInfo || !pFaceInfo->pImageFaceInfo) return MERR_INVALID_PARAM;
  if (pImgArray->nImgNum < 0 || (pImgArray->nImgNum > 0 && !pImgArray->pImg) ||
      pFaceInfo->nImgNum < pImgArray->nImgNum)
    return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  BlinkJob job;
  job.e = e;
  job.frames = pImgArray;
  job.faces = pFaceInfo;
  OHGR_THREAD thread = 0;
  if (!e->bBlinkDone && !e->bSmileDone && (job.event = ohgrMEventCreate(0, 0)) != nullptr)
    thread = ohgrMThreadCreate(BlinkWorker, &job);
  MRESULT blinkRc = MOK, smileRc = MOK;
  if (!e->bBlinkDone && !thread) {
    MInt32 judged = 0;
    blinkRc = BlinkSweep(e, pImgArray, pFaceInfo, true, &judged);
    if (blinkRc == MOK) e->bBlinkDone = 1;
  }
  // A failed blink sweep ends the pass before the smile sweep, as one after
  // the other it always has.
  if (blinkRc == MOK && !e->bSmileDone) {
    smileRc = SmileSweep(e, pImgArray, pFaceInfo);
    if (smileRc == MOK) e->bSmileDone = 1;
  }
  if (thread) {
    while (!job.done.load(std::memory_order_acquire)) ohgrMEventWait(job.event, -1);
    ohgrMThreadDestory(thread);
    blinkRc = job.result;
    if (blinkRc == MOK) {
      e->bBlinkDone = 1;
      // The worker's steps, one per frame as the calling thread gives them.
      for (MInt32 k = 0; k < job.judged; ++k) kv::AddProgress(e, 1);
    } else if (blinkRc == MERR_NO_MEMORY) {
      // Both engines (or their sweeps' scratch) did not fit at once: the
      // smile engine is gone now.
      MInt32 judged = 0;
      blinkRc = BlinkSweep(e, pImgArray, pFaceInfo, true, &judged);
      if (blinkRc == MOK) e->bBlinkDone = 1;
    }
  }
  if (job.event) ohgrMEventDestroy(0, job.event);
  return blinkRc != MOK ? blinkRc : smileRc;
}

MRESULT OKELVORY_GetBestRefImage(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray, MInt32* pBestIndex,
                                 OKELVORY_FACEINFO* pFaceInfo) {
  if (!hEngine || !pImgArray || !pBestIndex || !pFaceInfo) return MERR_INVALID_PARAM;
  if (pImgArray->nImgNum < 1 || !pImgArray->pImg || !pImgArray->pImg[0]) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  const MInt32 frames = pImgArray->nImgNum;
  MRESULT rc = OKELVORY_SmileAndBlinkDetect(e, pImgArray, pFaceInfo);
  if (rc != MOK) return rc;
  rc = OKELVORY_GetFaceBlurInfo(e, pImgArray, pFaceInfo);
  if (rc != MOK) return rc;
  // The persons are built from frame 0's faces over the frames given here.
  e->nImgNum = frames;
  e->nRefIndex = 0;
  rc = OKELVORY_ProcessFaceInfo(e, pImgArray, 0, pFaceInfo);
  if (rc != MOK) return rc;
  for (MInt32 f = 1; f < frames; ++f) {
    rc = OKELVORY_GetRefDrumvaleDetected(e, 0, 0, f);
    if (rc != MOK) return rc;
  }
  MInt32* votes = kv::AllocArray<MInt32>(e->hMemMgr, frames);
  if (!votes) return MERR_NO_MEMORY;
  OKELVORY_REPLACEMULTIFACEINFO* persons = e->pReplaceInfo;
  for (MInt32 p = 0; persons && persons->pReplaceFaceInfo && p < e->nPersonNum && p < persons->nFaceNum; ++p) {
    OKELVORY_REPLACEFACEINFO& r = persons->pReplaceFaceInfo[p];
    if (r.pReplaceFaceImageIndex && r.nSelected >= 0 && r.nSelected < frames) {
      const MInt32 f = r.pReplaceFaceImageIndex[r.nSelected];
      if (f >= 0 && f < frames) votes[f] += 1;
    }
  }
  // Strictly more votes move the proposal: ties stay with the lower frame.
  MInt32 best = 0;
  for (MInt32 f = 1; f < frames; ++f)
    if (votes[f] > votes[best]) best = f;
  *pBestIndex = best;
  kv::FreePtr(e->hMemMgr, votes);
  // The vote leaves the engine without face table and persons.
  OKELVORY_FreeReplaceFaceInfo(e, e->pReplaceInfo);
  kv::FreePtr(e->hMemMgr, e->pReplaceInfo);
  OKELVORY_FreeFaceInfo(e, e->pImageFaceArrayInfo);
  kv::FreePtr(e->hMemMgr, e->pImageFaceArrayInfo);
  e->nPersonNum = 0;
  return MOK;
}

}  // extern "C"
