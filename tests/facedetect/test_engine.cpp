// Engine interface: init arguments and failures, picture sizes and formats,
// the caller's record, priorities, two engines on two threads.
#include <gtest/gtest.h>

#include <thread>

#include "engine_rig.h"
#include "facedetect/scan_steps.h"

namespace {

using namespace fdrig;

// Drives the engine calls with synthetic tables and pictures and checks return codes, the face
// record and the engine's state. makeModels supplies the table set, Engine runs the init, and the
// tests check en.init before they use en.e for a detection. texture gives a repeatable byte
// pattern for many of the pictures. Leak checks count the live blocks of the manager. The
// allocation-failure tests arm a fault counter that is not tied to a manager, so they switch it
// off after the call under test.
uint8_t texture(int x, int y) { return (uint8_t)((x * 37 + y * 91 + ((x * y) >> 3)) & 255); }

// Out-of-range numbers and a missing engine pointer give code 2, a missing table set gives 1. Each
// refusal must leave e null and the manager without live blocks.
TEST(EngineInit, ArgumentsAndPriorities) {
  auto m = makeModels(Mode::Random, Mode::Random);
  Manager mgr;
  OFD_ENGINE* e = nullptr;
  EXPECT_EQ(OFD_InitialFaceEngineWithModels(mgr.h, &e, 8, 30, 0, &m->set), 2);
  EXPECT_EQ(OFD_InitialFaceEngineWithModels(mgr.h, &e, 8, 30, OFD_MAX_FACES + 1, &m->set), 2);
  EXPECT_EQ(OFD_InitialFaceEngineWithModels(mgr.h, &e, 8, OFD_MAX_SCALE + 1, 10, &m->set), 2);
  EXPECT_EQ(OFD_InitialFaceEngineWithModels(mgr.h, nullptr, 8, 30, 10, &m->set), 2);
  EXPECT_EQ(OFD_InitialFaceEngineWithModels(mgr.h, &e, 8, 30, 10, nullptr), 1);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(MMemMgrGetLiveBlocks(mgr.h), 0u);
  // Priorities 1 and 10 are stored as 2. The starting rotation is 1 except for priorities that fix
  // another one: 4 starts at 2 and 5 at 3.
  struct Case {
    int prio, stored, rotation;
  } cases[] = {{1, 2, 1}, {10, 2, 1}, {2, 2, 1}, {4, 4, 2}, {5, 5, 3}, {8, 8, 1}, {9, 9, 1}};
  for (const Case& c : cases) {
    Engine en(&m->set, c.prio);
    ASSERT_EQ(en.init, 0);
    EXPECT_EQ(en.e->pState->lOrientPriority, c.stored) << c.prio;
    EXPECT_EQ(en.e->pState->lRotation, c.rotation) << c.prio;
    // An exact comparison: 1.0 would not pass, although it differs only in the last digits.
    EXPECT_EQ(en.e->pState->dStopScale, 0.9999999999999998);
  }
}

// The size formula is checked at two strides: S = 600 needs rows of 1024 entries, while S = 400
// fits in 512, where 6 * 512 = 3072. Q is S / 2 - 11 in both, so 289 and 189. A change to any work
// image has to be carried into these terms.
TEST(EngineInit, ArenaSizeAndWorkImages) {
  // Scale 30: S = 600, A = 360000, H = 300, Q = 289; the sum images have
  // 1024 entries per row so that origins up to 600 have their own code.
  const int64_t S = 600, A = 360000, H = 300, Q = 289, P = 1024;
  const int64_t verify = 2500 + 4 * 53 * 53 + 2 * 4 * 51 * 51, headers = 16 * 64;
  EXPECT_EQ((int64_t)fdEngineArenaBytes(600),
            5 * A + 6 * P * (S + 3) + H * ((H + 3) & ~3) + 32 * Q * Q + verify + headers);
  // Below 512 the stride and the formula's 3072 (S + 3) term are as before.
  EXPECT_EQ((int64_t)fdEngineArenaBytes(400) - (5 * 400 * 400 + 3072 * 403 + 200 * 200 +
                                                32 * 189 * 189),
            verify + headers);
  // Scale 30 stands for a side of 600, so this side is 2 pixels beyond the largest scale; the size
  // 0 marks it as refused.
  EXPECT_EQ(fdEngineArenaBytes(20 * OFD_MAX_SCALE + 2), 0u);
  auto m = makeModels(Mode::Random, Mode::Random);
  Engine en(&m->set);
  ASSERT_EQ(en.init, 0);
  OFD_ENGINE_STATE* st = en.e->pState;
  EXPECT_EQ(st->pSum16->width, 1024);
  EXPECT_EQ(st->pSqSum->width, 1024);
  // 1 << 10 is the 1024 entries of a sum-image row; shift and width must change together.
  EXPECT_EQ(fdPosShift(st), 10);
  EXPECT_EQ(st->pLevel[0]->width, 600);
  // The candidate lists lie back to back, so the differences count entries: 289 * 289 = 83521 for
  // one list and 334084 for the four.
  EXPECT_EQ(st->pCandidate[1] - st->pCandidate[0], Q * Q);
  EXPECT_EQ(fdCandidateEnd(st) - st->pCandidate[0], 4 * Q * Q);
  // Every work image came from the arena: nothing spilled.
  EXPECT_LE(st->pArena->nUsed, st->pArena->nCapacity);
  EXPECT_EQ(st->pArena->pSpill, nullptr);
  EXPECT_EQ(st->pSparse[0]->nStages, 14);
  EXPECT_EQ(st->pSparse[1]->nStages, 14);
}

TEST(EngineInit, FailedInitReleasesEverything) {
  auto m = makeModels(Mode::Random, Mode::Random);
  // A refused table at every position of the ten.
  for (int k = 0; k < 10; ++k) {
    // The set is copied, so the shortened size below does not reach m->set, which the next round
    // and the small manager still need. k = 7, for example, damages tSparse[2].
    OFD_MODEL_SET bad = m->set;
    OFD_MODEL_TABLE& t = k < 5 ? bad.tLut[k] : bad.tSparse[k - 5];
    t.lSize -= 3;
    Manager mgr;
    OFD_ENGINE* e = nullptr;
    EXPECT_EQ(OFD_InitialFaceEngineWithModels(mgr.h, &e, 8, 30, 10, &bad), 1) << k;
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(MMemMgrGetLiveBlocks(mgr.h), 0u) << k;
  }
  // A manager too small for the arena.
  Manager small(2u << 20);
  OFD_ENGINE* e = nullptr;
  EXPECT_EQ(OFD_InitialFaceEngineWithModels(small.h, &e, 8, 30, 10, &m->set), 4);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(MMemMgrGetLiveBlocks(small.h), 0u);
}

TEST(EngineInit, AllocationFailuresAreCleanAndLeakFree) {
  auto m = makeModels(Mode::Random, Mode::Random);
  Manager probe;
  // A trial allocation shows whether fault injection works in this build: if it succeeds although
  // a failure was armed, the test is skipped. The counter is switched off before the block is
  // freed.
  MMemSetFailAfter(0, 1);
  void* b = MMemAlloc(probe.h, 16);
  MMemSetFailAfter(-1, 0);
  if (b) {
    MMemFree(probe.h, b);
    GTEST_SKIP() << "allocation fault injection not available";
  }
  // The failure point moves on by one allocation per round until an init succeeds, which ends the
  // loop. Each round has its own manager, so a leftover block belongs to that round. The limit of
  // 400 stops the loop if no init ever succeeds.
  for (int n = 0;; ++n) {
    Manager mgr;
    OFD_ENGINE* e = nullptr;
    MMemSetFailAfter(n, 0);
    MRESULT r = OFD_InitialFaceEngineWithModels(mgr.h, &e, 8, 30, 10, &m->set);
    MMemSetFailAfter(-1, 0);
    if (r == 0) {
      // The successful engine is released too, so the normal path is held to the same zero live
      // blocks.
      EXPECT_EQ(OFD_UninitialFaceEngine(mgr.h, e), 0);
      EXPECT_EQ(MMemMgrGetLiveBlocks(mgr.h), 0u);
      break;
    }
    EXPECT_TRUE(r == 4 || r == 1) << n << " " << r;
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(MMemMgrGetLiveBlocks(mgr.h), 0u) << n;
    ASSERT_LT(n, 400);
  }
}

TEST(EngineDetect, NullArgumentsAndPriority) {
  auto m = makeModels(Mode::Random, Mode::Random);
  Engine en(&m->set);
  ASSERT_EQ(en.init, 0);
  Picture p = makePicture(0x601, 64, 48, texture);
  Result res;
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, nullptr, &p.o, &res.r, nullptr, nullptr), 2);
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, nullptr, &res.r, nullptr, nullptr), 2);
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, nullptr, nullptr, nullptr), 2);
  Result noArrays;
  noArrays.r.rcFace = nullptr;
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &noArrays.r, nullptr, nullptr), 2);
  // This changes the shared picture, so it comes after the null checks, which need a valid one.
  p.o.format = 0x999;
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr), 2);
  EXPECT_EQ(res.r.nFace, 0);
  EXPECT_EQ(OFD_SetFaceOutPriority(nullptr, 1), 2);
  // Values 0 to 2 are stored as given. Others still return 0 but are stored as 0, including
  // 4294967295, which is what -1 becomes.
  struct {
    MUInt32 in;
    MInt32 stored;
  } pr[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {(MUInt32)-1, 0}};
  for (auto c : pr) {
    EXPECT_EQ(OFD_SetFaceOutPriority(en.e, c.in), 0);
    EXPECT_EQ(en.e->pState->lOutPriority, c.stored);
  }
  EXPECT_EQ(OFD_UninitialFaceEngine(en.mgr.h, nullptr), 0);
  const MVERSION* v = Orvanex_Face_Detection_GetVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v, &pfovFD_Version);
}

