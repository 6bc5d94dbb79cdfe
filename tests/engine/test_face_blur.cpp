// Face blur: skin means, skin mask and the gradient metric.
#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"
#include "merror.h"
#include "okelvory_image.h"

namespace {

// A frame in one of the blur formats, luma from a function, chroma uniform.
struct Frame {
  Frame(MUInt32 f, int w, int h, std::function<int(int, int)> luma, int u = 120, int v = 140) {
    EXPECT_EQ(OKELVORYCreateImage_OOD(&img, w, h, f, nullptr), MOK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img->plane[0][y * img->pitch[0] + x] = (uint8_t)luma(x, y);
    MInt32 rows[3], n;
    OKELVORYGetPlaneInfo_OOD(img, rows, &n);
    if (f == 0x801 || f == 0x802) {
      for (int r = 0; r < rows[1]; ++r)
        for (int k = 0; k < w / 2; ++k) {
          img->plane[1][r * img->pitch[1] + 2 * k] = (uint8_t)u;
          img->plane[1][r * img->pitch[1] + 2 * k + 1] = (uint8_t)v;
        }
    } else {
      for (int r = 0; r < rows[1]; ++r) {
        memset(img->plane[1] + r * img->pitch[1], u, img->pitch[1]);
        memset(img->plane[2] + r * img->pitch[2], v, img->pitch[2]);
      }
    }
  }
  ~Frame() { OKELVORYFreeImage_OOD(&img, nullptr); }
  OSVL_OFFSCREEN* img = nullptr;
};

MInt32 Measure(const OSVL_OFFSCREEN* img, MRECT r) {
  std::vector<uint8_t> mask((r.bottom - r.top) * (r.right - r.left + 1));
  MInt32 y, u, v;
  OKELVORY_SkinAverage(img, (3 * r.left + r.right) >> 2, (3 * r.top + r.bottom) >> 2, (r.left + 3 * r.right) >> 2,
                       (r.top + 3 * r.bottom) >> 2, &y, &u, &v);
  return OKELVORY_SkinBlurMerics(img, mask.data(), r.left, r.top, r.right, r.bottom, y, u, v);
}

class BlurFormats : public ::testing::TestWithParam<MUInt32> {};

TEST_P(BlurFormats, FlatBoxGivesZeroAndRampGivesSixteen) {
  MUInt32 f = GetParam();
  Frame flat(f, 64, 48, [](int, int) { return 100; });
  EXPECT_EQ(Measure(flat.img, MRECT{8, 8, 56, 40}), 0);
  // Luma rising by 2 per column, all within the skin band of the mean:
  // (x-1) - (x+1) = -4 at every counted pixel, so the metric is 16.
  Frame ramp(f, 64, 48, [](int x, int) { return 100 + 2 * (x - 28); });
  EXPECT_EQ(Measure(ramp.img, MRECT{20, 8, 36, 40}), 16);
  // A checkerboard of 0 and 255 has no pixel within 31 of any mean.
  Frame sharp(f, 64, 48, [](int x, int y) { return ((x + y) & 1) ? 255 : 0; });
  std::vector<uint8_t> mask(40 * 49);
  EXPECT_EQ(OKELVORY_SkinBlurMerics(sharp.img, mask.data(), 8, 4, 56, 44, 128, 120, 140), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, BlurFormats, ::testing::Values(0x801u, 0x802u, 0x601u, 0x603u));

TEST(FaceBlur, BlocksOfTwoGiveTheLargestMetric) {
  // 2x2 blocks of 0 and 62 (both within 31 of the mean 31, so all skin): at
  // odd x and y the neighbours on each axis differ by 62: 2 x 3844 = 7688.
  Frame f(0x601, 64, 64, [](int x, int y) { return (((x >> 1) ^ (y >> 1)) & 1) ? 62 : 0; });
  std::vector<uint8_t> mask(48 * 49);
  MInt32 m = OKELVORY_SkinBlurMerics(f.img, mask.data(), 8, 8, 56, 56, 31, 120, 140);
  EXPECT_EQ(m, 7688);
  // Levels 0 and 100 around a mean of 50 fall outside the luma band of 31.
  Frame g(0x601, 64, 64, [](int x, int y) { return (((x >> 1) ^ (y >> 1)) & 1) ? 100 : 0; });
  EXPECT_EQ(OKELVORY_SkinBlurMerics(g.img, mask.data(), 8, 8, 56, 56, 50, 120, 140), 0);
}

// The four neighbours of a counted pixel are all within 31 of the luma
// mean, so no axis differs by more than 62 and 2 x 62^2 = 7688 is the
// largest metric the mask admits: the cap at 10000 is a guard only.
TEST(FaceBlur, ChromaBoundsDifferByFormat) {
  // A chroma value 20 below its mean counts as skin for planar formats
  // (no lower bound) but not for interleaved ones (within 7).
  for (MUInt32 f : {0x601u, 0x603u, 0x801u}) {
    Frame fr(f, 32, 32, [](int x, int) { return 100 + 2 * (x - 16); }, 100, 140);
    std::vector<uint8_t> mask(16 * 17);
    MInt32 m = OKELVORY_SkinBlurMerics(fr.img, mask.data(), 8, 8, 24, 24, 100, 120, 140);
    EXPECT_EQ(m, f == 0x801u ? 0 : 16) << std::hex << f;
  }
}

TEST(FaceBlur, TinyBoxesAndOtherFormats) {
  Frame fr(0x601, 32, 32, [](int x, int) { return 100 + 2 * x; });
  std::vector<uint8_t> mask(64);
  EXPECT_EQ(OKELVORY_SkinBlurMerics(fr.img, mask.data(), 4, 4, 6, 6, 108, 120, 140), 0);
  OSVL_OFFSCREEN* g = nullptr;
  ASSERT_EQ(OKELVORYCreateImage_OOD(&g, 8, 8, 0x604, nullptr), MOK);
  MInt32 y = 9, u = 9, v = 9;
  EXPECT_EQ(OKELVORY_SkinAverage(g, 0, 0, 8, 8, &y, &u, &v), MOK);
  EXPECT_EQ(y + u + v, 0);
  OKELVORYFreeImage_OOD(&g, nullptr);
}

TEST(FaceBlur, SkinAverageRoundsHalfUp) {
  Frame fr(0x801, 8, 8, [](int x, int) { return x; });  // visited columns 0,2,4,6: mean 3
  MInt32 y, u, v;
  OKELVORY_SkinAverage(fr.img, 0, 0, 8, 8, &y, &u, &v);
  EXPECT_EQ(y, 3);
  EXPECT_EQ(u, 120);
  EXPECT_EQ(v, 140);
  Frame fr2(0x801, 8, 8, [](int x, int) { return x == 0 ? 1 : 0; });  // sum 4 over 16: 0.25 -> 0
  OKELVORY_SkinAverage(fr2.img, 0, 0, 8, 8, &y, &u, &v);
  EXPECT_EQ(y, 0);
  Frame fr3(0x801, 8, 8, [](int x, int) { return x == 0 ? 2 : 0; });  // 0.5 -> 1
  OKELVORY_SkinAverage(fr3.img, 0, 0, 8, 8, &y, &u, &v);
  EXPECT_EQ(y, 1);
}

TEST(FaceBlur, EngineAddsOnceAndSkipsBoxesOutsideTheFrame) {
  EngineBox box;
  Frame fr(0x801, 64, 48, [](int x, int) { return 100 + 2 * (x - 28); });
  OSVL_OFFSCREEN* imgs[1] = {fr.img};
  OKELVORY_IMGARRAY arr = {imgs, nullptr, 0, 1};
  OKELVORY_FACEREC faces[2] = {};
  faces[0].rcFace = MRECT{20, 8, 36, 40};
  faces[1].rcFace = MRECT{50, 8, 80, 40};  // past the right edge
  OKELVORY_FACELIST list = {faces, 2};
  OKELVORY_FACEINFO info = {&list, 1, 0, 0};
  ASSERT_EQ(OKELVORY_GetFaceBlurInfo(box.e, &arr, &info), MOK);
  EXPECT_EQ(faces[0].dwOriginBlur, 16u);
  EXPECT_EQ(faces[1].dwOriginBlur, 0u);
  ASSERT_EQ(OKELVORY_GetFaceBlurInfo(box.e, &arr, &info), MOK);
  EXPECT_EQ(faces[0].dwOriginBlur, 16u);  // not added twice
  OSVL_OFFSCREEN* none[1] = {nullptr};
  OKELVORY_IMGARRAY bad = {none, nullptr, 0, 1};
  EXPECT_EQ(OKELVORY_GetFaceBlurInfo(box.e, &bad, &info), MERR_INVALID_PARAM);
}

// A face large and sharp enough that the squared-gradient sum passes 2^32:
// the metric must still be the true mean, capped.
TEST(FaceBlur, LargeSharpFaceDoesNotWrap) {
  const int W = 4096, H = 4096;
  Frame fr(0x601, W, H, [](int x, int y) { return (((x >> 1) ^ (y >> 1)) & 1) ? 62 : 0; });
  std::vector<uint8_t> mask((size_t)H * (W + 1));
  MInt32 m = OKELVORY_SkinBlurMerics(fr.img, mask.data(), 0, 0, W, H, 31, 120, 140);
  EXPECT_EQ(m, 7688);
}

}  // namespace
