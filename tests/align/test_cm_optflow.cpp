// Pyramidal optical flow: argument checks, the exact pyramid-buffer bound,
// behaviour on identical, flat and shifted images, and agreement with
// OpenCV's calcOpticalFlowPyrLK on smooth sub-pixel shifts.
#include "test_cm_util.h"
#include "tests/common/shared_data.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/video/tracking.hpp>
#endif

using cmtest::Arena;
using cmtest::Plane;

namespace {

// Pixels on either side of the centre, not the full width: 15 corresponds to OpenCV's 31 x 31
// window in the comparisons below.
const cmSize kWin = {15, 15};
// Type 3 combines the iteration limit (1) and the epsilon limit (2): at most 10 iterations, or an
// earlier stop at a step of about 0.1.
const cmTermCriteria kCrit = {3, 10, 0.1f};

// One tracking result for n points: pts holds 2n floats as x, y pairs, while status and err hold
// one entry per point.
struct Flow {
  std::vector<float> pts;
  std::vector<MUInt8> status;
  std::vector<float> err;
  MInt32 rc;
};

Flow track(MHandle h, Plane& a, Plane& b, const std::vector<float>& from, MInt32 level = 3,
           cmTermCriteria crit = kCrit, cmSize win = kWin) {
  cmImage ia = cmtest::imageOver(a), ib = cmtest::imageOver(b);
  Flow f;
  const MInt32 n = (MInt32)from.size() / 2;
  // The fills are values the tests can tell from real results: a status is 0 or 1, never 7. This
  // lets them prove that an entry was written or left alone.
  f.pts.assign(from.size(), -1.0f);
  f.status.assign(n, 7);
  f.err.assign(n, -1.0f);
  f.rc = OKELVORYcmCalcOpticalFlowPyrLK(h, &ia, &ib, nullptr, nullptr, from.data(), f.pts.data(), n,
                                        win, level, f.status.data(), f.err.data(), crit, 0);
  return f;
}

// The far margin is exclusive. For 200 x 160, step 30 and margin 40, x takes 40, 70, 100, 130 and
// y takes 40, 70, 100, which makes 12 points. Margins that cover the image give an empty list.
std::vector<float> gridPoints(int w, int h, int step, int margin) {
  std::vector<float> p;
  for (int y = margin; y < h - margin; y += step)
    for (int x = margin; x < w - margin; x += step) p.push_back((float)x), p.push_back((float)y);
  return p;
}

}  // namespace

