// LUT Haar cascades: table layout and refusals, preparation words, stage
// sums rebuilt from pixel sums, the rotation and mirror properties, the
// runner and the square roots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <list>
#include <random>
#include <vector>

#include "fd_test_util.h"
#include "lut_geometry.h"
#include "platform/mmem.h"

namespace {

using namespace fdtest;

// Images a LUT cascade is prepared against: the padded integral of an n x n
// source and small squared-sum and 16-bit images.
struct LutRig {
  // Holds the three images, which have no release of their own, so pointers into them are good
  // only as long as the rig.
  Arena arena{1 << 22};
  ovImage* sum = nullptr;
  ovImage* sq = nullptr;
  ovImage* s16 = nullptr;
  int n;
  explicit LutRig(int side) : n(side) {
    sum = fpov_ovCreatePaddedIntegral(n, n, arena.m);
    sq = fpov_ovCreateImage(n + 1, n + 1, OV_DEPTH_32S, 1, arena.m);
    s16 = fpov_ovCreateImage(512, n + 3, OV_DEPTH_16S, 1, arena.m);
  }
  // Refills the images in place, so a cascade prepared against them sees the new pixels without
  // being prepared again. The plane has to be n x n. A failed ASSERT leaves only this function,
  // not the calling test.
  void load(const Plane& p) {
    ASSERT_EQ(fpov_ovIntegralPadded(p.px.data(), p.w, p.w, p.h, sum), 0);
    ovImage src{OV_IMAGE_TAG, p.w, p.h, 8, 1, p.w, (uint8_t*)p.px.data()};
    // The integral call needs somewhere to put plain sums, but only the squares are kept, since
    // the padded sums were made above.
    std::vector<int32_t> tmp((size_t)(p.w + 1) * (p.h + 1));
    ovImage s{OV_IMAGE_TAG, p.w + 1, p.h + 1, OV_DEPTH_32S, 1, 4 * (p.w + 1), (uint8_t*)tmp.data()};
    ASSERT_EQ(fpov_ovIntegral_smallrect(&src, &s, sq), 0);
  }
  // Entry of the window origin (x, y). Rows are sum->width entries apart, border included, not n +
  // 1.
  const int32_t* base(int x = 0, int y = 0) const {
    return (const int32_t*)sum->imageData + (ptrdiff_t)y * sum->width + x;
  }
};

// Sole owner of a cascade loaded with a null memory handle, released with the same null handle. A
// copy would release it twice. A mirror has to be declared after its source, because owners are
// destroyed in reverse order and the mirror points into the source's tables.
struct CascadeOwner {
  ovLUTHidCascade* c = nullptr;
  ~CascadeOwner() { fpov_ReleaseLUTHidCascade(&c, nullptr, 0, nullptr); }
};

// 16 bytes of table header, 52 per stage, 20 per feature of kind 4 and 16 per other feature, plus
// 96 for each stored LUT of 48 16-bit values. A mirror stores LUTs only for kinds 0 and 4. One
// stage with one feature per kind takes 16 + 52 + 180 + 1056 = 1304 bytes, its mirror 16 + 52 +
// 180 + 192 = 440.
int64_t expectedLutSize(const std::vector<LutStage>& st, bool mirror) {
  int64_t n = 16;
  for (const LutStage& s : st) {
    n += 52;
    for (const LutFeat& f : s.feats) {
      n += f.kind == 4 ? 20 : 16;
      if (!mirror || f.kind == 0 || f.kind == 4) n += 96;
    }
  }
  return n;
}

// Kinds are added in ascending order within a stage, an order that the stage sum test relies on.
std::vector<LutStage> randomLutStages(std::mt19937& g, int stages, int perKind) {
  std::vector<LutStage> v(stages);
  for (auto& s : v) {
    s.thr = std::uniform_int_distribution<int>(-300, 300)(g);
    for (int k = 0; k < 11; ++k)
      for (int i = 0; i < perKind; ++i) s.feats.push_back(randomFeature(k, g));
  }
  return v;
}

TEST(LutTable, BuiltTablesWalkToTheirSize) {
  std::mt19937 g(1);
  auto st = randomLutStages(g, 4, 2);
  auto t = buildLutTable(st, false);
  EXPECT_EQ((int64_t)t.size(), expectedLutSize(st, false));
  CascadeOwner src;
  src.c = fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ASSERT_NE(src.c, nullptr);
  EXPECT_EQ(src.c->nStages, 4);
  // Squares of 37, 31, 26, 22 and 18: index 0 is the largest scale and the last index is the
  // unscaled window.
  const int32_t areas[5] = {1369, 961, 676, 484, 324};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(src.c->pScaleArea[k], areas[k]);
  // The loader keeps 8192 - w0 instead of w0, so references have to apply the same change.
  EXPECT_EQ(src.c->pStages[1].pParams[0].w0, 8192 - st[1].feats[0].w0);
  std::vector<LutStage> ms = st;
  for (auto& s : ms)
    for (auto& f : s.feats) f = mirrorFeature(f);
  auto mt = buildLutTable(ms, true);
  EXPECT_EQ((int64_t)mt.size(), expectedLutSize(ms, true));
  CascadeOwner mir;
  mir.c = fpov_LoadLUTHidCascade(nullptr, src.c, mt.data(), (int32_t)mt.size(), 5);
  ASSERT_NE(mir.c, nullptr);
  // The mirror borrows the shared LUT block of its source instead of holding its own.
  EXPECT_EQ(mir.c->pStages[2].pLutShared, src.c->pStages[2].pLutShared);
  // One byte more or less is refused; so is a mirror loaded without source.
  auto longer = t;
  longer.push_back(0);
  EXPECT_EQ(fpov_LoadLUTHidCascade(nullptr, nullptr, longer.data(), (int32_t)longer.size(), 5), nullptr);
  EXPECT_EQ(fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (int32_t)t.size() - 1, 5), nullptr);
  EXPECT_EQ(fpov_LoadLUTHidCascade(nullptr, nullptr, mt.data(), (int32_t)mt.size(), 5), nullptr);
  CascadeOwner one;
  // With a single scale, index 0 is the unscaled window, hence 324 and not 1369.
  one.c = fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 1);
  ASSERT_NE(one.c, nullptr);
  EXPECT_EQ(one.c->pScaleArea[0], 324);
}

