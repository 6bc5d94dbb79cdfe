// Mask primitives of the merge engine: the seeded region grower, the
// operations on one labelled region inside its box, pixel counters, the
// neighbourhood test, the cut, and the bit-plane store of every person's
// finished mask.
//
// Planes have pitch = width unless an operation takes a pitch.  Label
// planes: 0 not visited, 1 a handled seed, 2..255 the regions of one scan.
// Region boxes are inclusive.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/scratch.h"
#include "merror.h"
#include "okelvory_image.h"

namespace {

// Queue coordinates are 16-bit, so a plane grown in stays below 32768 per side.
constexpr MInt32 kMaxGrowSide = 32767;

// Mode 0 with threshold 1 takes every non-zero pixel, which is how a scan grows mask regions. The
// default branch means equality; the grower lets only modes 0 to 2 get this far.
inline bool Passes(MInt32 v, MInt32 threshold, MInt32 mode) {
  switch (mode) {
    case 0: return v >= threshold;
    case 1: return v <= threshold;
    default: return v == threshold;
  }
}

}  // namespace

namespace kv {

// Call this only after the last operation on the current region: a wrap turns its label into 1,
// and box operations would no longer find it. Label 254 simply becomes 255; the next call relabels
// the plane and returns 2.
void NextScanLabel(MUInt8* labels, MInt32 width, MInt32 height, MInt32 pitch, MUInt8* label) {
  if (*label < 255) {
    ++*label;
    return;
  }
  // Out of 8-bit labels: every region handled so far stays visited (1) and
  // the labels start again at 2, so they never wrap to 0 or 1.
  for (MInt32 y = 0; y < height; ++y) {
    // The cast widens the product before it is computed, so a row offset cannot overflow 32 bits.
    MUInt8* row = labels + (ptrdiff_t)y * pitch;
    for (MInt32 x = 0; x < width; ++x)
      if (row[x]) row[x] = 1;
  }
  *label = 2;
}

}  // namespace kv

