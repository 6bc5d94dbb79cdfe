// Training windows and mining planes: integrals, box-mean levels, the
// detector's inverse deviation, crops with jitter and plane resizing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_grey.h"
#include "tools/facetrain/ft_train.h"

namespace ft {

// Inverse of the root of v in 2^28 fixed point: a root of 1000 gives 268435. Both zero checks
// avoid a division by zero and make 0 the mark of a flat window.
int32_t invStdOf(int64_t v) {
  if (v <= 0) return 0;
  MUInt32 root = v < ((int64_t)1 << 31) ? (MUInt32)fpov_ovSqrt32((MInt32)v)
                                         : fpov_ovSqrt64((MUInt32)v, (MUInt32)(v >> 32));
  if (root == 0) return 0;
  return (int32_t)(0x10000000u / root);
}

// Adds each row's running sum to the entry above, so any box sum later takes four lookups. px must
// be filled first; everything else in the window is derived from it.
void finishWindow(Window* w) {
  const int S = kWin + 1;
  int64_t sq[S * S];
  for (int x = 0; x < S; ++x) {
    w->ii[x] = 0;
    sq[x] = 0;
  }
  for (int y = 1; y < S; ++y) {
    int32_t row = 0;
    int64_t rsq = 0;
    w->ii[y * S] = 0;
    sq[y * S] = 0;
    for (int x = 1; x < S; ++x) {
      int p = w->px[(y - 1) * kWin + x - 1];
      row += p;
      rsq += p * p;
      w->ii[y * S + x] = w->ii[(y - 1) * S + x] + row;
      sq[y * S + x] = sq[(y - 1) * S + x] + rsq;
    }
  }
  for (int k = 0; k < 4; ++k) {
    int n = 1 << k;
    for (int y = 0; y < kWin; ++y)
      for (int x = 0; x < kWin; ++x) {
        // A block reaching past the window stores 0. A planeView of the same pixels can hold a
        // real mean there, so the two agree only where the block fits.
        if (x + n > kWin || y + n > kWin) {
          w->lv[k][y * kWin + x] = 0;
          continue;
        }
        int32_t s = w->ii[(y + n) * S + x + n] - w->ii[y * S + x + n] - w->ii[(y + n) * S + x] +
                    w->ii[y * S + x];
        // A block has 2^(2k) pixels, so the shift divides by its area: at k = 2 a sum of 1000
        // gives 62.
        w->lv[k][y * kWin + x] = (uint8_t)(s >> (2 * k));
      }
  }
  // Corners 1 and 19 enclose pixels 1 to 18 each way, leaving out the one-pixel border.
  auto box = [&](const auto* a) { return a[19 * S + 19] - a[1 * S + 19] - a[19 * S + 1] + a[S + 1]; };
  int64_t s = box(w->ii), q = box(sq);
  // Needs 64 bits: for an all-white box 324 q is about 6.8e9.
  w->var = 324 * q - s * s;
  w->invStd = invStdOf(w->var);
}

void buildPlaneData(const Plane& p, PlaneData* d) {
  d->w = p.w;
  d->h = p.h;
  const int S = p.w + 1;
  // The zero fill supplies row 0 and column 0, so the loops start at 1. The 32-bit sums hold for
  // any plane of up to 8,421,504 pixels, even all white.
  d->ii.assign((size_t)S * (p.h + 1), 0);
  d->sq.assign((size_t)S * (p.h + 1), 0);
  for (int y = 1; y <= p.h; ++y) {
    int32_t row = 0;
    int64_t rsq = 0;
    for (int x = 1; x <= p.w; ++x) {
      int v = p.at(x - 1, y - 1);
      row += v;
      rsq += v * v;
      d->ii[(size_t)y * S + x] = d->ii[(size_t)(y - 1) * S + x] + row;
      d->sq[(size_t)y * S + x] = d->sq[(size_t)(y - 1) * S + x] + rsq;
    }
  }
  size_t plane = (size_t)p.w * p.h;
  d->lv.assign(plane * 4, 0);
  for (int k = 0; k < 4; ++k) {
    int n = 1 << k;
    for (int y = 0; y + n <= p.h; ++y)
      for (int x = 0; x + n <= p.w; ++x) {
        const int32_t* a = &d->ii[(size_t)y * S + x];
        int32_t s = a[(size_t)n * S + n] - a[n] - a[(size_t)n * S] + a[0];
        d->lv[plane * k + (size_t)y * p.w + x] = (uint8_t)(s >> (2 * k));
      }
  }
}

// On false, v and var stay untouched. The view points into d, which must outlive it and not be
// rebuilt meanwhile.
bool planeView(const PlaneData& d, int x, int y, View* v, int64_t* var) {
  if (x < 0 || y < 0 || x + kWin > d.w || y + kWin > d.h) return false;
  const int S = d.w + 1;
  size_t c = (size_t)y * S + x;
  auto box = [&](const auto& a) {
    return (int64_t)a[c + 19 * S + 19] - a[c + 1 * S + 19] - a[c + 19 * S + 1] + a[c + S + 1];
  };
  int64_t s = box(d.ii), q = box(d.sq);
  *var = 324 * q - s * s;
  // Entries still count from the plane's origin, so this corner is not 0 as in a Window; only
  // differences between entries mean the same in both.
  v->ii = &d.ii[c];
  v->iiStride = S;
  v->lv = &d.lv[(size_t)y * d.w + x];
  v->lvStride = d.w;
  v->lvPlane = d.w * d.h;
  v->invStd = invStdOf(*var);
  return true;
}

bool cropWindow(const Plane& src, double cx, double cy, double side, double angleDeg,
                bool mirror, double contrast, double bright, Window* out) {
  double a = angleDeg * M_PI / 180.0;
  double ca = std::cos(a), sa = std::sin(a);
  double step = side / kWin;
  int outside = 0;
  for (int j = 0; j < kWin; ++j)
    for (int i = 0; i < kWin; ++i) {
      double u = (i + 0.5 - kWin / 2.0) * step;
      double v = (j + 0.5 - kWin / 2.0) * step;
      // Axes turned counter-clockwise by a show the face turned clockwise; the
      // mirror is taken about the vertical through the centre afterwards,
      // so a mirrored crop is the mirrored face turned by the same a.
      double du = u * ca + v * sa, dv = -u * sa + v * ca;
      if (mirror) du = -du;
      // Pixel centres lie at half coordinates, hence the -0.5. With side 40, cx 50 and no turn,
      // column 0 samples x = 50 - 19 - 0.5 = 30.5, an even blend of pixels 30 and 31.
      double x = cx + du - 0.5;
      double y = cy + dv - 0.5;
      int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
      double fx = x - x0, fy = y - y0;
      // Counts a sample when any of its four neighbours is outside; the clamp below then repeats
      // edge pixels.
      if (x0 < 0 || y0 < 0 || x0 + 1 >= src.w || y0 + 1 >= src.h) ++outside;
      auto P = [&](int xx, int yy) {
        xx = std::min(std::max(xx, 0), src.w - 1);
        yy = std::min(std::max(yy, 0), src.h - 1);
        return (double)src.at(xx, yy);
      };
      double p = (1 - fy) * ((1 - fx) * P(x0, y0) + fx * P(x0 + 1, y0)) +
                 fy * ((1 - fx) * P(x0, y0 + 1) + fx * P(x0 + 1, y0 + 1));
      // Contrast pivots on mid-grey 128: contrast 1.2 and bright 10 turn 178 into 198.
      p = contrast * (p - 128.0) + 128.0 + bright;
      out->px[j * kWin + i] = (uint8_t)std::min(255.0, std::max(0.0, std::floor(p + 0.5)));
    }
  finishWindow(out);
  // The window is complete even when this is false; up to 20 of the 400 samples may fall outside.
  return outside <= kWin * kWin / 20;
}

void resizePlane(const Plane& src, int w, int h, Plane* dst) {
  dst->w = w;
  dst->h = h;
  dst->px.assign((size_t)w * h, 0);
  double sx = (double)src.w / w, sy = (double)src.h / h;
  for (int y = 0; y < h; ++y) {
    double y0 = y * sy, y1 = (y + 1) * sy;
    for (int x = 0; x < w; ++x) {
      double x0 = x * sx, x1 = (x + 1) * sx;
      double acc = 0, area = 0;
      // Each source pixel weighs by its overlap with the target cell. From 5 columns to 2, cell 0
      // spans 0 to 2.5: pixels 0 and 1 count fully, pixel 2 half.
      for (int yy = (int)y0; yy < std::min((int)std::ceil(y1), src.h); ++yy) {
        double wy = std::min(y1, yy + 1.0) - std::max(y0, (double)yy);
        for (int xx = (int)x0; xx < std::min((int)std::ceil(x1), src.w); ++xx) {
          double wx = std::min(x1, xx + 1.0) - std::max(x0, (double)xx);
          acc += wx * wy * src.at(xx, yy);
          area += wx * wy;
        }
      }
      dst->px[(size_t)y * w + x] = (uint8_t)std::min(255.0, std::floor(acc / area + 0.5));
    }
  }
}

void pyramidOf(const Plane& p, double minScale, std::vector<Plane>* out) {
  double s = minScale;
  for (;;) {
    // Sizes and pixels come from p at every step, so resampling losses do not build up. From scale
    // 1, 100 x 50 gives six levels, the last 40 x 20.
    int w = (int)(p.w / s), h = (int)(p.h / s);
    if (w < kWin || h < kWin) break;
    // Appending may move the vector's storage, so p must not be an element of out.
    out->emplace_back();
    if (s == 1.0)
      out->back() = p;
    else
      resizePlane(p, w, h, &out->back());
    s *= 1.2;
  }
}

void scanPyramidOf(const Plane& photo, int workSide, std::vector<Plane>* out) {
  int mx = std::max(photo.w, photo.h);
  if (mx < 1) return;
  // A ratio below 1 enlarges a small photo. For 1600 x 1200 and workSide 320 it is 5, giving 320 x
  // 240.
  float ratio = (float)mx / (float)workSide;
  Plane work;
  work.w = std::max(1, (int)(photo.w / ratio));
  work.h = std::max(1, (int)(photo.h / ratio));
  work.px.assign((size_t)work.w * work.h, 0);
  fdResamplePlane(work.px.data(), work.w, work.w, work.h, photo.px.data(), photo.w, photo.w, photo.h,
                  fdStep1616(ratio));
  for (double s = 1.0;; s *= 1.2) {
    int w = (int)(work.w / s), h = (int)(work.h / s);
    if (w < kWin || h < kWin) break;
    out->emplace_back();
    Plane& lv = out->back();
    lv.w = w;
    lv.h = h;
    lv.px.assign((size_t)w * h, 0);
    // Every level is sampled from the working plane, not from the level before it.
    fdResamplePlane(lv.px.data(), w, w, h, work.px.data(), work.w, work.w, work.h, fdStep1616((float)s));
  }
}

}  // namespace ft
