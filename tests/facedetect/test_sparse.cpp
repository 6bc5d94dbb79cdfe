// Sparse point-pair cascades: table layout and refusals, point offsets, the
// rotation and mirror properties of the stage sums, inverse deviations and
// the runner.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "fd_test_util.h"
#include "platform/mmem.h"

namespace {

using namespace fdtest;

// Releases the cascade when the test ends, also after a failing ASSERT. A mirror cascade points
// into the lookup tables and parameters of its source, so declare the source first: locals are
// destroyed in reverse order and the mirror then goes before it.
struct SparseOwner {
  ovLUTHidSparseCascade* c = nullptr;
  ~SparseOwner() { fpov_ReleaseLUTHidSparseCascade(&c, nullptr, 0, nullptr); }
};

// The scan's images for one n x n level: 16-bit sums and 32-bit squared
// sums of 512 entries per row, and the four level images in one block.
struct ScanRig {
  Arena arena{1 << 23};
  int n;
  ovImage* sum16;
  ovImage* sq;
  ovImage* levels[4];
  explicit ScanRig(int side) : n(side) {
    // 512 entries per row make rows of 1024 bytes here and 2048 bytes in the squared sums. load()
    // passes these two numbers as constants, so the widths and those constants must change
    // together.
    sum16 = fpov_ovCreateImage(512, n + 3, OV_DEPTH_16S, 1, arena.m);
    sq = fpov_ovCreateImage(512, n + 3, OV_DEPTH_32S, 1, arena.m);
    int32_t step = fpov_ovImageWidthStep(n, 8, 1);
    // The four levels lie back to back, level k at k * step * n. Point offsets are counted from
    // the level 0 image and reach into the other levels, so separate allocations would be refused
    // when the cascade is prepared.
    uint8_t* block = (uint8_t*)fpov_ovAllocMem((uint32_t)(4 * step * n), arena.m);
    for (int k = 0; k < 4; ++k) levels[k] = fpov_ovCreateImageHeader(n, n, 8, 1, block + k * step * n, arena.m);
  }
  // Fills the sums first, because levels 1 to 3 are computed from them; level 0 is a plain copy of
  // the pixels. A failing ASSERT in here leaves only this function, and the calling test runs on.
  void load(const Plane& p) {
    ASSERT_EQ(iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(
                  p.px.data(), p.w, (uint16_t*)sum16->imageData, 1024, (uint32_t)(1024 * (n + 3)),
                  (uint32_t*)sq->imageData, 2048, (uint32_t)(2048 * (n + 3)), p.w, p.h),
              0);
    for (int y = 0; y < p.h; ++y)
      memcpy(levels[0]->imageData + y * levels[0]->widthStep, &p.px[(size_t)y * p.w], (size_t)p.w);
    // A second header over the same data, cut to the plane's height plus the extra row of the
    // sums. The header in the rig keeps its full height for the next load.
    ovImage s16 = *sum16;
    s16.height = p.h + 1;
    for (int k = 1; k < 4; ++k) ASSERT_EQ(fpov_ComputeimgpyramidbasedonIntegral(levels[k], &s16, p.w, p.h, k, 0, 0), 0);
  }
  // The address of a window's top left pixel in level 0, the base to which the stage sums add
  // their point offsets.
  const uint8_t* g(int x = 0, int y = 0) const { return levels[0]->imageData + y * levels[0]->widthStep + x; }
};

// A table has 16 bytes of header, 24 per stage and 4 per point pair. Each weak classifier adds 8
// bytes of parameters and 48 two-byte lookup entries, except in a mirror table. One stage with one
// weak classifier of two pairs takes 16 + 24 + 8 + 104 = 152 bytes, or 48 as a mirror.
int64_t expectedSparseSize(const std::vector<SparseStage>& st, bool mirror) {
  int64_t n = 16;
  for (const auto& s : st) {
    n += 24;
    for (const auto& w : s.weaks) n += 4 * (int64_t)w.pairs.size() + (mirror ? 0 : 8 + 96);
  }
  return n;
}

std::vector<SparseStage> randomSparse(std::mt19937& g, int stages, int weaks, int level = -1) {
  std::vector<SparseStage> v;
  for (int i = 0; i < stages; ++i) v.push_back(randomSparseStage(g, weaks, level));
  return v;
}
std::vector<SparseStage> mirrorOf(const std::vector<SparseStage>& v) {
  std::vector<SparseStage> m;
  for (const auto& s : v) m.push_back(mirrorSparseStage(s));
  return m;
}

TEST(SparseTable, BuiltTablesWalkToTheirSize) {
  std::mt19937 g(1);
  auto st = randomSparse(g, 3, 7);
  auto t = buildSparseTable(st, false);
  EXPECT_EQ((int64_t)t.size(), expectedSparseSize(st, false));
  SparseOwner s;
  s.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ASSERT_NE(s.c, nullptr);
  // The squares of 37, 31, 26, 22 and 18.
  const int32_t areas[5] = {1369, 961, 676, 484, 324};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(s.c->pScaleArea[k], areas[k]);
  auto mt = buildSparseTable(mirrorOf(st), true);
  EXPECT_EQ((int64_t)mt.size(), expectedSparseSize(st, true));
  SparseOwner m;
  m.c = fpov_LoadLUTHidSparseCascade(nullptr, s.c, mt.data(), (int32_t)mt.size(), 5);
  ASSERT_NE(m.c, nullptr);
  // Equal pointers, not just equal contents: the mirror table has no parameters or lookup entries
  // of its own, and the loaded mirror uses those of the source.
  EXPECT_EQ(m.c->pStages[1].pLut, s.c->pStages[1].pLut);
  EXPECT_EQ(m.c->pStages[1].pParams, s.c->pStages[1].pParams);
  // One byte too few is refused, and so is a mirror table that comes without a source cascade.
  EXPECT_EQ(fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size() - 1, 5), nullptr);
  EXPECT_EQ(fpov_LoadLUTHidSparseCascade(nullptr, nullptr, mt.data(), (int32_t)mt.size(), 5), nullptr);
}

