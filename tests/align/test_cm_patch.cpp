// Q14 patch sampling, gradients and window clipping, against the clamped
// bilinear formula rebuilt here.
#include "test_cm_util.h"

using cmtest::Plane;

namespace {

// The index comes in as 64 bits so that ix + x + 1 cannot overflow before it is limited. n must be
// at least 1, because for n of 0 the upper limit would be -1.
int clampi(int64_t v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : (int)v; }

// Element (x, y) = w00 p(c0, r0) + w10 p(c1, r0) + w01 p(c0, r1) + w11 p(c1, r1)
// at the floor of o + (x, y), indices clamped into the image.
std::vector<MInt32> patchRef(const Plane& s, int n, int m, float cx, float cy) {
  // The origin sits (n - 1) >> 1 columns left of the centre. A centre of 10.3 with n of 7 starts
  // at 7.3, so ix is 7 and ax is 4915 of 16384.
  const float ox = cx - (float)((n - 1) >> 1), oy = cy - (float)((m - 1) >> 1);
  // The origin can be negative, so it needs floorf and not a cast, which would round towards 0.
  // Centre 1.7 with n of 5 gives -0.3; the floor is -1 and the fraction 0.7 stays within 0 to 1.
  const int ix = (int)floorf(ox), iy = (int)floorf(oy);
  const int ax = (int)((ox - (float)ix) * 16384.0f), ay = (int)((oy - (float)iy) * 16384.0f);
  // Only w11 is a product; the others follow by subtraction, so the four add up to exactly 16384
  // whatever was cut off. With ax 4915 and ay 11632 they are w11 3489, w01 8143, w10 1426 and w00
  // 3326.
  const int w11 = (int)(((int64_t)ax * ay) >> 14), w01 = ay - w11, w10 = ax - w11,
            w00 = 16384 - ay - w10;
  std::vector<MInt32> out((size_t)n * m);
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < n; ++x) {
      // Both neighbours are limited separately, so the edge pixel is repeated outwards. At ix + x
      // = -1 both c0 and c1 are column 0, and the horizontal fraction has no effect.
      const int c0 = clampi((int64_t)ix + x, s.w), c1 = clampi((int64_t)ix + x + 1, s.w);
      const int r0 = clampi((int64_t)iy + y, s.h), r1 = clampi((int64_t)iy + y + 1, s.h);
      out[(size_t)y * n + x] = w00 * s.at(c0, r0) + w10 * s.at(c1, r0) + w01 * s.at(c0, r1) +
                               w11 * s.at(c1, r1);
    }
  return out;
}

}  // namespace

TEST(Q14Mul, Cases) {
  struct Case {
    MInt32 a, b, want;
  };
  // The expected values round down, not towards 0: 8192 x 3 / 16384 is 1.5 and gives 1, while -1 x
  // 1 gives -1. The last product is about -5115.4 and gives -5116.
  const Case cases[] = {{16384, 16384, 16384}, {-1, 1, -1},           {8192, 3, 1},
                        {0, 123456, 0},        {-16384, 16384, -16384}, {4177920, 16384, 4177920},
                        {12345, -6789, (MInt32)floor(12345.0 * -6789.0 / 16384.0)}};
  for (const Case& c : cases) EXPECT_EQ(OKELVORYOM_Mul(c.a, c.b), c.want) << c.a << "*" << c.b;
  cmtest::Rng r(3u);
  for (int i = 0; i < 1000; ++i) {
    // Here a spans -4000000 to 3999999 and b spans 0 to 32768, so the product can pass 32 bits and
    // the check has to widen a first.
    const MInt32 a = (MInt32)(r.next() % 8000000) - 4000000, b = (MInt32)(r.next() % 32769);
    EXPECT_EQ(OKELVORYOM_Mul(a, b), (MInt32)(((int64_t)a * b) >> 14)) << a << "*" << b;
  }
}

struct PatchCase {
  int n, m;
  float cx, cy;
};

class PatchSampling : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchSampling, EqualsClampedBilinear) {
  const PatchCase& c = GetParam();
  // The pitch of 29 leaves six random bytes after each row of 23, so a read past the last column
  // shows up as a wrong value.
  Plane s = cmtest::randomPlane(23, 17, 11u, 29);
  std::vector<MInt32> got((size_t)c.n * c.m + c.n, 0x5A5A5A5A);  // one guard row
  ASSERT_EQ(OKELVORYicmGetPatchSubPixQ14(s.px.data(), s.pitch, s.w, s.h, got.data(), c.n * 4, c.n,
                                         c.m, c.cx, c.cy),
            0);
  std::vector<MInt32> want = patchRef(s, c.n, c.m, c.cx, c.cy);
  int bad = 0;
  // Mismatches are counted and reported once with the centre, not once per element.
  for (size_t i = 0; i < want.size(); ++i) bad += got[i] != want[i];
  EXPECT_EQ(bad, 0) << "centre " << c.cx << "," << c.cy;
  for (int x = 0; x < c.n; ++x) EXPECT_EQ(got[(size_t)c.n * c.m + x], 0x5A5A5A5A);
}

