// Grouping of detections and the overlap test of the smile and blink
// library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ossbd_containers.h"
#include "ossbd_grouping.h"
#include "test_support.h"

using namespace ossbd;
using ssbd_test::ManagedMemory;

namespace {

// Input for both kinds of sequence: Detections() stores conf, Hits() drops it. A list of four
// numbers leaves conf at 0.
struct Det {
  int x, y, w, h;
  int64_t conf = 0;
};

class SsbdGrouping : public ManagedMemory {
 protected:
  // The base class goes first because the storage is taken from mem_; TearDown runs the other way
  // round, so the storage goes back before its memory manager is closed.
  void SetUp() override {
    ManagedMemory::SetUp();
    storage_ = OSSBD_qovCreateMemStorage(0, mem_);
    ASSERT_NE(storage_, nullptr);
  }
  void TearDown() override {
    OSSBD_qovReleaseMemStorage(&storage_, mem_);
    ManagedMemory::TearDown();
  }
  // The sequence lives in storage_ and goes away with it, which is why no test releases one by
  // itself.
  qovSeq* Seq(int elemSize) { return OSSBD_qovCreateSeq(0, sizeof(qovSeq), elemSize, storage_, mem_); }

  qovSeq* Detections(const std::vector<Det>& dets) {
    qovSeq* s = Seq(OSSBD_DETECTION_BYTES);
    for (const Det& d : dets) {
      MInt32 e[8] = {0, d.x, d.y, d.w, d.h, 0, 0, 0};
      // Splitting the unsigned form keeps negative values intact over the two words: -5 becomes
      // 0xFFFFFFFB in word 6 and 0xFFFFFFFF in word 7.
      const uint64_t c = static_cast<uint64_t>(d.conf);
      e[6] = static_cast<MInt32>(static_cast<uint32_t>(c));
      e[7] = static_cast<MInt32>(static_cast<uint32_t>(c >> 32));
      OSSBD_qovSeqPush(s, e, mem_);
    }
    return s;
  }
  qovSeq* Hits(const std::vector<Det>& dets) {
    qovSeq* s = Seq(OSSBD_HIT_BYTES);
    for (const Det& d : dets) {
      const MInt32 e[4] = {d.x, d.y, d.w, d.h};
      OSSBD_qovSeqPush(s, e, mem_);
    }
    return s;
  }
  // The first four words of element i, or an empty vector when there is no such element, so that
  // comparing against an expected rectangle fails instead of reading through null.
  static std::vector<MInt32> Rect(qovSeq* out, int i = 0) {
    const MInt32* e = static_cast<const MInt32*>(OSSBD_qovGetSeqElem(out, i, nullptr));
    return e ? std::vector<MInt32>(e, e + 4) : std::vector<MInt32>();
  }
  qovMemStorage* storage_ = nullptr;
};

/* ---- Similarity -------------------------------------------------------- */

struct SimilarCase {
  const char* name;
  int ax, ay, aw, bx, by, bw;
  MInt32 similar;
};
class SsbdSimilarity : public ::testing::TestWithParam<SimilarCase> {};
TEST_P(SsbdSimilarity, DetectionsAndHits) {
  const SimilarCase c = GetParam();
  // The heights 99 and 1 are far apart on purpose: the expected answers hold only if height plays
  // no part in the comparison.
  const MInt32 a[8] = {0, c.ax, c.ay, c.aw, 99, 0, 0, 0}, b[8] = {0, c.bx, c.by, c.bw, 1, 0, 0, 0};
  EXPECT_EQ(OSSBD_is_equal(a, b, nullptr), c.similar) << c.name;
  // Skipping word 0 lines the same numbers up with the four-word layout of a hit.
  EXPECT_EQ(OSSBD_is_equal_mini(a + 1, b + 1, nullptr), c.similar) << c.name;
}
// The answers fit a position tolerance of a fifth of a's width, rounded down: 20 allows 4 and 12
// allows 2. Widths may differ by up to a fifth of the narrower one: 24 against 20 passes and 25
// does not, 17 passes and 16, which reaches only 19.2, does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SsbdSimilarity,
    ::testing::Values(SimilarCase{"delta 4 reached", 50, 50, 20, 54, 50, 20, 1},
                      SimilarCase{"delta 4 passed", 50, 50, 20, 55, 50, 20, 0},
                      SimilarCase{"below by delta", 50, 50, 20, 46, 46, 20, 1},
                      SimilarCase{"below past delta", 50, 50, 20, 50, 45, 20, 0},
                      SimilarCase{"width 24 of 20", 50, 50, 20, 50, 50, 24, 1},
                      SimilarCase{"width 25 of 20", 50, 50, 20, 50, 50, 25, 0},
                      SimilarCase{"b narrower", 50, 50, 20, 50, 50, 17, 1},
                      SimilarCase{"b too narrow", 50, 50, 20, 50, 50, 16, 0},
                      SimilarCase{"width 12 delta 2", 10, 10, 12, 12, 10, 12, 1},
                      SimilarCase{"width 12 delta passed", 10, 10, 12, 13, 10, 12, 0}));

