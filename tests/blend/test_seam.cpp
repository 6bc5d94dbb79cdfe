// Graph-cut seam and flood fill: the worked cases on synthetic frames, the
// mended faults (empty other-face rectangles, image B's own pitch, flood
// fill queue and memory), argument checks, and two real burst frames with a
// moving object near a face.
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "okelvory_segment.h"
#include "platform/mmem.h"
#include "tests/common/shared_data.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A 0x604 image over its own buffer; pitch may exceed the width.
struct Image {
  int w, h, pitch;
  std::vector<uint8_t> px[3];
  OSVL_OFFSCREEN im{};
  Image(int w_, int h_, int pitch_ = 0) : w(w_), h(h_), pitch(pitch_ ? pitch_ : w_) {
    im.format = OSVL_PAF_I444;
    im.width = w;
    im.height = h;
    for (int c = 0; c < 3; ++c) {
      px[c].assign((size_t)pitch * h, 0);
      im.plane[c] = px[c].data();
      im.pitch[c] = pitch;
    }
  }
  Image(const Image& o) = delete;
  uint8_t& at(int c, int x, int y) { return px[c][(size_t)y * pitch + x]; }
  void Texture(unsigned seed) {
    std::mt19937 rng(seed);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) at(c, x, y) = (uint8_t)((x * 7 + y * 3 + c * 50) % 200 + rng() % 40);
  }
  void CopyFrom(Image& o) {
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) at(c, x, y) = o.at(c, x, y);
  }
};

struct Rect {
  int l, t, r, b;
};

std::vector<uint8_t> Cut(Image& a, Image& b, Rect face, Rect roi, const MRECT* others, int n,
                         MRESULT* res = nullptr) {
  std::vector<uint8_t> mask((size_t)a.w * a.h, 0xAB);
  const MRESULT r = PortionCut2(mask.data(), &a.im, &b.im, face.l, face.t, face.r, face.b, roi.l,
                                roi.t, roi.r, roi.b, others, n, nullptr);
  if (res) *res = r;
  else EXPECT_EQ(0, r);
  return mask;
}

// Expected mask of two identical frames: the ROI without its outer ring,
// less the given rectangles (outline and inside).
std::vector<uint8_t> RingMask(int w, int h, Rect roi, const std::vector<Rect>& holes) {
  std::vector<uint8_t> m((size_t)w * h, 0);
  for (int y = roi.t + 1; y < roi.b; ++y)
    for (int x = roi.l + 1; x < roi.r; ++x) {
      bool in = false;
      for (const Rect& o : holes) in = in || (x >= o.l && x <= o.r && y >= o.t && y <= o.b);
      m[(size_t)y * w + x] = in ? 0 : 255;
    }
  return m;
}

const Rect kRoi{10, 8, 70, 50};
const Rect kFace{30, 20, 45, 35};

TEST(Seam, IdenticalFramesGiveRoiWithoutRing) {
  Image a(80, 60), b(80, 60);
  a.Texture(1);
  b.CopyFrom(a);
  EXPECT_EQ(RingMask(80, 60, kRoi, {}), Cut(a, b, kFace, kRoi, nullptr, 0));
  // A null array with a count, or a zero count, also ties only the border.
  const MRECT other = {50, 12, 60, 20};
  EXPECT_EQ(RingMask(80, 60, kRoi, {}), Cut(a, b, kFace, kRoi, nullptr, 3));
  EXPECT_EQ(RingMask(80, 60, kRoi, {}), Cut(a, b, kFace, kRoi, &other, 0));
}

TEST(Seam, OtherFaceIsLeftOut) {
  Image a(80, 60), b(80, 60);
  a.Texture(2);
  b.CopyFrom(a);
  const MRECT other = {50, 12, 60, 20};
  EXPECT_EQ(RingMask(80, 60, kRoi, {{50, 12, 60, 20}}), Cut(a, b, kFace, kRoi, &other, 1));
}

