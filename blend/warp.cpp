// Mesh warp of a frame into the reference geometry: the line samplers, the
// band warp of the blend driver, its plain-copy fallback, and the two
// whole-image warps.
//
// Fixed point: node offsets in 1/256 pixel; accumulators of a run in
// 2^-(2 x cell shift) pixel (2^-16 in the full-size warp), turned into
// 1/16 pixel by the sampler shift; luma weights are 1/16 pixel, so a sample
// is (16 x T + fy x (B - T)) >> 8 with T, B the row mixes, truncated.
// Chroma is the nearest sample.  Within a run the offset is linear in the
// column, so one mesh interpolation per cell segment and one addition per
// output serve every pixel.
//
// Borders: every sample position is clamped into the plane (the fraction is
// kept, so a position left of the frame still mixes columns 0 and 1), and a
// tap past the last column or row repeats it.  Inside the record's valid
// rectangle positions need no clamp, so there this is the plain bilinear
// sample; elsewhere a zero offset still gives back the frame exactly, and no
// accumulator value, however wrong, reads outside the plane.  The valid
// rectangle is therefore taken but not needed.  Accumulators advance with
// wrapping 32-bit additions; the accepted meshes keep them in range
// (warp_internal.h).
#include <stddef.h>

#include "blend/warp_internal.h"
#include "blend/warp_rows.h"
#include "okelvory_image.h"
#include "platform/mmem.h"

using namespace kv_blend;