TEST(SsbdSimilarityOrder, PositionToleranceComesFromA) {
  const MInt32 a[4] = {0, 0, 30, 0}, b[4] = {6, 0, 26, 0};  // delta 6 from a, 5 from b
  EXPECT_EQ(OSSBD_is_equal_mini(a, b, nullptr), 1);
  // With the arguments swapped the tolerance comes from width 26 and is 5, less than the distance
  // of 6. The test is not symmetric, so the order of its arguments matters.
  EXPECT_EQ(OSSBD_is_equal_mini(b, a, nullptr), 0);
  EXPECT_EQ(OSSBD_is_equal(nullptr, a, nullptr), 0);
}

/* ---- PatternRec -------------------------------------------------------- */

TEST_F(SsbdGrouping, MinimumNeighbours) {
  for (int minimum : {3, 4}) {
    // The sequences are made anew for each minimum, because summaries left in scratch would take
    // part in the next call.
    qovSeq* d = Detections({{10, 10, 20, 20, 5}, {11, 10, 20, 20, 9}, {12, 11, 21, 20, 7}});
    qovSeq* scratch = Seq(OSSBD_GROUP_SUMMARY_BYTES);
    qovSeq* out = Seq(20);
    EXPECT_EQ(OSSBD_PatternRec(d, scratch, out, minimum, mem_), 0);
    if (minimum == 3) {
      ASSERT_EQ(scratch->nTotal, 1);
      ASSERT_EQ(out->nTotal, 1);
      // Means rounded half up: (2 x 33 + 3) / 6 = 11, (2 x 31 + 3) / 6 = 10.
      EXPECT_EQ(Rect(out), (std::vector<MInt32>{11, 10, 20, 20}));
      // A summary keeps the number of members in word 4 and the best confidence in words 6 and 7,
      // low word first.
      const MInt32* s = static_cast<const MInt32*>(OSSBD_qovGetSeqElem(scratch, 0, nullptr));
      EXPECT_EQ(s[4], 3);
      EXPECT_EQ(s[6], 9);  // best confidence
      EXPECT_EQ(s[7], 0);
    } else {
      EXPECT_EQ(scratch->nTotal, 0);
      EXPECT_EQ(out->nTotal, 0);
    }
  }
}

TEST_F(SsbdGrouping, RoundedMeanHalfUp) {
  qovSeq* h = Hits({{10, 0, 20, 20}, {11, 0, 20, 20}});
  qovSeq* out = Seq(16);
  // The x values 10 and 11 give (2 x 21 + 2) / 4 = 11, where plain division would give 10.
  EXPECT_EQ(OSSBD_PatternRec_Mini(h, out, 2, mem_), 0);
  EXPECT_EQ(Rect(out), (std::vector<MInt32>{11, 0, 20, 20}));
}

struct TieCase {
  const char* name;
  int64_t confA, confB;
  int sizeA, sizeB;
  int winner;  // 0 first group, 1 second, -1 none
};
class SsbdGroupTies : public SsbdGrouping, public ::testing::WithParamInterface<TieCase> {};
TEST_P(SsbdGroupTies, LargestThenMostConfident) {
  const TieCase c = GetParam();
  std::vector<Det> dets;
  // One member carries the group's confidence and the rest have -5, first in group A and last in
  // group B, so the best value must be found wherever it stands. The groups lie at x 10 and 200,
  // much too far apart to merge.
  for (int i = 0; i < c.sizeA; ++i) dets.push_back({10, 10, 20, 20, i == 0 ? c.confA : -5});
  for (int i = 0; i < c.sizeB; ++i) dets.push_back({200, 10, 20, 20, i == c.sizeB - 1 ? c.confB : -5});
  qovSeq* d = Detections(dets);
  qovSeq* scratch = Seq(OSSBD_GROUP_SUMMARY_BYTES);
  qovSeq* out = Seq(20);
  EXPECT_EQ(OSSBD_PatternRec(d, scratch, out, 2, mem_), 0);
  if (c.winner < 0) {
    EXPECT_EQ(out->nTotal, 0) << c.name;
  } else {
    ASSERT_EQ(out->nTotal, 1) << c.name;
    EXPECT_EQ(Rect(out)[0], c.winner == 0 ? 10 : 200) << c.name;
  }
}
// Size is compared first and confidence second, and a winner whose confidence is not above 0 gives
// no output: the group of 4 with confidence 0 is not replaced by the group of 3 with 1000. In the
// last case 2^40 and 2^40 + 1 share the high word 256, so comparing high words alone would see a
// tie.
INSTANTIATE_TEST_SUITE_P(Cases, SsbdGroupTies,
                         ::testing::Values(TieCase{"greater confidence wins", 10, 20, 3, 3, 1},
                                           TieCase{"equal confidences: the earlier", 20, 20, 3, 3, 0},
                                           TieCase{"both confidence 0: none", 0, 0, 3, 3, -1},
                                           TieCase{"negative best: none", -1, -3, 3, 3, -1},
                                           TieCase{"larger group beats confidence", 1, 1000, 4, 3, 0},
                                           TieCase{"larger group of confidence 0: none", 0, 1000, 4, 3, -1},
                                           TieCase{"64-bit confidences", int64_t(1) << 40, (int64_t(1) << 40) + 1, 2, 2, 1}));

