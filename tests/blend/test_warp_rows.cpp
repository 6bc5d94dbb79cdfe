// The luma warp's four-output group: every form this CPU runs gives the
// bytes of the 1/16-pixel formula for all weight pairs, on random pixels,
// all 0, all 255 and alternating 0 / 255 (the largest steps).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "blend/warp_rows.h"

namespace {

using namespace kv_blend;

struct Form {
  const char* name;
  WarpGroup4 fn;
  int level;
};
std::vector<Form> forms() {
  std::vector<Form> v = {{"scalar", warpGroup4_c, KV_SIMD_SCALAR}};
#if defined(KV_SIMD_X86)
  v.push_back({"sse2", warpGroup4_sse2, KV_SIMD_BASE});
#endif
#if defined(KV_SIMD_NEON)
  v.push_back({"neon", warpGroup4_neon, KV_SIMD_BASE});
#endif
  return v;
}

TEST(WarpGroup4, EveryFormEqualsTheFormula) {
  std::mt19937 g(5);
  std::uniform_int_distribution<int> px(0, 255);
  for (int mode = 0; mode < 4; ++mode)
    for (int trial = 0; trial < (mode == 0 ? 40 : 1); ++trial) {
      uint8_t p[8], q[8];
      for (int i = 0; i < 8; ++i) {
        p[i] = (uint8_t)(mode == 0 ? px(g) : mode == 1 ? 0 : mode == 2 ? 255 : (i & 1) * 255);
        q[i] = (uint8_t)(mode == 0 ? px(g) : mode == 3 ? 255 - p[i] : p[i]);
      }
      for (int fx = 0; fx < 16; ++fx)
        for (int fy = 0; fy < 16; ++fy) {
          uint8_t want[4];
          for (int k = 0; k < 4; ++k) {
            const int t = 16 * p[k] + fx * (p[k + 1] - p[k]), b = 16 * q[k] + fx * (q[k + 1] - q[k]);
            want[k] = (uint8_t)((16 * t + fy * (b - t)) >> 8);
          }
          for (const Form& f : forms()) {
            if (f.level > kvSimdHardwareLevel()) continue;
            uint8_t got[5] = {0xCD, 0xCD, 0xCD, 0xCD, 0xCD};
            f.fn(p, q, fx, fy, got);
            for (int k = 0; k < 4; ++k)
              ASSERT_EQ(got[k], want[k]) << f.name << " mode " << mode << " fx " << fx << " fy " << fy << " k " << k;
            EXPECT_EQ(got[4], 0xCD) << f.name << ": wrote a fifth byte";
          }
        }
    }
}

TEST(WarpGroup4, ChoiceFollowsTheCap) {
  kvSimdLimit(KV_SIMD_SCALAR);
  EXPECT_EQ(warpGroup4Kernel(), (WarpGroup4)warpGroup4_c);
  kvSimdLimit(KV_SIMD_AVX2);
#if defined(KV_SIMD_X86) || defined(KV_SIMD_NEON)
  EXPECT_NE(warpGroup4Kernel(), (WarpGroup4)warpGroup4_c);
#endif
}

}  // namespace
