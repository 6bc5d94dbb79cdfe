// Pyramid reduction and threshold: bit-exact against the reflected 5x5
// formula rebuilt here, and against OpenCV's pyrDown.
#include "test_cm_util.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using cmtest::Plane;

namespace {

// Reflects without repeating the edge pixel, so -1 becomes 1 and n becomes n - 2. The loop is
// needed for short sides: with n of 2, index -2 goes to 2 and then to 0. A side of 1 returns
// early, since the loop would swing between 1 and -1 without end.
int reflectRef(int i, int n) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * n - 2 - i;
  }
  return i;
}

// dst(i, j) = (sum k[a] k[b] src(refl(2i + a), refl(2j + b)) + 128) >> 8.
Plane reduceRef(const Plane& s, int dw, int dh) {
  // The weights add up to 16 per direction and 256 in both, which is why the sum is rounded with
  // 128 and shifted by 8. The largest result is 255, so the cast to a byte loses nothing.
  static const int k[5] = {1, 4, 6, 4, 1};
  Plane d = cmtest::makePlane(dw, dh, (dw + 7) & ~7);
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j) {
      int64_t acc = 0;
      for (int a = -2; a <= 2; ++a)
        for (int b = -2; b <= 2; ++b)
          acc += k[a + 2] * k[b + 2] * s.at(reflectRef(2 * j + b, s.w), reflectRef(2 * i + a, s.h));
      d.at(j, i) = (MUInt8)((acc + 128) >> 8);
    }
  return d;
}

// Main pass over the even part, then the border pass: what the optical flow
// does for each level.
Plane reduce(const Plane& s, int dw, int dh) {
  Plane d = cmtest::makePlane(dw, dh, (dw + 7) & ~7);
  MInt32 bytes = 0;
  // The size query refuses an odd width, so the even part is passed. A width of 1 becomes 0, and
  // the query must accept that too.
  EXPECT_EQ(OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(s.w & ~1, s.h, 1, &bytes), 0);
  // The extra element keeps the vector from being empty if the size comes back as 0; data() could
  // then be null, which the main pass refuses.
  std::vector<MInt32> buf(bytes / 4 + 1);
  // For a 9 x 7 source the main pass sees 8 x 6, and the border pass gets the full 9 x 7 with the
  // wanted 5 x 4 or 4 x 3. The border pass must come second, as it completes the same destination.
  cmSize even = {s.w & ~1, s.h & ~1}, full = {s.w, s.h}, dsz = {dw, dh};
  EXPECT_EQ(OKELVORYicmPyrDown_Gauss5x5_8u_C1R(s.px.data(), s.pitch, d.px.data(), d.pitch, even,
                                               buf.data()),
            0);
  EXPECT_EQ(OKELVORYicmPyrDownBorder_8u_C1R(s.px.data(), s.pitch, full, d.px.data(), d.pitch, dsz,
                                            buf.data()),
            0);
  return d;
}

// Walks the size of a, so b must be at least as large. Padding is not compared.
int maxDiff(const Plane& a, const Plane& b) {
  int m = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) m = std::max(m, std::abs(a.at(x, y) - b.at(x, y)));
  return m;
}

}  // namespace

class PyrDownSizes : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PyrDownSizes, EqualsFormulaRoundedUpAndDown) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  // The pitch is three bytes wider than the row and the padding is random, so reading past a row
  // instead of reflecting changes the result. The seed depends on the size.
  Plane s = cmtest::randomPlane(w, h, 1000u + w * 41 + h, w + 3);
  for (int up = 0; up < 2; ++up) {
    // An odd side can be halved either way, 9 to 5 or 4, and both must match. The lower limit of 1
    // stops a side of 1 from becoming 0.
    const int dw = up ? (w + 1) / 2 : std::max(1, w / 2), dh = up ? (h + 1) / 2 : std::max(1, h / 2);
    Plane got = reduce(s, dw, dh), want = reduceRef(s, dw, dh);
    EXPECT_EQ(maxDiff(got, want), 0) << w << "x" << h << " -> " << dw << "x" << dh;
  }
}

#ifdef KV_HAVE_OPENCV
TEST_P(PyrDownSizes, EqualsOpenCvPyrDown) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  Plane s = cmtest::randomPlane(w, h, 77u + w * 13 + h * 7, w);
  // The matrix only wraps the pixels of s, so s has to outlive it. The size pyrDown picks by
  // default is the one rounded up, and its default border is the same reflection as in reflectRef.
  cv::Mat src(h, w, CV_8UC1, s.px.data(), s.pitch), ref;
  cv::pyrDown(src, ref);
  Plane got = reduce(s, ref.cols, ref.rows);
  int m = 0;
  for (int y = 0; y < ref.rows; ++y)
    for (int x = 0; x < ref.cols; ++x) m = std::max(m, std::abs(got.at(x, y) - ref.at<uchar>(y, x)));
  EXPECT_EQ(m, 0) << w << "x" << h;
}
#endif

