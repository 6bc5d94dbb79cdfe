// Border measurement, grid fit, warp grids and the edge-offset entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "merror.h"
#include "okelvory_edgeoffset.h"
#include "platform/mmem.h"
#include "test_edge_frames.h"
#include "tests/common/shared_data.h"

using edgetest::Plane;

namespace {

using Grid = std::vector<MInt32>;

// Row-major access: the width C is passed first, then row before column. No index is checked, so
// callers keep r below the row count and c below C.
MInt32& node(Grid& g, MInt32 C, MInt32 r, MInt32 c) { return g[(size_t)r * C + c]; }

// A grid whose measured nodes (top row, left and right columns) hold the
// given values; everything else 0.
Grid measured(MInt32 C, MInt32 R, const std::vector<MInt32>& left,
              const std::vector<MInt32>& right, const std::vector<MInt32>& top) {
  Grid g((size_t)C * R, 0);
  // Last measured column. Column 0 and columns C - 2 and C - 1 belong to the outer ring, so C = 10
  // leaves columns 1 .. 7 for measurements.
  const MInt32 m = C - 3;
  // The top row goes in first because it shares its corner nodes with the side columns; where both
  // give a value, left or right wins. An empty vector leaves its nodes at 0.
  for (size_t c = 0; c < top.size(); ++c) node(g, C, 1, (MInt32)c + 1) = top[c];
  for (size_t b = 0; b < left.size(); ++b) node(g, C, (MInt32)b + 1, 1) = left[b];
  for (size_t b = 0; b < right.size(); ++b) node(g, C, (MInt32)b + 1, m) = right[b];
  return g;
}

// The outer ring repeats the border of the measured area.
void expect_ring_copies(Grid& g, MInt32 C, MInt32 R) {
  const MInt32 m = C - 3;
  // The ring is uneven: one row above the measured area but two below it, and likewise one column
  // on the left and two on the right.
  for (MInt32 c = 0; c < C; ++c) {
    EXPECT_EQ(node(g, C, 1, c), node(g, C, 0, c));
    EXPECT_EQ(node(g, C, R - 3, c), node(g, C, R - 2, c));
    EXPECT_EQ(node(g, C, R - 3, c), node(g, C, R - 1, c));
  }
  // Rows 1 .. R - 3 are enough here. The loop above has already compared the outer rows with rows
  // 1 and R - 3 over the full width, so the corners follow from these checks.
  for (MInt32 r = 1; r <= R - 3; ++r) {
    EXPECT_EQ(node(g, C, r, 1), node(g, C, r, 0));
    EXPECT_EQ(node(g, C, r, m), node(g, C, r, C - 2));
    EXPECT_EQ(node(g, C, r, m), node(g, C, r, C - 1));
  }
}

// Owns one context made without a memory manager and releases it at scope end, also when an ASSERT
// leaves the test early. Keep it a plain local: a copy would release the same context twice.
struct FocusGuard {
  OKELVORYOMF_FOCUS* f = nullptr;
  // EXPECT and not ASSERT, because the fatal macros return from the function and cannot be used in
  // a constructor. A failed Init is therefore reported, but the test body still runs.
  FocusGuard(MInt32 w, MInt32 h) { EXPECT_EQ(MOK, OKELVORYOMF_FOCUS_Init(nullptr, &f, w, h)); }
  ~FocusGuard() { OKELVORYOMF_FOCUS_Uninit(nullptr, f); }
};

// cur(Q) = ref(Q + f(Q)) with bilinear sampling and the border clamped: the
// content of ref at P lies near P - f(P) in cur.
template <class Field>
Plane warp(const Plane& ref, Field field) {
  // The result keeps the pitch of ref, so both frames can go to the entry, which refuses a pair
  // with different pitches.
  Plane cur(ref.w, ref.h, ref.pitch);
  for (MInt32 y = 0; y < ref.h; ++y)
    for (MInt32 x = 0; x < ref.w; ++x) {
      double fx, fy;
      field(x, y, &fx, &fy);
      // With the field (5, -3), pixel (10, 10) of cur takes its value from (15, 7) of ref.
      // Clamping repeats the border pixels where the sample would leave the frame.
      double sx = x + fx, sy = y + fy;
      sx = sx < 0 ? 0 : sx > ref.w - 1 ? ref.w - 1 : sx;
      sy = sy < 0 ? 0 : sy > ref.h - 1 ? ref.h - 1 : sy;
      // Truncation equals floor here because the clamp has made both coordinates non-negative. For
      // a whole-pixel field ax and ay are 0, so the warp copies pixels exactly; the flat-grid
      // tests depend on that.
      const MInt32 x0 = (MInt32)sx, y0 = (MInt32)sy;
      // In the last column or row the second sample falls back on the first, which keeps the read
      // inside the plane. Its weight is 0 there anyway, since the clamp stops at w - 1 and h - 1.
      const MInt32 x1 = x0 + 1 < ref.w ? x0 + 1 : x0, y1 = y0 + 1 < ref.h ? y0 + 1 : y0;
      const double ax = sx - x0, ay = sy - y0;
      const double v = (1 - ay) * ((1 - ax) * ref.at(x0, y0) + ax * ref.at(x1, y0)) +
                       ay * ((1 - ax) * ref.at(x0, y1) + ax * ref.at(x1, y1));
      // The weights sum to 1, so v stays within the range of the four bytes and the cast loses
      // nothing.
      cur.at(x, y) = (MUInt8)std::lround(v);
    }
  return cur;
}

struct Calls {
  std::vector<MInt32> values;
  // Counted from 0, so the default -1 matches no call and the run goes to its end.
  int stop_at = -1;  // call index that returns 6
};

// Progress callback that logs its argument in the Calls passed as user. The value is stored before
// the stop test, so a cancelling call is counted too: stop_at = 0 leaves one entry, stop_at = 8
// leaves nine.
MInt32 record(MInt32 progress, void* user) {
  Calls* c = (Calls*)user;
  c->values.push_back(progress);
  return (int)c->values.size() - 1 == c->stop_at ? MERR_USER_CANCEL : 0;
}

}  // namespace

