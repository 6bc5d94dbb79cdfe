// Test images, offset meshes and reference formulas shared by the warp, line
// blend and blend driver tests.  The references are written from the
// formulas with plain 64-bit arithmetic, one output at a time.
#ifndef KV_TESTS_BLEND_TEST_WARP_UTIL_H
#define KV_TESTS_BLEND_TEST_WARP_UTIL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "okelvory_blend.h"

namespace kvt {

// Floor division by 2^n of a signed 64-bit value.
inline int64_t FloorShift(int64_t v, int n) {
  const int64_t d = int64_t(1) << n;
  return v >= 0 ? v / d : -((-v + d - 1) / d);
}
inline int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// An image in one of the blended formats (or 0x604) over vectors of its own,
// with optional extra pitch; each plane is followed by guard bytes.
struct Image {
  OSVL_OFFSCREEN im{};
  std::vector<MUInt8> buf[3];
  static constexpr int kGuard = 64;

  Image() = default;
  Image(MUInt32 format, int w, int h, int extraPitch = 0) { Init(format, w, h, extraPitch); }
  Image(const Image& o) { *this = o; }
  Image& operator=(const Image& o) {
    if (this == &o) return *this;
    im = o.im;
    for (int k = 0; k < 3; ++k) {
      buf[k] = o.buf[k];
      im.plane[k] = buf[k].empty() ? nullptr : buf[k].data();
    }
    return *this;
  }

  static int Planes(MUInt32 f) { return (f == 0x801 || f == 0x802) ? 2 : 3; }
  // Row bytes and rows of plane k.
  static void Geometry(MUInt32 f, int w, int h, int k, int* rowBytes, int* rows) {
    if (k == 0) {
      *rowBytes = w;
      *rows = h;
      return;
    }
    switch (f) {
      case 0x801:
      case 0x802:
        *rowBytes = 2 * (w / 2);
        *rows = h / 2;
        break;
      case 0x601:
        *rowBytes = w / 2;
        *rows = h / 2;
        break;
      case 0x603:
        *rowBytes = w / 2;
        *rows = h;
        break;
      default:
        *rowBytes = w;
        *rows = h;
        break;
    }
  }
  int RowBytes(int k) const {
    int rb, r;
    Geometry(im.format, im.width, im.height, k, &rb, &r);
    return rb;
  }
  int Rows(int k) const {
    int rb, r;
    Geometry(im.format, im.width, im.height, k, &rb, &r);
    return r;
  }
  int PlaneCount() const { return Planes(im.format); }

  void Init(MUInt32 format, int w, int h, int extraPitch = 0) {
    im = OSVL_OFFSCREEN{};
    im.format = format;
    im.width = w;
    im.height = h;
    for (int k = 0; k < 3; ++k) buf[k].clear();
    for (int k = 0; k < Planes(format); ++k) {
      int rb, rows;
      Geometry(format, w, h, k, &rb, &rows);
      const int pitch = ((std::max(rb, 1) + 3) & ~3) + extraPitch;
      im.pitch[k] = pitch;
      buf[k].assign((size_t)pitch * std::max(rows, 1) + kGuard, 0xA5);
      im.plane[k] = buf[k].data();
    }
  }
  MUInt8* Row(int k, int r) { return im.plane[k] + (size_t)r * im.pitch[k]; }
  const MUInt8* Row(int k, int r) const { return im.plane[k] + (size_t)r * im.pitch[k]; }
  MUInt8& At(int k, int x, int r) { return Row(k, r)[x]; }

  void FillRandom(std::mt19937& g) {
    for (int k = 0; k < PlaneCount(); ++k)
      for (int r = 0; r < Rows(k); ++r)
        for (int x = 0; x < RowBytes(k); ++x) At(k, x, r) = (MUInt8)(g() & 0xFF);
  }
  // Smooth content: sums of slow waves, so bilinear resampling differs from
  // an exact evaluation by well under one level per 1/16 pixel.
  void FillSmooth(unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> ph(0, 6.28);
    for (int k = 0; k < PlaneCount(); ++k) {
      const double p1 = ph(g), p2 = ph(g);
      for (int r = 0; r < Rows(k); ++r)
        for (int x = 0; x < RowBytes(k); ++x)
          At(k, x, r) = (MUInt8)(128 + 60 * std::sin(x * 0.045 + p1) * std::cos(r * 0.037 + p2) +
                                 40 * std::sin((x + r) * 0.021 + p2));
    }
  }
  bool GuardsIntact() const {
    for (int k = 0; k < PlaneCount(); ++k) {
      const size_t n = buf[k].size();
      for (size_t i = n - kGuard; i < n; ++i)
        if (buf[k][i] != 0xA5) return false;
    }
    return true;
  }
  bool SamePixels(const Image& o) const {
    for (int k = 0; k < PlaneCount(); ++k)
      for (int r = 0; r < Rows(k); ++r)
        if (std::memcmp(Row(k, r), o.Row(k, r), RowBytes(k)) != 0) return false;
    return true;
  }
};

// An offset mesh for a full-size frame of w x h, four grids in one block.
struct Mesh {
  std::vector<MInt32> data;
  OKELVORY_BLOCKOFFSET rec{};