TEST(EngineDetect, WorkingSizes) {
  // The longer side is brought down to 20 * scale and the ratio is what it was divided by: 4000 /
  // 600 turns 3000 into 450. Smaller pictures keep ratio 1 and are not enlarged. Scale 1 ends at
  // 40 rather than 20.
  struct Case {
    int w, h, scale;
    float ratio;
    int w2, h2;
  } cases[] = {{4000, 3000, 30, 4000.0f / 600.0f, 600, 450}, {601, 449, 30, 601.0f / 600, 600, 448},
               {600, 448, 30, 1.0f, 600, 448},              {320, 240, 30, 1.0f, 320, 240},
               {3000, 4000, 30, 4000.0f / 600.0f, 450, 600}, {100, 60, 1, 100.0f / 40, 40, 24}};
  for (const Case& c : cases) {
    float r;
    MInt32 w2, h2;
    fdWorkingSize(c.w, c.h, c.scale, &r, &w2, &h2);
    EXPECT_FLOAT_EQ(r, c.ratio) << c.w;
    EXPECT_EQ(w2, c.w2) << c.w;
    EXPECT_EQ(h2, c.h2) << c.w;
  }
  // Found rectangles come back by (int)(6.6667 x 1024) = 6826 >> 10.
  MRECT rc{100, 50, 159, 109};
  fdScaleRects(&rc, 1, 4000.0f / 600.0f);
  // The product is shifted down, not rounded: 100 * 6826 = 682600 gives 666, and 109 * 6826 =
  // 744034 gives 726.
  EXPECT_EQ(rc.left, (100 * 6826) >> 10);
  EXPECT_EQ(rc.bottom, (109 * 6826) >> 10);
}

