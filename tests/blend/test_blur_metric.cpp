// Blur metrics: bit-exact against the formulas rebuilt here with 64-bit
// sums, the worked cases, and rectangles whose sums exceed 32 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "okelvory_segment.h"

namespace {

// A grey image whose im points into px, so a copy would still refer to the original's pixels.
// Bytes between w and pitch are padding.
struct Plane {
  int w, h, pitch;
  std::vector<uint8_t> px;
  OSVL_OFFSCREEN im{};
  Plane(int w_, int h_, int pitch_) : w(w_), h(h_), pitch(pitch_), px((size_t)pitch_ * h_, 0) {
    im.format = OSVL_PAF_GRAY;
    im.width = w;
    im.height = h;
    im.plane[0] = px.data();
    im.pitch[0] = pitch;
  }
  uint8_t& at(int x, int y) { return px[(size_t)y * pitch + x]; }
};

// The rectangle's right and bottom are inclusive, hence the + 1. The result is the mean of dx^2 +
// dy^2 over the pixels that have neighbours on both sides, rounded to nearest and capped at 10000.
int64_t RefMetric(Plane& p, MRECT r) {
  const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  int64_t sum = 0, n = 0;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const int64_t dx = p.at(r.left + x + 1, r.top + y) - p.at(r.left + x - 1, r.top + y);
      const int64_t dy = p.at(r.left + x, r.top + y + 1) - p.at(r.left + x, r.top + y - 1);
      sum += dx * dx + dy * dy;
      ++n;
    }
  // Without interior pixels this avoids a division by zero, and (0 + 1) / 2 gives 0.
  n = std::max<int64_t>(n, 1);
  return std::min<int64_t>((2 * sum + n) / (2 * n), 10000);
}

// Takes the largest squared difference to the four neighbours and averages it with weights that
// fall off from the centre. The division truncates, unlike the one in RefMetric.
int64_t RefExperiment(Plane& p, MRECT r) {
  const int w = r.right - r.left + 1, h = r.bottom - r.top + 1, hw = w >> 1, hh = h >> 1;
  int64_t sum = 0, wt = 0;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      auto P = [&](int dx, int dy) { return (int64_t)p.at(r.left + x + dx, r.top + y + dy); };
      const int64_t c = P(0, 0);
      const int64_t m = std::max({(P(1, 0) - c) * (P(1, 0) - c), (P(-1, 0) - c) * (P(-1, 0) - c),
                                  (P(0, 1) - c) * (P(0, 1) - c), (P(0, -1) - c) * (P(0, -1) - c)});
      // Weak pixels are left out of the weight sum too, so flat areas do not dilute the mean. A
      // difference of 3 gives 9 and is dropped, 4 gives 16 and counts.
      if (m <= 10) continue;
      // Largest at the centre, hw + hh + 1, and still 3 at pixel (1, 1), so a counted pixel never
      // has weight zero.
      const int64_t g = hw + hh + 1 - std::abs(x - hw) - std::abs(y - hh);
      sum += m * g;
      wt += g;
    }
  return sum / std::max<int64_t>(wt, 1);
}

struct Mode {
  int w, h, pitch, amplitude;
  MRECT rect;
};

class BlurExact : public ::testing::TestWithParam<Mode> {};

TEST_P(BlurExact, MatchesFormula) {
  const Mode& m = GetParam();
  Plane p(m.w, m.h, m.pitch);
  std::mt19937 rng(m.w * 131 + m.h);
  std::uniform_int_distribution<int> v(0, m.amplitude);
  // The padding is filled as well, so a row step that ignores pitch picks up different values.
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.pitch; ++x) p.at(x, y) = (uint8_t)v(rng);
  EXPECT_EQ(RefMetric(p, m.rect), image_Blur_Metrics(&p.im, m.rect));
  EXPECT_EQ(RefExperiment(p, m.rect), image_Blur_Metrics_experiment(&p.im, m.rect));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlurExact,
    ::testing::Values(Mode{3, 3, 3, 255, {0, 0, 2, 2}}, Mode{17, 9, 20, 40, {1, 2, 15, 8}},
                      Mode{64, 48, 64, 8, {0, 0, 63, 47}}, Mode{101, 77, 128, 3, {5, 5, 99, 70}},
                      Mode{40, 40, 40, 255, {10, 10, 12, 30}},
                      // Strong gradients over 400 x 400: the sums pass 2^31.
                      Mode{400, 400, 400, 255, {0, 0, 399, 399}}));

