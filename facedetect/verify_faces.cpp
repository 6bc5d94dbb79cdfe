// Face verification by the pose's LUT Haar cascade in a 50 x 50 crop around
// each new face, the pairing of verification hits, the face compaction and
// the final pass of the scan (rotation decision, flags, leftover faces).
//
// Verification crop: the face is scaled by f = width / 29 (at least 1) so
// that it is about 29 pixels wide; k = (int)(f 1024) maps crop offsets back
// to working pixels.  Pairing labels live in nHeight while a face is
// verified: 0 new, 1.. a label, -1 paired.
#include <string.h>

#include "facedetect/fd_grey.h"
#include "facedetect/scan_steps.h"

namespace {

// Settles which faces of a scan are kept and which raw detections may still be added. fdFinalPass
// groups the raw hits by rotation, associates the groups with the face list, runs
// FDVerifyFacesByLUTCascade, flags the detections that faces cover, compacts the list and offers
// the rest to fdSelectLeftovers. Verification keeps a face when two similar cascade hits are
// found: each hit is pushed to a group sequence, where FDGroupSeqElement compares it with the
// earlier ones. The stages share lRotation, lRotationLock and the sequences of the engine state,
// so the rotation must be settled before verification starts.
struct VerifyScale {
  // The scale is 1.2 to the power 4 - index, so index 1 goes with 1.728 and a 35 pixel window;
  // change them together.
  double scale;
  MInt32 index, side;
};
// In the order tried; side = (int)(scale 20 + 0.5).
const VerifyScale kVerifyScales[5] = {
    {1.44, 2, 29}, {1.728, 1, 35}, {1.2, 3, 24}, {2.0736, 0, 41}, {1.0, 4, 20}};

// LUT cascade index of a pose (view - 16 r), -1 when the pose has none.
MInt32 lutOfPose(MInt32 pose) {
  switch (pose) {
    case -1: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    default: return -1;
  }
}

inline bool inBox(MInt32 x, MInt32 y, MInt32 l, MInt32 t, MInt32 r, MInt32 b) {
  return x >= l && x <= r && y >= t && y <= b;
}

// Verifies face i; false when a push failed (the face is rejected then).
void verifyFace(MHandle h, OFD_FACEINFO* fi, OFD_ENGINE_STATE* st, MInt32 i,
                ovLUTHidCascade* c) {
  const MInt32 r = st->lRotation, w2 = st->lWorkWidth, h2 = st->lWorkHeight;
  MRECT& rc = fi->pRect[i];
  const MInt32 w = rc.right + 1 - rc.left;
  // A face 58 pixels wide gives f = 2 and k = 2048, so a 29 pixel window at crop x = 11 maps back
  // to cx - 28 with side 58. Below 29 pixels a face is not enlarged: f stays 1.
  float f = (float)w / 29.0f;
  MInt32 k;
  if (f < 1.0f) {
    f = 1.0f;
    k = 1024;
  } else {
    k = (MInt32)(f * 1024.0);
  }
  const MInt32 cx = (rc.right + rc.left + 1) >> 1, cy = (rc.bottom + rc.top + 1) >> 1;
  ovImage* crop = st->pVerifyCrop;
  ZoomFDYUV420Y_bilinear_rect(crop->imageData, crop->widthStep, st->pGrey->imageData,
                              st->pGrey->widthStep, w2, h2, 50, 50, f, cx, cy);
  bool ready = fpov_ovIntegralPadded(crop->imageData, crop->widthStep, 50, 50, st->pVerifySum) == 0;
  if (ready) {
    // The plain 32-bit sums are scratch; the cascade reads the padded view.
    ovImage* plain = st->pVerifyPlain;
    ready = plain && fpov_ovIntegral_smallrect(crop, plain, st->pVerifySq) == 0;
  }
  const MInt32 saved = c->nStages;
  st->lNextLabel = 1;
  ovSeq* seq = st->pGroupSeq[r - 1];
  fpov_ovClearSeq(seq);
  bool confirmed = false;
  FDDetection pair;
  memset(&pair, 0, sizeof pair);
  for (int t = 0; t < 5 && ready && !confirmed; ++t) {
    const VerifyScale& vs = kVerifyScales[t];
    const MInt32 s = vs.side;
    // The window's corner moves around its centred position by about a quarter of the side each
    // way, kept within 0 and 50 - s. Side 29 gives 5 to 18; side 41 gives -4 to 15, cut to 0 to 9.
    MInt32 lo = 25 - (s >> 2) - (s >> 1) + 1, hi = 25 + (s >> 2) - (s >> 1);
    if (lo < 0) lo = 0;
    if (hi > 50 - s) hi = 50 - s;
    // Positions count in 1/1024 pixel: the two largest windows move by 1.5 pixels, the others by
    // 1. Rounding can land on hi itself (side 35 reaches 15), which still fits because hi is at
    // most 50 - s.
    const MInt32 step = vs.index <= 1 ? 0x600 : 0x400;
    ovSetImagesForHaarClassifierCascade(c, vs.scale);
    for (MInt32 yq = lo * 1024; yq < hi * 1024 && ready && !confirmed; yq += step) {
      const MInt32 y = (yq + 512) >> 10;
      for (MInt32 xq = lo * 1024; xq < hi * 1024; xq += step) {
        const MInt32 x = (xq + 512) >> 10;
        MInt32 conf = 0;
        if (ovRunLUTHaarClassifierCascade(c, x, y, r, vs.index, &conf) <= 0) continue;
        FDDetection d;
        d.nScore = conf;
        d.nView = fi->pView[i];
        d.nX = cx + ((k * (x - 25) + 512) >> 10);
        d.nY = cy + ((k * (y - 25) + 512) >> 10);
        if (d.nX < 0) d.nX = 0;
        if (d.nY < 0) d.nY = 0;
        MInt32 side = (s * k + 512) >> 10;
        if (d.nX + side >= w2) side = w2 - 1 - d.nX;
        if (d.nY + side >= h2) side = h2 - 1 - d.nY;
        d.nWidth = side;
        d.nHeight = 0;
        d.nNeighbors = 1;
        if (!fdPush(seq, d, h)) {
          ready = false;
          break;
        }
        // The test must follow each push directly, because FDGroupSeqElement compares only the
        // last element. The first pair ends the search over all scales.
        if (FDGroupSeqElement(h, seq, st, &pair)) {
          confirmed = true;
          break;
        }
      }
    }
  }
  if (confirmed) {
    const MInt32 half = pair.nWidth >> 1;
    rc.left = pair.nX < 0 ? 0 : pair.nX;
    rc.top = pair.nY < 0 ? 0 : pair.nY;
    rc.right = pair.nX + 2 * half > w2 - 1 ? w2 - 1 : pair.nX + 2 * half;
    rc.bottom = pair.nY + 2 * half > h2 - 1 ? h2 - 1 : pair.nY + 2 * half;
  } else {
    // Also reached when an integral or a push failed. The zeroed rectangle covers just the point
    // (0, 0) in flagInside, so the raw detections of a rejected face can still become leftovers.
    fi->pValid[i] = 0;
    memset(&rc, 0, sizeof rc);
  }
  fpov_ovClearSeq(seq);
  c->nStages = saved;
  fi->pVerified[i] = 1;
}

void flagInside(const FDDetection* D, MInt32* flag, MInt32 n, MInt32 l, MInt32 t, MInt32 r,
                MInt32 b) {
  for (MInt32 j = 0; j < n; ++j)
    if (!flag[j] && inBox(D[j].nX + D[j].nWidth / 2, D[j].nY + D[j].nHeight / 2, l, t, r, b))
      flag[j] = 1;
}

}  // namespace

