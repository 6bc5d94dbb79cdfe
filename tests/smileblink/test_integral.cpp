// Integral images and the integer square root of the smile and blink
// library.  Expected tables are rebuilt from the pixels with 64-bit sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ossbd_containers.h"
#include "ossbd_integral.h"
#include "test_support.h"

#if KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using namespace ossbd;
using ssbd_test::Rng;

namespace {

// Output of one kernel run. Both tables start out filled with markers, so entries the kernel
// leaves alone can be told from entries it writes.
struct Tables {
  std::vector<uint16_t> sum;  // (height + 3) rows of stride entries
  std::vector<uint32_t> sq;   // (height + 1) rows of width + 1 entries
  int stride = 64;
};

// Runs a kernel over a width x height source; stride in 16-bit entries.
Tables Build(bool halved, bool withSq, const std::vector<uint8_t>& src, int srcStep, int width,
             int height, int stride = 64) {
  Tables t;
  t.stride = stride;
  // The two rows below the table are the kernel's working space for 32-bit sums: 2 x 64 entries of
  // 16 bits hold 64 sums, enough for the widest crop of 60.
  t.sum.assign(static_cast<size_t>(stride) * (height + 3), 0xBEEF);
  // Filled even when the kernel gets no pointer to it, so that a test can see that it stayed
  // untouched.
  t.sq.assign(static_cast<size_t>(width + 1) * (height + 1), 0xDEADBEEF);
  auto kernel = halved ? OSSBD_IntegralImage_8u16u_32s_C1R_Compress : OSSBD_IntegralImage_8u16u_32s_C1R;
  // Steps are passed in bytes: twice the stride for the 16-bit table, four times width + 1 for the
  // squares.
  kernel(src.data(), srcStep, t.sum.data(), stride * 2, withSq ? t.sq.data() : nullptr, (width + 1) * 4,
         static_cast<MUInt32>(width), static_cast<MUInt32>(height));
  return t;
}

// Exact integral of pixels and of squares at (c, r).
void Exact(const std::vector<uint8_t>& src, int srcStep, int c, int r, uint64_t* s, uint64_t* q) {
  *s = *q = 0;
  // Row r and column c themselves are left out, so r = 0 or c = 0 gives 0, as in the first row and
  // column of the tables.
  for (int y = 0; y < r; ++y)
    for (int x = 0; x < c; ++x) {
      const uint64_t v = src[static_cast<size_t>(y) * srcStep + x];
      *s += v;
      *q += v * v;
    }
}

struct SizeCase {
  int width, height;
};
class SsbdIntegralSizes : public ::testing::TestWithParam<std::tuple<SizeCase, bool, bool>> {};

TEST_P(SsbdIntegralSizes, MatchesTheExactSums) {
  const SizeCase sc = std::get<0>(GetParam());
  const bool halved = std::get<1>(GetParam()), withSq = std::get<2>(GetParam());
  // Three extra random bytes end each source row, so a kernel that steps by the width instead of
  // srcStep gets wrong sums.
  const int step = sc.width + 3;
  std::vector<uint8_t> src(static_cast<size_t>(step) * sc.height);
  Rng rng(sc.width * 131 + sc.height);
  for (auto& v : src) v = static_cast<uint8_t>(rng.Next() >> 24);
  const Tables t = Build(halved, withSq, src, step, sc.width, sc.height);
  int bad = 0;
  for (int r = 0; r <= sc.height; ++r)
    for (int c = 0; c <= sc.width; ++c) {
      uint64_t s, q;
      Exact(src, step, c, r, &s, &q);
      // Halving comes before the cut to 16 bits. For a white 48 x 38 crop the sum is 465120: its
      // half, 232560, wraps to 35952, whereas wrapping first and halving then would give 3184.
      const uint16_t want = static_cast<uint16_t>(halved ? s >> 1 : s);
      // Mismatches are counted and reported once, as a wrong kernel could otherwise print
      // thousands of lines.
      bad += t.sum[static_cast<size_t>(r) * t.stride + c] != want;
      if (withSq) bad += t.sq[static_cast<size_t>(r) * (sc.width + 1) + c] != static_cast<uint32_t>(q);
    }
  EXPECT_EQ(bad, 0);
  // The column accumulator holds the exact column sums of the last row.
  const uint32_t* acc = reinterpret_cast<const uint32_t*>(&t.sum[static_cast<size_t>(sc.height + 1) * t.stride]);
  // acc[c] is compared with the sum of columns 0 to c over the full height. It is thus the table's
  // last row without its leading zero, neither halved nor wrapped.
  for (int c = 0; c < sc.width; ++c) {
    uint64_t s, q;
    Exact(src, step, c + 1, sc.height, &s, &q);
    EXPECT_EQ(acc[c], s);
  }
  if (!withSq) {
    // Entry 1 belongs to the zero row on top of the table, so a kernel that wrote squares would
    // have replaced the marker.
    EXPECT_EQ(t.sq[1], 0xDEADBEEFu);  // not touched
  }
}

// The odd widths and the very small crops exercise what is left over after blocks of pixels.
// Combined with halved and withSq, the 8 sizes make 32 cases.
INSTANTIATE_TEST_SUITE_P(Crops, SsbdIntegralSizes,
                         ::testing::Combine(::testing::Values(SizeCase{48, 38}, SizeCase{60, 60},
                                                              SizeCase{41, 33}, SizeCase{20, 14},
                                                              SizeCase{1, 1}, SizeCase{3, 7},
                                                              SizeCase{7, 1}, SizeCase{24, 17}),
                                            ::testing::Bool(), ::testing::Bool()));

struct FlatCase {
  bool halved;
  uint16_t corner;
};
class SsbdIntegralFlat : public ::testing::TestWithParam<FlatCase> {};

TEST_P(SsbdIntegralFlat, AllWhiteMouthCrop) {
  const std::vector<uint8_t> src(48 * 38, 255);
  const Tables t = Build(GetParam().halved, true, src, 48, 48, 38);
  EXPECT_EQ(t.sum[38 * 64 + 48], GetParam().corner);
  // The corner is 1824 x 65025 = 118605600, so the squares of a full white crop still fit in 32
  // bits.
  EXPECT_EQ(t.sq[38 * 49 + 48], 118605600u);
}
// The sum 1824 x 255 = 465120 wraps to 6368; half of it, 232560, wraps to 35952.
INSTANTIATE_TEST_SUITE_P(Variants, SsbdIntegralFlat,
                         ::testing::Values(FlatCase{false, 6368}, FlatCase{true, 35952}));

TEST(SsbdIntegral, OnePixel) {
  for (bool halved : {false, true}) {
    const std::vector<uint8_t> src = {201};
    const Tables t = Build(halved, true, src, 1, 1, 1);
    EXPECT_EQ(t.sum[0], 0);
    EXPECT_EQ(t.sum[1], 0);
    EXPECT_EQ(t.sum[64], 0);
    // Entry 65 is row 1, column 1 at a stride of 64. Halving rounds down, so 201 becomes 100.
    EXPECT_EQ(t.sum[65], halved ? 100 : 201);
    EXPECT_EQ(t.sq[0], 0u);
    EXPECT_EQ(t.sq[1], 0u);
    EXPECT_EQ(t.sq[2], 0u);
    EXPECT_EQ(t.sq[3], 201u * 201u);
  }
}

TEST(SsbdIntegral, RefusesStepsThatBreakItsLayout) {
  const std::vector<uint8_t> src(10 * 10, 9);
  std::vector<uint16_t> sum(64 * 13, 0xBEEF);
  std::vector<uint32_t> sq(11 * 11, 0xDEADBEEF);
  // A row of the table needs 2 x 11 = 22 bytes, and 18 is too short.
  OSSBD_IntegralImage_8u16u_32s_C1R(src.data(), 10, sum.data(), 18, sq.data(), 44, 10, 10);  // step < 2 (w+1)
  // 26 bytes would hold a row, but the 32-bit sums below the table need rows that start on a
  // multiple of 4.
  OSSBD_IntegralImage_8u16u_32s_C1R(src.data(), 10, sum.data(), 26, sq.data(), 44, 10, 10);  // not a multiple of 4
  OSSBD_IntegralImage_8u16u_32s_C1R(src.data(), 10, sum.data(), 128, sq.data(), 40, 10, 10);  // sq step short
  OSSBD_IntegralImage_8u16u_32s_C1R(nullptr, 10, sum.data(), 128, sq.data(), 44, 10, 10);
  // A run would put 0 into the first entry of both tables, so markers still in place show that the
  // four calls returned before writing.
  EXPECT_EQ(sum[0], 0xBEEF);
  EXPECT_EQ(sq[0], 0xDEADBEEFu);
}

TEST(SsbdIntegral, SquareTable) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(jov8x32fSqrTab[i], i * i);
}

