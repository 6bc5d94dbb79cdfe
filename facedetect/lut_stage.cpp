// LUT Haar stage sums: eleven feature kinds in four orientations, one
// generic body instantiated per (kind, orientation).
//
// Notation: I(q) is the 32-bit integral entry at base + q; R(p; a, b) =
// I(p) - I(p+a) - I(p+b) + I(p+a+b) is the box spanned from corner p by the
// steps a and b; C(p; a, b) is the checkerboard sum over the 3 x 3 corner
// grid with weights (1, -2, 1) x (1, -2, 1).  Words of a weak: P = w[0],
// s = w[1], t = w[2], Q = w[3], u = w[4], v = w[5].  Orientation 4 is
// orientation 1 with every step negated; orientations 2 and 3 swap the roles
// of the two steps for kinds 2, 3, 7, 8, 9, 10.  Sums wrap in 32 bits.
#include <utility>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_model_format.h"

namespace {

struct Win {
  const MInt32* I;
  MUInt32 at(MInt32 q) const { return (MUInt32)I[q]; }
  MUInt32 R(MInt32 p, MInt32 a, MInt32 b) const {
    return at(p) - at(p + a) - at(p + b) + at(p + a + b);
  }
  MUInt32 C(MInt32 p, MInt32 a, MInt32 b) const {
    static const MInt32 c[3] = {1, -2, 1};
    MUInt32 acc = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) acc += (MUInt32)(c[i] * c[j]) * at(p + i * a + j * b);
    return acc;
  }
};

// Feature value of kind K in orientation O (1..4).
template <int K, int O>
inline MInt32 featureValue(const Win& g, const MInt32* w) {
  const MInt32 P = w[0], s = w[1], t = w[2];
  constexpr bool flip = O == 4;    // all steps negated
  constexpr bool swap = O == 2 || O == 3;
  const MInt32 S = flip ? -s : s, Tt = flip ? -t : t;
  MUInt32 v;
  if constexpr (K == 0) {
    if constexpr (O == 1) v = g.R(P, s, t) - g.R(P + s, s, t);
    else if constexpr (O == 2) v = g.R(P, -s, -t) - g.R(P - t, -s, -t);
    else if constexpr (O == 3) v = g.R(P, s, t) - g.R(P + t, s, t);
    else v = g.R(P, -s, -t) - g.R(P - s, -s, -t);
  } else if constexpr (K == 1) {
    if constexpr (O == 1) v = g.R(P, s, t) - g.R(P + t, s, t);
    else if constexpr (O == 2) v = g.R(P, s, t) - g.R(P + s, s, t);
    else if constexpr (O == 3) v = g.R(P, -s, -t) - g.R(P - s, -s, -t);
    else v = g.R(P, -s, -t) - g.R(P - t, -s, -t);
  } else if constexpr (K == 2 || K == 3) {
    // Kind 2 measures across the first step, kind 3 across the second; in
    // orientations 2 and 3 they exchange.
    constexpr bool acrossFirst = (K == 2) != swap;
    if constexpr (acrossFirst) v = 3u * g.R(P + S, S, Tt) - g.R(P, 3 * S, Tt);
    else v = 3u * g.R(P + Tt, S, Tt) - g.R(P, S, 3 * Tt);
  } else if constexpr (K == 4) {
    if constexpr (O == 1) v = g.C(P, s, t);
    else if constexpr (swap) v = 0u - g.C(P, -s, t);
    else v = g.C(P, -s, -t);
  } else if constexpr (K == 5) {
    v = g.R(w[3], S, Tt) - g.R(P, S, Tt);
  } else if constexpr (K == 6) {
    const MInt32 u = flip ? -w[4] : w[4], vv = flip ? -w[5] : w[5];
    v = g.R(w[3], u, vv) - g.R(P, S, Tt);
  } else if constexpr (K == 7 || K == 8 || K == 9) {
    constexpr bool acrossFirst = (K != 8) != swap;
    if constexpr (acrossFirst) v = 3u * g.R(w[3], S, Tt) - g.R(P, 3 * S, Tt);
    else v = 3u * g.R(w[3], S, Tt) - g.R(P, S, 3 * Tt);
  } else {  // 10
    if constexpr (!swap) v = 4u * g.R(w[3], S, Tt) - g.R(P, S, 4 * Tt);
    else v = 4u * g.R(w[3], S, Tt) - g.R(P, 4 * S, Tt);
  }
  return (MInt32)v;
}

struct Cursor {
  const MInt32* words;
  const ovWeakParam* params;
  const MUInt8* own;
  const MUInt8* shared;
};

template <int K, int O>
inline MInt32 kindSum(const ovLUTHidStage* st, Cursor& c, MInt32 invStd, const Win& g) {
  MInt32 sum = 0;
  const MInt32 n = st->nKind[K];
  constexpr MInt32 kWords = K == 6 ? 6 : (K >= 5 ? 4 : 3);
  constexpr bool ownLut = K == 0 || K == 4;
  for (MInt32 i = 0; i < n; ++i) {
    MInt32 f = featureValue<K, O>(g, c.words);
    MInt32 bin = ovWeakBin(invStd, f, c.params->w0, c.params->w1);
    const MUInt8*& lut = ownLut ? c.own : c.shared;
    sum += ovReadI16(lut + 2 * bin);
    lut += OV_LUT_BYTES;
    c.words += kWords;
    ++c.params;
  }
  return sum;
}

template <int O, int... K>
inline MInt32 allKinds(const ovLUTHidStage* st, Cursor& c, MInt32 invStd, const Win& g,
                       std::integer_sequence<int, K...>) {
  MInt32 sum = 0;
  ((sum += kindSum<K, O>(st, c, invStd, g)), ...);
  return sum;
}

template <int O>
MInt32 stageSum(const ovLUTHidStage* st, const MInt32* offsets, MInt32 invStd,
                const MInt32* base) {
  if (!st || !offsets || !base) return 0;
  Cursor c{offsets, st->pParams, st->pLutOwn, st->pLutShared};
  Win g{base};
  return allKinds<O>(st, c, invStd, g, std::make_integer_sequence<int, OV_FEATURE_KINDS>{});
}

}  // namespace

extern "C++" {

MInt32 ovComputeStageSum(const ovLUTHidStage* s, const MInt32* o, MInt32 i, const MInt32* b) {
  return stageSum<1>(s, o, i, b);
}
MInt32 ovComputeStageSum2(const ovLUTHidStage* s, const MInt32* o, MInt32 i, const MInt32* b) {
  return stageSum<2>(s, o, i, b);
}
MInt32 ovComputeStageSum3(const ovLUTHidStage* s, const MInt32* o, MInt32 i, const MInt32* b) {
  return stageSum<3>(s, o, i, b);
}
MInt32 ovComputeStageSum4(const ovLUTHidStage* s, const MInt32* o, MInt32 i, const MInt32* b) {
  return stageSum<4>(s, o, i, b);
}
MInt32 ovComputeStageSumO(const ovLUTHidStage* s, MInt32 orientation, const MInt32* o, MInt32 i,
                          const MInt32* b) {
  switch (orientation) {
    case 1: return stageSum<1>(s, o, i, b);
    case 2: return stageSum<2>(s, o, i, b);
    case 3: return stageSum<3>(s, o, i, b);
    case 4: return stageSum<4>(s, o, i, b);
    default: return 0;
  }
}

}  // extern "C++"
