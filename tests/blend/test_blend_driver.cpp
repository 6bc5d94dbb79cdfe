// Blend driver: whole blends per format, the split over two threads, the
// rectangle's treatment and the failure results.
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

#include "test_warp_util.h"
#include "platform/mmem.h"

using kvt::Image;
using kvt::Mesh;

namespace {

// 0x801 and 0x802 interleave the two chroma samples, so chroma byte b lies at luma column b; 0x601
// and 0x603 keep them in separate half-width planes, where byte b covers columns 2b and 2b + 1.
const MUInt32 kFormats[] = {0x801, 0x802, 0x601, 0x603};

// Right only for the values in kFormats: of these, 0x603 alone has a chroma row for each luma row,
// the others share one between two.
bool Is420(MUInt32 f) { return f != 0x603; }

// Everything one blend call needs, with working planes of the engine's size.
struct Scene {
  MUInt32 fmt;
  // W x H is the full size and lowW x lowH the working size, one working sample spanning 2^s
  // pixels. Blend passes s, lowW and lowH from here and not from eng, so a test can make the
  // arguments disagree with the engine.
  int W, H, s, lowW, lowH;
  Image frame, result, band;
  Mesh mesh;
  // eng keeps the addresses of records, band.im and the white plane, which belong to this object,
  // so a Scene is built in place and must not be copied or moved.
  OKELVORY_BLOCKOFFSET* records[2];
  std::vector<MUInt8> mask, white, weight, table;
  std::vector<MInt16> delta;
  std::vector<MUInt16> line;  // 6 x W bytes, 2-byte aligned
  OKELVORY_ENGINE eng{};

