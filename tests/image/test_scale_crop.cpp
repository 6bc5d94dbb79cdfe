// Scale-and-crop: crop rounding, kernel choice, destination and window
// placement, argument checks and allocation failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"

namespace {

// Checks ORW_ScaleCropImage and its window form OKELVORY_ScaleCropImage against the resample
// kernels themselves. A test builds a random source, calls the function under test, then runs the
// kernel it expects directly on a hand-computed crop and compares the planes byte for byte. What
// is tested is therefore the choice of kernel, the crop and the placement, not the kernels'
// arithmetic. Sentinel-filled destinations show bytes that were written where nothing should be.
// The allocation tests share the allocator's global failure setting, which has to be switched off
// again before other code allocates.
typedef void (*Member)(const OSVL_OFFSCREEN*, const OSVL_OFFSCREEN*, const MRECT*);

// A source frame in one of the four accepted formats, exact-size planes.
struct Frame {
  // Owns the pixel memory; rec.plane points into these vectors, so a copied Frame would still
  // refer to the planes of the one it was copied from.
  std::vector<MUInt8> plane[3];
  OSVL_OFFSCREEN rec;
  // Fills the planes from a seeded generator, so a case sees the same pixels on each run. Pitches
  // are rounded up to a multiple of 4: width 101 gives a luma pitch of 104 and, for separate
  // chroma planes, (50 + 3) & ~3 = 52. The interleaved formats 0x801 and 0x802 use the luma pitch
  // for plane 1 and leave plane 2 null with pitch 0.
  Frame(MUInt32 format, int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::memset(&rec, 0, sizeof(rec));
    rec.format = format;
    rec.width = w;
    rec.height = h;
    const bool interleaved = format == 0x801 || format == 0x802;
    // Only 0x603 has a chroma row for each luma row. The others have h / 2 rounded down, so a
    // height of 67 gives 33 chroma rows and the last luma row has none of its own.
    const int crows = format == 0x603 ? h : h / 2;
    rec.pitch[0] = (w + 3) & ~3;
    rec.pitch[1] = interleaved ? rec.pitch[0] : ((w / 2 + 3) & ~3);
    rec.pitch[2] = interleaved ? 0 : rec.pitch[1];
    plane[0].resize((size_t)rec.pitch[0] * h);
    plane[1].resize((size_t)rec.pitch[1] * crows);
    if (!interleaved) plane[2].resize((size_t)rec.pitch[2] * crows);
    for (int p = 0; p < 3; ++p) {
      for (auto& b : plane[p]) b = (MUInt8)(rng() & 0xFF);
      rec.plane[p] = plane[p].empty() ? nullptr : plane[p].data();
    }
  }
};

// A 0x604 image filled with a sentinel.
struct Work {
  std::vector<MUInt8> plane[3];
  OSVL_OFFSCREEN rec;
  // All three planes have the full w x h size, and each can get its own padding so that a mixed-up
  // pitch shows. One byte is added after the last row; it holds the sentinel too, so Untouched
  // also notices a write just past the end.
  Work(int w, int h, int pad0 = 0, int pad1 = 0, int pad2 = 0) {
    std::memset(&rec, 0, sizeof(rec));
    rec.format = 0x604;
    rec.width = w;
    rec.height = h;
    const int pads[3] = {pad0, pad1, pad2};
    for (int p = 0; p < 3; ++p) {
      rec.pitch[p] = w + pads[p];
      plane[p].assign((size_t)rec.pitch[p] * h + 1, 0x5A);
      rec.plane[p] = plane[p].data();
    }
  }
  // Looks at the whole of each vector, row padding and the extra end byte included, not just the w
  // x h pixels.
  bool Untouched() const {
    for (const auto& p : plane)
      for (MUInt8 b : p)
        if (b != 0x5A) return false;
    return true;
  }
};

// The reference kernel for a format and factor. n must be 1 to 8, as it indexes the tables at n -
// 1 without a check. Any format other than 0x601, 0x603 and 0x801 gets the 0x802 table.
Member KernelFor(MUInt32 format, int n) {
  static const Member k420[8] = {ResampleImage1_YCBCR420_P, ResampleImage2_YCBCR420_P,
                                 ResampleImage3_YCBCR420_P, ResampleImage4_YCBCR420_P,
                                 ResampleImage5_YCBCR420_P, ResampleImage6_YCBCR420_P,
                                 ResampleImage7_YCBCR420_P, ResampleImage8_YCBCR420_P};
  static const Member k422[8] = {ResampleImage1_YCBCR422_P, ResampleImage2_YCBCR422_P,
                                 ResampleImage3_YCBCR422_P, ResampleImage4_YCBCR422_P,
                                 ResampleImage5_YCBCR422_P, ResampleImage6_YCBCR422_P,
                                 ResampleImage7_YCBCR422_P, ResampleImage8_YCBCR422_P};
  static const Member kUV[8] = {ResampleImage1_YCBCR420_YPUV, ResampleImage2_YCBCR420_YPUV,
                                ResampleImage3_YCBCR420_YPUV, ResampleImage4_YCBCR420_YPUV,
                                ResampleImage5_YCBCR420_YPUV, ResampleImage6_YCBCR420_YPUV,
                                ResampleImage7_YCBCR420_YPUV, ResampleImage8_YCBCR420_YPUV};
  static const Member kVU[8] = {ResampleImage1_YCBCR420_YPVU, ResampleImage2_YCBCR420_YPVU,
                                ResampleImage3_YCBCR420_YPVU, ResampleImage4_YCBCR420_YPVU,
                                ResampleImage5_YCBCR420_YPVU, ResampleImage6_YCBCR420_YPVU,
                                ResampleImage7_YCBCR420_YPVU, ResampleImage8_YCBCR420_YPVU};
  switch (format) {
    case 0x601: return k420[n - 1];
    case 0x603: return k422[n - 1];
    case 0x801: return kUV[n - 1];
    default: return kVU[n - 1];
  }
}

// Plane p of `a` (w x h at its pitches) equals rows of `b` at (x, y).
void ExpectSamePlanes(const OSVL_OFFSCREEN& a, const OSVL_OFFSCREEN& b, int x, int y, int w,
                      int h) {
  // The same w and h serve all three planes because 0x604 chroma is as large as luma. The offset
  // x, y applies to b only. A failed ASSERT leaves just this helper, so the calling test goes on
  // to its own clean-up.
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < h; ++r)
      ASSERT_EQ(0, std::memcmp(a.plane[p] + (size_t)r * a.pitch[p],
                               b.plane[p] + (size_t)(r + y) * b.pitch[p] + x, (size_t)w))
          << "plane " << p << " row " << r;
}