// An other-face rectangle cut down to nothing (left > right or top >
// bottom) is skipped instead of tying nodes outside the grid.
TEST(Seam, EmptyOtherFaceIsSkipped) {
  Image a(80, 60), b(80, 60);
  a.Texture(3);
  b.CopyFrom(a);
  const MRECT others[] = {{60, 12, 50, 20}, {50, 30, 60, 25}, {75, 70, 90, 80}};
  EXPECT_EQ(RingMask(80, 60, kRoi, {}), Cut(a, b, kFace, kRoi, others, 3));
}

TEST(Seam, FaceCentreOnSinkSideGivesEmptyMask) {
  Image a(80, 60), b(80, 60);
  a.Texture(4);
  b.CopyFrom(a);
  const int cx = (kFace.l + kFace.r) / 2, cy = (kFace.t + kFace.b) / 2;
  const MRECT other = {cx, cy, cx, cy};
  const std::vector<uint8_t> m = Cut(a, b, kFace, kRoi, &other, 1);
  EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](uint8_t v) { return v == 0; }));
}

// The face is tied last, so its outline wins where it meets the ROI border.
TEST(Seam, FaceOutlineWinsOnRoiBorder) {
  Image a(80, 60), b(80, 60);
  a.Texture(5);
  b.CopyFrom(a);
  const Rect face{kRoi.l, 20, 45, 35};
  const std::vector<uint8_t> m = Cut(a, b, face, kRoi, nullptr, 0);
  for (int y = 20; y <= 35; ++y) EXPECT_EQ(255, m[(size_t)y * 80 + kRoi.l]) << y;
  EXPECT_EQ(0, m[(size_t)19 * 80 + kRoi.l]);
  EXPECT_EQ(0, m[(size_t)30 * 80 + kRoi.l - 1]);
}

// Image B is read with its own pitch: the same content behind a wider pitch
// gives the same mask.
TEST(Seam, ImageBUsesItsOwnPitch) {
  Image a(80, 60), b(80, 60), wide(80, 60, 97);
  a.Texture(6);
  b.Texture(7);
  for (int c = 0; c < 3; ++c)
    for (int y = 30; y < 45; ++y)
      for (int x = 48; x < 62; ++x) b.at(c, x, y) = (uint8_t)(255 - b.at(c, x, y));
  wide.CopyFrom(b);
  const std::vector<uint8_t> m1 = Cut(a, b, kFace, kRoi, nullptr, 0);
  const std::vector<uint8_t> m2 = Cut(a, wide, kFace, kRoi, nullptr, 0);
  EXPECT_EQ(m1, m2);
  EXPECT_GT(std::count(m1.begin(), m1.end(), 255), (kFace.r - kFace.l + 1) * (kFace.b - kFace.t + 1) - 1);
}

// Where the frames differ the seam goes round the difference: a block that
// changed between the frames next to the face is either wholly inside the
// mask or wholly outside it, and the face is inside.
TEST(Seam, CutAvoidsChangedBlock) {
  Image a(80, 60), b(80, 60);
  a.Texture(8);
  b.CopyFrom(a);
  std::mt19937 rng(3);
  for (int c = 0; c < 3; ++c)
    for (int y = 25; y < 33; ++y)
      for (int x = 52; x < 60; ++x) b.at(c, x, y) = (uint8_t)(rng() % 256);
  const std::vector<uint8_t> m = Cut(a, b, kFace, kRoi, nullptr, 0);
  int in = 0;
  for (int y = 25; y < 33; ++y)
    for (int x = 52; x < 60; ++x) in += m[(size_t)y * 80 + x] == 255;
  EXPECT_TRUE(in == 0 || in == 64) << in;
  for (int y = kFace.t; y <= kFace.b; ++y)
    for (int x = kFace.l; x <= kFace.r; ++x) ASSERT_EQ(255, m[(size_t)y * 80 + x]);
}