TEST(OpticalFlow, ArgumentChecks) {
  Arena ar;
  Plane a = cmtest::smoothPlane(64, 48, 0, 0), b = a;
  cmImage ia = cmtest::imageOver(a), ib = cmtest::imageOver(b);
  float in[2] = {30, 20}, out[2];
  MUInt8 st[1];
  // Supplies the arguments that stay valid, so each check below varies only what it is about.
  auto call = [&](const void* p, const void* c, MInt32 count, cmSize win, MInt32 level,
                  cmTermCriteria crit, MInt32 flags, void* pyrA = nullptr) {
    return OKELVORYcmCalcOpticalFlowPyrLK(ar.h, p, c, pyrA, nullptr, in, out, count, win, level, st,
                                          nullptr, crit, flags);
  };
  // An empty point list is an error here, not a call that does nothing.
  EXPECT_EQ(call(&ia, &ib, 0, kWin, 3, kCrit, 0), CM_STS_OUT_OF_RANGE);
  EXPECT_EQ(call(&ia, &ib, 1, cmSize{1, 5}, 3, kCrit, 0), CM_STS_BAD_SIZE);
  EXPECT_EQ(call(&ia, &ib, 1, cmSize{5000, 5}, 3, kCrit, 0), CM_STS_BAD_SIZE);
  EXPECT_EQ(call(&ia, &ib, 1, kWin, 3, kCrit, 8), CM_STS_BAD_FLAG);
  EXPECT_EQ(call(&ia, &ib, 1, kWin, 3, kCrit, 1), CM_STS_BAD_FLAG);  // ready flag, no buffer
  // Levels outside 0..31 are refused; both ends of that range are used successfully in other
  // tests.
  EXPECT_EQ(call(&ia, &ib, 1, kWin, -1, kCrit, 0), CM_STS_OUT_OF_RANGE);
  EXPECT_EQ(call(&ia, &ib, 1, kWin, 32, kCrit, 0), CM_STS_OUT_OF_RANGE);
  // Only the criteria bits 1 and 2 exist, so type 4 names no stop rule at all.
  EXPECT_EQ(call(&ia, &ib, 1, kWin, 3, cmTermCriteria{4, 10, 0.1f}, 0), CM_STS_BAD_FLAG);
  EXPECT_EQ(call(nullptr, &ib, 1, kWin, 3, kCrit, 0), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYcmCalcOpticalFlowPyrLK(ar.h, &ia, &ib, nullptr, nullptr, nullptr, out, 1, kWin,
                                           3, st, nullptr, kCrit, 0),
            CM_STS_NULL_PTR);
  // Another size, another step, another type.
  Plane c = cmtest::smoothPlane(64, 47, 0, 0);
  cmImage ic = cmtest::imageOver(c);
  EXPECT_EQ(call(&ia, &ic, 1, kWin, 3, kCrit, 0), CM_STS_UNMATCHED_SIZES);
  Plane d = cmtest::makePlane(64, 48, 72);
  cmImage id = cmtest::imageOver(d);
  EXPECT_EQ(call(&ia, &id, 1, kWin, 3, kCrit, 0), CM_STS_UNMATCHED_SIZES);
  cmSize sz = {64, 48};
  cmImage* s16 = OKELVORYcmCreateImage(ar.h, sz, CM_DEPTH_16S, 1);
  // The two images match each other here, so the refusal is about the 16-bit type itself. The next
  // call covers a real mismatch.
  EXPECT_EQ(call(s16, s16, 1, kWin, 3, kCrit, 0), CM_STS_UNMATCHED_FORMATS);
  EXPECT_EQ(call(&ia, s16, 1, kWin, 3, kCrit, 0), CM_STS_UNMATCHED_FORMATS);
  OKELVORYcmReleaseImage(ar.h, &s16);
  EXPECT_EQ(ar.used(), 0u);
}

// The pyramid buffer must hold the exact sum of its level sizes: 16 x 16
// with 3 levels needs 8x8 + 8x4 + 8x2 = 112 bytes.  The old bound
// H x align8(W) / 3 = 85 let 85..111 bytes through.
TEST(OpticalFlow, PyramidBufferNeedsExactLevelBytes) {
  Arena ar;
  Plane a = cmtest::smoothPlane(16, 16, 0, 0), b = a;
  cmImage ia = cmtest::imageOver(a), ib = cmtest::imageOver(b);
  // Rows are padded to 8 bytes: the levels are 8, 4 and 2 pixels wide but each row takes 8, giving
  // 64 + 32 + 16.
  EXPECT_EQ(icmPyramidBytes(16, 16, 3), 112);
  float in[2] = {8, 8}, out[2];
  // 111 is one byte short and 112 an exact fit, so the pair pins the limit from both sides.
  for (int bytes : {85, 111, 112}) {
    cmMat* buf = OKELVORYcmCreateMat(ar.h, 1, bytes, CM_8U);
    ASSERT_NE(buf, nullptr);
    const MInt32 rc = OKELVORYcmCalcOpticalFlowPyrLK(ar.h, &ia, &ib, buf, nullptr, in, out, 1, kWin,
                                                     3, nullptr, nullptr, kCrit, 0);
    EXPECT_EQ(rc, bytes < 112 ? CM_STS_BAD_ARG : 0) << bytes;
    OKELVORYcmReleaseMat(ar.h, &buf);
  }
  cmMat header;
  // The header claims 200 bytes, more than the 112 needed, so only the missing data pointer can
  // cause the refusal.
  OKELVORYcmInitMatHeader(&header, 1, 200, CM_8U, nullptr, 0);
  EXPECT_EQ(OKELVORYcmCalcOpticalFlowPyrLK(ar.h, &ia, &ib, &header, nullptr, in, out, 1, kWin, 3,
                                           nullptr, nullptr, kCrit, 0),
            CM_STS_NULL_PTR);  // a buffer header without data
  EXPECT_EQ(ar.used(), 0u);
}

