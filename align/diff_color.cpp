// Colour frame-difference maps, brightness compensation and thresholds.
//
// A pixel is unchanged when its luma (after compensation) and both chroma
// channels agree within thresholds; the planar road reads full-size U and V
// planes, the semi-planar road the byte pair of the pixel's 2 x 2 cell, and
// one scan template serves both.  Luma sums are 64-bit: they cannot
// overflow on any frame, and equal the 32-bit sums wherever those do not
// wrap.  Every colour map clears pitch x (height of the second frame) bytes
// before it writes, and writes rectangle pixel (c, r) at
// map[(rectB.top + r) x pitch + rectB.left + c] unless told otherwise.
#include <cmath>

#include "align/diff_internal.h"
#include "merror.h"
#include "okelvory_diffmap.h"
#include "platform/mmem.h"

namespace {

using kv_diff::corner_inside;
using kv_diff::iabs;
using kv_diff::rect_inside;

// kNone passes check_color with no planes checked, so entry points that reach it clear the map and
// must not read a pixel.
enum Road { kNone, kPlanar, kSemi };

// Formats on one road need no record of their chroma order: both chroma differences meet the same
// limit or floor below, so swapping first and second gives the same map.
Road road_of(MUInt32 format) {
  if (format == 0x604 || format == 0x608) return kPlanar;
  if (format == 0x801 || format == 0x802) return kSemi;
  return kNone;
}

// Full-size U and V planes: the chroma of pixel (c, r) at its own position.
struct PlanarChroma {
  const MUInt8* u;
  const MUInt8* v;
  // Built once per rectangle row, so first and second are plain indexed reads. The 64-bit top
  // keeps the row product from wrapping.
  PlanarChroma(const OSVL_OFFSCREEN* f, MInt64 left, MInt64 top, MInt32 r)
      : u(f->plane[1] + (top + r) * f->pitch[1] + left),
        v(f->plane[2] + (top + r) * f->pitch[2] + left) {}
  inline MInt32 first(MInt32 c) const { return u[c]; }
  inline MInt32 second(MInt32 c) const { return v[c]; }
};

// Interleaved pairs at half width and height: pixel (c, r) of a rectangle
// at (left, top) reads chroma row top / 2 + r / 2, pair left / 2 + c / 2.
struct SemiChroma {
  const MUInt8* p;
  // 2 * (left / 2) drops the low bit so that p starts on the first byte of a pair: left = 5 starts
  // at byte 4.
  SemiChroma(const OSVL_OFFSCREEN* f, MInt64 left, MInt64 top, MInt32 r)
      : p(f->plane[1] + (top / 2 + r / 2) * f->pitch[1] + 2 * (left / 2)) {}
  // Neighbours share a pair: c = 6 and c = 7 both read bytes 6 and 7 from p.
  inline MInt32 first(MInt32 c) const { return p[2 * (c >> 1)]; }
  inline MInt32 second(MInt32 c) const { return p[2 * (c >> 1) + 1]; }
};

// Calls f(r, c, yA, yB, |dFirst|, |dSecond|) for every rectangle pixel.
template <class Chroma, class F>
void scan(const OSVL_OFFSCREEN* A, const OSVL_OFFSCREEN* B, const MRECT& ra, const MRECT& rb,
          MInt32 W, MInt32 H, F&& f) {
  // No bounds are tested here; the rectangles must have passed check_color. The frames may use
  // different corners, but r and c count from each rectangle's own top-left.
  for (MInt32 r = 0; r < H; ++r) {
    const MUInt8* ya = A->plane[0] + ((MInt64)ra.top + r) * A->pitch[0] + ra.left;
    const MUInt8* yb = B->plane[0] + ((MInt64)rb.top + r) * B->pitch[0] + rb.left;
    const Chroma ca(A, ra.left, ra.top, r), cb(B, rb.left, rb.top, r);
    for (MInt32 c = 0; c < W; ++c)
      f(r, c, (MInt32)ya[c], (MInt32)yb[c], iabs(ca.first(c) - cb.first(c)),
        iabs(ca.second(c) - cb.second(c)));
  }
}

// Checks of every colour map; fills road, W and H.
bool check_color(const OSVL_OFFSCREEN* A, const OSVL_OFFSCREEN* B, const MUInt8* map,
                 MInt32 pitch, const MRECT* ra, const MRECT* rb, Road* road, MInt32* W,
                 MInt32* H) {
  // Tested here because A->format is read before same_frames makes its own null test.
  if (A == nullptr || B == nullptr) return false;
  *road = road_of(A->format);
  const MInt64 w = A->width;
  const MInt64 planar[3] = {w, w, w};
  // An odd width still needs a whole last pair: w = 5 asks for 2 * 3 = 6 bytes of chroma pitch.
  const MInt64 semi[2] = {w, 2 * ((w + 1) / 2)};
  const int nplanes = *road == kPlanar ? 3 : *road == kSemi ? 2 : 0;
  if (!kv_diff::same_frames(A, B, nplanes, *road == kSemi ? semi : planar)) return false;
  // Runs after same_frames, so both frames already agree in size. The 31-bit limit on pitch x
  // height is what lets clear_map narrow its byte count to 32 bits.
  if (map == nullptr || pitch < B->width || (MInt64)pitch * B->height > 0x7FFFFFFF) return false;
  if (!rect_inside(ra, A->width, A->height)) return false;
  *W = ra->right - ra->left;
  *H = ra->bottom - ra->top;
  // The compared size comes from ra; of rb just left and top count, and its right and bottom are
  // ignored.
  return corner_inside(rb, *W, *H, B->width, B->height);
}

// Clears the whole map, padding and the area outside the rectangle included. The scan-based maps
// rely on this, since they write changed pixels and leave the others at 0.
inline void clear_map(MUInt8* map, MInt32 pitch, const OSVL_OFFSCREEN* B) {
  MMemSet(map, 0, (MUInt32)((MInt64)pitch * B->height));
}

// Offsets that raise the darker frame by the mean difference (sums of n).
OKELVORY_LUMAOFFSETPAIR raise_darker(MUInt64 sumA, MUInt64 sumB, MUInt64 n) {
  // At most one offset becomes non-zero. The smaller sum is taken from the larger to keep the
  // unsigned subtraction from wrapping, and the division truncates: sums 1000 and 1490 over 100
  // pixels give lOffsetA = 4.
  OKELVORY_LUMAOFFSETPAIR p = {0, 0};
  if (n == 0) return p;
  if (sumA <= sumB)
    p.lOffsetA = (MInt32)((sumB - sumA) / n);
  else
    p.lOffsetB = (MInt32)((sumA - sumB) / n);
  return p;
}

// Row sums are kept in 32 bits over runs of at most kRun pixels (244 x kRun
// fits) and added into the 64-bit totals.
constexpr MInt32 kRun = 1 << 16;

// One unsigned compare for 16 <= y <= 244: y = 15 wraps to a huge value and fails, y = 244 gives
// 228 and passes. The result is 0 or 1, so it can be combined with & and added as a count.
inline MUInt32 in_mid(MInt32 y) { return (MUInt32)(y - 16) <= 228u; }

// The engine's map; two passes over the rectangle (estimate, then map).
template <class Chroma>
MInt32 two_threshold(const OSVL_OFFSCREEN* A, const OSVL_OFFSCREEN* B, MUInt8* map, MInt32 pitch,
                     const MRECT& ra, const MRECT& rb, MInt32 W, MInt32 H, MInt32 thr) {
  // First pass: estimates the brightness shift from pixels that are mid-range in both frames and
  // already close, so that clipped values and real changes do not pull the means.
  MUInt64 sA = 0, sB = 0, n = 0;
  for (MInt32 r = 0; r < H; ++r) {
    const MUInt8* ya = A->plane[0] + ((MInt64)ra.top + r) * A->pitch[0] + ra.left;
    const MUInt8* yb = B->plane[0] + ((MInt64)rb.top + r) * B->pitch[0] + rb.left;
    for (MInt32 c0 = 0; c0 < W; c0 += kRun) {
      const MInt32 c1 = W - c0 > kRun ? c0 + kRun : W;
      MUInt32 ra_ = 0, rb_ = 0, rn = 0;
      for (MInt32 c = c0; c < c1; ++c) {
        const MInt32 a = ya[c], b = yb[c];
        // The last term is |a - b| <= 24 in one compare: a = 100, b = 124 gives 0 and passes, b =
        // 125 gives -1, which wraps and fails.
        const MUInt32 ok = in_mid(a) & in_mid(b) & (MUInt32)((MUInt32)(a - b + 24) <= 48u);
        ra_ += ok ? (MUInt32)a : 0u;
        rb_ += ok ? (MUInt32)b : 0u;
        rn += ok;
      }
      sA += ra_;
      sB += rb_;
      n += rn;
    }
  }
  // With no usable pixel there is no shift to apply, so the map stays cleared. An empty rectangle
  // also ends here, before the division.
  if (n == 0) return 0;
  const OKELVORY_LUMAOFFSETPAIR off = raise_darker(sA, sB, n);
  // Folds the pair into one signed amount added to A: means 90 and 100 give +10, means 100 and 90
  // give -10, which has the same effect as raising B by 10.
  const MInt32 shift = off.lOffsetA - off.lOffsetB;
  MUInt64 s2A = 0, s2B = 0, m = 0;
  for (MInt32 r = 0; r < H; ++r) {
    const MUInt8* ya = A->plane[0] + ((MInt64)ra.top + r) * A->pitch[0] + ra.left;
    const MUInt8* yb = B->plane[0] + ((MInt64)rb.top + r) * B->pitch[0] + rb.left;
    const Chroma ca(A, ra.left, ra.top, r), cb(B, rb.left, rb.top, r);
    MUInt8* cell = map + ((MInt64)rb.top + r) * pitch + rb.left;
    for (MInt32 c0 = 0; c0 < W; c0 += kRun) {
      const MInt32 c1 = W - c0 > kRun ? c0 + kRun : W;
      MUInt32 ra_ = 0, rb_ = 0, rm = 0;
      for (MInt32 c = c0; c < c1; ++c) {
        const MInt32 a = ya[c], b = yb[c];
        // The first term tests |a + shift - b| <= thr: with thr = 10, differences -10..10 map to
        // 0..20 and anything outside exceeds 20. Chroma may differ by at most 5.
        const MUInt32 same = (MUInt32)((MUInt32)(a + shift - b + thr) <= (MUInt32)(2 * thr)) &
                             (MUInt32)(iabs(ca.first(c) - cb.first(c)) < 6) &
                             (MUInt32)(iabs(ca.second(c) - cb.second(c)) < 6);
        cell[c] = same ? 0 : 255;
        // The returned estimate is rebuilt from pixels just judged unchanged, again leaving out
        // values near black and white.
        const MUInt32 keep = same & in_mid(a) & in_mid(b);
        ra_ += keep ? (MUInt32)a : 0u;
        rb_ += keep ? (MUInt32)b : 0u;
        rm += keep;
      }
      s2A += ra_;
      s2B += rb_;
      m += rm;
    }
  }
  // Needs at least 101 unchanged mid-range pixels to report a difference; the map is already
  // written and stays valid as it is.
  if (m <= 100) return 0;
  // A's mean minus B's, each truncated first. It is the amount to add to B to reach A, the way
  // CalColorDiffMap_OAP applies its lOffset, and so has the opposite sense to shift.
  return (MInt32)(s2A / m) - (MInt32)(s2B / m);
}

// Unlike two_threshold, the estimate averages the whole rectangle without leaving out extremes or
// large differences. The second scan must follow the first because it uses the finished offsets.
template <class Chroma>
OKELVORY_LUMAOFFSETPAIR bw_offsets(const OSVL_OFFSCREEN* A, const OSVL_OFFSCREEN* B, MUInt8* map,
                                   MInt32 pitch, const MRECT& ra, const MRECT& rb, MInt32 W,
                                   MInt32 H, MInt32 thr) {
  MUInt64 sA = 0, sB = 0;
  scan<Chroma>(A, B, ra, rb, W, H, [&](MInt32, MInt32, MInt32 ya, MInt32 yb, MInt32, MInt32) {
    sA += (MUInt64)ya;
    sB += (MUInt64)yb;
  });
  const OKELVORY_LUMAOFFSETPAIR off = raise_darker(sA, sB, (MUInt64)W * (MUInt64)H);
  scan<Chroma>(A, B, ra, rb, W, H,
               [&](MInt32 r, MInt32 c, MInt32 ya, MInt32 yb, MInt32 du, MInt32 dv) {
                 const bool same =
                     iabs((ya + off.lOffsetA) - (yb + off.lOffsetB)) <= thr && du < 6 && dv < 6;
                 // The decision uses compensated luma, but the stored value is the raw difference:
                 // ya = 50, yb = 90 with lOffsetA = 10 leaves 30, and at thr = 20 the map receives
                 // 40.
                 if (!same) map[((MInt64)rb.top + r) * pitch + rb.left + c] = (MUInt8)iabs(ya - yb);
               });
  return off;
}

// Applies a shift given by the caller to B alone, with no estimate of its own. The arithmetic is
// 64-bit because the offset may be any 32-bit value.
template <class Chroma>
void offset_map(const OSVL_OFFSCREEN* A, const OSVL_OFFSCREEN* B, MUInt8* map, MInt32 pitch,
                const MRECT& ra, const MRECT& rb, MInt32 W, MInt32 H, MInt32 thr, MInt64 offset) {
  scan<Chroma>(A, B, ra, rb, W, H,
               [&](MInt32 r, MInt32 c, MInt32 ya, MInt32 yb, MInt32 du, MInt32 dv) {
                 const MInt64 raised = yb + offset;
                 const MInt64 d = ya - raised;
                 // A pixel pushed below 0 counts as changed however close it is: yb = 5 with
                 // offset -10 gives -5, so ya = 0 is marked even at thr = 10.
                 const bool same = raised >= 0 && (d < 0 ? -d : d) <= thr && du < 6 && dv < 6;
                 if (!same) map[((MInt64)rb.top + r) * pitch + rb.left + c] = 255;
               });
}

// Two scans: the first fills one histogram per channel of absolute differences, the second marks
// pixels above the thresholds drawn from them. hist must arrive zeroed, as counts are added to it.
// Luma is compared without brightness compensation.
template <class Chroma>
void adaptive(const OSVL_OFFSCREEN* A, const OSVL_OFFSCREEN* B, MUInt8* map, MInt32 pitch,
              const MRECT& ra, const MRECT& rb, const MRECT& cells, MInt32 W, MInt32 H,
              MUInt32* hist, double* work, MInt32 chroma_floor) {
  MUInt32* hy = hist;
  MUInt32* hu = hist + 256;
  MUInt32* hv = hist + 512;
  scan<Chroma>(A, B, ra, rb, W, H,
               [&](MInt32, MInt32, MInt32 ya, MInt32 yb, MInt32 du, MInt32 dv) {
                 ++hy[iabs(ya - yb)];
                 ++hu[du];
                 ++hv[dv];
               });
  // The three calls can share work because GetBestThreshold resets it on entry.
  MInt32 ty = GetBestThreshold(hy, work, 256);
  MInt32 tu = GetBestThreshold(hu, work, 256);
  MInt32 tv = GetBestThreshold(hv, work, 256);
  // The floors matter for nearly equal frames, whose histograms give thresholds near 0 and would
  // let slight noise mark pixels.
  if (ty < 10) ty = 10;
  if (tu < chroma_floor) tu = chroma_floor;
  if (tv < chroma_floor) tv = chroma_floor;
  scan<Chroma>(A, B, ra, rb, W, H,
               [&](MInt32 r, MInt32 c, MInt32 ya, MInt32 yb, MInt32 du, MInt32 dv) {
                 if (iabs(ya - yb) > ty || du > tu || dv > tv)
                   map[((MInt64)cells.top + r) * pitch + cells.left + c] = 255;
               });
}

}  // namespace