TEST(Blur, WorkedCases) {
  Plane a(4, 3, 4);
  // The rows read 0 0 10 10, so both interior pixels have dx = 10 and the mean is 100. With 200
  // the mean of 40000 meets the cap.
  for (int y = 0; y < 3; ++y) a.at(2, y) = a.at(3, y) = 10;
  EXPECT_EQ(100, image_Blur_Metrics(&a.im, MRECT{0, 0, 3, 2}));
  for (int y = 0; y < 3; ++y) a.at(2, y) = a.at(3, y) = 200;
  EXPECT_EQ(10000, image_Blur_Metrics(&a.im, MRECT{0, 0, 3, 2}));
  Plane u(8, 8, 8);
  std::fill(u.px.begin(), u.px.end(), 77);
  EXPECT_EQ(0, image_Blur_Metrics(&u.im, MRECT{0, 0, 7, 7}));
  EXPECT_EQ(0, image_Blur_Metrics_experiment(&u.im, MRECT{0, 0, 7, 7}));
  // Rounding: energies 1 and 2 over two pixels: (6 + 2) / 4 = 2.
  Plane r(4, 3, 4);
  r.at(2, 0) = 1;   // dy of pixel (2,1) is 0 - 1: energy 1 ... and pixel (1,1) dx = 0
  r.at(0, 1) = 1;   // pixel (1,1): dx = 0 - 1 -> 1
  r.at(3, 1) = 1;   // pixel (2,1): dx = 1 - 0 -> 1
  EXPECT_EQ(RefMetric(r, MRECT{0, 0, 3, 2}), image_Blur_Metrics(&r.im, MRECT{0, 0, 3, 2}));
  // The sum is 3 over two pixels; truncating 1.5 would give 1.
  EXPECT_EQ(2, image_Blur_Metrics(&r.im, MRECT{0, 0, 3, 2}));
  // Experiment: a 4 in the middle of a 5 x 5 rectangle of zeros gives 16.
  Plane e(5, 5, 5);
  e.at(2, 2) = 4;
  // The centre has weight 5 and its four neighbours weight 4, each with 16: (80 + 256) / 21 = 16.
  EXPECT_EQ(16, image_Blur_Metrics_experiment(&e.im, MRECT{0, 0, 4, 4}));
  // Differences of at most 3 stay under the noise floor.
  Plane f(6, 6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) f.at(x, y) = (uint8_t)((x + y) % 4);
  EXPECT_EQ(0, image_Blur_Metrics_experiment(&f.im, MRECT{0, 0, 5, 5}));
}

TEST(Blur, RectanglesWithoutInteriorOrOutsideGiveZero) {
  Plane p(10, 10, 10);
  // Each pixel holds its own index, 0 to 99, so a zero below comes from the rectangle and not from
  // a flat image.
  for (auto& v : p.px) v = (uint8_t)(&v - p.px.data());
  // In turn: two columns, two rows, reversed, negative, and one past the last column and row, as 9
  // is the last valid index. The final case has the largest int, where right + 1 would overflow.
  const MRECT bad[] = {{0, 0, 1, 9}, {0, 0, 9, 1}, {5, 5, 4, 9}, {-1, 0, 5, 5},
                       {0, 0, 10, 5}, {0, 0, 5, 10}, {8, 8, 0x7FFFFFFF, 9}};
  for (const MRECT& r : bad) {
    EXPECT_EQ(0, image_Blur_Metrics(&p.im, r));
    EXPECT_EQ(0, image_Blur_Metrics_experiment(&p.im, r));
  }
  EXPECT_EQ(0, image_Blur_Metrics(nullptr, MRECT{0, 0, 5, 5}));
  EXPECT_EQ(0, image_Blur_Metrics_experiment(nullptr, MRECT{0, 0, 5, 5}));
}

}  // namespace