TEST_F(SsbdGrouping, OldSummariesTakePart) {
  qovSeq* scratch = Seq(OSSBD_GROUP_SUMMARY_BYTES);
  const MInt32 old[8] = {500, 500, 30, 30, 9, 0, 77, 0};
  OSSBD_qovSeqPush(scratch, old, mem_);
  qovSeq* d = Detections({{10, 10, 20, 20, 100}, {10, 10, 20, 20, 100}});
  // PatternRec does not empty scratch on entry. A caller that wants its own detections judged
  // alone has to pass an empty scratch sequence.
  qovSeq* out = Seq(20);
  EXPECT_EQ(OSSBD_PatternRec(d, scratch, out, 2, mem_), 0);
  EXPECT_EQ(scratch->nTotal, 2);
  // The 9 members win over the new group of 2 although its confidence of 100 is above the old 77.
  EXPECT_EQ(Rect(out)[0], 500);  // the old summary counts 9 members
}

TEST_F(SsbdGrouping, MiniTakesTheFirstClassThatReachesTheMinimum) {
  std::vector<Det> hits;
  for (int i = 0; i < 2; ++i) hits.push_back({0, 0, 20, 20});
  for (int i = 0; i < 5; ++i) hits.push_back({100, 0, 20, 20});
  for (int i = 0; i < 7; ++i) hits.push_back({200, 0, 20, 20});
  qovSeq* out = Seq(16);
  EXPECT_EQ(OSSBD_PatternRec_Mini(Hits(hits), out, 3, mem_), 0);
  ASSERT_EQ(out->nTotal, 1);
  // The group of 5 at x 100 is the first to hold at least 3 hits and is taken, although the later
  // group at 200 has 7. PatternRec, by contrast, looks for the largest.
  EXPECT_EQ(Rect(out)[0], 100);
  qovSeq* none = Seq(16);
  EXPECT_EQ(OSSBD_PatternRec_Mini(Hits(hits), none, 8, mem_), 0);
  EXPECT_EQ(none->nTotal, 0);
  qovSeq* empty = Seq(16);
  EXPECT_EQ(OSSBD_PatternRec_Mini(Hits({}), empty, 1, mem_), 0);
  EXPECT_EQ(empty->nTotal, 0);
}

TEST_F(SsbdGrouping, SimpleMeanOfAll) {
  // The three hits are averaged although the one at x 100 resembles neither of the others, and the
  // 99 in the place of the minimum does not hold the result back.
  qovSeq* out = Seq(16);
  EXPECT_EQ(OSSBD_PatternRec_Simple(Hits({{0, 0, 10, 10}, {1, 3, 11, 12}, {100, 3, 12, 10}}), out, 99, mem_), 0);
  // (2 x 101 + 3) / 6 = 34, (2 x 6 + 3) / 6 = 2, (2 x 33 + 3) / 6 = 11, (2 x 32 + 3) / 6 = 11.
  EXPECT_EQ(Rect(out), (std::vector<MInt32>{34, 2, 11, 11}));
  qovSeq* empty = Seq(16);
  EXPECT_EQ(OSSBD_PatternRec_Simple(Hits({}), empty, 0, mem_), 0);
  EXPECT_EQ(empty->nTotal, 0);
}

