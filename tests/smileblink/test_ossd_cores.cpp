// Smile detector cores run directly on a mouth crop, beside a scan rebuilt
// here: scales from the coarsest, the zoom, rows and columns, the skip after
// an early rejection, the hit rectangles, and the grouping at the end.
#include <gtest/gtest.h>

#include <vector>

#include "ossbd_crop.h"
#include "ossbd_grouping.h"
#include "test_ossd_tables.h"

using namespace ossbd;
using namespace ssbd_test;

namespace {

// Runs the detector cores on crops whose hits are known beforehand, without the engine's detect
// calls around them. ReferenceHits lists the windows that a cascade accepting everything textured
// must report, and Spot builds crops where few windows qualify, so the expected group comes from
// the same grouping routine the cores link with. The fixture owns an engine and lends its crop,
// zoom buffer, cascades and storage to each core. The preview tests also set the config and
// tracking record by hand, with slot 49 standing for the current face.
struct Hit {
  MInt32 x, y, w, h;
};

// The hits of a cascade that accepts exactly the windows with variance.
std::vector<Hit> ReferenceHits(const std::vector<uint8_t>& crop) {
  std::vector<Hit> hits;
  for (int k = 4; k >= 0; --k) {
    // Both tables hold fixed point values with 24 fraction bits, so adding 1 << 23 before the
    // shift rounds to nearest. g shrinks the 48 by 38 crop to the size scanned; f takes window
    // positions and sizes back to crop pixels.
    const int64_t g = negfactorTable115[k], f = factorTable115[k];
    const int wk = (int)((48 * g + (1 << 23)) >> 24), hk = (int)((38 * g + (1 << 23)) >> 24);
    std::vector<uint8_t> z(crop);
    int step = 48;
    // Scale 0 reads the crop itself with rows of 48 bytes; the other scales read the zoomed copy,
    // packed at wk bytes a row.
    if (k) {
      z.assign(static_cast<size_t>(wk) * hk, 0);
      OSSBD_Zoom_bilinear(z.data(), 48, (int)(scale115[k] * 1024 + 0.5), wk, crop.data(), wk, hk, 48, 38);
      step = wk;
    }
    const Reference ref{&z, step, false};
    for (int y = 0; y < hk - 15; ++y) {
      // Fresh for each row, so a rejection in the last column does not swallow the first column of
      // the next row.
      bool skip = false;
      for (int x = 0; x < wk - 22; ++x) {
        // The column after a rejection is passed over untested. With column 0 flat and 1 and 2
        // textured, 0 is rejected, 1 is lost and 2 is the first hit. An accepted window skips
        // nothing.
        if (skip) {
          skip = false;
          continue;
        }
        if (!InvRef(ref, x, y, 20, 14)) {
          skip = true;  // a flat window is an early rejection
          continue;
        }
        // Positions get half a step added as well as the rounding, sizes only the rounding: with a
        // factor of exactly 1 << 24, column 5 becomes 6 while the width stays 20.
        hits.push_back(Hit{(MInt32)((f * x + f / 2 + (1 << 23)) >> 24), (MInt32)((f * y + f / 2 + (1 << 23)) >> 24),
                           (MInt32)((20 * f + (1 << 23)) >> 24), (MInt32)((14 * f + (1 << 23)) >> 24)});
      }
    }
  }
  return hits;
}

// The tables are a member so that they outlive the engine built from them, and the engine is
// released before the base class takes down the manager that holds its memory.
class SmileCores : public ManagedMemory {
 protected:
  void SetUp() override {
    ManagedMemory::SetUp();
    OSSD_INITPARAM p = {12, 1, 0};
    ASSERT_EQ(OSSD_InitSmileEngineWithTables(mem_, &e_, &p, &tables_.set), 0);
  }
  void TearDown() override {
    EXPECT_EQ(OSSD_UninitSmileEngine(e_), 0);
    ManagedMemory::TearDown();
  }
  void Fill(const std::vector<uint8_t>& crop) {
    // Rows are placed by widthStep because the image's rows need not be packed at 48 bytes.
    for (int y = 0; y < 38; ++y)
      for (int x = 0; x < 48; ++x) e_->pCrop->imageData[y * e_->pCrop->widthStep + x] = crop[y * 48 + x];
  }
  SmileTables tables_{true, true, true, 40000000};
  OSSD_ENGINE* e_ = nullptr;
};

// A flat crop with a small textured spot at (sx, sy): only the windows
// whose inside reaches the spot have variance.
std::vector<uint8_t> Spot(int sx, int sy) {
  std::vector<uint8_t> c(48 * 38, 128);
  // Seeding from the position gives a spot the same pixels on every run.
  Rng rng(static_cast<uint32_t>(sx * 100 + sy));
  for (int y = sy; y < sy + 2 && y < 38; ++y)
    for (int x = sx; x < sx + 2 && x < 48; ++x) c[y * 48 + x] = static_cast<uint8_t>(rng.Next() >> 24);
  return c;
}

TEST_F(SmileCores, FewHitsAreGroupedAtTheEndWithTheSmallerMinimum) {
  int tried = 0;
  for (int sy = 20; sy < 37; ++sy)
    for (int sx = 30; sx < 47; ++sx) {
      const std::vector<uint8_t> crop = Spot(sx, sy);
      const std::vector<Hit> want = ReferenceHits(crop);
      // Fewer than 3 hits cannot reach the minimum, and a fifth hit could complete a group during
      // the scan, before the final grouping is reached.
      if (want.size() < 3 || want.size() > 4) continue;
      SCOPED_TRACE(testing::Message() << "spot " << sx << "," << sy << ", " << want.size() << " hits");
      ++tried;
      // The expected group: the hits grouped with minimum 3.
      qovMemStorage* st = OSSBD_qovCreateMemStorage(0, mem_);
      // Elements of 16 bytes match Hit, four 32-bit integers, so results can be read back through
      // that type.
      qovSeq* hs = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 16, st, mem_);
      qovSeq* gs = OSSBD_qovCreateSeq(0, sizeof(qovSeq), 16, st, mem_);
      for (const Hit& h : want) OSSBD_qovSeqPush(hs, &h, mem_);
      ASSERT_EQ(OSSBD_PatternRec_Mini(hs, gs, 3, mem_), 0);
      Fill(crop);
      OSSBD_qovClearMemStorage(e_->pStorage, mem_);
      qovSeq* out = nullptr;
      MInt32 verdict = 0;
      ASSERT_EQ(OSSBD_ovSmileDetect_State_StaticImg_SaveMem(&out, e_->pCrop, e_->pZoom, e_->pSmileCascade,
                                                            e_->pKidCascade, e_->pStateCascade, &verdict, e_->pStorage,
                                                            mem_, e_->pConfig, nullptr, nullptr),
                0);
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(out->nTotal, gs->nTotal);
      // Three or four hits may still lie too far apart to form a group; the verdict then keeps its
      // 0.
      if (gs->nTotal) {
        EXPECT_EQ(verdict, 30);
        const Hit* a = static_cast<const Hit*>(OSSBD_qovGetSeqElem(out, 0, nullptr));
        const Hit* b = static_cast<const Hit*>(OSSBD_qovGetSeqElem(gs, 0, nullptr));
        EXPECT_EQ(a->x, b->x);
        EXPECT_EQ(a->y, b->y);
        EXPECT_EQ(a->w, b->w);
        EXPECT_EQ(a->h, b->h);
      } else {
        EXPECT_EQ(verdict, 0);
      }
      OSSBD_qovReleaseMemStorage(&st, mem_);
    }
  EXPECT_GT(tried, 0) << "no spot gives 3 or 4 hits";
}

