// Feature tracker: registration, known global offsets of a real frame,
// selection and trimmed-mean rules, frame forms, failures, and two trackers
// on two threads.
#include <thread>

#include "align/tracker_internal.h"
#include "test_cm_util.h"

using cmtest::Arena;
using cmtest::Plane;

namespace {

// A w x h window of big whose content sits at (x0 + sx, y0 + sy) of big,
// bilinear for fractional shifts; plus seeded noise of +-noise.
Plane window(const Plane& big, int x0, int y0, int w, int h, double sx, double sy, int noise,
             MUInt32 seed) {
  Plane p = cmtest::makePlane(w, h, (w + 3) & ~3);
  // With noise 0 the generator is created but never drawn from, so the seed then has no effect and
  // two calls with the same shift give identical pixels.
  cmtest::Rng r(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Column ix + 1 and row iy + 1 are read even when their weight is zero, so a window needs
      // one spare pixel of big to the right and below. At origin 150 with a shift of 20 the last
      // column of a 640-wide window is 809, and 810 is still read.
      const double fx = x0 + x + sx, fy = y0 + y + sy;
      const int ix = (int)floor(fx), iy = (int)floor(fy);
      const double ax = fx - ix, ay = fy - iy;
      double v = (1 - ax) * (1 - ay) * big.at(ix, iy) + ax * (1 - ay) * big.at(ix + 1, iy) +
                 (1 - ax) * ay * big.at(ix, iy + 1) + ax * ay * big.at(ix + 1, iy + 1);
      // A noise of 3 takes the remainder by 7, 0 to 6, and shifts it to -3 to 3. The cast to int
      // comes before the subtraction so that the result can go negative.
      if (noise) v += (int)(r.next() % (2 * noise + 1)) - noise;
      p.at(x, y) = (MUInt8)(v < 0 ? 0 : v > 255 ? 255 : (int)(v + 0.5));
    }
  return p;
}

Plane bigFrame() {
  Plane f = cmtest::loadFrame(1, 2);  // 960 x 540
  // A width of zero means no frame was loaded; a synthetic plane of the same size takes its place,
  // so every window origin used below fits either source.
  if (f.w == 0) f = cmtest::smoothPlane(960, 540, 0, 0);
  return f;
}

// Ties a tracker's life to a scope. Declare it after the Arena whose handle it uses, so that it is
// destroyed first and gives its memory back while the arena still exists.
struct Tracker {
  OKELVORYOMCM_TRACKER* t = nullptr;
  MHandle h;
  Tracker(MHandle mem, int w, int hgt, int mode = 4) : h(mem) {
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // creation is only recorded here and the test runs on.
    EXPECT_EQ(OKELVORYOMCM_CreateTracker(&t, w, hgt, mode, 1, 1, h), 0);
  }
  ~Tracker() { OKELVORYOMCM_DestroyTracker(h, &t); }
  MInt32 match(const Plane& p, float* dx, float* dy) {
    return OKELVORYOMCM_GlobalMatching(h, t, p.px.data(), dx, dy);
  }
  MInt32 points() {
    std::vector<MInt32> pts(160);
    // The count starts at -1 so that a call that succeeds without writing it cannot pass for zero
    // points.
    MInt32 n = -1;
    EXPECT_EQ(OKELVORYOMCM_GetFeaturePoints(t, pts.data(), &n), 0);
    return n;
  }
};

}  // namespace

TEST(Tracker, FirstCallRegistersAndIdenticalFrameGivesZero) {
  Arena ar;
  Plane big = bigFrame();
  Plane ref = window(big, 100, 40, 640, 480, 0, 0, 0, 1);
  Tracker tr(ar.h, 640, 480);
  // Non-zero start values prove that the registering call itself writes both offsets.
  float dx = 9, dy = 9;
  ASSERT_EQ(tr.match(ref, &dx, &dy), 0);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
  ASSERT_GT(tr.points(), 5);
  EXPECT_LE(tr.points(), 40);
  // The second call measures against the reference kept by the first. Both inputs are the same
  // bytes, so the result is compared exactly, without a tolerance.
  ASSERT_EQ(tr.match(ref, &dx, &dy), 0);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
}

