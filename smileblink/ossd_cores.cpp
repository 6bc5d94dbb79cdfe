// Smile detector cores: the scans of the 48 x 38 mouth crop at five scales
// (coarsest first), the grouping of the hits and the smile verdict.
//
// Terms: a hit is {x, y, w, h} in crop coordinates; the smile-state score of
// a hit is the one-stage state cascade's confidence at the same window.  A
// scanner is one cascade scanning the rows with its own column skip, hit
// sequence and score sums.  Two scanners share a row in the still smile core
// (smile, then kid smile); the other cores have one.
#include "ossd_engine.h"
#include "ossbd_crop.h"
#include "ossbd_grouping.h"
#include "ossbd_integral.h"
#include "platform/mmem.h"

using namespace ossbd;

// 1.15^k in 24-bit fixed point, used to take zoomed positions back to the crop: 19293798 / 2^24 =
// 1.15 for k = 1.
const MInt32 factorTable115[16] = {16777216, 19293798, 22187868, 25516048, 29343455, 33744973,
                                   38806720, 44627728, 51321887, 59020170, 67873195, 78054175,
                                   89762301, 103226646, 118710643, 136517240};
// The inverse, 1.15^-k, in the same format; it gives the size of the zoomed image. The blink scans
// read this table as well.
const MInt32 negfactorTable115[13] = {16777216, 14588883, 12685985, 11031291, 9592427,
                                      8341241,  7253253,  6307176,  5484501,  4769131,
                                      4147071,  3606148,  3135781};
// The same powers as doubles, from which the zoom step in 1/1024 pixel is made: k = 1 gives 1178.
const double scale115[12] = {1.0,          1.15,           1.3225,           1.520875,
                             1.74900625,   2.0113571875,   2.313060765625,   2.66001988046875,
                             3.0590228625390625, 3.517876291919922, 4.04555773570791,
                             4.652391396064097};

