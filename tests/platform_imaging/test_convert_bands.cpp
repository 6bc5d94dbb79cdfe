// The conversion core in bands of rows: a frame of megapixels converted into
// a screen picture, a thumbnail or planes of the other colour space gives
// the same bytes in one band as in two, three or four, and as the size
// chooses by itself.
#include <gtest/gtest.h>

#include <vector>

#include "imaging_test_util.h"
#include "platform/pixel_planes.h"

using namespace kvtest;

namespace {

// Every byte of the picture's samples, plane by plane.
std::vector<uint8_t> Bytes(const MBITMAP& b) {
  std::vector<uint8_t> v;
  auto rows = [&](const MUInt8* p, MInt32 pitch, size_t n, int h) {
    for (int y = 0; y < h; ++y) v.insert(v.end(), p + (size_t)y * pitch, p + (size_t)y * pitch + n);
  };
  const size_t w = (size_t)b.lWidth;
  switch (b.dwPixelArrayFormat) {
    case MPAF_RGBA8888:
      rows(b.pPlane[0], b.lPitch[0], 4 * w, b.lHeight);
      break;
    case MPAF_RGB565:
      rows(b.pPlane[0], b.lPitch[0], 2 * w, b.lHeight);
      break;
    case MPAF_YUV420_P:
      rows(b.pPlane[0], b.lPitch[0], w, b.lHeight);
      rows(b.pPlane[1], b.lPitch[1], w / 2, b.lHeight / 2);
      rows(b.pPlane[2], b.lPitch[2], w / 2, b.lHeight / 2);
      break;
    default:  // V-first pairs
      rows(b.pPlane[0], b.lPitch[0], w, b.lHeight);
      rows(std::min(b.pPlane[1], b.pPlane[2]), b.lPitch[1], w, b.lHeight / 2);
  }
  return v;
}

void Fill(MBITMAP* b) {
  const MInt32 planes = b->dwPixelArrayFormat == MPAF_RGBA8888 ? 1 : 2;
  for (MInt32 k = 0; k < planes; ++k) {
    const MInt32 bytes = b->dwPixelArrayFormat == MPAF_RGBA8888 ? 4 * b->lWidth : b->lWidth;
    const MInt32 h = k ? b->lHeight / 2 : b->lHeight;
    MUInt8* p = k ? std::min(b->pPlane[1], b->pPlane[2]) : b->pPlane[0];
    for (MInt32 y = 0; y < h; ++y)
      for (MInt32 x = 0; x < bytes; ++x)
        p[(size_t)y * b->lPitch[k] + x] = (MUInt8)((x * 7 + y * 3 + ((x * y) % 251) + 40 * k) & 255);
  }
}

struct BandCase {
  const char* name;
  MUInt32 srcFormat;
  int sw, sh;
  MUInt32 dstFormat;
  int dw, dh;
};

class ConvertBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(ConvertBands, SameBytesInEveryBandCount) {
  const BandCase& c = GetParam();
  OwnedBitmap src(c.srcFormat, c.sw, c.sh);
  ASSERT_EQ(src.result, MOK);
  Fill(&src.b);
  kv_px::Picture pic;
  kv_px::Block scratch;
  ASSERT_EQ(kv_px::DescribeBitmap(&src.b, &pic, &scratch), MOK);
  OwnedBitmap one(c.dstFormat, c.dw, c.dh);
  ASSERT_EQ(one.result, MOK);
  ASSERT_EQ(kv_px::ConvertInto(pic, &one.b, 1), MOK);
  const std::vector<uint8_t> want = Bytes(one.b);
  for (MInt32 bands : {0, 2, 3, 4}) {
    SCOPED_TRACE(bands);
    OwnedBitmap got(c.dstFormat, c.dw, c.dh);
    ASSERT_EQ(got.result, MOK);
    ASSERT_EQ(kv_px::ConvertInto(pic, &got.b, bands), MOK);
    EXPECT_TRUE(Bytes(got.b) == want);
  }
}

// Sources of 4 megapixels and more (bands by themselves) and below; screen
// pictures, thumbnails with odd sizes, a target of fewer rows than bands,
// and planes from RGBA (the chroma rows sum row pairs across band edges).
INSTANTIATE_TEST_SUITE_P(
    Pictures, ConvertBands,
    ::testing::Values(BandCase{"FrameToScreen", MPAF_YUV420_VU_SP, 2304, 1824, MPAF_RGBA8888, 1280, 1012},
                      BandCase{"FrameToThumb", MPAF_YUV420_VU_SP, 2304, 1824, MPAF_RGB565, 161, 127},
                      BandCase{"FrameToFewRows", MPAF_YUV420_VU_SP, 2304, 1824, MPAF_RGBA8888, 333, 3},
                      BandCase{"SmallFrameUp", MPAF_YUV420_P, 96, 54, MPAF_RGBA8888, 301, 171},
                      BandCase{"RgbaToNv21", MPAF_RGBA8888, 2048, 2048, MPAF_YUV420_VU_SP, 642, 362},
                      BandCase{"RgbaToI420", MPAF_RGBA8888, 2048, 2048, MPAF_YUV420_P, 1000, 998}),
    [](const ::testing::TestParamInfo<BandCase>& i) { return std::string(i.param.name); });

}  // namespace