  Mesh(int w, int h) {
    rec.lShift = 8;
    rec.lSampleShift = 12;
    rec.lHalfCell = 128;
    rec.lHalfCellMask = 127;
    rec.lCols = (w + 255) / 256 + 2;
    rec.lRows = (h + 255) / 256 + 2;
    data.assign((size_t)4 * rec.lCols * rec.lRows, 0);
    Bind();
    rec.rcValid = MRECT{0, 0, w, h};
  }
  Mesh(const Mesh& o) : data(o.data), rec(o.rec) { Bind(); }
  void Bind() {
    const size_t n = (size_t)rec.lCols * rec.lRows;
    rec.pGridX = data.data();
    rec.pGridY = data.data() + n;
    rec.pGridDX = data.data() + 2 * n;
    rec.pGridDY = data.data() + 3 * n;
  }
  int Cols() const { return rec.lCols; }
  int Rows() const { return rec.lRows; }
  int Idx(int c, int r) const { return r * rec.lCols + c; }
  // Sets node offsets (1/256 pixel) from a function of the node, and the
  // steps as the whole-pixel difference to the next node in the row.
  template <class F>
  void SetOffsets(F&& f) {
    for (int r = 0; r < Rows(); ++r)
      for (int c = 0; c < Cols(); ++c) {
        MInt32 ox, oy;
        f(c, r, &ox, &oy);
        rec.pGridX[Idx(c, r)] = ox;
        rec.pGridY[Idx(c, r)] = oy;
      }
    for (int r = 0; r < Rows(); ++r)
      for (int c = 0; c + 1 < Cols(); ++c) {
        rec.pGridDX[Idx(c, r)] =
            (MInt32)FloorShift((int64_t)rec.pGridX[Idx(c + 1, r)] - rec.pGridX[Idx(c, r)], 8);
        rec.pGridDY[Idx(c, r)] =
            (MInt32)FloorShift((int64_t)rec.pGridY[Idx(c + 1, r)] - rec.pGridY[Idx(c, r)], 8);
      }
  }
  void Translate(int dx, int dy) {
    SetOffsets([&](int, int, MInt32* ox, MInt32* oy) {
      *ox = dx * 256;
      *oy = dy * 256;
    });
  }
  // A smooth random mesh: node offsets within +-amp pixels.
  void Random(unsigned seed, double amp) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-amp, amp);
    SetOffsets([&](int, int, MInt32* ox, MInt32* oy) {
      *ox = (MInt32)std::lround(u(g) * 256);
      *oy = (MInt32)std::lround(u(g) * 256);
    });
  }

  // Interpolated offset at reference pixel (x, y) of the full-size warp, in
  // 2^-16 pixel, as the pixel's own value (accumulated exactly).
  void AccAt(int x, int y, int64_t* ax, int64_t* ay) const {
    const int u = y + 128, cy = u >> 8, fy = u - cy * 256;
    const int ux = x + 128, cx = ux >> 8, fx = ux - cx * 256;
    const int i = Idx(cx, cy), j = Idx(cx, cy + 1);
    auto one = [&](const MInt32* off, const MInt32* st) {
      const int64_t top = (int64_t)off[i] + (int64_t)fx * st[i];
      const int64_t bot = (int64_t)off[j] + (int64_t)fx * st[j];
      return top * (256 - fy) + bot * fy;
    };
    *ax = one(rec.pGridX, rec.pGridDX);
    *ay = one(rec.pGridY, rec.pGridDY);
  }
};

// Luma bilinear tap with 1/16-pixel weights, the formula as weights.
inline int Bilinear16(const MUInt8* p, const MUInt8* q, int fx, int fy) {
  return ((16 - fx) * (16 - fy) * p[0] + fx * (16 - fy) * p[1] + (16 - fx) * fy * q[0] +
          fx * fy * q[1]) >> 8;
}

// Reference luma sampler output for column x of a run [x0, x1) that starts
// with accumulators (ax0, ay0) and steps (sx, sy).
inline int RefLuma(int w, int h, int64_t ax0, int64_t ay0, int64_t sx, int64_t sy, int x0, int y,
                   int x1, int pitch, const MUInt8* plane, int s, int x) {
  const int headEnd = std::min((x0 + 3) & ~3, x1);
  const int groupEnd = x1 & ~3;
  const bool inGroup = x >= headEnd && x < groupEnd;
  const int xp = inGroup ? (x & ~3) : x;  // pixel whose position is used
  const int k = x - xp;
  const int64_t ax = ax0 + (int64_t)(xp - x0) * sx, ay = ay0 + (int64_t)(xp - x0) * sy;
  const int64_t X16 = 16 * (int64_t)xp - FloorShift(ax, s);
  const int64_t Y16 = 16 * (int64_t)y - FloorShift(ay, s);
  const int fx = (int)(X16 & 15), fy = (int)(Y16 & 15);
  // Position clamped into the plane, fraction kept; taps past the edge
  // repeat the last column or row.
  const int X = (int)Clamp64(FloorShift(X16, 4), 0, w - 1);
  const int Y = (int)Clamp64(FloorShift(Y16, 4), 0, h - 1);
  const int c0 = std::min(X + k, w - 1), c1 = std::min(X + k + 1, w - 1);
  const int r1 = std::min(Y + 1, h - 1);
  const MUInt8* p = plane + (size_t)Y * pitch;
  const MUInt8* q = plane + (size_t)r1 * pitch;
  return ((16 - fx) * (16 - fy) * p[c0] + fx * (16 - fy) * p[c1] + (16 - fx) * fy * q[c0] +
          fx * fy * q[c1]) >> 8;
}

inline int Mix(int r, int o, int a) { return ((256 - a) * r + a * o + 128) >> 8; }

}  // namespace kvt

#endif