// Broken tables: each case edits the records of a valid two-stage table,
// or the bytes of the built table.
using StageEdit = std::function<void(std::vector<LutStage>&)>;
using ByteEdit = std::function<void(std::vector<uint8_t>&)>;
// The stage edit runs before the table is built and the byte edit after it; an empty function is
// skipped. With mirror set, the table is mirrored and loaded against the source cascade.
struct Breakage {
  const char* name;
  StageEdit stages;
  ByteEdit bytes;
  bool mirror;
};

// Writes a little-endian word at a byte offset.
void set32(std::vector<uint8_t>& t, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) t[off + i] = (uint8_t)(v >> (8 * i));
}

// Offsets 4 and 8 lie in the table header, 16 and 20 in the first stage. NegativeKindCount keeps
// the total consistent: with one kind at -1 and ten at 1 the sum is 9, so the sign itself has to
// be caught. The list has 14 entries, which must match the range of the suite below.
const std::vector<Breakage>& lutBreakages() {
  static const std::vector<Breakage> v = {
      {"ZeroStages", nullptr, [](auto& t) { set32(t, 4, 0); }, false},
      {"HugeStageCount", nullptr, [](auto& t) { set32(t, 4, 0x7FFFFFFF); }, false},
      {"WindowNot20", nullptr, [](auto& t) { set32(t, 8, 19); }, false},
      {"KindsDoNotSumToWeak", nullptr, [](auto& t) { set32(t, 16, 1000); }, false},
      {"NegativeKindCount", nullptr, [](auto& t) { set32(t, 20, 0xFFFFFFFF); set32(t, 16, 9); }, false},
      {"RectangleLeavesWindow", [](auto& s) { s[0].feats[0].a = P({15, 0, 8, 3}); s[0].feats[0].b = P({15, 0, 4, 3}); }, nullptr, false},
      {"KindZeroWrongShape", [](auto& s) { s[0].feats[0].a = P({0, 0, 4, 2}); s[0].feats[0].b = P({0, 0, 3, 2}); }, nullptr, false},
      {"KindFiveUnequalSizes", [](auto& s) { for (auto& f : s[0].feats) if (f.kind == 5) { f.a = P({0, 0, 2, 2}); f.b = P({0, 5, 3, 2}); } }, nullptr, false},
      {"KindSixEqualWidths", [](auto& s) { for (auto& f : s[0].feats) if (f.kind == 6) { f.a = P({0, 0, 2, 2}); f.b = P({2, 2, 2, 2}); } }, nullptr, false},
      {"KindNineNotAQuarter", [](auto& s) { for (auto& f : s[0].feats) if (f.kind == 9) { f.a = P({0, 0, 8, 2}); f.b = P({1, 0, 2, 2}); } }, nullptr, false},
      {"TruncatedInStageHeader", nullptr, [](auto& t) { t.resize(16 + 30); }, false},
      {"MirrorThresholdDiffers", [](auto& s) { s[1].thr += 1; }, nullptr, true},
      {"MirrorKindCountsDiffer", [](auto& s) { s[0].feats.pop_back(); }, nullptr, true},
      {"MirrorWithSharedBlock", nullptr, [](auto& t) { t.resize(t.size() + 96); }, true},
  };
  return v;
}