struct OffsetCase {
  double sx, sy;
  int noise;
  // When set, 90 x 90 pixels, under 3% of the frame, contradict the global shift; the points there
  // must not pull the mean beyond tol.
  bool movedPatch;
  double tol;
};

class TrackerOffsets : public ::testing::TestWithParam<OffsetCase> {};

// The frame's content moved by (sx, sy): the tracker reports reference
// position minus frame position, about (-sx, -sy).
TEST_P(TrackerOffsets, RecoversKnownGlobalOffset) {
  const OffsetCase& c = GetParam();
  Arena ar;
  Plane big = bigFrame();
  Plane ref = window(big, 150, 30, 640, 480, 0, 0, 0, 1);
  // Sampling big at -sx moves the content by +sx. With sx = 3, the reference shows column 200 of
  // big at x = 50 and the frame shows it at x = 53, so reference minus frame is -3.
  Plane frame = window(big, 150, 30, 640, 480, -c.sx, -c.sy, c.noise, 2);
  if (c.movedPatch) {
    // Someone moved: a 90 x 90 block of the frame shows other content.
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 90; ++x) frame.at(300 + x, 200 + y) = ref.at(20 + x, 20 + y);
  }
  Tracker tr(ar.h, 640, 480);
  float dx, dy;
  // The first call only registers ref, so its offsets are not looked at; the order of these two
  // calls decides the sign of the result.
  ASSERT_EQ(tr.match(ref, &dx, &dy), 0);
  ASSERT_EQ(tr.match(frame, &dx, &dy), 0);
  EXPECT_NEAR(dx, -c.sx, c.tol);
  EXPECT_NEAR(dy, -c.sy, c.tol);
}

// Shifts stay below 30 pixels on each axis, since larger moves are not counted. The tolerance
// widens for fractional shifts, noise and the moved patch.
INSTANTIATE_TEST_SUITE_P(
    Shifts, TrackerOffsets,
    ::testing::Values(OffsetCase{3, 2, 0, false, 0.1}, OffsetCase{-7, 4, 0, false, 0.1},
                      OffsetCase{12, -9, 3, false, 0.15}, OffsetCase{0.5, -0.25, 0, false, 0.15},
                      OffsetCase{-2.75, 1.4, 4, false, 0.2}, OffsetCase{5, 5, 2, true, 0.2},
                      OffsetCase{-20, 14, 2, true, 0.25}));

TEST(Tracker, FlatReferenceRegistersWithoutPoints) {
  Arena ar;
  Plane flat = cmtest::makePlane(320, 240, 320);
  std::fill(flat.px.begin(), flat.px.end(), 128);
  Tracker tr(ar.h, 320, 240);
  float dx = 5, dy = 5;
  ASSERT_EQ(tr.match(flat, &dx, &dy), 0);
  // Finding no corner is a valid registration with an empty set, not an error.
  EXPECT_EQ(tr.points(), 0);
  Plane other = window(bigFrame(), 0, 0, 320, 240, 0, 0, 0, 1);
  dx = dy = 5;
  // With no points there is nothing to average: the answer must be a plain zero with status 0, not
  // the result of dividing by a zero count.
  EXPECT_EQ(tr.match(other, &dx, &dy), 0);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
}

// A frame with no texture: the points are lost and no offset is made up.
TEST(Tracker, TexturelessFrameReportsNoOffset) {
  Arena ar;
  Plane ref = window(bigFrame(), 200, 50, 320, 240, 0, 0, 0, 1);
  Plane flat = cmtest::makePlane(320, 240, 320);
  std::fill(flat.px.begin(), flat.px.end(), 60);
  Tracker tr(ar.h, 320, 240);
  float dx, dy;
  ASSERT_EQ(tr.match(ref, &dx, &dy), 0);
  ASSERT_GT(tr.points(), 0);
  EXPECT_EQ(tr.match(flat, &dx, &dy), 0);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
}

