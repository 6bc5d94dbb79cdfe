// Integral, squared-sum and level images against plain definitions and
// cv::integral; matrix headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "fd_test_util.h"
#ifdef KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using fdtest::Plane;

// Exact 64-bit tables of (w + 1) x (h + 1) entries. S(y, x) covers the pixels of rows 0 to y - 1
// and columns 0 to x - 1, so row 0 and column 0 are zero. The accessors take the row first,
// whereas Plane::at takes x first.
struct Ref {
  std::vector<int64_t> sum, sq;
  int w, h;
  int64_t S(int y, int x) const { return sum[(size_t)y * (w + 1) + x]; }
  int64_t Q(int y, int x) const { return sq[(size_t)y * (w + 1) + x]; }
};
Ref reference(const Plane& p) {
  // The vectors start zeroed, and the loops below begin at 1, so this supplies the zero border
  // that the recurrence reads.
  Ref r{std::vector<int64_t>((size_t)(p.w + 1) * (p.h + 1)), std::vector<int64_t>((size_t)(p.w + 1) * (p.h + 1)), p.w, p.h};
  for (int y = 1; y <= p.h; ++y)
    for (int x = 1; x <= p.w; ++x) {
      int64_t v = p.at(x - 1, y - 1);
      size_t i = (size_t)y * (p.w + 1) + x;
      // The overlap of the upper and left sums is counted twice and taken off once. For pixels 1 2
      // over 3 4 the last entry is 4 + 3 + 4 - 1 = 10.
      r.sum[i] = v + r.S(y - 1, x) + r.S(y, x - 1) - r.S(y - 1, x - 1);
      r.sq[i] = v * v + r.Q(y - 1, x) + r.Q(y, x - 1) - r.Q(y - 1, x - 1);
    }
  return r;
}

using Kernel16 = int32_t (*)(const uint8_t*, int32_t, uint16_t*, int32_t, uint32_t, uint32_t*, int32_t,
                             uint32_t, int32_t, int32_t);
// Adapts the unsigned width and height of this kernel to the signed Kernel16 signature, so that it
// can sit in the same table as the others.
int32_t scanKernel(const uint8_t* s, int32_t ss, uint16_t* d, int32_t ds, uint32_t db, uint32_t* q,
                   int32_t qs, uint32_t qb, int32_t w, int32_t h) {
  return iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(s, ss, d, ds, db, q, qs, qb, (uint32_t)w, (uint32_t)h);
}
struct KernelCase {
  const char* name;
  Kernel16 fn;
  // Bits dropped from each pixel before it is summed. With 1, a pixel of 255 counts as 127, in the
  // squares as well.
  int shift;
};
// The suite below picks kernels by index through Range(0, 4), so a new row here also needs a wider
// range there.
const KernelCase kKernels[] = {{"Sparse32shift", scanKernel, 0},
                               {"SparseFT", iovIntegralImage_8u16u_32s_C1R_SPARSE_FT, 0},
                               {"FT", iovIntegralImage_8u16u_32s_C1R_FT, 1},
                               {"FD", iovIntegralImage_8u16u_32s_C1R_FD, 1}};

class Integral16 : public ::testing::TestWithParam<std::tuple<int, std::pair<int, int>, bool>> {};

