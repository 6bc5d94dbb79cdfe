// Replaceable regions and the moving-region classification thresholds.
#include <gtest/gtest.h>

#include <vector>

#include "burst_fixture.h"
#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/replace_regions.h"
#include "engine_fixture.h"
#include "merror.h"
#include "okelvory_segment.h"
#include "tests/common/shared_data.h"

namespace {

OKELVORY_FACEREC Rec(MRECT r) {
  OKELVORY_FACEREC f = {};
  f.rcFace = r;
  f.lOrient = 1;
  return f;
}

TEST(FaceOutside, LoneFaceReachesTheFarMarginNeighbourPullsItIn) {
  OKELVORY_FACEREC ref[2] = {Rec({100, 100, 140, 150}), Rec({300, 100, 340, 150})};
  OKELVORY_FACELIST rl = {ref, 1}, cl = {ref, 1};
  MRECT F, L;
  ASSERT_EQ(OKELVORY_GetFaceOutside(&rl, &cl, 0, 0, 0, &F, &L), MOK);
  // w = 40, h = 50: far margin 2w everywhere; near margin h above and below.
  EXPECT_EQ(L.left, 20);
  EXPECT_EQ(L.right, 220);
  EXPECT_EQ(L.top, 20);
  EXPECT_EQ(L.bottom, 230);
  // A neighbour wholly right whose right edge is F.right + w: far right is
  // that edge, while the near right F.right + w/2 is still reached.
  ref[1] = Rec({150, 100, 180, 150});
  rl.nFaceNum = cl.nFaceNum = 2;
  ASSERT_EQ(OKELVORY_GetFaceOutside(&rl, &cl, 0, 0, 0, &F, &L), MOK);
  EXPECT_EQ(L.right, 180);
  EXPECT_EQ(OKELVORY_GetFaceOutside(&rl, &cl, 2, 0, 0, &F, &L), MERR_INVALID_PARAM);
}

TEST(MergeRegion, GapOfThreeMergesGapOfFourDoesNot) {
  for (int gap : {3, 4}) {
    EngineBox box;
    const int w = 40, h = 10;
    std::vector<uint8_t> map(w * h, 0);
    for (int y = 2; y < 6; ++y) {
      for (int x = 5; x < 10; ++x) map[y * w + x] = 255;
      for (int x = 10 + gap; x < 15 + gap; ++x) map[y * w + x] = 255;
    }
    OKELVORYTRegionLabel st = {};
    ASSERT_EQ(OKELVORYTRegionLabel_Init(box.e->hMemMgr, &st, 0, 0, w, h, w, h, 500), MOK);
    ASSERT_EQ(OKELVORYTRegionLabel_RegionLabel(box.e->hMemMgr, nullptr, &st, map.data(), 8, 255, 1), 2);
    ASSERT_EQ(OKELVORYMergeRegion(box.e->hMemMgr, nullptr, &st, map.data(), 0, 3), MOK);
    EXPECT_EQ(st.lRegionNum, gap == 3 ? 1 : 2) << "gap " << gap;
    OKELVORYTRegionLabel_Clear(box.e->hMemMgr, &st);
  }
}

TEST(CopyRect, MovedRectangleClippedToOneSize) {
  MRECT r = {10, 10, 30, 30}, out;
  MInt32 off[2] = {15, 0};
  EXPECT_EQ(OKELVORYGetCopyRect(&r, 100, 100, &out, off, 2, 2), MOK);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.right - r.left, out.right - out.left);
  MRECT far = {0, 0, 10, 10};
  MInt32 big[2] = {50, 0};
  EXPECT_EQ(OKELVORYGetCopyRect(&far, 100, 100, &out, big, 0, 0), -1);
}

// Two persons side by side; a region of n pixels inside person 1's face
// when person 0 is merged: below 20 pixels removed, from 20 on tagged 1.
// A region far from person 0's face: below 100 removed, from 100 tagged 128.
struct Classify {
  Classify() {
    e = box.e;
    faces[0] = Rec({20, 40, 50, 70});
    faces[1] = Rec({120, 40, 150, 70});
    list = {faces, 2};
    info = {&list, 1, 0, 0};
    e->pImageFaceArrayInfo = &info;
    e->nPersonNum = 2;
    e->nImgNum = 1;
  }
  ~Classify() { e->pImageFaceArrayInfo = nullptr; }
  uint8_t Run(MRECT region) {
    std::vector<uint8_t> mask(W * H, 0);
    for (int y = region.top; y < region.bottom; ++y)
      for (int x = region.left; x < region.right; ++x) mask[y * W + x] = 255;
    MRECT rects[2] = {faces[0].rcFace, faces[1].rcFace};
    MInt32 only = -1;
    EXPECT_EQ(OKELVORY_RemoveFaceOutsideMask(e, nullptr, mask.data(), W, H, 0, 0, 0, W, H, rects, 0, 0, 1, &only), MOK);
    return mask[region.top * W + region.left];
  }
  static constexpr int W = 200, H = 120;
  EngineBox box;
  OKELVORY_ENGINE* e;
  OKELVORY_FACEREC faces[2];
  OKELVORY_FACELIST list;
  OKELVORY_FACEINFO info;
};