TEST(Tracker, MovesBeyondThirtyPixelsAreNotCounted) {
  Arena ar;
  Plane big = bigFrame();
  Plane ref = window(big, 200, 40, 480, 360, 0, 0, 0, 1);
  // The expected offset would be -34 in x, past the limit of 30, so even points that are followed
  // correctly have to be dropped.
  Plane frame = window(big, 200, 40, 480, 360, -34, 0, 0, 1);
  Tracker tr(ar.h, 480, 360);
  float dx, dy;
  ASSERT_EQ(tr.match(ref, &dx, &dy), 0);
  // Losing every point this way still counts as success; a caller cannot tell it from a frame that
  // did not move by the status or the offsets.
  EXPECT_EQ(tr.match(frame, &dx, &dy), 0);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
}

TEST(Tracker, UnsupportedModeNeverRegisters) {
  Arena ar;
  Plane p = cmtest::smoothPlane(160, 120, 0, 0);
  // Creation accepts mode 3, as the constructor expects status 0; the mode is refused only when a
  // frame is matched.
  Tracker tr(ar.h, 160, 120, 3);
  float dx = 1, dy = 1;
  // Repeating the call shows that a refused frame leaves no state behind that would let a later
  // call succeed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tr.match(p, &dx, &dy), CM_STS_UNMATCHED_FORMATS);
  EXPECT_EQ(tr.points(), 0);
  // This failure does write a zero offset, unlike a null argument, which leaves the outputs alone.
  EXPECT_EQ(dx, 0.0f);
}

TEST(Tracker, NullArguments) {
  Arena ar;
  Plane p = cmtest::smoothPlane(160, 120, 0, 0);
  Tracker tr(ar.h, 160, 120);
  float dx = 7, dy = 7;
  EXPECT_EQ(OKELVORYOMCM_GlobalMatching(ar.h, tr.t, nullptr, &dx, &dy), CM_STS_NULL_PTR);
  EXPECT_EQ(dx, 7.0f);  // left unwritten
  EXPECT_EQ(OKELVORYOMCM_GlobalMatching(ar.h, nullptr, p.px.data(), &dx, &dy), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYOMCM_GlobalMatching(ar.h, tr.t, p.px.data(), nullptr, &dy), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYOMCM_CreateTracker(nullptr, 16, 16, 4, 1, 1, ar.h), CM_STS_NULL_PTR);
  MInt32 pts[4], n;
  EXPECT_EQ(OKELVORYOMCM_GetFeaturePoints(nullptr, pts, &n), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYOMCM_GetFeaturePoints(tr.t, nullptr, &n), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYOMCM_GetFeaturePoints(tr.t, pts, nullptr), CM_STS_NULL_PTR);
  // GetPoint is called for its effect only, so the untouched 99 is the evidence that neither null
  // call wrote a count.
  n = 99;
  OKELVORYOMCM_GetPoint(nullptr, pts, &n);
  OKELVORYOMCM_GetPoint(tr.t, nullptr, &n);
  EXPECT_EQ(n, 99);
  OKELVORYOMCM_SetDirection(nullptr, 1);
  // Destroying must accept both a null slot and a slot that holds null; the second case is what
  // the Tracker destructor passes after a failed creation.
  OKELVORYOMCM_DestroyTracker(ar.h, nullptr);
  OKELVORYOMCM_TRACKER* none = nullptr;
  OKELVORYOMCM_DestroyTracker(ar.h, &none);
}

