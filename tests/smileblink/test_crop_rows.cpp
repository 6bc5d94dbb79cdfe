// Row kernels of the separable grey crops: every form this CPU runs gives
// the bytes of the scalar reference, and the reference follows the blend
// formula, over lengths around the vector widths, weights at the signed
// boundary and pixels at both extremes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "smileblink/ssbd_crop_rows.h"
#include "test_support.h"

using namespace ossbd;
using ssbd_test::Rng;

namespace {

struct Forms {
  const char* name;
  CropRows k;
  int level;
};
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

int Formula(int a, int b, int f) {
  return static_cast<int>((static_cast<int64_t>(a) * 65536 + static_cast<int64_t>(f) * (b - a)) >> 16);
}

const int kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 48, 60, 255};
const int kWeights[] = {0, 1, 32767, 32768, 32769, 65535};

// Pixels: random, all 0, all 255, and 0 next to 255 (the largest steps).
uint8_t PixelOf(int mode, int i, Rng& rng) {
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
        c0[k] = k == n - 1 ? 2 * n : static_cast<int32_t>(rng.Next() % static_cast<uint32_t>(2 * n + 1));
        fx[k] = static_cast<uint16_t>(k < 6 ? kWeights[k] : rng.Next() >> 16);
      }
      for (const Forms& f : forms()) {
        if (f.level > kvSimdHardwareLevel()) continue;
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
        i1[k] = k % 5 == 4 ? i0[k] : (i0[k] + 1 <= n ? i0[k] + 1 : n);  // an edge tap now and then
        f[k] = static_cast<int16_t>(k < 5 ? kQ10[k] : rng.Next() % 1024);
      }
      std::vector<int32_t> top(static_cast<size_t>(n)), bottom(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) {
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
          for (int k = 0; k < n; ++k)
            ASSERT_EQ(got[k], (static_cast<int64_t>(top[k]) * 1024 + static_cast<int64_t>(fy) * (bottom[k] - top[k])) >> 20)
                << fm.name << " n " << n << " k " << k << " fy " << fy;
          EXPECT_EQ(got[n], 0xCD) << fm.name;
        }
      }
    }
}

TEST(SsbdCropRows, ChoiceFollowsTheCap) {
  kvSimdLimit(KV_SIMD_SCALAR);
  EXPECT_EQ(ssbdCropRows().vertical, &ssbdVertical_c);
  kvSimdLimit(KV_SIMD_AVX2);
#if defined(KV_SIMD_X86) || defined(KV_SIMD_NEON)
  EXPECT_NE(ssbdCropRows().vertical, &ssbdVertical_c);
#endif
}

}  // namespace
