// Colour difference maps, brightness compensation, thresholds and helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "merror.h"
#include "okelvory_diffmap.h"
#include "platform/mmem.h"
#include "test_edge_frames.h"
#include "tests/common/shared_data.h"

using edgetest::Plane;
using edgetest::Rng;

namespace {

// Filler for maps before a call. It is neither 0 nor 255, so an untouched byte can be told from a
// written one.
constexpr MUInt8 kMark = 0xA5;

// A colour frame: planar 4:4:4 (0x604) or semi-planar 4:2:0 (0x801/0x802),
// planes padded beyond their rows.
struct ColorFrame {
  // The 0x604 layout uses y, u and v, the others y and uv; the unused planes stay empty.
  Plane y, u, v, uv;
  // Holds raw pointers into the planes above. After copying a frame it still points at the pixels
  // of the source until bind() runs on the copy.
  OSVL_OFFSCREEN img = {};
  ColorFrame() = default;
  ColorFrame(MInt32 w, MInt32 h, MUInt32 format, MInt32 pad = 3) {
    y = Plane(w, h, w + pad, 0x11);
    if (format == 0x604) {
      // Each plane gets a different pitch, so using the pitch of one plane for another reads wrong
      // pixels.
      u = Plane(w, h, w + pad + 2, 0x22);
      v = Plane(w, h, w + pad + 4, 0x33);
    } else {
      // Odd sizes round up to whole chroma pairs: a 51 x 33 frame has 52 bytes of chroma per row
      // and 17 rows.
      uv = Plane(2 * ((w + 1) / 2), (h + 1) / 2, 2 * ((w + 1) / 2) + pad, 0x44);
    }
    bind(format);
  }
  void bind(MUInt32 format) {
    img = {};
    img.format = format;
    img.width = y.w;
    img.height = y.h;
    img.plane[0] = y.data();
    img.pitch[0] = y.pitch;
    if (format == 0x604) {
      img.plane[1] = u.data();
      img.plane[2] = v.data();
      img.pitch[1] = u.pitch;
      img.pitch[2] = v.pitch;
    } else {
      img.plane[1] = uv.data();
      img.pitch[1] = uv.pitch;
    }
  }
  bool planar() const { return img.format == 0x604; }
  // Chroma bytes of pixel (x, y) as the colour maps read them for a
  // rectangle at (left, top).
  MInt32 c1(MInt32 left, MInt32 top, MInt32 c, MInt32 r) const {
    // In the semi-planar case the rectangle's corner and the position inside it are halved
    // separately. With left 1 and c 1 this reads pair 0 + 0 = 0, whereas (1 + 1) / 2 would be pair
    // 1, so for odd corners the two are not the same.
    return planar() ? u.at(left + c, top + r) : uv.at(2 * (left / 2 + c / 2), top / 2 + r / 2);
  }
  MInt32 c2(MInt32 left, MInt32 top, MInt32 c, MInt32 r) const {
    // The second chroma value is the odd byte of the same pair.
    return planar() ? v.at(left + c, top + r) : uv.at(2 * (left / 2 + c / 2) + 1, top / 2 + r / 2);
  }
};

ColorFrame random_frame(MInt32 w, MInt32 h, MUInt32 format, MUInt32 seed) {
  ColorFrame f(w, h, format);
  Rng r(seed);
  for (MInt32 j = 0; j < h; ++j)
    for (MInt32 i = 0; i < w; ++i) f.y.at(i, j) = (MUInt8)(r.next() >> 24);
  Plane* ch[3] = {&f.u, &f.v, &f.uv};
  for (Plane* p : ch)
    for (MInt32 j = 0; j < p->h; ++j)
      for (MInt32 i = 0; i < p->w; ++i) p->at(i, j) = (MUInt8)(100 + (r.next() >> 28));
  return f;
}

// b = a with small luma noise, a brightness step and chroma changes here and
// there, so that every branch of the maps is taken.
ColorFrame near_copy(const ColorFrame& a, MInt32 bright, MUInt32 seed) {
  ColorFrame b = a;
  // The copied header still points into a, so it is rebuilt before the planes of b are used
  // through it.
  b.bind(a.img.format);
  Rng r(seed);
  for (auto& v : b.y.px) {
    // Noise is -4 to 4 on top of the step, and about one pixel in 40 jumps by another 60, well
    // past the luma thresholds in use. The result is limited to 0 to 255.
    const int n = v + bright + (int)(r.next() % 9) - 4 + (r.next() % 40 == 0 ? 60 : 0);
    v = (MUInt8)(n < 0 ? 0 : n > 255 ? 255 : n);
  }
  Plane* ch[3] = {&b.u, &b.v, &b.uv};
  for (Plane* p : ch)
    for (auto& v : p->px)
      if (r.next() % 30 == 0) v = (MUInt8)(v + 6 + r.next() % 4);
  return b;
}

int iabs(int v) { return v < 0 ? -v : v; }

// The brightness-compensated map rebuilt with plain 64-bit arithmetic.
MInt32 ref_two_threshold(const ColorFrame& A, const ColorFrame& B, std::vector<MUInt8>* map,
                         MInt32 pitch, const MRECT& ra, const MRECT& rb, int thr) {
  // Clears pitch x height, row padding included, and leaves the bytes behind that alone. The map
  // uses the coordinates of B, and whatever lies outside rb stays 0.
  std::fill(map->begin(), map->begin() + (size_t)pitch * B.y.h, 0);
  const MInt32 W = ra.right - ra.left, H = ra.bottom - ra.top;
  auto ya = [&](MInt32 c, MInt32 r) { return (int)A.y.at(ra.left + c, ra.top + r); };
  auto yb = [&](MInt32 c, MInt32 r) { return (int)B.y.at(rb.left + c, rb.top + r); };
  // Near-black and near-white pixels are left out of both averages; 16 and 244 themselves count.
  auto mid = [](int v) { return v >= 16 && v <= 244; };
  // The first pass only measures brightness. It takes pairs that are both mid-tone and less than
  // 25 apart, so that real changes do not distort the offset.
  MUInt64 sa = 0, sb = 0, n = 0;
  for (MInt32 r = 0; r < H; ++r)
    for (MInt32 c = 0; c < W; ++c)
      if (mid(ya(c, r)) && mid(yb(c, r)) && iabs(ya(c, r) - yb(c, r)) < 25)
        sa += ya(c, r), sb += yb(c, r), ++n;
  // With no comparable pair there is no offset to apply, and the map stays all 0 instead of being
  // marked.
  if (n == 0) return 0;
  // Only the darker frame is raised, so one of the offsets is 0. The sums are unsigned, hence the
  // smaller is taken from the larger. Sums of 12000 and 11000 over 100 pairs give offB 10.
  const int offA = sa <= sb ? (int)((sb - sa) / n) : 0, offB = sa <= sb ? 0 : (int)((sa - sb) / n);
  // The second pass averages the original values again, now over the mid-tone pixels that were
  // found unchanged.
  MUInt64 s2a = 0, s2b = 0, m = 0;
  for (MInt32 r = 0; r < H; ++r)
    for (MInt32 c = 0; c < W; ++c) {
      // Luma passes at exactly thr, while chroma has to stay below 6. Chroma is compared without
      // any offset.
      const bool same = iabs(ya(c, r) + offA - yb(c, r) - offB) <= thr &&
                        iabs(A.c1(ra.left, ra.top, c, r) - B.c1(rb.left, rb.top, c, r)) < 6 &&
                        iabs(A.c2(ra.left, ra.top, c, r) - B.c2(rb.left, rb.top, c, r)) < 6;
      (*map)[(size_t)(rb.top + r) * pitch + rb.left + c] = same ? 0 : 255;
      if (same && mid(ya(c, r)) && mid(yb(c, r))) s2a += ya(c, r), s2b += yb(c, r), ++m;
    }
  // More than 100 pixels are needed for a result. Each mean is cut to an integer before the
  // subtraction, so means of 110.2 and 99.9 give 110 - 99 = 11 and not 10.
  return m <= 100 ? 0 : (MInt32)(s2a / m) - (MInt32)(s2b / m);
}

// ra is the rectangle in the first frame and bx, by the corner of the equally large one in the
// second. bright is the luma step added to the second frame.
struct ColorCase {
  MUInt32 format;
  MInt32 w, h;
  MRECT ra;
  MInt32 bx, by, bright, thr;
};

class DiffColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(DiffColor, TwoThresholdMapMatchesFormula) {
  const ColorCase& k = GetParam();
  const ColorFrame A = random_frame(k.w, k.h, k.format, k.w * 7 + k.h);
  const ColorFrame B = near_copy(A, k.bright, 99);
  const MInt32 pitch = k.w + 5;
  const MRECT rb = {k.bx, k.by, k.bx + (k.ra.right - k.ra.left), k.by + (k.ra.bottom - k.ra.top)};
  // Sixteen bytes follow the map. Both buffers start with the same filler and the reference leaves
  // those bytes alone, so the final comparison also catches writes past the end.
  std::vector<MUInt8> got((size_t)pitch * k.h + 16, kMark), want = got;
  const MInt32 r = CalColorDiffMapBW_2threshold_OAP(&A.img, &B.img, got.data(), pitch, &k.ra, &rb,
                                                    (MUInt8)k.thr);
  // The returned mean difference is checked first; the reference call also fills want for the
  // comparison below.
  EXPECT_EQ(ref_two_threshold(A, B, &want, pitch, k.ra, rb, k.thr), r);
  EXPECT_EQ(want, got);  // includes the bytes after pitch x height
}

// The 51 x 33 cases have odd corners in the semi-planar layout, where the separate halving of c1
// and c2 matters. The last rectangle has zero width, so the map must come out all 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffColor,
    ::testing::Values(ColorCase{0x604, 64, 48, {0, 0, 64, 48}, 0, 0, 0, 15},
                      ColorCase{0x604, 64, 48, {0, 0, 64, 48}, 0, 0, -12, 15},
                      ColorCase{0x604, 65, 37, {3, 2, 60, 37}, 0, 0, 9, 10},
                      ColorCase{0x801, 64, 48, {0, 0, 64, 48}, 0, 0, 7, 15},
                      ColorCase{0x802, 51, 33, {1, 3, 40, 30}, 7, 0, -5, 15},
                      ColorCase{0x801, 51, 33, {5, 5, 50, 33}, 0, 0, 0, 4},
                      ColorCase{0x604, 30, 20, {5, 5, 5, 9}, 0, 0, 0, 15}));