extern "C" {

MInt32 CalColorDiffMapBW_2threshold_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                        MUInt8* pMap, MInt32 lPitch, const MRECT* pRectA,
                                        const MRECT* pRectB, MUInt8 threshold) {
  Road road;
  MInt32 W = 0, H = 0;
  if (!check_color(pA, pB, pMap, lPitch, pRectA, pRectB, &road, &W, &H)) return 0;
  // Clearing comes after the checks, so a refused call leaves the map as it was. The 0 returned
  // then looks the same as a measured difference of 0.
  clear_map(pMap, lPitch, pB);
  if (road == kPlanar)
    return two_threshold<PlanarChroma>(pA, pB, pMap, lPitch, *pRectA, *pRectB, W, H, threshold);
  if (road == kSemi)
    return two_threshold<SemiChroma>(pA, pB, pMap, lPitch, *pRectA, *pRectB, W, H, threshold);
  return 0;
}

// Finds the area two equal-sized frames share when pixel x of the second lies on x + dx of the
// first. Width 100 and dx = -30 give first 0..70 and second 30..100; dx = 30 gives 30..100 and
// 0..70.
MRESULT CalOverlap(MRECT* pFirst, MRECT* pSecond, MInt32 lWidth, MInt32 lHeight,
                   const MInt32* pOffset) {
  KV_CHECK(pFirst != nullptr && pSecond != nullptr && pOffset != nullptr, MERR_INVALID_PARAM);
  const MInt64 dx = pOffset[0], dy = pOffset[1], w = lWidth, h = lHeight;
  // An offset equal to the full size is accepted and yields empty rectangles. A negative width or
  // height cannot satisfy both bounds, so it is refused here too. The 64-bit copies make negating
  // the lowest 32-bit value harmless.
  KV_CHECK(dx <= w && dx >= -w && dy <= h && dy >= -h, MERR_INVALID_PARAM);
  if (dx <= 0) {
    pFirst->left = 0;
    pFirst->right = (MInt32)(w + dx);
    pSecond->left = (MInt32)-dx;
    pSecond->right = lWidth;
  } else {
    pFirst->left = (MInt32)dx;
    pFirst->right = lWidth;
    pSecond->left = 0;
    pSecond->right = (MInt32)(w - dx);
  }
  if (dy <= 0) {
    pFirst->top = 0;
    pFirst->bottom = (MInt32)(h + dy);
    pSecond->top = (MInt32)-dy;
    pSecond->bottom = lHeight;
  } else {
    pFirst->top = (MInt32)dy;
    pFirst->bottom = lHeight;
    pSecond->top = 0;
    pSecond->bottom = (MInt32)(h - dy);
  }
  return MOK;
}

