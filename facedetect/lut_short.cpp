// Short form of the LUT Haar stage sums on 16-bit integral images with one
// packed word per weak (scale 1.0), and the 16-bit runner family with a
// precomputed inverse deviation per candidate.  Offered beside the 32-bit
// runner; the engine's verification does not use them.
//
// Packed word: x bits 0-4, second x 5-9, y 10-14, second y 15-19, unit
// width 20-24, unit height 25-29.  With S the row stride in entries (256 for
// the _8 functions, 512 for _9): P = x + y S, Q = x2 + y2 S, s = w, t = h S;
// kind 6's second box is h wide and w tall.  Every box sum is read from the
// 16-bit entries as a non-negative value modulo 65536 before it is weighted,
// which is exact while no single box exceeds 65535 (always true for 7-bit
// pixels in the 20 x 20 window).  Two-cell kinds are formed as twice the
// first cell minus the enclosing box, kind 4 as twice the two diagonal cells
// minus the enclosing 2 x 2 box; with exact sums these equal the 32-bit form.
#include <utility>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_model_format.h"

namespace {

struct Win16 {
  const MUInt16* I;
  // Box spanned from corner p by steps a and b, as a non-negative sum mod 2^16.
  MInt32 B(MInt32 p, MInt32 a, MInt32 b) const {
    MUInt32 r = (MUInt32)I[p] - I[p + a] - I[p + b] + I[p + a + b];
    if ((a < 0) != (b < 0)) r = 0u - r;
    return (MInt32)(r & 0xFFFF);
  }
};

template <int K, int O, int S>
inline MInt32 shortValue(const Win16& g, MUInt32 pk) {
  const MInt32 x = pk & 31, x2 = (pk >> 5) & 31, y = (pk >> 10) & 31, y2 = (pk >> 15) & 31;
  const MInt32 w = (pk >> 20) & 31, h = (pk >> 25) & 31;
  const MInt32 P = x + y * S, Qp = x2 + y2 * S, s = w, t = h * S;
  constexpr bool flip = O == 4;
  constexpr bool swap = O == 2 || O == 3;
  const MInt32 Sx = flip ? -s : s, Ty = flip ? -t : t;
  if constexpr (K == 0) {
    if constexpr (O == 1) return 2 * g.B(P, s, t) - g.B(P, 2 * s, t);
    else if constexpr (O == 2) return 2 * g.B(P, -s, -t) - g.B(P, -s, -2 * t);
    else if constexpr (O == 3) return 2 * g.B(P, s, t) - g.B(P, s, 2 * t);
    else return 2 * g.B(P, -s, -t) - g.B(P, -2 * s, -t);
  } else if constexpr (K == 1) {
    if constexpr (O == 1) return 2 * g.B(P, s, t) - g.B(P, s, 2 * t);
    else if constexpr (O == 2) return 2 * g.B(P, s, t) - g.B(P, 2 * s, t);
    else if constexpr (O == 3) return 2 * g.B(P, -s, -t) - g.B(P, -2 * s, -t);
    else return 2 * g.B(P, -s, -t) - g.B(P, -s, -2 * t);
  } else if constexpr (K == 2 || K == 3) {
    constexpr bool acrossFirst = (K == 2) != swap;
    if constexpr (acrossFirst) return 3 * g.B(P + Sx, Sx, Ty) - g.B(P, 3 * Sx, Ty);
    else return 3 * g.B(P + Ty, Sx, Ty) - g.B(P, Sx, 3 * Ty);
  } else if constexpr (K == 4) {
    if constexpr (O == 1) return 2 * (g.B(P, s, t) + g.B(P + s + t, s, t)) - g.B(P, 2 * s, 2 * t);
    else if constexpr (swap) return 2 * (g.B(P, -s, t) + g.B(P - s + t, -s, t)) - g.B(P, -2 * s, 2 * t);
    else return 2 * (g.B(P, -s, -t) + g.B(P - s - t, -s, -t)) - g.B(P, -2 * s, -2 * t);
  } else if constexpr (K == 5) {
    return g.B(Qp, Sx, Ty) - g.B(P, Sx, Ty);
  } else if constexpr (K == 6) {
    const MInt32 u = flip ? -h : h, v = flip ? -w * S : w * S;
    return g.B(Qp, u, v) - g.B(P, Sx, Ty);
  } else if constexpr (K == 7 || K == 8 || K == 9) {
    constexpr bool acrossFirst = (K != 8) != swap;
    if constexpr (acrossFirst) return 3 * g.B(Qp, Sx, Ty) - g.B(P, 3 * Sx, Ty);
    else return 3 * g.B(Qp, Sx, Ty) - g.B(P, Sx, 3 * Ty);
  } else {
    if constexpr (!swap) return 4 * g.B(Qp, Sx, Ty) - g.B(P, Sx, 4 * Ty);
    else return 4 * g.B(Qp, Sx, Ty) - g.B(P, 4 * Sx, Ty);
  }
}

struct Cursor {
  const MUInt32* words;
  const ovWeakParam* params;
  const MUInt8* own;
  const MUInt8* shared;
};

template <int K, int O, int S>
inline MInt32 kindSum(const ovLUTHidStage* st, Cursor& c, MInt32 invStd, const Win16& g) {
  MInt32 sum = 0;
  constexpr bool ownLut = K == 0 || K == 4;
  for (MInt32 i = 0; i < st->nKind[K]; ++i) {
    MInt32 f = shortValue<K, O, S>(g, *c.words++);
    MInt32 bin = ovWeakBin(invStd, f, c.params->w0, c.params->w1);
    const MUInt8*& lut = ownLut ? c.own : c.shared;
    sum += ovReadI16(lut + 2 * bin);
    lut += OV_LUT_BYTES;
    ++c.params;
  }
  return sum;
}

template <int O, int S, int... K>
inline MInt32 allKinds(const ovLUTHidStage* st, Cursor& c, MInt32 invStd, const Win16& g,
                       std::integer_sequence<int, K...>) {
  MInt32 sum = 0;
  ((sum += kindSum<K, O, S>(st, c, invStd, g)), ...);
  return sum;
}

template <int O, int S>
MInt32 shortStageSum(const ovLUTHidStage* st, const MUInt32* packed, MInt32 invStd,
                     const MUInt16* base16) {
  if (!st || !packed || !base16) return 0;
  Cursor c{packed, st->pParams, st->pLutOwn, st->pLutShared};
  Win16 g{base16};
  return allKinds<O, S>(st, c, invStd, g, std::make_integer_sequence<int, OV_FEATURE_KINDS>{});
}

template <int S>
MInt32 shortByOrientation(const ovLUTHidStage* st, MInt32 o, const MUInt32* p, MInt32 inv,
                          const MUInt16* b) {
  switch (o) {
    case 1: return shortStageSum<1, S>(st, p, inv, b);
    case 2: return shortStageSum<2, S>(st, p, inv, b);
    case 3: return shortStageSum<3, S>(st, p, inv, b);
    default: return shortStageSum<4, S>(st, p, inv, b);
  }
}

// Window at entry pos of a 16-bit image of S entries per row: inside it?
template <int S>
bool windowInside(const ovLUTHidCascade* c, MInt32 pos) {
  if (!c->matSum16.data || c->matSum16.step != 2 * S || pos < 0) return false;
  const MInt32 x = pos & (S - 1), y = pos / S;
  return x + c->nWinWidth < S && y + c->nWinHeight < c->matSum16.rows;
}

template <int S>
MInt32 runShort(const ovLUTHidCascade* c, const FDCandidate* cand, MInt32 scaleIndex,
                MInt32 orientation, MInt32* pConf, MInt32 startStage) {
  MInt32 dummy;
  if (!pConf) pConf = &dummy;
  *pConf = 0;
  // The packed words exist for scale 1.0 only, in a one-entry array.
  if (!c || !cand || !c->nPrepared || orientation < 1 || orientation > 4 || startStage < 0 ||
      (scaleIndex != 0 && scaleIndex != c->nScales - 1) || !windowInside<S>(c, cand->pos))
    return 0;
  const MInt32 n = c->nStages < c->nMaxStages ? c->nStages : c->nMaxStages;
  if (startStage >= n) return 1;
  const MUInt16* base16 = (const MUInt16*)c->matSum16.data + cand->pos;
  MInt32 conf = 0, result = 1;
  for (MInt32 i = startStage; i < n; ++i) {
    const ovLUTHidStage& st = c->pStages[i];
    MInt32 sum =
        shortByOrientation<S>(&st, orientation, st.ppShortOffsets[orientation - 1][0], cand->invStd,
                              base16);
    MInt32 r = (MInt32)((MUInt32)sum - (MUInt32)st.nThreshold);
    if (r < 1) {
      result = -i;
      break;
    }
    conf += r >> 10;
  }
  *pConf = n > 0 ? conf / n : 0;
  return result;
}

// Inverse deviations of 16-bit windows; sqAtPos: squared sums laid out like
// the 16-bit sums (FD) or at cols x (pos >> 8) + (pos & 255) (FT).
void invVar16(const ovLUTHidCascade* c, FDCandidate* list, MInt32 count, bool sqAtPos) {
  if (!c || !list || count <= 0) return;
  const bool ready = c->pSum16Corner[0] && c->pSqSumCorner[0] && c->nScaleSet >= 0;
  const bool wide = OV_MAT_TYPE(c->matSqSum.type) == OV_KIND_S64;
  for (MInt32 i = 0; i < count; ++i) {
    const MInt32 pos = list[i].pos;
    const MInt32 sqPos = sqAtPos ? pos : c->matSqSum.cols * (pos >> 8) + (pos & 255);
    const int64_t sumEnd = (int64_t)pos + (int64_t)c->nVarExtent * (c->matSum16.cols + 1);
    const int64_t sqEnd = (int64_t)sqPos + (int64_t)c->nVarExtent * (c->matSqSum.cols + 1);
    if (!ready || pos < 0 || sumEnd >= (int64_t)c->matSum16.rows * c->matSum16.cols ||
        sqEnd >= (int64_t)c->matSqSum.rows * c->matSqSum.cols) {
      list[i].invStd = 0;
      continue;
    }
    const MUInt16* const* s = (const MUInt16* const*)c->pSum16Corner;
    MInt64 S = (MInt64)(((MUInt32)s[0][pos] + s[3][pos] + 0x10000u - s[1][pos] - s[2][pos]) & 0xFFFF);
    MInt64 Q;
    if (wide) {
      const MInt64* const* q = (const MInt64* const*)c->pSqSumCorner;
      Q = (MInt64)((MUInt64)q[0][sqPos] - (MUInt64)q[1][sqPos] - (MUInt64)q[2][sqPos] +
                   (MUInt64)q[3][sqPos]);
    } else {
      const MUInt32* const* q = (const MUInt32* const*)c->pSqSumCorner;
      Q = (MInt64)(MUInt32)(q[0][sqPos] - q[1][sqPos] - q[2][sqPos] + q[3][sqPos]);
    }
    MInt64 var = (MInt64)(324ull * (MUInt64)Q - (MUInt64)(S * S));
    if (var <= 0) {
      list[i].invStd = 0;
      continue;
    }
    MInt32 sd = var < 0x80000000LL ? fpov_ovSqrt32((MInt32)var)
                                   : (MInt32)fpov_ovSqrt64((MUInt32)var, (MUInt32)(var >> 32));
    list[i].invStd = sd > 0 ? 0x10000000 / sd : 0;
  }
}

}  // namespace

