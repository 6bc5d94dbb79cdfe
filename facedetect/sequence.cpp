// Memory storages, sequences, their writer and reader.
#include <stdint.h>
#include <string.h>

#include "facedetect/fd_memory.h"
#include "facedetect/fd_seq.h"
#include "platform/mmem.h"

namespace {

// Rounded up to 8 bytes, so what follows a header starts on an 8-byte boundary.
constexpr MInt32 kH = (MInt32)((sizeof(ovMemBlock) + 7) & ~(size_t)7);  // block header
constexpr MInt32 kB = (MInt32)((sizeof(ovSeqBlock) + 7) & ~(size_t)7);  // seq block header

inline MUInt8* topEnd(const ovMemStorage* s) { return (MUInt8*)s->pTop + s->nBlockSize; }
// The free bytes sit at the end of the top block, and nFreeSpace counts back from that end.
inline MUInt8* freeStart(const ovMemStorage* s) { return topEnd(s) - s->nFreeSpace; }
// Free space that starts fewer than 8 bytes behind p (p inside the top block).
inline bool freeRightBehind(const ovMemStorage* s, const MUInt8* p) {
  if (!s || !s->pTop || !p) return false;
  uintptr_t f = (uintptr_t)freeStart(s), q = (uintptr_t)p;
  // nFreeSpace is rounded down to 8, so a gap of up to 7 bytes still counts as adjoining: an end
  // at offset 100 meets free space at 104.
  return f >= q && f - q < 8 && q >= (uintptr_t)s->pTop;
}

}  // namespace