INSTANTIATE_TEST_SUITE_P(TwoToForty, PyrDownSizes,
                         ::testing::Combine(::testing::Range(2, 41), ::testing::Range(2, 41)));
// Sides of 1 and 2 next to long ones make the reflection run in one direction while the other is
// mostly interior.
INSTANTIATE_TEST_SUITE_P(Thin, PyrDownSizes,
                         ::testing::Combine(::testing::Values(1, 3, 7, 650), ::testing::Values(1, 2, 5, 486)));

TEST(PyrDown, ConstantStaysConstant) {
  for (int v : {0, 1, 128, 255})
    for (int w : {1, 2, 3, 7, 16, 33}) {
      Plane s = cmtest::makePlane(w, w + 2);
      std::fill(s.px.begin(), s.px.end(), (MUInt8)v);
      // The height is w + 2, so (w + 3) / 2 is that height halved and rounded up. The result is
      // exact because (256 v + 128) >> 8 is v.
      Plane d = reduce(s, (w + 1) / 2, (w + 3) / 2);
      for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) ASSERT_EQ(d.at(x, y), v) << w;
    }
}

TEST(PyrDown, TwoByTwoAndOneRow) {
  Plane s = cmtest::makePlane(2, 2);
  // Direct assignment works because the pitch equals the width of 2.
  s.px = {10, 20, 30, 41};
  Plane d = reduce(s, 1, 1);
  // Offsets -2 to 2 reflect to 0, 1, 0, 1, 0, so each column gets 1 + 6 + 1 = 8 or 4 + 4 = 8, and
  // each of the four pixels weighs 64. The sum 101 gives (6464 + 128) >> 8 = 25.
  EXPECT_EQ(d.at(0, 0), (MUInt8)(((10 + 20 + 30 + 41) * 64 + 128) >> 8));
  Plane r = cmtest::randomPlane(9, 1, 5u);
  Plane dr = reduce(r, 5, 1);
  for (int j = 0; j < 5; ++j) {
    int hsum = 0;
    static const int k[5] = {1, 4, 6, 4, 1};
    for (int b = -2; b <= 2; ++b) hsum += k[b + 2] * r.at(reflectRef(2 * j + b, 9), 0);
    // With one row all five vertical taps read row 0, so the vertical pass is a plain factor of
    // 16.
    EXPECT_EQ(dr.at(j, 0), (16 * hsum + 128) >> 8) << j;
  }
}

TEST(PyrDown, BufferSizeQuery) {
  // The start value 7 shows whether a refused call writes the result: a bad size leaves it alone,
  // a bad type code sets it to 0.
  MInt32 size = 7;
  EXPECT_EQ(OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(640, 480, 1, &size), 0);
  EXPECT_EQ(size, 30720);
  EXPECT_EQ(OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(640, 480, 14, &size), 0);
  EXPECT_EQ(size, 61440);
  EXPECT_EQ(OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(100, 480, 9, &size), 0);
  // The longer side sets the size: 480 x 48 here, and 640 x 48 = 30720 in the first query.
  EXPECT_EQ(size, 480 * 48);
  size = 7;
  EXPECT_EQ(OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(641, 480, 1, &size), CM_STS_BAD_SIZE);
  EXPECT_EQ(size, 7);
  EXPECT_EQ(OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(-2, 480, 1, &size), CM_STS_BAD_SIZE);
  EXPECT_EQ(OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(640, 480, 3, &size), CM_STS_BAD_ARG);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(640, 480, 1, nullptr), CM_STS_NULL_PTR);
}

TEST(Threshold, ToZeroAndInPlace) {
  cmtest::Arena a;
  cmMat* s = OKELVORYcmCreateMat(a.h, 1, 4, CM_32S);
  cmMat* d = OKELVORYcmCreateMat(a.h, 1, 4, CM_32S);
  ASSERT_TRUE(s && d);
  // The comparison is strict: 100 equals the threshold and becomes 0, 101 is kept unchanged.
  const MInt32 in[4] = {99, 100, 101, -5}, out[4] = {0, 0, 101, 0};
  memcpy(s->data, in, sizeof in);
  EXPECT_EQ(OKELVORYcmThreshold(s, d, 100), 0);
  EXPECT_EQ(memcmp(d->data, out, sizeof out), 0);
  EXPECT_EQ(OKELVORYcmThreshold(s, s, 100), 0);
  EXPECT_EQ(memcmp(s->data, out, sizeof out), 0);
  OKELVORYcmReleaseMat(a.h, &s);
  OKELVORYcmReleaseMat(a.h, &d);
  EXPECT_EQ(a.used(), 0u);
}

