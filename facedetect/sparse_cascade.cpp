// Sparse point-pair cascade of the scan: variance-window corners, inverse
// deviations of candidate lists, stage sums over the four box-mean level
// images and the cascade runner.
//
// A weak with k pairs reads 2k level pixels through its prepared offsets
// (two 32-bit offsets per pair from the window's base in level image 0);
// the first k are added, the last k subtracted.  Candidates carry the
// position (y << shift | x) in the level, shift from the row stride of the
// sum images (ovScanPosShift), and the inverse deviation, shared by the
// five poses.
#include <utility>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_model_format.h"
#include "facedetect/sparse_window.h"

namespace {

template <int K>
inline MInt32 sparseWeaks(MInt32 n, const MUInt32*& off, const MUInt8*& params,
                          const MUInt8*& lut, MInt32 invStd, const MUInt8* g) {
  MInt32 sum = 0;
  for (MInt32 j = 0; j < n; ++j) {
    MInt32 v = 0;
    for (int i = 0; i < K; ++i) v += g[off[i]];
    for (int i = K; i < 2 * K; ++i) v -= g[off[i]];
    off += 2 * K;
    MInt32 bin = ovWeakBin(invStd, v, ovReadI32(params), ovReadI32(params + 4));
    sum += ovReadI16(lut + 2 * bin);
    params += 8;
    lut += OV_LUT_BYTES;
  }
  return sum;
}

}  // namespace

