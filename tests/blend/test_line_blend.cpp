// Mask, weight and delta lines, the white span, and the line blends and
// copies per format.
#include <gtest/gtest.h>

#include <tuple>

#include "test_warp_util.h"

using kvt::FloorShift;

namespace {

// ---- Line builders ----------------------------------------------------------

// Value of full-size column x of the line built from working row ry at
// fraction fy, as weights: ((a (S - fx) + b fx)(S - fy) + (g (S - fx) + d fx) fy) / S^2.
template <class P>
int64_t RefLine(const std::vector<P>& plane, int lowW, int lowH, int ry, int fy, int s, int x) {
  // At shift 0 nothing is interpolated: the row is clamped, and columns past the plane repeat its
  // last sample.
  if (s == 0) {
    const int r = (int)kvt::Clamp64(ry, 0, lowH - 1);
    return plane[(size_t)r * lowW + std::min(x, lowW - 1)];
  }
  const int S = 1 << s, half = S / 2;
  // Full-size rows lie between working rows ry - 1 and ry. At the top and bottom both become the
  // same row, so fy cancels out; this already happens at ry = lowH - 1.
  int r0 = ry - 1, r1 = ry;
  if (ry <= 0) r0 = r1 = 0;
  if (ry >= lowH - 1) r0 = r1 = lowH - 1;
  // Sample c sits at column c x S + half. The clamp keeps c + 1 inside the row: with s = 2 and
  // lowW = 7 the largest xc is 25, so c = 23 / 4 = 5 and fx = 3. It needs lowW of at least 2.
  const int xc = (int)kvt::Clamp64(x, half, (int64_t)lowW * S - half - 1);
  const int c = (xc - half) / S, fx = (xc - half) % S;
  const int64_t a = plane[(size_t)r0 * lowW + c], b = plane[(size_t)r0 * lowW + c + 1];
  const int64_t g = plane[(size_t)r1 * lowW + c], d = plane[(size_t)r1 * lowW + c + 1];
  const int64_t v = (a * (S - fx) + b * fx) * (S - fy) + (g * (S - fx) + d * fx) * fy;
  // Both directions scale by S, hence the shift by 2s. Rounding goes down for negative deltas too,
  // so -1 / 16 becomes -1 and not 0.
  return FloorShift(v, 2 * s);
}

using BuildParam = std::tuple<int /*s*/, int /*lowW*/, int /*lowH*/>;
class LineBuilders : public ::testing::TestWithParam<BuildParam> {};

TEST_P(LineBuilders, BitExactOverRowsAndRectangles) {
  const int s = std::get<0>(GetParam()), lowW = std::get<1>(GetParam()),
            lowH = std::get<2>(GetParam());
  const int S = 1 << s;
  std::mt19937 gen(s * 100 + lowW);
  std::vector<MUInt8> mask((size_t)lowW * lowH), weight((size_t)lowW * lowH);
  std::vector<MInt16> delta((size_t)lowW * lowH);
  for (auto& v : mask) v = (MUInt8)(gen() & 0xFF);
  for (auto& v : weight) v = (MUInt8)(gen() & 0xFF);
  for (auto& v : delta) v = (MInt16)((int)(gen() % 601) - 300);
  // The five extra columns exercise the clamp at the right edge of the planes.
  const int fullW = lowW * S + 5;  // a full-size row wider than the planes cover
  const int rects[][2] = {{0, fullW}, {2, 9}, {6, fullW - 3}, {lowW * S - 1, fullW}};
  int worst = 0;
  for (auto& rc : rects) {
    // Keeps at least one column in the narrowest case: with fullW = 7 the rectangle {6, 4} becomes
    // 6 .. 7.
    const int left = std::min(rc[0], fullW - 1), right = std::max(rc[1], left + 1);
    // One working row beyond the last is included, so ry also reaches lowH and has to be clamped.
    for (int y = 0; y < (lowH + 1) * S; y += 1) {
      const int half = s ? S / 2 : 0;
      // Shifts y by half a sample and splits it into row and fraction. For s = 2 and y = 5, 7 >> 2
      // = 1 and fy = 3: three quarters of the way from row 0 (at y = 2) to row 1 (at y = 6).
      const int ry = (y + half) >> s, fy = (y + half) - ry * S;
      // The fill values lie outside what the planes can produce, so an untouched element is
      // recognisable. The 8 spare elements also hold the rectangle {2, 9} when fullW is only 7.
      std::vector<MUInt16> a(fullW + 8, 0xBEEF), w(fullW + 8, 0xBEEF);
      std::vector<MInt16> dl(fullW + 8, 0x7777);
      MInt32 ss, se;
      // The span in ss and se is not checked here; the MaskSpan tests cover it.
      OKELVOR_BlendingImageCalLineMask(a.data(), left, right, ry, mask.data(), lowW, lowH, fy, s,
                                       &ss, &se);
      OKELVOR_BlendingImageCalLineBlending(w.data(), left, right, ry, weight.data(), lowW, lowH, fy,
                                           s);
      OKELVORY_BlendingDelataY(dl.data(), left, right, ry, delta.data(), lowW, lowH, fy, s);
      for (int x = 0; x < fullW + 8; ++x) {
        if (x < left || x >= right) {
          ASSERT_EQ(a[x], 0xBEEF) << "alpha written outside at " << x;
          ASSERT_EQ(w[x], 0xBEEF);
          ASSERT_EQ(dl[x], 0x7777);
          continue;
        }
        worst = std::max<int>(worst, std::abs((int)(RefLine(mask, lowW, lowH, ry, fy, s, x) - a[x])));
        worst = std::max<int>(worst, std::abs((int)(RefLine(weight, lowW, lowH, ry, fy, s, x) - w[x])));
        worst = std::max<int>(worst, std::abs((int)(RefLine(delta, lowW, lowH, ry, fy, s, x) - dl[x])));
      }
    }
  }
  EXPECT_EQ(worst, 0);
}

INSTANTIATE_TEST_SUITE_P(Sweep, LineBuilders,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Values(2, 7, 33),
                                            ::testing::Values(1, 5)));

