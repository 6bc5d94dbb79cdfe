// Row kernels of the separable grey crops: every form this CPU runs gives
// the bytes of the scalar reference, and the reference follows the blend
// formula, over lengths around the vector widths, weights at the signed
// boundary and pixels at both extremes; the turned crop's row kernel over
// lengths, steps in every direction, fractions at 0 and 32767 and runs that
// end on the picture's last readable taps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "smileblink/ssbd_crop_rows.h"
#include "smileblink/ssbd_turn_rows.h"
#include "test_support.h"

using namespace ossbd;
using ssbd_test::Rng;

namespace {

// One set of row kernels and the CPU level it needs. The tests compare level with
// kvSimdHardwareLevel() and pass over a set the machine cannot run, because calling it there could
// stop the process on an unknown instruction.
struct Forms {
  const char* name;
  CropRows k;
  int level;
};
// The braces fill CropRows by position, so the names must stay in the order pairs, vertical,
// zoomPairs, zoomVertical. The scalar set goes through the same checks as the vector sets, so it
// is held to the formula too.
std::vector<Forms> forms() {
  std::vector<Forms> v = {{"scalar", {ssbdPairs_c, ssbdVertical_c, ssbdZoomPairs_c, ssbdZoomVertical_c}, KV_SIMD_SCALAR}};
#if defined(KV_SIMD_X86)
  v.push_back({"sse2", {ssbdPairs_sse2, ssbdVertical_sse2, ssbdZoomPairs_sse2, ssbdZoomVertical_sse2}, KV_SIMD_BASE});
#endif
#if defined(KV_SIMD_NEON)
  v.push_back({"neon", {ssbdPairs_neon, ssbdVertical_neon, ssbdZoomPairs_neon, ssbdZoomVertical_neon}, KV_SIMD_BASE});
#endif
  return v;
}

// Blend of a towards b by f / 65536, rounded down. From 0 to 255 at f = 32768 the sum is 8355840
// and the result 127; from 255 to 0 at f = 1 the sum is 16711425 and the result is already 254.
int Formula(int a, int b, int f) {
  return static_cast<int>((static_cast<int64_t>(a) * 65536 + static_cast<int64_t>(f) * (b - a)) >> 16);
}

// Length 0 must write nothing. The groups around 8, 16 and 32 give work both to full vectors and
// to the columns left over after them.
const int kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 48, 60, 255};
// From 32768 on, a weight read as a signed 16-bit number turns negative (32768 becomes -32768,
// 65535 becomes -1), which a kernel built on signed multiplies has to make up for.
const int kWeights[] = {0, 1, 32767, 32768, 32769, 65535};

// Pixels: random, all 0, all 255, and 0 next to 255 (the largest steps).
uint8_t PixelOf(int mode, int i, Rng& rng) {
  // Mode 0 alone draws from rng. Mode 3 goes by the parity of i, so two neighbours are 0 and 255.
  return static_cast<uint8_t>(mode == 0 ? rng.Next() >> 24 : mode == 1 ? 0 : mode == 2 ? 255 : (i & 1) * 255);
}

TEST(SsbdCropRows, PairsEqualTheFormula) {
  Rng rng(11);
  for (int mode = 0; mode < 4; ++mode)
    for (int n : kLengths) {
      // The row holds exactly the bytes read: a read past it is a heap overflow.
      std::vector<uint8_t> row(static_cast<size_t>(2 * n + 2));
      for (size_t i = 0; i < row.size(); ++i) row[i] = PixelOf(mode, static_cast<int>(i), rng);
      std::vector<int32_t> c0(static_cast<size_t>(n));
      std::vector<uint16_t> fx(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) {
        // The last column reads the pair at 2n and 2n + 1, the final two bytes of the row; the
        // other columns start anywhere from 0 to 2n.
        c0[k] = k == n - 1 ? 2 * n : static_cast<int32_t>(rng.Next() % static_cast<uint32_t>(2 * n + 1));
        fx[k] = static_cast<uint16_t>(k < 6 ? kWeights[k] : rng.Next() >> 16);
      }
      for (const Forms& f : forms()) {
        if (f.level > kvSimdHardwareLevel()) continue;
        // The spare last element keeps -7 unless a kernel writes too far. No blend of two pixels
        // can give -7, so a stray result cannot hide behind the marker.
        std::vector<int16_t> got(static_cast<size_t>(n) + 1, -7);
        f.k.pairs(row.data(), c0.data(), fx.data(), n, got.data());
        for (int k = 0; k < n; ++k)
          ASSERT_EQ(got[k], Formula(row[c0[k]], row[c0[k] + 1], fx[k]))
              << f.name << " mode " << mode << " n " << n << " k " << k << " fx " << fx[k];
        EXPECT_EQ(got[n], -7) << f.name << ": wrote past n";
      }
    }
}

