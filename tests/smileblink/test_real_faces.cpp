// The crop, zoom and integral steps of a detection on real faces (GENKI-4K
// crops of the shared data, research use): the rotating crop beside
// OpenCV's warpAffine, the mouth crop's reductions beside its resize, and
// the tables of every reduction beside its integral.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ossbd_containers.h"
#include "ossbd_crop.h"
#include "ossbd_integral.h"
#include "test_support.h"
#include "tests/common/shared_data.h"

#if KV_HAVE_OPENCV && KV_HAVE_TURBOJPEG
#include <turbojpeg.h>

#include <opencv2/imgproc.hpp>

using namespace ossbd;

namespace {

// Rows are packed without padding: pixel (x, y) sits at y * width + x, which is why the width also
// serves as the pitch below.
struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Returns false when the file does not open or the header or pixel decode fails; g may already be
// resized by then, so use it only on true.
bool Decode(const std::string& path, Grey* g) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  tjhandle h = tjInitDecompress();
  int w, hh, sub, cs;
  bool ok = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &hh, &sub, &cs) == 0;
  if (ok) {
    g->width = w;
    g->height = hh;
    g->pixels.resize(static_cast<size_t>(w) * hh);
    ok = tjDecompress2(h, jpeg.data(), jpeg.size(), g->pixels.data(), w, w, hh, TJPF_GRAY, 0) == 0;
  }
  tjDestroy(h);
  return ok;
}

// Tries files 1, 8, 15 and so on up to 393, at most 57 candidates. Unreadable pictures and those
// under 48 pixels on a side are passed over, so fewer than count may come back.
std::vector<Grey> Faces(int count) {
  std::vector<Grey> faces;
  for (int i = 1; static_cast<int>(faces.size()) < count && i < 400; i += 7) {
    char name[64];
    std::snprintf(name, sizeof name, "/smile/genki4k/1/file%04d.jpg", i);
    Grey g;
    if (Decode(std::string(KV_DATA_DIR) + name, &g) && g.width >= 48 && g.height >= 48) faces.push_back(g);
  }
  return faces;
}

// The result borrows g's pixels: g must outlive it and its vector must not be resized meanwhile.
OSVL_OFFSCREEN Offscreen(Grey& g) {
  OSVL_OFFSCREEN o{};
  o.format = 0x701;
  o.width = g.width;
  o.height = g.height;
  o.plane[0] = g.pixels.data();
  o.pitch[0] = g.width;
  return o;
}

class SsbdRealFaces : public ssbd_test::ManagedMemory {
 protected:
  void SetUp() override {
    // The base set-up comes first because it creates mem_, which the rotating crop takes.
    ManagedMemory::SetUp();
    faces_ = Faces(24);
    if (faces_.size() < 10) KV_SKIP_DATA() << "GENKI-4K faces not found under " << KV_DATA_DIR;
  }
  std::vector<Grey> faces_;
};

