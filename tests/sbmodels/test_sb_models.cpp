// The shipped smile and blink tables: each walks by its stage records to its
// exact size with the stage structure the engines run prefixes of, passes
// the library's table checks and loads; and the engines with these tables
// judge held-out faces of the shared data (figures printed and bounded) and
// the committed fixtures as expected.
#ifdef KV_HAVE_SB_MODELS

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "include/ossbd_cascade.h"
#include "models/ossbd_models.h"
#include "tools/sb_train_engine.h"
#include "tools/sb_train_eyesets.h"
#include "tools/sb_train_split.h"
#include "tests/common/shared_data.h"

namespace {

// Bounds of the held-out figures: what the shipped tables measure here
// minus a margin of a few faces, so that a table trained again cannot lose
// more than that unnoticed.  Measured: 84.3 % smile accuracy on the 350
// GENKI test faces, 78.9 % eye accuracy with 3.2 % of the 95 closed eyes
// reported open (these count every smile-set face as open-eyed, the
// half-shut ones too, which the open-eye table rejects on purpose; its
// operating point favours calling an open eye undecided over calling a
// closed one open), 79.1 % on the 1315 test faces of smile/smilesd.
// Margins: 1.5 points (5 faces) on the GENKI figures, 2 faces (2.1 points)
// on the closed eyes, 1 point (13 faces) on the second set.
// (models/sb_tables.md gives the trainer's figures; the sets differ a
// little: this decoder takes faces of 64 pixels and more only.)
constexpr double kSmileFloor = 82.8;
constexpr double kEyeFloor = 77.4;
constexpr double kClosedAsOpenCeiling = 5.3;
constexpr double kSecondSetSmileFloor = 78.0;
// The same tables on the smile set's test faces labelled by eye: 225 of the
// 253 open faces reported open (88.9 %), 16 of the 40 half-shut ones
// (40.0 %).  Margins: 5 faces (2 points) and 3 faces (7.5 points).
constexpr double kLabelledOpenFloor = 86.9;
constexpr double kHalfAsOpenCeiling = 47.5;

struct Shipped {
  const char* name;
  const MInt32* words;
  MUInt32 bytes;
  int w, h, nScales;
  std::vector<int> perStage;
  MUInt32 expectBytes;
};

std::vector<Shipped> AllTables() {
  return {
      {"cascSmile26_Save_Mem", cascSmile26_Save_Mem, cascSmile26_Save_MemSize, 20, 14, 5,
       {10, 20, 25, 30, 40, 50, 60, 70, 80, 90}, 99420},
      {"cascSmile27_Save_Mem", cascSmile27_Save_Mem, cascSmile27_Save_MemSize, 20, 14, 5,
       {10, 20, 25, 30, 40, 50, 60, 70, 55}, 75440},
      {"cascSmile28_Save_Mem", cascSmile28_Save_Mem, cascSmile28_Save_MemSize, 20, 14, 5,
       {10, 20, 25, 30, 40, 50, 60, 64}, 62692},
      {"cascSmile30_Save_Mem", cascSmile30_Save_Mem, cascSmile30_Save_MemSize, 20, 14, 5,
       {10, 20, 25, 30, 40, 50, 60, 60}, 61860},
      {"cascKidSmile_Save_Mem", cascKidSmile_Save_Mem, cascKidSmile_Save_MemSize, 20, 14, 5,
       {8, 14, 17, 20, 26, 31, 33, 17}, 35028},
      {"cascSmile_state_Save_Mem", cascSmile_state_Save_Mem, cascSmile_state_Save_MemSize, 20, 14, 5,
       {67}, 14016},
      {"casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem",
       casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem,
       casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_MemSize, 20, 14, 5,
       {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100}, 124084},
      {"cascBlink_Save_Mem_Eye_Open", cascBlink_Save_Mem_Eye_Open, cascBlink_Save_Mem_Eye_OpenSize, 19, 12, 6,
       {10, 20, 25, 30, 35, 40, 50, 60, 70, 24}, 76332},
      {"cascBlink_Save_Mem_Eye_Close", cascBlink_Save_Mem_Eye_Close, cascBlink_Save_Mem_Eye_CloseSize, 24, 17, 6,
       {3, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 115704},
  };
}

int32_t Word(const MInt32* t, size_t byteOffset) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(t) + byteOffset, 4);
  return v;
}

class ShippedTable : public ::testing::TestWithParam<Shipped> {};