MInt32 CalColorDiffMapBW_Pt_2threshold_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                           MUInt8* pMap, MInt32 lPitch, MInt32 dx, MInt32 dy,
                                           MUInt8 threshold) {
  if (pA == nullptr) return 0;
  MRECT first, second;
  const MInt32 offset[2] = {dx, dy};
  // The overlap is worked out from A's size alone; that B has the same size is checked later, in
  // check_color.
  if (pA->width < 0 || pA->height < 0 ||
      CalOverlap(&first, &second, pA->width, pA->height, offset) != MOK) {
    // Nothing overlaps: an empty comparison clears the map and gives 0.
    first = {0, 0, 0, 0};
    second = first;
  }
  return CalColorDiffMapBW_2threshold_OAP(pA, pB, pMap, lPitch, &first, &second, threshold);
}

OKELVORY_LUMAOFFSETPAIR CalColorDiffMapBW_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                              MUInt8* pMap, MInt32 lPitch, const MRECT* pRectA,
                                              const MRECT* pRectB, MUInt8 threshold) {
  const OKELVORY_LUMAOFFSETPAIR none = {0, 0};
  Road road;
  MInt32 W = 0, H = 0;
  if (!check_color(pA, pB, pMap, lPitch, pRectA, pRectB, &road, &W, &H)) return none;
  clear_map(pMap, lPitch, pB);
  // An empty rectangle has nothing to average, so the cleared map and a zero pair are the result.
  if (W == 0 || H == 0) return none;
  if (road == kPlanar)
    return bw_offsets<PlanarChroma>(pA, pB, pMap, lPitch, *pRectA, *pRectB, W, H, threshold);
  if (road == kSemi)
    return bw_offsets<SemiChroma>(pA, pB, pMap, lPitch, *pRectA, *pRectB, W, H, threshold);
  return none;
}

