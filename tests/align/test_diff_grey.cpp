// Grey difference maps, compare rectangles, erosion and dilation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "merror.h"
#include "okelvory_diffmap.h"
#include "test_edge_frames.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using edgetest::Plane;
using edgetest::Rng;

namespace {

// The maps hold 0 or 255, so a cell still reading 0xA5 was not written, whichever result a stray
// write would have left there.
constexpr MUInt8 kMark = 0xA5;  // bytes no operation may write

// A luma frame of the given format: one byte per pixel, or two with luma
// first (0x501/0x502) or second (0x503/0x504).
struct GreyFrame {
  // img.plane[0] points into the storage of p, so p must outlive each use of img and must not be
  // reassigned or resized after construction. A copied GreyFrame would still point at the pixels
  // of the original.
  Plane p;
  OSVL_OFFSCREEN img;
  GreyFrame(const Plane& luma, MUInt32 format, MInt32 pad = 0) {
    // For the 0x5xx formats pixel x sits at byte 2 * x + off. With 0x503, pixel 4 is at byte 9;
    // with 0x501 it is at byte 8.
    const MInt32 step = (format >> 8) == 5 ? 2 : 1, off = (format == 0x503 || format == 0x504);
    // The bytes between luma samples and the row padding hold 0x33 in both frames. Code that
    // picked the wrong byte of a pair would compare 0x33 with 0x33 and report no difference, which
    // the expected map exposes.
    p = Plane(luma.w * step, luma.h, luma.w * step + pad, 0x33);
    for (MInt32 y = 0; y < luma.h; ++y)
      for (MInt32 x = 0; x < luma.w; ++x) p.at(x * step + off, y) = luma.at(x, y);
    // Planes and pitches other than index 0 stay zero, also for 0x604, so the calls under test
    // have to work from the luma plane alone.
    img = {};
    img.format = format;
    img.width = luma.w;
    img.height = luma.h;
    img.plane[0] = p.data();
    img.pitch[0] = p.pitch;
  }
};

Plane noise(MInt32 w, MInt32 h, MUInt32 seed) {
  Plane p(w, h);
  Rng r(seed);
  for (auto& v : p.px) v = (MUInt8)(r.next() >> 24);
  return p;
}

// Near copy: small noise plus a few large changes.
Plane perturbed(const Plane& a, MUInt32 seed) {
  Plane b = a;
  Rng r(seed);
  for (auto& v : b.px) {
    // The small part lies in -10..10, and about one pixel in 50 gets 90 more, giving 80..100.
    // Thresholds such as 12 or 15 therefore separate the two groups, while 0, 8 and 9 also split
    // the small noise.
    const int d = (int)(r.next() % 21) - 10 + (r.next() % 50 == 0 ? 90 : 0);
    // The sum is formed in int and clamped; stored straight into a byte, 250 + 90 would wrap to 84
    // and look like a change in the other direction.
    const int n = v + d;
    v = (MUInt8)(n < 0 ? 0 : n > 255 ? 255 : n);
  }
  return b;
}

// ra is half-open and sets the size of the comparison; B is read over an area of the same size
// starting at (bx, by). That area must fit in the 61 x 47 frames the test builds.
struct GreyCase {
  MUInt32 format;
  MRECT ra;
  MInt32 bx, by;  // rectB's top-left
  MUInt8 thr;
};

class DiffGrey : public ::testing::TestWithParam<GreyCase> {};

TEST_P(DiffGrey, MapMatchesFormulaAndWritesOnlyItsCells) {
  const GreyCase& k = GetParam();
  const Plane la = noise(61, 47, 3), lb = perturbed(la, 4);
  GreyFrame A(la, k.format, 5), B(lb, k.format, 5);
  // Nine spare columns here and two spare rows in the allocation below act as guards around the W
  // x H result.
  const MInt32 W = k.ra.right - k.ra.left, H = k.ra.bottom - k.ra.top, pitch = W + 9;
  std::vector<MUInt8> map((size_t)pitch * (H + 2), kMark);
  // This rectangle is 1 x 1 whatever the size of ra, so the expected map can match only if the
  // size is taken from the first rectangle.
  const MRECT rb = {k.bx, k.by, k.bx + 1, k.by + 1};  // only its corner counts
  ASSERT_EQ(MOK, CalDiffMapBW_OAP(&A.img, &B.img, map.data(), pitch, &k.ra, &rb, k.thr));
  for (MInt32 r = 0; r < H + 2; ++r)
    for (MInt32 c = 0; c < pitch; ++c) {
      MUInt8 want = kMark;
      // With an empty ra, such as {2, 2, 2, 9}, this is false for each cell: the call must return
      // MOK and leave the whole map alone.
      if (r < H && c < W) {
        const int d = la.at(k.ra.left + c, k.ra.top + r) - lb.at(k.bx + c, k.by + r);
        want = (d < 0 ? -d : d) > k.thr ? 255 : 0;
      }
      ASSERT_EQ(want, map[(size_t)r * pitch + c]) << c << "," << r;
    }

  // Down-sampled map over the same rectangles, packed rows.
  std::vector<MUInt8> small((size_t)(W / 2) * ((H + 1) / 2) + 8, kMark);
  ASSERT_EQ(MOK, CalDiffMapBWDownSample_OAP(&A.img, &B.img, small.data(), &k.ra, &rb));
  // The small map has no pitch, so one running index follows it. A 61 x 47 rectangle gives 30 x 24
  // = 720 cells: the odd last column is dropped, the odd last row is kept.
  size_t i = 0;
  for (MInt32 r = 0; r < H; r += 2)
    for (MInt32 c = 0; c + 1 < W; c += 2) {
      auto sum = [&](const Plane& p, MInt32 x, MInt32 y) {
        // The clamp is against the frame, not the rectangle, and separate for each frame. For ra
        // {3, 5, 40, 30} the last block pairs row 29 with row 30, just below the rectangle. For
        // {0, 4, 33, 47} with by = 0, A pairs row 46 with itself while B uses rows 42 and 43.
        const MInt32 y1 = y + 1 < p.h ? y + 1 : p.h - 1;
        return p.at(x, y) + p.at(x + 1, y) + p.at(x, y1) + p.at(x + 1, y1);
      };
      const int d = sum(la, k.ra.left + c, k.ra.top + r) - sum(lb, k.bx + c, k.by + r);
      // Whole blocks are compared, not pixels, so changes of opposite sign inside a block cancel
      // out. The limit 50 is fixed: this call takes no threshold.
      ASSERT_EQ(((d < 0 ? -d : d) >> 2) > 50 ? 255 : 0, small[i]) << c << "," << r;
      ++i;
    }
  // i now equals the number of cells, so what remains is the 8 guard bytes. For a rectangle one
  // pixel wide there are no cells and the guards are the whole buffer.
  for (; i < small.size(); ++i) ASSERT_EQ(kMark, small[i]);
}

// Besides the formats, the cases cover odd and even sizes, a single pixel taken from B's last row
// (by = 46), and a rectangle of zero width.
INSTANTIATE_TEST_SUITE_P(
    Formats, DiffGrey,
    ::testing::Values(GreyCase{0x604, {0, 0, 61, 47}, 0, 0, 15},
                      GreyCase{0x701, {3, 5, 40, 30}, 10, 2, 0},
                      GreyCase{0x801, {10, 7, 61, 47}, 0, 0, 8},
                      GreyCase{0x501, {1, 1, 30, 46}, 20, 0, 12},
                      GreyCase{0x503, {0, 4, 33, 47}, 5, 0, 9},
                      GreyCase{0x502, {7, 0, 8, 1}, 0, 46, 1},
                      GreyCase{0x604, {2, 2, 2, 9}, 0, 0, 1}));

TEST(DiffGrey, ThresholdIsExclusive) {
  Plane la(4, 1, 0, 100), lb(4, 1, 0, 100);
  lb.at(1, 0) = 110;  // difference 10
  // B is darker here and brighter in the previous pixel, so the absolute value is tested along
  // with the limit.
  lb.at(2, 0) = 89;   // difference 11
  GreyFrame A(la, 0x701), B(lb, 0x701);
  const MRECT r = {0, 0, 4, 1};
  MUInt8 map[4];
  ASSERT_EQ(MOK, CalDiffMapBW_OAP(&A.img, &B.img, map, 4, &r, &r, 10));
  EXPECT_EQ(0, map[0]);
  EXPECT_EQ(0, map[1]);
  EXPECT_EQ(255, map[2]);
}

TEST(DiffGrey, DownSampledBlockSumThresholdAndOddHeight) {
  // Block sums differing by 203 give 0, by 204 give 255; the odd last row
  // of a rectangle at the bottom of the frame pairs with itself.
  Plane la(4, 3, 0, 100), lb(4, 3, 0, 100);
  // The four differences add to 51 + 51 + 51 + 50 = 203, and 203 >> 2 is 50, which is not above
  // 50. The block on the next line adds to 204, and 204 >> 2 is 51.
  lb.at(0, 0) = 100 + 51, lb.at(1, 0) = 100 + 51, lb.at(0, 1) = 100 + 51, lb.at(1, 1) = 100 + 50;
  lb.at(2, 0) = 100 + 51, lb.at(3, 0) = 100 + 51, lb.at(2, 1) = 100 + 51, lb.at(3, 1) = 100 + 51;
  lb.at(0, 2) = 100 + 102;  // counted twice in the clamped pair: 204
  lb.at(2, 2) = 100 + 101;  // 202
  GreyFrame A(la, 0x604), B(lb, 0x604);
  // Height 3 gives two map rows of two cells, so map[2] and map[3] belong to the odd last row.
  const MRECT r = {0, 0, 4, 3};
  MUInt8 map[4];
  std::memset(map, kMark, 4);
  ASSERT_EQ(MOK, CalDiffMapBWDownSample_OAP(&A.img, &B.img, map, &r, &r));
  EXPECT_EQ(0, map[0]);
  EXPECT_EQ(255, map[1]);
  EXPECT_EQ(255, map[2]);
  EXPECT_EQ(0, map[3]);
}

TEST(DiffGrey, UnsupportedFormatLeavesTheMap) {
  Plane la(8, 8, 0, 1), lb(8, 8, 0, 200);
  GreyFrame A(la, 0x604), B(lb, 0x604);
  // The format is changed after both frames are built, so sizes, pitches and planes stay valid and
  // the format is the one reason left to refuse.
  A.img.format = B.img.format = 0x302;
  const MRECT r = {0, 0, 8, 8};
  std::vector<MUInt8> map(64, kMark);
  EXPECT_EQ(MERR_UNSUPPORTED, CalDiffMapBW_OAP(&A.img, &B.img, map.data(), 8, &r, &r, 10));
  EXPECT_EQ(MERR_UNSUPPORTED, CalDiffMapBWDownSample_OAP(&A.img, &B.img, map.data(), &r, &r));
  EXPECT_EQ(MERR_UNSUPPORTED, CalDiffMapBW_Pt_OAP(&A.img, &B.img, map.data(), 8, 0, 0, 10));
  for (MUInt8 v : map) ASSERT_EQ(kMark, v);
}

TEST(DiffGrey, RefusesFramesRectanglesAndMapsThatDoNotFit) {
  Plane la = noise(20, 10, 1), lb = noise(20, 10, 2), lc = noise(21, 10, 2);
  GreyFrame A(la, 0x604), B(lb, 0x604), Cw(lc, 0x604), Bp(lb, 0x604, 4);
  std::vector<MUInt8> map(400, kMark);
  const MRECT full = {0, 0, 20, 10};
  // In order: a negative left, a right edge past 20, a bottom past 10, and left greater than
  // right. Equal edges are a different matter: an empty rectangle is accepted, as the zero-width
  // DiffGrey case shows.
  const MRECT cases[] = {{-1, 0, 5, 5}, {0, 0, 21, 10}, {0, 0, 20, 11}, {5, 5, 4, 6}};
  for (const MRECT& bad : cases) {
    EXPECT_EQ(MERR_INVALID_PARAM, CalDiffMapBW_OAP(&A.img, &B.img, map.data(), 20, &bad, &full, 5));
    EXPECT_EQ(MERR_INVALID_PARAM, CalDiffMapBWDownSample_OAP(&A.img, &B.img, map.data(), &bad, &full));
  }
  const MRECT part = {0, 0, 10, 5}, corner = {11, 6, 0, 0};  // 10 x 5 from (11, 6) leaves B
  EXPECT_EQ(MERR_INVALID_PARAM, CalDiffMapBW_OAP(&A.img, &B.img, map.data(), 20, &part, &corner, 5));
  EXPECT_EQ(MERR_INVALID_PARAM, CalDiffMapBW_OAP(&A.img, &Cw.img, map.data(), 21, &full, &full, 5));
  // Bp has the same size and pixels as B but a pitch of 24 instead of 20; frames with different
  // pitches are refused.
  EXPECT_EQ(MERR_INVALID_PARAM, CalDiffMapBW_OAP(&A.img, &Bp.img, map.data(), 20, &full, &full, 5));
  EXPECT_EQ(MERR_INVALID_PARAM, CalDiffMapBW_OAP(&A.img, &B.img, map.data(), 19, &full, &full, 5));
  EXPECT_EQ(MERR_INVALID_PARAM, CalDiffMapBW_OAP(&A.img, &B.img, nullptr, 20, &full, &full, 5));
  EXPECT_EQ(MERR_INVALID_PARAM, CalDiffMapBW_OAP(nullptr, &B.img, map.data(), 20, &full, &full, 5));
  EXPECT_EQ(MERR_INVALID_PARAM, CalDiffMapBW_Pt_OAP(&A.img, &Cw.img, map.data(), 20, 1, 1, 5));
  // The same record is passed as both frames, so their sizes and pitches agree and the refusal
  // rests on the pitch 19 being less than the width 20.
  OSVL_OFFSCREEN shortPitch = A.img;
  shortPitch.pitch[0] = 19;
  EXPECT_EQ(MERR_INVALID_PARAM,
            CalDiffMapBW_OAP(&shortPitch, &shortPitch, map.data(), 20, &full, &full, 5));
  // One map served all the calls above, so this single check shows that a refusal comes before the
  // first write.
  for (MUInt8 v : map) ASSERT_EQ(kMark, v);
}

struct OffsetCase {
  MInt32 dx, dy;
};

class DiffGreyOverlap : public ::testing::TestWithParam<OffsetCase> {};

// Cell (c, r) of the overlap map compares B at (c + max(-dx, 0), ...) with A
// at that point plus (dx, dy); offsets of a whole frame write nothing.
TEST_P(DiffGreyOverlap, MapCoversTheOverlapInOverlapCoordinates) {
  const MInt32 dx = GetParam().dx, dy = GetParam().dy, w = 100, h = 80, pitch = 104;
  const Plane la = noise(w, h, 9), lb = perturbed(la, 10);
  GreyFrame A(la, 0x604, 3), B(lb, 0x604, 3);
  std::vector<MUInt8> map((size_t)pitch * h, kMark);
  ASSERT_EQ(MOK, CalDiffMapBW_Pt_OAP(&A.img, &B.img, map.data(), pitch, dx, dy, 12));
  // Widening comes before the negation because -0x80000000 does not fit in 32 bits, and that
  // offset is among the cases.
  const MInt64 adx = dx < 0 ? -(MInt64)dx : dx, ady = dy < 0 ? -(MInt64)dy : dy;
  const MInt64 ow = adx >= w || ady >= h ? 0 : w - adx, oh = adx >= w || ady >= h ? 0 : h - ady;
  // For (dx, dy) = (-3, 2) the overlap starts at (3, 0) in B, so cell (0, 0) compares A at (0, 2)
  // with B at (3, 0).
  const MInt64 bx = dx < 0 ? -(MInt64)dx : 0, by = dy < 0 ? -(MInt64)dy : 0;
  for (MInt32 r = 0; r < h; ++r)
    for (MInt32 c = 0; c < pitch; ++c) {
      MUInt8 want = kMark;
      // This test also guards the narrowing casts below: with extreme offsets ow and oh are 0, so
      // bx and by are not used as coordinates.
      if (r < oh && c < ow) {
        const int d = la.at((MInt32)(bx + c + dx), (MInt32)(by + r + dy)) -
                      lb.at((MInt32)(bx + c), (MInt32)(by + r));
        want = (d < 0 ? -d : d) > 12 ? 255 : 0;
      }
      ASSERT_EQ(want, map[(size_t)r * pitch + c]) << c << "," << r;
    }
}

// (99, 79) leaves a single cell. (100, 0) and (0, -80) are the first offsets without overlap on
// their axis, and the last two check that extreme values do not overflow.
INSTANTIATE_TEST_SUITE_P(Offsets, DiffGreyOverlap,
                         ::testing::Values(OffsetCase{0, 0}, OffsetCase{3, 0}, OffsetCase{-3, 2},
                                           OffsetCase{7, -5}, OffsetCase{99, 79},
                                           OffsetCase{-99, -1}, OffsetCase{100, 0},
                                           OffsetCase{0, -80}, OffsetCase{(MInt32)0x80000000u, 0},
                                           OffsetCase{0x7FFFFFFF, 0x7FFFFFFF}));

TEST(DiffCompareRect, ClipPairKeepsEqualSizes) {
  // What is cut from one side of a rectangle is cut from the same side of the other. In the first
  // case the left edge moves from -3 to 0, so the partner's left moves from 0 to 3. In the fourth,
  // the right edge stops at the left edge, 150, leaving both empty.
  struct Case {
    MRECT first, second, want_first, want_second;
  } cases[] = {
      {{-3, 0, 97, 80}, {0, 0, 100, 80}, {0, 0, 97, 80}, {3, 0, 100, 80}},
      {{3, 0, 103, 80}, {0, 0, 100, 80}, {3, 0, 100, 80}, {0, 0, 97, 80}},
      {{0, -2, 100, 78}, {0, 0, 100, 80}, {0, 0, 100, 78}, {0, 2, 100, 80}},
      {{150, 0, 250, 80}, {0, 0, 100, 80}, {150, 0, 150, 80}, {0, 0, 0, 80}},
      {{10, 10, 20, 20}, {30, 30, 40, 40}, {10, 10, 20, 20}, {30, 30, 40, 40}},
  };
  for (const Case& k : cases) {
    MRECT f = k.first, s = k.second;
    ASSERT_EQ(MOK, ClipComparePair_OAP(&f, &s, 100, 80));
    EXPECT_EQ(k.want_first.left, f.left);
    EXPECT_EQ(k.want_first.right, f.right);
    EXPECT_EQ(k.want_first.top, f.top);
    EXPECT_EQ(k.want_first.bottom, f.bottom);
    EXPECT_EQ(k.want_second.left, s.left);
    EXPECT_EQ(k.want_second.right, s.right);
    EXPECT_EQ(k.want_second.top, s.top);
    EXPECT_EQ(k.want_second.bottom, s.bottom);
    EXPECT_EQ(f.right - f.left, s.right - s.left);
    EXPECT_EQ(f.bottom - f.top, s.bottom - s.top);
  }
  EXPECT_EQ(MERR_INVALID_PARAM, ClipComparePair_OAP(nullptr, nullptr, 1, 1));
}

TEST(DiffCompareRect, CentredRectangleAndItsPartner) {
  const MInt32 off[2] = {3, 0};
  MRECT f, s;
  ASSERT_EQ(MOK, CreateCompareRect_OAP(100, 80, off, 5, 5, 20, 10, &f, &s, 0));
  // Centre 5 and width 20 span -5..15. The partner is the first rectangle minus the offset, so
  // left must be at least 3 for the partner to start at 0. That gives 3..15 and 0..12.
  EXPECT_EQ(3, f.left);
  EXPECT_EQ(0, f.top);
  EXPECT_EQ(15, f.right);
  EXPECT_EQ(10, f.bottom);
  EXPECT_EQ(0, s.left);
  EXPECT_EQ(0, s.top);
  EXPECT_EQ(12, s.right);
  EXPECT_EQ(10, s.bottom);
  // Centred on the second: the second is clipped, the first follows it.
  const MInt32 neg[2] = {-4, 6};
  ASSERT_EQ(MOK, CreateCompareRect_OAP(100, 80, neg, 98, 78, 11, 9, &f, &s, 1));
  // Halves round down: 98 - 11 / 2 = 93, and the right edge 104 is cut to 100. The first rectangle
  // is the second plus the offset, so 93..100 becomes 89..96.
  EXPECT_EQ(93, s.left);
  EXPECT_EQ(100, s.right);
  // 78 - 9 / 2 is 74, which equals the lowered bottom, so both rectangles end up with zero height
  // and the call still returns MOK.
  EXPECT_EQ(74, s.top);
  EXPECT_EQ(74, s.bottom);  // lowered to height - dy = 74
  EXPECT_EQ(89, f.left);
  EXPECT_EQ(96, f.right);
  EXPECT_EQ(80, f.top);
  EXPECT_EQ(80, f.bottom);
  // Extreme values do not overflow.
  const MInt32 huge[2] = {0x7FFFFFFF, (MInt32)0x80000000u};
  EXPECT_EQ(MOK, CreateCompareRect_OAP(100, 80, huge, 0x7FFFFFFF, 5, 0x7FFFFFFF, 3, &f, &s, 0));
  EXPECT_EQ(MERR_INVALID_PARAM, CreateCompareRect_OAP(100, 80, nullptr, 5, 5, 2, 2, &f, &s, 0));
}

// ---- Erosion and dilation --------------------------------------------------

// Plain form: decide every pixel from a copy of the input.
std::vector<MUInt8> ref_morph(const std::vector<MUInt8>& m, MInt32 pitch, MInt32 w, MInt32 h,
                              bool erode) {
  // Starting from a full copy carries the padding over, which lets the caller compare whole
  // buffers.
  std::vector<MUInt8> out = m;
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      const MUInt8 v = m[(size_t)y * pitch + x];
      bool hit = false;
      const int nb[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      for (auto& d : nb) {
        const MInt32 X = x + d[0], Y = y + d[1];
        // Neighbours outside the map are skipped rather than read as 0, so the border of a full
        // map does not erode.
        if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
        const MUInt8 n = m[(size_t)Y * pitch + X];
        // The two limits differ: 254 does not erode a neighbour, yet it does not dilate one
        // either, since dilation needs exactly 255.
        hit = hit || (erode ? n < 254 : n == 255);
      }
      MUInt8& o = out[(size_t)y * pitch + x];
      // Erosion changes pixels of exactly 255 and keeps other values. Dilation turns any nonzero
      // pixel into 255, so its output holds just 0 and 255.
      if (erode)
        o = (v == 255 && hit) ? 0 : v;
      else
        o = (v == 0 && hit) ? 255 : (v != 0 ? 255 : 0);
    }
  return out;
}

struct MorphCase {
  MInt32 w, h, pad;
  MUInt32 seed;
  int density;  // percent of 255
};

class DiffMorph : public ::testing::TestWithParam<MorphCase> {};

TEST_P(DiffMorph, MatchesThePlainFormAndLeavesPadding) {
  const MorphCase& k = GetParam();
  const MInt32 pitch = k.w + k.pad;
  Rng r(k.seed);
  // The padding value 0xA5 is below 254, so an erosion that read past the row end would wrongly
  // clear a 255 in the last column.
  std::vector<MUInt8> m((size_t)pitch * k.h);
  for (MInt32 y = 0; y < k.h; ++y)
    for (MInt32 x = 0; x < pitch; ++x)
      m[(size_t)y * pitch + x] = x >= k.w ? kMark : ((int)(r.next() % 100) < k.density ? 255 : 0);
  for (bool erode : {true, false}) {
    // Both operations work in place, so each pass takes a fresh copy and m stays the input for the
    // plain form and for OpenCV.
    std::vector<MUInt8> got = m;
    ASSERT_EQ(MOK, erode ? Erode_OAP(got.data(), pitch, k.w, k.h)
                         : Dilate_OAP(got.data(), pitch, k.w, k.h));
    EXPECT_EQ(ref_morph(m, pitch, k.w, k.h, erode), got) << (erode ? "erode" : "dilate");
#ifdef KV_HAVE_OPENCV
    // src wraps m without copying. OpenCV's default border for these two filters does not affect
    // the result, which matches the skipped neighbours in ref_morph. The comparison relies on the
    // map holding just 0 and 255, because OpenCV takes a plain minimum or maximum.
    cv::Mat src(k.h, k.w, CV_8UC1, m.data(), pitch), dst;
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    if (erode)
      cv::erode(src, dst, cross);
    else
      cv::dilate(src, dst, cross);
    int diff = 0;
    for (MInt32 y = 0; y < k.h; ++y)
      for (MInt32 x = 0; x < k.w; ++x) diff += dst.at<MUInt8>(y, x) != got[(size_t)y * pitch + x];
    EXPECT_EQ(0, diff) << (erode ? "erode" : "dilate") << " differs from OpenCV";
#endif
  }
}

// Single rows and columns leave pixels without neighbours on one axis; densities 100 and 0 give
// full and empty maps, which must come back unchanged.
INSTANTIATE_TEST_SUITE_P(Maps, DiffMorph,
                         ::testing::Values(MorphCase{1, 1, 0, 1, 50}, MorphCase{1, 17, 3, 2, 60},
                                           MorphCase{19, 1, 0, 3, 60}, MorphCase{2, 2, 1, 4, 50},
                                           MorphCase{7, 5, 0, 5, 70}, MorphCase{300, 37, 13, 6, 80},
                                           MorphCase{650, 486, 6, 7, 90},
                                           MorphCase{257, 258, 0, 8, 50},
                                           MorphCase{640, 480, 0, 9, 100},
                                           MorphCase{640, 480, 0, 10, 0}));

TEST(DiffMorph, NamedShapes) {
  const MInt32 w = 7, h = 6, pitch = 9;
  // Points are given as (x, y), while the padding columns get the marker that the final loop looks
  // for.
  auto map = [&](std::initializer_list<std::pair<int, int>> on) {
    std::vector<MUInt8> m((size_t)pitch * h, 0);
    for (MInt32 y = 0; y < h; ++y)
      for (MInt32 x = w; x < pitch; ++x) m[(size_t)y * pitch + x] = kMark;
    for (auto p : on) m[(size_t)p.second * pitch + p.first] = 255;
    return m;
  };
  auto count = [&](const std::vector<MUInt8>& m) {
    int n = 0;
    for (MInt32 y = 0; y < h; ++y)
      for (MInt32 x = 0; x < w; ++x) n += m[(size_t)y * pitch + x] == 255;
    return n;
  };
  auto lone = map({{3, 2}});
  Erode_OAP(lone.data(), pitch, w, h);
  EXPECT_EQ(0, count(lone));
  // In this 3 x 3 block only the centre (3, 2) has four set neighbours, so it alone survives.
  auto block = map({{2, 1}, {3, 1}, {4, 1}, {2, 2}, {3, 2}, {4, 2}, {2, 3}, {3, 3}, {4, 3}});
  Erode_OAP(block.data(), pitch, w, h);
  EXPECT_EQ(1, count(block));
  EXPECT_EQ(255, block[2 * pitch + 3]);
  std::vector<MUInt8> full((size_t)pitch * h, 255);
  Erode_OAP(full.data(), pitch, w, h);
  EXPECT_EQ(w * h, count(full));
  auto plus = map({{3, 2}});
  Dilate_OAP(plus.data(), pitch, w, h);
  EXPECT_EQ(5, count(plus));
  // Two of the corner's four neighbours lie outside the map, leaving the corner, the pixel to its
  // right and the one below.
  auto corner = map({{0, 0}});
  Dilate_OAP(corner.data(), pitch, w, h);
  EXPECT_EQ(3, count(corner));
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = w; x < pitch; ++x) {
      ASSERT_EQ(kMark, plus[(size_t)y * pitch + x]);
      ASSERT_EQ(kMark, lone[(size_t)y * pitch + x]);
    }
}

