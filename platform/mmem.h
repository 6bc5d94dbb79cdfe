/* Platform memory and time services.
 *
 * A memory manager carves every allocation from one block that its creator
 * owns; a null handle means the general heap.  One manager may be used from
 * several threads at once: it serialises its own bookkeeping.  Blocks are
 * aligned for any scalar (16 bytes) and are not cleared.  A request of 0
 * bytes returns a block.  A manager may live inside a block of another. */
#ifndef KV_PLATFORM_MMEM_H
#define KV_PLATFORM_MMEM_H

#include "mtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes a manager over size bytes at pMem and returns its handle, or null
 * when the block is null or too small to hold the manager's own records. */
MHandle MMemMgrCreate(void* pMem, MUInt32 size);
/* Ends a manager; the block stays its creator's.  Null does nothing. */
void MMemMgrDestroy(MHandle hMemMgr);

void* MMemAlloc(MHandle hMemMgr, MUInt32 size);
/* MMemAlloc with every byte 0.  A large heap block comes zero-filled from
 * the system: no pass over its bytes, and pages never used stay untouched. */
void* MMemAllocZeroed(MHandle hMemMgr, MUInt32 size);
/* Gives back a block of the same handle; null does nothing. */
void MMemFree(MHandle hMemMgr, void* p);
/* Sets size bytes to the low byte of value. */
void MMemSet(void* p, MInt32 value, MUInt32 size);
/* Copies size bytes; overlapping areas are handled as a move. */
void MMemCpy(void* dst, const void* src, MUInt32 size);

/* Milliseconds from an arbitrary origin; only differences are meaningful. */
MUInt32 MGetCurTimeStamp(void);

/* Diagnostics: bytes currently handed out and the most ever handed out by
 * a manager (payload bytes, without the manager's own overhead). */
MUInt32 MMemMgrGetUsed(MHandle hMemMgr);
MUInt32 MMemMgrGetPeak(MHandle hMemMgr);
/* Blocks of a manager (not the heap) currently handed out.  Debug and
 * sanitizer builds report a manager destroyed with live blocks on stderr. */
MUInt32 MMemMgrGetLiveBlocks(MHandle hMemMgr);

/* Fault injection for tests: after n more successful allocations (on any
 * handle, the heap included) MMemAlloc returns null, once or, with
 * persistent != 0, until reset.  n < 0 switches injection off. */
void MMemSetFailAfter(MInt32 n, MBool persistent);
/* Number of allocations made since the last MMemSetFailAfter call. */
MUInt32 MMemGetAllocCount(void);

#ifdef __cplusplus
}
#endif

#endif
