// Grey working image and candidate mask from every listed format, the
// level resample and the verification crop.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "facedetect/fd_grey.h"
#include "facedetect/fd_records.h"
#include "fd_test_util.h"

namespace {

using namespace fdtest;

// Builds small synthetic pictures in memory, runs the grey conversion, crop and resize routines on
// them and compares the output with formulas rebuilt in the tests. A Picture pairs an input header
// with the vectors its plane pointers lead into, so the vectors must outlive each use of the
// header, and a copied Picture would still point into the first one. Work supplies the output
// side, a grey image and a half-size mask taken from one arena. Most tests fill a Picture from a
// seeded random plane, convert it into a Work, then walk the pixels; the resize tests work on bare
// buffers or arena images instead.
struct Picture {
  OSVL_OFFSCREEN off{};
  std::vector<uint8_t> p[3];
};

// A picture of the format with the given luma (or B, G, R) and one chroma
// pair everywhere; pitches are padded beyond the rows.
Picture makePicture(uint32_t fmt, const Plane& y, int cb, int cr, int pad = 8) {
  Picture pic;
  const int w = y.w, h = y.h;
  pic.off.format = fmt;
  pic.off.width = w;
  pic.off.height = h;
  // Gives each plane its own pitch, so code that uses one plane's pitch for another lands on wrong
  // bytes. With w = 24, pad = 8 and format 0x601 the pitches are 32, 24 and 28. Padding holds 0xCD
  // and is not picture data.
  auto plane = [&](int i, int rowBytes, int rows) {
    pic.off.pitch[i] = rowBytes + pad + 4 * i;
    pic.p[i].assign((size_t)pic.off.pitch[i] * rows, 0xCD);
    pic.off.plane[i] = pic.p[i].data();
  };
  switch (fmt) {
    case 0x601: case 0x603: {
      // 0x601 halves the chroma rows as well as the columns, 0x603 only the columns.
      int rows = fmt == 0x601 ? h / 2 : h;
      plane(0, w, h); plane(1, w / 2, rows); plane(2, w / 2, rows);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < w / 2; ++c) {
          pic.p[1][(size_t)r * pic.off.pitch[1] + c] = (uint8_t)cb;
          pic.p[2][(size_t)r * pic.off.pitch[2] + c] = (uint8_t)cr;
        }
      break;
    }
    case 0x801: case 0x802: case 0x803: {
      int rows = fmt == 0x803 ? h : h / 2;
      plane(0, w, h); plane(1, w, rows);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < w / 2; ++c) {
          // Both semi-planar orders share this loop: 0x802 stores Cr first in each pair, 0x801 and
          // 0x803 store Cb first.
          pic.p[1][(size_t)r * pic.off.pitch[1] + 2 * c] = (uint8_t)(fmt == 0x802 ? cr : cb);
          pic.p[1][(size_t)r * pic.off.pitch[1] + 2 * c + 1] = (uint8_t)(fmt == 0x802 ? cb : cr);
        }
      break;
    }
    case 0x501: {
      plane(0, 2 * w, h);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
          // Packed layout: luma sits in the even bytes, and the odd bytes alternate Cb on even
          // pixels with Cr on odd ones, so two pixels share one chroma pair.
          uint8_t* row = &pic.p[0][(size_t)r * pic.off.pitch[0]];
          row[2 * c] = y.at(c, r);
          row[2 * c + 1] = (uint8_t)((c & 1) ? cr : cb);
        }
      // Leaves before the shared luma copy at the end, which would overwrite the interleaved row
      // with plain luma. The 0x201 case returns early for the same reason.
      return pic;
    }
    case 0x201: {
      plane(0, 3 * w, h);
      // All three channels take the luma value, so the expected grey is easy to state; cb and cr
      // go unused here.
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
          for (int k = 0; k < 3; ++k) pic.p[0][(size_t)r * pic.off.pitch[0] + 3 * c + k] = y.at(c, r);
      return pic;
    }
    default:
      // Formats without a case still get a valid luma plane, so a refusal test fails on the format
      // alone and not on a missing plane.
      plane(0, w, h);
  }
  // Copied row by row because y is tightly packed at w bytes while plane 0 has a wider pitch.
  // Moving the returned Picture keeps the vectors' buffers, so the plane pointers stay good.
  for (int r = 0; r < h; ++r) memcpy(&pic.p[0][(size_t)r * pic.off.pitch[0]], &y.px[(size_t)r * w], (size_t)w);
  return pic;
}