OKELVORY_LUMAOFFSETPAIR CalColorDiffMapBW_Pt_OAP(const OSVL_OFFSCREEN* pA,
                                                 const OSVL_OFFSCREEN* pB, MUInt8* pMap,
                                                 MInt32 lPitch, MInt32 dx, MInt32 dy,
                                                 MUInt8 threshold) {
  // Failure here is told apart from a zero offset by this marker pair, and the map is left
  // untouched, whereas CalColorDiffMapBW_Pt_2threshold_OAP clears it when nothing overlaps.
  const OKELVORY_LUMAOFFSETPAIR none = {OKELVORY_NO_OVERLAP, OKELVORY_NO_OVERLAP};
  if (pB == nullptr || pB->width < 0 || pB->height < 0) return none;
  const MInt64 w = pB->width, h = pB->height;
  // s and t span the second frame, f and g the same span moved by the offset into the first.
  // Whatever is cut from one is cut from the other: w = 100, dx = 30 turns f = 30..130 into
  // 30..100 and s into 0..70.
  MInt64 s0 = 0, s1 = w, f0 = dx, f1 = w + dx;
  MInt64 t0 = 0, t1 = h, g0 = dy, g1 = h + dy;
  if (dx >= 1 && f1 > w) {
    s1 -= f1 - w;
    f1 = w;
  }
  if (dx <= 0 && f0 < 0) {
    s0 -= f0;
    f0 = 0;
  }
  if (dy >= 1 && g1 > h) {
    t1 -= g1 - h;
    g1 = h;
  }
  if (dy <= 0 && g0 < 0) {
    t0 -= g0;
    g0 = 0;
  }
  // Offsets past the frame show up as a reversed or empty span: w = 100, dx = 150 leaves f0 = 150
  // and f1 = 100.
  if (!(f0 < f1 && g0 < g1)) return none;
  const MRECT first = {(MInt32)f0, (MInt32)g0, (MInt32)f1, (MInt32)g1};
  const MRECT second = {(MInt32)s0, (MInt32)t0, (MInt32)s1, (MInt32)t1};
  Road road;
  MInt32 W = 0, H = 0;
  // CalColorDiffMapBW_OAP repeats this check, but would answer a failure with {0, 0}; testing
  // first makes bad arguments return the marker pair.
  if (!check_color(pA, pB, pMap, lPitch, &first, &second, &road, &W, &H)) return none;
  return CalColorDiffMapBW_OAP(pA, pB, pMap, lPitch, &first, &second, threshold);
}

