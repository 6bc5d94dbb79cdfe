// Warp line samplers, band warp, crop and the whole-image warps.
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

#include "test_warp_util.h"
#include "okelvory_image.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using kvt::FloorShift;
using kvt::Image;
using kvt::Mesh;

namespace {

// The supported formats of the band warp. 0x604 is left out on purpose: the band warp answers it
// with MOK and no output, and the working-scale tests below use it instead.
const MUInt32 kFormats[] = {0x801, 0x802, 0x601, 0x603};

// Sorts a format by the chroma layout the tests compute with: 0 is one plane of interleaved pairs
// at half height, 1 is two planes at half height, 2 is two planes at full height. Any value other
// than 0x801, 0x802 and 0x601 ends up as 2, so callers must pass a supported format for the answer
// to mean anything.
int ChromaKindOf(MUInt32 f) { return (f == 0x801 || f == 0x802) ? 0 : (f == 0x601 ? 1 : 2); }

// ---- Luma sampler ---------------------------------------------------------

struct LumaCase {
  const char* name;
  int x0, x1, y;
  int64_t ax, ay, sx, sy;  // in 2^-16 pixel (s = 12)
  int s;
};

class LumaSampler : public ::testing::TestWithParam<LumaCase> {};

// Runs one line through the sampler and compares it with kvt::RefLuma, which is given the same
// start offset, steps and shift but not the valid rectangle. The expected pixels therefore do not
// depend on whether a column or row lies inside that rectangle.
TEST_P(LumaSampler, BitExactAgainstFormula) {
  const LumaCase& c = GetParam();
  // The standard fixes the sequence of mt19937 for a given seed, and the bytes are taken by
  // masking rather than through a distribution, whose results vary between library
  // implementations. A failure thus repeats on every platform.
  std::mt19937 g(7);
  // The pitch is 8 bytes more than the width, so a sampler that stepped by width would read
  // shifted rows and fail the comparison.
  const int w = 300, h = 40, pitch = 308;
  std::vector<MUInt8> plane((size_t)pitch * h);
  for (auto& v : plane) v = (MUInt8)(g() & 0xFF);
  const MRECT valid = {16, 8, 280, 30};
  // Eight bytes beyond the run keep the fill value 0x5A, which the last loop checks to catch a
  // vector or group store that runs past x1. Output index 0 belongs to column x0, not to column 0.
  std::vector<MUInt8> out(c.x1 - c.x0 + 8, 0x5A);
  OKELVORY_BlendingImageGray_Line_256_x(w, h, (MInt32)c.ax, (MInt32)c.ay, (MInt32)c.sx,
                                        (MInt32)c.sy, c.x0, c.y, c.x1, pitch, plane.data(),
                                        out.data(), c.s, &valid);
  int worst = 0;
  for (int x = c.x0; x < c.x1; ++x) {
    const int e = kvt::RefLuma(w, h, c.ax, c.ay, c.sx, c.sy, c.x0, c.y, c.x1, pitch, plane.data(),
                               c.s, x);
    worst = std::max(worst, std::abs(e - out[x - c.x0]));
  }
  EXPECT_EQ(worst, 0) << c.name;
  for (size_t i = c.x1 - c.x0; i < out.size(); ++i) EXPECT_EQ(out[i], 0x5A) << "wrote past x1";
}

// Offsets are subtracted from the output position, so positive ones reach left or up. In
// left_of_frame column 0 maps to about -20.2, and in right_of_frame column 250 maps to about 310,
// past the last column 299. The huge offsets are about 30518 pixels and still fit in a 32-bit
// integer, so they test clamping and not the casts.
INSTANTIATE_TEST_SUITE_P(
    Cases, LumaSampler,
    ::testing::Values(
        LumaCase{"aligned_zero", 0, 64, 10, 0, 0, 0, 0, 12},
        LumaCase{"fraction_const", 4, 100, 12, 5 * 4096 + 1234, -3 * 4096 - 77, 0, 0, 12},
        LumaCase{"head_and_tail", 3, 58, 20, 40000, 9000, 300, -200, 12},
        LumaCase{"even_not_mult4", 130, 383, 15, -70000, 150000, -500, 800, 12},
        LumaCase{"left_of_frame", 0, 40, 10, 20 * 65536 + 12345, 0, 0, 0, 12},
        LumaCase{"right_of_frame", 250, 300, 10, -60 * 65536 - 999, 0, 0, 0, 12},
        LumaCase{"above_and_below", 8, 96, 1, 0, 9 * 65536, 0, -300000, 12},
        LumaCase{"outside_valid_rows", 4, 200, 35, 131072, -65536 * 6, 1000, 0, 12},
        LumaCase{"working_shift8", 1, 77, 9, 3 * 256 + 100, 17, 23, -9, 8},
        LumaCase{"single_pixel", 5, 6, 3, 777, 333, 0, 0, 12},
        LumaCase{"huge_offsets_clamped", 0, 50, 5, 2000000000, -2000000000, 0, 0, 12}),
    [](const ::testing::TestParamInfo<LumaCase>& i) { return std::string(i.param.name); });

TEST(LumaSampler, TinyPlanesRepeatTheirEdges) {
  // With pitch 4 the second row starts at index 4, which makes the 2 x 2 plane 7, 9 over 11, 13.
  // The zeros are padding, so a 0 mixed into an output would show a read beyond the plane's width.
  std::vector<MUInt8> plane = {7, 9, 0, 0, 11, 13, 0, 0}, out(8, 0);
  // A 1 x 1 plane: every output is its pixel, whatever the offset.
  OKELVORY_BlendingImageGray_Line_256_x(1, 1, 12345, -999, 77, 5, 0, 0, 6, 4, plane.data(),
                                        out.data(), 12, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], 7);
  // 2 x 2, zero offset: the plane itself.
  OKELVORY_BlendingImageGray_Line_256_x(2, 2, 0, 0, 0, 0, 0, 1, 2, 4, plane.data(), out.data(), 12,
                                        nullptr);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], 13);
  // A plane of width 0 has no pixel to repeat, so the sampler must return without writing and the
  // fill value 9 has to survive.
  std::vector<MUInt8> untouched(8, 9);
  OKELVORY_BlendingImageGray_Line_256_x(0, 2, 0, 0, 0, 0, 0, 0, 4, 4, plane.data(),
                                        untouched.data(), 12, nullptr);
  for (auto v : untouched) EXPECT_EQ(v, 9);
}

