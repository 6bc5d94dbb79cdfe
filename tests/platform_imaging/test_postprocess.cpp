// CPostProcess: descriptor views, conversion against OpenCV's BT.601
// (full-range YCrCb, as JPEG uses it), exact same-size copies, scaling and
// refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging_test_util.h"
#include "platform/postprocess.h"
#include "tests/common/shared_data.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using namespace kvtest;

namespace {

// A smooth-and-textured test picture in the V-first layout.
void Pattern(MBITMAP* b) {
  for (int y = 0; y < b->lHeight; ++y)
    for (int x = 0; x < b->lWidth; ++x)
      b->pPlane[0][(size_t)y * b->lPitch[0] + x] = (uint8_t)((x * 7 + y * 3 + ((x * y) % 17)) & 255);
  // Chroma sides are halved rounding down: a 37 x 23 picture has 18 x 11 chroma samples, and the
  // odd last column and row have none of their own.
  for (int y = 0; y < b->lHeight / 2; ++y)
    for (int x = 0; x < b->lWidth / 2; ++x) {
      // The step of 2 fits interleaved chroma only, where the U and V pointers lie one byte apart
      // in the same rows. U stays within 16..239 and V within 17..240.
      b->pPlane[1][(size_t)y * b->lPitch[1] + 2 * x] = (uint8_t)(16 + (x * 5) % 224);
      b->pPlane[2][(size_t)y * b->lPitch[2] + 2 * x] = (uint8_t)(240 - (y * 3 + x) % 224);
    }
}

}  // namespace

// Both builders only describe existing memory: the checks compare pointers, not pixels, so a view
// is usable only as long as the bitmap that owns the planes.
TEST(PostProcessViews, BitmapAndDescriptorShareThePlanes) {
  CPostProcess pp;
  OwnedBitmap nv(MPAF_YUV420_VU_SP, 10, 6);
  OSVL_OFFSCREEN o;
  ASSERT_EQ(pp.BuildOSVLOFFSCREEN(&nv.b, &o), MOK);
  EXPECT_EQ(o.format, (MUInt32)OSVL_PAF_NV21);
  EXPECT_EQ(o.plane[0], nv.b.pPlane[0]);
  EXPECT_EQ(o.plane[1], nv.b.pPlane[2]);  // V first
  EXPECT_EQ(o.pitch[1], 10);
  MBITMAP back;
  ASSERT_EQ(pp.BuildMBITMAP(&o, &back), MOK);
  EXPECT_EQ(back.dwPixelArrayFormat, MPAF_YUV420_VU_SP);
  EXPECT_EQ(back.pPlane[1], nv.b.pPlane[1]);
  EXPECT_EQ(back.pPlane[2], nv.b.pPlane[2]);

  // Copies the record, not the pixels. After the swap the U pointer is the lower of the two, and
  // the descriptor has to become NV12 although the format label is unchanged: the order of the
  // pointers decides.
  MBITMAP uFirst = nv.b;  // the same layout label with U before V
  std::swap(uFirst.pPlane[1], uFirst.pPlane[2]);
  ASSERT_EQ(pp.BuildOSVLOFFSCREEN(&uFirst, &o), MOK);
  EXPECT_EQ(o.format, (MUInt32)OSVL_PAF_NV12);
  EXPECT_EQ(o.plane[1], uFirst.pPlane[1]);

  OwnedBitmap i420(MPAF_YUV420_P, 10, 6);
  ASSERT_EQ(pp.BuildOSVLOFFSCREEN(&i420.b, &o), MOK);
  EXPECT_EQ(o.format, (MUInt32)OSVL_PAF_I420);
  // Planar chroma rows hold one sample per two pixels, hence 5; the interleaved rows above hold
  // two bytes per pair, hence 10.
  EXPECT_EQ(o.pitch[1], 5);
  OwnedBitmap rgba(MPAF_RGBA8888, 10, 6);
  ASSERT_EQ(pp.BuildOSVLOFFSCREEN(&rgba.b, &o), MOK);
  EXPECT_EQ(o.format, (MUInt32)OSVL_PAF_RGB32_R8G8B8A8);
  OwnedBitmap thumb(MPAF_RGB565, 10, 6);
  EXPECT_EQ(pp.BuildOSVLOFFSCREEN(&thumb.b, &o), MERR_UNSUPPORTED);
  EXPECT_EQ(pp.BuildOSVLOFFSCREEN(nullptr, &o), MERR_INVALID_PARAM);
  // The way back is narrower than the way out: a bitmap with U first can be described as NV12, but
  // an NV12 descriptor is not turned into a bitmap.
  OSVL_OFFSCREEN nv12 = {OSVL_PAF_NV12, 10, 6, {nv.b.pPlane[0], nv.b.pPlane[2], nullptr, nullptr}, {10, 10, 0, 0}};
  EXPECT_EQ(pp.BuildMBITMAP(&nv12, &back), MERR_UNSUPPORTED);
}