TEST(SsbdIntegral, GeneralIntegral) {
  const int w = 13, h = 9;
  std::vector<uint8_t> pixels(static_cast<size_t>(16) * h);
  Rng rng(5);
  for (auto& v : pixels) v = static_cast<uint8_t>(rng.Next() >> 24);
  // The source has 13 pixels in a 16-byte row, so the step and the width must be kept apart here
  // as well.
  ovImage src = {28, w, h, 8, 1, 16, pixels.data()};
  std::vector<int32_t> sumPix(static_cast<size_t>(w + 1) * (h + 1), -7), sqPix(sumPix.size(), -7);
  ovImage sum = {28, w + 1, h + 1, OSSBD_DEPTH_32S, 1, (w + 1) * 4, reinterpret_cast<uint8_t*>(sumPix.data())};
  ovImage sq = {28, w + 1, h + 1, OSSBD_DEPTH_32S, 1, (w + 1) * 4, reinterpret_cast<uint8_t*>(sqPix.data())};
  OSSBD_qovIntegral(&src, &sum, &sq);
  for (int r = 0; r <= h; ++r)
    for (int c = 0; c <= w; ++c) {
      uint64_t s, q;
      Exact(pixels, 16, c, r, &s, &q);
      ASSERT_EQ(sumPix[static_cast<size_t>(r) * (w + 1) + c], static_cast<int32_t>(s)) << c << "," << r;
      ASSERT_EQ(sqPix[static_cast<size_t>(r) * (w + 1) + c], static_cast<int32_t>(q)) << c << "," << r;
    }
  std::vector<int32_t> before = sumPix;
  // The table has to come out the same when the squares are left out.
  OSSBD_qovIntegral(&src, &sum, nullptr);  // without squares
  EXPECT_EQ(sumPix, before);
  // Wrong shapes and types write nothing.
  std::fill(sumPix.begin(), sumPix.end(), -7);
  // The table has to be one larger than the source each way; this one has the source's own size.
  ovImage same = {28, w, h, OSSBD_DEPTH_32S, 1, w * 4, reinterpret_cast<uint8_t*>(sumPix.data())};
  OSSBD_qovIntegral(&src, &same, nullptr);
  ovImage floatSum = {28, w + 1, h + 1, 32, 1, (w + 1) * 4, reinterpret_cast<uint8_t*>(sumPix.data())};
  OSSBD_qovIntegral(&src, &floatSum, nullptr);
  // Rows of 40 bytes would run past the 144-byte buffer, so the channel count has to be checked
  // before any pixel is read.
  ovImage rgb = {28, w, h, 8, 3, 40, pixels.data()};
  OSSBD_qovIntegral(&rgb, &sum, nullptr);
  // The sum image is valid here and only the squares are one column short. The sum must still stay
  // untouched, so both have to be checked before the first write.
  ovImage sqSmall = {28, w, h + 1, OSSBD_DEPTH_32S, 1, (w + 1) * 4, reinterpret_cast<uint8_t*>(sqPix.data())};
  OSSBD_qovIntegral(&src, &sum, &sqSmall);
  OSSBD_qovIntegral(nullptr, &sum, nullptr);
  EXPECT_EQ(sumPix, std::vector<int32_t>(sumPix.size(), -7));
}