// An empty span comes back reversed, 88 .. 12, so a caller has to test for se <= ss and not for
// equality.
TEST(MaskSpan, AllZeroRowIsEmpty) {
  std::vector<MUInt8> mask(16 * 4, 0);
  std::vector<MUInt16> a(200);
  MInt32 ss, se;
  OKELVOR_BlendingImageCalLineMask(a.data(), 10, 90, 2, mask.data(), 16, 4, 1, 2, &ss, &se);
  EXPECT_LE(se, ss);
  EXPECT_EQ(ss, 88);  // right rounded down
  EXPECT_EQ(se, 12);  // left rounded up
}

TEST(MaskSpan, ConstantNonZeroFirstIntervalStartsTheSpan) {
  // s = 3: samples at 8k + 4.  Working columns 0 and 1 are 9: the first
  // interval 4 .. 12 is constant and counts, 12 .. 20 varies and counts.
  const int lowW = 8, lowH = 3;
  std::vector<MUInt8> mask(lowW * lowH, 0);
  for (int r = 0; r < lowH; ++r) mask[r * lowW] = mask[r * lowW + 1] = 9;
  std::vector<MUInt16> a(80);
  MInt32 ss, se;
  // The working rows are identical, so ry and fy have no influence on the span.
  OKELVOR_BlendingImageCalLineMask(a.data(), 0, 64, 1, mask.data(), lowW, lowH, 3, 3, &ss, &se);
  EXPECT_EQ(ss, 4);
  EXPECT_EQ(se, 20);
}

TEST(MaskSpan, VaryingIntervalsCountAndEndsRoundOutward) {
  // s = 2: samples at 4k + 2.  Working columns 5, 6 are 9: intervals
  // 18 .. 22 and 26 .. 30 vary, 22 .. 26 is constant 9.
  const int lowW = 16, lowH = 4;
  std::vector<MUInt8> mask(lowW * lowH, 0);
  for (int r = 0; r < lowH; ++r) mask[r * lowW + 5] = mask[r * lowW + 6] = 9;
  std::vector<MUInt16> a(100);
  MInt32 ss, se;
  OKELVOR_BlendingImageCalLineMask(a.data(), 0, 64, 2, mask.data(), lowW, lowH, 1, 2, &ss, &se);
  // The varying intervals reach from 18 to 30; the start goes down and the end up to a multiple of
  // four, so no pixel with a non-zero mask is lost.
  EXPECT_EQ(ss, 16);
  EXPECT_EQ(se, 32);
}

