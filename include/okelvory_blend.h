/* Warp and blend: the mesh warp of another frame into the reference
 * geometry and the mask-weighted blend of its region into the full-size
 * result, per pixel format, on two threads.
 *
 * Terms.
 *  - Offset mesh: an OKELVORY_BLOCKOFFSET (okelvory_engine_records.h).  Node
 *    (c, r) stands for the point (256c - 128, 256r - 128); for a reference
 *    position the other frame is sampled at that position minus the offset
 *    interpolated from the mesh.  Node offsets are in 1/256 pixel.
 *  - Accumulators: the interpolated offset of a run's first pixel and its
 *    change per output pixel, in 2^-16 pixel in the full-size warp; a
 *    sampler shifts them right by its shift s to get 1/16 pixel.
 *  - Working scale: full size / 2^s.  Mask, white, weight and delta planes
 *    are working-size planes of lowW x lowH with pitch lowW.
 *  - Mixing: ((256 - a) x result + a x other + 128) >> 8, a = 0 .. 255.
 *  - Rectangles have exclusive right and bottom; spans are half-open column
 *    ranges [start, end), empty when end <= start.
 *  - Formats warped and blended: 0x801 and 0x802 (luma plus interleaved
 *    chroma of half height), 0x601 (4:2:0 planar) and 0x603 (4:2:2 planar);
 *    the working-scale warp takes 0x604.
 *
 * Accepted meshes: lShift 8, lSampleShift 12, lHalfCell 128,
 * lHalfCellMask 127, lCols x lRows = ((w + 255) / 256 + 2) x
 * ((h + 255) / 256 + 2) for the full-size frame, and every node offset, and
 * every node offset plus 256 x its step, of magnitude below 2^23 (2^15
 * pixels), which keeps the 32-bit accumulators from overflowing.  Other
 * meshes are refused with MERR_INVALID_PARAM and nothing is written. */
#ifndef KV_OKELVORY_BLEND_H
#define KV_OKELVORY_BLEND_H

#include "mtypes.h"
#include "merror.h"
#include "osvl_offscreen.h"
#include "okelvory_engine_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Warp line samplers ------------------------------------------------
 * All take the frame's luma width w and height h, the accumulators of the
 * run's first output column x0 and their steps, the reference row y, the
 * end column x1 (exclusive), the source plane and its pitch, the output and
 * the shift s (0 .. 27).  Every sample position is clamped into the plane
 * (keeping its fraction) and taps past the last column or row repeat it, so
 * any accumulator reads only inside the plane, and a zero offset gives the
 * plane back exactly up to its edges; inside the valid rectangle no clamp
 * applies, so valid is accepted but not needed.  Calls with a null pointer,
 * an empty plane (chroma: fewer than 2 columns, or no chroma row) or a shift
 * out of range write nothing. */

/* Bilinear luma, 1/16-pixel weights: out[0 .. x1 - x0 - 1].  Single pixels
 * up to the first multiple of 4 and after the last one; in between, groups
 * of four share the position of their first pixel. */
void OKELVORY_BlendingImageGray_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                           MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                           MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                           MUInt8* out, MInt32 s, const MRECT* valid);
/* Nearest interleaved chroma pair per two columns; out points at byte x0
 * of the output chroma row (plane = the interleaved chroma plane). */
void OKELVORY_BlendingImageNV12UV_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                             MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                             MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                             MUInt8* out, MInt32 s, const MRECT* valid);
/* Nearest sample of a half-width, half-height chroma plane; out points at
 * sample x0 >> 1. */
void OKELVORY_BlendingImageI420UV_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                             MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                             MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                             MUInt8* out, MInt32 s, const MRECT* valid);
/* Nearest sample of a half-width, full-height chroma plane; out points at
 * sample x0 >> 1. */
void OKELVORY_BlendingImageI422HUV_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                              MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                              MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                              MUInt8* out, MInt32 s, const MRECT* valid);
/* Half-width chroma, position rounded from 1/16 pixel, always clamped;
 * out[i] is the sample of column x0 + 2i.  Not used inside the library. */
void OMF_BlendingImage422_P_UV_Line_256_x(MInt32 w, MInt32 h, MInt32 accX, MInt32 accY,
                                          MInt32 stepX, MInt32 stepY, MInt32 x0, MInt32 y,
                                          MInt32 x1, MInt32 pitch, const MUInt8* plane,
                                          MUInt8* out, MInt32 s);

/* ---- Band and whole-image warps ---------------------------------------- */

