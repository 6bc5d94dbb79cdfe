/* Frame-difference maps: what changed between two aligned frames.
 *
 * Terms:
 *  - Map: one byte per pixel, 255 = changed, 0 = unchanged, rows lPitch
 *    bytes apart (the down-sampled luma map packs its rows without a gap).
 *  - Rectangles: left, top, right, bottom with right and bottom exclusive.
 *    Comparisons run over rectA's width W and height H; rectB (and the map
 *    rectangle of the adaptive map) give only their top-left corner.
 *  - Frame offset (dx, dy): pixel (x, y) of the second frame corresponds to
 *    pixel (x + dx, y + dy) of the first frame.
 *  - Luma of the grey maps: plane 0, one byte per pixel for format families
 *    6, 7, 8; two bytes per pixel with luma first for 0x501/0x502, second
 *    for 0x503/0x504.  Colour maps: planar 0x604/0x608 (full-size U and V
 *    planes) or semi-planar 0x801/0x802 (byte pairs at half width and
 *    height; both bytes are tested alike).
 *
 * Arguments: both frames have the same format, size and line pitches; every
 * rectangle (rectB and the map rectangle at rectA's size) lies inside the
 * frames; the map has a pitch of at least the written width and, for the
 * colour maps, at least the second frame's width (they clear pitch x height
 * of the second frame first).  A call that breaks this is refused before
 * anything is written: operations with a result code return 2
 * (MERR_INVALID_PARAM), operations returning a measurement return the
 * value stated for "nothing compared".
 *
 * Erosion and dilation work in place on 0/255 maps with the 4-neighbourhood;
 * neighbours outside the width x height area do not count, and the bytes
 * between width and pitch are never touched.
 *
 * No operation keeps state; calls on different maps may run at once. */
#ifndef KV_OKELVORY_DIFFMAP_H
#define KV_OKELVORY_DIFFMAP_H

#include "mtypes.h"
#include "osvl_offscreen.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Luma offsets that brightness compensation adds to the first and to the
 * second frame; at most one of them is non-zero, neither is negative. */
typedef struct _tag_OKELVORY_LUMAOFFSETPAIR {
  MInt32 lOffsetA;
  MInt32 lOffsetB;
} OKELVORY_LUMAOFFSETPAIR;

/* Result of CalColorDiffMapBW_Pt_OAP when nothing overlaps (or the call is
 * refused). */
#define OKELVORY_NO_OVERLAP (-1000)

/* ---- Grey maps and compare rectangles -------------------------------- */

/* map[r x lPitch + c] = 255 if |luma A - luma B| > threshold at rectangle
 * pixel (c, r), else 0.  3 for a format without a known luma layout (map
 * untouched). */
MRESULT CalDiffMapBW_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB, MUInt8* pMap,
                         MInt32 lPitch, const MRECT* pRectA, const MRECT* pRectB,
                         MUInt8 threshold);
/* Half-resolution map from 2 x 2 block sums: 255 where
 * (|sum A - sum B| >> 2) > 50; floor(W / 2) bytes per row, ceil(H / 2) rows,
 * packed.  With an odd H the last row pair repeats the frame's last row
 * when the row below the rectangle is outside the frame. */
MRESULT CalDiffMapBWDownSample_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                   MUInt8* pMap, const MRECT* pRectA, const MRECT* pRectB);
/* Grey map over the overlap of the frames under (dx, dy), in overlap
 * coordinates: (width - |dx|) x (height - |dy|) cells from map[0]; nothing
 * written when the offset reaches a whole frame. */
MRESULT CalDiffMapBW_Pt_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB, MUInt8* pMap,
                            MInt32 lPitch, MInt32 dx, MInt32 dy, MUInt8 threshold);
/* Clips a pair of equally sized rectangles to [0, width] x [0, height] so
 * that both keep the same size; a pair left without width (or height) gets
 * right = left (bottom = top) in both. */
MRESULT ClipComparePair_OAP(MRECT* pFirst, MRECT* pSecond, MInt32 lWidth, MInt32 lHeight);
/* A w x h rectangle around (cx, cy) and its partner first = second +
 * (dx, dy) (pOffset = {dx, dy}), both clipped into the image; with
 * centreOnSecond != 0 the centred rectangle is the second one. */
MRESULT CreateCompareRect_OAP(MInt32 lWidth, MInt32 lHeight, const MInt32* pOffset, MInt32 cx,
                              MInt32 cy, MInt32 w, MInt32 h, MRECT* pFirst, MRECT* pSecond,
                              MInt32 centreOnSecond);
/* One erosion step: a 255 pixel becomes 0 when one of its 4-neighbours in
 * the area held a value below 254 (0, or a mask's 1 or 128) before the
 * step; every other pixel keeps its value. */
MRESULT Erode_OAP(MUInt8* pMap, MInt32 lPitch, MInt32 lWidth, MInt32 lHeight);
/* One dilation step: a 0 pixel becomes 255 when one of its 4-neighbours in
 * the area held 255 before the step; afterwards every non-zero pixel of the
 * area holds 255. */
