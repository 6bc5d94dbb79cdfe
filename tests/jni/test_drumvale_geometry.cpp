// Display size and thumbnail squares, each rebuilt from its formula.
#include <gtest/gtest.h>

#include <vector>

#include "jni/CDrumvale.h"

namespace {

struct DisplayCase {
  int w, h, display, outW, outH;
};

class DisplaySizeTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplaySizeTest, WidthCappedHeightTruncatedToFour) {
  const DisplayCase& c = GetParam();
  MInt32 w = 0, h = 0;
  CDrumvale::DisplaySize(c.w, c.h, c.display, &w, &h);
  EXPECT_EQ(c.outW, w);
  EXPECT_EQ(c.outH, h);
  // The formula: D = min(display, 1280); when W > D, H' = (int)((float)(D*H)/W) & ~3.
  int d = c.display < 1280 ? c.display : 1280;
  if (c.w > d) {
    EXPECT_EQ(((int)((float)(d * c.h) / (float)c.w)) & ~3, h);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DisplaySizeTest,
                         ::testing::Values(DisplayCase{4000, 3000, 1920, 1280, 960},
                                           DisplayCase{1000, 750, 1280, 1000, 750},
                                           DisplayCase{1281, 721, 2000, 1280, 720},
                                           DisplayCase{1920, 1080, 1280, 1280, 720},
                                           DisplayCase{1001, 751, 1001, 1001, 751},
                                           DisplayCase{640, 482, 320, 320, 240}));

struct SquareCase {
  MRECT face;
  float ratio;
  int w, h;
  MRECT expected;
};

class ScaleFaceRectTest : public ::testing::TestWithParam<SquareCase> {};

TEST_P(ScaleFaceRectTest, EvenCentreSquareInsidePicture) {
  const SquareCase& c = GetParam();
  MRECT sq = {-7, -7, -7, -7};
  CDrumvale::ScaleFaceRect(&c.face, &sq, c.ratio, c.w, c.h);
  EXPECT_EQ(c.expected.left, sq.left);
  EXPECT_EQ(c.expected.top, sq.top);
  EXPECT_EQ(c.expected.right, sq.right);
  EXPECT_EQ(c.expected.bottom, sq.bottom);
}

INSTANTIATE_TEST_SUITE_P(
    Squares, ScaleFaceRectTest,
    ::testing::Values(
        // 100 wide, ratio 2: s = 100; centre (600, 400).
        SquareCase{{550, 350, 650, 450}, 2.0f, 1920, 1080, {500, 300, 700, 500}},
        // Centre 60 from the left border, W = 100: L cut to 0, d = 60.
        SquareCase{{10, 500, 110, 600}, 2.0f, 1920, 1080, {0, 490, 120, 610}},
        // Odd centre cleared to even: (101 + 200) >> 1 = 150.
        SquareCase{{101, 101, 200, 200}, 1.0f, 1920, 1080, {102, 102, 198, 198}},
        // Near the right and bottom edges: R and B clip to size - 1.
        SquareCase{{1850, 1020, 1910, 1070}, 2.0f, 1920, 1080, {1845, 1009, 1915, 1079}},
        // A ratio of 0 leaves the square untouched.
        SquareCase{{10, 10, 50, 50}, 0.0f, 1920, 1080, {-7, -7, -7, -7}},
        // A huge ratio is bounded by the picture.
        SquareCase{{900, 500, 1000, 600}, 1e30f, 1920, 1080, {421, 21, 1479, 1079}}));

}  // namespace