// Goes from interleaved to planar and back to the other interleaved label. At equal size this may
// only move bytes, so samples must match exactly. The odd 37 x 23 size exercises the rounded-down
// chroma.
TEST(PostProcessConvert, SameSizeSameLayoutFamilyIsExact) {
  CPostProcess pp;
  OwnedBitmap nv(MPAF_YUV420_VU_SP, 37, 23);
  Pattern(&nv.b);
  OwnedBitmap i420(MPAF_YUV420_P, 37, 23);
  ASSERT_EQ(pp.DoPostProcess(&nv.b, &i420.b), MOK);
  OwnedBitmap again(MPAF_YUV420_VU_SP_ENC, 37, 23);
  ASSERT_EQ(pp.DoPostProcess(&i420.b, &again.b), MOK);
  for (int k = 0; k < 3; ++k) {
    const int w = k ? 18 : 37, h = k ? 11 : 23;
    // Mismatches are counted and checked once per component, which gives one failure message
    // instead of hundreds.
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bad += nv.At(k, x, y) != i420.At(k, x, y) || nv.At(k, x, y) != again.At(k, x, y);
    EXPECT_EQ(bad, 0) << "component " << k;
  }
  // A descriptor source: 0x604 from the engine, down to 4:2:0 by 2 x 2 means.
  std::vector<uint8_t> planes(3 * 8 * 4);
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = (uint8_t)(i * 13);
  // Three full-size planes of 8 x 4 = 32 bytes each lie one after the other, at offsets 0, 32 and
  // 64.
  OSVL_OFFSCREEN o444 = {OSVL_PAF_I444, 8, 4, {&planes[0], &planes[32], &planes[64], nullptr}, {8, 8, 8, 0}};
  OwnedBitmap out(MPAF_YUV420_P, 8, 4);
  ASSERT_EQ(pp.DoPostProcess(&o444, &out.b), MOK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out.At(0, x, y), planes[y * 8 + x]);
  for (int k = 1; k <= 2; ++k)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint8_t* p = &planes[32 * k];
        // Each output sample is the mean of a 2 x 2 block, halves rounded up. For k = 1 at (0, 0)
        // the bytes are 160, 173, 8 and 21, which sum to 362; (362 + 2) / 4 gives 91 for a true
        // mean of 90.5.
        const int sum = p[2 * y * 8 + 2 * x] + p[2 * y * 8 + 2 * x + 1] + p[(2 * y + 1) * 8 + 2 * x] +
                        p[(2 * y + 1) * 8 + 2 * x + 1];
        EXPECT_EQ(out.At(k, x, y), (sum + 2) / 4);
      }
}

// The engine hands its result over as a descriptor (0x802 or 0x601): the
// conversion of a descriptor view equals that of the bitmap it views.
TEST(PostProcessConvert, DescriptorSourcesMatchTheirBitmaps) {
  CPostProcess pp;
  for (MUInt32 f : {MPAF_YUV420_VU_SP, MPAF_YUV420_P, MPAF_RGBA8888}) {
    OwnedBitmap src(f, 37, 23);
    // The block of each layout: 37 x 23 luma plus its chroma, or 4 bytes a pixel.
    const int bytes = f == MPAF_RGBA8888 ? 37 * 23 * 4 : (f == MPAF_YUV420_P ? 851 + 2 * 18 * 11 : 851 + 37 * 11);
    // Filling through plane 0 reaches the chroma too, because the allocator puts all planes in one
    // block, as the BitmapAlloc test checks. Planar 37 x 23 takes 851 + 396 = 1247 bytes,
    // interleaved 851 + 407 = 1258.
    for (int i = 0; i < bytes; ++i) src.b.pPlane[0][i] = (uint8_t)(i * 29 + 3);
    OSVL_OFFSCREEN o;
    ASSERT_EQ(pp.BuildOSVLOFFSCREEN(&src.b, &o), MOK);
    for (MUInt32 to : {MPAF_RGBA8888, MPAF_YUV420_VU_SP, MPAF_RGB565}) {
      // Going from 37 x 23 to 20 x 30 shrinks the width and stretches the height, so both
      // directions of scaling are run for each pair of formats.
      OwnedBitmap a(to, 20, 30), b(to, 20, 30);
      ASSERT_EQ(pp.DoPostProcess(&src.b, &a.b), MOK);
      ASSERT_EQ(pp.DoPostProcess(&o, &b.b), MOK);
      // The whole output block is compared: 2400 bytes for RGBA, 1200 for 5-6-5 and 900 for 4:2:0.
      // Rows have no padding at this width.
      const size_t out = to == MPAF_RGBA8888 ? 20 * 30 * 4 : (to == MPAF_RGB565 ? 20 * 30 * 2 : 20 * 30 + 20 * 15);
      EXPECT_EQ(std::memcmp(a.b.pPlane[0], b.b.pPlane[0], out), 0)
          << std::hex << f << " to " << to;
    }
  }
}

