// Luma match tables against a reference rebuilt here, degenerate
// histograms, the histogram itself, the crop bounds of the warps and the
// two offered image operations.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/merge_steps.h"
#include "engine_fixture.h"
#include "merror.h"
#include "okelvory_image.h"

namespace {

using Hist = std::array<MInt32, 256>;

// Decile levels from the running count: level k is the first level after
// level k - 1 where the count reaches total * k / 10 (255 when none).
std::array<int, 11> RefDeciles(const Hist& h, int total) {
  std::array<int, 11> c{};
  std::array<long long, 256> cum{};
  long long run = 0;
  // Builds the cumulative count once, so the search for each decile below is a plain scan for the
  // first level that reaches its target.
  for (int v = 0; v < 256; ++v) cum[v] = run += h[v];
  for (int k = 1; k <= 10; ++k) {
    const long long target = (long long)total * k / 10;
    // Starting one above the previous decile keeps the levels strictly rising from k = 1 until
    // they reach 255. With 1000 pixels all at level 100, the deciles become 100, 101, up to 109
    // instead of ten equal values. Only c[0] and c[1] can both be 0.
    const int from = k == 1 ? 0 : c[k - 1] + 1;
    c[k] = 255;
    for (int v = from; v < 256; ++v)
      if (cum[v] >= target) {
        c[k] = v;
        break;
      }
    if (k > 1 && c[k - 1] == 255) c[k] = 255;
  }
  return c;
}

// Takes a 64-bit value because the extrapolated ends can run far below 0 or above 255, and must be
// clamped before they are narrowed to a byte.
int Clip(long long v) { return v < 0 ? 0 : v > 255 ? 255 : (int)v; }

// Rebuilds the expected table in two stages: straight lines between matching deciles, then a
// possible overwrite of the dark end and of the bright end. hc is the frame being changed and hr
// the one it is matched to.
std::array<int, 256> RefTable(const Hist& hc, const Hist& hr, int total) {
  const auto a = RefDeciles(hc, total), b = RefDeciles(hr, total);
  std::array<int, 256> t{};
  // An empty segment, where a[k] equals a[k + 1], runs no iteration, so the division never sees a
  // zero width.
  for (int k = 0; k < 10; ++k)
    for (int x = a[k]; x < a[k + 1]; ++x) t[x] = Clip(b[k] + (long long)(x - a[k]) * (b[k + 1] - b[k]) / (a[k + 1] - a[k]));
  for (int x = a[10]; x < 256; ++x) t[x] = b[10];
  // Gives the mean of the slopes on either side of decile j as the fraction n / d. With a = 10,
  // 20, 40 and b = 10, 30, 50 around j, the slopes are 2 and 1, n is 600 and d is 400, hence 1.5.
  // d is 0 when either segment is empty, so callers test it before dividing.
  auto slope = [&](int j, long long* n, long long* d) {
    *n = (long long)(b[j + 1] - b[j]) * (a[j] - a[j - 1]) + (long long)(a[j + 1] - a[j]) * (b[j] - b[j - 1]);
    *d = 2LL * (a[j + 1] - a[j]) * (a[j] - a[j - 1]);
  };
  // When the reference is brighter at the first decile, the line through (0, 0) is replaced by one
  // carried down from the deciles above.
  if (a[1] < b[1] && a[1] < a[2]) {
    if (a[2] >= 4) {
      for (int x = a[0]; x < a[1]; ++x) t[x] = Clip(b[1] - (long long)(b[2] - b[1]) * (a[1] - x) / (a[2] - a[1]));
    } else {
      // The search always succeeds by k = 5, since strictly rising deciles put a[5] at 4 or more.
      // That also keeps j + 1 inside the array for the slope.
      int j = 4;
      for (int k = 0; k < 10; ++k)
        if (a[k] > 3) {
          j = k;
          break;
        }
      long long n, d;
      slope(j, &n, &d);
      if (d)
        for (int x = a[0]; x < a[j]; ++x) t[x] = Clip(b[j] - n * (a[j] - x) / d);
    }
  }
  // The mirror case at the bright end: the current frame is brighter at the ninth decile. Levels
  // from a[9] up to a[10] follow the mean slope, while those from a[10] on keep the flat value.
  if (b[9] < a[9] && a[8] < a[9]) {
    long long n, d;
    slope(9, &n, &d);
    if (d)
      for (int x = a[9]; x < a[10]; ++x) t[x] = Clip(b[9] + n * (x - a[9]) / d);
  }
  return t;
}

Hist Of(const std::vector<uint8_t>& px) {
  Hist h{};
  for (uint8_t v : px) ++h[v];
  return h;
}

// Returns void because the ASSERT macros need it. A mismatch ends this helper at the first wrong
// level, but the calling test goes on.
void ExpectTable(const Hist& hc, const Hist& hr, int total, const char* what) {
  MUInt8 t[256];
  ASSERT_EQ(OKELVORY_GetMatchTableY(t, hc.data(), hr.data(), total, 0), MOK);
  const auto want = RefTable(hc, hr, total);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(t[x], want[x]) << what << " level " << x;
}

TEST(MatchTable, AgreesWithTheRebuiltFormulaOnRandomPairs) {
  // A fixed seed keeps the generator's sequence the same from run to run.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    const int n = 2000;
    // Frames of differing brightness and contrast, dark and bright ends.
    std::normal_distribution<double> dc(40 + 3 * round, 10 + round % 30), dr(60 + 2 * round, 15 + round % 20);
    std::vector<uint8_t> c(n), r(n);
    for (int i = 0; i < n; ++i) {
      c[i] = (uint8_t)Clip((long long)dc(rng));
      r[i] = (uint8_t)Clip((long long)dr(rng));
    }
    ExpectTable(Of(c), Of(r), n, "random");
    // Independently of the interpolation: the current frame's decile levels
    // map onto the reference's, and everything from the top decile up onto
    // the reference's top decile.
    const Hist hc = Of(c), hr = Of(r);
    MUInt8 t[256];
    ASSERT_EQ(OKELVORY_GetMatchTableY(t, hc.data(), hr.data(), n, 0), MOK);
    const auto a = RefDeciles(hc, n), b = RefDeciles(hr, n);
    for (int k = 1; k < 10; ++k) {
      // Once deciles saturate at 255 they coincide, and that level takes the flat top value
      // instead of b[k]. The check also relies on the second decile being at least 4, as it is for
      // these brightness ranges; otherwise the dark-end step would rewrite the lowest decile
      // levels.
      if (a[k] < a[k + 1]) {
        EXPECT_EQ(t[a[k]], b[k]) << "round " << round << " decile " << k;
      }
    }
    for (int x = a[10]; x < 256; ++x) EXPECT_EQ(t[x], b[10]) << "round " << round << " level " << x;
  }
}

