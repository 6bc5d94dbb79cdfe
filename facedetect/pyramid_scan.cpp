// Multi-scale, multi-rotation scan of one detection: the pyramid from the
// largest faces to the smallest, one to four rotation passes per level with
// the five pose cascades, association and verification after every pass,
// and the final pass.
//
// Scales are 64-bit doubles with exactly these operations: products by
// kShrink, quotients by 1.2, double comparisons; the level sequence, the
// checkpoint equality test and the carry toggles depend on them.  Above
// the checkpoint c every level is scanned in full per rotation; from c down
// full levels carry their good windows to the next level, which scans only
// those.
#include <math.h>
#include <string.h>

#include "facedetect/fd_grey.h"
#include "facedetect/scan_steps.h"

namespace {

const double kShrink = 0.8333333333333334;
const double kEps = 2.220446049250313e-16;

MInt32 passesOf(MInt32 prio) { return prio == 8 ? 4 : (prio == 2 ? 3 : 1); }
bool lockingPriority(MInt32 prio) { return prio == 2 || prio == 8; }

MInt32 survivorsOf(const OFD_ENGINE_STATE* st, MInt32 first, MInt32 n) {
  MInt32 s = 0;
  for (MInt32 i = first; i < first + n; ++i) s |= st->lSurvivor[i];
  return s;
}

void toggleCarry(OFD_ENGINE_STATE* st) { st->bCarry = st->bCarry == 0 ? 1 : 0; }

// Sets up and builds a candidate list of the current level into buf.
MInt32 buildList(OFD_ENGINE_STATE* st, FDCandidate* buf, MInt32 lastX, MInt32 lastY,
                 MInt32 step) {
  for (int p = 0; p < OFD_POSES; ++p) ovSetImagesForSparseClassifierCascade(st->pSparse[p], 1.0);
  FDCandidate* end = fdCandidateEnd(st);
  MInt32 n = 0;
  FDBuildScanCandidateList(st, buf, &n, lastY * 1024, step, lastX * 1024, (MInt32)(end - buf));
  fpov_ComputeSparseInvVar_32shift(st->pSparse[0], st->pLUT[0]->nScales - 1, buf, n);
  return n;
}

// Builds the level image, its border, its integral and its box means.
// Returns false when the level cannot be scanned.
bool makeLevel(OFD_ENGINE_STATE* st) {
  const double s = st->dLevelScale;
  st->fCurScale = (float)s;
  st->lLevelWidth = (MInt32)(st->lWorkWidth / s);
  st->lLevelHeight = (MInt32)(st->lWorkHeight / s);
  st->lLevelScaleQ10 = (MInt32)(s * 1024.0);
  ovImage* lv = st->pLevel[0];
  const bool border = st->lLevelWidth < 25 || st->lLevelHeight < 25;
  const MInt32 pad = border ? 12 : 0;
  if (st->lLevelWidth < 1 || st->lLevelHeight < 1 || st->lLevelWidth + pad > lv->width ||
      st->lLevelHeight + pad > lv->height)
    return false;
  if (ZoomFDAndToGray_YUV422(st, 0, 0) != 0) return false;
  if (border) {
    fdPadLevel(lv, st->lLevelWidth, st->lLevelHeight);
    st->lLevelWidth += 12;
    st->lLevelHeight += 12;
  }
  const MInt32 w = st->lLevelWidth, h = st->lLevelHeight;
  ovImage* sq = st->bCarry ? nullptr : st->pSqSum;
  if (iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(
          lv->imageData, lv->widthStep, (MUInt16*)st->pSum16->imageData, st->pSum16->widthStep,
          (MUInt32)st->pSum16->widthStep * (MUInt32)st->pSum16->height,
          sq ? (MUInt32*)sq->imageData : nullptr, sq ? sq->widthStep : 0,
          sq ? (MUInt32)sq->widthStep * (MUInt32)sq->height : 0, (MUInt32)w, (MUInt32)h) != 0)
    return false;
  for (MInt32 k = 1; k <= 3; ++k)
    fpov_ComputeimgpyramidbasedonIntegral(st->pLevel[k], st->pSum16, w, h, k, 0, 0);
  return true;
}

void clearSeqs(OFD_ENGINE_STATE* st) {
  ovSeq** all[] = {&st->pTempSeq, &st->pLeftoverSeq, &st->pFoundSeq};
  for (ovSeq** s : all)
    if (*s) fpov_ovClearSeq(*s);
  for (int i = 0; i < OFD_POSES; ++i)
    if (st->pRawSeq[i]) fpov_ovClearSeq(st->pRawSeq[i]);
  for (int i = 0; i < OFD_ROTATIONS; ++i)
    if (st->pGroupSeq[i]) fpov_ovClearSeq(st->pGroupSeq[i]);
}

void forgetSeqs(OFD_ENGINE_STATE* st) {
  st->pTempSeq = st->pLeftoverSeq = st->pFoundSeq = nullptr;
  for (int i = 0; i < OFD_POSES; ++i) st->pRawSeq[i] = nullptr;
  for (int i = 0; i < OFD_ROTATIONS; ++i) st->pGroupSeq[i] = nullptr;
}

}  // namespace