TEST(Tracker, BadSizesAndSmallFrames) {
  Arena ar;
  // A marker that is never dereferenced: if it survives, a refused creation did not write the
  // output pointer.
  OKELVORYOMCM_TRACKER* t = (OKELVORYOMCM_TRACKER*)0x1;
  // 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits, so the area has to be checked without
  // relying on a 32-bit product.
  for (auto wh : {std::pair<int, int>{0, 10}, {10, -1}, {0x10000, 0x10000}})
    EXPECT_EQ(OKELVORYOMCM_CreateTracker(&t, wh.first, wh.second, 4, 1, 1, ar.h), CM_STS_BAD_SIZE);
  EXPECT_EQ(t, (OKELVORYOMCM_TRACKER*)0x1);
  // Frames smaller than the grid or the pyramid need: a status, no fault.
  for (int w : {1, 2, 5, 16, 24, 25, 31, 45}) {
    Plane a = cmtest::randomPlane(w, w, 3u, (w + 3) & ~3), b = cmtest::randomPlane(w, w, 4u, (w + 3) & ~3);
    Tracker tr(ar.h, w, w);
    float dx, dy;
    // The declarations run left to right, so a is offered for registration before b is matched.
    const MInt32 r1 = tr.match(a, &dx, &dy), r2 = tr.match(b, &dx, &dy);
    EXPECT_LE(r1, 0) << w;
    EXPECT_LE(r2, 0) << w;
    // A NaN differs from itself, so this fails if either offset came from a division of zero by
    // zero.
    EXPECT_TRUE(dx == dx && dy == dy);
  }
  EXPECT_EQ(ar.used(), 0u);
}

TEST(Tracker, GridCellsAndMinimumDistance) {
  Arena ar;
  Plane p = cmtest::randomPlane(120, 100, 21u, 120);
  // Reducing random bytes to two far-apart levels gives the detector strong corners all over the
  // plane.
  for (auto& v : p.px) v = v < 128 ? 30 : 220;
  cmImage im = cmtest::imageOver(p);
  float pts[160];
  MInt32 n = 0;
  ASSERT_EQ(OKELVORYOMCM_DetectGridFeatures(ar.h, &im, pts, &n), 0);
  ASSERT_GT(n, 0);
  EXPECT_LE(n, 40);
  for (int i = 0; i < n; ++i) {
    // Cells are 20 x 20 from (10, 10); a corner never lies on a cell's frame.
    const int cx = ((int)pts[2 * i] - 10) / 20, cy = ((int)pts[2 * i + 1] - 10) / 20;
    // A corner at x = 45 has cx = 35 / 20 = 1, so its cell starts at 30 and it must lie in 31 to
    // 48, clear of the cell's outer columns 30 and 49.
    EXPECT_GE(pts[2 * i], 10 + cx * 20 + 1);
    EXPECT_LE(pts[2 * i], 10 + cx * 20 + 18);
    EXPECT_LT(pts[2 * i], 110);
    EXPECT_LT(pts[2 * i + 1], 90);
    for (int j = 0; j < i; ++j) {
      const int ddx = (int)(pts[2 * i] - pts[2 * j]), ddy = (int)(pts[2 * i + 1] - pts[2 * j + 1]);
      // The squared distance of 36 means at least 6 pixels between any two corners, also across
      // cell borders: (6, 0) passes, while (4, 4) gives 32 and fails.
      EXPECT_GE(ddx * ddx + ddy * ddy, 36);
    }
    (void)cy;
  }
  EXPECT_EQ(ar.used(), 0u);
}

TEST(Tracker, FeaturePointAccessors) {
  Arena ar;
  Plane ref = window(bigFrame(), 100, 100, 320, 240, 0, 0, 0, 1);
  Tracker tr(ar.h, 320, 240);
  float dx, dy;
  ASSERT_EQ(tr.match(ref, &dx, &dy), 0);
  std::vector<MInt32> a(160), b(160);
  MInt32 na = 0, nb = 0;
  ASSERT_EQ(OKELVORYOMCM_GetFeaturePoints(tr.t, a.data(), &na), 0);
  OKELVORYOMCM_GetPoint(tr.t, b.data(), &nb);
  EXPECT_EQ(na, nb);
  // Corners are whole pixels: both forms agree.
  for (int i = 0; i < 2 * na; ++i) EXPECT_EQ(a[i], b[i]);
  // Nothing is checked after this call; it only has to accept a live tracker.
  OKELVORYOMCM_SetDirection(tr.t, 3);
}

