// The LUT feature geometry rebuilt for the tests: the scaled rectangles of
// each kind in the upright window and the feature value from plain pixel
// sums (pixels outside the image count as 0).
#ifndef KV_TESTS_FACEDETECT_LUT_GEOMETRY_H
#define KV_TESTS_FACEDETECT_LUT_GEOMETRY_H

#include <cmath>
#include <vector>

#include "fd_test_util.h"

namespace fdtest {

// Recomputes feature values and weak-classifier bins directly from pixels. scalesOf supplies the
// fixed-point factor s, featureCells turns a feature and that factor into weighted rectangles
// relative to the window, and featureValue adds up their pixel sums at a window origin.
// cellsInside tells whether such rectangles stay within a window of Ws pixels, and weakBinRef maps
// a feature value to one of 48 bins. Nothing is kept between calls.
struct Cell {
  int x, y, w, h, weight;
};

struct ScaleInfo {
  double f;
  int s, Ws;
};
// Factors run from 1.2^(n-1) downwards: n = 3 starts at 1.44 with s = 1474 and Ws = 29. They come
// from repeated multiplication, so rounding can leave the last one just below 1.0, where floor
// gives 1023 instead of 1024.
inline std::vector<ScaleInfo> scalesOf(int n) {
  std::vector<ScaleInfo> v;
  double f = 1.0;
  for (int i = 0; i < n - 1; ++i) f *= 1.2;
  for (int k = 0; k < n; ++k, f *= 1.0 / 1.2) v.push_back({f, (int)std::floor(1024 * f), (int)std::floor(20 * f + 0.5)});
  return v;
}

// Weighted cells whose sum is the feature value of an upright window.
inline std::vector<Cell> featureCells(const LutFeat& ft, int s) {
  // s counts in 1/1024. Ts rounds to the nearest third of the scaled length (9 at s = 1024 gives
  // 3), while Qs rounds a quarter down (11 gives 2).
  auto Rs = [&](int v) { return (v * s + 512) >> 10; };
  auto Ts = [&](int v) { return (Rs(v) * 1365 + 2048) >> 12; };
  auto Qs = [&](int v) { return (v * s + 512) >> 12; };
  R A = U(ft.a), B = U(ft.b), C = U(ft.c);
  std::vector<Cell> c;
  switch (ft.kind) {
    case 0: {
      // The dividing edge is scaled once and both halves are laid out from it, so they meet
      // without gap or overlap: A.x = 2, A.w = 12, B.w = 6 at s = 1228 give u = 7, X = 3 and
      // columns 3 to 10 and 10 to 17.
      int u = (Rs(A.w) + 1) >> 1, H = Rs(A.h), X = Rs(A.x + B.w) - u, Y = Rs(A.y);
      c = {{X, Y, u, H, 1}, {X + u, Y, u, H, -1}};
      break;
    }
    case 1: {
      int Wd = Rs(B.w), u = (Rs(A.h) + 1) >> 1, X = Rs(A.x), Y = Rs(A.y + B.h) - u;
      c = {{X, Y, Wd, u, 1}, {X, Y + u, Wd, u, -1}};
      break;
    }
    case 2: {
      // The wide cell is 3 * t, not Rs(A.w), so the weights 3 and -1 cancel on a flat area
      // whatever the rounding did.
      int t = Ts(A.w), H = Rs(A.h), X = Rs(B.x) - t, Y = Rs(B.y);
      c = {{X + t, Y, t, H, 3}, {X, Y, 3 * t, H, -1}};
      break;
    }
    case 3: {
      int Wd = Rs(B.w), t = Ts(A.h), X = Rs(B.x), Y = Rs(B.y) - t;
      c = {{X, Y + t, Wd, t, 3}, {X, Y, Wd, 3 * t, -1}};
      break;
    }
    case 4: {
      int qw = (Rs(A.w) + 1) >> 1, qh = (Rs(A.h) + 1) >> 1, X = Rs(C.x) - qw, Y = Rs(C.y) - qh;
      c = {{X, Y, qw, qh, 1}, {X + qw, Y + qh, qw, qh, 1}, {X + qw, Y, qw, qh, -1}, {X, Y + qh, qw, qh, -1}};
      break;
    }
    case 5: {
      int uw = (Rs(2 * A.w) + 1) >> 1, uh = (Rs(2 * A.h) + 1) >> 1;
      int ax, ay, bx, by;
      if (A.x == B.x || A.y == B.y) {
        ax = Rs(A.x); ay = Rs(A.y);
        if (A.x == B.x) { bx = ax; by = Rs(B.y); } else { bx = Rs(B.x); by = ay; }
      } else if (B.y - A.y == (A.h >> 1)) {
        ax = Rs(A.x); ay = Rs(A.y); bx = Rs(B.x); by = Rs(B.y);
      } else if (A.x < B.x) {
        // Diagonal cells share one scaled corner; scaling each origin on its own could part them
        // by a pixel.
        bx = Rs(B.x); by = Rs(B.y); ax = bx - uw; ay = by - uh;
      } else {
        int px = Rs(B.x + A.w), py = Rs(B.y);
        ax = px; ay = py - uh; bx = px - uw; by = py;
      }
      c = {{bx, by, uw, uh, 1}, {ax, ay, uw, uh, -1}};
      break;
    }
    case 6: {
      int aw = Rs(A.w), ah = Rs(A.h), bw = Rs(B.w), bh = Rs(B.h), ax, ay, bx, by;
      if (A.x < B.x) { bx = Rs(B.x); by = Rs(B.y); ax = bx - aw; ay = by - ah; }
      else { ax = Rs(A.x); ay = Rs(B.y) - ah; bx = Rs(A.x) - bw; by = Rs(B.y); }
      c = {{bx, by, bw, bh, 1}, {ax, ay, aw, ah, -1}};
      break;
    }
    case 7: {
      int t = Ts(A.w), H = Rs(A.h);
      c = {{Rs(B.x), Rs(B.y), t, H, 3}, {Rs(A.x), Rs(A.y), 3 * t, H, -1}};
      break;
    }
    case 8: {
      int Wd = Rs(A.w), t = Ts(A.h);
      c = {{Rs(B.x), Rs(B.y), Wd, t, 3}, {Rs(A.x), Rs(A.y), Wd, 3 * t, -1}};
      break;
    }
    case 9: {
      int q = Qs(A.w), H = Rs(A.h);
      // The -1 cell covers the three quarters beside B, so it starts q further right when B sits
      // at A's left edge.
      int mx = B.x == A.x ? Rs(A.x) + q : Rs(A.x);
      c = {{Rs(B.x), Rs(B.y), q, H, 3}, {mx, Rs(A.y), 3 * q, H, -1}};
      break;
    }
    default: {
      int Wd = Rs(A.w), q = Qs(A.h);
      c = {{Rs(B.x), Rs(B.y), Wd, q, 4}, {Rs(A.x), Rs(A.y), Wd, 4 * q, -1}};
      break;
    }
  }
  return c;
}

inline bool cellsInside(const std::vector<Cell>& cells, int Ws) {
  for (const Cell& c : cells)
    if (c.x < 0 || c.y < 0 || c.x + c.w > Ws || c.y + c.h > Ws) return false;
  return true;
}

inline int64_t cellSum(const Plane& I, const Cell& c, int ox, int oy) {
  int64_t s = 0;
  for (int y = c.y; y < c.y + c.h; ++y)
    for (int x = c.x; x < c.x + c.w; ++x) {
      int px = ox + x, py = oy + y;
      if (px >= 0 && py >= 0 && px < I.w && py < I.h) s += I.at(px, py);
    }
  return s;
}

inline int32_t featureValue(const Plane& I, const LutFeat& ft, int s, int ox, int oy) {
  int64_t v = 0;
  for (const Cell& c : featureCells(ft, s)) v += c.weight * cellSum(I, c, ox, oy);
  return (int32_t)v;
}

inline int weakBinRef(int32_t invStd, int32_t f, int32_t w0stored, int32_t w1) {
  // The sum is cut to 32 bits before the arithmetic shift, and so is the product below. With w1 =
  // 1 << 21, a = 5 gives bin 5, but a = 1024 wraps negative and gives bin 0, not 47.
  int32_t a = (int32_t)(uint32_t)((int64_t)invStd * f + w0stored) >> 14;
  int32_t bin = (int32_t)(uint32_t)((int64_t)w1 * a + 0x100000) >> 21;
  return bin < 0 ? 0 : (bin > 47 ? 47 : bin);
}

}  // namespace fdtest

#endif