namespace {

// Both limits apply to the state cascade's score, not to the confidence of the cascade that found
// the window.
constexpr MInt32 kStateHigh = 30000000;  // every score at least this: "high"
constexpr MInt32 kStateMean = 45000000;  // mean above this: "high"
constexpr MInt32 kPositions = 100;
constexpr MInt32 kPreviewPollWindows = 51;

// Scanners sharing a row keep separate skips, hits and sums, so a rejection by one does not move
// the other.
struct Scanner {
  ovHidScaledHaarCascade* cascade = nullptr;
  qovSeq* hits = nullptr;
  MInt32 early = 4;     // runner results 0..early skip the next column
  // Only the still smile scan keeps this default alongside a smaller configured minimum at the
  // end; the still yaw scan works the same way through StillOne.
  MInt32 minGroup = 5;  // grouped during the scan once this many hits exist
  MInt64 sum = 0;
  MInt32 count = 0;
  bool allHigh = true;
  bool skip = false;
};

// The functions below fill the first seven members by position in a braced list, so their order
// must not change.
struct Core {
  ovImage* crop;
  ovImage* zoom;
  ovHidScaledHaarCascade* state;
  qovMemStorage* storage;
  MHandle mem;
  OSSBD_FNCALLBACK cb;
  void* user;
  qovSeq* out = nullptr;
  qovMemStorage* child = nullptr;
  MInt32* pos = nullptr;
  // Preview road only.
  bool preview = false;
  // Bit k stands for scale k itself, not for an offset from the first scale: 0x10 selects k = 4
  // alone.
  MInt32 scaleMask = 0x1F;
  OSSD_TRACKINGREC* track = nullptr;
  bool pushedRemembered = false;
  bool accepted = false;
};

// As in the blink scans, only the value 1 from the callback aborts.
bool Stop(const Core& c) { return c.cb && c.cb(0, c.user) == 1; }

MInt32 Verdict(const Scanner& s) {
  // One low score can be outweighed by the mean. Scores of 20 and 80 million have a mean of 50
  // million and give 30; 20 and 60 million have a mean of 40 million and give 80.
  bool high = s.allHigh || (s.count > 0 && s.sum / s.count > kStateMean);
  return high ? 30 : 80;
}

// Entry allocations: the position list, the child storage of the hit
// sequences and the output sequence in the handle's storage.
MRESULT Open(Core& c, Scanner* s, int n) {
  c.out = OSSBD_qovCreateSeq(0, sizeof(qovSeq), OSSBD_HIT_BYTES, c.storage, c.mem);
  c.pos = static_cast<MInt32*>(MMemAlloc(c.mem, kPositions * sizeof(MInt32)));
  c.child = OSSBD_qovCreateChildMemStorage(c.storage, c.mem);
  // A failure here leaves some members null. Callers still go through Close, which frees what was
  // obtained.
  if (!c.out || !c.pos || !c.child) return MERR_NO_MEMORY;
  for (MInt32 i = 0; i < kPositions; ++i) c.pos[i] = i;
  for (int i = 0; i < n; ++i) {
    s[i].hits = OSSBD_qovCreateSeq(0, sizeof(qovSeq), OSSBD_HIT_BYTES, c.child, c.mem);
    if (!s[i].hits) return MERR_NO_MEMORY;
  }
  return MOK;
}

// The hit sequences live in the child storage, so Verdict and Remember must be done with the
// scanner before this runs. The output sequence stays in the caller's storage and is handed over
// even after an error.
MRESULT Close(Core& c, qovSeq** ppOut, MRESULT rc) {
  if (c.pos) MMemFree(c.mem, c.pos);
  c.pos = nullptr;
  OSSBD_qovReleaseMemStorage(&c.child, c.mem);
  *ppOut = c.out;
  return rc;
}

MRESULT Group(const Core& c, Scanner& s, MInt32 minGroup) {
  // A minimum below 1 turns grouping off rather than grouping everything.
  if (minGroup < 1 || s.hits->nTotal < minGroup) return MOK;
  return OSSBD_PatternRec_Mini(s.hits, c.out, minGroup, c.mem);
}

// The remembered hits of the face (scratch slot) go first into the hit
// sequence, at the first window the call accepts.
MRESULT PushRemembered(Core& c, Scanner& s) {
  // Set before the copying, so the remembered hits enter a call's sequence at most once.
  c.pushedRemembered = true;
  MInt32 n = c.track->pHitCount[OSSD_TRACK_SCRATCH];
  // The stored count is clamped before it is used as a loop limit over the slot.
  n = n < 0 ? 0 : (n > OSSD_TRACK_MAX_HITS ? OSSD_TRACK_MAX_HITS : n);
  const MInt32* st = c.track->pState + OSSD_TRACK_SCRATCH * (OSSD_TRACK_STATE_BYTES / 4);
  for (MInt32 i = 0; i < n; ++i) {
    const MInt32* r = st + 4 * i;
    // Memory holds inclusive corners, hits hold sizes. Left 10 and right 29 give width 29 + 1 - 10
    // = 20, the reverse of what Remember stores.
    MInt32 hit[4] = {r[0], r[1], r[2] + 1 - r[0], r[3] + 1 - r[1]};
    if (!OSSBD_qovSeqPush(s.hits, hit, c.mem)) return MERR_NO_MEMORY;
  }
  return MOK;
}

// An accepted window at scale k: the hit, its state score, the grouping.
MRESULT Accept(Core& c, Scanner& s, MInt32 x, MInt32 y, MInt32 k, bool* grouped) {
  // Remembered hits count towards the minimum at once: with two of them and a minimum of three, a
  // single new window is enough to try a group. A call that accepts no window never brings them
  // in.
  if (c.preview && !c.pushedRemembered) {
    MRESULT rc = PushRemembered(c, s);
    if (rc != MOK) return rc;
  }
  c.accepted = true;
  const MInt64 f = factorTable115[k];
  const MInt64 half = 1 << 23;
  // Half a zoom step and a rounding half are added to the position. At k = 1, x = 10 gives 11.5 +
  // 0.575 + 0.5 = 12.575, stored as 12.
  MInt32 hit[4] = {(MInt32)((f * x + (f >> 1) + half) >> 24), (MInt32)((f * y + (f >> 1) + half) >> 24),
                   (MInt32)((s.cascade->nWindowWidth * f + half) >> 24),
                   (MInt32)((s.cascade->nWindowHeight * f + half) >> 24)};
  if (!OSSBD_qovSeqPush(s.hits, hit, c.mem)) return MERR_NO_MEMORY;
  MInt64 score = 0;
  MUInt32 inv = 0;
  // The state cascade judges the same window of the same scaled image, so x and y are passed
  // unscaled. Remembered hits get no score; the mean covers only windows accepted in this call.
  OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c.state, x, y, &score, 0, &inv);
  s.sum += score;
  s.count += 1;
  if (score < kStateHigh) s.allHigh = false;
  // The hit and its score are both recorded before grouping, because a group found here ends the
  // scan and Verdict then reads the sums.
  MRESULT rc = Group(c, s, s.minGroup);
  *grouped = c.out->nTotal > 0;
  return rc;
}