TEST(DiffColor, IdenticalFramesGiveNothing) {
  const ColorFrame A = random_frame(40, 30, 0x604, 1);
  std::vector<MUInt8> map(40 * 30, kMark);
  EXPECT_EQ(0, CalColorDiffMapBW_Pt_2threshold_OAP(&A.img, &A.img, map.data(), 40, 0, 0, 15));
  for (MUInt8 v : map) ASSERT_EQ(0, v);
}

TEST(DiffColor, DarkerSecondFrameIsRaised) {
  ColorFrame A(40, 30, 0x604), B(40, 30, 0x604);
  for (MInt32 j = 0; j < 30; ++j)
    for (MInt32 i = 0; i < 40; ++i) {
      // Every pair is mid-tone and exactly 10 apart, so all 1200 pixels are comparable. The peak
      // is 60 + 39 + 29 = 128, far from clipping.
      A.y.at(i, j) = (MUInt8)(60 + i + j);
      B.y.at(i, j) = (MUInt8)(50 + i + j);
      A.u.at(i, j) = B.u.at(i, j) = 128;
      A.v.at(i, j) = B.v.at(i, j) = 130;
    }
  std::vector<MUInt8> map(40 * 30, kMark);
  const MRECT r = {0, 0, 40, 30};
  const OKELVORY_LUMAOFFSETPAIR p = CalColorDiffMapBW_OAP(&A.img, &B.img, map.data(), 40, &r, &r, 15);
  EXPECT_EQ(0, p.lOffsetA);
  // The pair holds the amounts to add, so the darker second frame gets 10. The call below also
  // returns 10, but as mean of A minus mean of B; it would be negative if A were the darker one.
  EXPECT_EQ(10, p.lOffsetB);
  for (MUInt8 v : map) ASSERT_EQ(0, v);
  EXPECT_EQ(10, CalColorDiffMapBW_2threshold_OAP(&A.img, &B.img, map.data(), 40, &r, &r, 15));
  for (MUInt8 v : map) ASSERT_EQ(0, v);
}

