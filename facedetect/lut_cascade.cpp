// LUT cascade runner on the 32-bit integral of the verification crop: the
// window's variance from the sum and squared-sum images, then the stages in
// order until one does not exceed its threshold.
#include <string.h>

#include "facedetect/fd_cascade.h"

namespace {

inline MUInt8* entry(const ovMat& m, MInt32 col, MInt32 row, MInt32 elem) {
  return m.data + (ptrdiff_t)row * m.step + (ptrdiff_t)col * elem;
}

inline MInt32 sqElem(const ovMat& m) { return OV_MAT_TYPE(m.type) == OV_KIND_S64 ? 8 : 4; }

}  // namespace

extern "C++" {

// Prepares the corner pointers for a window at the origin; the runner adds the window's offset. It
// must be called for a scale before the runner is used with that scale's index.
void ovSetImagesForHaarClassifierCascade(ovLUTHidCascade* c, double scale) {
  if (!c || !(scale > 0) || !c->nPrepared) return;
  // The variance window leaves out a border of about one scaled pixel. A window 20 wide at scale
  // 1.2 gives d = 1 and e = 22 + 1 = 23, thus columns 1 to 23 of a 24-wide window.
  MInt32 d = (MInt32)(scale + 0.5);
  MInt32 e = (MInt32)((c->nWinWidth - 2) * scale + 0.5) + d;
  MInt32 g = (MInt32)((c->nWinHeight - 2) * scale + 0.5) + d;
  // Corner order is top left, top right, bottom left, bottom right, which the signs + - - + in the
  // runner depend on.
  const MInt32 cs[4] = {d, e, d, e}, rs[4] = {d, d, g, g};
  const MInt32 sqE = sqElem(c->matSqSum);
  for (int i = 0; i < 4; ++i) {
    c->pSumCorner[i] = entry(c->matSum, cs[i], rs[i], 4);
    c->pSqSumCorner[i] = entry(c->matSqSum, cs[i], rs[i], sqE);
    c->pSum16Corner[i] = c->matSum16.data ? entry(c->matSum16, cs[i], rs[i], 2) : nullptr;
  }
  // Remember which prepared scale this is, so the runner can bound its reads.
  c->nScaleSet = -1;
  double f = 1.0;
  // Scale 1.0 has the last index and each lower index is 1.2 times larger: with three scales,
  // index 0 is 1.44. If none matches within 0.1 percent, nScaleSet stays -1 and the runner refuses
  // every index.
  for (MInt32 k = c->nScales - 1; k >= 0; --k, f *= 1.2) {
    if (f > scale * 0.999 && f < scale * 1.001) {
      c->nScaleSet = k;
      break;
    }
  }
  c->nVarExtent = e > g ? e : g;
}

// Returns 1 when all stages pass and -i when stage i rejects, so rejection by the first stage
// gives 0, as do the early exits. A rejecting stage leaves pConf unwritten.
MInt32 ovRunLUTHaarClassifierCascade(const ovLUTHidCascade* c, MInt32 x, MInt32 y,
                                     MInt32 orientation, MInt32 scaleIndex, MInt32* pConf) {
  MInt32 dummy = 0;
  if (!pConf) pConf = &dummy;
  if (!c || !c->nPrepared || orientation < 1 || orientation > 4 || scaleIndex < 0 ||
      scaleIndex >= c->nScales || scaleIndex != c->nScaleSet || x < 0 || y < 0) {
    *pConf = 0;
    return 0;
  }
  const MInt32 Ws = c->nWinSide[scaleIndex];
  const MInt32 varExt = c->nVarExtent;
  // The padded sum view gives one readable entry around the integral; the
  // squared sums are read only inside the variance window.
  if ((int64_t)x + Ws > c->matSum.cols - 3 || (int64_t)y + Ws > c->matSum.rows - 1 ||
      (int64_t)x + varExt >= c->matSqSum.cols || (int64_t)y + varExt >= c->matSqSum.rows) {
    *pConf = 0;
    return 0;
  }
  // Offsets count entries with cols as the row length, so both matrices must be stored without row
  // padding.
  const ptrdiff_t pos = (ptrdiff_t)c->matSum.cols * y + x;
  const ptrdiff_t sqPos = (ptrdiff_t)c->matSqSum.cols * y + x;
  const MInt32* const* sc = (const MInt32* const*)c->pSumCorner;
  MUInt32 S = (MUInt32)sc[0][pos] - (MUInt32)sc[1][pos] - (MUInt32)sc[2][pos] +
              (MUInt32)sc[3][pos];
  MInt64 Q;
  if (OV_MAT_TYPE(c->matSqSum.type) == OV_KIND_S64) {
    const MInt64* const* q = (const MInt64* const*)c->pSqSumCorner;
    Q = (MInt64)((MUInt64)q[0][sqPos] - (MUInt64)q[1][sqPos] - (MUInt64)q[2][sqPos] +
                 (MUInt64)q[3][sqPos]);
  } else {
    const MUInt32* const* q = (const MUInt32* const*)c->pSqSumCorner;
    Q = (MInt64)(MUInt32)(q[0][sqPos] - q[1][sqPos] - q[2][sqPos] + q[3][sqPos]);
  }
  const MInt64 A = c->pScaleArea[scaleIndex];
  const MInt64 Ss = (MInt32)S;
  // Area times square sum minus squared sum, which avoids a division. With A = 4 and pixels 1, 1,
  // 3, 3 it is 4 * 20 - 64 = 16, whose root 4 is A times the standard deviation 1.
  MInt64 var = (MInt64)((MUInt64)A * (MUInt64)Q - (MUInt64)(Ss * Ss));
  // A flat window has variance 0 and leaves here, before the division by sd.
  if (var <= 0) {
    *pConf = 0;
    return 0;
  }
  // The 32-bit root takes only values that stay positive as MInt32; from 2^31 on the value is
  // passed as low and high halves.
  MInt32 sd = var < 0x80000000LL ? fpov_ovSqrt32((MInt32)var)
                                 : (MInt32)fpov_ovSqrt64((MUInt32)var, (MUInt32)(var >> 32));
  if (sd <= 0) {
    *pConf = 0;
    return 0;
  }
  const MInt32 invStd = 0x10000000 / sd;
  const MInt32* base = (const MInt32*)c->matSum.data + pos;
  const MInt32 n = c->nStages < c->nMaxStages ? c->nStages : c->nMaxStages;
  MInt32 conf = 0;
  for (MInt32 i = 0; i < n; ++i) {
    const ovLUTHidStage& st = c->pStages[i];
    MInt32 sum = ovComputeStageSumO(&st, orientation, st.ppOffsets[orientation - 1][scaleIndex],
                                    invStd, base);
    MInt32 r = (MInt32)((MUInt32)sum - (MUInt32)st.nThreshold);
    // The sum must exceed the threshold by at least 1; being equal rejects.
    if (r < 1) return -i;
    // Confidence is the mean excess in units of 1024: excesses 2048 and 4096 over two stages give
    // (2 + 4) / 2 = 3.
    conf += r >> 10;
  }
  *pConf = n > 0 ? conf / n : 0;
  return 1;
}

}  // extern "C++"