// ---- Chroma samplers ------------------------------------------------------

// Reference chroma run: writes the expected slots into exp (relative to the
// output pointer, index 0 = byte / sample of x0), marks them in written.
void RefChroma(int kind, int w, int h, int64_t ax0, int64_t ay0, int64_t sx, int64_t sy, int x0,
               int y, int x1, int pitch, const MUInt8* plane, int s, const MRECT& valid,
               std::vector<int>* exp) {
  (void)valid;
  // Y counts luma rows, also for the half-height layouts, and is halved later. With h = 31 there
  // are 15 chroma rows and the limit is 2 * 15 - 1 = 29, which halves to row 14, the last one; a
  // limit of 30 would reach row 15.
  const int ymax = kind == 2 ? h - 1 : 2 * (h / 2) - 1;
  // Chroma is sampled at even columns. An odd x0 shares its pair with the column before, so
  // sampling starts one column later and the slot of x0 is filled by repetition below.
  const int xs = (x0 & 1) ? x0 + 1 : x0;
  for (int x = xs; x < x1; x += 2) {
    // The start offset belongs to the first sampled column xs, not to x0. With x0 = 3 the sample
    // at column 4 uses ax0 with no step added, and column 6 adds two steps.
    const int64_t n = x - xs;
    // The limit w - 2 keeps both bytes of an interleaved pair inside the row. For w = 120 the
    // largest X is 118, giving bytes 118 and 119.
    const int X = (int)kvt::Clamp64(x - FloorShift(ax0 + n * sx, s + 4), 0, w - 2);
    const int Y = (int)kvt::Clamp64(y - FloorShift(ay0 + n * sy, s + 4), 0, ymax);
    if (kind == 0) {
      (*exp)[x - x0] = plane[(size_t)(Y >> 1) * pitch + (X & ~1)];
      (*exp)[x - x0 + 1] = plane[(size_t)(Y >> 1) * pitch + (X & ~1) + 1];
    } else {
      const int row = kind == 1 ? (Y >> 1) : Y;
      (*exp)[(x >> 1) - (x0 >> 1)] = plane[(size_t)row * pitch + (X >> 1)];
    }
  }
  // A run such as 3 .. 4 holds no even column, so there is no sample that the edge rules could
  // repeat and the slots stay unmarked.
  if (xs >= x1) return;
  // For pairs, index 0 is the second byte of the pair shared with the column before. The first
  // sampled pair sits at indexes 1 and 2, so index 2 has the matching component. In the planar
  // layouts the first sample is simply the next slot, 1.
  if (x0 & 1) (*exp)[0] = kind == 0 ? (*exp)[2] : (*exp)[1];
  // An odd x1 cuts the last pair in half. For x0 = 0 and x1 = 41, pair byte 41 takes byte 39 while
  // byte 40 stays as sampled; in a planar layout slot 20 takes slot 19, which replaces the sample
  // just computed there. The check on x1 excludes x1 = 1, where no pair lies to the left.
  if ((x1 & 1) && x1 >= 3) {
    if (kind == 0) {
      (*exp)[x1 - x0] = (*exp)[x1 - 2 - x0];
    } else {
      const int last = (x1 >> 1) - (x0 >> 1);
      (*exp)[last] = (*exp)[last - 1];
    }
  }
}

using ChromaParam = std::tuple<int /*kind*/, int /*x0*/, int /*x1*/, int /*y*/>;
class ChromaSampler : public ::testing::TestWithParam<ChromaParam> {};

TEST_P(ChromaSampler, BitExactAgainstFormula) {
  const int kind = std::get<0>(GetParam()), x0 = std::get<1>(GetParam()),
            x1 = std::get<2>(GetParam()), y = std::get<3>(GetParam());
  std::mt19937 g(11 + kind);
  // The odd height gives the half-height layouts 15 chroma rows for 31 luma rows, so the row limit
  // differs from that of the full-height layout.
  const int w = 120, h = 31;
  const int rows = kind == 2 ? h : h / 2, pitch = kind == 0 ? 124 : 64;
  std::vector<MUInt8> plane((size_t)pitch * rows);
  for (auto& v : plane) v = (MUInt8)(g() & 0xFF);
  const MRECT valid = {10, 4, 100, 25};
  for (int trial = 0; trial < 6; ++trial) {
    // g() is unsigned, so the conversion to int64_t has to come before the subtraction or small
    // values would wrap. The ranges are about 15 pixels horizontally and 11 vertically either way,
    // enough to pass the frame's edges from some of the tested runs.
    const int64_t ax = (int64_t)(g() % 2000000) - 1000000, ay = (int64_t)(g() % 1400000) - 700000;
    const int64_t sx = (int64_t)(g() % 4000) - 2000, sy = (int64_t)(g() % 4000) - 2000;
    const int base = 4;  // room before the output pointer for the left-repeat reads
    std::vector<MUInt8> out(200, 0x33);
    // The samplers take a pointer to the slot of x0: byte x0 for interleaved pairs, sample x0 / 2
    // for the planar layouts. With base added, writes or reads a few slots to the left stay inside
    // the buffer.
    MUInt8* o = out.data() + base + (kind == 0 ? x0 : (x0 >> 1));
    switch (kind) {
      case 0:
        OKELVORY_BlendingImageNV12UV_Line_256_x(w, h, (MInt32)ax, (MInt32)ay, (MInt32)sx,
                                                (MInt32)sy, x0, y, x1, pitch, plane.data(), o, 12,
                                                &valid);
        break;
      case 1:
        OKELVORY_BlendingImageI420UV_Line_256_x(w, h, (MInt32)ax, (MInt32)ay, (MInt32)sx,
                                                (MInt32)sy, x0, y, x1, pitch, plane.data(), o, 12,
                                                &valid);
        break;
      default:
        OKELVORY_BlendingImageI422HUV_Line_256_x(w, h, (MInt32)ax, (MInt32)ay, (MInt32)sx,
                                                 (MInt32)sy, x0, y, x1, pitch, plane.data(), o, 12,
                                                 &valid);
        break;
    }
    // Expected slots relative to o (index 0 = the slot of x0).
    std::vector<int> exp(200, -1);
    RefChroma(kind, w, h, ax, ay, sx, sy, x0, y, x1, pitch, plane.data(), 12, valid, &exp);
    // The bound of 156 leaves room for the largest start, 4 + 6 = 10, within the 200 bytes, and
    // still passes the last slot a run can mark, 119. Slots still at -1 have no expected value and
    // are skipped.
    for (int i = 0; i < 200 - base - 40; ++i)
      if (exp[i] >= 0) {
        EXPECT_EQ(o[i], exp[i]) << "kind " << kind << " slot " << i;
      }
  }
}

