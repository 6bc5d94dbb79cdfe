// Mask toolkit: box filters against a direct window sum, the grower, the
// region operations, the bit-plane store, face-rectangle geometry and the
// moving-region classification thresholds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine_fixture.h"
#include "merror.h"
#include "platform/mmem.h"

namespace {

// The filter rebuilt directly: window mean with clamped coordinates and the
// 16.16 reciprocal, then the mode's rule.
std::vector<uint8_t> RefBoxBlur(const std::vector<uint8_t>& in, int w, int h, int r, int mode) {
  const int d = 2 * r + 1;
  const int64_t n = (int64_t)d * d, inv = (n + 131072) / (2 * n);
  std::vector<uint8_t> out = in;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t s = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          s += in[std::min(std::max(y + dy, 0), h - 1) * w + std::min(std::max(x + dx, 0), w - 1)];
      int64_t m = (inv * s + 32768) >> 16;
      uint8_t& p = out[y * w + x];
      const uint8_t v = in[y * w + x];
      if (mode == 0) { if (m > 0) p = 255; }
      else if (mode == 1) p = (uint8_t)std::min<int64_t>(m, 255);
      else if (mode == 2) p = v == 1 ? 0 : (m > 1 ? 255 : v);
      else p = v == 1 ? 0 : (m > 250 ? 255 : 0);
    }
  return out;
}

class BoxBlurModes : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(BoxBlurModes, MatchesDirectWindowSum) {
  const int r = std::get<0>(GetParam()), mode = std::get<1>(GetParam());
  const int w = 37, h = 29;
  std::mt19937 rng(r * 10 + mode);
  std::vector<uint8_t> plane(w * h);
  for (auto& v : plane) {
    uint32_t k = rng() % 10;
    v = k < 5 ? 0 : (k < 8 ? 255 : (k == 8 ? 1 : (uint8_t)rng()));
  }
  auto expect = RefBoxBlur(plane, w, h, r, mode);
  EngineBox box;
  ASSERT_EQ(OKELVORY_BoxBlur(box.e->hMemMgr, nullptr, plane.data(), w, h, r, mode), MOK);
  int worst = 0;
  for (int i = 0; i < w * h; ++i) worst = std::max(worst, std::abs(plane[i] - expect[i]));
  EXPECT_EQ(worst, 0) << "radius " << r << " mode " << mode;
}

INSTANTIATE_TEST_SUITE_P(RadiiAndModes, BoxBlurModes,
                         ::testing::Combine(::testing::Values(0, 1, 2, 6, 9, 12), ::testing::Values(0, 1, 2, 3)));

// Planes that are zero but for a patch: the filter works on the patch's box
// only, so patches in the middle, on each edge and corner, one pixel, a
// patch wider than the plane allows around it, and no patch at all.
struct Patch {
  const char* name;
  int x0, y0, x1, y1;  // inclusive; x1 < x0 for an all-zero plane
};

class BoxBlurPatches : public ::testing::TestWithParam<Patch> {};

