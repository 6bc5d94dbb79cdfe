// Sixteen-window row kernels of the sparse stage sums: every kernel this
// CPU runs gives, lane for lane, the one-window scalar stage sum, over a
// table of level sizes, row pitches, lane steps, point levels and block
// positions up to the last block that fits, with inverse deviations from 0
// to values whose products wrap.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "facedetect/sparse_rows.h"
#include "fd_test_util.h"

namespace {

using namespace fdtest;

struct RowCase {
  const char* name;
  int w, h;      // level size
  int pad;       // row pitch beyond the width
  int step;      // lane step
  int level;     // level of every point, -1 mixed
  int fill;      // -1 random pixels, -2 columns of 0 and 255, else every pixel this value
};

const RowCase kCases[] = {
    {"Narrowest", 35, 20, 0, 1, -1, -1},   {"NarrowestStep2", 51, 20, 0, 2, -1, -1},
    {"NarrowestStep3", 67, 21, 0, 3, -1, -1}, {"OddWidth", 97, 41, 1, 1, -1, -1},
    {"OddWidthStep2", 83, 33, 3, 2, -1, -1}, {"OddWidthStep3", 101, 27, 2, 3, -1, -1},
    {"WidePitch", 64, 24, 61, 1, -1, -1},   {"Level0Points", 80, 30, 0, 2, 0, -1},
    {"Level1Points", 80, 30, 0, 3, 1, -1},  {"Level2Points", 77, 25, 0, 1, 2, -1},
    {"Level3Points", 90, 22, 4, 3, 3, -1},  {"All255", 70, 26, 0, 1, -1, 255},
    {"All255Step3", 70, 26, 0, 3, -1, 255}, {"AllZero", 70, 26, 0, 2, -1, 0},
    {"Stripes", 75, 22, 1, 1, -1, -2},      {"StripesStep3", 75, 22, 0, 3, 0, -2},
    {"ScanRow", 500, 24, 12, 2, -1, -1},
};

// The case's level block: random pixels, stripes or one value.
struct RowRig : LevelBlock {
  RowRig(const RowCase& k, std::mt19937& g) : LevelBlock(k.w, k.h, k.w + k.pad) {
    const int step = k.w + k.pad;
    std::uniform_int_distribution<int> px(0, 255);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = (uint8_t)(k.fill == -1 ? px(g) : k.fill == -2 ? ((i % step) & 1) * 255 : k.fill);
  }
};

struct Kernel {
  const char* name;
  FDSparseRowKernel fn;
  int level;
};
std::vector<Kernel> kernels() {
  std::vector<Kernel> v = {{"scalar", fdSparseRow16_c, KV_SIMD_SCALAR}};
#if defined(KV_SIMD_X86)
  v.push_back({"sse2", fdSparseRow16_sse2, KV_SIMD_BASE});
  v.push_back({"avx2", fdSparseRow16_avx2, KV_SIMD_AVX2});
#endif
#if defined(KV_SIMD_NEON)
  v.push_back({"neon", fdSparseRow16_neon, KV_SIMD_BASE});
#endif
  return v;
}

class SparseRows : public ::testing::TestWithParam<int> {};

TEST_P(SparseRows, EveryKernelGivesTheOneWindowSums) {
  const RowCase& k = kCases[GetParam()];
  std::mt19937 g(100 + GetParam());
  std::vector<SparseStage> st;
  for (int i = 0; i < 3; ++i) st.push_back(randomSparseStage(g, 40, k.level));
  auto t = buildSparseTable(st, false);
  ovLUTHidSparseCascade* c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ASSERT_NE(c, nullptr);
  RowRig rig(k, g);
  ASSERT_EQ(ovInitialSparseCascade_32shift(c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  const int lastX = k.w - 16 * k.step - 19, lastY = k.h - 20;
  ASSERT_GE(lastX, 0) << k.name;
  std::vector<int> xs = {0, lastX, lastX / 2, 1 < lastX ? 1 : 0};
  std::vector<int> ys = {0, lastY, lastY / 2};
  const int32_t special[] = {0, 1, 65535, 0x10000000, 0x7FFFFFFF, -1, -65536, 12345};
  int checked = 0;
  for (int trial = 0; trial < 4; ++trial) {
    int32_t inv[16];
    for (int l = 0; l < 16; ++l)
      inv[l] = trial == 0 ? special[l % 8]
                          : std::uniform_int_distribution<int32_t>(0, trial == 1 ? 70000 : 0x10000000)(g);
    for (int y : ys)
      for (int x : xs)
        for (int o = 0; o < 4; ++o)
          for (int s = 0; s < 3; ++s) {
            const uint8_t* base = rig.lv[0].imageData + (ptrdiff_t)y * rig.lv[0].widthStep + x;
            int32_t expect[16];
            for (int l = 0; l < 16; ++l)
              expect[l] = fpov_ComputeSparseStageSum_32shift(&c->pStages[s], o, inv[l], base + k.step * l);
            for (const Kernel& kn : kernels()) {
              if (kn.level > kvSimdHardwareLevel()) continue;
              int32_t got[16];
              for (int32_t& v : got) v = 0x5A5A5A5A;
              kn.fn(&c->pStages[s], o, inv, base, k.step, got);
              for (int l = 0; l < 16; ++l)
                ASSERT_EQ(got[l], expect[l]) << k.name << " kernel " << kn.name << " x " << x << " y " << y
                                             << " o " << o << " stage " << s << " lane " << l
                                             << " invStd " << inv[l];
              ++checked;
            }
          }
  }
  EXPECT_GT(checked, 0);
  fpov_ReleaseLUTHidSparseCascade(&c, nullptr, 0, nullptr);
}
INSTANTIATE_TEST_SUITE_P(Table, SparseRows, ::testing::Range(0, (int)(sizeof kCases / sizeof kCases[0])),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(kCases[i.param].name); });

// The choice follows the cap: scalar at the scalar level, a vector kernel
// above it wherever the build has one.
TEST(SparseRows, KernelChoiceFollowsTheCap) {
  kvSimdLimit(KV_SIMD_SCALAR);
  EXPECT_EQ(fdSparseRowKernel(), (FDSparseRowKernel)fdSparseRow16_c);
  kvSimdLimit(KV_SIMD_AVX2);
#if defined(KV_SIMD_X86) || defined(KV_SIMD_NEON)
  EXPECT_GE(kvSimdLevel(), KV_SIMD_BASE);
  EXPECT_NE(fdSparseRowKernel(), (FDSparseRowKernel)fdSparseRow16_c);
#endif
}

// Bad arguments give zero sums, as the one-window sum does.
TEST(SparseRows, BadArgumentsGiveZeroSums) {
  uint8_t px[64] = {0};
  int32_t inv[16] = {0};
  for (const Kernel& kn : kernels()) {
    if (kn.level > kvSimdHardwareLevel()) continue;
    int32_t got[16];
    for (int32_t& v : got) v = 7;
    kn.fn(nullptr, 0, inv, px, 1, got);
    for (int32_t v : got) EXPECT_EQ(v, 0) << kn.name;
  }
}

}  // namespace