TEST(SsbdCropRows, VerticalEqualsTheFormula) {
  Rng rng(12);
  for (int mode = 0; mode < 4; ++mode)
    for (int n : kLengths)
      for (int fy : kWeights) {
        std::vector<int16_t> top(static_cast<size_t>(n)), bottom(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
          top[k] = PixelOf(mode, k, rng);
          // Index k + 1 puts the opposite pixel under top[k] in mode 3, so each column there
          // blends 0 with 255 or 255 with 0.
          bottom[k] = PixelOf(mode, k + 1, rng);
        }
        for (const Forms& f : forms()) {
          if (f.level > kvSimdHardwareLevel()) continue;
          std::vector<uint8_t> got(static_cast<size_t>(n) + 1, 0xCD);
          f.k.vertical(top.data(), bottom.data(), fy, n, got.data());
          for (int k = 0; k < n; ++k)
            ASSERT_EQ(got[k], Formula(top[k], bottom[k], fy))
                << f.name << " mode " << mode << " n " << n << " k " << k << " fy " << fy;
          EXPECT_EQ(got[n], 0xCD) << f.name << ": wrote past n";
        }
      }
}

TEST(SsbdCropRows, ZoomPairsAndVerticalEqualTheQ10Formula) {
  Rng rng(13);
  const int kQ10[] = {0, 1, 511, 512, 1023};
  for (int mode = 0; mode < 4; ++mode)
    for (int n : kLengths) {
      std::vector<uint8_t> row(static_cast<size_t>(n) + 1);
      for (size_t i = 0; i < row.size(); ++i) row[i] = PixelOf(mode, static_cast<int>(i), rng);
      std::vector<int32_t> i0(static_cast<size_t>(n)), i1(static_cast<size_t>(n));
      std::vector<int16_t> f(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) {
        i0[k] = static_cast<int32_t>(rng.Next() % static_cast<uint32_t>(n + 1));
        // Where both taps are the same pixel the difference is 0, so the result must be row[i0] *
        // 1024 whatever the weight. The clamp to n keeps the second tap on the row's last byte.
        i1[k] = k % 5 == 4 ? i0[k] : (i0[k] + 1 <= n ? i0[k] + 1 : n);  // an edge tap now and then
        f[k] = static_cast<int16_t>(k < 5 ? kQ10[k] : rng.Next() % 1024);
      }
      std::vector<int32_t> top(static_cast<size_t>(n)), bottom(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) {
        // 261120 is 255 * 1024, the largest value zoomPairs can give. The rows are drawn afresh
        // instead of taken from h, so the vertical kernel is checked apart from the horizontal
        // one.
        top[k] = static_cast<int32_t>(rng.Next() % 261121);
        bottom[k] = mode == 3 ? 261120 - top[k] : static_cast<int32_t>(rng.Next() % 261121);
      }
      for (const Forms& fm : forms()) {
        if (fm.level > kvSimdHardwareLevel()) continue;
        std::vector<int32_t> h(static_cast<size_t>(n) + 1, -7);
        fm.k.zoomPairs(row.data(), i0.data(), i1.data(), f.data(), n, h.data());
        for (int k = 0; k < n; ++k)
          ASSERT_EQ(h[k], row[i0[k]] * 1024 + f[k] * (row[i1[k]] - row[i0[k]])) << fm.name << " n " << n << " k " << k;
        EXPECT_EQ(h[n], -7) << fm.name;
        for (int fy : kQ10) {
          std::vector<uint8_t> got(static_cast<size_t>(n) + 1, 0xCD);
          fm.k.zoomVertical(top.data(), bottom.data(), fy, n, got.data());
          // The shift by 20 takes off both 10-bit scales at once. With top 0, bottom 261120 and fy
          // 512 the product is 133693440, which gives 127.
          for (int k = 0; k < n; ++k)
            ASSERT_EQ(got[k], (static_cast<int64_t>(top[k]) * 1024 + static_cast<int64_t>(fy) * (bottom[k] - top[k])) >> 20)
                << fm.name << " n " << n << " k " << k << " fy " << fy;
          EXPECT_EQ(got[n], 0xCD) << fm.name;
        }
      }
    }
}

// The turned crop's sample (ssbd_rotate_crop.cpp's rule), in 64 bits.
int TurnFormula(const std::vector<uint8_t>& pic, int pitch, int64_t X, int64_t Y) {
  // Positions count 32768 steps to a pixel. The four weights are cut to 15 bits one by one before
  // the sum, and a kernel must cut them at the same place to match. Half a pixel both ways gives
  // four weights of 8192; with only the lower right pixel at 255 the sum is 2105344 and the result
  // 64.
  const int64_t fx = X & 0x7FFF, fy = Y & 0x7FFF, gx = 32768 - fx, gy = 32768 - fy;
  const size_t at = static_cast<size_t>((Y >> 15) * pitch + (X >> 15));
  const int64_t v = ((gx * gy) >> 15) * pic[at] + ((gx * fy) >> 15) * pic[at + pitch] +
                    ((fx * fy) >> 15) * pic[at + pitch + 1] + ((fx * gy) >> 15) * pic[at + 1] + 16384;
  return static_cast<int>(v >> 15);
}

