// Doubly linked list of image copies with a current read position.
//
// The list owns every node, node image and node buffer, all from the one
// memory handle its caller passes to every operation.  Reads hand out
// pointers that stay valid until their node is removed or the list freed.
// One thread at a time.
#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace {

// Accepts a half-built node: the buffer is tested here and OKELVORYFreeImage_OOD returns at once
// on a null image. It does not unlink, so a caller must first take the node out of the list.
void FreeNode(OKELVORY_IMAGENODE* node, MHandle h) {
  if (node->pBuffer) MMemFree(h, node->pBuffer);
  OKELVORYFreeImage_OOD(&node->pImage, h);
  MMemFree(h, node);
}

// Builds the whole node before touching the list, so every failure is handled by freeing that one
// node. The image and the optional buffer are copied, and the caller keeps its own.
MRESULT Insert(OKELVORY_IMAGELINK* list, const OSVL_OFFSCREEN* image, const MUInt8* buffer,
               const MRECT* rect, MInt32 v1, MInt32 v2, MHandle h) {
  auto* node = static_cast<OKELVORY_IMAGENODE*>(MMemAlloc(h, sizeof(OKELVORY_IMAGENODE)));
  if (!node) return MERR_NO_MEMORY;
  *node = OKELVORY_IMAGENODE{};
  MRESULT rc = rect ? OKELVORYCloneImageROI_OOD(&node->pImage, image, rect, h)
                    : OKELVORYCloneImage_OOD(&node->pImage, image, h);
  if (rc == MOK && buffer) {
    MUInt32 bytes = 0;
    // The buffer is taken as one byte per pixel of the whole source image, also when rect selects
    // a part: with an 8x6 image and a 4x4 rect, 48 bytes are read and copied. The caller's buffer
    // must hold that many.
    if (!kv_mul_u32(image->width, image->height, &bytes)) {
      rc = MERR_INVALID_PARAM;
    } else {
      node->pBuffer = static_cast<MUInt8*>(MMemAlloc(h, bytes));
      if (!node->pBuffer)
        rc = MERR_NO_MEMORY;
      else
        MMemCpy(node->pBuffer, buffer, bytes);
    }
  }
  if (rc != MOK) {
    FreeNode(node, h);  // a failed insert leaves the list unchanged
    return rc;
  }
  node->lValue[0] = v1;
  node->lValue[1] = v2;
  node->pPrev = list->pLast;
  if (!list->pFirst) {
    list->pFirst = node;
    // Only an insert with a rect into an empty list sets the read position. After a plain insert
    // it stays as it was, so a caller picks the first or last node before reading.
    if (rect) list->pCurrent = node;
  } else {
    list->pLast->pNext = node;
  }
  list->pLast = node;
  list->lCount += 1;
  return MOK;
}

// Hands out the current node's pointers without copying, then steps one node. Returns 0 with the
// outputs unwritten when there is no current node. Null outputs are skipped.
MInt32 Read(OKELVORY_IMAGELINK* list, OSVL_OFFSCREEN** image, MUInt8** buffer, MInt32 values[2],
            bool forward) {
  if (!list || !list->pCurrent) return 0;
  OKELVORY_IMAGENODE* n = list->pCurrent;
  if (image) *image = n->pImage;
  if (buffer) *buffer = n->pBuffer;
  if (values) {
    values[0] = n->lValue[0];
    values[1] = n->lValue[1];
  }
  // Stepping off either end leaves a null position, and reads return 0 until it is set again. The
  // position is the node to be read next: in a list A, B a forward read of A moves to B, so a
  // backward read then returns B, not A.
  list->pCurrent = forward ? n->pNext : n->pPrev;
  return 1;
}

}  // namespace

extern "C" {

MRESULT OKELVORYInsertImageToLink_OOD(OKELVORY_IMAGELINK* list, const OSVL_OFFSCREEN* image,
                                      const MUInt8* buffer, MInt32 value1, MInt32 value2,
                                      MHandle hMemMgr) {
  if (!list || !image) return MERR_INVALID_PARAM;
  return Insert(list, image, buffer, nullptr, value1, value2, hMemMgr);
}

MRESULT OKELVORYInsertImageToLinkROI_OOD(OKELVORY_IMAGELINK* list, const OSVL_OFFSCREEN* image,
                                         const MUInt8* buffer, const MRECT* rect, MInt32 value1,
                                         MInt32 value2, MHandle hMemMgr) {
  if (!list || !image || !rect) return MERR_INVALID_PARAM;
  return Insert(list, image, buffer, rect, value1, value2, hMemMgr);
}

void OKELVORYSetCurrentImageToFirstOne_OOD(OKELVORY_IMAGELINK* list) {
  if (list) list->pCurrent = list->pFirst;
}

void OKELVORYSetCurrentImageToLastOne_OOD(OKELVORY_IMAGELINK* list) {
  if (list) list->pCurrent = list->pLast;
}

MInt32 OKELVORYGetCurrentImage_OOD(OKELVORY_IMAGELINK* list, OSVL_OFFSCREEN** image, MUInt8** buffer,
                                   MInt32 values[2]) {
  return Read(list, image, buffer, values, true);
}

MInt32 OKELVORYGetCurrentImageINV_OOD(OKELVORY_IMAGELINK* list, OSVL_OFFSCREEN** image,
                                      MUInt8** buffer, MInt32 values[2]) {
  return Read(list, image, buffer, values, false);
}

MRESULT OKELVORYRemoveFirstImage_OOD(OKELVORY_IMAGELINK* list, MHandle hMemMgr) {
  if (!list || !list->pFirst) return MOK;
  OKELVORY_IMAGENODE* first = list->pFirst;
  list->pFirst = first->pNext;
  if (list->pFirst)
    list->pFirst->pPrev = nullptr;
  else
    list->pLast = nullptr;
  // Removing the first node rewinds the read position to the new first node, wherever it stood
  // before, or to null when the list is now empty.
  list->pCurrent = list->pFirst;
  list->lCount -= 1;
  FreeNode(first, hMemMgr);
  return MOK;
}

MRESULT OKELVORYRemoveLastImage_OOD(OKELVORY_IMAGELINK* list, MHandle hMemMgr) {
  if (!list || !list->pFirst || !list->pLast) return MOK;
  OKELVORY_IMAGENODE* last = list->pLast;
  // The node is detached before it is freed, since its pPrev is still needed here. A read position
  // on an earlier node is kept.
  list->pLast = last->pPrev;
  if (list->pLast) {
    list->pLast->pNext = nullptr;
    // The removed node was the next one to read forwards: nothing follows
    // it any more, so the read position ends.
    if (list->pCurrent == last) list->pCurrent = nullptr;
  } else {
    list->pFirst = nullptr;
    list->pCurrent = nullptr;
  }
  list->lCount -= 1;
  FreeNode(last, hMemMgr);
  return MOK;
}

void OKELVORYFreeImageLink_OOD(OKELVORY_IMAGELINK* list, MHandle hMemMgr) {
  if (!list || !list->pFirst) return;
  OKELVORY_IMAGENODE* n = list->pFirst;
  while (n) {
    // The link is fetched first because FreeNode releases the memory that holds it.
    OKELVORY_IMAGENODE* next = n->pNext;
    FreeNode(n, hMemMgr);
    n = next;
  }
  // The list header itself is not freed; reset like this, it can take inserts again.
  list->lCount = 0;
  list->pFirst = list->pCurrent = list->pLast = nullptr;
}

}  // extern "C"
