// Smile engine: init checks, version, argument checks of both detect calls,
// the still road's tries and verdicts, mouth rectangles and their mapping,
// the preview road's slots, and a clean exit on every failed allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ossbd_grouping.h"
#include "test_ossd_tables.h"

using namespace ossbd;
using namespace ssbd_test;

namespace {

// Drives the engine through init, detect and uninit and compares the outcome with values rebuilt
// in the test. A SmileTables set decides which cascades accept and what the state cascade scores,
// so a test can force a hit in the first try, in a later one, or nowhere. Detect bundles picture,
// faces and result; the helpers above the tests give the expected rectangles. Calls on one engine
// share its config and tracking record, which the tests read to see the last kind and round.
// TearDown releases e_ after the test body's own tables are gone, so uninit must not need them.
class SmileEngine : public ManagedMemory {
 protected:
  void TearDown() override {
    if (e_) {
      EXPECT_EQ(OSSD_UninitSmileEngine(e_), 0);
    }
    ManagedMemory::TearDown();
  }
  void Init(const SmileTables& t, MInt32 mode = 1, MInt32 kid = 1) {
    OSSD_INITPARAM p = {12, mode, kid};
    ASSERT_EQ(OSSD_InitSmileEngineWithTables(mem_, &e_, &p, &t.set), 0);
  }
  OSSD_ENGINE* e_ = nullptr;
};

TEST_F(SmileEngine, InitChecksInOrder) {
  SmileTables t(true, true, true, 40000000);
  struct Row {
    const char* name;
    bool nullHandleVar, handleInUse, nullParam;
    OSSD_INITPARAM p;
    MRESULT want;
  };
  // Rows break more than one rule where the order matters: the handle in use also comes with size
  // 16, mode 9 and switch 9, yet 0x9000 must win, which puts that check before the size and range
  // checks.
  const Row rows[] = {
      {"null handle variable", true, false, false, {12, 1, 1}, 2},
      {"handle in use", false, true, false, {16, 9, 9}, 0x9000},
      {"null parameters", false, false, true, {12, 1, 1}, 2},
      {"size 16", false, false, false, {16, 1, 1}, 0x8000},
      {"size 11", false, false, false, {11, 1, 1}, 0x8000},
      {"mode 5", false, false, false, {12, 5, 1}, 2},
      {"mode -1", false, false, false, {12, -1, 1}, 2},
      {"switch 2", false, false, false, {12, 1, 2}, 2},
      {"switch -1", false, false, false, {12, 1, -1}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Only a non-null value is needed here; the engine must refuse it without touching it, and the
    // check after the call proves that the variable is left as it was.
    OSSD_ENGINE* dummy = reinterpret_cast<OSSD_ENGINE*>(&t);
    OSSD_ENGINE* h = r.handleInUse ? dummy : nullptr;
    MRESULT rc = OSSD_InitSmileEngineWithTables(mem_, r.nullHandleVar ? nullptr : &h, r.nullParam ? nullptr : &r.p,
                                                &t.set);
    EXPECT_EQ(rc, r.want);
    EXPECT_EQ(h, r.handleInUse ? dummy : nullptr);
  }
  EXPECT_EQ(OSSD_UninitSmileEngine(nullptr), 2);
}

TEST_F(SmileEngine, ModesSetStagesAndGroups) {
  SmileTables t(true, true, true, 40000000);
  struct Row {
    MInt32 mode, smileStages, kidMin, yawStages, yawMin, kid;
  };
  // Stage counts and minimum groups per mode; the last column is the kid-smile switch after init,
  // although 1 is asked for in each row.
  const Row rows[] = {{0, 9, 3, 11, 4, 1}, {1, 10, 4, 12, 3, 1}, {2, 9, 4, 12, 5, 1}, {3, 8, 4, 12, 7, 1},
                      {4, 7, 4, 12, 9, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    OSSD_ENGINE* h = nullptr;
    OSSD_INITPARAM p = {12, r.mode, 1};
    ASSERT_EQ(OSSD_InitSmileEngineWithTables(mem_, &h, &p, &t.set), 0);
    const OSSD_CONFIG& c = *h->pConfig;
    EXPECT_EQ(c.nSmileStages, r.smileStages);
    EXPECT_EQ(c.nKidMinGroup, r.kidMin);
    EXPECT_EQ(c.nYawStages, r.yawStages);
    EXPECT_EQ(c.nYawMinGroup, r.yawMin);
    EXPECT_EQ(c.bKidSmile, r.kid);  // mode 4 turns the kid-smile cascade off
    EXPECT_EQ(c.nKidStages, 8);
    EXPECT_EQ(c.nSmileMinGroup, 3);
    EXPECT_EQ(c.bYaw, 1);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(c.nRounds[k], 3);
      // The three rounds split the five scales: 28 is 16 + 8 + 4, the coarse scales 4, 3 and 2,
      // then 2 is scale 1 and 1 is scale 0. Together they cover each scale once.
      EXPECT_EQ(c.pScaleMasks[k][0], 28);
      EXPECT_EQ(c.pScaleMasks[k][1], 2);
      EXPECT_EQ(c.pScaleMasks[k][2], 1);
    }
    // 50 slots of 4 bytes each.
    EXPECT_EQ(h->pTracking->nMatchedBytes, 200);
    EXPECT_EQ(h->pSum->width, 64);
    EXPECT_EQ(h->pSum->height, 41);
    // One column and one row more than the 48 by 38 crop.
    EXPECT_EQ(h->pSqSum->width, 49);
    EXPECT_EQ(h->pSqSum->height, 39);
    EXPECT_EQ(OSSD_UninitSmileEngine(h), 0);
  }
}

TEST_F(SmileEngine, VersionRecord) {
  const MVERSION* v = Orvanex_Smile_Detection_GetVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->lCodebase, 2);
  EXPECT_EQ(v->lMajor, 4);
  EXPECT_EQ(v->lMinor, 0);
  EXPECT_EQ(v->lBuild, 12);
  EXPECT_NE(std::string(v->Version).find("_2.4.0.12"), std::string::npos);
  EXPECT_STREQ(v->BuildDate, "05/14/2013");
}

TEST(SmileEngineMemory, SmallManagerFailsBeforeAllocating) {
  SmileTables t(true, true, true, 40000000);
  std::vector<uint8_t> block(101376);  // the probe plus the manager's own records do not fit
  MHandle mem = MMemMgrCreate(block.data(), static_cast<MUInt32>(block.size()));
  ASSERT_NE(mem, nullptr);
  OSSD_ENGINE* h = nullptr;
  OSSD_INITPARAM p = {12, 1, 1};
  EXPECT_EQ(OSSD_InitSmileEngineWithTables(mem, &h, &p, &t.set), 4);
  EXPECT_EQ(h, nullptr);
  // A refused init must leave the manager as empty as it found it.
  EXPECT_EQ(MMemMgrGetUsed(mem), 0u);
  MMemMgrDestroy(mem);
}

TEST_F(SmileEngine, EveryFailedAllocationOfInitReleasesEverything) {
  SmileTables t(true, true, true, 40000000);
  OSSD_INITPARAM p = {12, 1, 1};
  // Lets n allocations succeed and fails the next, with n growing by one each time. The loop ends
  // at the first n that init can live with, so each earlier allocation has been the failing one
  // once. The limit of 200 keeps a broken init from looping forever.
  for (MInt32 n = 0;; ++n) {
    ASSERT_LT(n, 200);
    MMemSetFailAfter(n, 0);
    OSSD_ENGINE* h = nullptr;
    MRESULT rc = OSSD_InitSmileEngineWithTables(mem_, &h, &p, &t.set);
    // Switched off before anything else runs, so that the checks and the uninit below are not hit
    // by the forced failure.
    MMemSetFailAfter(-1, 0);
    if (rc == 0) {
      EXPECT_EQ(OSSD_UninitSmileEngine(h), 0);
      // Guards against a loop that ends at once because the failure never took effect.
      EXPECT_GT(n, 5);
      break;
    }
    EXPECT_EQ(rc, 4) << n;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(MMemMgrGetUsed(mem_), 0u) << "after failing allocation " << n;
  }
}

TEST_F(SmileEngine, MissingTableFailsWithNoMemory) {
  SmileTables t(true, true, true, 40000000);
  OSSD_TABLESET set = t.set;
  // Only the yaw table is taken away; the others stay valid, so the failure can come from nothing
  // else. The code is 4, the same as for lack of memory.
  set.tYaw = OSSBD_TABLE{nullptr, 0};
  OSSD_INITPARAM p = {12, 1, 1};
  EXPECT_EQ(OSSD_InitSmileEngineWithTables(mem_, &e_, &p, &set), 4);
  EXPECT_EQ(e_, nullptr);
  // A set given to OSSD_SetTables replaces the built-in one; null restores it.
  OSSD_SetTables(&set);
  EXPECT_EQ(OSSD_InitSmileEngine(mem_, &e_, &p), 4);
  OSSD_SetTables(&t.set);
  EXPECT_EQ(OSSD_InitSmileEngine(mem_, &e_, &p), 0);
  // The set is global and points at locals of this test, so it must be put back before they go.
  // The checks above are EXPECT, not ASSERT, so that a failure cannot skip this line.
  OSSD_SetTables(nullptr);
  EXPECT_EQ(OSSD_GetTables(), OSSD_BuiltInTables());
}

/* ---- Argument checks -------------------------------------------------------- */

TEST_F(SmileEngine, ArgumentChecksOfTheStillCall) {
  SmileTables t(false, false, false, 40000000);
  Init(t);
  RunArgTable(e_, OSSD_SmileDetect_STATICIMG);
}

TEST_F(SmileEngine, ArgumentChecksOfThePreviewCall) {
  SmileTables t(false, false, false, 40000000);
  Init(t);
  RunArgTable(e_, OSSD_SmileDetect);
}

/* ---- Mouth rectangles --------------------------------------------------------- */

// The rectangle rebuilt from its definition in 64-bit arithmetic.
MRECT MouthRef(int l, int t, int r, int b, int code, int geo, int W, int H) {
  const int K[3] = {117, 148, 148}, A[3] = {38, 38, 37}, B[3] = {13, 13, 14};
  const int64_t hw = (r + 1 - l) / 2, cx = (l + r) / 2, cy = (t + b) / 2;
  // R is half the long side. The distances from the centre to the four picture edges cap it, so a
  // face near an edge gets a smaller rectangle, not one cut off on one side.
  const int64_t R = std::min({cx, cy, (K[geo] * hw) / 128, W - cx, H - cy});
  int64_t x, y, w, h;
  // Codes 1 and 4 lay the long side along the picture's width, codes 2 and 3 along its height. The
  // short side is 51/32 of R, which A and B divide: 38 + 13, 38 + 13 and 37 + 14.
  if (code == 1 || code == 4) {
    x = cx + 1 - R;
    w = 2 * R;
    h = 51 * R / 32;
    // Code 1 reaches further below the centre than above it. If that reach would touch the last
    // row, the rectangle slides up until it ends at H; code 4 is the opposite case and stops at
    // row 0.
    if (code == 1)
      y = cy + A[geo] * R / 32 < H ? cy - B[geo] * R / 32 : H - h;
    else
      y = std::max<int64_t>(0, cy - A[geo] * R / 32);
  } else {
    y = cy + 1 - R;
    h = 2 * R;
    w = 51 * R / 32;
    // The same rule sideways: code 2 leans to the right and slides back to end at W, code 3 leans
    // to the left and stops at column 0.
    if (code == 2)
      x = cx + A[geo] * R / 32 < W ? cx - B[geo] * R / 32 : W - w;
    else
      x = std::max<int64_t>(0, cx - A[geo] * R / 32);
  }
  return MRECT{(MInt32)x, (MInt32)y, (MInt32)w, (MInt32)h};
}

TEST(SmileMouthRect, MatchesTheDefinitionOverFacesAndGeometries) {
  const int W = 320, H = 240;
  Rng rng(11);
  for (int n = 0; n < 400; ++n) {
    // Faces are at least two pixels wide and high and lie inside the picture, but many sit close
    // enough to an edge to bring the caps and slides into play.
    const int l = rng.Uniform(0, W - 20), t = rng.Uniform(0, H - 20);
    const int r = rng.Uniform(l + 1, W - 1), b = rng.Uniform(t + 1, H - 1);
    for (int code = 1; code <= 4; ++code)
      for (int geo = 0; geo < 3; ++geo) {
        MRECT got;
        ASSERT_EQ(OSSD_GetMouthRect(l, t, r, b, &got, code, geo, W, H), 0);
        const MRECT want = MouthRef(l, t, r, b, code, geo, W, H);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof(got)), 0) << l << " " << t << " " << r << " " << b << " code "
                                                            << code << " geometry " << geo;
      }
  }
  MRECT z{1, 2, 3, 4};
  OSSD_GetMouthRect(10, 10, 50, 50, &z, 5, 0, W, H);
  // The OR is zero only if all four fields are, so an unknown code must overwrite the 1, 2, 3, 4
  // put there before.
  EXPECT_EQ(z.left | z.top | z.right | z.bottom, 0);
  z = MRECT{1, 2, 3, 4};
  OSSD_GetMouthRect(10, 10, 50, 50, &z, 1, 3, W, H);
  EXPECT_EQ(z.left | z.top | z.right | z.bottom, 0);
  OKELVORY_POINT c;
  OSSD_GetMouthRectRotated(10, 10, 50, 50, &c, &z, 1, 0, W, H);
  EXPECT_EQ(z.left | z.top | z.right | z.bottom, 0);
  // The right edge of 51 makes the half width (51 + 1 - 10) / 2 = 21, the factor used below. The
  // half side is then 110 * 21 / 128 = 18, giving left 13, width 36 and height 28.
  OSSD_GetMouthRectRotated(10, 10, 51, 50, &c, &z, 5, 0, W, H);
  EXPECT_EQ(c.x, 30);
  EXPECT_EQ(c.y, 30);
  const int half = std::min({30, 30, (110 * 21) >> 7, W - 30, H - 30});
  EXPECT_EQ(z.left, 31 - half);
  EXPECT_EQ(z.right, 2 * half);
  EXPECT_EQ(z.bottom, (51 * half) >> 5);
}

