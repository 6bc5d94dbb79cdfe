// Grey crops of the smile and blink library: the axis-aligned crop over
// every format, code and mirror state, the rotating crop, and the zoom.
// Expected values are rebuilt here from the fixed-point formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ossbd_containers.h"
#include "ossbd_crop.h"
#include "test_support.h"

#if KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using namespace ossbd;
using ssbd_test::ManagedMemory;
using ssbd_test::Rng;

namespace {

// A picture in one format: random plane 0 with a pitch wider than a row.
struct Picture {
  uint32_t format;
  int width, height, pitch;
  std::vector<uint8_t> plane;
  // off.plane[0] points into plane's own heap buffer. Returning or moving a Picture keeps that
  // pointer valid, but a copy still points at the source's buffer, so tests that copy one reset
  // off.plane[0] before using it.
  OSVL_OFFSCREEN off;
};

// For 0xB03 the figure is an average that holds only over complete blocks of eight pixels, so a
// row length worked out from it needs a width rounded up to a multiple of eight.
int BytesPerPixel(uint32_t f) {
  switch (f) {
    case 0x101: case 0x105: case 0x501: case 0x502: case 0x503: case 0x504: return 2;
    case 0x201: case 0x204: return 3;
    case 0x302: return 4;
    case 0xB03: return 2;  // eight luma bytes and eight chroma bytes per eight pixels
    default: return 1;
  }
}

Picture MakePicture(uint32_t format, int width, int height, uint32_t seed, bool smooth = false) {
  Picture p;
  p.format = format;
  p.width = width;
  p.height = height;
  // Rounding the width up to eight keeps the last 0xB03 block whole, and the 12 extra bytes make
  // pitch and row length differ. Width 90 in 0xB03 gives 2 * 96 + 12 = 204 bytes, so code that
  // steps rows by width instead of pitch reads the wrong pixels.
  p.pitch = BytesPerPixel(format) * ((width + 7) / 8 * 8) + 12;
  p.plane.resize(static_cast<size_t>(p.pitch) * height);
  Rng rng(seed);
  for (int r = 0; r < height; ++r)
    for (int b = 0; b < p.pitch; ++b) {
      uint8_t v = static_cast<uint8_t>(rng.Next() >> 24);
      // The gradient climbs 5 per row and 3 per byte with 0 to 7 of noise on top, and wraps at
      // 256. The random draw above happens in both modes, so the generator advances equally.
      if (smooth) v = static_cast<uint8_t>((r * 5 + b * 3 + (v & 7)) & 0xFF);
      p.plane[static_cast<size_t>(r) * p.pitch + b] = v;
    }
  // Clearing the whole descriptor leaves the other planes null with zero pitch; only plane 0 is
  // described.
  std::memset(&p.off, 0, sizeof(p.off));
  p.off.format = format;
  p.off.width = width;
  p.off.height = height;
  p.off.plane[0] = p.plane.data();
  p.off.pitch[0] = p.pitch;
  return p;
}

// Channels of a pixel for the RGB formats, 8-bit expanded.
void Rgb(const Picture& p, int c, int r, int* R, int* G, int* B) {
  const uint8_t* row = &p.plane[static_cast<size_t>(r) * p.pitch];
  switch (p.format) {
    case 0x101:
    case 0x105: {
      // The 16-bit pixel is stored low byte first.
      const int v = row[2 * c] | row[2 * c + 1] << 8;
      // The five-bit channels are shifted up with zero low bits, not replicated, so full scale is
      // 248 (and 252 for the six-bit green). 0x101 keeps red in the low five bits, 0x105 in the
      // high five.
      const int lo = (v << 3) & 0xF8, hi = (v >> 8) & 0xF8;
      *R = p.format == 0x101 ? lo : hi;
      *G = (v >> 3) & 0xFC;
      *B = p.format == 0x101 ? hi : lo;
      return;
    }
    case 0x204: *R = row[3 * c]; *G = row[3 * c + 1]; *B = row[3 * c + 2]; return;
    default: {
      const int bpp = p.format == 0x302 ? 4 : 3;
      *B = row[bpp * c];
      *G = row[bpp * c + 1];
      *R = row[bpp * c + 2];
    }
  }
}

bool IsRgb(uint32_t f) { return f == 0x101 || f == 0x105 || f == 0x201 || f == 0x302; }

// Both weight sets come to about 1.0 in their scale: 306 + 601 + 117 = 1024, and 13938 + 46869 +
// 4730 = 65537. The shift truncates, so white in 0x201 gives 255 while white in 0x101, built from
// 248, 252 and 248, gives 250.
int LumaOfRgb(uint32_t f, int R, int G, int B) {
  return (f == 0x101 || f == 0x105) ? (306 * R + 601 * G + 117 * B) >> 10
                                    : (13938 * R + 46869 * G + 4730 * B) >> 16;
}

// Luma as the axis-aligned crop reads it.
int L(const Picture& p, int c, int r) {
  const uint8_t* row = &p.plane[static_cast<size_t>(r) * p.pitch];
  if (IsRgb(p.format)) {
    int R, G, B;
    Rgb(p, c, r, &R, &G, &B);
    return LumaOfRgb(p.format, R, G, B);
  }
  switch (p.format) {
    // These two formats hold luma in the even bytes, the next two in the odd bytes.
    case 0x501: case 0x502: return row[2 * c];
    case 0x503: case 0x504: return row[2 * c + 1];
    // Each 16-byte block starts with the luma of eight pixels. Column 10 is pixel 2 of block 1, so
    // it is read at byte 16 + 2 = 18.
    case 0xB03: return row[(c >> 3) * 16 + (c & 7)];
    default: return row[c];
  }
}

// An output image whose stride is five bytes wider than its row. The fill value marks bytes that
// were never written, and img points into pixels, so a copied ovImage header still writes to this
// buffer.
struct Crop {
  std::vector<uint8_t> pixels;
  ovImage img;
  Crop(int w, int h, uint8_t fill = 0xCD) : pixels(static_cast<size_t>(w + 5) * h, fill) {
    img = ovImage{28, w, h, 8, 1, w + 5, pixels.data()};
  }
  // i is the column and j the row.
  int at(int i, int j) const { return pixels[static_cast<size_t>(j) * img.widthStep + i]; }
};

const uint32_t kFormats[] = {0x101, 0x105, 0x201, 0x302, 0x501, 0x502, 0x503, 0x504, 0x601,
                             0x603, 0x605, 0x701, 0x801, 0x802, 0x803, 0xB03};

/* ---- Axis-aligned crop ------------------------------------------------- */

class SsbdCvtIdentity : public ::testing::TestWithParam<std::tuple<uint32_t, int, bool>> {};

// Steps of exactly 1.0 copy pixels: the table of the four codes.
TEST_P(SsbdCvtIdentity, CopiesPixels) {
  const uint32_t format = std::get<0>(GetParam());
  const int code = std::get<1>(GetParam());
  const bool mirror = std::get<2>(GetParam());
  const Picture p = MakePicture(format, 40, 30, format * 7 + code);
  // The rectangle lies well inside the 40 x 30 picture, so even the codes that read one row or
  // column past it, at y + h or x + w, need no clamping.
  const int x = 5, y = 4, w = 21, h = 17;
  const bool turned = code == 2 || code == 3;
  // Codes 2 and 3 run output columns along the source height, so width and height swap; without
  // the swap the steps would not be 1.0.
  Crop d(turned ? h : w, turned ? w : h);
  EXPECT_EQ(OSSBD_ovCvtSizeColor(&d.img, x, y, w, h, &p.off, mirror, code), 0);
  int bad = 0;
  for (int j = 0; j < d.img.height; ++j)
    for (int i = 0; i < d.img.width; ++i) {
      int want;
      switch (code) {
        case 1: want = L(p, x + i, y + j); break;
        // The walk starts at row y + h, one below the rectangle, because the position is (y + h)
        // minus i steps. With y = 4 and h = 17 it covers rows 21 down to 5, and row 4 is not read.
        case 2: want = L(p, x + j, y + h - i); break;
        // The same offset applies to columns here: x + w - j runs from 26 down to 6.
        case 3: want = L(p, x + w - j, y + i); break;
        default: want = L(p, x + i, y + h - 1 - j); break;
      }
      // Mirroring flips the output column only, after the code's own turn, so the expected pixel
      // is looked up at the opposite end of the output row.
      bad += d.at(mirror ? d.img.width - 1 - i : i, j) != want;
    }
  EXPECT_EQ(bad, 0);
}
INSTANTIATE_TEST_SUITE_P(FormatsCodesMirrors, SsbdCvtIdentity,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::Values(1, 2, 3, 4),
                                            ::testing::Bool()));

