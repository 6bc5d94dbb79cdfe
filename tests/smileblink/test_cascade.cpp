// Cascade tables, loader, binding, feature words and the four runners of
// the smile and blink library, on small tables built here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "haar_table_builder.h"
#include "ossbd_cascade.h"
#include "ossbd_containers.h"
#include "ossbd_integral.h"
#include "test_support.h"

using namespace ossbd;
using namespace ssbd_test;

namespace {

// Checks the table validator, the loader, the packing of feature words and the four cascade
// runners against hand-computed numbers and the brute-force reference. The fixture's usual order
// is Load, which keeps a copy of the table, loads it and binds it to two integral images, then
// SetCrop, which fills those images from pixels; only then can a runner give a meaningful answer.
// Load also records whether the entries are halved, which selects the integral kernel in SetCrop
// and the arithmetic in Ref. Smile results are compared on full entries, those of Blink, Frontal
// and Rear on halved ones.
std::array<int32_t, 48> Lut(int32_t v) {
  std::array<int32_t, 48> l;
  l.fill(v);
  return l;
}

// Each entry equals its index, so with a single classifier the stage sum is the bin that was hit
// and the confidence reveals it.
std::array<int32_t, 48> LutOfBins() {
  std::array<int32_t, 48> l;
  for (int i = 0; i < 48; ++i) l[i] = i;
  return l;
}

// A weak classifier whose two rectangles coincide: f = 0, t = a0 >> 14.
Weak NullFeature(int32_t a0, int32_t a1, const std::array<int32_t, 48>& lut) {
  // With f = 0 the inverse deviation drops out, so the bin depends on a0 and a1 alone, whatever
  // the crop.
  return Weak{6, a0, a1, lut, {2, 2, 3, 3, 2, 2, 3, 3}};
}

// Owns the cascade and both images through mem_ and releases them in TearDown. A test that loads
// several times must free them itself between loads, because Load overwrites the pointers.
class SsbdCascade : public ManagedMemory {
 protected:
  static constexpr int kCropW = 48, kCropH = 38;

  void TearDown() override {
    // The call gets the address of this copy, so cascade_ itself is not cleared by it. The
    // releases use mem_ and therefore come before the base TearDown.
    void* p = cascade_;
    OSSBD_qovFree(&p, mem_);
    OSSBD_qovReleaseImage(&sum_, mem_);
    OSSBD_qovReleaseImage(&sq_, mem_);
    ManagedMemory::TearDown();
  }

  // Loads the table, binds it to fresh integral images of the crop and packs.
  // The cascade reads the table in place: the fixture keeps its copy alive.
  void Load(const Table& t, bool halved, int scales = 5) {
    // The loaded stages point into table_, so the copy has to be made before loading; the argument
    // may then be a temporary.
    table_ = t;
    cascade_ = OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(table_.data(), table_.bytes(), scales, mem_);
    ASSERT_NE(cascade_, nullptr);
    sum_ = OSSBD_qovCreateImage(64, kCropH + 3, OSSBD_DEPTH_16S, 1, mem_);
    sq_ = OSSBD_qovCreateImage(kCropW + 1, kCropH + 1, OSSBD_DEPTH_32S, 1, mem_);
    ASSERT_NE(sum_, nullptr);
    ASSERT_NE(sq_, nullptr);
    // Copies the image headers, not the pixels, so what SetCrop later writes into the buffers
    // reaches the cascade. Both headers must be in place before the two calls below, after which
    // the corner addresses point into these images.
    cascade_->sum16 = *sum_;
    cascade_->sqsum = *sq_;
    OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(cascade_);
    OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(cascade_);
    halved_ = halved;
  }

  // Needs a completed Load, since the images and halved_ come from it. crop_ keeps the pixels for
  // Ref.
  void SetCrop(const std::vector<uint8_t>& crop) {
    crop_ = crop;
    auto kernel = halved_ ? OSSBD_IntegralImage_8u16u_32s_C1R_Compress : OSSBD_IntegralImage_8u16u_32s_C1R;
    kernel(crop_.data(), kCropW, reinterpret_cast<MUInt16*>(sum_->imageData), sum_->widthStep,
           reinterpret_cast<MUInt32*>(sq_->imageData), sq_->widthStep, kCropW, kCropH);
  }

  std::vector<uint8_t> RandomCrop(uint32_t seed) {
    Rng rng(seed);
    std::vector<uint8_t> c(kCropW * kCropH);
    for (auto& v : c) v = static_cast<uint8_t>(rng.Next() >> 24);
    return c;
  }

  Reference Ref() const { return Reference{&crop_, kCropW, halved_}; }

