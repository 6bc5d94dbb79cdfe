// Face rectangles of the mask steps and the geometry they rely on.
//
// One working-scale rectangle per person covers the face where it lies in
// the result and where it lies in the frame being judged.  Rectangles have
// exclusive right and bottom; region boxes (inclusive) are passed in their
// place as the grower reports them.  The centre on an axis is
// (low + high + 1) >> 1.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "merror.h"
#include "okelvory_image.h"

namespace {

// The sum is taken in 64 bits so that large coordinates cannot overflow, and a half is rounded up:
// edges 3 and 8 give 12 >> 1 = 6.
inline MInt32 Centre(MInt32 lo, MInt32 hi) { return (MInt32)(((int64_t)lo + hi + 1) >> 1); }

// Absolute centre distances (cx, cy) and side lengths of two rectangles, the only inputs of the
// overlap and distance measures below.
struct Gaps {
  int64_t cx, cy, wa, ha, wb, hb;
  explicit Gaps(const MRECT& a, const MRECT& b)
      : cx(std::llabs((int64_t)Centre(b.left, b.right) - Centre(a.left, a.right))),
        cy(std::llabs((int64_t)Centre(b.top, b.bottom) - Centre(a.top, a.bottom))),
        wa((int64_t)a.right - a.left), ha((int64_t)a.bottom - a.top), wb((int64_t)b.right - b.left),
        hb((int64_t)b.bottom - b.top) {}
  // Centre distances are doubled instead of halving the sides, so nothing is lost to rounding
  // here. The test is strict: 10-wide boxes at 0 and 10 give 20 < 20, which is no overlap.
  bool Overlap() const { return 2 * cx < wa + wb && 2 * cy < ha + hb; }
};

// Reads the orientation from list 0 of the table, whichever frame is the reference. A person the
// list lacks counts as orientation 1; person must not be negative.
MInt32 FaceOrientation(const OKELVORY_ENGINE* e, MInt32 person) {
  const OKELVORY_FACEINFO* t = e->pImageFaceArrayInfo;
  if (!t || !t->pImageFaceInfo || t->nImgNum < 1 || person >= t->pImageFaceInfo[0].nFaceNum) return 1;
  return t->pImageFaceInfo[0].pFaceInfo[person].lOrient;
}

}  // namespace

extern "C" {

// Each output is the union of two rectangles in reference coordinates: the face as the result
// shows it, and the judged frame's face moved by (dx, dy). Only min(reference faces, nPersonNum)
// entries are written, and bad arguments leave faces untouched.
void OKELVORY_GetAllFaceRect(OKELVORY_ENGINE* hEngine, MInt32 dx, MInt32 dy, MRECT* faces, MInt32 frame) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !faces || !e->pImageFaceArrayInfo || frame < 0 || frame >= e->nImgNum) return;
  const OKELVORY_FACELIST& ref = e->pImageFaceArrayInfo->pImageFaceInfo[e->nRefIndex];
  const OKELVORY_FACELIST& cur = e->pImageFaceArrayInfo->pImageFaceInfo[frame];
  const MInt32 n = std::min(ref.nFaceNum, e->nPersonNum);
  for (MInt32 i = 0; i < n; ++i) {
    MRECT a = ref.pFaceInfo[i].rcFace;
    const MInt32 chosen = e->pChosenFrame ? e->pChosenFrame[i] : -1;
    // With no usable choice (-1, the reference itself, a frame out of range or a list without this
    // person) the reference rectangle stands.
    if (chosen >= 0 && chosen != e->nRefIndex && chosen < e->nImgNum &&
        i < e->pImageFaceArrayInfo->pImageFaceInfo[chosen].nFaceNum) {
      a = e->pImageFaceArrayInfo->pImageFaceInfo[chosen].pFaceInfo[i].rcFace;
      if (e->ppBlockOffset && e->ppBlockOffset[chosen])
        OKELVORY_MoveRect(&a, OKELVORY_POINT{e->ppBlockOffset[chosen]->lGlobalX,
                                             e->ppBlockOffset[chosen]->lGlobalY});
    }
    // A frame whose list is too short for this person lends the reference rectangle, which is
    // still moved by (dx, dy).
    MRECT b = i < cur.nFaceNum ? cur.pFaceInfo[i].rcFace : ref.pFaceInfo[i].rcFace;
    OKELVORY_MoveRect(&b, OKELVORY_POINT{dx, dy});
    OKELVORY_Union(&a, &b);
    // The clip is in full-size pixels, so it has to come before the scaling to working size.
    MRECT clip = {0, 0, e->nWidth - 1, e->nHeight - 1};
    OKELVORY_Intersection(&a, &clip);
    OKELVORY_ScaleRect(e, &a, &faces[i], e->nScale);
  }
}