extern "C++" {

#define OV_SHORT_ENTRY(name, O, S)                                                       \
  MInt32 name(const ovLUTHidStage* st, const MUInt32* p, MInt32 inv, const MUInt16* b) { \
    return shortStageSum<O, S>(st, p, inv, b);                                           \
  }
OV_SHORT_ENTRY(ovComputeShortStageSum_8, 1, 256)
OV_SHORT_ENTRY(ovComputeShortStageSum2_8, 2, 256)
OV_SHORT_ENTRY(ovComputeShortStageSum3_8, 3, 256)
OV_SHORT_ENTRY(ovComputeShortStageSum4_8, 4, 256)
OV_SHORT_ENTRY(ovComputeShortStageSum_9, 1, 512)
OV_SHORT_ENTRY(ovComputeShortStageSum2_9, 2, 512)
OV_SHORT_ENTRY(ovComputeShortStageSum3_9, 3, 512)
OV_SHORT_ENTRY(ovComputeShortStageSum4_9, 4, 512)
#undef OV_SHORT_ENTRY

MInt32 runClassifier_8(const ovLUTHidCascade* c, const FDCandidate* cand, MInt32 scaleIndex,
                       MInt32 orientation, MInt32* pConf, MInt32 startStage) {
  return runShort<256>(c, cand, scaleIndex, orientation, pConf, startStage);
}
MInt32 runClassifier_9(const ovLUTHidCascade* c, const FDCandidate* cand, MInt32 scaleIndex,
                       MInt32 orientation, MInt32* pConf, MInt32 startStage) {
  return runShort<512>(c, cand, scaleIndex, orientation, pConf, startStage);
}
void ComputeInvVar_FT(const ovLUTHidCascade* c, FDCandidate* list, MInt32 count) {
  invVar16(c, list, count, false);
}
void ComputeInvVar_FD(const ovLUTHidCascade* c, FDCandidate* list, MInt32 count) {
  invVar16(c, list, count, true);
}

}  // extern "C++"