// The starts 0, 3, 6 and ends 40, 41, 119 combine even and odd at both sides, so each layout meets
// the sampled edges and the repeated ones, on even as well as odd rows.
INSTANTIATE_TEST_SUITE_P(Parities, ChromaSampler,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 3, 6),
                                            ::testing::Values(40, 41, 119), ::testing::Values(2, 20, 29)));

TEST(ChromaSampler, Omf422AlwaysClamped) {
  std::mt19937 g(5);
  const int w = 64, h = 9, pitch = 32;
  std::vector<MUInt8> plane((size_t)pitch * h);
  for (auto& v : plane) v = (MUInt8)(g() & 0xFF);
  // The vertical offset alone moves row 4 down by more than ten rows, past the plane. As sy is 0,
  // every sample must then come from the clamped row.
  const int64_t ax = 123456, ay = -700000, sx = 333, sy = 0;
  std::vector<MUInt8> out(40, 0);
  OMF_BlendingImage422_P_UV_Line_256_x(w, h, (MInt32)ax, (MInt32)ay, (MInt32)sx, (MInt32)sy, 2, 4,
                                       62, pitch, plane.data(), out.data(), 12);
  for (int i = 0, x = 2; x < 62; ++i, x += 2) {
    const int64_t a = ax + 2 * (int64_t)i * sx, b = ay + 2 * (int64_t)i * sy;
    // This sampler cuts the offset to sixteenths first and floors the position afterwards, unlike
    // RefChroma, which floors the offset to whole pixels. For column 2 the offset 123456 becomes
    // 30 sixteenths, and 32 - 30 = 2 floors to column 0; RefChroma's order would give 2 - 1 = 1.
    const int X = (int)kvt::Clamp64(FloorShift(16 * (int64_t)x - FloorShift(a, 12), 4), 0, w - 2);
    // The row limit is h - 2, so the last row is not reached. Here 64 + 171 = 235 sixteenths is
    // row 14, clamped to 7 although the plane has a row 8.
    const int Y = (int)kvt::Clamp64(FloorShift(16 * 4 - FloorShift(b, 12), 4), 0, h - 2);
    EXPECT_EQ(out[i], plane[(size_t)Y * pitch + X / 2]) << i;
  }
}

// ---- Band warp -------------------------------------------------------------

// Expected band row of the full-size warp, from the mesh and the samplers'
// formulas: luma into ey, chroma slots into ec1 / ec2 (row-relative).
void RefWarpRow(const Mesh& m, const Image& f, int y, int x0, int x1, std::vector<int>* ey,
                std::vector<int>* ec1, std::vector<int>* ec2) {
  const int kind = ChromaKindOf(f.im.format);
  const int W = f.im.width, H = f.im.height;
  // An odd width leaves its last column without a chroma pair: for W = 517 chroma stops at column
  // 516 while luma runs on to 517.
  const int chromaEnd = std::min(x1, 2 * (W / 2));
  // Half-height layouts produce chroma on even rows, and not on a last row without a partner. With
  // H = 41, row 40 would need chroma row 20, but the rows end at 19.
  const bool rowChroma = kind == 2 || ((y & 1) == 0 && (y >> 1) < H / 2);
  const MRECT& v = m.rec.rcValid;
  // The row is cut into segments that each belong to one node column: 0 .. 127 to node 0, 128 ..
  // 383 to node 1, and so on. Offset and step are set afresh per segment. The inner borders are
  // even, so an odd chroma edge arises just at the ends of the requested range.
  for (int xs = x0; xs < x1;) {
    const int cx = (xs + 128) >> 8;
    const int xe = std::min(cx * 256 + 128, x1);
    int64_t ax, ay;
    m.AccAt(xs, y, &ax, &ay);
    // Rows are blended between node rows cy and cy + 1 with weight fy out of 256. Row 64 gives cy
    // = 0 and fy = 192, so the mesh needs a node row below the one selected here.
    const int cy = (y + 128) >> 8, fy = (y + 128) - cy * 256;
    const int i = m.Idx(cx, cy), j = m.Idx(cx, cy + 1);
    // Interpolates the step without dividing, which keeps 8 more fraction bits and brings it to
    // the unit of ax. With node steps 10 and 14 and fy = 192 the result is 2560 + 768 = 3328, that
    // is 13 * 256.
    const int64_t sx = (int64_t)m.rec.pGridDX[i] * 256 + fy * ((int64_t)m.rec.pGridDX[j] - m.rec.pGridDX[i]);
    const int64_t sy = (int64_t)m.rec.pGridDY[i] * 256 + fy * ((int64_t)m.rec.pGridDY[j] - m.rec.pGridDY[i]);
    for (int x = xs; x < xe; ++x)
      (*ey)[x] = kvt::RefLuma(W, H, ax, ay, sx, sy, xs, y, xe, f.im.pitch[0], f.im.plane[0], 12, x);
    const int ce = std::min(xe, chromaEnd);
    if (rowChroma && xs < ce) {
      for (int k = 1; k <= (kind == 0 ? 1 : 2); ++k) {
        // RefChroma marks what it writes by replacing -1. Just those slots are copied into the
        // row, so one segment cannot wipe out the result of its neighbour, and the caller can tell
        // which chroma to compare.
        std::vector<int> tmp(W + 8, -1);
        RefChroma(kind, W, H, ax, ay, sx, sy, xs, y, ce, f.im.pitch[k], f.im.plane[k], 12, v, &tmp);
        std::vector<int>* dst = k == 1 ? ec1 : ec2;
        const int off = kind == 0 ? xs : (xs >> 1);
        for (int t = 0; t + off < (int)dst->size() && t < (int)tmp.size(); ++t)
          if (tmp[t] >= 0) (*dst)[t + off] = tmp[t];
      }
    }
    xs = xe;
  }
}

