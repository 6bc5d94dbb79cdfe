/* Byte layout of the face model tables and the checks the loaders apply;
 * shared with the table builders of the tests and the trainer. */
#ifndef KV_FACEDETECT_FD_MODEL_FORMAT_H
#define KV_FACEDETECT_FD_MODEL_FORMAT_H

#include "mtypes.h"

#define OV_MODEL_HEADER_BYTES 16
#define OV_LUT_STAGE_HEADER_BYTES 52    /* nWeak, 11 kind counts, threshold */
#define OV_SPARSE_STAGE_HEADER_BYTES 24 /* nWeak, threshold, 4 pair counts */
#define OV_LUT_BYTES 96                 /* 48 i16 per weak */

/* Packed rectangle: byte 0 x, byte 1 y, byte 2 width, byte 3 height. */
inline MUInt32 fdPackRect(MInt32 x, MInt32 y, MInt32 w, MInt32 h) {
  return (MUInt32)x | ((MUInt32)y << 8) | ((MUInt32)w << 16) | ((MUInt32)h << 24);
}
/* Point code: x bits 0-4, y bits 5-9, level bits 10-15. */
inline MUInt32 fdPointCode(MInt32 x, MInt32 y, MInt32 level) {
  return (MUInt32)x | ((MUInt32)y << 5) | ((MUInt32)level << 10);
}

/* True when the rectangles (C only for kind 4) lie in the 20 x 20 window and
 * have the fixed shape of their kind (0..10). */
bool fdLutFeatureShapeValid(MInt32 kind, MUInt32 a, MUInt32 b, MUInt32 c);
/* True when a point code names a level 0..3 block inside the window. */
bool fdSparsePointValid(MUInt32 code);
/* Runtime offset words per weak of a kind: 3, 4 (kinds 5, 7-10) or 6 (kind 6). */
MInt32 fdLutWordsPerWeak(MInt32 kind);
/* Variance-window areas per scale index (largest scale first). */
void fdScaleAreas(MInt32* out, MInt32 nScales, MInt32 winW, MInt32 winH, bool widthOnly);

#endif