// Scans all scales (or, on the preview road, those of the scale mask).
// *which: index of the scanner whose hits formed a group, else -1.
MRESULT Scan(Core& c, Scanner* s, int n, MInt32 first, int* which) {
  *which = -1;
  // The first scanner's cascade supplies the scale count and receives the integral sums. A second
  // scanner has to read those same buffers, since nothing is written to its own here.
  ovHidScaledHaarCascade* lead = s[0].cascade;
  const MInt32 scales = lead->nScales;
  MInt32 tests = 0;
  // A larger k means a smaller image, so the scan starts with the fewest positions, and a group
  // found there saves the finer scales.
  for (MInt32 k = first + scales - 1; k >= first; --k) {
    if (k < 0 || k > 12) continue;
    if (c.preview && !(c.scaleMask & (1 << k))) continue;
    const MInt64 g = negfactorTable115[k];
    // A 48 x 38 crop at k = 4 becomes 27 x 22 (27.4 and 21.7 before rounding).
    const MInt32 wk = (MInt32)((c.crop->width * g + (1 << 23)) >> 24);
    const MInt32 hk = (MInt32)((c.crop->height * g + (1 << 23)) >> 24);
    const ovImage* src = c.crop;
    // At k = 0 the crop is read directly, without a copy into the zoom buffer.
    if (k != 0) {
      const MInt32 step = (MInt32)(scale115[k] * 1024 + 0.5);
      OSSBD_Zoom_bilinear(c.zoom->imageData, c.crop->widthStep, step, c.zoom->widthStep, c.crop->imageData, wk,
                          hk, c.crop->width, c.crop->height);
      src = c.zoom;
      if (Stop(c)) return OSSBD_ERR_ABORTED;
    }
    OSSBD_IntegralImage_8u16u_32s_C1R(src->imageData, src->widthStep, reinterpret_cast<MUInt16*>(lead->sum16.imageData),
                                      lead->sum16.widthStep, reinterpret_cast<MUInt32*>(lead->sqsum.imageData),
                                      lead->sqsum.widthStep, (MUInt32)wk, (MUInt32)hk);
    if (c.preview && Stop(c)) return OSSBD_ERR_ABORTED;
    MInt32 nx[2], ny[2], rows = 0, cols = 0;
    for (int i = 0; i < n; ++i) {
      // Each scanner has limits for its own window size, while the loops run to the larger ones;
      // the test inside the loop keeps the smaller scanner within its range.
      nx[i] = wk - s[i].cascade->nWindowWidth - 2;
      ny[i] = hk - s[i].cascade->nWindowHeight - 1;
      if (nx[i] > kPositions) nx[i] = kPositions;
      if (ny[i] > kPositions) ny[i] = kPositions;
      rows = ny[i] > rows ? ny[i] : rows;
      cols = nx[i] > cols ? nx[i] : cols;
    }
    for (MInt32 yi = 0; yi < rows; ++yi) {
      const MInt32 y = c.pos[yi];
      // A skip applies to the next column of the same row, so one left over from the last column
      // must not carry into the new row.
      for (int i = 0; i < n; ++i) s[i].skip = false;
      for (MInt32 xi = 0; xi < cols; ++xi) {
        const MInt32 x = c.pos[xi];
        for (int i = 0; i < n; ++i) {
          Scanner& sc = s[i];
          if (xi >= nx[i] || yi >= ny[i]) continue;
          // The skip is used up by exactly one window, after which the scanner tests again.
          if (sc.skip) {
            sc.skip = false;
            continue;
          }
          MInt64 conf = 0;
          MUInt32 inv = 0;
          const MInt32 r = OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(sc.cascade, x, y, &conf, 0, &inv);
          if (r == -1) {
            bool grouped = false;
            MRESULT rc = Accept(c, sc, x, y, k, &grouped);
            if (rc != MOK) return rc;
            // The first group ends everything, including the second scanner's turn at this column.
            // *which then tells the caller whose scores to judge.
            if (grouped) {
              *which = i;
              return MOK;
            }
          } else if (r >= 0 && r <= sc.early) {
            // An early rejection drops the next column too; a window that fails later than
            // sc.early has its neighbour tested.
            sc.skip = true;
          }
          // Only preview calls count windows, and the count runs on across rows and scales. Still
          // calls poll after the zoom and at the end of each scale.
          if (c.preview && ++tests % kPreviewPollWindows == 0 && Stop(c)) return OSSBD_ERR_ABORTED;
        }
      }
    }
    if (Stop(c)) return OSSBD_ERR_ABORTED;
  }
  return MOK;
}

