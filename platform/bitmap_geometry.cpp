// MdBitmapRotate and MdBitmapCrop: plane-by-plane copies where every plane
// is a grid of fixed-size elements (luma bytes, V-first chroma pairs of 2
// bytes, 2- or 4-byte pixels).  One template per operation, instantiated
// per element size.
#include <cstring>

#include "platform/mbitmap.h"
#include "platform/pixel_planes.h"

namespace {

using namespace kv_px;

struct Grid {
  MUInt8* p;
  MInt32 pitch;
  MInt32 elem;  // bytes per element
  MInt32 w, h;  // elements
};

// The element grids of a checked bitmap; returns the grid count.
int Grids(const MBITMAP* b, Grid g[3]) {
  const MInt32 w = b->lWidth, h = b->lHeight;
  switch (b->dwPixelArrayFormat) {
    case MPAF_YUV420_VU_SP:
    case MPAF_YUV420_VU_SP_ENC: {
      g[0] = {b->pPlane[0], b->lPitch[0], 1, w, h};
      // The pairs start at the lower of the two chroma pointers.
      const bool vFirst = b->pPlane[2] < b->pPlane[1];
      g[1] = {vFirst ? b->pPlane[2] : b->pPlane[1], vFirst ? b->lPitch[2] : b->lPitch[1], 2, w / 2, h / 2};
      return 2;
    }
    case MPAF_YUV420_P:
      g[0] = {b->pPlane[0], b->lPitch[0], 1, w, h};
      g[1] = {b->pPlane[1], b->lPitch[1], 1, w / 2, h / 2};
      g[2] = {b->pPlane[2], b->lPitch[2], 1, w / 2, h / 2};
      return 3;
    case MPAF_RGBA8888:
      g[0] = {b->pPlane[0], b->lPitch[0], 4, w, h};
      return 1;
    default:  // MPAF_RGB565
      g[0] = {b->pPlane[0], b->lPitch[0], 2, w, h};
      return 1;
  }
}

// Checks b and lists its grids; a 5-6-5 bitmap is checked here because the
// channel view would unpack it.
MRESULT CheckedGrids(const MBITMAP* b, Grid g[3], int* n) {
  KV_CHECK(b, MERR_INVALID_PARAM);
  Picture pic;
  if (b->dwPixelArrayFormat == MPAF_RGB565) {
    KV_CHECK(b->lWidth > 0 && b->lHeight > 0 && b->lWidth <= MBITMAP_MAX_SIDE &&
                 b->lHeight <= MBITMAP_MAX_SIDE && (MInt64)b->lWidth * b->lHeight <= MBITMAP_MAX_PIXELS,
             MERR_INVALID_PARAM);
    KV_CHECK(b->pPlane[0] && b->lPitch[0] >= 2 * b->lWidth, MERR_INVALID_PARAM);
  } else {
    MRESULT r = DescribeBitmap(b, &pic, nullptr);
    if (r != MOK) return r;
  }
  *n = Grids(b, g);
  return MOK;
}

template <int E>
void RotateGrid(const Grid& s, const Grid& d, MInt32 degrees) {
  for (MInt32 y = 0; y < s.h; ++y) {
    const MUInt8* src = s.p + (size_t)y * s.pitch;
    for (MInt32 x = 0; x < s.w; ++x) {
      MInt32 dx, dy;
      if (degrees == 90) {
        dx = s.h - 1 - y;
        dy = x;
      } else if (degrees == 180) {
        dx = s.w - 1 - x;
        dy = s.h - 1 - y;
      } else if (degrees == 270) {
        dx = y;
        dy = s.w - 1 - x;
      } else {
        dx = x;
        dy = y;
      }
      std::memcpy(d.p + (size_t)dy * d.pitch + (size_t)dx * E, src + (size_t)x * E, E);
    }
  }
}

void RotateAny(const Grid& s, const Grid& d, MInt32 degrees) {
  switch (s.elem) {
    case 1: RotateGrid<1>(s, d, degrees); break;
    case 2: RotateGrid<2>(s, d, degrees); break;
    default: RotateGrid<4>(s, d, degrees); break;
  }
}

}  // namespace

extern "C" {

MRESULT MdBitmapRotate(MHandle hContext, const MBITMAP* src, MBITMAP* dst, MInt32 degrees) {
  KV_CHECK(hContext && src && dst, MERR_INVALID_PARAM);
  KV_CHECK(degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270, MERR_INVALID_PARAM);
  KV_CHECK(SameLayout(src->dwPixelArrayFormat, dst->dwPixelArrayFormat), MERR_INVALID_PARAM);
  const bool swap = degrees == 90 || degrees == 270;
  KV_CHECK(dst->lWidth == (swap ? src->lHeight : src->lWidth) &&
               dst->lHeight == (swap ? src->lWidth : src->lHeight),
           MERR_INVALID_PARAM);
  Grid gs[3], gd[3];
  int ns = 0, nd = 0;
  MRESULT r = CheckedGrids(src, gs, &ns);
  if (r != MOK) return r;
  r = CheckedGrids(dst, gd, &nd);
  if (r != MOK) return r;
  KV_CHECK(src->pPlane[0] != dst->pPlane[0], MERR_INVALID_PARAM);  // no rotation in place
  for (int i = 0; i < ns; ++i) {
    // The turned grid always matches: dst's chroma of W' = H is H/2 wide.
    const Grid& s = gs[i];
    const Grid& d = gd[i];
    RotateAny(s, d, degrees);
  }
  return MOK;
}

MRESULT MdBitmapCrop(MHandle hContext, const MBITMAP* src, MBITMAP* dst, const MRECT* rect) {
  KV_CHECK(hContext && src && dst && rect, MERR_INVALID_PARAM);
  KV_CHECK(SameLayout(src->dwPixelArrayFormat, dst->dwPixelArrayFormat), MERR_INVALID_PARAM);
  Grid gs[3], gd[3];
  int ns = 0, nd = 0;
  MRESULT r = CheckedGrids(src, gs, &ns);
  if (r != MOK) return r;
  KV_CHECK(rect->left >= 0 && rect->top >= 0 && rect->left < rect->right && rect->top < rect->bottom &&
               rect->right <= src->lWidth && rect->bottom <= src->lHeight,
           MERR_INVALID_PARAM);
  KV_CHECK(dst->lWidth == rect->right - rect->left && dst->lHeight == rect->bottom - rect->top,
           MERR_INVALID_PARAM);
  r = CheckedGrids(dst, gd, &nd);
  if (r != MOK) return r;
  for (int i = 0; i < ns; ++i) {
    // Chroma grids start at half the origin, rounded down.
    const MInt32 div = i == 0 ? 1 : 2;
    const MInt32 x0 = rect->left / div, y0 = rect->top / div;
    const Grid& s = gs[i];
    const Grid& d = gd[i];
    // floor(l/2) + floor(w/2) <= floor((l+w)/2): the rows stay inside src.
    for (MInt32 y = 0; y < d.h; ++y)
      std::memmove(d.p + (size_t)y * d.pitch, s.p + (size_t)(y0 + y) * s.pitch + (size_t)x0 * s.elem,
                  (size_t)d.w * d.elem);
  }
  return MOK;
}

}  // extern "C"
