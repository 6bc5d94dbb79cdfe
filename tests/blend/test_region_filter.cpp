// Region filters and queries: size and shape filters with compaction,
// centroid and similarity, region copy, grow radius, largest area and the
// contour tracer.
#include <gtest/gtest.h>

#include <vector>

#include "okelvory_segment.h"
#include "platform/mmem.h"

namespace {

// A labelled state built from a list of filled rectangles (inclusive) on a
// W x H mask, labelled 8-connected.
struct State {
  int W, H;
  std::vector<uint8_t> mask;
  OKELVORYTRegionLabel st{};
  State(int w, int h) : W(w), H(h), mask((size_t)w * h, 0) {
    EXPECT_EQ(0, OKELVORYTRegionLabel_Init(nullptr, &st, 0, 0, w, h, w, h, 500));
  }
  ~State() { OKELVORYTRegionLabel_Clear(nullptr, &st); }
  void Fill(int l, int t, int r, int b) {
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) mask[(size_t)y * W + x] = 255;
  }
  void Clear(int x, int y) { mask[(size_t)y * W + x] = 0; }
  int Label() {
    return OKELVORYTRegionLabel_RegionLabel(nullptr, nullptr, &st, mask.data(), 8, 255, 1);
  }
  uint16_t At(int x, int y) const { return st.pLabelMap[(size_t)y * W + x]; }
};

// Engine values on 640 x 480: at least 50 pixels, a box above 5 pixels
// each way, at most the whole mask.
struct SizeCase {
  const char* name;
  int l, t, r, b;                 // filled box
  std::vector<std::pair<int, int>> holes;
  bool kept;
};