// The 16.16 sampling and blends, rebuilt with 64-bit positions and reads
// clamped to the picture.
int Blend(int a, int b, int f) { return ((a << 16) + f * (b - a)) >> 16; }

// xEnd and yEnd are x + w and y + h, the first column and row past the rectangle. A neighbour
// exactly there still takes part in the blend; one further out turns the sample into a plain read
// of the pixel at (ix, iy).
int Sample16(const Picture& p, int64_t X, int64_t Y, int64_t xEnd, int64_t yEnd) {
  const int64_t ix = X >> 16, iy = Y >> 16;
  const int fx = static_cast<int>(X & 0xFFFF), fy = static_cast<int>(Y & 0xFFFF);
  // Clamping repeats the edge pixel, so a sample in the last picture column blends that pixel with
  // itself.
  auto cx = [&p](int64_t c) { return static_cast<int>(c < 0 ? 0 : c >= p.width ? p.width - 1 : c); };
  auto cy = [&p](int64_t r) { return static_cast<int>(r < 0 ? 0 : r >= p.height ? p.height - 1 : r); };
  if (iy + 1 > yEnd || ix + 1 > xEnd) return L(p, cx(ix), cy(iy));
  const int c0 = cx(ix), c1 = cx(ix + 1), r0 = cy(iy), r1 = cy(iy + 1);
  if (!IsRgb(p.format))
    return Blend(Blend(L(p, c0, r0), L(p, c1, r0), fx), Blend(L(p, c0, r1), L(p, c1, r1), fx), fy);
  // RGB channels are blended one by one and weighted into luma afterwards. Each blend truncates,
  // so taking luma first can give a result that is off by one.
  int ch[4][3];
  Rgb(p, c0, r0, &ch[0][0], &ch[0][1], &ch[0][2]);
  Rgb(p, c1, r0, &ch[1][0], &ch[1][1], &ch[1][2]);
  Rgb(p, c0, r1, &ch[2][0], &ch[2][1], &ch[2][2]);
  Rgb(p, c1, r1, &ch[3][0], &ch[3][1], &ch[3][2]);
  int v[3];
  // Horizontal blends come first, then the vertical one, and each drops its fraction: halfway
  // between 10 and 13 gives 11. Swapping the order can change the last bit.
  for (int k = 0; k < 3; ++k) v[k] = Blend(Blend(ch[0][k], ch[1][k], fx), Blend(ch[2][k], ch[3][k], fx), fy);
  return LumaOfRgb(p.format, v[0], v[1], v[2]);
}