// Frees through the null handle, so it suits only planes that were allocated with a null handle;
// the arena test frees its planes through its own handle instead.
void FreePlanes(OSVL_OFFSCREEN* d) {
  for (int p = 0; p < 3; ++p) {
    MMemFree(nullptr, d->plane[p]);
    d->plane[p] = nullptr;
  }
}

// ---- Crop rounding and kernel choice ----------------------------------------

struct DispatchCase {
  MUInt32 format;
  int factor;
};

class ScaleCropDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(ScaleCropDispatch, RunsTheKernelOfFormatAndFactorOnTheRoundedCrop) {
  const DispatchCase c = GetParam();
  Frame f(c.format, 101, 67, 40u + (uint32_t)c.factor);
  const MRECT rect = {3, 5, 97, 63};  // 95 x 59 inclusive
  const int n = c.factor;
  // The crop shrinks to whole multiples of 2n, which keeps the output sides even. For n = 4, 95
  // becomes 8 * 11 = 88 and 59 becomes 8 * 7 = 56, so the output is 22 x 14.
  const int W = 2 * n * (95 / (2 * n)), H = 2 * n * (59 / (2 * n));
  OSVL_OFFSCREEN out = {};
  // The last argument 1 asks the function to allocate the planes and fill in the zeroed record;
  // the pitch is then exactly the output width.
  ASSERT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &out, &rect, n, 1), MOK);
  EXPECT_EQ(out.format, 0x604u);
  EXPECT_EQ(out.width, W / n);
  EXPECT_EQ(out.height, H / n);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(out.pitch[p], W / n);

  Work expect(W / n, H / n);
  // Rectangles are inclusive, hence the - 1: the top-left corner stays where the caller put it and
  // only the right and bottom edges move in.
  const MRECT crop = {3, 5, 3 + W - 1, 5 + H - 1};
  KernelFor(c.format, n)(&f.rec, &expect.rec, &crop);
  ExpectSamePlanes(out, expect.rec, 0, 0, W / n, H / n);
  FreePlanes(&out);
}

