// The plain path of the sparse cascade: point offsets in the 16-bit form
// (two 16-bit offsets per pair word), the candidate pass on 256-entry rows
// and the one-window runners that measure the deviation themselves.
// Offered beside the scanning path; the engine's scan does not use them.
#include <string.h>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_model_format.h"

namespace {

// Sums the responses of n weaks of K pairs each. The three cursors are references and are left
// behind the last weak read, where the next group begins.
template <int K>
inline MInt32 plainWeaks(MInt32 n, const MUInt32*& off, const MUInt8*& params, const MUInt8*& lut,
                         MInt32 invStd, const MUInt8* g) {
  MInt32 sum = 0;
  for (MInt32 j = 0; j < n; ++j) {
    MUInt32 pts[2 * K];
    // Each word gives two points, low half first. The first K points are added and the rest
    // subtracted: for K = 3 that adds word 0 and the low half of word 1.
    for (int i = 0; i < K; ++i) {
      pts[2 * i] = off[i] & 0xFFFF;
      pts[2 * i + 1] = off[i] >> 16;
    }
    off += K;
    MInt32 v = 0;
    for (int i = 0; i < K; ++i) v += g[pts[i]];
    for (int i = K; i < 2 * K; ++i) v -= g[pts[i]];
    MInt32 bin = ovWeakBin(invStd, v, ovReadI32(params), ovReadI32(params + 4));
    sum += ovReadI16(lut + 2 * bin);
    params += 8;
    lut += OV_LUT_BYTES;
  }
  return sum;
}

bool levelsOk(ovImage* const lv[4], MInt32 winW, MInt32 winH, int64_t* L) {
  for (int k = 0; k < 4; ++k) {
    const ovImage* l = lv[k];
    if (!l || !l->imageData || l->depth != OV_DEPTH_8U || l->nChannels != 1) return false;
    if (l->width < winW || l->height < winH) return false;
    // One offset must reach any level from a base in level 0, so the four images need the same
    // stride and height and must lie L bytes apart.
    if (l->widthStep != lv[0]->widthStep || l->height != lv[0]->height) return false;
  }
  *L = (int64_t)lv[0]->widthStep * lv[0]->height;
  for (int k = 1; k < 4; ++k)
    if (lv[k]->imageData != lv[0]->imageData + k * *L) return false;
  return true;
}

// 16-bit-form offsets of every pair into one geometry; false when an offset
// does not fit 16 bits.
bool fillPlain(ovLUTHidSparseCascade* c, ovImage* const lv[4], bool second) {
  int64_t L;
  if (!levelsOk(lv, c->nWinWidth, c->nWinHeight, &L)) return false;
  const MInt32 W = c->nWinWidth;
  for (MInt32 s = 0; s < c->nMaxStages; ++s) {
    const ovLUTHidSparseStage& st = c->pStages[s];
    int64_t P = 0;
    // Group k holds weaks of k + 1 pairs: counts of 3, 2, 0 and 1 make 3 + 4 + 0 + 4 = 11 pair
    // words.
    for (int k = 0; k < 4; ++k) P += (int64_t)(k + 1) * st.nPair[k];
    for (int64_t i = 0; i < P; ++i) {
      MUInt32 word = (MUInt32)ovReadI32(st.pPairs + 4 * i);
      MUInt32 packed[4] = {0, 0, 0, 0};
      for (int half = 0; half < 2; ++half) {
        MUInt32 code = half ? word >> 16 : word & 0xFFFF;
        // Code 0x443 gives x = 3, y = 2, level 1 and a square of side 2.
        MInt32 x = code & 31, y = (code >> 5) & 31, lvl = (code >> 10) & 63, sz = 1 << lvl;
        const MInt32 step = lv[lvl]->widthStep;
        // The point as stored, its two quarter turns and its half turn. A point is the top left of
        // its square, so mirroring also takes off sz: for W = 24, (3, 2) with side 2 becomes (2,
        // 19), (20, 3) and (19, 20). Both axes are mirrored with W, which presumes a square
        // window.
        const MInt32 cols[4] = {x, y, W - y - sz, W - x - sz};
        const MInt32 rows[4] = {y, W - x - sz, x, W - y - sz};
        for (int o = 0; o < 4; ++o) {
          int64_t off = lvl * L + (int64_t)rows[o] * step + cols[o];
          // This limits the level size: with a stride of 256 and 100 rows, L is 25600 and level 3
          // starts at 76800, out of reach.
          if (off < 0 || off > 0xFFFF) return false;
          packed[o] |= (MUInt32)off << (16 * half);
        }
      }
      for (int o = 0; o < 4; ++o) (second ? st.pOffsetsB[o] : st.pOffsets[o])[i] = packed[o];
    }
  }
  return true;
}

MInt32 invStdOf(MInt64 v) {
  if (v <= 0) return 0;
  // Values below 2^31 take the 32-bit root; larger ones are passed as low and high halves.
  MInt32 sd = v < 0x80000000LL ? fpov_ovSqrt32((MInt32)v)
                               : (MInt32)fpov_ovSqrt64((MUInt32)v, (MUInt32)(v >> 32));
  // Fixed-point inverse: a root of 1000 gives 268435. Zero stands for a flat window.
  return sd > 0 ? 0x10000000 / sd : 0;
}

}  // namespace

