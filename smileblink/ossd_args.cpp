// Argument checks shared by the smile and blink detect calls.
#include "ossd_engine.h"

MInt32 OSSBD_IsDetectFormat(MUInt32 format) {
  switch (format) {
    case 0x101: case 0x105: case 0x201: case 0x302:
    case 0x501: case 0x502: case 0x503: case 0x504:
    case 0x601: case 0x603: case 0x605: case 0x701:
    case 0x801: case 0x802: case 0x803: case 0xB03:
      return 1;
    default:
      return 0;
  }
}

// Everything is checked before anything is written: a call that fails here
// leaves the result record as the caller gave it.
MRESULT OSSBD_CheckDetectArgs(const void* hEngine, const OSVL_OFFSCREEN* pImage,
                              const OSSBD_FACEINPUT* pFaces, const OSSBD_DETECTRESULT* pResult) {
  if (!hEngine || !pImage || !pFaces || !pResult) return MERR_INVALID_PARAM;
  if (pImage->height < 1 || pImage->width < 1 || !pImage->plane[0] || pImage->pitch[0] < 1)
    return MERR_INVALID_PARAM;
  if (!OSSBD_IsDetectFormat(pImage->format)) return MERR_INVALID_PARAM;
  if (pFaces->nFaceCount < 1 || pFaces->nFaceCount > OSSBD_MAX_FACES || !pFaces->pFaceRect ||
      !pFaces->pFaceOrient)
    return MERR_INVALID_PARAM;
  const MInt32 w = pImage->width, h = pImage->height;
  for (MInt32 i = 0; i < pFaces->nFaceCount; ++i) {
    const MInt32 code = pFaces->pFaceOrient[i];
    const MRECT& r = pFaces->pFaceRect[i];
    if (code < 1 || code > 13) return MERR_INVALID_PARAM;
    if (r.left < 0 || r.left >= w || r.right < 0 || r.right >= w) return MERR_INVALID_PARAM;
    if (r.top < 0 || r.top >= h || r.bottom < 0 || r.bottom >= h) return MERR_INVALID_PARAM;
    if (r.left >= r.right || r.top >= r.bottom) return MERR_INVALID_PARAM;
  }
  return MOK;
}
