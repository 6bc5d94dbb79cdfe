// Blink engine and its eye scans: init, argument checks, the scans' answers
// on built tables, the combination of the two eyes, the mapping of an eye
// back into the picture, and the stops of the callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ossbd_crop.h"
#include "test_ossd_tables.h"

using namespace ossbd;
using namespace ssbd_test;

namespace {

// One flag for each stage of the built cascade, telling whether the stage accepts a window.
const std::vector<bool> kOpenAll = All(6, true);
const std::vector<bool> kOpenNone = All(6, false);
const std::vector<bool> kClosedAll = All(10, true);
// Pre-filter stages accept, the closed test rejects at stage 3.
const std::vector<bool> kClosedNone = {true, true, false, false, false, false, false, false, false, false};

class BlinkEngine : public ManagedMemory {
 protected:
  // The engine is released while mem_ still exists, and its result is checked. A test that never
  // set e_ skips this step.
  void TearDown() override {
    if (e_) {
      EXPECT_EQ(OSBD_UninitBlinkEngine(e_), 0);
    }
    ManagedMemory::TearDown();
  }
  void Init(const BlinkTables& t) { ASSERT_EQ(OSBD_InitBlinkEngineWithTables(mem_, &e_, &t.set), 0); }

  // Fills the engine's crop with texture (or one flat value) and runs a scan.
  MInt32 Scan(bool withClosed, int flat = -1, MRECT* group = nullptr) {
    // The fixed seed gives the same texture on each call, so answers differ only through the
    // tables and the kind of scan.
    Rng rng(9);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x)
        e_->pCrop->imageData[y * e_->pCrop->widthStep + x] =
            static_cast<MUInt8>(flat >= 0 ? flat : static_cast<int>(rng.Next() >> 24));
    // The sequences of an earlier scan live in this storage and are gone after the call, which is
    // why a group is handed out as a copy.
    OSSBD_qovClearMemStorage(e_->pStorage, mem_);
    qovSeq* out = nullptr;
    // 99 is a start value the tests do not expect as an answer, so a scan that leaves it unset is
    // noticed.
    MInt32 answer = 99;
    auto fn = withClosed ? OSSBD_ovHaarDetectObjects_Open_Close_SaveMem_ResizeImage
                         : OSSBD_ovHaarDetectObjects_Open_SaveMem_ResizeImage;
    EXPECT_EQ(fn(&out, e_->pCrop, e_->pZoom, e_->pOpenCascade, e_->pClosedCascade, e_->pStorage, e_->pCandPos,
                 e_->pCandInvStd, mem_, nullptr, nullptr, &answer),
              0);
    EXPECT_NE(out, nullptr);
    // The MRECT serves as four plain words here: left and top are the corner, right and bottom
    // hold width and height.
    if (out && group && out->nTotal > 0) *group = *static_cast<const MRECT*>(OSSBD_qovGetSeqElem(out, 0, nullptr));
    return answer;
  }
  OSBD_ENGINE* e_ = nullptr;
};

TEST_F(BlinkEngine, InitChecksVersionAndUninit) {
  BlinkTables t(kOpenAll, kClosedAll);
  EXPECT_EQ(OSBD_InitBlinkEngineWithTables(mem_, nullptr, &t.set), 2);
  // The address of t merely serves as a handle that is not null. Init must refuse it with 0x9000
  // and leave it as it was.
  OSBD_ENGINE* inUse = reinterpret_cast<OSBD_ENGINE*>(&t);
  EXPECT_EQ(OSBD_InitBlinkEngineWithTables(mem_, &inUse, &t.set), 0x9000);
  EXPECT_EQ(inUse, reinterpret_cast<OSBD_ENGINE*>(&t));
  EXPECT_EQ(OSBD_UninitBlinkEngine(nullptr), 2);
  // Without tables.
  OSBD_ENGINE* h = nullptr;
  OSBD_TABLESET empty{};
  EXPECT_EQ(OSBD_InitBlinkEngineWithTables(mem_, &h, &empty), 4);
  // The call without a table argument takes the set registered here. It is taken back right after
  // use, because t ends with this test.
  OSBD_SetTables(&t.set);
  EXPECT_EQ(OSBD_InitBlinkEngine(mem_, &h), 0);
  OSBD_SetTables(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pOpenCascade->nScales, 6);
  // The sum image has the crop's 60 rows and 3 more, the squares have 60 columns and 1 more: the
  // sizes the integral kernels need.
  EXPECT_EQ(h->pSum->height, 63);
  EXPECT_EQ(h->pSqSum->width, 61);
  EXPECT_EQ(OSBD_UninitBlinkEngine(h), 0);
  const MVERSION* v = Orvanex_Blink_Detection_GetVersion();
  EXPECT_EQ(v->lCodebase, 2);
  EXPECT_EQ(v->lBuild, 13);
  EXPECT_NE(std::string(v->Version).find("_2.0.0.13"), std::string::npos);
  EXPECT_STREQ(v->BuildDate, "02/06/2013");
}

