/* Scratch memory of the region operations: reservations from the engine's
 * scratch block (OKELVORY_MEMBLOCK arena) when one is given, else blocks from
 * the memory handle.
 *
 * Arena reservations start at the next 4-byte boundary of the absolute
 * address (the arrays hold 32-bit words and the arena's used offset may be
 * odd) and must be given back in the reverse order; giving one back puts
 * lArenaUsed exactly where it was before the reservation.  A reservation that
 * does not fit leaves lArenaUsed as it was. */
#ifndef KV_BLEND_REGION_SCRATCH_H
#define KV_BLEND_REGION_SCRATCH_H

#include <stdint.h>

#include "okelvory_engine_records.h"
#include "platform/mmem.h"

namespace kv_region {

/* A state that the region operations may walk: arrays present, sides and
 * capacity within the signed 16-bit label range, the mask rows addressable
 * and a region count no larger than the capacity (-1 allowed: a failed
 * labelling). */
inline bool ValidState(const OKELVORYTRegionLabel* s) {
  if (!s || !s->pRegion || !s->pLabelMap) return false;
  if (s->lWidth < 1 || s->lWidth > 32767 || s->lHeight < 1 || s->lHeight > 32767) return false;
  if (s->lMaxRegion < 1 || s->lMaxRegion > 32767) return false;
  if (s->lLeft < 0 || s->lTop < 0) return false;
  if (s->lRegionNum < -1 || s->lRegionNum > s->lMaxRegion) return false;
  return (int64_t)s->lPitch >= (int64_t)s->lLeft + s->lWidth;
}

struct Scratch {
  void* p = nullptr;
  MInt32 usedBefore = -1;  /* arena offset to restore; -1 for a heap block */
};

/* Takes bytes from the arena of block (when not null) or from the memory
 * handle.  Returns false, with nothing taken, when it does not fit. */
inline bool Reserve(OKELVORY_MEMBLOCK* block, MHandle hMemMgr, uint64_t bytes, Scratch* out) {
  out->p = nullptr;
  out->usedBefore = -1;
  if (bytes > 0x7FFFFFFFull) return false;
  if (block) {
    if (!block->pArena || block->lArenaUsed < 0 || block->lArenaSize < block->lArenaUsed)
      return false;
    const uintptr_t at = (uintptr_t)(block->pArena + block->lArenaUsed);
    const uint64_t pad = (uint64_t)((4 - (at & 3)) & 3);
    const uint64_t end = (uint64_t)block->lArenaUsed + pad + bytes;
    if (end > (uint64_t)block->lArenaSize) return false;
    out->usedBefore = block->lArenaUsed;
    out->p = block->pArena + block->lArenaUsed + pad;
    block->lArenaUsed = (MInt32)end;
    return true;
  }
  out->p = MMemAlloc(hMemMgr, (MUInt32)(bytes ? bytes : 1));
  return out->p != nullptr;
}

inline void Release(OKELVORY_MEMBLOCK* block, MHandle hMemMgr, Scratch* s) {
  if (!s->p) return;
  if (s->usedBefore >= 0) {
    if (block) block->lArenaUsed = s->usedBefore;
  } else {
    MMemFree(hMemMgr, s->p);
  }
  s->p = nullptr;
  s->usedBefore = -1;
}

}  // namespace kv_region

#endif