TEST_F(SsbdRealFaces, RotatingCropBesideWarpAffine) {
  int worst = 0;
  int64_t over1 = 0, total = 0;
  for (Grey& g : faces_) {
    OSVL_OFFSCREEN o = Offscreen(g);
    const cv::Mat src(g.height, g.width, CV_8UC1, g.pixels.data());
    for (int code = 5; code <= 12; ++code) {
      std::vector<uint8_t> out(60 * 60);
      ovImage dst = {28, 60, 60, 8, 1, 60, out.data()};
      MInt32 cs, sn, sx, sy;
      // The crop is the middle half of the face in each direction. The call also hands back the
      // transform it used, so the peer can be given exactly the same one.
      ASSERT_EQ(OSSBD_ovCvtClr_rotate_resize_crop(mem_, &dst, g.width / 4, g.height / 4, g.width / 2, 60, &o, 0,
                                                  code, g.width / 2, g.height / 2, &cs, &sn, &sx, &sy),
                0);
      // The four values are fixed point with 32768 as 1.0. Output pixel (i, j) reads source column
      // (cs * i + sn * j + sx) / 32768: with cs = 32768, sn = 0 and sx = 65536 that is i + 2.
      const cv::Mat m = (cv::Mat_<double>(2, 3) << cs / 32768.0, sn / 32768.0, sx / 32768.0, -sn / 32768.0,
                         cs / 32768.0, sy / 32768.0);
      cv::Mat peer;
      // The matrix already maps output to source; without WARP_INVERSE_MAP OpenCV would invert it
      // first.
      cv::warpAffine(src, peer, m, cv::Size(60, 60), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
      for (int j = 0; j < 60; ++j)
        for (int i = 0; i < 60; ++i) {
          const int d = std::abs(out[static_cast<size_t>(j) * 60 + i] - peer.at<uint8_t>(j, i));
          worst = std::max(worst, d);
          over1 += d > 1;
          ++total;
        }
    }
  }
  // The peer interpolates on a 1/32-pixel grid: on real edges it may differ
  // by 2 here and there.
  EXPECT_LE(worst, 2);
  // Fewer than one pixel in a thousand may be off by more than 1. Each face adds 8 * 3600 = 28800
  // pixels, so 24 faces allow at most 691.
  EXPECT_LT(over1 * 1000, total) << over1 << " of " << total;
}

TEST_F(SsbdRealFaces, MouthCropReductionsAndTables) {
  for (Grey& g : faces_) {
    OSVL_OFFSCREEN o = Offscreen(g);
    std::vector<uint8_t> mouth(48 * 38);
    ovImage crop = {28, 48, 38, 8, 1, 48, mouth.data()};
    // On a 100 x 100 face this takes 50 columns from 25 and 40 rows from 50.
    OSSBD_ovCvtSizeColor(&crop, g.width / 4, g.height / 2, g.width / 2, g.height * 2 / 5, &o, 0, 1);
    const cv::Mat mouthMat(38, 48, CV_8UC1, mouth.data());
    for (int k = 0; k <= 4; ++k) {
      // Source step per output pixel with 1024 as 1.0, rounded: 1024 for k = 0, 1178 for k = 1,
      // 1791 for k = 4.
      const int step = static_cast<int>(std::pow(1.15, k) * 1024 + 0.5);
      cv::Mat peer;
      cv::resize(mouthMat, peer, cv::Size(), 1024.0 / step, 1024.0 / step, cv::INTER_LINEAR);
      // The peer's rounding sets the size for both: at step 1791, 48 x 38 becomes 27 x 22.
      const int w = peer.cols, h = peer.rows;
      std::vector<uint8_t> zoom(static_cast<size_t>(w) * h);
      OSSBD_Zoom_bilinear(zoom.data(), 48, step, w, mouth.data(), w, h, 48, 38);
      int worst = 0;
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) worst = std::max(worst, std::abs(zoom[static_cast<size_t>(j) * w + i] - peer.at<uint8_t>(j, i)));
      EXPECT_LE(worst, 1) << "scale " << k;
      // The tables of the reduction against the peer's integral.
      std::vector<uint16_t> sum(64 * (h + 3));
      std::vector<uint32_t> sq(static_cast<size_t>(w + 1) * (h + 1));
      // Both pitches are in bytes: 128 is 64 sums of 16 bits, enough for the widest row of 49
      // entries.
      OSSBD_IntegralImage_8u16u_32s_C1R(zoom.data(), w, sum.data(), 128, sq.data(), (w + 1) * 4, w, h);
      cv::Mat isum, isq;
      cv::integral(cv::Mat(h, w, CV_8UC1, zoom.data()), isum, isq, CV_32S, CV_64F);
      int bad = 0;
      for (int r = 0; r <= h; ++r)
        for (int c = 0; c <= w; ++c) {
          // The 16-bit sums wrap, since a bright crop can reach 48 * 38 * 255 = 465120, so only
          // the low 16 bits are compared. The squares reach at most 118605600 and fit 32 bits
          // whole.
          bad += sum[static_cast<size_t>(r) * 64 + c] != static_cast<uint16_t>(isum.at<int32_t>(r, c) & 0xFFFF);
          bad += sq[static_cast<size_t>(r) * (w + 1) + c] != static_cast<uint32_t>(isq.at<double>(r, c));
        }
      EXPECT_EQ(bad, 0) << "scale " << k;
    }
  }
}

}  // namespace
#endif
