// The analysis call on whole bursts: the real stairs burst with its face
// boxes, a synthetic burst where one face changes, and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "burst_fixture.h"
#include "engine_fixture.h"
#include "engine/replace_regions.h"
#include "merror.h"
#include "platform/mmem.h"
#include "tests/common/shared_data.h"

namespace {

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

// What the replaceable-region step leaves: the regions, the can-replace
// flags and the frames' working images (warped onto the reference).
struct RegionState {
  explicit RegionState(const OKELVORY_ENGINE* e) {
    const size_t n = (size_t)e->nImgNum * e->nPersonNum;
    for (size_t i = 0; i < n; ++i) {
      const MRECT& r = e->prcReplace[i];
      rects.insert(rects.end(), {r.left, r.top, r.right, r.bottom});
      can.push_back(e->pCanReplace[i]);
    }
    for (MInt32 f = 0; f < e->nImgNum; ++f) {
      const OSVL_OFFSCREEN* w = e->ppWorkImg[f];
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < w->height; ++y)
          pixels.insert(pixels.end(), w->plane[p] + (size_t)y * w->pitch[p], w->plane[p] + (size_t)y * w->pitch[p] + w->width);
    }
  }
  bool operator==(const RegionState& o) const { return rects == o.rects && can == o.can && pixels == o.pixels; }
  std::vector<MInt32> rects, can;
  std::vector<MUInt8> pixels;
};

// Runs the region step again from the unwarped working images, with the
// worker taking the frames below split.
MRESULT RedoRegionStep(OKELVORY_ENGINE* e, const StairsBurst& b, MInt32 split) {
  for (MInt32 f = 0; f < e->nImgNum; ++f) {
    if (f == e->nRefIndex) continue;
    MRESULT rc = ORW_ScaleCropImage(e->hMemMgr, b.imgs[f], e->ppWorkImg[f], nullptr, e->nScale, 0);
    if (rc != MOK) return rc;
  }
  const size_t n = (size_t)e->nImgNum * e->nPersonNum;
  for (size_t i = 0; i < n; ++i) {
    e->prcReplace[i] = MRECT{0, 0, 0, 0};
    e->pCanReplace[i] = 0;
  }
  const MInt32 keep = e->nAlignSplit;
  e->nAlignSplit = split;
  const MRESULT rc = OKELVORY_CalFaceReplacedInfoFromImage(e, &b.arr, e->nRefIndex, nullptr, 0);
  e->nAlignSplit = keep;
  return rc;
}

// The frames below the split go to a worker with a block of its own: the
// regions, flags and warped images are those of the calling thread alone,
// byte for byte, whichever frames the worker takes, and when the worker
// cannot have its block the calling thread does every frame.
TEST(ProcessFrames, RegionStepOnTwoThreadsGivesTheOneThreadBytes) {
  StairsBurst b(5, 6);
  if (!b.ok(5)) KV_SKIP_DATA() << "burst data not found";
  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  ASSERT_EQ(e->nAlignSplit, 3);  // the worker takes frames 1 and 2
  const RegionState analysed(e);
  ASSERT_EQ(RedoRegionStep(e, b, 0), MOK);
  const RegionState oneThread(e);
  EXPECT_TRUE(analysed == oneThread);
  int can = 0;
  for (MInt32 v : oneThread.can) can += v;
  EXPECT_GT(can, 0);
  for (MInt32 split : {1, 2, 3, 5}) {
    ASSERT_EQ(RedoRegionStep(e, b, split), MOK);
    EXPECT_TRUE(RegionState(e) == oneThread) << "split " << split;
  }
  // The worker's block cannot be had: its first allocation fails once.
  OKELVORY_MEMBLOCK probe;
  MMemSetFailAfter(1 << 30, 0);
  ASSERT_EQ(OKELVORY_CreateMemBlock(e, &probe), MOK);
  const MInt32 oneBlock = (MInt32)MMemGetAllocCount();
  MMemSetFailAfter(-1, 0);
  OKELVORY_FreeMemBlock(e, &probe);
  const MUInt32 used = MMemMgrGetUsed(e->hMemMgr);
  MMemSetFailAfter(oneBlock, 0);
  const MRESULT rc = RedoRegionStep(e, b, 3);
  MMemSetFailAfter(-1, 0);
  ASSERT_EQ(rc, MOK);
  EXPECT_TRUE(RegionState(e) == oneThread);
  EXPECT_EQ(MMemMgrGetUsed(e->hMemMgr), used);
}

// The handle refuses what it cannot use and says so; the out pointer is
// cleared whenever it can be.
TEST(EngineHandle, InitRefusals) {
  std::vector<uint8_t> block(1 << 20);
  OKELVORY_ENGINE* e = reinterpret_cast<OKELVORY_ENGINE*>(&block);  // not null before the call
  EXPECT_EQ(OKELVORY_Init(nullptr, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_Init(&e, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(e, nullptr);
  const struct {
    const char* name;
    void* mem;
    MInt32 size;
    MRESULT rc;
  } cases[] = {
      {"null_block", nullptr, 1 << 20, MERR_INVALID_PARAM},
      {"zero_size", block.data(), 0, MERR_INVALID_PARAM},
      {"negative_size", block.data(), -4, MERR_INVALID_PARAM},
      {"too_small_for_the_manager", block.data(), 8, MERR_NO_MEMORY},
      {"room_for_the_manager_not_the_context", block.data(), 256, MERR_NO_MEMORY},
      {"enough", block.data(), 1 << 20, MOK},
  };
  for (const auto& c : cases) {
    e = reinterpret_cast<OKELVORY_ENGINE*>(&block);
    OKELVORY_INITPARAM p = {c.mem, c.size, nullptr, nullptr};
    EXPECT_EQ(OKELVORY_Init(&e, &p), c.rc) << c.name;
    EXPECT_EQ(e != nullptr, c.rc == MOK) << c.name;
  }
  EXPECT_EQ(OKELVORY_UnInit(&e), MOK);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(OKELVORY_UnInit(nullptr), MOK);
}

}  // namespace
