// Warp grids and the edge-offset entry.
//
// OKELVORY_GetEdgeOffset checks the frames against the context, runs the
// border measurement, and turns the fitted local grids into what the mesh
// warp reads: offset grids with the global offset added, in 1/256 pixel,
// step grids (next node in the row minus this node, whole pixels), and the
// rectangle of the reference frame whose warped samples stay inside the
// current frame.  The sums are taken in 64 bits and saturated to the i32
// range, which no accepted frame comes near.
#include "align/edge_internal.h"
#include "merror.h"
#include "okelvory_edgeoffset.h"
#include "platform/safe_size.h"

namespace {

inline MInt32 sat32(MInt64 v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFFLL - 1) return (MInt32)0x80000000u;
  return (MInt32)v;
}

}  // namespace

extern "C" {

MRESULT OKELVORYGetWarpValidRect(const OKELVORYOMF_FOCUS* pFocus, MRECT* pValid, MInt32 lWidth,
                                 MInt32 lHeight) {
  KV_CHECK(pFocus != nullptr && pValid != nullptr, MERR_INVALID_PARAM);
  KV_CHECK(pFocus->pOffsetX[1] != nullptr && pFocus->pOffsetY[1] != nullptr, MERR_INVALID_PARAM);
  KV_CHECK(kv_edge::grid_fits(pFocus), MERR_INVALID_PARAM);
  const MInt64 gx = pFocus->ptGlobalOffset[1].x, gy = pFocus->ptGlobalOffset[1].y;
  const size_t nodes = (size_t)pFocus->lGridCols * (size_t)pFocus->lGridRows;
  MInt64 maxX = 0, minX = 0, maxY = 0, minY = 0;
  for (size_t k = 0; k < nodes; ++k) {
    const MInt64 x = pFocus->pOffsetX[1][k] + gx, y = pFocus->pOffsetY[1][k] + gy;
    if (x > maxX) maxX = x;
    if (x < minX) minX = x;
    if (y > maxY) maxY = y;
    if (y < minY) minY = y;
  }
  // Multiples of 4, rounded inwards (towards minus infinity for the right
  // and bottom edges).
  pValid->left = sat32((maxX + 3) & ~3LL);
  pValid->top = sat32((maxY + 3) & ~3LL);
  pValid->right = sat32(((MInt64)lWidth + minX) & ~3LL);
  pValid->bottom = sat32(((MInt64)lHeight + minY) & ~3LL);
  return MOK;
}

MRESULT OKELVORYBuildWarpGrids(OKELVORYOMF_FOCUS* pFocus, const MInt32 plOffsets[4]) {
  KV_CHECK(pFocus != nullptr && plOffsets != nullptr, MERR_INVALID_PARAM);
  KV_CHECK(pFocus->lGridShift >= 0 && pFocus->lGridShift <= 16, MERR_INVALID_PARAM);
  const MInt32 C = pFocus->lGridCols, R = pFocus->lGridRows;
  for (int s = 0; s < 2; ++s) {
    MInt32* X = pFocus->pOffsetX[s];
    MInt32* Y = pFocus->pOffsetY[s];
    if (X == nullptr || Y == nullptr) continue;
    KV_CHECK(kv_edge::grid_fits(pFocus), MERR_INVALID_PARAM);
    MInt32* SX = pFocus->pStepX[s];
    MInt32* SY = pFocus->pStepY[s];
    KV_CHECK(SX != nullptr && SY != nullptr, MERR_INVALID_PARAM);
    const MInt64 ox = plOffsets[2 * s], oy = plOffsets[2 * s + 1];
    const size_t nodes = (size_t)C * (size_t)R;
    for (size_t k = 0; k < nodes; ++k) {
      X[k] = sat32(X[k] + ox);
      Y[k] = sat32(Y[k] + oy);
    }
    for (MInt32 r = 0; r < R; ++r) {
      const size_t row = (size_t)r * (size_t)C;
      for (MInt32 c = 0; c + 1 < C; ++c) {
        SX[row + c] = sat32((MInt64)X[row + c + 1] - X[row + c]);
        SY[row + c] = sat32((MInt64)Y[row + c + 1] - Y[row + c]);
      }
    }
    // To 1/256 pixel (multiplied, not shifted: the values may be negative).
    const MInt64 unit = (MInt64)1 << pFocus->lGridShift;
    for (size_t k = 0; k < nodes; ++k) {
      X[k] = sat32((MInt64)X[k] * unit);
      Y[k] = sat32((MInt64)Y[k] * unit);
    }
  }
  return MOK;
}

MRESULT OKELVORY_GetEdgeOffset(MHandle hMemMgr, OKELVORYOMF_FOCUS* pFocus,
                               const OSVL_OFFSCREEN* pRefImg, const OSVL_OFFSCREEN* pCurImg,
                               MRECT* pValid, MInt32 bProgress,
                               OKELVORY_PROGRESSCALLBACK fnProgress, void* pUserData) {
  KV_CHECK(pFocus != nullptr && pRefImg != nullptr && pCurImg != nullptr && pValid != nullptr,
           MERR_INVALID_PARAM);
  KV_CHECK(pFocus->lGridShift >= 0 && pFocus->lGridShift <= 16, MERR_INVALID_PARAM);
  const MUInt32 format = pRefImg->format;
  const MInt32 width = pRefImg->width, height = pRefImg->height, pitch = pRefImg->pitch[0];
  KV_CHECK(pCurImg->format == format && pCurImg->width == width && pCurImg->height == height,
           MERR_INVALID_PARAM);
  KV_CHECK(pCurImg->pitch[0] == pitch, MERR_INVALID_PARAM);
  const MUInt8* luma[2] = {pRefImg->plane[0], pCurImg->plane[0]};
  MRESULT res = OKELVORYMeasureEdgeOffsets(hMemMgr, pFocus, luma, format, width, height, pitch,
                                           bProgress, fnProgress, pUserData);
  if (res != MOK) return res;

  const MInt32 offsets[4] = {0, 0, pFocus->ptGlobalOffset[1].x, pFocus->ptGlobalOffset[1].y};
  pFocus->ptGlobalOffset[0].x = offsets[0];
  pFocus->ptGlobalOffset[0].y = offsets[1];
  pFocus->ptGlobalOffset[1].x = offsets[2];
  pFocus->ptGlobalOffset[1].y = offsets[3];
  res = OKELVORYGetWarpValidRect(pFocus, pValid, width, height);
  if (res != MOK) return res;
  return OKELVORYBuildWarpGrids(pFocus, offsets);
}

}  // extern "C"