extern "C" {

// Breadth-first fill from the seed, using labels both as the visited map and as the result. Pixels
// that already carry any label act as walls, so regions of one scan never overlap. The box and the
// count include the seed.
MRESULT OKELVORY_SegRegionGrowLabel(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, const MUInt8* src, MInt32 width,
                                    MInt32 height, MInt32 pitch, MUInt8* labels, MUInt8 label, MInt32 seedX,
                                    MInt32 seedY, MInt32 connectivity, MInt32 threshold, MInt32* pMinX, MInt32* pMaxX,
                                    MInt32* pMinY, MInt32* pMaxY, MInt32 mode, MInt32* pCount) {
  // These cases return MOK without writing the outputs, so callers should not read them unless the
  // planes and connectivity are valid.
  if (!src || !labels || (connectivity != 4 && connectivity != 8)) return MOK;
  if (width <= 0 || height <= 0 || width > kMaxGrowSide || height > kMaxGrowSide || pitch < width)
    return MERR_INVALID_PARAM;
  // The seed is used as an index before any neighbour test, so it has to lie inside the plane.
  if (seedX < 0 || seedY < 0 || seedX >= width || seedY >= height) return MERR_INVALID_PARAM;
  // Label 0 would re-enqueue the region's own pixels and overrun the queue.
  if (label == 0) return MERR_INVALID_PARAM;
  // The box starts as the seed alone. A mode outside 0 to 2 grows nothing and reports this box
  // with a count of 0.
  MInt32 minX = seedX, maxX = seedX, minY = seedY, maxY = seedY, count = 0;
  if (mode >= 0 && mode <= 2) {
    // Each pixel enters the queue at most once, so width * height entries are enough and the queue
    // needs no wrap-around.
    const int64_t cap = (int64_t)width * height + 2;
    kv::Scratch scratch(hMemMgr, arena);
    auto* qx = scratch.TakeArray<MInt16>(cap);
    auto* qy = scratch.TakeArray<MInt16>(cap);
    if (!qx || !qy) return MERR_NO_MEMORY;
    // The first four offsets are the side neighbours and the last four the diagonals. The order
    // matters, because connectivity is used directly as the loop bound.
    static const int kDx[8] = {-1, 0, 1, 0, -1, 1, -1, 1};
    static const int kDy[8] = {0, 1, 0, -1, -1, -1, 1, 1};
    int64_t head = 0, tail = 0;
    qx[tail] = (MInt16)seedX;
    qy[tail++] = (MInt16)seedY;
    // The seed is labelled without being tested against the threshold, so the caller must pick one
    // that belongs to the region.
    labels[(ptrdiff_t)seedY * pitch + seedX] = label;
    while (head < tail) {
      const MInt32 cx = qx[head], cy = qy[head];
      ++head;
      for (int k = 0; k < connectivity; ++k) {
        const MInt32 nx = cx + kDx[k], ny = cy + kDy[k];
        // Must come before the label lookup, which would otherwise index outside the plane at the
        // borders.
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        MUInt8& l = labels[(ptrdiff_t)ny * pitch + nx];
        if (l != 0 || !Passes(src[(ptrdiff_t)ny * pitch + nx], threshold, mode)) continue;
        // Labelled on entry to the queue, not on removal. Otherwise two neighbours could both
        // enqueue the same pixel and exceed the queue's capacity.
        l = label;
        qx[tail] = (MInt16)nx;
        qy[tail++] = (MInt16)ny;
        minX = std::min(minX, nx);
        maxX = std::max(maxX, nx);
        minY = std::min(minY, ny);
        maxY = std::max(maxY, ny);
      }
    }
    // Entries are never removed from the arrays, so tail equals the number of pixels labelled. At
    // most 32767 * 32767 = 1073676289, it fits in 32 bits.
    count = (MInt32)tail;
  }
  // Each output is optional; a null pointer skips it.
  if (pMinX) *pMinX = minX;
  if (pMaxX) *pMaxX = maxX;
  if (pMinY) *pMinY = minY;
  if (pMaxY) *pMaxY = maxY;
  if (pCount) *pCount = count;
  return MOK;
}

}  // extern "C"

namespace {

// Visits the pixels of label inside an inclusive box clipped to the plane.
template <class F>
void ForRegion(MUInt8* labels, MInt32 width, MInt32 height, MInt32 pitch, MUInt8 label, MInt32 left, MInt32 right,
               MInt32 top, MInt32 bottom, F&& f) {
  // Clipping lets callers pass boxes that reach past the plane. The limits are inclusive, hence
  // width - 1 and height - 1; a box wholly outside ends up with its limits crossed and visits
  // nothing.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width - 1);
  bottom = std::min(bottom, height - 1);
  for (MInt32 y = top; y <= bottom; ++y)
    for (MInt32 x = left; x <= right; ++x)
      if (labels[(ptrdiff_t)y * pitch + x] == label) f((ptrdiff_t)y * pitch + x);
}

}  // namespace

