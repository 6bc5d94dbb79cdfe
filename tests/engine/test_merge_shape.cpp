// Mask shaping and completion on small hand-made planes: box of a mask,
// removal of regions that hardly meet a cut, row filling, border band,
// clipping of other persons' regions, small-cut test, head-side
// completion, plane copies, and the two operations offered to other
// callers; the replacement mask's refusals; the candidate judgement.
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine_internal.h"
#include "engine/merge_steps.h"
#include "engine_fixture.h"
#include "merror.h"
#include "okelvory_image.h"

namespace {

struct Plane {
  Plane(int w, int h, uint8_t v = 0) : w(w), h(h), p((size_t)w * h, v) {}
  uint8_t& at(int x, int y) { return p[(size_t)y * w + x]; }
  void Fill(MRECT r, uint8_t v) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) at(x, y) = v;
  }
  int Count(uint8_t v) const { return (int)std::count(p.begin(), p.end(), v); }
  uint8_t* data() { return p.data(); }
  int w, h;
  std::vector<uint8_t> p;
};

void ExpectRect(const MRECT& r, int l, int t, int rr, int b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rr);
  EXPECT_EQ(r.bottom, b);
}

TEST(MaskShape, RectOfMaskIsInclusiveAndCentredWhenEmpty) {
  EngineBox box;
  Plane m(40, 30);
  ASSERT_EQ(OKELVORY_GetRectOfMask(box.e, m.data(), 40, 30, 0, 0, 40, 30), MOK);
  ExpectRect(box.e->rcMask, 20, 15, 20, 15);
  m.at(5, 7) = 128;
  m.at(17, 12) = 255;
  m.at(30, 20) = 127;  // below 128: not in the mask
  ASSERT_EQ(OKELVORY_GetRectOfMask(box.e, m.data(), 40, 30, 0, 0, 40, 30), MOK);
  ExpectRect(box.e->rcMask, 5, 7, 17, 12);
  // Only the window counts.
  ASSERT_EQ(OKELVORY_GetRectOfMask(box.e, m.data(), 40, 30, 10, 0, 40, 30), MOK);
  ExpectRect(box.e->rcMask, 17, 12, 17, 12);
  EXPECT_EQ(OKELVORY_GetRectOfMask(box.e, nullptr, 40, 30, 0, 0, 40, 30), MERR_INVALID_PARAM);
}

// A two-row region meets the cut in n pixels of its first row; the cut also
// covers the region's last row and last column, which do not count.
TEST(MaskShape, RemoveDiffmaskKeepsElevenDropsTen) {
  for (int meet : {10, 11}) {
    EngineBox box;
    Plane d(30, 12), cut(30, 12);
    d.Fill({2, 5, 14, 7}, 255);
    cut.Fill({2, 5, 2 + meet, 6}, 255);
    cut.Fill({0, 6, 30, 7}, 255);   // last row of the region's box
    cut.Fill({13, 0, 14, 12}, 255);  // last column
    ASSERT_EQ(OKELVORY_RemoveDiffmask(box.e, d.data(), cut.data(), 0, 0, 30, 12, 30, 12), MOK);
    EXPECT_EQ(d.Count(255), meet >= 11 ? 24 : 0) << meet;
  }
}

struct FillCase {
  int l2, r2, l3, r3;      // spans of rows 2 and 3 (inclusive)
  int wantL2, wantR2, wantL3, wantR3;
};