class LutRefusal : public ::testing::TestWithParam<int> {};
TEST_P(LutRefusal, IsRefused) {
  const Breakage& b = lutBreakages()[GetParam()];
  std::mt19937 g(3);
  auto st = randomLutStages(g, 2, 1);
  CascadeOwner src;
  auto t0 = buildLutTable(st, false);
  src.c = fpov_LoadLUTHidCascade(nullptr, nullptr, t0.data(), (int32_t)t0.size(), 5);
  ASSERT_NE(src.c, nullptr);
  // Edits go to a copy, so the source cascade stays valid and matches the mirror before it is
  // edited.
  std::vector<LutStage> s = st;
  if (b.mirror)
    for (auto& ss : s)
      for (auto& f : ss.feats) f = mirrorFeature(f);
  // The unedited mirror is accepted, so the edit is what is refused.
  if (b.mirror) {
    auto ok = buildLutTable(s, true);
    CascadeOwner m;
    m.c = fpov_LoadLUTHidCascade(nullptr, src.c, ok.data(), (int32_t)ok.size(), 5);
    ASSERT_NE(m.c, nullptr);
  }
  if (b.stages) b.stages(s);
  auto t = buildLutTable(s, b.mirror);
  if (b.bytes) b.bytes(t);
  EXPECT_EQ(fpov_LoadLUTHidCascade(nullptr, b.mirror ? src.c : nullptr, t.data(), (int32_t)t.size(), 5), nullptr)
      << b.name;
}
// The names become test name suffixes, so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Tables, LutRefusal, ::testing::Range(0, 14),
                         [](const auto& i) { return std::string(lutBreakages()[i.param].name); });

TEST(LutTable, LoaderNullAndScaleArguments) {
  std::mt19937 g(4);
  auto t = buildLutTable(randomLutStages(g, 1, 1), false);
  EXPECT_EQ(fpov_LoadLUTHidCascade(nullptr, nullptr, nullptr, 100, 5), nullptr);
  // Both 0 and 17 scales are refused, with a table that is otherwise valid.
  EXPECT_EQ(fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 0), nullptr);
  EXPECT_EQ(fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 17), nullptr);
  EXPECT_EQ(fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), -1, 5), nullptr);
}

TEST(LutTable, AllocationFailureAtEveryStepLeavesNothing) {
  std::mt19937 g(5);
  auto t = buildLutTable(randomLutStages(g, 3, 1), false);
  // Loading and release use the same memory handle, the one handed in by the helper.
  ExpectLoadUnderFailingAllocations(
      [&](MHandle mem) { return fpov_LoadLUTHidCascade(mem, nullptr, t.data(), (int32_t)t.size(), 5); },
      [](ovLUTHidCascade** c, MHandle mem) { fpov_ReleaseLUTHidCascade(c, mem, 0, nullptr); }, 40);
}

// ---- Preparation words ----------------------------------------------------

