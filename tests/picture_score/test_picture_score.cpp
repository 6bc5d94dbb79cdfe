// Burst scoring over worker threads: the work split, the file road on real
// JPEGs (faces from the burst's boxes through the detector's face source),
// a missing file, refusals, and the in-memory road with timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/burst_fixture.h"
#include "engine/engine_fixture.h"
#include "jni/CFaceDetection.h"
#include "jni/CPictureScore.h"
#include "merror.h"
#include "platform/postprocess.h"
#include "tests/common/shared_data.h"

namespace {

// Drives CPictureScore from its work split to its final scores, with pictures given as files and
// as frames in memory. The file tests install StairsFaces as the detector's face source for their
// own scope, while the in-memory test passes its face boxes in an analysis block. On both roads an
// Init call comes before the scoring call, which hands back the score array through a pointer that
// the tests read but do not free. Tests that need the burst's pictures skip themselves when the
// first one cannot be loaded.
TEST(ScoreSplit, WorkersAndPieces) {
  struct {
    MInt32 count;
    // Its length is the expected return value, so zeros count as workers without a picture: 5
    // pictures give 7 workers, two of them idle.
    std::vector<MInt32> pieces;
  } cases[] = {{1, {1}},
               {4, {1, 1, 1, 1}},
               {5, {1, 1, 1, 1, 1, 0, 0}},
               {10, {2, 2, 2, 1, 1, 1, 1}},
               {30, {5, 5, 4, 4, 4, 4, 4}}};
  for (auto& c : cases) {
    MInt32 p[7] = {};
    ASSERT_EQ(CPictureScore::SplitWork(c.count, p), (MInt32)c.pieces.size()) << c.count;
    // What does not divide evenly goes to the first workers: 10 over 7 is 1 each with 3 left,
    // hence 2, 2, 2, 1, 1, 1, 1.
    for (size_t k = 0; k < c.pieces.size(); ++k) EXPECT_EQ(p[k], c.pieces[k]) << c.count << " worker " << k;
  }
}

// Faces of the stairs burst, scaled from 1920x1080 to the 640x480 decode.
MRESULT StairsFaces(void*, MInt32 tag, const OSVL_OFFSCREEN* img, OFD_FACERES* res) {
  auto boxes = BurstFaces(tag + 1);
  res->nFace = 0;
  for (const MRECT& r : boxes) {
    if (res->nFace == 10) break;
    // Multiplies before dividing, as the integer ratio 640 / 1920 alone would be 0. In a 640x480
    // image, left 960 becomes 320 and top 540 becomes 240.
    MRECT s = {r.left * img->width / 1920, r.top * img->height / 1080, r.right * img->width / 1920,
               r.bottom * img->height / 1080};
    res->rcFace[res->nFace] = s;
    res->lfaceOrient[res->nFace] = 1;
    res->MinThresholdDiff[res->nFace] = 0;
    res->neighbor_num[res->nFace] = 3;
    ++res->nFace;
  }
  return MOK;
}

// The face source is static state of the detector; the destructor clears it even when a failed
// ASSERT leaves the test early.
struct FaceSourceScope {
  FaceSourceScope() { CFaceDetection::SetFaceSource(StairsFaces, nullptr); }
  ~FaceSourceScope() { CFaceDetection::SetFaceSource(nullptr, nullptr); }
};

TEST(ScoreFileRoad, RealBurstScoresAndAMissingFileScoresZero) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 6; ++i) paths.push_back(BurstFrame(i));
  FILE* f = fopen(paths[0].c_str(), "rb");
  if (!f) KV_SKIP_DATA() << "burst data not found";
  fclose(f);
  FaceSourceScope faces;
  // The bad path keeps its place in the list, so the checks at index 1 also show that results stay
  // in input order.
  paths[1] = "/nonexistent/frame.jpg";
  std::vector<char*> list;
  // These point into the strings of paths, which must stay unchanged while the list is in use.
  for (auto& p : paths) list.push_back(&p[0]);
  CPictureScore score;
  ASSERT_EQ(score.Init(list.data(), (MInt32)list.size()), MOK);
  MInt32* scores = nullptr;
  ASSERT_EQ(score.Score(&scores), MOK);
  ASSERT_NE(scores, nullptr);
  EXPECT_EQ(scores[1], 0);
  EXPECT_EQ(score.PictureResults()[1], MERR_UNSUPPORTED);
  int positive = 0;
  for (int i = 0; i < 6; ++i) positive += scores[i] > 0;
  // Five of the six pictures can be read; one of those may still score zero.
  EXPECT_GE(positive, 4);
}