// Output images for one conversion, S x S for the grey and half of that, rounded up, for the mask.
// Both live in the arena, so they end with this object.
struct Work {
  Arena arena{1 << 20};
  ovImage* grey;
  ovImage* mask;
  Work(int S = 64) {
    grey = fpov_ovCreateImage(S, S, 8, 1, arena.m);
    mask = fpov_ovCreateImage((S + 1) / 2, (S + 1) / 2, 8, 1, arena.m);
    // A known fill lets a test tell an untouched pixel (0x5A) from a written one; the refusal test
    // depends on it.
    memset(grey->imageData, 0x5A, (size_t)grey->widthStep * S);
  }
  uint8_t g(int x, int y) const { return grey->imageData[y * grey->widthStep + x]; }
  uint8_t m(int x, int y) const { return mask->imageData[y * mask->widthStep + x]; }
};

class GreyCopy : public ::testing::TestWithParam<uint32_t> {};
TEST_P(GreyCopy, RatioOneCopiesLuma) {
  // The format code is the seed, so each format gets its own picture and the same one on every
  // run.
  std::mt19937 rng(GetParam());
  Plane y = randomPlane(24, 18, rng);
  Picture pic = makePicture(GetParam(), y, 128, 128);
  Work w;
  ASSERT_EQ(fdPictureToGrey(&pic.off, fdStep1616(1.0f), w.grey, 24, 18, w.mask), 0);
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 24; ++c) {
      int want = y.at(c, r);
      // The weights add up to 1024, so equal channels give back their own value: 200 x 1024 >> 10
      // = 200.
      if (GetParam() == 0x201) want = (306 * want + 601 * want + 117 * want) >> 10;
      ASSERT_EQ(w.g(c, r), want) << c << "," << r;
    }
  // One mask cell covers 2 x 2 grey pixels, so 24 x 18 gives 12 x 9 cells. Chroma 128, 128 counts
  // as skin, hence 1 throughout.
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 12; ++c) ASSERT_EQ(w.m(c, r), 1);
}
INSTANTIATE_TEST_SUITE_P(Formats, GreyCopy, ::testing::Values(0x601u, 0x603u, 0x501u, 0x201u, 0x801u, 0x802u, 0x803u));