TEST(Tracker, RgbModesMatchTheirGreyConversion) {
  Arena ar;
  Plane big = bigFrame();
  const int w = 318, h = 240;  // row of 954 bytes padded to 956
  Plane g0 = window(big, 300, 60, w, h, 0, 0, 0, 1), g1 = window(big, 300, 60, w, h, -4, 3, 0, 1);
  // Rows are padded to whole 32-bit words: 318 * 24 + 31 = 7663, divided by 32 is 239, times 4 is
  // 956.
  const int rowBytes = (w * 24 + 31) / 32 * 4;
  for (int order : {0, 1}) {
    std::vector<MUInt8> rgb0((size_t)rowBytes * h), rgb1((size_t)rowBytes * h);
    Plane q0 = cmtest::makePlane(w, h, (w + 3) & ~3), q1 = q0;
    // Colour pixels from the grey ones; the expected grey is the formula.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        for (int k = 0; k < 2; ++k) {
          const Plane& g = k ? g1 : g0;
          MUInt8* px = (k ? rgb1 : rgb0).data() + (size_t)y * rowBytes + 3 * x;
          px[0] = g.at(x, y);
          // The three channels are made to differ so that reading them in the wrong order gives
          // another grey.
          px[1] = (MUInt8)(255 - g.at(x, y));
          px[2] = (MUInt8)(g.at(x, y) / 2);
          // The weights add up to 1024, so the shift by 10 normalises and 512 rounds. A grey of
          // 100 gives the pixel (100, 155, 50): 127 in order 0 and 117 in order 1.
          const int wa = order ? 117 : 306, wc = order ? 306 : 117;
          (k ? q1 : q0).at(x, y) = (MUInt8)((wa * px[0] + 601 * px[1] + wc * px[2] + 512) >> 10);
        }
      }
    float dxc, dyc, dxg, dyg;
    {
      Tracker tc(ar.h, w, h, order ? 2 : 1);
      ASSERT_EQ(OKELVORYOMCM_GlobalMatching(ar.h, tc.t, rgb0.data(), &dxc, &dyc), 0);
      ASSERT_EQ(OKELVORYOMCM_GlobalMatching(ar.h, tc.t, rgb1.data(), &dxc, &dyc), 0);
    }
    {
      Tracker tg(ar.h, w, h, 8);
      ASSERT_EQ(tg.match(q0, &dxg, &dyg), 0);
      ASSERT_EQ(tg.match(q1, &dxg, &dyg), 0);
    }
    // Both trackers should work on identical grey bytes, so the offsets have to be equal to the
    // last bit.
    EXPECT_EQ(dxc, dxg) << order;
    EXPECT_EQ(dyc, dyg) << order;
  }
  EXPECT_EQ(ar.used(), 0u);
}

TEST(RobustMean, Rules) {
  struct Case {
    std::vector<float> pairs;
    int wantN;
    float wantX, wantY;
  };
  // Traced for the second case: the means are 0.075 and 0.25, so (0.2, 0) is farthest in x and (0,
  // 0.9) in y. Dropping both leaves (0, 0) and (0.1, 0.1), whose mean is 0.05.
  const Case cases[] = {
      // Two points deviate equally: the first goes, the second stands.
      {{1.0f, 2.0f, 1.5f, 2.5f}, 1, 1.5f, 2.5f},
      // All within 1.5: one pass still drops the farthest in x and in y.
      {{0.0f, 0.0f, 0.2f, 0.0f, 0.0f, 0.9f, 0.1f, 0.1f}, 2, 0.05f, 0.05f},
      // One point alone: the trimmed set would be empty; its mean stays.
      {{4.0f, -3.0f}, 1, 4.0f, -3.0f},
      // Farthest in x and in y differ: both go; the last point left stays.
      {{0.0f, 0.0f, 3.0f, 0.0f, 0.0f, 3.0f}, 1, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> p = c.pairs;
    MInt32 n = (MInt32)p.size() / 2;
    float sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) sx += p[2 * i], sy += p[2 * i + 1];
    // The count and the mean are both inputs and outputs: the caller supplies the plain mean of
    // all points, and the call replaces both with those of the points it keeps.
    float mean[2] = {sx / n, sy / n};
    OKELVORYOMCM_RobustMeanOffset(p.data(), &n, mean);
    EXPECT_EQ(n, c.wantN) << c.pairs.size();
    EXPECT_NEAR(mean[0], c.wantX, 1e-6f);
    EXPECT_NEAR(mean[1], c.wantY, 1e-6f);
    EXPECT_TRUE(std::isfinite(mean[0]) && std::isfinite(mean[1]));
  }
}

