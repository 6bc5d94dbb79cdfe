// MdBitmapSaveEx: baseline 4:2:0 output, round trip quality, every layout,
// and its argument checks.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging_test_util.h"
#include "platform/postprocess.h"
#include "tests/common/shared_data.h"

using namespace kvtest;

namespace {

// Peak signal to noise ratio in dB over n consecutive bytes. Equal buffers give 99 instead of a
// division by zero; buffers that differ by 1 in every byte give se = n and so about 48.1 dB.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double)(a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * n / se);
}

// Holds the photo decoded once per test into a 360 x 480 bitmap, which the tests encode directly
// or use as the source for other layouts.
class JpegEncode : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> jpeg;
    if (!ReadFile(DataPath("eval/dlib-voc/2008_001009.jpg"), &jpeg)) KV_SKIP_DATA();
    ctx_ = createOMCM();
    src_ = new OwnedBitmap(MPAF_YUV420_VU_SP, 360, 480);
    MemStream s(jpeg);
    ASSERT_EQ(MdBitmapLoad(ctx_, s.s, 2, &src_->b), MOK);
  }
  void TearDown() override {
    // Also runs when SetUp stopped early; deleting a null src_ does nothing.
    delete src_;
    destroyOMCM(ctx_);
  }
  MHandle ctx_ = nullptr;
  OwnedBitmap* src_ = nullptr;
};

}  // namespace

TEST_F(JpegEncode, RoundTripAtQuality98IsAbove40dB) {
  MemStream out;
  MBITMAP enc = src_->b;
  // enc is a shallow copy: it shares the planes of src_, which still owns them, and only the
  // format tag differs.
  enc.dwPixelArrayFormat = MPAF_YUV420_VU_SP_ENC;
  ASSERT_EQ(MdBitmapSaveEx(ctx_, out.s, 2, &enc, 98, enc.dwPixelArrayFormat), MOK);
  const std::vector<uint8_t> jpeg = out.Bytes();
  // Baseline 4:2:0, as libjpeg-turbo reads it.
  tjhandle tj = tjInitDecompress();
  int w, h, ss, cs;
  ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs), 0);
  tjDestroy(tj);
  EXPECT_EQ(w, 360);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(ss, TJSAMP_420);
  bool sof0 = false;
  // The header call does not report the coding process, so look for the SOF0 marker. Within scan
  // data 0xFF is followed by 0x00 or a restart code, so compressed pixels cannot match by chance.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) { sof0 = true; break; }
  EXPECT_TRUE(sof0);
  OwnedBitmap back(MPAF_YUV420_VU_SP, 360, 480);
  MemStream in(jpeg);
  ASSERT_EQ(MdBitmapLoad(ctx_, in.s, 2, &back.b), MOK);
  // 172800 luma bytes plus 86400 chroma bytes, compared as one run from pPlane[0]. This needs
  // planes that follow each other with no row padding.
  const size_t n = 360 * 480 * 3 / 2;
  // 40 dB is a mean squared error of about 6.5, or roughly 2.5 levels per byte.
  EXPECT_GT(Psnr(src_->b.pPlane[0], back.b.pPlane[0], n), 40.0);
}

// Every layout encodes; odd and tiny sizes too.
TEST_F(JpegEncode, EveryLayoutAndOddSizes) {
  struct Case { MUInt32 format; int w, h; } cases[] = {
      {MPAF_YUV420_VU_SP, 333, 217}, {MPAF_YUV420_VU_SP_ENC, 64, 64}, {MPAF_YUV420_P, 171, 93},
      {MPAF_RGBA8888, 121, 77},      {MPAF_RGB565, 50, 31},           {MPAF_YUV420_P, 1, 1},
      {MPAF_RGBA8888, 1, 9},         {MPAF_YUV420_VU_SP, 17, 1}};
  CPostProcess pp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    OwnedBitmap bm(c.format, c.w, c.h);
    ASSERT_EQ(bm.result, MOK);
    // Scales and converts the photo in one call, so every case encodes real picture content.
    ASSERT_EQ(pp.DoPostProcess(&src_->b, &bm.b), MOK);
    MemStream out;
    ASSERT_EQ(MdBitmapSaveEx(ctx_, out.s, 2, &bm.b, 95, c.format), MOK);
    const std::vector<uint8_t> jpeg = out.Bytes();
    Rgb rgb;
    ASSERT_TRUE(DecodeRgb(jpeg, &rgb));
    EXPECT_EQ(rgb.w, c.w);
    EXPECT_EQ(rgb.h, c.h);
    // Same picture back, in RGB, compared with the layer's own conversion.
    OwnedBitmap ref(MPAF_RGBA8888, c.w, c.h);
    // The reference comes from bm, not from src_, so the loss from scaling the photo does not
    // count against the encoder.
    ASSERT_EQ(pp.DoPostProcess(&bm.b, &ref.b), MOK);
    double se = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < 3; ++k) {
          const double d = (double)rgb.px[((size_t)y * c.w + x) * 3 + k] - ref.At(k, x, y);
          se += d * d;
        }
    // The lower limit on se keeps an exact match from dividing by zero.
    const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * c.w * c.h / std::max(se, 1e-9));
    // The cases with 1, 9 and 17 pixels get the looser bound, as a few samples can dominate their
    // mean.
    EXPECT_GT(psnr, c.w * c.h < 64 ? 20.0 : 30.0);
  }
}

// Each refused call spoils one argument of an otherwise valid set, so its code can be tied to that
// argument.
TEST_F(JpegEncode, ArgumentChecks) {
  MemStream out;
  const MBITMAP& b = src_->b;
  EXPECT_EQ(MdBitmapSaveEx(nullptr, out.s, 2, &b, 90, b.dwPixelArrayFormat), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapSaveEx(ctx_, nullptr, 2, &b, 90, b.dwPixelArrayFormat), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapSaveEx(ctx_, out.s, 2, nullptr, 90, b.dwPixelArrayFormat), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapSaveEx(ctx_, out.s, 3, &b, 90, b.dwPixelArrayFormat), MERR_UNSUPPORTED);
  EXPECT_EQ(MdBitmapSaveEx(ctx_, out.s, 2, &b, 0, b.dwPixelArrayFormat), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapSaveEx(ctx_, out.s, 2, &b, 101, b.dwPixelArrayFormat), MERR_INVALID_PARAM);
  // The format argument has to agree with the bitmap's own, which is MPAF_YUV420_VU_SP here.
  EXPECT_EQ(MdBitmapSaveEx(ctx_, out.s, 2, &b, 90, MPAF_YUV420_P), MERR_INVALID_PARAM);
  MBITMAP noPlane = b;
  noPlane.pPlane[0] = nullptr;
  EXPECT_EQ(MdBitmapSaveEx(ctx_, out.s, 2, &noPlane, 90, b.dwPixelArrayFormat), MERR_INVALID_PARAM);
  // None of the refused calls may have written to the stream, so this has to come before any
  // successful save to it.
  EXPECT_EQ(MStreamGetSize(out.s), 0);
  // A read-only stream cannot take the JPEG.
  const std::string path = DataPath("eval/dlib-voc/2008_001009.jpg");
  HMSTREAM ro = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
  ASSERT_NE(ro, nullptr);
  // Any error code will do here; only success is ruled out.
  EXPECT_NE(MdBitmapSaveEx(ctx_, ro, 2, &b, 90, b.dwPixelArrayFormat), MOK);
  MStreamClose(ro);
}