TEST_F(BlinkEngine, EveryFailedAllocationOfInitReleasesEverything) {
  BlinkTables t(kOpenAll, kClosedAll);
  for (MInt32 n = 0;; ++n) {
    ASSERT_LT(n, 100);
    // Each round lets one more allocation through, so the failure moves step by step through the
    // whole init until a round completes.
    MMemSetFailAfter(n, 0);
    OSBD_ENGINE* h = nullptr;
    MRESULT rc = OSBD_InitBlinkEngineWithTables(mem_, &h, &t.set);
    MMemSetFailAfter(-1, 0);
    if (rc == 0) {
      EXPECT_EQ(OSBD_UninitBlinkEngine(h), 0);
      break;
    }
    EXPECT_EQ(rc, 4);
    // Zero bytes in use shows that the failed init gave back what it had taken before the failing
    // allocation.
    EXPECT_EQ(MMemMgrGetUsed(mem_), 0u) << "after failing allocation " << n;
  }
}

TEST_F(BlinkEngine, ArgumentChecks) {
  BlinkTables t(kOpenNone, kClosedNone);
  Init(t);
  RunArgTable(e_, OSBD_BlinkDetect);
}

/* ---- Scans ------------------------------------------------------------------- */

TEST_F(BlinkEngine, ThreeGroupedOpenDetectionsBeatPendingClosedOnes) {
  BlinkTables t(kOpenAll, kClosedAll);
  Init(t);
  MRECT g{};
  EXPECT_EQ(Scan(true, -1, &g), OSBD_EYE_OPEN);
  // Three open windows at scale 4, columns 0 to 2 of row 0, at (x + 2, 2).
  const int64_t f = (60 << 24) / 34;
  int64_t sx = 0;
  // The centre of window x is scaled and rounded: 2.5, 3.5 and 4.5 become 4, 6 and 8.
  for (int x = 2; x < 5; ++x) sx += (f * x + f / 2 + (1 << 23)) >> 24;
  // The sum of 18 gives the rounded mean 39 / 6 = 6, by the same rule as in the grouping.
  EXPECT_EQ(g.left, (MInt32)((2 * sx + 3) / 6));
  EXPECT_EQ(g.top, (MInt32)((f * 2 + f / 2 + (1 << 23)) >> 24));
  // A window width of 19 scales to about 33.5 and rounds to 34.
  EXPECT_EQ(g.right, (MInt32)((19 * f + (1 << 23)) >> 24));
}

TEST_F(BlinkEngine, SixGroupedClosedDetectionsGiveClosed) {
  BlinkTables t(kOpenNone, kClosedAll);
  Init(t);
  MRECT g{};
  EXPECT_EQ(Scan(true, -1, &g), OSBD_EYE_CLOSED);
  const int64_t f = (60 << 24) / 34;
  // Closed windows are 24 wide at the same scale, which comes to about 42.4 and so 42. The top of
  // row 0 is half a step, about 0.9, and becomes 1.
  EXPECT_EQ(g.right, (MInt32)((24 * f + (1 << 23)) >> 24));
  EXPECT_EQ(g.top, (MInt32)((f / 2 + (1 << 23)) >> 24));
}

TEST_F(BlinkEngine, ClosedTestsRejectedEverywhereGiveNothing) {
  BlinkTables t(kOpenNone, kClosedNone);
  Init(t);
  EXPECT_EQ(Scan(true), OSBD_EYE_NONE);
  EXPECT_EQ(Scan(false), OSBD_EYE_NONE);
}