void ExpectCvt(const Picture& p, int x, int y, int w, int h, int dw, int dh, int code, bool mirror) {
  Crop d(dw, dh);
  OSSBD_ovCvtSizeColor(&d.img, x, y, w, h, &p.off, mirror, code);
  const bool turned = code == 2 || code == 3;
  // The division truncates, and the error grows with the output index because positions are index
  // times step. Reducing 61 columns to 48 gives 3997696 / 48 = 83285, about 1.27 source pixels per
  // output pixel.
  const int64_t sX = (static_cast<int64_t>(turned ? h : w) << 16) / dw;
  const int64_t sY = (static_cast<int64_t>(turned ? w : h) << 16) / dh;
  const int64_t x16 = static_cast<int64_t>(x) << 16, y16 = static_cast<int64_t>(y) << 16;
  int bad = 0, first = -1;
  for (int j = 0; j < dh; ++j)
    for (int i = 0; i < dw; ++i) {
      int64_t X, Y;
      if (code == 2) {
        X = x16 + j * sY;
        // No half-pixel offset is added: output column 0 samples exactly at y + h, and later
        // columns move up the picture.
        Y = (static_cast<int64_t>(y + h) << 16) - i * sX;
      } else if (code == 3) {
        X = (static_cast<int64_t>(x + w) << 16) - j * sY;
        Y = y16 + i * sX;
      } else {
        X = x16 + i * sX;
        Y = y16 + j * sY;
      }
      const int want = Sample16(p, X, Y, static_cast<int64_t>(x) + w, static_cast<int64_t>(y) + h);
      // Code 4 samples the same positions as code 1 and stores the rows bottom up. At a step of
      // 1.0 this gives the y + h - 1 - j rule of the identity test.
      const int got = d.at(mirror ? dw - 1 - i : i, code == 4 ? dh - 1 - j : j);
      // The index follows the sampling order, before mirroring and the code 4 flip, so it is not
      // the output position in those cases.
      if (got != want && first < 0) first = j * dw + i;
      bad += got != want;
    }
  EXPECT_EQ(bad, 0) << "format " << std::hex << p.format << std::dec << " code " << code << " mirror "
                    << mirror << " first at " << first;
}

class SsbdCvtScaled : public ::testing::TestWithParam<std::tuple<uint32_t, int, bool>> {};
// Reduction and enlargement take different steps through the source: the first call moves by more
// than one pixel per output pixel in every code, the second by less than one.
TEST_P(SsbdCvtScaled, MatchesTheFixedPointFormula) {
  const uint32_t format = std::get<0>(GetParam());
  const int code = std::get<1>(GetParam());
  const bool mirror = std::get<2>(GetParam());
  const Picture p = MakePicture(format, 90, 70, format + 3 * code);
  ExpectCvt(p, 7, 5, 61, 53, 48, 38, code, mirror);  // the mouth crop size
  ExpectCvt(p, 3, 2, 37, 41, 60, 60, code, mirror);  // the eye crop size, enlarged
}
INSTANTIATE_TEST_SUITE_P(FormatsCodesMirrors, SsbdCvtScaled,
                         ::testing::Combine(::testing::Values(0x101u, 0x201u, 0x302u, 0x503u, 0x701u, 0xB03u),
                                            ::testing::Values(1, 2, 3, 4), ::testing::Bool()));

// Output widths around the row kernels' vector widths and past one strip of
// 256 columns, reductions and enlargements, rectangles inside the picture
// and at its far edges, for the crops that are not turned.
TEST(SsbdCvtSizeColor, OddAndWideOutputsMatchTheFormula) {
  // The three formats cover the luma layouts of one byte per pixel, every second byte, and blocks
  // of eight.
  for (uint32_t format : {0x701u, 0x503u, 0xB03u}) {
    const Picture p = MakePicture(format, 90, 70, format + 77);
    for (int code : {1, 4})
      for (bool mirror : {false, true})
        for (int dw : {1, 7, 9, 17, 33, 300}) {
          // A width of 1 takes only the sample at the start column, while 300 outputs from 61
          // columns give a step of 13325, about a fifth of a pixel.
          ExpectCvt(p, 5, 4, 61, 53, dw, 11, code, mirror);
          ExpectCvt(p, 29, 17, 61, 53, dw, 13, code, mirror);  // reaches the last column and row
          ExpectCvt(p, 0, 0, 9, 7, dw, 5, code, mirror);
        }
  }
}

// A rectangle that reaches the picture's last column and row reads the edge
// pixel there instead of the byte past the row.
TEST(SsbdCvtSizeColor, RectangleAtThePictureEdgeStaysInside) {
  for (uint32_t format : {0x701u, 0x201u, 0x101u, 0xB03u})
    for (int code = 1; code <= 4; ++code) {
      Picture p = MakePicture(format, 48, 38, 31 + code);
      // Tight buffer: no slack after the last row (ASan checks the reads).
      p.pitch = BytesPerPixel(format) * 48;
      if (format == 0xB03) p.pitch = 6 * 16;
      // The random bytes are simply read under the new pitch. The expected values use the same
      // plane and pitch, so the picture stays consistent without moving any rows.
      p.plane.resize(static_cast<size_t>(p.pitch) * 38);
      // The descriptor has to be refreshed along with the plane, since it keeps its own pointer
      // and pitch.
      p.off.plane[0] = p.plane.data();
      p.off.pitch[0] = p.pitch;
      ExpectCvt(p, 0, 0, 48, 38, 48, 38, code, false);
      // 10 + 38 = 48 and 8 + 30 = 38, so the rectangle ends exactly at the picture's edges while
      // being scaled down.
      ExpectCvt(p, 10, 8, 38, 30, 20, 17, code, true);
      ExpectCvt(p, 30, 20, 40, 40, 25, 25, code, false);  // hangs over both edges
    }
}