// A mask of the merge engine also holds 1 and 128: they erode a 255
// neighbour like 0 does and keep their own value.
TEST(DiffMorph, MaskValuesBelowFull) {
  MUInt8 m[5] = {255, 1, 255, 128, 255};
  ASSERT_EQ(MOK, Erode_OAP(m, 5, 5, 1));
  const MUInt8 want[5] = {0, 1, 0, 128, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], m[i]) << i;
  MUInt8 d[4] = {0, 255, 1, 0};
  ASSERT_EQ(MOK, Dilate_OAP(d, 4, 4, 1));
  // d[2] becomes 255, but d[3] stays 0 because its neighbour was 1 in the input. An in-place pass
  // that looked at already updated values would spread 255 one cell too far.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i == 3 ? 0 : 255, d[i]) << i;
}

TEST(DiffMorph, RefusesBadArguments) {
  std::vector<MUInt8> m(16, 0);
  EXPECT_EQ(MERR_INVALID_PARAM, Erode_OAP(nullptr, 4, 4, 4));
  EXPECT_EQ(MERR_INVALID_PARAM, Erode_OAP(m.data(), 3, 4, 4));
  // A zero width is an error here, unlike the empty rectangle that the difference maps accept.
  EXPECT_EQ(MERR_INVALID_PARAM, Dilate_OAP(m.data(), 4, 0, 4));
  EXPECT_EQ(MERR_INVALID_PARAM, Dilate_OAP(m.data(), 4, 4, -1));
  // This pitch is not below the width, so it passes that check, but four rows of it exceed the
  // 32-bit range.
  EXPECT_EQ(MERR_INVALID_PARAM, Erode_OAP(m.data(), 0x7FFFFFFF, 4, 4));
}

}  // namespace