TEST(MatchTable, EqualHistogramsGiveTheIdentityOnTheirLevels) {
  std::vector<uint8_t> px;
  // Five pixels on each of 200 levels put the deciles at 39, 59, up to 219. Both sides agree, so
  // neither end is extrapolated and each segment has slope 1. Above 219 the table stays flat,
  // which is why the check stops there.
  for (int v = 20; v < 220; ++v)
    for (int k = 0; k < 5; ++k) px.push_back((uint8_t)v);
  const Hist h = Of(px);
  MUInt8 t[256];
  ASSERT_EQ(OKELVORY_GetMatchTableY(t, h.data(), h.data(), (MInt32)px.size(), 0), MOK);
  for (int v = 20; v < 220; ++v) EXPECT_EQ(t[v], v);
}

TEST(MatchTable, DegenerateHistogramsDivideNothingByZero) {
  struct Case {
    const char* name;
    int cur, ref;  // every pixel at one level; -1 for an empty histogram
  } cases[] = {{"constant", 100, 100}, {"black", 0, 0},     {"white", 255, 255}, {"black on white", 0, 255},
               {"white on black", 255, 0}, {"dark end", 2, 200}, {"empty", -1, -1}};
  for (const Case& c : cases) {
    Hist hc{}, hr{};
    // The empty case passes a total of 0, so every target is 0 and the deciles fall on 0, 0, 1, 2,
    // up to 9.
    const int n = c.cur < 0 ? 0 : 1000;
    if (c.cur >= 0) hc[c.cur] = n;
    if (c.ref >= 0) hr[c.ref] = n;
    ExpectTable(hc, hr, n, c.name);
  }
  // A dark frame whose first levels crowd below 4, with an empty segment next.
  Hist hc{}, hr{};
  // The current deciles are 0, 0, 1, 2, 3, 4, up to 9, so j becomes 5 with b[5] = 54. The slope is
  // 67 / 2, which sends level 3 to 54 - 33 = 21 and clamps levels 0 to 2 to 0.
  hc[0] = 300;
  hc[1] = 300;
  hc[3] = 400;
  hr[50] = 500;
  hr[120] = 500;
  ExpectTable(hc, hr, 1000, "crowded dark levels");
}

