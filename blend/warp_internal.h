/* What the warp and the blend driver share: the plane layouts they handle,
 * the checks of images and meshes they apply before touching a pixel, and
 * the fixed-point names of the mesh.
 *
 * Layout terms: "semi" is luma plus one interleaved chroma plane of half
 * height (0x801, 0x802), "p420" three planes with half-width, half-height
 * chroma (0x601), "p422" three planes with half-width, full-height chroma
 * (0x603).  A chroma pair covers two luma columns; an odd last luma column
 * and, for 4:2:0, an odd last luma row have no chroma of their own. */
#ifndef KV_BLEND_WARP_INTERNAL_H
#define KV_BLEND_WARP_INTERNAL_H

#include <stdint.h>

#include "okelvory_blend.h"

namespace kv_blend {

enum Layout { kNone = 0, kSemi, kP420, kP422 };

/* Mesh geometry accepted by the warps (the engine's only one). */
constexpr MInt32 kGridShift = 8;     // 256-pixel cells; node offsets in 1/256 pixel
constexpr MInt32 kSampleShift = 12;  // 2^-16 pixel accumulators -> 1/16 pixel
constexpr MInt32 kHalfCell = 128;
/* Node offsets (and node offset + 256 x step) stay below 2^15 pixels, so the
 * interpolated accumulators, 256 x that in 2^-16 pixel, stay below 2^31. */
constexpr int64_t kOffsetLimit = int64_t(1) << 23;
/* Largest side any warp or blend entry takes: keeps 16 x column and the
 * plane offsets far from the 32-bit limits. */
constexpr MInt32 kMaxSide = 1 << 24;

inline Layout LayoutOf(MUInt32 format) {
  switch (format) {
    case 0x801:
    case 0x802:
      return kSemi;
    case 0x601:
      return kP420;
    case 0x603:
      return kP422;
    default:
      return kNone;
  }
}

/* Rows of the chroma plane(s) of an image of height h. */
inline MInt32 ChromaRows(Layout l, MInt32 h) { return l == kP422 ? h : h / 2; }

/* An image whose planes hold the rows and the row bytes its layout needs:
 * positive size up to kMaxSide, planes present, pitches at least the bytes
 * of a row (interleaved chroma: 2 x (w / 2); planar chroma: w / 2). */
inline bool ImageOk(const OSVL_OFFSCREEN* im, Layout l) {
  if (!im || im->width < 1 || im->height < 1 || im->width > kMaxSide || im->height > kMaxSide)
    return false;
  if (!im->plane[0] || im->pitch[0] < im->width) return false;
  const MInt32 half = im->width / 2;
  switch (l) {
    case kSemi:
      return im->plane[1] && im->pitch[1] >= 2 * half;
    case kP420:
    case kP422:
      return im->plane[1] && im->plane[2] && im->pitch[1] >= half && im->pitch[2] >= half;
    default:
      return false;
  }
}

/* The 0x604 working image: three full-size planes. */
inline bool Image444Ok(const OSVL_OFFSCREEN* im) {
  if (!im || im->format != 0x604 || im->width < 1 || im->height < 1 || im->width > kMaxSide ||
      im->height > kMaxSide)
    return false;
  for (int i = 0; i < 3; ++i)
    if (!im->plane[i] || im->pitch[i] < im->width) return false;
  return true;
}

/* A mesh the warps can read for a full-size frame of w x h: the engine's
 * constants, the grid size of that frame, and bounded node values.  The last
 * grid column is never read (its steps are not even written), so it is not
 * checked. */
inline bool RecordOk(const OKELVORY_BLOCKOFFSET* r, MInt32 w, MInt32 h) {
  if (!r || !r->pGridX || !r->pGridY || !r->pGridDX || !r->pGridDY) return false;
  if (r->lShift != kGridShift || r->lSampleShift != kSampleShift ||
      r->lHalfCell != kHalfCell || r->lHalfCellMask != kHalfCell - 1)
    return false;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
  if (r->lCols != (w + 255) / 256 + 2 || r->lRows != (h + 255) / 256 + 2) return false;
  const MInt32 cols = r->lCols;
  for (MInt32 row = 0; row < r->lRows; ++row) {
    for (MInt32 c = 0; c + 1 < cols; ++c) {
      const int64_t i = (int64_t)row * cols + c;
      const int64_t ax = r->pGridX[i], ay = r->pGridY[i];
      const int64_t ex = ax + 256 * (int64_t)r->pGridDX[i];
      const int64_t ey = ay + 256 * (int64_t)r->pGridDY[i];
      if (ax <= -kOffsetLimit || ax >= kOffsetLimit || ay <= -kOffsetLimit ||
          ay >= kOffsetLimit || ex <= -kOffsetLimit || ex >= kOffsetLimit ||
          ey <= -kOffsetLimit || ey >= kOffsetLimit)
        return false;
    }
  }
  return true;
}

}  // namespace kv_blend

#endif