TEST(EngineDetect, BeyondSevenToOneClearsTheRecordAndKeepsThePicture) {
  // The tables pass every window, so an empty result can only come from the side ratio, 700 / 90 =
  // 7.8. nFace starts at 5 to show that the record is really cleared.
  auto m = makeModels(Mode::PassAll, Mode::PassAll);
  Engine en(&m->set);
  ASSERT_EQ(en.init, 0);
  Picture p = makePicture(0x601, 700, 90, texture);
  Result res;
  res.r.nFace = 5;
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr), 0);
  EXPECT_EQ(res.r.nFace, 0);
  // Odd sizes are rounded for the scan only.
  Picture q = makePicture(0x601, 61, 45, texture);
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &q.o, &res.r, nullptr, nullptr), 0);
  EXPECT_EQ(q.o.width, 61);
  EXPECT_EQ(q.o.height, 45);
  // The scan works on 60 x 44 while the caller's record keeps 61 x 45. Afterwards the engine must
  // not hold on to the caller's picture.
  EXPECT_EQ(en.e->pState->lInputWidth, 60);
  EXPECT_EQ(en.e->pState->lInputHeight, 44);
  EXPECT_EQ(en.e->pState->pInput, nullptr);
}

// Every supported format and odd, extreme sizes: a result or a clean code,
// faces inside the picture, never more than maxFaces.
struct SizeCase {
  MUInt32 fmt;
  int w, h, pad;
};
class EngineFormats : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EngineFormats, CleanResults) {
  // Static, so the tables are built once and shared by all parameter cases.
  static auto m = makeModels(Mode::Random, Mode::Random, 14, 11);
  const SizeCase c = GetParam();
  Engine en(&m->set, 8, 30, 4);
  ASSERT_EQ(en.init, 0);
  Picture p = makePicture(c.fmt, c.w, c.h, texture, c.pad);
  Result res(4);
  const MRESULT r = OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr);
  // A side below 2 is refused with code 2 and an empty result; 2 x 2 is the smallest size
  // accepted.
  if (c.w < 2 || c.h < 2) {
    EXPECT_EQ(r, 2);
    EXPECT_EQ(res.r.nFace, 0);
    return;
  }
  EXPECT_EQ(r, 0);
  ASSERT_GE(res.r.nFace, 0);
  ASSERT_LE(res.r.nFace, 4);
  for (int i = 0; i < res.r.nFace; ++i) {
    // Left and right may lie up to 2 pixels outside the picture.
    EXPECT_GE(res.rc[i].left, -2);
    EXPECT_LE(res.rc[i].right, c.w + 2);
  }
  // The engine is released by hand so that the blocks can be counted while its manager still
  // exists. The pointer is then cleared so that en no longer refers to a released engine.
  EXPECT_EQ(OFD_UninitialFaceEngine(en.mgr.h, en.e), 0);
  en.e = nullptr;
  EXPECT_EQ(MMemMgrGetLiveBlocks(en.mgr.h), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, EngineFormats,
    ::testing::Values(SizeCase{0x601, 2, 2, 0}, SizeCase{0x601, 1, 1, 0}, SizeCase{0x601, 3, 21, 0},
                      SizeCase{0x601, 21, 21, 3}, SizeCase{0x601, 140, 20, 0},
                      SizeCase{0x601, 4096, 4096, 0}, SizeCase{0x601, 4096, 586, 0},
                      SizeCase{0x601, 1023, 767, 5}, SizeCase{0x603, 321, 239, 2},
                      SizeCase{0x801, 640, 480, 0}, SizeCase{0x802, 333, 555, 1},
                      SizeCase{0x803, 500, 376, 0}, SizeCase{0x501, 250, 190, 4},
                      SizeCase{0x201, 401, 299, 1}, SizeCase{0x201, 30, 200, 0}));