TEST(OpticalFlow, IdenticalImagesStayPut) {
  Arena ar;
  Plane a = cmtest::loadFrame(2, 4);
  // Without the data set a synthetic image takes over, so this test still runs instead of being
  // skipped.
  if (a.w == 0) a = cmtest::smoothPlane(160, 120, 0, 0);
  Plane b = a;
  std::vector<float> from = gridPoints(a.w, a.h, 37, 20);
  // Level 0 uses the full-size image alone; level 3 adds the pyramid, whose scaling must not
  // disturb the positions either.
  for (MInt32 level : {0, 3}) {
    Flow f = track(ar.h, a, b, from, level);
    ASSERT_EQ(f.rc, 0);
    for (size_t i = 0; i < from.size() / 2; ++i) {
      if (!f.status[i]) continue;  // flat spots of the real frame may be lost
      // Exact comparison is intended: with equal images the difference is zero everywhere, so no
      // step may move the point.
      EXPECT_EQ(f.pts[2 * i], from[2 * i]);
      EXPECT_EQ(f.pts[2 * i + 1], from[2 * i + 1]);
      EXPECT_EQ(f.err[i], 0.0f);
    }
  }
  EXPECT_EQ(ar.used(), 0u);
}

TEST(OpticalFlow, FlatAreaIsLostAndKeepsItsPosition) {
  Arena ar;
  Plane a = cmtest::makePlane(64, 64);
  // A constant image has no gradient, so the equations for the displacement have no unique
  // solution and the points must be reported lost.
  std::fill(a.px.begin(), a.px.end(), 100);
  Plane b = a;
  std::vector<float> from = {20.5f, 30.25f, 40, 40};
  Flow f = track(ar.h, a, b, from);
  ASSERT_EQ(f.rc, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(f.status[i], 0);
    // Even the fractional 20.5 must come back exactly, which also shows that the -1 fill was
    // overwritten by the start position.
    EXPECT_EQ(f.pts[2 * i], from[2 * i]);
    EXPECT_EQ(f.err[i], -1.0f);  // a lost point leaves its error entry alone
  }
}

TEST(OpticalFlow, SmoothShiftsAreRecovered) {
  Arena ar;
  struct Shift {
    double sx, sy;
  };
  // Whole, fractional and negative shifts. The shift of 6 pixels shrinks to 6 / 8 = 0.75 at level
  // 3, which the coarse levels can pick up.
  for (Shift s : {Shift{1, 0}, Shift{-2.5, 1.25}, Shift{0.3, -0.7}, Shift{6, 4}}) {
    Plane a = cmtest::smoothPlane(200, 160, 0, 0), b = cmtest::smoothPlane(200, 160, s.sx, s.sy);
    std::vector<float> from = gridPoints(200, 160, 30, 40);
    Flow f = track(ar.h, a, b, from);
    ASSERT_EQ(f.rc, 0);
    for (size_t i = 0; i < from.size() / 2; ++i) {
      // Asserted because the position of a lost point would say nothing about the shift.
      ASSERT_EQ(f.status[i], 1);
      EXPECT_NEAR(f.pts[2 * i] - from[2 * i], s.sx, 0.1) << i;
      EXPECT_NEAR(f.pts[2 * i + 1] - from[2 * i + 1], s.sy, 0.1) << i;
    }
  }
}