  Table table_;
  ovHidScaledHaarCascade* cascade_ = nullptr;
  ovImage* sum_ = nullptr;
  ovImage* sq_ = nullptr;
  std::vector<uint8_t> crop_;
  bool halved_ = false;
};

/* ---- Format, loader, binding, packing --------------------------------- */

struct SizeRow {
  const char* name;
  int w, h;
  std::vector<int> perStage;
  // Expected length, 20 + 60 per stage + 208 per weak classifier: smile26 has 10 stages and 475
  // classifiers, so 20 + 600 + 98800 = 99420.
  uint32_t bytes;
  int weak;
};

TEST(SsbdCascadeFormat, RecordLengthsAddUpToTheListedSizes) {
  const SizeRow rows[] = {
      {"smile26", 20, 14, {10, 20, 25, 30, 40, 50, 60, 70, 80, 90}, 99420, 475},
      {"smile27", 20, 14, {10, 20, 25, 30, 40, 50, 60, 70, 55}, 75440, 360},
      {"smile28", 20, 14, {10, 20, 25, 30, 40, 50, 60, 64}, 62692, 299},
      {"smile30", 20, 14, {10, 20, 25, 30, 40, 50, 60, 60}, 61860, 295},
      {"kid", 20, 14, {8, 14, 17, 20, 26, 31, 33, 17}, 35028, 166},
      {"state", 20, 14, {67}, 14016, 67},
      {"yaw", 20, 14, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100}, 124084, 593},
      {"open", 19, 12, {10, 20, 25, 30, 35, 40, 50, 60, 70, 24}, 76332, 364},
      {"close", 24, 17, {3, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 115704, 553}};
  for (const SizeRow& r : rows) {
    Rng rng(11);
    std::vector<Stage> stages;
    int weak = 0;
    for (int n : r.perStage) {
      stages.push_back(RandomStage(rng, n, r.w, r.h, 0, 1000));
      weak += n;
    }
    const Table t = BuildTable(r.w, r.h, stages);
    EXPECT_EQ(t.bytes(), r.bytes) << r.name;
    EXPECT_EQ(weak, r.weak) << r.name;
    EXPECT_EQ(OSSBD_ovCheckHaarCascadeTable(t.data(), t.bytes()), OSSBD_TABLE_OK) << r.name;
  }
}

// Loads into a local pointer and frees it at the end, so the fixture's own cascade_ stays null.
// The record starts at byte 20 and its 60 leading bytes put the parameters at 80, the lookups at
// 80 + 536 = 616 and the rectangles at 80 + 13400 = 13480.
TEST_F(SsbdCascade, OneStageTableLayout) {
  Rng rng(1);
  const Table t = BuildTable(20, 14, {RandomStage(rng, 67, 20, 14, 100)});
  ovHidScaledHaarCascade* c = OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(t.data(), t.bytes(), 5, mem_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nStages, 1);
  EXPECT_EQ(c->nWeak, 67);
  EXPECT_EQ(c->nScales, 5);
  EXPECT_EQ(c->nWindowWidth, 20);
  EXPECT_EQ(c->nWindowHeight, 14);
  const uint8_t* block = reinterpret_cast<const uint8_t*>(c);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(c->pStages), block + sizeof(ovHidScaledHaarCascade));
  // Header, stages and feature words follow one another in a single block, so freeing c releases
  // them together.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(c->pStages[0].pFeatures), reinterpret_cast<const uint8_t*>(c->pStages + 1));
  EXPECT_EQ(c->pStages[0].nCount, 67);
  EXPECT_EQ(c->pStages[0].nThreshold, 100);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(c->pStages[0].pParams), reinterpret_cast<const uint8_t*>(t.data()) + 80);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(c->pStages[0].pLuts), reinterpret_cast<const uint8_t*>(t.data()) + 80 + 8 * 67);
  EXPECT_EQ(c->pStages[0].pRects, reinterpret_cast<const uint8_t*>(t.data()) + 80 + 200 * 67);
  EXPECT_EQ(c->sum16.imageData, nullptr);  // cleared block
  for (int i = 0; i < 67; ++i) EXPECT_EQ(c->pStages[0].pFeatures[i], 0u);
  void* p = c;
  OSSBD_qovFree(&p, mem_);
}

// Thresholds 1, 2 and 3 identify the stages. The records start at bytes 20, 704 and 2844 and end
// at 7064, while the feature words of all stages share one array, starting at indices 0, 3 and 13.
TEST_F(SsbdCascade, StagesPointIntoConsecutiveRecords) {
  Rng rng(2);
  const std::vector<Stage> stages = {RandomStage(rng, 3, 24, 17, 1), RandomStage(rng, 10, 24, 17, 2),
                                     RandomStage(rng, 20, 24, 17, 3)};
  const Table t = BuildTable(24, 17, stages);
  Load(t, true, 6);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(table_.data());
  size_t at = 20;
  int before = 0;
  for (int s = 0; s < 3; ++s) {
    const ovHidScaledHaarStage& st = cascade_->pStages[s];
    EXPECT_EQ(st.nCount, static_cast<int>(stages[s].weak.size()));
    EXPECT_EQ(st.nThreshold, s + 1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(st.pParams), base + at + 60);
    EXPECT_EQ(st.pFeatures, cascade_->pStages[0].pFeatures + before);
    int kinds = 0;
    for (int k = 0; k < 13; ++k) kinds += st.nKindCount[k];
    EXPECT_EQ(kinds, st.nCount);
    before += st.nCount;
    at += 60 + 208 * stages[s].weak.size();
  }
  EXPECT_EQ(at, t.bytes());
}