TEST(SsbdCvtSizeColor, LargePictureCoordinatesDoNotWrap) {
  // Columns beyond 32767 overflow a 32-bit 16.16 position.
  const Picture p = MakePicture(0x701, 40000, 6, 41);
  // Column 33000 in 16.16 is 2162688000, above the signed 32-bit limit of 2147483647.
  ExpectCvt(p, 33000, 1, 900, 4, 48, 3, 1, false);
  // Code 3 starts at column 39000 + 999 = 39999, the last one, and walks left.
  ExpectCvt(p, 39000, 0, 999, 5, 60, 4, 3, true);
}

// Each luma can be checked by hand. Red 255 in 0x201 is 13938 * 255 >> 16 = 54 and green is 46869
// * 255 >> 16 = 182; five-bit red expands to 248, and 306 * 248 >> 10 = 74. The fourth byte of
// 0x302, here 99, must not count.
TEST(SsbdCvtSizeColor, LumaWeights) {
  struct Case {
    uint32_t format;
    std::vector<uint8_t> pixel;
    int luma;
  };
  const Case cases[] = {{0x201, {0, 0, 255}, 54}, {0x201, {0, 255, 0}, 182}, {0x101, {0x1F, 0x00}, 74},
                        {0x105, {0x00, 0xF8}, 74}, {0x302, {0, 0, 255, 99}, 54}};
  for (const Case& c : cases) {
    std::vector<uint8_t> plane = c.pixel;
    plane.resize(16, 0);
    OSVL_OFFSCREEN off = {};
    off.format = c.format;
    // With a single pixel all four neighbours clamp to it, so blending cannot alter the result and
    // only the weights are tested.
    off.width = 1;
    off.height = 1;
    off.plane[0] = plane.data();
    off.pitch[0] = 16;
    Crop d(1, 1);
    OSSBD_ovCvtSizeColor(&d.img, 0, 0, 1, 1, &off, 0, 1);
    EXPECT_EQ(d.at(0, 0), c.luma) << std::hex << c.format;
  }
}

// A refusal returns 0 just as a successful crop does, so the untouched 0xCD fill is the real
// evidence. The final loop covers the row padding as well.
TEST(SsbdCvtSizeColor, RefusedArgumentsWriteNothing) {
  const Picture p = MakePicture(0x701, 40, 30, 1);
  const Picture odd = MakePicture(0x301, 40, 30, 1);
  Crop d(10, 10);
  EXPECT_EQ(OSSBD_ovCvtSizeColor(&d.img, 0, 0, 20, 20, &odd.off, 0, 1), 0);  // format outside the table
  EXPECT_EQ(OSSBD_ovCvtSizeColor(&d.img, 0, 0, 20, 20, &p.off, 0, 0), 0);
  EXPECT_EQ(OSSBD_ovCvtSizeColor(&d.img, 0, 0, 20, 20, &p.off, 0, 5), 0);
  EXPECT_EQ(OSSBD_ovCvtSizeColor(&d.img, 0, 0, 0, 20, &p.off, 0, 1), 0);
  EXPECT_EQ(OSSBD_ovCvtSizeColor(&d.img, 0, 0, 20, 20, nullptr, 0, 1), 0);
  EXPECT_EQ(OSSBD_ovCvtSizeColor(nullptr, 0, 0, 20, 20, &p.off, 0, 1), 0);
  Picture narrow = p;
  // The copied descriptor still points at p's buffer until it is reset here.
  narrow.off.plane[0] = narrow.plane.data();
  narrow.off.pitch[0] = 20;  // pitch shorter than a row
  EXPECT_EQ(OSSBD_ovCvtSizeColor(&d.img, 0, 0, 20, 20, &narrow.off, 0, 1), 0);
  // The copied header shares d's pixels, so a stray write through it would show up in the final
  // loop.
  ovImage flat = d.img;
  flat.height = 0;
  EXPECT_EQ(OSSBD_ovCvtSizeColor(&flat, 0, 0, 20, 20, &p.off, 0, 1), 0);
  for (uint8_t v : d.pixels) ASSERT_EQ(v, 0xCD);
}

/* ---- Rotating crop ----------------------------------------------------- */

struct RotConst {
  // Q15 values place the start point, while the float bit patterns below give the steps. The two
  // are rounded separately: negative entries such as -28377 are one unit nearer zero than 28378,
  // so neither set can be derived from the other by a sign change.
  int cosQ, sinQ;
  uint32_t cosBits, sinBits;
};
// Entry code - 5 serves codes 5 to 12, at 30, 60, 120, 150, 210, 240, 300 and 330 degrees. The
// floats differ in their last bits between entries of equal magnitude, so tidying them up could
// move a truncated step by one.
const RotConst kRot[8] = {{28378, 16384, 0x3F5DB3D7u, 0x3F000000u},   {16384, 28378, 0x3EFFFFFFu, 0x3F5DB3D8u},
                          {-16383, 28378, 0xBF000001u, 0x3F5DB3D7u},  {-28377, 16384, 0xBF5DB3D7u, 0x3F000001u},
                          {-28377, -16383, 0xBF5DB3D7u, 0xBEFFFFFFu}, {-16383, -28377, 0xBEFFFFFDu, 0xBF5DB3D8u},
                          {16384, -28377, 0x3EFFFFFDu, 0xBF5DB3D8u},  {28378, -16383, 0x3F5DB3D6u, 0xBF000003u}};

float Bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// These weights add up to exactly 32768, unlike the axis-aligned crop's, so the two luma formulas
// are kept apart. 0x201 and 0x204 differ only in which end of the pixel holds red.
int LRot(const Picture& p, int c, int r) {
  const uint8_t* row = &p.plane[static_cast<size_t>(r) * p.pitch];
  switch (p.format) {
    case 0x201: return (6969 * row[3 * c + 2] + 23434 * row[3 * c + 1] + 2365 * row[3 * c]) >> 15;
    case 0x204: return (6969 * row[3 * c] + 23434 * row[3 * c + 1] + 2365 * row[3 * c + 2]) >> 15;
    case 0x501: return row[2 * c];
    default: return row[c];
  }
}

struct RotCall {
  // x0 and y0 are the crop's top left corner before rotation, size is its side in source pixels,
  // and cx and cy are the centre it turns about.
  int x0, y0, size, cx, cy;
};

// The expected crop: runs of inside samples, Q15 bilinear values, 255 elsewhere.
std::vector<uint8_t> ExpectedRotation(const Picture& p, int dw, int dh, const RotCall& c, int code, bool mirror,
                                      int32_t out[4]) {
  const RotConst& k = kRot[code - 5];
  // Dividing in double and then narrowing fixes the rounding of the scale. Size 45 over 60 outputs
  // gives 0.75, and code 5 then yields steps cs = 21283 and sn = 12288 after truncation.
  const float scale = static_cast<float>(static_cast<double>(c.size) / dw);
  float t = scale * Bits(k.cosBits);
  const int32_t cs = static_cast<int32_t>(t * 32768.0f);
  t = scale * Bits(k.sinBits);
  const int32_t sn = static_cast<int32_t>(t * 32768.0f);
  // The start point is the corner rotated about the centre, in Q15. For corner (40, 30), centre
  // (60, 50) and code 5 it is -20 * 28378 - 20 * 16384 + 60 * 32768 = 1070840, about column 32.7.
  const int64_t sx = static_cast<int64_t>(c.x0 - c.cx) * k.cosQ + static_cast<int64_t>(c.y0 - c.cy) * k.sinQ +
                     static_cast<int64_t>(c.cx) * 32768;
  const int64_t sy = static_cast<int64_t>(c.cx - c.x0) * k.sinQ + static_cast<int64_t>(c.y0 - c.cy) * k.cosQ +
                     static_cast<int64_t>(c.cy) * 32768;
  out[0] = cs;
  out[1] = sn;
  out[2] = static_cast<int32_t>(sx);
  out[3] = static_cast<int32_t>(sy);
  std::vector<uint8_t> e(static_cast<size_t>(dw) * dh, 255);
  for (int j = 0; j < dh; ++j) {
    int first = -1, last = -1;
    for (int i = 0; i < dw; ++i) {
      const int64_t X = sx + static_cast<int64_t>(j) * sn + static_cast<int64_t>(i) * cs;
      const int64_t Y = sy + static_cast<int64_t>(j) * cs - static_cast<int64_t>(i) * sn;
      // The last column and row are excluded because the blend also reads the pixel to the right
      // and the one below.
      if (X >= 0 && Y >= 0 && (X >> 15) < p.width - 1 && (Y >> 15) < p.height - 1) {
        if (first < 0) first = i;
        last = i;
      }
    }
    // Positions move along a straight line, so the inside samples of a row form one unbroken run
    // and need no second test. If a row has none, first stays -1 and the row keeps its 255
    // background.
    for (int i = first; first >= 0 && i <= last; ++i) {
      const int64_t X = sx + static_cast<int64_t>(j) * sn + static_cast<int64_t>(i) * cs;
      const int64_t Y = sy + static_cast<int64_t>(j) * cs - static_cast<int64_t>(i) * sn;
      const int64_t ix = X >> 15, iy = Y >> 15, fx = X & 0x7FFF, fy = Y & 0x7FFF;
      // gx and gy are the complements 32768 - fx and 32768 - fy. At the exact middle of four
      // pixels each of the four weights is 8192.
      const int64_t gx = ((ix + 1) << 15) - X, gy = ((iy + 1) << 15) - Y;
      const int a = static_cast<int>(ix), b = static_cast<int>(iy);
      const int64_t v = (((gx * gy) >> 15) * LRot(p, a, b) + ((gx * fy) >> 15) * LRot(p, a, b + 1) +
                         ((fx * fy) >> 15) * LRot(p, a + 1, b + 1) + ((fx * gy) >> 15) * LRot(p, a + 1, b) + 16384) >>
                        15;
      // Mirroring reverses the run within its own span, not the whole row. With first 3 and last
      // 10, sample 3 lands in column 10 and the background stays where it was.
      e[static_cast<size_t>(j) * dw + (mirror ? first + last - i : i)] = static_cast<uint8_t>(v);
    }
  }
  return e;
}

class SsbdRotateCrop : public ManagedMemory, public ::testing::WithParamInterface<std::tuple<uint32_t, int, bool>> {};