TEST_P(Integral16, MatchesDefinitionModulo) {
  const KernelCase& k = kKernels[std::get<0>(GetParam())];
  auto [w, h] = std::get<1>(GetParam());
  const bool withSq = std::get<2>(GetParam());
  // The seed depends on the size alone, so the four kernels, with and without squares, see the
  // same picture at a given size.
  std::mt19937 g(w * 131 + h);
  Plane p = fdtest::randomPlane(w, h, g);
  // The kernel is handed the full pixels and has to shift by itself; only the reference is built
  // from the shifted copy.
  Plane ps = p;
  for (auto& v : ps.px) v = (uint8_t)(v >> k.shift);
  Ref r = reference(ps);
  // Steps are in bytes: 1024 / 2 and 2048 / 4 both give the 512 entries used for indexing below.
  // The widest case, 511 pixels, needs 512 entries and fills a row completely.
  const int sumStep = 1024, sqStep = 2048;  // 512 entries per row
  // The integral takes h + 1 rows, and the kernels want two more behind it as working room. The
  // nonzero fill exposes a border row or column that was not written as zero.
  std::vector<uint16_t> sum((size_t)(h + 3) * 512, 0xEEEE);
  std::vector<uint32_t> sq((size_t)(h + 3) * 512, 0xEEEEEEEE);
  ASSERT_EQ(k.fn(p.px.data(), w, sum.data(), sumStep, (uint32_t)(sum.size() * 2),
                 withSq ? sq.data() : nullptr, sqStep, (uint32_t)(sq.size() * 4), w, h),
            0);
  int64_t worst = 0;
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) {
      // Sums are kept modulo 65536, so the reference is masked the same way. Folding the
      // differences into one maximum gives a single report per case instead of thousands.
      worst = std::max<int64_t>(worst, std::llabs((int64_t)sum[(size_t)y * 512 + x] - (r.S(y, x) & 0xFFFF)));
      // Squares are kept modulo 2^32. Even 256 x 256 white pixels reach only 65536 * 65025 =
      // 4261478400, so at these sizes nothing wraps yet.
      if (withSq) worst = std::max<int64_t>(worst, std::llabs((int64_t)sq[(size_t)y * 512 + x] - (r.Q(y, x) & 0xFFFFFFFF)));
    }
  EXPECT_EQ(worst, 0) << k.name;
#ifdef KV_HAVE_OPENCV
  // The matrix header borrows the pixels of ps, the shifted copy, so OpenCV sums the same values
  // as the reference.
  cv::Mat m(h, w, CV_8U, ps.px.data()), cs, csq;
  cv::integral(m, cs, csq, CV_32S, CV_64F);
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) {
      ASSERT_EQ(sum[(size_t)y * 512 + x], (uint16_t)(cs.at<int>(y, x) & 0xFFFF));
      if (withSq) {
        // Doubles hold integers exactly up to 2^53, so the conversion loses nothing before the cut
        // to 32 bits.
        ASSERT_EQ(sq[(size_t)y * 512 + x], (uint32_t)(uint64_t)csq.at<double>(y, x));
      }
    }
#endif
}
// Four kernels, five sizes and two settings for the squares make 40 cases.
INSTANTIATE_TEST_SUITE_P(Sizes, Integral16,
                         ::testing::Combine(::testing::Range(0, 4),
                                            ::testing::Values(std::make_pair(1, 1), std::make_pair(20, 20),
                                                              std::make_pair(33, 7), std::make_pair(256, 256),
                                                              std::make_pair(511, 5)),
                                            ::testing::Bool()));

TEST(Integral16Edge, White20x20AndWrap) {
  Plane p{20, 20, std::vector<uint8_t>(400, 255)};
  std::vector<uint16_t> sum(23 * 512);
  std::vector<uint32_t> sq(23 * 512);
  ASSERT_EQ(iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(p.px.data(), 20, sum.data(), 1024, 23 * 1024,
                                                          sq.data(), 2048, 23 * 2048, 20, 20),
            0);
  // 400 * 255 = 102000, which leaves 36464 after taking off 65536. The squares, 400 * 65025, still
  // fit.
  EXPECT_EQ(sum[20 * 512 + 20], 36464);
  EXPECT_EQ(sq[20 * 512 + 20], 26010000u);
  Plane big{256, 256, std::vector<uint8_t>(65536, 255)};
  std::vector<uint16_t> s2(259 * 512);
  ASSERT_EQ(iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(big.px.data(), 256, s2.data(), 1024, 259 * 1024,
                                                          nullptr, 0, 0, 256, 256),
            0);
  // 65536 * 255 is a multiple of 65536, so the last entry wraps to exactly zero.
  EXPECT_EQ(s2[256 * 512 + 256], 0);
  // A box can be read from wrapped sums as long as its own total stays below 65536, because the
  // cast reduces the difference modulo 65536 again. Here 16 * 16 * 255 = 65280 just fits.
  uint16_t box = (uint16_t)(s2[116 * 512 + 116] - s2[100 * 512 + 116] - s2[116 * 512 + 100] + s2[100 * 512 + 100]);
  EXPECT_EQ(box, 65280);
}