TEST(DiffColor, SaturatedFramesAndTheBoundaries) {
  ColorFrame A(20, 10, 0x604), B(20, 10, 0x604);
  // 250 is above the mid-tone limit of 244, so no pair is comparable even though every pixel
  // differs by 150.
  std::fill(A.y.px.begin(), A.y.px.end(), 250);
  std::fill(B.y.px.begin(), B.y.px.end(), 100);
  std::vector<MUInt8> map(200, kMark);
  const MRECT r = {0, 0, 20, 10};
  EXPECT_EQ(0, CalColorDiffMapBW_2threshold_OAP(&A.img, &B.img, map.data(), 20, &r, &r, 15));
  for (MUInt8 v : map) ASSERT_EQ(0, v);  // nothing comparable: map left clear

  // 101 unchanged mid-tone pixels (luma 120 against 110 after raising by the
  // comparable mean) report the difference; 100 do not.
  for (int count : {100, 101}) {
    ColorFrame a(count + 1, 1, 0x604), b(count + 1, 1, 0x604);
    for (int i = 0; i < count; ++i) a.y.at(i, 0) = 120, b.y.at(i, 0) = 110;
    // This pixel is kept out of both averages, so the count stays at exactly 100 or 101. It is
    // still compared: 5 against 250 + 10 is far beyond the threshold.
    a.y.at(count, 0) = 5, b.y.at(count, 0) = 250;  // not mid-tone, changed
    std::vector<MUInt8> m(count + 1, kMark);
    const MRECT rr = {0, 0, count + 1, 1};
    EXPECT_EQ(count == 101 ? 10 : 0,
              CalColorDiffMapBW_2threshold_OAP(&a.img, &b.img, m.data(), count + 1, &rr, &rr, 15));
    // The change is marked for both counts; too few pixels suppress only the returned difference.
    EXPECT_EQ(255, m[count]);
  }

  // A luma difference of 25 is not comparable; a chroma difference of 6 is a
  // change.
  ColorFrame c(200, 1, 0x604), d(200, 1, 0x604);
  // The 50 pairs that are 25 apart miss the comparable limit by one, so the two-threshold map
  // measures an offset of 0 from the other 150.
  for (int i = 0; i < 200; ++i) c.y.at(i, 0) = 100, d.y.at(i, 0) = i < 150 ? 100 : 125;
  // Pixel 3 has a chroma step of 6 and is a change; pixel 4 with a step of 5 is not.
  d.u.at(3, 0) = (MUInt8)(c.u.at(3, 0) + 6);
  d.v.at(4, 0) = (MUInt8)(c.v.at(4, 0) - 5);
  std::vector<MUInt8> m(200, kMark);
  const MRECT rr = {0, 0, 200, 1};
  const OKELVORY_LUMAOFFSETPAIR p = CalColorDiffMapBW_OAP(&c.img, &d.img, m.data(), 200, &rr, &rr, 15);
  EXPECT_EQ(6, p.lOffsetA);  // over all pixels: 50 x 25 / 200
  // Over the 199 unchanged pixels: 100 against (149 x 100 + 50 x 125) / 199.
  EXPECT_EQ(-6, CalColorDiffMapBW_2threshold_OAP(&c.img, &d.img, m.data(), 200, &rr, &rr, 30));
  EXPECT_EQ(255, m[3]);
  EXPECT_EQ(0, m[4]);
}

