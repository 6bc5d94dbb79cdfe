// Moving regions judged against the faces.
//
// A difference map shows every region that moved: the person's own face
// and its surroundings, other persons' faces, any other motion.  Each
// region of the replace region is grown, given an owner (the person whose
// face rectangle holds it or lies nearest) and then kept, removed (0) or
// tagged: 1 for a region of another person, 128 for a far moving region
// taken out of the mask but still visible to the later steps.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/scratch.h"
#include "merror.h"
#include "okelvory_diffmap.h"
#include "okelvory_image.h"

namespace {

// Pixel counts below which a region is erased instead of being tagged 1 (kMinTagged) or 128
// (kMinFar), and the radius handed to the touch test.
constexpr MInt32 kMinTagged = 20, kMinFar = 100, kTouchRadius = 12;

// Running extent of several regions. It starts inverted (minimum at the far side, maximum at the
// near side), so the first Grow sets it and an untouched box can be recognised.
struct Box {
  MInt32 minX, maxX, minY, maxY;
  void Grow(MInt32 l, MInt32 r, MInt32 t, MInt32 b) {
    minX = std::min(minX, l);
    maxX = std::max(maxX, r);
    minY = std::min(minY, t);
    maxY = std::max(maxY, b);
  }
};

bool Crossed(const MRECT& a, MInt32 l, MInt32 t, MInt32 r, MInt32 b) {
  MInt32 c = 0;
  OKELVORY_IsCrossed(nullptr, a.left, a.top, a.right, a.bottom, l, t, r, b, 0, &c);
  return c != 0;
}

// Orientation of a person in the given frame's list, not necessarily the reference's; 1 when the
// table or the list has no such entry.
MInt32 RefOrientation(const OKELVORY_ENGINE* e, MInt32 frame, MInt32 person) {
  const OKELVORY_FACEINFO* t = e->pImageFaceArrayInfo;
  if (!t || frame < 0 || frame >= t->nImgNum || person >= t->pImageFaceInfo[frame].nFaceNum) return 1;
  return t->pImageFaceInfo[frame].pFaceInfo[person].lOrient;
}

// The classification; the box of the kept regions goes to *pBox.  The
// analysis judges frames on two threads at once, so its judgements write
// their box to a place of their own rather than to the engine's rcMask.
MRESULT ClassifyRegions(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* arena, MUInt8* mask, MInt32 W, MInt32 H,
                        MInt32 person, MInt32 rsLeft, MInt32 rsTop, MInt32 rsRight, MInt32 rsBottom,
                        const MRECT* faces, MInt32 apply, MInt32* pOnlyFace, MRECT* pBox) {
  if (!mask) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !faces || W <= 0 || H <= 0 || person < 0 || person >= e->nPersonNum) return MERR_INVALID_PARAM;
  kv::Scratch scratch(e->hMemMgr, arena);
  auto* labels = scratch.TakeArray<MUInt8>((int64_t)W * H);
  if (!labels) return MERR_NO_MEMORY;
  // A label of 0 means not visited yet. The visits are recorded here because the mask keeps its
  // pixels when apply is 0.
  MMemSet(labels, 0, (MUInt32)(W * H));
  const MRECT F = faces[person];
  const MInt32 fw = F.right - F.left, fh = F.bottom - F.top, m = std::min(fw, fh);
  // Square means that neither side exceeds one and a half times the other: 30x40 is square, 30x50
  // is not, since 3 * 30 < 2 * 50.
  const bool square = !(3 * fh < 2 * fw) && !(3 * fw < 2 * fh);
  const MInt32 o = RefOrientation(e, 0, person);
  MRECT X, Hd;
  // X is the surroundings in which a region still counts as near, stretched further along the
  // face's axis than across it. Hd is X without the strip beyond one end of the face. For a face
  // (100, 100, 140, 140) with orientation 1, X is (90, 80, 150, 160) and Hd ends at 140 instead of
  // 160.
  if (o == 1 || o == 4) {
    X = {F.left - m / 4, F.top - m / 2, F.right + m / 4, F.bottom + m / 2};
    Hd = X;
    if (o == 1) Hd.bottom = F.bottom;
    else Hd.top = F.top;
  } else {
    X = {F.left - m / 2, F.top - m / 4, F.right + m / 2, F.bottom + m / 4};
    Hd = X;
    if (o == 2) Hd.left = F.left;
    else Hd.right = F.right;
  }
  // Clip the scan to the plane: a replace region scaled from full size is
  // not clipped on its left and top.
  const MInt32 sl = std::max(rsLeft, 0), st = std::max(rsTop, 0);
  const MInt32 sr = std::min(rsRight, W), sb = std::min(rsBottom, H);
  // Both boxes start inverted, so a box that no region enters has no influence on the union below.
  Box nearB = {rsRight, rsLeft, rsBottom, rsTop}, farB = nearB;
  MInt32 onlyFace = 1;
  MUInt8 label = 2;
  for (MInt32 y = st; y < sb; ++y)
    for (MInt32 x = sl; x < sr; ++x) {
      const ptrdiff_t i = (ptrdiff_t)y * W + x;
      if (!mask[i] || labels[i]) continue;
      MInt32 gl, gr, gt, gb, count;
      MRESULT rc = OKELVORY_SegRegionGrowLabel(e->hMemMgr, arena, mask, W, H, W, labels, label, x, y, 8, 1, &gl, &gr,
                                               &gt, &gb, 0, &count);
      if (rc != MOK) return rc;
      // Value for a region that turns out to be another person's. It is erased if it has fewer
      // than 20 pixels or lies within the columns of this person's face, otherwise tagged 1. With
      // face columns 100 to 140, a region over 110 to 130 is erased and a larger one over 90 to
      // 130 is tagged.
      const MUInt8 t = (count < kMinTagged || (F.left < gl && gr < F.right)) ? 0 : 1;
      const MRECT G = {gl, gt, gr, gb};
      MInt32 owner = person, touching = 0;
      // Runs after the growth, as it counts the pixels that now carry this label. Owner is preset
      // to person, so it stays valid if the call returns early.
      OKELVORY_NearestFaceIndex(e, G, faces, labels, W, label, &owner, &touching, person);
      // A region of another person enters neither box and leaves onlyFace alone, whether or not it
      // is written to the mask.
      if (owner != person) {
        if (apply) OKELVORY_SetRegionGrowLabel(e->hMemMgr, mask, W, H, W, t, labels, label, gl, gr, gt, gb);
      } else {
        if (!Crossed(X, gl, gt, gr, gb)) {
          // A far region of the person's own becomes 128 from 100 pixels up and 0 below that. The
          // position test comes second and overrides the size, so even a large region it matches
          // is erased.
          MUInt8 v = count < kMinFar ? 0 : 128;
          if (OKELVORY_MaskIsUponHead(&G, &X, o)) v = 0;
          const bool longRegion = !square && ((o == 1 || o == 4) ? gb - gt > m : gr - gl > m);
          // When only judging, every far region widens the box. When applying, just the long
          // regions of a non-square face do, and they keep their mask pixels; the rest are
          // rewritten.
          if (!apply || longRegion) farB.Grow(gl, gr, gt, gb);
          else OKELVORY_SetRegionGrowLabel(e->hMemMgr, mask, W, H, W, v, labels, label, gl, gr, gt, gb);
        } else {
          // Presumed touching, so a region that crosses Hd is near without the costlier test.
          MInt32 touch = 1;
          if (!Crossed(Hd, gl, gt, gr, gb)) {
            // Without scratch for the test its answer is unknown: report
            // the shortage rather than guess.
            rc = OKELVORY_IsIntersectOthers(e->hMemMgr, arena, mask, W, H, W, labels, label, G, X, kTouchRadius,
                                            &touch, 1);
            if (rc != MOK) return rc;
          }
          // The region lies only in the strip of X that Hd leaves out and touches nothing else. It
          // is tagged 128 when applying and enters no box in either mode.
          if (!Crossed(Hd, gl, gt, gr, gb) && touch == 0) {
            if (apply) OKELVORY_SetRegionGrowLabel(e->hMemMgr, mask, W, H, W, 128, labels, label, gl, gr, gt, gb);
          } else {
            nearB.Grow(gl, gr, gt, gb);
          }
        }
        // The person owns the region, but its pixels also lie in a second face rectangle, so the
        // motion is not confined to one face.
        if (touching > 1) onlyFace = 0;
      }
      // Marks the seed as visited whatever became of the region, so the scan cannot grow from it
      // again.
      labels[i] = 1;
      kv::NextScanLabel(labels, W, H, W, &label);
    }

