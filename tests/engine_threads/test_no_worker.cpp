// The analysis and the merge with their workers refused: every frame is
// aligned and given its replaceable regions on the calling thread, with the
// same records, regions and candidates as with the workers, and every face
// is blended on the calling thread into the same merged picture; the smile
// and blink pass runs both sweeps on the calling thread, with the same
// verdicts as its workers give, and so it does with memory for one
// detection engine at a time.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "burst_fixture.h"
#include "engine/engine_internal.h"
#include "engine_fixture.h"
#include "merror.h"
#include "platform/mmem.h"
#include "tests/common/shared_data.h"

namespace {
std::atomic<bool> gRefuse{false};
std::atomic<int> gRefused{0};
}  // namespace

// In front of the C library's: refuses while gRefuse is set.
extern "C" int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (gRefuse.load()) {
    gRefused.fetch_add(1);
    return EAGAIN;
  }
  return real ? real(t, a, fn, arg) : EAGAIN;
}

namespace {

// Everything of an analysis that later calls read, as numbers.
std::vector<int64_t> Analysis(const OKELVORY_ENGINE* e) {
  std::vector<int64_t> v;
  for (MInt32 f = 0; f < e->nImgNum; ++f) {
    const OKELVORY_BLOCKOFFSET* r = e->ppBlockOffset[f];
    if (!r) continue;
    v.insert(v.end(), {r->lGlobalX, r->lGlobalY, r->lWorkGlobalX, r->lWorkGlobalY, r->rcValid.left, r->rcValid.top,
                       r->rcValid.right, r->rcValid.bottom});
    v.insert(v.end(), r->pGridX, r->pGridX + 4 * (size_t)r->lCols * r->lRows);
    const OSVL_OFFSCREEN* w = e->ppWorkImg[f];
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < w->height; ++y)
        v.insert(v.end(), w->plane[p] + (size_t)y * w->pitch[p], w->plane[p] + (size_t)y * w->pitch[p] + w->width);
  }
  for (int64_t i = 0; i < (int64_t)e->nImgNum * e->nPersonNum; ++i) {
    const MRECT& q = e->prcReplace[i];
    v.insert(v.end(), {q.left, q.top, q.right, q.bottom, e->pCanReplace[i]});
  }
  for (MInt32 p = 0; p < e->nPersonNum; ++p) {
    const OKELVORY_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[p];
    v.insert(v.end(), {r.nFaceNum, r.nSelected});
    v.insert(v.end(), r.pReplaceFaceImageIndex, r.pReplaceFaceImageIndex + r.nFaceNum);
  }
  return v;
}

TEST(NoWorker, AnalysisOnTheCallingThreadGivesTheWorkersRecords) {
  StairsBurst b(5);
  if (!b.ok(5)) KV_SKIP_DATA() << "burst data not found";
  EngineBox with(60u << 20), without(60u << 20);
  ASSERT_EQ(OKELVORY_ProcessFrames(with.e, &b.arr, 0, &b.info, 10), MOK);
  ASSERT_EQ(with.e->nAlignSplit, 3);  // frames 1 and 2 go to the workers
  b.ResetFaces();
  gRefused = 0;
  gRefuse = true;
  const MRESULT rc = OKELVORY_ProcessFrames(without.e, &b.arr, 0, &b.info, 10);
  gRefuse = false;
  ASSERT_EQ(rc, MOK);
  // The alignment's and the regions' worker and the blur workers of frames 1 to 4.
  EXPECT_EQ(gRefused.load(), 2 + 4);
  const std::vector<int64_t> a = Analysis(with.e), c = Analysis(without.e);
  ASSERT_EQ(a.size(), c.size());
  EXPECT_TRUE(a == c);
  // Every frame has been aligned: the records are not all zero.
  int aligned = 0;
  for (MInt32 f = 1; f < 5; ++f) aligned += without.e->ppBlockOffset[f]->rcValid.right > 0;
  EXPECT_EQ(aligned, 4);
  // Merges on top give the same picture, the blend's workers refused too:
  // the calling thread then blends every row.
  std::vector<MInt32> persons, frames;
  for (MInt32 p = 0; p < with.e->nPersonNum; ++p) {
    const OKELVORY_REPLACEFACEINFO& r = with.e->pReplaceInfo->pReplaceFaceInfo[p];
    if (r.nFaceNum > 1) {
      persons.push_back(p);
      frames.push_back(r.pReplaceFaceImageIndex[r.nFaceNum - 1]);
    }
  }
  ASSERT_FALSE(persons.empty());
  OSVL_OFFSCREEN *r1 = nullptr, *r2 = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImages(with.e, &b.arr, &b.info, persons.data(), frames.data(), (MInt32)persons.size(), &r1),
            MOK);
  gRefused = 0;
  gRefuse = true;
  const MRESULT refused =
      OKELVORY_GetResultImages(without.e, &b.arr, &b.info, persons.data(), frames.data(), (MInt32)persons.size(), &r2);
  gRefuse = false;
  ASSERT_EQ(refused, MOK);
  EXPECT_GE(gRefused.load(), (int)persons.size());  // one blend worker per replaced face at least
  for (size_t i = 0; i < persons.size(); ++i) EXPECT_EQ(without.e->pChosenFrame[persons[i]], frames[i]);
  long differ = 0, blended = 0;
  const OSVL_OFFSCREEN* ref = b.imgs[with.e->nRefIndex];
  for (int p = 0; p < 2; ++p) {
    const int rows = p ? r1->height / 2 : r1->height;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < r1->width; ++x) {
        const MUInt8 v = r2->plane[p][(size_t)y * r2->pitch[p] + x];
        differ += r1->plane[p][(size_t)y * r1->pitch[p] + x] != v;
        blended += ref->plane[p][(size_t)y * ref->pitch[p] + x] != v;
      }
  }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(blended, 1000);  // the faces were put in
}