TEST_P(BoxBlurPatches, MatchesDirectWindowSumOnTheWholePlane) {
  const Patch& c = GetParam();
  const int w = 97, h = 61;
  for (int r : {0, 1, 2, 12}) {
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(r * 10 + mode);
      std::mt19937 rng(r * 10 + mode + c.x0);
      std::vector<uint8_t> plane(w * h, 0);
      for (int y = c.y0; y <= c.y1; ++y)
        for (int x = c.x0; x <= c.x1; ++x) {
          uint32_t k = rng() % 6;
          plane[y * w + x] = k < 2 ? 255 : (k == 2 ? 1 : (k == 3 ? 0 : (uint8_t)rng()));
        }
      if (c.x1 >= c.x0) plane[c.y0 * w + c.x0] = 255;  // the box is the patch's
      auto expect = RefBoxBlur(plane, w, h, r, mode);
      EngineBox box;
      ASSERT_EQ(OKELVORY_BoxBlur(box.e->hMemMgr, nullptr, plane.data(), w, h, r, mode), MOK);
      EXPECT_TRUE(plane == expect);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patches, BoxBlurPatches,
    ::testing::Values(Patch{"Middle", 40, 25, 55, 33}, Patch{"Left", 0, 20, 6, 40}, Patch{"Right", 90, 10, 96, 30},
                      Patch{"Top", 30, 0, 60, 4}, Patch{"Bottom", 10, 57, 20, 60}, Patch{"Corner", 93, 57, 96, 60},
                      Patch{"OnePixel", 48, 30, 48, 30}, Patch{"NearlyAll", 3, 2, 93, 58},
                      Patch{"Nothing", 1, 1, 0, 0}),
    [](const ::testing::TestParamInfo<Patch>& i) { return std::string(i.param.name); });

TEST(BoxBlur, ListedCases) {
  EngineBox box;
  MHandle h = box.e->hMemMgr;
  // One 255 pixel at radius 12: m = 0 everywhere, nothing widens.
  std::vector<uint8_t> one(40 * 40, 0);
  one[20 * 40 + 20] = 255;
  auto keep = one;
  ASSERT_EQ(OKELVORY_BoxBlur(h, nullptr, one.data(), 40, 40, 12, 0), MOK);
  EXPECT_EQ(one, keep);
  ASSERT_EQ(OKELVORY_BoxBlur(h, nullptr, one.data(), 40, 40, 12, 2), MOK);
  EXPECT_EQ(one, keep);
  // A plane of 255 stays 255 in mode 1 at every radius, even where the
  // rounded reciprocal lifts the mean to 256.
  for (int r : {1, 2, 6, 9, 10, 12}) {
    std::vector<uint8_t> full(30 * 20, 255);
    ASSERT_EQ(OKELVORY_BoxBlur(h, nullptr, full.data(), 30, 20, r, 1), MOK);
    for (uint8_t v : full) ASSERT_EQ(v, 255) << "radius " << r;
  }
  // Radius 0: mode 1 is the identity, mode 0 lifts every non-zero pixel.
  std::vector<uint8_t> p = {0, 1, 7, 255, 3, 0};
  auto q = p;
  OKELVORY_BoxBlur(h, nullptr, q.data(), 6, 1, 0, 1);
  EXPECT_EQ(q, p);
  OKELVORY_BoxBlur(h, nullptr, q.data(), 6, 1, 0, 0);
  EXPECT_EQ(q, (std::vector<uint8_t>{0, 255, 255, 255, 255, 0}));
  EXPECT_EQ(OKELVORY_BoxBlur(h, nullptr, nullptr, 6, 1, 0, 0), MERR_INVALID_PARAM);
}

TEST(BoxBlur, SixteenBitSignedMeans) {
  EngineBox box;
  std::vector<MInt16> p(20 * 10);
  for (int i = 0; i < 200; ++i) p[i] = (MInt16)((i % 3) - 1) * 16;
  auto ref = p;
  ASSERT_EQ(OKELVORY_BoxBlur16(box.e->hMemMgr, p.data(), 20, 10, 2), MOK);
  const int64_t inv = (25 + 131072) / 50;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      int64_t s = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) s += ref[std::min(std::max(y + dy, 0), 9) * 20 + std::min(std::max(x + dx, 0), 19)];
      int64_t v = inv * s + 32768;
      int64_t m = v >= 0 ? v >> 16 : -((-v + 65535) >> 16);
      ASSERT_EQ(p[y * 20 + x], m) << x << "," << y;
    }
}