ovLUTHidCascade* oneFeature(const LutFeat& f, LutRig& rig, int stride51 = 0) {
  // Builds, loads and prepares a cascade of one stage with one feature. The caller owns the
  // result, which is null if the table is refused.
  LutStage s;
  s.feats.push_back(f);
  // Tables outlive their cascades: kept for the whole test run.
  static std::list<std::vector<uint8_t>> tables;
  // A list does not move its elements when it grows, so tables of earlier cascades stay where they
  // are.
  tables.push_back(buildLutTable({s}, false));
  auto* t = &tables.back();
  ovLUTHidCascade* c = fpov_LoadLUTHidCascade(nullptr, nullptr, t->data(), (int32_t)t->size(), 5);
  if (!c) return nullptr;
  if (stride51) {
    // A plain 51 x 51 integral header for the words of the worked examples.
    static std::vector<int32_t> plain(51 * 51);
    // Rows here are 51 entries apart with no border, which keeps the expected words easy to work
    // out. The buffer is static because the cascade goes on pointing at it.
    ovImage im{OV_IMAGE_TAG, 51, 51, OV_DEPTH_32S, 1, 204, (uint8_t*)plain.data()};
    // EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(fpov_ovInitialCascade(c, &im, rig.sq, rig.s16), 0);
  } else {
    EXPECT_EQ(fpov_ovInitialCascade(c, rig.sum, rig.sq, rig.s16), 0);
  }
  return c;
}

// Weight w0 and the LUT stay zero; these cases look only at positions, not at sums.
LutFeat feat(int kind, R a, R b) {
  LutFeat f{};
  f.kind = kind;
  f.a = P(a);
  f.b = P(b);
  f.w1 = 1 << 14;
  return f;
}

TEST(LutPrepare, KindZeroWordsAtScaleOneAndLargest) {
  LutRig rig(50);
  CascadeOwner o;
  o.c = oneFeature(feat(0, {8, 5, 2, 7}, {8, 5, 1, 7}), rig, 51);
  ASSERT_NE(o.c, nullptr);
  const ovLUTHidStage& st = o.c->pStages[0];
  // Indices are orientation, scale and feature. Scale 4 is unscaled, so the words are the plain
  // position 5 * 51 + 8 = 263, the half width 1, and seven rows as 357 entries.
  const int32_t* w = st.ppOffsets[0][4];
  EXPECT_EQ(w[0], 5 * 51 + 8);
  EXPECT_EQ(w[1], 1);
  EXPECT_EQ(w[2], 7 * 51);
  // The packed form holds unscaled window coordinates in five-bit fields, so it does not depend on
  // the row length.
  EXPECT_EQ(st.ppShortOffsets[0][0][0], 8u | 5u << 10 | 1u << 20 | 7u << 25);
  // At the largest scale, 2.0736, x = 8 becomes 17 and y = 5 becomes 10, giving 10 * 51 + 17 =
  // 527. The half turn in the window of 41 gives (41 - 10) * 51 + (41 - 17) = 1605.
  EXPECT_EQ(st.ppOffsets[0][0][0], 527);
  EXPECT_EQ(st.ppOffsets[1][0][0], 1249);
  EXPECT_EQ(st.ppOffsets[2][0][0], 883);
  EXPECT_EQ(st.ppOffsets[3][0][0], 1605);
}

TEST(LutPrepare, UnclampedAndClampedAnchors) {
  LutRig rig(50);
  CascadeOwner k1;
  k1.c = oneFeature(feat(1, {0, 0, 1, 6}, {0, 0, 1, 3}), rig, 51);
  ASSERT_NE(k1.c, nullptr);
  // The anchor lies one row above the window and is kept, which is why the integral needs a border
  // in front of its first entry.
  EXPECT_EQ(k1.c->pStages[0].ppOffsets[0][2][0], -51);
  CascadeOwner k0;
  k0.c = oneFeature(feat(0, {0, 18, 6, 2}, {0, 18, 3, 2}), rig, 51);
  ASSERT_NE(k0.c, nullptr);
  // Upright, this feature is anchored in column -1 of row 26, as the next line expects; the
  // quarter turn is held at entry 0 instead.
  EXPECT_EQ(k0.c->pStages[0].ppOffsets[2][2][0], 0);
  EXPECT_EQ(k0.c->pStages[0].ppOffsets[0][2][0], 26 * 51 - 1);
}