  // Limits from the neighbouring faces: their far edges.
  MInt32 loX = 0, hiX = W, loY = 0, hiY = H;
  // The tightest limit wins on each side: below a face ending at 140, neighbours spanning 160 to
  // 200 and 150 to 180 give hiY = 180. The hor answer governs the vertical limits and ver the
  // horizontal ones.
  for (MInt32 j = 0; j < e->nPersonNum; ++j) {
    if (j == person) continue;
    const MRECT& O = faces[j];
    MInt32 hor = 0, ver = 0;
    OKELVORY_IsCrossedDirect(O, F, 0, 0, &hor);
    OKELVORY_IsCrossedDirect(O, F, 0, 1, &ver);
    if (hor) {
      if (O.top > F.bottom && O.bottom < hiY) hiY = O.bottom;
      if (O.bottom < F.top && O.top > loY) loY = O.top;
    }
    if (ver) {
      if (O.left > F.right && O.right < hiX) hiX = O.right;
      if (O.right < F.left && O.left > loX) loX = O.left;
    }
  }
  // Near regions that reach past a neighbour's far edge extend beyond that whole neighbour, so
  // this is more than the face's own motion.
  if (nearB.minX < loX || nearB.maxX > hiX || nearB.minY < loY || nearB.maxY > hiY) onlyFace = 0;
  MRECT rc = {std::min(nearB.minX, farB.minX), std::min(nearB.minY, farB.minY), std::max(nearB.maxX, farB.maxX),
              std::max(nearB.maxY, farB.maxY)};
  // If no region entered either box, the start values are still inverted and the face rectangle
  // stands in for them.
  if (rc.right < rc.left || rc.bottom < rc.top) rc = F;
  *pBox = rc;
  if (pOnlyFace) *pOnlyFace = onlyFace;
  return MOK;
}

}  // namespace