class SizeFilter : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeFilter, EngineValues) {
  const SizeCase& c = GetParam();
  State s(640, 480);
  s.Fill(c.l, c.t, c.r, c.b);
  for (auto& h : c.holes) s.Clear(h.first, h.second);
  s.Fill(600, 400, 629, 429);  // a large region that is always kept
  ASSERT_EQ(2, s.Label());
  const int n = OKELVORYSD_Filter_Size(nullptr, nullptr, &s.st, 640 * 480, 50, 5, 640, 1);
  EXPECT_EQ(c.kept ? 2 : 1, n) << c.name;
  EXPECT_EQ(c.kept ? 1 : 0, s.At(c.l, c.t) ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeFilter,
    ::testing::Values(SizeCase{"area49_dropped", 10, 10, 16, 16, {}, false},
                      SizeCase{"area50_6x9_kept", 10, 10, 15, 18, {{12, 12}, {13, 12}, {12, 14}, {13, 14}}, true},
                      SizeCase{"area60_5wide_dropped", 10, 10, 14, 21, {}, false},
                      SizeCase{"area60_6wide_kept", 10, 10, 15, 19, {}, true}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// After compaction the kept regions are 1..k in their former order, dropped
// pixels read 0; compact 0 only marks.
TEST(RegionFilter, CompactionRenumbersInOrder) {
  State s(100, 40);
  s.Fill(80, 0, 95, 20);  // region 1 (met first: top row, rightmost)
  s.Fill(50, 0, 52, 2);   // region 2: 9 pixels, dropped
  s.Fill(10, 0, 30, 30);  // region 3
  ASSERT_EQ(3, s.Label());
  EXPECT_EQ(2, s.At(51, 1));
  EXPECT_EQ(3, OKELVORYSD_Filter_Size(nullptr, nullptr, &s.st, 4000, 50, 5, 100, 0));
  EXPECT_EQ(3, s.st.lRegionNum);
  EXPECT_EQ(-1, s.st.pRegion[1].lIndex);
  EXPECT_EQ(2, s.At(51, 1));
  EXPECT_EQ(2, OKELVORYSD_Filter_Size(nullptr, nullptr, &s.st, 4000, 50, 5, 100, 1));
  EXPECT_EQ(1, s.At(90, 10));
  EXPECT_EQ(0, s.At(51, 1));
  EXPECT_EQ(2, s.At(20, 20));
  EXPECT_EQ(1, s.st.pRegion[1].lIndex);
  EXPECT_EQ(21 * 31, s.st.pRegion[1].lArea);
}

TEST(RegionFilter, ResetDropsMarkedRegions) {
  State s(60, 20);
  s.Fill(40, 0, 45, 5);
  s.Fill(20, 0, 25, 5);
  s.Fill(0, 0, 5, 5);
  ASSERT_EQ(3, s.Label());
  s.st.pRegion[0].lIndex = -1;
  EXPECT_EQ(0, OKELVORYResetRegionLabel(nullptr, nullptr, &s.st));
  EXPECT_EQ(2, s.st.lRegionNum);
  EXPECT_EQ(0, s.At(42, 2));
  EXPECT_EQ(1, s.At(22, 2));
  EXPECT_EQ(2, s.At(2, 2));
  EXPECT_EQ(2, OKELVORYResetRegionLabel(nullptr, nullptr, nullptr));
}

// The compaction table is checked against the scratch block: without room
// the filter returns -1 and the state is not compacted; the reset returns 4.
TEST(RegionFilter, CompactionTableMustFitScratch) {
  State s(60, 20);
  s.Fill(40, 0, 45, 5);
  s.Fill(0, 0, 1, 1);
  ASSERT_EQ(2, s.Label());
  std::vector<uint8_t> arena(64);
  OKELVORY_MEMBLOCK blk{};
  blk.pArena = arena.data();
  blk.lArenaSize = 64;
  blk.lArenaUsed = 60;  // 4 bytes left, 8 needed
  EXPECT_EQ(-1, OKELVORYSD_Filter_Size(nullptr, &blk, &s.st, 1200, 10, 1, 60, 1));
  EXPECT_EQ(2, s.st.lRegionNum);
  EXPECT_EQ(2, s.At(0, 0));
  EXPECT_EQ(60, blk.lArenaUsed);
  EXPECT_EQ(4, OKELVORYResetRegionLabel(nullptr, &blk, &s.st));
  blk.lArenaUsed = 0;
  EXPECT_EQ(1, OKELVORYSD_Filter_Size(nullptr, &blk, &s.st, 1200, 10, 1, 60, 1));
  EXPECT_EQ(0, blk.lArenaUsed);
  EXPECT_EQ(0, s.At(0, 0));
}

TEST(RegionFilter, ShapeFilterHeapFailureIsReported) {
  State s(30, 30);
  s.Fill(1, 1, 5, 5);
  ASSERT_EQ(1, s.Label());
  MMemSetFailAfter(0, 0);
  EXPECT_EQ(-1, OKELVORYSD_Filter_Shape(nullptr, &s.st, 0, 1));
  MMemSetFailAfter(-1, 0);
  EXPECT_EQ(1, OKELVORYSD_Filter_Shape(nullptr, &s.st, 0, 1));
}

// Shape filter on hand-made records: 30 x area against (r - l) x (b - t).
TEST(RegionFilter, ShapeFilterMeasure) {
  struct Case {
    int area, l, t, r, b;
    bool kept;
  } cases[] = {{2, 10, 10, 19, 19, false}, {3, 10, 10, 19, 19, true}, {1, 5, 0, 5, 100, true}};
  for (const Case& c : cases) {
    State s(40, 120);
    s.st.lRegionNum = 1;
    s.st.pRegion[0] = OKELVORY_REGION{c.area, 0, c.l, c.t, c.r, c.b, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < s.mask.size(); ++i) s.st.pLabelMap[i] = 0;
    EXPECT_EQ(c.kept ? 1 : 0, OKELVORYSD_Filter_Shape(nullptr, &s.st, 0, 1)) << c.area;
  }
}

TEST(RegionQuery, SimilarityThresholds) {
  struct Case {
    int areaB, cxB;
    int similar;
  } cases[] = {{139, 10, 1}, {140, 10, 0}, {100, 29, 1}, {100, 30, 0}};
  for (const Case& c : cases) {
    State a(50, 50), b(50, 50);
    a.st.lRegionNum = b.st.lRegionNum = 1;
    a.st.pRegion[0] = OKELVORY_REGION{100, 0, 0, 0, 1, 1, 10, 10, 1, 0, 0};
    b.st.pRegion[0] = OKELVORY_REGION{c.areaB, 0, 0, 0, 1, 1, c.cxB, 10, 1, 0, 0};
    MInt32 sim = -1;
    EXPECT_EQ(0, OKELVORYIsRegionSimilar(&a.st, 0, &b.st, 0, &sim));
    EXPECT_EQ(c.similar, sim) << c.areaB << " " << c.cxB;
  }
  State a(5, 5);
  MInt32 sim = -1;
  EXPECT_EQ(2, OKELVORYIsRegionSimilar(&a.st, 0, &a.st, 0, &sim));  // no valid record
  EXPECT_EQ(0, sim);
  EXPECT_EQ(2, OKELVORYIsRegionSimilar(&a.st, 0, &a.st, 0, nullptr));
}

// The centroid scans the box without its last column and row; a one-column
// or one-row region is measured over its full box instead of dividing by 0.
TEST(RegionQuery, CentroidOfThinRegions) {
  State s(40, 40);
  s.Fill(10, 10, 19, 13);  // region 1: box 10..19 x 10..13
  s.Fill(30, 5, 30, 25);   // region 2? numbered by scan: (30, 5) first
  ASSERT_EQ(2, s.Label());
  OKELVORYCalcRegionCentroid(&s.st, 0);
  OKELVORYCalcRegionCentroid(&s.st, 1);
  const OKELVORY_REGION& col = s.st.pRegion[0];  // the column starts higher
  const OKELVORY_REGION& box = s.st.pRegion[1];
  EXPECT_EQ(1, col.bCenterValid);
  EXPECT_EQ(30, col.lCenterX);
  EXPECT_EQ(15, col.lCenterY);
  // Box: columns 10..18 and rows 10..12 are scanned: mean 14, 11.
  EXPECT_EQ(14, box.lCenterX);
  EXPECT_EQ(11, box.lCenterY);
  OKELVORYCalcRegionCentroid(&s.st, 5);  // outside: nothing happens
}

TEST(RegionQuery, LargestArea) {
  State s(40, 40);
  EXPECT_EQ(0, OKELVORYGetMaxRegionArea(s.st));
  s.Fill(0, 0, 3, 3);
  s.Fill(10, 10, 20, 20);
  ASSERT_EQ(2, s.Label());
  EXPECT_EQ(121, OKELVORYGetMaxRegionArea(s.st));
  s.st.lRegionNum = -1;
  EXPECT_EQ(0, OKELVORYGetMaxRegionArea(s.st));
}

// Copy: the box is shifted and clipped on the side it moves to; a region
// shifted off the destination, a full destination and states of different
// sizes are refused with 2.
TEST(RegionQuery, CopyRegion) {
  State src(40, 30), dst(40, 30);
  src.Fill(3, 4, 12, 9);
  ASSERT_EQ(1, src.Label());
  dst.st.lRegionNum = 0;
  for (size_t i = 0; i < dst.mask.size(); ++i) dst.st.pLabelMap[i] = 0;
  EXPECT_EQ(0, OKELVORYCopyRegion(&dst.st, &src.st, 0, -5, 2));
  ASSERT_EQ(1, dst.st.lRegionNum);
  const OKELVORY_REGION& g = dst.st.pRegion[0];
  EXPECT_EQ(0, g.lLeft);
  EXPECT_EQ(7, g.lRight);  // source right 12 - 5, exclusive in a copy
  EXPECT_EQ(6, g.lTop);
  EXPECT_EQ(11, g.lBottom);
  EXPECT_EQ(60, g.lArea);
  // Destination column 0 holds source column 5.
  EXPECT_EQ(1, dst.At(0, 6));
  EXPECT_EQ(1, dst.At(6, 10));
  EXPECT_EQ(0, dst.At(7, 6));  // the source's last column is not copied
  EXPECT_EQ(2, OKELVORYCopyRegion(&dst.st, &src.st, 0, 40, 0));
  EXPECT_EQ(1, dst.st.lRegionNum);
  dst.st.lRegionNum = dst.st.lMaxRegion;  // no free record
  EXPECT_EQ(2, OKELVORYCopyRegion(&dst.st, &src.st, 0, 0, 0));
  State other(41, 30);
  other.st.lRegionNum = 0;
  EXPECT_EQ(2, OKELVORYCopyRegion(&other.st, &src.st, 0, 0, 0));
  EXPECT_EQ(0, other.st.lRegionNum);
  EXPECT_EQ(2, OKELVORYCopyRegion(&dst.st, &src.st, 1, 0, 0));  // no such record
}

TEST(RegionQuery, GrowRadius) {
  State s(40, 20);
  s.Fill(10, 5, 10, 5);  // region 2: the grown one (met second)
  s.Fill(13, 5, 13, 5);  // region 1: three to the right
  ASSERT_EQ(2, s.Label());
  const MInt32 pts[2] = {10, 5};
  s.st.pRegion[0].lBlockLevel = 0;
  OKELVORYGetMaxRegionGrowRadius(&s.st, 1, pts, 1, 5, 1);
  EXPECT_EQ(4, s.st.pRegion[1].lGrowRadius);
  OKELVORYGetMaxRegionGrowRadius(&s.st, 1, pts, 1, 5, 0);
  EXPECT_EQ(6, s.st.pRegion[1].lGrowRadius);
  OKELVORYGetMaxRegionGrowRadius(&s.st, 1, pts, 1, 0, 1);
  EXPECT_EQ(1, s.st.pRegion[1].lGrowRadius);
  // A huge radius ends once every probe has left the map.
  OKELVORYGetMaxRegionGrowRadius(&s.st, 1, pts, 1, 0x7FFFFFFF, 0);
  EXPECT_EQ(0x7FFFFFFF, s.st.pRegion[1].lGrowRadius);
}

TEST(RegionQuery, EdgePoints) {
  State s(30, 30);
  s.Fill(0, 0, 1, 1);    // 2 x 2 at the corner: region 2
  s.Fill(20, 0, 20, 0);  // single pixel: region 1
  s.Fill(5, 10, 25, 25); // region 3
  ASSERT_EQ(3, s.Label());
  MInt32 pts[64];
  EXPECT_EQ(1, OKELVORYTRegionLabel_GetEdgePointList(&s.st, pts, 32, 1));
  EXPECT_EQ(20, pts[0]);
  EXPECT_EQ(0, pts[1]);
  ASSERT_EQ(4, OKELVORYTRegionLabel_GetEdgePointList(&s.st, pts, 32, 2));
  const MInt32 want[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], pts[i]) << i;
  EXPECT_EQ(3, OKELVORYTRegionLabel_GetEdgePointList(&s.st, pts, 3, 3));
  pts[0] = -7;
  EXPECT_EQ(0, OKELVORYTRegionLabel_GetEdgePointList(&s.st, pts, 0, 3));
  EXPECT_EQ(-7, pts[0]);  // nothing written without room
  EXPECT_EQ(0, OKELVORYTRegionLabel_GetEdgePointList(&s.st, pts, 32, 4));
  EXPECT_EQ(0, OKELVORYTRegionLabel_GetEdgePointList(&s.st, pts, 32, 0));
  // The full contour of the 21 x 16 square walks its border once.
  std::vector<MInt32> many(400);
  EXPECT_EQ(70, OKELVORYTRegionLabel_GetEdgePointList(&s.st, many.data(), 200, 3));
}

}  // namespace
