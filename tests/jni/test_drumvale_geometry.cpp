// Display size and thumbnail squares, each rebuilt from its formula.
#include <gtest/gtest.h>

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