// Writes the value with its low byte first, whatever the byte order of the machine.
void set32(std::vector<uint8_t>& t, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) t[off + i] = (uint8_t)(v >> (8 * i));
}
// One way to spoil a good table. The stages edit runs before the table is built, the bytes edit on
// the finished bytes, and either may be empty. mirror selects a mirror table loaded against an
// intact source.
struct SparseBreak {
  const char* name;
  std::function<void(std::vector<SparseStage>&)> stages;
  std::function<void(std::vector<uint8_t>&)> bytes;
  bool mirror;
};
const std::vector<SparseBreak>& sparseBreaks() {
  // The number of entries must match the range of the instantiation below. A point of level n
  // covers 2^n pixels a side and must end inside the 20-pixel window: 17 + 4 and 19 + 2 both reach
  // 21. The 104 bytes appended in the last entry are the size of one weak classifier's parameters
  // and lookup entries.
  static const std::vector<SparseBreak> v = {
      {"ZeroStages", nullptr, [](auto& t) { set32(t, 4, 0); }, false},
      {"WindowNot20", nullptr, [](auto& t) { set32(t, 12, 24); }, false},
      {"PairCountsDoNotSum", nullptr, [](auto& t) { set32(t, 16, 99); }, false},
      {"NegativePairCount", nullptr, [](auto& t) { set32(t, 24, 0xFFFFFFFF); }, false},
      {"PointLevelFour", [](auto& s) { s[0].weaks[0].pairs[0] = fdPointCode(0, 0, 4); }, nullptr, false},
      {"PointLeavesWindow", [](auto& s) { s[1].weaks[0].pairs[0] = fdPointCode(17, 0, 2) << 16; }, nullptr, false},
      {"PointLeavesWindowDown", [](auto& s) { s[1].weaks[0].pairs[0] = fdPointCode(0, 19, 1); }, nullptr, false},
      {"Truncated", nullptr, [](auto& t) { t.pop_back(); t.pop_back(); }, false},
      {"TrailingBytes", nullptr, [](auto& t) { t.resize(t.size() + 4); }, false},
      {"MirrorThresholdDiffers", [](auto& s) { s[0].thr ^= 1; }, nullptr, true},
      {"MirrorStageCountDiffers", [](auto& s) { s.pop_back(); }, nullptr, true},
      {"MirrorCarriesParameters", nullptr, [](auto& t) { t.resize(t.size() + 104); }, true},
  };
  return v;
}
class SparseRefusal : public ::testing::TestWithParam<int> {};
TEST_P(SparseRefusal, IsRefused) {
  const SparseBreak& b = sparseBreaks()[GetParam()];
  std::mt19937 g(2);
  auto st = randomSparse(g, 3, 4);
  auto t0 = buildSparseTable(st, false);
  SparseOwner src;
  src.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t0.data(), (int32_t)t0.size(), 5);
  // The unspoiled table has to load first; otherwise a refusal below would say nothing about the
  // edit.
  ASSERT_NE(src.c, nullptr);
  auto s = b.mirror ? mirrorOf(st) : st;
  if (b.stages) b.stages(s);
  auto t = buildSparseTable(s, b.mirror);
  // Runs after the build, since the edits address fixed byte positions in the finished table.
  if (b.bytes) b.bytes(t);
  EXPECT_EQ(fpov_LoadLUTHidSparseCascade(nullptr, b.mirror ? src.c : nullptr, t.data(), (int32_t)t.size(), 5), nullptr)
      << b.name;
}
INSTANTIATE_TEST_SUITE_P(Tables, SparseRefusal, ::testing::Range(0, 12),
                         [](const auto& i) { return std::string(sparseBreaks()[i.param].name); });

