// The offered Haar edge map against the line responses summed directly
// over the picture's pixels, in both samplings, and its integral.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <algorithm>
#include <vector>

#include "facedetect/fd_edge_map.h"
#include "facedetect/fd_integral.h"
#include "facedetect/fd_memory.h"

namespace {

// Checks the edge map call against responses summed pixel by pixel, then checks the refusals. The
// parameterised test draws a striped picture, builds its integral, hands that to the call through
// the record, and computes the expected map from the picture itself. Modes 0 and 1 use the row
// images of the record and modes 2 and 3 the column images. Images come from one memory manager
// per test, which is destroyed last because the comparisons still read them.
struct Case {
  int w, h, mode;
};

class EdgeMap : public ::testing::TestWithParam<Case> {};

TEST_P(EdgeMap, LineResponsesOfTheIntegralAndTheirIntegral) {
  const Case c = GetParam();
  ovMemManager* mgr = fpov_ovCreateMemManager(1 << 20, nullptr);
  ASSERT_NE(nullptr, mgr);
  ovImage* pic = fpov_ovCreateImage(c.w, c.h, OV_DEPTH_8U, 1, mgr);
  // The seed depends on the size alone, so a failing case repeats exactly. The brightest value is
  // 230 + 19 = 249, so the noise never wraps a byte.
  std::mt19937 rng(c.w * 31 + c.h);
  // Stripes, so that both signs and the cap at 255 occur.
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      pic->imageData[y * pic->widthStep + x] =
          (uint8_t)(((c.mode < 2 ? y : x) % 5 < 2 ? 230 : 20) + rng() % 20);
  ovImage* integral = fpov_ovCreateImage(c.w + 1, c.h + 1, OV_DEPTH_32S, 1, mgr);
  ASSERT_EQ(0, fpov_ovIntegral(pic, integral, nullptr));
  // A 40 x 30 picture gives a 21 x 16 map. The response grid is smaller than that, and the cells
  // it does not reach are expected to be 0.
  const int mw = c.w / 2 + 1, mh = c.h / 2 + 1;
  FDEdgeMapRecord rec = {};
  ovImage* map = fpov_ovCreateImage(mw, mh, OV_DEPTH_8U, 1, mgr);
  ovImage* sum = fpov_ovCreateImage(mw + 1, mh + 1, OV_DEPTH_32S, 1, mgr);
  for (int i = 0; i < mh * map->widthStep; ++i) map->imageData[i] = 77;  // cleared by the call
  (c.mode < 2 ? rec.pMapRows : rec.pMapColumns) = map;
  (c.mode < 2 ? rec.pSumRows : rec.pSumColumns) = sum;
  rec.pSource = integral;
  ASSERT_EQ(0, fpov_GetHaarEdgeSumMap(&rec, c.mode));
  auto S = [&](int r0, int r1, int c0, int c1) {
    int64_t s = 0;
    for (int y = r0; y < r1; ++y)
      for (int x = c0; x < c1; ++x) s += pic->imageData[y * pic->widthStep + x];
    return s;
  };
  std::vector<int> want((size_t)mw * mh, 0);
  if (c.mode < 2) {
    // Windows are 6 rows by 4 columns, stepping 3 rows and 2 columns. At 40 x 30, k runs from 0 to
    // 7 and q from 0 to 17; at 6 x 8 a single window is left.
    for (int k = 0; c.h - 4 - 3 * k > 3; ++k)
      for (int q = 0; c.w > 5 && q < ((c.w - 6) >> 1) + 1; ++q) {
        const int x = 4 + 2 * q;
        // Positive where the middle two rows are darker than the four around them. With 230
        // outside and 20 in the middle, 3840 - 3 * 160 = 3360, and 3360 >> 4 = 210, the difference
        // of the two means.
        const int64_t v = S(3 * k, 3 * k + 6, x - 4, x) - 3 * S(3 * k + 2, 3 * k + 4, x - 4, x);
        want[(size_t)k * mw + q] = v < 0 ? 0 : (int)std::min<int64_t>(v >> 4, 255);
      }
  } else {
    // j starts at 1 because the window reaches from row 2j - 2 to 2j + 2, so row 0 of the map
    // stays 0.
    for (int j = 1; 2 * j + 2 <= c.h; ++j)
      for (int q = 0; 3 + 3 * q + 3 <= c.w; ++q) {
        const int x = 3 + 3 * q;
        const int64_t v = S(2 * j - 2, 2 * j + 2, x - 3, x + 3) - 3 * S(2 * j - 2, 2 * j + 2, x - 1, x + 1);
        want[(size_t)j * mw + q] = v < 0 ? 0 : (int)std::min<int64_t>(v >> 4, 255);
      }
  }
  int wrong = 0, positive = 0;
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      const int got = map->imageData[y * map->widthStep + x], w = want[(size_t)y * mw + x];
      wrong += got != w;
      positive += w > 0;
    }
  EXPECT_EQ(0, wrong);
  // Without a positive cell, an all-zero map would match an all-zero expectation.
  EXPECT_GT(positive, 0);
  // The sum image is the map's integral.
  int64_t run = 0;
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) run += map->imageData[y * map->widthStep + x];
  uint32_t last;
  // The bottom-right entry, at row mh and column mw, holds the total of the whole map.
  memcpy(&last, sum->imageData + mh * sum->widthStep + 4 * mw, 4);
  EXPECT_EQ((uint32_t)run, last);
  fpov_ovDestroyMemManager(&mgr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EdgeMap,
                         ::testing::Values(Case{40, 30, 0}, Case{41, 31, 1}, Case{6, 8, 0}, Case{40, 30, 2},
                                           Case{47, 33, 3}, Case{6, 4, 2}));

// One record is filled in step by step. The 41 x 31 integral belongs to a 40 x 30 picture, which
// needs a 21 x 16 map and a 22 x 17 sum.
TEST(EdgeMapRefusals, MissingOrSmallImages) {
  ovMemManager* mgr = fpov_ovCreateMemManager(1 << 16, nullptr);
  ovImage* integral = fpov_ovCreateImage(41, 31, OV_DEPTH_32S, 1, mgr);
  ovImage* small = fpov_ovCreateImage(4, 4, OV_DEPTH_8U, 1, mgr);
  ovImage* smallSum = fpov_ovCreateImage(5, 5, OV_DEPTH_32S, 1, mgr);
  ovImage* map = fpov_ovCreateImage(21, 16, OV_DEPTH_8U, 1, mgr);
  FDEdgeMapRecord rec = {};
  EXPECT_EQ(2, fpov_GetHaarEdgeSumMap(nullptr, 0));
  EXPECT_EQ(2, fpov_GetHaarEdgeSumMap(&rec, 0));
  rec.pSource = integral;
  EXPECT_EQ(2, fpov_GetHaarEdgeSumMap(&rec, 0));  // no map
  rec.pMapRows = small;
  rec.pSumRows = smallSum;
  EXPECT_EQ(2, fpov_GetHaarEdgeSumMap(&rec, 0));  // the grid does not fit
  rec.pMapRows = map;
  EXPECT_EQ(2, fpov_GetHaarEdgeSumMap(&rec, 0));  // the sum is smaller than the map
  rec.pSource = map;
  EXPECT_EQ(2, fpov_GetHaarEdgeSumMap(&rec, 0));  // an 8-bit source
  fpov_ovDestroyMemManager(&mgr);
}

}  // namespace