TEST(SmileMouthRect, FaceAtTheRightEdgeReachesPastThePicture) {
  // The crop would read one column past the picture; the detect call keeps
  // the rectangle inside (see EdgeFacesAreJudgedInside below).
  MRECT r;
  // Half width 50 gives 148 * 50 / 128 = 57, so the distance to the right edge, 300 - 249 = 51,
  // caps R. The left side is 249 + 1 - 51 = 199 and the width 102, which ends at 301. With
  // geometry 0, R would be 45 and the rectangle would end inside.
  OSSD_GetMouthRect(200, 10, 299, 109, &r, 1, 1, 300, 240);  // yaw geometry
  EXPECT_EQ(r.left + r.right, 301);
}

/* ---- Still road ------------------------------------------------------------------ */

struct Detect {
  Picture pic;
  std::vector<MRECT> rects;
  std::vector<MInt32> codes;
  OSSBD_FACEINPUT in{};
  OSSBD_DETECTRESULT res{};
  Detect(int w, int h, std::vector<MRECT> r, std::vector<MInt32> c, uint32_t seed = 3, int flat = -1)
      : pic(w, h, seed, flat), rects(std::move(r)), codes(std::move(c)) {
    in = OSSBD_FACEINPUT{rects.data(), codes.data(), static_cast<MInt32>(rects.size())};
  }
};

