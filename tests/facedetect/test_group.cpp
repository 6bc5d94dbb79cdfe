// Grouping, association, leftover selection, verification pairing,
// compaction and the final pass's score rule.
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "facedetect/scan_steps.h"

namespace {

using namespace fdrig;

// Drives the steps after scanning on small hand-made detections: raw hits are grouped, groups are
// joined to known faces or become new ones, faces are verified, and the final pass compacts the
// result. Most tests build a ScanRig, push detections into its raw or grouped sequence, call one
// step, then read the face arrays and what is left in the sequence. Expected rectangles are worked
// out with the same integer rounding as the steps, so a changed shift or rounding term shows up as
// a one-pixel difference.
struct SameCase {
  FDDetection a, b;
  int same;
};

TEST(GroupSameFace, Boundaries) {
  // Centres (x + w/2, y + w/2); q = larger width >> 2; L < (3 S) >> 1.
  const SameCase cases[] = {
      {det(0, 0, 20), det(-4, -4, 29), 1},  // centres 10 and 10: widths 20, 29
      {det(0, 0, 20), det(-5, -5, 30), 0},  // (3 x 20) >> 1 = 30
      {det(0, 0, 20), det(4, 0, 22), 1},    // centres 10 and 15: 5 <= 22 >> 2 (y 10 and 11)
      {det(0, 0, 20), det(5, 0, 22), 0},    // 6 apart
      {det(0, 0, 20), det(0, 4, 22), 1},
      {det(0, 0, 20), det(0, 5, 22), 0},
  };
  for (const SameCase& c : cases) {
    EXPECT_EQ(FDIsSameFaceSeqEle(&c.a, &c.b), c.same) << c.b.nX << " " << c.b.nY << " " << c.b.nWidth;
    // The rule works from the larger and the smaller width, not from the first and second
    // argument, so swapping them must not change the answer.
    EXPECT_EQ(FDIsSameFaceSeqEle(&c.b, &c.a), c.same);
  }
}

TEST(GroupPose, ThreeHitsGroupSinglesAndOtherRotationsStay) {
  ScanRig r(makeModels(Mode::Random, Mode::Random));
  ovSeq* raw = r.st->pRawSeq[0];
  ovSeq* g = r.st->pGroupSeq[0];
  // These three lie within a pixel or so of each other and mix views 16 and 17, so neighbouring
  // views have to join one group.
  r.push(raw, det(10, 10, 20, 16, 30));
  r.push(raw, det(11, 10, 21, 16, 50));
  r.push(raw, det(12, 11, 20, 17, 40));
  r.push(raw, det(70, 40, 20, 16, 9));   // alone: stays, now frontal-group view 15
  r.push(raw, det(10, 10, 20, 32, 99));  // rotation 2: untouched
  ASSERT_EQ(FDGroupPoseHitSeq(r.h(), raw, g, r.st), 0);
  auto grouped = r.seq(g);
  ASSERT_EQ(grouped.size(), 1u);
  const FDDetection& d = grouped[0];
  EXPECT_EQ(d.nNeighbors, 3);
  // A group takes its best member's score, not the mean, which would be 40.
  EXPECT_EQ(d.nScore, 50);
  EXPECT_EQ(d.nView, 15);
  // Rounded mean of n = 3 members, (n + 2 x sum) / 2n. For x the sum is 10 + 11 + 12 = 33, so 69 /
  // 6 = 11; y gives 65 / 6 = 10 and the width 125 / 6 = 20.
  EXPECT_EQ(d.nX, (3 + 2 * 33) / 6);
  EXPECT_EQ(d.nY, (3 + 2 * 31) / 6);
  EXPECT_EQ(d.nWidth, (3 + 2 * 61) / 6);
  EXPECT_EQ(d.nHeight, d.nWidth);
  auto rest = r.seq(raw);
  // Grouped hits leave the raw sequence, and the two that found no partner stay there in their old
  // order.
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].nX, 70);
  EXPECT_EQ(rest[0].nView, 15);
  EXPECT_EQ(rest[0].nNeighbors, 1);
  EXPECT_EQ(rest[1].nView, 32);
  EXPECT_EQ(rest[1].nScore, 99);
}