  // All random content comes from seed: two scenes built with the same arguments start with the
  // same bytes, and the comparisons of two threads with one depend on that.
  Scene(MUInt32 f, int w, int h, int shift, bool warp, unsigned seed)
      : fmt(f), W(w), H(h), s(shift), frame(f, w, h, 4), result(f, w, h), band(f, w, 32),
        mesh(w, h) {
    std::mt19937 g(seed);
    // The width is an even count of at least 2, since interpolation needs a right-hand neighbour.
    // With w = 37 and s = 1 it is 2 x (37 / 4) = 18; with w = 1 and s = 3 the quotient is 0 and
    // the minimum applies.
    lowW = std::max(2, 2 * (w / (2 << s)));
    lowH = std::max(1, 2 * (h / (2 << s)));
    frame.FillRandom(g);
    result.FillRandom(g);
    // The mesh is seeded apart and takes nothing from g, so scenes that differ only in warp still
    // get equal frames and planes.
    if (warp) mesh.Random(seed, 5.0);
    // Frame 0 has no warp record and frame 1 has the mesh, so frameIndex chooses between an
    // unwarped and a warped blend.
    records[0] = nullptr;
    records[1] = &mesh.rec;
    const size_t n = (size_t)lowW * lowH;
    mask.resize(n);
    white.resize(n);
    weight.resize(n);
    delta.resize(n);
    // Smooth-ish random planes: blocks of values, some zero, some 255.
    for (size_t i = 0; i < n; ++i) {
      const int v = (int)(g() % 6);
      mask[i] = v == 0 ? 0 : (v == 1 ? 255 : (MUInt8)(g() & 0xFF));
      white[i] = (g() % 4 == 0) ? 255 : 0;
      weight[i] = (g() % 3 == 0) ? 0 : (MUInt8)(g() & 0xFF);
      delta[i] = (MInt16)((int)(g() % 121) - 60);
    }
    table.resize(256);
    // The table lifts luma by 0 to 6 and stops at 255, so a test that expects the frame's own
    // pixels has to replace it first.
    for (int i = 0; i < 256; ++i) table[i] = (MUInt8)std::min(255, i + (int)(g() % 7));
    line.assign(3 * (size_t)w + 8, 0);
    eng.hMemMgr = nullptr;
    eng.dwPixelFormat = f;
    eng.pBandImg = &band.im;
    eng.nWidth = w;
    eng.nHeight = h;
    eng.nScale = 1 << s;
    eng.nScaleShift = s;
    eng.nWorkWidth = lowW;
    eng.nWorkHeight = lowH;
    eng.ppBlockOffset = records;
    // Two records make 0 and 1 the accepted indices; the failure cases use 2 and -1 accordingly.
    eng.nImgNum = 2;
    eng.pMaskInner = white.data();
  }
  // The 16-bit storage gives the byte pointer its 2-byte alignment; adding 1 to it is how the
  // failure test gets a misaligned buffer.
  MUInt8* LineBuf() { return reinterpret_cast<MUInt8*>(line.data()); }
  // r is read and written: left and top can come back changed, so a caller that needs the original
  // keeps a copy.
  MRESULT Blend(MRECT* r, int frameIndex = 1) {
    return OKELVOR_blend(&eng, LineBuf(), &frame.im, &result.im, delta.data(), mask.data(),
                         weight.data(), lowW, lowH, r, table.data(), s, frameIndex);
  }
  // The whole rectangle goes through one call, with the scene's band handed over explicitly. This
  // is the reference that the split in Blend is measured against.
  MRESULT BlendOneThread(MRECT* r, int frameIndex = 1) {
    return OKELVOR_blendRect(&eng, LineBuf(), &frame.im, &result.im, &band.im, delta.data(),
                             mask.data(), weight.data(), lowW, lowH, r, table.data(), s,
                             frameIndex);
  }
};

std::string FmtName(MUInt32 f) {
  char b[16];
  // The longest result, an f with eight hex digits and the terminator, takes 10 of the 16 bytes.
  std::snprintf(b, sizeof b, "f%x", f);
  return b;
}

// ---- Whole blends per format -----------------------------------------------

class BlendFormats : public ::testing::TestWithParam<std::tuple<MUInt32, int>> {};

// Exact equality needs the white plane: mixing at alpha 255 still lets a little of the result
// through, for example (1 x 255 + 255 x 0 + 128) >> 8 = 1 where the frame has 0. White pixels are
// copied instead.
TEST_P(BlendFormats, IdentityMeshAndFullWhiteGiveTheFramesPixels) {
  const MUInt32 f = std::get<0>(GetParam());
  const int s = std::get<1>(GetParam());
  Scene sc(f, 256, 96, s, false, 3);
  std::fill(sc.white.begin(), sc.white.end(), 255);
  std::fill(sc.mask.begin(), sc.mask.end(), 255);
  // Luma goes through the table even where it is copied, so only an identity table gives back the
  // frame's values.
  for (int i = 0; i < 256; ++i) sc.table[i] = (MUInt8)i;
  const Image before = sc.result;
  MRECT r = {32, 16, 160, 80};  // multiples of 4 x 2^s
  ASSERT_EQ(sc.Blend(&r), MOK);
  for (int y = 0; y < sc.H; ++y)
    for (int x = 0; x < sc.W; ++x) {
      const bool in = x >= 32 && x < 160 && y >= 16 && y < 80;
      ASSERT_EQ(sc.result.At(0, x, y), in ? sc.frame.At(0, x, y) : before.Row(0, y)[x])
          << x << "," << y;
    }
  const int rows = Is420(f) ? sc.H / 2 : sc.H;
  for (int k = 1; k < sc.frame.PlaneCount(); ++k)
    for (int cr = 0; cr < rows; ++cr)
      for (int b = 0; b < sc.frame.RowBytes(k); ++b) {
        // Map the chroma byte back to luma coordinates. For 0x601, byte 16 of chroma row 8 stands
        // for column 32, row 16, the first position inside the rectangle.
        const int y = Is420(f) ? 2 * cr : cr;
        const int x = (f == 0x801 || f == 0x802) ? b : 2 * b;
        const bool in = x >= 32 && x < 160 && y >= 16 && y < 80;
        ASSERT_EQ(sc.result.Row(k, cr)[b], in ? sc.frame.Row(k, cr)[b] : before.Row(k, cr)[b])
            << "plane " << k << " " << b << "," << cr;
      }
}

TEST_P(BlendFormats, ZeroAlphaLeavesTheResultUntouched) {
  const MUInt32 f = std::get<0>(GetParam());
  Scene sc(f, 200, 70, std::get<1>(GetParam()), true, 4);
  // The white plane marks its span independently of the mask, so both are cleared. Mesh, weights
  // and delta stay random: at alpha 0 the mix is (256 x result + 128) >> 8, which is the result
  // itself whatever the source holds.
  std::fill(sc.mask.begin(), sc.mask.end(), 0);
  std::fill(sc.white.begin(), sc.white.end(), 0);
  const Image before = sc.result;
  MRECT r = {10, 6, 190, 66};
  ASSERT_EQ(sc.Blend(&r), MOK);
  EXPECT_TRUE(sc.result.SamePixels(before));
}

// A uniform mask m with zero weight: every pixel of the widened rectangle is
// ((256 - m) x result + m x table[frame] + 128) >> 8; chroma likewise, once
// per luma row that covers it.
TEST_P(BlendFormats, UniformMaskMixesByTheFormula) {
  const MUInt32 f = std::get<0>(GetParam());
  const int s = std::get<1>(GetParam());
  Scene sc(f, 256, 96, s, false, 5);
  const int m = 100;
  std::fill(sc.mask.begin(), sc.mask.end(), m);
  std::fill(sc.white.begin(), sc.white.end(), 0);
  // Zero weights take the random delta out, and a uniform mask is still m after interpolation, so
  // the expected value needs only the table and m.
  std::fill(sc.weight.begin(), sc.weight.end(), 0);
  Image exp = sc.result;
  MRECT r = {18, 20, 91, 61};  // widened columns 16 .. 92
  const int wl = 16, wr = 92;
  for (int y = 20; y < 61; ++y) {
    for (int x = wl; x < wr; ++x)
      exp.At(0, x, y) = (MUInt8)kvt::Mix(exp.At(0, x, y), sc.table[sc.frame.At(0, x, y)], m);
    // In 4:2:0, rows 20 to 60 give chroma rows 10 to 29 two mixes each, the second on top of the
    // first, while chroma row 30 gets one because row 61 is outside.
    const int cr = Is420(f) ? y >> 1 : y;
    for (int k = 1; k < sc.frame.PlaneCount(); ++k) {
      const bool semi = f == 0x801 || f == 0x802;
      for (int x = wl; x < wr; x += 2) {
        if (semi) {
          for (int b = x; b < x + 2; ++b)
            exp.Row(k, cr)[b] = (MUInt8)kvt::Mix(exp.Row(k, cr)[b], sc.frame.Row(k, cr)[b], m);
        } else {
          exp.Row(k, cr)[x / 2] =
              (MUInt8)kvt::Mix(exp.Row(k, cr)[x / 2], sc.frame.Row(k, cr)[x / 2], m);
        }
      }
    }
  }
  ASSERT_EQ(sc.Blend(&r), MOK);
  EXPECT_TRUE(sc.result.SamePixels(exp));
}

INSTANTIATE_TEST_SUITE_P(Formats, BlendFormats,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<MUInt32, int>>& i) {
                           return FmtName(std::get<0>(i.param)) + "_s" +
                                  std::to_string(std::get<1>(i.param));
                         });