TEST(LutPrepare, KindFivePackedWords) {
  LutRig rig(50);
  CascadeOwner o;
  o.c = oneFeature(feat(5, {11, 4, 3, 5}, {14, 9, 3, 5}), rig);
  ASSERT_NE(o.c, nullptr);
  EXPECT_EQ(o.c->pStages[0].ppShortOffsets[0][0][0], 11u | 14u << 5 | 4u << 10 | 9u << 15 | 3u << 20 | 5u << 25);
  // For the quarter turn x becomes the old y, and y becomes 20 - x - width: 20 - 11 - 3 = 6 and 20
  // - 14 - 3 = 3. Width and height change places.
  EXPECT_EQ(o.c->pStages[0].ppShortOffsets[1][0][0], 4u | 9u << 5 | 6u << 10 | 3u << 15 | 5u << 20 | 3u << 25);
}

// ---- Stage sums -----------------------------------------------------------

// The stage sum rebuilt from pixel sums: every kind, every scale, upright.
class LutStageSum : public ::testing::TestWithParam<int> {};
TEST_P(LutStageSum, UprightEqualsPixelFormula) {
  const int k = GetParam();
  const ScaleInfo sc = scalesOf(5)[k];
  std::mt19937 g(100 + k);
  auto stages = randomLutStages(g, 1, 4);
  auto t = buildLutTable(stages, false);
  CascadeOwner o;
  o.c = fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
  ASSERT_NE(o.c, nullptr);
  // The image is exactly one window, so only the origin is evaluated.
  LutRig rig(sc.Ws);
  // Prepared once, before pixels are loaded: the offsets depend on the geometry, and each trial
  // only refills the same buffers.
  ASSERT_EQ(fpov_ovInitialCascade(o.c, rig.sum, rig.sq, rig.s16), 0);
  const ovLUTHidStage& st = o.c->pStages[0];
  int worst = 0;
  for (int trial = 0; trial < 20; ++trial) {
    Plane p = randomPlane(sc.Ws, sc.Ws, g);
    rig.load(p);
    int32_t invStd = std::uniform_int_distribution<int>(0, 40000)(g);
    int64_t expect = 0;
    // LUTs are consumed kind 0 and 4 from the own block, the rest shared,
    // each in feature order: the features are already sorted by kind.
    for (const LutFeat& f : stages[0].feats) {
      int32_t v = featureValue(p, f, sc.s, 0, 0);
      // The reference has to use 8192 - w0 as the loader does, or it would pick a different bin.
      expect += f.lut[weakBinRef(invStd, v, 8192 - f.w0, f.w1)];
    }
    // The first index, 0, is the upright orientation and k is the scale.
    int32_t got = ovComputeStageSum(&st, st.ppOffsets[0][k], invStd, rig.base());
    worst = std::max(worst, std::abs((int)(got - expect)));
  }
  EXPECT_EQ(worst, 0) << "scale " << k;
}
INSTANTIATE_TEST_SUITE_P(Scales, LutStageSum, ::testing::Range(0, 5));