TEST(Seam, RefusesBadArguments) {
  Image a(80, 60), b(80, 60), small(70, 60);
  std::vector<uint8_t> mask(80 * 60, 0xAB);
  auto call = [&](OSVL_OFFSCREEN* A, OSVL_OFFSCREEN* B, Rect f, Rect r, uint8_t* m = nullptr) {
    return PortionCut2(m ? m : mask.data(), A, B, f.l, f.t, f.r, f.b, r.l, r.t, r.r, r.b,
                       nullptr, 0, nullptr);
  };
  EXPECT_EQ(2, PortionCut2(nullptr, &a.im, &b.im, 30, 20, 45, 35, 10, 8, 70, 50, nullptr, 0, nullptr));
  EXPECT_EQ(2, call(nullptr, &b.im, kFace, kRoi));
  EXPECT_EQ(2, call(&a.im, &small.im, kFace, kRoi));
  EXPECT_EQ(2, call(&a.im, &b.im, kFace, Rect{-1, 8, 70, 50}));
  EXPECT_EQ(2, call(&a.im, &b.im, kFace, Rect{10, 8, 80, 50}));
  EXPECT_EQ(2, call(&a.im, &b.im, kFace, Rect{10, 8, 70, 60}));
  EXPECT_EQ(2, call(&a.im, &b.im, kFace, Rect{40, 8, 30, 50}));
  EXPECT_EQ(2, call(&a.im, &b.im, Rect{0, 0, 4, 4}, kRoi));  // centre outside the ROI
  b.im.format = OSVL_PAF_I420;
  EXPECT_EQ(3, call(&a.im, &b.im, kFace, kRoi));
  b.im.format = OSVL_PAF_I444;
  b.im.plane[2] = nullptr;
  EXPECT_EQ(2, call(&a.im, &b.im, kFace, kRoi));
  EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 0xAB; }));
}

// Every allocation of the cut is checked, the flood fill's included: each
// failure returns 4 and leaves the output mask untouched.
TEST(Seam, OutOfMemoryAtEveryStep) {
  Image a(80, 60), b(80, 60);
  a.Texture(9);
  b.Texture(10);
  const std::vector<uint8_t> good = Cut(a, b, kFace, kRoi, nullptr, 0);
  for (int k = 0; k < 4; ++k) {
    MRESULT r = 0;
    MMemSetFailAfter(k, 0);
    const std::vector<uint8_t> m = Cut(a, b, kFace, kRoi, nullptr, 0, &r);
    MMemSetFailAfter(-1, 0);
    EXPECT_EQ(4, r) << k;
    EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](uint8_t v) { return v == 0xAB; })) << k;
  }
  MMemSetFailAfter(4, 0);
  MRESULT r = 1;
  EXPECT_EQ(good, Cut(a, b, kFace, kRoi, nullptr, 0, &r));
  MMemSetFailAfter(-1, 0);
  EXPECT_EQ(0, r);
}

TEST(Seam, FaceMaskOutline) {
  std::vector<uint8_t> out(20 * 10, 7);
  EXPECT_EQ(0, set_face_mask(out.data(), MRECT{13, 12, 17, 15}, MRECT{10, 10, 29, 19}));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool on = ((y == 2 || y == 5) && x >= 3 && x <= 7) || ((x == 3 || x == 7) && y >= 2 && y <= 5);
      ASSERT_EQ(on ? 255 : 0, out[(size_t)y * 20 + x]) << x << "," << y;
    }
  EXPECT_EQ(2, set_face_mask(nullptr, MRECT{0, 0, 1, 1}, MRECT{0, 0, 4, 4}));
}

