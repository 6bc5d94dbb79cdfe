// The analysis call on whole bursts: the real stairs burst with its face
// boxes, a synthetic burst where one face changes, and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "burst_fixture.h"
#include "engine_fixture.h"
#include "merror.h"
#include "tests/common/shared_data.h"

namespace {

struct StairsBurst {
  explicit StairsBurst(int frames, int first = 1) {
    for (int i = 0; i < frames; ++i) {
      OSVL_OFFSCREEN* f = DecodeToNV12(BurstFrame(first + i));
      if (!f) return;
      imgs.push_back(f);
      std::vector<OKELVORY_FACEREC> v;
      for (const MRECT& r : BurstFaces(first + i)) {
        OKELVORY_FACEREC fr = {};
        fr.rcFace = r;
        fr.lOrient = 1;
        fr.lBlink = 1;
        v.push_back(fr);
      }
      faces.push_back(v);
    }
    for (auto& v : faces) lists.push_back({v.data(), (MInt32)v.size()});
    info = {lists.data(), (MInt32)lists.size(), 0, 0};
    arr = {imgs.data(), nullptr, 0, (MInt32)imgs.size()};
  }
  ~StairsBurst() {
    for (auto* f : imgs) OKELVORYFreeImage_OOD(&f, nullptr);
  }
  bool ok(int n) const { return (int)imgs.size() == n && !faces[0].empty(); }
  std::vector<OSVL_OFFSCREEN*> imgs;
  std::vector<std::vector<OKELVORY_FACEREC>> faces;
  std::vector<OKELVORY_FACELIST> lists;
  OKELVORY_FACEINFO info;
  OKELVORY_IMGARRAY arr;
};

std::vector<MInt32> gProgress;
MInt32 Record(MInt32 p, void*) {
  gProgress.push_back(p);
  return 0;
}

TEST(ProcessFrames, StairsBurstGivesSevenPersonsWithCandidates) {
  StairsBurst b(5, 6);  // frames 6 to 10: the child looks down from frame 8
  if (!b.ok(5)) KV_SKIP_DATA() << "burst data not found";
  std::vector<uint8_t> block(60u << 20);
  OKELVORY_ENGINE* e = nullptr;
  OKELVORY_INITPARAM p = {block.data(), (MInt32)block.size(), Record, nullptr};
  ASSERT_EQ(OKELVORY_Init(&e, &p), MOK);
  gProgress.clear();
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  EXPECT_EQ(e->nPersonNum, 7);
  ASSERT_FALSE(gProgress.empty());
  EXPECT_EQ(gProgress.front(), 0);
  EXPECT_EQ(gProgress.back(), 100);
  for (size_t i = 1; i < gProgress.size(); ++i) {
    EXPECT_GE(gProgress[i], gProgress[i - 1]);
    EXPECT_LE(gProgress[i], 100);
  }
  int withCandidates = 0;
  for (int k = 0; k < e->nPersonNum; ++k) withCandidates += e->pReplaceInfo->pReplaceFaceInfo[k].nFaceNum > 1;
  EXPECT_GT(withCandidates, 0);
  for (int f = 1; f < 5; ++f) {
    const OKELVORY_BLOCKOFFSET* r = e->ppBlockOffset[f];
    EXPECT_LE(std::abs(r->lGlobalX), 16) << "frame " << f;  // a tripod burst barely moves
    EXPECT_LE(std::abs(r->lGlobalY), 16) << "frame " << f;
  }
  OKELVORY_UnInit(&e);
}

TEST(ProcessFrames, RefusalsAndNoReferenceFace) {
  StairsBurst b(2);
  if (!b.ok(2)) KV_SKIP_DATA() << "burst data not found";
  EngineBox box(60u << 20);
  EXPECT_EQ(OKELVORY_ProcessFrames(box.e, &b.arr, 2, &b.info, 10), MERR_INVALID_PARAM);  // reference out of range
  EXPECT_EQ(OKELVORY_ProcessFrames(box.e, &b.arr, 0, &b.info, 0), MERR_INVALID_PARAM);   // no person wanted
  EXPECT_EQ(OKELVORY_ProcessFrames(box.e, &b.arr, 0, nullptr, 10), MERR_INVALID_PARAM);
  OSVL_OFFSCREEN* odd = Window(b.imgs[1], 0, 0, 1000, 800);
  std::vector<OSVL_OFFSCREEN*> mixed = {b.imgs[0], odd};
  OKELVORY_IMGARRAY bad = {mixed.data(), nullptr, 0, 2};
  EXPECT_EQ(OKELVORY_ProcessFrames(box.e, &bad, 0, &b.info, 10), MERR_INVALID_PARAM);
  OKELVORYFreeImage_OOD(&odd, nullptr);
  OKELVORY_IMGARRAY none = {b.imgs.data(), nullptr, 0, 0};
  EXPECT_EQ(OKELVORY_ProcessFrames(box.e, &none, 0, &b.info, 10), MOK);
  std::vector<OKELVORY_FACELIST> empty = {{nullptr, 0}, b.lists[1]};
  OKELVORY_FACEINFO noRef = {empty.data(), 2, 0, 0};
  EXPECT_EQ(OKELVORY_ProcessFrames(box.e, &b.arr, 0, &noRef, 10), OKELVORY_ERR_NO_REF_FACE);
  // The handle stays usable: the same burst with faces analyses.
  EXPECT_EQ(OKELVORY_ProcessFrames(box.e, &b.arr, 0, &b.info, 10), MOK);
  EXPECT_EQ(box.e->nPersonNum, 7);
}

TEST(ProcessFrames, OneFrameRoad) {
  StairsBurst b(1);
  if (!b.ok(1)) KV_SKIP_DATA() << "burst data not found";
  EngineBox box;
  gProgress.clear();
  ASSERT_EQ(OKELVORY_ProcessFrames(box.e, &b.arr, 0, &b.info, 3), MOK);
  EXPECT_EQ(box.e->nPersonNum, 3);  // capped at the person limit
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(box.e->pChosenFrame[p], -1);
    EXPECT_EQ(box.e->pReplaceInfo->pReplaceFaceInfo[p].nFaceNum, 1);
  }
  ASSERT_EQ(OKELVORY_ProcessFrames(box.e, &b.arr, 0, &b.info, 7), MOK);
  EXPECT_EQ(box.e->nPersonNum, 7);
  EXPECT_EQ(box.e->pChosenFrame[6], -1);
  EXPECT_TRUE(gProgress.empty());
}

}  // namespace