struct WarpCase {
  MUInt32 format;
  int w, h;
};
class BandWarp : public ::testing::TestWithParam<WarpCase> {};

TEST_P(BandWarp, ZeroMeshReproducesFrame) {
  const WarpCase c = GetParam();
  Image f(c.format, c.w, c.h, 4);
  std::mt19937 g(1);
  f.FillRandom(g);
  Mesh m(c.w, c.h);
  Image band(c.format, c.w, 32);
  // Band row 0 holds frame row y0. As y0 is a multiple of 32 it is even, so (y - y0) >> 1 in the
  // band and y >> 1 in the frame name the same chroma row.
  for (int y0 = 0; y0 < c.h; y0 += 32) {
    const int y1 = std::min(y0 + 32, c.h);
    ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, y0, c.w, y1), MOK);
    for (int y = y0; y < y1; ++y)
      ASSERT_EQ(0, std::memcmp(band.Row(0, y - y0), f.Row(0, y), c.w)) << "row " << y;
    const int kind = ChromaKindOf(c.format);
    for (int y = y0; y < y1; ++y) {
      if (kind != 2 && ((y & 1) || (y >> 1) >= c.h / 2)) continue;
      const int br = kind == 2 ? y - y0 : (y - y0) >> 1, fr = kind == 2 ? y : y >> 1;
      for (int k = 1; k < f.PlaneCount(); ++k)
        ASSERT_EQ(0, std::memcmp(band.Row(k, br), f.Row(k, fr), f.RowBytes(k)))
            << "chroma plane " << k << " row " << y;
    }
  }
  EXPECT_TRUE(band.GuardsIntact());
}

TEST_P(BandWarp, MatchesReferenceOnRandomMesh) {
  const WarpCase c = GetParam();
  Image f(c.format, c.w, c.h);
  std::mt19937 g(3);
  f.FillRandom(g);
  Mesh m(c.w, c.h);
  m.Random(17, 9.0);
  // The rectangle lies inside the frame, so pixels on both sides of its border are compared with
  // one formula. For the 9 x 5 frame it comes out as {12, 10, -3, -5}, which is empty.
  m.rec.rcValid = MRECT{12, 10, c.w - 12, c.h - 10};
  // The ranges are the full row, one with the right end pulled in by 3, and one that starts inside
  // a mesh cell and crosses the border at column 384 when the frame is wide enough. For width 9
  // the last two become 6 .. 6 and 130 .. 9 and are skipped.
  const int xs[][2] = {{0, c.w}, {6, c.w - 3}, {130, std::min(c.w, 389)}};
  for (auto& xr : xs) {
    if (xr[1] <= xr[0]) continue;
    for (int y0 = 0; y0 < c.h; y0 += 32) {
      const int y1 = std::min(y0 + 32, c.h);
      Image band(c.format, c.w, 32);
      ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, xr[0], y0, xr[1], y1), MOK);
      int worst = 0;
      for (int y = y0; y < y1; ++y) {
        std::vector<int> ey(c.w + 8, -1), e1(c.w + 8, -1), e2(c.w + 8, -1);
        RefWarpRow(m, f, y, xr[0], xr[1], &ey, &e1, &e2);
        for (int x = xr[0]; x < xr[1]; ++x)
          worst = std::max(worst, std::abs(ey[x] - band.Row(0, y - y0)[x]));
        const int kind = ChromaKindOf(c.format);
        const int br = kind == 2 ? y - y0 : (y - y0) >> 1;
        for (int k = 1; k < f.PlaneCount(); ++k) {
          const std::vector<int>& e = k == 1 ? e1 : e2;
          // RefWarpRow leaves rows and slots without chroma at -1, so on odd rows of the
          // half-height formats nothing is compared here.
          for (int t = 0; t < band.RowBytes(k); ++t)
            if (e[t] >= 0) worst = std::max(worst, std::abs(e[t] - band.Row(k, br)[t]));
        }
      }
      ASSERT_EQ(worst, 0) << "x range " << xr[0] << ".." << xr[1] << " band " << y0;
      EXPECT_TRUE(band.GuardsIntact());
    }
  }
}

