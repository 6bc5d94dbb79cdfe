// Image headers and the matrix header of the smile and blink library.
//
// An image made by OSSBD_qovCreateImage is one aligned block: the header,
// then the pixel rows.  OSSBD_qovGetMat gives the matrix view through which
// the general integral reads its arguments.
#include <stddef.h>

#include "ossbd_containers.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace ossbd {

// Indexed by KindOfDepth's index; 255 marks a depth with no element kind.
const MUInt8 jcvDepthToType[18] = {255, 255, 0, 1, 255, 2, 255, 255, 4,
                                   3,   255, 255, 255, 255, 255, 255, 5, 6};

// Bytes per pixel at kind + 8 * (channels - 1): kind 3 with three channels is entry 19, 12 bytes.
const MInt32 jcvPixSize[32] = {1, 1, 2,  4,  4,  8,  8,  0, 2, 2, 4,  8,  8,  16, 16, 0,
                               3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0};

namespace {

// Element kind of a depth code, or -1.
int KindOfDepth(MInt32 depth) {
  // Index is the bit count over four, plus one for a signed depth, whose top bit is set. Depth 8
  // gives 2 and kind 0; signed 8 gives 3 and kind 1. The mask removes the sign bit's shifted
  // remains.
  const MUInt32 index = ((static_cast<MUInt32>(depth) >> 2) & 63u) + (depth < 0 ? 1u : 0u);
  if (index >= sizeof(jcvDepthToType)) return -1;
  const MUInt8 kind = jcvDepthToType[index];
  return kind == 255 ? -1 : kind;
}

// Row step in bytes: the row's bits rounded up to 32-bit words.  False when
// the arguments give no valid image or the step does not fit.
bool RowStep(MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels, MInt32* step) {
  if (width < 1 || height < 1 || nChannels < 1 || nChannels > 4) return false;
  if (KindOfDepth(depth) < 0) return false;
  // The product is formed in 64 bits. Five pixels of three 8-bit channels are 120 bits, which
  // round up to four words, a step of 16 bytes.
  const int64_t bits = static_cast<int64_t>(width) * nChannels *
                       static_cast<int64_t>(static_cast<MUInt32>(depth) & ~OSSBD_DEPTH_SIGN);
  const int64_t bytes = ((bits + 31) >> 5) * 4;
  if (bytes > 0x7FFFFFFF) return false;
  *step = static_cast<MInt32>(bytes);
  return true;
}

// Only records the pointer; whether the pixels belong to the header's block is up to the caller.
void FillHeader(ovImage* img, MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels,
                MInt32 step, MUInt8* data) {
  img->nSize = OSSBD_IMAGE_TAG;
  img->width = width;
  img->height = height;
  img->depth = depth;
  img->nChannels = nChannels;
  img->widthStep = step;
  img->imageData = data;
}

}  // namespace

// Returns null for invalid arguments, a size beyond 32 bits or a failed allocation. The pixels are
// not initialised here.
ovImage* OSSBD_qovCreateImage(MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels,
                              MHandle hMemMgr) {
  MInt32 step;
  if (!RowStep(width, height, depth, nChannels, &step)) return nullptr;
  MUInt32 pixels, total;
  // The row bytes and then the header are added with overflow checks, so a huge image is refused
  // and not allocated short.
  if (!kv_mul_u32(step, height, &pixels) ||
      !kv_add_u32(pixels, static_cast<MUInt32>(sizeof(ovImage)), &total))
    return nullptr;
  MUInt8* block = static_cast<MUInt8*>(OSSBD_qovAlloc(total, hMemMgr));
  if (!block) return nullptr;
  ovImage* img = reinterpret_cast<ovImage*>(block);
  FillHeader(img, width, height, depth, nChannels, step, block + sizeof(ovImage));
  return img;
}

// Header and pixels of a created image share one block, so a single free releases both. The
// caller's pointer is cleared only if the free cleared the local copy.
void OSSBD_qovReleaseImage(ovImage** ppImage, MHandle hMemMgr) {
  if (!ppImage) return;
  void* block = *ppImage;
  OSSBD_qovFree(&block, hMemMgr);
  if (!block) *ppImage = nullptr;
}