// ---- Grid fit ------------------------------------------------------------

TEST(EdgeFit, ConstantMeasurementsFillEveryNode) {
  // The three heights give 3, 4 and 5 measured rows. The tests below expect the 8-row grid to
  // treat its columns in a way of its own, so it is covered along with two smaller sizes.
  for (MInt32 R : {6, 7, 8}) {
    const MInt32 C = 10, n = R - 3, m = C - 3;
    Grid x = measured(C, R, std::vector<MInt32>(n, 4), std::vector<MInt32>(n, 4),
                      std::vector<MInt32>(m, 4));
    Grid y = measured(C, R, std::vector<MInt32>(n, -3), std::vector<MInt32>(n, -3),
                      std::vector<MInt32>(m, -3));
    // The fourth argument selects the grid, 0 for x and 1 for y, and the last is the outlier
    // threshold in pixels.
    ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(x.data(), C, R, 0, 20));
    ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(y.data(), C, R, 1, 20));
    // The loops run over the whole vector. The ring started at 0, so it passes only if the fit has
    // written it as well.
    for (MInt32 v : x) EXPECT_EQ(4, v) << R;
    for (MInt32 v : y) EXPECT_EQ(-3, v) << R;
  }
}

TEST(EdgeFit, SingleColumnOutlierTakesMeanOfNeighbours) {
  const MInt32 C = 10, R = 9;
  // The 30 stands in row 4, 28 away from both neighbours and so beyond the threshold of 20. Their
  // mean (2 + 2) / 2 makes the column flat again; left in, the outlier would pull the fitted line
  // away from 2.
  Grid g = measured(C, R, {2, 2, 2, 30, 2, 2}, {2, 2, 2, 2, 2, 2}, std::vector<MInt32>(7, 2));
  ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(g.data(), C, R, 1, 20));
  for (MInt32 v : g) EXPECT_EQ(2, v);
}

TEST(EdgeFit, FirstAndLastColumnOutliersTakeTheirNeighbour) {
  const MInt32 C = 10, R = 9;
  // End values have a single neighbour to take over: 30 becomes 2 and -40 becomes 2. The top row
  // is left at 0 between the columns, so the expected 2 there also shows that the y grid is filled
  // from its side columns and not from the top row.
  Grid g = measured(C, R, {30, 2, 2, 2, 2, -40}, {2, 2, 2, 2, 2, 2}, {});
  ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(g.data(), C, R, 1, 20));
  for (MInt32 v : g) EXPECT_EQ(2, v);
}

TEST(EdgeFit, EightRowsReplaceNonZeroLeftInteriorValues) {
  const MInt32 C = 10, R = 8;
  // Left {0, 2, 2, 2, 0} becomes {0, 1, 2, 1, 0}; the line through rows
  // 2 .. 5 is 2 - 0.4 (r - 1).
  Grid g = measured(C, R, {0, 2, 2, 2, 0}, {0, 0, 0, 0, 0}, {});
  ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(g.data(), C, R, 1, 20));
  // The fit uses 1, 2, 1, 0 in rows 2 .. 5: mean 1 at row 3.5, slope -2 / 5 = -0.4. Rows 1 .. 5
  // then give 2, 1.6, 1.2, 0.8 and 0.4, rounded to 2, 2, 1, 1, 0. Row 1 is an extension of the
  // line, not its measured 0.
  const MInt32 want[5] = {2, 2, 1, 1, 0};
  for (MInt32 r = 1; r <= 5; ++r) EXPECT_EQ(want[r - 1], node(g, C, r, 1)) << r;
  expect_ring_copies(g, C, R);
}

