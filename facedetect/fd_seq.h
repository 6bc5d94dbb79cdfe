/* Memory storages and growable sequences of the face engine, with the
 * partition of a sequence into classes of an equivalence predicate.
 *
 * A storage is a chain of equal blocks (from fpov_ovAlloc) carved from the
 * low end in multiples of 8 bytes; a child storage borrows its blocks from
 * its parent and hands them back when destroyed.  A sequence keeps its
 * elements in a circular list of blocks carved from one storage; clearing
 * keeps the blocks for the next pushes, so a clear-and-refill of the same
 * size takes no new storage space.  Nothing reports errors other than by a
 * null or 0 result; a failure leaves the structures as they were. */
#ifndef KV_FACEDETECT_FD_SEQ_H
#define KV_FACEDETECT_FD_SEQ_H

#include "mtypes.h"

#define OV_STORAGE_SIGNATURE 0x42890000u
#define OV_SEQ_SIGNATURE 0x42990000u
#define OV_STORAGE_DEFAULT_BLOCK 8064

typedef struct ovMemBlock {
  struct ovMemBlock* pPrev;
  struct ovMemBlock* pNext;
} ovMemBlock;

typedef struct ovMemStorage {
  MUInt32 nSignature;
  ovMemBlock* pBottom;
  ovMemBlock* pTop;
  struct ovMemStorage* pParent;
  MInt32 nBlockSize;
  MInt32 nFreeSpace;
} ovMemStorage;

typedef struct ovSeqBlock {
  struct ovSeqBlock* pPrev;
  struct ovSeqBlock* pNext;
  MInt32 nStartIndex;
  MInt32 nCount; /* elements; for a block in the free list its capacity in bytes */
  MUInt8* pData;
} ovSeqBlock;

typedef struct ovSeq {
  MUInt32 nFlags;
  MInt32 nHeaderSize;
  MInt32 nTotal;
  MInt32 nElemSize;
  MUInt8* pBlockMax;
  MUInt8* pPtr;
  MInt32 nDeltaElems;
  ovMemStorage* pStorage;
  ovSeqBlock* pFreeBlocks;
  ovSeqBlock* pFirst;
} ovSeq;

typedef struct ovSeqWriter {
  MInt32 nHeaderSize;
  ovSeq* pSeq;
  ovSeqBlock* pBlock;
  MUInt8* pPtr;
  MUInt8* pBlockMin;
  MUInt8* pBlockMax;
} ovSeqWriter;

typedef struct ovSeqReader {
  MInt32 nHeaderSize;
  ovSeq* pSeq;
  ovSeqBlock* pBlock;
  MUInt8* pPtr;
  MUInt8* pBlockMin;
  MUInt8* pBlockMax;
  MInt32 nDeltaIndex;
  MUInt8* pPrevElem;
} ovSeqReader;

typedef struct ovPartitionNode {
  struct ovPartitionNode* pParent;
  const void* pElement;
  MInt32 nRank;
} ovPartitionNode;

typedef MInt32 (*ovIsEqualFn)(const void* a, const void* b, void* userData);

/* Storages.  blockSize < 1 gives 8064; others are rounded up to 8 (at most
 * 0x40000000). */
ovMemStorage* fpov_ovCreateMemStorage(MInt32 blockSize, MHandle hMemMgr);
ovMemStorage* fpov_ovCreateChildMemStorage(ovMemStorage* parent, MHandle hMemMgr);
void fpov_ovGoNextMemBlock(ovMemStorage* storage, MHandle hMemMgr);
void* fpov_ovMemStorageAlloc(ovMemStorage* storage, MInt32 size, MHandle hMemMgr);
void fpov_ovDestroyMemStorage(ovMemStorage* storage, MHandle hMemMgr);
void fpov_ovClearMemStorage(ovMemStorage* storage, MHandle hMemMgr);
void fpov_ovReleaseMemStorage(ovMemStorage** pStorage, MHandle hMemMgr);
/* Usable bytes of one block (block size less the block header). */
MInt32 fpov_ovMemBlockUsable(const ovMemStorage* storage);

/* Sequences. */
ovSeq* fpov_ovCreateSeq(MInt32 flags, MInt32 headerSize, MInt32 elemSize, ovMemStorage* storage,
                        MHandle hMemMgr);
MInt32 fpov_ovGrowSeq(ovSeq* seq, MHandle hMemMgr);
void* fpov_ovSeqPush(ovSeq* seq, const void* element, MHandle hMemMgr);
/* Index wraps once: -nTotal .. 2 nTotal - 1 are valid. */
void* fpov_ovGetSeqElem(const ovSeq* seq, MInt32 index, ovSeqBlock** pBlockOut);
void fpov_ovClearSeq(ovSeq* seq);

void fpov_ovStartAppendToSeq(ovSeq* seq, ovSeqWriter* writer);
void fpov_ovCreateSeqBlock(ovSeqWriter* writer, MHandle hMemMgr);
ovSeq* fpov_ovEndWriteSeq(ovSeqWriter* writer);
/* Appends one element through a writer; 0 when no room can be had (nothing
 * is written then), else 1. */
MInt32 fpov_ovWriteSeqElem(ovSeqWriter* writer, const void* element, MHandle hMemMgr);

void fpov_ovStartReadSeq(const ovSeq* seq, ovSeqReader* reader);
/* Advances a reader by one element (wrapping to the first after the last). */
void fpov_ovNextSeqElem(ovSeqReader* reader);

/* Classes of the relation isEqual(a, b) or isEqual(b, a); *labels gets a new
 * sequence of i32 class numbers (in the order classes are first met, -1 for
 * a skipped element) in storage (null: the sequence's own).  Returns the
 * class count; 0 with *labels null when memory runs out. */
MInt32 fpov_ovPartitionSeq(MHandle hMemMgr, const ovSeq* seq, ovMemStorage* storage,
                           ovSeq** labels, ovIsEqualFn isEqual, void* userData, MInt32 isSet);

#endif