#ifdef KV_HAVE_OPENCV
// YUV -> RGBA at the same size: OpenCV's full-range BT.601 (COLOR_YCrCb2RGB)
// over chroma upsampled with cv::resize (centred bilinear), within 2 levels.
TEST(PostProcessConvert, DisplayConversionMatchesOpenCv) {
  CPostProcess pp;
  std::vector<uint8_t> jpeg;
  if (!ReadFile(DataPath("eval/dlib-voc/2008_001009.jpg"), &jpeg)) KV_SKIP_DATA();
  MHandle ctx = createOMCM();
  OwnedBitmap nv(MPAF_YUV420_VU_SP, 360, 480);
  MemStream s(jpeg);
  ASSERT_EQ(MdBitmapLoad(ctx, s.s, 2, &nv.b), MOK);
  OwnedBitmap rgba(MPAF_RGBA8888, 360, 480);
  ASSERT_EQ(pp.DoPostProcess(&nv.b, &rgba.b), MOK);
  // These matrices wrap the bitmap's planes without copying, so nv has to outlive them.
  cv::Mat y(480, 360, CV_8UC1, nv.b.pPlane[0], nv.b.lPitch[0]);
  // Starts at plane 2 because the V byte comes first in each pair; starting at plane 1 would shift
  // the pairs by one byte and mix up the two channels.
  cv::Mat vu(240, 180, CV_8UC2, nv.b.pPlane[2], nv.b.lPitch[2]);
  std::vector<cv::Mat> ch;
  cv::split(vu, ch);  // ch[0] V, ch[1] U
  cv::Mat v2, u2;
  cv::resize(ch[0], v2, cv::Size(360, 480), 0, 0, cv::INTER_LINEAR);
  cv::resize(ch[1], u2, cv::Size(360, 480), 0, 0, cv::INTER_LINEAR);
  cv::Mat ycrcb, rgb;
  // OpenCV expects Y, Cr, Cb, and Cr is V, so V goes in before U.
  cv::merge(std::vector<cv::Mat>{y, v2, u2}, ycrcb);
  cv::cvtColor(ycrcb, rgb, cv::COLOR_YCrCb2RGB);
  int worst = 0;
  double sum = 0;
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 360; ++c)
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(rgb.at<cv::Vec3b>(r, c)[k] - rgba.At(k, c, r));
        worst = std::max(worst, d);
        sum += d;
      }
  EXPECT_LE(worst, 2);
  // The mean runs over 518400 samples. It catches a small bias over the whole picture that the
  // per-sample limit of 2 would let through.
  EXPECT_LT(sum / (480 * 360 * 3), 0.5);

  // RGBA -> 4:2:0: luma against OpenCV's RGB2YCrCb within 1 level.
  OwnedBitmap yuv(MPAF_YUV420_P, 360, 480);
  ASSERT_EQ(pp.DoPostProcess(&rgba.b, &yuv.b), MOK);
  cv::Mat rgbIn(480, 360, CV_8UC4, rgba.b.pPlane[0], rgba.b.lPitch[0]), rgb3, ycc;
  // OpenCV's conversion to YCrCb takes three channels, so alpha is dropped first.
  cv::cvtColor(rgbIn, rgb3, cv::COLOR_RGBA2RGB);
  cv::cvtColor(rgb3, ycc, cv::COLOR_RGB2YCrCb);
  worst = 0;
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 360; ++c) worst = std::max(worst, std::abs(ycc.at<cv::Vec3b>(r, c)[0] - yuv.At(0, c, r)));
  EXPECT_LE(worst, 1);
  destroyOMCM(ctx);
}
#endif