bool CoreArgsOk(qovSeq** ppOut, ovImage* crop, ovImage* zoom, ovHidScaledHaarCascade* a,
                ovHidScaledHaarCascade* state, MInt32* verdict, qovMemStorage* storage, OSSD_CONFIG* cfg) {
  // Only the scanning cascade's sum buffers are checked, because Scan writes there. The callback
  // and its user pointer may be null.
  return ppOut && crop && zoom && a && state && verdict && storage && cfg && crop->imageData && zoom->imageData &&
         a->sum16.imageData && a->sqsum.imageData;
}

MInt32 Stages(MInt32 want, const ovHidScaledHaarCascade* c) {
  // The result lies between 1 and the table's stage count, provided the table has at least one
  // stage: 0 becomes 1, and 30 for a table of 20 becomes 20.
  if (want < 1) want = 1;
  return want < c->nTableStages ? want : c->nTableStages;
}

// After a preview scan without a group: what the face remembers for its
// next call, and the step back of a face that lost its group.
void Remember(Core& c, Scanner& s, OSSD_CONFIG* cfg) {
  OSSD_TRACKINGREC& t = *c.track;
  MInt32* st = t.pState + OSSD_TRACK_SCRATCH * (OSSD_TRACK_STATE_BYTES / 4);
  auto forget = [&]() {
    t.pHitCount[OSSD_TRACK_SCRATCH] = 0;
    MMemSet(st, 0, OSSD_TRACK_STATE_BYTES);
  };
  const MInt32 kind = cfg->nKind & 3;
  // The flag still describes the state before this scan, as Preview stores the new one only after
  // this function.
  if (t.pGroupCount[OSSD_TRACK_SCRATCH] == 0) {
    // In the last round of a kind the hits are cleared instead of saved, so they do not pass into
    // what follows.
    if (cfg->nRound + 1 == cfg->nRounds[kind]) {
      forget();
    } else if (c.accepted) {
      const MInt32 total = s.hits->nTotal;
      const MInt32 keep = total < OSSD_TRACK_MAX_HITS ? total : OSSD_TRACK_MAX_HITS;
      // The newest hits are kept. With 12 hits and room for 8, elements 4 to 11 are saved, oldest
      // first. The sequence already contains the earlier remembered hits, so they carry on as long
      // as there is room.
      for (MInt32 i = 0; i < keep; ++i) {
        const MInt32* h = static_cast<const MInt32*>(OSSBD_qovGetSeqElem(s.hits, total - keep + i, nullptr));
        MInt32* r = st + 4 * i;
        r[0] = h[0];
        r[1] = h[1];
        r[2] = h[0] + h[2] - 1;
        r[3] = h[1] + h[3] - 1;
      }
      t.pHitCount[OSSD_TRACK_SCRATCH] = keep;
    }
  } else {
    forget();
    // Adding 3 modulo 4 steps back one kind, with 0 wrapping to 3. The round becomes the last one
    // of that kind: nRounds of 3 gives round 2.
    cfg->nKind = (kind + 3) & 3;
    cfg->nRound = cfg->nRounds[cfg->nKind] - 1;
  }
}