std::vector<DispatchCase> AllDispatch() {
  std::vector<DispatchCase> v;
  for (MUInt32 fmt : {0x601u, 0x603u, 0x801u, 0x802u})
    for (int n = 1; n <= 8; ++n) v.push_back({fmt, n});
  return v;
}
INSTANTIATE_TEST_SUITE_P(FormatsAndFactors, ScaleCropDispatch, ::testing::ValuesIn(AllDispatch()),
                         [](const ::testing::TestParamInfo<DispatchCase>& i) {
                           // The name may hold only letters, digits and underscores and must be
                           // unique within the suite, for example fmt601_n4.
                           char b[32];
                           std::snprintf(b, sizeof b, "fmt%x_n%d", i.param.format, i.param.factor);
                           return std::string(b);
                         });

TEST(ScaleCrop, WholeImage998x750AtFactor4) {
  // A null rectangle means the whole image. With blocks of 2 * 4 = 8, 998 is cut to 992 and 750 to
  // 744, which gives 248 x 186 and a crop ending at 991, 743.
  Frame f(0x601, 998, 750, 1);
  OSVL_OFFSCREEN out = {};
  ASSERT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &out, nullptr, 4, 1), MOK);
  EXPECT_EQ(out.width, 248);
  EXPECT_EQ(out.height, 186);
  Work expect(248, 186);
  const MRECT crop = {0, 0, 991, 743};
  ResampleImage4_YCBCR420_P(&f.rec, &expect.rec, &crop);
  ExpectSamePlanes(out, expect.rec, 0, 0, 248, 186);
  FreePlanes(&out);
}

TEST(ScaleCrop, RectangleRoundedToWholeBlockPairs) {
  Frame f(0x801, 40, 40, 2);
  // 16 columns by 10 rows. Factor 2 needs multiples of 4, so the width stays and the height drops
  // to 8: the crop ends at row 20 + 8 - 1 = 27 and the output is 8 x 4.
  const MRECT rect = {10, 20, 25, 29};
  const MRECT before = rect;
  Work out(8, 4);
  ASSERT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &out.rec, &rect, 2, 0), MOK);
  EXPECT_EQ(0, std::memcmp(&rect, &before, sizeof rect));  // caller's rectangle kept
  Work expect(8, 4);
  const MRECT crop = {10, 20, 25, 27};
  ResampleImage2_YCBCR420_YPUV(&f.rec, &expect.rec, &crop);
  ExpectSamePlanes(out.rec, expect.rec, 0, 0, 8, 4);
}

TEST(ScaleCrop, NarrowRectangleGivesEmptyOutput) {
  Frame f(0x601, 40, 40, 3);
  // The two sides are rounded on their own: 7 columns give 0, while 31 rows give 24 and so an
  // output height of 6. An empty output is a success, not an error.
  const MRECT rect = {0, 0, 6, 30};  // 7 columns < 2N = 8
  OSVL_OFFSCREEN out = {};
  ASSERT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &out, &rect, 4, 1), MOK);
  EXPECT_EQ(out.width, 0);
  EXPECT_EQ(out.height, 6);
  for (int p = 0; p < 3; ++p) EXPECT_NE(out.plane[p], nullptr);  // 0-byte blocks
  FreePlanes(&out);
  Work w(4, 8);
  ASSERT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &w.rec, &rect, 4, 0), MOK);
  EXPECT_TRUE(w.Untouched());
}

TEST(ScaleCrop, DestinationWiderThanOutputKeepsRowsAtPitch) {
  Frame f(0x601, 64, 32, 4);
  // The pitches become 43, 40 and 49, so using one plane's pitch, or the output width 32, for
  // another plane would put rows in the wrong place.
  Work out(40, 20, 3, 0, 9);
  ASSERT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &out.rec, nullptr, 2, 0), MOK);
  Work expect(32, 16);
  const MRECT crop = {0, 0, 63, 31};
  ResampleImage2_YCBCR420_P(&f.rec, &expect.rec, &crop);
  ExpectSamePlanes(expect.rec, out.rec, 0, 0, 32, 16);
  // Columns 32.. of each row and rows 16.. stay as they were.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 20; ++y)
      for (int x = (y < 16 ? 32 : 0); x < out.rec.pitch[p]; ++x)
        ASSERT_EQ(out.plane[p][(size_t)y * out.rec.pitch[p] + x], 0x5A);
}

// ---- Refusals ------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  MUInt32 format;
  int factor;
  MRECT rect;
  // When false, the call gets a null rectangle and rect is ignored.
  bool useRect;
  MRESULT expect;
};

class ScaleCropRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ScaleCropRefusal, ReturnsCodeAndTouchesNothing) {
  const RefusalCase c = GetParam();
  // Formats 0x604 and 0x701 are not ones Frame lays out, so the planes are built as 0x601 and only
  // the format field is changed afterwards. The record is otherwise consistent, which leaves the
  // format as the reason for the refusal.
  Frame f(c.format == 0x604 || c.format == 0x701 ? 0x601 : c.format, 40, 30, 5);
  f.rec.format = c.format;
  // As large as the source, so a destination that is too small can't be what causes the refusal.
  Work w(40, 30);
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &w.rec, c.useRect ? &c.rect : nullptr, c.factor, 0),
            c.expect);
  EXPECT_TRUE(w.Untouched());
  // With the allocate flag nothing is taken and the record stays as it was.
  OSVL_OFFSCREEN out = {};
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &out, c.useRect ? &c.rect : nullptr, c.factor, 1),
            c.expect);
  const OSVL_OFFSCREEN zero = {};
  EXPECT_EQ(0, std::memcmp(&out, &zero, sizeof out));
}

// Factors below 1 are invalid, whereas 9 and 14 are merely unsupported, and the two give different
// codes. The source is 40 x 30 and the edges are inclusive, so right = 40 and bottom = 30 are each
// one past the last valid index.
const RefusalCase kRefusals[] = {
    {"factor0", 0x601, 0, {}, false, MERR_INVALID_PARAM},
    {"factorNegative", 0x601, -3, {}, false, MERR_INVALID_PARAM},
    {"factor9Unsupported", 0x601, 9, {}, false, MERR_UNSUPPORTED},
    {"factor14Unsupported", 0x802, 14, {}, false, MERR_UNSUPPORTED},
    {"format604Unsupported", 0x604, 2, {}, false, MERR_UNSUPPORTED},
    {"format701Unsupported", 0x701, 2, {}, false, MERR_UNSUPPORTED},
    {"rectRightOutside", 0x601, 2, {0, 0, 40, 10}, true, MERR_INVALID_PARAM},
    {"rectBottomOutside", 0x603, 2, {0, 0, 10, 30}, true, MERR_INVALID_PARAM},
    {"rectNegativeLeft", 0x801, 1, {-1, 0, 10, 10}, true, MERR_INVALID_PARAM},
    {"rectInverted", 0x802, 1, {10, 0, 5, 10}, true, MERR_INVALID_PARAM},
};
INSTANTIATE_TEST_SUITE_P(Cases, ScaleCropRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(ScaleCrop, NullAndInconsistentRecordsGiveInvalidParam) {
  Frame f(0x601, 40, 30, 6);
  // Exactly the output size for 40 x 30 at factor 2: 30 is cut to 28, giving 20 x 14. Each call
  // below then has a single thing wrong with it, and bad is reset from f.rec before each new
  // fault.
  Work w(20, 14);
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, nullptr, &w.rec, nullptr, 2, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, nullptr, nullptr, 2, 0), MERR_INVALID_PARAM);
  OSVL_OFFSCREEN bad = f.rec;
  bad.plane[2] = nullptr;
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &bad, &w.rec, nullptr, 2, 0), MERR_INVALID_PARAM);
  bad = f.rec;
  bad.pitch[0] = 39;
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &bad, &w.rec, nullptr, 2, 0), MERR_INVALID_PARAM);
  bad = f.rec;
  bad.width = 0;
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &bad, &w.rec, nullptr, 2, 0), MERR_INVALID_PARAM);
  // Destination: not 0x604, a missing plane, smaller than the output.
  Work d = w;
  // Copying a Work copies its raw plane pointers, which still lead into w, so they are set to the
  // copy's own vectors.
  d.rec.plane[0] = d.plane[0].data();
  d.rec.plane[1] = d.plane[1].data();
  d.rec.plane[2] = d.plane[2].data();
  d.rec.format = 0x601;
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &d.rec, nullptr, 2, 0), MERR_INVALID_PARAM);
  d.rec.format = 0x604;
  d.rec.plane[1] = nullptr;
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &d.rec, nullptr, 2, 0), MERR_INVALID_PARAM);
  // 15 rows would be enough for the 14 needed; only the width, 18 against 20, is too small.
  Work small(18, 15);
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &small.rec, nullptr, 2, 0), MERR_INVALID_PARAM);
  EXPECT_TRUE(small.Untouched());
  EXPECT_TRUE(w.Untouched());
}