MInt32 CalColorDiffMap_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB, MUInt8* pMap,
                           MInt32 lPitch, const MRECT* pRectA, const MRECT* pRectB,
                           MUInt8 threshold, MInt32 lOffset) {
  Road road;
  MInt32 W = 0, H = 0;
  // lOffset comes back unchanged on success and failure alike, so the result does not tell whether
  // the map was written.
  if (!check_color(pA, pB, pMap, lPitch, pRectA, pRectB, &road, &W, &H)) return lOffset;
  clear_map(pMap, lPitch, pB);
  if (road == kPlanar)
    offset_map<PlanarChroma>(pA, pB, pMap, lPitch, *pRectA, *pRectB, W, H, threshold, lOffset);
  else if (road == kSemi)
    offset_map<SemiChroma>(pA, pB, pMap, lPitch, *pRectA, *pRectB, W, H, threshold, lOffset);
  return lOffset;
}

MRESULT CalColorDiffMapBW_AdaptiveThre_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                           MUInt8* pMap, MInt32 lPitch, const MRECT* pRectA,
                                           const MRECT* pRectB, const MRECT* pMapRect,
                                           MHandle hMemMgr) {
  Road road;
  MInt32 W = 0, H = 0;
  KV_CHECK(check_color(pA, pB, pMap, lPitch, pRectA, pRectB, &road, &W, &H), MERR_INVALID_PARAM);
  // pMapRect places the result on the semi-planar road alone; the planar road ignores it and draws
  // at pRectB. Its left edge may run up to the pitch rather than the frame width.
  if (road == kSemi)
    KV_CHECK(corner_inside(pMapRect, W, H, lPitch, pB->height), MERR_INVALID_PARAM);
  clear_map(pMap, lPitch, pB);
  double* work = (double*)MMemAlloc(hMemMgr, 256 * sizeof(double));
  MUInt32* hist = (MUInt32*)MMemAlloc(hMemMgr, 3 * 256 * sizeof(MUInt32));
  // Either allocation may have failed, so whichever succeeded is released. The map has already
  // been cleared by then.
  if (work == nullptr || hist == nullptr) {
    if (work) MMemFree(hMemMgr, work);
    if (hist) MMemFree(hMemMgr, hist);
    return MERR_NO_MEMORY;
  }
  MMemSet(work, 0, 256 * sizeof(double));
  MMemSet(hist, 0, 3 * 256 * sizeof(MUInt32));
  // The last argument is the chroma floor, 10 for planar and 3 for semi-planar. A format on
  // neither road skips both calls and returns MOK with a cleared map.
  if (road == kPlanar)
    adaptive<PlanarChroma>(pA, pB, pMap, lPitch, *pRectA, *pRectB, *pRectB, W, H, hist, work, 10);
  else if (road == kSemi)
    adaptive<SemiChroma>(pA, pB, pMap, lPitch, *pRectA, *pRectB, *pMapRect, W, H, hist, work, 3);
  MMemFree(hMemMgr, hist);
  MMemFree(hMemMgr, work);
  return MOK;
}