// Stripes of period 4 drive every gradient of a window row to its largest
// value: the per-row sums of the Q14 products exceed 32 bits and must not
// wrap.
TEST(OpticalFlow, FullContrastStripesDoNotOverflowRowSums) {
  Arena ar;
  auto stripes = [](int w, int h, int shift) {
    Plane p = cmtest::makePlane(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Adding 400 keeps the dividend positive, since integer division would round -1 / 2 to 0
        // and break the pattern at the left edge. As a multiple of 4 it leaves the phase alone: x
        // = 0, 1, 2, 3 gives sx = 0, 0, 1, 1.
        const int sx = ((x - shift + 400) / 2) & 1, sy = ((y + 400) / 2) & 1;
        // 230 + 25 = 255, so the two stripe directions together use the full 8-bit range without
        // overflowing it.
        p.at(x, y) = (MUInt8)(sx * 230 + sy * 25);
      }
    return p;
  };
  Plane a = stripes(96, 96, 0), b = stripes(96, 96, 1);
  std::vector<float> from = {40, 40, 50.5f, 47};
  // Level 0 keeps the stripes at full contrast. A shift of 1 is a quarter of the period, so the
  // nearest match is still the right one.
  Flow f = track(ar.h, a, b, from, 0);
  ASSERT_EQ(f.rc, 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(f.status[i], 1);
    EXPECT_NEAR(f.pts[2 * i] - from[2 * i], 1.0f, 0.05f);
    EXPECT_NEAR(f.pts[2 * i + 1] - from[2 * i + 1], 0.0f, 0.05f);
  }
}

TEST(OpticalFlow, CriteriaNormalisation) {
  Arena ar;
  Plane a = cmtest::smoothPlane(96, 96, 0, 0), b = cmtest::smoothPlane(96, 96, 1.5, 0.5);
  std::vector<float> from = {48, 48};
  // Iterations only, and epsilon only (then at most 100 iterations).
  Flow f1 = track(ar.h, a, b, from, 2, cmTermCriteria{1, 5, 123.0f});
  // A limit whose bit is not set must be ignored: the epsilon of 123 in the call above, and the
  // maxIter of 0 here. Honouring this 0 would leave the point at 48 instead of 48 + 1.5 = 49.5.
  Flow f2 = track(ar.h, a, b, from, 2, cmTermCriteria{2, 0, 0.01f});
  ASSERT_EQ(f1.rc, 0);
  ASSERT_EQ(f2.rc, 0);
  EXPECT_NEAR(f1.pts[0], 49.5f, 0.1f);
  EXPECT_NEAR(f2.pts[0], 49.5f, 0.1f);
  // maxIter 0: no iteration runs, the point stays where it started.
  Flow f0 = track(ar.h, a, b, from, 2, cmTermCriteria{1, 0, 0.0f});
  EXPECT_EQ(f0.rc, 0);
  EXPECT_EQ(f0.pts[0], 48.0f);
}