// Depth by which two rectangles overlap on the shallower axis, capped at a quarter of the shortest
// side; 0 when they are apart. For 20x20 boxes at x = 0 and x = 12, ox is 40 - 24 = 16 and d is 8,
// which the cap lowers to 5.
MInt32 OKELVORY_RectOverlapDistance(MRECT a, MRECT b) {
  Gaps g(a, b);
  if (!g.Overlap()) return 0;
  const int64_t ox = g.wa + g.wb - 2 * g.cx, oy = g.ha + g.hb - 2 * g.cy;
  int64_t d = (std::min(ox, oy) + 1) >> 1;
  const int64_t s = std::min(std::min(g.wa, g.ha), std::min(g.wb, g.hb));
  if (s < 4 * d) d = s / 4;
  return (MInt32)d;
}

// City-block gap in which one axis counts double: the horizontal one for orientations 1 and 4, the
// vertical one otherwise. Two 10x10 boxes at x = 0 and x = 20 have gx = 10, so the result is 20
// for orientation 1 and 10 for orientation 2. Boxes that overlap or just meet give 0.
MInt32 OKELVORY_RectDistance(MRECT a, MRECT b, MInt32 orientation) {
  Gaps g(a, b);
  if (g.Overlap()) return 0;
  const int64_t gx = g.wa + g.wb < 2 * g.cx ? g.cx - ((g.wa + g.wb + 1) >> 1) : 0;
  const int64_t gy = g.ha + g.hb < 2 * g.cy ? g.cy - ((g.ha + g.hb + 1) >> 1) : 0;
  const int64_t d = (orientation == 1 || orientation == 4) ? 2 * gx + gy : 2 * gy + gx;
  return (MInt32)std::min<int64_t>(d, 0x7FFFFFFF);
}

// Pulls the person's rectangle and each one crossing it apart. Overlaps are measured against the
// copy p, so earlier shrinks of faces[person] do not alter later amounts, yet that rectangle
// shrinks once for every neighbour it crosses.
void OKELVORY_ShrinkAllFaceRect(OKELVORY_ENGINE* hEngine, MRECT* faces, MInt32 person) {
  if (!hEngine || !faces || person < 0 || person >= hEngine->nPersonNum) return;
  const MRECT p = faces[person];
  for (MInt32 j = 0; j < hEngine->nPersonNum; ++j) {
    if (j == person) continue;
    MInt32 crossed = 0;
    OKELVORY_IsCrossed(nullptr, p.left, p.top, p.right, p.bottom, faces[j].left, faces[j].top, faces[j].right,
                       faces[j].bottom, 0, &crossed);
    if (!crossed) continue;
    // Each side gives up half the depth plus one pixel: a depth of 5 gives k = 4, and a crossing
    // with depth 0 still gives 1.
    const MInt32 k = ((OKELVORY_RectOverlapDistance(p, faces[j]) + 1) >> 1) + 1;
    OKELVORY_ShrinkRect(&faces[person], k);
    OKELVORY_ShrinkRect(&faces[j], k);
  }
}

// Finds the person to whom the region with box g and label value belongs. Distance decides first,
// with the person itself preferred at distance 0. If the person's rectangle holds none of the
// region's pixels while others do, the one holding most wins. So one own pixel outweighs fifty
// elsewhere, but with none, counts of 3 and 7 elsewhere pick the 7.
MRESULT OKELVORY_NearestFaceIndex(OKELVORY_ENGINE* hEngine, MRECT g, const MRECT* faces, const MUInt8* plane,
                                  MInt32 pitch, MInt32 value, MInt32* pIndex, MInt32* pTouching, MInt32 person) {
  if (!hEngine || !faces || !plane) return MERR_INVALID_PARAM;
  // Upper limit of the search: a region at least this far from every rectangle stays with person.
  int64_t best = 65536;
  // The person itself until a nearer rectangle is found, so the answer is
  // always a person.
  MInt32 nearest = person, touching = 0, own = 0, most = 0, mostIndex = -1;
  for (MInt32 i = 0; i < hEngine->nPersonNum; ++i) {
    const MInt32 d = OKELVORY_RectDistance(faces[i], g, FaceOrientation(hEngine, i));
    if (d < best) {
      best = d;
      nearest = i;
    }
    MInt32 c = 0;
    if (d == 0) c = OKELVORY_AndMask(faces[i].left, faces[i].top, faces[i].right, faces[i].bottom, plane, pitch, value);
    if (c > 0) ++touching;
    if (i == person && d == 0) {
      nearest = i;
      own = c;
    } else if (c > most) {
      most = c;
      mostIndex = i;
    }
  }
  if (pIndex) *pIndex = (own == 0 && most > 0) ? mostIndex : nearest;
  if (pTouching) *pTouching = touching;
  return MOK;
}

