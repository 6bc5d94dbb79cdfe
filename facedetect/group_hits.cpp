// Hit grouping and face association: the same-face predicate, the grouping
// of one pose's raw hits, the merge of a rotation's groups into the face
// result, and the leftover selection that adds new faces in output order.
//
// Centre of a detection: (nX + (nWidth >> 1), nY + (nWidth >> 1)); centre by
// halves: (nX + nWidth / 2, nY + nHeight / 2), division towards zero.
// Arithmetic on widths and areas is exact in 64 bits; the association's
// size weight is 32-bit float as the scores it scales are truncated to int.
#include <stdlib.h>
#include <string.h>

#include "facedetect/scan_steps.h"

namespace {

inline MInt32 centreHalvesX(const FDDetection& d) { return d.nX + d.nWidth / 2; }
inline MInt32 centreHalvesY(const FDDetection& d) { return d.nY + d.nHeight / 2; }

// Both ends count as inside, so the l, t, r, b passed in may be the inclusive edges of an MRECT.
inline bool inBox(MInt32 x, MInt32 y, MInt32 l, MInt32 t, MInt32 r, MInt32 b) {
  return x >= l && x <= r && y >= t && y <= b;
}

MInt32 sameFaceFn(const void* a, const void* b, void*) {
  return FDIsSameFaceSeqEle((const FDDetection*)a, (const FDDetection*)b);
}

// Rectangle of a verified face widened towards where the rest of a face of
// the rotation lies (d = width / 20).
void widenVerified(const MRECT& rc, MInt32 rotation, MInt32* l, MInt32* t, MInt32* r,
                   MInt32* b) {
  // The right edge is inclusive, hence the + 1. A face 100 wide gives d = 5, and one narrower than
  // 20 gives 0, which leaves the rectangle unchanged.
  const MInt32 d = (rc.right + 1 - rc.left) / 20;
  *l = rc.left;
  *t = rc.top;
  *r = rc.right;
  *b = rc.bottom;
  if (rotation == 2) *r += d;
  else if (rotation == 3) *l += d;
  else if (rotation == 1) *b += d;
}

inline int64_t area(const FDDetection& d) { return (int64_t)d.nWidth * d.nHeight; }

// Right and bottom ends are exclusive here (nX + nWidth), so boxes that merely touch have overlap
// 0. The sums are widened before the addition, not after it.
int64_t overlapArea(const FDDetection& a, const FDDetection& b) {
  const int64_t l = a.nX > b.nX ? a.nX : b.nX;
  const int64_t t = a.nY > b.nY ? a.nY : b.nY;
  const int64_t r = (int64_t)a.nX + a.nWidth < (int64_t)b.nX + b.nWidth ? (int64_t)a.nX + a.nWidth
                                                                         : (int64_t)b.nX + b.nWidth;
  const int64_t bt = (int64_t)a.nY + a.nHeight < (int64_t)b.nY + b.nHeight
                         ? (int64_t)a.nY + a.nHeight
                         : (int64_t)b.nY + b.nHeight;
  return r > l && bt > t ? (r - l) * (bt - t) : 0;
}

// With k = 5 the overlap must exceed three fifths of both areas. Two 100 x 100 boxes shifted by 20
// overlap in 8000, and 40000 > 30000 joins them; shifted by 40 they give exactly 30000 and stay
// apart. The test on small also keeps the division from a zero area.
bool sameCluster(const FDDetection& a, const FDDetection& b, MInt32 k) {
  const int64_t aa = area(a), ab = area(b);
  const int64_t big = aa > ab ? aa : ab, small = aa < ab ? aa : ab;
  if (small <= 0 || big / small >= 5) return false;
  const int64_t ov = (int64_t)k * overlapArea(a, b);
  return ov > 3 * aa && ov > 3 * ab;
}

// Strict on all four sides, so a box sharing an edge with the outer one is not nested. The area
// must be more than four times as large: 20 x 20 inside 40 x 40 does not qualify.
bool nestedIn(const FDDetection& d, const FDDetection& o) {
  return area(o) > 4 * area(d) && o.nX < d.nX && o.nY < d.nY &&
         (int64_t)d.nX + d.nWidth < (int64_t)o.nX + o.nWidth &&
         (int64_t)d.nY + d.nHeight < (int64_t)o.nY + o.nHeight;
}

// Running totals of one partition class. It is cleared with memset, so it has to stay a plain
// struct for which all-zero bytes mean empty.
struct Accum {
  MInt32 n, view, score;
  int64_t x, y, w;
};

}  // namespace

