// Window scan and pyramid: candidate lists from the skin mask, positions
// beyond 512 columns, the found-face skip, the quick-pass skip rule, hits
// and their neighbour, the carry of windows rejected late, the pyramid
// start, checkpoint, stop scale and level border.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_rig.h"
#include "facedetect/scan_steps.h"

namespace {

using namespace fdrig;

// Level row 0 values; windows at (x, 0) reject at the first stage j with
// v < 10 j + 5.
void setRow0(ScanRig& r, const std::vector<int>& v) {
  ovImage* l = r.st->pLevel[0];
  for (size_t x = 0; x < v.size(); ++x) l->imageData[x] = (uint8_t)v[x];
}

std::vector<FDCandidate> row0List(int n, int invStd = 16384) {
  std::vector<FDCandidate> v;
  for (int x = 0; x < n; ++x) v.push_back(FDCandidate{x, invStd});
  return v;
}

TEST(ScanCandidates, CentreCellAtScaleOne) {
  ScanRig r(makeModels(Mode::Random, Mode::Random), 100, 80);
  ovImage* m = r.st->pMask;
  memset(m->imageData, 0, (size_t)m->widthStep * m->height);
  const int cx = 20, cy = 13;
  m->imageData[cy * m->widthStep + cx] = 1;
  FDCandidate* buf = r.st->pCandidate[0];
  MInt32 n = -1;
  FDBuildScanCandidateList(r.st, buf, &n, 60 * 1024, 0x400, 80 * 1024, 1000);
  // Windows whose centre (x + 10, y + 10) falls into cell (cx, cy).
  ASSERT_EQ(n, 4);
  const int shift = fdPosShift(r.st);
  int k = 0;
  for (int y = 2 * cy - 10; y <= 2 * cy - 9; ++y)
    for (int x = 2 * cx - 10; x <= 2 * cx - 9; ++x, ++k) EXPECT_EQ(buf[k].pos, (y << shift) | x);
  // The cap is respected.
  memset(m->imageData, 1, (size_t)m->widthStep * m->height);
  FDBuildScanCandidateList(r.st, buf, &n, 60 * 1024, 0x400, 80 * 1024, 7);
  EXPECT_EQ(n, 7);
}

TEST(ScanCandidates, OriginsBeyond512HaveTheirOwnCode) {
  // The last level of a landscape picture at working size 600.
  ScanRig r(makeModels(Mode::Random, Mode::Random), 600, 450);
  FDCandidate* buf = r.st->pCandidate[0];
  MInt32 n = 0;
  const MInt32 cap = (MInt32)(fdCandidateEnd(r.st) - buf);
  FDBuildScanCandidateList(r.st, buf, &n, 430 * 1024, 0x400, 580 * 1024, cap);
  ASSERT_EQ(n, 431 * 581);
  const int shift = fdPosShift(r.st);
  ASSERT_EQ(shift, 10);
  // Row 0 runs to x = 580 before row 1 starts.
  EXPECT_EQ(buf[580].pos, 580);
  EXPECT_EQ(buf[581].pos, 1 << shift);
  EXPECT_EQ(buf[n - 1].pos, (430 << shift) | 580);
}

TEST(ScanCandidates, BorderedLevelSkipsTheBorder) {
  ScanRig r(makeModels(Mode::Random, Mode::Random), 30, 22);
  // Padded level of 42 x 34; origins stop where the centre reaches the
  // bottom or right border.
  r.st->lLevelWidth = 42;
  r.st->lLevelHeight = 34;
  FDCandidate* buf = r.st->pCandidate[0];
  MInt32 n = 0;
  FDBuildScanCandidateList(r.st, buf, &n, 14 * 1024, 0x400, 22 * 1024, 1000);
  // yp + 10 < 28 and xp + 10 < 36: 15 rows (0..14) of 23 columns (0..22).
  EXPECT_EQ(n, 15 * 23);
}

TEST(ScanWindow, InsideFoundFaceIsStrict) {
  ScanRig r(makeModels(Mode::Random, Mode::Random));
  r.push(r.st->pFoundSeq, det(20, 20, 30));
  const int s = fdPosShift(r.st);
  struct {
    int x, y, inside;
  } cases[] = {{15, 15, 1}, {10, 15, 0}, {11, 15, 1}, {30, 30, 1}, {40, 30, 0}, {39, 39, 1}};
  for (auto c : cases)
    EXPECT_EQ(FDIsInsideFoundFace(r.st->pFoundSeq, (c.y << s) | c.x, s), c.inside) << c.x;
  EXPECT_EQ(FDIsInsideFoundFace(r.st->pTempSeq, 0, s), 0);
}

TEST(ScanWindow, QuickPassSkipsAfterEarlyRejection) {
  ScanRig r(thresholdModels());
  // 0 rejects at stage 0, 10 at stage 1, 20 at stage 2; 255 passes.
  setRow0(r, {255, 255, 255, 0, 255, 255, 10, 255, 255, 20, 255, 0, 0});
  auto list = row0List(11);
  FDCandidate* buf = r.st->pCandidate[0];
  std::copy(list.begin(), list.end(), buf);
  FDScanSparseCascade(r.h(), r.fi, r.st->pSparse[1], buf, 1, 11, r.st->pRawSeq[1], r.st, 2, 1);
  // Position 0 is never tested; 4 and 7 follow rejections at stages 0 and
  // 1; 10 follows a window that passed the quick pass (stage 2 rejects 9
  // only in the full pass).
  std::vector<int> want = {1, 2, 5, 8, 9, 10};
  std::vector<int> got;
  for (int i = 0; i < 6; ++i) got.push_back(buf[11 + i].pos);
  EXPECT_EQ(got, want);
  // Hits: survivors that pass all stages (9 is rejected at stage 2).
  auto hits = r.seq(r.st->pRawSeq[1]);
  std::vector<int> xs;
  for (auto& d : hits) xs.push_back(d.nX);
  EXPECT_EQ(xs, (std::vector<int>{1, 2, 5, 8, 10}));
  for (auto& d : hits) {
    EXPECT_EQ(d.nView, 17);
    EXPECT_EQ(d.nWidth, 20);
    EXPECT_EQ(d.nNeighbors, 1);
  }
}

TEST(ScanWindow, NeighbourRightOrBelow) {
  ScanRig r(thresholdModels());
  setRow0(r, {0, 0, 0, 255, 255, 0});
  // Entry 3 with the next entry at 5: the right neighbour 4 passes and is
  // pushed with the entry's score.
  std::vector<FDCandidate> list = {{1, 16384}, {3, 16384}, {5, 16384}};
  FDCandidate* buf = r.st->pCandidate[0];
  std::copy(list.begin(), list.end(), buf);
  FDScanSparseCascade(r.h(), r.fi, r.st->pSparse[1], buf, 1, 3, r.st->pRawSeq[1], r.st, 2, 1);
  auto hits = r.seq(r.st->pRawSeq[1]);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].nX, 3);
  EXPECT_EQ(hits[1].nX, 4);
  EXPECT_EQ(hits[0].nScore, hits[1].nScore);
  // When the right neighbour is itself the next candidate, only the row
  // below is tried (it fails here: row 1 against row 20 is 0 - 0 ... but
  // stage 0 needs 5).
  fpov_ovClearSeq(r.st->pRawSeq[1]);
  list = {{3, 16384}, {4, 16384}};
  std::copy(list.begin(), list.end(), buf);
  FDPushSparseHit(r.h(), &buf[0], &buf[1], r.st->pSparse[1], r.st->pRawSeq[1], 9, 1, 1, r.st);
  hits = r.seq(r.st->pRawSeq[1]);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].nScore, 9);
}