// The mean of the first five hits at scale 4 (row 0, columns 0 to 4) of a
// cascade that accepts every window: the group that ends the scan.
MRECT FirstGroupAtScale4() {
  const int64_t f = factorTable115[4];
  int64_t sx = 0, sy = 0, sw = 0, sh = 0;
  for (int x = 0; x < 5; ++x) {
    sx += (f * x + f / 2 + (1 << 23)) >> 24;
    sy += (f / 2 + (1 << 23)) >> 24;
    sw += (20 * f + (1 << 23)) >> 24;
    sh += (14 * f + (1 << 23)) >> 24;
  }
  // Rounds s / 5 to nearest in integers: a sum of 12 gives 29 / 10 = 2, a sum of 13 gives 31 / 10
  // = 3.
  auto mean = [](int64_t s) { return (MInt32)((2 * s + 5) / 10); };
  return MRECT{mean(sx), mean(sy), mean(sw), mean(sh)};
}

// A crop group {x, y, w, h} made square and mapped through the code 1 crop.
MRECT MapCode1(const MRECT& g, const MRECT& crop) {
  const int64_t S = g.bottom, xs = g.left + g.right / 2 - g.bottom / 2;
  return MRECT{(MInt32)(crop.left + crop.right * xs / 48), (MInt32)(crop.top + crop.bottom * g.top / 38),
               (MInt32)(crop.left + crop.right * (xs + S) / 48), (MInt32)(crop.top + crop.bottom * (g.top + S) / 38)};
}

