// Good features to track: the integer corner measure rebuilt here from its
// definition, the selection rules, the sort, and agreement with OpenCV's
// goodFeaturesToTrack on corners of known position.
#include <algorithm>

#include "test_cm_util.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using cmtest::Arena;
using cmtest::Plane;

namespace {

int clampi(int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

// Sobel -> products -> 3x3 box sums -> measure, all with replicated
// borders, the measure in wrapping 32-bit arithmetic.
std::vector<MInt32> measureRef(const Plane& s, MInt32* maxOut) {
  const int w = s.w, h = s.h;
  auto p = [&](int x, int y) { return (int)s.at(clampi(x, w), clampi(y, h)); };
  std::vector<int> gx((size_t)w * h), gy((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Horizontal Sobel with weights 1, 2, 1 over the three rows; with 8-bit pixels it stays
      // within 4 * 255 = 1020 either way.
      gx[(size_t)y * w + x] = (p(x + 1, y - 1) - p(x - 1, y - 1)) + 2 * (p(x + 1, y) - p(x - 1, y)) +
                              (p(x + 1, y + 1) - p(x - 1, y + 1));
      gy[(size_t)y * w + x] = (p(x - 1, y + 1) - p(x - 1, y - 1)) + 2 * (p(x, y + 1) - p(x, y - 1)) +
                              (p(x + 1, y + 1) - p(x + 1, y - 1));
    }
  std::vector<MInt32> out((size_t)w * h);
  MInt32 best = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t sxx = 0, sxy = 0, syy = 0;
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b) {
          // The box sum clamps the position of the gradient, so past the edge it repeats the edge
          // gradient and does not compute a new one from replicated pixels.
          const size_t i = (size_t)clampi(y + a, h) * w + clampi(x + b, w);
          sxx += gx[i] * gx[i], sxy += gx[i] * gy[i], syy += gy[i] * gy[i];
        }
      // Both diagonal sums lose a fixed 500 while sxy does not; a flat area thus gets A = -500 and
      // measure 0.
      const int64_t A = sxx - 500, C = syy - 500;
      MInt32 m = 0;
      if (A > 0) {
        if (C > 0 && A > 36720) {
          // The divisions come first and truncate, so exact equality depends on this order. With A
          // = 80000, C = 100000 and sxy = 40000 the measure is 100000 * 2 - 40000 * 1 = 160000.
          // The difference wraps in 32 bits, and one with the top bit set turns negative and is
          // raised to 0 below.
          const uint32_t t = (uint32_t)(C * (A / 36720)) - (uint32_t)(sxy * (sxy / 36720));
          m = (MInt32)t;
          if (m < 0) m = 0;
        }
        best = std::max(best, m);
      }
      out[(size_t)y * w + x] = m;
    }
  *maxOut = best;
  return out;
}

}  // namespace

class CornerMeasureSizes : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(CornerMeasureSizes, StripedMeasureEqualsWholeImageFormula) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  Arena a;
  Plane s = cmtest::randomPlane(w, h, 5u * w + 11u * h, w + 1);
  // Sharpen the contrast so that many pixels pass the measure's bounds.
  for (auto& v : s.px) v = v < 128 ? 0 : 255;
  cmImage im = cmtest::imageOver(s);
  cmSize sz = {w, h};
  // The depth 32F serves only for its 4-byte elements; the measure is stored and read as MInt32.
  cmImage* m = OKELVORYcmCreateImage(a.h, sz, CM_DEPTH_32F, 1);
  ASSERT_NE(m, nullptr);
  MInt32 best = 0, bestRef = 0;
  ASSERT_EQ(OKELVORYcmCornerMeasure(a.h, &im, m, 3, 3, &best), 0);
  std::vector<MInt32> want = measureRef(s, &bestRef);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bad += ((const MInt32*)(m->imageData + (size_t)y * m->widthStep))[x] != want[(size_t)y * w + x];
  EXPECT_EQ(bad, 0) << w << "x" << h;
  EXPECT_EQ(best, bestRef);
  OKELVORYcmReleaseImage(a.h, &m);
  EXPECT_EQ(a.used(), 0u);
}

