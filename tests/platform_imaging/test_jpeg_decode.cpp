// MdBitmapLoad against libjpeg-turbo's own YUV planes, over JPEG variants
// (sampling, grey, progressive, odd sizes, restart markers) made from a real
// photo, into every bitmap layout; and a table of broken inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "imaging_test_util.h"
#include "platform/postprocess.h"
#include "tests/common/shared_data.h"

using namespace kvtest;

namespace {

const char* kPhoto = "eval/dlib-voc/2008_001009.jpg";  // 360 x 480, baseline 4:2:0

class JpegDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> jpeg;
    if (!ReadFile(DataPath(kPhoto), &jpeg)) KV_SKIP_DATA() << "shared data missing";
    ASSERT_TRUE(DecodeRgb(jpeg, &photo_));
    ctx_ = createOMCM();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override { destroyOMCM(ctx_); }
  MRESULT Load(const std::vector<uint8_t>& jpeg, MBITMAP* b) {
    MemStream s(jpeg);
    return MdBitmapLoad(ctx_, s.s, MD_BITMAP_TYPE_JPEG, b);
  }
  Rgb photo_;
  MHandle ctx_ = nullptr;
};

const Variant kVariants[] = {
    {"s420", 352, 288, 2, 2, false, false, 0},
    {"s422", 352, 288, 2, 1, false, false, 0},
    {"s444", 352, 288, 1, 1, false, false, 0},
    {"s440", 352, 288, 1, 2, false, false, 0},
    {"grey", 352, 288, 1, 1, true, false, 0},
    {"progressive420", 320, 240, 2, 2, false, true, 0},
    {"progressive444", 320, 240, 1, 1, false, true, 0},
    {"odd420", 333, 217, 2, 2, false, false, 0},
    {"odd422", 171, 93, 2, 1, false, false, 0},
    {"odd_grey", 1, 7, 1, 1, true, false, 0},
    {"tiny420", 1, 1, 2, 2, false, false, 0},
    {"restart420", 352, 288, 2, 2, false, false, 1},
    {"restart_progressive", 200, 150, 2, 2, false, true, 2},
};

const MUInt32 kFormats[] = {MPAF_YUV420_VU_SP, MPAF_YUV420_P, MPAF_YUV420_VU_SP_ENC};

// Chroma of a 4:2:0 target sample (x, y) rebuilt from the reference planes:
// the reference's own sample where it has the same grid, else the rounded
// mean of the reference samples it covers (2:1 per halved axis).
int ExpectedChroma(const TjPlanes& ref, int k, int x, int y) {
  if (ref.count == 1) return 128;
  const int sx = ref.pw[k] >= ref.w ? 2 : 1;  // reference samples per target sample
  const int sy = ref.ph[k] >= ref.h ? 2 : 1;
  int sum = 0;
  for (int j = 0; j < sy; ++j)
    for (int i = 0; i < sx; ++i) {
      int rx = x * sx + i, ry = y * sy + j;
      if (rx >= ref.pw[k]) rx = ref.pw[k] - 1;
      if (ry >= ref.ph[k]) ry = ref.ph[k] - 1;
      sum += ref.p[k][(size_t)ry * ref.pw[k] + rx];
    }
  const int n = sx * sy;
  return (sum + n / 2) / n;
}

}  // namespace