TEST(GroupAssociate, LargeDetectionMovesTheFaceKeepingItsSize) {
  ScanRig r(makeModels(Mode::Random, Mode::Random), 200, 160);
  r.addFace(MRECT{40, 40, 59, 59}, 15, 0);  // w = 20
  // 1.5 times as wide (area above twice the face's) with its centre (55, 55)
  // inside the face; its weight 1 - 1.25^2 / 5 stays above 0.
  r.push(r.st->pGroupSeq[0], det(40, 40, 30, 15, 80, 4));
  FDAssociateFaceSeqToResult(r.fi, r.st, r.st->pGroupSeq[0], r.st->pLeftoverSeq, r.h(), nullptr,
                             nullptr, nullptr);
  // Still one face: the detection was joined to the known one and not added beside it.
  EXPECT_EQ(r.fi->nFace, 1);
  EXPECT_EQ(r.fi->pValid[0], 1);
  // Centre kept, size of the face: x = 40 + 15 - 10.
  EXPECT_EQ(r.fi->pRect[0].left, 45);
  EXPECT_EQ(r.fi->pRect[0].top, 45);
  EXPECT_EQ(r.fi->pRect[0].right, 64);
  EXPECT_EQ(r.fi->pRect[0].bottom, 64);
  // The joined detection is used up, so a later step cannot take it for a new face.
  EXPECT_EQ(r.st->pGroupSeq[0]->nTotal, 0);
}

TEST(GroupAssociate, FlagArrayFailureReturns4) {
  ScanRig r(makeModels(Mode::Random, Mode::Random));
  r.push(r.st->pGroupSeq[0], det(35, 35, 40));
  Manager probe;
  // Tries the fault injection on a plain allocation first. If that allocation succeeds, injection
  // is not at work in this build, and the test skips instead of failing.
  MMemSetFailAfter(0, 1);
  void* b = MMemAlloc(probe.h, 16);
  MMemSetFailAfter(-1, 0);
  if (b) {
    MMemFree(probe.h, b);
    GTEST_SKIP() << "allocation fault injection not available";
  }
  // Armed directly before the call, so that the first allocation inside it is the one that fails.
  MMemSetFailAfter(0, 1);
  MInt32 res = FDAssociateFaceSeqToResult(r.fi, r.st, r.st->pGroupSeq[0], r.st->pLeftoverSeq,
                                          r.h(), nullptr, nullptr, nullptr);
  // Switched off before the checks, because the setting takes no handle and would otherwise reach
  // later allocations too.
  MMemSetFailAfter(-1, 0);
  EXPECT_EQ(res, 4);
  EXPECT_EQ(r.fi->nFace, 0);
}

struct PriorityCase {
  MInt32 prio;
  MInt32 wantX;
};
class GroupLeftover : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(GroupLeftover, OutputPriorityPicksTheFirstFace) {
  ScanRig r(makeModels(Mode::Random, Mode::Random), 200, 160);
  // One free slot for three candidates, so the priority alone decides which detection becomes the
  // face.
  r.st->lMaxFace = 1;
  r.st->lOutPriority = GetParam().prio;
  // Far apart, two neighbours each: highest score at 10, widest at 130,
  // nearest the centre (100, 80) at 85.
  r.push(r.st->pGroupSeq[0], det(10, 10, 24, 15, 300, 2));
  r.push(r.st->pGroupSeq[0], det(130, 100, 30, 15, 200, 2));
  r.push(r.st->pGroupSeq[0], det(85, 66, 26, 15, 100, 2));
  FDAssociateFaceSeqToResult(r.fi, r.st, r.st->pGroupSeq[0], r.st->pLeftoverSeq, r.h(), nullptr,
                             nullptr, nullptr);
  ASSERT_EQ(r.fi->nFace, 1);
  EXPECT_EQ(r.fi->pRect[0].left, GetParam().wantX);
  EXPECT_EQ(r.fi->pVerified[0], 0);  // two neighbours: not verified yet
  // The leftovers not taken wait in the grouped sequence.
  EXPECT_EQ(r.st->pGroupSeq[0]->nTotal, 2);
}

// Priority 0 takes the highest score (x = 10), 1 the one nearest the picture centre (x = 85,
// centre (98, 79)), and 2 the widest (x = 130).
INSTANTIATE_TEST_SUITE_P(Priorities, GroupLeftover,
                         ::testing::Values(PriorityCase{0, 10}, PriorityCase{1, 85},
                                           PriorityCase{2, 130}));