TEST(EdgeFit, EightRowsStartTheLineAtTheFirstValueBelowEight) {
  const MInt32 C = 10, R = 8, m = C - 3;
  // Right {10, 9, 7, 7, 7}: the line starts at row 3 (first value below 8)
  // and is flat at 7; the first value is an outlier and takes 9.
  Grid g = measured(C, R, {0, 0, 0, 0, 0}, {10, 9, 7, 7, 7}, {});
  ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(g.data(), C, R, 1, 20));
  // Rows 1 and 2 get 7 by extending the line backwards. A fit over all five values, with the first
  // one already replaced by 9, would slope by -0.6 a row and give 9 in row 1.
  for (MInt32 r = 1; r <= 5; ++r) EXPECT_EQ(7, node(g, C, r, m)) << r;
}

TEST(EdgeFit, RowFillKeepsTopValuesNearTheirLineAndReplacesFarOnes) {
  const MInt32 C = 10, R = 7;
  // Columns flat at 0, the top row far from them: the x grid takes the row
  // fill; the top line is flat at 30 / 7, so the 30 gives way to 4 and the
  // zeros (4.3 from the line) stay.
  Grid g = measured(C, R, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 30, 0, 0, 0});
  ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(g.data(), C, R, 0, 20));
  // The 30 lies 25.7 from the line, beyond the threshold of 20, and 30 / 7 = 4.29 rounds to 4. The
  // side columns are flat, so the rows below are expected to repeat the corrected top row.
  for (MInt32 r = 1; r <= 4; ++r)
    for (MInt32 c = 1; c <= 7; ++c) EXPECT_EQ(c == 4 ? 4 : 0, node(g, C, r, c)) << r << "," << c;
  expect_ring_copies(g, C, R);
}

TEST(EdgeFit, TopRowAgreeingWithColumnsTakesTheColumnFill) {
  const MInt32 C = 10, R = 7;
  // Top values within the threshold of the column lines: bilinear fill.
  Grid g = measured(C, R, {6, 6, 6, 6}, {0, 0, 0, 0}, {6, 5, 4, 3, 2, 1, 0});
  ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(g.data(), C, R, 0, 20));
  // Between 6 in column 1 and 0 in column 7 the bilinear fill falls by 6 / 6 = 1 a column, hence 7
  // - c. The top values lie exactly on that slope, at distance 0 from the lines.
  for (MInt32 r = 1; r <= 4; ++r)
    for (MInt32 c = 1; c <= 7; ++c) EXPECT_EQ(7 - c, node(g, C, r, c));
}

TEST(EdgeFit, HalvesRoundAwayFromZero) {
  const MInt32 C = 10, R = 7;
  // Column 4 lies halfway between the left (+-5) and right (0) columns.
  Grid p = measured(C, R, {5, 5, 5, 5}, {0, 0, 0, 0}, {});
  Grid q = measured(C, R, {-5, -5, -5, -5}, {0, 0, 0, 0}, {});
  ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(p.data(), C, R, 1, 20));
  ASSERT_EQ(MOK, OKELVORYFitOffsetGrid(q.data(), C, R, 1, 20));
  // Column 4 is midway between columns 1 and 7, so its value is 2.5 or -2.5. Truncation would give
  // 2 and -2, and adding a half before flooring would give -2 for the second; neither matches.
  EXPECT_EQ(3, node(p, C, 2, 4));
  EXPECT_EQ(-3, node(q, C, 2, 4));
}

TEST(EdgeFit, RefusesTooSmallGrids) {
  // Sixteen nodes hold each of the grids tried here. The smallest accepted grid, 4 x 4, has a
  // single measured node, where the left and right columns coincide.
  Grid g(16, 0);
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYFitOffsetGrid(g.data(), 3, 5, 0, 20));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYFitOffsetGrid(g.data(), 4, 3, 0, 20));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYFitOffsetGrid(nullptr, 4, 4, 0, 20));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYFitOffsetGrid(g.data(), 4, 4, 2, 20));
  EXPECT_EQ(MOK, OKELVORYFitOffsetGrid(g.data(), 4, 4, 0, 20));
}

// ---- Warp grids and valid rectangle --------------------------------------