TEST_P(BandWarp, IntegerTranslationShiftsExactly) {
  const WarpCase c = GetParam();
  Image f(c.format, c.w, c.h);
  std::mt19937 g(9);
  f.FillRandom(g);
  const int kind = ChromaKindOf(c.format);
  // Even shifts move chroma by whole pairs, so an exact copy can be expected in every layout: a
  // shift of 4 is 2 chroma samples.
  for (int d : {4, -6}) {
    Mesh m(c.w, c.h);
    m.Translate(d, 0);
    Image band(c.format, c.w, 32);
    ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, 0, c.w, std::min(32, c.h)),
              MOK);
    for (int y = 0; y < std::min(32, c.h); ++y) {
      for (int x = 0; x < c.w; ++x) {
        const int sx = x - d;
        // Columns whose source lies outside the frame follow the border rules, which have their
        // own tests below.
        if (sx < 0 || sx > c.w - 1) continue;
        ASSERT_EQ(band.Row(0, y)[x], f.Row(0, y)[sx]) << "luma x " << x << " y " << y;
      }
      if (kind != 2 && (y & 1)) continue;
      const int br = kind == 2 ? y : y >> 1;
      if (kind != 2 && br >= c.h / 2) continue;
      for (int x = 0; x + 1 < c.w; x += 2) {
        const int sx = x - d;
        if (sx < 0 || sx > c.w - 2) continue;
        for (int k = 1; k < f.PlaneCount(); ++k) {
          if (kind == 0) {
            ASSERT_EQ(band.Row(k, br)[x], f.Row(k, br)[sx & ~1]);
            ASSERT_EQ(band.Row(k, br)[x + 1], f.Row(k, br)[(sx & ~1) + 1]);
          } else {
            ASSERT_EQ(band.Row(k, br)[x >> 1], f.Row(k, br)[sx >> 1]);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BandWarp,
                         ::testing::Values(WarpCase{0x801, 600, 70}, WarpCase{0x802, 517, 41},
                                           WarpCase{0x601, 600, 70}, WarpCase{0x601, 333, 37},
                                           WarpCase{0x603, 420, 64}, WarpCase{0x603, 9, 5}),
                         [](const ::testing::TestParamInfo<WarpCase>& i) {
                           // Test names may hold only letters, digits and underscores, so the
                           // format is printed in hex without a prefix, as in f801_600x70.
                           char b[32];
                           std::snprintf(b, sizeof b, "f%x_%dx%d", i.param.format, i.param.w,
                                         i.param.h);
                           return std::string(b);
                         });

TEST(BandWarpEdges, LeftBorderGroupTakesColumns0To3AndSinglesColumn0) {
  Image f(0x601, 64, 8);
  // The largest value is 63 * 3 + 7 = 196, so nothing wraps and every column of a row has its own
  // value. A wrong source column is therefore always visible.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) f.At(0, x, y) = (MUInt8)(x * 3 + y);
  Mesh m(64, 8);
  m.Translate(10, 0);  // samples x - 10: left of the frame for x < 10
  Image band(0x601, 64, 32);
  ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 2, 0, 20, 1), MOK);
  // Columns 2, 3 are single pixels: column 0.  Groups 4..7 and 8..11 take
  // columns 0..3; group 12..15 samples 2..5.
  EXPECT_EQ(band.Row(0, 0)[2], f.At(0, 0, 0));
  EXPECT_EQ(band.Row(0, 0)[3], f.At(0, 0, 0));
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(band.Row(0, 0)[4 + k], f.At(0, k, 0));
    EXPECT_EQ(band.Row(0, 0)[8 + k], f.At(0, k, 0));
    EXPECT_EQ(band.Row(0, 0)[12 + k], f.At(0, 2 + k, 0));
  }
}

TEST(BandWarpEdges, FractionalPositionLeftOfFrameKeepsFraction) {
  Image f(0x603, 64, 8);
  // The product wraps at column 16, but the checked outputs mix columns 0 to 4, where the ramp is
  // exact. Output k is (4 * 16k + 12 * 16(k + 1)) / 16 = 16k + 12.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) f.At(0, x, y) = (MUInt8)(x * 16);
  Mesh m(64, 8);
  // Mesh offsets count 1/256 pixel. The value 5184 equals 324 sixteenths, the number subtracted in
  // the check below.
  m.SetOffsets([](int, int, MInt32* ox, MInt32* oy) {
    *ox = 20 * 256 + 64;  // 20.25 pixels
    *oy = 0;
  });
  Image band(0x603, 64, 32);
  ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, 0, 8, 1), MOK);
  // Position 16x - 324 sixteenths: fraction 12/16, whole column -21, clamped
  // to 0; the group keeps the fraction, so output k mixes columns k, k + 1.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(band.Row(0, 0)[x], 16 * x + 12) << x;
}

TEST(BandWarpEdges, SegmentsFollowTheMeshCells) {
  // Node column 1 (cells of columns 128 .. 383) shifts by 2 pixels, node
  // columns 0 and 2 by none, all with zero steps: columns 0 .. 127 and
  // 384 .. are copied, 128 .. 383 shifted.
  Image f(0x601, 600, 8);
  std::mt19937 g(31);
  f.FillRandom(g);
  Mesh m(600, 8);
  m.SetOffsets([](int c, int, MInt32* ox, MInt32* oy) {
    *ox = c == 1 ? 2 * 256 : 0;
    *oy = 0;
  });
  // With the steps cleared, the offset stays constant within a segment and jumps at its border:
  // column 127 reads 127 while column 128 reads 126. This comes after SetOffsets so that the zeros
  // are what the warp sees.
  for (int i = 0; i < m.Cols() * m.Rows(); ++i) m.rec.pGridDX[i] = 0;
  Image band(0x601, 600, 32);
  ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, 0, 600, 1), MOK);
  for (int x = 0; x < 600; ++x) {
    const int sx = (x >= 128 && x < 384) ? x - 2 : x;
    ASSERT_EQ(band.Row(0, 0)[x], f.Row(0, 0)[sx]) << x;
  }
}