extern "C++" {

MInt32 fpov_ovMemBlockUsable(const ovMemStorage* s) { return s ? s->nBlockSize - kH : 0; }

ovMemStorage* fpov_ovCreateMemStorage(MInt32 blockSize, MHandle h) {
  if (blockSize > 0x40000000) return nullptr;
  ovMemStorage* s = (ovMemStorage*)fpov_ovAlloc(sizeof(ovMemStorage), h);
  if (!s) return nullptr;
  memset(s, 0, sizeof *s);
  s->nSignature = OV_STORAGE_SIGNATURE;
  s->nBlockSize = blockSize < 1 ? OV_STORAGE_DEFAULT_BLOCK : (blockSize + 7) & ~7;
  return s;
}

ovMemStorage* fpov_ovCreateChildMemStorage(ovMemStorage* parent, MHandle h) {
  if (!parent) return nullptr;
  // Blocks move between parent and child, so both must use the same block size. The child owns no
  // block until its first allocation.
  ovMemStorage* s = fpov_ovCreateMemStorage(parent->nBlockSize, h);
  if (s) s->pParent = parent;
  return s;
}

void fpov_ovGoNextMemBlock(ovMemStorage* s, MHandle h) {
  if (!s) return;
  // Blocks kept by a clear or handed back by a child are used again before a new one is allocated.
  if (s->pTop && s->pTop->pNext) {
    s->pTop = s->pTop->pNext;
    s->nFreeSpace = s->nBlockSize - kH;
    return;
  }
  ovMemBlock* blk = nullptr;
  if (!s->pParent) {
    blk = (ovMemBlock*)fpov_ovAlloc((MUInt32)s->nBlockSize, h);
    if (!blk) return;
  } else {
    ovMemStorage* p = s->pParent;
    ovMemBlock* savedTop = p->pTop;
    MInt32 savedFree = p->nFreeSpace;
    // Borrow a block: step the parent on, take its new top, then put its old position back and
    // unlink the block.
    fpov_ovGoNextMemBlock(p, h);
    blk = p->pTop;
    if (!blk || blk == savedTop) return;  // the parent could not move on
    if (savedTop) {
      p->pTop = savedTop;
      p->nFreeSpace = savedFree;
    } else {
      p->pTop = p->pBottom;
      p->nFreeSpace = p->pBottom ? p->nBlockSize - kH : 0;
    }
    // The borrowed block was the parent's only one, so the parent is empty again.
    if (blk == p->pTop) {
      p->pBottom = p->pTop = nullptr;
      p->nFreeSpace = 0;
    } else {
      ovMemBlock* prev = blk->pPrev;
      if (prev) prev->pNext = blk->pNext;
      if (blk->pNext) blk->pNext->pPrev = prev;
    }
  }
  blk->pPrev = s->pTop;
  blk->pNext = nullptr;
  if (!s->pTop) {
    s->pBottom = s->pTop = blk;
  } else {
    s->pTop->pNext = blk;
    s->pTop = blk;
  }
  s->nFreeSpace = s->nBlockSize - kH;
}

void* fpov_ovMemStorageAlloc(ovMemStorage* s, MInt32 size, MHandle h) {
  if (!s || size < 0) return nullptr;
  if (!s->pTop || s->nFreeSpace < size) {
    // A size that would not fit an empty block is refused first, so the rest of the current block
    // is not given up for nothing.
    if (size > ((s->nBlockSize - kH) & ~7)) return nullptr;
    fpov_ovGoNextMemBlock(s, h);
    if (!s->pTop || s->nFreeSpace < size) return nullptr;
  }
  MUInt8* p = freeStart(s);
  // Rounding down keeps the next piece aligned: with 1000 bytes free, a request for 10 leaves 984,
  // so the next piece starts 16 bytes on.
  s->nFreeSpace = (s->nFreeSpace - size) & ~7;
  return p;
}

void fpov_ovDestroyMemStorage(ovMemStorage* s, MHandle h) {
  if (!s) return;
  ovMemBlock* first = s->pBottom;
  if (first) {
    // A root frees its blocks; a child returns its chain to the parent, which will write over it,
    // so sequences in the child end here.
    if (!s->pParent) {
      for (ovMemBlock* b = first; b;) {
        ovMemBlock* next = b->pNext;
        void* v = b;
        fpov_ovFree(&v, h);
        b = next;
      }
    } else {
      ovMemStorage* p = s->pParent;
      ovMemBlock* last = first;
      while (last->pNext) last = last->pNext;
      if (p->pTop) {
        // The chain goes right behind the parent's top, where fpov_ovGoNextMemBlock looks next;
        // the parent's free space stays as it was.
        last->pNext = p->pTop->pNext;
        if (last->pNext) last->pNext->pPrev = last;
        p->pTop->pNext = first;
        first->pPrev = p->pTop;
      } else {
        first->pPrev = nullptr;
        p->pBottom = p->pTop = first;
        p->nFreeSpace = p->nBlockSize - kH;
      }
    }
  }
  s->pBottom = s->pTop = nullptr;
  s->nFreeSpace = 0;
}

void fpov_ovClearMemStorage(ovMemStorage* s, MHandle h) {
  if (!s) return;
  if (s->pParent) {
    fpov_ovDestroyMemStorage(s, h);
    return;
  }
  // A root keeps its blocks and rewinds to the first, so new allocations overwrite the old
  // contents.
  s->pTop = s->pBottom;
  s->nFreeSpace = s->pBottom ? s->nBlockSize - kH : 0;
}

void fpov_ovReleaseMemStorage(ovMemStorage** pp, MHandle h) {
  if (!pp) return;
  ovMemStorage* s = *pp;
  *pp = nullptr;
  if (!s) return;
  // A child with blocks reaches through pParent here, so children must be released before their
  // parent.
  fpov_ovDestroyMemStorage(s, h);
  void* v = s;
  fpov_ovFree(&v, h);
}

ovSeq* fpov_ovCreateSeq(MInt32 flags, MInt32 headerSize, MInt32 elemSize, ovMemStorage* storage,
                        MHandle h) {
  if (!storage || headerSize < (MInt32)sizeof(ovSeq) || elemSize < 1) return nullptr;
  ovSeq* q = (ovSeq*)fpov_ovMemStorageAlloc(storage, headerSize, h);
  if (!q) return nullptr;
  memset(q, 0, (size_t)headerSize);
  q->nFlags = OV_SEQ_SIGNATURE | ((MUInt32)flags & 0xFFFFu);
  q->nHeaderSize = headerSize;
  q->nElemSize = elemSize;
  q->pStorage = storage;
  // At least one element per block: an element wider than 1024 bytes would
  // otherwise get blocks that hold none.
  MInt32 d = 1024 / elemSize;
  if (d < 1) d = 1;
  MInt32 u = (storage->nBlockSize - kH - (MInt32)sizeof(ovSeqBlock)) & ~7;
  // For 24-byte elements d is 42. Small storage blocks lower the step to what fits; at 0
  // fpov_ovGrowSeq refuses to grow.
  if ((int64_t)u >= (int64_t)d * elemSize) q->nDeltaElems = d;
  else q->nDeltaElems = u / elemSize;
  return q;
}

// Makes room at the tail from a recycled block, by stretching the last block in place, or from a
// new block, in that order. Existing elements do not move.
MInt32 fpov_ovGrowSeq(ovSeq* q, MHandle h) {
  if (!q || q->nDeltaElems < 1) return 0;
  const MInt32 E = q->nElemSize, D = q->nDeltaElems;
  ovSeqBlock* blk;
  MInt32 capacity;
  if (q->pFreeBlocks) {
    blk = q->pFreeBlocks;
    q->pFreeBlocks = blk->pNext;
    // In a free block nCount holds the capacity in bytes, as fpov_ovClearSeq stored it, not an
    // element count.
    capacity = blk->nCount;
  } else {
    ovMemStorage* S = q->pStorage;
    if (!S) return 0;
    MInt32 F = S->pTop ? S->nFreeSpace : 0;
    // The last block borders the storage's free area, so moving its end is enough and no new
    // header is needed.
    if (q->pFirst && freeRightBehind(S, q->pBlockMax) && F >= E) {
      MInt32 n = F / E < D ? F / E : D;
      q->pBlockMax += (ptrdiff_t)E * n;
      S->nFreeSpace = (MInt32)((topEnd(S) - q->pBlockMax) & ~(ptrdiff_t)7);
      return 1;
    }
    int64_t N = (int64_t)E * D + kB;
    if (N > 0x7FFFFFFF) return 0;
    if (F < N) {
      MInt32 third = D / 3 < 1 ? 1 : D / 3;
      // A tail with room for more than about a third of a step becomes a shorter block: for
      // 12-byte elements and 400 bytes after the header, 33 elements or 396 bytes. A smaller tail
      // is abandoned.
      if ((int64_t)F > (int64_t)E * third + kB + 7) {
        N = (int64_t)((F - kB) / E) * E + kB;
      } else {
        fpov_ovGoNextMemBlock(S, h);
        if (!S->pTop || S->nFreeSpace < N) return 0;
      }
    }
    MUInt8* raw = (MUInt8*)fpov_ovMemStorageAlloc(S, (MInt32)N, h);
    if (!raw) return 0;
    blk = (ovSeqBlock*)raw;
    capacity = (MInt32)N - kB;
    blk->pData = raw + kB;
    blk->pPrev = blk->pNext = nullptr;
  }
  if (!q->pFirst) {
    q->pFirst = blk;
    // The blocks form a ring, so pFirst->pPrev is the last block.
    blk->pPrev = blk->pNext = blk;
    blk->nStartIndex = 0;
  } else {
    ovSeqBlock* last = q->pFirst->pPrev;
    blk->pPrev = last;
    blk->pNext = q->pFirst;
    last->pNext = blk;
    q->pFirst->pPrev = blk;
    blk->nStartIndex = last->nStartIndex + last->nCount;
  }
  q->pPtr = blk->pData;
  q->pBlockMax = blk->pData + capacity;
  blk->nCount = 0;
  return 1;
}

void* fpov_ovSeqPush(ovSeq* q, const void* element, MHandle h) {
  if (!q) return nullptr;
  if (!q->pPtr || q->pPtr >= q->pBlockMax) {
    if (!fpov_ovGrowSeq(q, h)) return nullptr;
  }
  if (q->pBlockMax - q->pPtr < q->nElemSize) return nullptr;
  MUInt8* at = q->pPtr;
  // A null element reserves the slot without filling it; the caller writes through the returned
  // address.
  if (element) MMemCpy(at, element, (MUInt32)q->nElemSize);
  q->pFirst->pPrev->nCount++;
  q->nTotal++;
  q->pPtr += q->nElemSize;
  return at;
}

void* fpov_ovGetSeqElem(const ovSeq* q, MInt32 index, ovSeqBlock** pBlockOut) {
  if (!q) return nullptr;
  const MInt32 n = q->nTotal;
  // Indexes wrap once in either direction: with 5 elements, -1 gives 4, 7 gives 2 and 10 gives
  // null.
  if (index < 0) index += n;
  if (index >= n) index -= n;
  if (index < 0 || index >= n) return nullptr;
  ovSeqBlock* b = q->pFirst;
  while (index >= b->nCount) {
    index -= b->nCount;
    b = b->pNext;
  }
  if (pBlockOut) *pBlockOut = b;
  return b->pData + (ptrdiff_t)index * q->nElemSize;
}

void fpov_ovClearSeq(ovSeq* q) {
  if (!q) return;
  const MInt32 E = q->nElemSize;
  // Blocks are emptied from the last to the first and stacked on pFreeBlocks, so the first is
  // reused first. No memory goes back to the storage.
  while (q->nTotal > 0 && q->pFirst) {
    ovSeqBlock* last = q->pFirst->pPrev;
    MInt32 k = q->nTotal < last->nCount ? q->nTotal : last->nCount;
    q->nTotal -= k;
    last->nCount -= k;
    q->pPtr -= (ptrdiff_t)k * E;
    if (last->nCount != 0) continue;
    MInt32 capacity;
    if (last == q->pFirst) {
      capacity = (MInt32)(q->pBlockMax - last->pData) + last->nStartIndex * E;
      last->pData = q->pBlockMax - capacity;
      q->pFirst = nullptr;
      q->pPtr = q->pBlockMax = nullptr;
      q->nTotal = 0;
    } else {
      // pPtr has moved back to the start of this block, so the distance to pBlockMax is its whole
      // capacity.
      capacity = (MInt32)(q->pBlockMax - q->pPtr);
      ovSeqBlock* prev = last->pPrev;
      // The block before now counts as full at its last element.
      q->pPtr = q->pBlockMax = prev->pData + (ptrdiff_t)prev->nCount * E;
      prev->pNext = q->pFirst;
      q->pFirst->pPrev = prev;
    }
    last->nCount = capacity;
    last->pNext = q->pFreeBlocks;
    q->pFreeBlocks = last;
  }
}

void fpov_ovStartAppendToSeq(ovSeq* q, ovSeqWriter* w) {
  if (!q || !w) return;
  memset(w, 0, sizeof *w);
  w->nHeaderSize = sizeof(ovSeqWriter);
  w->pSeq = q;
  w->pBlock = q->pFirst ? q->pFirst->pPrev : nullptr;
  // The writer works on its own copy of the write position, so the sequence's counts are stale
  // until a flush. Do not push to the sequence meanwhile.
  w->pPtr = q->pPtr;
  w->pBlockMax = q->pBlockMax;
}

static void flushWriter(ovSeqWriter* w) {
  ovSeq* q = w->pSeq;
  q->pPtr = w->pPtr;
  if (w->pBlock) {
    // The count comes from the distance written: 48 bytes of 12-byte elements make 4.
    w->pBlock->nCount = (MInt32)((w->pPtr - w->pBlock->pData) / q->nElemSize);
    MInt32 total = 0;
    ovSeqBlock* b = q->pFirst;
    do {
      total += b->nCount;
      b = b->pNext;
    } while (b != q->pFirst);
    q->nTotal = total;
  }
}

void fpov_ovCreateSeqBlock(ovSeqWriter* w, MHandle h) {
  if (!w || !w->pSeq) return;
  // Flush before growing: fpov_ovGrowSeq takes the new start index from the last count, and after
  // an in-place stretch the writer resumes from q->pPtr.
  flushWriter(w);
  ovSeq* q = w->pSeq;
  if (!fpov_ovGrowSeq(q, h)) return;
  w->pPtr = q->pPtr;
  w->pBlockMax = q->pBlockMax;
  w->pBlock = q->pFirst->pPrev;
}

MInt32 fpov_ovWriteSeqElem(ovSeqWriter* w, const void* element, MHandle h) {
  // A block without a write position marks a writer that has been ended.
  if (!w || !w->pSeq || (!w->pPtr && w->pBlock)) return 0;
  const MInt32 E = w->pSeq->nElemSize;
  if (!w->pPtr || w->pBlockMax - w->pPtr < E) {
    fpov_ovCreateSeqBlock(w, h);
    if (!w->pPtr || w->pBlockMax - w->pPtr < E) return 0;
  }
  MMemCpy(w->pPtr, element, (MUInt32)E);
  w->pPtr += E;
  return 1;
}

ovSeq* fpov_ovEndWriteSeq(ovSeqWriter* w) {
  if (!w) return nullptr;
  ovSeq* q = w->pSeq;
  if (!q) return nullptr;
  flushWriter(w);
  ovMemStorage* S = q->pStorage;
  // Return the unwritten tail to the storage if it borders the free area: 10 of 256 four-byte
  // elements written gives back 984 bytes. A later append can stretch the block again.
  if (w->pBlock && S && freeRightBehind(S, q->pBlockMax)) {
    q->pBlockMax = q->pPtr;
    S->nFreeSpace = (MInt32)((topEnd(S) - q->pPtr) & ~(ptrdiff_t)7);
  }
  w->pPtr = nullptr;
  return q;
}

void fpov_ovStartReadSeq(const ovSeq* q, ovSeqReader* r) {
  if (!q || !r) return;
  memset(r, 0, sizeof *r);
  r->nHeaderSize = sizeof(ovSeqReader);
  r->pSeq = (ovSeq*)q;
  // For an empty sequence pBlock stays null, and fpov_ovNextSeqElem then does nothing.
  if (q->nTotal > 0 && q->pFirst) {
    ovSeqBlock* b = q->pFirst;
    r->pBlock = b;
    r->pPtr = r->pBlockMin = b->pData;
    r->pBlockMax = b->pData + (ptrdiff_t)b->nCount * q->nElemSize;
    r->nDeltaIndex = b->nStartIndex;
    r->pPrevElem = (MUInt8*)fpov_ovGetSeqElem(q, -1, nullptr);
  }
}

void fpov_ovNextSeqElem(ovSeqReader* r) {
  if (!r || !r->pBlock) return;
  r->pPtr += r->pSeq->nElemSize;
  if (r->pPtr >= r->pBlockMax) {
    // The ring leads from the last block back to the first, so the caller must count nTotal steps
    // to stop.
    r->pBlock = r->pBlock->pNext;
    r->pPtr = r->pBlockMin = r->pBlock->pData;
    r->pBlockMax = r->pBlock->pData + (ptrdiff_t)r->pBlock->nCount * r->pSeq->nElemSize;
  }
}

}  // extern "C++"