TEST(EdgeWarpGrids, StepsAreWholePixelDifferencesAlongRows) {
  FocusGuard g(1024, 768);
  OKELVORYOMF_FOCUS* f = g.f;
  const MInt32 C = f->lGridCols, R = f->lGridRows;
  // The test places the grids itself, since Init leaves the grid pointers null. Four arrays of C x
  // R nodes lie one behind the other: x, y, x steps, y steps. For this frame C = 6 and R = 5.
  MInt32* X = (MInt32*)(f->pWorkBlock + OKELVORYOMF_GRID_START);
  MInt32* Y = X + C * R;
  for (MInt32 r = 0; r < R; ++r)
    for (MInt32 c = 0; c < C; ++c) {
      // x rises by 2 a column and y is constant along a row, so the expected steps are 2 and 0.
      // The fall of y from row to row must not show up in them.
      X[r * C + c] = 2 * c - 3;
      Y[r * C + c] = -r;
    }
  f->pOffsetX[1] = X;
  f->pOffsetY[1] = Y;
  f->pStepX[1] = Y + C * R;
  f->pStepY[1] = Y + 2 * C * R;
  // Two x, y pairs, one for each frame slot. Slot 1 holds the grids here, so its pair (5, -3) is
  // the one that must be added.
  const MInt32 offsets[4] = {0, 0, 5, -3};
  ASSERT_EQ(MOK, OKELVORYBuildWarpGrids(f, offsets));
  for (MInt32 r = 0; r < R; ++r)
    for (MInt32 c = 0; c < C; ++c) {
      // The grids are rewritten in place, from whole pixels to 1/256 pixel with the offset added:
      // at column 0, (-3 + 5) * 256 = 512.
      EXPECT_EQ((2 * c - 3 + 5) * 256, X[r * C + c]);
      EXPECT_EQ((-r - 3) * 256, Y[r * C + c]);
      // The last column has no right neighbour to take a difference from, so its steps are not
      // checked.
      if (c < C - 1) {
        // The step stays unscaled although the nodes are scaled. Across a cell 256 pixels wide the
        // node value changes by 2 * 256, which is 2 per pixel in units of 1/256.
        EXPECT_EQ(2, f->pStepX[1][r * C + c]);
        EXPECT_EQ(0, f->pStepY[1][r * C + c]);
      }
    }
}

TEST(EdgeWarpGrids, ValidRectangleFromExtremeNodes) {
  FocusGuard g(1024, 768);
  OKELVORYOMF_FOCUS* f = g.f;
  const MInt32 n = f->lGridCols * f->lGridRows;
  MInt32* X = (MInt32*)(f->pWorkBlock + OKELVORYOMF_GRID_START);
  MInt32* Y = X + n;
  std::fill(X, X + 2 * n, 0);
  f->pOffsetX[1] = X;
  f->pOffsetY[1] = Y;
  MRECT v;
  f->ptGlobalOffset[1] = {0, 0};
  // With zero offsets just the alignment acts: 1023 and 767 are cut to multiples of 4, which gives
  // 1020 and 764.
  ASSERT_EQ(MOK, OKELVORYGetWarpValidRect(f, &v, 1023, 767));
  EXPECT_EQ(0, v.left);
  EXPECT_EQ(0, v.top);
  EXPECT_EQ(1020, v.right);
  EXPECT_EQ(764, v.bottom);
  // Node extremes, the outer ring included: x from -6 to +9, y from -1 to 2.
  X[0] = -6;
  // The node values are whole pixels here, as they stand before the warp grids are built. The
  // extremes sit in the first and last rows, so a search over the measured nodes alone would miss
  // them.
  X[n - 1] = 9;
  Y[3] = -1;
  Y[n - 2] = 2;
  f->ptGlobalOffset[1] = {0, 0};
  ASSERT_EQ(MOK, OKELVORYGetWarpValidRect(f, &v, 1024, 768));
  // Left and top come from the largest offsets, rounded up to a multiple of 4: 9 gives 12 and 2
  // gives 4. Right and bottom come from the smallest, rounded down: 1024 - 6 = 1018 gives 1016 and
  // 768 - 1 = 767 gives 764.
  EXPECT_EQ(12, v.left);
  EXPECT_EQ(4, v.top);
  EXPECT_EQ(1016, v.right);
  EXPECT_EQ(764, v.bottom);
  f->pOffsetX[1] = nullptr;
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORYGetWarpValidRect(f, &v, 1024, 768));
}

// ---- Measurement and entry -------------------------------------------------

class EdgeEntry : public ::testing::Test {
 protected:
  // The frames are made once for the whole suite.
  static void SetUpTestSuite() {
    ref_ = new Plane(edgetest::texture(W, H, 77, W + 16));
    // Pure global shift (5, -3): cur(Q) = ref(Q + (5, -3)).
    cur_ = new Plane(warp(*ref_, [](MInt32, MInt32, double* fx, double* fy) {
      *fx = 5;
      *fy = -3;
    }));
  }
  static void TearDownTestSuite() {
    delete ref_;
    delete cur_;
    // The pointers are shared with the suites derived from this fixture, and each of those makes
    // and frees its own frames through them, one suite after another.
    ref_ = cur_ = nullptr;
  }
  // Runs before each test, so a test starts with unchanged image descriptors whatever an earlier
  // one did to its own.
  void SetUp() override {
    a_ = edgetest::luma_image(*ref_, 0x604);
    b_ = edgetest::luma_image(*cur_, 0x604);
  }
  // Both sizes leave a partial last block. The grid is (1100 + 255) / 256 + 2 = 7 columns by (700
  // + 255) / 256 + 2 = 5 rows.
  static constexpr MInt32 W = 1100, H = 700;
  static Plane* ref_;
  static Plane* cur_;
  OSVL_OFFSCREEN a_, b_;
};