extern "C++" {

void ovSetImagesForSparseClassifierCascade(ovLUTHidSparseCascade* c, double scale) {
  if (!c || !(scale > 0)) return;
  MInt32 b = (MInt32)(scale + 0.5);
  MInt32 x2 = (MInt32)((c->nWinWidth - 2) * scale + 0.5) + b;
  MInt32 y2 = (MInt32)((c->nWinHeight - 2) * scale + 0.5) + b;
  const MInt32 cs[4] = {b, x2, b, x2}, rs[4] = {b, b, y2, y2};
  const MInt32 sqE = OV_MAT_TYPE(c->matSqSum.type) == OV_KIND_S64 ? 8 : 4;
  for (int i = 0; i < 4; ++i) {
    c->pSqSumCorner[i] =
        c->matSqSum.data ? c->matSqSum.data + (ptrdiff_t)rs[i] * c->matSqSum.step + cs[i] * sqE
                         : nullptr;
    c->pSumCorner[i] =
        c->matSum.data ? c->matSum.data + (ptrdiff_t)rs[i] * c->matSum.step + cs[i] * 2 : nullptr;
    c->pSum16Corner[i] = c->matSum16.data
                             ? c->matSum16.data + (ptrdiff_t)rs[i] * c->matSum16.step + cs[i] * 2
                             : nullptr;
  }
  c->nCornerB = b;
  c->nCornerX2 = x2;
  c->nCornerY2 = y2;
}

void fpov_ComputeSparseInvVar_32shift(const ovLUTHidSparseCascade* c, MInt32 scaleIndex,
                                      FDCandidate* list, MInt32 count) {
  if (!c || !list || count <= 0) return;
  const bool ready = c->nCornerB >= 0 && c->pSum16Corner[0] && c->pSqSumCorner[0] &&
                     scaleIndex >= 0 && scaleIndex < c->nScales;
  const bool wide = OV_MAT_TYPE(c->matSqSum.type) == OV_KIND_S64;
  const MInt32 half = c->nWinHeight >> 1;
  const MInt32 shift = ovScanPosShift(c->matSum16.cols);
  const MInt32 stride = (MInt32)1 << shift;
  for (MInt32 i = 0; i < count; ++i) {
    const MInt32 p = list[i].pos;
    const MInt32 x = p & (stride - 1), y = p >> shift;
    // Both images have the position's row stride; the window's corners must
    // lie inside both.
    if (!ready || y < 0 || x + c->nCornerX2 >= c->matSum16.cols ||
        y + c->nCornerY2 >= c->matSum16.rows || x + c->nCornerX2 >= c->matSqSum.cols ||
        y + c->nCornerY2 >= c->matSqSum.rows || c->matSum16.cols != stride ||
        c->matSqSum.cols != stride) {
      list[i].invStd = 0;
      continue;
    }
    const MUInt16* const* s = (const MUInt16* const*)c->pSum16Corner;
    const MInt32 mid = stride * half;
    MUInt32 top = (MUInt32)(s[0][p] - s[1][p] - s[0][p + mid] + s[1][p + mid]) & 0xFFFF;
    MUInt32 bot = (MUInt32)(s[0][p + mid] - s[1][p + mid] - s[2][p] + s[3][p]) & 0xFFFF;
    MInt64 sum = (MInt64)top + bot;
    MInt64 sq;
    if (wide) {
      const MInt64* const* q = (const MInt64* const*)c->pSqSumCorner;
      sq = (MInt64)((MUInt64)q[0][p] - (MUInt64)q[1][p] - (MUInt64)q[2][p] + (MUInt64)q[3][p]);
    } else {
      const MUInt32* const* q = (const MUInt32* const*)c->pSqSumCorner;
      sq = (MInt64)(MUInt32)(q[0][p] - q[1][p] - q[2][p] + q[3][p]);
    }
    MInt64 v = (MInt64)((MUInt64)c->pScaleArea[scaleIndex] * (MUInt64)sq - (MUInt64)(sum * sum));
    // A variance that is not positive (inconsistent sum images) counts as a
    // flat window.
    if (v <= 0) {
      list[i].invStd = 0;
      continue;
    }
    MInt32 sd = v < 0x80000000LL ? fpov_ovSqrt32((MInt32)v)
                                 : (MInt32)fpov_ovSqrt64((MUInt32)v, (MUInt32)(v >> 32));
    list[i].invStd = sd > 0 ? 0x10000000 / sd : 0;
  }
}

MInt32 fpov_ComputeSparseStageSum_32shift(const ovLUTHidSparseStage* st, MInt32 o, MInt32 invStd,
                                          const MUInt8* g) {
  if (!st || !g || o < 0 || o > 3) return 0;
  const MUInt32* off = st->pOffsets[o];
  const MUInt8* params = st->pParams;
  const MUInt8* lut = st->pLut;
  MInt32 sum = sparseWeaks<1>(st->nPair[0], off, params, lut, invStd, g);
  sum += sparseWeaks<2>(st->nPair[1], off, params, lut, invStd, g);
  sum += sparseWeaks<3>(st->nPair[2], off, params, lut, invStd, g);
  sum += sparseWeaks<4>(st->nPair[3], off, params, lut, invStd, g);
  return sum;
}

const MUInt8* fdSparseWindowBase(const ovLUTHidSparseCascade* c, const FDCandidate* cand) {
  if (!c || !cand || !c->pLevel[0]) return nullptr;
  const ovImage* l0 = c->pLevel[0];
  const MInt32 shift = ovScanPosShift(c->matSum16.cols);
  const MInt32 x = cand->pos & (((MInt32)1 << shift) - 1), y = cand->pos >> shift;
  if (y < 0 || x + c->nWinWidth > l0->width || y + c->nWinHeight > l0->height) return nullptr;
  return l0->imageData + (ptrdiff_t)y * l0->widthStep + x;
}

MInt32 runSparseClassifier_32shift(const ovLUTHidSparseCascade* c, const FDCandidate* cand,
                                   MInt32 orientation, MInt32* confidence, MInt32 startStage) {
  MInt32 dummy;
  if (!confidence) confidence = &dummy;
  *confidence = 0;
  if (!c || !cand || c->nPrepared != 1 || orientation < 1 || orientation > 4 || startStage < 0)
    return 0;
  const MUInt8* g = fdSparseWindowBase(c, cand);
  if (!g) return 0;
  const FDSparseWindowKernel stageSum = fdSparseWindowKernel();
  const MInt32 n = c->nStages < c->nMaxStages ? c->nStages : c->nMaxStages;
  MInt32 acc = 0;
  MInt32 s = startStage;
  for (; s < n; ++s) {
    const ovLUTHidSparseStage& st = c->pStages[s];
    MInt32 d = (MInt32)((MUInt32)stageSum(&st, orientation - 1, cand->invStd, g) -
                        (MUInt32)st.nThreshold);
    if (d < 1) break;
    acc += d >> 10;
  }
  const MInt32 ran = n - startStage;
  if (s < n) {
    *confidence = ran > 0 ? acc / ran : 0;
    return -s;
  }
  *confidence = ran > 0 ? acc / ran : 0;
  return 1;
}

}  // extern "C++"
