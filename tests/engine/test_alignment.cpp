// Working scale, working set and the alignment of a burst on two threads.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <memory>

#include "burst_fixture.h"
#include "engine_fixture.h"
#include "merror.h"
#include "tests/common/shared_data.h"

namespace {

// Expected ratio, its power of two and the working size for a frame of w by h. The rows 901 and
// 902 pin the width at which the ratio changes from 1 to 2.
struct ScaleCase {
  int w, h, scale, shift, workW, workH;
};

TEST(WorkingScale, TableOfSizes) {
  const ScaleCase cases[] = {
      {2592, 1944, 4, 2, 648, 486}, {1920, 1080, 4, 2, 480, 270}, {900, 600, 1, 0, 900, 600},
      {450, 300, 1, 0, 450, 300},   {901, 600, 1, 0, 900, 600},   {902, 600, 2, 1, 450, 300},
      {2600, 1950, 4, 2, 650, 486}, {4000, 3000, 8, 3, 500, 374},
  };
  for (const auto& c : cases) {
    EngineBox box;
    // Only the size is filled in: the ratio has to come from the dimensions, without any pixels.
    OSVL_OFFSCREEN frame = {};
    frame.width = c.w;
    frame.height = c.h;
    OSVL_OFFSCREEN* frames[1] = {&frame};
    OKELVORY_IMGARRAY arr = {frames, nullptr, 0, 1};
    box.e->nScale = OKELVORY_GetWholeSmallRatio(box.e, &arr);
    EXPECT_EQ(box.e->nScale, c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(box.e->nScaleShift, c.shift) << c.w << "x" << c.h;
    // Dividing by twice the scale and doubling keeps the working size even: 1950 / 8 = 243 gives
    // 486, where 1950 / 4 would give 487.
    EXPECT_EQ(2 * (c.w / (2 * c.scale)), c.workW);
    EXPECT_EQ(2 * (c.h / (2 * c.scale)), c.workH);
  }
  EngineBox box;
  OSVL_OFFSCREEN frame = {};
  frame.width = 1000;
  frame.height = 800;
  OSVL_OFFSCREEN* frames[1] = {&frame};
  // Here the array carries its own ratio of 8, which must be returned as it is; the shift is then
  // 3, since 8 = 1 << 3.
  OKELVORY_IMGARRAY thumb = {frames, &frame, 8, 1};
  EXPECT_EQ(OKELVORY_GetWholeSmallRatio(box.e, &thumb), 8);
  EXPECT_EQ(box.e->nScaleShift, 3);  // derived from the ratio, not left stale
}

TEST(Alignment, RoundingHalfAwayFromZero) {
  struct {
    float v;
    int work, full;
  } cases[] = {{2.5f, 3, 10}, {-2.5f, -3, -10}, {0.49f, 0, 2}, {-0.49f, 0, -2}, {0.f, 0, 0}, {1.125f, 1, 5}};
  // The full-size offset is rounded after scaling, not before: 1.125 * 4 = 4.5 gives 5, while
  // rounding first would give 1 * 4 = 4.
  for (auto& c : cases) {
    EXPECT_EQ(OKELVORY_RoundOffset(c.v), c.work) << c.v;
    EXPECT_EQ(OKELVORY_RoundOffset(c.v * 4.f), c.full) << c.v;
  }
}

// A burst cut from one photo: frame i is the window shifted by (sx, sy), so
// its point (x, y) lies at (x + sx, y + sy) in frame 0.
struct SyntheticBurst {
  // If the photo can't be loaded, photo stays null and no frames are made, so each test checks
  // photo before it touches ptrs.
  SyntheticBurst() {
    photo.reset(DecodeToNV12(BurstFrame(1)));
    if (!photo) return;
    for (size_t i = 0; i < shifts.size(); ++i) {
      // The base (80, 60) keeps every window origin positive, down to x = 60 and y = 36. The
      // largest shifts need a photo of at least 1710 by 976.
      frames.push_back(Window(photo.get(), 80 + shifts[i][0], 60 + shifts[i][1], 1600, 900));
      ptrs.push_back(frames.back());
    }
  }
  ~SyntheticBurst() {
    for (auto* f : frames) OKELVORYFreeImage_OOD(&f, nullptr);
    // The image must go back through the call that frees images, so the unique_ptr gives it up
    // first; otherwise its default deleter would delete it a second time.
    OSVL_OFFSCREEN* p = photo.release();
    OKELVORYFreeImage_OOD(&p, nullptr);
  }
  std::vector<std::array<int, 2>> shifts = {{{0, 0}}, {{12, -6}}, {{-20, 8}}, {{30, 16}}, {{-8, -24}}};
  std::unique_ptr<OSVL_OFFSCREEN> photo;
  // frames holds the windows to be freed; ptrs is the plain list handed to the engine, which tests
  // copy when they want to swap a frame.
  std::vector<OSVL_OFFSCREEN*> frames, ptrs;
};

// Runs the steps of an analysis up to the persons, as the driver does.
MRESULT Prepare(OKELVORY_ENGINE* e, OKELVORY_IMGARRAY* arr, int split) {
  // Frame 0 is the reference and also supplies the size and format for the whole burst.
  e->nImgNum = arr->nImgNum;
  e->nRefIndex = 0;
  e->nScale = OKELVORY_GetWholeSmallRatio(e, arr);
  e->nWidth = arr->pImg[0]->width;
  e->nHeight = arr->pImg[0]->height;
  e->dwPixelFormat = arr->pImg[0]->format;
  MRESULT rc = OKELVORY_CreateVorlethaneForImage(e, arr);
  if (rc == MOK) rc = OKELVORY_InitVORLETHANEFromImage(e, arr->pImg[0], nullptr);
  // Frames from 1 up to split - 1 go to the worker and the rest to the calling thread; 0 leaves
  // them all to the calling thread.
  e->nAlignSplit = split;
  if (rc == MOK) rc = OKELVORY_CalAlignmentInfoFromImage(e, arr, 0, nullptr, 10);
  return rc;
}

TEST(Alignment, SyntheticBurstOffsetsOnBothThreadsAgree) {
  SyntheticBurst b;
  if (!b.photo) KV_SKIP_DATA() << "burst data not found";
  OKELVORY_IMGARRAY arr = {b.ptrs.data(), nullptr, 0, (MInt32)b.ptrs.size()};
  EngineBox two(60u << 20), one(60u << 20);
  ASSERT_EQ(Prepare(two.e, &arr, 3), MOK);  // worker: frames 1, 2
  ASSERT_EQ(Prepare(one.e, &arr, 0), MOK);  // calling thread: all
  for (size_t i = 0; i < b.shifts.size(); ++i) {
    const OKELVORY_BLOCKOFFSET* r = two.e->ppBlockOffset[i];
    const OKELVORY_BLOCKOFFSET* s = one.e->ppBlockOffset[i];
    // The search may miss the true shift by 2 pixels, but the comparisons between the two engines
    // are exact: where the work is split must not change the result.
    EXPECT_NEAR(r->lGlobalX, b.shifts[i][0], 2) << "frame " << i;
    EXPECT_NEAR(r->lGlobalY, b.shifts[i][1], 2) << "frame " << i;
    EXPECT_EQ(r->lGlobalX, s->lGlobalX);
    EXPECT_EQ(r->lGlobalY, s->lGlobalY);
    EXPECT_EQ(r->lWorkGlobalX, s->lWorkGlobalX);
    const int cells = r->lCols * r->lRows;
    for (int k = 0; k < cells; ++k) {
      ASSERT_EQ(r->pGridX[k], s->pGridX[k]) << "frame " << i << " node " << k;
      ASSERT_EQ(r->pGridY[k], s->pGridY[k]) << "frame " << i << " node " << k;
    }
  }
  EXPECT_EQ(two.e->ppBlockOffset[0]->lGlobalX, 0);
}

TEST(Alignment, MismatchedFrameStopsOnlyItsThread) {
  SyntheticBurst b;
  if (!b.photo) KV_SKIP_DATA() << "burst data not found";
  OSVL_OFFSCREEN* odd = Window(b.photo.get(), 0, 0, 1598, 900);
  // The swap is made in a copy, so the burst still frees its own frame 3 and odd is freed
  // separately at the end.
  std::vector<OSVL_OFFSCREEN*> ptrs = b.ptrs;
  ptrs[3] = odd;  // calling thread's first frame
  OKELVORY_IMGARRAY arr = {ptrs.data(), nullptr, 0, (MInt32)ptrs.size()};
  EngineBox box(60u << 20);
  EXPECT_EQ(Prepare(box.e, &arr, 3), MERR_INVALID_PARAM);
  EXPECT_NEAR(box.e->ppBlockOffset[1]->lGlobalX, 12, 2);  // the worker's frames are aligned
  // Frame 4 was cut with a shift of -8, so an offset of 0 shows that it was not aligned.
  EXPECT_EQ(box.e->ppBlockOffset[4]->lGlobalX, 0);         // after the failure: not
  OKELVORYFreeImage_OOD(&odd, nullptr);
}

// The engine lives for a session: repeated preparations in one block, and
// init/uninit over the same block, must not grow its use.
TEST(Alignment, RepeatedSessionsKeepPeakUse) {
  SyntheticBurst b;
  if (!b.photo) KV_SKIP_DATA() << "burst data not found";
  std::vector<OSVL_OFFSCREEN*> ptrs(b.ptrs.begin(), b.ptrs.begin() + 3);
  OKELVORY_IMGARRAY arr = {ptrs.data(), nullptr, 0, 3};
  // The real faces of the photo, in each window's coordinates.
  std::vector<std::vector<OKELVORY_FACEREC>> faces(3);
  std::vector<OKELVORY_FACELIST> lists(3);
  for (int i = 0; i < 3; ++i) {
    // Passing the negated window origin moves the photo's face boxes into window coordinates:
    // frame 1 starts at (92, 54), so its boxes move by (-92, -54).
    for (const MRECT& r : BurstFaces(1, -(80 + b.shifts[i][0]), -(60 + b.shifts[i][1]))) {
      OKELVORY_FACEREC f = {};
      f.rcFace = r;
      f.lOrient = 1;
      if (r.left >= 0 && r.top >= 0 && r.right <= 1600 && r.bottom <= 900) faces[i].push_back(f);
    }
    // The list points into the vector's storage, so it is set only once that vector has stopped
    // growing.
    lists[i] = {faces[i].data(), (MInt32)faces[i].size()};
  }
  if (faces[0].empty()) KV_SKIP_DATA() << "burst face boxes not found";
  OKELVORY_FACEINFO info = {lists.data(), 3, 0, 0};
  std::vector<uint8_t> block(60u << 20);
  MUInt32 peak = 0;
  for (int round = 0; round < 3; ++round) {
    OKELVORY_ENGINE* e = nullptr;
    OKELVORY_INITPARAM p = {block.data(), (MInt32)block.size(), nullptr, nullptr};
    ASSERT_EQ(OKELVORY_Init(&e, &p), MOK);
    // Blur values are kept in the caller's records. Without this reset, the check for a value
    // above 0 could pass in later rounds on what round 0 left behind.
    for (auto& l : faces)
      for (auto& f : l) f.dwOriginBlur = 0;
    ASSERT_EQ(Prepare(e, &arr, 2), MOK);
    ASSERT_EQ(OKELVORY_GetFaceBlurInfo(e, &arr, &info), MOK);
    EXPECT_GT(faces[0][0].dwOriginBlur, 0u);
    ASSERT_EQ(OKELVORY_ProcessFaceInfo(e, &arr, 0, &info), MOK);
    EXPECT_EQ(e->nPersonNum, (MInt32)faces[0].size());
    ASSERT_EQ(OKELVORY_CreateVorlethaneForFace(e), MOK);
    // Round 0 sets the mark that later rounds must match exactly. The peak is read before
    // OKELVORY_UnInit, which sets e to null.
    if (round == 0) peak = MMemMgrGetPeak(e->hMemMgr);
    EXPECT_EQ(MMemMgrGetPeak(e->hMemMgr), peak);
    OKELVORY_UnInit(&e);
    EXPECT_EQ(e, nullptr);
  }
}

TEST(Alignment, FailedPreparationGivesBackWhatItMade) {
  SyntheticBurst b;
  if (!b.photo) KV_SKIP_DATA() << "burst data not found";
  OKELVORY_IMGARRAY arr = {b.ptrs.data(), nullptr, 0, 2};
  EngineBox box(60u << 20);
  MUInt32 before = MMemMgrGetUsed(box.e->hMemMgr);
  box.e->nImgNum = 2;
  box.e->nScale = OKELVORY_GetWholeSmallRatio(box.e, &arr);
  // Moves the failing allocation one further each time until creation succeeds, so each failure
  // point reached on the way is checked for leftovers.
  for (int n = 0; n < 12; ++n) {
    MMemSetFailAfter(n, 0);
    MRESULT rc = OKELVORY_CreateVorlethaneForImage(box.e, &arr);
    // Turns the forced failure off at once, so that nothing after this call is hit by it.
    MMemSetFailAfter(-1, 0);
    if (rc == MOK) break;
    EXPECT_EQ(MMemMgrGetUsed(box.e->hMemMgr), before) << "failure at allocation " << n;
  }
}

}  // namespace