namespace {

inline MInt32 Clamp(MInt32 v, MInt32 lo, MInt32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline MInt32 Min(MInt32 a, MInt32 b) { return a < b ? a : b; }
inline MInt32 Max(MInt32 a, MInt32 b) { return a > b ? a : b; }

// Wrapping 32-bit arithmetic, defined for every input.
inline MInt32 WAdd(MInt32 a, MInt32 b) { return (MInt32)((MUInt32)a + (MUInt32)b); }
inline MInt32 WSub(MInt32 a, MInt32 b) { return (MInt32)((MUInt32)a - (MUInt32)b); }
inline MInt32 WMul(MInt32 a, MInt32 k) { return (MInt32)((MUInt32)a * (MUInt32)k); }

// 16 x c - (acc >> s): a sample coordinate in 1/16 pixel.
inline MInt32 Pos16(MInt32 c, MInt32 acc, MInt32 s) { return WSub(WMul(c, 16), acc >> s); }

enum ChromaKind { kNV12, kI420, kI422 };

// Bilinear tap pair of one output: p, q point at column X of rows Y, Y + 1.
inline MUInt8 Bilinear(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy) {
  const MInt32 t = 16 * p[0] + fx * (p[1] - p[0]);
  const MInt32 b = 16 * q[0] + fx * (q[1] - q[0]);
  return (MUInt8)((16 * t + fy * (b - t)) >> 8);
}

// The chroma plane(s) one line samples: one interleaved plane, or the two
// planar ones, which share every position.
struct ChromaPlanes {
  int n;
  const MUInt8* plane[2];
  MInt32 pitch[2];
  MUInt8* out[2];
};

// Nearest-sample chroma line, one output per two columns (see header).
template <ChromaKind K>
void ChromaLine(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY, MInt32 stepX, MInt32 stepY,
                MInt32 x0, MInt32 y, MInt32 x1, const ChromaPlanes& cp, MInt32 s,
                const MRECT* valid) {
  (void)valid;  // positions are clamped into the plane everywhere (see top)
  if (w < 2 || h < (K == kI422 ? 1 : 2) || s < 0 || s > 27 || x1 <= x0) return;
  for (int k = 0; k < cp.n; ++k)
    if (!cp.plane[k] || !cp.out[k] || cp.pitch[k] < (K == kNV12 ? 2 * (w / 2) : w / 2)) return;
  // The last luma column and row that have a chroma sample of their own.
  const MInt32 yMax = K == kI422 ? h - 1 : 2 * (h / 2) - 1;
  const MInt32 xMax = w - 2;
  const MInt32 sh = s + 4;
  const MInt32 stepX2 = WMul(stepX, 2), stepY2 = WMul(stepY, 2);
  MInt32 ax = accX, ay = accY;
  // An odd start shares its pair with the column before: sample from the
  // next even column with the accumulators of x0, one slot further on.
  const MInt32 xs = (x0 & 1) ? x0 + 1 : x0;
  if (K == kNV12) {
    const MUInt8* plane = cp.plane[0];
    const MInt32 pitch = cp.pitch[0];
    MUInt8* out = cp.out[0];
    for (MInt32 x = xs; x < x1; x += 2) {
      const MInt32 X = Clamp(WSub(x, ax >> sh), 0, xMax);
      const MInt32 Y = Clamp(WSub(y, ay >> sh), 0, yMax);
      const MUInt8* src = plane + (ptrdiff_t)(Y >> 1) * pitch + (X & ~1);
      out[x - x0] = src[0];
      out[x - x0 + 1] = src[1];
      ax = WAdd(ax, stepX2);
      ay = WAdd(ay, stepY2);
    }
  } else {
    for (MInt32 x = xs; x < x1; x += 2) {
      const MInt32 X = Clamp(WSub(x, ax >> sh), 0, xMax);
      const MInt32 Y = Clamp(WSub(y, ay >> sh), 0, yMax);
      const ptrdiff_t row = K == kI420 ? (Y >> 1) : Y;
      const MInt32 slot = (x >> 1) - (x0 >> 1);
      for (int k = 0; k < cp.n; ++k) cp.out[k][slot] = cp.plane[k][row * cp.pitch[k] + (X >> 1)];
      ax = WAdd(ax, stepX2);
      ay = WAdd(ay, stepY2);
    }
  }
  if (xs >= x1) return;
  for (int k = 0; k < cp.n; ++k) {
    MUInt8* out = cp.out[k];
    if (x0 & 1) {
      // The skipped slot takes its component from the first sampled pair:
      // interleaved, the V byte of that pair (2 bytes on), never its U byte.
      if (K == kNV12)
        out[0] = out[2];
      else
        out[0] = out[1];
    }
    if ((x1 & 1) && x1 >= 3) {
      // The last pair is only half inside: interleaved, its V byte repeats
      // the pair before it (its U byte stays); planar, the whole sample does.
      if (K == kNV12) {
        out[x1 - x0] = out[x1 - 2 - x0];
      } else {
        const MInt32 last = (x1 >> 1) - (x0 >> 1);
        out[last] = out[last - 1];
      }
    }
  }
}

inline ChromaPlanes OnePlane(const MUInt8* plane, MInt32 pitch, MUInt8* out) {
  ChromaPlanes cp;
  cp.n = 1;
  cp.plane[0] = plane;
  cp.pitch[0] = pitch;
  cp.out[0] = out;
  cp.plane[1] = nullptr;
  cp.pitch[1] = 0;
  cp.out[1] = nullptr;
  return cp;
}

// One segment's accumulators: the mesh cell's nodes interpolated at
// (fx, fy), in 2^-(2c) pixel before the final shift.
struct Acc {
  MInt32 ax, ay, sx, sy;
};

// hScale multiplies the horizontal terms (2^e at working scale: fx counts
// working pixels while a step counts full-size ones); shift 2e brings the
// values to working pixels.
inline Acc Interpolate(const OKELVORY_BLOCKOFFSET* r, int64_t i, MInt32 fx, MInt32 fy,
                       MInt32 cellShift, MInt32 hScale, MInt32 shift) {
  const int64_t cols = r->lCols;
  const int64_t cell = int64_t(1) << cellShift;
  auto one = [&](const MInt32* off, const MInt32* step, MInt32* acc, MInt32* st) {
    const int64_t a = off[i], da = (int64_t)step[i] * hScale;
    const int64_t b = off[i + cols], db = (int64_t)step[i + cols] * hScale;
    const int64_t top = a + fx * da;
    const int64_t bottom = b + fx * db;
    *acc = (MInt32)((top * cell + fy * (bottom - top)) >> shift);
    *st = (MInt32)((da * cell + fy * (db - da)) >> shift);
  };
  Acc out;
  one(r->pGridX, r->pGridDX, &out.ax, &out.sx);
  one(r->pGridY, r->pGridDY, &out.ay, &out.sy);
  return out;
}

// Output rows of one reference row: luma and, when this row carries
// chroma, the chroma row(s); all point at column 0 of their rows.
struct RowOut {
  MUInt8* y;
  MUInt8* c1;
  MUInt8* c2;
};

// Warps columns [x0, x1) of reference row y of the frame (full-size mesh).
// Chroma stops at the last whole pair of the frame, so an odd frame width
// never writes a chroma slot that the image does not have.
void WarpRow(const OKELVORY_BLOCKOFFSET* r, const OSVL_OFFSCREEN* f, Layout l, MInt32 y, MInt32 x0,
             MInt32 x1, const RowOut& o) {
  const MInt32 u = y + kHalfCell;
  const MInt32 cy = u >> kGridShift;
  const MInt32 fy = u - cy * 256;
  const MInt32 chromaEnd = Min(x1, 2 * (f->width / 2));
  for (MInt32 x = x0; x < x1;) {
    const MInt32 ux = x + kHalfCell;
    const MInt32 cx = ux >> kGridShift;
    const MInt32 fx = ux - cx * 256;
    const MInt32 e = Min(cx * 256 + kHalfCell, x1);
    const Acc a = Interpolate(r, (int64_t)cy * r->lCols + cx, fx, fy, kGridShift, 1, 0);
    OKELVORY_BlendingImageGray_Line_256_x(f->width, f->height, a.ax, a.ay, a.sx, a.sy, x, y, e,
                                          f->pitch[0], f->plane[0], o.y + x, kSampleShift,
                                          &r->rcValid);
    const MInt32 ce = Min(e, chromaEnd);
    if (o.c1 && x < ce) {
      if (l == kSemi) {
        ChromaLine<kNV12>(f->width, f->height, a.ax, a.ay, a.sx, a.sy, x, y, ce,
                          OnePlane(f->plane[1], f->pitch[1], o.c1 + x), kSampleShift, &r->rcValid);
      } else {
        ChromaPlanes cp;
        cp.n = 2;
        for (int k = 0; k < 2; ++k) {
          cp.plane[k] = f->plane[k + 1];
          cp.pitch[k] = f->pitch[k + 1];
          cp.out[k] = (k == 0 ? o.c1 : o.c2) + (x >> 1);
        }
        if (l == kP420)
          ChromaLine<kI420>(f->width, f->height, a.ax, a.ay, a.sx, a.sy, x, y, ce, cp,
                            kSampleShift, &r->rcValid);
        else
          ChromaLine<kI422>(f->width, f->height, a.ax, a.ay, a.sx, a.sy, x, y, ce, cp,
                            kSampleShift, &r->rcValid);
      }
    }
    x = e;
  }
}

// Does reference row y carry chroma, and which chroma row of a plane of the
// given image height: 4:2:0 only even rows that have a chroma row.
inline bool RowHasChroma(Layout l, MInt32 y, MInt32 h) {
  return l == kP422 || ((y & 1) == 0 && (y >> 1) < h / 2);
}

// Rows of the band for reference rows [y0, y1) after clipping to [ys, ye):
// the band must hold luma row ye - 1 - y0 and the chroma row of the last
// chroma-carrying row.
bool BandHolds(const OSVL_OFFSCREEN* band, Layout l, MInt32 y0, MInt32 ys, MInt32 ye) {
  if ((int64_t)ye - y0 > band->height) return false;
  if (l == kP422) return true;
  const MInt32 lastEven = ((ye - 1) & 1) ? ye - 2 : ye - 1;
  if (lastEven < ys) return true;
  return ((int64_t)lastEven - y0) / 2 < band->height / 2;
}

// Common checks of the band entries.  Returns MOK to go on with the
// clipped rectangle, a code to return otherwise (*done = true).
MRESULT CheckBand(const OSVL_OFFSCREEN* frame, const OSVL_OFFSCREEN* band, Layout* l, MInt32* x0,
                  MInt32 y0, MInt32* x1, MInt32* ys, MInt32* ye, bool* done) {
  *done = true;
  if (!frame || !band) return MERR_INVALID_PARAM;
  *l = LayoutOf(frame->format);
  if (*l == kNone) return MOK;  // not a blended format: nothing to do
  if (!ImageOk(frame, *l) || band->format != frame->format || !ImageOk(band, *l))
    return MERR_INVALID_PARAM;
  *x0 = Max(*x0, 0);
  *x1 = Min(Min(*x1, frame->width), band->width);
  *ys = Max(y0, 0);
  *ye = Min(*ye, frame->height);
  if (*x1 <= *x0 || *ye <= *ys) return MOK;
  if (!BandHolds(band, *l, y0, *ys, *ye)) return MERR_INVALID_PARAM;
  *done = false;
  return MOK;
}

inline RowOut BandRow(const OSVL_OFFSCREEN* band, Layout l, MInt32 y, MInt32 y0, bool chroma) {
  RowOut o;
  const ptrdiff_t r = y - y0;
  o.y = band->plane[0] + r * band->pitch[0];
  o.c1 = o.c2 = nullptr;
  if (chroma) {
    const ptrdiff_t cr = l == kP422 ? r : r >> 1;
    o.c1 = band->plane[1] + cr * band->pitch[1];
    if (l != kSemi) o.c2 = band->plane[2] + cr * band->pitch[2];
  }
  return o;
}

}  // namespace

extern "C" {

void OKELVORY_BlendingImageGray_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                           MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                           MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                           MUInt8* out, MInt32 s, const MRECT* valid) {
  (void)valid;  // positions are clamped into the plane everywhere (see top)
  if (!plane || !out || w < 1 || h < 1 || pitch < w || s < 0 || s > 27 || x1 <= x0) return;
  MInt32 ax = accX, ay = accY;
  MInt32 x = x0;
  MUInt8* o = out;
  const WarpGroups groups = warpGroupsKernel();
  // Taps of n outputs from column X of rows Y, Y + 1 (position clamped into
  // the plane, fraction kept); taps past the last column or row repeat it.
  auto taps = [&](MInt32 X16, MInt32 Y16, int n) {
    const MInt32 fx = X16 & 15, fy = Y16 & 15;
    const MInt32 X = Clamp(X16 >> 4, 0, w - 1), Y = Clamp(Y16 >> 4, 0, h - 1);
    const MUInt8* p = plane + (ptrdiff_t)Y * pitch;
    if (X + n < w && Y + 1 < h) {
      const MUInt8* q = p + pitch;
      for (int k = 0; k < n; ++k) o[k] = Bilinear(p + X + k, q + X + k, fx, fy);
    } else {
      const MUInt8* q = Y + 1 < h ? p + pitch : p;
      for (int k = 0; k < n; ++k) {
        const MInt32 c0 = Min(X + k, w - 1), c1 = Min(X + k + 1, w - 1);
        const MInt32 t = 16 * p[c0] + fx * (p[c1] - p[c0]);
        const MInt32 b = 16 * q[c0] + fx * (q[c1] - q[c0]);
        o[k] = (MUInt8)((16 * t + fy * (b - t)) >> 8);
      }
    }
    o += n;
  };
  const MInt32 groupEnd = x1 & ~3;
  while ((x & 3) && x < x1) {
    taps(Pos16(x, ax, s), Pos16(y, ay, s), 1);
    ax = WAdd(ax, stepX);
    ay = WAdd(ay, stepY);
    ++x;
  }
  const MInt32 stepX4 = WMul(stepX, 4), stepY4 = WMul(stepY, 4);
  while (x < groupEnd) {
    // Four pixels share the first one's position and weights: the groups
    // whose taps lie inside run through the vector kernel, the others here.
    const MInt32 done = groups(plane, pitch, w, h, x, y, ax, ay, stepX4, stepY4, s,
                               (groupEnd - x) >> 2, o);
    x += 4 * done;
    o += 4 * done;
    ax = WAdd(ax, WMul(stepX4, done));
    ay = WAdd(ay, WMul(stepY4, done));
    if (x >= groupEnd) break;
    taps(Pos16(x, ax, s), Pos16(y, ay, s), 4);
    x += 4;
    ax = WAdd(ax, stepX4);
    ay = WAdd(ay, stepY4);
  }
  while (x < x1) {
    taps(Pos16(x, ax, s), Pos16(y, ay, s), 1);
    ax = WAdd(ax, stepX);
    ay = WAdd(ay, stepY);
    ++x;
  }
}

void OKELVORY_BlendingImageNV12UV_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                             MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                             MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                             MUInt8* out, MInt32 s, const MRECT* valid) {
  if (!plane || !out) return;
  ChromaLine<kNV12>(w, h, accX, accY, stepX, stepY, x0, y, x1, OnePlane(plane, pitch, out), s,
                valid);
}