TEST_F(SmileCores, FlatCropGivesNoGroupAndNoVerdict) {
  Fill(std::vector<uint8_t>(48 * 38, 77));
  qovSeq* out = nullptr;
  // A marker no verdict uses: it must survive, since the core leaves the verdict alone when
  // nothing groups.
  MInt32 verdict = -5;
  ASSERT_EQ(OSSBD_ovYawSmileDetect_StaticImg_SaveMem(&out, e_->pCrop, e_->pZoom, e_->pYawCascade, e_->pStateCascade,
                                                     &verdict, e_->pStorage, mem_, e_->pConfig, nullptr, nullptr),
            0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->nTotal, 0);
  EXPECT_EQ(verdict, -5);
  EXPECT_EQ(OSSBD_ovYawSmileDetect_StaticImg_SaveMem(nullptr, e_->pCrop, e_->pZoom, e_->pYawCascade, e_->pStateCascade,
                                                     &verdict, e_->pStorage, mem_, e_->pConfig, nullptr, nullptr),
            2);
}

TEST_F(SmileCores, PreviewFaceThatLosesItsGroupStepsBackAndForgets) {
  OSSD_CONFIG& c = *e_->pConfig;
  OSSD_TRACKINGREC& t = *e_->pTracking;
  Fill(std::vector<uint8_t>(48 * 38, 77));  // nothing found in this call
  c.nKind = 0;
  c.nRound = 0;
  // One bit per scale: 4 + 8 + 16 selects scales 2, 3 and 4.
  c.nScaleMask = 28;
  t.pGroupCount[49] = 1;
  t.pHitCount[49] = 2;
  // Each slot owns 64 integers, room for 16 hits of four values.
  t.pState[49 * 64] = 5;
  qovSeq* out = nullptr;
  MInt32 verdict = 0;
  ASSERT_EQ(OSSBD_ovSmileDetect_State_PreviewImg_SaveMem(&out, e_->pCrop, e_->pZoom, e_->pSmileCascade,
                                                         e_->pStateCascade, &verdict, e_->pStorage, mem_, &c, &t,
                                                         nullptr, nullptr),
            0);
  // Kind 3, round 2 is the last place in the cycle, just before kind 0, round 0, so one step
  // forward returns to where the face was.
  EXPECT_EQ(c.nKind, 3);
  EXPECT_EQ(c.nRound, 2);
  EXPECT_EQ(t.pHitCount[49], 0);
  EXPECT_EQ(t.pState[49 * 64], 0);
  EXPECT_EQ(t.pGroupCount[49], 0);
}