// ---- Two threads against one --------------------------------------------------

struct SplitCase {
  MUInt32 fmt;
  int w, h, s;
  MRECT rect;
};

class BlendSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BlendSplit, TwoThreadsGiveTheSameBytesAsOne) {
  const SplitCase& c = GetParam();
  Scene two(c.fmt, c.w, c.h, c.s, true, 42);
  Scene one(c.fmt, c.w, c.h, c.s, true, 42);
  // Each call gets its own copy because the blend rewrites left and top; the rewritten values are
  // compared as well.
  MRECT r2 = c.rect, r1 = c.rect;
  ASSERT_EQ(two.Blend(&r2), MOK);
  ASSERT_EQ(one.BlendOneThread(&r1), MOK);
  EXPECT_TRUE(two.result.SamePixels(one.result));
  EXPECT_EQ(r1.left, r2.left);
  EXPECT_EQ(r1.top, r2.top);
  EXPECT_TRUE(two.result.GuardsIntact());
  // Something was blended at all.
  Scene untouched(c.fmt, c.w, c.h, c.s, true, 42);
  // Equal outputs would also come from two calls that wrote nothing, so the result is checked
  // against a fresh scene of the same seed.
  EXPECT_FALSE(two.result.SamePixels(untouched.result));
}

// The cases cover shifts 0 to 3 and odd sizes; the last rectangle sticks out of its 37 x 23 image
// on all four sides.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlendSplit,
    ::testing::Values(SplitCase{0x801, 640, 200, 1, {33, 7, 601, 190}},
                      SplitCase{0x802, 640, 200, 2, {0, 0, 640, 200}},
                      SplitCase{0x601, 517, 141, 1, {5, 3, 511, 139}},
                      SplitCase{0x601, 300, 120, 0, {11, 10, 297, 31}},
                      SplitCase{0x603, 333, 97, 2, {1, 1, 333, 97}},
                      SplitCase{0x603, 400, 150, 3, {64, 40, 399, 110}},
                      SplitCase{0x801, 37, 23, 1, {0, 0, 37, 23}},
                      SplitCase{0x601, 37, 23, 0, {-9, -5, 60, 40}}),
    [](const ::testing::TestParamInfo<SplitCase>& i) {
      // The rectangle is not part of the name. A new case that differs from an existing one only
      // in its rectangle would collide, and GoogleTest requires unique names.
      return FmtName(i.param.fmt) + "_" + std::to_string(i.param.w) + "x" +
             std::to_string(i.param.h) + "_s" + std::to_string(i.param.s);
    });

