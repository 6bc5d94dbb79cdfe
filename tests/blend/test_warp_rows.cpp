// The luma warp's four-output group: every form this CPU runs gives the
// bytes of the 1/16-pixel formula for all weight pairs, on random pixels,
// all 0, all 255 and alternating 0 / 255 (the largest steps); the run of
// groups gives the reference's bytes and count over plane sizes, rows and
// positions that cross every edge.
#include <gtest/gtest.h>

#include <algorithm>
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

struct GroupsForm {
  const char* name;
  WarpGroups fn;
  int level;
};
std::vector<GroupsForm> groupsForms() {
  std::vector<GroupsForm> v;
#if defined(KV_SIMD_X86)
  v.push_back({"sse2", warpGroups_sse2, KV_SIMD_BASE});
#endif
#if defined(KV_SIMD_NEON)
  v.push_back({"neon", warpGroups_neon, KV_SIMD_BASE});
#endif
  return v;
}

// Runs start left of, inside and right of the plane, on rows above, inside
// and below it, with steps that carry the position across an edge within
// the run (s = 12, the full-size warp, and 0, 2 for the working scales).
TEST(WarpGroups, EveryFormEqualsTheReference) {
  std::mt19937 g(6);
  int early = 0, whole = 0;
  for (const GroupsForm& f : groupsForms()) {
    if (f.level > kvSimdHardwareLevel()) continue;
    for (int w : {8, 9, 13, 31, 64})
      for (int h : {1, 2, 5})
        for (int s : {0, 2, 12}) {
          const int pitch = w + 3;
          std::vector<uint8_t> plane((size_t)pitch * h);
          for (auto& v : plane) v = (uint8_t)(g() & 0xFF);
          for (int trial = 0; trial < 40; ++trial) {
            const int n = 1 + (int)(g() % 9);
            const int x = 4 * (int)(g() % 4);
            const int y = (int)(g() % (h + 2)) - 1;
            // Offsets of a few pixels either way, in 2^-(s+4) pixel.
            const int span = (w + 8) * (1 << (s + 4)), unit = 16 * (1 << (s + 4));
            std::uniform_int_distribution<int> off(-span, span);
            std::uniform_int_distribution<int> step(-unit, unit);
            const int ax = off(g), ay = off(g) / 4, sx4 = step(g), sy4 = step(g) / 8;
            std::vector<uint8_t> want(4 * n + 8, 0xCD), got(4 * n + 8, 0xCD);
            const MInt32 nw = warpGroups_c(plane.data(), pitch, w, h, x, y, ax, ay, sx4, sy4, s, n,
                                           want.data());
            const MInt32 ng = f.fn(plane.data(), pitch, w, h, x, y, ax, ay, sx4, sy4, s, n, got.data());
            ASSERT_EQ(ng, nw) << f.name << " w " << w << " h " << h << " s " << s << " trial " << trial;
            ASSERT_EQ(got, want) << f.name << " w " << w << " h " << h << " s " << s << " trial " << trial;
            (nw == n ? whole : early)++;
          }
        }
  }
  if (!groupsForms().empty()) {
    EXPECT_GT(whole, 50);  // the table reaches both ends of a run
    EXPECT_GT(early, 50);
  }
}

// The reference run is the group formula at each group's clamped position.
TEST(WarpGroups, ReferenceIsGroup4AtEachPosition) {
  std::vector<uint8_t> plane(20 * 4);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = (uint8_t)(i * 37 + 11);
  const int w = 20, h = 4, pitch = 20, s = 2;
  const int ax = -3 * 64 + 5, ay = 70, sx4 = 29, sy4 = -13;  // 1/64-pixel units at s = 2
  uint8_t out[16];
  const MInt32 n = warpGroups_c(plane.data(), pitch, w, h, 0, 1, ax, ay, sx4, sy4, s, 4, out);
  ASSERT_EQ(n, 3);  // the fourth group's taps would pass column 19
  for (int k = 0; k < n; ++k) {
    const int X16 = 16 * (4 * k) - ((ax + k * sx4) >> s), Y16 = 16 - ((ay + k * sy4) >> s);
    const int X = std::min(std::max(X16 >> 4, 0), w - 1), Y = std::min(std::max(Y16 >> 4, 0), h - 1);
    uint8_t want[4];
    warpGroup4_c(&plane[(size_t)Y * pitch + X], &plane[(size_t)(Y + 1) * pitch + X], X16 & 15,
                 Y16 & 15, want);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[4 * k + i], want[i]) << "group " << k << " i " << i;
  }
}

TEST(WarpGroup4, ChoiceFollowsTheCap) {
  kvSimdLimit(KV_SIMD_SCALAR);
  EXPECT_EQ(warpGroup4Kernel(), (WarpGroup4)warpGroup4_c);
  EXPECT_EQ(warpGroupsKernel(), (WarpGroups)warpGroups_c);
  kvSimdLimit(KV_SIMD_AVX2);
#if defined(KV_SIMD_X86) || defined(KV_SIMD_NEON)
  EXPECT_NE(warpGroup4Kernel(), (WarpGroup4)warpGroup4_c);
  EXPECT_NE(warpGroupsKernel(), (WarpGroups)warpGroups_c);
#endif
}

}  // namespace