// The last case starts at exactly (-1, -1) with zero fractions and runs past all four edges of the
// 23 x 17 image.
INSTANTIATE_TEST_SUITE_P(
    Positions, PatchSampling,
    ::testing::Values(PatchCase{5, 5, 10.0f, 8.0f},      // integer centre inside
                      PatchCase{7, 5, 10.3f, 7.71f},     // sub-pixel inside
                      PatchCase{7, 7, 2.5f, 3.25f},      // crosses the left and top edges
                      PatchCase{7, 7, 20.6f, 14.9f},     // crosses the right and bottom edges
                      PatchCase{5, 5, -9.5f, 8.2f},      // wholly left
                      PatchCase{5, 5, 40.0f, 8.2f},      // wholly right
                      PatchCase{5, 3, 11.0f, -7.3f},     // wholly above
                      PatchCase{5, 3, 11.0f, 30.6f},     // wholly below
                      PatchCase{33, 31, 11.2f, 8.6f},    // larger than the image both ways
                      PatchCase{5, 5, 1.7f, 1.6f},       // top-left between -1 and 0
                      PatchCase{33, 33, 15.0f, 15.0f}));

// A patch wholly above the image, and taller than its distance to it, must
// not write the row after the patch.
TEST(PatchSampling, WhollyAboveWritesOnlyThePatch) {
  // With three rows and cy of -4 the patch covers rows -5 to -3. Every row index is limited to 0,
  // so the first and last patch rows must be equal.
  Plane s = cmtest::randomPlane(16, 16, 4u);
  for (float cy : {-4.0f, -40.5f, -1e9f}) {
    std::vector<MInt32> got(5 * 3 + 5, 0x5A5A5A5A);
    OKELVORYicmGetPatchSubPixQ14(s.px.data(), s.pitch, s.w, s.h, got.data(), 20, 5, 3, 8.25f, cy);
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(got[15 + x], 0x5A5A5A5A) << cy;
      EXPECT_EQ(got[x], got[10 + x]);  // every row the mix of image row 0
    }
  }
}

TEST(PatchSampling, NonFinitePositionsDoNotFault) {
  Plane s = cmtest::randomPlane(16, 16, 8u);
  for (float v : {NAN, INFINITY, -INFINITY, 3e38f, -3e38f}) {
    std::vector<MInt32> got(7 * 7 + 7, 0x5A5A5A5A);
    // Both calls write the same buffer, so the guard row is checked for both, while the values
    // checked are those left after the second.
    OKELVORYicmGetPatchSubPixQ14(s.px.data(), s.pitch, s.w, s.h, got.data(), 28, 7, 7, v, 4.0f);
    OKELVORYicmGetPatchSubPixQ14(s.px.data(), s.pitch, s.w, s.h, got.data(), 28, 7, 7, 4.0f, v);
    for (int x = 0; x < 7; ++x) EXPECT_EQ(got[49 + x], 0x5A5A5A5A);
    for (int i = 0; i < 49; ++i) {
      EXPECT_GE(got[i], 0);
      // The upper bound is 4177920, the largest pixel times the full weight. The filler 0x5A5A5A5A
      // is far above it, so an element that neither call wrote fails here.
      EXPECT_LE(got[i], 255 * 16384);
    }
  }
}

TEST(PatchSampling, IntegerCentreCopiesPixels) {
  Plane s = cmtest::randomPlane(20, 20, 6u);
  std::vector<MInt32> got(9 * 7);
  // The 9 x 7 patch starts at 10 - 4 = 6 and 9 - 3 = 6. With zero fractions the whole weight of
  // 16384 falls on the top-left pixel.
  OKELVORYicmGetPatchSubPixQ14(s.px.data(), s.pitch, s.w, s.h, got.data(), 36, 9, 7, 10.0f, 9.0f);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(got[y * 9 + x], s.at(6 + x, 6 + y) * 16384);
}