#if KV_HAVE_OPENCV
TEST(SsbdIntegral, MatchesOpenCV) {
  Rng rng(99);
  for (const auto& size : {std::make_pair(48, 38), std::make_pair(60, 60), std::make_pair(39, 39),
                           std::make_pair(52, 45), std::make_pair(41, 33)}) {
    const int w = size.first, h = size.second;
    cv::Mat src(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src.at<uint8_t>(y, x) = static_cast<uint8_t>(rng.Next() >> 24);
    cv::Mat sum, sqsum;
    cv::integral(src, sum, sqsum, CV_32S, CV_64F);
    // A freshly created Mat has no gaps between rows, so its bytes can be copied in one piece and
    // the width serves as the step.
    std::vector<uint8_t> pixels(src.data, src.data + static_cast<size_t>(w) * h);
    for (bool halved : {false, true}) {
      const Tables t = Build(halved, true, pixels, w, w, h);
      int bad = 0;
      for (int r = 0; r <= h; ++r)
        for (int c = 0; c <= w; ++c) {
          const int64_t s = sum.at<int32_t>(r, c);
          // OpenCV's 32-bit sum is halved first and cut to 16 bits afterwards, in the order the
          // halved kernel has to follow.
          bad += t.sum[static_cast<size_t>(r) * 64 + c] != static_cast<uint16_t>((halved ? s >> 1 : s) & 0xFFFF);
          bad += t.sq[static_cast<size_t>(r) * (w + 1) + c] != static_cast<uint32_t>(sqsum.at<double>(r, c));
        }
      EXPECT_EQ(bad, 0) << w << "x" << h << (halved ? " halved" : " full");
    }
  }
}
#endif

// The 64-bit argument as two words, low word first, with the expected root.
struct SqrtCase {
  uint32_t low, high, root;
};
class SsbdSqrt64Values : public ::testing::TestWithParam<SqrtCase> {};
TEST_P(SsbdSqrt64Values, Listed) {
  EXPECT_EQ(OSSBD_ovSqrt64(GetParam().low, GetParam().high), GetParam().root);
}
// {0, 1} is 2^32 with root 65536, and one less than that gives 65535. The value with 0x0FFFFFFF on
// top is 2^60 - 1, whose root rounds down to 2^30 - 1.
INSTANTIATE_TEST_SUITE_P(Values, SsbdSqrt64Values,
                         ::testing::Values(SqrtCase{0, 0, 0}, SqrtCase{15, 0, 3}, SqrtCase{16, 0, 4},
                                           SqrtCase{0, 1, 65536},
                                           SqrtCase{0xFFFFFFFFu, 0x0FFFFFFFu, 1073741823u},
                                           SqrtCase{0xFFFFFFFFu, 0, 65535}));

TEST(SsbdSqrt64, FloorOfTheRootBelow2To60) {
  Rng rng(3);
  for (int i = 0; i < 20000; ++i) {
    // The shift of 4 to 63 bits keeps v below 2^60 and spreads it over all magnitudes down to 0
    // and 1.
    const uint64_t v = ((static_cast<uint64_t>(rng.Next()) << 32) | rng.Next()) >> (4 + i % 60);
    const uint64_t r = OSSBD_ovSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
    // The root is below 2^30, so neither square can overflow 64 bits.
    ASSERT_LE(r * r, v) << v;
    ASSERT_GT((r + 1) * (r + 1), v) << v;
  }
}

// The restoring bitwise method with its 32-bit remainder, as the runners
// have always taken the root: the result must be the same for every value.
uint32_t BitwiseRoot(uint64_t x) {
  // Two bits of x come down per step, and trial stays at twice root. For 15 the first pair leaves
  // rem 2 and root 1; the second makes rem 11 against trial 4, which leaves rem 6 and root 3. From
  // 2^60 on, rem and trial can wrap, and the result may then differ from the true root.
  uint32_t rem = 0, root = 0, trial = 0;
  for (int i = 62; i >= 0; i -= 2) {
    rem = rem * 4u + static_cast<uint32_t>((x >> i) & 3u);
    root *= 2u;
    trial *= 2u;
    if (rem > trial) {
      rem = rem - trial - 1u;
      root += 1u;
      trial += 2u;
    }
  }
  return root;
}

TEST(SsbdSqrt64, SameAsTheBitwiseMethodEverywhere) {
  // Above 2^53 a double no longer holds every integer, and from 2^60 on the bitwise method can
  // wrap, so values on both sides of these borders are listed.
  std::vector<uint64_t> xs = {0, 1, 2, 3, 4, (1ull << 53) - 1, 1ull << 53, (1ull << 53) + 1,
                              (1ull << 58) - 1, 1ull << 58, (1ull << 60) - 1, 1ull << 60, ~0ull, ~0ull - 4096};
  // Squares and their neighbours where the double's rounding matters.
  for (uint64_t k : {65535ull, 65536ull, 94906265ull, 94906266ull, (1ull << 27) - 1, 1ull << 27,
                     (1ull << 29) - 1, 1ull << 29, (1ull << 30) - 1})
    for (int64_t d = -2; d <= 2; ++d) xs.push_back(k * k + static_cast<uint64_t>(d));
  // Shifts of 0 to 63 bits give random values of every size, including the range where the bitwise
  // method wraps.
  Rng rng(9);
  for (int i = 0; i < 200000; ++i)
    xs.push_back(((static_cast<uint64_t>(rng.Next()) << 32) | rng.Next()) >> (i % 64));
  for (uint64_t x : xs)
    ASSERT_EQ(OSSBD_ovSqrt64(static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32)), BitwiseRoot(x)) << x;
}

TEST(SsbdSqrt64, SlightlyNegativeVarianceReadsNegative) {
  // The runners take the root of a 64-bit variance that the halved table's
  // rounding can make slightly negative: the root must read below 1.
  for (int64_t v = -1; v >= -4096; --v) {
    // -1 becomes 2^64 - 1. The bitwise method gives 0xFFFFFFFC for it, since its remainder wraps
    // in the last two steps, and that reads as -4 when signed.
    const uint64_t u = static_cast<uint64_t>(v);
    const uint32_t r = OSSBD_ovSqrt64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
    ASSERT_LT(static_cast<int32_t>(r), 1) << v;
  }
}

}  // namespace