TEST_F(SmileEngine, FiveHitsEndTheScanAndTheGroupMapsBack) {
  SmileTables t(true, false, false, 40000000);
  Init(t);
  Detect d(240, 200, {{20, 20, 179, 179}}, {1});
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(d.res.nFound, 1);
  EXPECT_EQ(d.res.pResult[0], 30);
  MRECT crop;
  OSSD_GetMouthRect(20, 20, 179, 179, &crop, 1, 0, 240, 200);
  const MRECT want = MapCode1(FirstGroupAtScale4(), crop);
  // Compared byte by byte, so a difference of a single pixel in the rounding fails.
  EXPECT_EQ(std::memcmp(&d.res.pRect[0], &want, sizeof(want)), 0)
      << d.res.pRect[0].left << "," << d.res.pRect[0].top << "," << d.res.pRect[0].right << ","
      << d.res.pRect[0].bottom << " vs " << want.left << "," << want.top << "," << want.right << "," << want.bottom;
}

// The group of the first five hits mapped back for each axis code, the
// mapping rebuilt from the crop rectangle (x, y, w, h) with truncating
// divisions: the crop's columns run along the mouth, its rows across.
TEST_F(SmileEngine, GroupsMapBackForEveryAxisCode) {
  SmileTables t(true, false, false, 40000000);
  Init(t);
  const MRECT g = FirstGroupAtScale4();
  const int64_t S = g.bottom, xs = g.left + g.right / 2 - g.bottom / 2, y = g.top;
  for (MInt32 code = 1; code <= 4; ++code) {
    SCOPED_TRACE(code);
    Detect d(260, 240, {{40, 30, 219, 209}}, {code});
    ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
    ASSERT_EQ(d.res.nFound, 1);
    MRECT c;
    OSSD_GetMouthRect(40, 30, 219, 209, &c, code, 0, 260, 240);
    const int64_t X = c.left, Y = c.top, W = c.right, H = c.bottom;
    MRECT want{};
    // The crop is 48 by 38 for each code, so for codes 2 and 3 the 48 side is scaled by the
    // rectangle's height and the 38 side by its width.
    switch (code) {
      case 1: want = {(MInt32)(X + W * xs / 48), (MInt32)(Y + H * y / 38), (MInt32)(X + W * (xs + S) / 48), (MInt32)(Y + H * (y + S) / 38)}; break;
      // Columns run up the picture, so the far end of the square, xs + S, gives the top edge and
      // xs the bottom one.
      case 2: want = {(MInt32)(X + W * y / 38), (MInt32)(Y + H * (48 - xs - S) / 48), (MInt32)(X + W * (y + S) / 38), (MInt32)(Y + H * (48 - xs) / 48)}; break;
      // Columns run down the picture and rows from right to left, so here the row axis is the one
      // turned round.
      case 3: want = {(MInt32)(X + W * (38 - y - S) / 38), (MInt32)(Y + H * xs / 48), (MInt32)(X + W * (38 - y) / 38), (MInt32)(Y + H * (xs + S) / 48)}; break;
      // Only the rows are reversed, and the truncated quotient is subtracted from H. Writing H *
      // (38 - y - S) / 38 instead can differ by one: with H = 10 and y + S = 25 this form gives 10
      // - 6 = 4, the other 130 / 38 = 3.
      default: want = {(MInt32)(X + W * xs / 48), (MInt32)(Y + H - H * (y + S) / 38), (MInt32)(X + W * (xs + S) / 48), (MInt32)(Y + H - H * y / 38)}; break;
    }
    const MRECT& got = d.res.pRect[0];
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
  }
}