// All 5 widths meet all 15 heights. With a side of 1 both neighbours in that direction are the
// pixel itself, so the gradient across it is 0.
INSTANTIATE_TEST_SUITE_P(Sizes, CornerMeasureSizes,
                         ::testing::Combine(::testing::Values(1, 2, 5, 24, 61),
                                            ::testing::Values(1, 2, 3, 4, 5, 9, 10, 11, 12, 17, 18,
                                                              19, 20, 27, 64)));

TEST(CornerMeasure, ArgumentChecks) {
  Arena a;
  Plane s = cmtest::randomPlane(8, 8, 1u);
  cmImage im = cmtest::imageOver(s);
  cmSize sz = {8, 8}, other = {8, 7};
  cmImage* m = OKELVORYcmCreateImage(a.h, sz, CM_DEPTH_32F, 1);
  cmImage* m7 = OKELVORYcmCreateImage(a.h, other, CM_DEPTH_32F, 1);
  cmImage* m2 = OKELVORYcmCreateImage(a.h, sz, CM_DEPTH_32F, 2);
  MInt32 best = 0;
  MInt32 junk[10] = {0};
  EXPECT_EQ(OKELVORYcmCornerMeasure(a.h, junk, m, 3, 3, &best), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYcmCornerMeasure(a.h, &im, m2, 3, 3, &best), CM_STS_BAD_ARG);
  EXPECT_EQ(OKELVORYcmCornerMeasure(a.h, &im, m7, 3, 3, &best), CM_STS_UNMATCHED_SIZES);
  EXPECT_EQ(OKELVORYcmCornerMeasure(a.h, &im, m, 3, 5, &best), CM_STS_OUT_OF_RANGE);
  // This form takes raw pointers and plain steps, so there is no header to vouch for them: the
  // source step of 0 is too small for 8 columns, while 32 is right for 8 measures of 4 bytes.
  EXPECT_EQ(OKELVORYicmCornerMeasureImage(a.h, s.px.data(), 0, (MInt32*)m->imageData, 32, &best, 8,
                                          8, 3, 3),
            CM_STS_BAD_SIZE);
  for (cmImage** p : {&m, &m7, &m2}) OKELVORYcmReleaseImage(a.h, p);
  EXPECT_EQ(a.used(), 0u);
}

TEST(GoodFeatures, FlatImageHasNoCorner) {
  Arena a;
  Plane s = cmtest::makePlane(40, 30);
  std::fill(s.px.begin(), s.px.end(), 90);
  cmImage im = cmtest::imageOver(s);
  float pts[8];
  // n goes in as the capacity in points, two floats each, and comes back as the number found.
  MInt32 n = 4;
  EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts, &n, 0.01f, 3), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(a.used(), 0u);
}

TEST(GoodFeatures, SinglePixelCornersStayInsideTheFrame) {
  Arena a;
  Plane s = cmtest::makePlane(41, 41);
  s.at(20, 20) = 255;
  cmImage im = cmtest::imageOver(s);
  float pts[200];
  MInt32 n = 100;
  EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts, &n, 0.0f, 0), 0);
  EXPECT_GT(n, 0);
  // The Sobel window and the box sum each reach one pixel, so a dot changes the measure no further
  // than 2 pixels away.
  for (int i = 0; i < n; ++i) {
    EXPECT_LE(std::abs(pts[2 * i] - 20), 2);
    EXPECT_LE(std::abs(pts[2 * i + 1] - 20), 2);
  }
  // Against a corner at the image edge nothing is reported on the frame.
  Plane e = cmtest::makePlane(12, 12);
  e.at(0, 0) = 255;
  e.at(11, 11) = 255;
  cmImage ie = cmtest::imageOver(e);
  n = 100;
  EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &ie, pts, &n, 0.0f, 0), 0);
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(pts[2 * i] >= 1 && pts[2 * i] <= 10);
    EXPECT_TRUE(pts[2 * i + 1] >= 1 && pts[2 * i + 1] <= 10);
  }
  EXPECT_EQ(a.used(), 0u);
}