TEST(MatchTable, ModeTwoLiftsTheTopLevel) {
  Hist hc{}, hr{};
  // Nine tenths of the frame at 254: its ninth decile lies above 253.
  for (int v = 0; v < 50; ++v) hc[v] = 2;
  hc[254] = 1024 - 100;
  for (int v = 0; v < 232; ++v) hr[v] = 4;
  // The 232 levels hold 928 pixels and level 240 the other 96. The ninth target is 921, first
  // reached at level 230 (231 * 4 = 924), and the tenth decile is 240.
  hr[240] += 1024 - 4 * 232;
  MUInt8 t0[256], t2[256];
  ASSERT_EQ(OKELVORY_GetMatchTableY(t0, hc.data(), hr.data(), 1024, 0), MOK);
  ASSERT_EQ(OKELVORY_GetMatchTableY(t2, hc.data(), hr.data(), 1024, 2), MOK);
  EXPECT_EQ(t0[255], 240);
  EXPECT_EQ(t2[255], 231);  // the reference's ninth decile (230) plus one
  EXPECT_EQ(OKELVORY_GetMatchTableY(nullptr, hc.data(), hr.data(), 1024, 0), MERR_INVALID_PARAM);
}

TEST(MatchTable, HistogramReadsTheRowsAtTheirPitch) {
  // The 9s are row padding; counting any of them would show up in h[9]. A width of 5 is refused
  // below because it exceeds the pitch of 4.
  std::vector<uint8_t> plane = {1, 2, 9, 9, 2, 2, 9, 9};  // 2 x 2 at pitch 4
  MInt32 h[256];
  ASSERT_EQ(OKELVORY_GetHist(h, plane.data(), 2, 2, 4), MOK);
  EXPECT_EQ(h[1], 1);
  EXPECT_EQ(h[2], 3);
  EXPECT_EQ(h[9], 0);
  EXPECT_EQ(OKELVORY_GetHist(h, plane.data(), 5, 2, 4), MERR_INVALID_PARAM);
}

TEST(MatchTable, FromWorkingImagesAndWithoutMemory) {
  OSVL_OFFSCREEN *a = nullptr, *b = nullptr;
  ASSERT_EQ(OKELVORYCreateImage_OOD(&a, 16, 8, 0x604, nullptr), MOK);
  ASSERT_EQ(OKELVORYCreateImage_OOD(&b, 16, 8, 0x604, nullptr), MOK);
  Hist ha{}, hb{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      a->plane[0][y * a->pitch[0] + x] = (uint8_t)(10 * x + y);
      b->plane[0][y * b->pitch[0] + x] = (uint8_t)(5 * x + 2 * y + 30);
      ++ha[10 * x + y];
      ++hb[5 * x + 2 * y + 30];
    }
  MUInt8 t[256];
  ASSERT_EQ(OKELVORY_GetMatchTable(nullptr, a, b, t), MOK);
  // The histograms are swapped against the call: the first image is the reference and the second
  // is the frame the table is for. 128 is the 16 x 8 pixel count.
  const auto want = RefTable(hb, ha, 128);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(t[x], want[x]) << x;
  // Set only after both images exist, so the failure hits the table call. EXPECT lets the test go
  // on after a mismatch, so the failure setting is always switched off again.
  MMemSetFailAfter(0, 0);
  EXPECT_EQ(OKELVORY_GetMatchTable(nullptr, a, b, t), MERR_NO_MEMORY);
  MMemSetFailAfter(-1, 0);
  OKELVORYFreeImage_OOD(&a, nullptr);
  OKELVORYFreeImage_OOD(&b, nullptr);
}

// Crop bounds of one warped frame in a 640 x 480 picture.
struct CropEngine {
  CropEngine() {
    e = box.e;
    e->nWidth = 640;
    e->nHeight = 480;
    e->nImgNum = 2;
    EXPECT_EQ(OKELVORY_CreateBlockOffset(e->hMemMgr, &rec, 5, 4), MOK);
    // Slot 0 stays null, so frame 0 has no offset record. The engine only borrows this array.
    recs[1] = rec;
    e->ppBlockOffset = recs;
  }
  // Runs before the box member is destroyed, so the memory manager still exists for the free, and
  // the engine no longer points at this object's array when it is torn down.
  ~CropEngine() {
    OKELVORY_FreeBlockOffset(&rec, e->hMemMgr);
    e->ppBlockOffset = nullptr;
  }
  EngineBox box;
  OKELVORY_ENGINE* e;
  OKELVORY_BLOCKOFFSET* rec = nullptr;
  OKELVORY_BLOCKOFFSET* recs[2] = {nullptr, nullptr};
};