struct AreaCase {
  // area is (w - 2) x (h - 2), the window without its one-pixel border: 18 x 12 = 216.
  int w, h, area;
};
class SsbdCascadeArea : public SsbdCascade, public ::testing::WithParamInterface<AreaCase> {};
TEST_P(SsbdCascadeArea, WindowAreaAndCorners) {
  const AreaCase a = GetParam();
  Rng rng(3);
  Load(BuildTable(a.w, a.h, {RandomStage(rng, 4, a.w, a.h, 0)}), false);
  EXPECT_EQ(cascade_->nArea, a.area);
  // The corners bound the shrunken window in the order top left, top right, bottom left, bottom
  // right. For 20 x 14 the last is entry (19, 13), at 13 x 128 + 2 x 19 = 1702 bytes in the sum
  // image.
  const int cols[4] = {1, a.w - 1, 1, a.w - 1}, rows[4] = {1, 1, a.h - 1, a.h - 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(cascade_->pSumCorner[i]), sum_->imageData + rows[i] * 128 + 2 * cols[i]);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(cascade_->pSqCorner[i]),
              sq_->imageData + rows[i] * sq_->widthStep + 4 * cols[i]);
  }
}
INSTANTIATE_TEST_SUITE_P(Windows, SsbdCascadeArea,
                         ::testing::Values(AreaCase{20, 14, 216}, AreaCase{19, 12, 170}, AreaCase{24, 17, 330}));

struct PackCase {
  int kind;
  std::array<uint8_t, 8> rect;
  uint32_t x, x2, y, y2, w, h;
};
class SsbdCascadePacking : public SsbdCascade, public ::testing::WithParamInterface<PackCase> {};
TEST_P(SsbdCascadePacking, FeatureWordFields) {
  const PackCase p = GetParam();
  Stage s{0, {Weak{p.kind, 0, 0, Lut(0), p.rect}}};
  Load(BuildTable(24, 17, {s}), false);
  // Six fields of 5 bits fill bits 0 to 29, hence no coordinate or size above 31. The first case
  // packs x = 13, w = 2 and h = 9 into 13 + (2 << 20) + (9 << 25) = 304087053.
  const uint32_t word = cascade_->pStages[0].pFeatures[0];
  EXPECT_EQ(word & 31u, p.x);
  EXPECT_EQ((word >> 5) & 31u, p.x2);
  EXPECT_EQ((word >> 10) & 31u, p.y);
  EXPECT_EQ((word >> 15) & 31u, p.y2);
  EXPECT_EQ((word >> 20) & 31u, p.w);
  EXPECT_EQ((word >> 25) & 31u, p.h);
  EXPECT_EQ(word >> 30, 0u);
}
INSTANTIATE_TEST_SUITE_P(
    Kinds, SsbdCascadePacking,
    ::testing::Values(PackCase{3, {13, 0, 6, 9, 15, 0, 2, 9}, 13, 0, 0, 0, 2, 9},
                      PackCase{4, {4, 5, 4, 9, 4, 8, 4, 3}, 4, 0, 5, 0, 4, 3},
                      PackCase{6, {5, 9, 2, 2, 4, 10, 2, 2}, 5, 4, 9, 10, 2, 2},
                      PackCase{1, {3, 4, 8, 5, 3, 4, 4, 5}, 3, 0, 4, 0, 4, 5},
                      PackCase{7, {1, 2, 3, 4, 6, 7, 4, 3}, 1, 6, 2, 7, 3, 4},
                      PackCase{10, {2, 3, 16, 2, 14, 3, 4, 2}, 2, 14, 3, 3, 4, 2},
                      PackCase{13, {2, 3, 4, 6, 2, 6, 4, 3}, 2, 2, 3, 6, 4, 3}));

// Packing covers the first nStages stages as the field stands at the call. No images are bound
// here, since the feature words depend on the table alone.
TEST_F(SsbdCascade, LoweredStageCountLeavesLaterWordsZero) {
  Rng rng(4);
  table_ = BuildTable(20, 14, {RandomStage(rng, 5, 20, 14, 0), RandomStage(rng, 6, 20, 14, 0)});
  cascade_ = OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(table_.data(), table_.bytes(), 5, mem_);
  ASSERT_NE(cascade_, nullptr);
  cascade_->nStages = 1;
  OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(cascade_);
  int nonzero = 0;
  for (int i = 0; i < 5; ++i) nonzero += cascade_->pStages[0].pFeatures[i] != 0;
  EXPECT_GT(nonzero, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cascade_->pStages[1].pFeatures[i], 0u);
  cascade_->nStages = 0;
  OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(cascade_);
  // A count raised past the table is bounded by the table's stages.
  cascade_->nStages = 9;
  OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(cascade_);
  OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(nullptr);
  OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(nullptr);
}

TEST_F(SsbdCascade, LoaderFailsCleanlyWithoutMemory) {
  Rng rng(5);
  const Table t = BuildTable(20, 14, {RandomStage(rng, 5, 20, 14, 0)});
  MMemSetFailAfter(0, 0);
  EXPECT_EQ(OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(t.data(), t.bytes(), 5, mem_), nullptr);
}