TEST(OpticalFlow, InitialGuessesAndReadyPyramids) {
  Arena ar;
  Plane a = cmtest::smoothPlane(120, 100, 0, 0), b = cmtest::smoothPlane(120, 100, 3, -2);
  cmImage ia = cmtest::imageOver(a), ib = cmtest::imageOver(b);
  // 120 x 50 gives 6000 bytes per pyramid. With padded rows the three levels need at most 64 * 50
  // + 32 * 25 + 16 * 13 = 4208.
  cmSize half = {120, 50};
  cmImage* pa = OKELVORYcmCreateImage(ar.h, half, CM_DEPTH_8U, 1);
  cmImage* pb = OKELVORYcmCreateImage(ar.h, half, CM_DEPTH_8U, 1);
  std::vector<float> from = gridPoints(120, 100, 25, 30), first(from.size()), again(from.size());
  const MInt32 n = (MInt32)from.size() / 2;
  // This call fills pa and pb as well as finding the points; the second call depends on their
  // contents.
  ASSERT_EQ(OKELVORYcmCalcOpticalFlowPyrLK(ar.h, &ia, &ib, pa, pb, from.data(), first.data(), n,
                                           kWin, 3, nullptr, nullptr, kCrit, 0),
            0);
  // Both pyramids ready and the result as initial guess: the same points
  // come back within the stop threshold.
  again = first;
  // Flags 7 sets all three bits: first pyramid ready, second pyramid ready, and start positions
  // taken from again, which is input and output here.
  ASSERT_EQ(OKELVORYcmCalcOpticalFlowPyrLK(ar.h, &ia, &ib, pa, pb, from.data(), again.data(), n,
                                           kWin, 3, nullptr, nullptr, kCrit, 7),
            0);
  // Equality would be too strict: the first run stopped at a small step, not at zero, so a restart
  // may still move a little.
  for (size_t i = 0; i < from.size(); ++i) EXPECT_NEAR(again[i], first[i], 0.1f);
  OKELVORYcmReleaseImage(ar.h, &pa);
  OKELVORYcmReleaseImage(ar.h, &pb);
  EXPECT_EQ(ar.used(), 0u);
}

// Points far outside, huge or NaN are tracked without fault; they end
// lost or somewhere, never outside the arrays.
TEST(OpticalFlow, WildPointsDoNotFault) {
  Arena ar;
  Plane a = cmtest::smoothPlane(64, 48, 0, 0), b = cmtest::smoothPlane(64, 48, 1, 1);
  // NaN appears in either coordinate, and 3e9 and 1e30 exceed a 32-bit integer, where an unchecked
  // conversion from float is undefined.
  std::vector<float> from = {NAN, 10, 10, NAN, 1e30f, -1e30f, -500, 20, 3e9f, 3e9f, INFINITY, 5};
  Flow f = track(ar.h, a, b, from);
  EXPECT_EQ(f.rc, 0);
  // The entries were filled with 7, so this also shows that each status was written.
  for (MUInt8 s : f.status) EXPECT_LE(s, 1);
  EXPECT_EQ(ar.used(), 0u);
}

TEST(OpticalFlow, TinyImagesAndDeepLevels) {
  Arena ar;
  // Images of 1 x 2 up to 5 x 6 are smaller than the window and run out of pixels long before 31
  // halvings. Only the return code and the freed memory are checked, as random pixels this few
  // promise no result.
  for (int w : {1, 2, 3, 5}) {
    Plane a = cmtest::randomPlane(w, w + 1, 9u), b = a;
    std::vector<float> from = {0, 0};
    Flow f = track(ar.h, a, b, from, 31);
    EXPECT_EQ(f.rc, 0) << w;
  }
  EXPECT_EQ(ar.used(), 0u);
}

TEST(OpticalFlow, AllocationFailuresFreeEverything) {
  Arena ar;
  Plane a = cmtest::smoothPlane(64, 48, 0, 0), b = cmtest::smoothPlane(64, 48, 1, 0);
  std::vector<float> from = {32, 24};
  for (int k = 0; k < 4; ++k) {
    // Moves the simulated failure one allocation further each round, so every cleanup path up to
    // that point is exercised.
    MMemSetFailAfter(k, 1);
    Flow f = track(ar.h, a, b, from);
    // Switched off before anything else allocates, so that the failure cannot hit the test's own
    // code.
    MMemSetFailAfter(-1, 0);
    // Success is allowed too, since a later k may lie beyond the number of allocations the call
    // makes.
    EXPECT_TRUE(f.rc == 0 || f.rc == CM_STS_NO_MEMORY) << f.rc;
    if (f.rc != 0) {
      EXPECT_EQ(f.status[0], 7);  // nothing written on failure
    }
    // Checked in every round, so a leak is tied to the failing allocation that caused it.
    EXPECT_EQ(ar.used(), 0u);
  }
}