class FillHole : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillHole, RowsTakeOrApproachTheSpanBefore) {
  const FillCase c = GetParam();
  EngineBox box;
  Plane m(20, 10), t(20, 10);
  m.at(c.l2, 2) = m.at(c.r2, 2) = 255;
  m.at(c.l3, 3) = m.at(c.r3, 3) = 255;
  ASSERT_EQ(OKELVORY_FillHoleInside(box.e, m.data(), t.data(), 20, 10, 0, 0, 20, 10, 0, 0, 0, 0), MOK);
  for (int y : {2, 3}) {
    const int wl = y == 2 ? c.wantL2 : c.wantL3, wr = y == 2 ? c.wantR2 : c.wantR3;
    for (int x = 0; x < 20; ++x) EXPECT_EQ(m.at(x, y), (x >= wl && x <= wr) ? 255 : 0) << "x " << x << " y " << y;
  }
  ExpectRect(box.e->rcMask, std::min(c.wantL2, c.wantL3), 2, std::max(c.wantR2, c.wantR3), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillHole,
    ::testing::Values(FillCase{4, 15, 9, 10, 4, 15, 4, 15},   // narrow row below takes the span
                      FillCase{9, 10, 4, 15, 4, 15, 4, 15},   // narrow row above: the upward pass fills it
                      FillCase{4, 15, 6, 12, 4, 15, 5, 13},   // inner edges move halfway back
                      FillCase{4, 15, 2, 17, 3, 16, 2, 17}));  // the upward pass draws the row above out

TEST(MaskShape, FillHoleSetsTheFaceAndRefusesNullPlanes) {
  EngineBox box;
  Plane m(20, 10), t(20, 10);
  ASSERT_EQ(OKELVORY_FillHoleInside(box.e, m.data(), t.data(), 20, 10, 0, 0, 20, 10, 3, 4, 7, 6), MOK);
  EXPECT_EQ(m.Count(255), 8);
  ExpectRect(box.e->rcMask, 3, 4, 6, 5);
  EXPECT_EQ(OKELVORY_FillHoleInside(box.e, m.data(), nullptr, 20, 10, 0, 0, 20, 10, 3, 4, 7, 6), MERR_INVALID_PARAM);
}

struct OutCase {
  MRECT r;
  int cleared;  // expected zeroed pixels of a 40 x 30 plane of 255, margin 4
};

TEST(MaskShape, SetOutZeroClearsBeyondAndInsideTheInnerSides) {
  const OutCase cases[] = {
      {{0, 0, 40, 30}, 0},                          // whole plane: nothing
      {{2, 3, 38, 27}, 0},                          // every side within the margin of the border
      {{10, 0, 40, 30}, 14 * 22},                   // left side only: columns 0..13 of rows 4..25
      {{0, 10, 40, 30}, 14 * 40},                   // top only: rows 0..13
      {{10, 10, 30, 20}, 40 * 30 - 12 * 2},         // inner: only columns 14..25 of rows 14, 15 stay
  };
  for (const OutCase& c : cases) {
    Plane m(40, 30, 255);
    ASSERT_EQ(OKELVORY_SetOutZero(nullptr, m.data(), 40, 30, c.r.left, c.r.top, c.r.right, c.r.bottom, 4), MOK);
    EXPECT_EQ(m.Count(0), c.cleared) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
  }
  Plane m(40, 30, 255);
  EXPECT_EQ(OKELVORY_SetOutZero(nullptr, nullptr, 40, 30, 0, 0, 40, 30, 4), MERR_INVALID_PARAM);
}

TEST(MaskShape, TagOtherDiffClipKeepsCoveredClearsStickingOut) {
  for (int out : {0, 1}) {
    EngineBox box;
    Plane t(20, 20), m(20, 20);
    t.Fill({5, 5, 8, 8}, 255);
    m.Fill({4, 4, 9, 9}, 255);
    if (out) m.at(7, 7) = 128;  // one pixel of the region not fully in the mask
    ASSERT_EQ(OKELVORY_TagOtherDiffClip(box.e, t.data(), m.data(), 0, 0, 20, 20, 20, 20), MOK);
    EXPECT_EQ(m.Count(255), out ? 25 - 9 : 25) << out;
  }
}

TEST(MaskShape, MaskIsSmallTable) {
  EngineBox box;
  box.e->nWorkWidth = 200;
  box.e->nWorkHeight = 100;
  const MRECT wn = {40, 10, 160, 90}, f = {80, 30, 120, 70};
  struct Row {
    MRECT mask;
    int orient, want;
  } rows[] = {
      {{53, 20, 147, 80}, 1, 1},   // 13 inside the window on both sides
      {{52, 20, 147, 80}, 1, 0},   // left edge only 12 inside
      {{5, 20, 147, 80}, 1, 1},    // near the image's left side
      {{53, 20, 189, 80}, 1, 1},   // near the image's right side
      {{53, 20, 148, 80}, 4, 0},   // upside down: same axis
      {{0, 23, 0, 77}, 2, 1},      // quarter turn: top and bottom
      {{0, 22, 0, 77}, 3, 0},
      {{53, 20, 147, 80}, 7, 0},   // no completion for other codes
  };
  for (const Row& r : rows) {
    box.e->rcMask = r.mask;
    EXPECT_EQ(OKELVORY_MaskIsSmall(box.e, wn, f, r.orient), r.want) << r.mask.left << " o" << r.orient;
  }
}

TEST(MaskShape, AddMaskByFaceRectCompletesTheHeadSide) {
  const int W = 30, H = 30;
  Plane a(W, H, 255), b(W, H, 255);
  const MRECT wn = {2, 3, 28, 27}, f = {10, 10, 20, 20};
  struct Row {
    int orient;
    MRECT q;
  } rows[] = {{1, {2, 3, 28, 15}}, {2, {2, 3, 15, 20}}, {3, {15, 3, 28, 20}}, {4, {2, 15, 28, 27}}, {9, {0, 0, 0, 0}}};
  for (const Row& r : rows) {
    Plane m(W, H);
    ASSERT_EQ(OKELVORY_AddMaskByFaceRect(m.data(), a.data(), b.data(), wn.left, wn.top, wn.right, wn.bottom, f.left,
                                         f.top, f.right, f.bottom, W, H, r.orient),
              MOK);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool in = x >= r.q.left && x < r.q.right && y >= r.q.top && y < r.q.bottom;
        ASSERT_EQ(m.at(x, y), in ? 255 : 0) << "o" << r.orient << " " << x << "," << y;
      }
  }
  // Only where both planes hold 255.
  Plane m(W, H);
  b.at(5, 5) = 254;
  ASSERT_EQ(OKELVORY_AddMaskByFaceRect(m.data(), a.data(), b.data(), 2, 3, 28, 27, 10, 10, 20, 20, W, H, 1), MOK);
  EXPECT_EQ(m.at(5, 5), 0);
  EXPECT_EQ(m.at(6, 5), 255);
  EXPECT_EQ(OKELVORY_AddMaskByFaceRect(m.data(), nullptr, b.data(), 2, 3, 28, 27, 10, 10, 20, 20, W, H, 1),
            MERR_NO_MEMORY);
}