TEST(EngineDetect, CallerRecordCappedAtMaxFaces) {
  // Every window passes and every verification confirms: the picture fills
  // the face result.
  auto m = makeModels(Mode::PassAll, Mode::PassAll, 6);
  Engine en(&m->set, 3, 30, 3);
  ASSERT_EQ(en.init, 0);
  Picture p = makePicture(0x601, 160, 120, texture);
  Result res(3);
  int calls = 0;
  // The lambda captures nothing, so it converts to a plain function pointer; the count travels
  // through the user data pointer instead.
  auto cb = [](OFD_FACERES* part, void* ud) -> MInt32 {
    ++*(int*)ud;
    EXPECT_GE(part->nFace, 0);
    return 1;
  };
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, cb, &calls), 0);
  EXPECT_EQ(res.r.nFace, 3);
  EXPECT_GT(calls, 0);
  for (int i = 0; i < res.r.nFace; ++i) EXPECT_EQ(res.orient[i], 1);
}

// Finding nothing is a success: the code is 0 and only nFace tells.
TEST(EngineDetect, RejectAllFindsNothing) {
  auto m = makeModels(Mode::RejectAll, Mode::RejectAll);
  Engine en(&m->set);
  ASSERT_EQ(en.init, 0);
  Picture p = makePicture(0x601, 320, 240, texture);
  Result res;
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr), 0);
  EXPECT_EQ(res.r.nFace, 0);
}