// Luma rebuilt with the bilinear rule in 64-bit arithmetic at a reduction.
TEST(GreyResample, BilinearMatchesFormula) {
  std::mt19937 rng(7);
  Plane y = randomPlane(91, 67, rng);
  Picture pic = makePicture(0x601, y, 128, 128);
  const float r = 91.0f / 40.0f;
  // The step is the reduction in 16.16 fixed point, rounded to nearest: 2.275 x 65536 gives
  // 149094.
  const int q = fdStep1616(r);
  EXPECT_EQ(q, (int)((double)(r * 65536.0f) + 0.5));
  // The height is rounded and then made even: 67 / 2.275 + 0.5 truncates to 29, and clearing the
  // low bit gives 28.
  const int outW = 40, outH = (int)(67 / r + 0.5) & ~1;
  Work w;
  ASSERT_EQ(fdPictureToGrey(&pic.off, q, w.grey, outW, outH, w.mask), 0);
  // Splits a 16.16 position into two neighbouring samples and a fraction. Positions before the
  // first sample or on or past the last one collapse to that edge sample with fraction 0, so no
  // index leaves 0..n-1.
  auto axis = [](int64_t p, int n, int& k0, int& k1, int64_t& f) {
    int64_t k = p >> 16;
    if (k < 0) { k0 = k1 = 0; f = 0; }
    else if (k >= n - 1) { k0 = k1 = n - 1; f = 0; }
    else { k0 = (int)k; k1 = k0 + 1; f = p & 0xFFFF; }
  };
  int worst = 0;
  // Lines up pixel centres instead of corners: half a step minus half a source pixel. Here 74547 -
  // 32768 = 41779, about 0.64 of a source pixel; at ratio 1 the offset is 0 and pixels map one to
  // one.
  const int64_t st = (q >> 1) - 0x8000;
  for (int i = 0; i < outH; ++i)
    for (int j = 0; j < outW; ++j) {
      int x0, x1, y0, y1;
      int64_t fx, fy;
      axis(st + (int64_t)j * q, 91, x0, x1, fx);
      axis(st + (int64_t)i * q, 67, y0, y1, fy);
      // Rows are blended first and cut to whole numbers before the vertical blend. Swapping the
      // two passes, or keeping the fraction between them, can change the last bit, and the check
      // below allows no difference at all.
      int64_t h0 = (fx * (y.at(x1, y0) - y.at(x0, y0)) + y.at(x0, y0) * 65536) >> 16;
      int64_t h1 = (fx * (y.at(x1, y1) - y.at(x0, y1)) + y.at(x0, y1) * 65536) >> 16;
      int64_t v = (fy * (h1 - h0) + h0 * 65536) >> 16;
      worst = std::max(worst, std::abs((int)v - w.g(j, i)));
    }
  EXPECT_EQ(worst, 0);
}

struct SkinCase {
  int cb, cr;
  bool skin;
};
class SkinTest : public ::testing::TestWithParam<SkinCase> {};
TEST_P(SkinTest, Boundaries) { EXPECT_EQ(fdIsSkin(GetParam().cb, GetParam().cr), GetParam().skin); }
// Neutral chroma (128, 128) sits right on the edge of the accepted region: one more in Cb or one
// less in Cr already fails. The other tests use that pair when they want every mask cell set.
INSTANTIATE_TEST_SUITE_P(Cases, SkinTest,
                         ::testing::Values(SkinCase{128, 128, true}, SkinCase{200, 60, false}, SkinCase{0, 0, false},
                                           SkinCase{110, 150, true}, SkinCase{129, 128, false},
                                           SkinCase{128, 127, false}));

TEST(GreyMask, UniformChromaSetsOrClearsEveryCell) {
  Plane y{8, 8, std::vector<uint8_t>(64, 90)};
  // 0x201 is left out because makePicture ignores the chroma pair for it, so a cleared mask could
  // not be asked for.
  for (uint32_t fmt : {0x601u, 0x603u, 0x501u, 0x801u, 0x802u, 0x803u}) {
    for (auto [cb, cr, want] : {std::tuple<int, int, int>{128, 128, 1}, {200, 60, 0}}) {
      Picture pic = makePicture(fmt, y, cb, cr);
      Work w;
      // 65536 is ratio 1.0 in 16.16, so the 8 x 8 luma yields the 4 x 4 cells checked below.
      ASSERT_EQ(fdPictureToGrey(&pic.off, 65536, w.grey, 8, 8, w.mask), 0);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(w.m(c, r), want) << std::hex << fmt;
    }
  }
}