TEST_P(ShippedTable, WalksToItsSizeWithItsStageStructure) {
  const Shipped& s = GetParam();
  ASSERT_EQ(s.bytes, s.expectBytes);
  EXPECT_EQ(Word(s.words, 4), static_cast<int32_t>(s.perStage.size()));
  EXPECT_EQ(Word(s.words, 12), s.w);
  EXPECT_EQ(Word(s.words, 16), s.h);
  size_t at = 20;
  int total = 0;
  for (size_t st = 0; st < s.perStage.size(); ++st) {
    ASSERT_LE(at + 60, s.bytes);
    const int32_t n = Word(s.words, at);
    EXPECT_EQ(n, s.perStage[st]) << "stage " << st;
    int kinds = 0;
    for (int k = 0; k < 13; ++k) kinds += Word(s.words, at + 4 + 4 * k);
    EXPECT_EQ(kinds, n) << "stage " << st;
    // LUT bound, and the stage's largest possible sum inside 32 bits.
    int64_t maxSum = 0, minSum = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t hi = INT32_MIN, lo = INT32_MAX;
      for (int e = 0; e < 48; ++e) {
        const int32_t v = Word(s.words, at + 60 + 8 * n + 192 * i + 4 * e);
        EXPECT_LE(v, 0x2222222);
        EXPECT_GE(v, -0x2222222);
        hi = std::max(hi, v);
        lo = std::min(lo, v);
      }
      maxSum += hi;
      minSum += lo;
    }
    EXPECT_LE(maxSum, INT32_MAX) << "stage " << st;
    EXPECT_GE(minSum, INT32_MIN) << "stage " << st;
    total += n;
    at += 60 + 208 * static_cast<size_t>(n);
  }
  EXPECT_EQ(at, s.bytes);
  EXPECT_EQ(Word(s.words, 8), total);
}

TEST_P(ShippedTable, PassesTheLoaderChecksAndLoads) {
  const Shipped& s = GetParam();
  EXPECT_EQ(ossbd::OSSBD_ovCheckHaarCascadeTable(s.words, s.bytes), ossbd::OSSBD_TABLE_OK);
  ossbd::ovHidScaledHaarCascade* c =
      ossbd::OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(s.words, s.bytes, s.nScales, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nStages, static_cast<MInt32>(s.perStage.size()));
  EXPECT_EQ(c->nWindowWidth, s.w);
  EXPECT_EQ(c->nWindowHeight, s.h);
  void* p = c;
  ossbd::OSSBD_qovFree(&p, nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, ShippedTable, ::testing::ValuesIn(AllTables()),
                         [](const ::testing::TestParamInfo<Shipped>& i) { return std::string(i.param.name); });

// ---- Engines with the shipped tables ----------------------------------------

// A JPEG file as grey pixels.
bool DecodeRaw(const std::string& path, std::vector<uint8_t>* g, int* w, int* hh) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tjhandle h = tjInitDecompress();
  int sub = 0, cs = 0;
  bool ok = h && tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), w, hh, &sub, &cs) == 0 &&
            *w > 0 && *hh > 0;
  if (ok) {
    g->resize(static_cast<size_t>(*w) * *hh);
    ok = tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), g->data(), *w, *w, *hh, TJPF_GRAY, 0) == 0;
  }
  if (h) tjDestroy(h);
  return ok;
}

bool DecodeGrey(const std::string& path, sbt::Face* f) {
  std::vector<uint8_t> g;
  int w = 0, hh = 0;
  if (!DecodeRaw(path, &g, &w, &hh) || w < 64 || hh < 64) return false;
  // The trainer's framing: the face padded by a quarter of its side with its
  // edge pixels; the face box is the original picture.
  const int pad = w / 4;
  f->w = w + 2 * pad;
  f->h = hh + 2 * pad;
  f->px.assign(static_cast<size_t>(f->w) * f->h, 0);
  for (int y = 0; y < f->h; ++y)
    for (int x = 0; x < f->w; ++x) {
      const int sx = std::clamp(x - pad, 0, w - 1), sy = std::clamp(y - pad, 0, hh - 1);
      f->px[static_cast<size_t>(y) * f->w + x] = g[static_cast<size_t>(sy) * w + sx];
    }
  f->left = pad;
  f->top = pad;
  f->right = pad + w - 1;
  f->bottom = pad + hh - 1;
  return true;
}