// Selection: sorted by the measure, candidates closer than minDistance to an
// accepted corner are skipped, the walk stops at the capacity.
TEST(GoodFeatures, SelectionFollowsSortedMeasure) {
  Arena a;
  Plane s = cmtest::randomPlane(48, 40, 77u);
  for (auto& v : s.px) v = v < 100 ? 0 : 255;
  cmImage im = cmtest::imageOver(s);
  MInt32 best;
  std::vector<MInt32> meas = measureRef(s, &best);
  for (float quality : {0.0f, 0.01f, 0.3f})
    for (int minD : {0, 3, 7})
      for (int cap : {1, 5, 40, 5000}) {
        // The threshold is truncated to an integer and a candidate must be strictly above it, so
        // quality 0 still drops every pixel of measure 0.
        const MInt32 thr = (MInt32)((float)best * quality);
        std::vector<MInt32> idx;
        for (int y = 1; y < s.h - 1; ++y)
          for (int x = 1; x < s.w - 1; ++x)
            if (meas[(size_t)y * s.w + x] > thr) idx.push_back(y * s.w + x);
        // Capacity 5000 exceeds the 46 * 38 = 1748 inner pixels, so there the count is set by
        // threshold and distance alone.
        std::vector<float> pts(2 * cap);
        MInt32 n = cap;
        ASSERT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts.data(), &n, quality, minD), 0);
        ASSERT_GT(n, 0);
        for (int i = 0; i < n; ++i) {
          const int x = (int)pts[2 * i], y = (int)pts[2 * i + 1];
          if (i > 0) {
            const int px = (int)pts[2 * i - 2], py = (int)pts[2 * i - 1];
            EXPECT_LE(meas[(size_t)y * s.w + x], meas[(size_t)py * s.w + px]);  // strongest first
          }
          for (int j = 0; j < i; ++j) {
            const int dx = x - (int)pts[2 * j], dy = y - (int)pts[2 * j + 1];
            // Squared distances avoid a root; a corner exactly minD away is allowed.
            EXPECT_GE(dx * dx + dy * dy, minD * minD);
          }
        }
        if (minD == 0) {
          // With distance 0 no corner rules out another, so n is exactly the number of candidates
          // or the capacity, whichever is less.
          EXPECT_EQ(n, std::min<int>(cap, (int)idx.size()));
        }
      }
  EXPECT_EQ(a.used(), 0u);
}

TEST(GoodFeatures, EqualMeasuresCloserThanMinDistanceKeepOne) {
  Arena a;
  // Two identical isolated dots 4 pixels apart give mirror-equal measures.
  Plane s = cmtest::makePlane(30, 20);
  s.at(12, 10) = 255;
  s.at(16, 10) = 255;
  cmImage im = cmtest::imageOver(s);
  float pts[4];
  MInt32 n = 2;
  // Candidates lie within 2 pixels of a dot, so in columns 10 to 18 and rows 8 to 12. Any two are
  // at most 8 and 4 apart, and 64 + 16 = 80 is below 10 * 10, so the first accepted corner rules
  // out all the others.
  EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts, &n, 0.5f, 10), 0);
  EXPECT_EQ(n, 1);
}

TEST(GoodFeatures, ArgumentChecks) {
  Arena a;
  Plane s = cmtest::randomPlane(16, 16, 2u);
  cmImage im = cmtest::imageOver(s);
  float pts[8];
  MInt32 n = 0;
  EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts, &n, 0.01f, 2), CM_STS_BAD_ARG);
  EXPECT_EQ(n, 0);
  // The failed call has set n to 0, so the capacity has to be given again.
  n = 4;
  EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, nullptr, &n, 0.01f, 2), CM_STS_NULL_PTR);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts, nullptr, 0.01f, 2), CM_STS_NULL_PTR);
  // n is still 0 here, so the null image has to be reported ahead of the empty capacity.
  EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, nullptr, pts, &n, 0.01f, 2), CM_STS_NULL_PTR);
  cmSize sz = {16, 16};
  cmImage* c3 = OKELVORYcmCreateImage(a.h, sz, CM_DEPTH_8U, 3);
  n = 4;
  EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, c3, pts, &n, 0.01f, 2), CM_STS_BAD_CHANNELS);
  EXPECT_EQ(n, 0);
  OKELVORYcmReleaseImage(a.h, &c3);
  // NaN and huge quality levels convert without fault.
  for (float q : {NAN, 1e30f, -1e30f}) {
    n = 4;
    EXPECT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts, &n, q, 2), 0);
  }
  EXPECT_EQ(a.used(), 0u);
}