// Code 2 is the refusal. A height of 20 needs 23 rows in the sum buffer and, when squares are
// wanted, in theirs too. A width of 20 needs 21 entries of 2 bytes, so a step of 40 is one entry
// short of 42.
TEST(Integral16Edge, RoomBehindImagesIsChecked) {
  Plane p{20, 20, std::vector<uint8_t>(400, 9)};
  std::vector<uint16_t> sum(23 * 512);
  std::vector<uint32_t> sq(23 * 512);
  // One row short of the accumulator room behind the sums.
  EXPECT_EQ(iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(p.px.data(), 20, sum.data(), 1024, 22 * 1024,
                                                          nullptr, 0, 0, 20, 20), 2);
  EXPECT_EQ(iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(p.px.data(), 20, sum.data(), 1024, 23 * 1024,
                                                          sq.data(), 2048, 22 * 2048, 20, 20), 2);
  // A row step too small for the width.
  EXPECT_EQ(iovIntegralImage_8u16u_32s_C1R_SPARSE_FT(p.px.data(), 20, sum.data(), 40, 23 * 1024, nullptr,
                                                     0, 0, 20, 20), 2);
  EXPECT_EQ(iovIntegralImage_8u16u_32s_C1R_FD(nullptr, 20, sum.data(), 1024, 23 * 1024, nullptr, 0, 0, 20, 20), 2);
}

// Wraps memory of the caller as a one-channel image without copying, so the buffer has to outlive
// the header. The step is in bytes.
ovImage header(int w, int h, int32_t depth, void* data, int step) {
  ovImage im{OV_IMAGE_TAG, w, h, depth, 1, step, (uint8_t*)data};
  return im;
}

class Integral32 : public ::testing::TestWithParam<std::pair<int, int>> {};
TEST_P(Integral32, SmallrectAndGeneral) {
  auto [w, h] = GetParam();
  std::mt19937 g(w + 1000 * h);
  Plane p = fdtest::randomPlane(w, h, g);
  Ref r = reference(p);
  std::vector<int32_t> sum((size_t)(w + 1) * (h + 1)), sq32((size_t)(w + 1) * (h + 1));
  std::vector<int64_t> sq64((size_t)(w + 1) * (h + 1));
  ovImage src = header(w, h, 8, p.px.data(), w);
  ovImage s = header(w + 1, h + 1, OV_DEPTH_32S, sum.data(), 4 * (w + 1));
  ovImage q = header(w + 1, h + 1, OV_DEPTH_32S, sq32.data(), 4 * (w + 1));
  ovImage q64 = header(w + 1, h + 1, OV_DEPTH_64S, sq64.data(), 8 * (w + 1));
  // This variant writes the squares as 32-bit values, which the loop reads as unsigned and
  // compares modulo 2^32.
  ASSERT_EQ(fpov_ovIntegral_smallrect(&src, &s, &q), 0);
  int64_t worst = 0;
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) {
      worst = std::max<int64_t>(worst, std::llabs(sum[(size_t)y * (w + 1) + x] - r.S(y, x)));
      worst = std::max<int64_t>(worst, std::llabs((int64_t)(uint32_t)sq32[(size_t)y * (w + 1) + x] - (r.Q(y, x) & 0xFFFFFFFF)));
    }
  EXPECT_EQ(worst, 0);
  // The same call with a 64-bit squared image is refused; the general function on the next line
  // takes it and is held to the unmasked reference.
  EXPECT_EQ(fpov_ovIntegral_smallrect(&src, &s, &q64), 2);
  ASSERT_EQ(fpov_ovIntegral(&src, &s, &q64), 0);
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) worst = std::max<int64_t>(worst, std::llabs(sq64[(size_t)y * (w + 1) + x] - r.Q(y, x)));
  EXPECT_EQ(worst, 0);
#ifdef KV_HAVE_OPENCV
  cv::Mat m(h, w, CV_8U, p.px.data()), cs, csq;
  cv::integral(m, cs, csq, CV_32S, CV_64F);
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) {
      ASSERT_EQ(sum[(size_t)y * (w + 1) + x], cs.at<int>(y, x));
      ASSERT_EQ(sq64[(size_t)y * (w + 1) + x], (int64_t)csq.at<double>(y, x));
    }
#endif
}
INSTANTIATE_TEST_SUITE_P(Sizes, Integral32,
                         ::testing::Values(std::make_pair(1, 1), std::make_pair(50, 50), std::make_pair(7, 13),
                                           std::make_pair(64, 3)));