// Thumbnails: 5-6-5 packing of the display conversion, scaled.
TEST(PostProcessConvert, ThumbnailIs565OfTheRgbPicture) {
  CPostProcess pp;
  OwnedBitmap nv(MPAF_YUV420_VU_SP, 64, 64);
  Pattern(&nv.b);
  OwnedBitmap rgba(MPAF_RGBA8888, 32, 32);
  OwnedBitmap thumb(MPAF_RGB565, 32, 32);
  // Both outputs are scaled from the same 64 x 64 source to the same size, so the RGBA picture can
  // serve as the reference for the packed one.
  ASSERT_EQ(pp.DoPostProcess(&nv.b, &rgba.b), MOK);
  ASSERT_EQ(pp.DoPostProcess(&nv.b, &thumb.b), MOK);
  int bad = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint8_t* t = thumb.b.pPlane[0] + (size_t)y * thumb.b.lPitch[0] + 2 * x;
      // Pixels are stored low byte first: bytes 3F C3 read as 0xC33F.
      const unsigned v = t[0] | (t[1] << 8);
      const int r = rgba.At(0, x, y), g = rgba.At(1, x, y), b = rgba.At(2, x, y);
      // Each channel is rescaled with rounding rather than cut by a shift. For r = 200, g = 100, b
      // = 255 the levels are 24, 25 and 31, which pack to 0xC33F.
      const unsigned e = ((unsigned)((r * 31 + 127) / 255) << 11) | ((unsigned)((g * 63 + 127) / 255) << 5) |
                         (unsigned)((b * 31 + 127) / 255);
      bad += v != e;
    }
  EXPECT_EQ(bad, 0);
  // 5-6-5 as a source widens back within half a step.
  OwnedBitmap wide(MPAF_RGBA8888, 32, 32);
  ASSERT_EQ(pp.DoPostProcess(&thumb.b, &wide.b), MOK);
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(wide.At(k, x, y) - rgba.At(k, x, y)));
  // A 5-bit step is 255 / 31, about 8.2 levels, so half a step is just over 4; green has 6 bits
  // and a step of about 4.
  EXPECT_LE(worst, 4);
}

TEST(PostProcessConvert, ExtremePlanesAndTinySizes) {
  CPostProcess pp;
  for (int value : {0, 255}) {
    OwnedBitmap src(MPAF_YUV420_P, 1, 1);
    std::memset(src.b.pPlane[0], value, 1);
    OwnedBitmap big(MPAF_RGBA8888, 9, 5);
    ASSERT_EQ(pp.DoPostProcess(&src.b, &big.b), MOK);
    // 1 x 1 has no chroma of its own: neutral.
    for (int x = 0; x < 9; ++x) EXPECT_EQ(big.At(0, x, 4), value);
    OwnedBitmap small(MPAF_YUV420_VU_SP, 3, 1);
    ASSERT_EQ(pp.DoPostProcess(&big.b, &small.b), MOK);
    // The value has gone from luma to RGBA and back. In full range, black and white map to 0 and
    // 255 both ways; scaling to the 16..235 video range in one direction would show here.
    EXPECT_EQ(small.At(0, 2, 0), value);
  }
}

TEST(PostProcessConvert, Refusals) {
  CPostProcess pp;
  OwnedBitmap a(MPAF_YUV420_P, 8, 8);
  OwnedBitmap b(MPAF_RGBA8888, 8, 8);
  // DoPostProcess is overloaded for bitmap and descriptor sources, so a bare nullptr would be
  // ambiguous; the cast picks the bitmap version.
  EXPECT_EQ(pp.DoPostProcess((const MBITMAP*)nullptr, &b.b), MERR_INVALID_PARAM);
  EXPECT_EQ(pp.DoPostProcess(&a.b, nullptr), MERR_INVALID_PARAM);
  MBITMAP unknown = b.b;
  unknown.dwPixelArrayFormat = 0x42;
  EXPECT_EQ(pp.DoPostProcess(&a.b, &unknown), MERR_UNSUPPORTED);
  MBITMAP noPlane = b.b;
  noPlane.pPlane[0] = nullptr;
  EXPECT_EQ(pp.DoPostProcess(&a.b, &noPlane), MERR_INVALID_PARAM);
  MBITMAP huge = b.b;
  // Only the width field grows. The plane still holds 8 x 8 pixels, so the call has to refuse
  // before it writes.
  huge.lWidth = 1 << 20;
  EXPECT_EQ(pp.DoPostProcess(&a.b, &huge), MERR_INVALID_PARAM);
  // The pitch of 16 is right for two bytes per pixel at width 8, which leaves the format as the
  // reason for refusal.
  OSVL_OFFSCREEN yuyv = {OSVL_PAF_YUYV, 8, 8, {a.b.pPlane[0], nullptr, nullptr, nullptr}, {16, 0, 0, 0}};
  EXPECT_EQ(pp.DoPostProcess(&yuyv, &b.b), MERR_UNSUPPORTED);
  // A luma pitch of 4 is shorter than the 8-pixel row, so rows would overlap; the chroma pitches
  // are fine.
  OSVL_OFFSCREEN narrow = {OSVL_PAF_I420, 8, 8, {a.b.pPlane[0], a.b.pPlane[1], a.b.pPlane[2], nullptr}, {4, 4, 4, 0}};
  EXPECT_EQ(pp.DoPostProcess(&narrow, &b.b), MERR_INVALID_PARAM);
}