// The restricted cut: the region mask limits the graph; without the good
// flag the mask is the same.
TEST(Seam, RestrictedCut) {
  Image a(80, 60), b(80, 60);
  a.Texture(11);
  b.Texture(12);
  std::vector<uint8_t> region(80 * 60, 255);
  std::vector<uint8_t> m1(80 * 60, 1), m2(80 * 60, 2);
  MInt32 good = -1;
  EXPECT_EQ(0, PortionCut3(&good, m1.data(), region.data(), &a.im, &b.im, 30, 20, 45, 35, 10, 8,
                           70, 50, nullptr));
  EXPECT_TRUE(good == 0 || good == 1);
  EXPECT_EQ(0, PortionCut3(nullptr, m2.data(), region.data(), &a.im, &b.im, 30, 20, 45, 35, 10, 8,
                           70, 50, nullptr));
  EXPECT_EQ(m1, m2);
  for (int y = 20; y <= 35; ++y)
    for (int x = 30; x <= 45; ++x) ASSERT_EQ(255, m1[(size_t)y * 80 + x]);
  // Identical frames: no path, good is 0.
  b.CopyFrom(a);
  EXPECT_EQ(0, PortionCut3(&good, m1.data(), region.data(), &a.im, &b.im, 30, 20, 45, 35, 10, 8,
                           70, 50, nullptr));
  EXPECT_EQ(0, good);
  EXPECT_EQ(RingMask(80, 60, kRoi, {}), m1);
  EXPECT_EQ(2, PortionCut3(&good, m1.data(), nullptr, &a.im, &b.im, 30, 20, 45, 35, 10, 8, 70, 50,
                           nullptr));
}

// ---- Flood fill -------------------------------------------------------------

std::vector<uint8_t> RefFill(const std::vector<uint8_t>& m, int w, int h, int sx, int sy) {
  std::vector<uint8_t> out(m.size(), 0);
  if (m[(size_t)sy * w + sx] != 255) return out;
  std::queue<int> q;
  q.push(sy * w + sx);
  out[(size_t)sy * w + sx] = 255;
  while (!q.empty()) {
    const int p = q.front();
    q.pop();
    const int x = p % w, y = p / w;
    const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
    for (int i = 0; i < 4; ++i) {
      if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h) continue;
      const size_t k = (size_t)ny[i] * w + nx[i];
      if (m[k] == 255 && !out[k]) {
        out[k] = 255;
        q.push((int)k);
      }
    }
  }
  return out;
}

class FloodFill : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(FloodFill, MatchesReference) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam()), pct = std::get<2>(GetParam());
  std::mt19937 rng(w * 1000 + h + pct);
  std::vector<uint8_t> m((size_t)w * h);
  for (auto& v : m) v = (int)(rng() % 100) < pct ? 255 : 0;
  // Comb rows: pixels reachable from above and below before their run fills.
  for (int y = 1; y < h; y += 4)
    for (int x = 0; x < w; ++x) m[(size_t)y * w + x] = 255;
  const int sx = w / 2, sy = h / 2;
  std::vector<uint8_t> want = RefFill(m, w, h, sx, sy);
  std::vector<uint8_t> got = m;
  EXPECT_EQ(0, flood_fill(sx, sy, got.data(), w, h, nullptr));
  EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(Masks, FloodFill,
                         ::testing::Combine(::testing::Values(1, 7, 64, 211),
                                            ::testing::Values(1, 9, 130),
                                            ::testing::Values(30, 60, 100)));

TEST(FloodFillEdge, SeedAndMemory) {
  std::vector<uint8_t> m(30 * 20, 255);
  m[5 * 30 + 5] = 0;
  std::vector<uint8_t> z = m;
  EXPECT_EQ(0, flood_fill(5, 5, z.data(), 30, 20, nullptr));
  EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](uint8_t v) { return v == 0; }));
  std::vector<uint8_t> c = m;
  EXPECT_EQ(2, flood_fill(30, 0, c.data(), 30, 20, nullptr));
  EXPECT_EQ(2, flood_fill(0, -1, c.data(), 30, 20, nullptr));
  EXPECT_EQ(2, flood_fill(0, 0, nullptr, 30, 20, nullptr));
  EXPECT_EQ(2, flood_fill(0, 0, c.data(), 0, 20, nullptr));
  EXPECT_EQ(m, c);
  for (int k = 0; k < 2; ++k) {
    MMemSetFailAfter(k, 0);
    EXPECT_EQ(4, flood_fill(0, 0, c.data(), 30, 20, nullptr));
    MMemSetFailAfter(-1, 0);
    EXPECT_EQ(m, c);
  }
}