TEST(ScanWindow, NeighbourStaysOnTheLevel) {
  ScanRig r(thresholdModels(), 40, 40);
  // The last origin of a 40 x 40 level is 20: no neighbour right of it.
  setRow0(r, std::vector<int>(40, 255));
  FDCandidate e{20, 16384};
  FDPushSparseHit(r.h(), &e, nullptr, r.st->pSparse[1], r.st->pRawSeq[1], 3, 1, 1, r.st);
  auto hits = r.seq(r.st->pRawSeq[1]);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].nX, 20);
}

TEST(ScanWindow, BorderedHitIsClippedToTheWorkingImage) {
  ScanRig r(makeModels(Mode::Random, Mode::Random), 30, 22);
  r.st->lLevelWidth = 42;
  r.st->lLevelHeight = 34;
  // x' = y' = 0, side = min(min(20, 29) - 0, min(20, 21) - 0) = 20.
  FDCandidate e{(6 << fdPosShift(r.st)) | 6, 16384};
  FDPushSparseHit(r.h(), &e, nullptr, r.st->pSparse[0], r.st->pRawSeq[0], 5, 0, 1, r.st);
  auto hits = r.seq(r.st->pRawSeq[0]);
  ASSERT_GE(hits.size(), 1u);
  EXPECT_EQ(hits[0].nX, 0);
  EXPECT_EQ(hits[0].nY, 0);
  EXPECT_EQ(hits[0].nWidth, 20);
  EXPECT_EQ(hits[0].nScore, 5);
}

