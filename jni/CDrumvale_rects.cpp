// Rectangles between the layers: the detector's face boxes as the engine's
// face records take them, and a rectangle of a planar 4:2:0 bitmap copied
// into another.
#include <algorithm>

#include "jni/CDrumvale.h"
#include "platform/mmem.h"

namespace {

bool Planes(const MBITMAP* b) {
  return b && b->pPlane[0] && b->pPlane[1] && b->pPlane[2] && b->lWidth > 0 && b->lHeight > 0 &&
         b->lPitch[0] >= b->lWidth && b->lPitch[1] >= b->lWidth / 2 && b->lPitch[2] >= b->lWidth / 2;
}

void CopyRows(const MUInt8* src, MInt32 srcPitch, MUInt8* dst, MInt32 dstPitch, MInt32 bytes, MInt32 rows) {
  for (MInt32 y = 0; y < rows; ++y) MMemCpy(dst + (ptrdiff_t)y * dstPitch, src + (ptrdiff_t)y * srcPitch, (MUInt32)bytes);
}

}  // namespace

MRESULT CDrumvale::BitmapCrop(const MBITMAP* pSrc, MBITMAP* pDst, const MRECT* pRect) {
  if (!pSrc || !pDst || !pRect) return MERR_INVALID_PARAM;
  if (pSrc->dwPixelArrayFormat != MPAF_YUV420_P || pDst->dwPixelArrayFormat != MPAF_YUV420_P) return MERR_UNSUPPORTED;
  if (!Planes(pSrc) || !Planes(pDst)) return MERR_INVALID_PARAM;
  const MRECT& r = *pRect;
  const MInt32 w = r.right - r.left, h = r.bottom - r.top;
  if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.right > pSrc->lWidth || r.bottom > pSrc->lHeight ||
      w > pDst->lWidth || h > pDst->lHeight)
    return MERR_INVALID_PARAM;
  CopyRows(pSrc->pPlane[0] + (ptrdiff_t)r.top * pSrc->lPitch[0] + r.left, pSrc->lPitch[0], pDst->pPlane[0],
           pDst->lPitch[0], w, h);
  // Chroma sample k covers luma 2k and 2k + 1: the rows and columns the
  // source has (half its size, rounded down) bound the copy.
  const MInt32 cx = r.left / 2, cy = r.top / 2;
  const MInt32 cw = std::min(w / 2, pSrc->lWidth / 2 - cx), ch = std::min(h / 2, pSrc->lHeight / 2 - cy);
  for (int p = 1; p < 3 && cw > 0 && ch > 0; ++p)
    CopyRows(pSrc->pPlane[p] + (ptrdiff_t)cy * pSrc->lPitch[p] + cx, pSrc->lPitch[p], pDst->pPlane[p], pDst->lPitch[p],
             cw, ch);
  return MOK;
}

MRECT CDrumvale::EngineFaceRect(const MRECT& detected, MInt32 lWidth, MInt32 lHeight) {
  // The detector's right and bottom are the box's last column and row; the
  // engine's records end one past them.
  MRECT r = detected;
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right + 1, lWidth);
  r.bottom = std::min(r.bottom + 1, lHeight);
  return r;
}