TEST(ClipPatchRect, RangesPerAxis) {
  Plane s = cmtest::makePlane(10, 8);
  struct Case {
    int ix, iy, x0, y0, x1, y1;
  };
  // The rectangle is in patch coordinates with exclusive ends. The far end stops one short of the
  // image edge, which keeps the right and lower neighbours inside: 10 - 1 - 7 = 2 columns and 8 -
  // 1 - 5 = 2 rows.
  const Case cases[] = {
      {2, 1, 0, 0, 5, 4},     // inside
      {-2, -3, 2, 3, 5, 4},   // left and above
      {-9, -9, 5, 4, 5, 4},   // wholly left and above: y0 limited to the patch height
      {7, 5, 0, 0, 2, 2},     // clipped right and bottom
      {12, 9, 0, 0, 0, 0},    // wholly right and below
  };
  for (const Case& c : cases) {
    MInt32 rect[4];
    OKELVORYicmClipPatchRect(s.px.data(), s.pitch, 1, s.w, s.h, 5, 4, c.ix, c.iy, rect);
    EXPECT_EQ(rect[0], c.x0) << c.ix;
    EXPECT_EQ(rect[1], c.y0) << c.iy;
    EXPECT_EQ(rect[2], c.x1) << c.ix;
    EXPECT_EQ(rect[3], c.y1) << c.iy;
  }
}

TEST(PatchGradients, RampAndFormula) {
  const int n = 7, m = 6;
  // The outputs are two columns and two rows smaller than the patch, because each gradient needs a
  // full 3 x 3 neighbourhood.
  std::vector<MInt32> ramp(n * m), gx((n - 2) * (m - 2)), gy((n - 2) * (m - 2)), temp(2 * n);
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < n; ++x) ramp[y * n + x] = x * 16384;
  OKELVORYicmPatchGradients(ramp.data(), n * 4, gx.data(), gy.data(), (n - 2) * 4, n, m, temp.data());
  for (size_t i = 0; i < gx.size(); ++i) {
    // The smoothing weights 3/32, 10/32 and 3/32 add up to a half, and the difference spans two
    // columns, so a ramp of 16384 per column gives 16384.
    EXPECT_EQ(gx[i], 16384);
    EXPECT_EQ(gy[i], 0);
  }
  cmtest::Rng r(12u);
  std::vector<MInt32> p(n * m);
  for (auto& v : p) v = (MInt32)(r.next() % (255 * 16384 + 1));
  OKELVORYicmPatchGradients(p.data(), n * 4, gx.data(), gy.data(), (n - 2) * 4, n, m, temp.data());
  // Rounds down for negative values too without shifting a negative number: a of -1 with s of 5
  // gives -((1 + 31) >> 5) = -1.
  auto fl = [](int64_t a, int s) { return (MInt32)(a >= 0 ? a >> s : -((-a + (1 << s) - 1) >> s)); };
  for (int y = 0; y < m - 2; ++y)
    for (int x = 0; x < n - 2; ++x) {
      auto sm = [&](int xx) {
        // The two terms are cut off separately and must stay so for an exact match. With outer sum
        // 9 and middle 3, 27 >> 5 and 15 >> 4 are both 0, whereas (27 + 30) >> 5 would be 1.
        return fl(3 * ((int64_t)p[y * n + xx] + p[(y + 2) * n + xx]), 5) + fl(5 * (int64_t)p[(y + 1) * n + xx], 4);
      };
      auto df = [&](int xx) { return (int64_t)p[(y + 2) * n + xx] - p[y * n + xx]; };
      EXPECT_EQ(gx[y * (n - 2) + x], sm(x + 2) - sm(x));
      EXPECT_EQ(gy[y * (n - 2) + x], fl(3 * (df(x) + df(x + 2)), 5) + fl(5 * df(x + 1), 4));
    }
}

TEST(WindowIntersect, Cases) {
  struct Case {
    float px, py;
    int w, h, W, H, minx, miny, maxx, maxy;
  };
  // The window has 2w + 1 columns around floor(px), and the results are window coordinates with
  // exclusive ends. For px 3.7 and w 7 it starts at -4, so the minimum is 4; for py 96.2 it starts
  // at 89, so 100 - 89 = 11 rows remain. NAN gives the same range as position 0.
  const Case cases[] = {
      {3.7f, 50.0f, 7, 7, 500, 100, 4, 0, 15, 15},
      {50.0f, 96.2f, 7, 7, 500, 100, 0, 0, 15, 11},
      {-0.5f, 5.0f, 2, 2, 10, 10, 3, 0, 5, 5},     // floor: image column -1 is outside
      {-100.0f, 5.0f, 2, 2, 10, 10, 5, 0, 5, 5},   // wholly outside: empty
      {NAN, 1e30f, 2, 2, 10, 10, 2, 0, 5, 0},
  };
  for (const Case& c : cases) {
    MInt32 mn[2], mx[2];
    OKELVORYicmWindowIntersect(c.px, c.py, c.w, c.h, c.W, c.H, mn, mx);
    EXPECT_EQ(mn[0], c.minx) << c.px;
    EXPECT_EQ(mn[1], c.miny) << c.py;
    EXPECT_EQ(mx[0], c.maxx) << c.px;
    EXPECT_EQ(mx[1], c.maxy) << c.py;
  }
}