// Each run has its own engine, and only the tables in m are shared between the threads. The
// results of the two runs in sequence are the reference, so state shared inside the library would
// show up as a difference.
TEST(EngineDetect, TwoEnginesOnTwoThreadsMatchOneAfterTheOther) {
  auto m = makeModels(Mode::Random, Mode::Random, 14, 5);
  Picture a = makePicture(0x601, 300, 220, texture);
  Picture b = makePicture(0x801, 260, 300, [](int x, int y) { return (uint8_t)(x * y); });
  // The lambda returns nothing because ASSERT_EQ leaves it with a plain return; a failed run ends
  // here, not in the test body.
  auto run = [&](Picture& p, Result& res) {
    Engine en(&m->set);
    ASSERT_EQ(en.init, 0);
    ASSERT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr), 0);
  };
  Result sa, sb, ta, tb;
  run(a, sa);
  run(b, sb);
  std::thread t1([&] { run(a, ta); });
  std::thread t2([&] { run(b, tb); });
  t1.join();
  t2.join();
  // Only the first nFace entries are compared, since the arrays may be longer than the result.
  auto same = [](const Result& x, const Result& y) {
    if (x.r.nFace != y.r.nFace) return false;
    for (int i = 0; i < x.r.nFace; ++i)
      if (memcmp(&x.rc[i], &y.rc[i], sizeof(MRECT)) || x.orient[i] != y.orient[i] ||
          x.score[i] != y.score[i])
        return false;
    return true;
  };
  EXPECT_TRUE(same(sa, ta));
  EXPECT_TRUE(same(sb, tb));
}

}  // namespace

namespace {

using namespace fdrig;

struct PrioCase {
  int prio, code;
};
class EnginePriorities : public ::testing::TestWithParam<PrioCase> {};

TEST_P(EnginePriorities, FacesOnlyInTheScannedRotation) {
  // Every window passes: each priority's single (or locked) rotation is the
  // only one faces can come from.
  static auto m = makeModels(Mode::PassAll, Mode::PassAll, 6);
  Engine en(&m->set, GetParam().prio, 30, 3);
  ASSERT_EQ(en.init, 0);
  Picture p = makePicture(0x601, 160, 120, texture);
  Result res(3);
  ASSERT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr), 0);
  // With no face the loop below would check nothing and still pass.
  ASSERT_GT(res.r.nFace, 0);
  for (int i = 0; i < res.r.nFace; ++i) EXPECT_EQ(res.orient[i], GetParam().code) << i;
}

// Priorities 3 to 6 fix rotations 1 to 4 (codes 1, 2, 3, 4); 8 and 2 lock
// onto rotation 1, where the first level already finds faces.
INSTANTIATE_TEST_SUITE_P(Rotations, EnginePriorities,
                         ::testing::Values(PrioCase{3, 1}, PrioCase{4, 2}, PrioCase{5, 3},
                                           PrioCase{6, 4}, PrioCase{7, 1}, PrioCase{8, 1},
                                           PrioCase{2, 1}));

