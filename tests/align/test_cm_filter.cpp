// Streaming Sobel and box filters: whole-image and striped streams equal the
// replicated-border 3x3 formulas and OpenCV's Sobel / unnormalised boxFilter.
#include "test_cm_util.h"
#include "tests/common/shared_data.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

using cmtest::Arena;
using cmtest::Plane;

namespace {

// Out-of-range coordinates land on the nearest edge pixel: with n = 5, -1 gives 0 and 5 gives 4. n
// must be at least 1, because n = 0 would return -1.
int clampi(int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

// Sobel with replicated borders: dx = (1 2 1)^T x (-1 0 1), dy transposed.
std::vector<MInt16> sobelRef(const Plane& s, bool dx) {
  std::vector<MInt16> out((size_t)s.w * s.h);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      // The two coordinates are clamped separately, so a corner read such as (-1, -1) gives pixel
      // (0, 0).
      auto p = [&](int xx, int yy) { return (int)s.at(clampi(xx, s.w), clampi(yy, s.h)); };
      int v;
      if (dx)
        v = (p(x + 1, y - 1) - p(x - 1, y - 1)) + 2 * (p(x + 1, y) - p(x - 1, y)) +
            (p(x + 1, y + 1) - p(x - 1, y + 1));
      else
        v = (p(x - 1, y + 1) - p(x - 1, y - 1)) + 2 * (p(x, y + 1) - p(x, y - 1)) +
            (p(x + 1, y + 1) - p(x + 1, y - 1));
      // The weights on either side add up to 4, so |v| is at most 4 * 255 = 1020 and the narrowing
      // cast loses nothing.
      out[(size_t)y * s.w + x] = (MInt16)v;
    }
  return out;
}

// Runs one Sobel stream over the image in stripes of the given sizes
// (one stripe: stage 0).
std::vector<MInt16> sobelStream(MHandle h, const Plane& s, bool dx, const std::vector<int>& stripes) {
  cmFilterState* st = nullptr;
  EXPECT_EQ(OKELVORYicmSobelInitAlloc(h, s.w, CM_FILTER_16S, 3, dx ? 1 : 0, dx ? 0 : 1, &st), 0);
  // The fill 0x7777 lies far outside the Sobel range of +-1020, so a row the stream never wrote
  // shows up as a mismatch. The two spare rows give an overlong output somewhere to land before
  // the row count is checked.
  std::vector<MInt16> out((size_t)s.w * (s.h + 2), 0x7777);
  int src = 0, dst = 0;
  for (size_t i = 0; i < stripes.size(); ++i) {
    // The single-stripe test comes first because such a stripe is both first and last, and it must
    // run as the whole-image stage.
    const int stage = stripes.size() == 1 ? CM_STAGE_WHOLE
                      : i == 0            ? CM_STAGE_FIRST
                      : i + 1 == stripes.size() ? CM_STAGE_LAST
                                               : CM_STAGE_MIDDLE;
    // roi goes in with the number of source rows and comes back with the number of rows written,
    // so it is rebuilt for every stripe.
    cmSize roi = {s.w, stripes[i]};
    // Steps are in bytes but out.data() counts 16-bit elements, hence s.w * 2 for the step and dst
    // * s.w for the offset.
    EXPECT_EQ(OKELVORYicmSobel_8u16s_C1R(s.px.data() + (size_t)src * s.pitch, s.pitch,
                                         out.data() + (size_t)dst * s.w, s.w * 2, &roi, st, stage),
              0);
    src += stripes[i];
    // Source and destination advance by different amounts, since a first stripe of 10 rows yields
    // only 9. Advancing dst by the stripe size would leave a gap in the output.
    dst += roi.height;
  }
  EXPECT_EQ(dst, s.h);
  OKELVORYicmFilterFree(h, &st);
  out.resize((size_t)s.w * s.h);
  return out;
}

// Works on three interleaved channels and returns the plain sum of the nine neighbours, with no
// division.
std::vector<MInt32> boxRef(const std::vector<MInt32>& s, int w, int h) {
  std::vector<MInt32> out(s.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int64_t acc = 0;
        // Clamping acts on pixel coordinates before the * 3 + c, so a replicated border sample
        // always comes from the same channel.
        for (int a = -1; a <= 1; ++a)
          for (int b = -1; b <= 1; ++b) acc += s[((size_t)clampi(y + a, h) * w + clampi(x + b, w)) * 3 + c];
        out[((size_t)y * w + x) * 3 + c] = (MInt32)acc;
      }
  return out;
}

}  // namespace