// True when the whole mask box lies beyond the middle line of the face, on the side the
// orientation selects. For a face from 10 to 30 in height and orientation 1, a mask bottom of 19
// passes and 20 does not. Only one axis is looked at, so a sideways offset plays no part.
MInt32 OKELVORY_MaskIsUponHead(const MRECT* m, const MRECT* f, MInt32 orientation) {
  if (!m || !f) return 0;
  const MInt32 cy = (f->top + f->bottom) / 2, cx = (f->left + f->right) / 2;
  switch (orientation) {
    case 1: return m->bottom < cy;
    case 4: return cy < m->top;
    case 2: return m->right < cx;
    case 3: return cx < m->left;
    default: return 0;
  }
}

MRESULT OKELVORY_SetCropOutsideZero(OKELVORY_ENGINE*, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom,
                                    MUInt8* plane, MInt32 width, MInt32 height) {
  if (!plane || width <= 0 || height <= 0) return MERR_INVALID_PARAM;
  left = std::min(std::max(left, 0), width);
  // Holding right at or above left keeps both fill lengths non-negative. An inverted crop (left
  // 30, right 10) becomes empty, and the whole row is cleared.
  right = std::min(std::max(right, left), width);
  top = std::min(std::max(top, 0), height);
  bottom = std::min(std::max(bottom, top), height);
  for (MInt32 y = 0; y < height; ++y) {
    MUInt8* row = plane + (ptrdiff_t)y * width;
    if (y < top || y >= bottom) {
      MMemSet(row, 0, (MUInt32)width);
    } else {
      MMemSet(row, 0, (MUInt32)left);
      MMemSet(row + right, 0, (MUInt32)(width - right));
    }
  }
  return MOK;
}

// Copies the surroundings of rect from src to dst and leaves dst as it is inside. The same rows
// and columns serve all three planes, so each must have the full height. A null plane is noticed
// only on its turn, after earlier planes were already copied.
MRESULT OKELVORY_CopyCropOutsideImage(OKELVORY_ENGINE* hEngine, const OSVL_OFFSCREEN* src, OSVL_OFFSCREEN* dst,
                                      const MRECT* rect) {
  if (!hEngine || !src || !dst || !rect || hEngine->nScale < 1) return MERR_INVALID_PARAM;
  if (src->width != dst->width || src->height != dst->height) return MERR_INVALID_PARAM;
  const MInt32 s = hEngine->nScale, h = src->height;
  // The border copied reaches slightly into the scaled rectangle. At scale 4, a rect from 40 to 80
  // on both axes gives L = 11, R = 19, T = 10, B = 20, so dst keeps rows and columns 11 to 18.
  const MInt32 L = rect->left / s + 1, R = rect->right / s - 1, T = rect->top / s, B = rect->bottom / s;
  for (int p = 0; p < 3; ++p) {
    if (!src->plane[p] || !dst->plane[p]) return MERR_INVALID_PARAM;
    const MInt32 pitch = std::min(dst->pitch[p], src->pitch[p]);
    for (MInt32 y = 0; y < h; ++y) {
      const MUInt8* in = src->plane[p] + (ptrdiff_t)y * src->pitch[p];
      MUInt8* out = dst->plane[p] + (ptrdiff_t)y * dst->pitch[p];
      if (y <= T || y >= B - 1) {
        MMemCpy(out, in, (MUInt32)pitch);
      } else {
        const MInt32 l = std::min(std::max(L, 0), pitch), r = std::min(std::max(R, l), pitch);
        MMemCpy(out, in, (MUInt32)l);
        MMemCpy(out + r, in + r, (MUInt32)(pitch - r));
      }
    }
  }
  return MOK;
}

}  // extern "C"