// Regression pins: faces of the test split that the shipped tables judge
// right (fixtures/README.md); they do not measure quality.
TEST(ShippedEngines, CommittedFixturesGetTheirVerdicts) {
  sbt::Engines e(*OSSBD_ModelSmileTables(), *OSSBD_ModelBlinkTables());
  ASSERT_TRUE(e.ok());
  struct Fix {
    const char* file;
    bool smiling, eyesOpen;
  };
  const Fix fixtures[] = {
      {"smile_a.jpg", true, true}, {"smile_b.jpg", true, true},
      {"neutral_a.jpg", false, true}, {"neutral_b.jpg", false, true},
      {"closed_a.jpg", false, false}, {"closed_b.jpg", false, false},
  };
  for (const Fix& fx : fixtures) {
    sbt::Face f;
    ASSERT_TRUE(DecodeGrey(std::string(KV_SOURCE_DIR) + "/tests/sbmodels/fixtures/" + fx.file, &f)) << fx.file;
    if (fx.file[0] != 'c') {
      EXPECT_EQ(e.Smile(f) > 0, fx.smiling) << fx.file;
    }
    EXPECT_EQ(e.Blink(f) == 1, fx.eyesOpen) << fx.file;
  }
}

// The eye scan of one crop (the trainer's single-eye figures) answers as
// the engine does for the first eye of a face: a face whose first eye scans
// open is reported open, and a face reported closed has no first eye open.
TEST(ShippedEngines, EyeScanOfOneCropAgreesWithTheEngine) {
  sbt::Engines e(*OSSBD_ModelSmileTables(), *OSSBD_ModelBlinkTables());
  ASSERT_TRUE(e.ok());
  sbt::Crop flat;
  flat.w = flat.h = 60;
  flat.px.assign(3600, 128);
  EXPECT_EQ(e.EyeCrop(flat, false), -1);
  EXPECT_EQ(e.EyeCrop(flat, true), -1);
  sbt::Crop narrow = flat;
  narrow.w = 59;
  EXPECT_EQ(e.EyeCrop(narrow, false), -100);
  narrow.w = 60;
  narrow.px.resize(100);
  EXPECT_EQ(e.EyeCrop(narrow, false), -100);
  int judged = 0;
  for (const char* fx : {"smile_a.jpg", "smile_b.jpg", "neutral_a.jpg", "neutral_b.jpg", "closed_a.jpg", "closed_b.jpg"}) {
    sbt::Face f;
    ASSERT_TRUE(DecodeGrey(std::string(KV_SOURCE_DIR) + "/tests/sbmodels/fixtures/" + fx, &f)) << fx;
    sbt::Crop c;
    ASSERT_TRUE(sbt::CutCrop(f, sbt::CropKind::kEye, false, &c)) << fx;
    const int first = e.EyeCrop(c, false), openOnly = e.EyeCrop(c, true), verdict = e.Blink(f);
    ASSERT_TRUE(first >= -1 && first <= 1) << fx;
    EXPECT_TRUE(openOnly == -1 || openOnly == 1) << fx;
    if (first == 1) {
      EXPECT_EQ(verdict, 1) << fx;
    }
    if (verdict == 0) {
      EXPECT_NE(first, 1) << fx;
    }
    // The same crop twice: no state is carried from one scan to the next.
    EXPECT_EQ(e.EyeCrop(c, false), first) << fx;
    judged += first != -1;
  }
  EXPECT_GE(judged, 3);
}