TEST(RegionGrower, SeedConnectivityAndBox) {
  EngineBox box;
  const int w = 8, h = 6;
  std::vector<uint8_t> src = {
      0, 0, 0, 0, 0, 0, 0, 0,  //
      0, 9, 9, 0, 0, 0, 0, 0,  //
      0, 9, 0, 0, 0, 0, 0, 0,  //
      0, 0, 9, 0, 0, 0, 0, 0,  //
      0, 0, 0, 9, 9, 0, 0, 0,  //
      0, 0, 0, 0, 0, 0, 0, 9,  //
  };
  for (int conn : {4, 8}) {
    std::vector<uint8_t> labels(w * h, 0);
    MInt32 l, r, t, b, n;
    ASSERT_EQ(OKELVORY_SegRegionGrowLabel(box.e->hMemMgr, nullptr, src.data(), w, h, w, labels.data(), 5, 1, 1, conn, 1,
                                          &l, &r, &t, &b, 0, &n),
              MOK);
    if (conn == 4) {
      EXPECT_EQ(n, 3);
      EXPECT_EQ(r, 2);
      EXPECT_EQ(b, 2);
    } else {  // crosses the diagonal gaps
      EXPECT_EQ(n, 6);
      EXPECT_EQ(r, 4);
      EXPECT_EQ(b, 4);
    }
  }
  // A seed that fails the test is still labelled and counted.
  std::vector<uint8_t> labels(w * h, 0);
  MInt32 l, r, t, b, n;
  ASSERT_EQ(OKELVORY_SegRegionGrowLabel(box.e->hMemMgr, nullptr, src.data(), w, h, w, labels.data(), 2, 6, 0, 8, 1, &l,
                                        &r, &t, &b, 0, &n),
            MOK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(labels[6], 2);
  // Refusals: label 0 and planes too large for 16-bit queue entries.
  EXPECT_EQ(OKELVORY_SegRegionGrowLabel(box.e->hMemMgr, nullptr, src.data(), w, h, w, labels.data(), 0, 1, 1, 8, 1, &l,
                                        &r, &t, &b, 0, &n),
            MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_SegRegionGrowLabel(box.e->hMemMgr, nullptr, src.data(), 40000, 1, 40000, labels.data(), 2, 0, 0,
                                        8, 1, &l, &r, &t, &b, 0, &n),
            MERR_INVALID_PARAM);
}

// A scan over a plane of many specks passes 254 regions: the labels restart
// instead of wrapping to 0 or 1, and every speck is grown exactly once.
TEST(RegionGrower, ScanOfThreeHundredSpecks) {
  EngineBox box;
  const int w = 100, h = 60;
  std::vector<uint8_t> mask(w * h, 0), labels(w * h, 0);
  int specks = 0;
  for (int y = 1; y < h && specks < 300; y += 3)
    for (int x = 1; x < w && specks < 300; x += 3, ++specks) mask[y * w + x] = 255;
  MUInt8 label = 2;
  int grown = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!mask[y * w + x] || labels[y * w + x]) continue;
      MInt32 l, r, t, b, n;
      ASSERT_EQ(OKELVORY_SegRegionGrowLabel(box.e->hMemMgr, nullptr, mask.data(), w, h, w, labels.data(), label, x, y, 8,
                                            1, &l, &r, &t, &b, 0, &n),
                MOK);
      ASSERT_EQ(n, 1);
      ++grown;
      labels[y * w + x] = 1;
      kv::NextScanLabel(labels.data(), w, h, w, &label);
      ASSERT_GE(label, 2);
    }
  EXPECT_EQ(grown, 300);
}