TEST(BandWarpEdges, NullRecordCopiesTheRectangle) {
  for (MUInt32 fmt : kFormats) {
    Image f(fmt, 100, 20);
    std::mt19937 g(fmt);
    f.FillRandom(g);
    Image band(fmt, 100, 32), before(fmt, 100, 32);
    before = band;
    ASSERT_EQ(OKELVORY_rotateBlend_Line(nullptr, &f.im, &band.im, 8, 4, 40, 12), MOK);
    for (int y = 4; y < 12; ++y) {
      EXPECT_EQ(0, std::memcmp(band.Row(0, y - 4) + 8, f.Row(0, y) + 8, 32));
      EXPECT_EQ(band.Row(0, y - 4)[7], before.Row(0, y - 4)[7]);
      EXPECT_EQ(band.Row(0, y - 4)[40], before.Row(0, y - 4)[40]);
    }
    const int kind = ChromaKindOf(fmt);
    // Frame row 4 is chroma row 4 at full height and row 2 at half height. Columns 8 .. 39 are 32
    // bytes of pairs from byte 8, or 16 planar samples from sample 4.
    const int fr = kind == 2 ? 4 : 2;
    if (kind == 0) EXPECT_EQ(0, std::memcmp(band.Row(1, 0) + 8, f.Row(1, fr) + 8, 32));
    else EXPECT_EQ(0, std::memcmp(band.Row(1, 0) + 4, f.Row(1, fr) + 4, 16));
  }
}

TEST(BandWarpEdges, OddRightEdgeRepeatsChromaFromTheLeft) {
  std::mt19937 g(21);
  for (MUInt32 fmt : kFormats) {
    Image f(fmt, 64, 8);
    f.FillRandom(g);
    Mesh m(64, 8);
    Image band(fmt, 64, 32);
    ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, 0, 11, 1), MOK);
    if (ChromaKindOf(fmt) == 0) {
      EXPECT_EQ(band.Row(1, 0)[10], f.Row(1, 0)[10]);  // U of the last pair: sampled
      EXPECT_EQ(band.Row(1, 0)[11], f.Row(1, 0)[9]);   // V repeats the pair before
    } else {
      // In the planar layouts slot 5 is the whole sample of the cut pair, so it is replaced by
      // slot 4 entirely. The interleaved layout above keeps its first component and repeats just
      // the second.
      EXPECT_EQ(band.Row(1, 0)[5], f.Row(1, 0)[4]);
      EXPECT_EQ(band.Row(2, 0)[5], f.Row(2, 0)[4]);
    }
  }
}

// An odd start leaves the V byte of the pair shared with the column before;
// it is filled from the V byte of the first sampled pair, never from a U byte.
TEST(BandWarpEdges, OddLeftEdgeNV12FillsVFromV) {
  Image f(0x801, 64, 8);
  for (int x = 0; x < 64; ++x) {
    // The two components occupy separate ranges, 10 .. 41 and 200 .. 231, so the source of the
    // filled byte can be told from its value. Byte 5 must be 200 + 7 / 2 = 203.
    f.Row(1, 0)[x] = (x & 1) ? (MUInt8)(200 + x / 2) : (MUInt8)(10 + x / 2);  // V high, U low
  }
  Mesh m(64, 8);
  Image band(0x801, 64, 32);
  ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 5, 0, 17, 1), MOK);
  EXPECT_EQ(band.Row(1, 0)[5], f.Row(1, 0)[7]);  // V of pair (6, 7)
  EXPECT_GE(band.Row(1, 0)[5], 200);
  EXPECT_EQ(band.Row(1, 0)[6], f.Row(1, 0)[6]);
}

TEST(BandWarpEdges, UnsupportedFormatLeavesBandAndReturns0) {
  Image f(0x604, 64, 8), band(0x604, 64, 32), before(0x604, 64, 32);
  std::mt19937 g(2);
  f.FillRandom(g);
  Mesh m(64, 8);
  // An unsupported format is no error: the call reports success and must leave the band as it was
  // constructed.
  EXPECT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, 0, 64, 8), MOK);
  EXPECT_TRUE(band.SamePixels(before));
}

TEST(BandWarpEdges, RefusesMeshesItCannotRead) {
  Image f(0x801, 600, 40), band(0x801, 600, 32), before(0x801, 600, 32);
  std::mt19937 g(2);
  f.FillRandom(g);
  struct Bad {
    const char* name;
    void (*spoil)(Mesh*);
  } bads[] = {
      {"grid_cols", [](Mesh* m) { m->rec.lCols -= 1; }},
      {"grid_rows", [](Mesh* m) { m->rec.lRows += 1; }},
      {"grid_shift", [](Mesh* m) { m->rec.lShift = 7; }},
      {"sample_shift", [](Mesh* m) { m->rec.lSampleShift = 11; }},
      {"offset_2p15_pixels", [](Mesh* m) { m->rec.pGridX[3] = 1 << 23; }},
      {"step_past_limit", [](Mesh* m) { m->rec.pGridDY[1] = 1 << 15; }},
      {"null_grid", [](Mesh* m) { m->rec.pGridDX = nullptr; }},
  };
  for (const Bad& b : bads) {
    // Each case spoils a new mesh, so a refusal can have one cause alone. The band is shared
    // instead, which means that a write made before a refusal shows up in the comparison.
    Mesh m(600, 40);
    b.spoil(&m);
    EXPECT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, 0, 600, 32), MERR_INVALID_PARAM)
        << b.name;
    EXPECT_TRUE(band.SamePixels(before)) << b.name;
  }
  Mesh ok(600, 40);
  // At 1/256 pixel per unit, 1 << 23 is 32768 pixels and was refused above; one unit less has to
  // be accepted. The step of that node is cleared, leaving the offset as the value at its limit.
  ok.rec.pGridX[3] = (1 << 23) - 1;
  ok.rec.pGridDX[3] = 0;
  EXPECT_EQ(OKELVORY_rotateBlend_Line(&ok.rec, &f.im, &band.im, 0, 0, 600, 32), MOK);
}