// For each bin t, pWork[t] becomes the standard deviation of bins t..n-1; the result is the
// largest deviation itself, truncated, not the bin where it occurs. Ten counts at 0 and ten at 20
// give mean 10 and variance 200 - 100 = 100, so 10 is returned. pWork needs room for n doubles.
MUInt8 GetBestThreshold(const MUInt32* pHistogram, double* pWork, MInt32 n) {
  if (pHistogram == nullptr || pWork == nullptr || n < 1 || n > 256) return 0;
  for (MInt32 i = 0; i < n; ++i) pWork[i] = 0.0;
  // Tail sums from the top bin down; integer sums are exact, so the running
  // form equals summing each tail afresh.
  MUInt64 S0 = pHistogram[n - 1], S1 = (MUInt64)(n - 1) * pHistogram[n - 1],
          S2 = (MUInt64)(n - 1) * (MUInt64)(n - 1) * pHistogram[n - 1];
  for (MInt32 t = n - 2; t >= 0; --t) {
    const MUInt64 h = pHistogram[t];
    S0 += h;
    S1 += (MUInt64)t * h;
    S2 += (MUInt64)t * (MUInt64)t * h;
    // An empty tail divides by 1 instead of 0 and so gets deviation 0.
    const double s0 = S0 == 0 ? 1.0 : (double)S0;
    const double mean = (double)S1 / s0;
    const double var = (double)S2 / s0 - mean * mean;
    // Rounding can leave the variance slightly below 0, where sqrt would give NaN and upset the
    // comparisons that follow.
    pWork[t] = var > 0 ? std::sqrt(var) : 0.0;
  }
  MInt32 best = 0;
  for (MInt32 i = 1; i < n; ++i)
    if (pWork[i] > pWork[best]) best = i;
  // Values in 0..255 cannot deviate by more than 127.5, so the mask does not alter the result.
  return (MUInt8)((MUInt32)pWork[best] & 0xFF);
}