extern "C" {

MRESULT OKELVORY_SetRegionGrowLabel(MHandle, MUInt8* dst, MInt32 width, MInt32 height, MInt32 pitch, MUInt8 value,
                                    MUInt8* labels, MUInt8 label, MInt32 left, MInt32 right, MInt32 top,
                                    MInt32 bottom) {
  if (!dst || !labels) return MERR_INVALID_PARAM;
  ForRegion(labels, width, height, pitch, label, left, right, top, bottom, [&](ptrdiff_t i) { dst[i] = value; });
  return MOK;
}

MRESULT OKELVORY_RegionToZero(MUInt8* mask, MInt32 width, MInt32 height, MInt32 pitch, MUInt8* labels, MUInt8 label,
                              MInt32 left, MInt32 right, MInt32 top, MInt32 bottom) {
  if (!mask || !labels) return MERR_INVALID_PARAM;
  ForRegion(labels, width, height, pitch, label, left, right, top, bottom, [&](ptrdiff_t i) { mask[i] = 0; });
  return MOK;
}

MRESULT OKELVORY_SetRegionGrowLabelTag(MHandle, MUInt8* mask, MInt32 width, MInt32 height, MInt32 pitch,
                                       MUInt8* labels, MUInt8 label, MInt32 left, MInt32 right, MInt32 top,
                                       MInt32 bottom) {
  if (!mask || !labels) return MERR_INVALID_PARAM;
  // Clearing labels during the walk is harmless because each pixel is compared once, before its
  // own label changes.
  ForRegion(labels, width, height, pitch, label, left, right, top, bottom, [&](ptrdiff_t i) { labels[i] = 0; });
  return MOK;
}

MInt32 OKELVORY_RegionInMask(const MUInt8* mask, MInt32 width, MInt32 height, MInt32 pitch, MUInt8* labels,
                             MUInt8 label, MInt32 left, MInt32 right, MInt32 top, MInt32 bottom) {
  if (!mask || !labels) return MERR_INVALID_PARAM;
  MInt32 n = 0;
  // Any value below 255 counts, including partial ones such as 128. OKELVORY_TagOtherDiffClip
  // zeroes a whole region in the mask as soon as this count is above 0.
  ForRegion(labels, width, height, pitch, label, left, right, top, bottom, [&](ptrdiff_t i) { n += mask[i] != 255; });
  return n;
}

MInt32 OKELVORY_AndMask(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, const MUInt8* plane, MInt32 pitch,
                        MInt32 value) {
  if (!plane) return 0;
  MInt32 n = 0;
  // The right edge is also limited by pitch, so a wide box cannot run on into the next row.
  for (MInt32 y = std::max(top, 0); y < bottom; ++y)
    for (MInt32 x = std::max(left, 0); x < right && x < pitch; ++x) n += plane[(ptrdiff_t)y * pitch + x] == value;
  return n;
}

MInt32 OKELVORY_MaskAndMask(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, const MUInt8* mask,
                            const MUInt8* labels, MInt32 pitch, MInt32 value) {
  if (!mask || !labels) return 0;
  MInt32 n = 0;
  for (MInt32 y = std::max(top, 0); y < bottom; ++y)
    for (MInt32 x = std::max(left, 0); x < right && x < pitch; ++x) {
      const ptrdiff_t i = (ptrdiff_t)y * pitch + x;
      // && binds tighter than +=, so n grows by 1 only when both conditions hold.
      n += labels[i] == value && mask[i] != 0;
    }
  return n;
}

// Widens a copy of the region by radius and looks for full mask pixels beneath the widened part.
// Working on a cut-out around box keeps the blur small. mask and labels are only read.
MRESULT OKELVORY_IsIntersectOthers(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, const MUInt8* mask, MInt32 width,
                                   MInt32 height, MInt32 pitch, const MUInt8* labels, MUInt8 label, MRECT box,
                                   MRECT area, MInt32 radius, MInt32* pTouch, MInt32 mode) {
  if (!mask || !labels) return MERR_INVALID_PARAM;
  // Room for the widening: columns 20 to 30 with radius 5 become 15 to 35, then are clipped to the
  // plane.
  MRECT g = {box.left - radius, box.top - radius, box.right + radius, box.bottom + radius};
  MRECT whole = {0, 0, width, height};
  OKELVORY_Intersection(&g, &whole);
  const MInt32 gw = g.right - g.left, gh = g.bottom - g.top;
  MInt32 count = 0;
  // A box that misses the plane leaves count at 0, so the call reports no touch.
  if (gw > 0 && gh > 0) {
    kv::Scratch scratch(hMemMgr, arena);
    auto* s = scratch.TakeArray<MUInt8>((int64_t)gw * gh);
    if (!s) return MERR_NO_MEMORY;
    // Only this label is copied, so other regions inside the cut-out are not widened along with
    // it.
    for (MInt32 y = 0; y < gh; ++y)
      for (MInt32 x = 0; x < gw; ++x)
        s[(ptrdiff_t)y * gw + x] = labels[(ptrdiff_t)(y + g.top) * pitch + x + g.left] == label ? 255 : 0;
    // The blur carves its integral image after our scratch; both go back
    // when this call ends.
    MRESULT rc = OKELVORY_BoxBlur(hMemMgr, arena, s, gw, gh, radius, 0);
    if (rc != MOK) return rc;
    // In mode 0 the search covers the whole cut-out; in the other modes it is narrowed to area.
    MRECT c = g;
    if (mode != 0) OKELVORY_Intersection(&c, &area);
    // Starting no earlier than g keeps the indices into s from going negative, since s begins at
    // g's corner.
    for (MInt32 y = std::max(c.top, g.top); y < c.bottom; ++y)
      for (MInt32 x = std::max(c.left, g.left); x < c.right; ++x) {
        const ptrdiff_t i = (ptrdiff_t)y * pitch + x;
        // Skips the region itself, pixels the widening did not reach, and pixels without full
        // mask.
        if (labels[i] == label || s[(ptrdiff_t)(y - g.top) * gw + x - g.left] != 255 || mask[i] != 255) continue;
        // Label 0 means not visited, so here only regions already labelled count as others,
        // including those reduced to 1.
        if (mode != 0 && labels[i] == 0) continue;
        ++count;
      }
  }
  if (pTouch) *pTouch = count >= 1 ? 1 : 0;
  return MOK;
}

void OKELVORY_MaskCut(MUInt8* dst, const MUInt8* src, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom,
                      MInt32 pitch) {
  if (!dst || !src) return;
  for (MInt32 y = std::max(top, 0); y < bottom; ++y)
    for (MInt32 x = std::max(left, 0); x < right && x < pitch; ++x) {
      const ptrdiff_t i = (ptrdiff_t)y * pitch + x;
      if (src[i]) dst[i] = 0;
    }
}

}  // extern "C"

