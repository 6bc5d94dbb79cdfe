// The face-table trainer on a tiny synthetic problem: it separates faces
// from noise, its tables load through the detector's loaders and the
// detector's runners give exactly the trainer's verdicts, the mirror tables
// evaluate a mirrored window as the source evaluates the window, and a
// stopped run resumes from its last finished stage.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/facetrain/ft_detector.h"
#include "tools/facetrain/ft_train.h"
#include "tools/wider_boxes.h"

namespace {

using namespace ft;

// A "face": a dark band of eyes, a bright cheek band and a dark mouth over
// noise; a non-face: noise with a random brightness ramp and at most two of
// the three parts, so that one stage cannot reject them all.
Window synthetic(std::mt19937& g, bool face) {
  Window w;
  std::uniform_int_distribution<int> noise(-40, 40), base(70, 180), ramp(-4, 4), part(0, 2);
  int b = base(g), rx = ramp(g), ry = ramp(g);
  int shift = std::uniform_int_distribution<int>(-1, 1)(g);
  bool eyes = true, cheeks = true, mouth = true;
  if (!face) {
    int missing = part(g);
    eyes = missing != 0 && part(g) != 0;
    cheeks = missing != 1 && part(g) != 0;
    mouth = missing != 2 && part(g) != 0;
  }
  for (int y = 0; y < kWin; ++y)
    for (int x = 0; x < kWin; ++x) {
      int v = b + noise(g) + (face ? 0 : rx * (x - 10) + ry * (y - 10));
      int yy = y - shift;
      if (eyes && yy >= 5 && yy <= 7 && ((x >= 3 && x <= 7) || (x >= 12 && x <= 16))) v -= 35;
      if (cheeks && yy >= 9 && yy <= 12) v += 15;
      if (mouth && yy >= 14 && yy <= 15 && x >= 6 && x <= 13) v -= 25;
      w.px[y * kWin + x] = (uint8_t)std::min(255, std::max(0, v));
    }
  finishWindow(&w);
  return w;
}

std::vector<Window> many(uint32_t seed, int n, bool face) {
  std::mt19937 g(seed);
  std::vector<Window> v;
  for (int i = 0; i < n; ++i) v.push_back(synthetic(g, face));
  return v;
}

NegativeSource noiseSource(uint32_t seed) {
  auto g = std::make_shared<std::mt19937>(seed);
  return [g](const Cascade& c, int want, std::vector<Window>* out) -> int64_t {
    out->clear();
    int64_t looked = 0;
    while ((int)out->size() < want && looked < 200000) {
      Window w = synthetic(*g, false);
      ++looked;
      if (runCascade(c, w.view(), w.var) == 1) out->push_back(w);
    }
    return looked;
  };
}

TrainParams tinyParams(Format f) {
  TrainParams p;
  p.format = f;
  p.stages = 3;
  p.maxWeaks = {3, 4, 6};
  p.minWeaks = 1;
  p.candidates = 150;
  p.lutPool = 3000;
  p.growCandidates = 60;
  p.posPerStage = 300;
  p.negPerStage = 300;
  p.threads = 2;
  p.seed = 5;
  return p;
}

class TrainerFormat : public ::testing::TestWithParam<Format> {};

TEST_P(TrainerFormat, SeparatesAndTheDetectorAgrees) {
  Format f = GetParam();
  std::vector<Window> pos = many(1, 300, true), val = many(2, 200, true);
  std::vector<Window> testPos = many(3, 200, true), testNeg = many(4, 400, false);
  Cascade c = trainCascade(tinyParams(f), pos, val, noiseSource(9), nullptr);
  ASSERT_EQ(c.stages.size(), 3u);
  int hits = 0, fas = 0;
  for (const Window& w : testPos) hits += runCascade(c, w.view(), w.var) == 1;
  for (const Window& w : testNeg) fas += runCascade(c, w.view(), w.var) == 1;
  EXPECT_GE(hits, 190);
  EXPECT_LE(fas, 20);

  std::vector<uint8_t> t = writeTable(c);
  DetectorWindow d;
  ASSERT_TRUE(d.load(f, t));
  EXPECT_EQ(d.stages(), 3);
  int mismatches = 0;
  std::vector<const Window*> all;
  for (const Window& w : testPos) all.push_back(&w);
  for (const Window& w : testNeg) all.push_back(&w);
  for (const Window* w : all) {
    int32_t conf;
    int32_t r = d.run(*w, 1, &conf);
    int32_t mine = runCascade(c, w->view(), w->var);
    mismatches += (r == 1) != (mine == 1) || (r < 0 && r != mine);
  }
  EXPECT_EQ(mismatches, 0);
  // Stage sums of the detector equal the trainer's, weak by weak formulas
  // and all (LUT: upright stage sum on the window's integral).
  if (f == Format::kLut) {
    const ovLUTHidCascade* lc = d.lut();
    for (const Window* w : all) {
      int32_t conf;
      d.run(*w, 1, &conf);  // fills the detector's integral with this window
      const MInt32* base = (const MInt32*)lc->matSum.data;
      for (size_t s = 0; s < c.stages.size(); ++s) {
        int32_t det = ovComputeStageSum(&lc->pStages[s], lc->pStages[s].ppOffsets[0][lc->nScales - 1],
                                        w->invStd, base);
        ASSERT_EQ(det, stageSum(c.stages[s], f, w->view())) << "stage " << s;
      }
    }
  }
}

TEST_P(TrainerFormat, MirrorTableEvaluatesTheMirroredWindow) {
  Format f = GetParam();
  std::vector<Window> pos = many(11, 300, true), val = many(12, 200, true);
  Cascade c = trainCascade(tinyParams(f), pos, val, noiseSource(19), nullptr);
  std::vector<uint8_t> t = writeTable(c), m = writeMirrorTable(c);
  DetectorWindow src, mir;
  ASSERT_TRUE(src.load(f, t));
  ASSERT_TRUE(mir.load(f, m, &t));
  Cascade mc = mirrorCascade(c);
  std::mt19937 g(3);
  int same = 0, n = 0;
  for (int i = 0; i < 300; ++i) {
    Window w = synthetic(g, i % 2 == 0), wm;
    for (int y = 0; y < kWin; ++y)
      for (int x = 0; x < kWin; ++x) wm.px[y * kWin + x] = w.px[y * kWin + kWin - 1 - x];
    finishWindow(&wm);
    int32_t c1, c2;
    int32_t a = src.run(w, 1, &c1), b = mir.run(wm, 1, &c2);
    // The mirror table is exactly the generated mirror cascade.
    ASSERT_EQ(b == 1, runCascade(mc, wm.view(), wm.var) == 1);
    same += (a == 1) == (b == 1);
    ++n;
    if (f == Format::kSparse) {
      // Points move by x -> 20 - x - 2^level: the sums are those of the source.
      ASSERT_EQ(a, b);
      ASSERT_EQ(c1, c2);
    }
  }
  // LUT kinds 0 and 4 flip sign and take the reversed table: a window on a
  // bin edge may land one bin over, nothing more.
  EXPECT_GE(same, n * 95 / 100);
}

TEST_P(TrainerFormat, TableRoundTripsAndRunResumes) {
  Format f = GetParam();
  std::vector<Window> pos = many(21, 300, true), val = many(22, 200, true);
  std::string path = ::testing::TempDir() + "ft_resume_" + std::to_string((int)f) + ".bin";
  std::remove(path.c_str());
  TrainParams p = tinyParams(f);
  p.partialPath = path;
  p.stages = 2;
  Cascade two = trainCascade(p, pos, val, noiseSource(29), nullptr);
  std::vector<uint8_t> t = writeTable(two);
  Cascade back;
  ASSERT_TRUE(parseTable(t.data(), t.size(), f, &back));
  EXPECT_EQ(writeTable(back), t);
  EXPECT_FALSE(parseTable(t.data(), t.size() - 1, f, &back));
  p.stages = 3;
  int reported = 0;
  Cascade three = trainCascade(p, pos, val, noiseSource(31), [&](const StageReport& r) {
    EXPECT_EQ(r.stage, 2);
    ++reported;
  });
  EXPECT_EQ(reported, 1);
  ASSERT_EQ(three.stages.size(), 3u);
  for (int s = 0; s < 2; ++s) EXPECT_EQ(three.stages[s].threshold, two.stages[s].threshold);
  std::remove(path.c_str());
}

// Negatives are mined in every orientation the scan judges: a quarter turn
// clockwise puts the source's bottom-left pixel at the top left, and the
// eight forms are the four turns of the plane and of its mirror.
TEST(TurnedPlane, QuarterTurnsAndMirrors) {
  Plane p;
  p.w = 3;
  p.h = 2;
  p.px = {1, 2, 3, 4, 5, 6}; /* rows 1 2 3 / 4 5 6 */
  struct Case {
    int turn, w, h;
    std::vector<uint8_t> px;
  };
  const Case cases[] = {
      {0, 3, 2, {1, 2, 3, 4, 5, 6}}, {1, 2, 3, {4, 1, 5, 2, 6, 3}}, {2, 3, 2, {6, 5, 4, 3, 2, 1}},
      {3, 2, 3, {3, 6, 2, 5, 1, 4}}, {4, 3, 2, {3, 2, 1, 6, 5, 4}}, {5, 2, 3, {6, 3, 5, 2, 4, 1}},
      {6, 3, 2, {4, 5, 6, 1, 2, 3}}, {7, 2, 3, {1, 4, 2, 5, 3, 6}},
  };
  for (const Case& c : cases) {
    Plane o = turnedPlane(p, c.turn);
    EXPECT_EQ(o.w, c.w) << c.turn;
    EXPECT_EQ(o.h, c.h) << c.turn;
    EXPECT_EQ(o.px, c.px) << c.turn;
  }
  Plane four = p;
  for (int i = 0; i < 4; ++i) four = turnedPlane(four, 1);
  EXPECT_EQ(four.px, p.px);
}

INSTANTIATE_TEST_SUITE_P(Formats, TrainerFormat, ::testing::Values(Format::kLut, Format::kSparse),
                         [](const auto& i) { return i.param == Format::kLut ? "Lut" : "Sparse"; });

// The group photos' box file (eval/wider-val/boxes.txt): photos in file
// order with their original size and boxes; a photo whose count promises
// more box lines than the file has left is not returned.
TEST(WiderBoxes, ReadsPhotosAndStopsAtACutList) {
  struct Case {
    const char* text;
    std::vector<size_t> boxes;  // per photo read
  };
  const Case cases[] = {
      {"a.jpg 1024 768\n2\n10 20 30 40 0 0 0 0 0 0\n50 60 70 80 1 0 0 1 2 1\nb.jpg 800 600\n0\n", {2, 0}},
      {"# comment\n\nb.jpg 800 600\n1\n1 2 3 4 0 0 0 0 0 0\n", {1}},
      {"a.jpg 1024 768\n3\n10 20 30 40 0 0 0 0 0 0\n", {}},
      {"", {}},
  };
  const std::string dir = ::testing::TempDir() + "/wider_boxes_case";
  std::filesystem::create_directories(dir);
  for (const Case& c : cases) {
    std::ofstream(dir + "/boxes.txt") << c.text;
    const std::vector<WiderPhoto> v = ReadWiderBoxes(dir);
    ASSERT_EQ(v.size(), c.boxes.size()) << c.text;
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].faces.size(), c.boxes[i]) << c.text;
  }
  std::ofstream(dir + "/boxes.txt") << cases[0].text;
  const std::vector<WiderPhoto> v = ReadWiderBoxes(dir);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].file, "a.jpg");
  EXPECT_EQ(v[0].width, 1024);
  EXPECT_EQ(v[0].height, 768);
  const WiderFace& f = v[0].faces[1];
  EXPECT_DOUBLE_EQ(f.x + f.y + f.w + f.h, 50 + 60 + 70 + 80);
  EXPECT_EQ(f.invalid, 1);
  EXPECT_EQ(f.pose, 1);
  EXPECT_TRUE(ReadWiderBoxes(dir + "/missing").empty());
}

}  // namespace