TEST(ScanWindow, BorderedSmallHitDropped) {
  ScanRig r(makeModels(Mode::Random, Mode::Random), 30, 22);
  r.st->lLevelWidth = 42;
  r.st->lLevelHeight = 34;
  FDCandidate e{(8 << fdPosShift(r.st)) | 6, 16384};
  ovSeq* q = r.st->pRawSeq[0];
  // x' = 0, y' = 2: side min(20 - 0, 21 - 2) = 19 < 20, the hit is dropped
  // (a neighbour may still come through the random cascade, never of side 19).
  FDPushSparseHit(r.h(), &e, nullptr, r.st->pSparse[0], q, 5, 0, 1, r.st);
  for (auto& d : r.seq(q)) EXPECT_GE(d.nWidth, 20);
  for (auto& d : r.seq(q)) EXPECT_NE(d.nY, 2);
}

TEST(ScanCarry, LateRejectionsAreCarried) {
  ScanRig r(thresholdModels());
  // 255 passes, 120 is rejected at stage 12, 50 at stage 5; entries 2 apart.
  setRow0(r, {0, 0, 255, 0, 120, 0, 50, 0, 255});
  std::vector<FDCandidate> list = {{2, 16384}, {4, 16384}, {6, 16384}, {8, 0}};
  FDCandidate* buf = r.st->pCandidate[0];
  std::copy(list.begin(), list.end(), buf);
  r.st->bCarry = 0;
  memset(r.st->lSurvivor, 0, sizeof r.st->lSurvivor);
  FDScanSparseCascadeCarry(r.h(), r.fi, r.st->pSparse[1], buf, 1, 4, r.st->pRawSeq[1], r.st, 2,
                           1);
  const int s = fdPosShift(r.st);
  // Slot of (rotation 1, pose 1) starts right behind the list (pose 0 has
  // no survivors); the flat window (invStd 0) is skipped.
  EXPECT_EQ(r.st->lSurvivor[1], 2);
  FDCandidate* slot = buf + 4;
  EXPECT_EQ(slot[0].pos, fdCarryPosition(2, s));
  EXPECT_EQ(slot[1].pos, fdCarryPosition(4, s));
  EXPECT_EQ(r.seq(r.st->pRawSeq[1]).size(), 1u);
  // (x 0x13333 + 0x8000) >> 16 = x 1.2 rounded, plus 2 in each direction.
  EXPECT_EQ(fdCarryPosition((10 << s) | 7, s), ((((10 * 0x13333 + 0x8000) >> 16) + 2) << s) |
                                                   (((7 * 0x13333 + 0x8000) >> 16) + 2));
  EXPECT_EQ(fdCarryPosition(0, 9), 0x402);
  // On the carry level only the carried windows are evaluated, from stage 3.
  fpov_ovClearSeq(r.st->pRawSeq[1]);
  r.st->bCarry = 1;
  ovImage* l = r.st->pLevel[0];
  memset(l->imageData, 0, (size_t)l->widthStep * 40);
  const int x0 = slot[0].pos & ((1 << s) - 1), y0 = slot[0].pos >> s;
  // Carried windows sit on row 2 now; give the first one a passing pixel
  // (its row 19 below stays 0).
  l->imageData[y0 * l->widthStep + x0] = 255;
  FDScanSparseCascadeCarry(r.h(), r.fi, r.st->pSparse[1], buf, 1, 4, r.st->pRawSeq[1], r.st, 2,
                           1);
  auto hits = r.seq(r.st->pRawSeq[1]);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].nX, x0);
  EXPECT_EQ(hits[0].nY, y0);
}