TEST_F(EdgeEntry, GlobalOffsetWithoutLocalMotion) {
  FocusGuard g(W, H);
  // The global offset already equals the true shift, so the blocks match with no local motion and
  // the nodes hold 5 * 256 = 1280 and -3 * 256 = -768.
  g.f->ptGlobalOffset[1] = {5, -3};
  MRECT v = {-1, -1, -1, -1};
  ASSERT_EQ(MOK, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, &b_, &v, 0, nullptr, nullptr));
  const MInt32 n = g.f->lGridCols * g.f->lGridRows;
  EXPECT_EQ(7, g.f->lGridCols);
  EXPECT_EQ(5, g.f->lGridRows);
  for (MInt32 k = 0; k < n; ++k) {
    ASSERT_EQ(1280, g.f->pOffsetX[1][k]) << k;
    ASSERT_EQ(-768, g.f->pOffsetY[1][k]) << k;
    if (k % g.f->lGridCols != g.f->lGridCols - 1) {
      ASSERT_EQ(0, g.f->pStepX[1][k]);
      ASSERT_EQ(0, g.f->pStepY[1][k]);
    }
  }
  EXPECT_EQ(nullptr, g.f->pOffsetX[0]);
  EXPECT_EQ(5, g.f->ptGlobalOffset[1].x);
  EXPECT_EQ(0, g.f->ptGlobalOffset[0].x);
  // Left is 5 rounded up to a multiple of 4. Top stays 0 because a negative y offset cuts into the
  // bottom edge instead: 700 - 3 = 697, rounded down to 696.
  EXPECT_EQ(8, v.left);
  EXPECT_EQ(0, v.top);
  EXPECT_EQ(W & ~3, v.right);
  EXPECT_EQ((H - 3) & ~3, v.bottom);
}

TEST_F(EdgeEntry, UnknownGlobalShiftGivesAFlatGrid) {
  FocusGuard g(W, H);
  // With no global offset the blocks must find the whole shift themselves. The sum of global and
  // local offset, and so the grid, is the same as when the shift is known.
  g.f->ptGlobalOffset[1] = {0, 0};
  MRECT v;
  ASSERT_EQ(MOK, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, &b_, &v, 0, nullptr, nullptr));
  const MInt32 n = g.f->lGridCols * g.f->lGridRows;
  for (MInt32 k = 0; k < n; ++k) {
    ASSERT_EQ(5 * 256, g.f->pOffsetX[1][k]) << k;
    ASSERT_EQ(-3 * 256, g.f->pOffsetY[1][k]) << k;
  }
}

TEST_F(EdgeEntry, ProgressAdvancesByTwentyTwoInSteps) {
  FocusGuard g(W, H);
  g.f->lProgress = 40;
  Calls calls;
  MRECT v;
  ASSERT_EQ(MOK, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, &b_, &v, 1, record, &calls));
  // C = 7, R = 5: 4 + 2 x 2 = 8 blocks, then the final call.
  ASSERT_EQ(9u, calls.values.size());
  // Multiplying before dividing gives 42, 45, 48, 51, 53, 56, 59, 62. Adding a truncated 22 / 8 =
  // 2 for each block would end at 56. The ninth call repeats 62.
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(40 + 22 * k / 8, calls.values[k - 1]);
  EXPECT_EQ(62, calls.values[8]);
  EXPECT_EQ(62, g.f->lProgress);

  // Reporting off: no call, progress unchanged.
  calls.values.clear();
  // The run before left 62 here, so the start value is set again. Progress moves only with both
  // the flag and a callback: a callback with flag 0 and flag 1 without a callback are each tried.
  g.f->lProgress = 40;
  ASSERT_EQ(MOK, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, &b_, &v, 0, record, &calls));
  EXPECT_TRUE(calls.values.empty());
  EXPECT_EQ(40, g.f->lProgress);
  ASSERT_EQ(MOK, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, &b_, &v, 1, nullptr, &calls));
  EXPECT_EQ(40, g.f->lProgress);
}

TEST_F(EdgeEntry, StopAtFirstCallEndsAfterOneBlockAndAllocatesNothing) {
  // A private pool lets the test read the memory in use. FocusGuard does not fit because it passes
  // no manager. The vector must outlive mm, and the context must be released before mm is
  // destroyed.
  std::vector<unsigned char> block(8 << 20);
  MHandle mm = MMemMgrCreate(block.data(), (MUInt32)block.size());
  ASSERT_NE(nullptr, mm);
  OKELVORYOMF_FOCUS* f = nullptr;
  ASSERT_EQ(MOK, OKELVORYOMF_FOCUS_Init(mm, &f, W, H));
  // Taken after Init, so the context and its work block are included; the same figure after the
  // cancelled call means that the call has left nothing allocated.
  const MUInt32 used = MMemMgrGetUsed(mm);
  Calls calls;
  calls.stop_at = 0;
  MRECT v = {-1, -1, -1, -1};
  EXPECT_EQ(MERR_USER_CANCEL, OKELVORY_GetEdgeOffset(mm, f, &a_, &b_, &v, 1, record, &calls));
  EXPECT_EQ(1u, calls.values.size());
  EXPECT_EQ(-1, v.left);                 // not written
  EXPECT_EQ(nullptr, f->pOffsetX[1]);    // nothing published
  EXPECT_EQ(used, MMemMgrGetUsed(mm));
  OKELVORYOMF_FOCUS_Uninit(mm, f);
  EXPECT_EQ(0u, MMemMgrGetUsed(mm));
  MMemMgrDestroy(mm);
}