MRESULT Preview(qovSeq** ppOut, ovImage* crop, ovImage* zoom, ovHidScaledHaarCascade* cascade,
                ovHidScaledHaarCascade* state, MInt32* verdict, qovMemStorage* storage, MHandle mem,
                OSSD_CONFIG* cfg, OSSD_TRACKINGREC* track, OSSBD_FNCALLBACK cb, void* user, bool yaw) {
  if (!CoreArgsOk(ppOut, crop, zoom, cascade, state, verdict, storage, cfg) || !track) return MERR_INVALID_PARAM;
  Core c{crop, zoom, state, storage, mem, cb, user};
  c.preview = true;
  c.scaleMask = cfg->nScaleMask;
  c.track = track;
  Scanner s;
  s.cascade = cascade;
  if (yaw) {
    // The stage count is written into the cascade itself and remains there after the call, so each
    // entry point sets it again before scanning.
    cascade->nStages = Stages(cfg->nYawStages, cascade);
    s.early = 5;
    s.minGroup = cfg->nYawMinGroup;
  } else {
    // Kind 1 takes the kid limits; the cascade passed in must match, since only the numbers are
    // chosen here.
    cascade->nStages = Stages(cfg->nKind == 1 ? cfg->nKidStages : cfg->nSmileStages, cascade);
    s.minGroup = cfg->nKind == 1 ? cfg->nKidMinGroup : cfg->nSmileMinGroup;
  }
  MRESULT rc = Open(c, &s, 1);
  int which = -1;
  // The smile and kid cascades share one first scale; only yaw has its own.
  if (rc == MOK) rc = Scan(c, &s, 1, yaw ? cfg->nYawFirstScale : cfg->nSmileFirstScale, &which);
  if (rc == MOK) {
    // *verdict is written only when a group was found; otherwise it keeps the caller's value.
    if (which == 0)
      *verdict = Verdict(s);
    else
      Remember(c, s, cfg);
  }
  // This must follow Remember, which needs the old flag to notice a lost group. With the new flag
  // already stored, it would always read 0 there.
  if (c.out) track->pGroupCount[OSSD_TRACK_SCRATCH] = c.out->nTotal > 0 ? 1 : 0;
  return Close(c, ppOut, rc);
}

MRESULT StillOne(qovSeq** ppOut, Core& c, Scanner& s, MInt32 first, MInt32 endMin, MInt32* verdict) {
  MRESULT rc = Open(c, &s, 1);
  int which = -1;
  if (rc == MOK) rc = Scan(c, &s, 1, first, &which);
  if (rc == MOK && which < 0) {
    // The scan tries groups only from s.minGroup hits on. With the default 5 and an endMin of 3,
    // three or four hits get their only chance here.
    rc = Group(c, s, endMin);
    if (rc == MOK && c.out->nTotal > 0) which = 0;
  }
  if (rc == MOK && which == 0) *verdict = Verdict(s);
  return Close(c, ppOut, rc);
}

}  // namespace