// The mask is zero throughout, yet the span is the full rectangle and its ends are not rounded: at
// shift 0 neither the content nor the grid of four is considered.
TEST(MaskSpan, ShiftZeroIsTheRectangleItself) {
  std::vector<MUInt8> mask(40 * 3, 0);
  std::vector<MUInt16> a(40);
  MInt32 ss, se;
  OKELVOR_BlendingImageCalLineMask(a.data(), 3, 29, 1, mask.data(), 40, 3, 0, 0, &ss, &se);
  EXPECT_EQ(ss, 3);
  EXPECT_EQ(se, 29);
}

TEST(MaskSpan, EdgeRowsAreNotInterpolated) {
  const int lowW = 8, lowH = 4;
  std::vector<MUInt8> mask(lowW * lowH);
  // Values from 0 to 217 without repeats, so using the wrong row changes the line.
  for (int i = 0; i < lowW * lowH; ++i) mask[i] = (MUInt8)(i * 7);
  std::vector<MUInt16> a0(32), a1(32), b(32);
  OKELVOR_BlendingImageCalLineBlending(a0.data(), 0, 32, 0, mask.data(), lowW, lowH, 1, 2);
  OKELVOR_BlendingImageCalLineBlending(b.data(), 0, 32, 0, mask.data(), lowW, lowH, 3, 2);
  EXPECT_EQ(a0, b);  // ry = 0: row 0 for both, fy does not matter
  OKELVOR_BlendingImageCalLineBlending(a1.data(), 0, 32, lowH + 3, mask.data(), lowW, lowH, 2, 2);
  OKELVOR_BlendingImageCalLineBlending(b.data(), 0, 32, lowH - 1, mask.data(), lowW, lowH, 0, 2);
  EXPECT_EQ(a1, b);
}

// ---- White span -----------------------------------------------------------------

struct WhiteCase {
  const char* name;
  const char* row;  // '#' = 255, '.' = 0, 'x' = 200
  int left, right, s;
  int start, end;
};

class WhiteSpan : public ::testing::TestWithParam<WhiteCase> {};

// A white sample k stands for the whole cell k x 2^s .. (k + 1) x 2^s. The first run of cells is
// cut to the rectangle and then rounded inward to multiples of four. rounded_inward: 2 .. 16, cut
// to 2 .. 13, gives 4 .. 12. shift0: 2 .. 7 gives 4 .. 4, which is empty.
TEST_P(WhiteSpan, FirstRunOnly) {
  const WhiteCase& c = GetParam();
  const int lowW = (int)std::strlen(c.row);
  std::vector<MUInt8> white(lowW * 2);
  // Only 255 counts as white; 200 ends a run just as 0 does. Both rows are the same.
  for (int i = 0; i < lowW; ++i)
    white[i] = white[lowW + i] = c.row[i] == '#' ? 255 : (c.row[i] == 'x' ? 200 : 0);
  MInt32 cs, ce;
  // Row 5 lies past the two rows of the plane and has to be clamped.
  OKELVOR_BlendingImageWhiteMask(c.left, c.right, 5, white.data(), lowW, 2, c.s, &cs, &ce);
  EXPECT_EQ(cs, c.start) << c.name;
  EXPECT_EQ(ce, c.end) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhiteSpan,
    ::testing::Values(WhiteCase{"one_run", "..###...", 0, 32, 2, 8, 20},
                      WhiteCase{"two_runs", ".##.x##.", 0, 32, 2, 4, 12},
                      WhiteCase{"none", "..xx....", 0, 32, 2, 8, 8},
                      WhiteCase{"run_to_limit", "....####", 4, 29, 2, 16, 28},
                      WhiteCase{"rounded_inward", ".#######", 0, 13, 1, 4, 12},
                      WhiteCase{"shift0", "..#####.", 1, 8, 0, 4, 4}),
    [](const ::testing::TestParamInfo<WhiteCase>& i) { return std::string(i.param.name); });

// ---- Line blends and copies ----------------------------------------------------

enum Fmt { kNV12, kI420, kI422 };

// One value for each full-size column. Weight and alpha are 16 bits wide because 256 is a valid
// value: it applies the whole delta, or replaces the destination completely.
struct Lines {
  std::vector<MInt16> delta;
  std::vector<MUInt16> weight, alpha;
};