TEST(GoodFeatures, AllocationFailuresReturnStatus) {
  Arena a;
  Plane s = cmtest::randomPlane(40, 40, 3u);
  cmImage im = cmtest::imageOver(s);
  float pts[8];
  // k moves the injected failure further along the allocations. A round whose k lies beyond the
  // last allocation succeeds, which is why status 0 is accepted too.
  for (int k = 0; k < 12; ++k) {
    MInt32 n = 4;
    MMemSetFailAfter(k, 1);
    const MInt32 r = OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts, &n, 0.01f, 2);
    MMemSetFailAfter(-1, 0);
    EXPECT_TRUE(r == 0 || r == CM_STS_NULL_PTR || r == CM_STS_NO_MEMORY) << r;
    if (r != 0) {
      EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(a.used(), 0u) << k;
  }
}

TEST(SortPtrsDesc, OrdersLargestFirst) {
  cmtest::Rng r(5u);
  for (MUInt32 n : {0u, 1u, 2u, 7u, 8u, 40u, 41u, 300u, 5000u}) {
    // Range 3 gives only the values 0 to 2, so the larger arrays are full of ties; range 1000000
    // gives few.
    for (int range : {3, 1000000}) {
      std::vector<MInt32> vals(n);
      for (auto& v : vals) v = (MInt32)(r.next() % range);
      std::vector<MInt32*> ptrs(n);
      for (MUInt32 i = 0; i < n; ++i) ptrs[i] = &vals[i];
      OKELVORYcmSortPtrsDesc(ptrs.data(), n, nullptr);
      std::vector<MInt32> sorted = vals;
      std::sort(sorted.begin(), sorted.end(), std::greater<MInt32>());
      // Only values are compared, since std::sort may put equal ones in another order.
      for (MUInt32 i = 0; i < n; ++i) ASSERT_EQ(*ptrs[i], sorted[i]) << n << " " << i;
      // The index form gives the very same permutation.
      std::vector<MInt32> idx(n);
      for (MUInt32 i = 0; i < n; ++i) idx[i] = (MInt32)i;
      OKELVORYicmSortIdxDesc(idx.data(), n, vals.data());
      // Here addresses are compared, so both forms must break ties alike. The complete-sort test
      // at the end builds its reference with the index form.
      for (MUInt32 i = 0; i < n; ++i) ASSERT_EQ(&vals[idx[i]], ptrs[i]);
    }
  }
}