TEST(RegionOps, CountersAndCut) {
  std::vector<uint8_t> plane = {1, 2, 2, 0, 2, 2, 0, 0, 2};
  EXPECT_EQ(OKELVORY_AndMask(0, 0, 3, 3, plane.data(), 3, 2), 5);
  EXPECT_EQ(OKELVORY_AndMask(1, 1, 3, 3, plane.data(), 3, 2), 3);
  std::vector<uint8_t> mask = {0, 255, 9, 9, 0, 9, 9, 9, 9};
  EXPECT_EQ(OKELVORY_MaskAndMask(0, 0, 3, 3, mask.data(), plane.data(), 3, 2), 4);
  std::vector<uint8_t> dst(9, 7);
  OKELVORY_MaskCut(dst.data(), mask.data(), 0, 0, 2, 2, 3);
  EXPECT_EQ(dst, (std::vector<uint8_t>{7, 0, 7, 0, 7, 7, 7, 7, 7}));
  std::vector<uint8_t> labels = {3, 3, 0, 0, 3, 0, 0, 0, 3};
  EXPECT_EQ(OKELVORY_RegionInMask(mask.data(), 3, 3, 3, labels.data(), 3, 0, 2, 0, 2), 3);
  OKELVORY_SetRegionGrowLabel(nullptr, mask.data(), 3, 3, 3, 128, labels.data(), 3, 0, 1, 0, 1);
  EXPECT_EQ(mask[0], 128);
  EXPECT_EQ(mask[8], 9);  // outside the box
  OKELVORY_SetRegionGrowLabelTag(nullptr, mask.data(), 3, 3, 3, labels.data(), 3, 0, 2, 0, 2);
  EXPECT_EQ(labels, (std::vector<uint8_t>(9, 0)));
  EXPECT_EQ(OKELVORY_RegionToZero(nullptr, 3, 3, 3, labels.data(), 3, 0, 2, 0, 2), MERR_INVALID_PARAM);
}

TEST(RegionOps, IntersectOthersAtTheCorner) {
  EngineBox box;
  const int w = 30, h = 20;
  std::vector<uint8_t> mask(w * h, 0), labels(w * h, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      mask[y * w + x] = 255;
      labels[y * w + x] = 4;
    }
  mask[3 * w + 4] = 255;  // another mask pixel inside the grown box
  mask[3 * w + 5] = 255;  // and one just past it
  MInt32 touch = -1;
  MRECT g = {0, 0, 2, 2}, area = {0, 0, w, h};
  ASSERT_EQ(OKELVORY_IsIntersectOthers(box.e->hMemMgr, nullptr, mask.data(), w, h, w, labels.data(), 4, g, area, 3,
                                       &touch, 0),
            MOK);
  EXPECT_EQ(touch, 1);
  // With mode 1 only pixels the scan already visited count.
  ASSERT_EQ(OKELVORY_IsIntersectOthers(box.e->hMemMgr, nullptr, mask.data(), w, h, w, labels.data(), 4, g, area, 3,
                                       &touch, 1),
            MOK);
  EXPECT_EQ(touch, 0);
}

// Every arena user gives back exactly what it carved, on success and on
// failure (an arena too small for the carve).
TEST(Scratch, ArenaUsersLeaveTheOffsetWhereItWas) {
  EngineBox box;
  box.e->nWorkWidth = 64;
  box.e->nWorkHeight = 48;
  OKELVORY_MEMBLOCK blk;
  ASSERT_EQ(OKELVORY_CreateMemBlock(box.e, &blk), MOK);
  const MInt32 start = blk.lArenaUsed;
  std::vector<uint8_t> plane(64 * 48, 0), labels(64 * 48, 0);
  for (int i = 0; i < 400; ++i) plane[i * 7 % (64 * 48)] = 255;
  MInt32 l, r, t, b, n, touch;
  for (MInt32 size : {blk.lArenaSize, start + 100}) {
    blk.lArenaSize = size;
    OKELVORY_BoxBlur(box.e->hMemMgr, &blk, plane.data(), 64, 48, 6, 1);
    EXPECT_EQ(blk.lArenaUsed, start);
    std::fill(labels.begin(), labels.end(), 0);
    OKELVORY_SegRegionGrowLabel(box.e->hMemMgr, &blk, plane.data(), 64, 48, 64, labels.data(), 2, 0, 0, 8, 1, &l, &r, &t,
                                &b, 0, &n);
    EXPECT_EQ(blk.lArenaUsed, start);
    OKELVORY_IsIntersectOthers(box.e->hMemMgr, &blk, plane.data(), 64, 48, 64, labels.data(), 2, MRECT{0, 0, 10, 10},
                               MRECT{0, 0, 64, 48}, 12, &touch, 0);
    EXPECT_EQ(blk.lArenaUsed, start);
  }
  OKELVORY_FreeMemBlock(box.e, &blk);
}

