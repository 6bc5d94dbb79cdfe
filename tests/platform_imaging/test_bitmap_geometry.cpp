// MdBitmapRotate and MdBitmapCrop against plain per-pixel references, over
// every layout, the three turns and odd origins; and their refusals.
#include <gtest/gtest.h>

#include "imaging_test_util.h"

using namespace kvtest;

namespace {

const MUInt32 kLayouts[] = {MPAF_YUV420_VU_SP, MPAF_YUV420_P, MPAF_RGBA8888, MPAF_RGB565};

}  // namespace

// Element (x, y) of grid g of a bitmap allocated by the layer: bytes per
// element and grid sizes follow the layouts of mbitmap.h.
struct GridView {
  // Borrowed from the bitmap, so a view must not outlive it.
  const uint8_t* p;
  // pitch and elem are in bytes, w and h in elements.
  int pitch, elem, w, h;
};

static std::vector<GridView> GridsOf(const MBITMAP& b) {
  const int w = b.lWidth, h = b.lHeight;
  switch (b.dwPixelArrayFormat) {
    case MPAF_YUV420_VU_SP:
      // A chroma pair is one element of two bytes starting at plane 2, so a pair must move whole
      // and keep its inner order. Odd sizes round down: 37 x 22 has 18 x 11 pairs.
      return {{b.pPlane[0], b.lPitch[0], 1, w, h}, {b.pPlane[2], b.lPitch[2], 2, w / 2, h / 2}};
    case MPAF_YUV420_P:
      return {{b.pPlane[0], b.lPitch[0], 1, w, h},
              {b.pPlane[1], b.lPitch[1], 1, w / 2, h / 2},
              {b.pPlane[2], b.lPitch[2], 1, w / 2, h / 2}};
    case MPAF_RGBA8888:
      return {{b.pPlane[0], b.lPitch[0], 4, w, h}};
    default:
      return {{b.pPlane[0], b.lPitch[0], 2, w, h}};
  }
}

// The parameters are the layout, the degrees and an index that picks the picture size.
class Rotate : public ::testing::TestWithParam<std::tuple<MUInt32, int, int>> {};

TEST_P(Rotate, MatchesPlainReference) {
  const MUInt32 format = std::get<0>(GetParam());
  const int degrees = std::get<1>(GetParam());
  const int size = std::get<2>(GetParam());
  // The sizes are 8 x 6, 37 x 22 and 1 x 5. The last has no chroma elements at all (1 / 2 is 0),
  // so its YUV cases compare luma only.
  const int w = size == 0 ? 8 : (size == 1 ? 37 : 1), h = size == 0 ? 6 : (size == 1 ? 22 : 5);
  MHandle ctx = createOMCM();
  OwnedBitmap src(format, w, h);
  ASSERT_EQ(src.result, MOK);
  uint32_t seed = 7;
  const std::vector<GridView> gs = GridsOf(src.b);
  for (const GridView& g : gs)
    for (int y = 0; y < g.h; ++y)
      for (int i = 0; i < g.w * g.elem; ++i) {
        // A linear congruential step that wraps at 32 bits. The top byte is used because the low
        // bits of such a generator repeat in short cycles; the fixed seed gives the same picture
        // on each run.
        seed = seed * 1664525u + 1013904223u;
        const_cast<uint8_t*>(g.p)[(size_t)y * g.pitch + i] = (uint8_t)(seed >> 24);
      }
  const bool swap = degrees == 90 || degrees == 270;
  OwnedBitmap dst(format, swap ? h : w, swap ? w : h);
  ASSERT_EQ(MdBitmapRotate(ctx, &src.b, &dst.b, degrees), MOK);
  const std::vector<GridView> gd = GridsOf(dst.b);
  for (size_t k = 0; k < gs.size(); ++k) {
    const GridView& s = gs[k];
    const GridView& d = gd[k];
    int bad = 0;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        // Each grid turns within its own size, chroma included. In a 3 x 2 grid, element (0, 0)
        // goes to (1, 0) at 90 degrees, the top right corner, to (2, 1) at 180 and to (0, 2) at
        // 270. The mapping is one to one, so the whole target grid gets checked.
        int dx = x, dy = y;  // clockwise turns
        if (degrees == 90) { dx = s.h - 1 - y; dy = x; }
        if (degrees == 180) { dx = s.w - 1 - x; dy = s.h - 1 - y; }
        if (degrees == 270) { dx = y; dy = s.w - 1 - x; }
        // Mismatches are counted rather than asserted one by one, so a wrong grid gives a single
        // failure message.
        bad += std::memcmp(d.p + (size_t)dy * d.pitch + (size_t)dx * d.elem,
                           s.p + (size_t)y * s.pitch + (size_t)x * s.elem, (size_t)s.elem) != 0;
      }
    EXPECT_EQ(bad, 0) << "grid " << k;
  }
  destroyOMCM(ctx);
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, Rotate,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::Values(0, 90, 180, 270),
                                            ::testing::Values(0, 1, 2)));