extern "C++" {

void fdPyramidStart(MInt32 w2, MInt32 h2, double* scale, double* checkpoint) {
  const MInt32 m0 = w2 < h2 ? w2 : h2;
  const double m = (m0 - 1) / 20.0;
  if (m <= 1) {
    *scale = kShrink;
    *checkpoint = 0;
    return;
  }
  double s = 1.0;
  MInt32 k = 0;
  while (m > s) {
    s *= 1.2;
    ++k;
  }
  *scale = s / 1.2;
  *checkpoint = (k & 1) ? *scale : 0;
}

double fdScanCheckpoint(double scale, double checkpoint) {
  return checkpoint > 0 ? checkpoint / 1.2 / 1.2 / 1.2 : scale / 1.2 / 1.2;
}

void UpdateMaxFaceFactor(const OFD_FACEINFO* fi, OFD_ENGINE_STATE* st) {
  if (!fi || !st) return;
  for (MInt32 i = 0; i < fi->nFace && i < fi->lCapacity; ++i) {
    const MInt32 w = fi->pRect[i].right + 1 - fi->pRect[i].left;
    if (w <= st->lWidestFace) continue;
    st->lWidestFace = w;
    const double t = (double)(float)(w * 0.4 * 0.05);
    if (t > st->dStopScale) st->dStopScale = t;
  }
}

void fdPadLevel(ovImage* lv, MInt32 w, MInt32 h) {
  MUInt8* p = lv->imageData;
  const ptrdiff_t st = lv->widthStep;
  for (MInt32 y = h - 1; y >= 0; --y) memmove(p + (y + 6) * st + 6, p + y * st, (size_t)w);
  for (MInt32 y = 0; y < 6; ++y) {
    memcpy(p + y * st + 6, p + 6 * st + 6, (size_t)w);
    memcpy(p + (h + 6 + y) * st + 6, p + (h + 5) * st + 6, (size_t)w);
  }
  for (MInt32 y = 6; y < h + 6; ++y) {
    MUInt8* row = p + y * st;
    memset(row, row[6], 6);
    memset(row + w + 6, row[w + 5], 6);
  }
  // Corner blocks: the mean of the pixel six rows nearer the image (left:
  // column 0, right: the block's first column) and a pixel of the own row
  // (left: column 6, right: six columns left of the block).
  for (MInt32 i = 0; i < 6; ++i) {
    const MInt32 rows[2] = {i, h + 6 + i};
    const MInt32 nearer[2] = {i + 6, h + i};
    for (int b = 0; b < 2; ++b) {
      MUInt8* row = p + rows[b] * st;
      const MUInt8* nr = p + nearer[b] * st;
      for (MInt32 x = 0; x < 6; ++x) row[x] = (MUInt8)((nr[0] + row[6]) >> 1);
      for (MInt32 x = w + 6; x < w + 12; ++x) row[x] = (MUInt8)((nr[w + 6] + row[w]) >> 1);
    }
  }
}

MInt32 fpov_ovHaarDetectObjects(MHandle h, OFD_ENGINE* eng, ovMemStorage* storage,
                                OFD_FNCALLBACK callback, void* pUserData) {
  if (!eng || !eng->pState || !eng->pFaceInfo) {
    fpov_ovReleaseMemStorage(&storage, h);
    return 2;
  }
  OFD_ENGINE_STATE* st = eng->pState;
  OFD_FACEINFO* fi = eng->pFaceInfo;
  st->pStorage = storage;
  const MInt32 prio = st->lOrientPriority;
  const MInt32 passes = passesOf(prio);
  if (prio >= 3 && prio <= 6) st->lRotation = prio - 2;
  st->lNextLabel = 1;
  const MInt32 maxFaces = st->lMaxFace < fi->lCapacity ? st->lMaxFace : fi->lCapacity;
  MInt32 result = 0;
  forgetSeqs(st);
  {
    ovSeq** order[] = {&st->pRawSeq[0],   &st->pTempSeq,     &st->pLeftoverSeq,
                       &st->pGroupSeq[0], &st->pGroupSeq[1], &st->pGroupSeq[2],
                       &st->pGroupSeq[3], &st->pRawSeq[1],   &st->pRawSeq[2],
                       &st->pRawSeq[3],   &st->pRawSeq[4],   &st->pFoundSeq};
    for (ovSeq** s : order) {
      *s = storage ? fpov_ovCreateSeq(0, sizeof(ovSeq), sizeof(FDDetection), storage, h)
                   : nullptr;
      if (!*s) {
        result = 4;
        break;
      }
      if (s == &st->pLeftoverSeq)
        for (MInt32 i = 0; i < maxFaces; ++i) fi->pValid[i] = 0;
    }
  }
  if (result == 0) {
    st->bCarry = 0;
    memset(st->lSurvivor, 0, sizeof st->lSurvivor);
    memset(st->lCandidateNum, 0, sizeof st->lCandidateNum);
    double& s = st->dLevelScale;
    double& c = st->dCarryScale;
    c = fdScanCheckpoint(s, c);
    int64_t validTotal = 0;
    do {
      UpdateMaxFaceFactor(fi, st);
      const bool level = makeLevel(st);
      const MInt32 q = st->lLevelScaleQ10;
      const MInt32 step = q > 1843.2 ? 0x400 : 0x600;
      const MInt32 lastX = st->lLevelWidth - 20, lastY = st->lLevelHeight - 20;
      const bool scan = level && lastX >= 0 && lastY >= 0;
      for (MInt32 p = 0; p < passes; ++p) {
        const bool locked = lockingPriority(prio) && st->lRotationLock != 0;
        MInt32 rot = st->lRotation;
        if (lockingPriority(prio) && !locked) rot = p + 1;
        st->lRotation = rot;
        ovSeq* grouped = st->pGroupSeq[rot - 1];
        if (s > c) {
          if (scan) {
            for (MInt32 k = 0; k < OFD_POSES; ++k) st->lSurvivor[(rot - 1) * OFD_POSES + k] = 0;
            FDCandidate* buf = st->pCandidate[rot - 1];
            st->lCandidateNum[rot - 1] = buildList(st, buf, lastX, lastY, step);
            for (MInt32 k = 0; k < OFD_POSES; ++k) {
              FDScanSparseCascade(h, fi, st->pSparse[k], buf, rot, st->lCandidateNum[rot - 1],
                                  st->pRawSeq[k], st, 2, k);
              FDGroupPoseHitSeq(h, st->pRawSeq[k], grouped, st);
            }
          }
          if (fabs(s - c * 1.2) <= kEps &&
              ((prio >= 3 && prio <= 7) || (prio == 8 && rot == 4) || (prio == 2 && rot == 3) ||
               grouped->nTotal > 0))
            toggleCarry(st);
        } else {
          if (scan && st->bCarry == 0 && (rot == 1 || locked || !lockingPriority(prio))) {
            memset(st->lSurvivor, 0, sizeof st->lSurvivor);
            st->lCandidateNum[0] = buildList(st, st->pCandidate[0], lastX, lastY, step);
          }
          if (scan) {
            for (MInt32 k = 0; k < OFD_POSES; ++k) {
              FDScanSparseCascadeCarry(h, fi, st->pSparse[k], st->pCandidate[0], rot,
                                       st->lCandidateNum[0], st->pRawSeq[k], st, 2, k);
              FDGroupPoseHitSeq(h, st->pRawSeq[k], grouped, st);
            }
          }
        }
        FDAssociateFaceSeqToResult(fi, st, grouped, st->pLeftoverSeq, h, &st->tFaceRes, callback,
                                   pUserData);
        FDVerifyFacesByLUTCascade(h, fi, st);
        for (MInt32 i = 0; i < fi->nFace && i < fi->lCapacity; ++i) validTotal += fi->pValid[i];
        if (lockingPriority(prio) && !locked && validTotal != 0 && fi->nFace > 0) {
          st->lRotationLock = 1;
          break;
        }
        if (locked) break;
      }
      // An open lock steps once per level over all its passes; a locked
      // rotation steps once per level and keeps its rotation (also when it
      // is the last of the passes).
      if (st->lRotationLock == 0 && !(st->lRotation < passes)) {
        if (lockingPriority(prio)) st->lRotation = 1;
        s *= kShrink;
        if (!(s > c)) toggleCarry(st);
        if (st->bCarry == 1 && survivorsOf(st, 0, OFD_ROTATIONS * OFD_POSES) == 0) {
          st->bCarry = 0;
          s *= kShrink;
        }
      }
      if (st->lRotationLock != 0) {
        s *= kShrink;
        if (!(s > c)) toggleCarry(st);
        if (st->bCarry == 1 &&
            survivorsOf(st, (st->lRotation - 1) * OFD_POSES, OFD_POSES) == 0) {
          st->bCarry = 0;
          s *= kShrink;
        }
      }
    } while (!(st->dStopScale > s));
    // Hits of the other poses join the frontal raw hits for the final pass.
    bool ok = true;
    for (int k = 1; k < OFD_POSES && ok; ++k) {
      ovSeqReader rd;
      fpov_ovStartReadSeq(st->pRawSeq[k], &rd);
      for (MInt32 i = 0; i < st->pRawSeq[k]->nTotal && ok; ++i) {
        ok = fpov_ovSeqPush(st->pRawSeq[0], rd.pPtr, h) != nullptr;
        fpov_ovNextSeqElem(&rd);
      }
    }
    result = fdFinalPass(h, fi, st, callback, pUserData);
  }
  clearSeqs(st);
  forgetSeqs(st);
  fpov_ovReleaseMemStorage(&st->pStorage, h);
  return result;
}

}  // extern "C++"
