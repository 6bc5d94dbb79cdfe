// Window scan of one pose over a level: the candidate list from the skin
// mask, the found-face skip, the two-pass scans without and with carry, and
// the push of a passing window with one neighbour.
//
// Buffers: the state's candidate block holds the list from its start and,
// behind it, the quick pass's survivors (without carry) or the carry area of
// (rotation, pose) slots (with carry).  Nothing is written past the block:
// survivors and carried entries beyond it are dropped.
#include <string.h>

#include "facedetect/scan_steps.h"
#include "facedetect/sparse_pair.h"

namespace {

inline MInt32 posX(MInt32 pos, MInt32 shift) { return pos & (((MInt32)1 << shift) - 1); }
inline MInt32 posY(MInt32 pos, MInt32 shift) { return pos >> shift; }
inline MInt32 makePos(MInt32 x, MInt32 y, MInt32 shift) { return y * ((MInt32)1 << shift) + x; }

// True when the level has no 6-pixel border.
inline bool levelWithoutBorder(const OFD_ENGINE_STATE* st, MInt32 limit) {
  const double s = st->dLevelScale;
  return (MInt32)(st->lWorkWidth / s) > limit && (MInt32)(st->lWorkHeight / s) > limit;
}

// Lowers the cascade's stage count for a quick pass and restores it.
struct StageCut {
  ovLUTHidSparseCascade* c;
  MInt32 saved;
  StageCut(ovLUTHidSparseCascade* cc, MInt32 n) : c(cc), saved(cc->nStages) {
    if (c->nStages > n) c->nStages = n;
  }
  ~StageCut() { c->nStages = saved; }
};

// Pushes one window at level origin (x, y); 0 when the push failed, 1
// otherwise (also when a clipped window is dropped).
MInt32 pushWindow(MHandle h, ovSeq* seq, MInt32 x, MInt32 y, MInt32 score, MInt32 view,
                  const OFD_ENGINE_STATE* st) {
  const MInt32 q = st->lLevelScaleQ10, w2 = st->lWorkWidth, h2 = st->lWorkHeight;
  FDDetection d;
  d.nScore = score;
  d.nView = view;
  d.nNeighbors = 1;
  if (levelWithoutBorder(st, 24)) {
    d.nX = (q * x + 512) >> 10;
    d.nY = (q * y + 512) >> 10;
    d.nWidth = (q * 20 + 512) >> 10;
  } else {
    const MInt32 xs = (q * (x - 6) + 512) >> 10, ys = (q * (y - 6) + 512) >> 10;
    const MInt32 side0 = (q * 20 + 512) >> 10;
    d.nX = xs > 0 ? xs : 0;
    d.nY = ys > 0 ? ys : 0;
    MInt32 rx = xs + side0 < w2 - 1 ? xs + side0 : w2 - 1;
    MInt32 by = ys + side0 < h2 - 1 ? ys + side0 : h2 - 1;
    MInt32 sw = rx - d.nX, sh = by - d.nY;
    d.nWidth = sw < sh ? sw : sh;
    if (d.nWidth < 20) return 1;
  }
  d.nHeight = d.nWidth;
  return fdPush(seq, d, h);
}

// The found faces of a pass as boxes for FDIsInsideFoundFace's rule (the
// window's centre strictly inside); the sequence itself past kMax faces.
struct FoundBoxes {
  static const MInt32 kMax = 64;
  const ovSeq* seq;
  MInt32 n;
  MInt32 shift;
  MInt32 box[4 * kMax];
  FoundBoxes(const ovSeq* s, MInt32 sh) : seq(s), n(0), shift(sh) {
    if (!s || s->nTotal <= 0 || s->nTotal > kMax) return;
    ovSeqReader r;
    fpov_ovStartReadSeq(s, &r);
    for (MInt32 i = 0; i < s->nTotal; ++i, ++n) {
      const FDDetection* e = (const FDDetection*)r.pPtr;
      box[4 * n] = e->nX;
      box[4 * n + 1] = e->nX + e->nWidth;
      box[4 * n + 2] = e->nY;
      box[4 * n + 3] = e->nY + e->nHeight;
      fpov_ovNextSeqElem(&r);
    }
  }
  bool inside(MInt32 pos) const {
    if (!seq || seq->nTotal <= 0) return false;
    if (seq->nTotal > kMax) return FDIsInsideFoundFace(seq, pos, shift) != 0;
    const MInt32 cx = posX(pos, shift) + 10, cy = posY(pos, shift) + 10;
    for (MInt32 i = 0; i < n; ++i)
      if (box[4 * i] < cx && cx < box[4 * i + 1] && box[4 * i + 2] < cy && cy < box[4 * i + 3])
        return true;
    return false;
  }
};

// Full runs (from startStage) of listed windows in order, two at a time:
// run(j, next) gives runSparseClassifier_32shift's result and confidence
// for list[j]; next (or -1) is the window the caller runs after it, which
// runs beside it and is answered from the kept result when asked.  A
// window's result depends on the window only, so the order is free.
struct PairedRuns {
  const ovLUTHidSparseCascade* c;
  const FDCandidate* list;
  MInt32 rotation, startStage;
  MInt32 ahead = -1, aheadR = 0, aheadConf = 0;
  PairedRuns(const ovLUTHidSparseCascade* cc, const FDCandidate* l, MInt32 rot, MInt32 start)
      : c(cc), list(l), rotation(rot), startStage(start) {}
  MInt32 run(MInt32 j, MInt32 next, MInt32* conf) {
    if (j == ahead) {
      *conf = aheadConf;
      return aheadR;
    }
    if (next < 0) return runSparseClassifier_32shift(c, &list[j], rotation, conf, startStage);
    const FDCandidate* two[2] = {&list[j], &list[next]};
    MInt32 r[2], cf[2];
    fdRunSparsePair(c, two, rotation, startStage, r, cf);
    ahead = next;
    aheadR = r[1];
    aheadConf = cf[1];
    *conf = cf[0];
    return r[0];
  }
};

// The quick pass of one pose over the list: a window inside a found face
// (or, with skipFlat, a flat one) is passed over; so is a window less than
// gap past the last window run while that one was rejected before stage
// near (result 0 .. -(near - 1)).  The windows with result > 0 go to out
// (at most cap).  A run window's likely successor, the next listed window
// at least gap further on, runs beside it (sparse_pair.h) and its result is
// kept for when the pass reaches it; a result depends on its window only,
// so the pass gives what running each window alone gives.
MInt32 quickPass(const ovLUTHidSparseCascade* c, const FDCandidate* buf, MInt32 count,
                 MInt32 rotation, MInt32 gap, MInt32 near, bool skipFlat,
                 const FoundBoxes& found, FDCandidate* out, MInt32 cap) {
  const MInt32 kLookAhead = 16;
  MInt32 ns = 0, L = -1, R = 0, aheadAt = -1, aheadR = 0;
  auto passedOver = [&](const FDCandidate& e) {
    return (skipFlat && e.invStd == 0) || found.inside(e.pos);
  };
  for (MInt32 i = 0; i < count; ++i) {
    const FDCandidate& e = buf[i];
    if (passedOver(e)) continue;
    if (e.pos - L < gap && R <= 0 && R > -near) continue;
    if (i == aheadAt) {
      R = aheadR;
    } else {
      MInt32 j = i + 1;
      while (j < count && j - i <= kLookAhead && (buf[j].pos - e.pos < gap || passedOver(buf[j])))
        ++j;
      if (j < count && j - i <= kLookAhead) {
        const FDCandidate* two[2] = {&e, &buf[j]};
        MInt32 r[2];
        fdRunSparsePair(c, two, rotation, 0, r, nullptr);
        R = r[0];
        aheadAt = j;
        aheadR = r[1];
      } else {
        MInt32 conf = 0;
        R = runSparseClassifier_32shift(c, &e, rotation, &conf, 0);
      }
    }
    L = e.pos;
    if (R > 0 && ns < cap) out[ns++] = e;
  }
  return ns;
}

}  // namespace