#ifdef KV_HAVE_OPENCV
// The same points, window, levels and criteria as OpenCV: both follow a
// smooth sub-pixel shift to within a small fraction of a pixel of each other.
TEST(OpticalFlow, AgreesWithOpenCvOnSmoothShifts) {
  Arena ar;
  for (double sx : {0.4, -1.7, 5.25}) {
    // Couples both axes with opposite signs: sx = 5.25 gives sy = -3.15.
    const double sy = -0.6 * sx;
    Plane a = cmtest::smoothPlane(240, 180, 0, 0), b = cmtest::smoothPlane(240, 180, sx, sy);
    std::vector<float> from = gridPoints(240, 180, 23, 35);
    Flow f = track(ar.h, a, b, from);
    ASSERT_EQ(f.rc, 0);
    std::vector<cv::Point2f> p0, p1;
    for (size_t i = 0; i < from.size(); i += 2) p0.emplace_back(from[i], from[i + 1]);
    std::vector<uchar> st;
    std::vector<float> err;
    cv::Mat ma(a.h, a.w, CV_8UC1, a.px.data(), a.pitch), mb(b.h, b.w, CV_8UC1, b.px.data(), b.pitch);
    // 31 is 2 * 15 + 1, the full width of kWin, and the criteria repeat kCrit, so both trackers
    // solve the same problem.
    cv::calcOpticalFlowPyrLK(ma, mb, p0, p1, st, err, cv::Size(31, 31), 3,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.1));
    for (size_t i = 0; i < p0.size(); ++i) {
      // On this smooth pattern neither tracker may lose a point, so a loss fails the test instead
      // of being skipped.
      ASSERT_TRUE(st[i] && f.status[i]);
      EXPECT_NEAR(f.pts[2 * i], p1[i].x, 0.1) << sx;
      EXPECT_NEAR(f.pts[2 * i + 1], p1[i].y, 0.1) << sx;
    }
  }
}

TEST(OpticalFlow, AgreesWithOpenCvOnRealFrames) {
  Plane a = cmtest::loadFrame(3, 2), b = cmtest::loadFrame(4, 2);
  if (a.w == 0 || b.w == 0) KV_SKIP_DATA() << "burst data set missing";
  Arena ar;
  std::vector<float> from = gridPoints(a.w, a.h, 61, 40);
  Flow f = track(ar.h, a, b, from);
  ASSERT_EQ(f.rc, 0);
  std::vector<cv::Point2f> p0, p1;
  for (size_t i = 0; i < from.size(); i += 2) p0.emplace_back(from[i], from[i + 1]);
  std::vector<uchar> st;
  std::vector<float> err;
  cv::Mat ma(a.h, a.w, CV_8UC1, a.px.data(), a.pitch), mb(b.h, b.w, CV_8UC1, b.px.data(), b.pitch);
  cv::calcOpticalFlowPyrLK(ma, mb, p0, p1, st, err, cv::Size(31, 31), 3,
                           cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.1));
  int both = 0, close = 0;
  for (size_t i = 0; i < p0.size(); ++i) {
    // A point lost by either tracker has no position worth comparing; real frames have flat spots
    // where this happens.
    if (!st[i] || !f.status[i]) continue;
    ++both;
    // Counts the points whose two results lie less than a quarter of a pixel apart, measured as a
    // distance and not per axis.
    close += std::hypot(f.pts[2 * i] - p1[i].x, f.pts[2 * i + 1] - p1[i].y) < 0.25;
  }
  // Without this lower limit the ratio below would pass trivially when hardly any point survived:
  // with both = 0 it asks for 0.
  ASSERT_GT(both, 20);
  // At least 80 percent must agree, rounded down: 21 common points require 168 / 10 = 16. Real
  // motion and noise leave some outliers.
  EXPECT_GE(close, both * 8 / 10) << close << " of " << both;
}
#endif
