// Detection memory: arena, aligned allocator and image headers of the face
// engine.  All size arithmetic is checked; a request whose rounding or
// product does not fit 32 bits is refused instead of wrapping.
#include "facedetect/fd_memory.h"

#include <stdint.h>

#include "platform/mmem.h"

struct ovSpillNode {
  ovSpillNode* pNext;
};

namespace {
// The arena starts at the first 16-byte boundary behind the header.
constexpr MUInt32 kArenaHeader = (MUInt32)((sizeof(ovMemManager) + 15) & ~(size_t)15);
// A spill carries its list link in front of the caller's bytes; the link
// slot is 32 bytes so the caller's pointer keeps the 32-byte alignment.
constexpr MUInt32 kSpillLink = 32;
constexpr MUInt32 kImageHeader = (MUInt32)sizeof(ovImage);

// Image headers hold a pointer: on 64-bit hosts the arena position is first
// brought to an 8-byte boundary (the arena itself guarantees 4).
void* allocForHeader(MUInt32 size, ovMemManager* mgr) {
  if (alignof(ovImage) > 4 && (mgr->nUsed & 7) != 0 && mgr->nCapacity - mgr->nUsed >= 4)
    mgr->nUsed += 4;
  return fpov_ovAllocMem(size, mgr);
}
}  // namespace

extern "C++" {

ovMemManager* fpov_ovCreateMemManager(MInt32 nCapacity, MHandle hMemMgr) {
  if (nCapacity < 1) return nullptr;
  MUInt32 total = (MUInt32)nCapacity + kArenaHeader;  // <= 0x7FFFFFFF + small
  void* raw = MMemAlloc(hMemMgr, total);
  if (!raw) return nullptr;
  ovMemManager* m = (ovMemManager*)raw;
  m->pBase = (MUInt8*)raw + kArenaHeader;
  m->hMemMgr = hMemMgr;
  m->nUsed = 0;
  m->nCapacity = nCapacity;
  m->pSpill = nullptr;
  return m;
}

void* fpov_ovAllocMem(MUInt32 size, ovMemManager* mgr) {
  if (!mgr || size > 0x7FFFFFFCu) return nullptr;
  MInt32 r = (MInt32)((size + 3) & ~3u);
  if (mgr->nCapacity - mgr->nUsed >= r) {
    void* p = mgr->pBase + mgr->nUsed;
    mgr->nUsed += r;
    return p;
  }
  if (size > 0x40000000u - kSpillLink) return nullptr;
  MUInt8* blk = (MUInt8*)fpov_ovAlloc(size + kSpillLink, mgr->hMemMgr);
  if (!blk) return nullptr;
  ovSpillNode* node = (ovSpillNode*)blk;
  node->pNext = mgr->pSpill;
  mgr->pSpill = node;
  return blk + kSpillLink;
}

void fpov_ovRewindMemManager(ovMemManager* mgr) {
  if (mgr) mgr->nUsed = 0;
}

void fpov_ovDestroyMemManager(ovMemManager** ppMgr) {
  if (!ppMgr || !*ppMgr) return;
  ovMemManager* m = *ppMgr;
  ovSpillNode* n = m->pSpill;
  while (n) {
    ovSpillNode* next = n->pNext;
    void* p = n;
    fpov_ovFree(&p, m->hMemMgr);
    n = next;
  }
  MMemFree(m->hMemMgr, m);
  *ppMgr = nullptr;
}

void* fpov_ovAlloc(MUInt32 size, MHandle hMemMgr) {
  if (size > 0x40000000u) return nullptr;
  MUInt32 slack = size < 4096 ? 32u : 64u;
  MUInt8* raw = (MUInt8*)MMemAlloc(hMemMgr, size + 8 + slack);
  if (!raw) return nullptr;
  uintptr_t a = ((uintptr_t)raw + 40) & ~(uintptr_t)31;
  MUInt8* p = (MUInt8*)a;
  void* rawv = raw;
  MMemCpy(p - sizeof(void*), &rawv, sizeof(void*));
  return p;
}

void fpov_ovFree(void** ppBlock, MHandle hMemMgr) {
  if (!ppBlock || !*ppBlock) return;
  if (((uintptr_t)*ppBlock & 31) != 0) return;
  void* raw = nullptr;
  MMemCpy(&raw, (MUInt8*)*ppBlock - sizeof(void*), sizeof(void*));
  *ppBlock = nullptr;
  MMemFree(hMemMgr, raw);
}

MInt32 fpov_ovImageWidthStep(MInt32 width, MInt32 depth, MInt32 nChannels) {
  MInt32 bitsPer = depth & 0x7FFFFFFF;
  if (width < 1 || nChannels < 1 || bitsPer < 1 || bitsPer > 64) return -1;
  int64_t bits = (int64_t)width * nChannels * bitsPer;
  int64_t step = ((bits + 31) >> 5) * 4;
  return step > 0x7FFFFFFF ? -1 : (MInt32)step;
}

MUInt32 fpov_ovImageHeaderBytes(void) { return kImageHeader; }

static void fillHeader(ovImage* im, MInt32 w, MInt32 h, MInt32 depth, MInt32 ch, MInt32 step,
                       MUInt8* data) {
  im->nSize = OV_IMAGE_TAG;
  im->width = w;
  im->height = h;
  im->depth = depth;
  im->nChannels = ch;
  im->widthStep = step;
  im->imageData = data;
}

ovImage* fpov_ovCreateImageHeader(MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels,
                                  void* imageData, ovMemManager* mgr) {
  MInt32 step = fpov_ovImageWidthStep(width, depth, nChannels);
  if (step < 0 || height < 1 || !mgr) return nullptr;
  ovImage* im = (ovImage*)allocForHeader(kImageHeader, mgr);
  if (!im) return nullptr;
  fillHeader(im, width, height, depth, nChannels, step, (MUInt8*)imageData);
  return im;
}

ovImage* fpov_ovCreateImage(MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels,
                            ovMemManager* mgr) {
  MInt32 step = fpov_ovImageWidthStep(width, depth, nChannels);
  if (step < 0 || height < 1 || !mgr) return nullptr;
  uint64_t total = (uint64_t)height * (uint64_t)step + kImageHeader;
  if (total > 0x7FFFFFFCu) return nullptr;
  MUInt8* blk = (MUInt8*)allocForHeader((MUInt32)total, mgr);
  if (!blk) return nullptr;
  ovImage* im = (ovImage*)blk;
  fillHeader(im, width, height, depth, nChannels, step, blk + kImageHeader);
  return im;
}

}  // extern "C++"