TEST(Classification, OtherPersonsRegionRemovedOrTagged) {
  Classify c;
  EXPECT_EQ(c.Run({125, 50, 144, 51}), 0);  // 19 pixels
  EXPECT_EQ(c.Run({125, 50, 145, 51}), 1);  // 20 pixels
}

TEST(Classification, FarRegionRemovedOrTagged) {
  Classify c;
  // Below the face (not the head side), outside the extended face box.
  EXPECT_EQ(c.Run({20, 100, 53, 103}), 0);   // 99 pixels
  EXPECT_EQ(c.Run({20, 100, 45, 104}), 128); // 100 pixels
}

TEST(Classification, JudgingLeavesTheMaskAsItWas) {
  Classify c;
  std::vector<uint8_t> mask(Classify::W * Classify::H, 0);
  for (int y = 50; y < 52; ++y)
    for (int x = 125; x < 145; ++x) mask[y * Classify::W + x] = 255;
  auto before = mask;
  MRECT rects[2] = {c.faces[0].rcFace, c.faces[1].rcFace};
  MInt32 only = -1;
  ASSERT_EQ(OKELVORY_RemoveFaceOutsideMask(c.e, nullptr, mask.data(), Classify::W, Classify::H, 0, 0, 0, Classify::W,
                                           Classify::H, rects, 0, 0, 0, &only),
            MOK);
  EXPECT_EQ(mask, before);
  EXPECT_EQ(only, 1);
  EXPECT_EQ(OKELVORY_RemoveFaceOutsideMask(c.e, nullptr, nullptr, 10, 10, 0, 0, 0, 10, 10, rects, 0, 0, 0, &only),
            MERR_INVALID_PARAM);
}

// Two frames of a real photo; frame 1 differs only in person A's face (the
// same face from a later frame pasted in): A gets a candidate from frame 1.
TEST(ReplaceableRegions, ChangedFaceGetsACandidate) {
  OSVL_OFFSCREEN* f0 = DecodeToNV12(BurstFrame(1));
  OSVL_OFFSCREEN* f5 = DecodeToNV12(BurstFrame(5));
  if (!f0 || !f5) KV_SKIP_DATA() << "burst data not found";
  auto boxes0 = BurstFaces(1), boxes5 = BurstFaces(5);
  if (boxes0.size() < 7 || boxes5.size() < 7) KV_SKIP_DATA() << "face boxes not found";
  OSVL_OFFSCREEN* f1 = nullptr;
  ASSERT_EQ(OKELVORYCloneImage_OOD(&f1, f0, nullptr), MOK);
  // Person A = 0 (left), person B = 6 (right): far apart.
  MRECT a = boxes0[0];
  MRECT pasteRect = {a.left & ~1, a.top & ~1, (a.right + 1) & ~1, (a.bottom + 1) & ~1};
  ASSERT_EQ(OKELVORYCopyImageROI_OOD(f1, &pasteRect, f5, &pasteRect), MOK);
  OSVL_OFFSCREEN* imgs[2] = {f0, f1};
  OKELVORY_IMGARRAY arr = {imgs, nullptr, 0, 2};
  std::vector<OKELVORY_FACEREC> l0 = {Rec(boxes0[0]), Rec(boxes0[6])}, l1 = l0;
  OKELVORY_FACELIST lists[2] = {{l0.data(), 2}, {l1.data(), 2}};
  OKELVORY_FACEINFO info = {lists, 2, 0, 0};
  EngineBox box(60u << 20);
  ASSERT_EQ(OKELVORY_ProcessFrames(box.e, &arr, 0, &info, 10), MOK);
  ASSERT_EQ(box.e->nPersonNum, 2);
  EXPECT_EQ(box.e->pCanReplace[1 * 2 + 0], 1);
  EXPECT_EQ(box.e->pReplaceInfo->pReplaceFaceInfo[0].nFaceNum, 2);
  EXPECT_EQ(box.e->pReplaceInfo->pReplaceFaceInfo[0].pReplaceFaceImageIndex[1], 1);
  const MRECT& q = box.e->prcReplace[1 * 2 + 0];
  EXPECT_LE(q.left, a.left);
  EXPECT_GE(q.right, a.right);
  EXPECT_EQ(q.left % 8, 0);
  // Merge A's face from frame 1, then analyse again: the earlier choice is
  // forgotten, so keeping the reference face gives frame 0 back.
  OSVL_OFFSCREEN* result = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImg(box.e, &arr, &info, 0, 1, &result), MOK);
  ASSERT_EQ(OKELVORY_ProcessFrames(box.e, &arr, 0, &info, 10), MOK);
  EXPECT_EQ(box.e->pChosenFrame[0], -1);
  ASSERT_EQ(OKELVORY_GetResultImg(box.e, &arr, &info, 1, 0, &result), MOK);
  ASSERT_NE(result, nullptr);
  long differ = 0;
  for (int y = a.top; y < a.bottom; ++y)
    for (int x = a.left; x < a.right; ++x)
      differ += result->plane[0][y * result->pitch[0] + x] != f0->plane[0][y * f0->pitch[0] + x];
  EXPECT_EQ(differ, 0);
  OKELVORYFreeImage_OOD(&f0, nullptr);
  OKELVORYFreeImage_OOD(&f1, nullptr);
  OKELVORYFreeImage_OOD(&f5, nullptr);
}

}  // namespace