TEST_P(SsbdRotateCrop, MatchesTheFixedPointFormula) {
  const uint32_t format = std::get<0>(GetParam());
  const int code = std::get<1>(GetParam());
  const bool mirror = std::get<2>(GetParam());
  const Picture p = MakePicture(format, 120, 100, format + code);
  // Inside the picture, and hanging over its border.
  const RotCall calls[] = {{40, 30, 45, 60, 50}, {-10, 60, 70, 20, 80}, {90, -5, 50, 110, 10}};
  for (const RotCall& c : calls) {
    // The fill differs from the 255 background, so background pixels that were never written are
    // noticed too.
    Crop d(60, 60, 0x11);
    int32_t got[4] = {0, 0, 0, 0}, want[4];
    ASSERT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &d.img, c.x0, c.y0, c.size, 60, &p.off, mirror, code, c.cx,
                                                c.cy, &got[0], &got[1], &got[2], &got[3]),
              0);
    const std::vector<uint8_t> e = ExpectedRotation(p, 60, 60, c, code, mirror, want);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]);
    int bad = 0;
    for (int j = 0; j < 60; ++j)
      for (int i = 0; i < 60; ++i) bad += d.at(i, j) != e[static_cast<size_t>(j) * 60 + i];
    EXPECT_EQ(bad, 0) << "x0 " << c.x0;
  }
}
// Range excludes its upper bound, so this covers codes 5 to 12, the whole of kRot.
INSTANTIATE_TEST_SUITE_P(FormatsCodesMirrors, SsbdRotateCrop,
                         ::testing::Combine(::testing::Values(0x201u, 0x204u, 0x501u, 0x601u, 0x701u, 0x803u),
                                            ::testing::Range(5, 13), ::testing::Bool()));

class SsbdRotateCropCases : public ManagedMemory {};

// Status 2 has to leave both the outputs and the image alone, which the preset 7s and 0xCD show.
// Codes 1 and 4 are valid for the axis-aligned crop but not here.
TEST_F(SsbdRotateCropCases, CodesOutsideTheObliqueOnesAreRefused) {
  const Picture p = MakePicture(0x701, 50, 50, 3);
  Crop d(20, 20);
  for (int code : {0, 1, 4, 13, -5}) {
    MInt32 out[4] = {7, 7, 7, 7};
    EXPECT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &d.img, 5, 5, 20, 20, &p.off, 0, code, 15, 15, &out[0],
                                                &out[1], &out[2], &out[3]),
              2);
    for (MInt32 v : out) EXPECT_EQ(v, 7);
  }
  for (uint8_t v : d.pixels) ASSERT_EQ(v, 0xCD);
}

// Unlike the refusals with status 2, status 3 still produces results: a white image and the full
// mapping.
TEST_F(SsbdRotateCropCases, UnsupportedFormatFillsWhiteAndWritesTheMapping) {
  const Picture p = MakePicture(0x101, 50, 50, 3);
  Crop d(20, 20);
  MInt32 out[4] = {0, 0, 0, 0};
  EXPECT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &d.img, 5, 5, 20, 20, &p.off, 0, 5, 15, 15, &out[0], &out[1],
                                              &out[2], &out[3]),
            3);
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) ASSERT_EQ(d.at(i, j), 255);
  // The step is truncated from the float product, giving 28377, although the start point below
  // uses the rounded constant 28378.
  EXPECT_EQ(out[0], static_cast<MInt32>(1.0f * Bits(0x3F5DB3D7u) * 32768.0f));
  EXPECT_EQ(out[2], (5 - 15) * 28378 + (5 - 15) * 16384 + 15 * 32768);
}

TEST_F(SsbdRotateCropCases, LumaWeightsOfTheRotatingCrop) {
  for (const auto& c : {std::make_pair(std::vector<uint8_t>{0, 0, 255}, 54), std::make_pair(std::vector<uint8_t>{0, 255, 0}, 182)}) {
    std::vector<uint8_t> plane(3 * 4 * 4);
    // A uniform picture makes the result independent of the angle, and the corner equals the
    // centre, so output (0, 0) falls exactly on pixel (1, 1).
    for (int i = 0; i < 16; ++i) std::memcpy(&plane[3 * i], c.first.data(), 3);
    OSVL_OFFSCREEN off = {};
    off.format = 0x201;
    off.width = 4;
    off.height = 4;
    off.plane[0] = plane.data();
    off.pitch[0] = 12;
    Crop d(2, 2);
    MInt32 o[4];
    ASSERT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &d.img, 1, 1, 1, 2, &off, 0, 5, 1, 1, &o[0], &o[1], &o[2], &o[3]), 0);
    EXPECT_EQ(d.at(0, 0), c.second);
  }
}

TEST_F(SsbdRotateCropCases, RowBufferFailuresTouchNothing) {
  const Picture p = MakePicture(0x701, 50, 50, 3);
  for (int n : {0, 1}) {
    Crop d(20, 20);
    MInt32 out[4] = {7, 7, 7, 7};
    MMemSetFailAfter(n, 0);
    EXPECT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &d.img, 5, 5, 20, 20, &p.off, 0, 6, 15, 15, &out[0], &out[1],
                                                &out[2], &out[3]),
              4);
    // The hook is put back before the ASSERT loop, because a failing ASSERT leaves the test at
    // once and would skip a later reset.
    MMemSetFailAfter(-1, 0);
    for (uint8_t v : d.pixels) ASSERT_EQ(v, 0xCD);
    EXPECT_EQ(out[0], 7);
  }
}

