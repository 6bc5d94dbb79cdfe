// Picture scoring: per frame, the mean skin sharpness of its faces, divided
// down when the frame does not show the usual number of faces, halved when
// one of its faces is not confirmed at the same place by more than four
// frames (a face of the other frame that overlaps it best, in any slot).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/analysis_block.h"
#include "merror.h"
#include "obst_engine.h"
#include "okelvory_engine.h"
#include "okelvory_image.h"
#include "platform/mmem.h"

namespace {

constexpr MInt32 kCounters = 64, kConfirmations = 4;

MInt32 FaceCount(const OBST_FRAMEDATA& r) { return std::min(std::max(r.nFace, 0), OBST_MAX_FACES); }

void FillRecord(void* user, int32_t i, const uint8_t* w) {
  OBST_FRAMEDATA& r = static_cast<OBST_FRAMEDATA*>(user)[i];
  r.nFace = std::min(std::max(kv::BlockWord(w, 100), 0), OBST_MAX_FACES);
  for (MInt32 k = 0; k < r.nFace; ++k) {
    r.rcFace[k] = MRECT{kv::BlockWord(w, 10 * k), kv::BlockWord(w, 10 * k + 1), kv::BlockWord(w, 10 * k + 2),
                        kv::BlockWord(w, 10 * k + 3)};
    r.lfaceOrient[k] = kv::BlockWord(w, 10 * k + 4);
    r.MinThresholdDiff[k] = kv::BlockWord(w, 10 * k + 8);
    r.neighbor_num[k] = kv::BlockWord(w, 10 * k + 9);
  }
}

// Frame j confirms face k of frame i when they pick each other as best
// overlap (crossing within half the face's width, largest straightened
// overlap), as persons are matched across frames.
bool ConfirmedBy(const OKELVORY_FACEREC& face, MInt32 k, const OKELVORY_FACELIST& own,
                 const OKELVORY_FACELIST& other) {
  if (other.nFaceNum <= 0) return false;
  MInt32 taken[OBST_MAX_FACES] = {}, best = -1, back = -1;
  OKELVORY_FindBestMatchFace(&face, &other, taken, &best, 0, 0);
  if (best < 0) return false;
  for (MInt32& t : taken) t = 0;
  OKELVORY_FindBestMatchFace(&other.pFaceInfo[best], &own, taken, &back, 0, 0);
  return back == k;
}

// Bursts of up to this many frames have their blur scores measured with a
// worker per frame beside the calling thread.
constexpr MInt32 kBlurWorkFrames = 10;

struct BlurScoreJob {
  MHandle mm = nullptr;
  const OSVL_OFFSCREEN* image = nullptr;
  const OBST_FRAMEDATA* record = nullptr;
  MInt32 sum = 0;
  MInt32 rc = MOK;
};

void* BlurScoreWorker(void* p) {
  auto* job = static_cast<BlurScoreJob*>(p);
  if (job->image) job->rc = OBST_GetBlurScore(job->mm, job->image, job->record, &job->sum);
  return nullptr;
}

// Each frame's blur score (the sum over its faces), every frame but the
// first on a worker of its own: a frame's sum reads only its picture and
// record.  The frames are measured one after the other instead when the
// burst is longer or any frame ran out of memory (its sum then stops where
// the memory ran out, as it does one frame after the other).
void BlurScores(MHandle mm, const OKELVORY_IMGARRAY* frames, const OBST_FRAMEDATA* records, MInt32 n, MInt32* sums) {
  BlurScoreJob jobs[kBlurWorkFrames];
  void* params[kBlurWorkFrames];
  bool ok = n <= kBlurWorkFrames;
  if (ok) {
    for (MInt32 i = 0; i < n; ++i) {
      jobs[i].mm = mm;
      jobs[i].image = frames->pImg[i];
      jobs[i].record = &records[i];
      params[i] = &jobs[i];
    }
    ohgrMRunEach(BlurScoreWorker, params, n);
    for (MInt32 i = 0; i < n; ++i) {
      ok = ok && jobs[i].rc == MOK;
      sums[i] = jobs[i].sum;
    }
  }
  if (ok) return;
  for (MInt32 i = 0; i < n; ++i) {
    sums[i] = 0;
    if (frames->pImg[i]) OBST_GetBlurScore(mm, frames->pImg[i], &records[i], &sums[i]);
  }
}

}  // namespace