TEST(ScaleCrop, OddHeightSourceWithoutChromaForTheLastRowIsRefused) {
  // 20 x 13 in 4:2:0 has 6 chroma rows.  From t = 1, factor 3 reads chroma
  // row (1 + 9 + 2) / 2 = 6 for its last output row: refused.  Factor 4 on
  // the same rectangle stops at chroma row 3.
  Frame f(0x601, 20, 13, 7);
  // 12 x 12 inclusive. Factor 3 keeps all of it and gives 4 x 4; factor 4 cuts it to 8 x 8, rows 1
  // to 8, and gives 2 x 2. The sentinel check has to come before the second call, which does
  // write.
  const MRECT rect = {0, 1, 11, 12};
  Work w(8, 8);
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &w.rec, &rect, 3, 0), MERR_INVALID_PARAM);
  EXPECT_TRUE(w.Untouched());
  EXPECT_EQ(ORW_ScaleCropImage(nullptr, &f.rec, &w.rec, &rect, 4, 0), MOK);
}

// ---- Allocation failures ----------------------------------------------------------

bool FaultInjectionWorks() {
  // Asks for the very next allocation to fail. If the allocator ignores the setting, p is a real
  // block, which is freed once injection is off again.
  MMemSetFailAfter(0, 0);
  void* p = MMemAlloc(nullptr, 16);
  MMemSetFailAfter(-1, 0);
  if (p) MMemFree(nullptr, p);
  return p == nullptr;
}

TEST(ScaleCrop, PlaneAllocationFailureReturnsNoMemoryAndKeepsNothing) {
  if (!FaultInjectionWorks()) GTEST_SKIP() << "allocator without fault injection";
  static MUInt8 arena[1 << 16];
  MHandle h = MMemMgrCreate(arena, sizeof arena);
  ASSERT_NE(h, nullptr);
  Frame f(0x601, 64, 48, 8);
  // Taken as a baseline, so the leak checks don't depend on what a fresh manager reports as used.
  const MUInt32 used = MMemMgrGetUsed(h);
  // One allocation per plane. With failAt = 2 the first two planes succeed and the third fails, so
  // both earlier blocks must be given back and the record left all zero.
  for (int failAt = 0; failAt < 3; ++failAt) {
    for (MBool persistent : {0, 1}) {
      OSVL_OFFSCREEN out = {};
      MMemSetFailAfter(failAt, persistent);
      const MRESULT res = ORW_ScaleCropImage(h, &f.rec, &out, nullptr, 2, 1);
      // Switched off before the checks, so nothing they do can hit the injected failure.
      MMemSetFailAfter(-1, 0);
      EXPECT_EQ(res, MERR_NO_MEMORY) << failAt;
      const OSVL_OFFSCREEN zero = {};
      EXPECT_EQ(0, std::memcmp(&out, &zero, sizeof out));
      EXPECT_EQ(MMemMgrGetUsed(h), used) << "leak at failure " << failAt;
    }
  }
  OSVL_OFFSCREEN out = {};
  // The same arena must still serve a full request after six failed ones.
  ASSERT_EQ(ORW_ScaleCropImage(h, &f.rec, &out, nullptr, 2, 1), MOK);
  for (int p = 0; p < 3; ++p) MMemFree(h, out.plane[p]);
  EXPECT_EQ(MMemMgrGetUsed(h), used);
  MMemMgrDestroy(h);
}

// ---- Window form ------------------------------------------------------------------

TEST(ScaleCropWindow, WindowRoundedToEvenAndOutputPlacedThere) {
  Frame f(0x601, 100, 60, 9);
  const MRECT src = {0, 0, 79, 39};  // factor 2: 40 x 20
  // The window is both input and output: left and top are rounded down to even values and written
  // back, 5 to 4 and 3 to 2, while right and bottom stay as given.
  MRECT window = {5, 3, 45, 23};
  Work dst(64, 32, 0, 4, 12);
  ASSERT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, &dst.rec, &src, &window, 2, 0), MOK);
  EXPECT_EQ(window.left, 4);
  EXPECT_EQ(window.top, 2);
  EXPECT_EQ(window.right, 45);
  EXPECT_EQ(window.bottom, 23);
  Work expect(40, 20);
  ResampleImage2_YCBCR420_P(&f.rec, &expect.rec, &src);
  // The 40 x 20 output starts at the rounded corner and so covers columns 4 to 43 and rows 2 to
  // 21, which are the bounds the loop below leaves out.
  ExpectSamePlanes(expect.rec, dst.rec, 4, 2, 40, 20);
  // Outside the output nothing changed.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < dst.rec.pitch[p]; ++x)
        if (y < 2 || y >= 22 || x < 4 || x >= 44) {
          ASSERT_EQ(dst.plane[p][(size_t)y * dst.rec.pitch[p] + x], 0x5A) << p << " " << x << "," << y;
        }
}