extern "C++" {

// Symmetric in a and b, and based on widths alone. For widths 40 and 30 the centres may differ by
// up to 10 on each axis, and 40 < 45 accepts the sizes; for 40 and 26 the limit is 39, so they are
// different faces however close they lie.
MInt32 FDIsSameFaceSeqEle(const FDDetection* a, const FDDetection* b) {
  if (!a || !b) return 0;
  const MInt32 sa = a->nWidth, sb = b->nWidth;
  const MInt32 L = sa > sb ? sa : sb, S = sa < sb ? sa : sb;
  const MInt32 q = L >> 2;
  const int64_t dx = (int64_t)(a->nX + (sa >> 1)) - (b->nX + (sb >> 1));
  const int64_t dy = (int64_t)(a->nY + (sa >> 1)) - (b->nY + (sb >> 1));
  return (llabs(dx) <= q && llabs(dy) <= q && (int64_t)L < ((int64_t)3 * S) >> 1) ? 1 : 0;
}

// Takes its input from raw and then reuses raw for output: classes of two or more hits go to
// grouped as one averaged detection, all else returns to raw. The result is 0 on success or when
// there is nothing to do, and 4 on failure; the failure exits come before raw is cleared, so its
// hits survive.
MInt32 FDGroupPoseHitSeq(MHandle h, ovSeq* raw, ovSeq* grouped, OFD_ENGINE_STATE* st) {
  if (!raw || !grouped || !st || raw->nTotal <= 0) return 0;
  // The views that belong to this rotation, both ends included: 15 to 20 for rotation 1, 31 to 36
  // for rotation 2.
  const MInt32 r = st->lRotation, lo = 16 * r - 1, hi = 16 * r + 4;
  MInt32 n = 0;
  FDDetection* hits = fdSeqToArray(h, raw, &n);
  if (!hits) return n < 0 ? 4 : 0;
  ovSeq* labels = nullptr;
  // Must run before raw is cleared, since it reads the elements from there. The labels are read
  // below in step with hits, one label per hit.
  const MInt32 classes = fpov_ovPartitionSeq(h, raw, nullptr, &labels, sameFaceFn, nullptr, 0);
  Accum* acc = classes > 0 && labels
                   ? (Accum*)MMemAlloc(h, (MUInt32)((size_t)classes * sizeof(Accum)))
                   : nullptr;
  if (!acc) {
    MMemFree(h, hits);
    return 4;
  }
  memset(acc, 0, (size_t)classes * sizeof(Accum));
  ovSeqReader lr;
  fpov_ovStartReadSeq(labels, &lr);
  MInt32* cls = (MInt32*)MMemAlloc(h, (MUInt32)((size_t)n * sizeof(MInt32)));
  if (!cls) {
    MMemFree(h, acc);
    MMemFree(h, hits);
    return 4;
  }
  for (MInt32 i = 0; i < n; ++i) {
    memcpy(&cls[i], lr.pPtr, sizeof(MInt32));
    fpov_ovNextSeqElem(&lr);
    const FDDetection& d = hits[i];
    const MInt32 c = cls[i];
    if (d.nView < lo || d.nView > hi || c < 0 || c >= classes) continue;
    Accum& a = acc[c];
    a.n++;
    // View lo wins over the others and sticks once set; a hit with view 16 * r is recorded as lo
    // too. Otherwise the latest hit decides. For rotation 1, views 17, 16, 18 give 17, then 15,
    // and 15 remains.
    if (a.view != lo) a.view = d.nView == 16 * r ? lo : d.nView;
    // The first hit sets the score unconditionally, as the zero left by memset would otherwise
    // beat a class of negative scores.
    if (a.n == 1 || d.nScore > a.score) a.score = d.nScore;
    a.x += d.nX;
    a.y += d.nY;
    a.w += d.nWidth;
  }
  // Hits of other rotations take part in the partition only; they go back
  // into the raw sequence behind this rotation's singletons.
  fpov_ovClearSeq(raw);
  for (MInt32 c = 0; c < classes; ++c) {
    const Accum& a = acc[c];
    // A class made up solely of other rotations' hits has no count and yields nothing here.
    if (a.n <= 0) continue;
    FDDetection d;
    d.nScore = a.score;
    d.nView = a.view;
    if (a.n >= 2) {
      // Mean rounded to nearest without floating point: (n + 2 * sum) / (2 * n). Two hits with x
      // sum 5 give 12 / 4 = 3, where plain division would give 2.
      const int64_t den = 2 * (int64_t)a.n;
      d.nX = (MInt32)((a.n + 2 * a.x) / den);
      d.nY = (MInt32)((a.n + 2 * a.y) / den);
      d.nWidth = (MInt32)((a.n + 2 * a.w) / den);
      d.nHeight = d.nWidth;
      d.nNeighbors = a.n;
      fdPush(grouped, d, h);
    } else {
      d.nX = (MInt32)a.x;
      d.nY = (MInt32)a.y;
      d.nWidth = d.nHeight = (MInt32)a.w;
      d.nNeighbors = 1;
      fdPush(raw, d, h);
    }
  }
  for (MInt32 i = 0; i < n; ++i)
    if (hits[i].nView < lo || hits[i].nView > hi) fdPush(raw, hits[i], h);
  MMemFree(h, cls);
  MMemFree(h, acc);
  MMemFree(h, hits);
  return 0;
}

// Returns the number of faces added, or -1 when memory runs out. On a full run first is rewritten
// with the surviving cluster representatives and second is scratch. Entries of flagsOut match the
// new order of first: 0 became a face, non-zero did not. It needs room for as many entries as
// first held on entry, since survivors cannot outnumber them.
MInt32 fdSelectLeftovers(MHandle h, OFD_FACEINFO* fi, OFD_ENGINE_STATE* st, ovSeq* first,
                         ovSeq* second, MInt32 k, MInt32 finalPass, MInt32* flagsOut) {
  if (!fi || !st || !first || !second) return 0;
  MInt32 n = 0;
  FDDetection* a = fdSeqToArray(h, first, &n);
  if (!a) return n < 0 ? -1 : 0;
  MInt32* label = fdFlags(h, n);
  if (!label) {
    MMemFree(h, a);
    return -1;
  }
  // Clustering by overlap: labels from 1, 0 = none yet.
  MInt32 next = 0;
  for (MInt32 i = 0; i < n; ++i) {
    if (label[i]) continue;
    label[i] = ++next;
    // Grows the cluster until a full pass adds nothing. Membership is therefore transitive: if A
    // matches B and B matches C, all three share a label even when A and C do not overlap enough.
    for (bool changed = true; changed;) {
      changed = false;
      for (MInt32 j = 0; j < n; ++j) {
        if (label[j]) continue;
        for (MInt32 m = 0; m < n; ++m) {
          if (label[m] != next || !sameCluster(a[m], a[j], k)) continue;
          label[j] = next;
          changed = true;
          break;
        }
      }
    }
  }
  const MInt32 rotation = st->lRotation;
  fpov_ovClearSeq(second);
  for (MInt32 l = 1; l <= next; ++l) {
    MInt32 best = -1;
    for (MInt32 i = 0; i < n; ++i) {
      if (label[i] != l) continue;
      if (best < 0) {
        best = i;
        continue;
      }
      const FDDetection &d = a[i], &b = a[best];
      // More neighbours win, then the higher score. For rotation 1 a candidate narrower than 25
      // takes an equal-neighbour tie whatever its score, so there the order of the input matters.
      if (d.nNeighbors > b.nNeighbors) best = i;
      else if (d.nNeighbors == b.nNeighbors) {
        if (d.nWidth < 25 && rotation == 1) best = i;
        else if (d.nScore > b.nScore) best = i;
      }
    }
    if (best >= 0) fdPush(second, a[best], h);
  }
  fpov_ovClearSeq(first);
  MMemFree(h, label);
  MMemFree(h, a);
  MInt32 m = 0;
  FDDetection* b = fdSeqToArray(h, second, &m);
  if (!b) return m < 0 ? -1 : 0;
  for (MInt32 i = 0; i < m; ++i) {
    bool nested = false;
    // Each representative is compared with the full copy in b, not with what has been pushed so
    // far, so the outcome does not depend on their order.
    for (MInt32 j = 0; j < m && !nested; ++j) nested = j != i && nestedIn(b[i], b[j]);
    if (!nested) fdPush(first, b[i], h);
  }
  MMemFree(h, b);
  MInt32 kept = 0;
  FDDetection* c = fdSeqToArray(h, first, &kept);
  if (!c) return kept < 0 ? -1 : 0;
  MInt32* flag = fdFlags(h, kept);
  if (!flag) {
    MMemFree(h, c);
    return -1;
  }
  // Flag 2 may become a new face, 1 stays a leftover. The final pass asks for a score above 100;
  // earlier passes ask for two neighbours, except for rotation 1, where one is enough.
  for (MInt32 i = 0; i < kept; ++i) {
    if (finalPass) flag[i] = c[i].nScore <= 100 ? 1 : 2;
    else flag[i] = (rotation == 1 || c[i].nNeighbors >= 2) ? 2 : 1;
  }
  // Limiting by lCapacity as well keeps the writes at index nFace within the result arrays.
  const MInt32 maxFaces = st->lMaxFace < fi->lCapacity ? st->lMaxFace : fi->lCapacity;
  const MInt32 cw = st->lWorkWidth >> 1, ch = st->lWorkHeight >> 1;
  MInt32 added = 0;
  // Each round takes the greatest key among the entries still flagged 2. The comparison is strict,
  // so equal keys keep their order in first.
  while (fi->nFace < maxFaces) {
    MInt32 pick = -1;
    int64_t bestKey = 0;
    for (MInt32 i = 0; i < kept; ++i) {
      if (flag[i] != 2) continue;
      int64_t key;
      switch (st->lOutPriority) {
        case 1: {
          const int64_t dx = (int64_t)c[i].nX + (c[i].nWidth >> 1) - cw;
          const int64_t dy = (int64_t)c[i].nY + (c[i].nWidth >> 1) - ch;
          // Negated city-block distance from the picture's centre, so that nearer means greater.
          // In a 320 x 240 work image a centre at (150, 130) has key -20 and beats one with -50.
          key = -(llabs(dx) + llabs(dy));
          break;
        }
        case 2: key = c[i].nWidth; break;
        default: key = c[i].nScore; break;
      }
      if (pick < 0 || key > bestKey) {
        pick = i;
        bestKey = key;
      }
    }
    if (pick < 0) break;
    const FDDetection& d = c[pick];
    const MInt32 f = fi->nFace;
    fi->pValid[f] = 1;
    fi->pRect[f].left = d.nX;
    fi->pRect[f].top = d.nY;
    // Stored edges are inclusive: nX = 10 with width 20 gives right = 29. Code that needs the
    // width back has to add 1.
    fi->pRect[f].right = d.nX + d.nWidth - 1;
    fi->pRect[f].bottom = d.nY + d.nHeight - 1;
    fi->pView[f] = d.nView;
    fi->pScore[f] = d.nScore;
    fi->pNeighbor[f] = d.nNeighbors;
    // Three or more neighbours mark the face as verified, and later association then leaves its
    // rectangle alone. The final pass does not write this entry.
    if (!finalPass) fi->pVerified[f] = d.nNeighbors > 2 ? 1 : 0;
    fi->nFace = f + 1;
    flag[pick] = 0;
    ++added;
  }
  if (flagsOut) memcpy(flagsOut, flag, (size_t)kept * sizeof(MInt32));
  MMemFree(h, flag);
  MMemFree(h, c);
  return added;
}

void fdScaleRects(MRECT* rc, MInt32 n, float ratio) {
  if (!rc) return;
  // Ten-bit fixed point: ratio 1.5 becomes 1536, and 101 maps to 155136 >> 10 = 151. The shift
  // rounds down, and the 64-bit product avoids overflow for large coordinates.
  const MInt32 k = (MInt32)(ratio * 1024.0);
  for (MInt32 i = 0; i < n; ++i) {
    rc[i].left = (MInt32)(((int64_t)rc[i].left * k) >> 10);
    rc[i].top = (MInt32)(((int64_t)rc[i].top * k) >> 10);
    rc[i].right = (MInt32)(((int64_t)rc[i].right * k) >> 10);
    rc[i].bottom = (MInt32)(((int64_t)rc[i].bottom * k) >> 10);
  }
}

// Matches the current groups against known faces, then lets unmatched ones become new faces.
// Returns 4 when memory runs out, 1 when the result is full and every unverified face found a
// match, otherwise 0. On normal completion grouped holds the detections that did not end up in a
// face.
MInt32 FDAssociateFaceSeqToResult(OFD_FACEINFO* fi, OFD_ENGINE_STATE* st, ovSeq* grouped,
                                  ovSeq* leftover, MHandle h, OFD_FACERES* out,
                                  OFD_FNCALLBACK callback, void* pUserData) {
  if (!fi || !st || !grouped || !leftover || grouped->nTotal <= 0) return 0;
  MInt32 n = 0;
  FDDetection* D = fdSeqToArray(h, grouped, &n);
  MInt32* flag = D ? fdFlags(h, n) : nullptr;
  if (!flag) {
    if (D) MMemFree(h, D);
    return 4;
  }
  fpov_ovClearSeq(leftover);
  const MInt32 r = st->lRotation, w2 = st->lWorkWidth, h2 = st->lWorkHeight;
  bool allAssociated = true, changed = false;
  // Faces are served in index order and a flagged detection is not offered again, so where faces
  // overlap the earlier one claims it.
  for (MInt32 i = 0; i < fi->nFace && i < fi->lCapacity; ++i) {
    MRECT& rc = fi->pRect[i];
    const MInt32 w = rc.right + 1 - rc.left;
    if (!fi->pVerified[i]) {
      MInt32 best = -1, bestScore = 0;
      const float w2f = (float)w * (float)w;
      for (MInt32 j = 0; j < n; ++j) {
        if (flag[j]) continue;
        FDDetection& d = D[j];
        if (!inBox(d.nX + (d.nWidth >> 1), d.nY + (d.nWidth >> 1), rc.left, rc.top, rc.right,
                   rc.bottom))
          continue;
        // Claimed whether or not it turns out best, so the weaker detections on this face cannot
        // become faces of their own.
        flag[j] = 1;
        // Detections far from the face's size count less.
        const float f = (float)d.nWidth * (float)d.nWidth / w2f - 1.0f;
        // For a face 40 wide, a detection 40 wide keeps its score; one 60 wide has f = 1.25 and g
        // = 0.6875, so 100 becomes 68. With more than about 3.2 times the face's area g turns
        // negative, and since bestScore starts at 0 a positive score then cannot win.
        const float g = 1.0f - f * f / 5.0f;
        d.nScore = (MInt32)(g * (float)d.nScore);
        if (d.nScore > bestScore) {
          bestScore = d.nScore;
          best = j;
        }
      }
      if (best < 0) {
        allAssociated = false;
        continue;
      }
      FDDetection& d = D[best];
      const int64_t ad = (int64_t)d.nWidth * d.nWidth, af = (int64_t)w * w;
      // Outside half to twice the face's area, only the position is adopted and the old size is
      // kept. For a face 40 wide, widths 29 to 56 are taken as they are.
      if (2 * ad < af || ad > 2 * af) {
        // Re-centring needs the detection's own width, so it has to come before nWidth is
        // overwritten with w.
        d.nX = d.nX + (d.nWidth >> 1) - (w >> 1);
        d.nY = d.nY + (d.nWidth >> 1) - (w >> 1);
        if (d.nX < 0) d.nX = 0;
        if (d.nY < 0) d.nY = 0;
        d.nWidth = d.nHeight = w;
        // Pulls the box back inside the work image; a face larger than the image is pinned to 0.
        if (d.nX + w > w2) d.nX = w2 - w > 0 ? w2 - w : 0;
        if (d.nY + w > h2) d.nY = h2 - w > 0 ? h2 - w : 0;
      }
      fi->pValid[i] = 1;
      rc.left = d.nX;
      rc.top = d.nY;
      rc.right = d.nX + d.nWidth - 1;
      rc.bottom = d.nY + d.nHeight - 1;
      changed = true;
      // Unclaimed detections centred in the new box, extended by a third of its width according to
      // the rotation, are flagged so that they reach neither leftover nor the new faces.
      const MInt32 dd = d.nWidth / 3;
      MInt32 l = d.nX, t = d.nY, rt = d.nX + d.nWidth, b = d.nY + d.nHeight;
      if (r == 1) b += dd;
      else if (r == 2) rt += dd;
      else if (r == 3) {
        l -= dd;
        rt += dd;
      }
      for (MInt32 j = 0; j < n; ++j)
        if (!flag[j] && inBox(centreHalvesX(D[j]), centreHalvesY(D[j]), l, t, rt, b)) flag[j] = 1;
    } else {
      // A verified face keeps its rectangle and merely absorbs the detections centred in it.
      MInt32 l, t, rt, b;
      widenVerified(rc, r, &l, &t, &rt, &b);
      for (MInt32 j = 0; j < n; ++j)
        if (!flag[j] && inBox(centreHalvesX(D[j]), centreHalvesY(D[j]), l, t, rt, b)) flag[j] = 1;
    }
  }
  for (MInt32 j = 0; j < n; ++j)
    if (!flag[j]) fdPush(leftover, D[j], h);
  // D is a separate copy, so grouped can be emptied here; it is refilled below with what remains
  // for later.
  fpov_ovClearSeq(grouped);
  MMemFree(h, flag);
  MMemFree(h, D);
  const MInt32 maxFaces = st->lMaxFace < fi->lCapacity ? st->lMaxFace : fi->lCapacity;
  if (fi->nFace >= maxFaces) {
    ovSeqReader rd;
    fpov_ovStartReadSeq(leftover, &rd);
    for (MInt32 j = 0; j < leftover->nTotal; ++j) {
      fpov_ovSeqPush(grouped, rd.pPtr, h);
      fpov_ovNextSeqElem(&rd);
    }
  } else {
    // Sized before the selection shrinks leftover, which makes it large enough for every flag
    // written back.
    MInt32* kf = fdFlags(h, leftover->nTotal);
    if (!kf) return 4;
    // grouped serves as the scratch sequence of this call, which is why it is cleared again before
    // the remaining detections are copied in.
    const MInt32 added = fdSelectLeftovers(h, fi, st, leftover, grouped, 5, 0, kf);
    if (added > 0) changed = true;
    fpov_ovClearSeq(grouped);
    if (added >= 0) {
      ovSeqReader rd;
      fpov_ovStartReadSeq(leftover, &rd);
      for (MInt32 j = 0; j < leftover->nTotal; ++j) {
        if (kf[j]) fpov_ovSeqPush(grouped, rd.pPtr, h);
        fpov_ovNextSeqElem(&rd);
      }
    }
    MMemFree(h, kf);
  }
  if (changed && callback && out) {
    // The partial result is in picture coordinates, as the final one.
    if (fpov_ovFDExpSmooth(out, fi, st) == 0) {
      // Only the copy in out is scaled; the rectangles in fi stay in work-image coordinates, which
      // the next association relies on.
      fdScaleRects(out->rcFace, out->nFace, st->fInputRatio);
      callback(out, pUserData);
    }
  }
  return (allAssociated && fi->nFace >= maxFaces) ? 1 : 0;
}

// Drops the entries marked with nHeight == -1 and makes the others square, keeping their order.
// The survivors pass through temp, whose earlier content is lost and which ends empty.
void FDPurifyFaceSeqEle(MHandle h, ovSeq* seq, ovSeq* temp) {
  if (!seq || !temp) return;
  fpov_ovClearSeq(temp);
  ovSeqReader rd;
  fpov_ovStartReadSeq(seq, &rd);
  for (MInt32 i = 0; i < seq->nTotal; ++i) {
    FDDetection d;
    memcpy(&d, rd.pPtr, sizeof d);
    fpov_ovNextSeqElem(&rd);
    if (d.nHeight == -1) continue;
    d.nHeight = d.nWidth;
    fdPush(temp, d, h);
  }
  fpov_ovClearSeq(seq);
  fpov_ovStartReadSeq(temp, &rd);
  for (MInt32 i = 0; i < temp->nTotal; ++i) {
    fpov_ovSeqPush(seq, rd.pPtr, h);
    fpov_ovNextSeqElem(&rd);
  }
  fpov_ovClearSeq(temp);
}

void TransformImageCoordinatestoDetectionCoordinatesFD(MInt32 x, MInt32 y, MInt32 size,
                                                       const OFD_ENGINE_STATE* st, MInt32* ox,
                                                       MInt32* oy, MInt32* osize) {
  // Written as a negated comparison so that a NaN scale is refused too; the outputs then keep
  // their values.
  if (!st || !(st->fCurScale > 0)) return;
  // Reciprocal scale in ten-bit fixed point. Scale 1.2 gives 853, and x = 120 maps to (102360 +
  // 512) >> 10 = 100.
  const MInt32 k = (MInt32)(1024.0f / st->fCurScale + 0.5f);
  if (ox) *ox = (x * k + 512) >> 10;
  if (oy) *oy = (y * k + 512) >> 10;
  if (osize) *osize = (size * k + 512) >> 10;
}

}  // extern "C++"