extern "C++" {

void FDVerifyFacesByLUTCascade(MHandle h, OFD_FACEINFO* fi, OFD_ENGINE_STATE* st) {
  if (!fi || !st || st->lRotation < 1 || st->lRotation > OFD_ROTATIONS || !st->pGrey ||
      !st->pVerifyCrop || !st->pVerifySum || !st->pVerifySq || !st->pGroupSeq[st->lRotation - 1])
    return;
  for (MInt32 i = 0; i < fi->nFace && i < fi->lCapacity; ++i) {
    if (!fi->pValid[i] || fi->pVerified[i]) continue;
    // A face of another rotation has no cascade here and is left as it is.
    const MInt32 lut = lutOfPose(fi->pView[i] - 16 * st->lRotation);
    if (lut < 0 || !st->pLUT[lut]) continue;
    verifyFace(h, fi, st, i, st->pLUT[lut]);
  }
}

// Compares the last element with the earlier ones, newest first, and acts on the first similar one
// alone. If that one carries a label, both become -1 and the merged square is returned with 1. If
// it is already paired, the new element only takes over the -1, so a third hit does not report the
// pair again. Without a match the element gets its own label.
MInt32 FDGroupSeqElement(MHandle, ovSeq* seq, OFD_ENGINE_STATE* st, FDDetection* hit) {
  if (!seq || !st || seq->nTotal <= 0) return 0;
  const MInt32 n = seq->nTotal;
  FDDetection* E = fdSeqAt(seq, n - 1);
  if (n == 1) {
    E->nHeight = st->lNextLabel++;
    return 0;
  }
  for (MInt32 j = n - 2; j >= 0; --j) {
    FDDetection* M = fdSeqAt(seq, j);
    if (!FDIsSameFaceSeqEle(M, E)) continue;
    if (M->nHeight == 0) {
      E->nHeight = st->lNextLabel++;
      return 0;
    }
    if (M->nHeight == -1) {
      E->nHeight = -1;
      return 0;
    }
    M->nHeight = -1;
    E->nHeight = -1;
    if (hit) {
      hit->nScore = M->nScore > E->nScore ? M->nScore : E->nScore;
      hit->nView = M->nView;
      // The mean is rounded to nearest, halves up: 10 and 13 give (46 + 2) >> 2 = 12. The height
      // comes from the widths, as nHeight of the elements holds labels.
      hit->nX = ((M->nX + E->nX) * 2 + 2) >> 2;
      hit->nY = ((M->nY + E->nY) * 2 + 2) >> 2;
      hit->nWidth = hit->nHeight = ((M->nWidth + E->nWidth) * 2 + 2) >> 2;
      hit->nNeighbors = 2;
    }
    return 1;
  }
  if (E->nHeight == 0) E->nHeight = st->lNextLabel++;
  return 0;
}

MInt32 FDGroupSeqEleandDataAssociation(MHandle h, ovSeq* seq, ovSeq* target, ovSeq* leftover,
                                       OFD_ENGINE_STATE* st, OFD_FACEINFO* fi,
                                       OFD_FACERES* out, OFD_FNCALLBACK callback,
                                       void* pUserData) {
  if (!seq || !target || !st) return 0;
  FDDetection hit;
  if (!FDGroupSeqElement(h, seq, st, &hit)) return 0;
  // View 16 r is pose 0, for which lutOfPose has no cascade; one less is pose -1, which selects
  // cascade 0. At rotation 2, view 32 becomes 31.
  if (hit.nView == 16 * st->lRotation) hit.nView -= 1;
  fdPush(target, hit, h);
  return FDAssociateFaceSeqToResult(fi, st, target, leftover, h, out, callback, pUserData);
}

// Fills each gap with the last valid face, so the order is not kept: valid flags 0 1 0 1 become 1
// 1 0 0 and nFace 2. All lim slots are searched, whatever nFace says on entry.
void fdCompactFaces(OFD_FACEINFO* fi, MInt32 maxFaces) {
  if (!fi) return;
  const MInt32 lim = maxFaces < fi->lCapacity ? maxFaces : fi->lCapacity;
  MInt32 valid = 0;
  for (MInt32 i = 0; i < lim; ++i) {
    if (!fi->pValid[i]) {
      MInt32 j = lim - 1;
      while (j > i && !fi->pValid[j]) --j;
      if (j > i) {
        fi->pValid[i] = fi->pValid[j];
        fi->pVerified[i] = fi->pVerified[j];
        fi->pRect[i] = fi->pRect[j];
        fi->pView[i] = fi->pView[j];
        fi->pScore[i] = fi->pScore[j];
        fi->pNeighbor[i] = fi->pNeighbor[j];
        fi->pValid[j] = 0;
      }
    }
    if (fi->pValid[i]) ++valid;
  }
  fi->nFace = valid;
}

MInt32 fdFinalPass(MHandle h, OFD_FACEINFO* fi, OFD_ENGINE_STATE* st, OFD_FNCALLBACK callback,
                   void* pUserData) {
  if (!fi || !st) return 2;
  const MInt32 maxFaces = st->lMaxFace < fi->lCapacity ? st->lMaxFace : fi->lCapacity;
  ovSeq* raw0 = st->pRawSeq[0];
  const MInt32 prio = st->lOrientPriority;
  if ((prio == 2 || prio == 8) && st->lRotationLock == 0) {
    ovSeq* part[3] = {};
    bool ok = true;
    for (int p = 0; p < 3 && ok; ++p) {
      part[p] = fpov_ovCreateSeq(0, sizeof(ovSeq), sizeof(FDDetection), st->pStorage, h);
      ok = part[p] != nullptr;
    }
    ovSeqReader rd;
    fpov_ovStartReadSeq(raw0, &rd);
    for (MInt32 i = 0; ok && i < raw0->nTotal; ++i) {
      FDDetection d;
      memcpy(&d, rd.pPtr, sizeof d);
      fpov_ovNextSeqElem(&rd);
      const int p = d.nView < 31 ? 0 : (d.nView <= 46 ? 1 : 2);
      ok = fdPush(part[p], d, h) != 0;
    }
    if (!ok) {
      // Rejected faces must not reach the caller.
      fdCompactFaces(fi, maxFaces);
      return 4;
    }
    // The parts hold copies, so raw0 can be refilled. Rotations are tried in order and the first
    // with a group is locked: its hits go to pLeftoverSeq, those of earlier rotations return to
    // raw0, and later ones are dropped.
    fpov_ovClearSeq(raw0);
    for (int p = 0; p < 3; ++p) {
      const MInt32 rot = p + 1;
      ovSeq* g = st->pGroupSeq[rot - 1];
      FDGroupPoseHitSeq(h, part[p], g, st);
      FDAssociateFaceSeqToResult(fi, st, g, st->pLeftoverSeq, h, &st->tFaceRes, callback,
                                 pUserData);
      ovSeq* dst = raw0;
      const bool found = g->nTotal > 0;
      if (found) {
        st->lRotationLock = 2;
        st->lRotation = rot;
        dst = st->pLeftoverSeq;
      }
      fpov_ovStartReadSeq(part[p], &rd);
      for (MInt32 i = 0; i < part[p]->nTotal; ++i) {
        fpov_ovSeqPush(dst, rd.pPtr, h);
        fpov_ovNextSeqElem(&rd);
      }
      if (found) break;
    }
    for (int p = 0; p < 3; ++p) fpov_ovClearSeq(part[p]);
  } else {
    const MInt32 r = st->lRotation;
    ovSeq* tmp = st->pTempSeq;
    fpov_ovClearSeq(tmp);
    ovSeqReader rd;
    fpov_ovStartReadSeq(raw0, &rd);
    for (MInt32 i = 0; i < raw0->nTotal; ++i) {
      const FDDetection* d = (const FDDetection*)rd.pPtr;
      if (d->nView >= 16 * r - 1 && d->nView < 16 * (r + 1)) fpov_ovSeqPush(tmp, d, h);
      fpov_ovNextSeqElem(&rd);
    }
    ovSeq* g = st->pGroupSeq[r - 1];
    FDGroupPoseHitSeq(h, tmp, g, st);
    fpov_ovClearSeq(raw0);
    fpov_ovStartReadSeq(tmp, &rd);
    for (MInt32 i = 0; i < tmp->nTotal; ++i) {
      fpov_ovSeqPush(raw0, rd.pPtr, h);
      fpov_ovNextSeqElem(&rd);
    }
    FDAssociateFaceSeqToResult(fi, st, g, st->pLeftoverSeq, h, &st->tFaceRes, callback,
                               pUserData);
  }
  FDVerifyFacesByLUTCascade(h, fi, st);
  // Under lock 2 the hits set aside in pLeftoverSeq must join raw0 before the array is taken, or
  // they would not be checked against the faces below.
  if (st->lRotationLock == 2) {
    ovSeqReader rd;
    fpov_ovStartReadSeq(st->pLeftoverSeq, &rd);
    for (MInt32 i = 0; i < st->pLeftoverSeq->nTotal; ++i) {
      fpov_ovSeqPush(raw0, rd.pPtr, h);
      fpov_ovNextSeqElem(&rd);
    }
  }
  MInt32 n = 0;
  FDDetection* D = fdSeqToArray(h, raw0, &n);
  MInt32* flag = n >= 0 ? fdFlags(h, n) : nullptr;
  if (!flag) {
    if (D) MMemFree(h, D);
    fdCompactFaces(fi, maxFaces);
    return 4;
  }
  const MInt32 r = st->lRotation;
  for (MInt32 i = 0; i < fi->nFace && i < fi->lCapacity; ++i) {
    const MRECT& rc = fi->pRect[i];
    if (!fi->pValid[i]) {
      flagInside(D, flag, n, rc.left, rc.top, rc.right, rc.bottom);
      continue;
    }
    // One edge, chosen by the rotation, moves outwards by a twentieth of the width: at rotation 1
    // a face 100 pixels wide also covers detection centres up to 5 pixels below it.
    const MInt32 d = (rc.right + 1 - rc.left) / 20;
    MInt32 l = rc.left, t = rc.top, rt = rc.right, b = rc.bottom;
    if (r == 2) rt += d;
    else if (r == 3) l += d;
    else if (r == 1) b += d;
    flagInside(D, flag, n, l, t, rt, b);
  }
  fdCompactFaces(fi, maxFaces);
  MInt32 result = 0;
  if (fi->nFace < maxFaces) {
    fpov_ovClearSeq(st->pLeftoverSeq);
    for (MInt32 j = 0; j < n; ++j)
      if (!flag[j]) fdPush(st->pLeftoverSeq, D[j], h);
    if (st->pLeftoverSeq->nTotal > 0 &&
        fdSelectLeftovers(h, fi, st, st->pLeftoverSeq, raw0, 4, 1, nullptr) < 0)
      result = 4;
  }
  MMemFree(h, flag);
  if (D) MMemFree(h, D);
  return result;
}

}  // extern "C++"