namespace {

// Bit-plane store: person k lives in plane k >> 3 as bit k & 7.
MRESULT StoreBit(OKELVORY_ENGINE* e, MUInt8*& plane, MUInt8 bit, bool clearOnCreate) {
  // Needs pWorkMask to hold nWorkWidth * nWorkHeight pixels; the plane is created at that same
  // size.
  const int64_t n = (int64_t)e->nWorkWidth * e->nWorkHeight;
  // plane is a reference to the engine's own pointer, so the new allocation is kept there for
  // later calls.
  if (!plane) {
    // Both callers ask for a cleared plane: the other seven bits belong to masks not stored yet
    // and must read as zero.
    plane = kv::AllocArray<MUInt8>(e->hMemMgr, n, clearOnCreate);
    if (!plane) return MERR_NO_MEMORY;
  }
  // Replaces one bit and keeps the other seven: with plane byte 5 and bit 4, a zero mask pixel
  // leaves 1. Any non-zero pixel is stored as set, so grey levels do not survive.
  for (int64_t i = 0; i < n; ++i) plane[i] = (MUInt8)((plane[i] & ~bit) | (e->pWorkMask[i] ? bit : 0));
  return MOK;
}

void LoadBit(OKELVORY_ENGINE* e, const MUInt8* plane, MUInt8 bit) {
  const int64_t n = (int64_t)e->nWorkWidth * e->nWorkHeight;
  for (int64_t i = 0; i < n; ++i) e->pWorkMask[i] = (plane[i] & bit) ? 255 : 0;
}

// The range check also protects the plane table, which callers index with person >> 3.
bool ValidPerson(const OKELVORY_ENGINE* e, MInt32 person) {
  return e && e->pWorkMask && e->ppFaceMaskPlane && person >= 0 && person < e->nPersonNum;
}

}  // namespace