struct VerdictRow {
  int32_t score;
  MInt32 want;
};

class SmileVerdict : public SmileEngine, public ::testing::WithParamInterface<VerdictRow> {};

// Every window of the state cascade scores the same, so the mean equals the
// score: 30 when every score is at least 30000000 (or the mean is above
// 45000000), else 80.
TEST_P(SmileVerdict, StateScoresDecide) {
  SmileTables t(true, false, false, GetParam().score);
  Init(t);
  Detect d(240, 200, {{20, 20, 179, 179}}, {1});
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(d.res.pResult[0], GetParam().want);
}

// 30000000 and 29999999 pin the score limit as inclusive.
INSTANTIATE_TEST_SUITE_P(Scores, SmileVerdict,
                         ::testing::Values(VerdictRow{30000000, 30}, VerdictRow{29999999, 80},
                                           VerdictRow{45000001, 30}, VerdictRow{1000, 80}));

TEST_F(SmileEngine, TriesGoSmileThenYawThenMirroredYaw) {
  // Smile and kid smile find nothing; the yaw cascade finds the mouth.
  SmileTables t(false, false, true, 40000000);
  Init(t);
  Detect d(240, 200, {{20, 20, 179, 179}}, {1});
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(e_->pConfig->nKind, 2);
  EXPECT_EQ(d.res.pResult[0], 30);
  EXPECT_EQ(d.res.nFound, 1);
  // Nothing anywhere: three tries, no rectangle.
  SmileTables none(false, false, false, 40000000);
  OSSD_ENGINE* h = nullptr;
  OSSD_INITPARAM p = {12, 1, 1};
  // A second engine on the same manager; e_ stays alive for TearDown, and h is released by hand at
  // the end.
  ASSERT_EQ(OSSD_InitSmileEngineWithTables(mem_, &h, &p, &none.set), 0);
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(h, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(h->pConfig->nKind, 3);
  // The result still holds the mouth found by the first engine, so these zeros show that the call
  // clears what an earlier one left.
  EXPECT_EQ(d.res.nFound, 0);
  EXPECT_EQ(d.res.pResult[0], 0);
  EXPECT_EQ(d.res.pRect[0].right, 0);
  EXPECT_EQ(OSSD_UninitSmileEngine(h), 0);
}

TEST_F(SmileEngine, KidSmileCascadeGroupsDuringTheScan) {
  // Only the kid-smile cascade accepts: its hits group (minimum 4 in mode
  // 1) in the first try, so no yaw try follows.
  SmileTables t(false, true, false, 40000000);
  Init(t, 1, 1);
  Detect d(240, 200, {{20, 20, 179, 179}}, {1});
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(d.res.pResult[0], 30);
  EXPECT_EQ(d.res.nFound, 1);
  EXPECT_EQ(e_->pConfig->nKind, 0);
}

TEST_F(SmileEngine, ModeFourNeverRunsTheKidSmileCascade) {
  SmileTables t(false, true, false, 40000000);
  Init(t, 4, 1);
  Detect d(240, 200, {{20, 20, 179, 179}}, {1});
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(d.res.pResult[0], 0);
  EXPECT_EQ(d.res.nFound, 0);
  EXPECT_EQ(e_->pConfig->nKind, 3);  // every try ran
}

TEST_F(SmileEngine, SidewaysFacesAreLeftAlone) {
  SmileTables t(true, true, true, 40000000);
  Init(t);
  Detect d(240, 200, {{20, 20, 179, 179}, {30, 30, 150, 150}}, {13, 1});
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(d.res.pResult[0], 0);
  EXPECT_EQ(d.res.pRect[0].left | d.res.pRect[0].right | d.res.pRect[0].top | d.res.pRect[0].bottom, 0);
  // Results keep the order of the faces: the skipped face leaves a zeroed entry at index 0, the
  // judged one stays at index 1, and the count covers only the latter.
  EXPECT_EQ(d.res.nFound, 1);
  EXPECT_EQ(d.res.pResult[1], 30);
}

TEST_F(SmileEngine, EdgeFacesAreJudgedInside) {
  // The yaw geometry's crop is the one that reaches past the picture.
  SmileTables t(false, false, true, 40000000);
  Init(t);
  // Faces touching the last column and the last row, every axis code.
  for (MInt32 code = 1; code <= 4; ++code) {
    SCOPED_TRACE(code);
    // The first face touches the last column and row, the second the first column and row, so both
    // sides of the picture are tried with each code.
    Detect d(200, 160, {{100, 60, 199, 159}, {0, 0, 99, 99}}, {code, code});
    ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
    EXPECT_EQ(d.res.nFound, 2);
  }
}

TEST_F(SmileEngine, ObliqueFaceOfAFormatTheRotatingCropDoesNotReadIsNotJudged) {
  SmileTables t(true, true, true, 40000000);
  Init(t);
  const int W = 200, H = 160;
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4);
  Rng rng(5);
  for (auto& v : px) v = static_cast<uint8_t>(rng.Next() >> 24);
  OSVL_OFFSCREEN img{};
  img.format = 0x302;
  img.width = W;
  img.height = H;
  img.plane[0] = px.data();
  img.pitch[0] = 4 * W;
  // Both faces have the same rectangle, so only the code, 1 against 6, can make their results
  // differ. The unread format is no error for the call: it returns 0 and judges the other face.
  std::vector<MRECT> r = {{20, 20, 149, 149}, {20, 20, 149, 149}};
  std::vector<MInt32> c = {1, 6};
  OSSBD_FACEINPUT in{r.data(), c.data(), 2};
  OSSBD_DETECTRESULT res{};
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &img, &in, &res, nullptr, nullptr), 0);
  EXPECT_EQ(res.pResult[0], 30);  // the axis crop reads 0x302
  EXPECT_EQ(res.pResult[1], 0);
  EXPECT_EQ(res.pRect[1].right, 0);
  EXPECT_EQ(res.nFound, 1);
}