// ---- The rectangle ---------------------------------------------------------------

TEST(BlendRect, LeftAndTopAreMadeEvenInTheCallersRecord) {
  Scene sc(0x801, 128, 64, 1, true, 6);
  MRECT r = {7, 11, 50, 40};
  ASSERT_EQ(sc.Blend(&r), MOK);
  // The record gets 6 and not 4: widening the columns to groups of four is not written back, and
  // neither is the matching right edge of 52.
  EXPECT_EQ(r.left, 6);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 40);
}

// Only rows of the rectangle change, and within them only the rectangle's
// columns widened to groups of four.
TEST(BlendRect, ChangesOnlyTheRowsAndWidenedColumnsOfTheRectangle) {
  for (MUInt32 f : kFormats) {
    Scene sc(f, 200, 90, 2, true, 7);
    // At alpha 255 a write past the edges nearly replaces the pixel, so a stray column or row
    // shows up clearly.
    std::fill(sc.mask.begin(), sc.mask.end(), 255);
    const Image before = sc.result;
    MRECT r = {22, 14, 101, 63};  // columns 20 .. 104, rows 14 .. 63
    ASSERT_EQ(sc.Blend(&r), MOK);
    for (int y = 0; y < sc.H; ++y)
      for (int x = 0; x < sc.W; ++x)
        if (y < 14 || y >= 63 || x < 20 || x >= 104) {
          ASSERT_EQ(sc.result.At(0, x, y), before.Row(0, y)[x]) << FmtName(f) << " " << x << "," << y;
        }
    for (int k = 1; k < sc.frame.PlaneCount(); ++k)
      for (int cr = 0; cr < sc.result.Rows(k); ++cr)
        for (int b = 0; b < sc.result.RowBytes(k); ++b) {
          const bool semi = f == 0x801 || f == 0x802;
          const int x = semi ? b : 2 * b;
          // Rows 14 to 62 fall on chroma rows 7 to 31 in 4:2:0, as 62 >> 1 = 31; 0x603 keeps the
          // luma limits.
          const bool rowIn = Is420(f) ? (cr >= 7 && cr < 32) : (cr >= 14 && cr < 63);
          if (!rowIn || x < 20 || x >= 104) {
            ASSERT_EQ(sc.result.Row(k, cr)[b], before.Row(k, cr)[b]) << FmtName(f) << " plane " << k;
          }
        }
  }
}