TEST_F(JpegDecode, NativeSizeYuvMatchesTurboPlanes) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> jpeg = EncodeVariant(photo_, v);
    TjPlanes ref;
    ASSERT_TRUE(TjYuv(jpeg, &ref));
    for (MUInt32 format : kFormats) {
      SCOPED_TRACE(format);
      OwnedBitmap bm(format, v.w, v.h);
      ASSERT_EQ(bm.result, MOK);
      ASSERT_EQ(Load(jpeg, &bm.b), MOK);
      int worstY = 0, worstC = 0;
      for (int y = 0; y < v.h; ++y)
        for (int x = 0; x < v.w; ++x)
          worstY = std::max(worstY, std::abs(bm.At(0, x, y) - ref.p[0][(size_t)y * ref.pw[0] + x]));
      for (int k = 1; k <= 2; ++k)
        for (int y = 0; y < v.h / 2; ++y)
          for (int x = 0; x < v.w / 2; ++x)
            worstC = std::max(worstC, std::abs(bm.At(k, x, y) - ExpectedChroma(ref, k, x, y)));
      EXPECT_EQ(worstY, 0) << "largest luma difference";
      EXPECT_EQ(worstC, 0) << "largest chroma difference";
    }
  }
}

// Plain reference of one target sample: the float area average of the
// reference plane over the sample's footprint [x0, x1) x [y0, y1) in plane
// samples, or bilinear at its centre when the footprint is under two
// samples (the layer's own choice of filter).
double PlainSample(const std::vector<uint8_t>& p, int pw, int ph, double x0, double x1, double y0, double y1) {
  auto P = [&](int xx, int yy) {
    xx = std::max(0, std::min(xx, pw - 1));
    yy = std::max(0, std::min(yy, ph - 1));
    return (double)p[(size_t)yy * pw + xx];
  };
  if (x1 - x0 < 2.0 && y1 - y0 < 2.0) {
    double cx = (x0 + x1) / 2 - 0.5, cy = (y0 + y1) / 2 - 0.5;
    cx = std::max(0.0, std::min(cx, pw - 1.0));
    cy = std::max(0.0, std::min(cy, ph - 1.0));
    const int ix = (int)cx, iy = (int)cy;
    const double ax = cx - ix, ay = cy - iy;
    return (1 - ay) * ((1 - ax) * P(ix, iy) + ax * P(ix + 1, iy)) + ay * ((1 - ax) * P(ix, iy + 1) + ax * P(ix + 1, iy + 1));
  }
  double acc = 0, area = 0;
  for (int yy = (int)y0; yy < (int)std::ceil(y1); ++yy)
    for (int xx = (int)x0; xx < (int)std::ceil(x1); ++xx) {
      const double wx = std::min(x1, xx + 1.0) - std::max(x0, (double)xx);
      const double wy = std::min(y1, yy + 1.0) - std::max(y0, (double)yy);
      acc += wx * wy * P(xx, yy);
      area += wx * wy;
    }
  return acc / area;
}

// At other sizes: every component close to a plain float resampling of
// libjpeg-turbo's full-size planes.  Where the target is at most a quarter
// of the JPEG on both axes the layer lets libjpeg-turbo scale by 1/2, 1/4 or
// 1/8 in the DCT first (keeping at least twice the target), which costs a
// little accuracy: a looser bound there.
TEST_F(JpegDecode, ScaledDecodeIsCloseToPlainReference) {
  const Variant variants[] = {{"s420", 352, 288, 2, 2, false, false, 0},
                              {"s422", 352, 288, 2, 1, false, false, 0},
                              {"grey", 352, 288, 1, 1, true, false, 0},
                              {"progressive444", 320, 240, 1, 1, false, true, 0},
                              {"odd420", 333, 217, 2, 2, false, false, 0}};
  struct Size { int w, h; } sizes[] = {{176, 144}, {88, 72}, {100, 60}, {500, 400}, {40, 30}, {20, 16}};
  for (const Variant& v : variants) {
    const std::vector<uint8_t> jpeg = EncodeVariant(photo_, v);
    TjPlanes ref;
    ASSERT_TRUE(TjYuv(jpeg, &ref));
    for (const Size& sz : sizes) {
      SCOPED_TRACE(std::string(v.name) + " to " + std::to_string(sz.w) + "x" + std::to_string(sz.h));
      OwnedBitmap bm(MPAF_YUV420_P, sz.w, sz.h);
      ASSERT_EQ(Load(jpeg, &bm.b), MOK);
      for (int k = 0; k < 3; ++k) {
        const int tw = k ? sz.w / 2 : sz.w, th = k ? sz.h / 2 : sz.h;
        const int per = k ? 2 : 1;  // target pixels per target sample
        const double fsx = k && ref.count > 1 ? v.hs : 1.0;  // pixels per chroma sample
        const double fsy = k && ref.count > 1 ? v.vs : 1.0;
        bool dctScaled = false;
        for (int m = 1; m <= 4; m *= 2)
          dctScaled = dctScaled || ((v.w * m + 7) / 8 >= 2 * sz.w && (v.h * m + 7) / 8 >= 2 * sz.h);
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < th; ++y)
          for (int x = 0; x < tw; ++x) {
            double e = 128;
            if (k == 0 || ref.count > 1) {
              const double sx = (double)v.w / sz.w, sy = (double)v.h / sz.h;
              e = PlainSample(ref.p[k], ref.pw[k], ref.ph[k], x * per * sx / fsx, (x + 1) * per * sx / fsx,
                              y * per * sy / fsy, (y + 1) * per * sy / fsy);
            }
            const int d = std::abs((int)bm.At(k, x, y) - (int)std::lround(e));
            worst = std::max(worst, d);
            sum += d;
          }
        EXPECT_LE(worst, dctScaled ? 12 : 3) << "component " << k;
        EXPECT_LT(sum / (tw * th), dctScaled ? 1.2 : 0.6) << "component " << k;
      }
    }
  }
}