TEST(SortPtrsDesc, AlreadyOrderedAndAllEqual) {
  std::vector<MInt32> vals(100);
  for (int i = 0; i < 100; ++i) vals[i] = 100 - i;
  std::vector<MInt32*> ptrs(100);
  for (int i = 0; i < 100; ++i) ptrs[i] = &vals[i];
  OKELVORYcmSortPtrsDesc(ptrs.data(), 100, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ptrs[i], &vals[i]);
  std::fill(vals.begin(), vals.end(), 4);
  OKELVORYcmSortPtrsDesc(ptrs.data(), 100, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(*ptrs[i], 4);
}

#ifdef KV_HAVE_OPENCV
namespace {
// Each rectangle is left, top, right, bottom, with right and bottom outside it: {10, 10, 40, 35}
// fills columns 10 to 39 and rows 10 to 34.
Plane rectangles(int w, int h, const std::vector<std::array<int, 4>>& rects) {
  Plane p = cmtest::makePlane(w, h);
  std::fill(p.px.begin(), p.px.end(), 20);
  for (const auto& r : rects)
    for (int y = r[1]; y < r[3]; ++y)
      for (int x = r[0]; x < r[2]; ++x) p.at(x, y) = 230;
  return p;
}

}  // namespace

// Sixteen right-angle corners of four rectangles: both detectors report
// each of them (within two pixels), strongest first.
TEST(GoodFeatures, SameCornersAsOpenCv) {
  Arena a;
  Plane s = rectangles(120, 90, {{{10, 10, 40, 35}}, {{60, 12, 100, 40}}, {{15, 50, 45, 80}},
                                 {{65, 55, 105, 82}}});
  cmImage im = cmtest::imageOver(s);
  float pts[64];
  // The capacity equals 4 rectangles * 4 corners, and the distance of 8 keeps the responses around
  // one corner from taking a second place.
  MInt32 n = 16;
  ASSERT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts, &n, 0.01f, 8), 0);
  std::vector<cv::Point2f> ref;
  cv::Mat src(s.h, s.w, CV_8UC1, s.px.data(), s.pitch);
  cv::goodFeaturesToTrack(src, ref, 16, 0.01, 8, cv::noArray(), 3, false);
  ASSERT_EQ(n, 16);
  ASSERT_EQ(ref.size(), 16u);
  // The order of the two lists is not compared: each point only needs some OpenCV corner within 2
  // pixels.
  for (int i = 0; i < n; ++i) {
    double best = 1e9;
    for (const auto& q : ref) best = std::min(best, (double)std::hypot(q.x - pts[2 * i], q.y - pts[2 * i + 1]));
    EXPECT_LE(best, 2.0) << pts[2 * i] << "," << pts[2 * i + 1];
  }
}
#endif

// The selection walks the candidates in exactly the order of the complete
// sort, ties included, although it sorts only as far as it walks.
TEST(GoodFeatures, SameCornersAsWalkOverCompleteSort) {
  Arena a;
  for (MUInt32 seed : {1u, 2u, 3u, 4u}) {
    // Few grey levels: many equal measures.
    Plane s = cmtest::randomPlane(90, 70, seed);
    // v >> 6 is 0 to 3, so the levels are 0, 85, 170 and 255.
    for (auto& v : s.px) v = (MUInt8)((v >> 6) * 85);
    cmImage im = cmtest::imageOver(s);
    MInt32 best;
    std::vector<MInt32> meas = measureRef(s, &best);
    for (float quality : {0.0f, 0.05f})
      for (int minD : {0, 4, 15})
        for (int cap : {2, 9, 300}) {
          const MInt32 thr = (MInt32)((float)best * quality);
          std::vector<MInt32> m2 = meas, idx;
          for (auto& v : m2) v = v > thr ? v : 0;
          // The starting order of the list can decide how the sort leaves ties, so the pixels must
          // be collected row by row as here.
          for (int y = 1; y < s.h - 1; ++y)
            for (int x = 1; x < s.w - 1; ++x)
              if (m2[(size_t)y * s.w + x] > 0) idx.push_back(y * s.w + x);
          // The reference needs the library's own sort: std::sort could leave ties in another
          // order and so change which corners win.
          OKELVORYicmSortIdxDesc(idx.data(), (MUInt32)idx.size(), m2.data());
          std::vector<int> want;
          for (MInt32 i : idx) {
            if ((int)want.size() / 2 >= cap) break;
            const int x = i % s.w, y = i / s.w;
            bool ok = true;
            for (size_t j = 0; j < want.size(); j += 2) {
              const int dx = x - want[j], dy = y - want[j + 1];
              // The test is strict: with minD 4 a corner at dx = 4, dy = 0 gives 16 < 16, which is
              // false, and is kept; minD 0 rejects none.
              if (dx * dx + dy * dy < minD * minD) ok = false;
            }
            if (ok) want.push_back(x), want.push_back(y);
          }
          std::vector<float> pts(2 * cap);
          MInt32 n = cap;
          ASSERT_EQ(OKELVORYcmGoodFeaturesToTrack(a.h, &im, pts.data(), &n, quality, minD), 0);
          ASSERT_EQ(2 * n, (int)want.size()) << seed << " " << minD << " " << cap;
          for (int i = 0; i < 2 * n; ++i) ASSERT_EQ((int)pts[i], want[i]) << i;
        }
  }
  EXPECT_EQ(a.used(), 0u);
}