// Heights of 1, 21, 140 and 2 rows. A single row cannot be divided, and rows 0 and 1 share one
// 4:2:0 chroma row, whose two mixes must both land in order to match one thread.
TEST(BlendRect, SplitEdgeCases) {
  struct Rows {
    int top, bottom;
  } cases[] = {{10, 11}, {10, 31}, {10, 150}, {0, 2}};
  for (auto c : cases) {
    Scene two(0x601, 160, 160, 1, true, 8), one(0x601, 160, 160, 1, true, 8);
    MRECT a = {8, c.top, 140, c.bottom}, b = a;
    ASSERT_EQ(two.Blend(&a), MOK);
    ASSERT_EQ(one.BlendOneThread(&b), MOK);
    EXPECT_TRUE(two.result.SamePixels(one.result)) << c.top << ".." << c.bottom;
  }
}

TEST(BlendRect, EmptyAndOutsideRectanglesBlendNothing) {
  Scene sc(0x802, 100, 60, 1, true, 9);
  const Image before = sc.result;
  // In turn: zero width, right of the 100 columns, below the 60 rows, and edges in reverse order.
  // An empty area counts as success, not as an invalid argument.
  MRECT rs[] = {{50, 20, 50, 40}, {200, 10, 300, 50}, {10, 70, 90, 90}, {60, 30, 20, 10}};
  for (MRECT r : rs) {
    ASSERT_EQ(sc.Blend(&r), MOK);
    EXPECT_TRUE(sc.result.SamePixels(before));
  }
}

TEST(BlendRect, FormatsThatAreNotBlendedReturn0Unchanged) {
  for (MUInt32 f : {0x604u, 0x701u}) {
    // The engine stays at 0x601. For a blendable format such a mismatch gives 2, but here 0 is
    // expected, so these formats have to be recognised before the images are compared with the
    // engine.
    Scene sc(0x601, 64, 32, 1, false, 10);
    Image fr(f, 64, 32), res(f, 64, 32);
    const Image before = res;
    MRECT r = {0, 0, 64, 32};
    EXPECT_EQ(OKELVOR_blend(&sc.eng, sc.LineBuf(), &fr.im, &res.im, sc.delta.data(),
                            sc.mask.data(), sc.weight.data(), sc.lowW, sc.lowH, &r,
                            sc.table.data(), 1, 1),
              MOK);
    EXPECT_TRUE(res.SamePixels(before));
  }
}

TEST(BlendRect, NullRecordBlendsTheUnwarpedFrame) {
  Scene warped(0x601, 128, 64, 1, true, 11), plain(0x601, 128, 64, 1, false, 11);
  MRECT a = {8, 8, 120, 56}, b = a;
  ASSERT_EQ(warped.Blend(&a, 0), MOK);  // frame 0 has no record
  ASSERT_EQ(plain.Blend(&b, 1), MOK);   // zero mesh
  EXPECT_TRUE(warped.result.SamePixels(plain.result));
}

