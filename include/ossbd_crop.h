/* Grey crops of the smile and blink library.
 *
 * OSSBD_ovCvtSizeColor cuts an axis-aligned rectangle of a picture into an
 * 8-bit crop, scaled to the crop's size and turned by orientation code 1
 * (upright), 2 (a quarter turn clockwise of the content), 3 (a quarter turn
 * counter-clockwise) or 4 (a vertical flip), optionally mirrored.
 * OSSBD_ovCvtClr_rotate_resize_crop does the same for the oblique codes 5
 * to 12 (30-degree steps).  OSSBD_Zoom_bilinear reduces a grey crop by a
 * Q10 factor.  Positions are computed in 64 bits, and every read of a
 * picture or source is kept inside it: a neighbour beyond the last column
 * or row reads the edge pixel, which changes nothing where its weight is 0. */
#ifndef KV_OSSBD_CROP_H
#define KV_OSSBD_CROP_H

#include "mtypes.h"
#include "osvl_offscreen.h"
#include "ossbd_containers.h"

namespace ossbd {

/* Crops the picture rectangle with top-left (x, y), width w and height h
 * into dst (8-bit, one channel; exactly dst->width x dst->height pixels
 * written), for orientation codes 1 to 4; mirror non-zero writes every row
 * right to left.  Sampling in 16.16: steps (w << 16) / dw and (h << 16) / dh
 * for codes 1 and 4, with w and h exchanged for codes 2 and 3; bilinear on
 * the luma bytes, or on R, G, B before the luma weights for 0x101, 0x105,
 * 0x201 and 0x302.  Formats: 0x101, 0x105, 0x201, 0x302, 0x501 to 0x504,
 * 0x601, 0x603, 0x605, 0x701, 0x801 to 0x803, 0xB03 (luma of plane 0 only).
 * Returns 0 always; writes nothing for another format or code, w or h
 * below 1, or a null or empty picture or destination. */
MRESULT OSSBD_ovCvtSizeColor(ovImage* dst, MInt32 x, MInt32 y, MInt32 w, MInt32 h,
                             const OSVL_OFFSCREEN* src, MInt32 mirror, MInt32 code);

/* Rotating crop for codes 5 to 12.  (x0, y0): the crop's top-left corner
 * before rotation; size: the source length that dst->width covers (one
 * scale for both axes; h is not read); (cx, cy): the centre of rotation.
 * Destination column i of row j samples the Q15 picture position
 * (startX + j sinStep + i cosStep, startY + j cosStep - i sinStep); samples
 * outside the picture stay 255, and with mirror non-zero each row's inside
 * run is reversed in place.  Formats: 0x201, 0x204, 0x501, 0x601, 0x603,
 * 0x605, 0x701, 0x801 to 0x803.  Returns 0; 2 for a code outside 5..12 or
 * bad arguments, including steps or start points that do not fit in 32
 * bits (nothing touched); 4 when the two row buffers of dst->height words
 * cannot be had from hMemMgr (nothing touched); 3 for another format, with
 * dst all 255.  The four outputs are written on 0 and 3. */
MRESULT OSSBD_ovCvtClr_rotate_resize_crop(MHandle hMemMgr, ovImage* dst, MInt32 x0, MInt32 y0,
                                          MInt32 size, MInt32 h, const OSVL_OFFSCREEN* src,
                                          MInt32 mirror, MInt32 code, MInt32 cx, MInt32 cy,
                                          MInt32* cosStep, MInt32* sinStep, MInt32* startX,
                                          MInt32* startY);

/* Reduces the srcWidth x srcHeight grey image at src by step / 1024 into
 * dstWidth x dstHeight pixels at dst.  Destination pixel (i, j) samples the
 * Q10 source position (p0 + i step, p0 + j step), p0 = (step >> 1) - 512,
 * bilinear: value = ((top << 10) + fy (bottom - top)) >> 20 with top and
 * bottom the Q10 blends of two neighbours.  Step 1024 copies.  Writes
 * nothing for null pointers, sizes below 1, step below 1 or a step smaller
 * than a row. */
void OSSBD_Zoom_bilinear(MUInt8* dst, MInt32 srcStep, MInt32 step, MInt32 dstStep, const MUInt8* src,
                         MInt32 dstWidth, MInt32 dstHeight, MInt32 srcWidth, MInt32 srcHeight);

}  // namespace ossbd

#endif
