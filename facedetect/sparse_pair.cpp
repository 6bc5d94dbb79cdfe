// Sparse cascade on two windows at once (see sparse_pair.h): the two-window
// stage sum, weak by weak with the offsets, parameters and response table
// read once for both, and the runner that steps both windows through the
// stages until one is rejected, then finishes the other alone.  Per window
// the arithmetic is that of sparse_cascade.cpp: v from the K added and K
// subtracted level pixels, ovWeakBin, the i16 response, wrapping 32-bit
// sums, the margin (sum - threshold) >> 10 added while it is positive.
#include "facedetect/sparse_pair.h"

#include "facedetect/fd_model_format.h"
#include "facedetect/sparse_window.h"

namespace {

template <int K>
inline void pairWeaks(MInt32 n, const MUInt32*& off, const MUInt8*& params, const MUInt8*& lut,
                      MInt32 inv0, MInt32 inv1, const MUInt8* g0, const MUInt8* g1,
                      MInt32& sum0, MInt32& sum1) {
  MInt32 s0 = 0, s1 = 0;
  for (MInt32 j = 0; j < n; ++j) {
    MInt32 v0 = 0, v1 = 0;
    for (int i = 0; i < K; ++i) {
      v0 += g0[off[i]];
      v1 += g1[off[i]];
    }
    for (int i = K; i < 2 * K; ++i) {
      v0 -= g0[off[i]];
      v1 -= g1[off[i]];
    }
    off += 2 * K;
    const MInt32 w0 = ovReadI32(params), w1 = ovReadI32(params + 4);
    s0 += ovReadI16(lut + 2 * ovWeakBin(inv0, v0, w0, w1));
    s1 += ovReadI16(lut + 2 * ovWeakBin(inv1, v1, w0, w1));
    params += 8;
    lut += OV_LUT_BYTES;
  }
  sum0 += s0;
  sum1 += s1;
}

}  // namespace

extern "C++" {

FDPairSums fdSparseStageSumPair(const ovLUTHidSparseStage* st, MInt32 o, const MInt32 invStd[2],
                                const MUInt8* const g[2]) {
  if (!st || !g || !g[0] || !g[1] || !invStd || o < 0 || o > 3) return FDPairSums{0, 0};
  const MUInt32* off = st->pOffsets[o];
  const MUInt8* params = st->pParams;
  const MUInt8* lut = st->pLut;
  MInt32 s0 = 0, s1 = 0;
  pairWeaks<1>(st->nPair[0], off, params, lut, invStd[0], invStd[1], g[0], g[1], s0, s1);
  pairWeaks<2>(st->nPair[1], off, params, lut, invStd[0], invStd[1], g[0], g[1], s0, s1);
  pairWeaks<3>(st->nPair[2], off, params, lut, invStd[0], invStd[1], g[0], g[1], s0, s1);
  pairWeaks<4>(st->nPair[3], off, params, lut, invStd[0], invStd[1], g[0], g[1], s0, s1);
  return FDPairSums{s0, s1};
}

void fdRunSparsePair(const ovLUTHidSparseCascade* c, const FDCandidate* const cand[2],
                     MInt32 orientation, MInt32 startStage, MInt32 result[2],
                     MInt32 confidence[2]) {
  MInt32 res[2] = {0, 0}, conf[2] = {0, 0};
  const bool ready = c && cand && c->nPrepared == 1 && orientation >= 1 && orientation <= 4 &&
                     startStage >= 0;
  const MUInt8* g[2] = {ready ? fdSparseWindowBase(c, cand[0]) : nullptr,
                        ready ? fdSparseWindowBase(c, cand[1]) : nullptr};
  if (!g[0] || !g[1]) {
    // A window the runner refuses: each on its own.
    for (int i = 0; i < 2; ++i)
      res[i] = cand ? runSparseClassifier_32shift(c, cand[i], orientation, &conf[i], startStage)
                    : 0;
  } else {
    const MInt32 n = c->nStages < c->nMaxStages ? c->nStages : c->nMaxStages;
    const MInt32 o = orientation - 1;
    const MInt32 inv[2] = {cand[0]->invStd, cand[1]->invStd};
    const FDSparsePairKernel both = fdSparsePairKernel();
    const FDSparseWindowKernel one = fdSparseWindowKernel();
    MInt32 acc[2] = {0, 0}, stop[2] = {n, n};
    MInt32 s = startStage;
    // Both windows while both pass.
    for (; s < n; ++s) {
      const ovLUTHidSparseStage& st = c->pStages[s];
      const FDPairSums sum = both(&st, o, inv, g);
      const MInt32 d0 = (MInt32)((MUInt32)sum.first - (MUInt32)st.nThreshold);
      const MInt32 d1 = (MInt32)((MUInt32)sum.second - (MUInt32)st.nThreshold);
      if (d0 < 1 || d1 < 1) {
        if (d0 < 1) stop[0] = s;
        else acc[0] += d0 >> 10;
        if (d1 < 1) stop[1] = s;
        else acc[1] += d1 >> 10;
        ++s;
        break;
      }
      acc[0] += d0 >> 10;
      acc[1] += d1 >> 10;
    }
    // The survivor, if any, alone.
    for (int i = 0; i < 2; ++i) {
      if (stop[i] < n) continue;
      for (MInt32 t = s; t < n; ++t) {
        const ovLUTHidSparseStage& st = c->pStages[t];
        const MInt32 d = (MInt32)((MUInt32)one(&st, o, inv[i], g[i]) -
                                  (MUInt32)st.nThreshold);
        if (d < 1) {
          stop[i] = t;
          break;
        }
        acc[i] += d >> 10;
      }
    }
    const MInt32 ran = n - startStage;
    for (int i = 0; i < 2; ++i) {
      if (confidence) conf[i] = ran > 0 ? acc[i] / ran : 0;
      res[i] = stop[i] < n ? -stop[i] : 1;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (result) result[i] = res[i];
    if (confidence) confidence[i] = conf[i];
  }
}

}  // extern "C++"