// The blur word of every face.
std::vector<MUInt32> Blur(const StairsBurst& b) {
  std::vector<MUInt32> v;
  for (const auto& frame : b.faces)
    for (const OKELVORY_FACEREC& f : frame) v.push_back(f.dwOriginBlur);
  return v;
}

// The faces' blur with a worker per frame, on the calling thread alone, and
// in a block with room for about one face's mask at a time (where the
// workers may run out and the frames are measured one after the other): the
// same words, one progress step per frame.
TEST(NoWorker, BlurWorkersCallingThreadAndTightMemoryGiveTheSameWords) {
  StairsBurst withWorkers(5), without(5), tight(5);
  if (!withWorkers.ok(5) || !without.ok(5) || !tight.ok(5)) KV_SKIP_DATA() << "burst data not found";
  EngineBox a(60u << 20), b(60u << 20);
  ASSERT_EQ(OKELVORY_GetFaceBlurInfo(a.e, &withWorkers.arr, &withWorkers.info), MOK);
  EXPECT_EQ(a.e->lProgress, 5);
  gRefused = 0;
  gRefuse = true;
  const MRESULT rc = OKELVORY_GetFaceBlurInfo(b.e, &without.arr, &without.info);
  gRefuse = false;
  ASSERT_EQ(rc, MOK);
  EXPECT_EQ(gRefused.load(), 4);
  EXPECT_EQ(b.e->bBlurDone, 1);
  const std::vector<MUInt32> want = Blur(withWorkers);
  EXPECT_TRUE(Blur(without) == want);
  int measured = 0;
  for (MUInt32 w : want) measured += w > 0;
  EXPECT_GT(measured, (int)want.size() / 2);
  // The peak counts payloads only: room for block headers and size classes.
  const MUInt32 one = MMemMgrGetPeak(b.e->hMemMgr);
  EngineBox c(one + one / 4 + (4u << 10));
  ASSERT_EQ(c.rc, MOK);
  ASSERT_EQ(OKELVORY_GetFaceBlurInfo(c.e, &tight.arr, &tight.info), MOK);
  EXPECT_EQ(c.e->lProgress, 5);
  EXPECT_TRUE(Blur(tight) == want);
}

// The pass's verdicts, blink and smile word of every face.
std::vector<MInt32> Verdicts(const StairsBurst& b) {
  std::vector<MInt32> v;
  for (const auto& frame : b.faces)
    for (const OKELVORY_FACEREC& f : frame) v.insert(v.end(), {f.lBlink, f.lSmile});
  return v;
}

class PassFrames : public ::testing::TestWithParam<int> {};

// The frames shared out among the workers (one thread per frame and sweep,
// fewer frames than threads and more), the same frames on the calling
// thread alone, and with memory for one detection engine at a time, where
// the shared pass cannot run to the end and the sweeps run one after the
// other: the same verdicts each time.
TEST_P(PassFrames, WorkersCallingThreadAndTightMemoryGiveTheSameVerdicts) {
  const int n = GetParam();
  StairsBurst withWorkers(n), without(n), tight(n);
  if (!withWorkers.ok(n) || !without.ok(n) || !tight.ok(n)) KV_SKIP_DATA() << "burst data not found";
  EngineBox a(60u << 20), b(60u << 20);
  ASSERT_EQ(OKELVORY_SmileAndBlinkDetect(a.e, &withWorkers.arr, &withWorkers.info), MOK);
  gRefused = 0;
  gRefuse = true;
  const MRESULT rc = OKELVORY_SmileAndBlinkDetect(b.e, &without.arr, &without.info);
  gRefuse = false;
  ASSERT_EQ(rc, MOK);
  EXPECT_EQ(gRefused.load(), std::min(kv::kSmileBlinkWorkers, 2 * n - 1));  // every worker asked for
  EXPECT_EQ(b.e->bBlinkDone, 1);
  EXPECT_EQ(b.e->bSmileDone, 1);
  const std::vector<MInt32> want = Verdicts(withWorkers);
  EXPECT_TRUE(Verdicts(without) == want);
  // Real verdicts, not untouched records.
  int smiles = 0, open = 0;
  for (size_t k = 0; k < want.size(); k += 2) {
    open += want[k] == 1;
    smiles += want[k + 1] > 0;
  }
  EXPECT_GT(smiles, 0);
  EXPECT_GT(open, 0);
  EXPECT_LT(open, (int)(want.size() / 2));
  // The calling thread alone held one engine at a time: its peak bounds a
  // block where the workers' engines cannot all be made at once.
  const MUInt32 one = MMemMgrGetPeak(b.e->hMemMgr);
  EngineBox c(one + (8u << 10));
  ASSERT_EQ(c.rc, MOK);
  ASSERT_EQ(OKELVORY_SmileAndBlinkDetect(c.e, &tight.arr, &tight.info), MOK);
  EXPECT_EQ(c.e->bBlinkDone, 1);
  EXPECT_EQ(c.e->bSmileDone, 1);
  EXPECT_TRUE(Verdicts(tight) == want);
}

INSTANTIATE_TEST_SUITE_P(NoWorker, PassFrames, ::testing::Values(3, 5));

}  // namespace