TEST(BandWarpEdges, RefusesBandsThatCannotHoldTheRows) {
  Image f(0x601, 64, 80), band(0x601, 64, 32);
  Mesh m(64, 80);
  // The frame has 80 rows and the mesh fits it, so 33 rows fail just because the band holds 32.
  EXPECT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, 0, 64, 33), MERR_INVALID_PARAM);
  Image other(0x603, 64, 32);
  EXPECT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &other.im, 0, 0, 64, 8), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_rotateBlend_Line(&m.rec, nullptr, &band.im, 0, 0, 64, 8), MERR_INVALID_PARAM);
  // Columns beyond the frame are clipped, not read.
  EXPECT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, -50, 0, 500, 8), MOK);
  EXPECT_TRUE(band.GuardsIntact());
}

#ifdef KV_HAVE_OPENCV
// A smooth random mesh matches OpenCV's bilinear remap with float maps of the
// same offset field within two grey levels, away from the borders.
TEST(BandWarpPeer, MatchesCvRemapOnSmoothMesh) {
  const int W = 700, H = 300;
  Image f(0x801, W, H);
  f.FillSmooth(5);
  Mesh m(W, H);
  m.Random(99, 6.0);
  // The matrix refers to the plane's own memory with its pitch and copies nothing, so f must
  // outlive it.
  cv::Mat src(H, W, CV_8UC1, f.im.plane[0], f.im.pitch[0]);
  cv::Mat mx(H, W, CV_32FC1), my(H, W, CV_32FC1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int64_t ax, ay;
      m.AccAt(x, y, &ax, &ay);
      // AccAt gives offsets in 2^-16 pixel. They are subtracted because remap expects the absolute
      // source position of each output pixel.
      mx.at<float>(y, x) = (float)(x - ax / 65536.0);
      my.at<float>(y, x) = (float)(y - ay / 65536.0);
    }
  cv::Mat ref;
  cv::remap(src, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  Image band(0x801, W, 32);
  int worst = 0;
  for (int y0 = 0; y0 < H; y0 += 32) {
    const int y1 = std::min(y0 + 32, H);
    ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, y0, W, y1), MOK);
    // A margin of 16 pixels is skipped on all sides, since the warp's left border rule keeps
    // groups of columns and differs from OpenCV's replicated border.
    for (int y = std::max(y0, 16); y < std::min(y1, H - 16); ++y)
      for (int x = 16; x < W - 16; ++x)
        worst = std::max(worst, std::abs((int)band.Row(0, y - y0)[x] - (int)ref.at<MUInt8>(y, x)));
  }
  EXPECT_LE(worst, 2);
}
#endif

// ---- Whole-image warps -------------------------------------------------------

TEST(WholeWarp, RoundsTheRectangleAndMatchesTheBandWarp) {
  for (MUInt32 fmt : kFormats) {
    Image f(fmt, 300, 60);
    std::mt19937 g(fmt + 1);
    f.FillRandom(g);
    Mesh m(300, 60);
    m.Random(4, 5.0);
    Image dst(fmt, 300, 60), before(fmt, 300, 60);
    before = dst;
    MRECT r = {13, 9, 250, 47};
    ASSERT_EQ(OKELVORY_RotateBlend_optimized_Whole(&m.rec, &f.im, &dst.im, &r), MOK);
    // The call writes the rectangle it used back into r. All four values equal the input rounded
    // down to a multiple of 8, so the left and top edges move outwards while the right and bottom
    // edges move inwards.
    EXPECT_EQ(r.left, 8);
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.right, 248);
    EXPECT_EQ(r.bottom, 40);
    Image band(fmt, 300, 32);
    // The rounded rectangle has 40 - 8 = 32 rows, so one band covers it and can be compared row by
    // row.
    ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 8, 8, 248, 40), MOK);
    const int kind = ChromaKindOf(fmt);
    for (int y = 8; y < 40; ++y) {
      EXPECT_EQ(0, std::memcmp(dst.Row(0, y) + 8, band.Row(0, y - 8) + 8, 240)) << y;
      EXPECT_EQ(dst.Row(0, y)[248], before.Row(0, y)[248]);
      if (kind != 2 && (y & 1)) continue;
      const int dr = kind == 2 ? y : y >> 1, br = kind == 2 ? y - 8 : (y - 8) >> 1;
      const int off = kind == 0 ? 8 : 4, n = kind == 0 ? 240 : 120;
      for (int k = 1; k < f.PlaneCount(); ++k)
        EXPECT_EQ(0, std::memcmp(dst.Row(k, dr) + off, band.Row(k, br) + off, n)) << y;
    }
    // Rows 7 and 40 are the neighbours of the rectangle and must keep their content, as column 248
    // must to its right.
    EXPECT_EQ(0, std::memcmp(dst.Row(0, 7), before.Row(0, 7), 300));
    EXPECT_EQ(0, std::memcmp(dst.Row(0, 40), before.Row(0, 40), 300));
  }
  Image f(0x801, 64, 8);
  MRECT r = {0, 0, 64, 8};
  // A null mesh is refused here, unlike in the band warp, which then copies the rectangle.
  EXPECT_EQ(OKELVORY_RotateBlend_optimized_Whole(nullptr, &f.im, &f.im, &r), MERR_INVALID_PARAM);
}

// Builds the engine fields that describe a working image reduced by 2^e; the remaining fields are
// zero. Dividing by 2 << e and doubling keeps the working size even: a width of 1004 with e = 2
// gives 2 * 125 = 250, not 251.
OKELVORY_ENGINE WorkEngine(int fullW, int fullH, int e) {
  OKELVORY_ENGINE eng{};
  eng.nWidth = fullW;
  eng.nHeight = fullH;
  eng.nScale = 1 << e;
  eng.nScaleShift = e;
  eng.nWorkWidth = 2 * (fullW / (2 << e));
  eng.nWorkHeight = 2 * (fullH / (2 << e));
  return eng;
}