extern "C" {

MRESULT OKELVORY_SetFaceMaskToBuffer(OKELVORY_ENGINE* hEngine, MInt32 person) {
  if (!ValidPerson(hEngine, person)) return MERR_INVALID_PARAM;
  // Person 10 goes to plane 1 as bit 2, value 4.
  return StoreBit(hEngine, hEngine->ppFaceMaskPlane[person >> 3], (MUInt8)(1u << (person & 7)), true);
}

MRESULT OKELVORY_GetFaceMaskFromBuffer(OKELVORY_ENGINE* hEngine, MInt32 person) {
  if (!ValidPerson(hEngine, person)) return MERR_INVALID_PARAM;
  const MUInt8* plane = hEngine->ppFaceMaskPlane[person >> 3];
  if (!plane) return OKELVORY_ERR_NO_REF_FACE;  // 5: nothing stored for it yet
  LoadBit(hEngine, plane, (MUInt8)(1u << (person & 7)));
  return MOK;
}

MRESULT OKELVORY_SetImageDiffMaskToBuffer(OKELVORY_ENGINE* hEngine, MInt32 n) {
  if (!hEngine || !hEngine->pWorkMask) return MERR_INVALID_PARAM;
  // Outside 0 to 7 the bit is 0, which avoids an invalid shift.
  const MUInt8 bit = (n >= 0 && n < 8) ? (MUInt8)(1u << n) : 0;
  return StoreBit(hEngine, hEngine->pDiffMaskPlane, bit, true);
}

MRESULT OKELVORY_GetImageDiffMaskFromBuffer(OKELVORY_ENGINE* hEngine, MInt32 n) {
  if (!hEngine || !hEngine->pWorkMask) return MERR_INVALID_PARAM;
  if (!hEngine->pDiffMaskPlane) return OKELVORY_ERR_NO_REF_FACE;
  LoadBit(hEngine, hEngine->pDiffMaskPlane, (n >= 0 && n < 8) ? (MUInt8)(1u << n) : 0);
  return MOK;
}

MInt32 OKELVORY_IsIntersectFace(OKELVORY_ENGINE* hEngine, MInt32 person) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !e->pChosenFrame || !e->pWorkMask || !e->pImageFaceArrayInfo || person < 0 || person >= e->nPersonNum)
    return 0;
  const MInt32 f = e->pChosenFrame[person];
  // With the reference frame chosen there is no second face to compare, so the answer is 0, as it
  // is for a frame index out of range.
  if (f < 0 || f == e->nRefIndex || f >= e->nImgNum) return 0;
  const OKELVORY_FACELIST& ref = e->pImageFaceArrayInfo->pImageFaceInfo[e->nRefIndex];
  const OKELVORY_FACELIST& cur = e->pImageFaceArrayInfo->pImageFaceInfo[f];
  // Both face lists are indexed by person, so each must be long enough.
  if (person >= ref.nFaceNum || person >= cur.nFaceNum) return 0;
  MRECT a = ref.pFaceInfo[person].rcFace, b = cur.pFaceInfo[person].rcFace;
  // Applies the chosen frame's global offset, when there is one, to its face before it is joined
  // with the reference face.
  if (e->ppBlockOffset && e->ppBlockOffset[f])
    OKELVORY_MoveRect(&b, OKELVORY_POINT{e->ppBlockOffset[f]->lGlobalX, e->ppBlockOffset[f]->lGlobalY});
  OKELVORY_Union(&a, &b);
  MRECT u;
  // The union is in face-list coordinates and must be scaled before it can index the working-size
  // mask.
  OKELVORY_ScaleRect(e, &a, &u, e->nScale);
  u.left = std::max(u.left, 0);
  u.top = std::max(u.top, 0);
  const MInt32 W = e->nWorkWidth;
  for (MInt32 y = u.top; y < u.bottom; ++y)
    for (MInt32 x = u.left; x < u.right; ++x)
      if (e->pWorkMask[(ptrdiff_t)y * W + x]) return 1;
  return 0;
}

}  // extern "C"