TEST(Pyramid, StartAndCheckpoint) {
  struct Case {
    int w, h;
    int k;  // start = 1.2^k, -1 for the enlarged single level
    bool odd;
  } cases[] = {{600, 600, 18, true}, {600, 450, -2, false}, {21, 300, -1, false},
               {40, 22, -1, false}};
  for (const Case& c : cases) {
    double s, cp;
    fdPyramidStart(c.w, c.h, &s, &cp);
    const double m = ((c.w < c.h ? c.w : c.h) - 1) / 20.0;
    if (m <= 1) {
      EXPECT_EQ(s, 0.8333333333333334);
      EXPECT_EQ(cp, 0);
      continue;
    }
    double e = 1.0;
    int k = 0;
    while (m > e) {
      e *= 1.2;
      ++k;
    }
    EXPECT_EQ(s, e / 1.2) << c.w;
    EXPECT_EQ(cp, (k & 1) ? s : 0.0) << c.w;
    if (c.k == 18) {
      EXPECT_NEAR(s, std::pow(1.2, 18), 1e-9);
    }
  }
}

TEST(Pyramid, CheckpointOnAnOddPowerBelowTheStart) {
  struct Case {
    int w, h, start, check;  // powers of 1.2
  } cases[] = {{600, 600, 18, 15}, {600, 450, 17, 15}, {450, 600, 17, 15}, {320, 240, 13, 11},
               {100, 100, 8, 5}};
  for (const Case& c : cases) {
    double s, cp;
    fdPyramidStart(c.w, c.h, &s, &cp);
    EXPECT_NEAR(s, std::pow(1.2, c.start), 1e-9) << c.w << "x" << c.h;
    const double k = fdScanCheckpoint(s, cp);
    EXPECT_NEAR(k, std::pow(1.2, c.check), 1e-9) << c.w << "x" << c.h;
    // The last level above the checkpoint is found by this equality.
    double level = s;
    while (level > k * 1.2 + 1e-9) level *= 0.8333333333333334;
    EXPECT_LE(std::fabs(level - k * 1.2), 2.220446049250313e-16 * 8) << c.w;
  }
}

TEST(Pyramid, StopScaleFromTheWidestFace) {
  ScanRig r(makeModels(Mode::Random, Mode::Random));
  r.st->dStopScale = 0.9999999999999998;
  r.st->lWidestFace = 0;
  r.addFace(MRECT{10, 10, 109, 109}, 15, 1);
  UpdateMaxFaceFactor(r.fi, r.st);
  EXPECT_EQ(r.st->lWidestFace, 100);
  EXPECT_EQ(r.st->dStopScale, (double)(float)(100 * 0.4 * 0.05));
  EXPECT_NEAR(r.st->dStopScale, 2.0, 1e-6);
}

TEST(Pyramid, LevelBorder) {
  ScanRig r(makeModels(Mode::Random, Mode::Random));
  ovImage* l = r.st->pLevel[0];
  const int w = 30, h = 22;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) l->imageData[y * l->widthStep + x] = (uint8_t)(3 * x + 7 * y + 1);
  fdPadLevel(l, w, h);
  auto P = [&](int x, int y) { return (int)l->imageData[y * l->widthStep + x]; };
  auto I = [&](int x, int y) { return 3 * x + 7 * y + 1; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(P(x + 6, y + 6), I(x, y));
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(P(x + 6, 0), I(x, 0));
    EXPECT_EQ(P(x + 6, h + 11), I(x, h - 1));
  }
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(P(0, y + 6), I(0, y));
    EXPECT_EQ(P(w + 11, y + 6), I(w - 1, y));
  }
  // Corners: left blocks (column 0 six rows nearer + column 6 of the row) / 2.
  EXPECT_EQ(P(2, 1), (P(0, 7) + P(6, 1)) >> 1);
  EXPECT_EQ(P(3, h + 8), (P(0, h + 2) + P(6, h + 8)) >> 1);
  EXPECT_EQ(P(w + 8, 4), (P(w + 6, 10) + P(w, 4)) >> 1);
}

}  // namespace