// The d rows are blended into and the b rows are the source. For kNV12 dU and bU hold both chroma
// samples in pairs, which takes n bytes; the planar formats use only the first half.
struct Rows {
  int n;  // columns
  std::vector<MUInt8> dY, dU, dV, bY, bU, bV;
  explicit Rows(int cols, std::mt19937& g) : n(cols) {
    auto fill = [&](std::vector<MUInt8>& v, int len) {
      // The 16 further bytes are random too, so a write past the range shows when whole vectors
      // are compared.
      v.resize(len + 16);
      for (auto& x : v) x = (MUInt8)(g() & 0xFF);
    };
    fill(dY, n);
    fill(bY, n);
    fill(dU, n);
    fill(dV, n);
    fill(bU, n);
    fill(bV, n);
  }
};

// For kNV12 the V rows are not passed, so they have to stay as they were.
void RunBlend(Fmt f, Rows& r, int x0, int x1, const Lines& l, const MUInt8* table) {
  switch (f) {
    case kNV12:
      OKELVOR_LineBlendNV21NV12(r.dY.data(), r.dU.data(), r.bY.data(), r.bU.data(), x0, x1,
                                l.delta.data(), l.weight.data(), l.alpha.data(), table);
      break;
    case kI420:
      OKELVOR_LineBlendI420(r.dY.data(), r.dU.data(), r.dV.data(), r.bY.data(), r.bU.data(),
                            r.bV.data(), x0, x1, l.delta.data(), l.weight.data(), l.alpha.data(),
                            table);
      break;
    case kI422:
      OKELVOR_LineBlendI422(r.dY.data(), r.dU.data(), r.dV.data(), r.bY.data(), r.bU.data(),
                            r.bV.data(), x0, x1, l.delta.data(), l.weight.data(), l.alpha.data(),
                            table);
      break;
  }
}

void RunCopy(Fmt f, Rows& r, int row, int x0, int x1, const MUInt8* table) {
  switch (f) {
    case kNV12:
      OKELVOR_LineBlendNV21NV12_Copy(r.dY.data(), r.dU.data(), r.bY.data(), r.bU.data(), row, x0,
                                     x1, table);
      break;
    case kI420:
      OKELVOR_LineBlendI420_Copy(r.dY.data(), r.dU.data(), r.dV.data(), r.bY.data(), r.bU.data(),
                                 r.bV.data(), row, x0, x1, table);
      break;
    // This copy takes no row number, since in 4:2:2 each luma row has its own chroma row.
    case kI422:
      OKELVOR_LineBlendI422_Copy(r.dY.data(), r.dU.data(), r.dV.data(), r.bY.data(), r.bU.data(),
                                 r.bV.data(), x0, x1, table);
      break;
  }
}

// Expected result of a blend, rebuilt from the formula.
void RefBlend(Fmt f, Rows& r, int x0, int x1, const Lines& l, const MUInt8* table) {
  // Luma goes in groups of four counted from x0. The weight of a group's first column decides for
  // the whole group whether the delta is applied, and without a table it is not applied at all.
  for (int x = x0; x < x1; x += 4) {
    const bool withDelta = table && l.weight[x] != 0;
    // The last group can be short: 6 .. 41 ends with the three columns 38 to 40.
    for (int k = 0; k < 4 && x + k < x1; ++k) {
      int64_t t = table ? table[r.bY[x + k]] : r.bY[x + k];
      if (withDelta)
        t = kvt::Clamp64(t + FloorShift((int64_t)l.weight[x + k] * l.delta[x + k], 8), 0, 255);
      r.dY[x + k] = (MUInt8)kvt::Mix(r.dY[x + k], (int)t, l.alpha[x + k]);
    }
  }
  // Chroma needs both columns of a pair and takes its alpha from the second. In 6 .. 41 column 40
  // gets luma only, and 8 .. 9 has no chroma at all.
  for (int x = x0; x + 1 < x1; x += 2) {
    const int a = l.alpha[x + 1];
    if (f == kNV12) {
      r.dU[x] = (MUInt8)kvt::Mix(r.dU[x], r.bU[x], a);
      r.dU[x + 1] = (MUInt8)kvt::Mix(r.dU[x + 1], r.bU[x + 1], a);
    } else {
      r.dU[x >> 1] = (MUInt8)kvt::Mix(r.dU[x >> 1], r.bU[x >> 1], a);
      r.dV[x >> 1] = (MUInt8)kvt::Mix(r.dV[x >> 1], r.bV[x >> 1], a);
    }
  }
}