TEST(MaskStore, BitsPerPersonAndPlanes) {
  EngineBox box;
  OKELVORY_ENGINE* e = box.e;
  e->nWorkWidth = 8;
  e->nWorkHeight = 4;
  e->nPersonNum = 16;
  std::vector<uint8_t> work(32, 0);
  std::vector<MUInt8*> planes(16, nullptr);
  e->pWorkMask = work.data();
  e->ppFaceMaskPlane = planes.data();
  EXPECT_EQ(OKELVORY_GetFaceMaskFromBuffer(e, 9), 5);  // nothing stored yet
  for (int p : {7, 8, 9, 10}) {
    std::fill(work.begin(), work.end(), 0);
    work[p] = 255;
    ASSERT_EQ(OKELVORY_SetFaceMaskToBuffer(e, p), MOK);
  }
  EXPECT_NE(planes[0], nullptr);
  EXPECT_NE(planes[1], nullptr);
  for (int p : {7, 8, 9, 10}) {
    ASSERT_EQ(OKELVORY_GetFaceMaskFromBuffer(e, p), MOK);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(work[i], i == p ? 255 : 0) << "person " << p;
  }
  EXPECT_EQ(OKELVORY_SetFaceMaskToBuffer(e, 16), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_SetFaceMaskToBuffer(e, -1), MERR_INVALID_PARAM);
  for (auto*& p : planes) kv::FreePtr(e->hMemMgr, p);
  e->pWorkMask = nullptr;
  e->ppFaceMaskPlane = nullptr;
}

TEST(FaceRects, DistancesAndShrinking) {
  // Overlap by one pixel: d = 1, k = 2.
  MRECT a = {0, 0, 10, 10}, b = {9, 0, 19, 10};
  EXPECT_EQ(OKELVORY_RectOverlapDistance(a, b), 1);
  // Deep overlap is capped at a quarter of the smallest side.
  EXPECT_EQ(OKELVORY_RectOverlapDistance(MRECT{0, 0, 20, 20}, MRECT{2, 2, 22, 22}), 5);
  // Touching exactly: no overlap; gap only on the other axis, doubled across
  // the head axis.
  EXPECT_EQ(OKELVORY_RectDistance(MRECT{0, 0, 10, 10}, MRECT{10, 20, 20, 30}, 1), 10);
  EXPECT_EQ(OKELVORY_RectDistance(MRECT{0, 0, 10, 10}, MRECT{10, 20, 20, 30}, 2), 20);
  EngineBox box;
  box.e->nPersonNum = 2;
  MRECT faces[2] = {a, b};
  OKELVORY_ShrinkAllFaceRect(box.e, faces, 0);
  EXPECT_EQ(faces[0].left, 2);
  EXPECT_EQ(faces[0].right, 8);
  EXPECT_EQ(faces[1].left, 11);
  MRECT m = {0, 0, 5, 5}, f = {0, 0, 10, 10};
  EXPECT_EQ(OKELVORY_MaskIsUponHead(&m, &f, 1), 0);  // bottom on the centre line
  m.bottom = 4;
  EXPECT_EQ(OKELVORY_MaskIsUponHead(&m, &f, 1), 1);
  EXPECT_EQ(OKELVORY_MaskIsUponHead(&m, &f, 7), 0);
}

TEST(FaceRects, NearestOwnerPrefersPixelsOverBoxes) {
  EngineBox box;
  OKELVORY_ENGINE* e = box.e;
  e->nPersonNum = 2;
  const int w = 40;
  std::vector<uint8_t> labels(w * 20, 0);
  for (int x = 22; x < 30; ++x) labels[5 * w + x] = 3;
  MRECT faces[2] = {{0, 0, 22, 10}, {20, 0, 40, 10}};
  MRECT g = {22, 5, 29, 5};
  MInt32 owner = -1, touching = 0;
  // Person 0's rectangle meets the box but holds none of the pixels.
  ASSERT_EQ(OKELVORY_NearestFaceIndex(e, g, faces, labels.data(), w, 3, &owner, &touching, 0), MOK);
  EXPECT_EQ(owner, 1);
  EXPECT_EQ(touching, 1);
}