TEST_F(BlinkEngine, CandidatesAreRetestedAtThePairedScale) {
  // Open windows pass six stages and fail the seventh: every position is an
  // open candidate (a result above 5) but never a detection.  The candidates
  // of column 0 map to -2 at the re-test scales 5 and 3 and are passed over.
  std::vector<bool> open = All(8, true);
  // With both flags off, a window has passed six of the eight stages when it is turned down.
  open[6] = open[7] = false;
  BlinkTables t(open, kClosedNone);
  Init(t);
  EXPECT_EQ(Scan(true), OSBD_EYE_NONE);
  EXPECT_EQ(Scan(false), OSBD_EYE_NONE);
  // With every stage accepting at the re-test, the candidates group there
  // too; a scan of all-accepting windows ends in its first full scan
  // instead, so this only checks the answer.
  BlinkTables all(All(6, true), kClosedNone);
  // A second engine is needed. Init refuses a handle that is not null, so the first one is set
  // aside and released at the end.
  OSBD_ENGINE* keep = e_;
  e_ = nullptr;
  Init(all);
  EXPECT_EQ(Scan(false), OSBD_EYE_OPEN);
  EXPECT_EQ(OSBD_UninitBlinkEngine(keep), 0);
}

TEST_F(BlinkEngine, CropWithoutTextureGivesNothing) {
  BlinkTables t(kOpenAll, kClosedAll);
  Init(t);
  // These tables accept every window, so the answer cannot come from the stages: the flat crop
  // itself has to rule the windows out.
  EXPECT_EQ(Scan(true, 128), OSBD_EYE_NONE);
  EXPECT_EQ(Scan(false, 128), OSBD_EYE_NONE);
}

TEST_F(BlinkEngine, OpenScanNeverAnswersClosed) {
  BlinkTables t(kOpenNone, kClosedAll);
  Init(t);
  // The closed cascade accepts everything here, yet the scan that judges open eyes alone must not
  // report a closed one.
  EXPECT_EQ(Scan(false), OSBD_EYE_NONE);
  BlinkTables o(kOpenAll, kClosedAll);
  OSBD_ENGINE* keep = e_;
  e_ = nullptr;
  Init(o);
  EXPECT_EQ(Scan(false), OSBD_EYE_OPEN);
  EXPECT_EQ(OSBD_UninitBlinkEngine(keep), 0);
}

/* ---- Detect -------------------------------------------------------------------- */

struct Faces {
  // A picture with its face list and result. in points into the vectors of the same object, so it
  // is built in the body, after they have been moved into place, and a copy would still point at
  // the old object.
  Picture pic;
  std::vector<MRECT> rects;
  std::vector<MInt32> codes;
  OSSBD_FACEINPUT in{};
  OSSBD_DETECTRESULT res{};
  Faces(int w, int h, std::vector<MRECT> r, std::vector<MInt32> c, int flat = -1)
      : pic(w, h, 21, flat), rects(std::move(r)), codes(std::move(c)) {
    in = OSSBD_FACEINPUT{rects.data(), codes.data(), static_cast<MInt32>(rects.size())};
  }
};

// The first eye's region of a code 1 face, rebuilt from its definition.
MRECT FirstRegion(const MRECT& f) {
  // For the face {20, 20, 179, 179} the margin is 159 / 30 = 5, which leaves 25 to 174 both ways.
  // The size is 59 * 149 / 128 = 68 and the corner 36, 38, so the result is {36, 38, 69, 68} with
  // width and height in the last two fields.
  const int w = f.right - f.left, h = f.bottom - f.top;
  const int l = f.left + w / 30, r = f.right - w / 30, t = f.top + h / 30, b = f.bottom - h / 30;
  const int s = 59 * std::max(r - l, b - t) / 128;
  return MRECT{l + 10 * (r - l) / 128, t + 12 * (b - t) / 128, s + 1, s};
}

