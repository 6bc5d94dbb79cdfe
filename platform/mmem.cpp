// Memory manager over a caller's block: a two-level segregated-fit
// allocator with boundary tags.
//
// Layout: the manager record sits at the start of the block (16-byte
// aligned), the arena follows, and a zero-size used sentinel closes it.
// Every block starts with a 16-byte header {previous block's size, own size
// with a free bit}; sizes are multiples of 16, so payloads are 16-byte
// aligned.  Free blocks sit in one of 25 x 16 size classes: the first level
// is the power of two of the size, the second splits it into 16 steps.
// Allocation rounds the request up to the next class boundary, so any block
// found in a non-empty class fits: O(1) with two bitmap scans.  Free
// coalesces with both physical neighbours at once.  One mutex per manager
// serialises the bookkeeping, so two threads may share a handle.
#include "platform/mmem.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;
constexpr int kSlLog2 = 4;
constexpr int kSlCount = 1 << kSlLog2;
constexpr int kFlShift = 8;  // sizes below 256 share the first class row
constexpr size_t kSmall = (size_t)1 << kFlShift;
constexpr int kFlCount = 32 - kFlShift + 1;
constexpr size_t kMinBlock = kHeader + 2 * sizeof(void*) < 32 ? 32 : kHeader + 2 * sizeof(void*);
constexpr uint32_t kMagic = 0x4D4D4752u;  // "MMGR"
constexpr size_t kFreeBit = 1;

struct Block {
  size_t prevSize;  // size of the block before; 0 for the first block
  size_t sizeFlags;  // own size | kFreeBit
#if UINTPTR_MAX == 0xFFFFFFFFu
  size_t pad[2];  // keep the header 16 bytes on 32-bit targets
#endif
  // Free blocks only: links of their size class.
  Block* nextFree;
  Block* prevFree;
};
static_assert(offsetof(Block, nextFree) == kHeader, "header must be 16 bytes");

inline size_t SizeOf(const Block* b) { return b->sizeFlags & ~(size_t)(kAlign - 1); }
inline bool IsFree(const Block* b) { return (b->sizeFlags & kFreeBit) != 0; }
inline Block* Next(Block* b) { return reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(b) + SizeOf(b)); }
inline void* Payload(Block* b) { return reinterpret_cast<uint8_t*>(b) + kHeader; }
inline Block* FromPayload(void* p) { return reinterpret_cast<Block*>(static_cast<uint8_t*>(p) - kHeader); }

inline int FloorLog2(size_t v) {
#if UINTPTR_MAX == 0xFFFFFFFFu
  return 31 - __builtin_clz((unsigned)v);
#else
  return 63 - __builtin_clzll((unsigned long long)v);
#endif
}

void Mapping(size_t size, int* fl, int* sl) {
  if (size < kSmall) {
    *fl = 0;
    *sl = (int)(size / (kSmall / kSlCount));
  } else {
    int f = FloorLog2(size);
    *sl = (int)((size >> (f - kSlLog2)) ^ ((size_t)1 << kSlLog2));
    *fl = f - (kFlShift - 1);
  }
}

struct Manager {
  uint32_t magic;
  std::mutex mutex;
  size_t used = 0;
  size_t peak = 0;
  size_t liveBlocks = 0;
  uint8_t* arenaBegin = nullptr;
  uint8_t* arenaEnd = nullptr;  // address of the sentinel
  uint32_t flBitmap = 0;
  uint32_t slBitmap[kFlCount] = {};
  Block* heads[kFlCount][kSlCount] = {};

  void Insert(Block* b) {
    int fl, sl;
    Mapping(SizeOf(b), &fl, &sl);
    b->prevFree = nullptr;
    b->nextFree = heads[fl][sl];
    if (b->nextFree) b->nextFree->prevFree = b;
    heads[fl][sl] = b;
    flBitmap |= 1u << fl;
    slBitmap[fl] |= 1u << sl;
  }

