// Detection memory: arena placement, spills, aligned blocks, image headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "facedetect/fd_memory.h"
#include "platform/mmem.h"

namespace {

TEST(DetectMemory, CapacityNotPositiveGivesNull) {
  EXPECT_EQ(fpov_ovCreateMemManager(0, nullptr), nullptr);
  EXPECT_EQ(fpov_ovCreateMemManager(-5, nullptr), nullptr);
}

// Sizes round up to multiples of four: 1 takes 4 bytes, 5 takes 8 and 8 stays 8, hence offsets 0,
// 4 and 12 and a fill level of 20.
TEST(DetectMemory, SmallRequestsPackAtFourBytes) {
  ovMemManager* m = fpov_ovCreateMemManager(64, nullptr);
  ASSERT_NE(m, nullptr);
  uint8_t* a = (uint8_t*)fpov_ovAllocMem(1, m);
  uint8_t* b = (uint8_t*)fpov_ovAllocMem(5, m);
  uint8_t* c = (uint8_t*)fpov_ovAllocMem(8, m);
  EXPECT_EQ(a - m->pBase, 0);
  EXPECT_EQ(b - m->pBase, 4);
  EXPECT_EQ(c - m->pBase, 12);
  EXPECT_EQ(m->nUsed, 20);
  fpov_ovDestroyMemManager(&m);
  EXPECT_EQ(m, nullptr);
}

TEST(DetectMemory, ExactFitStaysInArenaOneMoreSpills) {
  ovMemManager* m = fpov_ovCreateMemManager(32, nullptr);
  ASSERT_NE(m, nullptr);
  uint8_t* a = (uint8_t*)fpov_ovAllocMem(32, m);
  EXPECT_EQ(a, m->pBase);
  EXPECT_EQ(m->nUsed, 32);
  // Rewinding empties the arena, so the 33-byte request below fails to fit by its size alone and
  // not because of earlier use.
  fpov_ovRewindMemManager(m);
  EXPECT_EQ(m->nUsed, 0);
  uint8_t* b = (uint8_t*)fpov_ovAllocMem(33, m);
  ASSERT_NE(b, nullptr);
  // A spilled block must lie wholly apart from the arena, is aligned to 32 bytes rather than 4,
  // and leaves nUsed untouched.
  EXPECT_TRUE(b < m->pBase || b >= m->pBase + 32);
  EXPECT_EQ((uintptr_t)b % 32, 0u);
  EXPECT_EQ(m->nUsed, 0);
  // The spill is released with the arena (ASan reports a leak otherwise).
  fpov_ovDestroyMemManager(&m);
}

TEST(DetectMemory, SpillsAreFreedByDestroy) {
  // Turns fault injection off, so a setting left by another test cannot fail these allocations.
  MMemSetFailAfter(-1, 0);
  ovMemManager* m = fpov_ovCreateMemManager(16, nullptr);
  ASSERT_NE(m, nullptr);
  // Every size from 1000 to 1009 exceeds the 16-byte arena, so each request makes its own spill
  // node.
  for (int i = 0; i < 10; ++i) ASSERT_NE(fpov_ovAllocMem(1000 + i, m), nullptr);
  int spills = 0;
  // The first word of a node is the link to the next one, which is why the walk reads it through a
  // cast.
  for (ovSpillNode* n = m->pSpill; n; n = *(ovSpillNode**)n) ++spills;
  EXPECT_EQ(spills, 10);
  fpov_ovDestroyMemManager(&m);
}

// Rounding up to four adds 3 before masking: 0xFFFFFFFF would wrap to 0 and so would 0xFFFFFFFD,
// the smallest size whose rounded value no longer fits 32 bits. Without the refusal, the caller
// would get a tiny block for a huge request.
TEST(DetectMemory, RoundingOverflowRefused) {
  ovMemManager* m = fpov_ovCreateMemManager(64, nullptr);
  EXPECT_EQ(fpov_ovAllocMem(0xFFFFFFFFu, m), nullptr);
  EXPECT_EQ(fpov_ovAllocMem(0xFFFFFFFDu, m), nullptr);
  EXPECT_EQ(m->nUsed, 0);
  fpov_ovDestroyMemManager(&m);
}

TEST(DetectMemory, AlignedBlockLimitsAndAlignment) {
  // The limit is 1 GiB; this is one byte more.
  EXPECT_EQ(fpov_ovAlloc(0x40000001u, nullptr), nullptr);
  // Size 0 still gives a real block, and 4095 and 4096 sit on either side of the change in slack.
  for (uint32_t size : {0u, 1u, 31u, 32u, 4095u, 4096u, 10000u}) {
    void* p = fpov_ovAlloc(size, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 32, 0u);
    uint8_t* raw = nullptr;
    // The word just before the aligned pointer holds the address of the raw block. The checks
    // below show that this word and the payload both lie within the raw allocation.
    std::memcpy(&raw, (uint8_t*)p - sizeof(void*), sizeof(void*));
    uint32_t slack = size < 4096 ? 32 : 64;
    EXPECT_LE(raw + sizeof(void*), (uint8_t*)p);
    EXPECT_LE((uint8_t*)p + size, raw + size + 8 + slack);
    memset(p, 0xAB, size);
    fpov_ovFree(&p, nullptr);
    EXPECT_EQ(p, nullptr);
    fpov_ovFree(&p, nullptr);  // second call does nothing
  }
}

// An address 4 bytes into the block is no multiple of 32, so the free must neither release
// anything nor clear the caller's pointer. The block is still owned through p and is freed
// normally afterwards.
TEST(DetectMemory, FreeOfMisalignedPointerLeavesIt) {
  void* p = fpov_ovAlloc(64, nullptr);
  void* q = (uint8_t*)p + 4;
  void* keep = q;
  fpov_ovFree(&q, nullptr);
  EXPECT_EQ(q, keep);
  fpov_ovFree(&p, nullptr);
  fpov_ovFree(nullptr, nullptr);
}

// A step of -1 marks a refused size.
struct StepCase {
  int w, depth, ch, step;
};
class ImageStep : public ::testing::TestWithParam<StepCase> {};
TEST_P(ImageStep, RowBitsRoundedToWords) {
  const StepCase& c = GetParam();
  EXPECT_EQ(fpov_ovImageWidthStep(c.w, c.depth, c.ch), c.step);
}
// Width 25 at 8 bits is 200 bits, or 7 words and 28 bytes; three pixels of three channels are 72
// bits, or 12 bytes. Zero width and a row whose bit count overflows are both refused.
INSTANTIATE_TEST_SUITE_P(Cases, ImageStep,
                         ::testing::Values(StepCase{1, 8, 1, 4}, StepCase{25, 8, 1, 28},
                                           StepCase{51, OV_DEPTH_32S, 1, 204},
                                           StepCase{512, OV_DEPTH_16S, 1, 1024},
                                           StepCase{3, 8, 3, 12}, StepCase{0, 8, 1, -1},
                                           StepCase{0x7FFFFFFF, OV_DEPTH_32S, 1, -1}));

TEST(DetectMemory, CreateImageLayout) {
  ovMemManager* m = fpov_ovCreateMemManager(1 << 16, nullptr);
  ovImage* im = fpov_ovCreateImage(51, 51, OV_DEPTH_32S, 1, m);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->nSize, 28);
  EXPECT_EQ(im->widthStep, 204);
  EXPECT_EQ(im->imageData, (uint8_t*)im + fpov_ovImageHeaderBytes());
  // Header and pixels are taken as one run: 51 rows of 204 bytes follow the header directly.
  EXPECT_EQ((uint32_t)m->nUsed, fpov_ovImageHeaderBytes() + 51u * 204u);
  ovImage* h = fpov_ovCreateImageHeader(25, 25, 8, 1, nullptr, m);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->widthStep, 28);
  EXPECT_EQ(h->imageData, nullptr);
  fpov_ovDestroyMemManager(&m);
}

