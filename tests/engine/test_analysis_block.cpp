// The analysis block: layout, scaling, best-frame order and every refusal.
#include <gtest/gtest.h>

#include "engine/analysis_block.h"
#include "engine_fixture.h"
#include "merror.h"

namespace {

using Face = BlockBuilder::Face;

// Puts the arguments in a handier order and fixes the first one at 0, so the tests vary only the
// block, the count and the frame size.
MRESULT Get(EngineBox& box, const std::vector<int32_t>& w, OKELVORY_FACEINFO* info, int32_t* best, int cnt,
            int width, int height) {
  return OKELVORY_GetData(0, w.data(), info, box.e, best, cnt, width, height);
}

TEST(AnalysisBlock, LayoutScalingAndBestOrder) {
  EngineBox box;
  ASSERT_EQ(box.rc, MOK);
  BlockBuilder b;
  b.n = 3;
  b.frameRecord = {0, 1, 2};
  // The order here is deliberately not that of the records, and frame 1 is left out, so a parser
  // that simply walked the records would fail.
  b.best = {2, 0};
  b.records = {{{3, 10, 100, 200, 1, 30, 1, 0, 77, 4}},
               {},
               {{0, 0, 640, 480, 5, 0, 0, 0, 0, 0}, {320, 240, 330, 250, 2, 80, 1, 0, 5, 6}}};
  b.flags[0] = 1;
  b.flags[1] = 1;
  // Three frames with 25 grid words each, twice over, put the first record at word 250.
  EXPECT_EQ(b.F(), 100 + 2 * 3 * 25);
  auto w = b.Build();
  OKELVORY_FACEINFO info;
  int32_t best[2];
  // The block's coordinates span 640 by 480, so x is scaled by 1000 / 640 and y by exactly 2.
  ASSERT_EQ(Get(box, w, &info, best, 2, 1000, 960), MOK);
  EXPECT_EQ(best[0], 2);
  EXPECT_EQ(best[1], 0);
  // The number of lists follows the two best frames asked for, not the three records in the block.
  EXPECT_EQ(info.nImgNum, 2);
  EXPECT_EQ(info.bSmileDetect, 1);
  EXPECT_EQ(info.bBlinkDetect, 1);
  // List 0 comes from frame 2's record, list 1 from frame 0's.
  ASSERT_EQ(info.pImageFaceInfo[0].nFaceNum, 2);
  ASSERT_EQ(info.pImageFaceInfo[1].nFaceNum, 1);
  const OKELVORY_FACEREC& a = info.pImageFaceInfo[0].pFaceInfo[1];
  EXPECT_EQ(a.rcFace.left, 500);
  EXPECT_EQ(a.rcFace.top, 480);
  EXPECT_EQ(a.rcFace.right, 515);   // 1000 * 330 / 640 = 515.6, truncated
  EXPECT_EQ(a.rcFace.bottom, 500);
  EXPECT_EQ(a.lOrient, 2);
  EXPECT_EQ(a.lSmile, 80);
  EXPECT_EQ(a.lNeighbors, 6);
  const OKELVORY_FACEREC& c = info.pImageFaceInfo[1].pFaceInfo[0];
  // 1000 * 3 / 640 = 4.69, truncated to 4 rather than rounded to 5.
  EXPECT_EQ(c.rcFace.left, 4);  // 3 in a space of 640 scaled to 1000
  EXPECT_EQ(c.lScore, 77);
  EXPECT_EQ(OKELVORY_FreeFaceInfo(box.e, &info), MOK);
  EXPECT_EQ(info.pImageFaceInfo, nullptr);
}

TEST(AnalysisBlock, CountCapEmptyRecordAndClipping) {
  EngineBox box;
  BlockBuilder b;
  std::vector<Face> many(10, Face{10, 10, 50, 50});
  b.records = {many, {{-100, -50, 700, 900}, {700, 10, 800, 20}}};
  // The first record claims 25 faces but has room for ten, so the count has to be capped before
  // faces are read; past the tenth slot lie the record's own count and flag words.
  b.countOverride = {25, 2};
  auto w = b.Build();
  OKELVORY_FACEINFO info;
  int32_t best[2];
  // Frame size and coordinate space are equal here, so scaling changes nothing and the edges
  // checked below come from clipping alone.
  ASSERT_EQ(Get(box, w, &info, best, 2, 640, 480), MOK);
  EXPECT_EQ(info.pImageFaceInfo[0].nFaceNum, 10);
  // The first face is clipped into the frame; the second lies wholly
  // outside and is no face.
  ASSERT_EQ(info.pImageFaceInfo[1].nFaceNum, 1);
  const MRECT& r = info.pImageFaceInfo[1].pFaceInfo[0].rcFace;
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);