MRESULT CompensateBrightness(OSVL_OFFSCREEN* pImage, MInt32 lOffset) {
  KV_CHECK(pImage != nullptr, MERR_INVALID_PARAM);
  const MUInt32 f = pImage->format;
  KV_CHECK(f == 0x604 || f == 0x801 || f == 0x802 || f == 0x701 || f == 0x601 || f == 0x603,
           MERR_INVALID_PARAM);
  // A zero offset succeeds before the plane, size and pitch are looked at.
  if (lOffset == 0) return MOK;
  KV_CHECK(pImage->plane[0] != nullptr && kv_valid_size(pImage->width, pImage->height),
           MERR_INVALID_PARAM);
  KV_CHECK(pImage->pitch[0] >= pImage->width &&
               (MInt64)pImage->pitch[0] * pImage->height <= 0x7FFFFFFF,
           MERR_INVALID_PARAM);
  // Any offset beyond +-255 saturates every byte the same way.
  const MInt32 off = lOffset > 255 ? 255 : lOffset < -255 ? -255 : lOffset;
  // The clamping is done once per byte value, not per pixel: with off = 20, 250 becomes 270 and is
  // stored as 255.
  MUInt8 lut[256];
  for (MInt32 v = 0; v < 256; ++v) {
    const MInt32 y = v + off;
    lut[v] = (MUInt8)(y < 0 ? 0 : y > 255 ? 255 : y);
  }
  for (MInt32 r = 0; r < pImage->height; ++r) {
    MUInt8* row = pImage->plane[0] + (MInt64)r * pImage->pitch[0];
    // Touches the first width bytes of a row in plane 0; row padding and the other planes keep
    // their values.
    for (MInt32 c = 0; c < pImage->width; ++c) row[c] = lut[row[c]];
  }
  return MOK;
}

