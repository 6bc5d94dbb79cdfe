// Mask, weight and delta lines, the white span, and the per-format line
// blends and copies of the blend driver.
//
// Upsampling: working sample k of a row or column stands at full-size
// position k x 2^s + 2^(s-1).  A line value is the bilinear interpolation of
// the two working rows around the full-size row, in units of 2^-s per axis,
// truncated: v >> 2s with v = (t << s) + fy x (u - t), t and u the row mixes
// at fx.  Within one working interval v is linear in the column, so each
// interval costs one interpolation and one addition per column.
//
// Mixing: ((256 - a) x result + a x other + 128) >> 8.  The corrected band
// luma is table[band] + ((weight x delta) >> 8) saturated to 0 .. 255; a
// group of four takes the delta only when the weight at its first column is
// not 0.  Chroma pairs mix with the alpha of the pair's right column and take
// neither table nor delta.
//
// One body per family, instantiated per plane type and per chroma layout;
// the whole upsampling intervals and the blends run through the line
// kernels (line_rows.h).
#include <stddef.h>

#include "blend/line_rows.h"
#include "blend/warp_internal.h"

using namespace kv_blend;

namespace {

inline MInt32 Clamp(MInt32 v, MInt32 lo, MInt32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline MInt32 Min(MInt32 a, MInt32 b) { return a < b ? a : b; }
inline MInt32 Max(MInt32 a, MInt32 b) { return a > b ? a : b; }

constexpr MInt32 kMaxScaleShift = 8;

// The run kernel of each plane type (line_rows.h).
inline void Run(const LineKernels& k, const MUInt8* r0, const MUInt8* r1, MInt32 fy, MInt32 s,
                MInt32 n, MUInt16* out) {
  k.buildRunU8(r0, r1, fy, s, n, out);
}
inline void Run(const LineKernels& k, const MInt16* r0, const MInt16* r1, MInt32 fy, MInt32 s,
                MInt32 n, MInt16* out) {
  k.buildRunS16(r0, r1, fy, s, n, out);
}

// Builds columns [left, right) of one line (see top).  With span, also
// reports the columns whose intervals are not all zero, widened to whole
// groups of four.
template <class Plane, class Line>
void BuildLine(Line* line, MInt32 left, MInt32 right, MInt32 ry, const Plane* plane, MInt32 lowW,
               MInt32 lowH, MInt32 fy, MInt32 s, MInt32* spanStart, MInt32* spanEnd) {
  const bool span = spanStart && spanEnd;
  if (span) *spanStart = *spanEnd = Max(left, 0);  // empty unless filled below
  if (!line || !plane || lowH < 1 || lowW < (s >= 1 ? 2 : 1) || s < 0 || s > kMaxScaleShift ||
      left < 0 || right <= left)
    return;
  if (s == 0) {
    // No interpolation: the plane row itself, columns clamped to the plane.
    const Plane* p = plane + (ptrdiff_t)Clamp(ry, 0, lowH - 1) * lowW;
    for (MInt32 x = left; x < right; ++x) line[x] = (Line)p[Min(x, lowW - 1)];
    if (span) {
      *spanStart = left;
      *spanEnd = right;
    }
    return;
  }
  const MInt32 full = 1 << s, half = full >> 1;
  fy = Clamp(fy, 0, full - 1);
  // The lowest half interval is not interpolated: both rows are the edge row.
  MInt32 row0 = ry - 1, row1 = ry;
  if (ry <= 0) row0 = row1 = 0;
  if (ry >= lowH - 1) row0 = row1 = lowH - 1;
  const Plane* r0 = plane + (ptrdiff_t)row0 * lowW;
  const Plane* r1 = plane + (ptrdiff_t)row1 * lowW;

  struct Seg {
    int64_t v, dv;
  };
  // Interpolation state at column x, inside [half, lowW x 2^s - half).
  auto at = [&](MInt32 x) {
    const MInt32 c = (x - half) >> s;
    const int64_t fx = (x - half) - (int64_t)c * full;
    const int64_t a = r0[c], b = r0[c + 1], g = r1[c], d = r1[c + 1];
    const int64_t t = a * full + fx * (b - a);
    const int64_t u = g * full + fx * (d - g);
    Seg sg;
    sg.v = t * full + fy * (u - t);
    sg.dv = (b - a) * full + fy * ((d - g) - (b - a));
    return sg;
  };
  const MInt32 shift = 2 * s;
  const MInt32 edge = lowW * full - half;  // first column past the last sample
  const MInt32 xa = Max(left, half), xb = Min(right, edge);
  // Columns outside the sampled range repeat the nearest sampled column.
  if (left < Min(xa, right)) {
    const Line v = (Line)(at(Min(half, edge - 1)).v >> shift);
    for (MInt32 x = left; x < Min(xa, right); ++x) line[x] = v;
  }
  const MInt32 rightStart = Max(xb, left);
  if (rightStart < right) {
    const Line v = (Line)(at(Clamp(rightStart, half, edge - 1)).v >> shift);
    for (MInt32 x = rightStart; x < right; ++x) line[x] = v;
  }
  const LineKernels& kern = lineKernels();
  for (MInt32 x = xa; x < xb;) {
    const MInt32 c = (x - half) >> s;
    if (x == c * full + half) {
      // Whole intervals from here on run through the line kernel.
      const MInt32 whole = ((xb - half) >> s) - c;
      if (whole > 0) {
        Run(kern, r0 + c, r1 + c, fy, s, whole, line + x);
        x += whole * full;
        continue;
      }
    }
    const MInt32 e = Min((c + 1) * full + half, xb);
    const Seg sg = at(x);
    // v stays between the values at the interval's two samples: 32 bits.
    MInt32 v = (MInt32)sg.v;
    const MInt32 dv = (MInt32)sg.dv;
    for (; x < e; ++x) {
      line[x] = (Line)(v >> shift);
      v += dv;
    }
  }
  if (!span) return;
  // The span: from the first interval (from xa) that is not all zero to the
  // end of the last one.
  auto flagged = [&](MInt32 x) {
    const Seg sg = at(x);
    return sg.dv != 0 || (sg.v >> shift) >= 1;
  };
  MInt32 first = right, last = left;
  for (MInt32 x = xa; x < xb;) {
    const MInt32 c = (x - half) >> s;
    if (flagged(x)) {
      first = x;
      // Some interval is flagged, so the walk back from the end stops.
      for (MInt32 b = (xb - 1 - half) >> s;; --b) {
        if (flagged(Max(b * full + half, xa))) {
          last = Min((b + 1) * full + half, xb);
          break;
        }
      }
      break;
    }
    x = Min((c + 1) * full + half, xb);
  }
  *spanStart = first & ~3;
  *spanEnd = (last + 3) & ~3;
}

// Rows of one line operation; chroma rows null when the row has none.
struct Rows {
  MUInt8* dY;
  MUInt8* dU;  // interleaved chroma for the semi-planar layout
  MUInt8* dV;
  const MUInt8* bY;
  const MUInt8* bU;
  const MUInt8* bV;
};

// Chroma pair starting at column x: interleaved bytes x, x + 1, or planar
// sample x >> 1 of each plane.
template <bool kSemi, class F>
inline void ForPair(const Rows& r, MInt32 x, F&& f) {
  if (kSemi) {
    f(r.dU + x, r.bU + x);
    f(r.dU + x + 1, r.bU + x + 1);
  } else {
    f(r.dU + (x >> 1), r.bU + (x >> 1));
    f(r.dV + (x >> 1), r.bV + (x >> 1));
  }
}

template <bool kSemi>
inline bool HasChroma(const Rows& r) {
  return kSemi ? (r.dU && r.bU) : (r.dU && r.dV && r.bU && r.bV);
}

// Mixes columns [x0, x1) of the band into the result (see top).  A null
// table: the band's luma as it stands, no delta.
template <bool kSemi>
void BlendLine(const Rows& r, MInt32 x0, MInt32 x1, const MInt16* delta, const MUInt16* weight,
               const MUInt16* alpha, const MUInt8* table) {
  if (!r.dY || !r.bY || !delta || !weight || !alpha || x0 < 0 || x1 <= x0) return;
  const LineKernels& k = lineKernels();
  k.blendLuma(r.dY + x0, r.bY + x0, x1 - x0, delta + x0, weight + x0, alpha + x0, table);
  if (!HasChroma<kSemi>(r)) return;
  // Pairs at x0, x0 + 2, ... while x + 1 < x1; planar sample x >> 1.
  const MInt32 pairs = (x1 - x0) / 2;
  if (kSemi) {
    k.mixPairsSemi(r.dU + x0, r.bU + x0, pairs, alpha + x0);
  } else {
    k.mixPairsPlanar(r.dU + (x0 >> 1), r.bU + (x0 >> 1), pairs, alpha + x0);
    k.mixPairsPlanar(r.dV + (x0 >> 1), r.bV + (x0 >> 1), pairs, alpha + x0);
  }
}

// Copies columns [x0, x1): luma through the table (unchanged without one),
// chroma unchanged when withChroma.
template <bool kSemi>
void CopyLine(const Rows& r, bool withChroma, MInt32 x0, MInt32 x1, const MUInt8* table) {
  if (!r.dY || !r.bY || x0 < 0 || x1 <= x0) return;
  for (MInt32 x = x0; x < x1; ++x) r.dY[x] = table ? table[r.bY[x]] : r.bY[x];
  if (!withChroma || !HasChroma<kSemi>(r)) return;
  for (MInt32 x = x0; x + 1 < x1; x += 2)
    ForPair<kSemi>(r, x, [](MUInt8* d, const MUInt8* b) { *d = *b; });
}

inline Rows SemiRows(MUInt8* dY, MUInt8* dUV, const MUInt8* bY, const MUInt8* bUV) {
  return Rows{dY, dUV, nullptr, bY, bUV, nullptr};
}

}  // namespace

extern "C" {

void OKELVOR_BlendingImageWhiteMask(MInt32 left, MInt32 right, MInt32 ry, const MUInt8* white,
                                    MInt32 lowW, MInt32 lowH, MInt32 s, MInt32* copyStart,
                                    MInt32* copyEnd) {
  if (!copyStart || !copyEnd) return;
  *copyStart = *copyEnd = 0;
  if (!white || lowW < 1 || lowH < 1 || s < 0 || s > kMaxScaleShift || left < 0 || right <= left)
    return;
  const MUInt8* p = white + (ptrdiff_t)Clamp(ry, 0, lowH - 1) * lowW;
  const MInt32 limit = Min(right >> s, lowW);
  MInt32 c = left >> s;
  while (c < limit && p[c] != 255) ++c;
  if (c >= limit) {
    *copyStart = *copyEnd = limit;
    return;
  }
  const MInt32 f = c;  // only the first run of 255 counts
  while (c < limit && p[c] == 255) ++c;
  *copyStart = (f * (1 << s) + 3) & ~3;
  *copyEnd = (c * (1 << s)) & ~3;
}

void OKELVOR_BlendingImageCalLineMask(MUInt16* alpha, MInt32 left, MInt32 right, MInt32 ry,
                                      const MUInt8* mask, MInt32 lowW, MInt32 lowH, MInt32 fy,
                                      MInt32 s, MInt32* spanStart, MInt32* spanEnd) {
  MInt32 dummyStart, dummyEnd;
  BuildLine<MUInt8, MUInt16>(alpha, left, right, ry, mask, lowW, lowH, fy, s,
                             spanStart ? spanStart : &dummyStart, spanEnd ? spanEnd : &dummyEnd);
}

void OKELVOR_BlendingImageCalLineBlending(MUInt16* weight, MInt32 left, MInt32 right, MInt32 ry,
                                          const MUInt8* plane, MInt32 lowW, MInt32 lowH, MInt32 fy,
                                          MInt32 s) {
  BuildLine<MUInt8, MUInt16>(weight, left, right, ry, plane, lowW, lowH, fy, s, nullptr, nullptr);
}

void OKELVORY_BlendingDelataY(MInt16* delta, MInt32 left, MInt32 right, MInt32 ry,
                              const MInt16* plane, MInt32 lowW, MInt32 lowH, MInt32 fy, MInt32 s) {
  BuildLine<MInt16, MInt16>(delta, left, right, ry, plane, lowW, lowH, fy, s, nullptr, nullptr);
}

void OKELVOR_LineBlendNV21NV12(MUInt8* dstY, MUInt8* dstUV, const MUInt8* bandY,
                               const MUInt8* bandUV, MInt32 x0, MInt32 x1, const MInt16* delta,
                               const MUInt16* weight, const MUInt16* alpha, const MUInt8* table) {
  BlendLine<true>(SemiRows(dstY, dstUV, bandY, bandUV), x0, x1, delta, weight, alpha, table);
}

void OKELVOR_LineBlendNV21NV12_Copy(MUInt8* dstY, MUInt8* dstUV, const MUInt8* bandY,
                                    const MUInt8* bandUV, MInt32 row, MInt32 x0, MInt32 x1,
                                    const MUInt8* table) {
  CopyLine<true>(SemiRows(dstY, dstUV, bandY, bandUV), (row & 1) == 0, x0, x1, table);
}

void OKELVOR_LineBlendI420(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, const MUInt8* bandY,
                           const MUInt8* bandU, const MUInt8* bandV, MInt32 x0, MInt32 x1,
                           const MInt16* delta, const MUInt16* weight, const MUInt16* alpha,
                           const MUInt8* table) {
  BlendLine<false>(Rows{dstY, dstU, dstV, bandY, bandU, bandV}, x0, x1, delta, weight, alpha,
                   table);
}

void OKELVOR_LineBlendI420_Copy(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, const MUInt8* bandY,
                                const MUInt8* bandU, const MUInt8* bandV, MInt32 row, MInt32 x0,
                                MInt32 x1, const MUInt8* table) {
  CopyLine<false>(Rows{dstY, dstU, dstV, bandY, bandU, bandV}, (row & 1) == 0, x0, x1, table);
}

void OKELVOR_LineBlendI422(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, const MUInt8* bandY,
                           const MUInt8* bandU, const MUInt8* bandV, MInt32 x0, MInt32 x1,
                           const MInt16* delta, const MUInt16* weight, const MUInt16* alpha,
                           const MUInt8* table) {
  BlendLine<false>(Rows{dstY, dstU, dstV, bandY, bandU, bandV}, x0, x1, delta, weight, alpha,
                   table);
}

void OKELVOR_LineBlendI422_Copy(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, const MUInt8* bandY,
                                const MUInt8* bandU, const MUInt8* bandV, MInt32 x0, MInt32 x1,
                                const MUInt8* table) {
  CopyLine<false>(Rows{dstY, dstU, dstV, bandY, bandU, bandV}, true, x0, x1, table);
}

}  // extern "C"