TEST(GreyMask, Nv21EqualsByteSwappedNv12) {
  std::mt19937 rng(8);
  Plane y = randomPlane(32, 24, rng);
  Picture a = makePicture(0x801, y, 128, 128), b = makePicture(0x802, y, 128, 128);
  // Random bytes vary the chroma from cell to cell, so a swapped Cb and Cr shows up as a different
  // mask.
  for (size_t i = 0; i < a.p[1].size(); ++i) a.p[1][i] = (uint8_t)rng();
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 16; ++c) {
      // Each pair is written reversed, so picture b holds the same colours as a in the other byte
      // order. Each side uses its own pitch, and padding is not copied.
      b.p[1][(size_t)r * b.off.pitch[1] + 2 * c] = a.p[1][(size_t)r * a.off.pitch[1] + 2 * c + 1];
      b.p[1][(size_t)r * b.off.pitch[1] + 2 * c + 1] = a.p[1][(size_t)r * a.off.pitch[1] + 2 * c];
    }
  Work wa, wb;
  const int q = fdStep1616(32.0f / 20.0f);
  ASSERT_EQ(fdPictureToGrey(&a.off, q, wa.grey, 20, 14, wa.mask), 0);
  ASSERT_EQ(fdPictureToGrey(&b.off, q, wb.grey, 20, 14, wb.mask), 0);
  int cleared = 0;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 10; ++c) {
      ASSERT_EQ(wa.m(c, r), wb.m(c, r));
      cleared += wa.m(c, r) == 0;
    }
  // Without some cleared cells the two masks could agree merely by being all ones.
  EXPECT_GT(cleared, 0);
}

TEST(GreyMask, I420ReadsPlaneTwoWithItsOwnPitch) {
  Plane y{16, 16, std::vector<uint8_t>(256, 90)};
  Picture pic = makePicture(0x601, y, 128, 128, 0);
  // Plane 2 gets a wider pitch than plane 1; only its own rows hold skin Cr.
  pic.off.pitch[2] = 8 + 24;
  // Zero fill makes the padding Cr differ from the skin value. Plane 1 has pitch 12 and plane 2
  // has 32, so reading plane 2 with plane 1's pitch would start row 1 at byte 12, inside the
  // padding.
  pic.p[2].assign((size_t)pic.off.pitch[2] * 8, 0);
  // The assign above may move the buffer, so the header's pointer has to be taken again.
  pic.off.plane[2] = pic.p[2].data();
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) pic.p[2][(size_t)r * pic.off.pitch[2] + c] = 128;
  Work w;
  ASSERT_EQ(fdPictureToGrey(&pic.off, 65536, w.grey, 16, 16, w.mask), 0);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(w.m(c, r), 1) << c << "," << r;
}

TEST(GreyFormats, UnknownFormatIsRefusedAndLeavesGrey) {
  Plane y{8, 8, std::vector<uint8_t>(64, 90)};
  for (uint32_t fmt : {0x701u, 0x302u, 0x000u}) {
    Picture pic = makePicture(fmt, y, 128, 128);
    pic.off.format = fmt;
    Work w;
    EXPECT_EQ(fdPictureToGrey(&pic.off, 65536, w.grey, 8, 8, w.mask), 2);
    EXPECT_EQ(w.g(3, 3), 0x5A);
  }
  Picture pic = makePicture(0x601, y, 128, 128);
  Work w;
  // Each row is 8 pixels wide, so a pitch of 4 would make rows overlap; the call answers 2.
  pic.off.pitch[0] = 4;  // shorter than a row
  EXPECT_EQ(fdPictureToGrey(&pic.off, 65536, w.grey, 8, 8, w.mask), 2);
  EXPECT_EQ(fdPictureToGrey(&pic.off, 65536, w.grey, 100, 8, w.mask), 2);
}