TEST(DiffColor, EmptyRectangleComparesNothing) {
  const ColorFrame A = random_frame(12, 6, 0x604, 1), B = near_copy(A, 20, 2);
  std::vector<MUInt8> map(12 * 6, kMark);
  // One rectangle has no columns and the other no rows. Both are valid input and not an error, so
  // the map is still cleared.
  const MRECT empty = {4, 2, 4, 6}, flat = {0, 3, 12, 3};
  for (const MRECT& r : {empty, flat}) {
    // The filler is put back for each rectangle so that the zeros checked below must come from
    // this call.
    std::fill(map.begin(), map.end(), kMark);
    const OKELVORY_LUMAOFFSETPAIR p = CalColorDiffMapBW_OAP(&A.img, &B.img, map.data(), 12, &r, &r, 15);
    EXPECT_EQ(0, p.lOffsetA);
    EXPECT_EQ(0, p.lOffsetB);
    for (MUInt8 v : map) ASSERT_EQ(0, v);
    EXPECT_EQ(0, CalColorDiffMapBW_2threshold_OAP(&A.img, &B.img, map.data(), 12, &r, &r, 15));
  }
}

TEST(DiffColor, OverlapRectangles) {
  MRECT f, s;
  const MInt32 off[2] = {3, -2};
  // Pixel (x, y) of the first frame meets (x - 3, y + 2) of the second. The first rectangle
  // therefore starts at column 3 and ends at row 78, and the second is the same 97 x 78 area
  // starting at (0, 2).
  ASSERT_EQ(MOK, CalOverlap(&f, &s, 100, 80, off));
  EXPECT_EQ(3, f.left);
  EXPECT_EQ(0, f.top);
  EXPECT_EQ(100, f.right);
  EXPECT_EQ(78, f.bottom);
  EXPECT_EQ(0, s.left);
  EXPECT_EQ(2, s.top);
  EXPECT_EQ(97, s.right);
  EXPECT_EQ(80, s.bottom);
  // An offset equal to the width is accepted and gives an empty rectangle, one more is refused.
  // The lowest 32-bit value is included because it has no positive counterpart in 32 bits.
  const MInt32 far[2] = {101, 0}, edge[2] = {-100, 0}, low[2] = {0, (MInt32)0x80000000u};
  f = {7, 7, 7, 7};
  EXPECT_EQ(MERR_INVALID_PARAM, CalOverlap(&f, &s, 100, 80, far));
  // A refused call leaves the rectangles as they were.
  EXPECT_EQ(7, f.left);
  EXPECT_EQ(MERR_INVALID_PARAM, CalOverlap(&f, &s, 100, 80, low));
  ASSERT_EQ(MOK, CalOverlap(&f, &s, 100, 80, edge));
  EXPECT_EQ(f.left, f.right);
  EXPECT_EQ(MERR_INVALID_PARAM, CalOverlap(nullptr, &s, 100, 80, edge));
}

TEST(DiffColor, OffsetsBeyondTheFrame) {
  const ColorFrame A = random_frame(30, 20, 0x604, 5), B = near_copy(A, 3, 6);
  std::vector<MUInt8> map(30 * 20, kMark);
  // No overlap: the overlap map leaves the map alone.
  const OKELVORY_LUMAOFFSETPAIR p = CalColorDiffMapBW_Pt_OAP(&A.img, &B.img, map.data(), 30, 30, 0, 15);
  EXPECT_EQ(OKELVORY_NO_OVERLAP, p.lOffsetA);
  EXPECT_EQ(OKELVORY_NO_OVERLAP, p.lOffsetB);
  for (MUInt8 v : map) ASSERT_EQ(kMark, v);
  // The engine's road with an offset beyond the frame compares nothing.
  EXPECT_EQ(0, CalColorDiffMapBW_Pt_2threshold_OAP(&A.img, &B.img, map.data(), 30, 31, 0, 15));
  for (MUInt8 v : map) ASSERT_EQ(0, v);
  EXPECT_EQ(0, CalColorDiffMapBW_Pt_2threshold_OAP(&A.img, &B.img, map.data(), 30, 0,
                                                   (MInt32)0x80000000u, 15));

  // A partial overlap: cells outside it stay 0, inside follow the formula.
  const MInt32 offsets[2][2] = {{4, -3}, {-7, 5}};
  for (const auto& d : offsets) {
    std::vector<MUInt8> got(30 * 20, kMark), want = got;
    MRECT f, s;
    // The rectangles from CalOverlap go to the reference, so this also checks that the offset form
    // agrees with the form that takes rectangles.
    ASSERT_EQ(MOK, CalOverlap(&f, &s, 30, 20, d));
    const MInt32 r = CalColorDiffMapBW_Pt_2threshold_OAP(&A.img, &B.img, got.data(), 30, d[0], d[1], 15);
    EXPECT_EQ(ref_two_threshold(A, B, &want, 30, f, s, 15), r);
    EXPECT_EQ(want, got);
    // The raw-difference variant over the same overlap.
    const OKELVORY_LUMAOFFSETPAIR q = CalColorDiffMapBW_Pt_OAP(&A.img, &B.img, got.data(), 30, d[0], d[1], 15);
    // The offsets are amounts to add to the darker frame, so neither can be negative.
    EXPECT_GE(q.lOffsetA, 0);
    EXPECT_GE(q.lOffsetB, 0);
  }
}

