// Cascade runners of the smile and blink detectors.
//
// One evaluation body serves the four runners, instantiated for the full
// 16-bit table (smile: lookup bin factor A1 x 48 / 47) and the halved table
// (blink, frontal, rear: feature values doubled).  Weak classifiers are
// grouped by kind, so each stage runs up to 13 tight loops, one per kind,
// with a fixed read pattern and no branch on the kind.
//
// Arithmetic: rectangle sums are 16-bit (four corners modulo 65536); the
// weak-classifier response and the stage sums are 32-bit two's-complement
// with wrap-around, done here in unsigned arithmetic so that the wrap is
// defined, with explicit arithmetic right shifts.  Confidence is the 64-bit
// sum of the 32-bit stage margins.
#include <stddef.h>
#include <stdint.h>

#include "ossbd_cascade.h"
#include "ossbd_integral.h"
#include "smileblink/ssbd_haar_feature.h"

namespace ossbd {

namespace {

inline MInt32 ToI32(MUInt32 v) {
  return v < 0x80000000u ? static_cast<MInt32>(v) : -static_cast<MInt32>(~v) - 1;
}

// Arithmetic right shift, rounding toward minus infinity.
inline MInt32 Asr(MInt32 v, int s) { return v >= 0 ? v >> s : ~(~v >> s); }

// Rectangle sum of columns a..a+c-1, rows b..b+d-1, modulo 65536.
inline MInt32 RectSum(const MUInt16* p, ptrdiff_t st, MInt32 a, MInt32 b, MInt32 c, MInt32 d) {
  const MUInt16* r0 = p + b * st;
  const MUInt16* r1 = p + (b + d) * st;
  return static_cast<MUInt16>(static_cast<MUInt32>(r0[a]) - r0[a + c] - r1[a] + r1[a + c]);
}

template <int K>
inline MInt32 FeatureValue(const MUInt16* p, ptrdiff_t st, const haar::Fields& f) {
  const MInt32 x = f.x, y = f.y, w = f.w, h = f.h, x2 = f.x2, y2 = f.y2;
  switch (K) {
    case 1: return 2 * RectSum(p, st, x, y, w, h) - RectSum(p, st, x, y, 2 * w, h);
    case 2: return 2 * RectSum(p, st, x, y, w, h) - RectSum(p, st, x, y, w, 2 * h);
    case 3: return 3 * RectSum(p, st, x + w, y, w, h) - RectSum(p, st, x, y, 3 * w, h);
    case 4: return 3 * RectSum(p, st, x, y + h, w, h) - RectSum(p, st, x, y, w, 3 * h);
    case 5:
      return 2 * RectSum(p, st, x, y, w, h) + 2 * RectSum(p, st, x + w, y + h, w, h) -
             RectSum(p, st, x, y, 2 * w, 2 * h);
    case 6: return RectSum(p, st, x2, y2, w, h) - RectSum(p, st, x, y, w, h);
    case 7: return RectSum(p, st, x2, y2, h, w) - RectSum(p, st, x, y, w, h);
    case 8: return 3 * RectSum(p, st, x2, y, w, h) - RectSum(p, st, x, y, 3 * w, h);
    case 9: return 3 * RectSum(p, st, x, y2, w, h) - RectSum(p, st, x, y, w, 3 * h);
    case 10: return 4 * RectSum(p, st, x2, y, w, h) - RectSum(p, st, x, y, 4 * w, h);
    case 11: return 4 * RectSum(p, st, x, y2, w, h) - RectSum(p, st, x, y, w, 4 * h);
    case 12: return 2 * RectSum(p, st, x2, y, w, h) - RectSum(p, st, x, y, 2 * w, h);
    default: return 2 * RectSum(p, st, x, y2, w, h) - RectSum(p, st, x, y, w, 2 * h);
  }
}

// Sum of the responses of count weak classifiers of kind K (32-bit wrap).
// Response: t = (A0 + f inv) >> 14; bin = (a t) >> 20 limited to 0..47,
// a = A1 x 48 / 47 (truncated) on the full table, A1 on the halved one.
template <int K, bool kHalved>
MUInt32 KindSum(const MUInt16* p, ptrdiff_t st, const MUInt32* features, const MInt32* params,
                const MInt32* luts, MInt32 count, MUInt32 inv) {
  MUInt32 sum = 0;
  for (MInt32 i = 0; i < count; ++i) {
    MInt32 f = FeatureValue<K>(p, st, haar::Unpack(features[i]));
    if (kHalved) f *= 2;
    const MInt32 t = Asr(ToI32(static_cast<MUInt32>(params[2 * i]) + static_cast<MUInt32>(f) * inv), 14);
    const MInt32 a1 = params[2 * i + 1];
    const MInt32 a = kHalved ? a1 : ToI32(static_cast<MUInt32>(a1) * 48u) / 47;
    MInt32 bin = Asr(ToI32(static_cast<MUInt32>(a) * static_cast<MUInt32>(t)), 20);
    bin = bin < 0 ? 0 : (bin > OSSBD_HAAR_BINS - 1 ? OSSBD_HAAR_BINS - 1 : bin);
    sum += static_cast<MUInt32>(luts[OSSBD_HAAR_BINS * i + bin]);
  }
  return sum;
}

template <bool kHalved>
MUInt32 StageSum(const ovHidScaledHaarStage& s, const MUInt16* p, ptrdiff_t st, MUInt32 inv) {
  typedef MUInt32 (*Loop)(const MUInt16*, ptrdiff_t, const MUInt32*, const MInt32*, const MInt32*,
                          MInt32, MUInt32);
  static const Loop kLoops[OSSBD_HAAR_KINDS] = {
      KindSum<1, kHalved>, KindSum<2, kHalved>,  KindSum<3, kHalved>,  KindSum<4, kHalved>,
      KindSum<5, kHalved>, KindSum<6, kHalved>,  KindSum<7, kHalved>,  KindSum<8, kHalved>,
      KindSum<9, kHalved>, KindSum<10, kHalved>, KindSum<11, kHalved>, KindSum<12, kHalved>,
      KindSum<13, kHalved>};
  MUInt32 sum = 0;
  MInt32 i = 0;
  for (int k = 0; k < OSSBD_HAAR_KINDS; ++k) {
    const MInt32 n = s.nKindCount[k];
    if (n <= 0) continue;
    sum += kLoops[k](p, st, s.pFeatures + i, s.pParams + 2 * i, s.pLuts + OSSBD_HAAR_BINS * i, n, inv);
    i += n;
  }
  return sum;
}

// The window at (x, y) of a bound cascade: its base addresses, or false when
// the cascade is not bound or the window leaves either image.
struct Window {
  const MUInt16* sum;     // entry (0, 0) of the window in the 16-bit table
  ptrdiff_t sumStride;    // entries per row
  ptrdiff_t sumOffset;    // x + stride y, added to the corner addresses
  ptrdiff_t sqOffset;
};

bool Locate(const ovHidScaledHaarCascade* c, MInt32 x, MInt32 y, Window* w) {
  if (!c || !c->pStages || !c->sum16.imageData || !c->sqsum.imageData || !c->pSumCorner[0] ||
      !c->pSqCorner[0])
    return false;
  const ovImage& s = c->sum16;
  const ovImage& q = c->sqsum;
  if (s.widthStep < 2 * s.width || (s.widthStep & 1) != 0 || q.widthStep < 4 * q.width ||
      (q.widthStep & 3) != 0)
    return false;
  const int64_t right = static_cast<int64_t>(x) + c->nWindowWidth;
  const int64_t bottom = static_cast<int64_t>(y) + c->nWindowHeight;
  if (x < 0 || y < 0 || right >= s.width || bottom >= s.height || right >= q.width ||
      bottom >= q.height)
    return false;
  w->sumStride = s.widthStep / 2;
  w->sumOffset = x + w->sumStride * y;
  w->sqOffset = x + static_cast<ptrdiff_t>(q.widthStep / 4) * y;
  w->sum = reinterpret_cast<const MUInt16*>(s.imageData) + w->sumOffset;
  return true;
}

// Inverse standard deviation of the window, or 0 for a flat window.
template <bool kHalved>
MUInt32 InverseDeviation(const ovHidScaledHaarCascade* c, const Window& w) {
  const MUInt16* const* sc = c->pSumCorner;
  const ptrdiff_t o = w.sumOffset;
  MUInt32 s = static_cast<MUInt16>(static_cast<MUInt32>(sc[0][o]) + sc[3][o] - sc[1][o] - sc[2][o]);
  if (kHalved) s *= 2;
  const MUInt32* const* qc = c->pSqCorner;
  const ptrdiff_t qo = w.sqOffset;
  const MUInt32 q = qc[0][qo] + qc[3][qo] - qc[1][qo] - qc[2][qo];
  const int64_t v = static_cast<int64_t>(c->nArea) * ToI32(q) -
                    static_cast<int64_t>(static_cast<uint64_t>(s) * s);
  const uint64_t uv = static_cast<uint64_t>(v);
  const MUInt32 stdev = OSSBD_ovSqrt64(static_cast<MUInt32>(uv), static_cast<MUInt32>(uv >> 32));
  if (ToI32(stdev) < 1) return 0;
  return 0x8000000u / stdev;
}

inline MInt32 EffectiveStages(const ovHidScaledHaarCascade* c) {
  MInt32 n = c->nStages < c->nTableStages ? c->nStages : c->nTableStages;
  return n < 0 ? 0 : n;
}

// Stages first..last-1; the confidence of the accepted stages goes to *conf.
template <bool kHalved>
MInt32 Evaluate(const ovHidScaledHaarCascade* c, const Window& w, MInt32 first, MInt32 last,
                MUInt32 inv, MInt64* conf) {
  MInt64 sum = 0;
  for (MInt32 s = first; s < last; ++s) {
    const ovHidScaledHaarStage& st = c->pStages[s];
    const MUInt32 stageSum = StageSum<kHalved>(st, w.sum, w.sumStride, inv);
    if (ToI32(stageSum) <= st.nThreshold) {
      *conf = sum;
      return s + 1;
    }
    sum += ToI32(stageSum - static_cast<MUInt32>(st.nThreshold));
  }
  *conf = sum;
  return -1;
}

template <bool kHalved>
MInt32 RunAll(ovHidScaledHaarCascade* c, MInt32 x, MInt32 y, MInt64* confidence, MInt32 flag,
              MUInt32* inv) {
  Window w;
  if (!confidence || !inv || !Locate(c, x, y, &w)) return 0;
  if (flag == 0) {
    const MUInt32 v = InverseDeviation<kHalved>(c, w);
    if (v == 0) return 0;
    *inv = v;
  }
  return Evaluate<kHalved>(c, w, 0, EffectiveStages(c), *inv, confidence);
}

}  // namespace

MInt32 OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(ovHidScaledHaarCascade* cascade,
                                                                  MInt32 x, MInt32 y,
                                                                  MInt64* confidence, MInt32 flag,
                                                                  MUInt32* inv) {
  return RunAll<false>(cascade, x, y, confidence, flag, inv);
}

MInt32 OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(ovHidScaledHaarCascade* cascade,
                                                                  MInt32 x, MInt32 y,
                                                                  MInt64* confidence, MInt32 flag,
                                                                  MUInt32* inv) {
  return RunAll<true>(cascade, x, y, confidence, flag, inv);
}

MInt32 OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(
    ovHidScaledHaarCascade* cascade, MInt32 x, MInt32 y, MInt64* confidence, MInt32 n, MUInt32* inv) {
  Window w;
  if (!confidence || !inv || !Locate(cascade, x, y, &w)) return 0;
  const MUInt32 v = InverseDeviation<true>(cascade, w);
  if (v == 0) return 0;
  *inv = v;
  const MInt32 total = EffectiveStages(cascade);
  const MInt32 last = n < 0 ? 0 : (n > total ? total : n);
  return Evaluate<true>(cascade, w, 0, last, v, confidence);
}

MInt32 OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(ovHidScaledHaarCascade* cascade,
                                                                 MInt32 x, MInt32 y,
                                                                 MInt64* confidence, MInt32 k,
                                                                 MUInt32 inv) {
  Window w;
  if (!confidence || !Locate(cascade, x, y, &w)) return 0;
  MInt64 part = 0;
  const MInt32 r = Evaluate<true>(cascade, w, k < 0 ? 0 : k, EffectiveStages(cascade), inv, &part);
  *confidence = static_cast<MInt64>(static_cast<uint64_t>(*confidence) + static_cast<uint64_t>(part));
  return r;
}

}  // namespace ossbd