extern "C" {

// Classifies the regions and, when apply is non-zero, rewrites the mask in place. The box goes to
// the engine's rcMask, which OKELVORY_OnlyFaceDiff reads, so this call has to come first. After an
// error rcMask still holds its earlier value.
MRESULT OKELVORY_RemoveFaceOutsideMask(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* arena, MUInt8* mask, MInt32 W,
                                       MInt32 H, MInt32 person, MInt32 rsLeft, MInt32 rsTop, MInt32 rsRight,
                                       MInt32 rsBottom, const MRECT* faces, MInt32, MInt32, MInt32 apply,
                                       MInt32* pOnlyFace) {
  if (!mask) return MERR_INVALID_PARAM;
  if (!hEngine) return MERR_INVALID_PARAM;
  return ClassifyRegions(hEngine, arena, mask, W, H, person, rsLeft, rsTop, rsRight, rsBottom, faces, apply,
                         pOnlyFace, &hEngine->rcMask);
}

// Judges one person in one frame without altering the mask's values, and stores the verdict in
// pCanReplace. Unlike the other steps here it requires an arena. On failure the slot keeps its
// former value.
MRESULT OKELVORY_IsFaceCanReplaced(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* arena, MUInt8* mask, MInt32 W,
                                   MInt32 H, MInt32 person, MInt32 frame) {
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !arena || !mask || !e->prcReplace || !e->pCanReplace || person < 0 || person >= e->nPersonNum ||
      frame < 0 || frame >= e->nImgNum)
    return MERR_INVALID_PARAM;
  // Both tables are stored frame by frame: with 3 persons, person 1 of frame 2 is slot 7.
  const int64_t slot = (int64_t)frame * e->nPersonNum + person;
  MRECT rs;
  OKELVORY_ScaleRect(e, &e->prcReplace[slot], &rs, e->nScale);
  kv::Scratch scratch(e->hMemMgr, arena);
  auto* faces = scratch.TakeArray<MRECT>(e->nPersonNum);
  if (!faces) return MERR_NO_MEMORY;
  MInt32 dx = 0, dy = 0;
  if (e->ppBlockOffset && e->ppBlockOffset[frame]) {
    dx = e->ppBlockOffset[frame]->lGlobalX;
    dy = e->ppBlockOffset[frame]->lGlobalY;
  }
  OKELVORY_GetAllFaceRect(e, dx, dy, faces, frame);
  MInt32 ok = 0;
  MRECT box;
  MRESULT r = ClassifyRegions(e, arena, mask, W, H, person, rs.left, rs.top, rs.right, rs.bottom, faces, 0, &ok, &box);
  // A face turned differently from the one in the reference is refused, however clean its regions
  // are.
  if (RefOrientation(e, e->nRefIndex, person) != RefOrientation(e, frame, person)) ok = 0;
  if (r != MOK) return r;
  e->pCanReplace[slot] = ok;
  return MOK;
}

