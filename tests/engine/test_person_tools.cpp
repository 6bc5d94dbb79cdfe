// The operations on persons offered to callers: matching an earlier frame
// again, moving filled-in faces between frames, candidate arrays of their
// own, and dropping candidates whose region touches the border.
#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"
#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"

namespace {

OKELVORY_FACEREC Found(int l, int t, int r, int b) {
  OKELVORY_FACEREC f = {};
  f.rcFace = MRECT{l, t, r, b};
  f.lOrient = 1;
  f.lBlink = 1;
  f.dwOriginBlur = 20;
  return f;
}

OKELVORY_FACEREC Filled(int l, int t, int r, int b, int frame) {
  OKELVORY_FACEREC f = Found(l, t, r, b);
  f.dwOriginBlur = (MUInt32)frame << 16;
  return f;
}

bool Same(const MRECT& a, const MRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Three frames, two persons, frame f moved by offsets[f] against the
// reference; persons formed from the caller's lists.
struct Persons {
  Persons() {
    e = box.e;
    e->nImgNum = 3;
    e->nRefIndex = 0;
    e->nMaxPerson = 10;
    e->nScale = 2;
    for (int f = 0; f < 3; ++f) {
      recs[f] = OKELVORY_BLOCKOFFSET{};
      ptrs[f] = f ? &recs[f] : nullptr;
    }
    recs[1].lGlobalX = 4;
    recs[1].lGlobalY = 2;
    recs[2].lGlobalX = -6;
    recs[2].lGlobalY = 8;
    e->ppBlockOffset = ptrs;
    faces = {{Found(100, 100, 140, 140), Found(300, 100, 340, 140)},
             {Found(96, 98, 136, 138), Found(296, 98, 336, 138)},
             {Found(106, 92, 146, 132), Found(306, 92, 346, 132)}};
    for (auto& v : faces) lists.push_back({v.data(), (MInt32)v.size()});
    info = {lists.data(), 3, 0, 0};
    OSVL_OFFSCREEN* none[3] = {};
    OKELVORY_IMGARRAY arr = {none, nullptr, 0, 3};
    rc = OKELVORY_ProcessFaceInfo(e, &arr, 0, &info);
    for (int f = 1; f < 3 && rc == MOK; ++f) rc = OKELVORY_GetRefDrumvaleDetected(e, 0, 0, f);
  }
  ~Persons() { e->ppBlockOffset = nullptr; }
  const OKELVORY_FACELIST& List(int f) const { return e->pImageFaceArrayInfo->pImageFaceInfo[f]; }
  EngineBox box;
  OKELVORY_ENGINE* e;
  OKELVORY_BLOCKOFFSET recs[3];
  OKELVORY_BLOCKOFFSET* ptrs[3];
  std::vector<std::vector<OKELVORY_FACEREC>> faces;
  std::vector<OKELVORY_FACELIST> lists;
  OKELVORY_FACEINFO info;
  MRESULT rc;
};

// Frame 1 matched again against a list that has lost person 1 and lists
// person 0 second: person 0 keeps its face, person 1 is filled in from the
// reference, moved into frame 1 and marked as from the current frame 2.
TEST(PersonTools, AddFaceMatchesAnEarlierFrameAgain) {
  Persons p;
  ASSERT_EQ(p.rc, MOK);
  std::vector<OKELVORY_FACEREC> later = {Found(600, 400, 640, 440), Found(97, 99, 137, 139)};
  const OKELVORY_FACELIST l = {later.data(), 2};
  ASSERT_EQ(OKELVORY_AddFace(p.e, &l, 1, 2), MOK);
  ASSERT_EQ(p.List(1).nFaceNum, 2);
  EXPECT_TRUE(Same(p.List(1).pFaceInfo[0].rcFace, later[1].rcFace));
  EXPECT_EQ(p.List(1).pFaceInfo[0].dwOriginBlur, 20u);
  EXPECT_TRUE(Same(p.List(1).pFaceInfo[1].rcFace, MRECT{296, 98, 336, 138}));
  EXPECT_EQ(p.List(1).pFaceInfo[1].dwOriginBlur, 2u << 16);
  EXPECT_EQ(p.List(0).nFaceNum, 2);  // the persons stay
  const OKELVORY_FACELIST empty = {nullptr, 0};
  EXPECT_EQ(OKELVORY_AddFace(p.e, &empty, 2, 2), MOK);
  EXPECT_EQ(p.List(2).pFaceInfo[0].dwOriginBlur, 2u << 16);
  EXPECT_TRUE(Same(p.List(2).pFaceInfo[0].rcFace, MRECT{106, 92, 146, 132}));
  for (auto bad : {std::pair<int, int>{0, 1}, {3, 1}, {1, 3}, {-1, 1}})
    EXPECT_EQ(OKELVORY_AddFace(p.e, &l, bad.first, bad.second), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_AddFace(p.e, nullptr, 1, 2), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_AddFace(nullptr, &l, 1, 2), MERR_INVALID_PARAM);
}

// A point (x, y) of frame f lies at (x + g_f) in the reference, so a face
// of frame 1 lies at + g_1 - g_2 in frame 2; both lists move, found faces
// stay, and the move back (frames swapped, offset negated) restores them.
TEST(PersonTools, MoveFaceRectByAlignmentMovesOnlyFilledInFaces) {
  Persons p;
  ASSERT_EQ(p.rc, MOK);
  std::vector<OKELVORY_FACEREC> a = {Found(10, 10, 50, 50), Filled(100, 100, 140, 140, 1)};
  std::vector<OKELVORY_FACEREC> b = {Filled(200, 200, 240, 240, 2), Found(300, 10, 340, 50)};
  OKELVORY_FACELIST la = {a.data(), 2}, lb = {b.data(), 2};
  ASSERT_EQ(OKELVORY_MoveFaceRectByAlignment(p.e, &la, 1, &lb, 2, 1, -1), MOK);
  EXPECT_TRUE(Same(a[0].rcFace, MRECT{10, 10, 50, 50}));
  EXPECT_TRUE(Same(a[1].rcFace, MRECT{111, 93, 151, 133}));  // + (4 + 6 + 1, 2 - 8 - 1)
  EXPECT_TRUE(Same(b[0].rcFace, MRECT{189, 207, 229, 247}));
  EXPECT_TRUE(Same(b[1].rcFace, MRECT{300, 10, 340, 50}));
  ASSERT_EQ(OKELVORY_MoveFaceRectByAlignment(p.e, &la, 2, &lb, 1, -1, 1), MOK);
  EXPECT_TRUE(Same(a[1].rcFace, MRECT{100, 100, 140, 140}));
  EXPECT_TRUE(Same(b[0].rcFace, MRECT{200, 200, 240, 240}));
  // The reference has no record: its offset is zero.
  ASSERT_EQ(OKELVORY_MoveFaceRectByAlignment(p.e, &la, 0, &lb, 1, 0, 0), MOK);
  EXPECT_TRUE(Same(a[1].rcFace, MRECT{96, 98, 136, 138}));
  EXPECT_EQ(OKELVORY_MoveFaceRectByAlignment(p.e, &la, 0, &lb, 3, 0, 0), MERR_INVALID_PARAM);
  OKELVORY_FACELIST broken = {nullptr, 2};
  EXPECT_EQ(OKELVORY_MoveFaceRectByAlignment(p.e, &broken, 0, &lb, 1, 0, 0), MERR_INVALID_PARAM);
}

TEST(PersonTools, FirstReplaceRefDetectedGivesArraysOfTheirOwn) {
  Persons p;
  ASSERT_EQ(p.rc, MOK);
  OKELVORY_REPLACEFACEINFO& r = p.e->pReplaceInfo->pReplaceFaceInfo[1];
  ASSERT_EQ(r.nFaceNum, 3);
  const MUInt32 used = MMemMgrGetUsed(p.e->hMemMgr);
  ASSERT_EQ(OKELVORY_FirstReplaceRefDetected(p.e, nullptr, 0, p.e->pImageFaceArrayInfo), MOK);
  EXPECT_EQ(r.nFaceNum, 1);
  EXPECT_EQ(r.nSelected, 0);
  EXPECT_EQ(r.pReplaceFaceImageIndex[0], 0);
  EXPECT_TRUE(Same(r.pReplaceFaceInfo[0].rcFace, MRECT{300, 100, 340, 140}));
  EXPECT_EQ(MMemMgrGetUsed(p.e->hMemMgr), used);  // the old arrays went back
  for (int f = 1; f < 3; ++f) ASSERT_EQ(OKELVORY_GetRefDrumvaleDetected(p.e, 0, 0, f), MOK);
  EXPECT_EQ(r.nFaceNum, 3);
  EXPECT_EQ(r.pReplaceFaceImageIndex[2], 2);
  // Out of memory at each allocation: 4, and the block's use unchanged.
  for (MInt32 n = 0; n < 4; ++n) {
    MMemSetFailAfter(n, 0);
    EXPECT_EQ(OKELVORY_FirstReplaceRefDetected(p.e, nullptr, 0, p.e->pImageFaceArrayInfo), MERR_NO_MEMORY) << n;
    MMemSetFailAfter(-1, 0);
    EXPECT_EQ(MMemMgrGetUsed(p.e->hMemMgr), used) << n;
  }
  // More persons than the container has records.
  p.e->pReplaceInfo->nFaceNum = 1;
  EXPECT_EQ(OKELVORY_FirstReplaceRefDetected(p.e, nullptr, 0, p.e->pImageFaceArrayInfo), MERR_INVALID_PARAM);
  p.e->pReplaceInfo->nFaceNum = 2;
  EXPECT_EQ(OKELVORY_FirstReplaceRefDetected(p.e, nullptr, 3, p.e->pImageFaceArrayInfo), MERR_INVALID_PARAM);
}

// Margin 30 x nScale = 60 pixels: person 0's region of frame 1 reaches the
// left border, so its frame-1 candidate goes; frame 2's stays inside.
TEST(PersonTools, ResetReplaceFaceInfoDropsCandidatesAtTheBorder) {
  Persons p;
  ASSERT_EQ(p.rc, MOK);
  OSVL_OFFSCREEN* img = nullptr;
  ASSERT_EQ(OKELVORYCreateImage_OOD(&img, 640, 480, 0x801, nullptr), MOK);
  std::vector<MRECT> regions = {{}, {}, {40, 80, 200, 200}, {240, 80, 400, 200}, {80, 70, 220, 210}, {260, 70, 420, 430}};
  p.e->prcReplace = regions.data();
  OKELVORY_REPLACEFACEINFO* r = p.e->pReplaceInfo->pReplaceFaceInfo;
  r[0].nSelected = 2;
  r[1].nSelected = 2;
  ASSERT_EQ(ResetReplaceFaceInfo(p.e, img), MOK);
  // Person 0: frame 1 dropped, frame 2's candidate moved up and still selected.
  ASSERT_EQ(r[0].nFaceNum, 2);
  EXPECT_EQ(r[0].pReplaceFaceImageIndex[0], 0);
  EXPECT_EQ(r[0].pReplaceFaceImageIndex[1], 2);
  EXPECT_EQ(r[0].nSelected, 1);
  EXPECT_TRUE(Same(r[0].pReplaceFaceInfo[2].rcFace, regions[4]));  // slot 2 holds frame 2's region
  // Person 1: frame 1 inside, frame 2's region below 480 - 60: dropped, and
  // with it the selection, which falls back to the reference.
  ASSERT_EQ(r[1].nFaceNum, 2);
  EXPECT_EQ(r[1].pReplaceFaceImageIndex[1], 1);
  EXPECT_EQ(r[1].nSelected, 0);
  EXPECT_TRUE(Same(r[1].pReplaceFaceInfo[1].rcFace, regions[3]));
  EXPECT_EQ(ResetReplaceFaceInfo(p.e, nullptr), MERR_INVALID_PARAM);
  p.e->prcReplace = nullptr;
  EXPECT_EQ(ResetReplaceFaceInfo(p.e, img), MERR_INVALID_PARAM);
  OKELVORYFreeImage_OOD(&img, nullptr);
}

}  // namespace