/* ---- Validation of untrusted tables ----------------------------------- */

Table ValidTable(uint32_t seed, int stages = 3) {
  Rng rng(seed);
  std::vector<Stage> s;
  // Three stages get 2, 5 and 8 classifiers, and the offsets and totals in the corruption cases
  // depend on that. A fourth stage gets 11.
  for (int i = 0; i < stages; ++i) s.push_back(RandomStage(rng, 2 + 3 * i, 20, 14, 0));
  return BuildTable(20, 14, s);
}

void PutWord(Table& t, size_t at, int32_t v) { std::memcpy(t.raw() + at, &v, 4); }

TEST(SsbdCascadeCheck, EveryTruncationIsRefused) {
  const Table t = ValidTable(6);
  // Advances by whole words; the mildest cut drops only the last four bytes, x2 to h2 of the final
  // rectangle.
  for (uint32_t size = 0; size < t.bytes(); size += 4)
    ASSERT_NE(OSSBD_ovCheckHaarCascadeTable(t.data(), size), OSSBD_TABLE_OK) << size;
  EXPECT_EQ(OSSBD_ovCheckHaarCascadeTable(t.data(), t.bytes()), OSSBD_TABLE_OK);
  EXPECT_EQ(OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(t.data(), t.bytes() - 4, 5, nullptr), nullptr);
}

struct CorruptCase {
  const char* name;
  size_t at;  // byte offset in a 3-stage table of 2, 5 and 8 weak classifiers
  int32_t value;
  MInt32 expected;
};
class SsbdCascadeCorrupt : public ::testing::TestWithParam<CorruptCase> {};
TEST_P(SsbdCascadeCorrupt, IsRefused) {
  Table t = ValidTable(7);
  PutWord(t, GetParam().at, GetParam().value);
  EXPECT_EQ(OSSBD_ovCheckHaarCascadeTable(t.data(), t.bytes()), GetParam().expected) << GetParam().name;
  EXPECT_EQ(OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(t.data(), t.bytes(), 5, nullptr), nullptr);
}
// Offsets 4, 8, 12 and 16 hold the stage count, weak total, width and height; 20 is the first
// stage's weak count, 24 and 28 its counts of kinds 1 and 2. The true total is 15, so 14 misses by
// one. A width of 32 does not fit a 5-bit field, and a height of 2 leaves no rows inside the
// border. The count 0x10000000 times 208 is a multiple of 2^32, so a size computed in 32 bits
// would come out as 0 and seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Fields, SsbdCascadeCorrupt,
    ::testing::Values(CorruptCase{"no stages", 4, 0, OSSBD_TABLE_BAD_HEADER},
                      CorruptCase{"huge stage count", 4, 0x7FFFFFFF, OSSBD_TABLE_BAD_HEADER},
                      CorruptCase{"negative weak total", 8, -1, OSSBD_TABLE_BAD_HEADER},
                      CorruptCase{"weak total off", 8, 14, OSSBD_TABLE_BAD_WEAK_COUNT},
                      CorruptCase{"window too wide", 12, 32, OSSBD_TABLE_BAD_HEADER},
                      CorruptCase{"window too small", 16, 2, OSSBD_TABLE_BAD_HEADER},
                      CorruptCase{"negative weak count", 20, -3, OSSBD_TABLE_TRUNCATED},
                      CorruptCase{"weak count past the end", 20, 0x10000000, OSSBD_TABLE_TRUNCATED},
                      CorruptCase{"kind counts off", 24, 7, OSSBD_TABLE_BAD_KINDS},
                      CorruptCase{"negative kind count", 28, -1, OSSBD_TABLE_BAD_KINDS}));

TEST(SsbdCascadeCheck, RectangleFieldsAndWindow) {
  Stage s{0, {Weak{1, 0, 0, Lut(1), {0, 0, 2, 2, 0, 0, 1, 2}}}};
  EXPECT_EQ(OSSBD_ovCheckHaarCascadeTable(BuildTable(20, 14, {s}).data(), BuildTable(20, 14, {s}).bytes()),
            OSSBD_TABLE_OK);
  const std::array<uint8_t, 8> bad[] = {
      {0, 0, 2, 2, 0, 0, 1, 32},    // a field of 32
      {18, 0, 4, 2, 18, 0, 2, 2},   // kind 1 reaching column 22 of a 20-wide window
      {0, 12, 2, 4, 0, 12, 1, 4}};  // rows beyond 14
  for (const auto& r : bad) {
    s.weak[0].rect = r;
    const Table t = BuildTable(20, 14, {s});
    EXPECT_EQ(OSSBD_ovCheckHaarCascadeTable(t.data(), t.bytes()), OSSBD_TABLE_BAD_RECT);
  }
  // Kind 3 with x2 < w2 would pack a negative x.
  Stage k3{0, {Weak{3, 0, 0, Lut(1), {0, 0, 6, 2, 1, 0, 2, 2}}}};
  const Table t3 = BuildTable(20, 14, {k3});
  EXPECT_EQ(OSSBD_ovCheckHaarCascadeTable(t3.data(), t3.bytes()), OSSBD_TABLE_BAD_RECT);
  // Misaligned and null tables.
  Rng rng8(8);
  const Table ok = BuildTable(20, 14, {RandomStage(rng8, 3, 20, 14, 0)});
  // One byte of padding in front puts an otherwise intact table at an odd address, so only the
  // alignment can cause the refusal.
  std::vector<uint8_t> shifted(ok.bytes() + 1);
  std::memcpy(shifted.data() + 1, ok.data(), ok.bytes());
  EXPECT_EQ(OSSBD_ovCheckHaarCascadeTable(shifted.data() + 1, ok.bytes()), OSSBD_TABLE_BAD_ARGUMENT);
  EXPECT_EQ(OSSBD_ovCheckHaarCascadeTable(nullptr, 100), OSSBD_TABLE_BAD_ARGUMENT);
}