// Random small geometries, rectangles reaching outside the image and meshes
// at and past the accepted bounds: every call returns 0 or 2, writes only
// inside the planes, and two threads still equal one.
TEST(BlendFuzz, RandomSmallCasesStayInsideThePlanes) {
  std::mt19937 g(77);
  for (int iter = 0; iter < 120; ++iter) {
    const MUInt32 f = kFormats[g() % 4];
    const int w = 1 + (int)(g() % 90), h = 1 + (int)(g() % 50), s = (int)(g() % 4);
    const bool warp = g() % 4 != 0;
    Scene two(f, w, h, s, warp, 1000 + iter), one(f, w, h, s, warp, 1000 + iter);
    const bool spoil = g() % 5 == 0;
    if (spoil) {
      // A magnitude of 2^23 is already too large; one value sits on that limit, the other lies 5
      // beyond it on the negative side. Both scenes get the same value, so their return codes must
      // agree.
      const MInt32 big = (g() % 2) ? (1 << 23) : -(1 << 23) - 5;
      two.mesh.rec.pGridX[0] = one.mesh.rec.pGridX[0] = big;
    }
    // Left runs from -20 to w + 19 and the width from 0 to w + 29, so empty, partly outside and
    // wholly outside rectangles can all occur.
    MRECT r = {(int)(g() % (w + 40)) - 20, (int)(g() % (h + 40)) - 20, 0, 0};
    r.right = r.left + (int)(g() % (w + 30));
    r.bottom = r.top + (int)(g() % (h + 30));
    MRECT r1 = r;
    const int index = (int)(g() % 2);
    const MRESULT rc2 = two.Blend(&r, index), rc1 = one.BlendOneThread(&r1, index);
    ASSERT_EQ(rc2, rc1) << iter;
    ASSERT_TRUE(rc2 == MOK || rc2 == MERR_INVALID_PARAM) << iter;
    // The rectangle plays no part in this condition: a warped mesh with a spoiled offset has to
    // give 2 even for an empty rectangle. Index 0 has no record, so the spoiled one does not count
    // there.
    if (spoil && index == 1 && warp) {
      EXPECT_EQ(rc2, MERR_INVALID_PARAM) << iter;
    }
    // The guards reveal writes outside the planes, which a comparison of pixels cannot see.
    EXPECT_TRUE(two.result.GuardsIntact()) << iter;
    EXPECT_TRUE(two.band.GuardsIntact()) << iter;
    EXPECT_TRUE(two.result.SamePixels(one.result)) << iter;
  }
}

// ---- Failures -------------------------------------------------------------------

