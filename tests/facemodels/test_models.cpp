// The shipped face tables: each walks to its exact size and loads through
// the detector's loaders and preparation (mirrors with their source), the
// mirrors are exactly the tables generated from their sources, and each
// pose table's accuracy on the held-out split (faces kept out of training,
// turned for the rolled poses; negative photos kept out of mining) is
// printed and bounded.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "models/ofd_models.h"
#include "ofd_interface.h"
#include "platform/mmem.h"
#include "tools/facetrain/ft_detector.h"
#include "tools/facetrain/ft_train.h"
#include "tests/common/shared_data.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

using namespace ft;

std::vector<uint8_t> bytesOf(const OFDModelTable& t) {
  return std::vector<uint8_t>(t.data, t.data + *t.size);
}
Format formatOf(const OFDModelTable& t) { return t.sparse ? Format::kSparse : Format::kLut; }

class ShippedTable : public ::testing::TestWithParam<int> {};

TEST_P(ShippedTable, WalksToItsSizeAndLoads) {
  const OFDModelTable& t = ofdModelTables[GetParam()];
  std::vector<uint8_t> bytes = bytesOf(t);
  std::vector<uint8_t> source;
  if (t.mirrorOf >= 0) source = bytesOf(ofdModelTables[t.mirrorOf]);
  DetectorWindow d;
  ASSERT_TRUE(d.load(formatOf(t), bytes, t.mirrorOf >= 0 ? &source : nullptr)) << t.name;
  EXPECT_EQ(d.stages(), t.stages) << t.name;
  // One byte short or one byte over is refused: the walk ends exactly at the size.
  for (int delta : {-1, 1}) {
    std::vector<uint8_t> b = bytes;
    b.resize(b.size() + delta, 0);
    DetectorWindow e;
    EXPECT_FALSE(e.load(formatOf(t), b, t.mirrorOf >= 0 ? &source : nullptr)) << t.name << " " << delta;
  }
  if (t.mirrorOf < 0) {
    Cascade c;
    ASSERT_TRUE(parseTable(bytes.data(), bytes.size(), formatOf(t), &c)) << t.name;
    EXPECT_EQ(writeTable(c), bytes) << t.name;
    size_t weaks = 0;
    for (const Stage& s : c.stages) weaks += s.weaks.size();
    std::printf("%s: %zu stages, %zu weaks, %d bytes\n", t.name, c.stages.size(), weaks, *t.size);
  }
}

TEST_P(ShippedTable, MirrorIsTheGeneratedOne) {
  const OFDModelTable& t = ofdModelTables[GetParam()];
  if (t.mirrorOf < 0) GTEST_SKIP() << t.name << " is a source table";
  const OFDModelTable& s = ofdModelTables[t.mirrorOf];
  Cascade c;
  std::vector<uint8_t> src = bytesOf(s);
  ASSERT_TRUE(parseTable(src.data(), src.size(), formatOf(s), &c));
  EXPECT_EQ(writeMirrorTable(c), bytesOf(t)) << t.name;
  EXPECT_EQ(t.sparse, s.sparse);
  EXPECT_EQ(t.stages, s.stages);
}

INSTANTIATE_TEST_SUITE_P(All, ShippedTable, ::testing::Range(0, (int)ofdModelTableCount),
                         [](const auto& i) { return std::string(ofdModelTables[i.param].name); });

#ifdef KV_HAVE_OPENCV
namespace fs = std::filesystem;

bool loadGrey(const fs::path& p, Plane* out) {
  cv::Mat m = cv::imread(p.string(), cv::IMREAD_GRAYSCALE);
  if (m.empty() || !m.isContinuous()) return false;
  out->w = m.cols;
  out->h = m.rows;
  out->px.assign(m.data, m.data + (size_t)m.cols * m.rows);
  return true;
}

