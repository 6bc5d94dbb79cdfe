/* Containers of the smile and blink detection library.
 *
 * Memory storages (chains of equal-sized blocks carved from the platform
 * memory manager), growable sequences with their writer and reader, the
 * partition of a sequence into classes, the library's 32-byte-aligned
 * allocation, its 8-bit image headers and its matrix header.
 *
 * Terms: H is the size of a storage block header (two pointers), B the
 * size of a sequence block header rounded up to 8.  Every size carved from
 * a storage is a multiple of 8 and every carved address is 8-aligned
 * relative to its block.  Every operation takes the platform memory handle
 * of its caller (platform/mmem.h) where it may allocate or free.  Nothing
 * reports an error other than by a null or 0 result, and a failing
 * allocation leaves the structures as they were before it.
 *
 * This is the library's own copy: a storage made here is never handed to
 * the face engine's containers, nor the other way round.  Everything lives
 * in namespace ossbd so that its records never collide with the face
 * engine's records of the same names. */
#ifndef KV_OSSBD_CONTAINERS_H
#define KV_OSSBD_CONTAINERS_H

#include "mtypes.h"

namespace ossbd {

/* ---- Aligned allocation ----------------------------------------------- */

/* A block of at least size bytes whose address is a multiple of 32, or null
 * for sizes above 0x40000000 or when the manager is out of memory.  The
 * platform block's address is kept in the pointer-sized word before it. */
void* OSSBD_qovAlloc(MUInt32 size, MHandle hMemMgr);
/* Frees a block of OSSBD_qovAlloc and clears *ppBlock.  Nothing for a null
 * pointer or block, and nothing at all (the pointer stays) for an address
 * that is not a multiple of 32.  hMemMgr must be the allocating handle. */
void OSSBD_qovFree(void** ppBlock, MHandle hMemMgr);
/* size + 1 bytes from OSSBD_qovAlloc, tried on hMemFirst and then on
 * hMemFallback; byte 0 of the block is 1 when it came from hMemFirst, 0
 * when from hMemFallback.  Null when both fail. */
void* OSSBD_SramAlloc(MUInt32 size, MHandle hMemFallback, MHandle hMemFirst);

/* ---- Image and matrix headers ----------------------------------------- */

/* Depth codes: bits per sample, OSSBD_DEPTH_SIGN set for signed samples. */
#define OSSBD_DEPTH_SIGN 0x80000000u
#define OSSBD_DEPTH_8U 8
#define OSSBD_DEPTH_16S ((MInt32)(OSSBD_DEPTH_SIGN | 16u))
#define OSSBD_DEPTH_32S ((MInt32)(OSSBD_DEPTH_SIGN | 32u))
/* The value of ovImage::nSize that marks an image header. */
#define OSSBD_IMAGE_TAG 28

/* Image header: seven fields in this order.  widthStep is the row's bit
 * count width x nChannels x (depth without its sign bit) rounded up to
 * whole 32-bit words, in bytes. */
typedef struct ovImage {
  MInt32 nSize; /* always OSSBD_IMAGE_TAG */
  MInt32 width;
  MInt32 height;
  MInt32 depth;
  MInt32 nChannels;
  MInt32 widthStep;
  MUInt8* imageData;
} ovImage;

/* Matrix header.  type: 0x42420000 | 0x200 when rows follow each other
 * without gaps | type code (bits 0-2 element kind, bits 3-4 channels - 1). */
#define OSSBD_MAT_MAGIC 0x42420000u
#define OSSBD_MAT_CONTINUOUS 0x200u
typedef struct ovMat {
  MUInt32 type;
  MInt32 step;
  MInt32* refcount; /* null for headers made here */
  MUInt8* data;
  MInt32 rows;
  MInt32 cols;
} ovMat;

typedef struct qovSize {
  MInt32 width;
  MInt32 height;
} qovSize;

/* Depth code to element kind (255: none), indexed by
 * ((depth >> 2) & 63) + (1 for a signed depth); indices past the table
 * have no kind. */
extern const MUInt8 jcvDepthToType[18];
/* Bytes per element by type code. */
extern const MInt32 jcvPixSize[32];

/* An image of width x height with its pixel rows in the same aligned block,
 * right behind the header; pixels not cleared.  Null for sizes below 1, a
 * depth or channel count without an element size, a size that does not fit
 * in 32 bits, or no memory. */
ovImage* OSSBD_qovCreateImage(MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels,
                              MHandle hMemMgr);
/* Frees an image of OSSBD_qovCreateImage and clears *ppImage. */
void OSSBD_qovReleaseImage(ovImage** ppImage, MHandle hMemMgr);
/* A header alone over caller-given pixels (the header never owns them). */
ovImage* OSSBD_qovCreateImageHeader(MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels,
                                    void* imageData, MHandle hMemMgr);
void OSSBD_qovReleaseImageHeader(ovImage** ppHeader, MHandle hMemMgr);

/* A matrix view of arr: an existing matrix with data is returned as it is;
 * an image header with pixels fills *header and returns it (null for a
 * depth without element kind, a size below 1 or a row step below the
 * minimum); anything else gives null.  *coi, when given, is set to 0 once
 * arr and header are not null. */
ovMat* OSSBD_qovGetMat(const void* arr, ovMat* header, MInt32* coi);
/* (cols, rows) of a matrix, (width, height) of an image header, else 0, 0. */
qovSize OSSBD_qovGetSize(const void* arr);

/* ---- Memory storages --------------------------------------------------- */

#define OSSBD_STORAGE_MAGIC 0x42890000u
#define OSSBD_SEQ_MAGIC 0x42990000u
#define OSSBD_DEFAULT_BLOCK_SIZE 8064

typedef struct qovMemBlock {
  struct qovMemBlock* pPrev;
  struct qovMemBlock* pNext;
} qovMemBlock;

typedef struct qovMemStorage {
  MUInt32 nSignature;
  qovMemBlock* pBottom; /* first block of the chain */
  qovMemBlock* pTop;    /* block currently carved from */
  struct qovMemStorage* pParent;
  MInt32 nBlockSize;    /* bytes per block, a multiple of 8 */
  MInt32 nFreeSpace;    /* bytes still free at the end of the top block */
} qovMemStorage;

/* A saved storage position. */
typedef struct qovMemStoragePos {
  qovMemBlock* pTop;
  MInt32 nFreeSpace;
} qovMemStoragePos;

/* A storage record with no block yet; blockSize below 1 gives 8064, other
 * sizes are rounded up to a multiple of 8 (at most 0x40000000). */
qovMemStorage* OSSBD_qovCreateMemStorage(MInt32 blockSize, MHandle hMemMgr);
/* A storage that borrows its blocks from parent and gives them back when
 * destroyed or cleared; null for a null parent. */
qovMemStorage* OSSBD_qovCreateChildMemStorage(qovMemStorage* parent, MHandle hMemMgr);
/* Makes the next block current, taking one from the chain, the parent or
 * the memory manager; nothing changes when no block can be had. */
void OSSBD_qovGoNextMemBlock(qovMemStorage* storage, MHandle hMemMgr);
/* size bytes carved from the storage, or null (negative size, a size
 * larger than a block's usable part, no block). */
void* OSSBD_qovMemStorageAlloc(qovMemStorage* storage, MInt32 size, MHandle hMemMgr);
/* Frees every block (or hands them to the parent); the record stays, empty. */
void OSSBD_qovDestroyMemStorage(qovMemStorage* storage, MHandle hMemMgr);
/* Abandons everything carved and keeps the blocks for reuse; a child
 * storage gives its blocks back to its parent instead. */
void OSSBD_qovClearMemStorage(qovMemStorage* storage, MHandle hMemMgr);
/* Clears *pStorage and destroys and frees the storage it held. */
void OSSBD_qovReleaseMemStorage(qovMemStorage** pStorage, MHandle hMemMgr);
/* Stores the storage's top block and free space; nothing when either is null. */
void OSSBD_qovSaveMemStoragePos(const qovMemStorage* storage, qovMemStoragePos* pos);
/* Sets a saved position back.  Nothing when either is null or the saved
 * free space exceeds the block size; a saved null top restores to the
 * bottom block with its full free space, or to 0 without blocks. */
void OSSBD_qovRestoreMemStoragePos(qovMemStorage* storage, const qovMemStoragePos* pos);

/* ---- Sequences --------------------------------------------------------- */

typedef struct qovSeqBlock {
  struct qovSeqBlock* pPrev;
  struct qovSeqBlock* pNext;
  MInt32 nStartIndex; /* index of its first element in the sequence */
  MInt32 nCount;      /* elements in it; capacity in bytes in the free list */
  MUInt8* pData;
} qovSeqBlock;

typedef struct qovSeq {
  MUInt32 nFlags; /* OSSBD_SEQ_MAGIC | caller's 16 bits */
  MInt32 nHeaderSize;
  MInt32 nTotal;
  MInt32 nElemSize;
  MUInt8* pBlockMax; /* end of the writable space of the last block */
  MUInt8* pPtr;      /* where the next element goes */
  MInt32 nDeltaElems;
  qovMemStorage* pStorage;
  qovSeqBlock* pFreeBlocks; /* emptied blocks kept for reuse */
  qovSeqBlock* pFirst;      /* circular list; pFirst->pPrev is the last block */
} qovSeq;

typedef struct qovSeqWriter {
  MInt32 nHeaderSize;
  qovSeq* pSeq;
  qovSeqBlock* pBlock;
  MUInt8* pPtr;
  MUInt8* pBlockMin;
  MUInt8* pBlockMax;
} qovSeqWriter;

typedef struct qovSeqReader {
  MInt32 nHeaderSize;
  qovSeq* pSeq;
  qovSeqBlock* pBlock;
  MUInt8* pPtr;
  MUInt8* pBlockMin;
  MUInt8* pBlockMax;
  MInt32 nDeltaIndex;
  MUInt8* pPrevElem; /* the last element of the sequence */
} qovSeqReader;

typedef struct qovPartitionNode {
  struct qovPartitionNode* pParent; /* null for a root */
  const void* pElement;             /* null for a skipped element */
  MInt32 nRank; /* a root's class number, complemented, after the partition */
} qovPartitionNode;

/* A sequence header of headerSize bytes carved from storage and zeroed;
 * null for a null storage, headerSize below sizeof(qovSeq) or elemSize
 * below 1.  New blocks hold 1024 / elemSize elements (OSSBD_qovSetSeqBlockSize). */
qovSeq* OSSBD_qovCreateSeq(MInt32 flags, MInt32 headerSize, MInt32 elemSize, qovMemStorage* storage,
                           MHandle hMemMgr);
/* Elements per new block; nothing for a null sequence, one without storage
 * or a negative value.  0 means 1024 / element size (at least 1).  A value
 * that does not fit into a storage block is lowered to the largest that
 * fits; when not even one element fits the old value stays. */
void OSSBD_qovSetSeqBlockSize(qovSeq* seq, MInt32 deltaElems);
/* 1 when the sequence has room for more elements at its end, else 0. */
MInt32 OSSBD_qovGrowSeq(qovSeq* seq, MHandle hMemMgr);
/* Appends a copy of elemSize bytes at element (or leaves the slot as it is
 * for a null element); returns the slot, or null when growing fails. */
void* OSSBD_qovSeqPush(qovSeq* seq, const void* element, MHandle hMemMgr);
/* The element at index, indices from -nTotal to 2 nTotal - 1 wrapping
 * around once; null otherwise.  *pBlockOut, when given, gets its block. */
void* OSSBD_qovGetSeqElem(const qovSeq* seq, MInt32 index, qovSeqBlock** pBlockOut);
/* Removes every element; the blocks stay with the sequence for reuse. */
void OSSBD_qovClearSeq(qovSeq* seq);

/* Writer: start, write elements with OSSBD_qovWriteSeqElem, end. */
void OSSBD_qovStartAppendToSeq(qovSeq* seq, qovSeqWriter* writer);
/* Flushes the writer into its sequence and gives it room for more. */
void OSSBD_qovCreateSeqBlock(qovSeqWriter* writer, MHandle hMemMgr);
/* Flushes, gives an unused tail carved last back to the storage; returns
 * the sequence (null for a null writer). */
qovSeq* OSSBD_qovEndWriteSeq(qovSeqWriter* writer);
/* Writes one element through the writer, growing it when its block is full;
 * 1 when written, 0 when no room could be had (nothing is written then). */
MInt32 OSSBD_qovWriteSeqElem(qovSeqWriter* writer, const void* element, MHandle hMemMgr);

/* Reader: positioned on the first element (all null for an empty sequence). */
void OSSBD_qovStartReadSeq(const qovSeq* seq, qovSeqReader* reader);
/* Advances by one element; past the last element it is back at the first. */
void OSSBD_qovNextSeqElem(qovSeqReader* reader);

/* Comparison of two elements for the partition: non-zero when they belong
 * together.  It need not be symmetric: classes are the connected
 * components of isEqual(a, b) or isEqual(b, a). */
typedef MInt32 (*OSSBD_qovCmpFunc)(const void* a, const void* b, void* userData);

/* Partition of seq into classes; stores in *labels a new sequence of i32
 * class numbers (from 0, in the order of each class's first element; -1 for
 * an element skipped because isSet is non-zero and its first i32 word is
 * negative) made in storage (null: the sequence's own) and returns the
 * class count.  0 and *labels untouched when labels, seq or isEqual is null
 * or no storage is at hand; 0 and *labels null when memory runs out. */
MInt32 OSSBD_qovPartitionSeq(const qovSeq* seq, qovMemStorage* storage, qovSeq** labels,
                             OSSBD_qovCmpFunc isEqual, void* userData, MInt32 isSet,
                             MHandle hMemMgr);

}  // namespace ossbd

#endif
