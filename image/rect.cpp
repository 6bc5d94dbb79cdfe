// Rectangle geometry and scaling between full and working resolution.
// Plain integer arithmetic on values; nothing allocates, nothing clips
// unless stated.  Rectangles have exclusive right and bottom.
#include "okelvory_image.h"
#include "okelvory_engine_records.h"

#include <algorithm>

extern "C" {

void OKELVORY_MoveRect(MRECT* rect, OKELVORY_POINT offset) {
  if (!rect) return;
  rect->left += offset.x;
  rect->right += offset.x;
  rect->top += offset.y;
  rect->bottom += offset.y;
}

MRECT* OKELVORY_Union(MRECT* a, const MRECT* b) {
  if (!a || !b) return a;
  a->left = std::min(a->left, b->left);
  a->top = std::min(a->top, b->top);
  a->right = std::max(a->right, b->right);
  a->bottom = std::max(a->bottom, b->bottom);
  return a;
}

MRECT* OKELVORY_Intersection(MRECT* a, const MRECT* b) {
  if (!a || !b) return a;
  a->left = std::max(a->left, b->left);
  a->top = std::max(a->top, b->top);
  a->right = std::min(a->right, b->right);
  a->bottom = std::min(a->bottom, b->bottom);
  return a;
}

MInt32 OKELVORY_GetArea(const MRECT* rect) {
  if (!rect) return 0;
  // 64-bit so that far-apart coordinates cannot overflow; an area that does
  // not fit an i32 saturates.
  int64_t w = (int64_t)rect->right - rect->left;
  int64_t h = (int64_t)rect->bottom - rect->top;
  if (w < 0 || h < 0) return 0;
  uint64_t a = (uint64_t)w * (uint64_t)h;  // each factor < 2^33: no wrap
  return a > 0x7FFFFFFFu ? 0x7FFFFFFF : (MInt32)a;
}

void OKELVORY_IsCrossedDirect(MRECT a, MRECT b, MInt32 tolerance, MInt32 vertical, MInt32* crossed) {
  if (!crossed) return;
  *crossed = 0;
  int64_t alo = vertical ? a.top : a.left, ahi = vertical ? a.bottom : a.right;
  int64_t blo = vertical ? b.top : b.left, bhi = vertical ? b.bottom : b.right;
  int64_t span = std::max(ahi, bhi) - std::min(alo, blo);
  if (span < (ahi - alo) + (bhi - blo) + tolerance) *crossed = 1;
}

void OKELVORY_ShrinkRect(MRECT* rect, MInt32 margin) {
  if (!rect) return;
  rect->left += margin;
  rect->top += margin;
  rect->right -= margin;
  rect->bottom -= margin;
}

void OKELVORY_ScaleRect(const OKELVORY_ENGINE* engine, const MRECT* source, MRECT* destination,
                        MInt32 scale) {
  if (!engine || !source || !destination || scale < 1) return;
  MRECT r = {source->left / scale, source->top / scale, source->right / scale,
             source->bottom / scale};
  if (r.right > engine->nWorkWidth) r.right = engine->nWorkWidth;
  if (r.bottom > engine->nWorkHeight) r.bottom = engine->nWorkHeight;
  *destination = r;
}

void OKELVORY_ScaleUpRect(const OKELVORY_ENGINE* engine, MRECT* destination, const MRECT* source,
                          MInt32 scale) {
  if (!engine || !source || !destination || scale < 1) return;
  // Products are taken in 64 bits and clipped, so a huge input cannot wrap.
  auto up = [scale](MInt32 v) {
    int64_t p = (int64_t)v * scale;
    return (MInt32)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, p));
  };
  MRECT r = {up(source->left), up(source->top), up(source->right), up(source->bottom)};
  if (r.right > engine->nWidth) r.right = engine->nWidth;
  if (r.bottom > engine->nHeight) r.bottom = engine->nHeight;
  *destination = r;
}

}  // extern "C"
