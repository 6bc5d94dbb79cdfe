// Persons: cross-frame matching, filling in, pruning, candidates and the
// preference order; the person records read and written by the caller.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "merror.h"

namespace {

OKELVORY_FACEREC Face(int l, int t, int r, int b, int orient = 1, int blink = 1, int blur = 20, int smile = 0) {
  OKELVORY_FACEREC f = {};
  f.rcFace = MRECT{l, t, r, b};
  f.lOrient = orient;
  f.lBlink = blink;
  f.dwOriginBlur = (MUInt32)blur;
  f.lSmile = smile;
  return f;
}

// The caller's face table: one list per frame.
struct Table {
  explicit Table(std::vector<std::vector<OKELVORY_FACEREC>> f) : faces(std::move(f)) {
    for (auto& v : faces) lists.push_back({v.empty() ? nullptr : v.data(), (MInt32)v.size()});
    info = {lists.data(), (MInt32)lists.size(), 0, 0};
  }
  std::vector<std::vector<OKELVORY_FACEREC>> faces;
  std::vector<OKELVORY_FACELIST> lists;
  OKELVORY_FACEINFO info;
};

void Prepare(EngineBox& box, int frames, int ref, int maxPerson) {
  box.e->nImgNum = frames;
  box.e->nRefIndex = ref;
  box.e->nMaxPerson = maxPerson;
}

const OKELVORY_FACELIST& List(EngineBox& box, int f) { return box.e->pImageFaceArrayInfo->pImageFaceInfo[f]; }

TEST(Crossing, ToleranceAndOutput) {
  MRECT out;
  MInt32 c;
  OKELVORY_IsCrossed(&out, 0, 0, 10, 10, 10, 0, 20, 10, 0, &c);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(out.left, 10);  // not crossed: b
  OKELVORY_IsCrossed(&out, 0, 0, 10, 10, 10, 0, 20, 10, 1, &c);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(out.right, 20);  // crossed: the bounding box
  EXPECT_EQ(out.left, 0);
}

TEST(Crossing, StraightenedOverlapArea) {
  OKELVORY_FACEREC a = Face(0, 0, 20, 20), b = Face(0, 0, 20, 20, 5);
  MRECT z;
  OKELVORY_GetZeroAngleRect(&z, &b);
  EXPECT_EQ(z.left, 10);
  EXPECT_EQ(z.top, -5);
  EXPECT_EQ(OKELVORY_FaceArea(&a, &b, 0, 0), 10 * 15);
  OKELVORY_FACEREC c = Face(0, 0, 20, 20, 12);
  OKELVORY_GetZeroAngleRect(&z, &c);
  EXPECT_EQ(z.left, -10);
  EXPECT_EQ(OKELVORY_FaceArea(&a, &a, 5, 5), 15 * 15);
}

TEST(Matching, SecondFrameWithoutFacesKeepsEveryoneFilledIn) {
  EngineBox box;
  Prepare(box, 2, 0, 10);
  Table t({{Face(10, 10, 50, 50), Face(100, 10, 140, 50)}, {}});
  ASSERT_EQ(OKELVORY_FaceCopy(box.e, &t.info), MOK);
  ASSERT_EQ(List(box, 1).nFaceNum, 2);
  EXPECT_EQ(List(box, 1).pFaceInfo[0].dwOriginBlur, 1u << 16);
  EXPECT_EQ(List(box, 0).nFaceNum, 2);  // no person kept: all stay
}

TEST(Matching, UnseenPersonRemovedOthersKeepOrder) {
  EngineBox box;
  Prepare(box, 3, 0, 10);
  Table t({{Face(10, 10, 50, 50), Face(100, 10, 140, 50), Face(200, 10, 240, 50)},
           {Face(12, 11, 52, 51), Face(102, 10, 142, 50)},
           {Face(98, 12, 138, 52), Face(9, 9, 49, 49)}});
  ASSERT_EQ(OKELVORY_FaceCopy(box.e, &t.info), MOK);
  ASSERT_EQ(List(box, 0).nFaceNum, 2);
  EXPECT_EQ(List(box, 0).pFaceInfo[0].rcFace.left, 10);
  EXPECT_EQ(List(box, 0).pFaceInfo[1].rcFace.left, 100);
  // Frame 2's faces are in the other order; entry p is still person p.
  EXPECT_EQ(List(box, 2).pFaceInfo[0].rcFace.left, 9);
  EXPECT_EQ(List(box, 2).pFaceInfo[1].rcFace.left, 98);
}

TEST(Matching, PruningFromTheLastPersonDown) {
  EngineBox box;
  Prepare(box, 2, 0, 10);
  std::vector<OKELVORY_FACEREC> ref, other;
  for (int k = 0; k < 12; ++k) {
    ref.push_back(Face(60 * k, 0, 60 * k + 40, 40));
    other.push_back(Face(60 * k + 2, 1, 60 * k + 42, 41));
  }
  Table t({ref, other});
  ASSERT_EQ(OKELVORY_FaceCopy(box.e, &t.info), MOK);
  ASSERT_EQ(List(box, 0).nFaceNum, 10);
  EXPECT_EQ(List(box, 0).pFaceInfo[9].rcFace.left, 540);  // persons 10 and 11 went
}

TEST(Matching, LargerOverlapWinsAndOneWayMatchIsFilledIn) {
  EngineBox box;
  Prepare(box, 2, 0, 10);
  // Two frame faces cross person 0's box; the second overlaps more.
  Table t({{Face(100, 100, 140, 140)}, {Face(125, 100, 165, 140), Face(105, 100, 145, 140)}});
  ASSERT_EQ(OKELVORY_FaceCopy(box.e, &t.info), MOK);
  EXPECT_EQ(List(box, 1).pFaceInfo[0].rcFace.left, 105);

  // Person 0's best face prefers person 1 on the way back: person 0 is
  // filled in (and, seen once, dropped); person 1 gets the face.
  EngineBox box2;
  Prepare(box2, 2, 0, 10);
  Table t2({{Face(100, 100, 140, 140), Face(120, 100, 160, 140)}, {Face(121, 100, 161, 140)}});
  ASSERT_EQ(OKELVORY_FaceCopy(box2.e, &t2.info), MOK);
  ASSERT_EQ(List(box2, 0).nFaceNum, 1);
  EXPECT_EQ(List(box2, 0).pFaceInfo[0].rcFace.left, 120);
  EXPECT_EQ(List(box2, 1).pFaceInfo[0].rcFace.left, 121);
  EXPECT_EQ(List(box2, 1).pFaceInfo[0].dwOriginBlur, 20u);  // found, not filled in
}

TEST(Matching, GlobalOffsetMovesFilledInFaces) {
  EngineBox box;
  Prepare(box, 2, 0, 10);
  OKELVORY_BLOCKOFFSET rec = {};
  rec.lGlobalX = 30;
  rec.lGlobalY = -10;
  OKELVORY_BLOCKOFFSET* recs[2] = {nullptr, &rec};
  box.e->ppBlockOffset = recs;
  Table t({{Face(100, 100, 140, 140)}, {}});
  ASSERT_EQ(OKELVORY_FaceCopy(box.e, &t.info), MOK);
  EXPECT_EQ(List(box, 1).pFaceInfo[0].rcFace.left, 70);
  EXPECT_EQ(List(box, 1).pFaceInfo[0].rcFace.top, 110);
  box.e->ppBlockOffset = nullptr;
}

struct Pref {
  const char* name;
  OKELVORY_FACEREC a, b;
  int expect;
};

TEST(Preference, FirstSeparatingRuleDecides) {
  OKELVORY_FACEREC filled = Face(0, 0, 10, 10);
  filled.dwOriginBlur = 2u << 16;
  const Pref cases[] = {
      {"found_beats_filled", Face(0, 0, 1, 1, 1, 0), filled, 0},
      {"filled_loses", filled, Face(0, 0, 1, 1, 1, 0), 1},
      {"open_eyes_beat_pose_and_blur", Face(0, 0, 1, 1, 1, 0, 90), Face(0, 0, 1, 1, 9, 1, 1), 1},
      // An undecided eye state (-1) ranks below open eyes and above closed
      // ones, whatever the pose and blur.
      {"open_beats_undecided", Face(0, 0, 1, 1, 9, -1, 90, 80), Face(0, 0, 1, 1, 9, 1, 1), 1},
      {"undecided_loses_to_open", Face(0, 0, 1, 1, 9, 1, 1), Face(0, 0, 1, 1, 1, -1, 90, 80), 0},
      {"undecided_beats_closed", Face(0, 0, 1, 1, 9, 0, 90, 80), Face(0, 0, 1, 1, 9, -1, 1), 1},
      {"closed_loses_to_undecided", Face(0, 0, 1, 1, 1, -1, 1), Face(0, 0, 1, 1, 1, 0, 90, 80), 0},
      {"both_undecided_pose_decides", Face(0, 0, 1, 1, 2, -1), Face(0, 0, 1, 1, 1, -1), 1},
      {"other_words_keep_their_order", Face(0, 0, 1, 1, 1, 1), Face(0, 0, 1, 1, 9, 2), 1},
      {"frontal_beats_turned", Face(0, 0, 1, 1, 2, 1, 90), Face(0, 0, 1, 1, 1, 1, 10), 1},
      {"quarter_beats_roll", Face(0, 0, 1, 1, 7, 1, 90), Face(0, 0, 1, 1, 3, 1, 10), 1},
      {"close_blur_smile_decides", Face(0, 0, 1, 1, 1, 1, 30, 0), Face(0, 0, 1, 1, 1, 1, 32, 80), 1},
      {"close_blur_no_smile_keeps_a", Face(0, 0, 1, 1, 1, 1, 30, 0), Face(0, 0, 1, 1, 1, 1, 32, 0), 0},
      {"sharper_wins", Face(0, 0, 1, 1, 1, 1, 30, 80), Face(0, 0, 1, 1, 1, 1, 40, 0), 1},
      {"blurrier_loses", Face(0, 0, 1, 1, 1, 1, 40, 0), Face(0, 0, 1, 1, 1, 1, 30, 80), 0},
      {"tie_keeps_a", Face(0, 0, 1, 1), Face(0, 0, 1, 1), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OKELVORY_IsBestThanRef(&c.a, &c.b), c.expect) << c.name;
}

TEST(PersonRecords, CandidatesGetAndSet) {
  EngineBox box;
  Prepare(box, 3, 0, 10);
  Table t({{Face(10, 10, 50, 50, 1, 0), Face(100, 10, 140, 50)},
           {Face(12, 11, 52, 51, 1, 1), Face(102, 10, 142, 50)},
           {Face(11, 10, 51, 50, 1, 0), Face(101, 10, 141, 50)}});
  OSVL_OFFSCREEN* none[3] = {};
  OKELVORY_IMGARRAY arr = {none, nullptr, 0, 3};
  ASSERT_EQ(OKELVORY_ProcessFaceInfo(box.e, &arr, 0, &t.info), MOK);
  EXPECT_EQ(box.e->nPersonNum, 2);
  std::vector<MInt32> can(3 * 2, 1);
  box.e->pCanReplace = can.data();
  for (int f = 1; f < 3; ++f) ASSERT_EQ(OKELVORY_GetRefReplaceFace(box.e, f), MOK);
  // Person 0: open eyes in frame 1 beat the closed eyes of the reference.
  std::vector<OKELVORY_REPLACEFACEINFO> out(10);
  std::vector<OKELVORY_FACEREC> cands(10 * 3);
  std::vector<MInt32> idx(10 * 3);
  for (int p = 0; p < 10; ++p) {
    out[p].pReplaceFaceInfo = &cands[3 * p];
    out[p].pReplaceFaceImageIndex = &idx[3 * p];
  }
  OKELVORY_REPLACEMULTIFACEINFO mi = {out.data(), 0};
  std::vector<MInt32> chosen = {-1, -1};
  box.e->pChosenFrame = chosen.data();
  ASSERT_EQ(OKELVORY_GetReplaceFaceInfo(box.e, &mi), MOK);
  ASSERT_EQ(mi.nFaceNum, 2);
  EXPECT_EQ(out[0].nFaceNum, 3);
  EXPECT_EQ(out[0].nSelected, 1);
  EXPECT_EQ(out[0].pReplaceFaceImageIndex[1], 1);
  EXPECT_EQ(out[0].tCurFace.rcFace.left, 10);  // chosen -1: the reference face

  // A chosen frame's face, moved by its global offset and clipped.
  OKELVORY_BLOCKOFFSET recs[3] = {};
  recs[2].lGlobalX = -20;
  OKELVORY_BLOCKOFFSET* prec[3] = {&recs[0], &recs[1], &recs[2]};
  box.e->ppBlockOffset = prec;
  box.e->nWidth = 1000;
  box.e->nHeight = 1000;
  chosen[0] = 2;
  ASSERT_EQ(OKELVORY_GetReplaceFaceInfo(box.e, &mi), MOK);
  EXPECT_EQ(out[0].tCurFace.rcFace.left, 0);  // 11 - 20, clipped
  EXPECT_EQ(out[0].tCurFace.rcFace.right, 31);

  // Set: refused for counts and frames out of range, nothing changed.
  OKELVORY_REPLACEMULTIFACEINFO bad = mi;
  bad.nFaceNum = 3;
  EXPECT_EQ(OKELVORY_SetReplaceFaceInfo(box.e, &bad), MERR_INVALID_PARAM);
  out[1].pReplaceFaceImageIndex[0] = 7;
  EXPECT_EQ(OKELVORY_SetReplaceFaceInfo(box.e, &mi), MERR_INVALID_PARAM);
  out[1].pReplaceFaceImageIndex[0] = 0;
  // Out of memory: the engine keeps its complete old persons.
  MMemSetFailAfter(0, 1);
  EXPECT_EQ(OKELVORY_SetReplaceFaceInfo(box.e, &mi), MERR_NO_MEMORY);
  MMemSetFailAfter(-1, 0);
  EXPECT_EQ(box.e->pReplaceInfo->nFaceNum, 2);
  EXPECT_EQ(box.e->pReplaceInfo->pReplaceFaceInfo[0].nFaceNum, 3);
  out[0].nFaceNum = 1;
  out[0].nSelected = 0;
  ASSERT_EQ(OKELVORY_SetReplaceFaceInfo(box.e, &mi), MOK);
  EXPECT_EQ(box.e->pReplaceInfo->pReplaceFaceInfo[0].nFaceNum, 1);
  box.e->ppBlockOffset = nullptr;
  box.e->pCanReplace = nullptr;
  box.e->pChosenFrame = nullptr;
}

TEST(PersonRecords, NoReferenceFaceGivesFive) {
  EngineBox box;
  Prepare(box, 2, 0, 10);
  Table t({{}, {Face(10, 10, 50, 50)}});
  OSVL_OFFSCREEN* none[2] = {};
  OKELVORY_IMGARRAY arr = {none, nullptr, 0, 2};
  EXPECT_EQ(OKELVORY_ProcessFaceInfo(box.e, &arr, 0, &t.info), OKELVORY_ERR_NO_REF_FACE);
}

TEST(PersonRecords, SecondAnalysisDoesNotGrowTheBlock) {
  EngineBox box;
  Prepare(box, 2, 0, 10);
  Table t({{Face(10, 10, 50, 50)}, {Face(12, 12, 52, 52)}});
  OSVL_OFFSCREEN* none[2] = {};
  OKELVORY_IMGARRAY arr = {none, nullptr, 0, 2};
  ASSERT_EQ(OKELVORY_ProcessFaceInfo(box.e, &arr, 0, &t.info), MOK);
  MUInt32 used = MMemMgrGetUsed(box.e->hMemMgr);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(OKELVORY_ProcessFaceInfo(box.e, &arr, 0, &t.info), MOK);
  EXPECT_EQ(MMemMgrGetUsed(box.e->hMemMgr), used);
}

}  // namespace