// Sixty entries of the largest trained magnitude fit a 32-bit stage sum;
// a stage of 67 or more such classifiers could wrap and is refused.
TEST(SsbdCascadeCheck, StagesWhoseSumCanWrapAreRefused) {
  // 60 x 35791394 = 2147483640 still fits below 2147483647, while 61 x 35791394 = 2183275034 does
  // not.
  const int32_t kBound = 35791394;
  for (int n : {60, 61, 67, 100}) {
    Stage s{0, {}};
    for (int i = 0; i < n; ++i) {
      std::array<int32_t, 48> lut = Lut(0);
      // The signs alternate, so the entries largely cancel when added as they are. The refusal at
      // 61 therefore requires the check to add the largest magnitude of each classifier, whatever
      // its sign or bin.
      lut[static_cast<size_t>(i % 48)] = (i & 1) ? -kBound : kBound;
      s.weak.push_back(Weak{2, 0, 0, lut, {0, 0, 2, 4, 0, 0, 2, 2}});
    }
    const Table t = BuildTable(20, 14, {s});
    const bool fits = static_cast<int64_t>(n) * kBound <= INT32_MAX;
    EXPECT_EQ(OSSBD_ovCheckHaarCascadeTable(t.data(), t.bytes()), fits ? OSSBD_TABLE_OK : OSSBD_TABLE_LUT_OVERFLOW) << n;
  }
}

// The runner's answers are not compared; the point is that all 400 rounds complete and that some
// mutated tables still load. With 26 classifiers the lookups make up 4992 of the 5668 bytes, so
// many mutations leave the structure intact and reach the runner.
TEST_F(SsbdCascade, MutatedTablesAreRefusedOrSafe) {
  const Table base = ValidTable(9, 4);
  Rng rng(10);
  std::vector<uint8_t> crop = RandomCrop(77);
  sum_ = OSSBD_qovCreateImage(64, kCropH + 3, OSSBD_DEPTH_16S, 1, mem_);
  sq_ = OSSBD_qovCreateImage(kCropW + 1, kCropH + 1, OSSBD_DEPTH_32S, 1, mem_);
  OSSBD_IntegralImage_8u16u_32s_C1R(crop.data(), kCropW, reinterpret_cast<MUInt16*>(sum_->imageData), 128,
                                    reinterpret_cast<MUInt32*>(sq_->imageData), sq_->widthStep, kCropW, kCropH);
  int loaded = 0;
  for (int round = 0; round < 400; ++round) {
    // c points into t, so this copy must live until c is freed at the end of the round.
    Table t = base;
    for (int k = 0; k < 3; ++k) t.raw()[rng.Next() % t.bytes()] = static_cast<uint8_t>(rng.Next());
    ovHidScaledHaarCascade* c = OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(t.data(), t.bytes(), 5, mem_);
    if (!c) continue;
    ++loaded;
    c->sum16 = *sum_;
    c->sqsum = *sq_;
    OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(c);
    OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(c);
    MInt64 conf = 0;
    MUInt32 inv = 0;
    // The window size is read from the loaded cascade because the mutation may have changed it.
    for (int y = 0; y + c->nWindowHeight <= kCropH; y += 3)
      for (int x = 0; x + c->nWindowWidth <= kCropW; x += 3)
        OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c, x, y, &conf, 0, &inv);
    void* p = c;
    OSSBD_qovFree(&p, mem_);
  }
  EXPECT_GT(loaded, 0);  // LUT and parameter bytes may change freely
}

/* ---- Runners ---------------------------------------------------------- */