TEST(DiffColor, OffsetMapRaisesTheSecondFrameOnly) {
  ColorFrame A(4, 1, 0x604), B(4, 1, 0x604);
  const MUInt8 ya[4] = {100, 100, 5, 40}, yb[4] = {90, 70, 3, 30};
  for (int i = 0; i < 4; ++i) A.y.at(i, 0) = ya[i], B.y.at(i, 0) = yb[i];
  std::vector<MUInt8> map(4, kMark);
  const MRECT r = {0, 0, 4, 1};
  // The given offset is added to the second frame and returned as is. 90 + 10 matches 100, 70 + 10
  // is 20 away from 100 and beyond the threshold of 5, and 30 + 10 matches 40.
  EXPECT_EQ(10, CalColorDiffMap_OAP(&A.img, &B.img, map.data(), 4, &r, &r, 5, 10));
  EXPECT_EQ(0, map[0]);
  EXPECT_EQ(255, map[1]);
  EXPECT_EQ(0, map[3]);
  EXPECT_EQ(-4, CalColorDiffMap_OAP(&A.img, &B.img, map.data(), 4, &r, &r, 5, -4));
  // The sum must not be limited to 0: -1 is 6 away from 5 and counts as a change, whereas 0 would
  // be 5 away and pass.
  EXPECT_EQ(255, map[2]);  // 3 - 4 is below 0: changed
}

TEST(DiffColor, AdaptiveThresholdFloors) {
  // Every chroma byte differs by 9 (planar) or 4 (semi-planar) and luma by
  // 9: each histogram holds one bin, so each threshold comes out 0 and is
  // raised to its floor: 9 <= 10 stays unchanged, 4 > 3 is a change.
  for (MUInt32 format : {0x604u, 0x801u}) {
    ColorFrame A(16, 8, format), B(16, 8, format);
    // Luma differs by 9 in both formats, so the outcome of the semi-planar case is decided by its
    // chroma step of 4.
    const int dc = format == 0x604 ? 9 : 4;
    for (auto& v : A.y.px) v = 100;
    for (auto& v : B.y.px) v = 109;
    Plane* ca[3] = {&A.u, &A.v, &A.uv};
    Plane* cb[3] = {&B.u, &B.v, &B.uv};
    for (int i = 0; i < 3; ++i) {
      for (auto& v : ca[i]->px) v = 100;
      for (auto& v : cb[i]->px) v = (MUInt8)(100 + dc);
    }
    std::vector<MUInt8> map(16 * 8, kMark);
    const MRECT r = {0, 0, 16, 8};
    // The third rectangle says where the result goes in the map; here it is the same area as in
    // the frames.
    ASSERT_EQ(MOK, CalColorDiffMapBW_AdaptiveThre_OAP(&A.img, &B.img, map.data(), 16, &r, &r, &r, nullptr));
    for (MUInt8 v : map) ASSERT_EQ(format == 0x604 ? 0 : 255, v) << std::hex << format;
  }
}

TEST(DiffColor, AdaptiveMapOutOfMemoryAndSemiPlanarCells) {
  const ColorFrame A = random_frame(16, 8, 0x801, 3), B = near_copy(A, 0, 4);
  std::vector<MUInt8> map(32 * 8, kMark);
  // Only the corner of cells is used; the size comes from r. The 8 x 4 result lands in columns 20
  // to 27 and rows 3 to 6.
  const MRECT r = {0, 0, 8, 4}, cells = {20, 3, 0, 0};
  // The manager hands out memory from this block, so the block has to live until the manager is
  // destroyed.
  std::vector<unsigned char> block(1 << 20);
  MHandle mm = MMemMgrCreate(block.data(), (MUInt32)block.size());
  for (int fail = 0; fail < 2; ++fail) {
    // Makes the first allocation fail, then the second. In the second round the block already
    // obtained must be given back, which the zero use below checks.
    MMemSetFailAfter(fail, 0);
    EXPECT_EQ(MERR_NO_MEMORY, CalColorDiffMapBW_AdaptiveThre_OAP(&A.img, &B.img, map.data(), 32, &r, &r, &cells, mm));
    MMemSetFailAfter(-1, 0);
    EXPECT_EQ(0u, MMemMgrGetUsed(mm));
  }
  ASSERT_EQ(MOK, CalColorDiffMapBW_AdaptiveThre_OAP(&A.img, &B.img, map.data(), 32, &r, &r, &cells, mm));
  // The map is wider than the result, and everything around the target cells must have been
  // cleared, not left with the filler.
  for (MInt32 y = 0; y < 8; ++y)
    for (MInt32 x = 0; x < 32; ++x)
      if (!(x >= 20 && x < 28 && y >= 3 && y < 7)) {
        ASSERT_EQ(0, map[y * 32 + x]) << x << "," << y;
      }
  const MRECT outside = {25, 3, 0, 0};  // 8 columns from 25 leave the 32-byte rows
  EXPECT_EQ(MERR_INVALID_PARAM,
            CalColorDiffMapBW_AdaptiveThre_OAP(&A.img, &B.img, map.data(), 32, &r, &r, &outside, mm));
  // The refused call must not hold on to memory either.
  EXPECT_EQ(0u, MMemMgrGetUsed(mm));
  MMemMgrDestroy(mm);
}

