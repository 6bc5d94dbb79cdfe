// Memory storages and growable sequences of the smile and blink library.
//
// A storage is a chain of equal-sized blocks; carving takes space from the
// low end of the top block's free part, so the next carve always starts at
// top + nBlockSize - nFreeSpace.  A child storage borrows whole blocks from
// its parent and links them back into the parent's chain when it is
// destroyed.  A sequence keeps its elements in a circular list of sequence
// blocks carved from its storage; emptied blocks go to the sequence's own
// free list, so that a clear-and-refill cycle takes no new storage space.
#include <stddef.h>
#include <stdint.h>

#include "ossbd_containers.h"
#include "platform/mmem.h"

namespace ossbd {

namespace {

// Unit for carving and for rounding block sizes; the masks built from it need a power of two.
constexpr MInt32 kAlign = 8;
constexpr MInt32 kBlockHeader = static_cast<MInt32>(sizeof(qovMemBlock));
// Rounded up so that a sequence block's data starts a multiple of 8 bytes behind its header.
constexpr MInt32 kSeqBlockHeader = static_cast<MInt32>((sizeof(qovSeqBlock) + 7) & ~size_t(7));
constexpr MInt32 kMaxBlockSize = 0x40000000;

inline MInt32 AlignDown(int64_t v) { return static_cast<MInt32>(v & ~int64_t(kAlign - 1)); }

// Usable bytes of one storage block, rounded down to the alignment unit.
inline MInt32 UsableSize(const qovMemStorage* s) { return AlignDown(s->nBlockSize - kBlockHeader); }

inline MInt32 FullFreeSpace(const qovMemStorage* s) {
  const MInt32 f = s->nBlockSize - kBlockHeader;
  return f > 0 ? f : 0;
}

// Byte distance b - a, or -1 when b lies before a.
inline int64_t Distance(const void* a, const void* b) {
  // Compared as integers because the two pointers may belong to different blocks. Callers read -1
  // as no room or not adjacent.
  const uintptr_t ua = reinterpret_cast<uintptr_t>(a), ub = reinterpret_cast<uintptr_t>(b);
  return ub >= ua ? static_cast<int64_t>(ub - ua) : -1;
}

// Needs a top block. With 4096-byte blocks and 4000 bytes free, the result is top + 96.
inline MUInt8* NextFree(const qovMemStorage* s) {
  return reinterpret_cast<MUInt8*>(s->pTop) + s->nBlockSize - s->nFreeSpace;
}

}  // namespace

// Sets up the header alone; the first carve finds pTop null and fetches a block through
// OSSBD_qovGoNextMemBlock.
qovMemStorage* OSSBD_qovCreateMemStorage(MInt32 blockSize, MHandle hMemMgr) {
  qovMemStorage* s = static_cast<qovMemStorage*>(OSSBD_qovAlloc(sizeof(qovMemStorage), hMemMgr));
  if (!s) return nullptr;
  MMemSet(s, 0, sizeof(*s));
  s->nSignature = OSSBD_STORAGE_MAGIC;
  // The upper limit is tested before rounding up, so adding 7 cannot overflow. A request for 100
  // becomes 104.
  if (blockSize < 1)
    blockSize = OSSBD_DEFAULT_BLOCK_SIZE;
  else if (blockSize > kMaxBlockSize)
    blockSize = kMaxBlockSize;
  else
    blockSize = (blockSize + kAlign - 1) & ~(kAlign - 1);
  s->nBlockSize = blockSize;
  return s;
}

// The child takes the parent's block size because whole blocks move between the two chains, and
// each storage computes free space from its own nBlockSize. The parent must outlive the child,
// which hands its blocks back on destruction.
qovMemStorage* OSSBD_qovCreateChildMemStorage(qovMemStorage* parent, MHandle hMemMgr) {
  if (!parent) return nullptr;
  qovMemStorage* s = OSSBD_qovCreateMemStorage(parent->nBlockSize, hMemMgr);
  if (s) s->pParent = parent;
  return s;
}

void OSSBD_qovSaveMemStoragePos(const qovMemStorage* storage, qovMemStoragePos* pos) {
  if (!storage || !pos) return;
  pos->pTop = storage->pTop;
  pos->nFreeSpace = storage->nFreeSpace;
}

// Rewinds without freeing: blocks behind the restored top stay chained, and
// OSSBD_qovGoNextMemBlock reuses them. Whatever was carved after the save may then be overwritten.
void OSSBD_qovRestoreMemStoragePos(qovMemStorage* storage, const qovMemStoragePos* pos) {
  if (!storage || !pos) return;
  if (pos->nFreeSpace > storage->nBlockSize) return;
  storage->pTop = pos->pTop;
  storage->nFreeSpace = pos->nFreeSpace;
  // The position was saved while the storage had no top block. If it has gained blocks since,
  // carving restarts at the bottom one.
  if (!storage->pTop) {
    storage->pTop = storage->pBottom;
    storage->nFreeSpace = storage->pTop ? FullFreeSpace(storage) : 0;
  }
}

// Moves the top to a block already chained behind it, else to a new one from the allocator or the
// parent. Failure leaves the top as it was and is not reported, so callers must check pTop and
// nFreeSpace again. The rest of the old top block is skipped.
void OSSBD_qovGoNextMemBlock(qovMemStorage* storage, MHandle hMemMgr) {
  if (!storage) return;
  if (storage->pTop && storage->pTop->pNext) {
    storage->pTop = storage->pTop->pNext;
    storage->nFreeSpace = FullFreeSpace(storage);
    return;
  }
  qovMemBlock* block = nullptr;
  qovMemStorage* parent = storage->pParent;
  if (!parent) {
    block = static_cast<qovMemBlock*>(
        OSSBD_qovAlloc(static_cast<MUInt32>(storage->nBlockSize), hMemMgr));
    if (!block) return;
  } else {
    // The parent is advanced just to make it produce a block, recursing up to the root if needed,
    // and is then put back so that its own carving position does not change.
    qovMemStoragePos saved;
    OSSBD_qovSaveMemStoragePos(parent, &saved);
    OSSBD_qovGoNextMemBlock(parent, hMemMgr);
    block = parent->pTop;
    // The parent could not move on: no block was obtained.
    if (!block || block == saved.pTop) {
      OSSBD_qovRestoreMemStoragePos(parent, &saved);
      return;
    }
    OSSBD_qovRestoreMemStoragePos(parent, &saved);
    // The parent had no blocks before, so the restore fell back to its bottom, which is the new
    // block itself. Taking it leaves the parent empty again.
    if (block == parent->pTop) {
      parent->pBottom = parent->pTop = nullptr;
      parent->nFreeSpace = 0;
    } else {
      // The block lies right behind the parent's top; unlink it.
      parent->pTop->pNext = block->pNext;
      if (block->pNext) block->pNext->pPrev = parent->pTop;
    }
  }
  block->pNext = nullptr;
  block->pPrev = storage->pTop;
  if (storage->pTop)
    storage->pTop->pNext = block;
  else
    storage->pBottom = block;
  storage->pTop = block;
  storage->nFreeSpace = FullFreeSpace(storage);
}

void* OSSBD_qovMemStorageAlloc(qovMemStorage* storage, MInt32 size, MHandle hMemMgr) {
  if (!storage || size < 0) return nullptr;
  if (!storage->pTop || storage->nFreeSpace < size) {
    // A size that even an empty block cannot hold is refused before moving on, so that no block is
    // used up in vain.
    if (size > UsableSize(storage)) return nullptr;
    OSSBD_qovGoNextMemBlock(storage, hMemMgr);
    if (!storage->pTop || storage->nFreeSpace < size) return nullptr;
  }
  MUInt8* p = NextFree(storage);
  // Rounding the remainder down pads the carved piece: 4000 bytes free less 13 gives 3987, kept as
  // 3984, so 16 bytes are consumed.
  storage->nFreeSpace = AlignDown(static_cast<int64_t>(storage->nFreeSpace) - size);
  return p;
}

// Empties the storage but keeps its header. A root storage frees its blocks; a child links them in
// behind the parent's top, where the parent's next moves find them. Sequences carved from the
// storage are invalid afterwards.
void OSSBD_qovDestroyMemStorage(qovMemStorage* storage, MHandle hMemMgr) {
  if (!storage) return;
  qovMemStorage* parent = storage->pParent;
  qovMemBlock* block = storage->pBottom;
  qovMemBlock* cursor = parent ? parent->pTop : nullptr;
  while (block) {
    // Read first, because freeing or relinking the block destroys its link.
    qovMemBlock* next = block->pNext;
    if (!parent) {
      void* p = block;
      OSSBD_qovFree(&p, hMemMgr);
    } else if (!cursor) {
      // A parent without blocks takes the first one as bottom and top.
      block->pPrev = block->pNext = nullptr;
      parent->pBottom = parent->pTop = block;
      parent->nFreeSpace = FullFreeSpace(parent);
      cursor = block;
    } else {
      // Advancing the cursor keeps the blocks in order: parent T, X and child A, B become T, A, B,
      // X.
      block->pPrev = cursor;
      block->pNext = cursor->pNext;
      if (cursor->pNext) cursor->pNext->pPrev = block;
      cursor->pNext = block;
      cursor = block;
    }
    block = next;
  }
  storage->pBottom = storage->pTop = nullptr;
  storage->nFreeSpace = 0;
}

// A root storage keeps its blocks and restarts at the bottom one, while a child returns its blocks
// to the parent.
void OSSBD_qovClearMemStorage(qovMemStorage* storage, MHandle hMemMgr) {
  if (!storage) return;
  if (storage->pParent) {
    OSSBD_qovDestroyMemStorage(storage, hMemMgr);
    return;
  }
  storage->pTop = storage->pBottom;
  storage->nFreeSpace = storage->pBottom ? FullFreeSpace(storage) : 0;
}

// Accepts a null storage, which OSSBD_qovPartitionSeq relies on when its child storage could not
// be created.
void OSSBD_qovReleaseMemStorage(qovMemStorage** pStorage, MHandle hMemMgr) {
  if (!pStorage) return;
  qovMemStorage* s = *pStorage;
  *pStorage = nullptr;
  if (!s) return;
  OSSBD_qovDestroyMemStorage(s, hMemMgr);
  void* p = s;
  OSSBD_qovFree(&p, hMemMgr);
}

/* ---- Sequences --------------------------------------------------------- */

qovSeq* OSSBD_qovCreateSeq(MInt32 flags, MInt32 headerSize, MInt32 elemSize, qovMemStorage* storage,
                           MHandle hMemMgr) {
  // The header is carved from the storage too, so a sequence has no release of its own and ends
  // with its storage. A headerSize above sizeof(qovSeq) leaves zeroed room for a caller's fields.
  if (!storage || headerSize < static_cast<MInt32>(sizeof(qovSeq)) || elemSize < 1) return nullptr;
  qovSeq* seq = static_cast<qovSeq*>(OSSBD_qovMemStorageAlloc(storage, headerSize, hMemMgr));
  if (!seq) return nullptr;
  MMemSet(seq, 0, static_cast<MUInt32>(headerSize));
  seq->nFlags = OSSBD_SEQ_MAGIC | (static_cast<MUInt32>(flags) & 0xFFFFu);
  seq->nHeaderSize = headerSize;
  seq->nElemSize = elemSize;
  seq->pStorage = storage;
  OSSBD_qovSetSeqBlockSize(seq, 1024 / elemSize);
  return seq;
}

// Sets how many elements a new block should hold; 0 picks about 1024 bytes' worth, which is 256
// elements of 4 bytes. If not even one element fits a storage block, the old value stays.
void OSSBD_qovSetSeqBlockSize(qovSeq* seq, MInt32 deltaElems) {
  if (!seq || !seq->pStorage || deltaElems < 0 || seq->nElemSize < 1) return;
  const int64_t e = seq->nElemSize;
  int64_t d = deltaElems ? deltaElems : 1024 / e;
  // Elements larger than 1024 bytes still take one per block: a block
  // size of 0 would make every push run past its block.
  if (d < 1) d = 1;
  const int64_t room = AlignDown(static_cast<int64_t>(seq->pStorage->nBlockSize) - kBlockHeader -
                                 static_cast<int64_t>(sizeof(qovSeqBlock)));
  if (d * e > room) {
    d = room > 0 ? room / e : 0;
    if (d < 1) return;
  }
  seq->nDeltaElems = static_cast<MInt32>(d);
}

// Makes room at the tail from the first source that works: a recycled block, an in-place extension
// of the last block, the rest of the storage's top block, or a further storage block. A block
// waiting to be linked holds its capacity in bytes in nCount; once linked, nCount counts elements.
MInt32 OSSBD_qovGrowSeq(qovSeq* seq, MHandle hMemMgr) {
  if (!seq || seq->nElemSize < 1) return 0;
  const int64_t e = seq->nElemSize;
  const int64_t d = seq->nDeltaElems > 0 ? seq->nDeltaElems : 1;
  qovSeqBlock* block = seq->pFreeBlocks;
  if (block) {
    seq->pFreeBlocks = block->pNext;
  } else {
    qovMemStorage* s = seq->pStorage;
    if (!s) return 0;
    const bool haveTop = s->pTop != nullptr;
    const int64_t f = haveTop ? s->nFreeSpace : 0;
    if (haveTop && seq->pBlockMax) {
      // A gap of up to 7 bytes is just the padding of the last carve, so nothing else lies
      // between.
      const int64_t gap = Distance(seq->pBlockMax, NextFree(s));
      if (gap >= 0 && gap < kAlign && f >= e) {
        // The free space starts right after the last block: extend it.
        const int64_t n = f / e < d ? f / e : d;
        seq->pBlockMax += e * n;
        // Measured afresh from the new end, since the extension also uses up the padding. With
        // 4096-byte blocks, an end moved from offset 100 to 220 leaves 3876 bytes, kept as 3872,
        // and the next carve starts at 224.
        s->nFreeSpace = AlignDown(Distance(seq->pBlockMax, reinterpret_cast<MUInt8*>(s->pTop) +
                                                               s->nBlockSize));
        return 1;
      }
    }
    int64_t n = e * d + kSeqBlockHeader;
    if (f < n) {
      // A remainder that holds more than about a third of the wanted elements is used, cut to
      // whole elements; a smaller one is skipped for the next storage block.
      const int64_t third = d / 3 > 1 ? d / 3 : 1;
      if (haveTop && f > e * third + kSeqBlockHeader + 7) {
        n = ((f - kSeqBlockHeader) / e) * e + kSeqBlockHeader;
      } else {
        if (n > UsableSize(s)) return 0;
        OSSBD_qovGoNextMemBlock(s, hMemMgr);
        if (!s->pTop || s->nFreeSpace < n) return 0;
      }
    }
    block = static_cast<qovSeqBlock*>(
        OSSBD_qovMemStorageAlloc(s, static_cast<MInt32>(n), hMemMgr));
    if (!block) return 0;
    block->pData = reinterpret_cast<MUInt8*>(block) + kSeqBlockHeader;
    block->nCount = static_cast<MInt32>(n - kSeqBlockHeader);
    block->pPrev = block->pNext = nullptr;
  }
  if (!seq->pFirst) {
    // The list is circular, so pFirst->pPrev is the last block, and a single block links to
    // itself.
    seq->pFirst = block;
    block->pPrev = block->pNext = block;
    block->nStartIndex = 0;
  } else {
    qovSeqBlock* last = seq->pFirst->pPrev;
    block->pPrev = last;
    block->pNext = seq->pFirst;
    last->pNext = block;
    seq->pFirst->pPrev = block;
    // Relies on the last block's nCount being current, which is why a writer flushes before
    // growing.
    block->nStartIndex = last->nStartIndex + last->nCount;
  }
  seq->pPtr = block->pData;
  // The end must be taken while nCount still holds bytes; the next line turns it into an element
  // count.
  seq->pBlockMax = block->pData + block->nCount;
  block->nCount = 0;
  return 1;
}

// A null element reserves a slot without filling it. The returned address stays good while the
// sequence grows, because growing does not move elements.
void* OSSBD_qovSeqPush(qovSeq* seq, const void* element, MHandle hMemMgr) {
  if (!seq) return nullptr;
  const MInt32 e = seq->nElemSize;
  if (e < 1) return nullptr;
  if (!seq->pPtr || Distance(seq->pPtr, seq->pBlockMax) < e) {
    if (!OSSBD_qovGrowSeq(seq, hMemMgr)) return nullptr;
    // Growing reports success for a recycled block without looking at its capacity.
    if (Distance(seq->pPtr, seq->pBlockMax) < e) return nullptr;
  }
  MUInt8* slot = seq->pPtr;
  if (element) MMemCpy(slot, element, static_cast<MUInt32>(e));
  seq->pFirst->pPrev->nCount++;
  seq->nTotal++;
  seq->pPtr += e;
  return slot;
}

void* OSSBD_qovGetSeqElem(const qovSeq* seq, MInt32 index, qovSeqBlock** pBlockOut) {
  if (!seq) return nullptr;
  const int64_t total = seq->nTotal;
  int64_t i = index;
  // The index wraps once in either direction: with 5 elements, -1 gives the last and 7 gives
  // element 2, while -6 and 10 yield null.
  if (i < 0) i += total;
  if (i >= total) i -= total;
  if (i < 0 || i >= total) return nullptr;
  qovSeqBlock* block = seq->pFirst;
  while (block && i >= block->nCount) {
    i -= block->nCount;
    block = block->pNext;
    if (block == seq->pFirst) return nullptr;  // counts disagree with nTotal
  }
  if (!block) return nullptr;
  if (pBlockOut) *pBlockOut = block;
  return block->pData + i * seq->nElemSize;
}

// Removes blocks from the tail, since pPtr and pBlockMax describe the last block alone. The
// storage gets nothing back.
void OSSBD_qovClearSeq(qovSeq* seq) {
  if (!seq) return;
  const int64_t e = seq->nElemSize;
  while (seq->nTotal > 0 && seq->pFirst) {
    qovSeqBlock* last = seq->pFirst->pPrev;
    const MInt32 k = seq->nTotal < last->nCount ? seq->nTotal : last->nCount;
    seq->nTotal -= k;
    last->nCount -= k;
    seq->pPtr -= k * e;
    if (last->nCount > 0) continue;
    MInt32 capacity;
    if (last == last->pNext) {
      // The byte capacity counts from the block's original start; with nStartIndex 0, as growing
      // sets it for a first block, pData stays put.
      capacity = static_cast<MInt32>(seq->pBlockMax - last->pData + last->nStartIndex * e);
      last->pData = seq->pBlockMax - capacity;
      seq->pFirst = nullptr;
      seq->pPtr = seq->pBlockMax = nullptr;
      seq->nTotal = 0;
    } else {
      capacity = static_cast<MInt32>(seq->pBlockMax - seq->pPtr);
      qovSeqBlock* prev = last->pPrev;
      // The predecessor becomes the tail, and pPtr must sit at the end of its elements for the
      // next round's subtraction to work.
      seq->pPtr = seq->pBlockMax = prev->pData + prev->nCount * e;
      prev->pNext = last->pNext;
      last->pNext->pPrev = prev;
    }
    last->nCount = capacity;
    // The first block is pushed last, so refilling takes the blocks in their old order.
    last->pNext = seq->pFreeBlocks;
    seq->pFreeBlocks = last;
  }
}

/* ---- Writer and reader ------------------------------------------------- */

namespace {

// Brings the sequence up to date with the writer, which advances just its own pPtr. The block's
// count follows from the pointer distance, and nTotal is summed anew over the ring.
void FlushWriter(qovSeqWriter* writer) {
  qovSeq* seq = writer->pSeq;
  seq->pPtr = writer->pPtr;
  if (!writer->pBlock) return;
  writer->pBlock->nCount =
      static_cast<MInt32>((writer->pPtr - writer->pBlock->pData) / seq->nElemSize);
  int64_t total = 0;
  qovSeqBlock* block = seq->pFirst;
  do {
    total += block->nCount;
    block = block->pNext;
  } while (block != seq->pFirst);
  seq->nTotal = static_cast<MInt32>(total);
}

}  // namespace

// Until the writer is flushed, written elements are missing from nCount and nTotal. Pushing to the
// sequence in between would be undone, as the flush overwrites pPtr.
void OSSBD_qovStartAppendToSeq(qovSeq* seq, qovSeqWriter* writer) {
  if (!seq || !writer) return;
  MMemSet(writer, 0, sizeof(*writer));
  writer->nHeaderSize = static_cast<MInt32>(sizeof(*writer));
  writer->pSeq = seq;
  writer->pBlock = seq->pFirst ? seq->pFirst->pPrev : nullptr;
  writer->pPtr = seq->pPtr;
  writer->pBlockMax = seq->pBlockMax;
}

void OSSBD_qovCreateSeqBlock(qovSeqWriter* writer, MHandle hMemMgr) {
  if (!writer || !writer->pSeq) return;
  qovSeq* seq = writer->pSeq;
  FlushWriter(writer);
  // On failure the writer keeps its full block, and OSSBD_qovWriteSeqElem notices the missing room
  // and returns 0.
  if (!OSSBD_qovGrowSeq(seq, hMemMgr)) return;
  writer->pBlock = seq->pFirst->pPrev;
  writer->pPtr = seq->pPtr;
  writer->pBlockMax = seq->pBlockMax;
}

qovSeq* OSSBD_qovEndWriteSeq(qovSeqWriter* writer) {
  if (!writer) return nullptr;
  qovSeq* seq = writer->pSeq;
  if (!seq) return nullptr;
  FlushWriter(writer);
  qovMemStorage* s = seq->pStorage;
  if (writer->pBlock && s && s->pTop && seq->pBlockMax) {
    const int64_t gap = Distance(seq->pBlockMax, NextFree(s));
    if (gap >= 0 && gap < kAlign) {
      // The writer's block was carved last: give its unused tail back.
      s->nFreeSpace = AlignDown(
          Distance(seq->pPtr, reinterpret_cast<MUInt8*>(s->pTop) + s->nBlockSize));
      // With no spare room recorded, the next append has to grow, and extends in place if nothing
      // else was carved meanwhile.
      seq->pBlockMax = seq->pPtr;
    }
  }
  // Ends the writer; further writing needs a new OSSBD_qovStartAppendToSeq.
  writer->pPtr = nullptr;
  return seq;
}

MInt32 OSSBD_qovWriteSeqElem(qovSeqWriter* writer, const void* element, MHandle hMemMgr) {
  if (!writer || !writer->pSeq || !element) return 0;
  const MInt32 e = writer->pSeq->nElemSize;
  if (!writer->pPtr || Distance(writer->pPtr, writer->pBlockMax) < e) {
    OSSBD_qovCreateSeqBlock(writer, hMemMgr);
    if (!writer->pPtr || Distance(writer->pPtr, writer->pBlockMax) < e) return 0;
  }
  MMemCpy(writer->pPtr, element, static_cast<MUInt32>(e));
  writer->pPtr += e;
  return 1;
}

void OSSBD_qovStartReadSeq(const qovSeq* seq, qovSeqReader* reader) {
  if (!seq || !reader) return;
  MMemSet(reader, 0, sizeof(*reader));
  reader->nHeaderSize = static_cast<MInt32>(sizeof(*reader));
  reader->pSeq = const_cast<qovSeq*>(seq);
  qovSeqBlock* first = seq->pFirst;
  // On an empty sequence the zeroed reader has null pPtr and pBlock, and OSSBD_qovNextSeqElem
  // leaves it alone.
  if (!first || seq->nTotal < 1) return;
  reader->pBlock = first;
  reader->pPtr = reader->pBlockMin = first->pData;
  reader->pBlockMax = first->pData + static_cast<int64_t>(first->nCount) * seq->nElemSize;
  reader->nDeltaIndex = first->nStartIndex;
  qovSeqBlock* last = first->pPrev;
  reader->pPrevElem = last->pData + static_cast<int64_t>(last->nCount - 1) * seq->nElemSize;
}

// Wraps from the last element to the first without signalling an end, so loops must count up to
// nTotal.
void OSSBD_qovNextSeqElem(qovSeqReader* reader) {
  if (!reader || !reader->pSeq || !reader->pBlock) return;
  reader->pPtr += reader->pSeq->nElemSize;
  if (reader->pPtr < reader->pBlockMax) return;
  qovSeqBlock* block = reader->pBlock->pNext;
  reader->pBlock = block;
  reader->pPtr = reader->pBlockMin = block->pData;
  reader->pBlockMax = block->pData + static_cast<int64_t>(block->nCount) * reader->pSeq->nElemSize;
}

}  // namespace ossbd