TEST(BitmapAlloc, LayoutsAndRefusals) {
  // off1 and off2 are the distances of U and V from the luma start; -1 marks packed formats
  // without chroma planes. For 7 x 5 interleaved, luma takes 35 bytes, so V is at 35 and U at 36.
  // Planar has 3 x 2 chroma, so U is at 35 and V at 41.
  struct Case { MUInt32 f; int w, h; int p0, p1, p2; long off1, off2; } cases[] = {
      {MPAF_YUV420_VU_SP, 7, 5, 7, 7, 7, 36, 35},
      {MPAF_YUV420_VU_SP_ENC, 8, 6, 8, 8, 8, 49, 48},
      {MPAF_YUV420_P, 7, 5, 7, 3, 3, 35, 41},
      {MPAF_RGBA8888, 3, 2, 12, 0, 0, -1, -1},
      {MPAF_RGB565, 3, 2, 6, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    OwnedBitmap bm(c.f, c.w, c.h);
    ASSERT_EQ(bm.result, MOK);
    EXPECT_EQ(bm.b.lPitch[0], c.p0);
    EXPECT_EQ(bm.b.lPitch[1], c.p1);
    EXPECT_EQ(bm.b.lPitch[2], c.p2);
    if (c.off1 >= 0) {
      EXPECT_EQ(bm.b.pPlane[1] - bm.b.pPlane[0], c.off1);
      EXPECT_EQ(bm.b.pPlane[2] - bm.b.pPlane[0], c.off2);
    } else {
      EXPECT_EQ(bm.b.pPlane[1], nullptr);
    }
    EXPECT_EQ(bm.b.pPlane[0][0], 0);
  }
  MBITMAP b = {};
  b.dwPixelArrayFormat = MPAF_YUV420_P;
  EXPECT_EQ(MdBitmapAlloc(&b), MERR_INVALID_PARAM);  // no size
  b.lWidth = MBITMAP_MAX_SIDE + 1;
  b.lHeight = 2;
  EXPECT_EQ(MdBitmapAlloc(&b), MERR_INVALID_PARAM);
  b.lWidth = MBITMAP_MAX_SIDE;
  b.lHeight = MBITMAP_MAX_SIDE;  // beyond the pixel cap
  EXPECT_EQ(MdBitmapAlloc(&b), MERR_INVALID_PARAM);
  b.dwPixelArrayFormat = 0x801;
  // A small valid size again, so that only the format can cause the refusal.
  b.lWidth = b.lHeight = 4;
  EXPECT_EQ(MdBitmapAlloc(&b), MERR_UNSUPPORTED);
  EXPECT_EQ(MdBitmapAlloc(nullptr), MERR_INVALID_PARAM);
  b.dwPixelArrayFormat = MPAF_RGBA8888;
  // A record made without clearing: whatever its plane pointers held is
  // replaced.
  b.pPlane[0] = reinterpret_cast<MUInt8*>(0x1234);
  b.lPitch[0] = -7;
  ASSERT_EQ(MBitmapAlloc(&b), MOK);
  // Four pixels of four bytes; the stale -7 must not survive.
  EXPECT_EQ(b.lPitch[0], 16);
  EXPECT_EQ(b.pPlane[0][15], 0);
  MBitmapFree(&b);
  EXPECT_EQ(b.pPlane[0], nullptr);
  // Freeing cleared the pointer, so a second free of the same record has nothing to release.
  MBitmapFree(&b);
  MBitmapFree(nullptr);
}