TEST_F(EdgeEntry, StopAtFinalCallKeepsLocalGridsPublished) {
  FocusGuard g(W, H);
  g.f->ptGlobalOffset[1] = {5, -3};
  Calls calls;
  // Index 8 is the ninth call, which follows the eight blocks. The grids are published by then,
  // but the rectangle is not yet written and the global offset is not yet added; a finished run
  // would give 1280 at node 0.
  calls.stop_at = 8;
  MRECT v = {-1, -1, -1, -1};
  EXPECT_EQ(MERR_USER_CANCEL, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, &b_, &v, 1, record, &calls));
  EXPECT_EQ(-1, v.left);
  ASSERT_NE(nullptr, g.f->pOffsetX[1]);
  EXPECT_EQ(0, g.f->pOffsetX[1][0]);  // local, no global offset, no shift
}

Plane* EdgeEntry::ref_ = nullptr;
Plane* EdgeEntry::cur_ = nullptr;

// One way to spoil a valid call. The name becomes part of the test name, so it must be unique and
// hold letters, digits and underscores. A plain function pointer takes lambdas without captures
// only.
struct BadCall {
  const char* name;
  void (*spoil)(OSVL_OFFSCREEN* ref, OSVL_OFFSCREEN* cur, OKELVORYOMF_FOCUS* f);
};

class EdgeEntryRefuses : public EdgeEntry, public ::testing::WithParamInterface<BadCall> {};

TEST_P(EdgeEntryRefuses, WithInvalidParameter) {
  FocusGuard g(W, H);
  // The fixture's images are copied first, so a case changes just its own call. The -1 in the
  // rectangle and the null grid pointer show that a refused call writes no result.
  OSVL_OFFSCREEN a = a_, b = b_;
  GetParam().spoil(&a, &b, g.f);
  MRECT v = {-1, -1, -1, -1};
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORY_GetEdgeOffset(nullptr, g.f, &a, &b, &v, 0, nullptr, nullptr));
  EXPECT_EQ(-1, v.left);
  EXPECT_EQ(nullptr, g.f->pOffsetX[1]);
}

// A case should break a single condition, or the refusal could come from another one. For 0x501 no
// pitch change is needed: a row of 1100 pixels takes 2200 bytes, more than the 1116 of the frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeEntryRefuses,
    ::testing::Values(
        BadCall{"format_differs", [](OSVL_OFFSCREEN*, OSVL_OFFSCREEN* c, OKELVORYOMF_FOCUS*) { c->format = 0x601; }},
        BadCall{"format_unsupported",
                [](OSVL_OFFSCREEN* r, OSVL_OFFSCREEN* c, OKELVORYOMF_FOCUS*) { r->format = c->format = 0x302; }},
        BadCall{"width_differs", [](OSVL_OFFSCREEN*, OSVL_OFFSCREEN* c, OKELVORYOMF_FOCUS*) { c->width -= 1; }},
        BadCall{"not_context_size",
                [](OSVL_OFFSCREEN* r, OSVL_OFFSCREEN* c, OKELVORYOMF_FOCUS*) { r->height = c->height = 600; }},
        BadCall{"too_small",
                [](OSVL_OFFSCREEN* r, OSVL_OFFSCREEN* c, OKELVORYOMF_FOCUS* f) {
                  // The context width is changed along with the images; otherwise the call would
                  // fail for not matching the context. A width of 512 is refused, while the size
                  // cases below accept 513.
                  r->width = c->width = 512;
                  f->lFrameWidth = 512;
                }},
        BadCall{"pitch_differs", [](OSVL_OFFSCREEN*, OSVL_OFFSCREEN* c, OKELVORYOMF_FOCUS*) { c->pitch[0] += 4; }},
        BadCall{"pitch_short",
                [](OSVL_OFFSCREEN* r, OSVL_OFFSCREEN* c, OKELVORYOMF_FOCUS*) { r->pitch[0] = c->pitch[0] = r->width - 1; }},
        BadCall{"pitch_short_packed",
                [](OSVL_OFFSCREEN* r, OSVL_OFFSCREEN* c, OKELVORYOMF_FOCUS*) { r->format = c->format = 0x501; }},
        BadCall{"null_plane", [](OSVL_OFFSCREEN*, OSVL_OFFSCREEN* c, OKELVORYOMF_FOCUS*) { c->plane[0] = nullptr; }},
        BadCall{"offset_x_whole_frame",
                [](OSVL_OFFSCREEN*, OSVL_OFFSCREEN*, OKELVORYOMF_FOCUS* f) { f->ptGlobalOffset[1].x = -f->lFrameWidth; }},
        BadCall{"offset_y_huge",
                [](OSVL_OFFSCREEN*, OSVL_OFFSCREEN*, OKELVORYOMF_FOCUS* f) {
                  // The most negative 32-bit value has no positive counterpart, so a range check
                  // that negates it or takes its absolute value would overflow.
                  f->ptGlobalOffset[1].y = (MInt32)0x80000000u;
                }}),
    [](const ::testing::TestParamInfo<BadCall>& i) { return std::string(i.param.name); });