MRESULT Dilate_OAP(MUInt8* pMap, MInt32 lPitch, MInt32 lWidth, MInt32 lHeight);

/* ---- Colour maps ------------------------------------------------------ */

/* Brightness-compensated change map: the darker frame is raised by the mean
 * luma difference of comparable mid-tone pairs (both lumas in 16..244,
 * difference below 25); a pixel is unchanged (0) when its compensated luma
 * difference is at most threshold and both chroma differences at most 5,
 * else 255.  Returns the brightness of A minus B over the unchanged
 * mid-tone pixels, 0 when there are 100 or fewer, when nothing is
 * comparable, for an unsupported format (map cleared) and for a refused
 * call (map untouched). */
MInt32 CalColorDiffMapBW_2threshold_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                        MUInt8* pMap, MInt32 lPitch, const MRECT* pRectA,
                                        const MRECT* pRectB, MUInt8 threshold);
/* The same over the overlap of the frames under (dx, dy) (CalOverlap); an
 * offset beyond the frame compares nothing: map cleared, result 0. */
MInt32 CalColorDiffMapBW_Pt_2threshold_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                           MUInt8* pMap, MInt32 lPitch, MInt32 dx, MInt32 dy,
                                           MUInt8 threshold);
/* Overlap rectangles of two width x height frames under pOffset = {dx, dy}:
 * 0, or 2 (rectangles unwritten) when |dx| > width or |dy| > height or an
 * argument is null. */
MRESULT CalOverlap(MRECT* pFirst, MRECT* pSecond, MInt32 lWidth, MInt32 lHeight,
                   const MInt32* pOffset);
/* Change map compensated from all rectangle pixels; a changed cell holds
 * the raw luma difference.  Returns the offsets added to A and B; (0, 0)
 * for an unsupported format, an empty rectangle or a refused call. */
OKELVORY_LUMAOFFSETPAIR CalColorDiffMapBW_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                              MUInt8* pMap, MInt32 lPitch, const MRECT* pRectA,
                                              const MRECT* pRectB, MUInt8 threshold);
/* CalColorDiffMapBW_OAP over the overlap under (dx, dy); (-1000, -1000)
 * with the map untouched when the overlap is empty or the call refused. */
OKELVORY_LUMAOFFSETPAIR CalColorDiffMapBW_Pt_OAP(const OSVL_OFFSCREEN* pA,
                                                 const OSVL_OFFSCREEN* pB, MUInt8* pMap,
                                                 MInt32 lPitch, MInt32 dx, MInt32 dy,
                                                 MUInt8 threshold);
/* Change map with lOffset added to B's luma only (a pixel whose raised luma
 * is below 0 counts as changed).  Returns lOffset. */
MInt32 CalColorDiffMap_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB, MUInt8* pMap,
                           MInt32 lPitch, const MRECT* pRectA, const MRECT* pRectB,
                           MUInt8 threshold, MInt32 lOffset);
/* Change map with a luma and two chroma thresholds chosen from histograms
 * of the differences (GetBestThreshold, floors 10 / 10 / 10 planar and
 * 10 / 3 / 3 semi-planar).  Planar cells at rectB's position, semi-planar
 * cells at pMapRect's.  0; 2 refused; 4 when its work memory (taken from
 * hMemMgr and given back) cannot be had. */
MRESULT CalColorDiffMapBW_AdaptiveThre_OAP(const OSVL_OFFSCREEN* pA, const OSVL_OFFSCREEN* pB,
                                           MUInt8* pMap, MInt32 lPitch, const MRECT* pRectA,
                                           const MRECT* pRectB, const MRECT* pMapRect,
                                           MHandle hMemMgr);

/* ---- Thresholds and small helpers ------------------------------------- */

/* The largest standard deviation of an upper tail of the histogram (bins
 * t .. n - 1, t from n - 2 down to 0), truncated to an integer (0 .. 127);
 * pWork receives the n deviations.  0 for null arguments or n outside
 * 1 .. 256. */
MUInt8 GetBestThreshold(const MUInt32* pHistogram, double* pWork, MInt32 n);
/* Adds lOffset to every luma byte of plane 0, saturating to 0 .. 255, for
 * formats 0x604, 0x801, 0x802, 0x701, 0x601, 0x603; 2 for any other format
 * or an unusable image. */
MRESULT CompensateBrightness(OSVL_OFFSCREEN* pImage, MInt32 lOffset);
/* Over width x height consecutive bytes: every non-zero byte becomes 255;
 * returns the mean of the non-zero values (0 when there are none). */
MUInt32 BinalizeDiff(MUInt8* pMap, MUInt32 lWidth, MUInt32 lHeight);
/* Two thirds of the mean of the values whose value and mask byte are both
 * non-zero (0 when there are none), over width x height consecutive bytes. */
MUInt32 GetAvgDiffValue(const MUInt8* pValues, const MUInt8* pMask, MUInt32 lWidth,
                        MUInt32 lHeight);

#ifdef __cplusplus
}
#endif

#endif