  void Remove(Block* b) {
    int fl, sl;
    Mapping(SizeOf(b), &fl, &sl);
    if (b->prevFree) b->prevFree->nextFree = b->nextFree;
    else heads[fl][sl] = b->nextFree;
    if (b->nextFree) b->nextFree->prevFree = b->prevFree;
    if (!heads[fl][sl]) {
      slBitmap[fl] &= ~(1u << sl);
      if (!slBitmap[fl]) flBitmap &= ~(1u << fl);
    }
  }

  Block* FindFit(size_t need) {
    size_t rounded = need;
    if (need >= kSmall) {
      size_t step = ((size_t)1 << (FloorLog2(need) - kSlLog2)) - 1;
      if (need > SIZE_MAX - step) return nullptr;
      rounded = need + step;
    }
    int fl, sl;
    Mapping(rounded, &fl, &sl);
    if (fl >= kFlCount) return nullptr;
    uint32_t slMap = slBitmap[fl] & (~0u << sl);
    if (!slMap) {
      uint32_t flMap = fl + 1 < 32 ? flBitmap & (~0u << (fl + 1)) : 0;
      if (!flMap) return nullptr;
      fl = __builtin_ctz(flMap);
      slMap = slBitmap[fl];
    }
    sl = __builtin_ctz(slMap);
    return heads[fl][sl];
  }

  void* Alloc(size_t request) {
    if (request > (size_t)(arenaEnd - arenaBegin)) return nullptr;
    size_t need = ((request + kAlign - 1) & ~(kAlign - 1)) + kHeader;
    if (need < kMinBlock) need = kMinBlock;
    std::lock_guard<std::mutex> lock(mutex);
    Block* b = FindFit(need);
    if (!b) return nullptr;
    Remove(b);
    size_t size = SizeOf(b);
    if (size - need >= kMinBlock) {
      Block* rest = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(b) + need);
      rest->prevSize = need;
      rest->sizeFlags = (size - need) | kFreeBit;
      Next(rest)->prevSize = size - need;
      Insert(rest);
      size = need;
    }
    b->sizeFlags = size;  // used
    used += size - kHeader;
    ++liveBlocks;
    if (used > peak) peak = used;
    return Payload(b);
  }

  bool Owns(void* p) const {
    auto* u = static_cast<uint8_t*>(p);
    return u >= arenaBegin + kHeader && u < arenaEnd && ((uintptr_t)u & (kAlign - 1)) == 0;
  }

  void Free(void* p) {
    if (!Owns(p)) return;  // not from this manager: ignore
    std::lock_guard<std::mutex> lock(mutex);
    Block* b = FromPayload(p);
    if (IsFree(b)) return;  // a second free of the same block is ignored
    size_t size = SizeOf(b);
    used -= size - kHeader;
    --liveBlocks;
    Block* next = Next(b);
    if (IsFree(next)) {
      Remove(next);
      size += SizeOf(next);
    }
    if (b->prevSize) {
      Block* prev = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(b) - b->prevSize);
      if (IsFree(prev)) {
        Remove(prev);
        size += SizeOf(prev);
        b = prev;
      }
    }
    b->sizeFlags = size | kFreeBit;
    Next(b)->prevSize = size;
    Insert(b);
  }
};

Manager* AsManager(MHandle h) {
  auto* m = static_cast<Manager*>(h);
  return (m && m->magic == kMagic) ? m : nullptr;
}

// Heap road (null handle): a 16-byte prefix keeps the size for accounting
// and whether the block is a mapping of its own.  Blocks of kHugeBlock bytes
// and more (frames of a few megapixels, the engines' blocks) are mappings of
// their own on a huge-page boundary, advised for huge pages where the kernel
// offers them on request: their first touch then costs a few dozen page
// faults rather than thousands, and so does their release.  A fresh mapping
// is zero-filled already, so a zeroed block of that size costs no pass over
// its bytes, and pages never used are never touched.
constexpr size_t kHugeBlock = (size_t)4 << 20;
constexpr size_t kHugePage = (size_t)2 << 20;
constexpr size_t kMappedMark = 0x4D415050u;  // "MAPP"