TEST(EngineDetect, AllocationFailuresGiveCleanCodes) {
  Manager probe;
  MMemSetFailAfter(0, 1);
  void* b = MMemAlloc(probe.h, 16);
  MMemSetFailAfter(-1, 0);
  if (b) {
    MMemFree(probe.h, b);
    GTEST_SKIP() << "allocation fault injection not available";
  }
  auto m = makeModels(Mode::PassAll, Mode::PassAll, 6);
  Picture p = makePicture(0x601, 120, 96, texture);
  Engine en(&m->set, 8, 30, 3);
  ASSERT_EQ(en.init, 0);
  Result res(3);
  // A limit of 1 << 30 is far out of reach, so nothing fails, but the allocations of one full call
  // are counted. The count is read before the counter is switched off.
  MMemSetFailAfter(1 << 30, 0);
  ASSERT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr), 0);
  const MUInt32 total = MMemGetAllocCount();
  const int full = res.r.nFace;
  MMemSetFailAfter(-1, 0);
  // The engine's own blocks are live between calls, so each failed call is measured against this
  // number rather than 0.
  const MUInt32 live = MMemMgrGetLiveBlocks(en.mgr.h);
  // Spreads at most 40 failure points over the call: with total = 100 the step is 3 and n takes 34
  // values.
  const MUInt32 step = total / 40 + 1;
  for (MUInt32 n = 0; n < total; n += step) {
    for (int persistent = 0; persistent < 2; ++persistent) {
      // -1 can only disappear if the call writes the record, so the range check also proves that a
      // failed call leaves a valid count.
      res.r.nFace = -1;
      MMemSetFailAfter((MInt32)n, persistent);
      const MRESULT r = OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr);
      MMemSetFailAfter(-1, 0);
      EXPECT_TRUE(r == 0 || r == 4) << n << " " << r;
      EXPECT_GE(res.r.nFace, 0);
      EXPECT_LE(res.r.nFace, 3);
      // Nothing of the call stays allocated.
      EXPECT_EQ(MMemMgrGetLiveBlocks(en.mgr.h), live) << n;
    }
  }
  // The same engine must find as many faces as before, so the failures have left no damage in its
  // state.
  ASSERT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr), 0);
  EXPECT_EQ(res.r.nFace, full);
}

}  // namespace

namespace {

using namespace fdrig;

TEST(EngineDetect, LockOnTheLastRotationKeepsIt) {
  // Roll30 and its mirror pass a window when its pixels 19 rows apart
  // differ by enough in the window's own frame: with brightness growing
  // downwards that holds in the half turn (rotation 4) only.  The lock must
  // then stay on rotation 4 for the later levels and the final pass.
  auto m = makeModels(Mode::RejectAll, Mode::PassAll, 14);
  auto st = thresholdStages(14);
  m->sparse[3] = buildSparseTable(st, false);
  // The mirrored table is built stage by stage from the same stages, so poses 3 and 4 answer to
  // mirrored windows.
  std::vector<SparseStage> mirror;
  for (const auto& x : st) mirror.push_back(mirrorSparseStage(x));
  m->sparse[4] = buildSparseTable(mirror, true);
  // The set holds raw pointers and sizes, so the two entries must be set again after the vectors
  // behind them were replaced.
  for (int p = 3; p < 5; ++p) m->set.tSparse[p] = {m->sparse[p].data(), (MInt32)m->sparse[p].size()};
  Engine en(&m->set, 8, 30, 4);
  ASSERT_EQ(en.init, 0);
  // Brightness grows by 2 per row up to row 126 and is flat at 255 from row 127, so 19 rows on the
  // slope differ by 38.
  Picture p = makePicture(0x601, 200, 200, [](int, int y) { return (uint8_t)(y < 127 ? 2 * y : 255); });
  Result res(4);
  ASSERT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &p.o, &res.r, nullptr, nullptr), 0);
  ASSERT_GT(res.r.nFace, 0);
  // In rotation 4 the two roll poses report codes 8 and 9; the upright code 4 cannot occur, as the
  // other tables reject everything.
  for (int i = 0; i < res.r.nFace; ++i) EXPECT_TRUE(res.orient[i] == 8 || res.orient[i] == 9) << res.orient[i];
  EXPECT_EQ(en.e->pState->lRotation, 4);
  EXPECT_NE(en.e->pState->lRotationLock, 0);
}

}  // namespace