TEST(SparseTable, AllocationFailureGivesNullAndNoLeak) {
  std::mt19937 g(3);
  auto t = buildSparseTable(randomSparse(g, 2, 3), false);
  ExpectLoadUnderFailingAllocations(
      [&](MHandle mem) { return fpov_LoadLUTHidSparseCascade(mem, nullptr, t.data(), (int32_t)t.size(), 5); },
      [](ovLUTHidSparseCascade** c, MHandle mem) { fpov_ReleaseLUTHidSparseCascade(c, mem, 0, nullptr); }, 20);
}

TEST(SparsePrepare, PointOffsetsInTheFourFrames) {
  SparseStage st;
  // A pair word holds its first point in the low 16 bits and its second in the high 16. Here that
  // is a 2 x 2 block at (3, 4) in level 1 and a single pixel at (0, 0).
  SparseWeak w{{fdPointCode(3, 4, 1) | (fdPointCode(0, 0, 0) << 16)}, 0, 1, {}};
  st.weaks.push_back(w);
  auto t = buildSparseTable({st}, false);
  SparseOwner s;
  s.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ScanRig rig(40);
  ASSERT_EQ(ovInitialSparseCascade_32shift(s.c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  // L is the distance from level 0 to level 1 in the shared block.
  const int step = rig.levels[0]->widthStep, L = step * 40;
  const uint32_t* o = nullptr;
  o = s.c->pStages[0].pOffsets[0];
  // The block's corner in the four orientations. With 20 - 2 = 18 as the last place it fits, (x,
  // y) = (3, 4) goes to (4, 15), (14, 3) and (15, 14), that is (y, 18 - x), (18 - y, x) and (18 -
  // x, 18 - y).
  EXPECT_EQ(o[0], (uint32_t)(L + 4 * step + 3));
  EXPECT_EQ(s.c->pStages[0].pOffsets[1][0], (uint32_t)(L + 15 * step + 4));
  EXPECT_EQ(s.c->pStages[0].pOffsets[2][0], (uint32_t)(L + 3 * step + 14));
  EXPECT_EQ(s.c->pStages[0].pOffsets[3][0], (uint32_t)(L + 14 * step + 15));
  // For the single pixel the last place is 19, so the second orientation puts (0, 0) at row 19,
  // column 0.
  EXPECT_EQ(s.c->pStages[0].pOffsets[1][1], (uint32_t)(19 * step + 0));
  // Level images that do not share one block are refused.
  ovImage* apart[4] = {rig.levels[0], rig.levels[2], rig.levels[1], rig.levels[3]};
  // Levels 1 and 2 are swapped, so the images no longer follow each other at the expected
  // distances, and the call returns 2.
  EXPECT_EQ(ovInitialSparseCascade_32shift(s.c, nullptr, rig.sq, rig.sum16, apart), 2);
}

// Orientation o on an image equals orientation 1 on the image turned by o,
// for points of every level.
class SparseRotation : public ::testing::TestWithParam<int> {};
TEST_P(SparseRotation, TurnedImageGivesSameSum) {
  const int level = GetParam();
  std::mt19937 g(10 + level);
  auto st = randomSparse(g, 2, 12, level);
  auto t = buildSparseTable(st, false);
  SparseOwner s;
  s.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ScanRig rigI(20), rigT(20);
  // The offsets are prepared from rigI only, yet serve rigT below as well. That holds because both
  // rigs have the same side and thus the same row step and distance between levels.
  ASSERT_EQ(ovInitialSparseCascade_32shift(s.c, nullptr, rigI.sq, rigI.sum16, rigI.levels), 0);
  for (int trial = 0; trial < 30; ++trial) {
    Plane p = randomPlane(20, 20, g);
    rigI.load(p);
    int32_t inv = std::uniform_int_distribution<int>(0, 60000)(g);
    for (int o = 2; o <= 4; ++o) {
      rigT.load(turned(p, o));
      for (int k = 0; k < 2; ++k) {
        const ovLUTHidSparseStage* stage = &s.c->pStages[k];
        // The stage sum counts orientations from 0, the turning helper and the runners from 1,
        // hence o - 1.
        ASSERT_EQ(fpov_ComputeSparseStageSum_32shift(stage, o - 1, inv, rigI.g()),
                  fpov_ComputeSparseStageSum_32shift(stage, 0, inv, rigT.g()))
            << "level " << level << " orientation " << o;
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Levels, SparseRotation, ::testing::Range(0, 4));

TEST(SparseMirror, MirrorCascadeOnMirroredLevelsGivesSourceSums) {
  std::mt19937 g(20);
  auto st = randomSparse(g, 3, 15);
  auto t = buildSparseTable(st, false), mt = buildSparseTable(mirrorOf(st), true);
  SparseOwner s, m;
  s.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  m.c = fpov_LoadLUTHidSparseCascade(nullptr, s.c, mt.data(), (int32_t)mt.size(), 5);
  ASSERT_NE(m.c, nullptr);
  ScanRig rig(20), rigM(20);
  // Each cascade is prepared on its own rig: the mirror cascade reads the mirrored pixels, while
  // its parameters still come from s.
  ASSERT_EQ(ovInitialSparseCascade_32shift(s.c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  ASSERT_EQ(ovInitialSparseCascade_32shift(m.c, nullptr, rigM.sq, rigM.sum16, rigM.levels), 0);
  for (int trial = 0; trial < 30; ++trial) {
    Plane p = randomPlane(20, 20, g);
    rig.load(p);
    rigM.load(mirrored(p));
    int32_t inv = std::uniform_int_distribution<int>(0, 60000)(g);
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(fpov_ComputeSparseStageSum_32shift(&s.c->pStages[k], 0, inv, rig.g()),
                fpov_ComputeSparseStageSum_32shift(&m.c->pStages[k], 0, inv, rigM.g()));
  }
}

// The stage sum rebuilt from block means.
TEST(SparseStageSum, EqualsBlockMeanFormula) {
  std::mt19937 g(30);
  auto st = randomSparse(g, 1, 40);
  auto t = buildSparseTable(st, false);
  SparseOwner s;
  s.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ScanRig rig(20);
  ASSERT_EQ(ovInitialSparseCascade_32shift(s.c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  Plane p = randomPlane(20, 20, g);
  rig.load(p);
  // Decodes a point: x in bits 0 to 4, y in bits 5 to 9 and the level above them. The mean over
  // 2^lv x 2^lv pixels is rounded down, so four pixels summing to 43 give 10.
  auto mean = [&](uint32_t code) {
    int x = code & 31, y = (code >> 5) & 31, lv = (code >> 10) & 63, n = 1 << lv, sum = 0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) sum += p.at(x + i, y + j);
    return sum >> (2 * lv);
  };
  for (int32_t inv : {0, 777, 20000, 65535}) {
    int64_t expect = 0;
    for (const SparseWeak& w : st[0].weaks) {
      std::vector<uint32_t> pts;
      for (uint32_t pw : w.pairs) { pts.push_back(pw & 0xFFFF); pts.push_back(pw >> 16); }
      int k = (int)w.pairs.size();
      int32_t v = 0;
      // The signs follow the flat list of points, not the pairs: the first k points count positive
      // and the last k negative. With two pairs, both points of the first pair are added and both
      // of the second subtracted.
      for (int i = 0; i < 2 * k; ++i) v += (i < k ? 1 : -1) * mean(pts[i]);
      // The casts bind before the shift, so the value is first cut to 32 bits and then shifted
      // with its sign, as 32-bit arithmetic would do.
      int32_t tq = (int32_t)(uint32_t)((int64_t)w.w0 + (int64_t)inv * v) >> 14;
      // Adding half of 2^21 before the shift rounds to the nearest step: a product of 3 * 2^20, or
      // 1.5 steps, gives index 2. The next line keeps the index inside the 48 lookup entries.
      int32_t idx = (int32_t)(uint32_t)((int64_t)w.w1 * tq + (1 << 20)) >> 21;
      idx = idx < 0 ? 0 : (idx > 47 ? 47 : idx);
      expect += w.lut[idx];
    }
    EXPECT_EQ(fpov_ComputeSparseStageSum_32shift(&s.c->pStages[0], 0, inv, rig.g()), expect) << inv;
  }
}

TEST(SparseInvVar, FormulaFlatAndInconsistentWindows) {
  std::mt19937 g(40);
  auto t = buildSparseTable(randomSparse(g, 1, 2), false);
  SparseOwner s;
  s.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ScanRig rig(60);
  ASSERT_EQ(ovInitialSparseCascade_32shift(s.c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  Plane p = randomPlane(60, 60, g);
  for (int y = 30; y < 50; ++y)
    for (int x = 0; x < 20; ++x) p.at(x, y) = 255;  // a white window at (0, 30)
  rig.load(p);
  ovSetImagesForSparseClassifierCascade(s.c, 1.0);
  // Candidates pack the window as y << 9 | x, so (7, 5) is 2567. The -1 marks a result not yet
  // written, which a preset of 0 would hide, because 0 is the expected value for flat windows.
  FDCandidate c[4] = {{(5 << 9) | 7, -1}, {(30 << 9) | 0, -1}, {(10 << 9) | 40, -1}, {(45 << 9) | 0, -1}};
  fpov_ComputeSparseInvVar_32shift(s.c, 4, c, 4);
  int64_t sum = 0, sq = 0;
  // The deviation covers the inner 18 x 18 pixels, leaving out a border of one pixel: the window
  // at (7, 5) uses columns 8 to 25 and rows 6 to 23.
  for (int y = 6; y < 24; ++y)
    for (int x = 8; x < 26; ++x) { sum += p.at(x, y); sq += p.at(x, y) * p.at(x, y); }
  // 324 times the sum of squares minus the squared sum is the variance times 324 squared, which
  // keeps the calculation in integers.
  int64_t v = 324 * sq - sum * sum;
  EXPECT_EQ(c[0].invStd, (int32_t)(0x10000000 / (v < 0x80000000LL ? fpov_ovSqrt32((int32_t)v)
                                                                   : (int32_t)fpov_ovSqrt64((uint32_t)v, (uint32_t)(v >> 32)))));
  // A single 16-bit difference would wrap 82620 to 17084. Each half is 162 * 255 = 41310, which
  // fits.
  EXPECT_EQ(c[1].invStd, 0);  // 18 x 18 of 255: sum 82620 read exactly from two halves
  EXPECT_EQ(c[3].invStd, 0);  // window beyond the images' rows
  // Squared sums that disagree with the sums give a negative variance: flat.
  uint32_t* q = (uint32_t*)rig.sq->imageData;
  // Clears all 63 rows of the rig (60 + 3) in the squared sums only; the plain sums keep their
  // values, so 324 * 0 minus the squared sum is negative.
  for (int y = 0; y < 63; ++y)
    for (int x = 0; x < 512; ++x) q[y * 512 + x] = 0;
  FDCandidate d = {(10 << 9) | 10, -1};
  fpov_ComputeSparseInvVar_32shift(s.c, 4, &d, 1);
  EXPECT_EQ(d.invStd, 0);
}

// A stage that gives the same sum on every image: with both weights zero the index is always 0,
// and every lookup entry holds the value anyway.
SparseStage constantStage(int16_t value) {
  SparseStage st;
  SparseWeak w{{fdPointCode(0, 0, 0) | (fdPointCode(1, 1, 0) << 16)}, 0, 0, {}};
  for (auto& v : w.lut) v = value;
  st.weaks.push_back(w);
  return st;
}

TEST(SparseRunner, ConfidenceOverStagesRunAndRejections) {
  std::vector<SparseStage> v;
  for (int i = 0; i < 10; ++i) v.push_back(constantStage((int16_t)(1024 * (i + 1) + 5)));
  auto t = buildSparseTable(v, false);
  SparseOwner s;
  s.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ScanRig rig(40);
  ASSERT_EQ(ovInitialSparseCascade_32shift(s.c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  std::mt19937 g(50);
  rig.load(randomPlane(40, 40, g));
  FDCandidate c{(3 << 9) | 4, 1000};
  int32_t conf = -1;
  // Orientation 2, starting at stage 3. The confidence is the average of each stage's sum shifted
  // right by 10: stages 3 to 9 give 4 to 10, together 49, and 49 / 7 = 7.
  EXPECT_EQ(runSparseClassifier_32shift(s.c, &c, 2, &conf, 3), 1);
  int acc = 0;
  for (int i = 3; i < 10; ++i) acc += (1024 * (i + 1) + 5) >> 10;
  EXPECT_EQ(conf, acc / 7);
  // Starting behind the last stage runs none: the window is accepted with confidence 0, and no
  // division by the number of stages run may happen.
  EXPECT_EQ(runSparseClassifier_32shift(s.c, &c, 1, &conf, 10), 1);
  EXPECT_EQ(conf, 0);
  // On a level 40 wide, x = 20 is the last place for a 20-pixel window, so 21 is refused. The line
  // after next refuses orientation 0, as orientations run from 1 to 4.
  FDCandidate outside{(3 << 9) | 21, 1000};
  EXPECT_EQ(runSparseClassifier_32shift(s.c, &outside, 1, &conf, 0), 0);
  EXPECT_EQ(runSparseClassifier_32shift(s.c, &c, 0, &conf, 0), 0);
  // A stage whose sum does not exceed its threshold rejects with -index.
  std::vector<SparseStage> r = v;
  r[0] = constantStage(0);
  auto t2 = buildSparseTable(r, false);
  SparseOwner s2;
  s2.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t2.data(), (int32_t)t2.size(), 5);
  ASSERT_EQ(ovInitialSparseCascade_32shift(s2.c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  // A rejection at stage 0 gives -0, so it returns the same 0 as a refused call; callers cannot
  // tell the two apart by the result.
  EXPECT_EQ(runSparseClassifier_32shift(s2.c, &c, 1, &conf, 0), 0);
  r[0] = v[0];
  r[4] = constantStage(-3);
  auto t3 = buildSparseTable(r, false);
  SparseOwner s3;
  s3.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t3.data(), (int32_t)t3.size(), 5);
  ASSERT_EQ(ovInitialSparseCascade_32shift(s3.c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  EXPECT_EQ(runSparseClassifier_32shift(s3.c, &c, 4, &conf, 0), -4);
  // Lowering the stage count beyond the loaded ones is bounded.
  s3.c->nStages = 50;
  // The run has to end after stage 9, the last one loaded. Starting at 5 passes over stage 4,
  // which would reject.
  EXPECT_EQ(runSparseClassifier_32shift(s3.c, &c, 4, &conf, 5), 1);
}

// The plain path agrees with the scanning path on the same images.
TEST(SparsePlain, AgreesWithScanningPath) {
  std::mt19937 g(60);
  std::vector<SparseStage> st;
  for (int i = 0; i < 6; ++i) {
    SparseStage s = randomSparseStage(g, 10);
    // A low threshold lets some windows through all six stages; the count of passes at the end
    // makes sure that accepted windows were compared too.
    s.thr = -2500;
    st.push_back(s);
  }
  auto t = buildSparseTable(st, false);
  // Two cascades from one table, because preparing a cascade ties it to one of the two paths.
  SparseOwner scan, plain;
  scan.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  plain.c = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ScanRig rig(40);
  rig.load(randomPlane(40, 40, g));
  ASSERT_EQ(ovInitialSparseCascade_32shift(scan.c, nullptr, rig.sq, rig.sum16, rig.levels), 0);
  ASSERT_EQ(fpov_InitialSparseCascade(plain.c, rig.sum16, rig.sq, rig.sum16, rig.levels, rig.levels), 0);
  ovSetImagesForSparseClassifierCascade(scan.c, 1.0);
  ovSetImagesForSparseClassifierCascade(plain.c, 1.0);
  int passes = 0;
  for (int y = 0; y <= 20; y += 4)
    for (int x = 0; x <= 20; x += 3) {
      FDCandidate c{(y << 9) | x, 0};
      // Has to run before the comparisons: the stage sums and two of the runners take the inverse
      // deviation from this candidate, while the runner called with x and y is not given one.
      fpov_ComputeSparseInvVar_32shift(scan.c, 4, &c, 1);
      for (int o = 1; o <= 4; ++o) {
        for (int k = 0; k < 6; ++k)
          ASSERT_EQ(fpov_ComputeSparseStageSum_32shift(&scan.c->pStages[k], o - 1, c.invStd, rig.g(x, y)),
                    fpov_ComputeSparseStageSum(&plain.c->pStages[k], plain.c->pStages[k].pOffsetsB[o - 1], c.invStd,
                                               rig.g(x, y)));
        // Three different start values, so the confidences can agree only if the runners write
        // them, also for rejected windows.
        int32_t c1 = -1, c2 = -2, c3 = -3;
        int32_t r1 = runSparseClassifier_32shift(scan.c, &c, o, &c1, 0);
        int32_t r2 = fpov_ovRunLUTSparseClassifierCascade_32shift(plain.c, x, y, o, &c2);
        // The plain runner packs the row at bit 8, not bit 9: the window at (3, 4) is 1027 here
        // and 2051 for the scanning runner.
        FDCandidate c8{(y << 8) | x, c.invStd};
        int32_t r3 = fpov_runSparseClassifier(plain.c, &c8, o, &c3, 0);
        ASSERT_EQ(r1, r2);
        ASSERT_EQ(r1, r3);
        ASSERT_EQ(c1, c2);
        ASSERT_EQ(c1, c3);
        passes += r1 == 1;
      }
    }
  EXPECT_GT(passes, 0);
  // The scanning runner refuses a cascade prepared for the plain path.
  FDCandidate c{0, 0};
  int32_t conf;
  EXPECT_EQ(runSparseClassifier_32shift(plain.c, &c, 1, &conf, 0), 0);
}

}  // namespace