  // Zero and negative counts both mean no faces; neither is a reason to refuse the block.
  b.countOverride = {0, -5};
  w = b.Build();
  ASSERT_EQ(Get(box, w, &info, best, 2, 640, 480), MOK);
  EXPECT_EQ(info.pImageFaceInfo[0].nFaceNum, 0);
  EXPECT_EQ(info.pImageFaceInfo[0].pFaceInfo, nullptr);
  EXPECT_EQ(info.pImageFaceInfo[1].nFaceNum, 0);
}

// One way to spoil a valid block: edit changes words after Build(), and cnt is the number of best
// frames asked for. The builder is passed along so that an edit can find the words whose place
// depends on n.
struct Refusal {
  const char* name;
  void (*edit)(BlockBuilder&, std::vector<int32_t>&);
  int cnt;
};

// With the builder's defaults, the size offset is 1632 and the block is 1640 bytes long. Adding 1
// breaks the word alignment, and adding 8 points just past the last word. The record indices 2 and
// -1 lie on either side of the valid 0 and 1.
const Refusal kRefusals[] = {
    {"magic0", [](BlockBuilder&, std::vector<int32_t>& w) { w[0] = 11; }, 2},
    {"magic1", [](BlockBuilder&, std::vector<int32_t>& w) { w[1] = 401; }, 2},
    {"n_zero", [](BlockBuilder&, std::vector<int32_t>& w) { w[93] = 0; }, 1},
    {"n_negative", [](BlockBuilder&, std::vector<int32_t>& w) { w[93] = -3; }, 1},
    {"shift_31", [](BlockBuilder&, std::vector<int32_t>& w) { w[98] = 31; }, 2},
    {"x_negative", [](BlockBuilder&, std::vector<int32_t>& w) { w[94] = -1; }, 2},
    {"y_huge", [](BlockBuilder&, std::vector<int32_t>& w) { w[95] = 0x7FFFFFFF; }, 2},
    {"record_out_of_range", [](BlockBuilder&, std::vector<int32_t>& w) { w[4] = 2; }, 2},
    {"record_negative", [](BlockBuilder&, std::vector<int32_t>& w) { w[5] = -1; }, 2},
    {"best_above_40", [](BlockBuilder&, std::vector<int32_t>& w) { w[45] = 41; }, 2},
    {"best_negative", [](BlockBuilder&, std::vector<int32_t>& w) { w[46] = -1; }, 2},
    {"cnt_zero", [](BlockBuilder&, std::vector<int32_t>&) {}, 0},
    {"cnt_above_n", [](BlockBuilder&, std::vector<int32_t>&) {}, 3},
    {"size_offset_negative", [](BlockBuilder& b, std::vector<int32_t>& w) { w[b.F() + 103 * b.n + 1] = -4; }, 2},
    {"size_offset_unaligned", [](BlockBuilder& b, std::vector<int32_t>& w) { w[b.F() + 103 * b.n + 1] += 1; }, 2},
    {"size_offset_past_extent", [](BlockBuilder& b, std::vector<int32_t>& w) { w[b.F() + 103 * b.n + 1] += 8; }, 2},
    {"coord_width_zero", [](BlockBuilder& b, std::vector<int32_t>& w) { w[b.F() + 103 * b.n + 2] = 0; }, 2},
    {"coord_height_negative", [](BlockBuilder& b, std::vector<int32_t>& w) { w[b.F() + 103 * b.n + 3] = -480; }, 2},
};

class AnalysisRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(AnalysisRefusal, GivesTwoAndKeepsNothing) {
  EngineBox box;
  BlockBuilder b;
  b.records = {{{1, 1, 20, 20}}, {{5, 5, 30, 30}}};
  auto w = b.Build();
  GetParam().edit(b, w);
  // Taken after the engine is up, so the comparison at the end covers only what the refused call
  // allocated.
  MUInt32 before = MMemMgrGetUsed(box.e->hMemMgr);
  OKELVORY_FACEINFO info;
  // Larger than any cnt in the table, including the 3 that exceeds n.
  int32_t best[4];
  EXPECT_EQ(Get(box, w, &info, best, GetParam().cnt, 640, 480), MERR_INVALID_PARAM);
  // info is not initialised above, so a null here must have been written by the refused call
  // itself.
  EXPECT_EQ(info.pImageFaceInfo, nullptr);
  EXPECT_EQ(MMemMgrGetUsed(box.e->hMemMgr), before);
}

// Each name becomes part of a test's name, so a new entry needs one of its own.
INSTANTIATE_TEST_SUITE_P(Cases, AnalysisRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AnalysisBlock, ArgumentChecksAndBoundedParser) {
  EngineBox box;
  BlockBuilder b;
  auto w = b.Build();
  OKELVORY_FACEINFO info;
  int32_t best[2];
  // Each call spoils a single argument and keeps the others valid, so a refusal can be traced to
  // that argument.
  EXPECT_EQ(OKELVORY_GetData(0, nullptr, &info, box.e, best, 2, 640, 480), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetData(0, w.data(), nullptr, box.e, best, 2, 640, 480), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetData(0, w.data(), &info, nullptr, best, 2, 640, 480), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetData(0, w.data(), &info, box.e, nullptr, 2, 640, 480), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetData(0, w.data(), &info, box.e, best, 2, 0, 480), MERR_INVALID_PARAM);
  // The bounded parser refuses a block shorter than its header declares.
  size_t extent = kv::AnalysisBlockExtent(w.data());
  // 200 + 103 * 2 + 4 = 410 words, or 1640 bytes, the same length that Build() allocates.
  EXPECT_EQ(extent, (size_t)(b.F() + 103 * b.n + 4) * 4);
  // One byte short is refused and the exact extent is accepted, which pins the bound from both
  // sides.
  EXPECT_EQ(kv::GetDataBounded(w.data(), extent - 1, &info, box.e, best, 2, 640, 480), MERR_INVALID_PARAM);
  EXPECT_EQ(kv::GetDataBounded(w.data(), extent, &info, box.e, best, 2, 640, 480), MOK);
}

TEST(AnalysisBlock, OutOfMemoryLeavesNothing) {
  EngineBox box;
  BlockBuilder b;
  b.records = {{{1, 1, 20, 20}}, {{5, 5, 30, 30}}};
  auto w = b.Build();
  MUInt32 before = MMemMgrGetUsed(box.e->hMemMgr);
  // Lets zero, one and then two allocations through before the forced failure.
  for (int n = 0; n < 3; ++n) {
    OKELVORY_FACEINFO info;
    int32_t best[2];
    MMemSetFailAfter(n, 0);
    MRESULT rc = Get(box, w, &info, best, 2, 640, 480);
    MMemSetFailAfter(-1, 0);
    // If the parse needs no more allocations than were let through, it succeeds, and its lists
    // must be freed for the usage check below to hold in both cases.
    if (rc == MOK) {
      OKELVORY_FreeFaceInfo(box.e, &info);
    } else {
      EXPECT_EQ(rc, MERR_NO_MEMORY);
    }
    EXPECT_EQ(MMemMgrGetUsed(box.e->hMemMgr), before) << n;
  }
}

}  // namespace