extern "C" {

MInt32 OBST_init(void* block, OBST_ENGINE** engine, const MInt32* param) {
  if (!engine) return MERR_INVALID_PARAM;
  *engine = nullptr;
  if (!block || !param) return MERR_INVALID_PARAM;
  // The per-frame tables hold 30 frames.
  if (param[1] < 1 || param[1] > OBST_MAX_FRAMES) return MERR_INVALID_PARAM;
  MHandle h = MMemMgrCreate(block, OBST_WORK_BYTES);
  if (!h) return MERR_NO_MEMORY;
  auto* e = static_cast<OBST_ENGINE*>(MMemAlloc(h, sizeof(OBST_ENGINE)));
  if (!e) return MERR_NO_MEMORY;
  e->hMemMgr = h;
  e->lFrameNum = param[1];
  e->lParam2 = param[2];
  e->lReserved = 0;
  *engine = e;
  return MOK;
}

MInt32 OBST_uninit(OBST_ENGINE** engine) {
  if (engine) *engine = nullptr;
  return MOK;
}

MInt32 OBST_GetData(OBST_ENGINE*, const void* block, OBST_FRAMEDATA* records, MInt32 n) {
  if (!block || !records || n < 1 || n > OBST_MAX_FRAMES) return MERR_INVALID_PARAM;
  for (MInt32 i = 0; i < n; ++i) records[i] = OBST_FRAMEDATA{};
  return kv::ForEachScoringRecord(block, n, FillRecord, records) ? MOK : MERR_INVALID_PARAM;
}

MInt32 OBST_GetBlurScore(MHandle hMemMgr, const OSVL_OFFSCREEN* image, const OBST_FRAMEDATA* record, MInt32* sum) {
  if (!image || !record || !sum) return MERR_INVALID_PARAM;
  for (MInt32 k = 0; k < FaceCount(*record); ++k) {
    // Rectangles come as they stand from outside: clip them into the frame
    // so that the mask is bounded and no pixel outside is read.
    MRECT rc = record->rcFace[k];
    rc.left = std::max(rc.left, 0);
    rc.top = std::max(rc.top, 0);
    rc.right = std::min(rc.right, image->width);
    rc.bottom = std::min(rc.bottom, image->height);
    if (rc.left >= rc.right || rc.top >= rc.bottom) continue;
    const int64_t bytes = ((int64_t)rc.bottom + 2 - rc.top) * ((int64_t)rc.right + 2 - rc.left);
    if (bytes > 0x7FFFFFFF) return MERR_NO_MEMORY;
    auto* mask = static_cast<MUInt8*>(MMemAlloc(hMemMgr, (MUInt32)bytes));
    if (!mask) return MERR_NO_MEMORY;
    MMemSet(mask, 0, (MUInt32)bytes);
    const MInt32 x0 = (3 * rc.left + rc.right) >> 2, y0 = (3 * rc.top + rc.bottom) >> 2;
    const MInt32 x1 = (3 * rc.right + rc.left) >> 2, y1 = (3 * rc.bottom + rc.top) >> 2;
    MInt32 ay, au, av;
    OMF_SkinAverage(image, x0, y0, x1, y1, &ay, &au, &av);
    *sum += OMF_SkinBlurMerics(image, mask, rc.left, rc.top, rc.right, rc.bottom, ay, au, av);
    MMemFree(hMemMgr, mask);
  }
  return MOK;
}

void OBST_FnumToScore(MInt32* scores, const MInt32* histogram, const MInt32* counts, MInt32 n) {
  if (!scores || !histogram || !counts || n < 1) return;
  // Every counter is scanned, so a count as large as the frame count (six
  // persons in five frames) is still found as the usual one.
  MInt32 M = 0;
  for (MInt32 k = kCounters - 1; k >= 0; --k)
    if (histogram[k] > 0) {
      M = k;
      break;
    }
  MInt32 m = 0;
  for (MInt32 i = 0; i < n; ++i) m += counts[i] == M;
  MInt32 T = M;
  if (m < 3) {
    for (MInt32 k = M - 1; k >= 1; --k)
      if (histogram[k] > 0) {
        T = k;
        break;
      }
  }
  for (MInt32 i = 0; i < n; ++i) scores[i] /= std::abs(counts[i] - T) + 1;
}

void OBST_FrectToScore(MInt32* scores, const OBST_FRAMEDATA* records, MInt32 n) {
  if (!scores || !records || n < 1) return;
  const MInt32 frames = std::min(n, (MInt32)OBST_MAX_FRAMES);
  // The faces of every frame as the person matching sees them: a detector
  // lists the same faces in any order, so a face is looked for among all
  // faces of the other frame, not in its own slot.
  OKELVORY_FACEREC faces[OBST_MAX_FRAMES][OBST_MAX_FACES] = {};
  for (MInt32 i = 0; i < frames; ++i)
    for (MInt32 k = 0; k < FaceCount(records[i]); ++k) {
      faces[i][k].rcFace = records[i].rcFace[k];
      faces[i][k].lOrient = records[i].lfaceOrient[k];
    }
  bool marked[OBST_MAX_FRAMES] = {};
  for (MInt32 i = 0; i < frames; ++i) {
    const OKELVORY_FACELIST own = {faces[i], FaceCount(records[i])};
    for (MInt32 k = 0; k < own.nFaceNum; ++k) {
      MInt32 confirmed = 0;
      for (MInt32 j = 0; j < frames && confirmed <= kConfirmations; ++j)
        if (ConfirmedBy(faces[i][k], k, own, OKELVORY_FACELIST{faces[j], FaceCount(records[j])})) ++confirmed;
      if (confirmed <= kConfirmations) marked[i] = true;
    }
  }
  for (MInt32 i = 0; i < frames; ++i)
    if (marked[i]) scores[i] /= 2;
}

MInt32 OBST_SelectFrame(OBST_ENGINE* engine, const OKELVORY_IMGARRAY* frames, OBST_FRAMEDATA* records,
                        MInt32* scores) {
  if (!engine || !frames || !frames->pImg || !records || !scores) return MERR_INVALID_PARAM;
  const MInt32 n = engine->lFrameNum;
  if (n < 1 || n > OBST_MAX_FRAMES) return MERR_INVALID_PARAM;
  MInt32 H[kCounters] = {}, C[kCounters] = {};
  BlurScores(engine->hMemMgr, frames, records, n, scores);
  for (MInt32 i = 0; i < n; ++i) {
    const MInt32 c = FaceCount(records[i]);
    H[c] += 1;
    C[i] = c;
    scores[i] = c ? 10 * scores[i] / c : 0;
  }
  OBST_FnumToScore(scores, H, C, n);
  OBST_FrectToScore(scores, records, n);
  return MOK;
}

}  // extern "C"