TEST(ScaleCropWindow, WindowWiderThanOutputStillPlacesRowsAtPitch) {
  // The output (8 wide) is narrower than the window (20 wide): its rows go to
  // the window's rows, not shifted by the difference.
  Frame f(0x802, 40, 40, 10);
  const MRECT src = {4, 4, 21, 21};  // 18 x 18 at factor 2 -> 8 x 8 (from 16)
  MRECT window = {2, 2, 22, 22};
  Work dst(32, 32);
  ASSERT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, &dst.rec, &src, &window, 2, 0), MOK);
  Work expect(8, 8);
  const MRECT crop = {4, 4, 19, 19};
  ResampleImage2_YCBCR420_YPVU(&f.rec, &expect.rec, &crop);
  ExpectSamePlanes(expect.rec, dst.rec, 2, 2, 8, 8);
}

TEST(ScaleCropWindow, EmptySourceRectangleWritesNothing) {
  Frame f(0x601, 40, 40, 11);
  Work dst(20, 20);
  // No width, no height, and an inverted rectangle. Here inversion counts as empty and succeeds,
  // unlike in the direct form, which answers MERR_INVALID_PARAM. The window is still rounded, so
  // it is made anew on each pass.
  for (MRECT src : {MRECT{7, 0, 7, 30}, MRECT{0, 9, 30, 9}, MRECT{9, 0, 3, 30}}) {
    MRECT window = {3, 5, 19, 19};
    EXPECT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, &dst.rec, &src, &window, 2, 0), MOK);
    EXPECT_EQ(window.left, 2);
    EXPECT_EQ(window.top, 4);
  }
  EXPECT_TRUE(dst.Untouched());
}

TEST(ScaleCropWindow, AllocateFlagRefused) {
  Frame f(0x601, 40, 40, 12);
  Work dst(20, 20);
  const MRECT src = {0, 0, 39, 39};
  // The odd left edge is what makes the check below meaningful: had the rounding run, it would
  // read 0.
  MRECT window = {1, 1, 21, 21};
  EXPECT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, &dst.rec, &src, &window, 2, 1),
            MERR_INVALID_PARAM);
  EXPECT_EQ(window.left, 1);  // refused before anything is touched
  EXPECT_TRUE(dst.Untouched());
}

TEST(ScaleCropWindow, WindowOrOutputOutsideDestinationRefused) {
  Frame f(0x601, 40, 40, 13);
  const MRECT src = {0, 0, 19, 19};  // factor 2 -> 10 x 10
  Work dst(16, 16);
  // The window's right and bottom are exclusive, unlike the source rectangle's: 16 is allowed in a
  // 16 x 16 image and 17 is not. In the last two cases the output would end at 8 + 10 = 18.
  const MRECT windows[] = {
      {-2, 0, 8, 10},   // left of the image
      {0, 0, 17, 10},   // right edge past the width
      {0, 0, 10, 17},   // bottom edge past the height
      {8, 0, 16, 10},   // window fits, the 10-wide output does not
      {0, 8, 10, 16},   // nor 10 rows from row 8
  };
  // Each window is copied because the call takes a pointer it may write through.
  for (MRECT w : windows) {
    EXPECT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, &dst.rec, &src, &w, 2, 0),
              MERR_INVALID_PARAM)
        << w.left << "," << w.top << "," << w.right << "," << w.bottom;
  }
  EXPECT_TRUE(dst.Untouched());
  // A window that fits the 10 x 10 output, so each call below is refused for its one bad argument.
  // Factors 9 and 0 give the same two codes as in the direct form.
  MRECT w = {0, 0, 10, 10};
  EXPECT_EQ(OKELVORY_ScaleCropImage(nullptr, nullptr, &dst.rec, &src, &w, 2, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, nullptr, &src, &w, 2, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, &dst.rec, nullptr, &w, 2, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, &dst.rec, &src, nullptr, 2, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, &dst.rec, &src, &w, 9, 0), MERR_UNSUPPORTED);
  EXPECT_EQ(OKELVORY_ScaleCropImage(nullptr, &f.rec, &dst.rec, &src, &w, 0, 0), MERR_INVALID_PARAM);
  EXPECT_TRUE(dst.Untouched());
}

}  // namespace