// Both large products wrap to 0 in 32 bits: 0x40000 * 0x10000 is 2^34, and 2^20 * 2^12 is 2^32.
// The refusal must come before the header is taken, so the arena and the spill list stay
// untouched.
TEST(DetectMemory, ImageSizeProductOverflowRefused) {
  ovMemManager* m = fpov_ovCreateMemManager(64, nullptr);
  EXPECT_EQ(fpov_ovCreateImage(0x10000, 0x10000, OV_DEPTH_32S, 1, m), nullptr);
  EXPECT_EQ(fpov_ovCreateImage(1 << 20, 1 << 12, 8, 1, m), nullptr);
  EXPECT_EQ(fpov_ovCreateImage(4, 0, 8, 1, m), nullptr);
  EXPECT_EQ(m->nUsed, 0);
  EXPECT_EQ(m->pSpill, nullptr);
  fpov_ovDestroyMemManager(&m);
}

}  // namespace

namespace {

TEST(DetectMemory, AllocationFailuresGiveNullAndLeaveState) {
  // Probes whether injection works at all: if this allocation succeeds, the test is skipped.
  // Injection is switched off before the skip, so later tests are unaffected.
  MMemSetFailAfter(0, 0);
  void* probe = MMemAlloc(nullptr, 8);
  MMemFree(nullptr, probe);
  MMemSetFailAfter(-1, 0);
  if (probe) GTEST_SKIP() << "allocation fault injection not available yet";
  // One setting has to make both calls below fail, not just the first.
  MMemSetFailAfter(0, 1);
  EXPECT_EQ(fpov_ovCreateMemManager(64, nullptr), nullptr);
  EXPECT_EQ(fpov_ovAlloc(16, nullptr), nullptr);
  MMemSetFailAfter(-1, 0);
  ovMemManager* m = fpov_ovCreateMemManager(64, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(fpov_ovCreateImage(8, 4, 8, 1, m), nullptr);
  const int32_t used = m->nUsed;
  MMemSetFailAfter(0, 1);
  // The pixels alone need 64 * 64 = 4096 bytes, far beyond the 64-byte arena, so the request
  // depends on the failing allocator.
  EXPECT_EQ(fpov_ovCreateImage(64, 64, 8, 1, m), nullptr);  // would spill
  EXPECT_EQ(fpov_ovAllocMem(1000, m), nullptr);
  MMemSetFailAfter(-1, 0);
  EXPECT_EQ(m->pSpill, nullptr);
  EXPECT_LE(m->nUsed - used, 4);  // at most the header alignment step
  fpov_ovDestroyMemManager(&m);
}

}  // namespace
