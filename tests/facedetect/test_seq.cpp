// Memory storages, sequences and the partition (against cv::partition).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "facedetect/fd_records.h"
#include "facedetect/fd_seq.h"
#include "platform/mmem.h"
#ifdef KV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

// Releases the storage at the end of the scope, also when a failing ASSERT returns from the test
// early. Sequences made in the storage take their memory from it, so the tests release no sequence
// by itself.
struct StorageOwner {
  ovMemStorage* s;
  explicit StorageOwner(int block = 0) : s(fpov_ovCreateMemStorage(block, nullptr)) {}
  ~StorageOwner() { fpov_ovReleaseMemStorage(&s, nullptr); }
};

TEST(MemStorage, BlockSizeRule) {
  // Zero and negative sizes select the default of 8064 bytes; any other size is rounded up to a
  // multiple of 8, so 100 becomes 104.
  StorageOwner a(0), b(100), c(-3);
  EXPECT_EQ(a.s->nBlockSize, 8064);
  EXPECT_EQ(b.s->nBlockSize, 104);
  EXPECT_EQ(c.s->nBlockSize, 8064);
  EXPECT_EQ(a.s->nSignature, 0x42890000u);
  EXPECT_EQ(a.s->pBottom, nullptr);
}

TEST(MemStorage, CarvesInEightsAndChains) {
  StorageOwner o(256);
  uint8_t* p1 = (uint8_t*)fpov_ovMemStorageAlloc(o.s, 5, nullptr);
  uint8_t* p2 = (uint8_t*)fpov_ovMemStorageAlloc(o.s, 8, nullptr);
  ASSERT_NE(p1, nullptr);
  // Five bytes occupy a full step of 8, so the second piece starts 8 bytes after the first.
  EXPECT_EQ(p2 - p1, 8);
  // A request must fit into one block: 300 bytes cannot come from blocks of 256, and the storage
  // gives null instead of making a larger block.
  EXPECT_EQ(fpov_ovMemStorageAlloc(o.s, 300, nullptr), nullptr);
  // This is the capacity of an empty block. The two pieces above already took 16 bytes of the
  // first one, so a request of this size can only be met by moving on to another block.
  const int usable = fpov_ovMemBlockUsable(o.s);
  EXPECT_NE(fpov_ovMemStorageAlloc(o.s, usable, nullptr), nullptr);  // a new block
  EXPECT_NE(o.s->pBottom, o.s->pTop);
  // Clearing rewinds to the first block and keeps the chain, which is why the same small request
  // then yields the address p1 again.
  fpov_ovClearMemStorage(o.s, nullptr);
  EXPECT_EQ(o.s->pTop, o.s->pBottom);
  EXPECT_EQ(fpov_ovMemStorageAlloc(o.s, 5, nullptr), p1);  // reused
}