// Orientation o on an image equals orientation 1 on the image turned by o.
class LutRotation : public ::testing::TestWithParam<std::tuple<int, int>> {};
TEST_P(LutRotation, TurnedImageGivesSameSum) {
  const int kind = std::get<0>(GetParam());
  const int k = std::get<1>(GetParam());
  const ScaleInfo sc = scalesOf(5)[k];
  std::mt19937 g(kind * 31 + k);
  LutRig rigI(sc.Ws), rigT(sc.Ws);
  int compared = 0, clampSkipped = 0;
  for (int trial = 0; trial < 40; ++trial) {
    LutFeat f = randomFeature(kind, g);
    LutStage s;
    s.feats.push_back(f);
    auto t = buildLutTable({s}, false);
    CascadeOwner o;
    o.c = fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (int32_t)t.size(), 5);
    ASSERT_NE(o.c, nullptr);
    ASSERT_EQ(fpov_ovInitialCascade(o.c, rigI.sum, rigI.sq, rigI.s16), 0);
    // Quarter turns clamp anchors of rectangles that leave the window; those
    // measure a shifted feature and are left out here.
    bool inside = cellsInside(featureCells(f, sc.s), sc.Ws);
    Plane p = randomPlane(sc.Ws, sc.Ws, g);
    rigI.load(p);
    const ovLUTHidStage& st = o.c->pStages[0];
    int32_t invStd = std::uniform_int_distribution<int>(1000, 40000)(g);
    for (int orient = 2; orient <= 4; ++orient) {
      // The half turn is compared even for features that leave the window; only the two quarter
      // turns are skipped.
      if (!inside && orient != 4) {
        ++clampSkipped;
        continue;
      }
      rigT.load(turned(p, orient));
      // Orientations are numbered from 1 but their offsets from 0, hence orient - 1. The other
      // side reads the turned image upright, so both calls should visit the same pixels.
      int32_t a = ovComputeStageSumO(&st, orient, st.ppOffsets[orient - 1][k], invStd, rigI.base());
      int32_t b = ovComputeStageSumO(&st, 1, st.ppOffsets[0][k], invStd, rigT.base());
      ASSERT_EQ(a, b) << "kind " << kind << " scale " << k << " orientation " << orient;
      ++compared;
    }
  }
  // The half turn alone gives 40 comparisons, so more than 40 means that at least one trial also
  // compared the quarter turns.
  EXPECT_GT(compared, 40);
  (void)clampSkipped;
}
INSTANTIATE_TEST_SUITE_P(KindsScales, LutRotation,
                         ::testing::Combine(::testing::Range(0, 11), ::testing::Range(0, 5)));

// A mirror cascade on the mirrored window: same bins for the moved kinds,
// reversed bins (up to ties at bin edges) for kinds 0 and 4.
TEST(LutMirror, MirroredWindowAgreesUpToTies) {
  std::mt19937 g(77);
  LutRig rig(20), rigM(20);
  int ties = 0, total = 0;
  for (int kind = 0; kind < 11; ++kind) {
    for (int trial = 0; trial < 30; ++trial) {
      LutFeat f = randomFeature(kind, g);
      for (int i = 0; i < 48; ++i) f.lut[i] = (int16_t)(i * 10);  // the sum reveals the bin
      LutStage s;
      s.feats.push_back(f);
      LutStage m;
      // Mirrored after the LUT is filled, so that kinds 0 and 4 carry the reversed values.
      m.feats.push_back(mirrorFeature(f));
      auto ts = buildLutTable({s}, false), tm = buildLutTable({m}, true);
      CascadeOwner cs, cm;
      cs.c = fpov_LoadLUTHidCascade(nullptr, nullptr, ts.data(), (int32_t)ts.size(), 5);
      ASSERT_NE(cs.c, nullptr);
      // The source goes in as well because the mirror table has no LUTs for the other nine kinds.
      cm.c = fpov_LoadLUTHidCascade(nullptr, cs.c, tm.data(), (int32_t)tm.size(), 5);
      ASSERT_NE(cm.c, nullptr);
      ASSERT_EQ(fpov_ovInitialCascade(cs.c, rig.sum, rig.sq, rig.s16), 0);
      ASSERT_EQ(fpov_ovInitialCascade(cm.c, rigM.sum, rigM.sq, rigM.s16), 0);
      Plane p = randomPlane(20, 20, g);
      rig.load(p);
      rigM.load(mirrored(p));
      int32_t invStd = std::uniform_int_distribution<int>(1000, 40000)(g);
      const ovLUTHidStage &a = cs.c->pStages[0], &b = cm.c->pStages[0];
      // Each LUT entry is ten times its index, so dividing the sum of this single feature by ten
      // gives the bin back.
      int binS = ovComputeStageSum(&a, a.ppOffsets[0][4], invStd, rig.base()) / 10;
      int binM = ovComputeStageSum(&b, b.ppOffsets[0][4], invStd, rigM.base()) / 10;
      ++total;
      if (kind == 0 || kind == 4) {
        // The mirror's LUT is reversed, so the value read is the source's
        // when its bin is the reversed one.
        int want = binS;
        // Mirroring swaps the halves of the feature, so a value exactly on a bin edge can land one
        // bin away, but no further.
        ASSERT_LE(std::abs(binM - want), 1) << "kind " << kind;
        if (binM != want) ++ties;
      } else {
        ASSERT_EQ(binM, binS) << "kind " << kind;
      }
    }
  }
  // There are 330 pairs, so at most 32 may be off by a bin; only the 60 pairs of kinds 0 and 4 can
  // be.
  EXPECT_LT(ties * 10, total);
}