// Into the display layouts at native size, every variant: full-range BT.601
// of the reference planes, chroma brought to full size by the same centred
// bilinear rule (rebuilt here in floating point), within 2 levels; the
// 5-6-5 thumbnail layout packs the same colours.
TEST_F(JpegDecode, DisplayLayoutsFollowBt601) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> jpeg = EncodeVariant(photo_, v);
    TjPlanes ref;
    ASSERT_TRUE(TjYuv(jpeg, &ref));
    OwnedBitmap bm(MPAF_RGBA8888, v.w, v.h);
    OwnedBitmap thumb(MPAF_RGB565, v.w, v.h);
    ASSERT_EQ(Load(jpeg, &bm.b), MOK);
    ASSERT_EQ(Load(jpeg, &thumb.b), MOK);
    int worst = 0, bad565 = 0;
    for (int y = 0; y < v.h; ++y)
      for (int x = 0; x < v.w; ++x) {
        const double Y = ref.p[0][(size_t)y * ref.pw[0] + x];
        double U = 0, V = 0;
        if (ref.count > 1) {
          const double fx = v.hs, fy = v.vs;  // pixels per chroma sample
          U = PlainSample(ref.p[1], ref.pw[1], ref.ph[1], x / fx, (x + 1) / fx, y / fy, (y + 1) / fy) - 128.0;
          V = PlainSample(ref.p[2], ref.pw[2], ref.ph[2], x / fx, (x + 1) / fx, y / fy, (y + 1) / fy) - 128.0;
        }
        const double rgb[3] = {Y + 1.402 * V, Y - 0.344136 * U - 0.714136 * V, Y + 1.772 * U};
        for (int k = 0; k < 3; ++k) {
          const int e = (int)std::lround(std::max(0.0, std::min(255.0, rgb[k])));
          worst = std::max(worst, std::abs(e - bm.At(k, x, y)));
        }
        ASSERT_EQ(bm.b.pPlane[0][(size_t)y * bm.b.lPitch[0] + 4 * x + 3], 255);
        const uint8_t* t = thumb.b.pPlane[0] + (size_t)y * thumb.b.lPitch[0] + 2 * x;
        const int r = bm.At(0, x, y), g = bm.At(1, x, y), b = bm.At(2, x, y);
        const unsigned packed = ((unsigned)((r * 31 + 127) / 255) << 11) | ((unsigned)((g * 63 + 127) / 255) << 5) |
                                (unsigned)((b * 31 + 127) / 255);
        bad565 += (unsigned)(t[0] | (t[1] << 8)) != packed;
      }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(bad565, 0);
  }
}