// AddressSanitizer watches the C library's heap only: its builds keep every
// block there, so that overruns of big blocks are still caught.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define KV_MAPPED_BLOCKS 1
#endif
#else
#define KV_MAPPED_BLOCKS 1
#endif
#endif

// A heap block of `bytes` (prefix included); *mapped when it is a mapping
// of its own.
void* HeapBlock(size_t bytes, bool* mapped) {
  *mapped = false;
#if defined(KV_MAPPED_BLOCKS)
  if (bytes >= kHugeBlock && bytes <= SIZE_MAX - kHugePage) {
    const size_t span = bytes + kHugePage;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
      const uintptr_t begin = (uintptr_t)m;
      const uintptr_t start = (begin + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
      const uintptr_t end = (start + bytes + page - 1) & ~(page - 1);
      if (start > begin) munmap(m, start - begin);
      if (begin + span > end) munmap(reinterpret_cast<void*>(end), begin + span - end);
#if defined(MADV_HUGEPAGE)
      // Only advice: without huge pages the block stays in small ones.
      (void)madvise(reinterpret_cast<void*>(start), bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
      *mapped = true;
      return reinterpret_cast<void*>(start);
    }
  }
#endif
  void* p = nullptr;
  return posix_memalign(&p, kAlign, bytes) == 0 ? p : nullptr;
}

std::atomic<size_t> gHeapUsed{0};
std::atomic<size_t> gHeapPeak{0};

// Fault injection.
std::atomic<int64_t> gFailCountdown{-1};
std::atomic<bool> gFailPersistent{false};
std::atomic<uint32_t> gAllocCount{0};

bool InjectFailure() {
  gAllocCount.fetch_add(1, std::memory_order_relaxed);
  int64_t c = gFailCountdown.load(std::memory_order_relaxed);
  while (c >= 0) {
    if (c == 0) {
      if (gFailPersistent.load()) return true;
      if (gFailCountdown.compare_exchange_weak(c, -1)) return true;
    } else if (gFailCountdown.compare_exchange_weak(c, c - 1)) {
      return false;
    }
  }
  return false;
}

void* Allocate(MHandle hMemMgr, MUInt32 size, bool zero) {
  if (InjectFailure()) return nullptr;
  if (!hMemMgr) {
    bool mapped = false;
    void* p = HeapBlock((size_t)size + kAlign, &mapped);
    if (!p) return nullptr;
    static_cast<size_t*>(p)[0] = size;
    static_cast<size_t*>(p)[1] = mapped ? kMappedMark : 0;
    size_t u = gHeapUsed.fetch_add(size) + size;
    size_t pk = gHeapPeak.load();
    while (u > pk && !gHeapPeak.compare_exchange_weak(pk, u)) {
    }
    void* payload = static_cast<uint8_t*>(p) + kAlign;
    if (zero && !mapped && size) std::memset(payload, 0, size);
    return payload;
  }
  Manager* m = AsManager(hMemMgr);
  void* p = m ? m->Alloc(size) : nullptr;
  if (p && zero && size) std::memset(p, 0, size);
  return p;
}

}  // namespace