TEST_F(BlinkEngine, FirstEyeOpenSettlesTheFace) {
  BlinkTables t(kOpenAll, kClosedAll);
  Init(t);
  const MRECT face{20, 20, 179, 179};
  Faces d(240, 200, {face}, {1});
  ASSERT_EQ(OSBD_BlinkDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(d.res.pResult[0], 1);
  EXPECT_EQ(d.res.nFound, 1);
  // The rectangle: the first eye and its mirror about the face's centre line.
  const MRECT g = FirstRegion(face);
  MRECT grp{};
  // The scan is repeated by hand on the same region to learn the group it finds, with the engine's
  // own crop at its full size of 60 by 60.
  e_->pCrop->width = e_->pCrop->height = 60;
  OSSBD_ovCvtSizeColor(e_->pCrop, g.left, g.top, g.right, g.bottom, &d.pic.img, 0, 1);
  OSSBD_qovClearMemStorage(e_->pStorage, mem_);
  qovSeq* out = nullptr;
  MInt32 answer = 0;
  ASSERT_EQ(OSSBD_ovHaarDetectObjects_Open_Close_SaveMem_ResizeImage(&out, e_->pCrop, e_->pZoom, e_->pOpenCascade,
                                                                     e_->pClosedCascade, e_->pStorage, e_->pCandPos,
                                                                     e_->pCandInvStd, mem_, nullptr, nullptr, &answer),
            0);
  ASSERT_EQ(answer, OSBD_EYE_OPEN);
  grp = *static_cast<const MRECT*>(OSSBD_qovGetSeqElem(out, 0, nullptr));
  // A square with the group's width as its side, centred on the group's height.
  const int S = grp.right, p0 = grp.left, q0 = grp.top + grp.bottom / 2 - grp.right / 2;
  // Crop positions go back to the picture by the region's size over 60. For a region at 36 and 69
  // wide, p0 = 6 gives 36 + 6 = 42, and the mirrored right edge is 20 + 179 - 42 = 157.
  const MRECT want{g.left + g.right * p0 / 60, g.top + g.bottom * q0 / 60,
                   face.left + face.right - (g.left + g.right * p0 / 60), g.top + g.bottom * (q0 + S) / 60};
  EXPECT_EQ(d.res.pRect[0].left, want.left);
  EXPECT_EQ(d.res.pRect[0].top, want.top);
  EXPECT_EQ(d.res.pRect[0].right, want.right);
  EXPECT_EQ(d.res.pRect[0].bottom, want.bottom);
}

TEST_F(BlinkEngine, FirstEyeClosedAndNoSecondEyeGivesClosed) {
  BlinkTables t(kOpenNone, kClosedAll);
  Init(t);
  for (MInt32 code : {1, 2, 3, 4, 5, 8}) {
    SCOPED_TRACE(code);
    const MRECT face{40, 30, 199, 189};
    Faces d(240, 220, {face}, {code});
    ASSERT_EQ(OSBD_BlinkDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
    // 0 stands for closed and counts as a found face, unlike -1, which means not judged.
    EXPECT_EQ(d.res.pResult[0], 0);
    EXPECT_EQ(d.res.nFound, 1);
    const MRECT& r = d.res.pRect[0];
    // Mirrored about the face's centre line on the axis across the eyes.
    if (code == 2 || code == 3) {
      // For codes 2 and 3 the eyes lie above one another, so top and bottom add up to the face's
      // 30 + 189 = 219; the other codes listed mirror left and right.
      EXPECT_EQ(r.top + r.bottom, face.top + face.bottom);
    } else {
      EXPECT_EQ(r.left + r.right, face.left + face.right);
    }
  }
}

TEST_F(BlinkEngine, FacesLeftAloneOrTooSmall) {
  BlinkTables t(kOpenAll, kClosedAll);
  Init(t);
  // The first face has a code that is left alone, and the second is 2 pixels wide, so its region
  // is 59 * 2 / 128 = 0. The third must still be judged after both.
  Faces d(240, 200, {{20, 20, 179, 179}, {10, 10, 12, 12}, {30, 30, 150, 150}}, {13, 1, 1});
  ASSERT_EQ(OSBD_BlinkDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(d.res.pResult[0], -1);
  // The OR of the four fields is 0 only when all of them are 0.
  EXPECT_EQ(d.res.pRect[0].left | d.res.pRect[0].right | d.res.pRect[0].top | d.res.pRect[0].bottom, 0);
  EXPECT_EQ(d.res.pResult[1], -1);  // region size 0
  EXPECT_EQ(d.res.pResult[2], 1);
  EXPECT_EQ(d.res.nFound, 1);
}

TEST_F(BlinkEngine, EyeRegionsOutsideThePictureAreKeptInside) {
  BlinkTables t(kOpenAll, kClosedAll);
  Init(t);
  // A tall narrow face at the right edge: its square eye regions reach far
  // past the last column (and, for code 4, past the last row).
  for (MInt32 code = 1; code <= 4; ++code) {
    SCOPED_TRACE(code);
    // With code 1 the first face gets a region 69 wide that starts at column 186 and would end at
    // 255 in a picture of 200 columns.
    Faces d(200, 160, {{185, 0, 199, 159}, {0, 100, 159, 159}}, {code, code});
    EXPECT_EQ(OSBD_BlinkDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  }
}

TEST_F(BlinkEngine, ObliqueFaceOfAnUnreadFormatIsNotJudged) {
  BlinkTables t(kOpenAll, kClosedAll);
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
  std::vector<MRECT> r = {{20, 20, 149, 149}, {20, 20, 149, 149}};
  // Both faces share one rectangle and differ in the code alone, so the different results come
  // from the path each code takes for this format.
  std::vector<MInt32> c = {7, 1};
  OSSBD_FACEINPUT in{r.data(), c.data(), 2};
  OSSBD_DETECTRESULT res{};
  ASSERT_EQ(OSBD_BlinkDetect(e_, &img, &in, &res, nullptr, nullptr), 0);
  EXPECT_EQ(res.pResult[0], -1);
  EXPECT_EQ(res.pResult[1], 1);
  EXPECT_EQ(res.nFound, 1);
}

TEST_F(BlinkEngine, FailedAllocationsOfTheScansReturnNoMemory) {
  BlinkTables t(kOpenNone, kClosedAll);
  Init(t);
  Faces d(240, 200, {{20, 20, 179, 179}, {30, 30, 150, 150}}, {1, 6});
  int failures = 0;
  for (MInt32 n = 0;; ++n) {
    ASSERT_LT(n, 500);
    MMemSetFailAfter(n, 0);
    const MRESULT rc = OSBD_BlinkDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr);
    const MUInt32 made = MMemGetAllocCount();
    MMemSetFailAfter(-1, 0);
    // A return of 0 is not enough to stop: an allocation may have failed without ending the call.
    // The loop ends once the call asked for no more than n allocations and thus met no failure.
    if (rc == 0 && made <= static_cast<MUInt32>(n)) break;
    if (rc != 0) {
      EXPECT_EQ(rc, 4);
      ++failures;
    }
  }
  // Guards against a loop that ends at once because nothing was allocated.
  EXPECT_GT(failures, 0);
  // The engine must still give correct answers after all the broken-off calls.
  ASSERT_EQ(OSBD_BlinkDetect(e_, &d.pic.img, &d.in, &d.res, nullptr, nullptr), 0);
  EXPECT_EQ(d.res.pResult[0], 0);
  EXPECT_EQ(d.res.pResult[1], 0);
}

struct Stopper {
  // A stopAt of 0 matches no call, since calls is at least 1 when compared, and the object then
  // just counts polls. Otherwise it asks for a stop exactly once.
  int calls = 0, stopAt = 0;
  static MInt32 Fn(MInt32, void* u) {
    auto* s = static_cast<Stopper*>(u);
    return ++s->calls == s->stopAt ? 1 : 0;
  }
};

TEST_F(BlinkEngine, StopInsideTheLastFacesScanReturnsSix) {
  BlinkTables t(kOpenNone, kClosedNone);  // nothing found: every poll is reached
  Init(t);
  Faces d(240, 200, {{20, 20, 179, 179}}, {1});
  Stopper all;
  // The first run counts the polls; with the same input the later runs meet the same sequence, so
  // each poll can be the stopping one in turn.
  ASSERT_EQ(OSBD_BlinkDetect(e_, &d.pic.img, &d.in, &d.res, Stopper::Fn, &all), 0);
  ASSERT_GT(all.calls, 4);
  for (int at = 1; at <= all.calls; ++at) {
    SCOPED_TRACE(at);
    Stopper s;
    s.stopAt = at;
    EXPECT_EQ(OSBD_BlinkDetect(e_, &d.pic.img, &d.in, &d.res, Stopper::Fn, &s), 6);
    EXPECT_EQ(d.res.pResult[0], -1);
  }
}

TEST_F(BlinkEngine, StopInsideAScanGivesTheFaceUpAndTheNextPollDecides) {
  BlinkTables t(kOpenNone, kClosedNone);
  Init(t);
  Faces one(240, 200, {{20, 20, 179, 179}}, {1});
  Stopper all;
  ASSERT_EQ(OSBD_BlinkDetect(e_, &one.pic.img, &one.in, &one.res, Stopper::Fn, &all), 0);
  // Two faces; a single stop inside the first face's scan (its poll 2 comes
  // after the crop's poll 1): that face is given up, the second is judged.
  BlinkTables o(kOpenAll, kClosedAll);
  OSBD_ENGINE* keep = e_;
  e_ = nullptr;
  Init(o);
  Faces two(240, 200, {{20, 20, 179, 179}, {30, 30, 150, 150}}, {1, 1});
  Stopper s;
  // The callback answers 0 again from poll 3 on, so the stop costs the first face alone and the
  // call itself returns 0.
  s.stopAt = 2;
  EXPECT_EQ(OSBD_BlinkDetect(e_, &two.pic.img, &two.in, &two.res, Stopper::Fn, &s), 0);
  EXPECT_EQ(two.res.pResult[0], -1);
  EXPECT_EQ(two.res.pResult[1], 1);
  EXPECT_EQ(two.res.nFound, 1);
  EXPECT_EQ(OSBD_UninitBlinkEngine(keep), 0);
}

}  // namespace