void OKELVORY_BlendingImageI420UV_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                             MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                             MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                             MUInt8* out, MInt32 s, const MRECT* valid) {
  if (!plane || !out) return;
  ChromaLine<kI420>(w, h, accX, accY, stepX, stepY, x0, y, x1, OnePlane(plane, pitch, out), s,
                valid);
}

void OKELVORY_BlendingImageI422HUV_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                              MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                              MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                              MUInt8* out, MInt32 s, const MRECT* valid) {
  if (!plane || !out) return;
  ChromaLine<kI422>(w, h, accX, accY, stepX, stepY, x0, y, x1, OnePlane(plane, pitch, out), s,
                valid);
}

void OMF_BlendingImage422_P_UV_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                          MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                          MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                          MUInt8* out, MInt32 s) {
  if (!plane || !out || w < 2 || h < 2 || pitch < w / 2 || s < 0 || s > 27 || x1 <= x0) return;
  MInt32 ax = accX, ay = accY;
  const MInt32 stepX2 = WMul(stepX, 2), stepY2 = WMul(stepY, 2);
  for (MInt32 x = x0; x < x1; x += 2) {
    const MInt32 X = Clamp(Pos16(x, ax, s) >> 4, 0, w - 2);
    const MInt32 Y = Clamp(Pos16(y, ay, s) >> 4, 0, h - 2);
    *out++ = plane[(ptrdiff_t)Y * pitch + X / 2];
    ax = WAdd(ax, stepX2);
    ay = WAdd(ay, stepY2);
  }
}