TEST(ScoreFileRoad, CorruptFileIsReportedAndScoresZero) {
  std::string bad = ::testing::TempDir() + "/not_a.jpg";
  FILE* f = fopen(bad.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("this is not a JPEG file at all", f);
  fclose(f);
  FaceSourceScope faces;
  std::vector<std::string> paths = {bad, bad};
  std::vector<char*> list = {&paths[0][0], &paths[1][0]};
  CPictureScore score;
  ASSERT_EQ(score.Init(list.data(), 2), MOK);
  MInt32* scores = nullptr;
  ASSERT_EQ(score.Score(&scores), MOK);
  EXPECT_EQ(scores[0], 0);
  // Any error code will do here, whereas the missing file above must give MERR_UNSUPPORTED.
  EXPECT_NE(score.PictureResults()[0], MOK);
}

TEST(ScoreRefusals, CountsAndNulls) {
  CPictureScore score;
  char* one[1] = {nullptr};
  EXPECT_EQ(score.Init(nullptr, 1), MERR_INVALID_PARAM);
  EXPECT_EQ(score.Init(one, 0), MERR_INVALID_PARAM);
  std::vector<char*> many(31, one[0]);
  EXPECT_EQ(score.Init(many.data(), 31), MERR_INVALID_PARAM);
  EXPECT_EQ(score.Score(nullptr), MERR_INVALID_PARAM);
  MInt32 timing[5];
  EXPECT_EQ(score.InitRawInput(0, timing, 1), MERR_INVALID_PARAM);
  MInt32* s = nullptr;
  EXPECT_EQ(score.ScoreRawInput(nullptr, nullptr, &s), MERR_INVALID_PARAM);
}

TEST(ScoreRawRoad, FramesWithAnAnalysisBlockAndTiming) {
  OSVL_OFFSCREEN* src = DecodeToNV12(BurstFrame(1));
  if (!src) KV_SKIP_DATA() << "burst data not found";
  // Frames as the camera hands them: NV21 bitmaps viewing our planes.
  const int n = 5;
  std::vector<OSVL_OFFSCREEN*> frames;
  std::vector<MBITMAP> bitmaps(n);
  for (int i = 0; i < n; ++i) {
    OSVL_OFFSCREEN* f = nullptr;
    // Every frame is its own copy of the same picture, which is why each gets the boxes of frame 1
    // below.
    ASSERT_EQ(OKELVORYCloneImage_OOD(&f, src, nullptr), MOK);
    f->format = 0x802;
    frames.push_back(f);
    CPostProcess post;
    ASSERT_EQ(post.BuildMBITMAP(f, &bitmaps[i]), MOK);
  }
  BlockBuilder b;
  b.n = n;
  b.frameRecord = {0, 1, 2, 3, 4};
  b.best = {0, 1, 2, 3, 4};
  b.records.assign(n, {});
  for (int i = 0; i < n; ++i)
    for (const MRECT& r : BurstFaces(1)) b.records[i].push_back({r.left, r.top, r.right, r.bottom, 1});
  for (auto& r : b.records) r.resize(std::min<size_t>(r.size(), 10));
  auto block = b.Build();
  // A slot still at -1 after scoring was not written, and the check for values of at least 0
  // catches it.
  MInt32 timing[5] = {-1, -1, -1, -1, -1};
  CPictureScore score;
  ASSERT_EQ(score.InitRawInput(n, timing, 1), MOK);
  MInt32* scores = nullptr;
  ASSERT_EQ(score.ScoreRawInput(bitmaps.data(), block.data() + 92, &scores), MOK);
  for (int i = 0; i < n; ++i) EXPECT_GT(scores[i], 0) << i;
  for (int i = 0; i < 5; ++i) EXPECT_GE(timing[i], 0) << i;
  // The times may not fall from one slot to the next; equal neighbours pass.
  for (int i = 1; i < 5; ++i) EXPECT_GE(timing[i], timing[i - 1]) << i;
  // Freed only after scoring, because the bitmaps view these planes.
  for (auto* f : frames) OKELVORYFreeImage_OOD(&f, nullptr);
  OKELVORYFreeImage_OOD(&src, nullptr);
}

}  // namespace