TEST(DiffThreshold, TailSpread) {
  std::vector<MUInt32> h(256, 0);
  std::vector<double> work(256, -1);
  // An empty histogram gives 0 and so does a single filled bin, because there is no spread to
  // measure.
  EXPECT_EQ(0, GetBestThreshold(h.data(), work.data(), 256));
  h[40] = 1000;
  EXPECT_EQ(0, GetBestThreshold(h.data(), work.data(), 256));
  h[40] = 0;
  // Equal counts at 0 and 20 have mean 10 and each deviates by 10, so the spread is 10. work keeps
  // the spread of the bins from each index upwards: 10 for the whole range, 0 for the empty tail
  // at 255.
  h[0] = h[20] = 7;
  EXPECT_EQ(10, GetBestThreshold(h.data(), work.data(), 256));
  EXPECT_DOUBLE_EQ(10.0, work[0]);
  EXPECT_DOUBLE_EQ(0.0, work[255]);
  // Counts whose weighted squares pass 2^32: the sums are 64-bit.
  h.assign(256, 0);
  // The weighted square is 100000 x 255 x 255, about 6.5 billion. The spread is 127.5, cut to 127.
  h[0] = h[255] = 100000;
  EXPECT_EQ(127, GetBestThreshold(h.data(), work.data(), 256));
  EXPECT_EQ(0, GetBestThreshold(nullptr, work.data(), 256));
  // More than 256 bins are refused with 0, the same answer as for a histogram without spread.
  EXPECT_EQ(0, GetBestThreshold(h.data(), work.data(), 257));
}

TEST(DiffHelpers, CompensateBinalizeAverage) {
  // Rows are 3 pixels wide with a pitch of 5, so columns 3 and 4 hold the filler 0x77 and show
  // whether padding is touched.
  Plane p(3, 2, 5, 0x77);
  p.at(0, 0) = 15, p.at(1, 0) = 100, p.at(2, 0) = 250, p.at(0, 1) = 0, p.at(1, 1) = 20,
  p.at(2, 1) = 255;
  OSVL_OFFSCREEN img = edgetest::luma_image(p, 0x604);
  // Results are limited, not wrapped: 15 - 20 becomes 0.
  ASSERT_EQ(MOK, CompensateBrightness(&img, -20));
  EXPECT_EQ(0, p.at(0, 0));
  EXPECT_EQ(80, p.at(1, 0));
  EXPECT_EQ(230, p.at(2, 0));
  EXPECT_EQ(0x77, p.at(3, 0));  // padding untouched
  ASSERT_EQ(MOK, CompensateBrightness(&img, 1000));
  EXPECT_EQ(255, p.at(0, 1));
  img.format = 0x302;
  EXPECT_EQ(MERR_INVALID_PARAM, CompensateBrightness(&img, 5));
  img.format = 0x701;
  // The format is accepted again here, so the refusal comes from the pitch of 2 being smaller than
  // the width of 3.
  img.pitch[0] = 2;
  EXPECT_EQ(MERR_INVALID_PARAM, CompensateBrightness(&img, 5));
  EXPECT_EQ(MERR_INVALID_PARAM, CompensateBrightness(nullptr, 5));

  MUInt8 m[4] = {0, 10, 20, 0};
  // Returns the mean of the non-zero entries, (10 + 20) / 2 = 15, and sets each of them to 255,
  // including the 10 that lies below the mean.
  EXPECT_EQ(15u, BinalizeDiff(m, 2, 2));
  EXPECT_EQ(0, m[0]);
  EXPECT_EQ(255, m[1]);
  EXPECT_EQ(255, m[2]);
  MUInt8 z[3] = {0, 0, 0};
  // With no non-zero entry there is nothing to average, and the result is 0 instead of a division
  // by 0.
  EXPECT_EQ(0u, BinalizeDiff(z, 3, 1));
  EXPECT_EQ(0u, BinalizeDiff(nullptr, 3, 1));
  const MUInt8 vals[2] = {30, 60}, mask[2] = {1, 255}, half[2] = {0, 9};
  // The result is two thirds of the mean under the mask: 45 gives 30 here and 60 gives 40 below.
  // Mask values 1 and 255 count alike, as any non-zero value selects the pixel.
  EXPECT_EQ(30u, GetAvgDiffValue(vals, mask, 2, 1));
  EXPECT_EQ(40u, GetAvgDiffValue(vals, half, 2, 1));
  EXPECT_EQ(0u, GetAvgDiffValue(vals, z, 2, 1));
}