MRESULT OKELVORY_CropImage(const OSVL_OFFSCREEN* frame, OSVL_OFFSCREEN* band, MInt32 x0, MInt32 y0,
                           MInt32 x1, MInt32 y1) {
  Layout l;
  MInt32 ys, ye = y1;
  bool done;
  MRESULT rc = CheckBand(frame, band, &l, &x0, y0, &x1, &ys, &ye, &done);
  if (done) return rc;
  const MInt32 h = frame->height;
  const MInt32 pairEnd = 2 * (frame->width / 2);
  for (MInt32 y = ys; y < ye; ++y) {
    const RowOut o = BandRow(band, l, y, y0, RowHasChroma(l, y, h));
    MMemCpy(o.y + x0, frame->plane[0] + (ptrdiff_t)y * frame->pitch[0] + x0, (MUInt32)(x1 - x0));
    if (!o.c1) continue;
    const ptrdiff_t cr = l == kP422 ? y : (y >> 1);
    if (l == kSemi) {
      const MInt32 e = Min(x1, pairEnd);
      if (e > x0)
        MMemCpy(o.c1 + x0, frame->plane[1] + cr * frame->pitch[1] + x0, (MUInt32)(e - x0));
    } else {
      const MInt32 c0 = x0 >> 1;
      const MInt32 n = Min((x1 - x0) >> 1, frame->width / 2 - c0);
      if (n > 0) {
        MMemCpy(o.c1 + c0, frame->plane[1] + cr * frame->pitch[1] + c0, (MUInt32)n);
        MMemCpy(o.c2 + c0, frame->plane[2] + cr * frame->pitch[2] + c0, (MUInt32)n);
      }
    }
  }
  return MOK;
}

