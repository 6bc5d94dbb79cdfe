// One-window and two-window sparse stage sums: every kernel this CPU runs
// gives the scalar one-window sum, over a table of stages (every pair-count
// mix, sizes that are not a multiple of eight, an empty stage, one beyond
// the kernels' stack limit), windows at every corner of exactly sized level
// images, the four orientations and inverse deviations from 0 to values
// whose products wrap; and the two-window runner gives what two calls of
// the one-window runner give, at every kernel level.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "facedetect/sparse_pair.h"
#include "facedetect/sparse_window.h"
#include "fd_test_util.h"

namespace {

using namespace fdtest;

struct MixCase {
  const char* name;
  int n[4];  // weaks with 1, 2, 3, 4 pairs
};

const MixCase kMixes[] = {
    {"Empty", {0, 0, 0, 0}},          {"OneWeak", {0, 1, 0, 0}},
    {"EightOnePair", {8, 0, 0, 0}},   {"SevenFourPairs", {0, 0, 0, 7}},
    {"NineThreePairs", {0, 0, 9, 0}}, {"ShippedFirstStage", {1, 4, 3, 7}},
    {"EveryMix", {37, 17, 9, 13}},    {"GapsInTheMix", {5, 0, 11, 0}},
    {"Deep", {76, 33, 12, 14}},       {"BeyondTheStackLimit", {300, 120, 60, 50}},
};

SparseStage stageWithMix(std::mt19937& g, const int n[4]) {
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  SparseStage st;
  st.thr = rnd(-300, 300);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < n[k]; ++i) {
      SparseWeak w;
      for (int j = 0; j <= k; ++j) w.pairs.push_back(randomPoint(g) | (randomPoint(g) << 16));
      w.w0 = rnd(-3000000, 3000000);
      w.w1 = rnd(2000, 60000);
      for (auto& v : w.lut) v = (int16_t)rnd(-600, 600);
      st.weaks.push_back(w);
    }
  return st;
}

// A level block of random pixels.
struct LevelRig : LevelBlock {
  LevelRig(int w, int h, int pad, std::mt19937& g) : LevelBlock(w, h, w + pad) {
    std::uniform_int_distribution<int> px(0, 255);
    for (auto& b : block) b = (uint8_t)px(g);
  }
};

struct WindowKernel {
  const char* name;
  FDSparseWindowKernel one;
  FDSparsePairKernel two;
  int level;
};
std::vector<WindowKernel> kernels() {
  std::vector<WindowKernel> v = {
      {"scalar", fpov_ComputeSparseStageSum_32shift, fdSparseStageSumPair, KV_SIMD_SCALAR}};
#if defined(KV_SIMD_X86)
  v.push_back({"avx2", fdSparseWindowSum_avx2, fdSparseStageSumPair_avx2, KV_SIMD_AVX2});
#endif
  return v;
}

const int32_t kSpecialInv[] = {0, 1, 65535, 0x10000000, 0x7FFFFFFF, -1, -65536, 12345};

class SparseWindow : public ::testing::TestWithParam<int> {};