MRESULT OSSBD_ovSmileDetect_State_StaticImg_SaveMem(qovSeq** ppOut, ovImage* pCrop, ovImage* pZoom,
                                                    ovHidScaledHaarCascade* pSmile, ovHidScaledHaarCascade* pKid,
                                                    ovHidScaledHaarCascade* pState, MInt32* pVerdict,
                                                    qovMemStorage* pStorage, MHandle hMemMgr, OSSD_CONFIG* pConfig,
                                                    OSSBD_FNCALLBACK fnCallback, void* pUserData) {
  if (!CoreArgsOk(ppOut, pCrop, pZoom, pSmile, pState, pVerdict, pStorage, pConfig)) return MERR_INVALID_PARAM;
  // The kid scanner needs both the setting and a cascade; without either, the smile scanner runs
  // alone.
  const bool kid = pConfig->bKidSmile && pKid;
  Core c{pCrop, pZoom, pState, pStorage, hMemMgr, fnCallback, pUserData};
  Scanner s[2];
  s[0].cascade = pSmile;
  pSmile->nStages = Stages(pConfig->nSmileStages, pSmile);
  if (pKid) pKid->nStages = Stages(pConfig->nKidStages, pKid);
  if (kid) {
    // Smile comes first in the array, so it is tested first at each column and its cascade is the
    // one Scan takes the scale count from.
    s[1].cascade = pKid;
    s[1].minGroup = pConfig->nKidMinGroup;
  }
  const int n = kid ? 2 : 1;
  MRESULT rc = Open(c, s, n);
  int which = -1;
  if (rc == MOK) rc = Scan(c, s, n, pConfig->nSmileFirstScale, &which);
  // At the end only the smile hits are grouped again, with the smaller minimum.
  if (rc == MOK && which < 0) {
    // Kid hits that formed no group during the scan are not tried again.
    rc = Group(c, s[0], pConfig->nSmileMinGroup);
    if (rc == MOK && c.out->nTotal > 0) which = 0;
  }
  // The scores of the scanner that formed the group decide; those of the other are ignored.
  if (rc == MOK && which >= 0) *pVerdict = Verdict(s[which]);
  return Close(c, ppOut, rc);
}

MRESULT OSSBD_ovYawSmileDetect_StaticImg_SaveMem(qovSeq** ppOut, ovImage* pCrop, ovImage* pZoom,
                                                 ovHidScaledHaarCascade* pYaw, ovHidScaledHaarCascade* pState,
                                                 MInt32* pVerdict, qovMemStorage* pStorage, MHandle hMemMgr,
                                                 OSSD_CONFIG* pConfig, OSSBD_FNCALLBACK fnCallback, void* pUserData) {
  if (!CoreArgsOk(ppOut, pCrop, pZoom, pYaw, pState, pVerdict, pStorage, pConfig)) return MERR_INVALID_PARAM;
  Core c{pCrop, pZoom, pState, pStorage, hMemMgr, fnCallback, pUserData};
  Scanner s;
  s.cascade = pYaw;
  // Yaw scans skip the next column after results up to 5, one more than the smile and kid scans.
  s.early = 5;
  pYaw->nStages = Stages(pConfig->nYawStages, pYaw);
  return StillOne(ppOut, c, s, pConfig->nYawFirstScale, pConfig->nYawMinGroup, pVerdict);
}

// The caller passes a single cascade, smile or kid, and pConfig->nKind must say which, because it
// selects the stage count and group minimum.
MRESULT OSSBD_ovSmileDetect_State_PreviewImg_SaveMem(qovSeq** ppOut, ovImage* pCrop, ovImage* pZoom,
                                                     ovHidScaledHaarCascade* pSmileOrKid,
                                                     ovHidScaledHaarCascade* pState, MInt32* pVerdict,
                                                     qovMemStorage* pStorage, MHandle hMemMgr, OSSD_CONFIG* pConfig,
                                                     OSSD_TRACKINGREC* pTracking, OSSBD_FNCALLBACK fnCallback,
                                                     void* pUserData) {
  return Preview(ppOut, pCrop, pZoom, pSmileOrKid, pState, pVerdict, pStorage, hMemMgr, pConfig, pTracking,
                 fnCallback, pUserData, false);
}

MRESULT OSSBD_ovYawSmileDetect_PreviewImg_SaveMem(qovSeq** ppOut, ovImage* pCrop, ovImage* pZoom,
                                                  ovHidScaledHaarCascade* pYaw, ovHidScaledHaarCascade* pState,
                                                  MInt32* pVerdict, qovMemStorage* pStorage, MHandle hMemMgr,
                                                  OSSD_CONFIG* pConfig, OSSD_TRACKINGREC* pTracking,
                                                  OSSBD_FNCALLBACK fnCallback, void* pUserData) {
  return Preview(ppOut, pCrop, pZoom, pYaw, pState, pVerdict, pStorage, hMemMgr, pConfig, pTracking, fnCallback,
                 pUserData, true);
}