TEST(GreyState, ModeOneAndModeZero) {
  std::mt19937 rng(9);
  Plane y = randomPlane(40, 30, rng);
  Picture pic = makePicture(0x801, y, 128, 128);
  // A 48-pixel side gives a 24-cell mask side, which is the capacity set in the state below.
  Work w(48);
  OFD_ENGINE_STATE st{};
  st.pInput = &pic.off;
  st.pGrey = w.grey;
  st.pMask = w.mask;
  st.lMaskCapacity = 24;
  st.lWorkWidth = 40;
  st.lWorkHeight = 30;
  st.fInputRatio = 1.0f;
  // Mode 1 starts from the input picture and also sets the mask header to the size in use, 20 x 15
  // for a 40 x 30 working image. The odd second argument does not stop it.
  ASSERT_EQ(ZoomFDAndToGray_YUV422(&st, 0xDEAD, 1), 0);
  EXPECT_EQ(w.mask->width, 20);
  EXPECT_EQ(w.mask->height, 15);
  Arena a(1 << 16);
  ovImage* level = fpov_ovCreateImage(48, 48, 8, 1, a.m);
  st.pLevel[0] = level;
  st.fCurScale = 1.0f;
  st.lLevelWidth = 40;
  st.lLevelHeight = 30;
  // Mode 0 fills the current level. With both the input ratio and the scale at 1.0, the level must
  // repeat the source luma exactly over its 40 x 30 area.
  ASSERT_EQ(ZoomFDAndToGray_YUV422(&st, 0, 0), 0);
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 40; ++c) ASSERT_EQ(level->imageData[r * level->widthStep + c], y.at(c, r));
  // One column more than the 48-pixel level image can hold, so the call has to refuse with 2.
  st.lLevelWidth = 49;
  EXPECT_EQ(ZoomFDAndToGray_YUV422(&st, 0, 0), 2);
  EXPECT_EQ(ZoomFDAndToGray_YUV422(nullptr, 0, 1), 2);
}

// The verification crop: written area by the Q10 rule, the rest filled.
TEST(VerificationCrop, NearTheEdgeFillsFromWrittenPixels) {
  std::mt19937 rng(10);
  Plane src = randomPlane(120, 100, rng);
  std::vector<uint8_t> dst(52 * 50, 0xAA);
  const float scale = 1.7f;
  ZoomFDYUV420Y_bilinear_rect(dst.data(), 52, src.px.data(), 120, 120, 100, 50, 50, scale, 10, 95);
  // Q10 values for scale 1.7: step = 1740 source units per output pixel, inv = 602 for the way
  // back, and half = 42 source pixels from the window's centre to its edge.
  const int step = (int)(scale * 1024.0), inv = (int)(1024.0 / scale), half = (50 * step + 512) >> 11;
  // First output column written. The centre x = 10 lies 32 pixels short of half, which is 19
  // output columns, rounded up to a multiple of 4: 20.
  int x0 = ((((((half - 10) * inv + inv + 512) >> 10) + 3) / 4) * 4);
  // Rows from here on reach past the picture's last line: 95 + 42 - 100 = 37 source rows, or 22
  // output rows, so y1 = 28.
  int y1 = 50 - (((95 + half - 100) * inv + inv + 512) >> 10);
  ASSERT_GT(x0, 0);
  ASSERT_EQ(x0 % 4, 0);
  int worst = 0;
  for (int y = 0; y < y1; ++y)
    for (int x = x0; x < 50; ++x) {
      int sx = step * x + (step >> 1) - 512, sy = step * y + (step >> 1) - 512;
      int cx = 10 - ((25 * step + 512) >> 10) + (sx >> 10), cy = 95 - ((25 * step + 512) >> 10) + (sy >> 10);
      // Only the second neighbour needs clamping. Output row 27 maps to source row 99, the last
      // one, so its lower neighbour is that row again.
      int c1 = std::min(cx + 1, 119), r1 = std::min(cy + 1, 99);
      // The horizontal blend keeps its 10 fraction bits, and a single shift by 20 after the
      // vertical blend removes both sets, so rounding down happens once.
      int64_t a0 = (sx & 1023) * (src.at(c1, cy) - src.at(cx, cy)) + src.at(cx, cy) * 1024;
      int64_t a1 = (sx & 1023) * (src.at(c1, r1) - src.at(cx, r1)) + src.at(cx, r1) * 1024;
      int v = (int)(((sy & 1023) * (a1 - a0) + a0 * 1024) >> 20);
      worst = std::max(worst, std::abs(v - dst[y * 52 + x]));
    }
  EXPECT_EQ(worst, 0);
  for (int y = 0; y < 50; ++y) {
    // Left of x0 each row repeats its first written pixel.
    for (int x = 0; x < x0; ++x) ASSERT_EQ(dst[y * 52 + x], dst[y * 52 + x0]);
  }
  // Rows below the written area copy row y1 - 1 whole, including its filled left columns.
  for (int y = y1; y < 50; ++y) ASSERT_EQ(0, memcmp(&dst[y * 52], &dst[(y1 - 1) * 52], 50));
  // The verdict cannot depend on what the crop held before.
  std::vector<uint8_t> again(52 * 50, 0x11);
  ZoomFDYUV420Y_bilinear_rect(again.data(), 52, src.px.data(), 120, 120, 100, 50, 50, scale, 10, 95);
  for (int y = 0; y < 50; ++y) ASSERT_EQ(0, memcmp(&dst[y * 52], &again[y * 52], 50));
}