extern "C" {

MHandle MMemMgrCreate(void* pMem, MUInt32 size) {
  if (!pMem) return nullptr;
  uintptr_t begin = ((uintptr_t)pMem + kAlign - 1) & ~(uintptr_t)(kAlign - 1);
  uintptr_t end = ((uintptr_t)pMem + size) & ~(uintptr_t)(kAlign - 1);
  size_t mgrBytes = (sizeof(Manager) + kAlign - 1) & ~(kAlign - 1);
  if (end < begin || end - begin < mgrBytes + kMinBlock + kHeader) return nullptr;
  auto* m = new (reinterpret_cast<void*>(begin)) Manager();
  m->arenaBegin = reinterpret_cast<uint8_t*>(begin) + mgrBytes;
  m->arenaEnd = reinterpret_cast<uint8_t*>(end) - kHeader;
  auto* first = reinterpret_cast<Block*>(m->arenaBegin);
  size_t firstSize = (size_t)(m->arenaEnd - m->arenaBegin);
  first->prevSize = 0;
  first->sizeFlags = firstSize | kFreeBit;
  auto* sentinel = reinterpret_cast<Block*>(m->arenaEnd);
  sentinel->prevSize = firstSize;
  sentinel->sizeFlags = 0;  // used, size 0: coalescing stops here
  m->Insert(first);
  m->magic = kMagic;
  return m;
}

void MMemMgrDestroy(MHandle hMemMgr) {
  Manager* m = AsManager(hMemMgr);
  if (!m) return;
#if defined(KV_MEM_LEAK_REPORT) || !defined(NDEBUG)
  // A manager ended with blocks still handed out means an owner forgot to
  // give them back; say so where the sanitizer and debug builds can see it.
  if (m->liveBlocks)
    std::fprintf(stderr, "memory manager %p destroyed with %zu live blocks (%zu bytes)\n", (void*)m,
                 m->liveBlocks, m->used);
#endif
  m->magic = 0;
  m->~Manager();
}

void* MMemAlloc(MHandle hMemMgr, MUInt32 size) { return Allocate(hMemMgr, size, false); }

void* MMemAllocZeroed(MHandle hMemMgr, MUInt32 size) { return Allocate(hMemMgr, size, true); }

void MMemFree(MHandle hMemMgr, void* p) {
  if (!p) return;
  if (!hMemMgr) {
    size_t* base = reinterpret_cast<size_t*>(static_cast<uint8_t*>(p) - kAlign);
    const size_t size = base[0];
    gHeapUsed.fetch_sub(size);
#if defined(KV_MAPPED_BLOCKS)
    if (base[1] == kMappedMark) {
      munmap(base, size + kAlign);
      return;
    }
#endif
    std::free(base);
    return;
  }
  if (Manager* m = AsManager(hMemMgr)) m->Free(p);
}

void MMemSet(void* p, MInt32 value, MUInt32 size) {
  if (p && size) std::memset(p, value & 0xFF, size);
}

void MMemCpy(void* dst, const void* src, MUInt32 size) {
  if (dst && src && size) std::memmove(dst, src, size);
}

MUInt32 MGetCurTimeStamp(void) {
  using namespace std::chrono;
  return (MUInt32)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

MUInt32 MMemMgrGetUsed(MHandle hMemMgr) {
  if (!hMemMgr) return (MUInt32)gHeapUsed.load();
  Manager* m = AsManager(hMemMgr);
  if (!m) return 0;
  std::lock_guard<std::mutex> lock(m->mutex);
  return (MUInt32)m->used;
}

MUInt32 MMemMgrGetLiveBlocks(MHandle hMemMgr) {
  Manager* m = AsManager(hMemMgr);
  if (!m) return 0;
  std::lock_guard<std::mutex> lock(m->mutex);
  return (MUInt32)m->liveBlocks;
}

MUInt32 MMemMgrGetPeak(MHandle hMemMgr) {
  if (!hMemMgr) return (MUInt32)gHeapPeak.load();
  Manager* m = AsManager(hMemMgr);
  if (!m) return 0;
  std::lock_guard<std::mutex> lock(m->mutex);
  return (MUInt32)m->peak;
}

void MMemSetFailAfter(MInt32 n, MBool persistent) {
  gFailPersistent.store(persistent != 0);
  gAllocCount.store(0);
  gFailCountdown.store(n < 0 ? -1 : n);
}

MUInt32 MMemGetAllocCount(void) { return gAllocCount.load(); }

}  // extern "C"