TEST(MemStorage, ChildBorrowsAndReturnsBlocks) {
  StorageOwner parent(512);
  // 400 of 512 bytes leave too little for a second piece of 400, so every further request of this
  // size in the test needs a block of its own.
  ASSERT_NE(fpov_ovMemStorageAlloc(parent.s, 400, nullptr), nullptr);
  ovMemBlock* top = parent.s->pTop;
  ovMemStorage* child = fpov_ovCreateChildMemStorage(parent.s, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->nBlockSize, 512);
  ASSERT_NE(fpov_ovMemStorageAlloc(child, 400, nullptr), nullptr);
  ASSERT_NE(fpov_ovMemStorageAlloc(child, 400, nullptr), nullptr);
  // While the child lives, its two blocks stay out of the parent's chain: the parent's top is
  // unchanged and has no successor.
  EXPECT_EQ(parent.s->pTop, top);
  EXPECT_EQ(top->pNext, nullptr);
  fpov_ovReleaseMemStorage(&child, nullptr);
  EXPECT_EQ(child, nullptr);
  ASSERT_NE(top->pNext, nullptr);  // handed back behind the parent's top
  ASSERT_NE(top->pNext->pNext, nullptr);
  ovMemBlock* back = top->pNext;
  // The rest of the old top cannot hold 400 bytes, so the parent steps to the first block the
  // child handed back. That shows returned blocks are used again before new memory is requested.
  ASSERT_NE(fpov_ovMemStorageAlloc(parent.s, 400, nullptr), nullptr);
  EXPECT_EQ(parent.s->pTop, back);
  // A child of a parent without blocks leaves the parent without blocks.
  StorageOwner empty(512);
  ovMemStorage* c2 = fpov_ovCreateChildMemStorage(empty.s, nullptr);
  ASSERT_NE(fpov_ovMemStorageAlloc(c2, 8, nullptr), nullptr);
  EXPECT_EQ(empty.s->pBottom, nullptr);
  fpov_ovReleaseMemStorage(&c2, nullptr);
  EXPECT_NE(empty.s->pBottom, nullptr);
  EXPECT_EQ(fpov_ovCreateChildMemStorage(nullptr, nullptr), nullptr);
}

TEST(Sequence, PushIndexWrapAndClear) {
  StorageOwner o(0);
  ovSeq* q = fpov_ovCreateSeq(0, sizeof(ovSeq), sizeof(FDDetection), o.s, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->nFlags, 0x42990000u);
  // The growth step is the number of whole elements in 1024 bytes; the integer division drops the
  // remainder.
  EXPECT_EQ(q->nDeltaElems, 1024 / (int)sizeof(FDDetection));
  EXPECT_EQ(fpov_ovGetSeqElem(q, 0, nullptr), nullptr);
  for (int i = 0; i < 100; ++i) {
    FDDetection d{i, 0, 0, 0, 0, 0, 0};
    ASSERT_NE(fpov_ovSeqPush(q, &d, nullptr), nullptr);
  }
  EXPECT_EQ(q->nTotal, 100);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(((FDDetection*)fpov_ovGetSeqElem(q, i, nullptr))->nScore, i);
  // An index may be off by one length in either direction. With 100 elements, -1 reads 99, 100
  // reads 0 and 199 reads 99, while -101 and 200 are still out of range after one correction and
  // give null.
  EXPECT_EQ(((FDDetection*)fpov_ovGetSeqElem(q, -1, nullptr))->nScore, 99);
  EXPECT_EQ(((FDDetection*)fpov_ovGetSeqElem(q, 100, nullptr))->nScore, 0);
  EXPECT_EQ(((FDDetection*)fpov_ovGetSeqElem(q, 199, nullptr))->nScore, 99);
  EXPECT_EQ(fpov_ovGetSeqElem(q, -101, nullptr), nullptr);
  EXPECT_EQ(fpov_ovGetSeqElem(q, 200, nullptr), nullptr);
  // Taken before the clear, so that the second fill can be shown to draw nothing more from the
  // storage.
  const int freeBefore = o.s->nFreeSpace;
  ovMemBlock* topBefore = o.s->pTop;
  fpov_ovClearSeq(q);
  EXPECT_EQ(q->nTotal, 0);
  for (int i = 0; i < 100; ++i) {
    // The offset of 1000 tells the new elements from those of the first fill, which may still lie
    // in the reused blocks.
    FDDetection d{i + 1000, 0, 0, 0, 0, 0, 0};
    ASSERT_NE(fpov_ovSeqPush(q, &d, nullptr), nullptr);
  }
  EXPECT_EQ(o.s->nFreeSpace, freeBefore);  // refilled from its own blocks
  EXPECT_EQ(o.s->pTop, topBefore);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(((FDDetection*)fpov_ovGetSeqElem(q, i, nullptr))->nScore, i + 1000);
}