// The engines' plain inits load the shipped tables: they succeed and judge
// every face as engines made over the model table sets do.
TEST(ShippedEngines, PlainInitsJudgeAsTheModelTableSets) {
  EXPECT_EQ(OSSD_GetTables(), OSSD_BuiltInTables());
  EXPECT_EQ(OSBD_GetTables(), OSBD_BuiltInTables());
  sbt::Engines plain;
  ASSERT_EQ(plain.smileRc(), 0);
  ASSERT_EQ(plain.blinkRc(), 0);
  sbt::Engines sets(*OSSBD_ModelSmileTables(), *OSSBD_ModelBlinkTables());
  ASSERT_TRUE(sets.ok());
  std::vector<std::string> files;
  for (const char* fx : {"smile_a.jpg", "smile_b.jpg", "neutral_a.jpg", "neutral_b.jpg", "closed_a.jpg", "closed_b.jpg"})
    files.push_back(std::string(KV_SOURCE_DIR) + "/tests/sbmodels/fixtures/" + fx);
  // Test-split faces of the shared data, where it is present.
  const std::string data = KV_DATA_DIR;
  std::ifstream labels(data + "/smile/genki4k/labels.csv");
  std::string line;
  std::getline(labels, line);
  for (size_t i = 0; std::getline(labels, line) && files.size() < 200; ++i)
    if (i % 10 == 0) files.push_back(data + "/smile/genki4k/" + line.substr(0, line.find(',')));
  int judged = 0, smiles = 0, open = 0;
  for (const std::string& file : files) {
    sbt::Face f;
    if (!DecodeGrey(file, &f)) continue;
    const int s = sets.Smile(f), b = sets.Blink(f);
    EXPECT_EQ(plain.Smile(f), s) << file;
    EXPECT_EQ(plain.Blink(f), b) << file;
    smiles += s > 0;
    open += b == 1;
    ++judged;
  }
  EXPECT_GE(judged, 6);
  // Both kinds of verdict occur, so equal verdicts are not all failures.
  EXPECT_GT(smiles, 0);
  EXPECT_GT(open, 0);
  EXPECT_LT(open, judged);
}

// The smile set's test split (item i of labels.csv with i % 10 == 0, as in
// the trainer): file under smile/genki4k and smile label.  Empty when the
// shared data is missing.
struct GenkiItem {
  std::string file;
  bool smiling;
};
std::vector<GenkiItem> GenkiTestItems(const std::string& data) {
  std::vector<GenkiItem> v;
  std::ifstream labels(data + "/smile/genki4k/labels.csv");
  std::string line;
  std::getline(labels, line);
  for (size_t i = 0; std::getline(labels, line); ++i) {
    if (i % 10 != 0) continue;
    std::stringstream ss(line);
    std::string file, smile;
    std::getline(ss, file, ',');
    std::getline(ss, smile, ',');
    v.push_back({file, smile == "1"});
  }
  return v;
}

// Held-out figures on the test split of the shared data (item i of a set is
// test when i % 10 == 0, as in the trainer).
TEST(ShippedEngines, HeldOutAccuracy) {
  const std::string data = KV_DATA_DIR;
  const std::vector<GenkiItem> items = GenkiTestItems(data);
  if (items.empty()) KV_SKIP_DATA() << "shared data not found";
  sbt::Engines e(*OSSBD_ModelSmileTables(), *OSSBD_ModelBlinkTables());
  ASSERT_TRUE(e.ok());
  int smileRight = 0, smileAll = 0, openRight = 0, openAll = 0;
  for (const GenkiItem& it : items) {
    sbt::Face f;
    if (!DecodeGrey(data + "/smile/genki4k/" + it.file, &f)) continue;
    smileRight += (e.Smile(f) > 0) == it.smiling;
    ++smileAll;
    openRight += e.Blink(f) == 1;
    ++openAll;
  }
  // Closed eyes: the closed-eye faces in sorted order, as the trainer lists them.
  std::vector<std::string> closed;
  for (const auto& en : std::filesystem::directory_iterator(data + "/eyes/cew-closed-faces"))
    if (en.path().extension() == ".jpg") closed.push_back(en.path().string());
  std::sort(closed.begin(), closed.end());
  int closedOpen = 0, closedAll = 0;
  for (size_t i = 0; i < closed.size(); i += 10) {
    sbt::Face f;
    if (!DecodeGrey(closed[i], &f)) continue;
    closedOpen += e.Blink(f) == 1;
    ++closedAll;
  }
  ASSERT_GT(smileAll, 300);
  ASSERT_GT(closedAll, 50);
  const double smileAcc = 100.0 * smileRight / smileAll;
  const double closedAsOpen = 100.0 * closedOpen / closedAll;
  const double eyeAcc = 100.0 * (openRight + closedAll - closedOpen) / (openAll + closedAll);
  std::printf("held-out smile verdict accuracy %.1f %% (%d faces)\n", smileAcc, smileAll);
  std::printf("held-out open-eye verdict accuracy %.1f %% (%d open, %d closed faces); closed reported open %.1f %%\n",
              eyeAcc, openAll, closedAll, closedAsOpen);
  // Floors a little under the figures measured when the tables were shipped
  // (models/sb_tables.md); a retrained table must not fall below them.
  EXPECT_GE(smileAcc, kSmileFloor);
  EXPECT_GE(eyeAcc, kEyeFloor);
  EXPECT_LE(closedAsOpen, kClosedAsOpenCeiling);
}