// The stripe heights must add up to h: both stream runners step through the source by them, and
// the output row count is checked against h.
struct StreamCase {
  int w, h;
  std::vector<int> stripes;
};

class SobelStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SobelStreams, EqualFormulaBothDerivatives) {
  const StreamCase& c = GetParam();
  Arena a;
  Plane s = cmtest::randomPlane(c.w, c.h, 31u * c.w + c.h, c.w + 5);
  for (bool dx : {true, false}) {
    std::vector<MInt16> got = sobelStream(a.h, s, dx, c.stripes), want = sobelRef(s, dx);
    // Only the largest difference is kept, so a broken case reports one number instead of one
    // failure per pixel.
    int m = 0;
    for (size_t i = 0; i < got.size(); ++i) m = std::max(m, std::abs(got[i] - want[i]));
    EXPECT_EQ(m, 0) << c.w << "x" << c.h << (dx ? " dx" : " dy");
  }
  EXPECT_EQ(a.used(), 0u);
}

// Besides the striped runs, these sizes make the borders overlap: at width 1 the left and right
// neighbours are both the pixel itself, and at 2x1 the rows above and below are the row itself.
INSTANTIATE_TEST_SUITE_P(
    Stripes, SobelStreams,
    ::testing::Values(StreamCase{11, 11, {11}}, StreamCase{11, 11, {10, 1}},
                      StreamCase{17, 30, {10, 9, 9, 2}}, StreamCase{1, 6, {6}},
                      StreamCase{2, 1, {1}}, StreamCase{5, 4, {3, 1}}, StreamCase{64, 23, {2, 9, 9, 3}},
                      StreamCase{13, 3, {3}}));

// Pins the delay of one row: a row can only be written once the row below it is known, or once the
// last stage says there is none.
TEST(SobelStream, FirstAndLastStripeRowCounts) {
  Arena a;
  Plane s = cmtest::randomPlane(8, 11, 3u);
  cmFilterState* st = nullptr;
  ASSERT_EQ(OKELVORYicmSobelInitAlloc(a.h, 8, CM_FILTER_16S, 3, 1, 0, &st), 0);
  std::vector<MInt16> out(8 * 12);
  cmSize roi = {8, 10};
  EXPECT_EQ(OKELVORYicmSobel_8u16s_C1R(s.px.data(), 8, out.data(), 16, &roi, st, CM_STAGE_FIRST), 0);
  // Ten rows go in and nine come out, because the tenth still waits for its lower neighbour.
  EXPECT_EQ(roi.height, 9);
  roi = {8, 1};
  // The offsets follow the two row counts: 80 is 10 source rows of 8 bytes, while 72 is 9 output
  // rows of 8 elements.
  EXPECT_EQ(OKELVORYicmSobel_8u16s_C1R(s.px.data() + 80, 8, out.data() + 72, 16, &roi, st,
                                       CM_STAGE_LAST),
            0);
  // One row in gives two out: the row held back by the first stripe and the bottom row itself.
  EXPECT_EQ(roi.height, 2);
  OKELVORYicmFilterFree(a.h, &st);
  EXPECT_EQ(st, nullptr);
}

TEST(SobelStream, StepEdgeAndConstant) {
  Arena a;
  Plane s = cmtest::makePlane(10, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 5; x < 10; ++x) s.at(x, y) = 255;
  std::vector<MInt16> dx = sobelStream(a.h, s, true, {6}), dy = sobelStream(a.h, s, false, {6});
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      // The step lies between columns 4 and 5. At x = 4 and x = 5 the right neighbour is 255 and
      // the left one 0, which gives (1 + 2 + 1) * 255 = 1020. Elsewhere both sides are equal, also
      // at the replicated edges.
      EXPECT_EQ(dx[y * 10 + x], (x == 4 || x == 5) ? 1020 : 0) << x << "," << y;
      // All rows are alike, so the vertical differences cancel even across the step.
      EXPECT_EQ(dy[y * 10 + x], 0);
    }
  std::fill(s.px.begin(), s.px.end(), 77);
  // Two stripes this time, so rows carried from one call to the next must give zero on a constant
  // image as well.
  for (MInt16 v : sobelStream(a.h, s, true, {4, 2})) EXPECT_EQ(v, 0);
}