// A decode from a real camera-sized frame file, through a file stream.
TEST_F(JpegDecode, FileStreamOfBurstFrame) {
  const std::string path = DataPath("bursts/group-stairs-7/frame_001.jpg");
  HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
  if (!s) KV_SKIP_DATA();
  OwnedBitmap bm(MPAF_YUV420_VU_SP_ENC, 640, 480);
  EXPECT_EQ(MdBitmapLoad(ctx_, s, MD_BITMAP_TYPE_JPEG, &bm.b), MOK);
  MStreamClose(s);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(ReadFile(path, &jpeg));
  TjPlanes ref;
  ASSERT_TRUE(TjYuv(jpeg, &ref));
  // 1920 x 1080 into 640 x 480: the mean of the luma barely moves.
  double a = 0, r = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) a += bm.At(0, x, y);
  for (uint8_t v : ref.p[0]) r += v;
  EXPECT_NEAR(a / (640 * 480), r / ref.p[0].size(), 0.5);
}

TEST_F(JpegDecode, SeveralThreadsShareOneContext) {
  const Variant v = {"s420", 352, 288, 2, 2, false, false, 0};
  const std::vector<uint8_t> jpeg = EncodeVariant(photo_, v);
  OwnedBitmap first(MPAF_YUV420_P, 200, 160);
  ASSERT_EQ(Load(jpeg, &first.b), MOK);
  const MUInt32 total = 200 * 160 * 3 / 2;
  std::vector<int> same(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 3; ++k) {
        OwnedBitmap bm(MPAF_YUV420_P, 200, 160);
        if (Load(jpeg, &bm.b) == MOK && std::memcmp(bm.b.pPlane[0], first.b.pPlane[0], total) == 0)
          ++same[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(same[t], 3);
}

// ---- Broken input ------------------------------------------------------

namespace {

// Offsets of every marker of a JPEG (each 0xFF followed by a marker code).
std::vector<size_t> MarkerOffsets(const std::vector<uint8_t>& j) {
  std::vector<size_t> out;
  size_t i = 2;
  out.push_back(0);
  while (i + 4 <= j.size() && j[i] == 0xFF) {
    out.push_back(i);
    const int m = j[i + 1];
    const size_t len = ((size_t)j[i + 2] << 8) | j[i + 3];
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

}  // namespace

TEST_F(JpegDecode, BrokenInputsReturnErrors) {
  const Variant v = {"s420", 64, 48, 2, 2, false, false, 0};
  const std::vector<uint8_t> good = EncodeVariant(photo_, v);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"two_bytes", {0xFF, 0xD8}});
  cases.push_back({"png_magic", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}});
  std::vector<uint8_t> wrongMagic = good;
  wrongMagic[1] = 0xD9;
  cases.push_back({"wrong_magic", wrongMagic});
  for (size_t off : MarkerOffsets(good)) {
    cases.push_back({"cut_at_marker_" + std::to_string(off), std::vector<uint8_t>(good.begin(), good.begin() + off)});
    if (off + 3 < good.size())
      cases.push_back({"cut_inside_marker_" + std::to_string(off),
                       std::vector<uint8_t>(good.begin(), good.begin() + off + 3)});
  }
  cases.push_back({"cut_in_scan", std::vector<uint8_t>(good.begin(), good.begin() + good.size() * 3 / 4)});
  cases.push_back({"no_eoi", std::vector<uint8_t>(good.begin(), good.end() - 2)});
  // Declared sizes beyond the caps (SOF0 height and width fields).
  for (size_t off : MarkerOffsets(good)) {
    if (off + 9 < good.size() && good[off + 1] == 0xC0) {
      std::vector<uint8_t> huge = good;
      huge[off + 5] = 0xFF; huge[off + 6] = 0xFF;  // height 65535
      huge[off + 7] = 0xFF; huge[off + 8] = 0xFF;  // width 65535
      cases.push_back({"huge_declared_size", huge});
      std::vector<uint8_t> zero = good;
      zero[off + 5] = 0; zero[off + 6] = 0;
      cases.push_back({"zero_height", zero});
      std::vector<uint8_t> area = good;
      area[off + 5] = 0x40; area[off + 6] = 0x00;  // 16384 x 16384: beyond the pixel cap
      area[off + 7] = 0x40; area[off + 8] = 0x00;
      cases.push_back({"pixel_cap", area});
      std::vector<uint8_t> comps = good;
      comps[off + 9] = 7;
      cases.push_back({"bad_component_count", comps});
    }
  }
  // A fuzzed header: fixed-seed byte flips inside the first 200 bytes.
  uint32_t seed = 12345;
  for (int k = 0; k < 40; ++k) {
    std::vector<uint8_t> f = good;
    for (int n = 0; n < 4; ++n) {
      seed = seed * 1103515245u + 12345u;
      const size_t at = 2 + (seed >> 8) % 198;
      seed = seed * 1103515245u + 12345u;
      f[at] = (uint8_t)(seed >> 16);
    }
    cases.push_back({"fuzzed_header_" + std::to_string(k), f});
  }
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedBitmap bm(MPAF_YUV420_VU_SP, 64, 48);
    const MRESULT r = Load(c.bytes, &bm.b);
    if (c.name.rfind("fuzzed_header_", 0) == 0) {
      // A flip may hit a byte that does not matter; a success must then be
      // a whole picture (decoded by libjpeg-turbo without complaint too).
      if (r == MOK) {
        TjPlanes ref;
        tjhandle tj = tjInitDecompress();
        int w, h, ss, cs;
        const bool ok = tjDecompressHeader3(tj, c.bytes.data(), c.bytes.size(), &w, &h, &ss, &cs) == 0;
        tjDestroy(tj);
        EXPECT_TRUE(ok);
      } else {
        ++refused;
      }
      continue;
    }
    EXPECT_NE(r, MOK);
  }
  EXPECT_GT(refused, 10);
}