using BlendParam = std::tuple<Fmt, bool /*table*/, std::tuple<int, int>>;
class LineBlends : public ::testing::TestWithParam<BlendParam> {};

TEST_P(LineBlends, BitExactAgainstFormula) {
  const Fmt f = std::get<0>(GetParam());
  const bool useTable = std::get<1>(GetParam());
  const int x0 = std::get<0>(std::get<2>(GetParam())), x1 = std::get<1>(std::get<2>(GetParam()));
  std::mt19937 g(f * 10 + useTable + x0);
  const int n = 96;
  std::vector<MUInt8> table(256);
  for (auto& v : table) v = (MUInt8)(g() & 0xFF);
  Lines l;
  l.delta.resize(n + 8);
  l.weight.resize(n + 8);
  l.alpha.resize(n + 8);
  for (int i = 0; i < n + 8; ++i) {
    // Deltas up to 500 in size push many sums beyond 0 and 255, so the clamp is exercised.
    l.delta[i] = (MInt16)((int)(g() % 1001) - 500);
    // For x0 of 0 or 4 some of these zeros fall on group starts and switch the delta off; for x0 =
    // 6 they fall inside groups, where the other columns keep theirs.
    l.weight[i] = (i % 12 == 0) ? 0 : (MUInt16)(g() % 256);
    l.alpha[i] = (MUInt16)(g() % 256);
  }
  Rows got(n, g);
  // Copied before the blend, so both versions start from the same destination bytes.
  Rows exp = got;
  RunBlend(f, got, x0, x1, l, useTable ? table.data() : nullptr);
  RefBlend(f, exp, x0, x1, l, useTable ? table.data() : nullptr);
  EXPECT_EQ(got.dY, exp.dY);
  EXPECT_EQ(got.dU, exp.dU);
  EXPECT_EQ(got.dV, exp.dV);
}

INSTANTIATE_TEST_SUITE_P(Formats, LineBlends,
                         ::testing::Combine(::testing::Values(kNV12, kI420, kI422),
                                            ::testing::Bool(),
                                            ::testing::Values(std::make_tuple(0, 96),
                                                              std::make_tuple(4, 30),
                                                              std::make_tuple(6, 41),
                                                              std::make_tuple(8, 9))));

TEST(LineBlendCases, WeightZeroAtGroupStartDropsTheDeltaForTheGroup) {
  std::mt19937 g(1);
  Rows r(8, g);
  // Alpha 256 replaces the destination completely, so dY shows the adjusted source value directly.
  Lines l{std::vector<MInt16>(16, 100), std::vector<MUInt16>(16, 255), std::vector<MUInt16>(16, 256)};
  l.weight[0] = 0;  // group 0..3 gets no delta; group 4..7 does
  for (int i = 0; i < 8; ++i) r.bY[i] = 50;
  // The temporary table lives until the end of this statement, which covers the call.
  OKELVOR_LineBlendI422(r.dY.data(), r.dU.data(), r.dV.data(), r.bY.data(), r.bU.data(),
                        r.bV.data(), 0, 8, l.delta.data(), l.weight.data(), l.alpha.data(),
                        std::vector<MUInt8>(256, 50).data());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.dY[i], 50);
  // 255 x 100 >> 8 = 99, so the expected value is 149.
  for (int i = 4; i < 8; ++i) EXPECT_EQ(r.dY[i], 50 + ((255 * 100) >> 8));
}

