// Eye scans of the blink engine: six scales of the 60 x 60 eye crop in
// pairs (full scan at 4, 2, 1; re-test of its candidates at 5, 3, 0), with
// the first two stages of the closed-eye cascade as the pre-filter of every
// window position.
//
// Terms: the closed window is 24 x 17 and the open window, 19 x 12, sits at
// (x + 2, y + 2) inside it.  A candidate is a window that passed far enough
// at the full scale to be tried again, at the position that keeps its
// centre at the paired scale and with the inverse deviation of the full
// scan.  A detection is the grouping's 32-byte element.
#include <cstring>

#include "osbd_engine.h"
#include "ossbd_crop.h"
#include "ossbd_grouping.h"
#include "ossbd_integral.h"
#include "platform/mmem.h"

using namespace ossbd;

namespace {

constexpr MInt32 kN = 60;
constexpr MInt32 kDx = 2, kDy = 2;
// Detect asks for no grouping below these counts. The detections are added up over the scales
// tried so far, not per scale.
constexpr MInt32 kOpenMin = 3, kClosedMin = 6;
constexpr MInt32 kPositions = 100;

struct Pair {
  MInt32 full, retest;
};
constexpr Pair kPairs[3] = {{4, 5}, {2, 3}, {1, 0}};

// The arrays are borrowed: Entry points both lists into the caller's candPos and candInv. Entry i
// is pos[2 * i], pos[2 * i + 1] and inv[i].
struct Cands {
  MInt32* pos = nullptr;  // (x, y) pairs
  MInt32* inv = nullptr;
  MInt32 n = 0;
};

struct EyeScan {
  ovImage* crop = nullptr;
  ovImage* zoom = nullptr;
  ovHidScaledHaarCascade* open = nullptr;
  ovHidScaledHaarCascade* closed = nullptr;
  qovMemStorage* storage = nullptr;
  MHandle mem = nullptr;
  OSSBD_FNCALLBACK cb = nullptr;
  void* user = nullptr;
  bool withClosed = false;
  qovMemStorage* child = nullptr;
  // These sequences are created once per call and not emptied between scales, so two full-scan
  // detections and one from a re-test already make the three an open group needs.
  qovSeq* openDets = nullptr;
  qovSeq* closedDets = nullptr;
  qovSeq* scratch = nullptr;
  qovSeq* out = nullptr;
  MInt32* posList = nullptr;
  Cands openC, closedC;
  MInt32 answer = OSBD_EYE_NONE;
  // Current scale.
  MInt32 w = 0, h = 0, fx = 0, fy = 0;
};

// Only a callback result of exactly 1 stops the work; without a callback nothing does.
bool Stop(const EyeScan& s) { return s.cb && s.cb(0, s.user) == 1; }

// The zoom of scale k (a copy at k = 0), then the halved integral; squared
// sums only where the full scan computes deviations.
MRESULT Prepare(EyeScan& s, MInt32 k, bool squares) {
  const MInt64 g = negfactorTable115[k];
  // The table holds 1.15^-k in 24-bit fixed point. For k = 4, 60 * 9592427 is 34.3 in that format
  // and rounds to 34; fx is then 60 / 34, about 1.765 crop pixels per zoom pixel.
  s.w = (MInt32)((kN * g + (1 << 23)) >> 24);
  s.h = s.w;
  s.fx = (kN << 24) / s.w;
  s.fy = (kN << 24) / s.h;
  // The zoom step is in 1/1024 of a pixel: 1.749 * 1024 rounds to 1791 at k = 4, and k = 0 gives
  // exactly 1024.
  const MInt32 step = (MInt32)(scale115[k] * 1024 + 0.5);
  OSSBD_Zoom_bilinear(s.zoom->imageData, s.crop->widthStep, step, s.zoom->widthStep, s.crop->imageData, s.w, s.h,
                      s.crop->width, s.crop->height);
  if (Stop(s)) return OSSBD_ERR_ABORTED;
  const ovHidScaledHaarCascade* c = s.closed;
  // The runners take only a cascade and a position, so they depend on the sums last written here.
  // Without squares no destination for squared sums is passed, and sqsum must not be used at that
  // scale: a re-test needs the deviation stored with its candidate.
  OSSBD_IntegralImage_8u16u_32s_C1R_Compress(s.zoom->imageData, s.zoom->widthStep,
                                             reinterpret_cast<MUInt16*>(c->sum16.imageData), c->sum16.widthStep,
                                             squares ? reinterpret_cast<MUInt32*>(c->sqsum.imageData) : nullptr,
                                             c->sqsum.widthStep, (MUInt32)s.w, (MUInt32)s.h);
  if (Stop(s)) return OSSBD_ERR_ABORTED;
  return MOK;
}

// Records a detection of window ww x wh at (x, y) of the current scale and
// groups once min detections exist; *found when a group came out.
MRESULT Detect(EyeScan& s, qovSeq* dets, MInt32 x, MInt32 y, MInt32 ww, MInt32 wh, MInt64 conf, MInt32 min,
               bool* found) {
  // Zoom coordinates go back to the crop, so that detections of different scales can be grouped
  // together. The position gets half a zoom pixel and a rounding half: at scale 4, x = 4 gives 4 *
  // 1.765 + 0.88 + 0.5 = 8.4, stored as 8.
  const MInt64 half = 1 << 23;
  MInt32 d[8] = {0,
                 (MInt32)(((MInt64)s.fx * x + (s.fx >> 1) + half) >> 24),
                 (MInt32)(((MInt64)s.fy * y + (s.fy >> 1) + half) >> 24),
                 (MInt32)(((MInt64)ww * s.fx + half) >> 24),
                 (MInt32)(((MInt64)wh * s.fy + half) >> 24),
                 0,
                 0,
                 0};
  // The 64-bit confidence fills the last two slots, bytes 24 to 31 of the element. It is copied as
  // bytes because the array is made of 32-bit integers.
  std::memcpy(&d[6], &conf, sizeof(conf));
  if (!OSSBD_qovSeqPush(dets, d, s.mem)) return MERR_NO_MEMORY;
  *found = false;
  if (dets->nTotal < min) return MOK;
  // Once the minimum is reached, the whole sequence is grouped again at each further detection.
  // The first group ends the scan, so s.out serves open and closed alike.
  MRESULT rc = OSSBD_PatternRec(dets, s.scratch, s.out, min, s.mem);
  *found = s.out->nTotal > 0;
  return rc;
}

// A full list drops further candidates silently; they lose only their re-test, since a detection
// is recorded separately. The unsigned deviation is kept by its bits and cast back in Retest.
void AddCand(Cands& c, MInt32 x, MInt32 y, MUInt32 inv) {
  if (c.n >= OSBD_CAND_ROOM) return;
  c.pos[2 * c.n] = x;
  c.pos[2 * c.n + 1] = y;
  c.inv[c.n] = (MInt32)inv;
  c.n += 1;
}

// Window position at the paired scale that keeps the window's centre.
void Map(MInt32 full, bool openWindow, MInt32 x, MInt32 y, MInt32* mx, MInt32* my) {
  // With window size W and scale ratio r, the new position is (X + W / 2) * r - W / 2, rounded.
  // The offsets already contain the W / 2 terms and the rounding half, so they hold only for the
  // 24 x 17 and 19 x 12 windows.
  const MInt64 X = x, Y = y;
  // Scales 4 and 2 are re-tested one step smaller (r = 1 / 1.15), scale 1 one step larger (r =
  // 1.15). Closed x = 4 at scale 4 gives 16 / 1.15 - 12 = 1.9, so 2. Closed x = 0 gives -2, which
  // Retest skips.
  if (full != 1) {
    *mx = (MInt32)((X * 14588883 - (openWindow ? 12400544 : 17871382)) >> 24);
    *my = (MInt32)((Y * 14588883 - (openWindow ? 4741409 : 10212218)) >> 24);
  } else {
    *mx = (MInt32)((X * 19293798 + (openWindow ? 32296141 : 38587597)) >> 24);
    *my = (MInt32)((Y * 19293798 + (openWindow ? 23488102 : 29779558)) >> 24);
  }
}

// The open test at closed-window position (x, y): candidate, detection,
// group.  Returns the runner's answer through *r.
MRESULT OpenTest(EyeScan& s, MInt32 full, MInt32 x, MInt32 y, MInt32* r, bool* found) {
  MInt64 conf = 0;
  MUInt32 inv = 0;
  const MInt32 ox = x + kDx, oy = y + kDy;
  *r = OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(s.open, ox, oy, &conf, 0, &inv);
  *found = false;
  // The runner returns -1 for a window that passed. A failed window with a result above 5 is kept
  // as a candidate too, and a passed one is both candidate and detection.
  if (*r == -1 || *r > 5) {
    MInt32 mx, my;
    Map(full, true, ox, oy, &mx, &my);
    AddCand(s.openC, mx, my, inv);
  }
  if (*r != -1) return MOK;
  MRESULT rc = Detect(s, s.openDets, ox, oy, s.open->nWindowWidth, s.open->nWindowHeight, conf, kOpenMin, found);
  if (*found) s.answer = OSBD_EYE_OPEN;
  return rc;
}

MRESULT FullScan(EyeScan& s, MInt32 full, bool* done) {
  // The open window lies inside the closed one, so the closed size alone sets the limits for both
  // tests.
  const MInt32 wc = s.closed->nWindowWidth, hc = s.closed->nWindowHeight;
  MInt32 nx = s.w - wc - 2, ny = s.h - hc - 1;
  // The cap keeps the indices inside posList. At scale 4, nx = 34 - 24 - 2 = 8, so x runs from 0
  // to 7. A negative count simply leaves the loops empty.
  nx = nx > kPositions ? kPositions : nx;
  ny = ny > kPositions ? kPositions : ny;
  const MInt32 pollEvery = s.withClosed ? 31 : 51;
  MInt32 visited = 0;
  // Candidates are mapped for one pair only, so those of the previous pair must go before this
  // scan adds its own.
  s.openC.n = s.closedC.n = 0;
  for (MInt32 yi = 0; yi < ny; ++yi) {
    const MInt32 y = s.posList[yi];
    bool openAllowed = true, closedAllowed = true;
    MInt32 xi = 0;
    while (xi < nx) {
      const MInt32 x = s.posList[xi];
      if (s.cb && ++visited % pollEvery == 0 && Stop(s)) return OSSBD_ERR_ABORTED;
      MInt64 conf = 0;
      MUInt32 inv = 0;
      // This run writes the window's inverse deviation to inv, which the Rear run below takes over
      // for the same window. OpenTest gets its own, because its window is a different one.
      const MInt32 r0 = OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(s.closed, x, y, &conf, 2, &inv);
      if (r0 != -1) {
        // A window rejected by the pre-filter also rules out its right neighbour. Both tests are
        // switched on again for the next column visited.
        xi += 2;
        openAllowed = closedAllowed = true;
        continue;
      }
      MInt32 ro = -1;
      bool found = false;
      if (!s.withClosed || openAllowed) {
        MRESULT rc = OpenTest(s, full, x, y, &ro, &found);
        if (rc != MOK) return rc;
        if (found) {
          *done = true;
          return MOK;
        }
        // An open result of 0 to 2 pauses the open test for one pre-filtered column; the else
        // branch below then turns it on again.
        openAllowed = !(ro >= 0 && ro <= 2);
      } else {
        openAllowed = true;
      }
      if (!s.withClosed) {
        // With no closed test to run, the neighbour after an early open failure can be left out
        // altogether, pre-filter included.
        xi += (ro >= 0 && ro <= 2) ? 2 : 1;
        continue;
      }
      // The closed test comes after the open one at each position, so an open group completed here
      // returns before the closed test runs.
      if (closedAllowed) {
        const MInt32 rc2 = OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(s.closed, x, y, &conf, 2, inv);
        if (rc2 == -1 || rc2 > 7) {
          MInt32 mx, my;
          Map(full, false, x, y, &mx, &my);
          AddCand(s.closedC, mx, my, inv);
        }
        if (rc2 == -1) {
          MRESULT rc = Detect(s, s.closedDets, x, y, wc, hc, conf, kClosedMin, &found);
          if (rc != MOK) return rc;
          if (found) {
            s.answer = OSBD_EYE_CLOSED;
            *done = true;
            return MOK;
          }
        }
        // Only results 3 and 4 pause the closed test for the next column that passes the
        // pre-filter. This is separate from the open pause.
        closedAllowed = !(rc2 == 3 || rc2 == 4);
      } else {
        closedAllowed = true;
      }
      xi += 1;
    }
  }
  return MOK;
}

// Re-tests one candidate list at the paired scale; positions that the
// mapping puts outside the zoomed image are skipped.
MRESULT Retest(EyeScan& s, const Cands& c, ovHidScaledHaarCascade* cascade, qovSeq* dets, MInt32 min,
               MInt32 answer, bool* done) {
  const MInt32 ww = cascade->nWindowWidth, wh = cascade->nWindowHeight;
  for (MInt32 i = 0; i < c.n; ++i) {
    // The count includes candidates skipped below, so polling depends on list position rather than
    // on windows run.
    if (s.cb && (i + 1) % 51 == 0 && Stop(s)) return OSSBD_ERR_ABORTED;
    const MInt32 x = c.pos[2 * i], y = c.pos[2 * i + 1];
    if (x < 0 || y < 0 || x + ww > s.w || y + wh > s.h) continue;
    MInt64 conf = 0;
    // The deviation was measured at the full scale. It is reused because Prepare wrote no squared
    // sums for the paired scale.
    MUInt32 inv = (MUInt32)c.inv[i];
    if (OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(cascade, x, y, &conf, 1, &inv) != -1) continue;
    bool found = false;
    // Hits go into the same sequence that the full scan filled, so they can complete a group begun
    // there.
    MRESULT rc = Detect(s, dets, x, y, ww, wh, conf, min, &found);
    if (rc != MOK) return rc;
    if (found) {
      s.answer = answer;
      *done = true;
      return MOK;
    }
  }
  if (Stop(s)) return OSSBD_ERR_ABORTED;
  return MOK;
}

// Pairs run from the smallest image to the largest, and the first group or error ends the call. If
// no pair gives a group, the result is MOK with the answer OSBD_EYE_NONE.
MRESULT Run(EyeScan& s) {
  for (const Pair& p : kPairs) {
    bool done = false;
    MRESULT rc = Prepare(s, p.full, true);
    if (rc == MOK) rc = FullScan(s, p.full, &done);
    if (rc != MOK || done) return rc;
    if (Stop(s)) return OSSBD_ERR_ABORTED;
    // This overwrites the sums and the size in s, so the full scan must be finished by now. Retest
    // checks its bounds against the new size.
    rc = Prepare(s, p.retest, false);
    if (rc == MOK && s.withClosed) rc = Retest(s, s.closedC, s.closed, s.closedDets, kClosedMin, OSBD_EYE_CLOSED, &done);
    if (rc != MOK || done) return rc;
    rc = Retest(s, s.openC, s.open, s.openDets, kOpenMin, OSBD_EYE_OPEN, &done);
    if (rc != MOK || done) return rc;
  }
  return MOK;
}

MRESULT Entry(qovSeq** ppOut, ovImage* crop, ovImage* zoom, ovHidScaledHaarCascade* open,
              ovHidScaledHaarCascade* closed, qovMemStorage* storage, MInt32* candPos, MInt32* candInv, MHandle mem,
              OSSBD_FNCALLBACK cb, void* user, MInt32* answer, bool withClosed) {
  // A call refused here writes neither *ppOut nor *answer.
  if (!ppOut || !crop || !zoom || !open || !closed || !storage || !candPos || !candInv || !answer ||
      !crop->imageData || !zoom->imageData || !closed->sum16.imageData || !closed->sqsum.imageData)
    return MERR_INVALID_PARAM;
  EyeScan s;
  s.crop = crop;
  s.zoom = zoom;
  s.open = open;
  s.closed = closed;
  s.storage = storage;
  s.mem = mem;
  s.cb = cb;
  s.user = user;
  s.withClosed = withClosed;
  s.openC.pos = candPos;
  s.openC.inv = candInv;
  // The closed list takes the second half of each buffer, so candPos needs 4 * OSBD_CAND_ROOM
  // integers and candInv 2 * OSBD_CAND_ROOM, even for the open-only call.
  s.closedC.pos = candPos + 2 * OSBD_CAND_ROOM;
  s.closedC.inv = candInv + OSBD_CAND_ROOM;
  *answer = OSBD_EYE_NONE;
  // The output lives in the caller's storage because it is handed back; the working sequences go
  // into the child storage, which is released before returning.
  s.out = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 16, storage, mem);
  s.posList = static_cast<MInt32*>(MMemAlloc(mem, kPositions * sizeof(MInt32)));
  s.child = OSSBD_qovCreateChildMemStorage(storage, mem);
  MRESULT rc = MOK;
  if (s.out && s.posList && s.child) {
    s.openDets = OSSBD_qovCreateSeq(0, sizeof(qovSeq), OSSBD_DETECTION_BYTES, s.child, mem);
    s.closedDets = OSSBD_qovCreateSeq(0, sizeof(qovSeq), OSSBD_DETECTION_BYTES, s.child, mem);
    s.scratch = OSSBD_qovCreateSeq(0, sizeof(qovSeq), OSSBD_GROUP_SUMMARY_BYTES, s.child, mem);
  }
  if (!s.out || !s.posList || !s.child || !s.openDets || !s.closedDets || !s.scratch) {
    rc = MERR_NO_MEMORY;
  } else {
    for (MInt32 i = 0; i < kPositions; ++i) s.posList[i] = i;
    rc = Run(s);
  }
  // Success, abort and failed allocation all end here. After an error *ppOut may be null or hold a
  // sequence, but the answer is OSBD_EYE_NONE.
  if (s.posList) MMemFree(mem, s.posList);
  OSSBD_qovReleaseMemStorage(&s.child, mem);
  *ppOut = s.out;
  *answer = rc == MOK ? s.answer : OSBD_EYE_NONE;
  return rc;
}

}  // namespace