TEST(OfferedResize, NearestNeighbourWritesExactlyTheWidth) {
  std::mt19937 rng(11);
  Plane src = randomPlane(40, 30, rng);
  std::vector<uint8_t> dst(8 * 6, 0xEE);
  // 3000 is the step in Q10, about 2.93 source pixels. The last column reads source x = (512 + 4 x
  // 3000) >> 10 = 12. Width 5 in a pitch of 8 leaves three bytes a row that must keep 0xEE.
  NNResize_fixZoomLevel(dst.data(), 8, 5, 6, src.px.data(), 40, 3000);
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 5; ++c) ASSERT_EQ(dst[r * 8 + c], src.at((512 + c * 3000) >> 10, (512 + r * 3000) >> 10));
    for (int c = 5; c < 8; ++c) ASSERT_EQ(dst[r * 8 + c], 0xEE);
  }
  NNResize_fixZoomLevel(dst.data(), 8, 0, 6, src.px.data(), 40, 3000);  // nothing
}

TEST(OfferedResize, PackedToPlanarNearest) {
  std::mt19937 rng(12);
  const int w = 16, h = 8, step = 2 * w;
  std::vector<uint8_t> src((size_t)step * h);
  for (auto& v : src) v = (uint8_t)rng();
  // A step of 2048 is ratio 2 in Q10, so output pixel (c, r) reads source pixel (2c, 2r).
  const int dw = 8, dh = 4, q10 = 2048;
  std::vector<uint8_t> Y(dw * dh, 0), U(dw / 2 * dh / 2 + 8, 0), V(U.size(), 0);
  ZoomFDYUV_YUV422(Y.data(), U.data(), V.data(), step, q10, dw, src.data(), dw, dh);
  for (int r = 0; r < dh; ++r)
    for (int c = 0; c < dw; ++c) ASSERT_EQ(Y[r * dw + c], src[(size_t)((512 + r * q10) >> 10) * step + 2 * ((512 + c * q10) >> 10)]);
  // Row 1 gives the first chroma row: pixels 0 and 2 of each group of four.
  const uint8_t* row1 = &src[(size_t)((512 + q10) >> 10) * step];
  int k0 = (512 + 0 * q10) >> 10, k2 = (512 + 2 * q10) >> 10;
  // Four bytes hold two pixels as Y U Y V, so the pixel index halved picks the group. k0 = 0 reads
  // byte 1 for U, and k2 = 4 reads group 2, byte 11, for V.
  EXPECT_EQ(U[0], row1[4 * (k0 >> 1) + 1]);
  EXPECT_EQ(V[1], row1[4 * (k2 >> 1) + 3]);
}