TEST(SsbdTurnRows, EveryFormEqualsTheFormula) {
  struct TurnForm {
    const char* name;
    TurnRow fn;
    int level;
  };
  std::vector<TurnForm> fs = {{"scalar", ssbdTurnRow_c, KV_SIMD_SCALAR}};
#if defined(KV_SIMD_X86)
  fs.push_back({"sse2", ssbdTurnRow_sse2, KV_SIMD_BASE});
#endif
#if defined(KV_SIMD_NEON)
  fs.push_back({"neon", ssbdTurnRow_neon, KV_SIMD_BASE});
#endif
  Rng rng(17);
  const int w = 37, h = 23, pitch = 37;  // the picture holds exactly the bytes read
  // The largest position whose four taps still exist: maxX has whole part 35 and fraction 32767,
  // so its right tap is column 36, the last of 37.
  const int64_t maxX = (int64_t)(w - 1) * 32768 - 1, maxY = (int64_t)(h - 1) * 32768 - 1;
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<uint8_t> pic(static_cast<size_t>(pitch) * h);
    // With a pitch of 37 the index i + i / pitch equals 38 * row + column, so in mode 3 the
    // columns alternate between 0 and 255 and the rows are alike.
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = PixelOf(mode, static_cast<int>(i + i / pitch), rng);
    for (int n : {1, 2, 7, 8, 9, 15, 16, 17, 24, 33, 60}) {
      for (int trial = 0; trial < 24; ++trial) {
        // A run between two inside points (the last trials end on the
        // picture's last readable taps, or sit on whole and last fractions).
        int64_t x0 = rng.Next() % (maxX + 1), y0 = rng.Next() % (maxY + 1);
        int64_t x1 = rng.Next() % (maxX + 1), y1 = rng.Next() % (maxY + 1);
        if (trial == 20) x1 = maxX, y1 = maxY;
        // From the lower left to the upper right corner: dX is positive while dY is negative.
        if (trial == 21) x0 = 0, y0 = maxY, x1 = maxX, y1 = 0;
        if (trial >= 22) {
          // Trial 22 clears the fractions and trial 23 sets them to 32767. Start and end are then
          // made equal, so the steps are 0 and the whole run repeats one sample.
          x0 = (x0 & ~0x7FFF) | (trial == 22 ? 0 : 0x7FFF);
          y0 = (y0 & ~0x7FFF) | (trial == 22 ? 0 : 0x7FFF);
          x0 = std::min(x0, maxX);
          y0 = std::min(y0, maxY);
          x1 = x0, y1 = y0;
        }
        // The division cuts towards zero, so the last sample cannot pass the end point: a distance
        // of -100 over 7 steps gives -14 and ends at -98. With both ends inside the picture, the
        // samples between them stay inside as well.
        const int dX = n > 1 ? static_cast<int>((x1 - x0) / (n - 1)) : 0;
        const int dY = n > 1 ? static_cast<int>((y1 - y0) / (n - 1)) : 0;
        for (const TurnForm& f : fs) {
          if (f.level > kvSimdHardwareLevel()) continue;
          std::vector<uint8_t> got(static_cast<size_t>(n) + 1, 0xCD);
          f.fn(pic.data(), pitch, static_cast<MInt32>(x0), static_cast<MInt32>(y0), dX, dY, n, got.data());
          for (int i = 0; i < n; ++i)
            ASSERT_EQ(got[i], TurnFormula(pic, pitch, x0 + (int64_t)i * dX, y0 + (int64_t)i * dY))
                << f.name << " mode " << mode << " n " << n << " trial " << trial << " i " << i;
          EXPECT_EQ(got[n], 0xCD) << f.name << ": wrote past n";
        }
      }
    }
  }
}

TEST(SsbdCropRows, ChoiceFollowsTheCap) {
  kvSimdLimit(KV_SIMD_SCALAR);
  EXPECT_EQ(ssbdCropRows().vertical, &ssbdVertical_c);
  EXPECT_EQ(ssbdTurnRowKernel(), &ssbdTurnRow_c);
  // The cap set by the first half would otherwise stay at scalar for tests that run later in the
  // same process.
  kvSimdLimit(KV_SIMD_AVX2);
#if defined(KV_SIMD_X86) || defined(KV_SIMD_NEON)
  EXPECT_NE(ssbdCropRows().vertical, &ssbdVertical_c);
  EXPECT_NE(ssbdTurnRowKernel(), &ssbdTurnRow_c);
#endif
}

}  // namespace