TEST(BlendFailures, InvalidArgumentsGive2AndBlendNothing) {
  struct Spoil {
    const char* name;
    // Takes the rectangle pointer and the index by address, so a lambda without captures can
    // replace either argument as well as alter the scene.
    void (*apply)(Scene*, MRECT**, int*);
  } spoils[] = {
      {"null_rect", [](Scene*, MRECT** r, int*) { *r = nullptr; }},
      {"frame_index", [](Scene*, MRECT**, int* i) { *i = 2; }},
      {"negative_index", [](Scene*, MRECT**, int* i) { *i = -1; }},
      {"no_white_plane", [](Scene* s, MRECT**, int*) { s->eng.pMaskInner = nullptr; }},
      {"result_size", [](Scene* s, MRECT**, int*) { s->result.im.width -= 2; }},
      {"result_format", [](Scene* s, MRECT**, int*) { s->result.im.format = 0x802; }},
      {"band_format", [](Scene* s, MRECT**, int*) { s->band.im.format = 0x603; }},
      {"band_narrow", [](Scene* s, MRECT**, int*) { s->band.im.width = 64; }},
      {"engine_format", [](Scene* s, MRECT**, int*) { s->eng.dwPixelFormat = 0x802; }},
      {"mesh_for_other_size", [](Scene* s, MRECT**, int*) { s->mesh.rec.lCols += 1; }},
      {"mesh_offsets_too_large", [](Scene* s, MRECT**, int*) { s->mesh.rec.pGridY[0] = -(1 << 23); }},
      {"scale_shift", [](Scene* s, MRECT**, int*) { s->s = 9; }},
      {"working_width", [](Scene* s, MRECT**, int*) { s->lowW = 1; }},
      {"chroma_pitch", [](Scene* s, MRECT**, int*) { s->frame.im.pitch[1] = 10; }},
  };
  for (const Spoil& sp : spoils) {
    Scene sc(0x801, 160, 64, 1, true, 12);
    MRECT rect = {8, 8, 150, 60};
    MRECT* r = &rect;
    int index = 1;
    sp.apply(&sc, &r, &index);
    // Copied after the spoil, since two of the cases alter the result's own header; a difference
    // found later then comes from the call.
    const Image before = sc.result;
    EXPECT_EQ(sc.Blend(r, index), MERR_INVALID_PARAM) << sp.name;
    EXPECT_TRUE(sc.result.SamePixels(before)) << sp.name;
  }
  // These calls bypass Scene::Blend, which always passes its own engine, an aligned line buffer
  // and the engine's band.
  Scene sc(0x801, 160, 64, 1, true, 12);
  MRECT r = {0, 0, 10, 10};
  EXPECT_EQ(OKELVOR_blend(nullptr, sc.LineBuf(), &sc.frame.im, &sc.result.im, sc.delta.data(),
                          sc.mask.data(), sc.weight.data(), sc.lowW, sc.lowH, &r, sc.table.data(),
                          1, 1),
            MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVOR_blend(&sc.eng, sc.LineBuf() + 1, &sc.frame.im, &sc.result.im, sc.delta.data(),
                          sc.mask.data(), sc.weight.data(), sc.lowW, sc.lowH, &r, sc.table.data(),
                          1, 1),
            MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVOR_blendRect(&sc.eng, sc.LineBuf(), &sc.frame.im, &sc.result.im, nullptr,
                              sc.delta.data(), sc.mask.data(), sc.weight.data(), sc.lowW, sc.lowH,
                              &r, sc.table.data(), 1, 1),
            MERR_INVALID_PARAM);
  // The thread function returns its result code in the pointer itself, hence the cast through an
  // integer of pointer size.
  EXPECT_EQ((intptr_t)OKELVORY_ThreadBlending(nullptr), MERR_INVALID_PARAM);
}

// Every allocation of the worker's band and line buffer failing in turn gives
// 4 with nothing blended and nothing kept; then the blend goes through.
TEST(BlendFailures, OutOfMemoryGives4AndLeaksNothing) {
  // The manager works inside this 4 MiB block, so the block has to outlive mgr.
  std::vector<MUInt8> block(4 << 20);
  MHandle mgr = MMemMgrCreate(block.data(), (MUInt32)block.size());
  ASSERT_NE(mgr, nullptr);
  const MUInt32 used = MMemMgrGetUsed(mgr);
  bool done = false;
  // Raising n moves the failure one allocation further, until n passes the last one and the blend
  // succeeds. If ten rounds are not enough, done stays false and the test fails.
  for (int n = 0; n < 10 && !done; ++n) {
    Scene sc(0x601, 128, 64, 1, true, 13);
    sc.eng.hMemMgr = mgr;
    const Image before = sc.result;
    MRECT r = {8, 8, 120, 56};
    MMemSetFailAfter(n, 1);
    const MRESULT rc = sc.Blend(&r);
    // The failure setting is not tied to a manager or a call, so it is switched off before
    // anything else runs.
    MMemSetFailAfter(-1, 0);
    EXPECT_EQ(MMemMgrGetUsed(mgr), used) << n;
    if (rc == MOK) {
      done = true;
      EXPECT_FALSE(sc.result.SamePixels(before));
    } else {
      EXPECT_EQ(rc, MERR_NO_MEMORY) << n;
      EXPECT_TRUE(sc.result.SamePixels(before)) << n;
      EXPECT_EQ(r.left, 8);
    }
  }
  EXPECT_TRUE(done);
  MMemMgrDestroy(mgr);
}

}  // namespace