/* Warps reference rows [y0, y1), columns [x0, x1) of the frame into band
 * rows 0 .. y1 - y0 - 1 at the same columns (chroma rows: every second row
 * for 4:2:0, every row for 4:2:2).  A null record copies the frame instead
 * (OKELVORY_CropImage).  The rectangle is clipped to the frame and to the
 * band's width; more rows than the band holds, a band of another format or
 * a refused mesh give MERR_INVALID_PARAM.  Formats other than the four
 * blended ones leave the band untouched and give 0. */
MRESULT OKELVORY_rotateBlend_Line(const OKELVORY_BLOCKOFFSET* record, const OSVL_OFFSCREEN* frame,
                                  OSVL_OFFSCREEN* band, MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1);
/* Copies rows [y0, y1), columns [x0, x1) of the frame into band rows
 * 0 .. y1 - y0 - 1 at the same columns, chroma as the band warp. */
MRESULT OKELVORY_CropImage(const OSVL_OFFSCREEN* frame, OSVL_OFFSCREEN* band, MInt32 x0, MInt32 y0,
                           MInt32 x1, MInt32 y1);
/* Warps a working-size 0x604 image (all three planes with the luma
 * sampler) through the full-size mesh at the engine's scale shift e
 * (nScaleShift, 0 .. 6, nScale = 2^e): dst = src in the reference geometry.
 * The mesh's horizontal change is applied per working pixel (2^e full-size
 * pixels), so the result is the reduction of the full-size warp.  A src
 * format other than 0x604 leaves dst untouched and gives 0. */
MRESULT OKELVORY_RotateBlend_optimized(const OKELVORY_ENGINE* engine,
                                       const OKELVORY_BLOCKOFFSET* record,
                                       const OSVL_OFFSCREEN* src, OSVL_OFFSCREEN* dst);
/* Rounds the rectangle's coordinates down to multiples of 8 (in place),
 * then warps its rows and columns of src into the same place of dst, as the
 * band warp does.  Not used inside the library. */
MRESULT OKELVORY_RotateBlend_optimized_Whole(const OKELVORY_BLOCKOFFSET* record,
                                             const OSVL_OFFSCREEN* src, OSVL_OFFSCREEN* dst,
                                             MRECT* rect);

/* ---- Mask, weight and delta lines -------------------------------------
 * Each builds columns [left, right) of one full-size line from working row
 * ry (and ry - 1) at vertical fraction fy (0 .. 2^s - 1), for the scale
 * shift s (0 .. 8): bilinear in units of 2^-s, truncated.  Plane indices
 * are clamped, so any row and rectangle read only inside the plane (which
 * must be at least 2 x 1). */
void OKELVOR_BlendingImageWhiteMask(MInt32 left, MInt32 right, MInt32 ry, const MUInt8* white,
                                    MInt32 lowW, MInt32 lowH, MInt32 s, MInt32* copyStart,
                                    MInt32* copyEnd);
void OKELVOR_BlendingImageCalLineMask(MUInt16* alpha, MInt32 left, MInt32 right, MInt32 ry,
                                      const MUInt8* mask, MInt32 lowW, MInt32 lowH, MInt32 fy,
                                      MInt32 s, MInt32* spanStart, MInt32* spanEnd);
void OKELVOR_BlendingImageCalLineBlending(MUInt16* weight, MInt32 left, MInt32 right, MInt32 ry,
                                          const MUInt8* plane, MInt32 lowW, MInt32 lowH, MInt32 fy,
                                          MInt32 s);
void OKELVORY_BlendingDelataY(MInt16* delta, MInt32 left, MInt32 right, MInt32 ry,
                              const MInt16* plane, MInt32 lowW, MInt32 lowH, MInt32 fy, MInt32 s);

/* ---- Line blends and copies -------------------------------------------
 * Columns [x0, x1) in groups of four from x0; a group is cut short at x1,
 * and a chroma pair is touched only when both its columns lie before x1.
 * Null chroma rows mean a row without chroma (luma only).  A null table
 * stands for the identity: blends then mix the band's luma without table
 * and delta, copies copy it unchanged. */
void OKELVOR_LineBlendNV21NV12(MUInt8* dstY, MUInt8* dstUV, const MUInt8* bandY,
                               const MUInt8* bandUV, MInt32 x0, MInt32 x1, const MInt16* delta,
                               const MUInt16* weight, const MUInt16* alpha, const MUInt8* table);
/* Chroma copied only when row is even. */
void OKELVOR_LineBlendNV21NV12_Copy(MUInt8* dstY, MUInt8* dstUV, const MUInt8* bandY,
                                    const MUInt8* bandUV, MInt32 row, MInt32 x0, MInt32 x1,
                                    const MUInt8* table);