TEST_F(SmileEngine, ObliqueFaceMapsThroughTheRotatingCrop) {
  SmileTables t(true, false, false, 40000000);
  Init(t);
  Detect d(240, 200, {{40, 30, 199, 189}}, {5});
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  ASSERT_EQ(d.res.nFound, 1);
  const MRECT& r = d.res.pRect[0];
  EXPECT_LT(r.left, r.right);
  EXPECT_LT(r.top, r.bottom);
  // The group is square: so is its rectangle in the picture.
  EXPECT_EQ(r.right - r.left, r.bottom - r.top);
}

TEST_F(SmileEngine, FailedAllocationsOfTheCoresReturnNoMemory) {
  // With only the yaw cascade accepting, the smile try comes up empty first and a later one finds
  // hits, so failures can strike in more than one core. The codes 1 and 6 bring in both the axis
  // crop and the rotating crop.
  SmileTables t(false, false, true, 40000000);
  Init(t);
  Detect d(240, 200, {{20, 20, 179, 179}, {30, 30, 150, 150}}, {1, 6});
  for (bool preview : {false, true}) {
    SCOPED_TRACE(preview);
    int failures = 0;
    for (MInt32 n = 0;; ++n) {
      ASSERT_LT(n, 500);
      MMemSetFailAfter(n, 0);
      const MRESULT rc = preview ? OSSD_SmileDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr)
                                 : OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr);
      const MUInt32 made = MMemGetAllocCount();
      MMemSetFailAfter(-1, 0);
      // A return of 0 alone is not enough to stop, since a call could get through despite a
      // refused allocation. The loop ends only when the call also made no more than n allocations,
      // so that nothing was refused.
      if (rc == 0 && made <= static_cast<MUInt32>(n)) break;
      if (rc != 0) {
        EXPECT_EQ(rc, 4);
        ++failures;
      }
    }
    EXPECT_GT(failures, 0);
  }
}