TEST_F(SsbdCascade, SmileRunnerMatchesTheReference) {
  Rng rng(12);
  std::vector<Stage> stages;
  for (int s = 0; s < 4; ++s) stages.push_back(RandomStage(rng, 6 + 5 * s, 20, 14, 0));
  // SetThresholds needs the pixels and the halved flag, and its results must be in the stages
  // before BuildTable copies them, so both fields are set by hand ahead of Load.
  crop_ = RandomCrop(13);
  halved_ = false;
  SetThresholds(Ref(), &stages, 20, 14, kCropW, kCropH, true, 0.6);
  Load(BuildTable(20, 14, stages), false);
  SetCrop(crop_);
  const Reference ref = Ref();
  int evaluated = 0, accepted = 0;
  std::map<int, int> histogram;
  for (int y = 0; y + 14 <= kCropH; y += 2)
    for (int x = 0; x + 20 <= kCropW; x += 2) {
      const uint32_t inv = InvRef(ref, x, y, 20, 14);
      int64_t want = 0;
      const int32_t expected = inv ? EvalRef(ref, stages, 0, 4, x, y, inv, true, &want) : 0;
      // The odd start value shows that the runner overwrites the confidence, because the expected
      // sum starts from 0.
      MInt64 conf = 12345;
      MUInt32 gotInv = 0;
      const MInt32 r = OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(cascade_, x, y, &conf, 0, &gotInv);
      ASSERT_EQ(r, expected) << x << "," << y;
      if (inv) {
        ASSERT_EQ(gotInv, inv);
        ASSERT_EQ(conf, want) << x << "," << y;
        ++evaluated;
        accepted += r == -1;
        // Key 0 counts acceptances and keys 2 to 5 count rejections at stages 1 to 4, so at least
        // four of these five outcomes must occur.
        ++histogram[r + 1];
      }
    }
  EXPECT_GT(evaluated, 100);
  EXPECT_GT(accepted, 0);  // some windows pass every stage
  EXPECT_GE(histogram.size(), 4u);  // rejections at several stages as well
}

TEST_F(SsbdCascade, BlinkFrontalAndRearMatchTheReference) {
  Rng rng(14);
  std::vector<Stage> stages;
  for (int s = 0; s < 5; ++s) stages.push_back(RandomStage(rng, 4 + 4 * s, 19, 12, 0));
  crop_ = RandomCrop(15);
  halved_ = true;
  // Tunes all five stages, after which the first two are overridden. Their sums stay within 4 x
  // 5000 and 8 x 5000 in magnitude, so a threshold of -100000000 cannot reject.
  SetThresholds(Ref(), &stages, 19, 12, kCropW, kCropH, false, 0.6);
  // The first two stages accept everything, so frontal plus rear is comparable.
  stages[0].threshold = stages[1].threshold = -100000000;
  Load(BuildTable(19, 12, stages), true, 6);
  SetCrop(crop_);
  const Reference ref = Ref();
  int accepted = 0;
  for (int y = 0; y + 12 <= kCropH; y += 3)
    for (int x = 0; x + 19 <= kCropW; x += 3) {
      const uint32_t inv = InvRef(ref, x, y, 19, 12);
      int64_t want = 0;
      const int32_t expected = inv ? EvalRef(ref, stages, 0, 5, x, y, inv, false, &want) : 0;
      MInt64 conf = 0;
      MUInt32 gotInv = 0;
      ASSERT_EQ(OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(cascade_, x, y, &conf, 0, &gotInv),
                expected);
      if (!inv) continue;
      ASSERT_EQ(conf, want);
      accepted += expected == -1;
      // Frontal over two stages, rear from stage 2: the same answer whenever
      // the first two stages accept (they always do here).
      MInt64 split = -5;
      // Frontal overwrites the -5 and Rear adds to what Frontal left, so split ends at the full
      // confidence only if both do their part.
      MUInt32 frontInv = 0;
      ASSERT_EQ(OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(cascade_, x, y, &split, 2, &frontInv), -1);
      ASSERT_EQ(frontInv, inv);
      ASSERT_EQ(OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(cascade_, x, y, &split, 2, frontInv), expected);
      ASSERT_EQ(split, want);
      // The flag path evaluates with the inverse deviation given.
      MInt64 flagged = 0;
      // Differs from the measured value, so a runner that computed its own instead of using this
      // one would change given.
      MUInt32 given = inv / 2 + 1;
      int64_t wantFlagged = 0;
      ASSERT_EQ(OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(cascade_, x, y, &flagged, 1, &given),
                EvalRef(ref, stages, 0, 5, x, y, inv / 2 + 1, false, &wantFlagged));
      ASSERT_EQ(flagged, wantFlagged);
      ASSERT_EQ(given, inv / 2 + 1);
    }
  EXPECT_GT(accepted, 0);
}

TEST_F(SsbdCascade, FlatWindowsReturnZeroAndKeepTheConfidence) {
  for (bool halved : {false, true}) {
    Rng rng(16);
    Load(BuildTable(20, 14, {RandomStage(rng, 5, 20, 14, -1000000)}), halved);
    // Both loops below step by 4, which puts the four inner corners at odd columns and rows. Each
    // exact integral there is 97 times an odd number, so halving drops the same half from all
    // four, and the variance term is exactly 0 in the halved run too.
    SetCrop(std::vector<uint8_t>(kCropW * kCropH, 97));
    for (int y = 0; y + 14 <= kCropH; y += 4)
      for (int x = 0; x + 20 <= kCropW; x += 4) {
        MInt64 conf = 777;
        MUInt32 inv = 5;
        auto run = halved ? OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage
                          : OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage;
        ASSERT_EQ(run(cascade_, x, y, &conf, 0, &inv), 0);
        EXPECT_EQ(conf, 777);
        EXPECT_EQ(inv, 5u);
        if (halved) {
          EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(cascade_, x, y, &conf, 1, &inv), 0);
          EXPECT_EQ(conf, 777);
        }
        // With the flag the same window is evaluated with the given inv.
        EXPECT_EQ(run(cascade_, x, y, &conf, 1, &inv), -1);
        // Five lookups of magnitude 5000 at most, against a threshold of -1000000, leave a margin
        // of at least 975000.
        EXPECT_NE(conf, 777);
      }
    // The next Load would overwrite the pointers, so each round frees its own objects. cascade_ is
    // cleared by hand because the call sees only the copy p; TearDown would otherwise free the
    // block again.
    void* p = cascade_;
    OSSBD_qovFree(&p, mem_);
    cascade_ = nullptr;
    OSSBD_qovReleaseImage(&sum_, mem_);
    OSSBD_qovReleaseImage(&sq_, mem_);
  }
}