namespace {

// A planar 4:2:0 bitmap whose every byte tells its plane and place.
struct Planar {
  Planar(int w, int h, int pad = 0) {
    b.dwPixelArrayFormat = MPAF_YUV420_P;
    b.lWidth = w;
    b.lHeight = h;
    const int pitch[3] = {w + pad, w / 2 + pad, w / 2 + pad}, rows[3] = {h, h / 2, h / 2};
    for (int p = 0; p < 3; ++p) {
      planes[p].resize((size_t)pitch[p] * rows[p]);
      for (size_t i = 0; i < planes[p].size(); ++i) planes[p][i] = (MUInt8)(i * 7 + p * 50);
      b.lPitch[p] = pitch[p];
      b.pPlane[p] = planes[p].data();
    }
  }
  MUInt8 At(int p, int x, int y) const { return b.pPlane[p][(size_t)y * b.lPitch[p] + x]; }
  MBITMAP b = {};
  std::vector<MUInt8> planes[3];
};

struct CropCase {
  int srcW, srcH;
  MRECT rect;
  int dstW, dstH, pad;
};

class BitmapCropTest : public ::testing::TestWithParam<CropCase> {};

// Luma from (left, top), chroma of half the size from (left / 2, top / 2),
// into the target's corner; the rest of the target untouched.
TEST_P(BitmapCropTest, LumaAndHalfSizeChromaFromTheRectangle) {
  const CropCase& c = GetParam();
  Planar src(c.srcW, c.srcH), dst(c.dstW, c.dstH, c.pad), before(c.dstW, c.dstH, c.pad);
  ASSERT_EQ(CDrumvale::BitmapCrop(&src.b, &dst.b, &c.rect), MOK);
  const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
  long wrong = 0;
  for (int y = 0; y < c.dstH; ++y)
    for (int x = 0; x < c.dstW; ++x)
      wrong += dst.At(0, x, y) != (x < w && y < h ? src.At(0, c.rect.left + x, c.rect.top + y) : before.At(0, x, y));
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < c.dstH / 2; ++y)
      for (int x = 0; x < c.dstW / 2; ++x) {
        const bool in = x < w / 2 && y < h / 2 && c.rect.left / 2 + x < c.srcW / 2 && c.rect.top / 2 + y < c.srcH / 2;
        wrong += dst.At(p, x, y) != (in ? src.At(p, c.rect.left / 2 + x, c.rect.top / 2 + y) : before.At(p, x, y));
      }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Rects, BitmapCropTest,
                         ::testing::Values(CropCase{64, 48, {8, 6, 40, 30}, 32, 24, 0},
                                           CropCase{64, 48, {0, 0, 64, 48}, 64, 48, 5},
                                           CropCase{64, 48, {7, 5, 31, 25}, 40, 30, 3},   // odd corner
                                           CropCase{65, 49, {33, 25, 65, 49}, 32, 24, 0},  // odd picture, last column and row
                                           CropCase{64, 48, {62, 46, 64, 48}, 2, 2, 0}));

TEST(BitmapCrop, Refusals) {
  Planar src(64, 48), dst(32, 24);
  const MRECT ok = {0, 0, 32, 24};
  EXPECT_EQ(CDrumvale::BitmapCrop(nullptr, &dst.b, &ok), MERR_INVALID_PARAM);
  EXPECT_EQ(CDrumvale::BitmapCrop(&src.b, nullptr, &ok), MERR_INVALID_PARAM);
  EXPECT_EQ(CDrumvale::BitmapCrop(&src.b, &dst.b, nullptr), MERR_INVALID_PARAM);
  for (MRECT bad : {MRECT{-2, 0, 30, 24}, MRECT{40, 0, 72, 24}, MRECT{0, 30, 32, 54}, MRECT{10, 10, 10, 20},
                    MRECT{0, 0, 34, 24}, MRECT{20, 20, 10, 30}})
    EXPECT_EQ(CDrumvale::BitmapCrop(&src.b, &dst.b, &bad), MERR_INVALID_PARAM) << bad.left << "," << bad.top;
  Planar other(32, 24);
  other.b.dwPixelArrayFormat = MPAF_YUV420_VU_SP;
  EXPECT_EQ(CDrumvale::BitmapCrop(&src.b, &other.b, &ok), MERR_UNSUPPORTED);
  dst.b.pPlane[2] = nullptr;
  EXPECT_EQ(CDrumvale::BitmapCrop(&src.b, &dst.b, &ok), MERR_INVALID_PARAM);
}

}  // namespace

namespace {

// The detector's boxes end on their last column and row; the engine's face
// records one past them, inside the picture.
TEST(EngineFaceRect, InclusiveBoxesBecomeExclusive) {
  const struct {
    MRECT detected, expected;
  } cases[] = {
      {{10, 20, 109, 119}, {10, 20, 110, 120}},       // a 100 x 100 face stays 100 wide
      {{0, 0, 0, 0}, {0, 0, 1, 1}},                   // one pixel
      {{1800, 980, 1919, 1079}, {1800, 980, 1920, 1080}},  // at the far corner
      {{-3, -2, 40, 50}, {0, 0, 41, 51}},             // beyond the near edges
      {{1900, 1070, 1930, 1090}, {1900, 1070, 1920, 1080}},
  };
  for (const auto& c : cases) {
    const MRECT r = CDrumvale::EngineFaceRect(c.detected, 1920, 1080);
    EXPECT_EQ(c.expected.left, r.left);
    EXPECT_EQ(c.expected.top, r.top);
    EXPECT_EQ(c.expected.right, r.right);
    EXPECT_EQ(c.expected.bottom, r.bottom);
  }
}

}  // namespace