TEST(CropOutside, ClearsAroundTheRectangle) {
  std::vector<uint8_t> p(6 * 4, 9);
  EngineBox box;
  OKELVORY_SetCropOutsideZero(box.e, 1, 1, 4, 3, p.data(), 6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(p[y * 6 + x], (y >= 1 && y < 3 && x >= 1 && x < 4) ? 9 : 0);
}

// The region strategy's removal of the other persons' regions, on a
// 200 x 100 mask with person 0's face P = (40, 30, 80, 70) and person 1's
// O = (140, 30, 180, 70) to its right.  After one erosion step:
// - a large blob inside O becomes the other-person tag 1, a speck 0;
// - a bar from inside P into O is cut half way between the faces, at
//   (O.left + P.right + 1) >> 1 = 110: its part on O's side tagged 1, its
//   part on P's side kept;
// - beyond O, in the outer band from (P.right + O.right + 1) >> 1 = 130,
//   a blob reaching past O's far edge is tagged, one that does not is kept;
// - a blob between the faces, outside O, is kept.
TEST(RemoveOtherFaceMask, RegionsGrownTaggedAndCut) {
  const int W = 200, H = 100;
  EngineBox box;
  OKELVORY_ENGINE* e = box.e;
  e->nPersonNum = 2;
  const MRECT faces[2] = {{40, 30, 80, 70}, {140, 30, 180, 70}};
  std::vector<uint8_t> m(W * H, 0);
  auto fill = [&](int l, int t, int r, int b) {
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) m[y * W + x] = 255;
  };
  fill(150, 32, 170, 50);  // blob inside O
  fill(172, 60, 176, 64);  // speck inside O
  fill(50, 52, 172, 58);   // bar from P into O
  fill(186, 10, 198, 40);  // beyond O's far edge (x 180)
  fill(132, 80, 178, 96);  // in the outer band, inside O's columns: kept
  fill(92, 10, 104, 24);   // between the faces
  ASSERT_EQ(OKELVORY_RemoveOtherFaceMask(e, MRECT{0, 0, W, H}, faces, m.data(), W, H, 0, 0, 0), MOK);
  auto at = [&](int x, int y) { return (int)m[y * W + x]; };
  EXPECT_EQ(at(160, 40), 1);
  EXPECT_EQ(at(150, 40), 0);  // eroded edge
  EXPECT_EQ(at(173, 61), 0);
  EXPECT_EQ(at(60, 55), 255);
  EXPECT_EQ(at(109, 55), 255);
  EXPECT_EQ(at(110, 55), 1);
  EXPECT_EQ(at(150, 55), 1);
  EXPECT_EQ(at(190, 25), 1);
  EXPECT_EQ(at(150, 88), 255);
  EXPECT_EQ(at(98, 16), 255);
  // Nothing but 0, 1 and 255 remains.
  for (uint8_t v : m) ASSERT_TRUE(v == 0 || v == 1 || v == 255) << (int)v;
  EXPECT_EQ(OKELVORY_RemoveOtherFaceMask(e, MRECT{0, 0, W, H}, faces, nullptr, W, H, 0, 0, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_RemoveOtherFaceMask(e, MRECT{0, 0, W, H}, faces, m.data(), W, H, 0, 0, 2), MERR_INVALID_PARAM);
  MMemSetFailAfter(0, 0);
  EXPECT_EQ(OKELVORY_RemoveOtherFaceMask(e, MRECT{0, 0, W, H}, faces, m.data(), W, H, 0, 0, 0), MERR_NO_MEMORY);
  MMemSetFailAfter(-1, 0);
}

}  // namespace