TEST_P(SparseWindow, EveryKernelGivesTheScalarSums) {
  const MixCase& mix = kMixes[GetParam()];
  std::mt19937 g(300 + GetParam());
  std::vector<SparseStage> stages = {stageWithMix(g, mix.n), stageWithMix(g, mix.n)};
  auto t = buildSparseTable(stages, false);
  ovLUTHidSparseCascade* c =
      fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ASSERT_NE(c, nullptr);
  // Level sizes: the narrowest, an odd one with a wide pitch.
  const int geo[2][3] = {{20, 20, 0}, {53, 37, 11}};
  int checked = 0;
  for (const auto& gm : geo) {
    LevelRig rig(gm[0], gm[1], gm[2], g);
    ASSERT_EQ(ovInitialSparseCascade_32shift(c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
    const int lastX = gm[0] - 20, lastY = gm[1] - 20;
    const int pos[5][2] = {{0, 0}, {lastX, 0}, {0, lastY}, {lastX, lastY}, {lastX / 2, lastY / 2}};
    for (int trial = 0; trial < 3; ++trial)
      for (int p = 0; p < 5; ++p)
        for (int o = 0; o < 4; ++o)
          for (int s = 0; s < 2; ++s) {
            const int32_t inv[2] = {
                trial == 0 ? kSpecialInv[(p + o) % 8]
                           : std::uniform_int_distribution<int32_t>(0, 0x10000000)(g),
                trial == 0 ? kSpecialInv[(p + o + 3) % 8]
                           : std::uniform_int_distribution<int32_t>(0, 70000)(g)};
            const ovLUTHidSparseStage* st = &c->pStages[s];
            // The second window: the opposite corner.
            const int q = 3 - (p & 3);
            const uint8_t* gw[2] = {rig.at(pos[p][0], pos[p][1]), rig.at(pos[q][0], pos[q][1])};
            const int32_t expect[2] = {fpov_ComputeSparseStageSum_32shift(st, o, inv[0], gw[0]),
                                       fpov_ComputeSparseStageSum_32shift(st, o, inv[1], gw[1])};
            for (const WindowKernel& k : kernels()) {
              if (k.level > kvSimdHardwareLevel()) continue;
              const std::string where = std::string(mix.name) + " kernel " + k.name + " level " +
                                        std::to_string(gm[0]) + "x" + std::to_string(gm[1]) +
                                        " window " + std::to_string(p) + " o " +
                                        std::to_string(o) + " stage " + std::to_string(s) +
                                        " invStd " + std::to_string(inv[0]);
              EXPECT_EQ(k.one(st, o, inv[0], gw[0]), expect[0]) << where;
              const FDPairSums got = k.two(st, o, inv, gw);
              EXPECT_EQ(got.first, expect[0]) << where << " (pair, first)";
              EXPECT_EQ(got.second, expect[1]) << where << " (pair, second)";
              ++checked;
            }
          }
  }
  EXPECT_GT(checked, 0);
  fpov_ReleaseLUTHidSparseCascade(&c, nullptr, 0, nullptr);
}
INSTANTIATE_TEST_SUITE_P(Table, SparseWindow,
                         ::testing::Range(0, (int)(sizeof kMixes / sizeof kMixes[0])),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(kMixes[i.param].name);
                         });

// The two-window runner against two one-window runs, at every level the
// CPU runs: pairs of windows over the level (both passing, one rejected
// early, both rejected), start stages inside and past the cascade, and
// windows outside the level, which the runner refuses alone.
TEST(SparseWindow, PairRunnerGivesTwoOneWindowRuns) {
  std::mt19937 g(77);
  std::vector<SparseStage> stages;
  const int mixes[4][4] = {{1, 4, 3, 7}, {8, 4, 1, 9}, {19, 8, 5, 13}, {46, 13, 6, 10}};
  for (const auto& m : mixes) {
    SparseStage s = stageWithMix(g, m);
    s.thr = -150;  // about half the windows pass each stage
    stages.push_back(s);
  }
  auto t = buildSparseTable(stages, false);
  ovLUTHidSparseCascade* c =
      fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ASSERT_NE(c, nullptr);
  LevelRig rig(61, 44, 3, g);
  ASSERT_EQ(ovInitialSparseCascade_32shift(c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  std::vector<FDCandidate> cand;
  for (int y = 0; y <= 44 - 20; y += 3)
    for (int x = 0; x <= 61 - 20; x += 2)
      cand.push_back({(y << 9) | x, std::uniform_int_distribution<int32_t>(0, 300000)(g)});
  cand.push_back({(0 << 9) | 42, 5000});   // one column past the last origin
  cand.push_back({(25 << 9) | 0, 5000});   // one row past the last origin
  cand.push_back({-1, 5000});
  const int levels[] = {KV_SIMD_SCALAR, KV_SIMD_BASE, KV_SIMD_AVX2};
  int passedBoth = 0, mixed = 0;
  for (int level : levels) {
    if (level > kvSimdHardwareLevel()) continue;
    kvSimdLimit(level);
    for (int start : {0, 1, 3, 4, 6}) {
      for (size_t i = 0; i + 1 < cand.size(); ++i) {
        const size_t j = (i * 7 + 3) % cand.size();
        const FDCandidate* two[2] = {&cand[i], &cand[j]};
        int32_t er[2], ec[2];
        for (int k = 0; k < 2; ++k) er[k] = runSparseClassifier_32shift(c, two[k], 2, &ec[k], start);
        int32_t r[2] = {99, 99}, cf[2] = {99, 99};
        fdRunSparsePair(c, two, 2, start, r, cf);
        for (int k = 0; k < 2; ++k) {
          EXPECT_EQ(r[k], er[k]) << "level " << level << " start " << start << " windows " << i
                                 << ", " << j << " window " << k;
          EXPECT_EQ(cf[k], ec[k]) << "level " << level << " start " << start << " windows " << i
                                  << ", " << j << " window " << k;
        }
        passedBoth += er[0] > 0 && er[1] > 0;
        mixed += (er[0] > 0) != (er[1] > 0);
      }
    }
  }
  kvSimdLimit(KV_SIMD_AVX2);
  EXPECT_GT(passedBoth, 0);
  EXPECT_GT(mixed, 0);
  // Null arguments: zero results, nothing written past the two entries.
  int32_t r[2] = {5, 5};
  const FDCandidate* none[2] = {nullptr, nullptr};
  fdRunSparsePair(c, none, 1, 0, r, nullptr);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 0);
  fdRunSparsePair(nullptr, none, 1, 0, r, nullptr);
  EXPECT_EQ(r[0], 0);
  fpov_ReleaseLUTHidSparseCascade(&c, nullptr, 0, nullptr);
}

// The choice follows the cap: the references at the scalar level.
TEST(SparseWindow, KernelChoiceFollowsTheCap) {
  kvSimdLimit(KV_SIMD_SCALAR);
  EXPECT_EQ(fdSparseWindowKernel(), (FDSparseWindowKernel)fpov_ComputeSparseStageSum_32shift);
  EXPECT_EQ(fdSparsePairKernel(), (FDSparsePairKernel)fdSparseStageSumPair);
  kvSimdLimit(KV_SIMD_AVX2);
#if defined(KV_SIMD_X86)
  if (kvSimdHardwareLevel() >= KV_SIMD_AVX2) {
    EXPECT_EQ(fdSparseWindowKernel(), (FDSparseWindowKernel)fdSparseWindowSum_avx2);
    EXPECT_EQ(fdSparsePairKernel(), (FDSparsePairKernel)fdSparseStageSumPair_avx2);
  }
#endif
}

// Bad arguments give zero sums, as the one-window sum does.
TEST(SparseWindow, BadArgumentsGiveZeroSums) {
  uint8_t px[64] = {0};
  const int32_t inv[2] = {1000, 1000};
  const uint8_t* gw[2] = {px, nullptr};
  for (const WindowKernel& k : kernels()) {
    if (k.level > kvSimdHardwareLevel()) continue;
    EXPECT_EQ(k.one(nullptr, 0, 1000, px), 0) << k.name;
    FDPairSums got = k.two(nullptr, 0, inv, gw);
    EXPECT_EQ(got.first, 0) << k.name;
    EXPECT_EQ(got.second, 0) << k.name;
    const ovLUTHidSparseStage st{};
    got = k.two(&st, 0, inv, gw);  // the second base null
    EXPECT_EQ(got.first, 0) << k.name;
    got = k.two(&st, 0, inv, nullptr);
    EXPECT_EQ(got.second, 0) << k.name;
  }
}

}  // namespace