// Reads the map as lWidth x lHeight bytes without gaps, so padded rows need the pitch as lWidth.
// The mean is that of the non-zero values before they become 255; a second call on the same map
// therefore returns 255 if anything is marked.
MUInt32 BinalizeDiff(MUInt8* pMap, MUInt32 lWidth, MUInt32 lHeight) {
  MUInt32 count_all = 0;
  if (pMap == nullptr || !kv_mul_u32(lWidth, lHeight, &count_all)) return 0;
  MUInt64 sum = 0, count = 0;
  for (MUInt32 i = 0; i < count_all; ++i) {
    if (pMap[i] != 0) {
      sum += pMap[i];
      ++count;
      pMap[i] = 255;
    }
  }
  return count == 0 ? 0 : (MUInt32)(sum / count);
}

MUInt32 GetAvgDiffValue(const MUInt8* pValues, const MUInt8* pMask, MUInt32 lWidth,
                        MUInt32 lHeight) {
  MUInt32 count_all = 0;
  if (pValues == nullptr || pMask == nullptr || !kv_mul_u32(lWidth, lHeight, &count_all)) return 0;
  MUInt64 sum = 0, count = 0;
  for (MUInt32 i = 0; i < count_all; ++i) {
    // A zero value is left out of the mean even where the mask is set, so unchanged pixels do not
    // lower it.
    if (pValues[i] != 0 && pMask[i] != 0) {
      sum += pValues[i];
      ++count;
    }
  }
  if (count == 0) return 0;
  // Truncates twice, first the mean and then two thirds of it: sum 200 over 3 pixels gives 66,
  // then 44.
  const MUInt32 mean = (MUInt32)(sum / count);
  return (MUInt32)((MUInt64)mean * 2 / 3);
}

}  // extern "C"
