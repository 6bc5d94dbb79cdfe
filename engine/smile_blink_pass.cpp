// The merge engine's smile and blink pass over every face of every frame,
// and the reference-frame vote built on it.
//
// The pass creates its detection engines on the merge engine's memory
// manager and releases them again; the done flags make each sweep run once
// per engine instance.  Verdicts go into the caller's face records: blink 1
// (open) or 0, smile 80, 30 or 0.  The two sweeps are independent (each
// writes its own word of the records) and so are the frames (a frame's
// verdicts depend only on its picture and faces), so the frames of both
// sweeps are handed out one at a time to the calling thread and workers,
// each thread with an engine of its own per sweep; without workers the
// calling thread takes every frame, and without room for the threads'
// engines at once the calling thread runs the sweeps one after the other.
// Either way the records end the same.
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

// Judges the faces of frame fi; *pJudged is set when the frame has faces.
template <class Engine, class Detect>
MRESULT SweepFrame(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* frames, OKELVORY_FACEINFO* faces, MInt32 fi,
                   Engine* engine, Detect detect, Pass pass, bool* pJudged) {
  *pJudged = false;
  OKELVORY_FACELIST& list = faces->pImageFaceInfo[fi];
  if (list.nFaceNum <= 0 || !list.pFaceInfo) return MOK;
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
  *pJudged = true;
  return MOK;
}