TEST_F(SsbdGrouping, OutputGetsOnlyItsFirstFourWords) {
  qovSeq* out = Seq(20);
  qovSeq* d = Detections({{10, 10, 20, 20, 5}, {10, 10, 20, 20, 5}});
  qovSeq* scratch = Seq(OSSBD_GROUP_SUMMARY_BYTES);
  // Make the next output slot hold a marker in word 4.
  const MInt32 marker[5] = {0, 0, 0, 0, 0x5A5A};
  OSSBD_qovSeqPush(out, marker, mem_);
  // The check relies on clearing that resets the count and leaves the old bytes, so that the next
  // element lands on the marker.
  OSSBD_qovClearSeq(out);
  EXPECT_EQ(OSSBD_PatternRec(d, scratch, out, 1, mem_), 0);
  const MInt32* e = static_cast<const MInt32*>(OSSBD_qovGetSeqElem(out, 0, nullptr));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[4], 0x5A5A);
}

TEST_F(SsbdGrouping, BadSequencesAreRefused) {
  qovSeq* small = Seq(8);
  qovSeq* out = Seq(16);
  qovSeq* scratch = Seq(OSSBD_GROUP_SUMMARY_BYTES);
  EXPECT_EQ(OSSBD_PatternRec(small, scratch, out, 1, mem_), 2);
  EXPECT_EQ(OSSBD_PatternRec(nullptr, scratch, out, 1, mem_), 2);
  // The detections here are valid and merely empty, so the refusal comes from the 8-byte elements
  // of scratch.
  EXPECT_EQ(OSSBD_PatternRec(Detections({}), small, out, 1, mem_), 2);
  EXPECT_EQ(OSSBD_PatternRec_Mini(small, out, 1, mem_), 2);
  EXPECT_EQ(OSSBD_PatternRec_Mini(Hits({}), small, 1, mem_), 2);
  EXPECT_EQ(OSSBD_PatternRec_Simple(nullptr, out, 1, mem_), 2);
}

TEST_F(SsbdGrouping, OutOfMemoryReportsAndLeavesOutputEmpty) {
  std::vector<Det> dets;
  // The x values run from 0 to 6 in steps of 1, within the tolerance of 4 between neighbours, and
  // the best confidence is 299, so a call that completes has a group to report.
  for (int i = 0; i < 300; ++i) dets.push_back({i % 7, 10, 20, 20, i});
  for (int n = 0; n < 50; ++n) {
    qovSeq* d = Detections(dets);
    qovSeq* scratch = Seq(OSSBD_GROUP_SUMMARY_BYTES);
    qovSeq* out = Seq(20);
    MMemSetFailAfter(n, 1);
    const MRESULT r = OSSBD_PatternRec(d, scratch, out, 2, mem_);
    // The limit is lifted before anything else allocates; the next round's sequences would
    // otherwise fail to be built.
    MMemSetFailAfter(-1, 0);
    if (r == 0) {
      EXPECT_EQ(out->nTotal, 1);
      return;
    }
    EXPECT_EQ(r, 4);
    EXPECT_EQ(out->nTotal, 0);
    // Clearing the storage gives up d, scratch and out together, so the next round has to create
    // them again.
    OSSBD_qovClearMemStorage(storage_, mem_);
  }
  FAIL() << "never completed";
}

/* ---- Overlap ----------------------------------------------------------- */

struct OverlapCase {
  // Both rectangles are left, top, right, bottom with the end pixels included, so {0, 0, 9, 9} is
  // 10 by 10.
  const char* name;
  int a[4], b[4];
  MInt32 result;
};
class SsbdOverlap : public ::testing::TestWithParam<OverlapCase> {};
TEST_P(SsbdOverlap, InclusiveBounds) {
  const OverlapCase c = GetParam();
  EXPECT_EQ(OSSBD_isValidOverlapping(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3]), c.result)
      << c.name;
}
// Shifting by 2 leaves 8 by 8 = 64 of 100 pixels in common and passes; a single shared column has
// 10 of 100 and does not. The huge case has an area of about 4 x 10^18, which needs 64-bit
// arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Cases, SsbdOverlap,
    ::testing::Values(OverlapCase{"itself", {0, 0, 9, 9}, {0, 0, 9, 9}, 1},
                      OverlapCase{"shared column only", {0, 0, 9, 9}, {9, 0, 18, 9}, 0},
                      OverlapCase{"b inside a, not a quarter of a", {0, 0, 19, 19}, {5, 5, 14, 14}, 0},
                      OverlapCase{"a inside b, not half of b", {5, 5, 14, 14}, {0, 0, 19, 19}, 0},
                      OverlapCase{"shifted by 2", {0, 0, 9, 9}, {2, 2, 11, 11}, 1},
                      OverlapCase{"disjoint", {0, 0, 9, 9}, {20, 20, 29, 29}, 0},
                      OverlapCase{"huge coordinates", {0, 0, 2000000000, 2000000000},
                                  {0, 0, 2000000000, 2000000000}, 1}));

}  // namespace