TEST(RobustMean, OutliersAreTrimmed) {
  std::vector<float> p;
  // Twenty steady points average about (-2.98, 1.99). The two outliers added below pull the plain
  // mean to about (-2.25, 1.31), outside the tolerance, so the test passes only if they are
  // trimmed.
  for (int i = 0; i < 20; ++i) p.push_back(-3.0f + 0.01f * (i % 5)), p.push_back(2.0f - 0.01f * (i % 3));
  p.push_back(25.0f), p.push_back(-20.0f);
  p.push_back(-15.0f), p.push_back(9.0f);
  MInt32 n = (MInt32)p.size() / 2;
  float sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) sx += p[2 * i], sy += p[2 * i + 1];
  float mean[2] = {sx / n, sy / n};
  OKELVORYOMCM_RobustMeanOffset(p.data(), &n, mean);
  EXPECT_NEAR(mean[0], -2.98f, 0.02f);
  EXPECT_NEAR(mean[1], 1.99f, 0.02f);
  // Trimming may also take steady points, but at least half of the 22 must remain.
  EXPECT_GE(n, 11);
}

TEST(Tracker, CreationAllocationFailuresLeaveNothing) {
  Arena ar;
  for (int k = 0; k < 12; ++k) {
    OKELVORYOMCM_TRACKER* t = (OKELVORYOMCM_TRACKER*)0x1;
    MMemSetFailAfter(k, 1);
    // Odd k creates with mode 4 and even k with mode 1, so the moving failure point is tried on
    // both kinds of tracker.
    const MInt32 r = OKELVORYOMCM_CreateTracker(&t, 160, 120, k & 1 ? 4 : 1, 1, 1, ar.h);
    // Failure injection is switched off before anything else runs, so that it cannot reach the
    // destroy call or the next round.
    MMemSetFailAfter(-1, 0);
    // Either outcome is allowed, because a large enough k lies beyond the last allocation and
    // creation then succeeds.
    if (r == 0) {
      OKELVORYOMCM_DestroyTracker(ar.h, &t);
    } else {
      EXPECT_EQ(r, CM_STS_NO_MEMORY);
      EXPECT_EQ(t, (OKELVORYOMCM_TRACKER*)0x1);
    }
    EXPECT_EQ(ar.used(), 0u) << k;
  }
}

// Allocation failures during registration and measurement return a status,
// keep the registration and leak nothing; the next call works again.
TEST(Tracker, MatchingAllocationFailures) {
  Arena ar;
  Plane big = bigFrame();
  Plane ref = window(big, 100, 40, 320, 240, 0, 0, 0, 1), frame = window(big, 100, 40, 320, 240, -3, 2, 0, 1);
  for (int k = 0; k < 10; ++k) {
    Tracker tr(ar.h, 320, 240);
    // The baseline is taken after creation. Since usage must return to it even after a successful
    // registration, matching may hold memory only for the length of a call.
    const MUInt32 base = ar.used();
    float dx, dy;
    MMemSetFailAfter(k, 0);
    MInt32 r = tr.match(ref, &dx, &dy);
    MMemSetFailAfter(-1, 0);
    if (r != 0) {
      EXPECT_LT(r, 0);
      // A failed registration must not count as one; otherwise this call would measure against a
      // reference that was never completed.
      ASSERT_EQ(tr.match(ref, &dx, &dy), 0);  // registration tried again
    }
    EXPECT_EQ(ar.used(), base);
    MMemSetFailAfter(k, 0);
    r = tr.match(frame, &dx, &dy);
    MMemSetFailAfter(-1, 0);
    if (r != 0) {
      EXPECT_TRUE(r == CM_STS_NO_MEMORY) << r;
      EXPECT_EQ(dx, 0.0f);
    }
    EXPECT_EQ(ar.used(), base);
    // The same frame now has to give the true offset, which shows that the failed measurement did
    // not damage the registered reference.
    ASSERT_EQ(tr.match(frame, &dx, &dy), 0);
    EXPECT_NEAR(dx, -3.0f, 0.1f);
    EXPECT_NEAR(dy, 2.0f, 0.1f);
  }
}