// A roi wider than the state's maximum width is refused, not filtered past
// the ring rows.
TEST(SobelStream, RoiWiderThanStateRefused) {
  Arena a;
  cmFilterState* st = nullptr;
  ASSERT_EQ(OKELVORYicmSobelInitAlloc(a.h, 16, CM_FILTER_16S, 3, 1, 0, &st), 0);
  Plane s = cmtest::randomPlane(64, 4, 9u);
  std::vector<MInt16> out(64 * 4);
  // One pixel more than the 16 the state was made for. The image and both steps have room for 64,
  // so only the state's limit can refuse it.
  cmSize roi = {17, 4};
  EXPECT_EQ(OKELVORYicmSobel_8u16s_C1R(s.px.data(), 64, out.data(), 128, &roi, st, 0),
            CM_STS_BAD_SIZE);
  roi = {0, 4};
  EXPECT_EQ(OKELVORYicmSobel_8u16s_C1R(s.px.data(), 64, out.data(), 128, &roi, st, 0),
            CM_STS_BAD_SIZE);
  // Exactly the maximum width is accepted, and on the same state, so the refused calls before it
  // left the state usable.
  roi = {16, 4};
  EXPECT_EQ(OKELVORYicmSobel_8u16s_C1R(s.px.data(), 64, out.data(), 128, &roi, st, 0), 0);
  EXPECT_EQ(OKELVORYicmSobel_8u16s_C1R(nullptr, 64, out.data(), 128, &roi, st, 0), CM_STS_NULL_PTR);
  OKELVORYicmFilterFree(a.h, &st);
  cmFilterState* box = nullptr;
  ASSERT_EQ(OKELVORYicmBlurInitAlloc(a.h, 4, CM_FILTER_32S, 3, 3, &box), 0);
  std::vector<MInt32> rows(3 * 64 * 4);
  // Same check for the box filter: 5 pixels against a maximum of 4, while the 768-byte step has
  // room for 64 pixels of three 32-bit channels.
  roi = {5, 4};
  EXPECT_EQ(OKELVORYicmBlur_32s_CnR(rows.data(), 768, rows.data(), 768, &roi, box, 0),
            CM_STS_BAD_SIZE);
  OKELVORYicmFilterFree(a.h, &box);
  EXPECT_EQ(a.used(), 0u);
}

class BoxStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(BoxStreams, InPlaceEqualsFormula) {
  const StreamCase& c = GetParam();
  Arena a;
  cmtest::Rng r(c.w * 7u + c.h);
  std::vector<MInt32> src((size_t)3 * c.w * c.h);
  // The subtraction brings in negative samples. Nine samples of 1000000 sum to 9000000, so the
  // 32-bit results cannot wrap.
  for (auto& v : src) v = (MInt32)(r.next() % 2000001) - 1000000;
  std::vector<MInt32> want = boxRef(src, c.w, c.h);
  cmFilterState* st = nullptr;
  ASSERT_EQ(OKELVORYicmBlurInitAlloc(a.h, c.w, CM_FILTER_32S, 3, 3, &st), 0);
  // Each stripe is filtered in place in a buffer with room for two extra rows.
  std::vector<MInt32> got;
  // The spare rows are needed because a last stripe writes more rows than it reads, here into the
  // same buffer.
  std::vector<MInt32> buf((size_t)3 * c.w * (c.h + 2));
  int at = 0;
  for (size_t i = 0; i < c.stripes.size(); ++i) {
    const int stage = c.stripes.size() == 1 ? CM_STAGE_WHOLE
                      : i == 0              ? CM_STAGE_FIRST
                      : i + 1 == c.stripes.size() ? CM_STAGE_LAST
                                                 : CM_STAGE_MIDDLE;
    // Each stripe overwrites the buffer, including the output of the one before. The rows above
    // that the filter still needs must therefore come from its own state, not from the caller's
    // memory.
    std::copy(src.begin() + (size_t)3 * c.w * at, src.begin() + (size_t)3 * c.w * (at + c.stripes[i]),
              buf.begin());
    cmSize roi = {c.w, c.stripes[i]};
    ASSERT_EQ(OKELVORYicmBlur_32s_CnR(buf.data(), 12 * c.w, buf.data(), 12 * c.w, &roi, st, stage), 0);
    // Takes roi.height rows, the count the filter reports, and not the stripe height. This closes
    // the gaps between stripes.
    got.insert(got.end(), buf.begin(), buf.begin() + (size_t)3 * c.w * roi.height);
    at += c.stripes[i];
  }
  // Stops here on a wrong row count, since the loop below indexes want by the size of got.
  ASSERT_EQ(got.size(), want.size());
  int64_t m = 0;
  for (size_t i = 0; i < got.size(); ++i) m = std::max<int64_t>(m, std::llabs((int64_t)got[i] - want[i]));
  EXPECT_EQ(m, 0);
  OKELVORYicmFilterFree(a.h, &st);
  EXPECT_EQ(a.used(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stripes, BoxStreams,
                         ::testing::Values(StreamCase{9, 9, {9}}, StreamCase{9, 9, {8, 1}},
                                           StreamCase{1, 5, {5}}, StreamCase{2, 2, {2}},
                                           StreamCase{21, 26, {9, 9, 8}},
                                           StreamCase{21, 26, {2, 9, 9, 6}}));

TEST(BoxStream, ScaleCheck) {
  Arena a;
  cmFilterState* st = nullptr;
  ASSERT_EQ(OKELVORYicmBlurInitAlloc(a.h, 4, CM_FILTER_32S, 3, 3, &st), 0);
  // The other box tests pass with the state as the init call leaves it, so this changed scale is
  // the only thing that can cause the refusal.
  st->scale = 0.5f;
  std::vector<MInt32> rows(3 * 4 * 4);
  cmSize roi = {4, 4};
  EXPECT_EQ(OKELVORYicmBlur_32s_CnR(rows.data(), 48, rows.data(), 48, &roi, st, 0), CM_STS_BAD_SCALE);
  OKELVORYicmFilterFree(a.h, &st);
}

#ifdef KV_HAVE_OPENCV
TEST(SobelStream, EqualsOpenCvSobelOnRealFrame) {
  Plane f = cmtest::loadFrame(1, 4);
  if (f.w == 0) KV_SKIP_DATA() << "burst data set missing";
  Arena a;
  // The Mat only wraps the plane's pixels, so f has to stay alive as long as src is used.
  cv::Mat src(f.h, f.w, CV_8UC1, f.px.data(), f.pitch);
  for (bool dx : {true, false}) {
    cv::Mat ref;
    cv::Sobel(src, ref, CV_16S, dx ? 1 : 0, dx ? 0 : 1, 3, 1, 0, cv::BORDER_REPLICATE);
    // The first four stripes take 10 + 9 + 9 + 9 = 37 rows and the last takes the rest, so the
    // frame must be taller than 37 rows.
    std::vector<MInt16> got = sobelStream(a.h, f, dx, {10, 9, 9, 9, f.h - 37});
    int m = 0;
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x) m = std::max(m, std::abs(got[(size_t)y * f.w + x] - ref.at<short>(y, x)));
    EXPECT_EQ(m, 0) << (dx ? "dx" : "dy");
  }
}

TEST(BoxStream, EqualsOpenCvUnnormalisedBoxFilter) {
  Arena a;
  const int w = 37, h = 23;
  cmtest::Rng r(99u);
  cv::Mat src(h, w, CV_32SC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x) src.ptr<int>(y)[x] = (int)(r.next() % 2000001) - 1000000;
  cv::Mat ref;
  // The false argument turns off the division by 9 and leaves plain sums. The replicated border
  // has to be named, as it is not OpenCV's default.
  cv::boxFilter(src, ref, CV_32S, cv::Size(3, 3), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
  cmFilterState* st = nullptr;
  ASSERT_EQ(OKELVORYicmBlurInitAlloc(a.h, w, CM_FILTER_32S, 3, 3, &st), 0);
  cv::Mat got(h, w, CV_32SC3);
  cmSize roi = {w, h};
  // Unlike the striped box test, source and destination are separate buffers here.
  ASSERT_EQ(OKELVORYicmBlur_32s_CnR(src.ptr<MInt32>(), (MInt32)src.step, got.ptr<MInt32>(),
                                    (MInt32)got.step, &roi, st, 0),
            0);
  EXPECT_EQ(roi.height, h);
  EXPECT_EQ(cv::norm(got, ref, cv::NORM_INF), 0.0);
  OKELVORYicmFilterFree(a.h, &st);
}
#endif

TEST(FilterInit, ArgumentChecks) {
  Arena a;
  // A recognisable non-null marker that is only compared, never dereferenced. If a refused call
  // wrote to the slot, the value would change.
  cmFilterState* st = (cmFilterState*)0x1;
  struct Case {
    MInt32 maxW, type, ch, kw, kh, ax, ay, want;
  };
  // Each row spoils one argument. Anchors must lie inside the kernel, so 3 and -1 both fail for a
  // width of 3. The last row has valid arguments but a width too large to allocate.
  const Case cases[] = {
      {0, 1, 1, 3, 3, 1, 1, CM_STS_BAD_SIZE},    {8, 2, 1, 3, 3, 1, 1, CM_STS_BAD_DEPTH},
      {8, 1, 5, 3, 3, 1, 1, CM_STS_BAD_FILTER_CH}, {8, 1, 0, 3, 3, 1, 1, CM_STS_BAD_FILTER_CH},
      {8, 1, 1, 0, 3, 0, 1, CM_STS_BAD_SIZE},    {8, 1, 1, 3, 3, 3, 0, CM_STS_OUT_OF_RANGE},
      {8, 1, 1, 3, 3, -1, 0, CM_STS_OUT_OF_RANGE}, {0x7FFFFFF0, 7, 4, 3, 3, 1, 1, CM_STS_NO_MEMORY},
  };
  for (const Case& c : cases) {
    cmSize k = {c.kw, c.kh}, an = {c.ax, c.ay};
    cmFilterState* slot = st;
    EXPECT_EQ(OKELVORYicmFilterInitAlloc(a.h, c.maxW, c.type, c.ch, k, an, nullptr, 0x10000, &slot),
              c.want);
    if (c.want != CM_STS_NO_MEMORY) {
      EXPECT_EQ(slot, st);  // argument checks leave the slot
    }
  }
  cmSize k = {3, 3}, an = {1, 1};
  EXPECT_EQ(OKELVORYicmFilterInitAlloc(a.h, 8, 1, 1, k, an, nullptr, 0, nullptr), CM_STS_NULL_PTR);
  EXPECT_EQ(OKELVORYicmFilterFree(a.h, nullptr), CM_STS_NULL_PTR);
  // Mask kernels are stored as 0 / 255 bytes.
  const MInt32 mask[9] = {0, 5, 0, -1, 1, 0, 0, 0, 9};
  cmFilterState* m = nullptr;
  ASSERT_EQ(OKELVORYicmFilterInitAlloc(a.h, 8, 1, 1, k, an, mask, 0x20000, &m), 0);
  const MUInt8* stored = (const MUInt8*)m->kernel;
  // Any nonzero value counts as set, whatever its sign or size: 5, -1, 1 and 9 all become 255.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(stored[i], mask[i] ? 255 : 0);
  EXPECT_EQ(m->columnKernel, nullptr);
  OKELVORYicmFilterFree(a.h, &m);
  EXPECT_EQ(a.used(), 0u);
}

TEST(SobelInit, ApertureChecks) {
  Arena a;
  cmFilterState* st = nullptr;
  EXPECT_EQ(OKELVORYicmSobelInitAlloc(a.h, 8, CM_FILTER_16S, 1, 1, 1, &st), CM_STS_BAD_ARG);
  EXPECT_EQ(OKELVORYicmSobelInitAlloc(a.h, 8, CM_FILTER_16S, 4, 1, 0, &st), CM_STS_OUT_OF_RANGE);
  EXPECT_EQ(OKELVORYicmSobelInitAlloc(a.h, 8, CM_FILTER_16S, -1, 1, 1, &st), CM_STS_OUT_OF_RANGE);
  EXPECT_EQ(OKELVORYicmSobelInitAlloc(a.h, 8, CM_FILTER_16S, 3, 3, 0, &st), CM_STS_OUT_OF_RANGE);
  EXPECT_EQ(OKELVORYicmSobelInitAlloc(a.h, 8, CM_FILTER_16S, 3, 1, 0, nullptr), CM_STS_NULL_PTR);
  // st started as null, so none of the refused calls above stored a state.
  EXPECT_EQ(st, nullptr);
  ASSERT_EQ(OKELVORYicmSobelInitAlloc(a.h, 8, CM_FILTER_16S, 3, 1, 0, &st), 0);
  // The low byte holds the row kernel's code and the next byte the column kernel's. For dx these
  // are 10 for (-1 0 1) and 5 for (1 2 1), as in the DerivKernel table.
  EXPECT_EQ(st->kernelCode, 10u | 0x10000u | (5u << 8));
  EXPECT_EQ(st->kernelWidth, 3);
  EXPECT_EQ(st->anchorX, 1);
  OKELVORYicmFilterFree(a.h, &st);
  ASSERT_EQ(OKELVORYicmSobelInitAlloc(a.h, 8, CM_FILTER_16S, 1, 1, 0, &st), 0);
  // Aperture 1 still needs three taps along the derivative; only the smoothing across it is
  // dropped, giving 3 x 1.
  EXPECT_EQ(st->kernelWidth, 3);
  EXPECT_EQ(st->kernelHeight, 1);
  OKELVORYicmFilterFree(a.h, &st);
  ASSERT_EQ(OKELVORYicmSobelInitAlloc(a.h, 8, CM_FILTER_16S, -1, 0, 1, &st), 0);
  // For dy the roles swap: the row kernel is the smoothing (3 10 3) with code 17, the column
  // kernel the derivative with code 10.
  EXPECT_EQ(st->kernelCode, 17u | 0x10000u | (10u << 8));
  OKELVORYicmFilterFree(a.h, &st);
  EXPECT_EQ(a.used(), 0u);
}

TEST(DerivKernel, Table) {
  struct Case {
    int order, size, code;
    std::vector<int> k;
  };
  // Size -1 selects the 3-tap variant with (3 10 3) smoothing. All rows of order 1 and 2 sum to
  // zero, so constant input gives a zero response.
  const Case cases[] = {
      {0, 3, 5, {1, 2, 1}},
      {1, 3, 10, {-1, 0, 1}},
      {2, 3, 13, {1, -2, 1}},
      {1, -1, 10, {-1, 0, 1}},
      {0, -1, 17, {3, 10, 3}},
      {0, 5, 1, {1, 4, 6, 4, 1}},
      {1, 5, 2, {-1, -2, 0, 2, 1}},
      {2, 5, 1, {1, 0, -2, 0, 1}},
      {0, 7, 1, {1, 6, 15, 20, 15, 6, 1}},
      {1, 7, 2, {-1, -4, -5, 0, 5, 4, 1}},
      {2, 7, 1, {1, 2, -1, -4, -1, 2, 1}},
  };
  for (const Case& c : cases) {
    MInt32 k[8] = {0};
    EXPECT_EQ(OKELVORYicmBuildDerivKernel(k, c.order, c.size, CM_FILTER_16S, 0), c.code)
        << c.order << "/" << c.size;
    // The loop runs over the expected taps and not over c.size, which is -1 for two of the cases.
    for (size_t i = 0; i < c.k.size(); ++i) EXPECT_EQ(k[i], c.k[i]) << c.order << "/" << c.size << " " << i;
  }
  MInt32 k[8];
  EXPECT_EQ(OKELVORYicmBuildDerivKernel(k, 3, 3, CM_FILTER_16S, 0), CM_STS_BAD_ARG);
  // The last argument flips the sign of the taps, (-1 0 1) becoming (1 0 -1), while the returned
  // code stays 10.
  EXPECT_EQ(OKELVORYicmBuildDerivKernel(k, 1, 3, CM_FILTER_16S, 1), 10);
  EXPECT_EQ(k[0], 1);
  EXPECT_EQ(k[2], -1);
  EXPECT_EQ(OKELVORYicmBuildDerivKernel(k, 0, 3, CM_FILTER_32F, 0), 5);
  float f;
  // For CM_FILTER_32F the integer array carries float bit patterns, so the tap is copied out
  // bytewise instead of being converted.
  memcpy(&f, &k[1], 4);
  EXPECT_EQ(f, 2.0f);
}