TEST(WorkingWarp, ShiftZeroIsTheBandWarpLumaOnEveryPlane) {
  const int W = 400, H = 50;
  Image src(0x604, W, H), dst(0x604, W, H);
  std::mt19937 g(8);
  src.FillRandom(g);
  Mesh m(W, H);
  m.Random(12, 7.0);
  OKELVORY_ENGINE eng = WorkEngine(W, H, 0);
  ASSERT_EQ(OKELVORY_RotateBlend_optimized(&eng, &m.rec, &src.im, &dst.im), MOK);
  // Each plane as the luma of a 4:2:2 frame.
  for (int k = 0; k < 3; ++k) {
    // The plane is copied in as luma, so the band warp can act as reference. The chroma of f stays
    // unfilled because the comparison looks at plane 0 alone.
    Image f(0x603, W, H);
    for (int y = 0; y < H; ++y) std::memcpy(f.Row(0, y), src.Row(k, y), W);
    Image band(0x603, W, 32);
    for (int y0 = 0; y0 < H; y0 += 32) {
      const int y1 = std::min(y0 + 32, H);
      ASSERT_EQ(OKELVORY_rotateBlend_Line(&m.rec, &f.im, &band.im, 0, y0, W, y1), MOK);
      for (int y = y0; y < y1; ++y)
        ASSERT_EQ(0, std::memcmp(dst.Row(k, y), band.Row(0, y - y0), W)) << "plane " << k;
    }
  }
}

TEST(WorkingWarp, ZeroMeshCopiesAndOtherFormatsAreLeftAlone) {
  const int W = 1000, H = 600;
  // The working images are 250 x 150, while the mesh is still built for the full 1000 x 600. The
  // warp depends on this pairing, as the refusal of the wider mesh below shows.
  OKELVORY_ENGINE eng = WorkEngine(W, H, 2);
  Image src(0x604, eng.nWorkWidth, eng.nWorkHeight), dst(0x604, eng.nWorkWidth, eng.nWorkHeight);
  std::mt19937 g(8);
  src.FillRandom(g);
  Mesh m(W, H);
  ASSERT_EQ(OKELVORY_RotateBlend_optimized(&eng, &m.rec, &src.im, &dst.im), MOK);
  EXPECT_TRUE(dst.SamePixels(src));
  Image s2(0x601, eng.nWorkWidth, eng.nWorkHeight), d2(0x601, eng.nWorkWidth, eng.nWorkHeight);
  Image before = d2;
  EXPECT_EQ(OKELVORY_RotateBlend_optimized(&eng, &m.rec, &s2.im, &d2.im), MOK);
  EXPECT_TRUE(d2.SamePixels(before));
  // A mesh made for another full size, or a scale that is not 2^shift.
  Mesh other(W + 300, H);
  EXPECT_EQ(OKELVORY_RotateBlend_optimized(&eng, &other.rec, &src.im, &dst.im), MERR_INVALID_PARAM);
  // The shift stays 2, so the only matching scale is 4.
  eng.nScale = 3;
  EXPECT_EQ(OKELVORY_RotateBlend_optimized(&eng, &m.rec, &src.im, &dst.im), MERR_INVALID_PARAM);
}

// With a horizontal gradient in the mesh, the working-scale warp of a ramp
// equals the full-size warp of the full-size ramp read at the same points:
// the horizontal terms carry the factor 2^e.
class WorkingWarpGradient : public ::testing::TestWithParam<int> {};

TEST_P(WorkingWarpGradient, MatchesTheReducedFullSizeWarp) {
  const int e = GetParam();
  const int W = 1024, H = 512;
  OKELVORY_ENGINE eng = WorkEngine(W, H, e);
  const int w = eng.nWorkWidth, h = eng.nWorkHeight;
  // Offsets grow by 24 pixels per cell along x, no vertical change.
  Mesh m(W, H);
  m.SetOffsets([](int c, int, MInt32* ox, MInt32* oy) {
    *ox = (24 * c - 40) * 256;
    *oy = 0;
  });
  // Working ramp: value = working column (times 256 / w for range).
  Image src(0x604, w, h), dst(0x604, w, h);
  // The factor keeps the ramp below 250 for either working width, so no value wraps in a byte.
  const double k = 250.0 / w;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src.At(p, x, y) = (MUInt8)std::lround(x * k);
  ASSERT_EQ(OKELVORY_RotateBlend_optimized(&eng, &m.rec, &src.im, &dst.im), MOK);
  int worst = 0;
  for (int y = 4; y < h - 4; ++y)
    for (int x = 16; x < w - 16; ++x) {
      // Working pixel x stands for full-size point x 2^e; the working warp
      // samples it at x minus the full-size offset there over 2^e.
      const int X = x << e, Y = y << e;
      int64_t ax, ay;
      m.AccAt(X, Y, &ax, &ay);
      // An offset of 8 full-size pixels is 2 working pixels at e = 2, so working column 100 would
      // be sampled at 98.
      const double srcWork = x - ax / 65536.0 / (1 << e);
      // Points sampled near the left or right edge are left out, because border columns repeat
      // there and the ramp no longer predicts the value.
      if (srcWork < 1 || srcWork > w - 6) continue;
      const int expect = (int)std::lround(srcWork * k);
      worst = std::max(worst, std::abs(expect - (int)dst.At(0, x, y)));
    }
  // One level is allowed because the source ramp and the expected value are both rounded to whole
  // numbers.
  EXPECT_LE(worst, 1) << "e = " << e;
}

INSTANTIATE_TEST_SUITE_P(Shifts, WorkingWarpGradient, ::testing::Values(1, 2));

}  // namespace