TEST(Integral32Edge, OnePixelAndWrongSizes) {
  uint8_t px = 200;
  // The nines make sure that the zero border is really written and not merely left over from
  // initialisation.
  int32_t sum[4] = {9, 9, 9, 9}, sq[4] = {9, 9, 9, 9};
  ovImage src = header(1, 1, 8, &px, 4);
  ovImage s = header(2, 2, OV_DEPTH_32S, sum, 8);
  ovImage q = header(2, 2, OV_DEPTH_32S, sq, 8);
  ASSERT_EQ(fpov_ovIntegral_smallrect(&src, &s, &q), 0);
  EXPECT_EQ(sum[3], 200);
  EXPECT_EQ(sq[3], 40000);
  // The OR is zero only if all three border entries are zero.
  EXPECT_EQ(sum[0] | sum[1] | sum[2], 0);
  // A sum image of the source's own size is refused untouched.
  int32_t same[1] = {7};
  ovImage s1 = header(1, 1, OV_DEPTH_32S, same, 4);
  EXPECT_EQ(fpov_ovIntegral_smallrect(&src, &s1, nullptr), 2);
  EXPECT_EQ(same[0], 7);
  // A squared-sum image too small for the integral is refused.
  ovImage q1 = header(1, 1, OV_DEPTH_32S, same, 4);
  EXPECT_EQ(fpov_ovIntegral_smallrect(&src, &s, &q1), 2);
  EXPECT_EQ(fpov_ovIntegral(&src, &s1, nullptr), 2);
}

TEST(PaddedIntegral, BorderRepeatsNeighbours) {
  std::mt19937 g(5);
  Plane p = fdtest::randomPlane(50, 50, g);
  Ref r = reference(p);
  fdtest::Arena a(1 << 16);
  // The image comes out of the arena and is not released separately.
  ovImage* v = fpov_ovCreatePaddedIntegral(50, 50, a.m);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(fpov_ovIntegralPadded(p.px.data(), 50, 50, 50, v), 0);
  const int32_t* I = (const int32_t*)v->imageData;
  const int st = v->width;
  // imageData points at entry (0, 0), with the border lying before and after it. The signed index
  // is what lets row -1 and column -1 be reached.
  auto at = [&](int y, int x) { return I[(ptrdiff_t)y * st + x]; };
  for (int y = -1; y <= 51; ++y)
    for (int x = -1; x <= 51; ++x) {
      // A coordinate outside 0..50 reads the nearest real entry: (-1, 7) equals S(0, 7) and (51,
      // 51) equals S(50, 50).
      int cy = std::min(std::max(y, 0), 50), cx = std::min(std::max(x, 0), 50);
      ASSERT_EQ(at(y, x), r.S(cy, cx)) << y << "," << x;
    }
  // A source 49 wide does not match an image created for 50 x 50.
  EXPECT_EQ(fpov_ovIntegralPadded(p.px.data(), 50, 49, 50, v), 2);
}

class LevelImage : public ::testing::TestWithParam<std::tuple<int, std::pair<int, int>>> {};
TEST_P(LevelImage, BoxMeansOfTheBlock) {
  const int k = std::get<0>(GetParam());
  auto [w, h] = std::get<1>(GetParam());
  std::mt19937 g(k * 7 + w);
  Plane p = fdtest::randomPlane(w, h, g);
  std::vector<uint16_t> sum((size_t)(h + 3) * 512);
  ASSERT_EQ(iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(p.px.data(), w, sum.data(), 1024,
                                                          (uint32_t)sum.size() * 2, nullptr, 0, 0, w, h), 0);
  ovImage s16 = header(512, h + 1, OV_DEPTH_16S, sum.data(), 1024);
  // Rounds the row up to a multiple of four bytes, so width 37 gets a step of 40.
  const int step = (w + 3) & ~3;
  std::vector<uint8_t> dst((size_t)step * h, 0x77);
  ovImage d = header(w, h, 8, dst.data(), step);
  ASSERT_EQ(fpov_ComputeimgpyramidbasedonIntegral(&d, &s16, w, h, k, 0, 0), 0);
  // Level k averages blocks of n x n pixels whose top left corner is the output pixel, so the
  // output keeps the size of the source.
  const int n = 1 << k;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t got = dst[(size_t)y * step + x];
      // Rows whose block would cross the bottom edge keep their fill, while columns whose block
      // would cross the right edge are cleared. For 5 x 7 at k = 3 the block of 8 is taller than
      // the picture and nothing is written.
      if (n > h || y > h - n) {
        ASSERT_EQ(got, 0x77);
      } else if (x > w - n) {
        ASSERT_EQ(got, 0);
      } else {
        int s = 0;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) s += p.at(x + i, y + j);
        // The mean is cut, not rounded. The largest block sums to 64 * 255 = 16320, so 16-bit sums
        // are enough.
        ASSERT_EQ(got, s >> (2 * k)) << x << "," << y;
      }
    }
}
INSTANTIATE_TEST_SUITE_P(Levels, LevelImage,
                         ::testing::Combine(::testing::Values(1, 2, 3),
                                            ::testing::Values(std::make_pair(20, 20), std::make_pair(37, 23),
                                                              std::make_pair(5, 7), std::make_pair(300, 40))));

