// Short-form stage sums on 16-bit integrals of 7-bit pixels equal the
// 32-bit form at scale 1.0, for every kind and orientation; the 16-bit
// runner's edge cases.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fd_test_util.h"

namespace {

using namespace fdtest;

using ShortFn = MInt32 (*)(const ovLUTHidStage*, const MUInt32*, MInt32, const MUInt16*);
// Both tables are indexed by orientation minus 1. The digit in the names is log2 of the row length
// in 16-bit words: _9 runs on the 512 stride and _8 on the 256 stride, so table and image must be
// chosen together.
const ShortFn k9[4] = {ovComputeShortStageSum_9, ovComputeShortStageSum2_9, ovComputeShortStageSum3_9,
                       ovComputeShortStageSum4_9};
const ShortFn k8[4] = {ovComputeShortStageSum_8, ovComputeShortStageSum2_8, ovComputeShortStageSum3_8,
                       ovComputeShortStageSum4_8};

class ShortForm : public ::testing::TestWithParam<int> {};
TEST_P(ShortForm, EqualsFullFormOnHalvedPixels) {
  const int stride = GetParam();
  std::mt19937 g(stride);
  std::vector<LutStage> st(1);
  // Five random features of each of the 11 kinds give a single stage of 55, so one sum covers
  // every kind.
  for (int k = 0; k < 11; ++k)
    for (int i = 0; i < 5; ++i) st[0].feats.push_back(randomFeature(k, g));
  auto t = buildLutTable(st, false);
  ovLUTHidCascade* c = fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ASSERT_NE(c, nullptr);
  Arena a(1 << 22);
  ovImage* sum = fpov_ovCreatePaddedIntegral(20, 20, a.m);
  ovImage* sq = fpov_ovCreateImage(21, 21, OV_DEPTH_32S, 1, a.m);
  ovImage* s16 = fpov_ovCreateImage(stride, 23, OV_DEPTH_16S, 1, a.m);
  // The three images are bound once, and every trial then refills the same buffers.
  ASSERT_EQ(fpov_ovInitialCascade(c, sum, sq, s16), 0);
  for (int trial = 0; trial < 20; ++trial) {
    Plane p = randomPlane(20, 20, g);
    Plane half = p;
    // Only the 32-bit integral gets the halved pixels. The 16-bit one is built from the originals
    // and must halve them itself. A 20 x 20 window then sums to at most 400 * 127 = 50800, which
    // fits 16 bits.
    for (auto& v : half.px) v >>= 1;
    ASSERT_EQ(fpov_ovIntegralPadded(half.px.data(), 20, 20, 20, sum), 0);
    ASSERT_EQ(iovIntegralImage_8u16u_32s_C1R_FT(p.px.data(), 20, (uint16_t*)s16->imageData, 2 * stride,
                                                (uint32_t)(2 * stride * 23), nullptr, 0, 0, 20, 20),
              0);
    int32_t inv = std::uniform_int_distribution<int>(0, 50000)(g);
    const ovLUTHidStage& s = c->pStages[0];
    for (int o = 0; o < 4; ++o) {
      int32_t full = ovComputeStageSumO(&s, o + 1, s.ppOffsets[o][4], inv, (const int32_t*)sum->imageData);
      int32_t shortSum = (stride == 512 ? k9 : k8)[o](&s, s.ppShortOffsets[o][0], inv, (const uint16_t*)s16->imageData);
      ASSERT_EQ(full, shortSum) << "orientation " << o + 1;
    }
  }
  // Runner edge cases on the 16-bit image.
  FDCandidate cand{0, 1000};
  // Starting at -1 makes the expected 0 prove that the runner wrote the confidence.
  int32_t conf = -1;
  auto run = stride == 512 ? runClassifier_9 : runClassifier_8;
  // The cascade has one stage, and a last argument of 1 gives acceptance with confidence 0.
  EXPECT_EQ(run(c, &cand, 4, 1, &conf, 1), 1);
  EXPECT_EQ(conf, 0);
  EXPECT_EQ(run(c, &cand, 2, 1, &conf, 0), 0);  // packed words exist for scale 1.0 only
  // With stride 512 the origin is column 507, so a window 20 wide would run past the row end.
  FDCandidate outside{stride - 5, 1000};
  EXPECT_EQ(run(c, &outside, 4, 1, &conf, 0), 0);
  fpov_ReleaseLUTHidCascade(&c, nullptr, 0, nullptr);
}
INSTANTIATE_TEST_SUITE_P(Strides, ShortForm, ::testing::Values(256, 512));

}  // namespace