TEST(LineBlendCases, DeltaSaturatesAndAlphaEnds) {
  std::mt19937 g(1);
  Rows r(8, g);
  std::vector<MUInt8> id(256);
  for (int i = 0; i < 256; ++i) id[i] = (MUInt8)i;
  Lines l{{-300, -300, 300, 300, 0, 0, 0, 0}, std::vector<MUInt16>(8, 256),
          {256, 256, 256, 256, 0, 255, 0, 255}};
  // Both assignments have 24 values, the same 8 + 16 bytes that Rows allocated.
  r.bY = {10, 10, 240, 240, 77, 77, 77, 77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  r.dY = {1, 1, 1, 1, 100, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  OKELVOR_LineBlendNV21NV12(r.dY.data(), r.dU.data(), r.bY.data(), r.bU.data(), 0, 8,
                            l.delta.data(), l.weight.data(), l.alpha.data(), id.data());
  EXPECT_EQ(r.dY[0], 0);    // 10 - 300 saturates to 0
  EXPECT_EQ(r.dY[2], 255);  // 240 + 300 saturates to 255
  EXPECT_EQ(r.dY[4], 100);  // alpha 0: unchanged
  // 19863 >> 8 gives 77.
  EXPECT_EQ(r.dY[5], (100 + 255 * 77 + 128) >> 8);  // alpha 255 keeps 1/256 of the result
}

TEST(LineBlendCases, Planar420ChromaMixedTwiceReachesThreeQuarters) {
  std::mt19937 g(1);
  Rows r(8, g);
  std::vector<MUInt8> id(256);
  for (int i = 0; i < 256; ++i) id[i] = (MUInt8)i;
  Lines l{std::vector<MInt16>(8, 0), std::vector<MUInt16>(8, 0), std::vector<MUInt16>(8, 128)};
  r.dU[0] = 0;
  r.bU[0] = 200;
  // At alpha 128 each pass covers half of the remaining distance: 0 becomes 100, then 150. The
  // second pass reads what the first one wrote.
  for (int row = 0; row < 2; ++row)  // the two luma rows of a chroma row
    OKELVOR_LineBlendI420(r.dY.data(), r.dU.data(), r.dV.data(), r.bY.data(), r.bU.data(),
                          r.bV.data(), 0, 8, l.delta.data(), l.weight.data(), l.alpha.data(),
                          id.data());
  const int once = kvt::Mix(0, 200, 128);
  EXPECT_EQ(r.dU[0], kvt::Mix(once, 200, 128));
  EXPECT_NEAR(r.dU[0], 150, 1);
}

TEST(LineBlendCases, NullChromaRowsBlendLumaOnly) {
  std::mt19937 g(4);
  Rows r(8, g);
  Rows before = r;
  Lines l{std::vector<MInt16>(8, 0), std::vector<MUInt16>(8, 0), std::vector<MUInt16>(8, 200)};
  // A null table is passed too, so luma is mixed from the unmapped source and without a delta.
  OKELVOR_LineBlendI420(r.dY.data(), nullptr, nullptr, r.bY.data(), nullptr, nullptr, 0, 8,
                        l.delta.data(), l.weight.data(), l.alpha.data(), nullptr);
  EXPECT_NE(r.dY, before.dY);
  EXPECT_EQ(r.dU, before.dU);
}

using CopyParam = std::tuple<Fmt, int /*row*/, bool /*table*/>;
class LineCopies : public ::testing::TestWithParam<CopyParam> {};

TEST_P(LineCopies, CopyLumaThroughTableAndChromaOnItsRows) {
  const Fmt f = std::get<0>(GetParam());
  const int row = std::get<1>(GetParam());
  const bool useTable = std::get<2>(GetParam());
  std::mt19937 g(f * 3 + row);
  std::vector<MUInt8> table(256);
  for (auto& v : table) v = (MUInt8)(g() & 0xFF);
  Rows r(64, g);
  Rows exp = r;
  const int x0 = 4, x1 = 38;
  RunCopy(f, r, row, x0, x1, useTable ? table.data() : nullptr);
  // Copying replaces luma without any alpha or delta; the table still applies when there is one.
  for (int x = x0; x < x1; ++x) exp.dY[x] = useTable ? table[exp.bY[x]] : exp.bY[x];
  // In 4:2:0 only the even row of a pair copies chroma: row 6 does and row 7 leaves it alone.
  // 4:2:2 copies it on both.
  const bool chroma = f == kI422 || (row & 1) == 0;
  if (chroma)
    for (int x = x0; x + 1 < x1; x += 2) {
      if (f == kNV12) {
        exp.dU[x] = exp.bU[x];
        exp.dU[x + 1] = exp.bU[x + 1];
      } else {
        exp.dU[x >> 1] = exp.bU[x >> 1];
        exp.dV[x >> 1] = exp.bV[x >> 1];
      }
    }
  EXPECT_EQ(r.dY, exp.dY);
  EXPECT_EQ(r.dU, exp.dU);
  EXPECT_EQ(r.dV, exp.dV);
}

// The null-table case of the 4:2:0 copy is named: the band's luma is copied
// unchanged, as the other copies do.
INSTANTIATE_TEST_SUITE_P(Formats, LineCopies,
                         ::testing::Combine(::testing::Values(kNV12, kI420, kI422),
                                            ::testing::Values(6, 7), ::testing::Bool()));

}  // namespace