// Wraps pixels the caller keeps owning. The step is computed, not passed, so the rows must be
// padded to whole 32-bit words.
ovImage* OSSBD_qovCreateImageHeader(MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels,
                                    void* imageData, MHandle hMemMgr) {
  MInt32 step;
  if (!RowStep(width, height, depth, nChannels, &step)) return nullptr;
  ovImage* img = static_cast<ovImage*>(OSSBD_qovAlloc(sizeof(ovImage), hMemMgr));
  if (!img) return nullptr;
  FillHeader(img, width, height, depth, nChannels, step, static_cast<MUInt8*>(imageData));
  return img;
}

// The block here holds the header alone, so the wrapped pixels stay untouched.
void OSSBD_qovReleaseImageHeader(ovImage** ppHeader, MHandle hMemMgr) {
  OSSBD_qovReleaseImage(ppHeader, hMemMgr);
}

// Callers must use the returned pointer: a matrix is returned as itself and header stays unfilled,
// while an image fills header and returns that. Null means an unknown tag, no data or an invalid
// format.
ovMat* OSSBD_qovGetMat(const void* arr, ovMat* header, MInt32* coi) {
  if (!arr || !header) return nullptr;
  if (coi) *coi = 0;
  // The first word tells the two kinds apart. A matrix keeps its magic in the upper half and type
  // bits below, so only the upper half is compared.
  MUInt32 first;
  MMemCpy(&first, arr, sizeof(first));
  if ((first & 0xFFFF0000u) == OSSBD_MAT_MAGIC) {
    ovMat* mat = const_cast<ovMat*>(static_cast<const ovMat*>(arr));
    return mat->data ? mat : nullptr;
  }
  if (first != OSSBD_IMAGE_TAG) return nullptr;
  const ovImage* img = static_cast<const ovImage*>(arr);
  if (!img->imageData) return nullptr;
  const int kind = KindOfDepth(img->depth);
  if (kind < 0 || img->width < 1 || img->height < 1 || img->nChannels < 1 || img->nChannels > 4)
    return nullptr;
  const MUInt32 code = static_cast<MUInt32>(kind) + 8u * static_cast<MUInt32>(img->nChannels - 1);
  // A single row has no next row to step to, so its step is recorded as 0 and it counts as
  // continuous.
  int64_t minStep = img->height == 1 ? 0 : static_cast<int64_t>(jcvPixSize[code]) * img->width;
  if (minStep > 0x7FFFFFFF) return nullptr;
  MInt32 step = img->widthStep;
  bool continuous;
  // Either value stands for tightly packed rows.
  if (step == 0 || step == 0x7FFFFFFF) {
    step = static_cast<MInt32>(minStep);
    continuous = true;
  } else {
    // Also rejects negative steps, since minStep is never below zero.
    if (step < minStep) return nullptr;
    if (img->height == 1) step = 0;
    // Padding breaks continuity: five one-byte pixels have a minStep of 5 but a created step of 8,
    // while eight pixels give 8 and 8.
    continuous = step == minStep;
  }
  header->type = OSSBD_MAT_MAGIC | (continuous ? OSSBD_MAT_CONTINUOUS : 0u) | code;
  header->step = step;
  // The view shares the image's pixels without counting a reference, so it must not outlive them.
  header->refcount = nullptr;
  header->data = img->imageData;
  header->rows = img->height;
  header->cols = img->width;
  return header;
}

// Gives 0 x 0 for null or an unknown tag. Unlike OSSBD_qovGetMat it does not ask for a data
// pointer.
qovSize OSSBD_qovGetSize(const void* arr) {
  qovSize size = {0, 0};
  if (!arr) return size;
  MUInt32 first;
  MMemCpy(&first, arr, sizeof(first));
  if ((first & 0xFFFF0000u) == OSSBD_MAT_MAGIC) {
    const ovMat* mat = static_cast<const ovMat*>(arr);
    size.width = mat->cols;
    size.height = mat->rows;
  } else if (first == OSSBD_IMAGE_TAG) {
    const ovImage* img = static_cast<const ovImage*>(arr);
    size.width = img->width;
    size.height = img->height;
  }
  return size;
}

}  // namespace ossbd