// Each thread with its own tracker and memory handle gives exactly what the
// same work gives on one thread.
TEST(Tracker, TwoThreadsMatchSequentialRun) {
  Plane big = bigFrame();
  Plane ref = window(big, 120, 40, 640, 480, 0, 0, 0, 1);
  std::vector<Plane> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(window(big, 120, 40, 640, 480, -1.5 * i, 0.75 * i, 2, 10 + i));
  // The lambda also runs on worker threads, so it reports through out instead of asserting. The
  // captured ref and frames are only read, and both threads are joined before they go out of
  // scope.
  auto run = [&](MHandle h, int first, std::vector<float>* out) {
    OKELVORYOMCM_TRACKER* t = nullptr;
    if (OKELVORYOMCM_CreateTracker(&t, 640, 480, 4, 1, 1, h) != 0) return;
    float dx, dy;
    OKELVORYOMCM_GlobalMatching(h, t, ref.px.data(), &dx, &dy);
    // The stride of 2 splits the work: first = 0 takes frames 0, 2 and 4, first = 1 takes 1, 3 and
    // 5. Three frames with three values each make the 9 entries expected below.
    for (int i = first; i < 6; i += 2) {
      // The status is stored as a float too, so a failure shows up in the exact comparison of the
      // vectors.
      out->push_back(OKELVORYOMCM_GlobalMatching(h, t, frames[i].px.data(), &dx, &dy) == 0 ? 0.f : 1e9f);
      out->push_back(dx);
      out->push_back(dy);
    }
    OKELVORYOMCM_DestroyTracker(h, &t);
  };
  Arena a0, a1, s0;
  std::vector<float> seq0, seq1, par0, par1;
  run(s0.h, 0, &seq0);
  run(s0.h, 1, &seq1);
  std::thread t0(run, a0.h, 0, &par0), t1(run, a1.h, 1, &par1);
  t0.join();
  t1.join();
  ASSERT_EQ(seq0.size(), 9u);
  EXPECT_EQ(par0, seq0);
  EXPECT_EQ(par1, seq1);
  for (int i = 0; i < 3; ++i) {
    // Entry 3 * i + 1 is dx of frame 2 * i, for example -6 for frame 4; the next line reads dy of
    // the odd frames, 3.75 for frame 5.
    EXPECT_NEAR(seq0[3 * i + 1], -1.5f * (2 * i), 0.15f);
    EXPECT_NEAR(seq1[3 * i + 2], 0.75f * (2 * i + 1), 0.15f);
  }
}