// Direction pinned on a 2 x 1 RGBA picture: red left, blue right.  A
// clockwise quarter turn puts red on top.
TEST(RotateDirection, ClockwiseQuarterTurnPutsLeftOnTop) {
  MHandle ctx = createOMCM();
  OwnedBitmap src(MPAF_RGBA8888, 2, 1);
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  std::memcpy(src.b.pPlane[0], red, 4);
  std::memcpy(src.b.pPlane[0] + 4, blue, 4);
  OwnedBitmap dst(MPAF_RGBA8888, 1, 2);
  ASSERT_EQ(MdBitmapRotate(ctx, &src.b, &dst.b, 90), MOK);
  EXPECT_EQ(std::memcmp(dst.b.pPlane[0], red, 4), 0);
  // The second row is reached through the pitch, which may be wider than the four bytes of one
  // pixel.
  EXPECT_EQ(std::memcmp(dst.b.pPlane[0] + dst.b.lPitch[0], blue, 4), 0);
  // The same target is written again, so blue on top also proves that the earlier result was
  // replaced.
  ASSERT_EQ(MdBitmapRotate(ctx, &src.b, &dst.b, 270), MOK);
  EXPECT_EQ(std::memcmp(dst.b.pPlane[0], blue, 4), 0);
  destroyOMCM(ctx);
}

TEST(RotateRefusals, BadDegreesSizesAndFormats) {
  MHandle ctx = createOMCM();
  OwnedBitmap src(MPAF_YUV420_P, 8, 6);
  OwnedBitmap same(MPAF_YUV420_P, 8, 6);
  OwnedBitmap turned(MPAF_YUV420_P, 6, 8);
  OwnedBitmap other(MPAF_RGBA8888, 6, 8);
  EXPECT_EQ(MdBitmapRotate(ctx, &src.b, &turned.b, 45), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapRotate(ctx, &src.b, &turned.b, -90), MERR_INVALID_PARAM);
  // A quarter turn needs width and height swapped; the next line is the reverse, a half turn into
  // a swapped target.
  EXPECT_EQ(MdBitmapRotate(ctx, &src.b, &same.b, 90), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapRotate(ctx, &src.b, &turned.b, 180), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapRotate(ctx, &src.b, &other.b, 90), MERR_INVALID_PARAM);
  // Size and format fit a half turn here, so the refusal can only come from source and target
  // being the same bitmap.
  EXPECT_EQ(MdBitmapRotate(ctx, &src.b, &src.b, 180), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapRotate(nullptr, &src.b, &turned.b, 90), MERR_INVALID_PARAM);
  // The targets refused above are accepted once the degrees suit them, which ties those refusals
  // to the arguments.
  EXPECT_EQ(MdBitmapRotate(ctx, &src.b, &turned.b, 90), MOK);
  EXPECT_EQ(MdBitmapRotate(ctx, &src.b, &same.b, 180), MOK);
  destroyOMCM(ctx);
}