void OKELVOR_LineBlendI420(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, const MUInt8* bandY,
                           const MUInt8* bandU, const MUInt8* bandV, MInt32 x0, MInt32 x1,
                           const MInt16* delta, const MUInt16* weight, const MUInt16* alpha,
                           const MUInt8* table);
/* Chroma copied only when row is even. */
void OKELVOR_LineBlendI420_Copy(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, const MUInt8* bandY,
                                const MUInt8* bandU, const MUInt8* bandV, MInt32 row, MInt32 x0,
                                MInt32 x1, const MUInt8* table);
void OKELVOR_LineBlendI422(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, const MUInt8* bandY,
                           const MUInt8* bandU, const MUInt8* bandV, MInt32 x0, MInt32 x1,
                           const MInt16* delta, const MUInt16* weight, const MUInt16* alpha,
                           const MUInt8* table);
/* Chroma copied on every row. */
void OKELVOR_LineBlendI422_Copy(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, const MUInt8* bandY,
                                const MUInt8* bandU, const MUInt8* bandV, MInt32 x0, MInt32 x1,
                                const MUInt8* table);

/* ---- Blend driver ------------------------------------------------------ */

/* Parameter block of the blend worker: the arguments of OKELVOR_blendRect
 * for the lower half, then the event and the done flag.  bDone is written
 * by the worker with release ordering and read with acquire ordering. */
typedef struct _tag_OKELVORY_BLENDTHREADPARAM {
  OKELVORY_ENGINE* pEngine;
  MUInt8* pLineBuffer;
  const OSVL_OFFSCREEN* pSrcImage;
  OSVL_OFFSCREEN* pDstImage;
  OSVL_OFFSCREEN* pBandImage;
  const MInt16* pLumDelta;
  const MUInt8* pMask;
  const MUInt8* pLumWeight;
  MInt32 lMaskWidth;
  MInt32 lMaskHeight;
  MRECT* pRect;
  const MUInt8* pLumTable;
  MInt32 lScaleShift;
  MInt32 lFrameIndex;
  void* hEvent;
  MInt32 bDone;
} OKELVORY_BLENDTHREADPARAM;

/* Blends the rectangle (full-size reference coordinates; left and top get
 * bit 0 cleared in the caller's record) of the frame, warped through
 * ppBlockOffset[frameIndex], into the result (same format and size) under
 * the working-size mask, white (engine's pMaskInner), weight and delta
 * planes, mapping the frame's luma through the 256-entry table.  The
 * rectangle is clipped to the image; the rows [top, mid) run on the calling
 * thread with lineBuf (6 x width bytes, 2-byte aligned) and the engine's
 * band, the rows [mid, bottom) on a worker with its own, which is joined
 * before the call returns; when no worker thread can be started, the
 * calling thread does those rows after its own, with the same bytes.  Only
 * rows of the rectangle change, and within them only the rectangle's
 * columns widened to whole groups of four inside the image.  Results: 0
 * done (also for formats other than the four blended, with nothing
 * written), 2 invalid argument, 4 no memory for the worker's band or line;
 * nothing is blended unless 0. */
MRESULT OKELVOR_blend(OKELVORY_ENGINE* engine, MUInt8* lineBuf, const OSVL_OFFSCREEN* frame,
                      OSVL_OFFSCREEN* result, const MInt16* lumDelta, const MUInt8* mask,
                      const MUInt8* weight, MInt32 lowW, MInt32 lowH, MRECT* rect,
                      const MUInt8* lumTable, MInt32 s, MInt32 frameIndex);
/* One thread's part of OKELVOR_blend with the given band image and line
 * buffer; checks its arguments as OKELVOR_blend does. */
MRESULT OKELVOR_blendRect(OKELVORY_ENGINE* engine, MUInt8* lineBuf, const OSVL_OFFSCREEN* frame,
                          OSVL_OFFSCREEN* result, OSVL_OFFSCREEN* band, const MInt16* lumDelta,
                          const MUInt8* mask, const MUInt8* weight, MInt32 lowW, MInt32 lowH,
                          MRECT* rect, const MUInt8* lumTable, MInt32 s, MInt32 frameIndex);
/* Thread function of the worker: pParam is an OKELVORY_BLENDTHREADPARAM;
 * runs OKELVOR_blendRect on it, sets bDone, signals hEvent when there is
 * one and returns the result code carried in the pointer. */
void* OKELVORY_ThreadBlending(void* pParam);

#ifdef __cplusplus
}
#endif

#endif