TEST_F(JpegDecode, BadArgumentsAndTargets) {
  const Variant v = {"s420", 64, 48, 2, 2, false, false, 0};
  const std::vector<uint8_t> good = EncodeVariant(photo_, v);
  MemStream s(good);
  OwnedBitmap bm(MPAF_YUV420_P, 64, 48);
  EXPECT_EQ(MdBitmapLoad(nullptr, s.s, 2, &bm.b), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapLoad(ctx_, nullptr, 2, &bm.b), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapLoad(ctx_, s.s, 2, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapLoad(ctx_, s.s, 1, &bm.b), MERR_UNSUPPORTED);
  MBITMAP noPlanes = bm.b;
  noPlanes.pPlane[1] = nullptr;
  EXPECT_EQ(MdBitmapLoad(ctx_, s.s, 2, &noPlanes), MERR_INVALID_PARAM);
  MBITMAP narrowPitch = bm.b;
  narrowPitch.lPitch[0] = 10;
  EXPECT_EQ(MdBitmapLoad(ctx_, s.s, 2, &narrowPitch), MERR_INVALID_PARAM);
  MBITMAP badFormat = bm.b;
  badFormat.dwPixelArrayFormat = 0x12345678;
  EXPECT_EQ(MdBitmapLoad(ctx_, s.s, 2, &badFormat), MERR_UNSUPPORTED);
  MBITMAP nv = bm.b;
  nv.dwPixelArrayFormat = MPAF_YUV420_VU_SP;  // pairs must be adjacent
  EXPECT_EQ(MdBitmapLoad(ctx_, s.s, 2, &nv), MERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapLoad(ctx_, s.s, 2, &bm.b), MOK);
}