class Crop : public ::testing::TestWithParam<std::tuple<MUInt32, int>> {};

TEST_P(Crop, OddOriginsFloorTheChroma) {
  const MUInt32 format = std::get<0>(GetParam());
  // Right and bottom are exclusive, so {39, 29, 40, 30} is the last pixel alone. The Range(0, 5)
  // of the suite below must match the number of rectangles.
  struct R { int l, t, r, b; } rects[] = {{0, 0, 40, 30}, {1, 1, 8, 6}, {3, 5, 40, 30}, {2, 3, 9, 4}, {39, 29, 40, 30}};
  const R rc = rects[std::get<1>(GetParam())];
  MHandle ctx = createOMCM();
  OwnedBitmap src(format, 40, 30);
  uint32_t seed = 99;
  for (const GridView& g : GridsOf(src.b))
    for (int y = 0; y < g.h; ++y)
      for (int i = 0; i < g.w * g.elem; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const_cast<uint8_t*>(g.p)[(size_t)y * g.pitch + i] = (uint8_t)(seed >> 24);
      }
  OwnedBitmap dst(format, rc.r - rc.l, rc.b - rc.t);
  MRECT m = {rc.l, rc.t, rc.r, rc.b};
  ASSERT_EQ(MdBitmapCrop(ctx, &src.b, &dst.b, &m), MOK);
  const std::vector<GridView> gs = GridsOf(src.b), gd = GridsOf(dst.b);
  for (size_t k = 0; k < gs.size(); ++k) {
    // Grid 0 has full resolution and the chroma grids half. For {3, 5, 40, 30} the target is 37 x
    // 25 and its 18 x 12 chroma starts at source element (1, 2), while luma starts at (3, 5).
    const int div = k == 0 ? 1 : 2;
    int bad = 0;
    for (int y = 0; y < gd[k].h; ++y)
      for (int x = 0; x < gd[k].w; ++x)
        bad += std::memcmp(gd[k].p + (size_t)y * gd[k].pitch + (size_t)x * gd[k].elem,
                           gs[k].p + (size_t)(rc.t / div + y) * gs[k].pitch + (size_t)(rc.l / div + x) * gs[k].elem,
                           (size_t)gs[k].elem) != 0;
    EXPECT_EQ(bad, 0) << "grid " << k;
  }
  destroyOMCM(ctx);
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, Crop,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::Range(0, 5)));

TEST(CropRefusals, RectanglesOutsideTheSource) {
  MHandle ctx = createOMCM();
  OwnedBitmap src(MPAF_YUV420_VU_SP, 40, 30);
  OwnedBitmap dst(MPAF_YUV420_VU_SP, 10, 10);
  // The first four are 10 x 10 like the target and cross one edge by a single pixel, so only their
  // position is wrong. The other three are empty in width, empty in height and inverted.
  const MRECT bad[] = {{-1, 0, 9, 10}, {0, -1, 10, 9}, {31, 0, 41, 10}, {0, 21, 10, 31},
                       {5, 5, 5, 15},  {5, 5, 15, 5},  {10, 10, 0, 0}};
  for (const MRECT& r : bad) EXPECT_EQ(MdBitmapCrop(ctx, &src.b, &dst.b, &r), MERR_INVALID_PARAM);
  // Inside the source, but 12 wide for a target of 10.
  const MRECT wrongSize = {0, 0, 12, 10};
  EXPECT_EQ(MdBitmapCrop(ctx, &src.b, &dst.b, &wrongSize), MERR_INVALID_PARAM);
  OwnedBitmap otherFormat(MPAF_YUV420_P, 10, 10);
  // Touches the right and bottom edges exactly, which is still inside; the last call shows it
  // accepted with a matching target.
  const MRECT ok = {30, 20, 40, 30};
  EXPECT_EQ(MdBitmapCrop(ctx, &src.b, &otherFormat.b, &ok), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapCrop(ctx, &src.b, &dst.b, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapCrop(ctx, &src.b, &dst.b, &ok), MOK);
  destroyOMCM(ctx);
}
