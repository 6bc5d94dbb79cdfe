// The merge engine's mask toolkit: box filters, the region grower and its
// region operations, counters, face rectangles for masks and the moving
// region classification.  Planes are working size with pitch = width
// unless a pitch is given; region boxes are inclusive.
#ifndef KV_ENGINE_MASK_OPS_H
#define KV_ENGINE_MASK_OPS_H

#include "okelvory_engine.h"

namespace kv {
// Advances a scan's 8-bit region label; when it would pass 255 every
// labelled pixel becomes 1 (visited) and the labels start again at 2.
void NextScanLabel(MUInt8* labels, MInt32 width, MInt32 height, MInt32 pitch, MUInt8* label);
}  // namespace kv

extern "C" {

/* Box filters (modes: 0 widen, 1 average, 2 widen dropping tag 1, 3 threshold). */
MRESULT OKELVORY_BoxBlur(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, MUInt8* plane, MInt32 width, MInt32 height,
                         MInt32 radius, MInt32 mode);
MRESULT OKELVORY_BoxBlur16(MHandle hMemMgr, MInt16* plane, MInt32 width, MInt32 height, MInt32 radius);
MRESULT OKELVORY_LumDelta(OKELVORY_ENGINE* hEngine, const MUInt8* mask, MInt16* delta, const OSVL_OFFSCREEN* resultImg,
                          const OSVL_OFFSCREEN* frameImg, const MRECT* rect, const MUInt8* table);
MRESULT OKELVORY_LumTransformRegion(OKELVORY_ENGINE* hEngine, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom);
MRESULT OKELVORY_LumTransformForRegion(OKELVORY_ENGINE* hEngine, MRECT rect, MInt32 frame);

/* Region grower and region operations. */
MRESULT OKELVORY_SegRegionGrowLabel(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, const MUInt8* src, MInt32 width,
                                    MInt32 height, MInt32 pitch, MUInt8* labels, MUInt8 label, MInt32 seedX,
                                    MInt32 seedY, MInt32 connectivity, MInt32 threshold, MInt32* pMinX, MInt32* pMaxX,
                                    MInt32* pMinY, MInt32* pMaxY, MInt32 mode, MInt32* pCount);
// Writes value into dst at the pixels that carry label inside the inclusive box. One offset
// indexes both dst and labels, so the two planes must share the same pitch.
MRESULT OKELVORY_SetRegionGrowLabel(MHandle hMemMgr, MUInt8* dst, MInt32 width, MInt32 height, MInt32 pitch,
                                    MUInt8 value, MUInt8* labels, MUInt8 label, MInt32 left, MInt32 right, MInt32 top,
                                    MInt32 bottom);
// Clears the region in mask but leaves it in labels, so a scan that skips labelled pixels will not
// grow it a second time.
MRESULT OKELVORY_RegionToZero(MUInt8* mask, MInt32 width, MInt32 height, MInt32 pitch, MUInt8* labels, MUInt8 label,
                              MInt32 left, MInt32 right, MInt32 top, MInt32 bottom);
// Sets the region's labels back to 0, which makes its pixels unvisited and open to a later grow.
// mask must be non-null, though its pixels are neither read nor changed.
MRESULT OKELVORY_SetRegionGrowLabelTag(MHandle hMemMgr, MUInt8* mask, MInt32 width, MInt32 height, MInt32 pitch,
                                       MUInt8* labels, MUInt8 label, MInt32 left, MInt32 right, MInt32 top,
                                       MInt32 bottom);
// Counts the region's pixels whose mask value is not 255, so 0 means the whole region lies under
// full mask. A region with mask values 255, 128 and 0 gives 2.
MInt32 OKELVORY_RegionInMask(const MUInt8* mask, MInt32 width, MInt32 height, MInt32 pitch, MUInt8* labels,
                             MUInt8 label, MInt32 left, MInt32 right, MInt32 top, MInt32 bottom);
// Counts plane pixels equal to value. Unlike the region boxes, right and bottom are exclusive:
// left 2 and right 5 test columns 2, 3 and 4. No height is passed, so the caller must keep bottom
// within the plane's rows.
MInt32 OKELVORY_AndMask(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, const MUInt8* plane, MInt32 pitch,
                        MInt32 value);
// Here value is a label: the count covers pixels labelled value whose mask is non-zero. Right and
// bottom are exclusive, so an inclusive grower box spanning columns 10 to 12 is counted over 10
// and 11 only.
MInt32 OKELVORY_MaskAndMask(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, const MUInt8* mask,
                            const MUInt8* labels, MInt32 pitch, MInt32 value);
// Sets *pTouch to 1 when a mask pixel of 255 outside the region falls within the region's widened
// shape. Mode 0 accepts any such pixel; other modes also require it to be labelled and to lie
// inside area.
MRESULT OKELVORY_IsIntersectOthers(MHandle hMemMgr, OKELVORY_MEMBLOCK* arena, const MUInt8* mask, MInt32 width,
                                   MInt32 height, MInt32 pitch, const MUInt8* labels, MUInt8 label, MRECT box,
                                   MRECT area, MInt32 radius, MInt32* pTouch, MInt32 mode);
// Zeroes dst wherever src is non-zero and leaves the rest of dst as it was. Right and bottom are
// exclusive, and both planes use the one pitch.
void OKELVORY_MaskCut(MUInt8* dst, const MUInt8* src, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom,
                      MInt32 pitch);

/* Mask bit-plane store. */
MRESULT OKELVORY_SetFaceMaskToBuffer(OKELVORY_ENGINE* hEngine, MInt32 person);
// Overwrites the whole of pWorkMask with 0 or 255. Without a plane for the person's group of eight
// it returns an error and leaves pWorkMask alone; a person never stored in an existing plane loads
// as all zero.
MRESULT OKELVORY_GetFaceMaskFromBuffer(OKELVORY_ENGINE* hEngine, MInt32 person);
// One plane holds eight masks, chosen by n from 0 to 7. Any other n changes no stored bit, yet
// still creates the plane.
MRESULT OKELVORY_SetImageDiffMaskToBuffer(OKELVORY_ENGINE* hEngine, MInt32 n);
// An n outside 0 to 7 selects no bit, so pWorkMask comes back all zero with MOK once the plane
// exists.
MRESULT OKELVORY_GetImageDiffMaskFromBuffer(OKELVORY_ENGINE* hEngine, MInt32 n);
// Tests whatever mask is in pWorkMask at the time, so the person's mask has to be there before the
// call.
MInt32 OKELVORY_IsIntersectFace(OKELVORY_ENGINE* hEngine, MInt32 person);

/* Face rectangles for masks (working scale, exclusive right and bottom). */
void OKELVORY_GetAllFaceRect(OKELVORY_ENGINE* hEngine, MInt32 dx, MInt32 dy, MRECT* faces, MInt32 frame);
void OKELVORY_ShrinkAllFaceRect(OKELVORY_ENGINE* hEngine, MRECT* faces, MInt32 person);
MInt32 OKELVORY_RectOverlapDistance(MRECT a, MRECT b);
MInt32 OKELVORY_RectDistance(MRECT a, MRECT b, MInt32 orientation);
MRESULT OKELVORY_NearestFaceIndex(OKELVORY_ENGINE* hEngine, MRECT g, const MRECT* faces, const MUInt8* plane,
                                  MInt32 pitch, MInt32 value, MInt32* pIndex, MInt32* pTouching, MInt32 person);
MInt32 OKELVORY_MaskIsUponHead(const MRECT* m, const MRECT* f, MInt32 orientation);
MRESULT OKELVORY_SetCropOutsideZero(OKELVORY_ENGINE* hEngine, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom,
                                    MUInt8* plane, MInt32 width, MInt32 height);
MRESULT OKELVORY_CopyCropOutsideImage(OKELVORY_ENGINE* hEngine, const OSVL_OFFSCREEN* src, OSVL_OFFSCREEN* dst,
                                      const MRECT* rect);

/* Moving-region classification. */
MRESULT OKELVORY_RemoveFaceOutsideMask(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* arena, MUInt8* mask, MInt32 W,
                                       MInt32 H, MInt32 person, MInt32 rsLeft, MInt32 rsTop, MInt32 rsRight,
                                       MInt32 rsBottom, const MRECT* faces, MInt32 dx, MInt32 dy, MInt32 apply,
                                       MInt32* pOnlyFace);
MRESULT OKELVORY_IsFaceCanReplaced(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* arena, MUInt8* mask, MInt32 W,
                                   MInt32 H, MInt32 person, MInt32 frame);
MInt32 OKELVORY_OnlyFaceDiff(OKELVORY_ENGINE* hEngine, MRECT f, MInt32 orientation, MInt32 onlyFace);
MRESULT OKELVORY_RemoveOtherFaceMask(OKELVORY_ENGINE* hEngine, MRECT rs, const MRECT* faces, MUInt8* mask, MInt32 W,
                                     MInt32 H, MInt32 dx, MInt32 dy, MInt32 person);
MRESULT OKELVORY_RemoveOtherFaceRectMask(OKELVORY_ENGINE* hEngine, MRECT rs, const MRECT* faces, MUInt8* mask,
                                         MInt32 W, MInt32 H, MInt32 dx, MInt32 dy, MInt32 person);

}  // extern "C"

#endif
