// Rectangle geometry and full/working-resolution scaling.
#include <gtest/gtest.h>

#include "okelvory_engine_records.h"
#include "okelvory_image.h"

namespace {

// Checks the rectangle helpers and the scaling between full and working resolution on
// hand-computed cases. Union, intersection, shrink and move change their first argument in place,
// so a test compares that rectangle afterwards. Right and bottom edges are exclusive.
bool Eq(const MRECT& a, const MRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(RectGeometry, UnionIntersectionArea) {
  MRECT a = {0, 0, 10, 10}, b = {5, 5, 20, 8};
  OKELVORY_Union(&a, &b);
  EXPECT_TRUE(Eq(a, MRECT{0, 0, 20, 10}));

  MRECT c = {0, 0, 10, 10}, d = {12, 0, 20, 10};
  OKELVORY_Intersection(&c, &d);
  // Disjoint inputs give an inverted rectangle, larger left 12 and smaller right 10, which the
  // area function has to count as 0.
  EXPECT_TRUE(Eq(c, MRECT{12, 0, 10, 10}));
  EXPECT_EQ(OKELVORY_GetArea(&c), 0);

  MRECT e = {0, 0, 10, 10};
  OKELVORY_ShrinkRect(&e, 6);
  EXPECT_TRUE(Eq(e, MRECT{6, 6, 4, 4}));
  EXPECT_EQ(OKELVORY_GetArea(&e), 0);

  MRECT f = {1, 2, 3, 4};
  OKELVORY_MoveRect(&f, OKELVORY_POINT{-5, 7});
  EXPECT_TRUE(Eq(f, MRECT{-4, 9, -2, 11}));
}

TEST(RectGeometry, GetAreaOfFarApartCornersDoesNotOverflow) {
  MRECT r = {-2000000000, -2000000000, 2000000000, 2000000000};
  // Both sides are 4,000,000,000 long, too much for 32 bits; the area is capped at the largest
  // signed value.
  EXPECT_EQ(OKELVORY_GetArea(&r), 0x7FFFFFFF);
}

struct CrossCase {
  MInt32 alo, ahi, blo, bhi, tol, expect;
};

TEST(RectGeometry, IsCrossedDirectBothAxes) {
  const CrossCase cases[] = {
      {0, 10, 10, 20, 0, 0}, {0, 10, 10, 20, 1, 1}, {0, 10, 9, 19, 0, 1},
      {0, 10, 5, 15, -5, 0}, {0, 10, 5, 15, -4, 1}, {0, 10, 30, 40, 21, 1},
  };
  // Ranges count as crossed when the gap blo - ahi is strictly below tol: 30 - 10 = 20 passes with
  // 21, and 5 - 10 = -5 fails with -5.
  for (const auto& c : cases) {
    for (int vertical = 0; vertical < 2; ++vertical) {
      MRECT a = vertical ? MRECT{0, c.alo, 1, c.ahi} : MRECT{c.alo, 0, c.ahi, 1};
      MRECT b = vertical ? MRECT{0, c.blo, 1, c.bhi} : MRECT{c.blo, 0, c.bhi, 1};
      // Neither 0 nor 1, so a call that writes no result is noticed.
      MInt32 crossed = 7;
      OKELVORY_IsCrossedDirect(a, b, c.tol, vertical, &crossed);
      EXPECT_EQ(crossed, c.expect) << c.alo << "," << c.ahi << " vs " << c.blo << "," << c.bhi
                                   << " tol " << c.tol << " vertical " << vertical;
    }
  }
}

TEST(RectScaling, DownClipsRightBottomAndTruncatesTowardZero) {
  OKELVORY_ENGINE e = {};
  e.nWorkWidth = 100;
  e.nWorkHeight = 80;
  e.nWidth = 100;
  e.nHeight = 100;
  MRECT r = {3, 5, 403, 330}, out;
  OKELVORY_ScaleRect(&e, &r, &out, 4);
  // 403 / 4 = 100 just fits, while 330 / 4 = 82 is clipped to the working height of 80.
  EXPECT_TRUE(Eq(out, MRECT{0, 1, 100, 80}));
  MRECT n = {-3, 0, 4, 4};
  OKELVORY_ScaleRect(&e, &n, &n, 2);
  // -3 / 2 truncates to -1, where rounding down would give -2. Input and output are the same
  // rectangle here.
  EXPECT_EQ(n.left, -1);

  MRECT u = {10, 10, 30, 30};
  OKELVORY_ScaleUpRect(&e, &u, &u, 4);
  // 30 * 4 = 120 is clipped to the full size of 100.
  EXPECT_TRUE(Eq(u, MRECT{40, 40, 100, 100}));
}

}  // namespace