// ---- Runner ---------------------------------------------------------------

struct RunnerRig {
  // Members are destroyed in reverse order: the cascade goes first, then its table, then the
  // images it was prepared against.
  LutRig rig{50};
  std::vector<uint8_t> table;
  CascadeOwner o;
  explicit RunnerRig(std::vector<LutStage> st) {
    table = buildLutTable(st, false);
    o.c = fpov_LoadLUTHidCascade(nullptr, nullptr, table.data(), (int32_t)table.size(), 5);
    EXPECT_EQ(fpov_ovInitialCascade(o.c, rig.sum, rig.sq, rig.s16), 0);
  }
};

// All 48 LUT entries of a feature are equal, so a stage sum does not depend on the pixels: stage i
// gives lutValue + 1024 * i against a threshold of 0. A failAt of -1 matches no stage, so every
// stage passes.
std::vector<LutStage> constantStages(int n, int lutValue, int failAt, int16_t failValue) {
  std::vector<LutStage> v(n);
  std::mt19937 g(9);
  for (int i = 0; i < n; ++i) {
    LutFeat f = randomFeature(i % 11, g);
    for (auto& x : f.lut) x = (int16_t)(i == failAt ? failValue : lutValue + 1024 * i);
    v[i].thr = 0;
    v[i].feats.push_back(f);
  }
  for (auto& s : v) std::stable_sort(s.feats.begin(), s.feats.end(), [](auto& a, auto& b) { return a.kind < b.kind; });
  return v;
}

TEST(LutRunner, FlatWindowRejectedWithZeroConfidence) {
  RunnerRig r(constantStages(3, 2048, -1, 0));
  Plane p{50, 50, std::vector<uint8_t>(2500, 128)};
  r.rig.load(p);
  ovSetImagesForHaarClassifierCascade(r.o.c, 1.0);
  int32_t conf = 99;
  // Every stage would pass here, so the rejection comes from the flat window. The confidence is
  // set to 0, which tells this apart from a failure in stage 0, where it is left alone.
  EXPECT_EQ(ovRunLUTHaarClassifierCascade(r.o.c, 5, 5, 1, 4, &conf), 0);
  EXPECT_EQ(conf, 0);
}

TEST(LutRunner, RejectionIndexAndMeanMargin) {
  std::mt19937 g(10);
  Plane p = randomPlane(50, 50, g);
  {
    RunnerRig r(constantStages(5, 2048, 3, -5));
    r.rig.load(p);
    ovSetImagesForHaarClassifierCascade(r.o.c, 1.44);
    int32_t conf = 99;
    // The result is minus the index of the failing stage. The factor 1.44 set above goes with
    // scale index 2.
    EXPECT_EQ(ovRunLUTHaarClassifierCascade(r.o.c, 3, 4, 2, 2, &conf), -3);
    EXPECT_EQ(conf, 99);
  }
  {
    RunnerRig r(constantStages(5, 2048, 0, -5));
    r.rig.load(p);
    ovSetImagesForHaarClassifierCascade(r.o.c, 1.0);
    int32_t conf = 99;
    // Failing in stage 0 also returns 0, but leaves the confidence at 99.
    EXPECT_EQ(ovRunLUTHaarClassifierCascade(r.o.c, 3, 4, 1, 4, &conf), 0);
    EXPECT_EQ(conf, 99);
  }
  {
    RunnerRig r(constantStages(14, 2048, -1, 0));
    r.rig.load(p);
    ovSetImagesForHaarClassifierCascade(r.o.c, 2.0736);
    int32_t conf = 0;
    // At the largest scale the window is 41 wide, so 9 + 41 = 50 is the last position that fits
    // the image.
    EXPECT_EQ(ovRunLUTHaarClassifierCascade(r.o.c, 9, 9, 3, 0, &conf), 1);
    int64_t s = 0;
    // Each stage adds its margin over the threshold divided by 1024, here 2 + i. The total of 119
    // over 14 stages is cut to 8.
    for (int i = 0; i < 14; ++i) s += (2048 + 1024 * i) >> 10;
    EXPECT_EQ(conf, s / 14);
    // Windows that leave the integral, a wrong scale index or orientation.
    EXPECT_EQ(ovRunLUTHaarClassifierCascade(r.o.c, 10, 9, 3, 0, &conf), 0);
    // Index 1 does not go with the factor 2.0736 that the cascade was set to.
    EXPECT_EQ(ovRunLUTHaarClassifierCascade(r.o.c, 9, 9, 3, 1, &conf), 0);
    EXPECT_EQ(ovRunLUTHaarClassifierCascade(r.o.c, 9, 9, 5, 0, &conf), 0);
    EXPECT_EQ(ovRunLUTHaarClassifierCascade(r.o.c, -1, 9, 1, 0, &conf), 0);
  }
}