MRESULT OKELVORY_rotateBlend_Line(const OKELVORY_BLOCKOFFSET* record, const OSVL_OFFSCREEN* frame,
                                  OSVL_OFFSCREEN* band, MInt32 x0, MInt32 y0, MInt32 x1,
                                  MInt32 y1) {
  if (!record) return OKELVORY_CropImage(frame, band, x0, y0, x1, y1);
  Layout l;
  MInt32 ys, ye = y1;
  bool done;
  MRESULT rc = CheckBand(frame, band, &l, &x0, y0, &x1, &ys, &ye, &done);
  if (done) return rc;
  if (!RecordOk(record, frame->width, frame->height)) return MERR_INVALID_PARAM;
  for (MInt32 y = ys; y < ye; ++y)
    WarpRow(record, frame, l, y, x0, x1, BandRow(band, l, y, y0, RowHasChroma(l, y, frame->height)));
  return MOK;
}

MRESULT OKELVORY_RotateBlend_optimized_Whole(const OKELVORY_BLOCKOFFSET* record,
                                             const OSVL_OFFSCREEN* src, OSVL_OFFSCREEN* dst,
                                             MRECT* rect) {
  if (!record || !src || !dst || !rect) return MERR_INVALID_PARAM;
  rect->left &= ~7;
  rect->top &= ~7;
  rect->right &= ~7;
  rect->bottom &= ~7;
  const Layout l = LayoutOf(src->format);
  if (l == kNone) return MOK;
  if (!ImageOk(src, l) || !ImageOk(dst, l) || dst->format != src->format ||
      dst->width != src->width || dst->height != src->height ||
      !RecordOk(record, src->width, src->height))
    return MERR_INVALID_PARAM;
  // The warp reads rows around each written one: it cannot run in place.
  for (int k = 0; k < 3; ++k)
    if (src->plane[k] && src->plane[k] == dst->plane[k]) return MERR_INVALID_PARAM;
  const MInt32 x0 = Max(rect->left, 0), x1 = Min(rect->right, src->width);
  const MInt32 y0 = Max(rect->top, 0), y1 = Min(rect->bottom, src->height);
  for (MInt32 y = y0; y < y1; ++y) {
    RowOut o;
    o.y = dst->plane[0] + (ptrdiff_t)y * dst->pitch[0];
    o.c1 = o.c2 = nullptr;
    if (RowHasChroma(l, y, src->height)) {
      const ptrdiff_t cr = l == kP422 ? y : (y >> 1);
      o.c1 = dst->plane[1] + cr * dst->pitch[1];
      if (l != kSemi) o.c2 = dst->plane[2] + cr * dst->pitch[2];
    }
    WarpRow(record, src, l, y, x0, x1, o);
  }
  return MOK;
}