extern "C++" {

MInt32 fpov_InitialSparseCascade(ovLUTHidSparseCascade* c, const ovImage* sum,
                                 const ovImage* sqSum, const ovImage* sum16,
                                 ovImage* const levels[4], ovImage* const levelsB[4]) {
  if (!c || !levels || !levelsB || !c->pStages) return 2;
  // Cleared first, so after a failure below the runners refuse the cascade even if some offsets
  // were already rewritten.
  c->nPrepared = 0;
  ovMat m;
  memset(&c->matSum, 0, sizeof c->matSum);
  memset(&c->matSqSum, 0, sizeof c->matSqSum);
  memset(&c->matSum16, 0, sizeof c->matSum16);
  // An absent or unconvertible image leaves its matrix zeroed. The corner pointers are derived
  // from these matrices, so ovSetImagesForSparseClassifierCascade has to run after this.
  if (sum && fpov_ovGetMat(sum, &m, nullptr)) c->matSum = m;
  if (sqSum && fpov_ovGetMat(sqSum, &m, nullptr)) c->matSqSum = m;
  if (sum16 && fpov_ovGetMat(sum16, &m, nullptr)) c->matSum16 = m;
  if (!fillPlain(c, levels, false) || !fillPlain(c, levelsB, true)) return 2;
  for (int k = 0; k < 4; ++k) {
    c->pLevel[k] = levels[k];
    c->pLevelB[k] = levelsB[k];
  }
  // 2 marks offsets packed two to a word. The scanning runner asks for 1 because it reads one
  // offset per word from the same pOffsets arrays.
  c->nPrepared = 2;
  return 0;
}

MInt32 fpov_ComputeSparseStageSum(const ovLUTHidSparseStage* st, const MUInt32* offsets,
                                  MInt32 invStd, const MUInt8* g) {
  if (!st || !offsets || !g) return 0;
  const MUInt32* off = offsets;
  const MUInt8* params = st->pParams;
  const MUInt8* lut = st->pLut;
  // The groups must run in this order, since each call continues where the one before left the
  // cursors.
  MInt32 sum = plainWeaks<1>(st->nPair[0], off, params, lut, invStd, g);
  sum += plainWeaks<2>(st->nPair[1], off, params, lut, invStd, g);
  sum += plainWeaks<3>(st->nPair[2], off, params, lut, invStd, g);
  sum += plainWeaks<4>(st->nPair[3], off, params, lut, invStd, g);
  return sum;
}

void fpov_ComputeSparseInvVar(const ovLUTHidSparseCascade* c, MInt32 scaleIndex, FDCandidate* list,
                              MInt32 count) {
  if (!c || !list || count <= 0) return;
  // Positions are y << 8 | x, so (20, 10) is 2580. That is also the index into the 16-bit sums,
  // hence the demand for 256 columns.
  const bool ready = c->nCornerB >= 0 && c->pSum16Corner[0] && c->pSqSumCorner[0] &&
                     scaleIndex >= 0 && scaleIndex < c->nScales && c->matSum16.cols == 256;
  const bool wide = OV_MAT_TYPE(c->matSqSum.type) == OV_KIND_S64;
  const MInt32 half = c->nWinHeight >> 1;
  for (MInt32 i = 0; i < count; ++i) {
    const MInt32 p = list[i].pos, x = p & 0xFF, y = p >> 8;
    if (!ready || y < 0 || x + c->nCornerX2 >= 256 || y + c->nCornerY2 >= c->matSum16.rows ||
        x + c->nCornerX2 >= c->matSqSum.cols || y + c->nCornerY2 >= c->matSqSum.rows) {
      list[i].invStd = 0;
      continue;
    }
    const MUInt16* const* s = (const MUInt16* const*)c->pSum16Corner;
    const MInt32 mid = 256 * half;
    // The sums wrap at 16 bits, so the window is taken in two halves, each masked: 500 - 65000
    // gives 1036. This is exact while a half sums to less than 65536.
    MUInt32 top = (MUInt32)(s[0][p] - s[1][p] - s[0][p + mid] + s[1][p + mid]) & 0xFFFF;
    MUInt32 bot = (MUInt32)(s[0][p + mid] - s[1][p + mid] - s[2][p] + s[3][p]) & 0xFFFF;
    MInt64 sum = (MInt64)top + bot;
    // The squares may have another row length, so p cannot index them.
    const MInt32 q0 = x + c->matSqSum.cols * y;
    MInt64 sq;
    if (wide) {
      const MInt64* const* q = (const MInt64* const*)c->pSqSumCorner;
      sq = (MInt64)((MUInt64)q[0][q0] - (MUInt64)q[1][q0] - (MUInt64)q[2][q0] + (MUInt64)q[3][q0]);
    } else {
      const MUInt32* const* q = (const MUInt32* const*)c->pSqSumCorner;
      sq = (MInt64)(MUInt32)(q[0][q0] - q[1][q0] - q[2][q0] + q[3][q0]);
    }
    // Area times the sum of squares, less the squared sum: pixels 1, 1, 3, 3 with area 4 give 4 *
    // 20 - 64 = 16, so a root of 4.
    list[i].invStd =
        invStdOf((MInt64)((MUInt64)c->pScaleArea[scaleIndex] * (MUInt64)sq - (MUInt64)(sum * sum)));
  }
}

MInt32 fpov_runSparseClassifier(const ovLUTHidSparseCascade* c, const FDCandidate* cand,
                                MInt32 orientation, MInt32* confidence, MInt32 startStage) {
  MInt32 dummy;
  if (!confidence) confidence = &dummy;
  *confidence = 0;
  if (!c || !cand || c->nPrepared != 2 || orientation < 1 || orientation > 4 || startStage < 0)
    return 0;
  const ovImage* l0 = c->pLevel[0];
  const MInt32 x = cand->pos & 0xFF, y = cand->pos >> 8;
  if (y < 0 || x + c->nWinWidth > l0->width || y + c->nWinHeight > l0->height) return 0;
  // The candidate's invStd is taken as it is, so fpov_ComputeSparseInvVar must have filled it.
  const MUInt8* g = l0->imageData + (ptrdiff_t)y * l0->widthStep + x;
  const MInt32 n = c->nStages < c->nMaxStages ? c->nStages : c->nMaxStages;
  MInt32 acc = 0, s = startStage;
  for (; s < n; ++s) {
    const ovLUTHidSparseStage& st = c->pStages[s];
    MInt32 d = (MInt32)((MUInt32)fpov_ComputeSparseStageSum(&st, st.pOffsets[orientation - 1],
                                                            cand->invStd, g) -
                        (MUInt32)st.nThreshold);
    if (d < 1) break;
    // A stage passes from a margin of 1, but margins below 1024 add nothing; 2500 adds 2.
    acc += d >> 10;
  }
  *confidence = n > 0 ? acc / n : 0;
  // Test for 1 to detect a pass: a rejection at stage 0 returns 0, just like refused input. A
  // start stage at or beyond n returns 1 without a test.
  return s < n ? -s : 1;
}

// One window: its deviation from the plain 16-bit sums, then every stage on
// the second level set.  A variance that is not positive is a flat window.
static MInt32 runOneWindow(const ovLUTHidSparseCascade* c, MInt32 x, MInt32 y, MInt32 orientation,
                           MInt32* conf) {
  MInt32 dummy;
  if (!conf) conf = &dummy;
  *conf = 0;
  if (!c || c->nPrepared != 2 || orientation < 1 || orientation > 4 || c->nCornerB < 0 ||
      !c->pSumCorner[0] || !c->pSqSumCorner[0] || x < 0 || y < 0)
    return 0;
  const ovImage* l0 = c->pLevelB[0];
  if (x + c->nWinWidth > l0->width || y + c->nWinHeight > l0->height) return 0;
  if (x + c->nCornerX2 >= c->matSum.cols || y + c->nCornerY2 >= c->matSum.rows ||
      x + c->nCornerX2 >= c->matSqSum.cols || y + c->nCornerY2 >= c->matSqSum.rows)
    return 0;
  // Indexes count elements, so a row must take exactly cols of them, without padding.
  const MInt32 p = x + c->matSum.cols * y, mid = c->matSum.cols * (c->nWinHeight >> 1);
  const MUInt16* const* s = (const MUInt16* const*)c->pSumCorner;
  MUInt32 top = (MUInt32)(s[0][p] - s[1][p] - s[0][p + mid] + s[1][p + mid]) & 0xFFFF;
  MUInt32 bot = (MUInt32)(s[0][p + mid] - s[1][p + mid] - s[2][p] + s[3][p]) & 0xFFFF;
  MInt64 sum = (MInt64)top + bot;
  const MInt32 q0 = x + c->matSqSum.cols * y;
  MInt64 sq;
  if (OV_MAT_TYPE(c->matSqSum.type) == OV_KIND_S64) {
    const MInt64* const* q = (const MInt64* const*)c->pSqSumCorner;
    sq = (MInt64)((MUInt64)q[0][q0] - (MUInt64)q[1][q0] - (MUInt64)q[2][q0] + (MUInt64)q[3][q0]);
  } else {
    const MUInt32* const* q = (const MUInt32* const*)c->pSqSumCorner;
    sq = (MInt64)(MUInt32)(q[0][q0] - q[1][q0] - q[2][q0] + q[3][q0]);
  }
  // The area is that of the last scale, so the corners must be set for that scale too.
  MInt64 v = (MInt64)((MUInt64)c->pScaleArea[c->nScales - 1] * (MUInt64)sq - (MUInt64)(sum * sum));
  // A flat window ends here, whereas the list pass stores 0 and leaves the decision to the stages.
  if (v <= 0) return 0;
  const MInt32 invStd = invStdOf(v);
  const MUInt8* g = l0->imageData + (ptrdiff_t)y * l0->widthStep + x;
  const MInt32 n = c->nStages < c->nMaxStages ? c->nStages : c->nMaxStages;
  MInt32 acc = 0;
  for (MInt32 i = 0; i < n; ++i) {
    const ovLUTHidSparseStage& st = c->pStages[i];
    // pOffsetsB was built from the geometry of the second level set, so it must go with a base in
    // pLevelB.
    MInt32 d = (MInt32)((MUInt32)fpov_ComputeSparseStageSum(&st, st.pOffsetsB[orientation - 1],
                                                            invStd, g) -
                        (MUInt32)st.nThreshold);
    if (d < 1) {
      *conf = n > 0 ? acc / n : 0;
      return -i;
    }
    acc += d >> 10;
  }
  *conf = n > 0 ? acc / n : 0;
  return 1;
}

MInt32 fpov_ovRunLUTSparseClassifierCascade(const ovLUTHidSparseCascade* c, MInt32 x, MInt32 y,
                                            MInt32 orientation, MInt32* conf) {
  return runOneWindow(c, x, y, orientation, conf);
}
MInt32 fpov_ovRunLUTSparseClassifierCascade_32shift(const ovLUTHidSparseCascade* c, MInt32 x,
                                                    MInt32 y, MInt32 orientation, MInt32* conf) {
  // Same path as the entry above: it too needs the 16-bit offsets, with nPrepared at 2.
  return runOneWindow(c, x, y, orientation, conf);
}

}  // extern "C++"