TEST(Sequence, LastCarvedBlockGrowsInPlace) {
  StorageOwner o(0);
  ovSeq* q = fpov_ovCreateSeq(0, sizeof(ovSeq), 4, o.s, nullptr);
  ovSeqWriter w;
  fpov_ovStartAppendToSeq(q, &w);
  for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(fpov_ovWriteSeqElem(&w, &i, nullptr), 1);
  // Ending the write brings the element count up to date and returns the unused end of the block
  // to the storage. The storage's free space then begins right behind the block, which is what
  // lets the pushes below extend it.
  fpov_ovEndWriteSeq(&w);
  EXPECT_EQ(q->nTotal, 10);
  EXPECT_EQ(q->pBlockMax, q->pPtr);  // unused tail given back
  ovSeqBlock* first = q->pFirst;
  for (int32_t i = 10; i < 20; ++i) ASSERT_NE(fpov_ovSeqPush(q, &i, nullptr), nullptr);
  EXPECT_EQ(q->pFirst, first);
  // The blocks form a ring, so a single block is its own successor.
  EXPECT_EQ(first->pNext, first);  // still one block
  ovSeqReader r;
  fpov_ovStartReadSeq(q, &r);
  // The reader advances together with i, so after 20 steps it has gone once round the ring.
  for (int32_t i = 0; i < 20; ++i, fpov_ovNextSeqElem(&r)) ASSERT_EQ(*(int32_t*)r.pPtr, i);
  EXPECT_EQ(*(int32_t*)r.pPtr, 0);  // wrapped to the first
}

TEST(Sequence, BadArgumentsAndWideElements) {
  StorageOwner o(256);
  // Refused in turn: a header size smaller than ovSeq, an element size of zero and a missing
  // storage.
  EXPECT_EQ(fpov_ovCreateSeq(0, 4, 4, o.s, nullptr), nullptr);
  EXPECT_EQ(fpov_ovCreateSeq(0, sizeof(ovSeq), 0, o.s, nullptr), nullptr);
  EXPECT_EQ(fpov_ovCreateSeq(0, sizeof(ovSeq), 4, nullptr, nullptr), nullptr);
  EXPECT_EQ(fpov_ovSeqPush(nullptr, nullptr, nullptr), nullptr);
  // Elements wider than 1024 bytes or than a block.
  StorageOwner big(0);
  // 1024 / 2000 is 0, so the usual growth step would hold no element at all; such a sequence must
  // still accept pushes. Five elements are 10000 bytes, more than one default block of 8064, so
  // they also cross into a second block.
  ovSeq* q = fpov_ovCreateSeq(0, sizeof(ovSeq), 2000, big.s, nullptr);
  ASSERT_NE(q, nullptr);
  std::vector<uint8_t> e(2000, 7);
  for (int i = 0; i < 5; ++i) ASSERT_NE(fpov_ovSeqPush(q, e.data(), nullptr), nullptr);
  // Reading the last byte of the last element shows that the full width was copied.
  EXPECT_EQ(((uint8_t*)fpov_ovGetSeqElem(q, 4, nullptr))[1999], 7);
  // Creation succeeds because only the header is needed then; the push is what fails, as one
  // element of 300 bytes cannot fit into a block of 256.
  ovSeq* tooWide = fpov_ovCreateSeq(0, sizeof(ovSeq), 300, o.s, nullptr);
  ASSERT_NE(tooWide, nullptr);
  EXPECT_EQ(fpov_ovSeqPush(tooWide, nullptr, nullptr), nullptr);
}