TEST(LutRunner, VarianceWindowAtScaleOne) {
  RunnerRig r(constantStages(1, 2048, -1, 0));
  ovSetImagesForHaarClassifierCascade(r.o.c, 1.0);
  const int32_t* d = (const int32_t*)r.o.c->matSum.data;
  // The variance is taken one pixel inside the window, from entry 1 to entry 19, which is the 18 x
  // 18 = 324 area checked below.
  EXPECT_EQ((const int32_t*)r.o.c->pSumCorner[0], d + 1 * r.o.c->matSum.cols + 1);
  EXPECT_EQ((const int32_t*)r.o.c->pSumCorner[3], d + 19 * r.o.c->matSum.cols + 19);
  EXPECT_EQ(r.o.c->pScaleArea[4], 324);
}

struct SqrtCase {
  int32_t x, r;
};
class Sqrt32 : public ::testing::TestWithParam<SqrtCase> {};
TEST_P(Sqrt32, TableRoot) { EXPECT_EQ(fpov_ovSqrt32(GetParam().x), GetParam().r); }
// Roots are cut, not rounded: 255 gives 15 and 65535 gives 255. Negative input gives -1.
INSTANTIATE_TEST_SUITE_P(Cases, Sqrt32,
                         ::testing::Values(SqrtCase{0, 0}, SqrtCase{255, 15}, SqrtCase{256, 16}, SqrtCase{65535, 255},
                                           SqrtCase{65536, 256}, SqrtCase{-5, -1}));

TEST(Sqrt, TableBelow256IsExactAndAboveKeepsEightBits) {
  for (int32_t x = 0; x < 256; ++x) ASSERT_EQ(fpov_ovSqrt32(x), (int32_t)std::sqrt((double)x));
  // Roughly triples x each time to cover all magnitudes. The 64-bit counter can pass the 32-bit
  // limit and end the loop instead of overflowing.
  for (int64_t x = 256; x < 0x7FFFFFFF; x = x * 3 + 7) {
    double r = std::sqrt((double)x);
    int32_t got = fpov_ovSqrt32((int32_t)x);
    ASSERT_LE(got, r + 1e-9);
    // Above the table the root may be too small by up to a sixteenth plus one, but is never too
    // large.
    ASSERT_GE(got, r * (1 - 1.0 / 16) - 1);
  }
  // The low word comes first, so this is 2^32 with root 65536; the next line is one less and gives
  // 65535.
  EXPECT_EQ(fpov_ovSqrt64(0, 1), 65536u);
  EXPECT_EQ(fpov_ovSqrt64(0xFFFFFFFFu, 0), 65535u);
  std::mt19937_64 g(1);
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 19 bits varies the magnitude of the values.
    uint64_t x = g() >> (g() % 20);
    uint64_t r = fpov_ovSqrt64((uint32_t)x, (uint32_t)(x >> 32));
    // The two checks together pin r to the exact root rounded down, unlike the looser bound for 32
    // bits.
    ASSERT_LE(r * r, x);
    ASSERT_GT((r + 1) * (r + 1), x);
  }
}

}  // namespace