MRESULT OKELVORY_RotateBlend_optimized(const OKELVORY_ENGINE* engine,
                                       const OKELVORY_BLOCKOFFSET* record,
                                       const OSVL_OFFSCREEN* src, OSVL_OFFSCREEN* dst) {
  if (!engine || !record || !src || !dst) return MERR_INVALID_PARAM;
  if (src->format != 0x604) return MOK;
  const MInt32 e = engine->nScaleShift;
  if (e < 0 || e > 6 || engine->nScale != (1 << e)) return MERR_INVALID_PARAM;
  if (!Image444Ok(src) || !Image444Ok(dst) || dst->width != src->width ||
      dst->height != src->height)
    return MERR_INVALID_PARAM;
  for (int k = 0; k < 3; ++k)
    if (src->plane[k] == dst->plane[k]) return MERR_INVALID_PARAM;
  if (!RecordOk(record, engine->nWidth, engine->nHeight)) return MERR_INVALID_PARAM;
  const MInt32 c = kGridShift - e;        // cell shift at working scale
  const MInt32 half = kHalfCell >> e;     // half cell in working pixels
  const MInt32 W = src->width, H = src->height;
  // Every node the rows and columns reach must lie in the grid.
  if (((W - 1 + half) >> c) > record->lCols - 2 ||
      ((H - 1 + half) >> c) + 1 > record->lRows - 1)
    return MERR_INVALID_PARAM;
  MRECT v;
  OKELVORY_ScaleRect(engine, &record->rcValid, &v, engine->nScale);
  v.left = (v.left + 3) & ~3;
  v.top = (v.top + 3) & ~3;
  v.right &= ~3;
  v.bottom &= ~3;
  const MInt32 cell = 1 << c;
  for (MInt32 y = 0; y < H; ++y) {
    const MInt32 u = y + half;
    const MInt32 cy = u >> c;
    const MInt32 fy = u - cy * cell;
    for (MInt32 x = 0; x < W;) {
      const MInt32 ux = x + half;
      const MInt32 cx = ux >> c;
      const MInt32 fx = ux - cx * cell;
      const MInt32 end = Min(cx * cell + half, W);
      // A step is the offset change over one full-size cell, 2^c working
      // pixels, while fx counts working pixels: the horizontal terms take
      // the factor 2^e, so the result matches the reduced full-size warp.
      const Acc a = Interpolate(record, (int64_t)cy * record->lCols + cx, fx, fy, c, 1 << e,
                                2 * e);
      for (int k = 0; k < 3; ++k)
        OKELVORY_BlendingImageGray_Line_256_x(W, H, a.ax, a.ay, a.sx, a.sy, x, y, end,
                                              src->pitch[k], src->plane[k],
                                              dst->plane[k] + (ptrdiff_t)y * dst->pitch[k] + x,
                                              2 * c - 4, &v);
      x = end;
    }
  }
  return MOK;
}

}  // extern "C"