// ---- Real frames --------------------------------------------------------------

#ifdef KV_HAVE_OPENCV
// Loads a burst frame at a third of its size as a 0x604 image.
bool LoadFrame(const std::string& path, Image* out) {
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) return false;
  cv::Mat small, yuv;
  cv::resize(bgr, small, cv::Size(out->w, out->h), 0, 0, cv::INTER_AREA);
  cv::cvtColor(small, yuv, cv::COLOR_BGR2YUV);
  for (int y = 0; y < out->h; ++y)
    for (int x = 0; x < out->w; ++x)
      for (int c = 0; c < 3; ++c) out->at(c, x, y) = yuv.at<cv::Vec3b>(y, x)[c];
  return true;
}
#endif

// Two consecutive frames of a real burst (people move slightly between
// them) with an object pasted into the second frame beside a face: the
// seam encloses the face and does not cut through the object.
TEST(SeamRealFrames, AvoidsMovingObjectAndEnclosesFace) {
#ifndef KV_HAVE_OPENCV
  GTEST_SKIP() << "needs OpenCV to decode the frames";
#else
  const std::string dir = std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/";
  Image a(640, 360), b(640, 360);
  if (!LoadFrame(dir + "frame_001.jpg", &a) || !LoadFrame(dir + "frame_002.jpg", &b)) {
    KV_SKIP_DATA() << "burst frames not found";
  }
  // Person 3 of frame 1, (805, 297)-(910, 402) exclusive at full size.
  const Rect face{805 / 3, 297 / 3, 909 / 3, 401 / 3};
  const int fw = face.r - face.l + 1;
  const Rect roi{face.l - fw, face.t - fw, face.r + fw, face.b + fw};
  // The moving object: a textured patch of another part of the frame,
  // pasted between the face and the right border of the ROI.
  const Rect obj{face.r + 8, face.t + 10, face.r + 23, face.t + 25};
  for (int c = 0; c < 3; ++c)
    for (int y = obj.t; y <= obj.b; ++y)
      for (int x = obj.l; x <= obj.r; ++x)
        b.at(c, x, y) = a.at(c, x - obj.l + 40, y - obj.t + 300);
  // Another face to the left, kept out of the cut.
  const MRECT other = {(655 + 0) / 3, 463 / 3, 754 / 3, 562 / 3};
  MRECT clipped = other;
  clipped.left = std::max(clipped.left, roi.l);
  clipped.top = std::max(clipped.top, roi.t);
  clipped.right = std::min(clipped.right, roi.r);
  clipped.bottom = std::min(clipped.bottom, roi.b);
  const std::vector<uint8_t> m = Cut(a, b, face, roi, &clipped, 1);
  for (int y = face.t; y <= face.b; ++y)
    for (int x = face.l; x <= face.r; ++x) ASSERT_EQ(255, m[(size_t)y * 640 + x]) << x << "," << y;
  int in = 0, total = 0;
  for (int y = obj.t; y <= obj.b; ++y)
    for (int x = obj.l; x <= obj.r; ++x) {
      in += m[(size_t)y * 640 + x] == 255;
      ++total;
    }
  // The object is not cut: at most a sliver of it on the other side.
  EXPECT_TRUE(in <= total / 20 || in >= total - total / 20) << in << " of " << total;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x)
      if (x < roi.l || x > roi.r || y < roi.t || y > roi.b) {
        ASSERT_EQ(0, m[(size_t)y * 640 + x]);
      }
#endif
}

}  // namespace
