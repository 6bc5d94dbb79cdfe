// Memory manager: reuse and coalescing, exhaustion, alignment, nesting,
// two threads on one handle, fault injection.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/mmem.h"

namespace {

// Exercises the memory manager over a block the test owns and, with a null handle, over the heap.
// Arena ties the bytes and the handle together: the manager is created over the bytes and
// destroyed before the vector releases them. Usage is expected to return to zero in an arena, but
// on the heap only to its value at the start of the test, since other code may hold blocks there.
// Fault injection is one setting for both roads, so a test that arms it has to switch it off with
// -1. The last tests cover the copy, fill and clock helpers.
struct Arena {
  explicit Arena(size_t n) : bytes(n) { h = MMemMgrCreate(bytes.data(), (MUInt32)n); }
  ~Arena() { MMemMgrDestroy(h); }
  std::vector<uint8_t> bytes;
  MHandle h;
};

// The end is exclusive: a block may finish exactly at the arena's last byte.
bool Inside(const Arena& a, const void* p, size_t n) {
  auto* u = static_cast<const uint8_t*>(p);
  return u >= a.bytes.data() && u + n <= a.bytes.data() + a.bytes.size();
}

TEST(MemMgr, CreateRefusesNullAndTinyBlocks) {
  uint8_t tiny[64];
  EXPECT_EQ(MMemMgrCreate(nullptr, 1 << 20), nullptr);
  EXPECT_EQ(MMemMgrCreate(tiny, sizeof tiny), nullptr);
  MMemMgrDestroy(nullptr);  // does nothing
}

TEST(MemMgr, ZeroByteRequestAlignmentAndBounds) {
  Arena a(1 << 16);
  ASSERT_NE(a.h, nullptr);
  void* z = MMemAlloc(a.h, 0);
  ASSERT_NE(z, nullptr);
  for (MUInt32 n : {1u, 3u, 8u, 15u, 16u, 17u, 100u, 1000u}) {
    void* p = MMemAlloc(a.h, n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 16, 0u) << n;
    EXPECT_TRUE(Inside(a, p, n));
  }
}

TEST(MemMgr, ExhaustionReturnsNullAndFreedSpaceCoalesces) {
  Arena a(1 << 20);
  std::vector<void*> blocks;
  for (;;) {
    void* p = MMemAlloc(a.h, 1000);
    if (!p) break;
    // Fills the whole block, so one that overlapped the manager's records or a neighbour would do
    // visible damage later on.
    std::memset(p, 0xAB, 1000);
    blocks.push_back(p);
  }
  // 1,048,576 bytes hold at most 1048 such blocks; passing 900 leaves room for roughly 160 bytes
  // of overhead on each.
  ASSERT_GT(blocks.size(), 900u);
  EXPECT_EQ(MMemAlloc(a.h, 1 << 20), nullptr);
  // Adding a header or rounding up would wrap this size to a small number in 32 bits, so it has to
  // be refused and not served.
  EXPECT_EQ(MMemAlloc(a.h, 0xFFFFFFFFu), nullptr);
  // Free every other block, then the rest: the arena must become one free
  // block again, so a request of nearly its whole size fits.
  for (size_t i = 0; i < blocks.size(); i += 2) MMemFree(a.h, blocks[i]);
  // About half the arena is free by now, but in pieces of about 1000 bytes between live blocks.
  EXPECT_EQ(MMemAlloc(a.h, 500000), nullptr);
  for (size_t i = 1; i < blocks.size(); i += 2) MMemFree(a.h, blocks[i]);
  EXPECT_EQ(MMemMgrGetUsed(a.h), 0u);
  EXPECT_EQ(MMemMgrGetLiveBlocks(a.h), 0u);
  void* big = MMemAlloc(a.h, 1000000);
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(Inside(a, big, 1000000));
  EXPECT_GE(MMemMgrGetPeak(a.h), 1000000u);
}

TEST(MemMgr, ForeignAndDoubleFreesAreIgnored) {
  Arena a(1 << 16);
  int local = 0;
  MMemFree(a.h, &local);
  void* p = MMemAlloc(a.h, 64);
  MMemFree(a.h, p);
  // Taking the 64 bytes off twice would wrap the unsigned usage count, which the next check would
  // show.
  MMemFree(a.h, p);
  EXPECT_EQ(MMemMgrGetUsed(a.h), 0u);
  EXPECT_NE(MMemAlloc(a.h, 64), nullptr);
}

TEST(MemMgr, ManagerInsideABlockOfAnother) {
  Arena outer(1 << 20);
  void* inner = MMemAlloc(outer.h, 1 << 18);
  ASSERT_NE(inner, nullptr);
  MHandle h = MMemMgrCreate(inner, 1 << 18);
  ASSERT_NE(h, nullptr);
  void* p = MMemAlloc(h, 100000);
  ASSERT_NE(p, nullptr);
  auto* u = static_cast<uint8_t*>(p);
  EXPECT_TRUE(u >= static_cast<uint8_t*>(inner) && u + 100000 <= static_cast<uint8_t*>(inner) + (1 << 18));
  // The inner manager must refuse this and not reach into the rest of the outer arena.
  EXPECT_EQ(MMemAlloc(h, 1 << 18), nullptr);
  // The inner manager goes first, as it lives in the block that is freed next.
  MMemMgrDestroy(h);
  MMemFree(outer.h, inner);
}

// Two threads allocate and free random sizes on one handle; each live block
// carries its own pattern, checked before it is freed, so any overlap or
// bookkeeping corruption shows.
TEST(MemMgr, TwoThreadsOnOneHandle) {
  Arena a(8 << 20);
  auto work = [&](uint32_t seed) {
    std::mt19937 rng(seed);
    struct Live {
      uint8_t* p;
      uint32_t n;
      uint8_t v;
    };
    std::vector<Live> live;
    int failures = 0;
    for (int op = 0; op < 200000; ++op) {
      // Always allocates when nothing is live and always frees at 400 blocks; in between a random
      // bit decides.
      bool alloc = live.empty() || (live.size() < 400 && (rng() & 1));
      if (alloc) {
        // Averages about 1,400 bytes, so two threads with up to 400 blocks each hold around 1.1 MB
        // of the 8 MiB, and no request is expected to fail.
        uint32_t n = (rng() % 8 == 0) ? rng() % 20000 : rng() % 300;
        auto* p = static_cast<uint8_t*>(MMemAlloc(a.h, n));
        if (!p) {
          ++failures;
          continue;
        }
        // The low bit is set so that the pattern is never zero and cleared memory cannot pass for
        // it.
        uint8_t v = (uint8_t)(rng() | 1);
        std::memset(p, v, n);
        live.push_back({p, n, v});
      } else {
        size_t i = rng() % live.size();
        Live b = live[i];
        for (uint32_t k = 0; k < b.n; ++k)
          if (b.p[k] != b.v) {
            ADD_FAILURE() << "block corrupted at byte " << k;
            return;
          }
        MMemFree(a.h, b.p);
        // The last entry fills the gap, which avoids shifting the list; its order does not matter.
        live[i] = live.back();
        live.pop_back();
      }
    }
    for (auto& b : live) MMemFree(a.h, b.p);
    EXPECT_EQ(failures, 0);
  };
  std::thread t1(work, 1u), t2(work, 2u);
  t1.join();
  t2.join();
  EXPECT_EQ(MMemMgrGetUsed(a.h), 0u);
}

TEST(MemMgr, HeapRoadWithNullHandle) {
  MUInt32 before = MMemMgrGetUsed(nullptr);
  void* p = MMemAlloc(nullptr, 0);
  ASSERT_NE(p, nullptr);
  void* q = MMemAlloc(nullptr, 4096);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ((uintptr_t)q % 16, 0u);
  MMemFree(nullptr, p);
  MMemFree(nullptr, q);
  EXPECT_EQ(MMemMgrGetUsed(nullptr), before);
}

// Blocks on both sides of the huge-page size: aligned, every byte writable
// and kept, counted while held.
TEST(MemMgr, HeapRoadLargeBlocks) {
  const MUInt32 before = MMemMgrGetUsed(nullptr);
  for (MUInt32 size : {(4u << 20) - 17, 4u << 20, (6u << 20) + 5, 18u << 20}) {
    SCOPED_TRACE(size);
    auto* p = static_cast<uint8_t*>(MMemAlloc(nullptr, size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 16, 0u);
    // Counts exactly the bytes asked for, without rounding or overhead.
    EXPECT_EQ(MMemMgrGetUsed(nullptr), before + size);
    // The step is just under 4096, so every 4 KiB page is touched at a shifting offset. The values
    // run 0, 235, 214 and so on, which lets misplaced pages show.
    for (MUInt32 i = 0; i < size; i += 4093) p[i] = (uint8_t)(i * 7);
    p[size - 1] = 0xA5;
    bool kept = p[size - 1] == 0xA5;
    for (MUInt32 i = 0; i < size; i += 4093) kept = kept && p[i] == (uint8_t)(i * 7);
    EXPECT_TRUE(kept);
    MMemFree(nullptr, p);
    EXPECT_EQ(MMemMgrGetUsed(nullptr), before);
  }
}

// Zeroed blocks on both roads and both sides of the huge-page size, each
// asked for again after a dirtied one of the same size was given back;
// counted as allocations by the fault injection.
TEST(MemMgr, ZeroedBlocksAfterDirtyOnes) {
  Arena a(1 << 20);
  for (MHandle h : {(MHandle) nullptr, a.h}) {
    for (MUInt32 size : {1u, 4000u, (4u << 20) - 16, (5u << 20) + 3}) {
      // The arena has only 1 MiB, so the two sizes above 512 KiB run on the heap alone.
      if (h && size > (1u << 19)) continue;
      SCOPED_TRACE(size);
      auto* d = static_cast<uint8_t*>(MMemAlloc(h, size));
      ASSERT_NE(d, nullptr);
      // Leaves non-zero bytes behind, so a block that is reused without clearing fails the check
      // below.
      std::memset(d, 0xC3, size);
      MMemFree(h, d);
      auto* z = static_cast<uint8_t*>(MMemAllocZeroed(h, size));
      ASSERT_NE(z, nullptr);
      EXPECT_EQ((uintptr_t)z % 16, 0u);
      bool zero = true;
      for (MUInt32 i = 0; i < size; ++i) zero = zero && z[i] == 0;
      EXPECT_TRUE(zero);
      MMemFree(h, z);
    }
  }
  // Lets one allocation pass and fails the next one only.
  MMemSetFailAfter(1, 0);
  void* first = MMemAllocZeroed(nullptr, 64);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(MMemAllocZeroed(nullptr, 64), nullptr);
  void* after = MMemAllocZeroed(a.h, 64);  // the failure was a single one
  EXPECT_NE(after, nullptr);
  MMemSetFailAfter(-1, 0);
  MMemFree(nullptr, first);
  MMemFree(a.h, after);
}

TEST(MemMgr, FaultInjectionOnceAndPersistent) {
  Arena a(1 << 16);
  // Two allocations pass and the third fails. The count runs across both roads: p1 from the arena,
  // p2 from the heap, p3 from the arena again.
  MMemSetFailAfter(2, 0);
  void* p1 = MMemAlloc(a.h, 8);
  void* p2 = MMemAlloc(nullptr, 8);
  void* p3 = MMemAlloc(a.h, 8);  // the third fails, once
  void* p4 = MMemAlloc(a.h, 8);
  EXPECT_NE(p1, nullptr);
  EXPECT_NE(p2, nullptr);
  EXPECT_EQ(p3, nullptr);
  EXPECT_NE(p4, nullptr);
  // With 0 and 1 every allocation fails from the next one on, until the setting is cleared.
  MMemSetFailAfter(0, 1);
  EXPECT_EQ(MMemAlloc(a.h, 8), nullptr);
  EXPECT_EQ(MMemAlloc(a.h, 8), nullptr);
  MMemSetFailAfter(-1, 0);
  EXPECT_NE(MMemAlloc(a.h, 8), nullptr);
  // Only the heap block needs freeing; the others go with the arena.
  MMemFree(nullptr, p2);
}

TEST(MemOps, CopyIsAMoveOnOverlapAndSetUsesLowByte) {
  uint8_t buf[32];
  for (int i = 0; i < 32; ++i) buf[i] = (uint8_t)i;
  MMemCpy(buf, buf + 5, 20);  // destination before source
  for (int i = 0; i < 20; ++i) EXPECT_EQ(buf[i], i + 5);
  for (int i = 0; i < 32; ++i) buf[i] = (uint8_t)i;
  // A plain forward copy would overwrite its own source here: buf[10] would end up 0 and not 5.
  MMemCpy(buf + 5, buf, 20);  // destination after source
  for (int i = 0; i < 20; ++i) EXPECT_EQ(buf[i + 5], i);
  MMemSet(buf, 0x1FF, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], 0xFF);
  MMemCpy(nullptr, buf, 4);
  MMemSet(nullptr, 0, 4);
}

TEST(TimeStamp, IsMonotonicMilliseconds) {
  MUInt32 a = MGetCurTimeStamp();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  MUInt32 b = MGetCurTimeStamp();
  // The unsigned difference stays right even if the counter wraps between the readings. The lower
  // limit of 15 allows for a coarse clock, and the upper one catches a wrong unit, as 20 ms would
  // read 20,000 in microseconds.
  EXPECT_GE(b - a, 15u);
  EXPECT_LT(b - a, 5000u);
}

}  // namespace