// A static function with the counter passed as user data, since the engine takes a plain function
// pointer. Calls count from 1, so the default stopAt of 0 never matches and the counter merely
// counts.
struct StopCounter {
  int calls = 0, stopAt = 0;
  static MInt32 Fn(MInt32 zero, void* u) {
    auto* s = static_cast<StopCounter*>(u);
    EXPECT_EQ(zero, 0);
    return ++s->calls == s->stopAt ? 1 : 0;
  }
};

TEST_F(SmileEngine, CallbackStopsTheCall) {
  SmileTables t(false, false, false, 40000000);
  Init(t);
  Detect d(240, 200, {{20, 20, 179, 179}, {30, 30, 150, 150}}, {1, 1});
  StopCounter all;
  // An undisturbed run gives the number of calls, from which the stop points are taken: the first
  // two, the middle and the very last.
  ASSERT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, StopCounter::Fn, &all), 0);
  ASSERT_GT(all.calls, 10);
  for (int at : {1, 2, all.calls / 2, all.calls}) {
    SCOPED_TRACE(at);
    StopCounter s;
    s.stopAt = at;
    EXPECT_EQ(OSSD_SmileDetect_STATICIMG(e_, &d.pic.img, &d.in, &d.res, StopCounter::Fn, &s), 6);
    // Equality means that the callback is not asked again once it has returned non-zero.
    EXPECT_EQ(s.calls, at);
  }
}