TEST(Threshold, StridedImageRows) {
  cmtest::Arena a;
  cmSize sz = {3, 3};
  cmImage* im = OKELVORYcmInitImageHeader((cmImage*)OKELVORYcmAlloc(a.h, sizeof(cmImage)), sz,
                                          CM_DEPTH_32S, 1, 0, 8);
  ASSERT_NE(im, nullptr);
  // Three 4-byte elements take 12 bytes, rounded up to a multiple of 8, so every fourth value of
  // the buffer is padding.
  ASSERT_EQ(im->widthStep, 16);
  std::vector<MInt32> px(12, 7);
  for (int i = 0; i < 12; ++i) px[i] = i;
  im->imageData = (MUInt8*)px.data();
  EXPECT_EQ(OKELVORYcmThreshold(im, im, 4), 0);
  // Index 3 is the telling one: its value 3 is below the threshold of 4 and would be 0 if padding
  // were processed.
  const MInt32 want[12] = {0, 0, 0, 3, 0, 5, 6, 7, 8, 9, 10, 11};  // padding 3, 7 untouched
  for (int i = 0; i < 12; ++i) EXPECT_EQ(px[i], want[i]) << i;
  // The pixels belong to the vector, so the header lets go of them before it is released.
  im->imageData = nullptr;
  OKELVORYcmReleaseImageHeader(a.h, &im);
}

TEST(Threshold, Mismatches) {
  cmtest::Arena a;
  cmMat* i32 = OKELVORYcmCreateMat(a.h, 2, 4, CM_32S);
  cmMat* f32 = OKELVORYcmCreateMat(a.h, 2, 4, CM_32F);
  cmMat* two = OKELVORYcmCreateMat(a.h, 2, 4, CM_32S + 8);
  cmMat* wide = OKELVORYcmCreateMat(a.h, 2, 5, CM_32S);
  cmMat* u8 = OKELVORYcmCreateMat(a.h, 2, 4, CM_8U);
  // A block of zeros is neither a matrix nor an image header, and it is reported with the same
  // status as a null pointer.
  MInt32 junk[8] = {0};
  EXPECT_EQ(OKELVORYcmThreshold(junk, i32, 0), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYcmThreshold(i32, nullptr, 0), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYcmThreshold(i32, f32, 0), CM_STS_BAD_DEPTH);
  EXPECT_EQ(OKELVORYcmThreshold(i32, two, 0), CM_STS_UNMATCHED_FORMATS);
  EXPECT_EQ(OKELVORYcmThreshold(i32, wide, 0), CM_STS_UNMATCHED_SIZES);
  // 8-bit arrays are not walked as 32-bit elements.
  EXPECT_EQ(OKELVORYcmThreshold(u8, u8, 0), CM_STS_BAD_DEPTH);
  for (cmMat** m : {&i32, &f32, &two, &wide, &u8}) OKELVORYcmReleaseMat(a.h, m);
  EXPECT_EQ(a.used(), 0u);
}

TEST(PyrDown, ArgumentChecks) {
  Plane s = cmtest::randomPlane(9, 7, 2u);
  Plane d = cmtest::makePlane(5, 4, 8);
  // 9 x 12 integers are 432 bytes, the longer side times 48 as in the size query.
  std::vector<MInt32> buf(9 * 12);
  cmSize full = {9, 7}, even = {8, 6};
  EXPECT_EQ(OKELVORYicmPyrDown_Gauss5x5_8u_C1R(nullptr, 9, d.px.data(), 8, even, buf.data()), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYicmPyrDown_Gauss5x5_8u_C1R(s.px.data(), 9, d.px.data(), 8, even, nullptr), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYicmPyrDown_Gauss5x5_8u_C1R(s.px.data(), 9, d.px.data(), 8, cmSize{-2, 6}, buf.data()),
            CM_STS_BAD_SIZE);
  // A destination side other than half the source, rounded either way.
  for (cmSize bad : {cmSize{6, 4}, cmSize{3, 4}, cmSize{5, 5}, cmSize{5, 2}})
    EXPECT_EQ(OKELVORYicmPyrDownBorder_8u_C1R(s.px.data(), 9, full, d.px.data(), 8, bad, buf.data()),
              CM_STS_BAD_SIZE);
  EXPECT_EQ(OKELVORYicmPyrDownBorder_8u_C1R(s.px.data(), 9, full, nullptr, 8, cmSize{5, 4}, buf.data()),
            CM_STS_NULL_PTR);
  // 4 x 3 is 9 x 7 halved and rounded down, so it passes where the sizes above are refused.
  EXPECT_EQ(OKELVORYicmPyrDownBorder_8u_C1R(s.px.data(), 9, full, d.px.data(), 8, cmSize{4, 3}, buf.data()), 0);
}