TEST_F(EdgeEntry, NullArgumentsAndMissingWorkBlock) {
  FocusGuard g(W, H);
  MRECT v;
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORY_GetEdgeOffset(nullptr, nullptr, &a_, &b_, &v, 0, nullptr, nullptr));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORY_GetEdgeOffset(nullptr, g.f, nullptr, &b_, &v, 0, nullptr, nullptr));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, nullptr, &v, 0, nullptr, nullptr));
  EXPECT_EQ(MERR_INVALID_PARAM, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, &b_, nullptr, 0, nullptr, nullptr));
  // The pointer is put back at the end so that the guard can release the block. A context without
  // one is what Init leaves when its second allocation fails, hence the memory error and not the
  // parameter error.
  MUInt8* work = g.f->pWorkBlock;
  g.f->pWorkBlock = nullptr;
  EXPECT_EQ(MERR_NO_MEMORY, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, &b_, &v, 0, nullptr, nullptr));
  g.f->pWorkBlock = work;
}

// A real frame warped by a smooth field that differs along every border: the
// fitted grid gives the field back at the nodes.  The matcher works in whole
// pixels and the field changes by up to 0.6 pixel across one block, so a
// node may be off by a pixel and a half; on average it is well within one.
TEST(EdgeRealFrame, SmoothLocalMotionIsRecovered) {
  Plane ref;
  if (!edgetest::load_luma(1, &ref, 1920 + 64)) KV_SKIP_DATA() << "burst data not found";
  auto field = [&](double x, double y, double* fx, double* fy) {
    const double u = x / ref.w, v = y / ref.h;
    *fx = -2.0 + 4.0 * u + 2.0 * v;
    *fy = 1.5 - 3.0 * u + 2.5 * v;
  };
  Plane cur = warp(ref, [&](MInt32 x, MInt32 y, double* fx, double* fy) { field(x, y, fx, fy); });
  OSVL_OFFSCREEN a = edgetest::luma_image(ref, 0x801), b = edgetest::luma_image(cur, 0x801);
  FocusGuard g(ref.w, ref.h);
  // The field runs from -2 to 4 in x and from -1.5 to 4 in y, so one global offset cannot match it
  // and the local measurement must supply the rest.
  const MInt32 gx = 1, gy = -1;  // a rough global offset, as the tracker gives
  g.f->ptGlobalOffset[1] = {gx, gy};
  MRECT v;
  ASSERT_EQ(MOK, OKELVORY_GetEdgeOffset(nullptr, g.f, &a, &b, &v, 0, nullptr, nullptr));
  const MInt32 C = g.f->lGridCols, R = g.f->lGridRows;
  ASSERT_EQ(10, C);
  ASSERT_EQ(7, R);
  double worst = 0, total = 0;
  int count = 0;
  // Measured nodes only: 4 rows of 7, two values each, so 56 errors enter the mean. Ring nodes are
  // copies and do not follow the field.
  for (MInt32 r = 1; r <= R - 3; ++r)
    for (MInt32 c = 1; c <= C - 3; ++c) {
      double fx, fy;
      // Node (c, r) stands for (256c - 128, 256r - 128); the last measured
      // row's blocks are lifted to end inside the frame.
      const double px = 256.0 * c - 128, py = std::min(256.0 * r - 128, ref.h - 128.0 - 1);
      field(px, py, &fx, &fy);
      // The grid holds global plus local offset in 1/256 pixel, so it is compared with the full
      // field and the global offset is not subtracted.
      const double ex = g.f->pOffsetX[1][r * C + c] / 256.0 - fx;
      const double ey = g.f->pOffsetY[1][r * C + c] / 256.0 - fy;
      worst = std::max(worst, std::max(std::fabs(ex), std::fabs(ey)));
      total += std::fabs(ex) + std::fabs(ey);
      count += 2;
      EXPECT_LE(std::fabs(ex), 1.5) << "x at node " << c << "," << r;
      EXPECT_LE(std::fabs(ey), 1.5) << "y at node " << c << "," << r;
    }
  std::printf("node error: worst %.2f px, mean %.2f px over %d values\n", worst, total / count,
              count);
  EXPECT_LE(total / count, 0.6);
  // The valid rectangle keeps every warped sample inside the frame.
  EXPECT_GE(v.left, 0);
  EXPECT_LE(v.right, ref.w);
  EXPECT_GT(v.right - v.left, ref.w - 16);
  EXPECT_GT(v.bottom - v.top, ref.h - 16);
}