struct ThresholdCase {
  const char* name;
  int32_t lutValue;
  int32_t threshold;
  MInt32 result;
  // The sum of the three margins, or 0 when the first stage rejects: 4 x 25 - 99 = 1 per stage
  // gives 3.
  MInt64 confidence;  // over 3 stages of 4 classifiers
};
class SsbdCascadeThresholds : public SsbdCascade, public ::testing::WithParamInterface<ThresholdCase> {};
TEST_P(SsbdCascadeThresholds, StageTest) {
  const ThresholdCase c = GetParam();
  Rng rng(17);
  std::vector<Stage> stages;
  for (int s = 0; s < 3; ++s) {
    Stage st = RandomStage(rng, 4, 20, 14, c.threshold);
    // A constant lookup makes the bin irrelevant, so the stage sum is 4 times the value on any
    // crop and both runners must agree.
    for (Weak& k : st.weak) k.lut = Lut(c.lutValue);
    stages.push_back(st);
  }
  for (bool halved : {false, true}) {
    Load(BuildTable(20, 14, stages), halved);
    SetCrop(RandomCrop(18));
    MInt64 conf = -1;
    MUInt32 inv = 0;
    auto run = halved ? OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage
                      : OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage;
    EXPECT_EQ(run(cascade_, 5, 7, &conf, 0, &inv), c.result) << c.name;
    EXPECT_EQ(conf, c.confidence) << c.name;
    void* p = cascade_;
    OSSBD_qovFree(&p, mem_);
    cascade_ = nullptr;
    OSSBD_qovReleaseImage(&sum_, mem_);
    OSSBD_qovReleaseImage(&sq_, mem_);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, SsbdCascadeThresholds,
                         ::testing::Values(ThresholdCase{"zeros above -1 accept", 0, -1, -1, 3},
                                           ThresholdCase{"zeros at 0 reject", 0, 0, 1, 0},
                                           ThresholdCase{"sum equal to threshold rejects", 25, 100, 1, 0},
                                           ThresholdCase{"sum above threshold accepts", 25, 99, -1, 3},
                                           ThresholdCase{"negative sums", -10, -41, -1, 3}));

TEST_F(SsbdCascade, StageCountsAtTheEdges) {
  Rng rng(19);
  std::vector<Stage> stages;
  for (int s = 0; s < 3; ++s) stages.push_back(RandomStage(rng, 4, 19, 12, -1000000));
  Load(BuildTable(19, 12, stages), true);
  SetCrop(RandomCrop(20));
  MInt64 conf = 99;
  MUInt32 inv = 0;
  // Frontal with n = 0: inv written, confidence 0, accepted.
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(cascade_, 3, 4, &conf, 0, &inv), -1);
  EXPECT_EQ(conf, 0);
  EXPECT_NE(inv, 0u);
  // Frontal with n past the stage count runs every stage.
  MInt64 all = 0, front = 0;
  MUInt32 inv2 = 0;
  // all is the yardstick for the checks further down, so it is taken while nStages still has its
  // loaded value.
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(cascade_, 3, 4, &all, 0, &inv2), -1);
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(cascade_, 3, 4, &front, 50, &inv2), -1);
  EXPECT_EQ(front, all);
  // Rear from at or beyond the last stage adds 0.
  conf = 42;
  // Rear adds to conf instead of resetting it, so 42 must survive two calls that run no stage.
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(cascade_, 3, 4, &conf, 3, inv), -1);
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(cascade_, 3, 4, &conf, 10, inv), -1);
  EXPECT_EQ(conf, 42);
  // Rear from a negative stage runs everything.
  conf = 0;
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(cascade_, 3, 4, &conf, -4, inv), -1);
  EXPECT_EQ(conf, all);
  // No stage: -1 with confidence 0.
  cascade_->nStages = 0;
  // The runners read nStages on each call, so changing it takes effect without packing again.
  conf = 5;
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(cascade_, 3, 4, &conf, 0, &inv), -1);
  EXPECT_EQ(conf, 0);
  // A raised count is bounded by the table's stages.
  cascade_->nStages = 1000;
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(cascade_, 3, 4, &conf, 0, &inv), -1);
  EXPECT_EQ(conf, all);
}