// Two boxes match when their centres differ by at most a quarter of the larger width on both axes
// and the larger width is below 1.5 times the smaller. Widths 24 and 30 allow a shift of 7 and
// pass the size rule (30 < 36); widths 20 and 30 fail it (30 < 30). Swapping the arguments does
// not change the result.
MInt32 sameFace(const void* a, const void* b, void*) {
  const FDDetection* p = (const FDDetection*)a;
  const FDDetection* q = (const FDDetection*)b;
  int L = std::max(p->nWidth, q->nWidth), S = std::min(p->nWidth, q->nWidth), m = L >> 2;
  int dx = (p->nX + (p->nWidth >> 1)) - (q->nX + (q->nWidth >> 1));
  int dy = (p->nY + (p->nWidth >> 1)) - (q->nY + (q->nWidth >> 1));
  return std::abs(dx) <= m && std::abs(dy) <= m && L < ((3 * S) >> 1);
}
// Holds for (1, 2) but not for (2, 1), so the partition joins such a pair only if it tries both
// orders.
MInt32 oneWay(const void* a, const void* b, void*) {
  return ((const int32_t*)a)[0] == 1 && ((const int32_t*)b)[0] == 2;
}

std::vector<int> labelsOf(ovSeq* l) {
  std::vector<int> v;
  for (int i = 0; i < l->nTotal; ++i) v.push_back(*(int32_t*)fpov_ovGetSeqElem(l, i, nullptr));
  return v;
}

TEST(Partition, EmptyOneWayAndOrder) {
  StorageOwner o(0);
  ovSeq* q = fpov_ovCreateSeq(0, sizeof(ovSeq), 4, o.s, nullptr);
  ovSeq* labels = nullptr;
  // An empty sequence has zero classes but still yields a label sequence, unlike the failures
  // tested further down, which leave the pointer null.
  EXPECT_EQ(fpov_ovPartitionSeq(nullptr, q, nullptr, &labels, oneWay, nullptr, 0), 0);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->nTotal, 0);
  for (int32_t v : {5, 2, 7, 1}) fpov_ovSeqPush(q, &v, nullptr);
  EXPECT_EQ(fpov_ovPartitionSeq(nullptr, q, nullptr, &labels, oneWay, nullptr, 0), 3);
  // Elements 1 and 3 hold 2 and 1 and share a class, related only from the later to the earlier
  // one. Labels count up in the order in which classes first appear, hence 0, 1, 2, 1.
  EXPECT_EQ(labelsOf(labels), (std::vector<int>{0, 1, 2, 1}));
  int32_t neg = -4;
  fpov_ovSeqPush(q, &neg, nullptr);
  // With the last argument set to 1, the element -4 is labelled -1 and left out of the count,
  // which stays at 3.
  EXPECT_EQ(fpov_ovPartitionSeq(nullptr, q, nullptr, &labels, oneWay, nullptr, 1), 3);
  EXPECT_EQ(labelsOf(labels).back(), -1);
  EXPECT_EQ(fpov_ovPartitionSeq(nullptr, q, nullptr, nullptr, oneWay, nullptr, 0), 0);
  EXPECT_EQ(fpov_ovPartitionSeq(nullptr, q, nullptr, &labels, nullptr, nullptr, 0), 0);
}

