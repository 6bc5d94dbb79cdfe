// Matrix header of the face engine and the small tables it is built from.
#include <string.h>

#include "facedetect/fd_integral.h"

extern "C++" {

// Index ((depth >> 2) & 63) + 1 for a signed depth; 255 means no kind.
const MUInt8 fpov_cvDepthToType[18] = {255, 255, 0, 1, 255, 2, 255, 255, 4,
                                       3,   255, 255, 255, 255, 255, 255, 5, 6};

#define OV_PIX_ROW(c) c * 1, c * 1, c * 2, c * 4, c * 4, c * 8, c * 8, 0
const MInt32 fpov_cvPixSize[32] = {OV_PIX_ROW(1), OV_PIX_ROW(2), OV_PIX_ROW(3), OV_PIX_ROW(4)};
#undef OV_PIX_ROW

#define OV_SQ4(i) (i) * (i), ((i) + 1) * ((i) + 1), ((i) + 2) * ((i) + 2), ((i) + 3) * ((i) + 3)
#define OV_SQ16(i) OV_SQ4(i), OV_SQ4((i) + 4), OV_SQ4((i) + 8), OV_SQ4((i) + 12)
#define OV_SQ64(i) OV_SQ16(i), OV_SQ16((i) + 16), OV_SQ16((i) + 32), OV_SQ16((i) + 48)
const MInt32 fpov_ov8x32fSqrTab[256] = {OV_SQ64(0), OV_SQ64(64), OV_SQ64(128), OV_SQ64(192)};
#undef OV_SQ64
#undef OV_SQ16
#undef OV_SQ4

ovMat* fpov_ovGetMat(const void* arr, ovMat* header, MInt32* coi) {
  if (!arr || !header) return nullptr;
  if (coi) *coi = 0;
  MUInt32 first;
  memcpy(&first, arr, sizeof first);
  if ((first & 0xFFFF0000u) == OV_MAT_MAGIC) {
    ovMat* m = (ovMat*)arr;
    return m->data ? m : nullptr;
  }
  if (first != OV_IMAGE_TAG) return nullptr;
  const ovImage* im = (const ovImage*)arr;
  if (!im->imageData) return nullptr;
  MUInt32 idx = ((MUInt32)(im->depth >> 2) & 63u) + (im->depth < 0 ? 1u : 0u);
  if (idx >= sizeof fpov_cvDepthToType) return nullptr;
  MInt32 kind = fpov_cvDepthToType[idx];
  if (kind == 255 || im->nChannels < 1 || im->nChannels > 4) return nullptr;
  if (im->width < 1 || im->height < 1) return nullptr;
  MInt32 typeCode = kind + 8 * (im->nChannels - 1);
  int64_t minStep = im->height == 1 ? 0 : (int64_t)fpov_cvPixSize[typeCode] * im->width;
  if (minStep > 0x7FFFFFFF) return nullptr;
  MInt32 step = im->widthStep;
  bool cont;
  if (step == 0 || step == 0x7FFFFFFF) {
    step = (MInt32)minStep;
    cont = true;
  } else {
    if (step < minStep) return nullptr;
    if (im->height == 1) step = 0;
    cont = (int64_t)step == minStep;
  }
  header->type = OV_MAT_MAGIC | (cont ? OV_MAT_CONT : 0u) | (MUInt32)typeCode;
  header->step = step;
  header->refcount = nullptr;
  header->data = im->imageData;
  header->rows = im->height;
  header->cols = im->width;
  return header;
}

}  // extern "C++"