// 70000 * 32768 is 2293760000, past the signed 32-bit maximum, and a size of 0x7FFFFFFF over 20
// outputs makes the step far larger still. A null output pointer or image gets the same status,
// and nothing may be written before the checks are complete.
TEST_F(SsbdRotateCropCases, ValuesThatDoNotFitAreRefused) {
  const Picture p = MakePicture(0x701, 50, 50, 3);
  Crop d(20, 20);
  MInt32 o[4] = {7, 7, 7, 7};
  // A start point beyond 32 bits (coordinates near 70000 in Q15).
  EXPECT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &d.img, 70000, 70000, 20, 20, &p.off, 0, 5, 70010, 70010, &o[0],
                                              &o[1], &o[2], &o[3]),
            2);
  // Steps beyond 32 bits.
  EXPECT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &d.img, 0, 0, 0x7FFFFFFF, 20, &p.off, 0, 5, 0, 0, &o[0], &o[1],
                                              &o[2], &o[3]),
            2);
  EXPECT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &d.img, 0, 0, 20, 20, &p.off, 0, 5, 0, 0, nullptr, &o[1], &o[2],
                                              &o[3]),
            2);
  EXPECT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, nullptr, 0, 0, 20, 20, &p.off, 0, 5, 0, 0, &o[0], &o[1], &o[2],
                                              &o[3]),
            2);
  EXPECT_EQ(o[0], 7);
  for (uint8_t v : d.pixels) ASSERT_EQ(v, 0xCD);
}

#if KV_HAVE_OPENCV
TEST_F(SsbdRotateCropCases, WithinOneOfWarpAffine) {
  const Picture p = MakePicture(0x701, 160, 140, 9, true);
  cv::Mat src(140, 160, CV_8UC1);
  // A smooth picture: the peer's 1/32-pixel interpolation grid then stays within 1.
  for (int r = 0; r < 140; ++r)
    for (int c = 0; c < 160; ++c)
      src.at<uint8_t>(r, c) = static_cast<uint8_t>(128 + 100 * std::sin(c * 0.05) * std::cos(r * 0.04));
  Picture q = p;
  // Rows are copied one at a time because the picture's pitch is 172 bytes while a row has 160.
  for (int r = 0; r < 140; ++r) std::memcpy(&q.plane[static_cast<size_t>(r) * q.pitch], src.ptr(r), 160);
  q.off.plane[0] = q.plane.data();
  for (int code = 5; code <= 12; ++code) {
    Crop d(60, 60);
    MInt32 cs, sn, sx, sy;
    // The corner farthest from the centre (80, 70) is about 42.4 pixels away, so the crop stays
    // inside the 160 x 140 picture at every angle and border handling does not affect the
    // comparison.
    ASSERT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &d.img, 50, 40, 48, 60, &q.off, 0, code, 80, 70, &cs, &sn, &sx,
                                                &sy),
              0);
    // The returned values already map output to source, which is the direction WARP_INVERSE_MAP
    // expects; dividing by 32768 takes them out of Q15.
    const cv::Mat m = (cv::Mat_<double>(2, 3) << cs / 32768.0, sn / 32768.0, sx / 32768.0, -sn / 32768.0,
                       cs / 32768.0, sy / 32768.0);
    cv::Mat peer;
    cv::warpAffine(src, peer, m, cv::Size(60, 60), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar(255));
    int worst = 0;
    for (int j = 0; j < 60; ++j)
      for (int i = 0; i < 60; ++i) worst = std::max(worst, std::abs(d.at(i, j) - peer.at<uint8_t>(j, i)));
    EXPECT_LE(worst, 1) << "code " << code;
  }
}
#endif

/* ---- Zoom -------------------------------------------------------------- */

int ZoomRef(const std::vector<uint8_t>& s, int sw, int sh, int step, int i, int j) {
  // The start aligns pixel centres: half a step minus half a source pixel, in Q10. Step 1178
  // starts at 77, step 1024 at 0 and step 700 at -162.
  const int64_t p0 = (step >> 1) - 512;
  const int64_t X = p0 + static_cast<int64_t>(i) * step, Y = p0 + static_cast<int64_t>(j) * step;
  // A negative position rounds down: -162 gives index -1 with fraction 862, and clamping then
  // makes both neighbours the edge pixel.
  const int64_t ix = X >> 10, iy = Y >> 10, fx = X & 1023, fy = Y & 1023;
  auto px = [&](int64_t c, int64_t r) {
    c = c < 0 ? 0 : c >= sw ? sw - 1 : c;
    r = r < 0 ? 0 : r >= sh ? sh - 1 : r;
    return static_cast<int64_t>(s[static_cast<size_t>(r) * sw + static_cast<size_t>(c)]);
  };
  const int64_t top = px(ix, iy) * 1024 + fx * (px(ix + 1, iy) - px(ix, iy));
  const int64_t bottom = px(ix, iy + 1) * 1024 + fx * (px(ix + 1, iy + 1) - px(ix, iy + 1));
  // The full product is kept in Q20 and truncated once, so there is no intermediate loss as in the
  // 16.16 blends.
  return static_cast<int>((top * 1024 + fy * (bottom - top)) >> 20);
}

