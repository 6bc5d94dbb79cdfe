// Picture scoring: the listed rule cases, the skin metrics' identity with
// the merge engine's, a real burst with a spoiled frame, bad input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "merror.h"
#include "obst_engine.h"
#include "okelvory_image.h"
#include "../engine/burst_fixture.h"
#include "../engine/engine_fixture.h"
#include "tests/common/shared_data.h"

namespace {

OBST_FRAMEDATA Frame(std::vector<MRECT> faces) {
  OBST_FRAMEDATA r = {};
  r.nFace = (MInt32)faces.size();
  for (size_t k = 0; k < faces.size(); ++k) r.rcFace[k] = faces[k];
  return r;
}

struct CountCase {
  const char* name;
  std::vector<MInt32> counts;
  MInt32 target;
};

// With every frame's score 1200, the divisor |count - T| + 1 shows T.
TEST(FaceCountRule, UsualCountIsFound) {
  const CountCase cases[] = {
      {"four_of_three_one_of_two", {3, 3, 3, 3, 2}, 3},
      {"six_persons_five_frames", {6, 6, 5, 6, 6}, 6},  // every counter is scanned
      {"two_of_three_falls_back", {2, 3, 3, 2, 1, 1}, 2},
      {"none", {0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    const MInt32 n = (MInt32)c.counts.size();
    MInt32 H[64] = {}, C[64] = {};
    std::vector<MInt32> scores(n, 1200);
    for (MInt32 i = 0; i < n; ++i) {
      H[c.counts[i]]++;
      C[i] = c.counts[i];
    }
    OBST_FnumToScore(scores.data(), H, C, n);
    for (MInt32 i = 0; i < n; ++i)
      EXPECT_EQ(scores[i], 1200 / (std::abs(c.counts[i] - c.target) + 1)) << c.name << " frame " << i;
  }
}

TEST(ConfirmationRule, FourFramesHalveFiveStableDoNot) {
  std::vector<OBST_FRAMEDATA> four(4, Frame({{10, 10, 50, 50}}));
  std::vector<MInt32> s(4, 100);
  OBST_FrectToScore(s.data(), four.data(), 4);
  for (MInt32 v : s) EXPECT_EQ(v, 50);
  std::vector<OBST_FRAMEDATA> five(5, Frame({{10, 10, 50, 50}, {100, 10, 140, 50}}));
  std::vector<MInt32> t(5, 100);
  OBST_FrectToScore(t.data(), five.data(), 5);
  for (MInt32 v : t) EXPECT_EQ(v, 100);
  // Six frames, one with a face elsewhere: the others still confirm theirs
  // five times; only that frame is marked.
  std::vector<OBST_FRAMEDATA> six(6, Frame({{10, 10, 50, 50}, {100, 10, 140, 50}}));
  six[2].rcFace[1] = MRECT{300, 300, 340, 340};
  std::vector<MInt32> u(6, 100);
  OBST_FrectToScore(u.data(), six.data(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(u[i], i == 2 ? 50 : 100);
}

// A detector lists the same faces in any order: a face is confirmed by the
// face of the other frame that overlaps it, whatever its slot.  A face
// moved away still marks its frame, and one face of another frame does not
// confirm two of this frame's faces.
TEST(ConfirmationRule, FacesInAnotherOrderAreConfirmed) {
  const MRECT a = {10, 10, 50, 50}, b = {100, 10, 140, 50}, c = {200, 12, 242, 52};
  std::vector<OBST_FRAMEDATA> six = {Frame({a, b, c}), Frame({b, a, c}), Frame({c, b, a}),
                                     Frame({a, c, b}), Frame({b, c, a}), Frame({c, a, b})};
  std::vector<MInt32> s(6, 100);
  OBST_FrectToScore(s.data(), six.data(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], 100) << "frame " << i;
  // Slightly moved boxes of the same faces still confirm.
  six[3] = Frame({{14, 8, 54, 48}, c, {104, 12, 144, 52}});
  std::vector<MInt32> t(6, 100);
  OBST_FrectToScore(t.data(), six.data(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t[i], 100) << "frame " << i;
  // Frame 2's third face elsewhere: the others still see each face in five
  // frames; only frame 2 is halved.
  six[2].rcFace[2] = MRECT{400, 300, 440, 340};
  std::vector<MInt32> u(6, 100);
  OBST_FrectToScore(u.data(), six.data(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(u[i], i == 2 ? 50 : 100) << "frame " << i;
  // Two faces of one frame side by side, where the other frames show one
  // face across both: each frame face confirms only one of them.
  std::vector<OBST_FRAMEDATA> pair(5, Frame({{10, 10, 50, 50}}));
  pair[0] = Frame({{10, 10, 30, 50}, {30, 10, 50, 50}});
  std::vector<MInt32> v(5, 100);
  OBST_FrectToScore(v.data(), pair.data(), 5);
  EXPECT_EQ(v[0], 50);
}

OSVL_OFFSCREEN* RandomFrame(MUInt32 f, int w, int h, uint32_t seed) {
  OSVL_OFFSCREEN* img = nullptr;
  EXPECT_EQ(OKELVORYCreateImage_OOD(&img, w, h, f, nullptr), MOK);
  std::mt19937 rng(seed);
  MInt32 rows[3], n;
  OKELVORYGetPlaneInfo_OOD(img, rows, &n);
  for (int p = 0; p < n; ++p)
    for (int i = 0; i < img->pitch[p] * rows[p]; ++i) img->plane[p][i] = (uint8_t)(100 + rng() % 40);
  return img;
}

TEST(SkinMetrics, SameAsTheMergeEnginesFaceBlur) {
  std::mt19937 rng(5);
  for (MUInt32 f : {0x801u, 0x802u, 0x601u, 0x603u}) {
    OSVL_OFFSCREEN* img = RandomFrame(f, 96, 64, f);
    for (int k = 0; k < 20; ++k) {
      MInt32 l = rng() % 60, t = rng() % 40, r = l + 2 + rng() % 30, b = t + 2 + rng() % 20;
      MInt32 ay, au, av, by, bu, bv;
      OMF_SkinAverage(img, l, t, r, b, &ay, &au, &av);
      OKELVORY_SkinAverage(img, l, t, r, b, &by, &bu, &bv);
      EXPECT_EQ(ay, by);
      EXPECT_EQ(au, bu);
      std::vector<uint8_t> m1((b + 2 - t) * (r + 2 - l)), m2(m1.size());
      EXPECT_EQ(OMF_SkinBlurMerics(img, m1.data(), l, t, r, b, ay, au, av),
                OKELVORY_SkinBlurMerics(img, m2.data(), l, t, r, b, by, bu, bv));
    }
    OKELVORYFreeImage_OOD(&img, nullptr);
  }
}

struct ScoreBox {
  ScoreBox() : block(OBST_WORK_BYTES) {}
  MInt32 Run(int n, OSVL_OFFSCREEN** imgs, OBST_FRAMEDATA* recs, MInt32* scores) {
    OBST_ENGINE* e = nullptr;
    MInt32 param[3] = {0, n, n};
    MInt32 rc = OBST_init(block.data(), &e, param);
    if (rc) return rc;
    OKELVORY_IMGARRAY arr = {imgs, nullptr, 8, n};
    rc = OBST_SelectFrame(e, &arr, recs, scores);
    OBST_uninit(&e);
    return rc;
  }
  std::vector<uint8_t> block;
};

// The first frames of the shared burst with their face boxes.
struct RealBurst {
  explicit RealBurst(int n) {
    for (int i = 1; i <= n; ++i) {
      OSVL_OFFSCREEN* f = DecodeToNV12(BurstFrame(i));
      if (!f) return;
      imgs.push_back(f);
      recs.push_back(Frame(BurstFaces(i)));
    }
  }
  ~RealBurst() {
    for (auto* p : imgs) OKELVORYFreeImage_OOD(&p, nullptr);
  }
  bool ok(int n) const { return (int)imgs.size() == n && recs[0].nFace > 0; }
  std::vector<OSVL_OFFSCREEN*> imgs;
  std::vector<OBST_FRAMEDATA> recs;
};

TEST(SelectFrame, RealBurstRanksTheSpoiledFrameLowest) {
  RealBurst burst(6);
  if (!burst.ok(6)) KV_SKIP_DATA() << "burst data or face boxes not found";
  auto& imgs = burst.imgs;
  auto& recs = burst.recs;
  // Frame 3: every face blurred by a wide box filter of the luma.
  OSVL_OFFSCREEN* f = imgs[3];
  for (int k = 0; k < recs[3].nFace; ++k) {
    const MRECT r = recs[3].rcFace[k];
    std::vector<uint8_t> copy((r.bottom - r.top) * (r.right - r.left));
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        int s = 0, n = 0;
        for (int dy = -4; dy <= 4; ++dy)
          for (int dx = -4; dx <= 4; ++dx) {
            int yy = std::min(std::max(y + dy, 0), f->height - 1), xx = std::min(std::max(x + dx, 0), f->width - 1);
            s += f->plane[0][yy * f->pitch[0] + xx];
            ++n;
          }
        copy[(y - r.top) * (r.right - r.left) + x - r.left] = (uint8_t)(s / n);
      }
    for (int y = r.top; y < r.bottom; ++y)
      memcpy(f->plane[0] + y * f->pitch[0] + r.left, &copy[(y - r.top) * (r.right - r.left)], r.right - r.left);
  }
  // Frame 5: one person looks away (no face there).
  recs[5].nFace -= 1;
  ScoreBox box;
  std::vector<MInt32> scores(6);
  ASSERT_EQ(box.Run(6, imgs.data(), recs.data(), scores.data()), MOK);
  int worst = 0;
  for (int i = 1; i < 6; ++i)
    if (scores[i] < scores[worst]) worst = i;
  EXPECT_TRUE(worst == 3 || worst == 5) << "scores " << scores[0] << " " << scores[1] << " " << scores[2] << " "
                                       << scores[3] << " " << scores[4] << " " << scores[5];
  for (int i : {0, 1, 2, 4}) {
    EXPECT_GT(scores[i], scores[3]);
    EXPECT_GT(scores[i], scores[5]);
  }
}

// The frames' blur sums are measured on workers: the scores are those of
// the frames measured one after the other with the public pieces.
TEST(SelectFrame, WorkersGiveTheScoresOfOneFrameAfterTheOther) {
  RealBurst burst(5);
  if (!burst.ok(5)) KV_SKIP_DATA() << "burst data or face boxes not found";
  auto& imgs = burst.imgs;
  auto& recs = burst.recs;
  recs[2].nFace -= 1;  // counts that differ
  for (int n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    ScoreBox box;
    std::vector<MInt32> scores(n);
    ASSERT_EQ(box.Run(n, imgs.data(), recs.data(), scores.data()), MOK);
    std::vector<uint8_t> block(OBST_WORK_BYTES);
    MHandle mm = MMemMgrCreate(block.data(), (MUInt32)block.size());
    std::vector<MInt32> want(n), hist(64), counts(n);  // the engine's 64 count counters
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(OBST_GetBlurScore(mm, imgs[i], &recs[i], &want[i]), MOK);
      EXPECT_GT(want[i], 0);
      counts[i] = recs[i].nFace;
      hist[counts[i]] += 1;
      want[i] = counts[i] ? 10 * want[i] / counts[i] : 0;
    }
    MMemMgrDestroy(mm);
    OBST_FnumToScore(want.data(), hist.data(), counts.data(), n);
    OBST_FrectToScore(want.data(), recs.data(), n);
    EXPECT_TRUE(scores == want);
  }
}

TEST(SelectFrame, BadInput) {
  ScoreBox box;
  OBST_ENGINE* e = nullptr;
  MInt32 tooMany[3] = {0, 31, 31}, zero[3] = {0, 0, 0}, ok[3] = {0, 2, 2};
  EXPECT_EQ(OBST_init(box.block.data(), &e, tooMany), MERR_INVALID_PARAM);
  EXPECT_EQ(OBST_init(box.block.data(), &e, zero), MERR_INVALID_PARAM);
  EXPECT_EQ(OBST_init(nullptr, &e, ok), MERR_INVALID_PARAM);
  EXPECT_EQ(OBST_init(box.block.data(), nullptr, ok), MERR_INVALID_PARAM);
  // Rectangles outside the frame, inverted, and face counts out of range.
  OSVL_OFFSCREEN* img = RandomFrame(0x801, 64, 48, 1);
  OSVL_OFFSCREEN* imgs[2] = {img, img};
  OBST_FRAMEDATA recs[2] = {Frame({{-100, -100, 1000, 1000}, {30, 30, 10, 10}}), Frame({})};
  recs[1].nFace = 99;
  MInt32 scores[2] = {-1, -1};
  ASSERT_EQ(box.Run(2, imgs, recs, scores), MOK);
  EXPECT_GE(scores[0], 0);
  ASSERT_EQ(OBST_init(box.block.data(), &e, ok), MOK);
  OKELVORY_IMGARRAY arr = {imgs, nullptr, 8, 2};
  EXPECT_EQ(OBST_SelectFrame(e, nullptr, recs, scores), MERR_INVALID_PARAM);
  EXPECT_EQ(OBST_SelectFrame(e, &arr, nullptr, scores), MERR_INVALID_PARAM);
  EXPECT_EQ(OBST_GetData(e, nullptr, recs, 2), MERR_INVALID_PARAM);
  OKELVORYFreeImage_OOD(&img, nullptr);
}

TEST(GetData, ReadsTheScoringPartOfAnAnalysisBlock) {
  BlockBuilder b;
  b.n = 3;
  b.frameRecord = {0, 1, 2};
  b.best = {0, 1, 2};
  b.records = {{{10, 10, 50, 50, 1, 0, 0, 0, 7, 3}}, {}, {{1, 2, 3, 4, 2}, {5, 6, 7, 8, 3}}};
  auto w = b.Build();
  std::vector<OBST_FRAMEDATA> recs(5);
  ASSERT_EQ(OBST_GetData(nullptr, w.data() + 92, recs.data(), 5), MOK);
  EXPECT_EQ(recs[0].nFace, 1);
  EXPECT_EQ(recs[0].rcFace[0].right, 50);
  EXPECT_EQ(recs[0].MinThresholdDiff[0], 7);
  EXPECT_EQ(recs[0].neighbor_num[0], 3);
  EXPECT_EQ(recs[2].nFace, 2);
  EXPECT_EQ(recs[2].lfaceOrient[1], 3);
  EXPECT_EQ(recs[3].nFace, 0);  // the block holds three records only
  w[92 + 1] = 0;  // N
  EXPECT_EQ(OBST_GetData(nullptr, w.data() + 92, recs.data(), 3), MERR_INVALID_PARAM);
  EXPECT_EQ(OBST_GetData(nullptr, w.data() + 92, recs.data(), 31), MERR_INVALID_PARAM);
}

}  // namespace