TEST(MaskShape, PlaneCopies) {
  EngineBox box;
  Plane src(4, 2), dst(4, 2, 7);
  src.p = {0, 1, 128, 255, 255, 254, 1, 0};
  OKELVORY_GetOriginalMask(dst.data(), src.data(), 4, 2);
  EXPECT_EQ(dst.p, (std::vector<uint8_t>{0, 0, 0, 255, 255, 0, 0, 0}));
  Plane d2(4, 2, 7);
  ASSERT_EQ(OKELVORY_TagOtherDiffExtend(box.e, d2.data(), src.data(), 4, 2, 1), MOK);
  EXPECT_EQ(d2.p, (std::vector<uint8_t>{7, 255, 7, 7, 7, 7, 255, 7}));
  Plane d3(4, 2, 7);
  ASSERT_EQ(OKELVORY_AddMask(d3.data(), src.data(), 4, 2), MOK);
  EXPECT_EQ(d3.p, (std::vector<uint8_t>{7, 7, 7, 255, 255, 7, 7, 7}));
}

TEST(MaskShape, RecoveryCopiesBlocksUnderTheMaskAndClearsIt) {
  OSVL_OFFSCREEN *src = nullptr, *dst = nullptr;
  ASSERT_EQ(OKELVORYCreateImage_OOD(&src, 18, 12, 0x801, nullptr), MOK);
  ASSERT_EQ(OKELVORYCreateImage_OOD(&dst, 18, 12, 0x801, nullptr), MOK);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 18; ++x) {
      src->plane[0][y * src->pitch[0] + x] = (uint8_t)(y * 18 + x);
      dst->plane[0][y * dst->pitch[0] + x] = 0;
      if (y < 6) {
        src->plane[1][y * src->pitch[1] + x] = (uint8_t)(200 + x);
        dst->plane[1][y * dst->pitch[1] + x] = 0;
      }
    }
  std::vector<uint8_t> low = {0, 1, 0, 0, 0, 1};  // 3 x 2 blocks of 4; the last block is cut at column 18
  ASSERT_EQ(OKELVORY_RecoveryRepalceFaceByMask(src, dst, low.data(), 3, 2, 4), MOK);
  EXPECT_EQ(low, std::vector<uint8_t>(6, 0));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 18; ++x) {
      const bool in = (y < 4 && x >= 4 && x < 8) || (y >= 4 && y < 8 && x >= 8 && x < 12);
      ASSERT_EQ(dst->plane[0][y * dst->pitch[0] + x], in ? src->plane[0][y * src->pitch[0] + x] : 0) << x << "," << y;
    }
  EXPECT_EQ(dst->plane[1][1 * dst->pitch[1] + 5], 205);
  EXPECT_EQ(dst->plane[1][3 * dst->pitch[1] + 9], 209);
  EXPECT_EQ(dst->plane[1][3 * dst->pitch[1] + 5], 0);
  EXPECT_EQ(OKELVORY_RecoveryRepalceFaceByMask(src, dst, low.data(), 3, 2, 6), MERR_INVALID_PARAM);
  std::vector<uint8_t> wide(30 * 2, 1);
  EXPECT_EQ(OKELVORY_RecoveryRepalceFaceByMask(src, dst, wide.data(), 30, 2, 8), MOK);  // blocks past the image are cut
  EXPECT_EQ(wide, std::vector<uint8_t>(60, 0));
  EXPECT_EQ(dst->plane[0][11 * dst->pitch[0] + 17], src->plane[0][11 * src->pitch[0] + 17]);
  OKELVORYFreeImage_OOD(&src, nullptr);
  OKELVORYFreeImage_OOD(&dst, nullptr);
}