// Uses the box left in rcMask by the last step that wrote it, so f must be at working scale too.
// Both limits are strict: for a 40x40 face a box of 79 by 119 passes, while a width of 80 or a
// height of 120 fails.
MInt32 OKELVORY_OnlyFaceDiff(OKELVORY_ENGINE* hEngine, MRECT f, MInt32, MInt32 onlyFace) {
  if (!hEngine) return 0;
  const MRECT& m = hEngine->rcMask;
  return (m.right - m.left < 2 * (f.right - f.left) && m.bottom - m.top < 3 * (f.bottom - f.top) && onlyFace > 0) ? 1
                                                                                                                : 0;
}

// Takes other persons' motion out of the mask in two passes: first the regions found inside their
// rectangles, then those in the side bands beyond them. The mask is eroded in place before
// anything else, so it has changed even when a later step runs out of memory.
MRESULT OKELVORY_RemoveOtherFaceMask(OKELVORY_ENGINE* hEngine, MRECT rs, const MRECT* faces, MUInt8* mask, MInt32 W,
                                     MInt32 H, MInt32, MInt32, MInt32 person) {
  if (!mask) return MERR_INVALID_PARAM;
  OKELVORY_ENGINE* e = hEngine;
  if (!e || !faces || W <= 0 || H <= 0 || person < 0 || person >= e->nPersonNum) return MERR_INVALID_PARAM;
  Erode_OAP(mask, W, W, H);
  kv::Scratch scratch(e->hMemMgr, nullptr);
  auto* labels = scratch.TakeArray<MUInt8>((int64_t)W * H);
  if (!labels) return MERR_NO_MEMORY;
  MMemSet(labels, 0, (MUInt32)(W * H));
  const MRECT P = faces[person];
  MInt32 loX = 0, hiX = W;
  MUInt8 label = 2;
  auto grow = [&](MInt32 x, MInt32 y, MInt32* l, MInt32* r, MInt32* t, MInt32* b, MInt32* count) {
    return OKELVORY_SegRegionGrowLabel(e->hMemMgr, nullptr, mask, W, H, W, labels, label, x, y, 8, 1, l, r, t, b, 0,
                                       count);
  };
  for (MInt32 j = 0; j < e->nPersonNum; ++j) {
    if (j == person) continue;
    const MRECT& O = faces[j];
    // Keeps the far edge of the closest neighbour on each side, for the side bands of the second
    // pass.
    if (O.left > P.right && O.right < hiX) hiX = O.right;
    if (O.right < P.left && O.left > loX) loX = O.left;
    for (MInt32 y = std::max(O.top, 0); y < std::min(O.bottom, H); ++y)
      for (MInt32 x = std::max(O.left, 0); x < std::min(O.right, W); ++x) {
        const ptrdiff_t i = (ptrdiff_t)y * W + x;
        // Values 0 and 1 are settled already: background, or a region tagged as another person's.
        if (mask[i] <= 1 || labels[i]) continue;
        MInt32 gl, gr, gt, gb, count;
        MRESULT rc = grow(x, y, &gl, &gr, &gt, &gb, &count);
        if (rc != MOK) return rc;
        const bool crossP = Crossed(P, gl, gt, gr, gb);
        const MInt32 inP = OKELVORY_AndMask(P.left, P.top, P.right, P.bottom, labels, W, label);
        const MUInt8 v = count > 19 ? 1 : 0;
        // With fewer than 11 pixels in the person's face, the region goes as a whole, tagged 1
        // from 20 pixels up and erased below that.
        if (!crossP || inP < 11) {
          OKELVORY_SetRegionGrowLabel(e->hMemMgr, mask, W, H, W, v, labels, label, gl, gr, gt, gb);
        } else if (O.left > P.right + 8) {
          // A region joining two faces more than 8 pixels apart is split midway. With P.right =
          // 140 and O.left = 160 the cut is 150: columns from 150 on take v, and those up to 149
          // go to the tagging call. If the faces are closer than that, the region stays whole.
          const MInt32 cut = (O.left + P.right + 1) >> 1;
          OKELVORY_SetRegionGrowLabel(e->hMemMgr, mask, W, H, W, v, labels, label, cut, gr, gt, gb);
          OKELVORY_SetRegionGrowLabelTag(e->hMemMgr, mask, W, H, W, labels, label, gl, cut - 1, gt, gb);
        } else if (O.right < P.left - 8) {
          const MInt32 cut = (O.right + P.left + 1) >> 1;
          OKELVORY_SetRegionGrowLabel(e->hMemMgr, mask, W, H, W, v, labels, label, gl, cut, gt, gb);
          OKELVORY_SetRegionGrowLabelTag(e->hMemMgr, mask, W, H, W, labels, label, cut + 1, gr, gt, gb);
        }
        // The seed is retired only while it still carries the region's label, so another value
        // left there by the calls above survives.
        if (labels[i] == label) labels[i] = 1;
        kv::NextScanLabel(labels, W, H, W, &label);
      }
  }
  // Outer side bands beyond the neighbouring faces.
  MInt32 bl = loX == 0 ? 0 : (P.left + loX + 1) >> 1;
  bl = std::max(bl, rs.left);
  MInt32 br = hiX == W ? W : (P.right + hiX + 1) >> 1;
  br = std::min(br, rs.right);
  // The second pass needs a blank plane, or regions visited in the first would be skipped. That
  // also lets the labels restart at 2.
  MMemSet(labels, 0, (MUInt32)(W * H));
  label = 2;
  for (MInt32 y = std::max(rs.top, 0); y < std::min(rs.bottom, H); ++y) {
    for (int side = 0; side < 2; ++side) {
      const MInt32 x0 = side == 0 ? std::max(rs.left, 0) : std::max(br, 0);
      const MInt32 x1 = side == 0 ? std::min(bl, W) : std::min(rs.right, W);
      for (MInt32 x = x0; x < x1; ++x) {
        const ptrdiff_t i = (ptrdiff_t)y * W + x;
        if (mask[i] <= 1 || labels[i]) continue;
        MInt32 gl, gr, gt, gb, count;
        MRESULT rc = grow(x, y, &gl, &gr, &gt, &gb, &count);
        if (rc != MOK) return rc;
        const bool cross = Crossed(P, gl, gt, gr, gb);
        // Only a region clear of the face, on its own side and reaching past the neighbour's far
        // edge is removed. With loX = 20, one over 10 to 50 goes and one over 30 to 50 stays.
        const bool out = side == 0 ? (!cross && gr < P.right && gl < loX) : (!cross && gl > P.left && gr > hiX);
        if (out) OKELVORY_SetRegionGrowLabel(e->hMemMgr, mask, W, H, W, count > 19 ? 1 : 0, labels, label, gl, gr, gt, gb);
        labels[i] = 1;
        kv::NextScanLabel(labels, W, H, W, &label);
      }
    }
  }
  return MOK;
}

// Clears the other persons' rectangles outright, without growing regions. Where such a rectangle
// overlaps this person's face, the shared pixels are cleared as well. A person index out of range
// would exempt nobody.
MRESULT OKELVORY_RemoveOtherFaceRectMask(OKELVORY_ENGINE* hEngine, MRECT, const MRECT* faces, MUInt8* mask, MInt32 W,
                                         MInt32 H, MInt32, MInt32, MInt32 person) {
  if (!mask) return MERR_INVALID_PARAM;
  if (!hEngine || !faces) return MERR_INVALID_PARAM;
  for (MInt32 j = 0; j < hEngine->nPersonNum; ++j) {
    if (j == person) continue;
    const MRECT& O = faces[j];
    for (MInt32 y = std::max(O.top, 0); y < std::min(O.bottom, H); ++y)
      for (MInt32 x = std::max(O.left, 0); x < std::min(O.right, W); ++x) mask[(ptrdiff_t)y * W + x] = 0;
  }
  return MOK;
}

}  // extern "C"