TEST(LevelImageEdge, WhiteWrapsExactlyAndRoomChecked) {
  Plane p{256, 256, std::vector<uint8_t>(65536, 255)};
  std::vector<uint16_t> sum(259 * 512);
  ASSERT_EQ(iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(p.px.data(), 256, sum.data(), 1024, 259 * 1024,
                                                          nullptr, 0, 0, 256, 256), 0);
  ovImage s16 = header(512, 257, OV_DEPTH_16S, sum.data(), 1024);
  std::vector<uint8_t> dst(256 * 256);
  ovImage d = header(256, 256, 8, dst.data(), 256);
  ASSERT_EQ(fpov_ComputeimgpyramidbasedonIntegral(&d, &s16, 256, 256, 3, 0, 0), 0);
  EXPECT_EQ(dst[100 * 256 + 100], 255);
  // 248 = 256 - 8 is the last row and column with a whole block.
  EXPECT_EQ(dst[248 * 256 + 248], 255);
  ovImage small = header(200, 200, 8, dst.data(), 200);
  EXPECT_EQ(fpov_ComputeimgpyramidbasedonIntegral(&small, &s16, 256, 256, 3, 0, 0), 2);
  // The destination accepted above with zeros is refused once the sixth argument is 1.
  EXPECT_EQ(fpov_ComputeimgpyramidbasedonIntegral(&d, &s16, 256, 256, 3, 1, 0), 2);
}

TEST(MatHeader, FromImagesAndMatrices) {
  std::vector<int32_t> a(51 * 51);
  ovImage im = header(51, 51, OV_DEPTH_32S, a.data(), 204);
  ovMat m;
  int32_t coi = 5;
  // An image is described in the caller's header m, and that pointer is returned; the channel
  // output is reset to 0.
  ASSERT_EQ(fpov_ovGetMat(&im, &m, &coi), &m);
  EXPECT_EQ(coi, 0);
  EXPECT_EQ(m.type, 0x42420203u);
  EXPECT_EQ(m.step, 204);
  EXPECT_EQ(m.rows, 51);
  EXPECT_EQ(m.cols, 51);
  std::vector<int16_t> b(512 * 4);
  ovImage im16 = header(512, 4, OV_DEPTH_16S, b.data(), 1024);
  ASSERT_NE(fpov_ovGetMat(&im16, &m, nullptr), nullptr);
  EXPECT_EQ(m.type, 0x42420202u);
  ovMat same;
  // Input that is already a matrix comes back as the same pointer, not as the spare header.
  EXPECT_EQ(fpov_ovGetMat(&m, &same, nullptr), &m);
  m.data = nullptr;
  EXPECT_EQ(fpov_ovGetMat(&m, &same, nullptr), nullptr);
  ovImage bad = header(10, 10, 24, a.data(), 40);
  EXPECT_EQ(fpov_ovGetMat(&bad, &same, nullptr), nullptr);
  // Ten 32-bit entries need 40 bytes per row, so 36 is refused.
  ovImage shortStep = header(10, 10, OV_DEPTH_32S, a.data(), 36);
  EXPECT_EQ(fpov_ovGetMat(&shortStep, &same, nullptr), nullptr);
  ovImage wide = header(10, 10, 8, a.data(), 16);
  ASSERT_NE(fpov_ovGetMat(&wide, &same, nullptr), nullptr);
  // A step of 16 for 10 bytes leaves gaps between rows, so the matrix must not be marked
  // continuous.
  EXPECT_EQ(same.type & OV_MAT_CONT, 0u);
  EXPECT_EQ(fpov_ovGetMat(nullptr, &same, nullptr), nullptr);
}

}  // namespace