// Selection of a measurement, case by case: one point per row of the table
// among steady companions.
TEST(MeanDisplacement, SelectionRules) {
  struct Case {
    const char* name;
    float tx, ty, bx, by;  // tracked and back-tracked point of a reference at (100, 100)
    MUInt8 fwd, bwd;
    bool kept;
  };
  // Both limits are exclusive: a move of 30 or a back-track error of 1 is dropped. A point counts
  // as lost only when both flags are zero.
  const Case cases[] = {
      {"plain", 98.0f, 101.0f, 100.2f, 99.9f, 1, 1, true},
      {"moved exactly 30", 70.0f, 100.0f, 100.0f, 100.0f, 1, 1, false},
      {"moved 29.99", 70.01f, 100.0f, 100.0f, 100.0f, 1, 1, true},
      {"moved -30 in y", 100.0f, 130.0f, 100.0f, 100.0f, 1, 1, false},
      {"back-track error exactly 1", 98.0f, 100.0f, 101.0f, 100.0f, 1, 1, false},
      {"back-track error 0.99", 98.0f, 100.0f, 100.0f, 100.99f, 1, 1, true},
      {"lost both ways", 98.0f, 100.0f, 100.0f, 100.0f, 0, 0, false},
      {"lost forward only", 98.0f, 100.0f, 100.0f, 100.0f, 0, 1, true},
      {"lost backward only", 98.0f, 100.0f, 100.0f, 100.0f, 1, 0, true},
  };
  for (const Case& c : cases) {
    // n = 9 with three tracked points: k <= n / 3, so the plain mean stands
    // and the rule alone decides.  Point 0 is the case; points 1 and 2 are
    // steady with displacement (0.5, 0).
    float ref[18] = {100, 100, 50, 50, 60, 60}, tr[18] = {c.tx, c.ty, 49.5f, 50, 59.5f, 60},
          back[18] = {c.bx, c.by, 50, 50, 60, 60}, disp[18], mean[2];
    // The first nine flags are forward and the last nine backward. Points 3 to 8 stay zero in both
    // halves, which keeps them out of the mean.
    MUInt8 st[18] = {0};
    st[0] = c.fwd, st[1] = st[2] = 1;
    st[9] = c.bwd, st[10] = st[11] = 1;
    const MInt32 k = OKELVORYOMCM_MeanDisplacement(ref, tr, back, st, 9, disp, mean);
    EXPECT_EQ(k, c.kept ? 3 : 2) << c.name;
    // The companions add 0.5 each, hence the 1.0. The plain case gives (2 + 1) / 3 = 1, and a
    // dropped point leaves 0.5.
    EXPECT_NEAR(mean[0], c.kept ? (100 - c.tx + 1.0f) / 3 : 0.5f, 1e-5f) << c.name;
  }
}

TEST(MeanDisplacement, TrimmedOnlyAboveAThird) {
  // n = 9 points, the first k kept; one of them an outlier of (20, 0).
  for (int k : {3, 4}) {
    std::vector<float> ref(18), tr(18), back(18), disp(18);
    std::vector<MUInt8> st(18, 0);
    // The back-tracked points equal the reference, so their error is zero and the flags alone
    // decide which points are kept.
    for (int i = 0; i < 9; ++i) ref[2 * i] = back[2 * i] = 50.0f + 10 * i, ref[2 * i + 1] = back[2 * i + 1] = 40;
    tr = ref;
    for (int i = 0; i < k; ++i) {
      st[i] = st[9 + i] = 1;
      // The outlier of 20 is below the limit of 30, so it passes selection and only trimming can
      // remove it.
      tr[2 * i] = ref[2 * i] - (i == 0 ? 20.0f : 1.0f);
    }
    float mean[2];
    const MInt32 left = OKELVORYOMCM_MeanDisplacement(ref.data(), tr.data(), back.data(), st.data(), 9,
                                                      disp.data(), mean);
    if (k == 3) {
      EXPECT_EQ(left, 3);  // k = n / 3: the plain mean, outlier included
      EXPECT_NEAR(mean[0], (20.0f + 2.0f) / 3, 1e-5f);
    } else {
      EXPECT_LT(left, 4);  // k = n / 3 + 1: trimmed
      // The plain mean of 20, 1, 1 and 1 would be 5.75; exactly 1 shows that the outlier has gone.
      EXPECT_NEAR(mean[0], 1.0f, 1e-5f);
    }
  }
}

TEST(Tracker, WidestRowsRefused) {
  Arena ar;
  OKELVORYOMCM_TRACKER* t = nullptr;
  // With a height of 1 the area still fits a signed 32-bit integer, but rounding the width up to a
  // multiple of 4 would not, so the row size needs its own check.
  EXPECT_EQ(OKELVORYOMCM_CreateTracker(&t, 0x7FFFFFFF, 1, 4, 1, 1, ar.h), CM_STS_BAD_SIZE);
  EXPECT_EQ(OKELVORYOMCM_CreateTracker(&t, 0x7FFFFFFE, 1, 4, 1, 1, ar.h), CM_STS_BAD_SIZE);
  EXPECT_EQ(t, nullptr);
}