TEST(MaskShape, SetReplaceMaskPaintsTagsAndMarksConflicts) {
  Plane src(10, 8), dst(10, 8);
  src.at(3, 3) = 1;
  dst.at(4, 3) = 200;  // another tag next to it
  ASSERT_EQ(OKELVORY_SetReplaceMask(dst.data(), src.data(), 10, 0, 1, 1, 9, 7, 5), MOK);
  EXPECT_EQ(dst.at(3, 3), 133);
  EXPECT_EQ(dst.at(2, 3), 133);
  EXPECT_EQ(dst.at(3, 2), 133);
  EXPECT_EQ(dst.at(3, 4), 133);
  EXPECT_EQ(dst.at(4, 3), 127);
  EXPECT_EQ(OKELVORY_SetReplaceMask(dst.data(), src.data(), 10, 0, 0, 1, 9, 7, 5), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_SetReplaceMask(dst.data(), src.data(), 10, 0, 1, 1, 10, 7, 5), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_SetReplaceMask(dst.data(), src.data(), 10, 0, 1, 1, 9, 7, 128), MERR_INVALID_PARAM);
}

TEST(ReplaceMask, RefusesWithoutAnalysis) {
  EngineBox box;
  EXPECT_EQ(OKELVORY_GetMask(box.e, nullptr, nullptr, MRECT{0, 0, 10, 10}, 0, 1), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetMask(nullptr, nullptr, nullptr, MRECT{0, 0, 10, 10}, 0, 1), MERR_INVALID_PARAM);
}

// The candidate judgement over a 60 x 40 plane with two persons.
struct CandidateEngine {
  CandidateEngine() {
    e = box.e;
    e->nPersonNum = 2;
    e->nImgNum = 2;
    e->nScale = 1;
    recs[0].tRefFace.rcFace = {20, 10, 32, 22};
    recs[1].tRefFace.rcFace = {44, 10, 56, 22};
    info = {recs, 2};
    e->pReplaceInfo = &info;
  }
  EngineBox box;
  OKELVORY_ENGINE* e;
  OKELVORY_REPLACEFACEINFO recs[2] = {};
  OKELVORY_REPLACEMULTIFACEINFO info;
};

TEST(CandidateByMask, KeepsTheFaceRegionAndSpotsSharedOnes) {
  CandidateEngine c;
  Plane m(60, 40);
  m.Fill({22, 12, 30, 20}, 255);  // on the face
  m.Fill({2, 30, 8, 36}, 255);    // far from every face: not kept
  MInt32 ok = -1;
  ASSERT_EQ(OKELVORY_ReplaceInfoByMask(c.e, m.data(), 60, 40, 16, 4, 40, 34, 20, 10, 32, 22, 0, 1, &ok), MOK);
  EXPECT_EQ(ok, 1);
  ExpectRect(c.e->rcMask, 22, 12, 29, 19);
  EXPECT_EQ(m.Count(255), 64 + 36);  // the mask is only read
  // One region spanning this face and the other one.
  m.Fill({22, 12, 54, 20}, 255);
  ASSERT_EQ(OKELVORY_ReplaceInfoByMask(c.e, m.data(), 60, 40, 16, 4, 60, 34, 20, 10, 32, 22, 0, 1, &ok), MOK);
  EXPECT_EQ(ok, 0);
  // Kept pixels on a replace edge next to the image border.
  Plane n(60, 40);
  n.Fill({0, 12, 30, 20}, 255);
  ASSERT_EQ(OKELVORY_ReplaceInfoByMask(c.e, n.data(), 60, 40, 0, 4, 40, 34, 20, 10, 32, 22, 0, 1, &ok), MOK);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(OKELVORY_ReplaceInfoByMask(c.e, nullptr, 60, 40, 0, 4, 40, 34, 20, 10, 32, 22, 0, 1, &ok),
            MERR_INVALID_PARAM);
  MMemSetFailAfter(0, 0);
  EXPECT_EQ(OKELVORY_ReplaceInfoByMask(c.e, n.data(), 60, 40, 0, 4, 40, 34, 20, 10, 32, 22, 0, 1, &ok),
            MERR_NO_MEMORY);
  MMemSetFailAfter(-1, 0);
  c.e->pReplaceInfo = nullptr;
}

}  // namespace