std::vector<fs::path> sorted(const fs::path& d, const std::string& ext) {
  std::vector<fs::path> v;
  for (auto& e : fs::directory_iterator(d))
    if (e.path().extension() == ext) v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

// The test split of the web faces (file index mod 10 = 9), each crop and
// its mirror, framed as in training and turned clockwise by `turn` degrees.
std::vector<Window> testFaces(double turn) {
  std::vector<Window> v;
  fs::path d = fs::path(KV_DATA_DIR) / "faces/caltech-web-36/Caltech_CropFaces";
  if (!fs::exists(d)) return v;
  std::vector<fs::path> files = sorted(d, ".jpg");
  for (size_t i = 9; i < files.size(); i += 10) {
    Plane p;
    if (!loadGrey(files[i], &p)) continue;
    for (int m = 0; m < 2; ++m) {
      Window w;
      if (cropWindow(p, 0.5 * p.w, 0.52 * p.h, 0.62 * p.w, turn, m == 1, 1, 0, &w) && w.var > 0)
        v.push_back(w);
    }
  }
  return v;
}

// Held-out negative photos (index mod 5 = 4 of the face-free scenes),
// resized to at most 320 pixels, every 4th window of the first level.
std::vector<Plane> testScenes() {
  std::vector<Plane> v;
  fs::path d = fs::path(KV_DATA_DIR) / "nonfaces/scenes";
  if (!fs::exists(d)) return v;
  std::vector<fs::path> files = sorted(d, ".jpg");
  for (size_t i = 4; i < files.size() && v.size() < 30; i += 5) {
    Plane p;
    if (!loadGrey(files[i], &p)) continue;
    int mx = std::max(p.w, p.h);
    Plane q;
    if (mx > 320) resizePlane(p, p.w * 320 / mx, p.h * 320 / mx, &q);
    v.push_back(mx > 320 ? q : p);
  }
  return v;
}

struct PoseCase {
  const char* name;
  const char* table;
  const char* source; /* the mirror's source table, or null */
  double turn;        /* of the test faces, degrees clockwise */
  double minHit;
  double maxFa;
};

const OFDModelTable* tableNamed(const char* name) {
  for (MInt32 i = 0; i < ofdModelTableCount; ++i)
    if (std::string(ofdModelTables[i].name) == name) return &ofdModelTables[i];
  return nullptr;
}

class PoseAccuracy : public ::testing::TestWithParam<PoseCase> {};

TEST_P(PoseAccuracy, HeldOutSplit) {
  const PoseCase& f = GetParam();
  std::vector<Window> faces = testFaces(f.turn);
  std::vector<Plane> scenes = testScenes();
  if (faces.empty() || scenes.empty()) KV_SKIP_DATA() << "shared data not found";
  const OFDModelTable* tp = tableNamed(f.table);
  ASSERT_NE(tp, nullptr) << f.table;
  const OFDModelTable& t = *tp;
  std::vector<uint8_t> source;
  if (f.source) {
    ASSERT_NE(tableNamed(f.source), nullptr) << f.source;
    source = bytesOf(*tableNamed(f.source));
  }
  DetectorWindow d;
  ASSERT_TRUE(d.load(formatOf(t), bytesOf(t), f.source ? &source : nullptr));
  int hits = 0;
  for (const Window& w : faces) {
    int32_t conf;
    hits += d.run(w, 1, &conf) == 1;
  }
  // Negatives through the detector's runner as well, window by window.
  int64_t windows = 0, fas = 0;
  for (const Plane& p : scenes)
    for (int y = 0; y + kWin <= p.h; y += 4)
      for (int x = 0; x + kWin <= p.w; x += 4) {
        Window w;
        for (int r = 0; r < kWin; ++r)
          for (int c = 0; c < kWin; ++c) w.px[r * kWin + c] = p.at(x + c, y + r);
        finishWindow(&w);
        int32_t conf;
        ++windows;
        fas += d.run(w, 1, &conf) == 1;
      }
  double hit = (double)hits / faces.size(), fa = (double)fas / windows;
  std::printf("%s: hit rate %.4f (%d of %zu test faces), false alarms %.2e (%lld of %lld windows)\n",
              f.name, hit, hits, faces.size(), fa, (long long)fas, (long long)windows);
  EXPECT_GE(hit, f.minHit);
  EXPECT_LE(fa, f.maxFa);
}

INSTANTIATE_TEST_SUITE_P(Tables, PoseAccuracy,
                         ::testing::Values(
                             PoseCase{"lut_frontal", "ovFaceModelTable_smallface", nullptr, 0, 0.85, 2e-4},
                             // The scan's frontal table: its stages from 8 on keep 97 % of
                             // the faces, as it alone decides faces with many neighbours.
                             PoseCase{"sparse_frontal", "ovSmallFaceSparseModelTable", nullptr, 0, 0.80, 2e-4},
                             // The roll tables trade recall for fewer false faces
                             // (their last stages keep 60 % of the faces).
                             PoseCase{"lut_roll30", "ovFaceModelTableRoll30_smallface", nullptr, 30, 0.33, 2e-4},
                             PoseCase{"lut_rolln30", "ovFaceModelTableRolln30_smallface",
                                     "ovFaceModelTableRoll30_smallface", -30, 0.33, 2e-4},
                             PoseCase{"sparse_roll30", "ovSmallFaceSparseModelTableRoll30", nullptr, 30, 0.33, 2e-4},
                             PoseCase{"sparse_rolln30", "ovSmallFaceSparseModelTableRolln30",
                                     "ovSmallFaceSparseModelTableRoll30", -30, 0.33, 2e-4}),
                         [](const auto& i) { return std::string(i.param.name); });
#endif

}  // namespace

namespace {

// The engine builds its ten cascades from the shipped set.
TEST(ShippedSet, EngineInitialisesFromIt) {
  const OFD_MODEL_SET* set = OFD_GetFaceModelSet();
  ASSERT_NE(set, nullptr);
  for (int i = 0; i < OFD_POSE_COUNT; ++i) {
    EXPECT_EQ(set->tLut[i].pTable, ofdModelTables[i].data);
    EXPECT_EQ(set->tLut[i].lSize, *ofdModelTables[i].size);
    EXPECT_EQ(set->tSparse[i].pTable, ofdModelTables[OFD_POSE_COUNT + i].data);
    EXPECT_EQ(set->tSparse[i].lSize, *ofdModelTables[OFD_POSE_COUNT + i].size);
  }
  std::vector<unsigned char> block((size_t)64 << 20);
  MHandle mgr = MMemMgrCreate(block.data(), (MUInt32)block.size());
  ASSERT_NE(mgr, nullptr);
  OFD_ENGINE* e = nullptr;
  EXPECT_EQ(OFD_InitialFaceEngine(mgr, &e, 8, 30, 10), 0);
  if (e) {
    EXPECT_EQ(OFD_UninitialFaceEngine(mgr, e), 0);
  }
  MMemMgrDestroy(mgr);
}

}  // namespace