extern "C++" {

FDDetection* fdSeqToArray(MHandle h, const ovSeq* seq, MInt32* n) {
  *n = 0;
  if (!seq || seq->nTotal <= 0) return nullptr;
  const MInt32 total = seq->nTotal;
  FDDetection* a = (FDDetection*)MMemAlloc(h, (MUInt32)((size_t)total * sizeof(FDDetection)));
  if (!a) {
    *n = -1;
    return nullptr;
  }
  ovSeqReader r;
  fpov_ovStartReadSeq(seq, &r);
  for (MInt32 i = 0; i < total; ++i) {
    memcpy(&a[i], r.pPtr, sizeof(FDDetection));
    fpov_ovNextSeqElem(&r);
  }
  *n = total;
  return a;
}

MInt32* fdFlags(MHandle h, MInt32 n) {
  MInt32* f = (MInt32*)MMemAlloc(h, (MUInt32)((size_t)(n > 0 ? n : 1) * sizeof(MInt32)));
  if (f) memset(f, 0, (size_t)(n > 0 ? n : 1) * sizeof(MInt32));
  return f;
}

MInt32 fdPosShift(const OFD_ENGINE_STATE* st) {
  return ovScanPosShift(st && st->pSum16 ? st->pSum16->width : 0);
}

FDCandidate* fdCandidateEnd(const OFD_ENGINE_STATE* st) {
  return st->pCandidate[3] + (st->pCandidate[1] - st->pCandidate[0]);
}

MInt32 fdCarryPosition(MInt32 pos, MInt32 shift) {
  const MInt32 x = posX(pos, shift), y = posY(pos, shift);
  return makePos(((x * 0x13333 + 0x8000) >> 16) + 2, ((y * 0x13333 + 0x8000) >> 16) + 2, shift);
}

MInt32 FDBuildScanCandidateList(OFD_ENGINE_STATE* st, FDCandidate* buf, MInt32* count,
                                MInt32 yMax, MInt32 step, MInt32 xMax, MInt32 capacity) {
  MInt32 n = 0;
  if (count) *count = 0;
  if (!st || !buf || !st->pMask || !st->pMask->imageData || step <= 0) return 0;
  const MInt32 q = st->lLevelScaleQ10, shift = fdPosShift(st);
  const ovImage* m = st->pMask;
  const bool plain = levelWithoutBorder(st, 24);
  const MInt32 lw = st->lLevelWidth, lh = st->lLevelHeight;
  const MInt32 colBase = (q * 10) >> 11;
  for (MInt32 y = 0; y <= yMax && n < capacity; y += step) {
    const MInt32 yp = (y + 512) >> 10;
    if (!plain && yp + 10 >= lh - 6) break;
    const MInt32 row = plain ? (q * (yp + 10)) >> 11 : (q * (yp + 4)) >> 11;
    if (row < 0 || row >= m->height) continue;
    const MUInt8* mrow = m->imageData + (ptrdiff_t)row * m->widthStep;
    for (MInt32 x = 0; x <= xMax && n < capacity; x += step) {
      const MInt32 xp = (x + 512) >> 10;
      if (!plain && xp + 10 >= lw - 6) break;
      const MInt32 col = colBase + (plain ? (q * xp) >> 11 : (q * (xp - 6)) >> 11);
      if (col < 0 || col >= m->width || mrow[col] != 1) continue;
      buf[n].pos = makePos(xp, yp, shift);
      buf[n].invStd = 0;
      ++n;
    }
  }
  if (count) *count = n;
  return n;
}

MInt32 FDIsInsideFoundFace(const ovSeq* seq, MInt32 pos, MInt32 shift) {
  if (!seq || seq->nTotal <= 0) return 0;
  const MInt32 cx = posX(pos, shift) + 10, cy = posY(pos, shift) + 10;
  ovSeqReader r;
  fpov_ovStartReadSeq(seq, &r);
  for (MInt32 i = 0; i < seq->nTotal; ++i) {
    const FDDetection* e = (const FDDetection*)r.pPtr;
    if (e->nX < cx && cx < e->nX + e->nWidth && e->nY < cy && cy < e->nY + e->nHeight) return 1;
    fpov_ovNextSeqElem(&r);
  }
  return 0;
}

void FDFoundFacesToDetectionSeq(MHandle h, const OFD_FACEINFO* fi, ovSeq* seq,
                                const OFD_ENGINE_STATE* st) {
  if (!seq) return;
  fpov_ovClearSeq(seq);
  if (!fi || !st || !(st->fCurScale > 0)) return;
  const MInt32 k = (MInt32)(1024.0f / st->fCurScale);
  for (MInt32 i = 0; i < fi->nFace && i < fi->lCapacity; ++i) {
    if (!fi->pValid[i]) continue;
    const MRECT& r = fi->pRect[i];
    FDDetection d;
    memset(&d, 0, sizeof d);
    d.nX = (r.left * k) >> 10;
    d.nY = (r.top * k) >> 10;
    d.nWidth = (k * (r.right - r.left + 1)) >> 10;
    d.nHeight = (k * (r.bottom - r.top + 1)) >> 10;
    fdPush(seq, d, h);
  }
}

MInt32 FDPushSparseHit(MHandle h, const FDCandidate* e, const FDCandidate* next,
                       const ovLUTHidSparseCascade* c, ovSeq* seq, MInt32 score, MInt32 pose,
                       MInt32 rotation, const OFD_ENGINE_STATE* st) {
  if (!e || !c || !seq || !st) return 0;
  const MInt32 shift = fdPosShift(st), view = pose + 16 * rotation;
  const MInt32 x = posX(e->pos, shift), y = posY(e->pos, shift);
  if (!pushWindow(h, seq, x, y, score, view, st)) return 0;
  // The neighbour windows must stay on the level: the last origin is
  // (level width - 20, level height - 20).
  const MInt32 lastX = st->lLevelWidth - 20, lastY = st->lLevelHeight - 20;
  MInt32 conf = 0;
  if (x + 1 <= lastX && !(next && next->pos == e->pos + 1)) {
    FDCandidate n{e->pos + 1, e->invStd};
    if (runSparseClassifier_32shift(c, &n, rotation, &conf, 0) > 0)
      return pushWindow(h, seq, x + 1, y, score, view, st);
  }
  if (y + 1 <= lastY) {
    FDCandidate n{makePos(x, y + 1, shift), e->invStd};
    if (runSparseClassifier_32shift(c, &n, rotation, &conf, 0) > 0)
      return pushWindow(h, seq, x, y + 1, score, view, st);
  }
  return 1;
}

MInt32 FDScanSparseCascade(MHandle h, const OFD_FACEINFO* fi, ovLUTHidSparseCascade* c,
                           FDCandidate* buf, MInt32 rotation, MInt32 count, ovSeq* seq,
                           OFD_ENGINE_STATE* st, MInt32 gap, MInt32 pose) {
  if (count <= 0 || !c || !buf || !seq || !st) return 0;
  const MInt32 shift = fdPosShift(st);
  FDCandidate* end = fdCandidateEnd(st);
  FDCandidate* surv = buf + count;
  const MInt32 cap = surv < end ? (MInt32)(end - surv) : 0;
  MInt32 ns = 0;
  FDFoundFacesToDetectionSeq(h, fi, st->pFoundSeq, st);
  {
    StageCut cut(c, 2);
    const FoundBoxes found(st->pFoundSeq, shift);
    ns = quickPass(c, buf, count, rotation, gap, 2, false, found, surv, cap);
  }
  PairedRuns runs(c, surv, rotation, 2);
  for (MInt32 j = 0; j < ns; ++j) {
    MInt32 conf = 0;
    if (runs.run(j, j + 1 < ns ? j + 1 : -1, &conf) > 0)
      FDPushSparseHit(h, &surv[j], j + 1 < ns ? &surv[j + 1] : nullptr, c, seq, conf, pose,
                      rotation, st);
  }
  return 0;
}

MInt32 FDScanSparseCascadeCarry(MHandle h, const OFD_FACEINFO* fi, ovLUTHidSparseCascade* c,
                                FDCandidate* buf, MInt32 rotation, MInt32 count, ovSeq* seq,
                                OFD_ENGINE_STATE* st, MInt32 gap, MInt32 pose) {
  if (count <= 0 || !c || !buf || !seq || !st || rotation < 1 || rotation > OFD_ROTATIONS ||
      pose < 0 || pose >= OFD_POSES)
    return 0;
  const MInt32 shift = fdPosShift(st);
  FDCandidate* end = fdCandidateEnd(st);
  const MInt32 idx = (rotation - 1) * OFD_POSES + pose;
  int64_t before = 0;
  for (MInt32 i = 0; i < idx; ++i) before += st->lSurvivor[i];
  const int64_t room = (int64_t)(end - buf) - count - before;
  FDCandidate* slot = buf + count + (room > 0 ? before : 0);
  const MInt32 cap = room > 0 ? (MInt32)room : 0;
  FDFoundFacesToDetectionSeq(h, fi, st->pFoundSeq, st);
  if (st->bCarry == 0) {
    MInt32 ns = 0;
    {
      StageCut cut(c, 3);
      const FoundBoxes found(st->pFoundSeq, shift);
      ns = quickPass(c, buf, count, rotation, gap, 3, true, found, slot, cap);
    }
    // The carried entries overwrite slots already run (kept <= j), never
    // the one running ahead.
    MInt32 kept = 0;
    PairedRuns runs(c, slot, rotation, 3);
    for (MInt32 j = 0; j < ns; ++j) {
      const FDCandidate e = slot[j];
      MInt32 conf = 0;
      const MInt32 r = runs.run(j, j + 1 < ns ? j + 1 : -1, &conf);
      if (r > 0)
        FDPushSparseHit(h, &e, j + 1 < ns ? &slot[j + 1] : nullptr, c, seq, conf, pose, rotation,
                        st);
      // Windows that passed or came close are looked at again, 1.2 times
      // larger, on the next level.
      if (r > 0 || r < -10) slot[kept++] = FDCandidate{fdCarryPosition(e.pos, shift), e.invStd};
    }
    st->lSurvivor[idx] += kept;
  } else {
    MInt32 n = st->lSurvivor[idx];
    if (n > cap) n = cap;
    const FoundBoxes found(st->pFoundSeq, shift);
    PairedRuns runs(c, slot, rotation, 3);
    MInt32 next = 0;
    while (next < n && found.inside(slot[next].pos)) ++next;
    for (MInt32 j = next; j < n; j = next) {
      const FDCandidate& e = slot[j];
      next = j + 1;
      while (next < n && found.inside(slot[next].pos)) ++next;
      MInt32 conf = 0;
      if (runs.run(j, next < n ? next : -1, &conf) > 0)
        FDPushSparseHit(h, &e, j + 1 < n ? &slot[j + 1] : nullptr, c, seq, conf, pose, rotation,
                        st);
    }
  }
  return 0;
}

}  // extern "C++"