TEST(DiffColor, RefusedCallsWriteNothing) {
  const ColorFrame A = random_frame(20, 10, 0x604, 1), B = near_copy(A, 0, 2);
  const ColorFrame S = random_frame(20, 10, 0x801, 1), Wd = random_frame(21, 10, 0x604, 1);
  ColorFrame Pp = B;
  // After the copy the header still points into B. It is bound to its own planes first, then one
  // chroma pitch is made different from that of A.
  Pp.bind(0x604);
  Pp.img.pitch[2] += 1;
  // Filled once and checked only at the end, so a write by any of the calls is caught. 21 x 12
  // bytes cover the widest pitch and the 11-row rectangle.
  std::vector<MUInt8> map(21 * 12, kMark);
  // outside reaches one row below the frame. corner starts at column 1, from where 20 columns
  // would leave it.
  const MRECT full = {0, 0, 20, 10}, outside = {0, 0, 20, 11}, corner = {1, 0, 0, 0};
  struct Case {
    const OSVL_OFFSCREEN *a, *b;
    MInt32 pitch;
    const MRECT *ra, *rb;
  } cases[] = {
      {&A.img, &Wd.img, 21, &full, &full}, {&A.img, &S.img, 20, &full, &full},
      {&A.img, &Pp.img, 20, &full, &full}, {&A.img, &B.img, 19, &full, &full},
      {&A.img, &B.img, 20, &outside, &full}, {&A.img, &B.img, 20, &full, &corner},
      {&A.img, &B.img, 20, nullptr, &full},  {nullptr, &B.img, 20, &full, &full},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(0, CalColorDiffMapBW_2threshold_OAP(k.a, k.b, map.data(), k.pitch, k.ra, k.rb, 15));
    const OKELVORY_LUMAOFFSETPAIR p = CalColorDiffMapBW_OAP(k.a, k.b, map.data(), k.pitch, k.ra, k.rb, 15);
    EXPECT_EQ(0, p.lOffsetA);
    EXPECT_EQ(0, p.lOffsetB);
    // A refused call returns the offset it was given, so the return value does not tell a refusal
    // from success.
    EXPECT_EQ(7, CalColorDiffMap_OAP(k.a, k.b, map.data(), k.pitch, k.ra, k.rb, 15, 7));
    EXPECT_EQ(MERR_INVALID_PARAM, CalColorDiffMapBW_AdaptiveThre_OAP(k.a, k.b, map.data(), k.pitch,
                                                                     k.ra, k.rb, k.rb, nullptr));
  }
  EXPECT_EQ(0, CalColorDiffMapBW_2threshold_OAP(&A.img, &B.img, nullptr, 20, &full, &full, 15));
  EXPECT_EQ(0, CalColorDiffMapBW_Pt_2threshold_OAP(&A.img, &Wd.img, map.data(), 21, 0, 0, 15));
  const OKELVORY_LUMAOFFSETPAIR q = CalColorDiffMapBW_Pt_OAP(&A.img, &Wd.img, map.data(), 21, 0, 0, 15);
  // Frames of different widths are reported like frames without overlap.
  EXPECT_EQ(OKELVORY_NO_OVERLAP, q.lOffsetA);
  for (MUInt8 v : map) ASSERT_EQ(kMark, v);
}

TEST(DiffColor, UnsupportedFormatClearsTheMap) {
  ColorFrame A = random_frame(8, 4, 0x604, 1), B = near_copy(A, 0, 2);
  // Both frames get the same format, so they do match each other. Unlike the refused calls above,
  // this case clears the map and reports success.
  A.img.format = B.img.format = 0x302;
  std::vector<MUInt8> map(32, kMark);
  const MRECT r = {0, 0, 8, 4};
  EXPECT_EQ(0, CalColorDiffMapBW_2threshold_OAP(&A.img, &B.img, map.data(), 8, &r, &r, 15));
  for (MUInt8 v : map) ASSERT_EQ(0, v);
  std::fill(map.begin(), map.end(), kMark);
  EXPECT_EQ(MOK, CalColorDiffMapBW_AdaptiveThre_OAP(&A.img, &B.img, map.data(), 8, &r, &r, &r, nullptr));
  for (MUInt8 v : map) ASSERT_EQ(0, v);
}

// Luma sums past 2^32 (18 million mid-tone pixels): a 32-bit sum of the
// second frame would wrap below the first and invert the compensation.
TEST(DiffColor, LumaSumsBeyond32Bits) {
  const MInt32 w = 4096, h = 4400;
  // There are 18022400 pixels. Times 244 the sum is 4397465600, above 2^32 = 4294967296, while
  // times 236 it is 4253286400 and still below.
  std::vector<MUInt8> ya((size_t)w * h, 236), yb((size_t)w * h, 244), chroma((size_t)w * h, 128);
  std::vector<MUInt8> map((size_t)w * h, kMark);
  OSVL_OFFSCREEN a = {}, b = {};
  a.format = b.format = 0x604;
  a.width = b.width = w;
  a.height = b.height = h;
  a.plane[0] = ya.data();
  b.plane[0] = yb.data();
  // All chroma planes can share one buffer because they are only read, and equal chroma leaves
  // luma as the sole difference.
  a.plane[1] = a.plane[2] = b.plane[1] = b.plane[2] = chroma.data();
  for (int i = 0; i < 3; ++i) a.pitch[i] = b.pitch[i] = w;
  // A is the darker frame and is raised by 8, so nothing is marked; the result is 236 - 244 = -8.
  EXPECT_EQ(-8, CalColorDiffMapBW_Pt_2threshold_OAP(&a, &b, map.data(), w, 0, 0, 15));
  // A sample is enough here. The step is three more than the row length, so the checked column
  // moves on from row to row.
  for (size_t i = 0; i < map.size(); i += 4099) ASSERT_EQ(0, map[i]);
}

// ---- Real frames -------------------------------------------------------------