class PartitionVsPeer : public ::testing::TestWithParam<int> {};
TEST_P(PartitionVsPeer, SameClassesAsPeer) {
  std::mt19937 g(GetParam());
  // Even seeds use blocks of 600 bytes, which spreads the elements over many small blocks; odd
  // seeds use the default size.
  StorageOwner o(GetParam() % 2 ? 0 : 600);
  ovSeq* q = fpov_ovCreateSeq(0, sizeof(ovSeq), sizeof(FDDetection), o.s, nullptr);
  std::vector<FDDetection> v;
  // Seeds 1 to 6 give 87 to 272 elements.
  const int n = 50 + GetParam() * 37;
  for (int i = 0; i < n; ++i) {
    int w = std::uniform_int_distribution<int>(20, 60)(g);
    FDDetection d{i, 0, std::uniform_int_distribution<int>(0, 300)(g), std::uniform_int_distribution<int>(0, 300)(g), w, w, 1};
    v.push_back(d);
    ASSERT_NE(fpov_ovSeqPush(q, &d, nullptr), nullptr);
  }
  ovSeq* labels = nullptr;
  int classes = fpov_ovPartitionSeq(nullptr, q, nullptr, &labels, sameFace, nullptr, 0);
  ASSERT_NE(labels, nullptr);
  std::vector<int> ours = labelsOf(labels);
  // Classes are the components of the relation, numbered by first member.
  std::vector<int> ref(n, -1);
  int c = 0;
  // Flood fill over the relation. Starting from the lowest unlabelled index numbers each class by
  // its first member, the order the partition promises, so the labels can be compared directly.
  for (int i = 0; i < n; ++i) {
    if (ref[i] >= 0) continue;
    std::vector<int> stack{i};
    ref[i] = c;
    while (!stack.empty()) {
      int a = stack.back();
      stack.pop_back();
      for (int b = 0; b < n; ++b)
        if (ref[b] < 0 && (sameFace(&v[a], &v[b], nullptr) || sameFace(&v[b], &v[a], nullptr))) {
          // Labelling at the push, not at the pop, keeps an element from entering the stack twice.
          ref[b] = c;
          stack.push_back(b);
        }
    }
    ++c;
  }
  EXPECT_EQ(classes, c);
  EXPECT_EQ(ours, ref);
#ifdef KV_HAVE_OPENCV
  std::vector<int> peer;
  int pc = cv::partition(v, peer, [](const FDDetection& a, const FDDetection& b) { return sameFace(&a, &b, nullptr) != 0; });
  EXPECT_EQ(pc, classes);
  // The peer may number its classes differently, so labels are compared through a map. emplace
  // keeps the first pairing, and a later element that contradicts it fails the check; the equal
  // size at the end then makes the pairing one to one.
  std::map<int, int> map;
  for (int i = 0; i < n; ++i) {
    auto it = map.emplace(peer[i], ours[i]).first;
    ASSERT_EQ(it->second, ours[i]) << "element " << i;
  }
  EXPECT_EQ((int)map.size(), classes);
#endif
}
INSTANTIATE_TEST_SUITE_P(Seeds, PartitionVsPeer, ::testing::Range(1, 7));

TEST(Partition, AllocationFailureGivesZeroAndNoLeak) {
  // Asks for failure from the first allocation on. If the probe still gets memory, the hook has no
  // effect and the test is skipped, after the limit has been lifted again.
  MMemSetFailAfter(0, 0);
  void* probe = MMemAlloc(nullptr, 8);
  MMemFree(nullptr, probe);
  MMemSetFailAfter(-1, 0);
  if (probe) GTEST_SKIP() << "allocation fault injection not available yet";
  for (int n = 0; n < 30; ++n) {
    ovMemStorage* s = fpov_ovCreateMemStorage(200, nullptr);
    if (!s) continue;
    ovSeq* q = fpov_ovCreateSeq(0, sizeof(ovSeq), sizeof(FDDetection), s, nullptr);
    for (int i = 0; q && i < 40; ++i) {
      // Neighbours lie 3 and 1 apart at width 24, within the limit of 6, so they chain into one
      // class. Zero classes can therefore only mean that the partition failed.
      FDDetection d{i, 0, i * 3, i, 24, 24, 1};
      fpov_ovSeqPush(q, &d, nullptr);
    }
    // Set only after the storage and the sequence are filled, so the limit meets the partition's
    // own allocations; a larger n lets it get further before one fails. It is lifted before the
    // checks and the release.
    MMemSetFailAfter(n, 0);
    ovSeq* labels = nullptr;
    int c = q ? fpov_ovPartitionSeq(nullptr, q, nullptr, &labels, sameFace, nullptr, 0) : 0;
    MMemSetFailAfter(-1, 0);
    if (c == 0) {
      EXPECT_EQ(labels, nullptr);
    } else {
      EXPECT_EQ(labels->nTotal, 40);
    }
    fpov_ovReleaseMemStorage(&s, nullptr);
  }
}

}  // namespace