TEST(OfferedResize, AreaCopiesAtOneAndAveragesAtTwo) {
  std::mt19937 rng(13);
  Plane p = randomPlane(40, 24, rng);
  Arena a(1 << 18);
  ovImage* src = fpov_ovCreateImage(40, 24, 8, 1, a.m);
  for (int y = 0; y < 24; ++y) memcpy(src->imageData + y * src->widthStep, &p.px[(size_t)y * 40], 40);
  // The integral image needs one more row and column than the source, and it must be filled before
  // either resize reads it.
  ovImage* sum = fpov_ovCreateImage(41, 25, OV_DEPTH_32S, 1, a.m);
  ASSERT_EQ(fpov_ovIntegral(src, sum, nullptr), 0);
  std::vector<int32_t> table(2 * 41);
  ovImage* same = fpov_ovCreateImage(40, 24, 8, 1, a.m);
  ASSERT_EQ(ovResize_area(table.data(), src, same, sum, 40, 24, 40, 24), 0);
  EXPECT_EQ(0, memcmp(same->imageData, src->imageData, (size_t)src->widthStep * 24));
  ovImage* half = fpov_ovCreateImage(20, 12, 8, 1, a.m);
  ASSERT_EQ(ovResize_area(table.data(), src, half, sum, 40, 24, 20, 12), 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      // At ratio 2 each output pixel is the sum of a 2 x 2 block divided by 4 and cut down: 10 +
      // 11 + 11 + 13 = 45 gives 11.
      int s = p.at(2 * x, 2 * y) + p.at(2 * x + 1, 2 * y) + p.at(2 * x, 2 * y + 1) + p.at(2 * x + 1, 2 * y + 1);
      ASSERT_EQ(half->imageData[y * half->widthStep + x], s / 4);
    }
  // An odd ratio stays inside the integral (ASan) and keeps values in range.
  ovImage* third = fpov_ovCreateImage(13, 9, 8, 1, a.m);
  ASSERT_EQ(ovResize_area(table.data(), src, third, sum, 40, 24, 13, 9), 0);
  EXPECT_EQ(ovResize_area(nullptr, src, third, sum, 40, 24, 13, 9), 2);
}

TEST(OfferedResize, AreaRectangleAroundACentre) {
  std::mt19937 rng(14);
  Plane p = randomPlane(60, 50, rng);
  Arena a(1 << 18);
  ovImage* src = fpov_ovCreateImage(60, 50, 8, 1, a.m);
  for (int y = 0; y < 50; ++y) memcpy(src->imageData + y * src->widthStep, &p.px[(size_t)y * 60], 60);
  ovImage* sum = fpov_ovCreateImage(61, 51, OV_DEPTH_32S, 1, a.m);
  ASSERT_EQ(fpov_ovIntegral(src, sum, nullptr), 0);
  std::vector<int32_t> table(2 * 21);
  ovImage* dst = fpov_ovCreateImage(20, 20, 8, 1, a.m);
  // Scale 2 well inside: each pixel the truncated mean of a 2 x 2 block
  // from the window's top-left (30 - 20, 25 - 20).
  ASSERT_EQ(ovResize_area_rect(table.data(), src, dst, sum, 60, 50, 20, 20, 2.0f, 30, 25), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      int s = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) s += p.at(10 + 2 * x + i, 5 + 2 * y + j);
      ASSERT_EQ(dst->imageData[y * dst->widthStep + x], s / 4) << x << "," << y;
    }
  // Near the left edge the first columns (a multiple of 4) stay unwritten.
  memset(dst->imageData, 0xEE, (size_t)dst->widthStep * 20);
  // At scale 2 the window is 40 pixels wide and now starts at 6 - 20 = -14, so output columns 0 to
  // 6 would read left of the picture.
  ASSERT_EQ(ovResize_area_rect(table.data(), src, dst, sum, 60, 50, 20, 20, 2.0f, 6, 25), 0);
  int x0 = 0;
  while (x0 < 20 && dst->imageData[10 * dst->widthStep + x0] == 0xEE) ++x0;
  EXPECT_GT(x0, 0);
  EXPECT_EQ(x0 % 4, 0);
  // Scale 1 copies the window.
  ASSERT_EQ(ovResize_area_rect(table.data(), src, dst, sum, 60, 50, 20, 20, 1.0f, 30, 25), 0);
  // At scale 1 the 20-pixel window starts at (30 - 10, 25 - 10) = (20, 15), so output (4, 3) is
  // source (24, 18).
  EXPECT_EQ(dst->imageData[3 * dst->widthStep + 4], p.at(20 + 4, 15 + 3));
}

}  // namespace
