// Vision library foundation: the 32-byte-aligned allocator over the
// caller's memory handle, matrix and image headers, their data blocks and
// the read-only type tables.
//
// Aligned area: one platform block of size + 36 bytes (size + 68 from 4096
// on); the area starts at (block + 36) rounded down to 32, and the
// pointer-sized word just before it keeps the block address.  Platform
// blocks are 16-byte aligned, so the area lies at least 16 bytes in and
// a 64-bit address fits.
#include <string.h>

#include "align/cm_internal.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

extern "C" {

// Memory and headers for matrices and images, where a header and its pixels are separate
// allocations that both come from one aligned allocator. Creation runs header first, then data,
// and a failed data step releases the header, so callers get a complete object or null. Matrix
// data carries a reference count at the start of its area, while image data has a single owner.
// Release goes the other way, data before header, because the data pointer is read from the
// header. An image can also be viewed as a matrix through a borrowed header that shares its
// pixels.
const MInt32 icmPixSize[32] = {1, 1, 2, 2, 4, 4, 8, 0, 2, 2, 4, 4, 8, 8, 16, 0,
                               3, 3, 6, 6, 12, 12, 24, 0, 4, 4, 8, 8, 16, 16, 32, 0};
const MInt8 icmDepthToType[18] = {-1, -1, 0, 1, 2, 3, -1, -1, 5, 4, -1, -1, -1, -1, -1, -1, 6, -1};

#define KV_Q14_ROW(b) (b) * 16384, ((b) + 1) * 16384, ((b) + 2) * 16384, ((b) + 3) * 16384
#define KV_Q14_16(b) KV_Q14_ROW(b), KV_Q14_ROW((b) + 4), KV_Q14_ROW((b) + 8), KV_Q14_ROW((b) + 12)
// Entry i holds i * 16384, the byte value i in fixed point with 14 fraction bits; entry 255 is
// 4177920.
const MInt32 icm8x32fpTab[256] = {
    KV_Q14_16(0),   KV_Q14_16(16),  KV_Q14_16(32),  KV_Q14_16(48),  KV_Q14_16(64),  KV_Q14_16(80),
    KV_Q14_16(96),  KV_Q14_16(112), KV_Q14_16(128), KV_Q14_16(144), KV_Q14_16(160), KV_Q14_16(176),
    KV_Q14_16(192), KV_Q14_16(208), KV_Q14_16(224), KV_Q14_16(240)};
#undef KV_Q14_16
#undef KV_Q14_ROW

void* OKELVORYcmAlloc(MHandle hMemMgr, MUInt32 size) {
  if (size > kCmAllocMax) return nullptr;
  const MUInt32 extra = size < 4096 ? 36u : 68u;
  MUInt8* block = (MUInt8*)MMemAlloc(hMemMgr, size + extra);
  if (!block) return nullptr;
  // The offset never exceeds 36, so the extra bytes always cover it. A block at 0x1010 gives
  // 0x1034, rounded down to 0x1020, which is 16 bytes in.
  uintptr_t area = ((uintptr_t)block + 36u) & ~(uintptr_t)31u;
  if (area - (uintptr_t)block < sizeof(void*)) {
    // Only a platform block aligned below 8 bytes could get here.
    MMemFree(hMemMgr, block);
    return nullptr;
  }
  MUInt8* user = block + (area - (uintptr_t)block);
  memcpy(user - sizeof(void*), &block, sizeof(void*));
  return user;
}

// Accepts only areas from OKELVORYcmAlloc, since the word before the area is read as the block
// address. The caller's variable is cleared, so a second call through it does nothing; other
// copies of the pointer are left dangling.
void OKELVORYcmFree(MHandle hMemMgr, void** area) {
  if (!area || !*area) return;
  void* block;
  memcpy(&block, (MUInt8*)*area - sizeof(void*), sizeof(void*));
  MMemFree(hMemMgr, block);
  *area = nullptr;
}

cmMat* OKELVORYcmCreateMatHeader(MHandle hMemMgr, MInt32 rows, MInt32 cols, MInt32 type) {
  // The low three bits of type are the depth and the next two the channel count less one: type 21
  // is depth 5 with 3 channels, 12 bytes per pixel. Depth 7 has size 0 and is turned away by the
  // rowBytes test below.
  const MInt32 elem = icmPixSize[type & 31];
  if (rows < 1 || cols < 1) return nullptr;
  const MInt64 rowBytes = (MInt64)cols * elem;
  if (rowBytes < 1 || rowBytes > 0x7FFFFFFF) return nullptr;
  cmMat* m = (cmMat*)OKELVORYcmAlloc(hMemMgr, sizeof(cmMat));
  if (!m) return nullptr;
  m->type = ((MUInt32)type & 31u) | CM_MAGIC_MAT | CM_MAT_CONT_FLAG;
  m->step = rows == 1 ? 0 : (MInt32)rowBytes;
  m->refcount = nullptr;
  m->data = nullptr;
  m->rows = rows;
  m->cols = cols;
  return m;
}

// Fills a header over memory the caller owns. The null refcount marks the data as borrowed, so
// releasing it only detaches the pointer. A refused step returns null after the other fields have
// been written, so go by the return value.
cmMat* OKELVORYcmInitMatHeader(cmMat* header, MInt32 rows, MInt32 cols, MInt32 type, void* data,
                               MInt32 step) {
  if (!header || rows < 1 || cols < 1) return nullptr;
  header->type = ((MUInt32)type & 31u) | CM_MAGIC_MAT;
  header->rows = rows;
  header->cols = cols;
  header->data = (MUInt8*)data;
  header->refcount = nullptr;
  const MInt64 rowBytes = (MInt64)cols * icmPixSize[type & 31];
  if (rowBytes > 0x7FFFFFFF) return nullptr;
  const MInt32 minStep = rows < 2 ? 0 : (MInt32)rowBytes;
  // Both 0 and 0x7FFFFFFF ask for tightly packed rows.
  if (step == 0 || step == 0x7FFFFFFF) {
    step = minStep;
  } else {
    if (step < minStep) return nullptr;
    if (rows < 2) step = 0;
  }
  header->step = step;
  // Continuous means no gap between rows: 3 rows of 5 one-byte pixels are continuous with step 5
  // but not with step 8. A single row always has step 0 here and so always counts as continuous.
  if (step == minStep) header->type |= CM_MAT_CONT_FLAG;
  return header;
}

// Refuses a header that already has data, which would otherwise lose its old block. A size
// overflow reports the same status as a failed allocation.
MInt32 OKELVORYcmCreateData(MHandle hMemMgr, void* header) {
  if (cmIsMat(header)) {
    cmMat* m = (cmMat*)header;
    if (m->data) return CM_STS_BAD_ARG;
    MUInt32 bytes, total;
    if (!kv_mul_u32(cmRowBytes(m), m->rows, &bytes) || !kv_add_u32(bytes, 36u, &total))
      return CM_STS_NULL_PTR;
    MUInt8* area = (MUInt8*)OKELVORYcmAlloc(hMemMgr, total);
    if (!area) return CM_STS_NULL_PTR;
    m->refcount = (MInt32*)area;
    *m->refcount = 1;
    // The count takes the first 4 bytes, and skipping 32 keeps the pixels 32-byte aligned. For 100
    // bytes of pixels the request is 136, of which 132 are used.
    m->data = area + 32;
    return CM_STS_OK;
  }
  if (cmIsImage(header)) {
    cmImage* im = (cmImage*)header;
    if (im->imageData) return CM_STS_BAD_ARG;
    if (im->imageSize < 0) return CM_STS_NULL_PTR;
    MUInt8* area = (MUInt8*)OKELVORYcmAlloc(hMemMgr, (MUInt32)im->imageSize);
    if (!area) return CM_STS_NULL_PTR;
    im->imageData = area;
    im->imageDataOrigin = area;
    return CM_STS_OK;
  }
  return CM_STS_BAD_ARG;
}

cmMat* OKELVORYcmCreateMat(MHandle hMemMgr, MInt32 rows, MInt32 cols, MInt32 type) {
  cmMat* m = OKELVORYcmCreateMatHeader(hMemMgr, rows, cols, type);
  // OKELVORYcmReleaseMat clears m, so a failure here returns null.
  if (m && OKELVORYcmCreateData(hMemMgr, m) != CM_STS_OK) OKELVORYcmReleaseMat(hMemMgr, &m);
  return m;
}

void OKELVORYcmDecRefData(MHandle hMemMgr, cmMat* header) {
  if (!cmIsMat(header) || !header->data) return;
  header->data = nullptr;
  if (header->refcount) {
    if (--*header->refcount == 0) {
      // The count sits at the start of the area, so its address is the one to free, not the data
      // pointer.
      void* area = header->refcount;
      OKELVORYcmFree(hMemMgr, &area);
    }
  }
  header->refcount = nullptr;
}

void OKELVORYcmReleaseData(MHandle hMemMgr, void* header) {
  if (cmIsMat(header)) {
    OKELVORYcmDecRefData(hMemMgr, (cmMat*)header);
  } else if (cmIsImage(header)) {
    cmImage* im = (cmImage*)header;
    // Freed through the pointer the allocator returned, wherever imageData points by now. It must
    // therefore be null or come from OKELVORYcmAlloc.
    void* area = im->imageDataOrigin;
    im->imageData = nullptr;
    im->imageDataOrigin = nullptr;
    OKELVORYcmFree(hMemMgr, &area);
  }
}

// The header itself is freed too, so it must come from OKELVORYcmCreateMatHeader, never from
// caller storage set up by OKELVORYcmInitMatHeader.
void OKELVORYcmReleaseMat(MHandle hMemMgr, cmMat** header) {
  if (!header || !cmIsMat(*header)) return;
  cmMat* m = *header;
  *header = nullptr;
  OKELVORYcmDecRefData(hMemMgr, m);
  void* p = m;
  OKELVORYcmFree(hMemMgr, &p);
}

cmSize OKELVORYcmGetSize(const void* array) {
  cmSize s = {0, 0};
  if (cmIsMat(array)) {
    s.width = ((const cmMat*)array)->cols;
    s.height = ((const cmMat*)array)->rows;
  } else if (cmIsImage(array)) {
    s.width = ((const cmImage*)array)->width;
    s.height = ((const cmImage*)array)->height;
  }
  return s;
}

// A matrix is returned as it is, with headerStorage untouched though still required. For an image
// the result lives in headerStorage and borrows the pixels, so it must not outlive either; its
// data is null if the image has none.
cmMat* OKELVORYcmGetMat(const void* array, cmMat* headerStorage) {
  if (!array || !headerStorage) return nullptr;
  if (cmIsMat(array)) return (cmMat*)array;
  if (!cmIsImage(array)) return nullptr;
  const cmImage* im = (const cmImage*)array;
  const MUInt32 d = im->depth;
  // Bit depth over 4, plus one if the sign bit is set: 8 gives 2 and type 0, 8 with the sign bit
  // gives 3 and type 1. The index can reach 64, hence the bound check.
  const MUInt32 idx = ((d & 255u) >> 2) + ((d & 0x80000000u) ? 1u : 0u);
  if (idx >= 18u) return nullptr;
  const MInt32 depth = icmDepthToType[idx];
  // The channel field holds 1 .. 4; other counts have no element type.
  if (depth < 0 || im->nChannels < 1 || im->nChannels > 4) return nullptr;
  return OKELVORYcmInitMatHeader(headerStorage, im->height, im->width,
                                 (im->nChannels - 1) * 8 + depth, im->imageData, im->widthStep);
}

cmImage* OKELVORYcmInitImageHeader(cmImage* header, cmSize size, MUInt32 depth, MInt32 channels,
                                   MInt32 origin, MInt32 align) {
  if (!header) return nullptr;
  // Cleared before the checks, so a refused header holds zeros apart from nSize.
  memset(header, 0, sizeof(*header));
  header->nSize = CM_IMAGE_NSIZE;
  if (size.width < 0 || size.height < 0) return nullptr;
  switch (depth) {
    case CM_DEPTH_1U:
    case CM_DEPTH_8U:
    case CM_DEPTH_8S:
    case CM_DEPTH_16U:
    case CM_DEPTH_16S:
    case CM_DEPTH_32F:
    case CM_DEPTH_32S:
      break;
    default:
      return nullptr;
  }
  if (channels < 0 || (align != 4 && align != 8)) return nullptr;
  if (channels == 0) channels = 1;
  const MInt64 bits = depth & 0x7FFFFFFFu;
  const MInt64 pixels = (MInt64)channels * size.width;  // < 2^62
  // With both factors below 2^31, the product with bits cannot overflow 64 bits.
  if (pixels > 0x7FFFFFFF) return nullptr;
  const MInt64 rowBytes = (bits * pixels + 7) >> 3;
  // Rows are padded up to a multiple of align: 5 pixels of 3 channels at 8 bits take 15 bytes, so
  // align 4 gives a step of 16.
  const MInt64 step = (rowBytes + align - 1) / align * align;
  if (step > 0x7FFFFFFF || step * size.height > 0x7FFFFFFF) return nullptr;
  header->width = size.width;
  header->height = size.height;
  header->nChannels = channels;
  header->depth = depth;
  header->origin = origin;
  header->widthStep = (MInt32)step;
  header->imageSize = (MInt32)(step * size.height);
  return header;
}

cmImage* OKELVORYcmCreateImageHeader(MHandle hMemMgr, cmSize size, MUInt32 depth,
                                     MInt32 channels) {
  cmImage* im = (cmImage*)OKELVORYcmAlloc(hMemMgr, sizeof(cmImage));
  if (!im) return nullptr;
  if (!OKELVORYcmInitImageHeader(im, size, depth, channels, 0, 4)) {
    void* p = im;
    OKELVORYcmFree(hMemMgr, &p);
    return nullptr;
  }
  return im;
}

cmImage* OKELVORYcmCreateImage(MHandle hMemMgr, cmSize size, MUInt32 depth, MInt32 channels) {
  cmImage* im = OKELVORYcmCreateImageHeader(hMemMgr, size, depth, channels);
  if (im && OKELVORYcmCreateData(hMemMgr, im) != CM_STS_OK) OKELVORYcmReleaseImage(hMemMgr, &im);
  return im;
}

// Frees the header alone; pixels from OKELVORYcmCreateData must be released first or they leak.
void OKELVORYcmReleaseImageHeader(MHandle hMemMgr, cmImage** header) {
  if (!header || !*header) return;
  void* p = *header;
  *header = nullptr;
  OKELVORYcmFree(hMemMgr, &p);
}

void OKELVORYcmReleaseImage(MHandle hMemMgr, cmImage** header) {
  if (!header || !*header) return;
  cmImage* im = *header;
  *header = nullptr;
  OKELVORYcmReleaseData(hMemMgr, im);
  void* p = im;
  OKELVORYcmFree(hMemMgr, &p);
}

}  // extern "C"