struct ZoomCase {
  int sw, sh, step;
};
class SsbdZoom : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(SsbdZoom, MatchesTheQ10Formula) {
  const ZoomCase z = GetParam();
  std::vector<uint8_t> src(static_cast<size_t>(z.sw) * z.sh);
  Rng rng(z.step);
  for (auto& v : src) v = static_cast<uint8_t>(rng.Next() >> 24);
  // The cores' reduced sizes: (n x 2^24 / 1.15^k + 2^23) >> 24 for step (int)(1.15^k x 1024 + 0.5).
  const int dw = static_cast<int>((static_cast<int64_t>(z.sw) * 1024 + z.step / 2) / z.step);
  const int dh = static_cast<int>((static_cast<int64_t>(z.sh) * 1024 + z.step / 2) / z.step);
  std::vector<uint8_t> dst(static_cast<size_t>(dw + 3) * dh, 0xCD);
  OSSBD_Zoom_bilinear(dst.data(), z.sw, z.step, dw + 3, src.data(), dw, dh, z.sw, z.sh);
  int bad = 0;
  for (int j = 0; j < dh; ++j) {
    for (int i = 0; i < dw; ++i) bad += dst[static_cast<size_t>(j) * (dw + 3) + i] != ZoomRef(src, z.sw, z.sh, z.step, i, j);
    // The three bytes after each row must keep their fill, which catches a kernel that stores a
    // whole vector past the row end.
    for (int i = dw; i < dw + 3; ++i) ASSERT_EQ(dst[static_cast<size_t>(j) * (dw + 3) + i], 0xCD);
  }
  EXPECT_EQ(bad, 0);
  if (z.step == 1024) {
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + z.sw, dst.begin()));
  }
}
// The list mixes reductions, the identity, an enlargement whose start is negative (step 700), a
// single pixel, and a row of 301 columns.
INSTANTIATE_TEST_SUITE_P(Steps, SsbdZoom,
                         ::testing::Values(ZoomCase{48, 38, 1024}, ZoomCase{48, 38, 1178}, ZoomCase{48, 38, 1354},
                                           ZoomCase{48, 38, 1557}, ZoomCase{48, 38, 1791}, ZoomCase{60, 60, 1024},
                                           ZoomCase{60, 60, 2060}, ZoomCase{7, 5, 3000}, ZoomCase{1, 1, 1024},
                                           ZoomCase{67, 13, 1178}, ZoomCase{301, 9, 1024}, ZoomCase{40, 30, 700}));

TEST(SsbdZoomCases, StepOf1024IsTheIdentity) {
  std::vector<uint8_t> src(48 * 38);
  Rng rng(4);
  for (auto& v : src) v = static_cast<uint8_t>(rng.Next() >> 24);
  std::vector<uint8_t> dst(48 * 38);
  OSSBD_Zoom_bilinear(dst.data(), 48, 1024, 48, src.data(), 48, 38, 48, 38);
  EXPECT_EQ(dst, src);
}

// Each call spoils one argument: null output, zero step, source stride 3 under a width of 4, zero
// output width, zero source height. Nothing is returned, so the unchanged fill is the only sign of
// refusal.
TEST(SsbdZoomCases, RefusedArguments) {
  std::vector<uint8_t> src(16, 1), dst(16, 0xCD);
  OSSBD_Zoom_bilinear(nullptr, 4, 1024, 4, src.data(), 4, 4, 4, 4);
  OSSBD_Zoom_bilinear(dst.data(), 4, 0, 4, src.data(), 4, 4, 4, 4);
  OSSBD_Zoom_bilinear(dst.data(), 3, 1024, 4, src.data(), 4, 4, 4, 4);
  OSSBD_Zoom_bilinear(dst.data(), 4, 1024, 4, src.data(), 0, 4, 4, 4);
  OSSBD_Zoom_bilinear(dst.data(), 4, 1024, 4, src.data(), 4, 4, 4, 0);
  for (uint8_t v : dst) EXPECT_EQ(v, 0xCD);
}

#if KV_HAVE_OPENCV
TEST(SsbdZoomCases, WithinOneOfResize) {
  Rng rng(8);
  for (int k = 1; k <= 5; ++k) {
    // For k from 1 to 5 this gives 1178, 1354, 1557, 1791 and 2060, the reduction steps also used
    // in the formula test.
    const int step = static_cast<int>(std::pow(1.15, k) * 1024 + 0.5);
    cv::Mat src(60, 60, CV_8UC1);
    for (int r = 0; r < 60; ++r)
      for (int c = 0; c < 60; ++c) src.at<uint8_t>(r, c) = static_cast<uint8_t>(rng.Next() >> 24);
    cv::Mat peer;
    // The empty size lets resize work out the output dimensions from the factors, and the zoom is
    // then asked for the same dimensions.
    cv::resize(src, peer, cv::Size(), 1024.0 / step, 1024.0 / step, cv::INTER_LINEAR);
    std::vector<uint8_t> dst(static_cast<size_t>(peer.cols) * peer.rows);
    // A Mat allocated in one piece has no gaps between rows, so all 3600 bytes can be copied at
    // once with a stride of 60.
    std::vector<uint8_t> pixels(src.data, src.data + 60 * 60);
    OSSBD_Zoom_bilinear(dst.data(), 60, step, peer.cols, pixels.data(), peer.cols, peer.rows, 60, 60);
    int worst = 0;
    for (int j = 0; j < peer.rows; ++j)
      for (int i = 0; i < peer.cols; ++i)
        worst = std::max(worst, std::abs(dst[static_cast<size_t>(j) * peer.cols + i] - peer.at<uint8_t>(j, i)));
    EXPECT_LE(worst, 1) << "step " << step;
  }
}
#endif

}  // namespace