// Sweeps every frame; *pFrames counts the frames judged.  Progress is
// reported only from the calling thread (report), as the caller's progress
// callback may not be called from another.
template <class Engine, class Detect>
MRESULT Sweep(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* frames, OKELVORY_FACEINFO* faces, Engine* engine,
              Detect detect, Pass pass, bool report, MInt32* pFrames) {
  for (MInt32 fi = 0; fi < frames->nImgNum; ++fi) {
    bool judged = false;
    const MRESULT rc = SweepFrame(e, frames, faces, fi, engine, detect, pass, &judged);
    if (rc != MOK) return rc;
    if (!judged) continue;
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

// The shared pass: every pending sweep hands out its frames one at a time
// to the calling thread and kSmileBlinkWorkers workers, each thread with an
// engine of its own per sweep it takes frames of.  Each frame's verdicts
// depend only on that frame and its faces, and each sweep writes its own
// word of the records, so the records end as one sweep after the other
// leaves them.
struct PassShare {
  OKELVORY_ENGINE* e;
  const OKELVORY_IMGARRAY* frames;
  OKELVORY_FACEINFO* faces;
  std::atomic<MInt32> next[2];  // the next frame of the blink and the smile sweep to hand out
  std::atomic<bool> failed{false};
};

struct PassThread {
  PassShare* share = nullptr;
  Pass first = Pass::kBlink;  // the sweep it takes frames of first; then the other
  MRESULT rc = MOK;
  MInt32 judged[2] = {0, 0};
};

// Takes frames of one sweep until none is left; the engine is made with
// the first frame that has faces.
template <class Engine, class Init, class Uninit, class Detect>
MRESULT TakeFrames(PassShare* s, Pass pass, Init init, Uninit uninit, Detect detect, MInt32* pJudged) {
  Engine* engine = nullptr;
  MRESULT rc = MOK;
  std::atomic<MInt32>& next = s->next[pass == Pass::kBlink ? 0 : 1];
  const OKELVORY_FACELIST* lists = s->faces->pImageFaceInfo;
  while (!s->failed.load(std::memory_order_relaxed)) {
    const MInt32 fi = next.fetch_add(1);
    if (fi >= s->frames->nImgNum) break;
    if (lists[fi].nFaceNum <= 0 || !lists[fi].pFaceInfo) continue;
    if (!engine && (rc = init(&engine)) != MOK) break;
    bool judged = false;
    rc = SweepFrame(s->e, s->frames, s->faces, fi, engine, detect, pass, &judged);
    if (rc != MOK) break;
    *pJudged += judged ? 1 : 0;
  }
  if (engine) uninit(engine);
  if (rc != MOK) s->failed.store(true);
  return rc;
}

MRESULT TakeBlinkFrames(PassShare* s, MInt32* pJudged) {
  MHandle mem = s->e->hMemMgr;
  return TakeFrames<OSBD_ENGINE>(
      s, Pass::kBlink, [mem](OSBD_ENGINE** p) { return OSBD_InitBlinkEngine(mem, p) == MOK ? MOK : MERR_NO_MEMORY; },
      OSBD_UninitBlinkEngine, OSBD_BlinkDetect, pJudged);
}

MRESULT TakeSmileFrames(PassShare* s, MInt32* pJudged) {
  MHandle mem = s->e->hMemMgr;
  const OSSD_INITPARAM param = {(MInt32)sizeof(OSSD_INITPARAM), 1, 1};
  return TakeFrames<OSSD_ENGINE>(
      s, Pass::kSmile,
      [mem, &param](OSSD_ENGINE** p) { return OSSD_InitSmileEngine(mem, p, &param) == MOK ? MOK : MERR_NO_MEMORY; },
      OSSD_UninitSmileEngine, OSSD_SmileDetect_STATICIMG, pJudged);
}

void RunPassThread(PassThread* t) {
  for (Pass pass : {t->first, t->first == Pass::kBlink ? Pass::kSmile : Pass::kBlink}) {
    const MRESULT rc = pass == Pass::kBlink ? TakeBlinkFrames(t->share, &t->judged[0])
                                            : TakeSmileFrames(t->share, &t->judged[1]);
    if (rc != MOK) {
      t->rc = rc;
      return;
    }
  }
}

void* PassWorker(void* p) {
  RunPassThread(static_cast<PassThread*>(p));
  return nullptr;
}

// Frames with faces: the shared pass is for bursts with at least one (every
// pending sweep then makes its engine at least once, as the sweeps one
// after the other do).
MInt32 FramesWithFaces(const OKELVORY_IMGARRAY* frames, const OKELVORY_FACEINFO* faces) {
  MInt32 n = 0;
  for (MInt32 fi = 0; fi < frames->nImgNum; ++fi)
    n += faces->pImageFaceInfo[fi].nFaceNum > 0 && faces->pImageFaceInfo[fi].pFaceInfo ? 1 : 0;
  return n;
}

// Threads beside the calling one for one thread per frame with faces and
// pending sweep.
MInt32 PassWorkers(const OKELVORY_IMGARRAY* frames, const OKELVORY_FACEINFO* faces, bool blink, bool smile) {
  return FramesWithFaces(frames, faces) * ((blink ? 1 : 0) + (smile ? 1 : 0)) - 1;
}

// The pass over the shared frames.  Returns false, with every record's
// verdict words as they came, when it could not be run to the end (no
// memory for an engine or a sweep, or for the copy of the words); the
// caller then runs the sweeps one after the other.
bool SharedPass(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* frames, OKELVORY_FACEINFO* faces) {
  const bool blink = !e->bBlinkDone, smile = !e->bSmileDone;
  if ((!blink && !smile) || FramesWithFaces(frames, faces) < 1) return false;
  int64_t total = 0;
  for (MInt32 fi = 0; fi < frames->nImgNum; ++fi)
    if (faces->pImageFaceInfo[fi].pFaceInfo) total += std::max(faces->pImageFaceInfo[fi].nFaceNum, 0);
  MInt32* words = kv::AllocArray<MInt32>(e->hMemMgr, 2 * total, false);
  if (!words) return false;
  for (MInt32 fi = 0, k = 0; fi < frames->nImgNum; ++fi) {
    const OKELVORY_FACELIST& list = faces->pImageFaceInfo[fi];
    for (MInt32 j = 0; list.pFaceInfo && j < list.nFaceNum; ++j, k += 2) {
      words[k] = list.pFaceInfo[j].lBlink;
      words[k + 1] = list.pFaceInfo[j].lSmile;
    }
  }
  PassShare share;
  share.e = e;
  share.frames = frames;
  share.faces = faces;
  share.next[0].store(blink ? 0 : frames->nImgNum);
  share.next[1].store(smile ? 0 : frames->nImgNum);
  // A thread per frame with faces and pending sweep, up to the workers'
  // cap; half of them start with the blink sweep, the calling thread and the
  // other half with the smile sweep.  A worker that cannot start leaves its
  // frames to the others.
  const MInt32 workers = std::min(kv::kSmileBlinkWorkers, PassWorkers(frames, faces, blink, smile));
  PassThread threads[kv::kSmileBlinkWorkers + 1];
  void* params[kv::kSmileBlinkWorkers + 1];
  for (MInt32 k = 0; k <= workers; ++k) {
    threads[k].share = &share;
    threads[k].first = k % 2 == 1 ? Pass::kBlink : Pass::kSmile;
    params[k] = &threads[k];
  }
  ohgrMRunEach(PassWorker, params, workers + 1);
  bool ok = true;
  MInt32 judged[2] = {0, 0};
  for (MInt32 k = 0; k <= workers; ++k) {
    ok = ok && threads[k].rc == MOK;
    judged[0] += threads[k].judged[0];
    judged[1] += threads[k].judged[1];
  }
  if (!ok) {
    for (MInt32 fi = 0, k = 0; fi < frames->nImgNum; ++fi) {
      OKELVORY_FACELIST& list = faces->pImageFaceInfo[fi];
      for (MInt32 j = 0; list.pFaceInfo && j < list.nFaceNum; ++j, k += 2) {
        list.pFaceInfo[j].lBlink = words[k];
        list.pFaceInfo[j].lSmile = words[k + 1];
      }
    }
  }
  kv::FreePtr(e->hMemMgr, words);
  if (!ok) return false;
  // One progress step per frame judged and sweep, from the calling thread.
  for (MInt32 k = 0; k < judged[0] + judged[1]; ++k) kv::AddProgress(e, 1);
  if (blink) e->bBlinkDone = 1;
  if (smile) e->bSmileDone = 1;
  return true;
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
  if (SharedPass(e, pImgArray, pFaceInfo)) return MOK;
  // One sweep after the other on the calling thread; a failed blink sweep
  // ends the pass before the smile sweep.
  MRESULT blinkRc = MOK, smileRc = MOK;
  if (!e->bBlinkDone) {
    MInt32 judged = 0;
    blinkRc = BlinkSweep(e, pImgArray, pFaceInfo, true, &judged);
    if (blinkRc == MOK) e->bBlinkDone = 1;
  }
  if (blinkRc == MOK && !e->bSmileDone) {
    smileRc = SmileSweep(e, pImgArray, pFaceInfo);
    if (smileRc == MOK) e->bSmileDone = 1;
  }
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
