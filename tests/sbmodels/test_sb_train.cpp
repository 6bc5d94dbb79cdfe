// The smile/blink table trainer on a tiny synthetic problem: windows with a
// dark bar against textured windows without it.  The trained table must
// load, pass the library's table checks, give on every window the verdict
// and confidence of the library's own runner, and separate held-out windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "include/ossbd_cascade.h"
#include "tools/sb_train.h"
#include "tools/sb_train_data.h"
#include "tools/sb_train_eyesets.h"
#include "tools/sb_train_split.h"

namespace {

using sbt::Flavour;

struct Image {
  int w, h;
  std::vector<uint8_t> px;
};

// A textured grey image; with bar, a dark horizontal bar in the middle of
// the window at (ox, oy).
Image MakeImage(std::mt19937& g, int w, int h, bool bar, int ox, int oy, int winW, int winH) {
  Image im{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  std::uniform_int_distribution<int> noise(-25, 25);
  const int base = std::uniform_int_distribution<int>(90, 170)(g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = base + noise(g) + ((x / 3 + y / 2) % 2) * 10;
      const bool inBar = bar && x >= ox + 3 && x < ox + winW - 3 && y >= oy + winH / 2 - 2 &&
                         y < oy + winH / 2 + 2;
      if (inBar) v -= 70;
      im.px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  return im;
}

struct Set {
  std::vector<sbt::Sample> pos, neg;
  std::vector<Image> posImg, negImg;
};

Set MakeSet(uint32_t seed, int count, int winW, int winH, Flavour f) {
  std::mt19937 g(seed);
  Set s;
  sbt::WindowCutter cut(winW, winH, f);
  const int ox = 4, oy = 3, iw = winW + 10, ih = winH + 8;
  for (int i = 0; i < count; ++i) {
    for (int label = 0; label < 2; ++label) {
      Image im = MakeImage(g, iw, ih, label == 1, ox, oy, winW, winH);
      EXPECT_TRUE(cut.SetImage(im.px.data(), im.w, im.h, im.w));
      sbt::Sample smp;
      if (!cut.Cut(ox, oy, &smp)) continue;
      (label ? s.pos : s.neg).push_back(smp);
      (label ? s.posImg : s.negImg).push_back(im);
    }
  }
  return s;
}

struct Case {
  const char* name;
  Flavour flavour;
  int winW, winH;
};

class SbTrainTest : public ::testing::TestWithParam<Case> {};

TEST_P(SbTrainTest, SeparatesLoadsAndAgreesWithTheLibraryRunner) {
  const Case c = GetParam();
  const Set train = MakeSet(11, 300, c.winW, c.winH, c.flavour);
  const Set test = MakeSet(23, 150, c.winW, c.winH, c.flavour);
  ASSERT_GT(train.pos.size(), 250u);
  sbt::TrainParams p;
  p.width = c.winW;
  p.height = c.winH;
  p.flavour = c.flavour;
  p.stageSizes = {2, 4, 6};
  p.featuresPerRound = 300;
  p.negativesPerStage = 400;
  p.threads = 2;
  p.verbose = false;
  sbt::Cascade casc;
  ASSERT_TRUE(sbt::Train(p, train.pos, train.neg, {}, &casc));
  ASSERT_EQ(casc.stages.size(), 3u);
  const std::vector<uint8_t> table = sbt::WriteTable(casc);
  EXPECT_EQ(table.size(), 20u + 3 * 60 + 208u * 12);
  EXPECT_EQ(ossbd::OSSBD_ovCheckHaarCascadeTable(table.data(), static_cast<MUInt32>(table.size())),
            ossbd::OSSBD_TABLE_OK);

  // Round trip through the bytes.
  sbt::Cascade back;
  ASSERT_TRUE(sbt::ReadTable(table.data(), table.size(), c.flavour, &back));
  EXPECT_EQ(sbt::WriteTable(back), table);

  // Held-out separation, and the library's runner on the same windows.
  sbt::WindowCutter cut(c.winW, c.winH, c.flavour);
  int hits = 0, alarms = 0;
  for (int label = 0; label < 2; ++label) {
    const auto& imgs = label ? test.posImg : test.negImg;
    const auto& smp = label ? test.pos : test.neg;
    for (size_t i = 0; i < imgs.size(); ++i) {
      ASSERT_TRUE(cut.SetImage(imgs[i].px.data(), imgs[i].w, imgs[i].h, imgs[i].w));
      int64_t mine = 0, lib = 0;
      const int r = sbt::RunCascade(casc, smp[i], 3, &mine);
      ASSERT_EQ(cut.RunLibrary(table, 4, 3, 3, &lib), r) << "window " << i;
      ASSERT_EQ(lib, mine);
      if (r == -1) (label ? hits : alarms)++;
    }
  }
  const double hitRate = static_cast<double>(hits) / test.pos.size();
  const double alarmRate = static_cast<double>(alarms) / test.neg.size();
  EXPECT_GT(hitRate, 0.95);
  EXPECT_LT(alarmRate, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Flavours, SbTrainTest,
                         ::testing::Values(Case{"smile", Flavour::kSmile, 20, 14},
                                           Case{"open_eye", Flavour::kEye, 19, 12},
                                           Case{"closed_eye", Flavour::kEye, 24, 17}),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// A table trained on the bar finds the bar in a whole mouth crop: the window
// it ranks highest near a prior that is off by a few pixels is the bar's,
// at the crop's own scale; with no window near the prior the prior stays.
TEST(SbTrainLocate, FindsTheFeatureNearThePrior) {
  const Set train = MakeSet(11, 300, 20, 14, Flavour::kSmile);
  sbt::TrainParams p;
  p.stageSizes = {2, 4, 6};
  p.featuresPerRound = 300;
  p.negativesPerStage = 400;
  p.threads = 2;
  p.verbose = false;
  sbt::Cascade casc;
  ASSERT_TRUE(sbt::Train(p, train.pos, train.neg, {}, &casc));
  struct Where {
    int ox, oy;      // window of the bar in the crop
    double dx, dy;   // prior's offset from the bar's centre
  };
  const Where cases[] = {{14, 12, 3, -2}, {6, 8, -4, 3}, {20, 16, 0, 0}};
  std::mt19937 g(5);
  for (const Where& w : cases) {
    const Image im = MakeImage(g, 48, 38, true, w.ox, w.oy, 20, 14);
    sbt::Crop crop{48, 38, im.px};
    const double cx = w.ox + 10.0, cy = w.oy + 7.0;
    const sbt::Anchor prior{cx + w.dx, cy + w.dy, 20.0};
    sbt::Anchor got{};
    ASSERT_TRUE(sbt::LocateFeature(crop, sbt::CropKind::kMouth, casc, prior, 5.0, 1.35, &got));
    EXPECT_NEAR(got.cx, cx, 1.0) << w.ox;
    EXPECT_NEAR(got.cy, cy, 1.0) << w.ox;
    EXPECT_DOUBLE_EQ(got.width, 20.0) << w.ox;
  }
  const Image im = MakeImage(g, 48, 38, true, 14, 12, 20, 14);
  const sbt::Anchor far{200.0, 200.0, 20.0};
  sbt::Anchor got{};
  EXPECT_FALSE(sbt::LocateFeature(sbt::Crop{48, 38, im.px}, sbt::CropKind::kMouth, casc, far, 5.0, 1.35, &got));
  EXPECT_EQ(got.cx, far.cx);
  EXPECT_EQ(got.cy, far.cy);
}

// Records of every kind pack back to the fields they came from.
TEST(SbTrainTable, RecordsOfEveryKindReadBack) {
  sbt::Cascade c;
  c.width = 20;
  c.height = 14;
  sbt::Stage st;
  st.threshold = 5;
  const sbt::Weak fields[] = {
      {1, 1, 1, 2, 2, 3, 4, 10, 20, {}},  {2, 0, 0, 1, 1, 5, 2, 11, 21, {}},
      {3, 2, 2, 0, 0, 4, 5, 12, 22, {}},  {4, 4, 4, 5, 5, 4, 3, 13, 23, {}},
      {5, 3, 3, 2, 2, 3, 3, 14, 24, {}},  {6, 5, 4, 9, 10, 2, 2, 15, 25, {}},
      {7, 1, 8, 1, 2, 3, 5, 16, 26, {}},  {8, 0, 6, 3, 3, 3, 2, 17, 27, {}},
      {9, 2, 2, 1, 7, 2, 3, 18, 28, {}},  {10, 0, 3, 0, 0, 1, 4, 19, 29, {}},
      {11, 6, 6, 1, 1, 2, 3, 20, 30, {}}, {12, 2, 4, 2, 2, 4, 3, 21, 31, {}},
      {13, 9, 9, 2, 3, 2, 3, 22, 32, {}},
  };
  for (sbt::Weak w : fields) {
    w.lut[3] = w.kind;
    ASSERT_TRUE(sbt::WeakInside(w, 20, 14)) << "kind " << w.kind;
    st.weak.push_back(w);
  }
  c.stages.push_back(st);
  const std::vector<uint8_t> t = sbt::WriteTable(c);
  EXPECT_EQ(ossbd::OSSBD_ovCheckHaarCascadeTable(t.data(), static_cast<MUInt32>(t.size())),
            ossbd::OSSBD_TABLE_OK);
  sbt::Cascade back;
  ASSERT_TRUE(sbt::ReadTable(t.data(), t.size(), Flavour::kSmile, &back));
  ASSERT_EQ(back.stages[0].weak.size(), 13u);
  for (size_t i = 0; i < 13; ++i) {
    const sbt::Weak& a = fields[i];
    const sbt::Weak& b = back.stages[0].weak[i];
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(b.x, a.x) << a.kind;
    EXPECT_EQ(b.y, a.y) << a.kind;
    EXPECT_EQ(b.w, a.w) << a.kind;
    EXPECT_EQ(b.h, a.h) << a.kind;
    if (a.kind >= 6) {
      EXPECT_EQ(b.x2, a.x2) << a.kind;
      EXPECT_EQ(b.y2, a.y2) << a.kind;
    }
    EXPECT_EQ(b.a0, a.a0);
    EXPECT_EQ(b.lut[3], a.kind);
  }
}

// The LUT scale keeps the largest stage's sum inside 32 bits.
TEST(SbTrainTable, LutScaleBoundsEveryStage) {
  const std::vector<int> sizes = {3, 10, 100};
  const double s = sbt::LutScaleFor(sizes);
  EXPECT_LE(100.0 * sbt::kResponseBound * s, 2147483647.0);
  EXPECT_LE(sbt::kResponseBound * s, static_cast<double>(sbt::kLutBound));
}


// ---- Face box files -----------------------------------------------------------

struct BoxLine {
  const char* text;
  bool kept;
  sbt::FaceBox box;
};

class SbTrainBoxes : public ::testing::TestWithParam<BoxLine> {};

TEST_P(SbTrainBoxes, KeepsOnlyWholeBoxesOfPositiveSize) {
  const BoxLine& c = GetParam();
  int lines = 0;
  const std::map<std::string, sbt::FaceBox> m = sbt::ParseFaceBoxes(std::string(c.text) + "\n\n", &lines);
  EXPECT_EQ(lines, 1);
  ASSERT_EQ(m.size(), c.kept ? 1u : 0u);
  if (!c.kept) return;
  const sbt::FaceBox& b = m.begin()->second;
  EXPECT_EQ(m.begin()->first, "smile/a.jpg");
  EXPECT_EQ(b.left, c.box.left);
  EXPECT_EQ(b.top, c.box.top);
  EXPECT_EQ(b.right, c.box.right);
  EXPECT_EQ(b.bottom, c.box.bottom);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SbTrainBoxes,
    ::testing::Values(BoxLine{"smile/a.jpg,9,15,89,95", true, {9, 15, 89, 95}},
                      BoxLine{"smile/a.jpg,none", false, {}},
                      BoxLine{"smile/a.jpg,9,15,89", false, {}},          // a field missing
                      BoxLine{"smile/a.jpg,9,15,9,95", false, {}},        // no width
                      BoxLine{"smile/a.jpg,9,95,89,15", false, {}},       // upside down
                      BoxLine{"smile/a.jpg,-1,15,89,95", false, {}},      // outside the picture
                      BoxLine{"smile/a.jpg,9,15x,89,95", false, {}},      // not a number
                      BoxLine{"smile/a.jpg,9,15,89,99999999", false, {}}  // absurd size
                      ));

// ---- Near-duplicate groups of the sets without identities -------------------

// A textured picture; shade and shift give a re-encoded or re-cropped copy.
std::vector<uint8_t> Texture(uint32_t seed, int w, int h, int shade, int shift) {
  std::mt19937 g(seed);
  std::vector<uint8_t> base(static_cast<size_t>(w + 8) * h);
  for (auto& v : base) v = static_cast<uint8_t>(std::uniform_int_distribution<int>(20, 200)(g));
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(base[static_cast<size_t>(y) * (w + 8) + x + shift] + shade);
  return px;
}

TEST(SbTrainSplit, HashIgnoresBrightnessAndSeparatesPictures) {
  const std::vector<uint8_t> a = Texture(1, 64, 64, 0, 0), brighter = Texture(1, 64, 64, 30, 0),
                             other = Texture(2, 64, 64, 0, 0);
  const sbt::Hash256 ha = sbt::DiffHash(a.data(), 64, 64, 64);
  EXPECT_EQ(sbt::HashDistance(ha, sbt::DiffHash(brighter.data(), 64, 64, 64)), 0);
  EXPECT_GT(sbt::HashDistance(ha, sbt::DiffHash(other.data(), 64, 64, 64)), 80);
  // The grid covers the whole picture: a change in the last column counts.
  std::vector<uint8_t> edge = a;
  for (int y = 0; y < 64; ++y) edge[static_cast<size_t>(y) * 64 + 63] = 255;
  EXPECT_GT(sbt::HashDistance(ha, sbt::DiffHash(edge.data(), 64, 64, 64)), 0);
  // A stride wider than the picture reads the rows it names.
  std::vector<uint8_t> wide(static_cast<size_t>(80) * 64, 0);
  for (int y = 0; y < 64; ++y) std::copy(a.begin() + y * 64, a.begin() + (y + 1) * 64, wide.begin() + y * 80);
  EXPECT_EQ(sbt::HashDistance(ha, sbt::DiffHash(wide.data(), 64, 64, 80)), 0);
  EXPECT_EQ(sbt::HashDistance(sbt::DiffHash(nullptr, 64, 64, 64), sbt::Hash256{}), 0);
  EXPECT_EQ(sbt::HashDistance(sbt::DiffHash(a.data(), 64, 64, 32), sbt::Hash256{}), 0);
}

TEST(SbTrainSplit, NearDuplicatesShareTheGroupOfTheirFirstItem) {
  sbt::Hash256 base{0x0123456789abcdefull, 0xfedcba9876543210ull, 0x0f0f0f0f0f0f0f0full, 0x3333333333333333ull};
  auto flip = [](sbt::Hash256 h, int bits, int from) {
    for (int b = from; b < from + bits; ++b) h[b / 64] ^= uint64_t{1} << (b % 64);
    return h;
  };
  const sbt::Hash256 far{~base[0], ~base[1], ~base[2], ~base[3]};
  // 0 and 2 are near; 3 is near 2 only (linked through it); 1 and 4 are far
  // from everything; 5 lies just beyond the distance.
  const std::vector<sbt::Hash256> h = {base, far, flip(base, 6, 0), flip(base, 12, 0), flip(far, 100, 0),
                                       flip(base, 11, 100)};
  const std::vector<size_t> g = sbt::NearDuplicateGroups(h, 10);
  EXPECT_EQ(g, (std::vector<size_t>{0, 1, 0, 0, 4, 5}));
  EXPECT_TRUE(sbt::NearDuplicateGroups({}, 10).empty());
}

}  // namespace

// ---- Eye states labelled by eye, and the ORL subject split -----------------

TEST(SbTrainEyeSets, LabelFileKeepsOnlyWellFormedLines) {
  int bad = -1;
  const std::map<std::string, sbt::EyeState> m = sbt::ParseEyeLabels(
      "# a comment\nfile,eyes\nfaces/orl/ORL_faces/s1/1.pgm,open\r\nfaces/orl/ORL_faces/s1/2.pgm,closed\n"
      "faces/mtfl-80/a.jpg,doubtful\nsmile/genki4k/0/file0001.jpg,half\n\nfaces/x.jpg,shut\nfaces/w.jpg,Half\nfaces/y.jpg\n,open\nfaces/z.jpg,open,1\n"
      "../outside.jpg,open\n/abs.jpg,closed\nfaces/orl/ORL_faces/s1/1.pgm,closed\n",
      &bad);
  EXPECT_EQ(bad, 7);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m.at("faces/orl/ORL_faces/s1/1.pgm"), sbt::EyeState::kOpen);  // the first label holds
  EXPECT_EQ(m.at("faces/orl/ORL_faces/s1/2.pgm"), sbt::EyeState::kClosed);
  EXPECT_EQ(m.at("faces/mtfl-80/a.jpg"), sbt::EyeState::kDoubtful);
  EXPECT_EQ(m.at("smile/genki4k/0/file0001.jpg"), sbt::EyeState::kHalf);
  // A header anywhere but on the first line is a bad line.
  sbt::ParseEyeLabels("faces/a.jpg,open\nfile,eyes\n", &bad);
  EXPECT_EQ(bad, 1);
}

struct OrlCase {
  const char* path;
  int subject, split;
};
class SbTrainOrl : public ::testing::TestWithParam<OrlCase> {};

TEST_P(SbTrainOrl, SplitsBySubject) {
  const OrlCase& c = GetParam();
  EXPECT_EQ(sbt::OrlSubjectOf(c.path), c.subject);
  EXPECT_EQ(sbt::OrlSubjectSplit(c.subject), c.split);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SbTrainOrl,
    ::testing::Values(OrlCase{"faces/orl/ORL_faces/s1/1.pgm", 1, 0}, OrlCase{"/work/shared/data/faces/orl/ORL_faces/s30/9.pgm", 30, 0},
                      OrlCase{"faces/orl/ORL_faces/s31/1.pgm", 31, 1}, OrlCase{"faces/orl/ORL_faces/s35/10.pgm", 35, 1},
                      OrlCase{"faces/orl/ORL_faces/s36/1.pgm", 36, 2}, OrlCase{"faces/orl/ORL_faces/s40/2.pgm", 40, 2},
                      OrlCase{"faces/orl/ORL_faces/s41/2.pgm", 41, -1},  // no such subject
                      OrlCase{"faces/orl/ORL_faces/sx/2.pgm", -1, -1},
                      OrlCase{"faces/orl/ORL_faces/s12", -1, -1},          // no picture under it
                      OrlCase{"faces/orl/ORL_faces/s1234/1.pgm", -1, -1}));

// A labelled face's place in the eye sets: label, half mark, or left out.
struct EyeLabelCase {
  sbt::EyeState state;
  sbt::HalfEyes halves;
  bool withHalves, kept;
  int label;
  bool narrowed;
};
class SbTrainEyeLabel : public ::testing::TestWithParam<EyeLabelCase> {};

TEST_P(SbTrainEyeLabel, StateGivesLabel) {
  const EyeLabelCase& c = GetParam();
  sbt::EyeLabel l;
  ASSERT_EQ(sbt::EyeLabelOf(c.state, c.halves, c.withHalves, &l), c.kept);
  if (!c.kept) return;
  EXPECT_EQ(l.label, c.label);
  EXPECT_EQ(l.narrowed, c.narrowed);
}

using ES = sbt::EyeState;
using HE = sbt::HalfEyes;
INSTANTIATE_TEST_SUITE_P(
    States, SbTrainEyeLabel,
    ::testing::Values(EyeLabelCase{ES::kOpen, HE::kOut, false, true, 1, false},
                      EyeLabelCase{ES::kOpen, HE::kClosed, true, true, 1, false},
                      EyeLabelCase{ES::kClosed, HE::kOut, false, true, 0, false},
                      EyeLabelCase{ES::kClosed, HE::kClosed, false, true, 0, false},
                      EyeLabelCase{ES::kDoubtful, HE::kOut, false, false, 0, false},
                      EyeLabelCase{ES::kDoubtful, HE::kClosed, true, false, 0, false},  // never judged
                      EyeLabelCase{ES::kHalf, HE::kOut, false, false, 0, false},        // left out of training
                      EyeLabelCase{ES::kHalf, HE::kOut, true, true, 0, true},           // judged for the figures
                      EyeLabelCase{ES::kHalf, HE::kClosed, false, true, 0, true},
                      EyeLabelCase{ES::kHalf, HE::kClosed, true, true, 0, true}));

TEST(SbTrainEyeSets, EyeLabelNeedsAnOutput) {
  EXPECT_FALSE(sbt::EyeLabelOf(sbt::EyeState::kOpen, sbt::HalfEyes::kOut, false, nullptr));
}

TEST(SbTrainEyeSets, MtflPosesOfTheEyeSets) {
  for (int p = 0; p <= 6; ++p) EXPECT_EQ(sbt::MtflEyePose(p), p >= 2 && p <= 4) << p;
}