TEST_F(SmileCores, PreviewKeepsAtMostSixteenHitsAndDropsThemAfterTheLastRound) {
  OSSD_CONFIG& c = *e_->pConfig;
  OSSD_TRACKINGREC& t = *e_->pTracking;
  // Textured everywhere, but a minimum no call can reach: hits, no group.
  Rng rng(3);
  std::vector<uint8_t> crop(48 * 38);
  for (auto& v : crop) v = static_cast<uint8_t>(rng.Next() >> 24);
  Fill(crop);
  c.nSmileMinGroup = 1000;
  c.nKind = 0;
  c.nScaleMask = 28;
  t.pGroupCount[49] = 0;
  t.pHitCount[49] = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    c.nRound = round;
    qovSeq* out = nullptr;
    MInt32 verdict = 0;
    ASSERT_EQ(OSSBD_ovSmileDetect_State_PreviewImg_SaveMem(&out, e_->pCrop, e_->pZoom, e_->pSmileCascade,
                                                           e_->pStateCascade, &verdict, e_->pStorage, mem_, &c, &t,
                                                           nullptr, nullptr),
              0);
    // Hits accumulate while rounds remain and are cleared after round 2.
    EXPECT_EQ(t.pHitCount[49], round < 2 ? 16 : 0);
    if (round < 2) {
      const MInt32* r = t.pState + 49 * 64;
      EXPECT_EQ(r[2] - r[0] + 1, 26);  // inclusive; the last hits are those of scale 2
    }
    OSSBD_qovClearMemStorage(e_->pStorage, mem_);
  }
}

}  // namespace