TEST(GroupLeftover, NestedDetectionIsDroppedAndPartialResultIsInPictureCoordinates) {
  ScanRig r(makeModels(Mode::Random, Mode::Random), 200, 160);
  r.st->fInputRatio = 2.0f;
  r.st->fCurScale = 3.5f;  // a level scale: not what the callback's record uses
  r.push(r.st->pGroupSeq[0], det(50, 50, 60, 15, 300, 5));
  // Its score is three times the outer one's, yet it is dropped: lying inside a larger detection
  // outweighs the score.
  r.push(r.st->pGroupSeq[0], det(70, 70, 20, 15, 900, 5));  // strictly inside, 1/9 the area
  struct Seen {
    int calls = 0;
    MRECT rc{};
    int n = 0;
  } seen;
  // Captures nothing, so it converts to a plain function pointer; its results travel through the
  // user data pointer.
  auto cb = [](OFD_FACERES* p, void* ud) -> MInt32 {
    Seen* s = (Seen*)ud;
    ++s->calls;
    s->n = p->nFace;
    if (p->nFace > 0) s->rc = p->rcFace[0];
    return 0;
  };
  FDAssociateFaceSeqToResult(r.fi, r.st, r.st->pGroupSeq[0], r.st->pLeftoverSeq, r.h(),
                             &r.st->tFaceRes, cb, &seen);
  ASSERT_EQ(r.fi->nFace, 1);
  EXPECT_EQ(r.fi->pRect[0].left, 50);
  EXPECT_EQ(r.fi->pVerified[0], 1);  // five neighbours
  ASSERT_EQ(seen.calls, 1);
  ASSERT_EQ(seen.n, 1);
  // Square of the face (50..109) scaled by (int)(2.0 x 1024) >> 10.
  EXPECT_EQ(seen.rc.left, 2 * 50);
  // The reported right edge is one past the last pixel: the face ends at 109, so 110 x 2 = 220.
  // Scaling by fCurScale would have put the left edge at 175 instead of 100.
  EXPECT_EQ(seen.rc.right, 2 * 110);
}

TEST(VerifyPairing, SameWindowPairsAtOnce) {
  ScanRig r(makeModels(Mode::Random, Mode::Random));
  ovSeq* q = r.st->pGroupSeq[0];
  // In this queue nHeight serves as a pairing label, not a size: 0 marks a new element, a positive
  // number one still waiting for a partner, and -1 one already paired.
  r.st->lNextLabel = 1;
  FDDetection hit{};
  FDDetection a = det(30, 30, 29, 15, 7);
  a.nHeight = 0;
  r.push(q, a);
  EXPECT_EQ(FDGroupSeqElement(r.h(), q, r.st, &hit), 0);
  EXPECT_EQ(fdSeqAt(q, 0)->nHeight, 1);
  FDDetection far = det(90, 30, 29, 15, 9);
  far.nHeight = 0;
  r.push(q, far);
  EXPECT_EQ(FDGroupSeqElement(r.h(), q, r.st, &hit), 0);
  // Too far from the first window to pair, so it gets the next label and the call again returns 0.
  EXPECT_EQ(fdSeqAt(q, 1)->nHeight, 2);
  FDDetection b = det(30, 30, 29, 15, 11);
  b.nHeight = 0;
  r.push(q, b);
  ASSERT_EQ(FDGroupSeqElement(r.h(), q, r.st, &hit), 1);
  EXPECT_EQ(hit.nX, ((30 + 30) * 2 + 2) >> 2);
  EXPECT_EQ(hit.nWidth, 29);
  EXPECT_EQ(hit.nScore, 11);
  EXPECT_EQ(hit.nNeighbors, 2);
  // Both partners are marked -1, so neither can pair a second time; the far window at index 1
  // takes no part.
  EXPECT_EQ(fdSeqAt(q, 0)->nHeight, -1);
  EXPECT_EQ(fdSeqAt(q, 2)->nHeight, -1);
}

TEST(VerifyFaces, PassingCascadeConfirmsAndRejectingDrops) {
  struct Case {
    Mode lut;
    int valid;
  } cases[] = {{Mode::PassAll, 1}, {Mode::RejectAll, 0}};
  for (const Case& c : cases) {
    ScanRig r(makeModels(Mode::Random, c.lut), 200, 160);
    ovImage* g = r.st->pGrey;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 200; ++x) g->imageData[y * g->widthStep + x] = (uint8_t)(x * 7 + y * 3);
    // 58 / 29 = 2.0, so the face is shrunk by two for the check, and k holds that factor in Q10
    // for mapping windows back.
    r.addFace(MRECT{60, 50, 117, 107}, 15, 0);  // w = 58: f = 2.0, k = 2048
    FDVerifyFacesByLUTCascade(r.h(), r.fi, r.st);
    // Verified means that the check has run, whatever its verdict; pValid carries the verdict.
    EXPECT_EQ(r.fi->pVerified[0], 1);
    EXPECT_EQ(r.fi->pValid[0], c.valid);
    if (c.valid) {
      // The first scale (1.44, side 29) pairs its first two windows at
      // once: both at origin lo = 25 - 7 - 14 + 1 = 5 and 6 in x.
      const MInt32 cx = (117 + 60 + 1) >> 1, cy = (107 + 50 + 1) >> 1;
      // The shift rounds down for negative offsets too: (2048 x -20 + 512) >> 10 is -40, not -39.
      // With cx = 89 this gives x0 = 49 and x1 = 51, so px = 50, and with half = 29 the right edge
      // is 108.
      const MInt32 x0 = cx + ((2048 * (5 - 25) + 512) >> 10);
      const MInt32 x1 = cx + ((2048 * (6 - 25) + 512) >> 10);
      const MInt32 y0 = cy + ((2048 * (5 - 25) + 512) >> 10);
      const MInt32 side = (29 * 2048 + 512) >> 10;
      const MInt32 px = ((x0 + x1) * 2 + 2) >> 2, half = side >> 1;
      EXPECT_EQ(r.fi->pRect[0].left, px);
      EXPECT_EQ(r.fi->pRect[0].top, y0);
      EXPECT_EQ(r.fi->pRect[0].right, px + 2 * half);
    } else {
      EXPECT_EQ(r.fi->pRect[0].right, 0);
    }
    // The grouped sequence doubles as the pairing queue during the check and must be empty again
    // after either verdict.
    EXPECT_EQ(r.st->pGroupSeq[0]->nTotal, 0);
  }
}

