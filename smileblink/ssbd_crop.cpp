// Axis-aligned grey crops (orientation codes 1 to 4) of the smile and blink
// library.
//
// Sampling in 16.16 picture coordinates, computed in 64 bits so that
// pictures of 32768 pixels and more do not wrap.  The bilinear blend
// follows the system's rounding: top = ((L00 << 16) + fx (L10 - L00)) >> 16,
// the same on the next row, then the vertical blend of the two; a sample
// whose right or lower neighbour lies past the rectangle's far edge takes
// its own pixel.  Reads are clamped to the picture, which changes a value
// only where a rectangle reaches past the picture's last column or row.
#include <stddef.h>
#include <stdint.h>

#include "ossbd_crop.h"
#include "smileblink/ssbd_crop_rows.h"
#include "smileblink/ssbd_pixel_readers.h"

namespace ossbd {

namespace {

struct Picture {
  const MUInt8* base;
  ptrdiff_t pitch;
  MInt32 width, height;
  const MUInt8* Row(MInt32 r) const { return base + static_cast<ptrdiff_t>(r) * pitch; }
  // kClamp false: the caller has proven every read inside the picture.
  template <bool kClamp>
  MInt32 ClampX(int64_t c) const {
    return !kClamp ? static_cast<MInt32>(c) : c < 0 ? 0 : (c >= width ? width - 1 : static_cast<MInt32>(c));
  }
  template <bool kClamp>
  MInt32 ClampY(int64_t r) const {
    return !kClamp ? static_cast<MInt32>(r) : r < 0 ? 0 : (r >= height ? height - 1 : static_cast<MInt32>(r));
  }
};

// floor(v / 65536), without shifting a negative value; positions of the
// unclamped path are never negative.
template <bool kClamp>
inline int64_t FloorQ16(int64_t v) {
  return !kClamp || v >= 0 ? v >> 16 : -((-v + 65535) >> 16);
}

inline int Blend(int a, int b, int f) { return ((a << 16) + f * (b - a)) >> 16; }

template <class Fmt, bool kRgb = Fmt::kRgb>
struct Sampler;

template <class Fmt>
struct Sampler<Fmt, false> {
  static int Pixel(const Picture& p, MInt32 c, MInt32 r) { return Fmt::L(p.Row(r), c); }
  template <bool kClamp>
  static int At(const Picture& p, int64_t X, int64_t Y, int64_t xEnd, int64_t yEnd) {
    const int64_t ix = FloorQ16<kClamp>(X), iy = FloorQ16<kClamp>(Y);
    const int fx = static_cast<int>(X - ix * 65536), fy = static_cast<int>(Y - iy * 65536);
    const MInt32 c0 = p.ClampX<kClamp>(ix), r0 = p.ClampY<kClamp>(iy);
    if (iy + 1 > yEnd || ix + 1 > xEnd) return Pixel(p, c0, r0);
    const MInt32 c1 = p.ClampX<kClamp>(ix + 1), r1 = p.ClampY<kClamp>(iy + 1);
    const int top = Blend(Pixel(p, c0, r0), Pixel(p, c1, r0), fx);
    const int bottom = Blend(Pixel(p, c0, r1), Pixel(p, c1, r1), fx);
    return Blend(top, bottom, fy);
  }
};

template <class Fmt>
struct Sampler<Fmt, true> {
  template <bool kClamp>
  static int At(const Picture& p, int64_t X, int64_t Y, int64_t xEnd, int64_t yEnd) {
    const int64_t ix = FloorQ16<kClamp>(X), iy = FloorQ16<kClamp>(Y);
    const int fx = static_cast<int>(X - ix * 65536), fy = static_cast<int>(Y - iy * 65536);
    const MInt32 c0 = p.ClampX<kClamp>(ix), r0 = p.ClampY<kClamp>(iy);
    int r00, g00, b00;
    Fmt::Rgb(p.Row(r0), c0, &r00, &g00, &b00);
    if (iy + 1 > yEnd || ix + 1 > xEnd) return Fmt::Luma(r00, g00, b00);
    const MInt32 c1 = p.ClampX<kClamp>(ix + 1), r1 = p.ClampY<kClamp>(iy + 1);
    int r10, g10, b10, r01, g01, b01, r11, g11, b11;
    Fmt::Rgb(p.Row(r0), c1, &r10, &g10, &b10);
    Fmt::Rgb(p.Row(r1), c0, &r01, &g01, &b01);
    Fmt::Rgb(p.Row(r1), c1, &r11, &g11, &b11);
    const int r = Blend(Blend(r00, r10, fx), Blend(r01, r11, fx), fy);
    const int g = Blend(Blend(g00, g10, fx), Blend(g01, g11, fx), fy);
    const int b = Blend(Blend(b00, b10, fx), Blend(b01, b11, fx), fy);
    return Fmt::Luma(r, g, b);
  }
};

// The sampling plan of one call: position of destination (i, j) is
// (bx + i ax + j jx, by + i ay + j jy), in 16.16.
struct Plan {
  int64_t bx, by, ax, ay, jx, jy, xEnd, yEnd;
  bool flipRows, mirror;
  int64_t x0, y0;  // the rectangle's top-left corner
};

template <class Fmt, bool kClamp>
void Crop(ovImage* dst, const Picture& pic, const Plan& pl) {
  const MInt32 dw = dst->width, dh = dst->height;
  for (MInt32 j = 0; j < dh; ++j) {
    MUInt8* out = dst->imageData + static_cast<ptrdiff_t>(pl.flipRows ? dh - 1 - j : j) * dst->widthStep;
    int64_t X = pl.bx + j * pl.jx, Y = pl.by + j * pl.jy;
    if (pl.mirror) {
      for (MInt32 i = dw - 1; i >= 0; --i, X += pl.ax, Y += pl.ay)
        out[i] = static_cast<MUInt8>(Sampler<Fmt>::template At<kClamp>(pic, X, Y, pl.xEnd, pl.yEnd));
    } else {
      for (MInt32 i = 0; i < dw; ++i, X += pl.ax, Y += pl.ay)
        out[i] = static_cast<MUInt8>(Sampler<Fmt>::template At<kClamp>(pic, X, Y, pl.xEnd, pl.yEnd));
    }
  }
}

// Crops that are not turned (codes 1 and 4) of luma formats, separably:
// the column taps are worked out once per call, the horizontal blend of a
// picture row once per row it serves (it is an integer, kept exactly), and
// each output pixel is the vertical blend of two such rows; the same bytes
// as sampling each pixel.  A sample whose right neighbour lies past the
// rectangle keeps its pixel of the upper row, one whose lower neighbour
// does takes its own pixel: both as the sampler does.
template <class Fmt, bool kClamp>
void CropSeparable(ovImage* dst, const Picture& pic, const Plan& pl) {
  const MInt32 dw = dst->width, dh = dst->height;
  const CropRows kern = ssbdCropRows();
  // One-byte luma inside the picture: the pair kernel reads each pixel
  // with its right neighbour.
  constexpr bool kPairs = !kClamp && Fmt::kPairs;
  constexpr MInt32 kStrip = 256;
  MInt32 c0[kStrip], c1[kStrip];
  MUInt16 fx[kStrip];
  MInt16 rows[2][kStrip];
  MUInt8 line[kStrip];
  for (MInt32 k0 = 0; k0 < dw; k0 += kStrip) {
    const MInt32 n = dw - k0 < kStrip ? dw - k0 : kStrip;
    // Samples rise along the row, so the columns whose right neighbour lies
    // past the rectangle are the last ones: [inner, n).
    MInt32 inner = n;
    for (MInt32 k = 0; k < n; ++k) {
      const int64_t X = pl.bx + static_cast<int64_t>(k0 + k) * pl.ax;
      const int64_t ix = FloorQ16<kClamp>(X);
      c0[k] = pic.ClampX<kClamp>(ix);
      c1[k] = pic.ClampX<kClamp>(ix + 1);
      fx[k] = static_cast<MUInt16>(X - ix * 65536);
      if (ix + 1 > pl.xEnd && inner == n) inner = k;
    }
    MInt32 have[2] = {-1, -1};
    auto horizontal = [&](MInt32 r, MInt32 keep) -> const MInt16* {
      if (have[0] == r) return rows[0];
      if (have[1] == r) return rows[1];
      const int b = have[0] == keep ? 1 : 0;
      const MUInt8* row = pic.Row(r);
      MInt16* h = rows[b];
      MInt32 k = 0;
      if constexpr (kPairs) {
        kern.pairs(row, c0, fx, inner, h);
        k = inner;
      }
      for (; k < n; ++k) {
        const int p0 = Fmt::L(row, c0[k]);
        h[k] = static_cast<MInt16>(k >= inner ? p0 : Blend(p0, Fmt::L(row, c1[k]), fx[k]));
      }
      have[b] = r;
      return h;
    };
    for (MInt32 j = 0; j < dh; ++j) {
      MUInt8* out = dst->imageData + static_cast<ptrdiff_t>(pl.flipRows ? dh - 1 - j : j) * dst->widthStep;
      const int64_t Y = pl.by + static_cast<int64_t>(j) * pl.jy;
      const int64_t iy = FloorQ16<kClamp>(Y);
      const int fy = static_cast<int>(Y - iy * 65536);
      const MInt32 r0 = pic.ClampY<kClamp>(iy);
      MUInt8* dstRow = pl.mirror ? line : out + k0;
      if (iy + 1 > pl.yEnd) {
        const MUInt8* row = pic.Row(r0);
        for (MInt32 k = 0; k < n; ++k) dstRow[k] = static_cast<MUInt8>(Fmt::L(row, c0[k]));
      } else {
        const MInt32 r1 = pic.ClampY<kClamp>(iy + 1);
        const MInt16* top = horizontal(r0, r1);
        const MInt16* bottom = horizontal(r1, r0);
        kern.vertical(top, bottom, fy, inner, dstRow);
        for (MInt32 k = inner; k < n; ++k) dstRow[k] = static_cast<MUInt8>(top[k]);
      }
      // Mirrored: sample k goes to column dw - 1 - k.
      if (pl.mirror)
        for (MInt32 k = 0; k < n; ++k) out[dw - 1 - (k0 + k)] = line[k];
    }
  }
}

template <class Fmt>
bool Run(ovImage* dst, const OSVL_OFFSCREEN* src, const Plan& pl) {
  if (src->pitch[0] < Fmt::RowBytes(src->width)) return false;
  const Picture pic = {src->plane[0], src->pitch[0], src->width, src->height};
  // Every sample lies in [x, x + w] x [y, y + h] and reads at most one
  // column and row further inside that box: a box inside the picture needs
  // no clamping.
  const bool inside = pl.x0 >= 0 && pl.y0 >= 0 && pl.xEnd < pic.width && pl.yEnd < pic.height;
  if constexpr (!Fmt::kRgb) {
    if (pl.ay == 0 && pl.jx == 0) {
      if (inside)
        CropSeparable<Fmt, false>(dst, pic, pl);
      else
        CropSeparable<Fmt, true>(dst, pic, pl);
      return true;
    }
  }
  if (inside)
    Crop<Fmt, false>(dst, pic, pl);
  else
    Crop<Fmt, true>(dst, pic, pl);
  return true;
}

}  // namespace

MRESULT OSSBD_ovCvtSizeColor(ovImage* dst, MInt32 x, MInt32 y, MInt32 w, MInt32 h,
                             const OSVL_OFFSCREEN* src, MInt32 mirror, MInt32 code) {
  if (!dst || !dst->imageData || dst->width < 1 || dst->height < 1 || dst->widthStep < dst->width)
    return 0;
  if (!src || !src->plane[0] || src->width < 1 || src->height < 1) return 0;
  if (w < 1 || h < 1 || code < 1 || code > 4) return 0;
  const int64_t dw = dst->width, dh = dst->height;
  const int64_t x16 = static_cast<int64_t>(x) * 65536, y16 = static_cast<int64_t>(y) * 65536;
  Plan pl;
  pl.xEnd = static_cast<int64_t>(x) + w;
  pl.yEnd = static_cast<int64_t>(y) + h;
  pl.mirror = mirror != 0;
  pl.flipRows = code == 4;
  if (code == 1 || code == 4) {
    const int64_t sx = static_cast<int64_t>(w) * 65536 / dw, sy = static_cast<int64_t>(h) * 65536 / dh;
    pl = {x16, y16, sx, 0, 0, sy, pl.xEnd, pl.yEnd, pl.flipRows, pl.mirror, x, y};
  } else {
    const int64_t sx = static_cast<int64_t>(h) * 65536 / dw, sy = static_cast<int64_t>(w) * 65536 / dh;
    if (code == 2)
      pl = {x16, pl.yEnd * 65536, 0, -sx, sy, 0, pl.xEnd, pl.yEnd, false, pl.mirror, x, y};
    else
      pl = {pl.xEnd * 65536, y16, 0, sx, -sy, 0, pl.xEnd, pl.yEnd, false, pl.mirror, x, y};
  }
  switch (src->format) {
    case 0x101: Run<px::Rgb565<true>>(dst, src, pl); break;
    case 0x105: Run<px::Rgb565<false>>(dst, src, pl); break;
    case 0x201: Run<px::Bgr<3>>(dst, src, pl); break;
    case 0x302: Run<px::Bgr<4>>(dst, src, pl); break;
    case 0x501:
    case 0x502: Run<px::Byte<2, 0>>(dst, src, pl); break;
    case 0x503:
    case 0x504: Run<px::Byte<2, 1>>(dst, src, pl); break;
    case 0x601:
    case 0x603:
    case 0x605:
    case 0x701:
    case 0x801:
    case 0x802:
    case 0x803: Run<px::Byte<1, 0>>(dst, src, pl); break;
    case 0xB03: Run<px::Grouped8>(dst, src, pl); break;
    default: break;
  }
  return 0;
}

}  // namespace ossbd