// The smile set's test faces by their eye state as labelled by eye
// (models/sb_eye_labels.csv): the merge keeps, for every person, a face the
// blink engine calls open, so a half-shut eye called open is the failure a
// user sees.  Bounds the open faces found open and the half-shut ones
// reported open.
TEST(ShippedEngines, HeldOutEyesByEyeLabel) {
  const std::string data = KV_DATA_DIR;
  const std::vector<GenkiItem> items = GenkiTestItems(data);
  if (items.empty()) KV_SKIP_DATA() << "shared data not found";
  std::ifstream eyeFile(std::string(KV_SOURCE_DIR) + "/models/sb_eye_labels.csv", std::ios::binary);
  ASSERT_TRUE(eyeFile) << "models/sb_eye_labels.csv";
  const std::string text((std::istreambuf_iterator<char>(eyeFile)), std::istreambuf_iterator<char>());
  int bad = 0;
  const std::map<std::string, sbt::EyeState> eyes = sbt::ParseEyeLabels(text, &bad);
  ASSERT_EQ(bad, 0);
  sbt::Engines e(*OSSBD_ModelSmileTables(), *OSSBD_ModelBlinkTables());
  ASSERT_TRUE(e.ok());
  int open = 0, openSeen = 0, half = 0, halfSeen = 0;
  for (const GenkiItem& item : items) {
    const auto it = eyes.find("smile/genki4k/" + item.file);
    if (it == eyes.end() || (it->second != sbt::EyeState::kOpen && it->second != sbt::EyeState::kHalf)) continue;
    sbt::Face f;
    if (!DecodeGrey(data + "/smile/genki4k/" + item.file, &f)) continue;
    const bool reportedOpen = e.Blink(f) == 1;
    if (it->second == sbt::EyeState::kOpen) {
      open += reportedOpen;
      ++openSeen;
    } else {
      half += reportedOpen;
      ++halfSeen;
    }
  }
  ASSERT_GT(openSeen, 200);
  ASSERT_GT(halfSeen, 30);
  const double openShare = 100.0 * open / openSeen, halfShare = 100.0 * half / halfSeen;
  std::printf("held-out faces labelled open reported open %.1f %% (%d of %d); half-shut reported open %.1f %% (%d of %d)\n",
              openShare, open, openSeen, halfShare, half, halfSeen);
  EXPECT_GE(openShare, kLabelledOpenFloor);
  EXPECT_LE(halfShare, kHalfAsOpenCeiling);
}

// The second smile set's test split, as the trainer draws it: pictures in
// groups of near-duplicates (256-bit difference hash within 40 bits), a
// group test when its first picture's index i has i % 10 == 0.
TEST(ShippedEngines, HeldOutSmilesOfTheSecondSet) {
  const std::string dir = std::string(KV_DATA_DIR) + "/smile/smilesd";
  std::ifstream labels(dir + "/labels.csv");
  if (!labels) KV_SKIP_DATA() << "smile/smilesd not found";
  std::string line;
  std::getline(labels, line);
  std::vector<std::string> files;
  std::vector<bool> smiling;
  std::vector<sbt::Hash256> hashes;
  while (std::getline(labels, line)) {
    std::stringstream ss(line);
    std::string file, smile;
    std::getline(ss, file, ',');
    std::getline(ss, smile, ',');
    std::vector<uint8_t> g;
    int w = 0, h = 0;
    if ((smile != "0" && smile != "1") || !DecodeRaw(dir + "/" + file, &g, &w, &h)) continue;
    files.push_back(dir + "/" + file);
    smiling.push_back(smile == "1");
    hashes.push_back(sbt::DiffHash(g.data(), w, h, w));
  }
  const std::vector<size_t> group = sbt::NearDuplicateGroups(hashes, 40);
  sbt::Engines e(*OSSBD_ModelSmileTables(), *OSSBD_ModelBlinkTables());
  ASSERT_TRUE(e.ok());
  int right = 0, all = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    sbt::Face f;
    if (group[i] % 10 != 0 || !DecodeGrey(files[i], &f)) continue;
    right += (e.Smile(f) > 0) == smiling[i];
    ++all;
  }
  ASSERT_GT(all, 1000);
  const double acc = 100.0 * right / all;
  std::printf("held-out smile verdict accuracy on the second set %.1f %% (%d faces)\n", acc, all);
  EXPECT_GE(acc, kSecondSetSmileFloor);
}

}  // namespace

#endif