TEST(VerifyFaces, SmallFaceIsNotEnlargedAndOtherRotationsAreLeft) {
  ScanRig r(makeModels(Mode::Random, Mode::PassAll), 200, 160);
  ovImage* g = r.st->pGrey;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 200; ++x) g->imageData[y * g->widthStep + x] = (uint8_t)(x * 5 + y * 11);
  // Narrower than the 29-pixel window. The factor stays at 1.0 instead of dropping to 20 / 29, so
  // the confirmed rectangle comes out larger than the face: left 51, right 79.
  r.addFace(MRECT{60, 50, 79, 69}, 15, 0);   // w = 20: f = 1.0, k = 1024
  r.addFace(MRECT{10, 10, 39, 39}, 47, 0);   // rotation 3's frontal: no cascade here
  FDVerifyFacesByLUTCascade(r.h(), r.fi, r.st);
  EXPECT_EQ(r.fi->pVerified[0], 1);
  EXPECT_EQ(r.fi->pValid[0], 1);
  // lo = 25 - 7 - 14 + 1 = 5: windows (5, 5) and (6, 5) of side 29 pair;
  // cx = 70, cy = 60.
  EXPECT_EQ(r.fi->pRect[0].left, ((50 + 51) * 2 + 2) >> 2);
  EXPECT_EQ(r.fi->pRect[0].top, 40);
  EXPECT_EQ(r.fi->pRect[0].right, 51 + 2 * (29 >> 1));
  // A face that no cascade covers is passed over: it stays unverified but valid, with its
  // rectangle unchanged.
  EXPECT_EQ(r.fi->pVerified[1], 0);
  EXPECT_EQ(r.fi->pValid[1], 1);
  EXPECT_EQ(r.fi->pRect[1].left, 10);
}

TEST(FinalPass, CompactionKeepsZeroThreeTwo) {
  ScanRig r(makeModels(Mode::Random, Mode::Random));
  // Each face's score equals its first index, so the scores below show where every entry ended up.
  for (int i = 0; i < 4; ++i) r.addFace(MRECT{10 * i, 0, 10 * i + 9, 9}, 15, 1, i);
  r.fi->pValid[1] = 0;
  fdCompactFaces(r.fi, 10);
  ASSERT_EQ(r.fi->nFace, 3);
  EXPECT_EQ(r.fi->pScore[0], 0);
  // The last valid face moves into the hole instead of all later ones shifting down, so the order
  // is not kept. The vacated slot 3 is then marked invalid.
  EXPECT_EQ(r.fi->pScore[1], 3);
  EXPECT_EQ(r.fi->pScore[2], 2);
  EXPECT_EQ(r.fi->pValid[3], 0);
}

TEST(FinalPass, LeftoversAbove100BecomeFacesAndRejectedFacesFlagTheirHits) {
  ScanRig r(makeModels(Mode::Random, Mode::Random), 200, 160, 3);
  r.st->lRotationLock = 0;
  // A rejected face: its raw hit must not come back.
  r.addFace(MRECT{0, 0, 0, 0}, 15, 1);
  r.fi->pValid[0] = 0;
  // The rectangle is set again although the face is invalid, because the first hit, centred at
  // (20, 20), is refused for lying inside it despite its score of 500.
  r.fi->pRect[0] = MRECT{0, 0, 40, 40};
  ovSeq* raw = r.st->pRawSeq[0];
  r.push(raw, det(5, 5, 30, 15, 500));     // centre inside the rejected face
  r.push(raw, det(100, 20, 30, 15, 101));  // kept: score above 100
  r.push(raw, det(150, 100, 30, 15, 100)); // flag 1: not added
  ASSERT_EQ(fdFinalPass(r.h(), r.fi, r.st, nullptr, nullptr), 0);
  // The rejected face is gone from the result and the hit scoring 101 stands at index 0. A score
  // of exactly 100 is not enough.
  ASSERT_EQ(r.fi->nFace, 1);
  EXPECT_EQ(r.fi->pRect[0].left, 100);
  EXPECT_EQ(r.fi->pScore[0], 101);
}

}  // namespace