/* ---- Preview road ------------------------------------------------------------------ */

TEST_F(SmileEngine, PreviewWithoutResultWalksTheKinds) {
  SmileTables t(false, false, false, 40000000);
  Init(t, 1, 0);
  Detect d(240, 200, {{20, 20, 179, 179}}, {1});
  // Kind and round stored for the face after each call.
  const int want[10][2] = {{0, 1}, {0, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {0, 0}, {0, 1}};
  for (int call = 0; call < 10; ++call) {
    SCOPED_TRACE(call);
    ASSERT_EQ(OSSD_SmileDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
    EXPECT_EQ(e_->pTracking->nLastFaceCount, 1);
    EXPECT_EQ(e_->pTracking->pKind[0], want[call][0]);
    EXPECT_EQ(e_->pTracking->pRound[0], want[call][1]);
    EXPECT_EQ(e_->pTracking->pMatched[0], 0);
  }
}

TEST_F(SmileEngine, PreviewFaceThatIsFoundKeepsItsKindAndRound) {
  SmileTables t(true, true, true, 40000000);
  Init(t);
  Detect d(240, 200, {{20, 20, 179, 179}}, {1});
  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    ASSERT_EQ(OSSD_SmileDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
    EXPECT_EQ(d.res.nFound, 1);
    EXPECT_EQ(d.res.pResult[0], 30);
    // A grouped face stays at kind 0, round 0 instead of walking the cycle, and its group count
    // marks it as found for the next call.
    EXPECT_EQ(e_->pTracking->pKind[0], 0);
    EXPECT_EQ(e_->pTracking->pRound[0], 0);
    EXPECT_EQ(e_->pTracking->pGroupCount[0], 1);
  }
}

TEST_F(SmileEngine, PreviewSlotSearchStopsBeforeTheScratchSlot) {
  SmileTables t(false, false, false, 40000000);
  Init(t);
  std::vector<MRECT> r;
  std::vector<MInt32> c;
  for (int i = 0; i < 50; ++i) {
    // Faces of 20 by 20 tile the 200 by 100 picture without overlap, ten to a row, so none can
    // match another's rectangle. They fill all 50 slots, the last being the scratch slot.
    r.push_back(MRECT{(i % 10) * 20, (i / 10) * 20, (i % 10) * 20 + 19, (i / 10) * 20 + 19});
    c.push_back(1);
  }
  Detect d(200, 100, r, c);
  ASSERT_EQ(OSSD_SmileDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(e_->pTracking->nLastFaceCount, 50);
  // A face that lies only on the scratch slot's rectangle (the last face
  // processed) must not match it: it gets a slot of its own.
  // Had it matched, it would take the scratch slot's kind (2, yaw) and the
  // compaction would move that slot down to slot 0.
  OSSD_TRACKINGREC& tr = *e_->pTracking;
  // This rectangle was also face 40's in the call above, which is why the other 49 slots are moved
  // outside the picture below: a match could then come from the scratch slot alone.
  tr.pSlotRect[49] = MRECT{0, 80, 19, 99};
  tr.pKind[49] = 2;
  tr.pRound[49] = 1;
  for (int s = 0; s < 49; ++s) tr.pSlotRect[s] = MRECT{300, 300, 310, 310};  // no other slot overlaps
  std::vector<MRECT> one = {{0, 80, 19, 99}};
  std::vector<MInt32> code = {1};
  OSSBD_FACEINPUT in{one.data(), code.data(), 1};
  ASSERT_EQ(OSSD_SmileDetect(e_, &d.pic.img, &in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(e_->pConfig->nKind, 0);  // started afresh: smile, round 0 then 1
  EXPECT_EQ(e_->pConfig->nRound, 1);
  EXPECT_EQ(tr.pKind[0], 0);
  EXPECT_EQ(tr.nLastFaceCount, 1);
  // The match marks are cleared by the end of the call, for the scratch slot too, so none leaks
  // into the next one.
  for (int s = 0; s < 50; ++s) EXPECT_EQ(tr.pMatched[s], 0);
}

}  // namespace