// Without the closed test the closed cascade is still required: its first stages filter the
// windows and its buffers receive the sums.
MRESULT OSSBD_ovHaarDetectObjects_Open_SaveMem_ResizeImage(qovSeq** ppOut, ovImage* pCrop, ovImage* pZoom,
                                                           ovHidScaledHaarCascade* pOpen,
                                                           ovHidScaledHaarCascade* pClosed, qovMemStorage* pStorage,
                                                           MInt32* pCandPos, MInt32* pCandInvStd, MHandle hMemMgr,
                                                           OSSBD_FNCALLBACK fnCallback, void* pUserData,
                                                           MInt32* pAnswer) {
  return Entry(ppOut, pCrop, pZoom, pOpen, pClosed, pStorage, pCandPos, pCandInvStd, hMemMgr, fnCallback, pUserData,
               pAnswer, false);
}

MRESULT OSSBD_ovHaarDetectObjects_Open_Close_SaveMem_ResizeImage(qovSeq** ppOut, ovImage* pCrop, ovImage* pZoom,
                                                                 ovHidScaledHaarCascade* pOpen,
                                                                 ovHidScaledHaarCascade* pClosed,
                                                                 qovMemStorage* pStorage, MInt32* pCandPos,
                                                                 MInt32* pCandInvStd, MHandle hMemMgr,
                                                                 OSSBD_FNCALLBACK fnCallback, void* pUserData,
                                                                 MInt32* pAnswer) {
  return Entry(ppOut, pCrop, pZoom, pOpen, pClosed, pStorage, pCandPos, pCandInvStd, hMemMgr, fnCallback, pUserData,
               pAnswer, true);
}