// Odd sizes, pitches wider than rows and every accepted luma layout: a
// known global shift leaves flat grids at that shift.
struct SizeCase {
  // pad is the number of bytes by which the pitch exceeds the row; 0 tests rows without a gap.
  MInt32 w, h, pad;
  MUInt32 format;
  MInt32 gx, gy;
};

class EdgeEntrySizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EdgeEntrySizes, KnownShiftGivesFlatGrids) {
  const SizeCase& k = GetParam();
  const Plane luma = edgetest::texture(k.w, k.h, 5 + k.w, k.w + k.pad);
  const Plane moved = warp(luma, [&](MInt32, MInt32, double* fx, double* fy) {
    *fx = k.gx;
    *fy = k.gy;
  });
  // Format 0x501 keeps luma in every second byte, so its plane is twice as wide in bytes. The
  // bytes between stay at the constant 0x80 in both frames.
  const MInt32 step = k.format == 0x501 ? 2 : 1;
  Plane ref(k.w * step, k.h, k.w * step + k.pad, 0x80), cur = ref;
  for (MInt32 y = 0; y < k.h; ++y)
    for (MInt32 x = 0; x < k.w; ++x) {
      ref.at(x * step, y) = luma.at(x, y);
      cur.at(x * step, y) = moved.at(x, y);
    }
  OSVL_OFFSCREEN a = edgetest::luma_image(ref, k.format), b = edgetest::luma_image(cur, k.format);
  // The plane is step times as wide as the picture, so the width is set back to pixels: 700 and
  // not 1400 for the 0x501 case.
  a.width = b.width = k.w;
  FocusGuard g(k.w, k.h);
  g.f->ptGlobalOffset[1] = {k.gx, k.gy};
  MRECT v;
  ASSERT_EQ(MOK, OKELVORY_GetEdgeOffset(nullptr, g.f, &a, &b, &v, 0, nullptr, nullptr));
  const MInt32 n = g.f->lGridCols * g.f->lGridRows;
  EXPECT_EQ((k.w + 255) / 256 + 2, g.f->lGridCols);
  EXPECT_EQ((k.h + 255) / 256 + 2, g.f->lGridRows);
  for (MInt32 i = 0; i < n; ++i) {
    ASSERT_EQ(k.gx * 256, g.f->pOffsetX[1][i]) << i;
    ASSERT_EQ(k.gy * 256, g.f->pOffsetY[1][i]) << i;
  }
  // A positive shift trims left or top and a negative one right or bottom. For 1001 x 777 with
  // (-6, 4): left 0, top 4, right 995 cut to 992, bottom 777 cut to 776.
  EXPECT_EQ((std::max(k.gx, 0) + 3) & ~3, v.left);
  EXPECT_EQ((std::max(k.gy, 0) + 3) & ~3, v.top);
  EXPECT_EQ((k.w + std::min(k.gx, 0)) & ~3, v.right);
  EXPECT_EQ((k.h + std::min(k.gy, 0)) & ~3, v.bottom);
}

INSTANTIATE_TEST_SUITE_P(Frames, EdgeEntrySizes,
                         ::testing::Values(SizeCase{513, 513, 0, 0x604, 3, 2},
                                           SizeCase{1001, 777, 13, 0x601, -6, 4},
                                           SizeCase{777, 1001, 3, 0x802, 0, -9},
                                           SizeCase{700, 600, 8, 0x501, 2, -2}));

// Global offsets up to the frame edge: blocks of the current frame fall
// partly or wholly outside it (zeros), and nothing is read outside a plane.
class EdgeEntryFarOffsets : public EdgeEntry,
                            public ::testing::WithParamInterface<OKELVORY_POINT> {};

TEST_P(EdgeEntryFarOffsets, MeasureWithoutLeavingThePlanes) {
  FocusGuard g(W, H);
  ASSERT_LT(std::abs(GetParam().x), W);  // the cases stand at the frame edge
  ASSERT_LT(std::abs(GetParam().y), H);
  g.f->ptGlobalOffset[1] = GetParam();
  MRECT v;
  ASSERT_EQ(MOK, OKELVORY_GetEdgeOffset(nullptr, g.f, &a_, &b_, &v, 0, nullptr, nullptr));
  // Bounds only, because blocks filled with zeros give no offset that the measurement would have
  // to find. The rectangle may even be empty: a plain shift of 1099 puts left at 1100, which is
  // also the right edge.
  EXPECT_GE(v.left, 0);
  EXPECT_GE(v.top, 0);
  EXPECT_LE(v.right, W);
  EXPECT_LE(v.bottom, H);
}

// 1099 and 699 are the largest offsets below the frame size, since an offset of the whole width is
// refused. The pair (-257, 255) lies one pixel either side of a 256-pixel block.
INSTANTIATE_TEST_SUITE_P(Offsets, EdgeEntryFarOffsets,
                         ::testing::Values(OKELVORY_POINT{1099, 0}, OKELVORY_POINT{-1099, 699},
                                           OKELVORY_POINT{0, -699}, OKELVORY_POINT{300, -200},
                                           OKELVORY_POINT{-257, 255}));