TEST(CropSize, NarrowsOnlyTheSidesTheBlendReachesPast) {
  CropEngine c;
  c.rec->lGlobalX = 7;
  c.rec->lGlobalY = -5;
  // Grid values carry 8 fractional bits, so 12 << 8 is 12 pixels. The negative ones are written as
  // products because shifting a negative value left is undefined before C++20.
  c.rec->lShift = 8;
  const MInt32 cols = c.rec->lCols, rows = c.rec->lRows;
  c.rec->pGridX[0 * cols] = 12 << 8;                 // row 0's first node: left bound 7 + 12
  c.rec->pGridX[1 * cols + cols - 1] = -(30 * 256);  // row 1's last node: right bound 640 + 7 - 30
  c.rec->pGridY[2] = -(9 * 256);                     // column 2 in the first row: stays at top 0
  c.rec->pGridY[(rows - 1) * cols + 3] = -(20 * 256);  // column 3 in the last row: bottom 480 - 5 - 20
  ASSERT_EQ(OKELVOR_CropSizeInit(c.e), MOK);
  // This rectangle lies within the bounds 19, 617 and 455, so the crop stays the whole picture.
  const MRECT inside = {40, 40, 500, 400};
  ASSERT_EQ(OKELVOR_GetCropSize(c.e, 1, &inside), MOK);
  EXPECT_EQ(c.e->rcCrop.left, 0);
  EXPECT_EQ(c.e->rcCrop.right, 640);
  const MRECT all = {0, 0, 640, 480};
  ASSERT_EQ(OKELVOR_GetCropSize(c.e, 1, &all), MOK);
  // Bounds are rounded inward to even numbers: left 19 goes up to 20, right 617 down to 616 and
  // bottom 455 down to 454.
  EXPECT_EQ(c.e->rcCrop.left, (19 + 1) & ~1);
  EXPECT_EQ(c.e->rcCrop.top, 0);
  EXPECT_EQ(c.e->rcCrop.right, 616 & ~1);
  EXPECT_EQ(c.e->rcCrop.bottom, 454 & ~1);
  EXPECT_EQ(OKELVOR_GetCropSize(c.e, 0, &all), OKELVORY_ERR_NO_REF_FACE);  // no record for frame 0
  EXPECT_EQ(OKELVOR_GetCropSize(c.e, 2, &all), OKELVORY_ERR_NO_REF_FACE);
}

TEST(CropSize, ZeroByCropBlanksTheLumaOutsideOnly) {
  EngineBox box;
  // Right and bottom are exclusive: columns 2 to 5 of rows 1 and 2 keep their luma.
  box.e->rcCrop = {2, 1, 6, 3};
  OSVL_OFFSCREEN* im = nullptr;
  ASSERT_EQ(OKELVORYCreateImage_OOD(&im, 8, 4, 0x801, nullptr), MOK);
  for (int y = 0; y < 4; ++y) MMemSet(im->plane[0] + y * im->pitch[0], 50, 8);
  for (int y = 0; y < 2; ++y) MMemSet(im->plane[1] + y * im->pitch[1], 90, 8);
  ASSERT_EQ(OKELVORY_SetZeroByCrop(box.e, im), MOK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(im->plane[0][y * im->pitch[0] + x], (x >= 2 && x < 6 && y >= 1 && y < 3) ? 50 : 0) << x << "," << y;
  EXPECT_EQ(im->plane[1][0], 90);
  MUInt8 table[256];
  for (int v = 0; v < 256; ++v) table[v] = (MUInt8)(255 - v);
  ASSERT_EQ(OKELVORY_LumImageByTable(im, table), MOK);
  // The table covers the whole picture, not just the crop: the kept 50 becomes 205, and the
  // blanked corner goes from 0 to 255.
  EXPECT_EQ(im->plane[0][1 * im->pitch[0] + 2], 205);
  EXPECT_EQ(im->plane[0][0], 255);
  EXPECT_EQ(OKELVORY_LumImageByTable(im, nullptr), MERR_INVALID_PARAM);
  OKELVORYFreeImage_OOD(&im, nullptr);
}

}  // namespace