TEST_F(SsbdCascade, RearRejectionCountsFromTheFirstStage) {
  Rng rng(21);
  std::vector<Stage> stages;
  // Only index 5 rejects. Rear starts at 3, accepts 3 and 4 and fails at 5, so the answer is 5 + 1
  // = 6, not the 3 that counting from its own start would give.
  for (int s = 0; s < 7; ++s) stages.push_back(RandomStage(rng, 3, 19, 12, s == 5 ? 1000000000 : -1000000000));
  Load(BuildTable(19, 12, stages), true);
  SetCrop(RandomCrop(22));
  MInt64 conf = 0;
  MUInt32 inv = 0;
  ASSERT_EQ(OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(cascade_, 1, 1, &conf, 3, &inv), -1);
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(cascade_, 1, 1, &conf, 3, inv), 6);
}

// 21846 is the smallest t for which 48 x t reaches 2^20 = 1048576: 48 x 21846 = 1048608, while 47
// x 21846 = 1026762 stays in bin 0. Only Smile applies the factor, so the confidence, which is the
// bin plus 1000, is 1001 there and 1000 for Blink.
TEST_F(SsbdCascade, SmileScalesA1By48Over47) {
  // f = 0, t = a0 >> 14 = 21846: a = 48 gives bin 1, a = 47 gives bin 0.
  const std::vector<Stage> stages = {Stage{-1000, {NullFeature(21846 << 14, 47, LutOfBins())}}};
  for (bool halved : {false, true}) {
    Load(BuildTable(20, 14, stages), halved);
    SetCrop(RandomCrop(23));
    MInt64 conf = 0;
    MUInt32 inv = 0;
    auto run = halved ? OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage
                      : OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage;
    EXPECT_EQ(run(cascade_, 2, 2, &conf, 0, &inv), -1);
    EXPECT_EQ(conf, 1000 + (halved ? 0 : 1));
    void* p = cascade_;
    OSSBD_qovFree(&p, mem_);
    cascade_ = nullptr;
    OSSBD_qovReleaseImage(&sum_, mem_);
    OSSBD_qovReleaseImage(&sq_, mem_);
  }
  // A1 = 1 stays 1: t = 2^20 >> ... bin (1 x 40) >> 20 = 0 with t = 40.
  Load(BuildTable(20, 14, {Stage{-1000, {NullFeature(40 << 14, 1, LutOfBins())}}}), false);
  SetCrop(RandomCrop(24));
  MInt64 conf = 0;
  MUInt32 inv = 0;
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(cascade_, 2, 2, &conf, 0, &inv), -1);
  EXPECT_EQ(conf, 1000 + 0);
}

// a1 is picked so that its scaled value is exactly 2^20: 1026731 x 48 = 49283088, and dividing by
// 47 truncates to 1048576. The bin then equals t, and t = 65536 x 8 >> 14 = 32 shows up directly
// in the confidence.
TEST_F(SsbdCascade, FullTableSumsWrapModulo65536) {
  // Kind 1 over the whole 20 x 14 window of value 255: 2 x 35700 - 71400
  // would be 0, but the 20-wide rectangle reads 71400 mod 65536 = 5864, so
  // f = 65536.  With inv 8: t = 32 (not 34 from an unwrapped 71400 read).
  const std::vector<Stage> stages = {Stage{-1000, {Weak{1, 0, 1026731, LutOfBins(), {0, 0, 20, 14, 0, 0, 10, 14}}}}};
  Load(BuildTable(20, 14, stages), false);
  SetCrop(std::vector<uint8_t>(kCropW * kCropH, 255));
  MInt64 conf = 0;
  // The window is flat and would be answered with 0 without the flag; with it the runner takes
  // this value as given.
  MUInt32 inv = 8;
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(cascade_, 0, 0, &conf, 1, &inv), -1);
  EXPECT_EQ(conf, 1000 + 32);
}

TEST_F(SsbdCascade, RunnersRefuseWindowsOutsideTheImages) {
  Rng rng(25);
  Load(BuildTable(20, 14, {RandomStage(rng, 4, 20, 14, -100)}), false);
  SetCrop(RandomCrop(26));
  MInt64 conf = 3;
  MUInt32 inv = 0;
  // Column 44 + 20 = 64 and row 27 + 14 = 41 are the first ones past the 64 x 41 sum image.
  // Doubling 1 << 30 leaves the range of int, so a bounds test cannot rest on such a product.
  const std::pair<int, int> outside[] = {{-1, 0}, {0, -1}, {44, 0}, {0, 27}, {1 << 30, 0}};
  for (const auto& p : outside) {
    EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(cascade_, p.first, p.second, &conf, 0, &inv), 0);
    EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(cascade_, p.first, p.second, &conf, 0, &inv), 0);
    EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(cascade_, p.first, p.second, &conf, 1, &inv), 0);
    EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(cascade_, p.first, p.second, &conf, 0, 1), 0);
  }
  EXPECT_EQ(conf, 3);
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(nullptr, 0, 0, &conf, 0, &inv), 0);
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(cascade_, 0, 0, nullptr, 0, &inv), 0);
  EXPECT_EQ(OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(cascade_, 0, 0, &conf, 0, nullptr), 0);
  // The last window inside the sqsum image still runs.
  EXPECT_NE(OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(cascade_, 28, 24, &conf, 0, &inv), 0);
}

}  // namespace