class DiffRealFrames : public ::testing::Test {
 protected:
  // Loading happens once for the whole suite. When the data is missing the pointer is left null,
  // and each test skips itself.
  static void SetUpTestSuite() {
    frame_ = new edgetest::Yuv;
    // A working frame as the engine makes it (a third of 1920 x 1080), with
    // pitch padding.
    if (!edgetest::load_yuv(1, frame_, 3, 6)) {
      delete frame_;
      frame_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete frame_;
    frame_ = nullptr;
  }
  // Shared by the tests of this suite, which therefore make their changes in copies.
  static edgetest::Yuv* frame_;
};
edgetest::Yuv* DiffRealFrames::frame_ = nullptr;

TEST_F(DiffRealFrames, PastedPatchIsMarkedAndNothingElse) {
  if (!frame_) KV_SKIP_DATA() << "burst data not found";
  edgetest::Yuv moved = *frame_;
  // The patch is copied from columns 40 to 99 to columns 300 to 359, so source and target do not
  // overlap.
  const MInt32 px = 300, py = 150, pw = 60, ph = 45, sx = 40, sy = 20;
  for (MInt32 y = 0; y < ph; ++y)
    for (MInt32 x = 0; x < pw; ++x) {
      moved.y.at(px + x, py + y) = frame_->y.at(sx + x, sy + y);
      moved.u.at(px + x, py + y) = frame_->u.at(sx + x, sy + y);
      moved.v.at(px + x, py + y) = frame_->v.at(sx + x, sy + y);
    }
  OSVL_OFFSCREEN a = moved.img(), b = frame_->img();
  const MInt32 w = a.width, h = a.height, pitch = w;
  std::vector<MUInt8> map((size_t)pitch * h, kMark);
  const MInt32 r = CalColorDiffMapBW_Pt_2threshold_OAP(&a, &b, map.data(), pitch, 0, 0, 15);
  // Only the pasted area differs, so the two means can drift apart by no more than a level.
  EXPECT_LE(iabs(r), 1);
  // Brightness compensation from the comparable mid-tone pairs, as the map
  // makes it (the patch moves it by less than a level).
  MInt64 sa = 0, sb = 0, n = 0;
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      const int va = moved.y.at(x, y), vb = frame_->y.at(x, y);
      // The same selection as the first pass of ref_two_threshold: both values mid-tone and less
      // than 25 apart.
      if (va >= 16 && va <= 244 && vb >= 16 && vb <= 244 && iabs(va - vb) < 25) sa += va, sb += vb, ++n;
    }
  ASSERT_GT(n, 0);
  const int offA = sa <= sb ? (int)((sb - sa) / n) : 0, offB = sa <= sb ? 0 : (int)((sa - sb) / n);
  MInt32 inside = 0, changed_inside = 0;
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      const bool in = x >= px && x < px + pw && y >= py && y < py + ph;
      const MUInt8 v = map[(size_t)y * pitch + x];
      // Outside the patch both frames hold the same pixels, so the small offset alone stays below
      // the threshold and nothing may be marked.
      if (!in) {
        ASSERT_EQ(0, v) << x << "," << y;
        continue;
      }
      ++inside;
      // Inside the patch exactly the pixels beyond the thresholds change.
      const bool differs = iabs(moved.y.at(x, y) + offA - frame_->y.at(x, y) - offB) > 15 ||
                           iabs(moved.u.at(x, y) - frame_->u.at(x, y)) >= 6 ||
                           iabs(moved.v.at(x, y) - frame_->v.at(x, y)) >= 6;
      ASSERT_EQ(differs ? 255 : 0, v) << x << "," << y;
      changed_inside += v == 255;
    }
  // Guards against a patch that happens to resemble what it covers, which would leave the checks
  // above with little to prove.
  EXPECT_GT(changed_inside, inside / 2);

  // The engine then opens the map: two erosions, two dilations; isolated
  // specks inside the patch go, the patch stays within its box.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(MOK, Erode_OAP(map.data(), pitch, w, h));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(MOK, Dilate_OAP(map.data(), pitch, w, h));
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x)
      if (!(x >= px && x < px + pw && y >= py && y < py + ph)) {
        ASSERT_EQ(0, map[(size_t)y * pitch + x]);
      }
}

TEST_F(DiffRealFrames, WholeFrameBrightnessChangeIsCompensated) {
  if (!frame_) KV_SKIP_DATA() << "burst data not found";
  // The brightness change is written into the pixels, so it goes to a copy and the shared frame
  // stays as loaded.
  edgetest::Yuv brighter = *frame_;
  OSVL_OFFSCREEN a = frame_->img(), b = brighter.img();
  ASSERT_EQ(MOK, CompensateBrightness(&b, 12));
  std::vector<MUInt8> map((size_t)a.width * a.height, kMark);
  const MInt32 r = CalColorDiffMapBW_Pt_2threshold_OAP(&a, &b, map.data(), a.width, 0, 0, 15);
  EXPECT_LE(r, -11);  // A is darker; saturated highlights keep it above -12
  EXPECT_GE(r, -12);
  // Clipped highlights pass too: 250 + 12 is limited to 255, and against 250 raised by 12 that is
  // a difference of 7, within the threshold of 15.
  for (MUInt8 v : map) ASSERT_EQ(0, v);
  // Without compensation the same threshold would mark most of the frame.
  std::vector<MUInt8> grey((size_t)a.width * a.height, kMark);
  // This map compares luma without an offset, and its threshold of 10 lies below the step of 12,
  // so every pixel that was not clipped exceeds it.
  ASSERT_EQ(MOK, CalDiffMapBW_Pt_OAP(&a, &b, grey.data(), a.width, 0, 0, 10));
  size_t marked = 0;
  for (MUInt8 v : grey) marked += v == 255;
  EXPECT_GT(marked, grey.size() / 2);
}

}  // namespace
