/* Edge offset: the local alignment of a frame against the reference frame.
 *
 * 256 x 256 blocks along the top, left and right borders of the frame are
 * matched against the reference by comparing gradient-sign maps (one 2-bit
 * code per pixel, differing bits counted through a 256-entry table), coarse
 * to fine over a pyramid of halved blocks.  The border measurements are
 * fitted into full grids of offsets, one node every 256 pixels, and turned
 * into the form the mesh warp reads.
 *
 * Terms:
 *  - Grid node (c, r) stands for the full-resolution reference point
 *    (256c - 128, 256r - 128); a grid of lGridCols x lGridRows i32 values is
 *    stored row by row.
 *  - Block displacement (dx, dy) of the matcher: reference content at p is
 *    found at p - (dx, dy) in the current block.
 *  - Global offset (gx, gy) in ptGlobalOffset[1]: reference content at P
 *    lies at P - (gx, gy) in the current frame (full-resolution pixels).
 *  - Warp grids (after OKELVORY_GetEdgeOffset): pOffsetX/Y hold
 *    (local + global) offset x 256, i.e. 1/256 pixel; pStepX/Y hold, in whole
 *    pixels, the next node's total offset in the same row minus this node's.
 *    The warp samples the current frame at the reference position minus the
 *    interpolated offset.
 *
 * Results: 0 done, 2 invalid parameter, 4 out of memory, 6 stopped by the
 * progress callback (merror.h).  A context is used by one thread at a time;
 * the only shared data is the constant bit-count table. */
#ifndef KV_OKELVORY_EDGEOFFSET_H
#define KV_OKELVORY_EDGEOFFSET_H

#include "mtypes.h"
#include "osvl_offscreen.h"
#include "okelvory_engine_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Geometry of the measurement, fixed for every context. */
#define OKELVORYOMF_CELL_SIZE   256
#define OKELVORYOMF_HALF_CELL   128
#define OKELVORYOMF_CELL_MASK   127
#define OKELVORYOMF_GRID_SHIFT  8
#define OKELVORYOMF_SAMPLE_SHIFT 12
#define OKELVORYOMF_TOP_LEVEL   3
/* Progress units that one measurement adds to lProgress. */
#define OKELVORYOMF_PROGRESS_SPAN 22
/* Frames must be larger than this in both directions (two measured grid
 * rows and columns at least). */
#define OKELVORYOMF_MIN_FRAME   512

/* Offsets inside the work block: the two block buffers (each room for a
 * 256 x 256 block and its three halvings), the matcher's map arena and the
 * four grids. */
#define OKELVORYOMF_BLOCK_BYTES 87381   /* 256^2 + 256^2 / 3 */
#define OKELVORYOMF_ARENA_START 264192  /* 4 x 256^2 + 2048 */
#define OKELVORYOMF_GRID_START  393216  /* 6 x 256^2 */

/* The edge-offset context, one per aligning thread, made for one
 * full-resolution frame size.  Slot 0 of the two-slot fields belongs to the
 * reference frame and stays null / (0, 0); slot 1 to the measured frame. */
typedef struct _tag_OKELVORYOMF_FOCUS {
  const MUInt8* pBitCountTable;  /* 256 entries, entry i = bits set in i */
  MInt32 lGridCols;              /* (width + 255) / 256 + 2 */
  MInt32 lGridRows;              /* (height + 255) / 256 + 2 */
  MInt32 lCellSize;              /* 256 */
  MInt32 lHalfCell;              /* 128 */
  MInt32 lHalfCellMask;          /* 127 */
  MInt32 lGridShift;             /* 8 */
  MInt32 lSampleShift;           /* 12 */
  MInt32* pOffsetX[2];
  MInt32* pOffsetY[2];
  MInt32* pStepX[2];
  MInt32* pStepY[2];
  OKELVORY_POINT ptGlobalOffset[2];  /* slot 1 written by the caller */
  MInt32 lTopLevel;              /* matcher's top pyramid level (3) */
  MUInt8* pWorkBlock;            /* 6 x 256^2 + 16 x cols x rows bytes */
  MInt32 lWorkUsed;              /* bump arena of the matcher's maps */
  MInt32 lProgress;              /* running progress, caller's value */
  /* The frame size the context was made for; every measured frame must
   * have it, because the grids in the work block are sized from it. */
  MInt32 lFrameWidth;
  MInt32 lFrameHeight;
} OKELVORYOMF_FOCUS;

/* The library's constant bit-count table (read-only data). */
extern const MUInt8 g_OKELVORYOMF_BitCount[256];

/* Makes and clears a context for width x height frames and takes its work
 * block from hMemMgr.  *ppFocus is null first; it holds the context as soon
 * as the context itself is allocated, so when only the work block fails (4)
 * the caller still releases *ppFocus with OKELVORYOMF_FOCUS_Uninit.
 * 2 for a null out pointer, a size that is not positive or whose area
 * exceeds the i32 range, or a work block that does not fit in 32 bits. */
MRESULT OKELVORYOMF_FOCUS_Init(MHandle hMemMgr, OKELVORYOMF_FOCUS** ppFocus,
                               MInt32 lWidth, MInt32 lHeight);
/* Frees the work block (if any) and the context; null is accepted. */
MRESULT OKELVORYOMF_FOCUS_Uninit(MHandle hMemMgr, OKELVORYOMF_FOCUS* pFocus);

/* Measures the current frame against the reference and leaves the warp grids
 * in the context and the valid rectangle in *pValid (right and bottom
 * exclusive, full-resolution reference coordinates).  Before the call the
 * caller stores the frame's global offset in ptGlobalOffset[1] and its
 * running progress in lProgress.  With bProgress != 0 and a callback,
 * lProgress advances by 22 in steps and the callback sees each value; a
 * callback return of 6 stops the measurement and the entry returns 6 with
 * *pValid unwritten.  Refused with 2: null arguments, frames of different
 * size, format or plane-0 pitch, a format other than 0x501, 0x601, 0x603,
 * 0x604, 0x801, 0x802, a size other than the context's or not above 512 in
 * both directions, a pitch shorter than a row, or a global offset of a whole
 * frame or more.  4 when the context has no work block.  Allocates nothing. */
MRESULT OKELVORY_GetEdgeOffset(MHandle hMemMgr, OKELVORYOMF_FOCUS* pFocus,
                               const OSVL_OFFSCREEN* pRefImg,
                               const OSVL_OFFSCREEN* pCurImg, MRECT* pValid,
                               MInt32 bProgress,
                               OKELVORY_PROGRESSCALLBACK fnProgress,
                               void* pUserData);

/* ---- Building blocks of the measurement ------------------------------- *
 * Exported for tests and tools; the engine calls only the functions above.
 * Each checks its arguments and returns 2 when they cannot be used safely. */

/* Copies the luma of the frame area whose top-left is (x, y) (may lie
 * outside the frame) into a block of lBlockW x lBlockH bytes with pitch
 * lBlockPitch; bytes outside the frame are 0.  Luma is plane 0, one byte per
 * pixel, for 0x601, 0x603, 0x604, 0x801, 0x802, and every second byte from
 * byte 0 for 0x501; any other format leaves the block as it was (result 0). */
MRESULT OKELVORYExtractLumaBlock(const MUInt8* pPlane, MInt32 lFrameW,
                                 MInt32 lFrameH, MInt32 lPitch, MUInt8* pBlock,
                                 MInt32 lBlockW, MInt32 lBlockH,
                                 MInt32 lBlockPitch, MInt32 x, MInt32 y,
                                 MUInt32 dwFormat);

/* 2 x 2 mean with rounding, (a + b + c + d + 2) >> 2; destination pitch =
 * destination width; the source holds 2 x lDstH rows of 2 x lDstW bytes. */
MRESULT OKELVORYHalfSample2x2(const MUInt8* pSrc, MInt32 lSrcPitch,
                              MUInt8* pDst, MInt32 lDstW, MInt32 lDstH);

/* Gradient-sign maps of two blocks (lBlockW x lBlockH, pitch = width) into
 * two maps of lMapW x lMapH (pitch = width).  Tile mode 0: a full map, map
 * size = block size, at least 3 x 3.  Tile modes 1 and 2: 4 x 4 tiles, each
 * a small map of the central half (1) or quarter (2) of one quarter of the
 * block; every tile at least 3 x 3 and every sample inside the block. */
MRESULT OKELVORYBuildGradientSignMaps(const MUInt8* const ppBlocks[2],
                                      MUInt8* const ppMaps[2], MInt32 lBlockW,
                                      MInt32 lBlockH, MInt32 lMapW,
                                      MInt32 lMapH, MInt32 lTileMode);

/* d[y][x] = a[y][x] ^ b[y - dy][x - dx] wherever (x - dx, y - dy) lies in
 * the map (pitch = width); the other bytes of d are left as they are. */
MRESULT OKELVORYXorMapsShifted(const MUInt8* pA, const MUInt8* pB, MUInt8* pD,
                               MInt32 lHeight, MInt32 lWidth, MInt32 dx,
                               MInt32 dy);

/* Sum of pTable[code] over the window of the map that every candidate
 * within lMargin of (dx, dy) compares inside one tile: columns
 * lMargin + max(dx, 0) .. width + min(dx, 0) - lMargin (exclusive) and
 * height - |dy| - 2 lMargin rows from lMargin + max(dy, 0); for tile modes
 * 1 and 2 the same inside each of the 4 x 4 tiles of width / 4 x height / 4,
 * summed.  An empty window sums to 0; bad arguments give 0. */
MUInt32 OKELVORYSumCodeCost(const MUInt8* pMap, MInt32 lWidth, MInt32 lHeight,
                            MInt32 lPitch, const MUInt8* pTable, MInt32 dx,
                            MInt32 dy, MInt32 lTileMode, MInt32 lMargin);

/* Displacement of ppBlocks[1] against ppBlocks[0] (both lWidth x lHeight,
 * pitch = width, each followed by room for its halvings) at pyramid level
 * lLevel.  Maps come from the context's arena, which has the same use after
 * the call as before it.  2 when the context has no work block, the sizes
 * exceed 256 or give degenerate maps, or the arena cannot hold the maps. */
MRESULT OKELVORYMatchBlockOffset(OKELVORYOMF_FOCUS* pFocus,
                                 MUInt8* const ppBlocks[2], MInt32 lWidth,
                                 MInt32 lHeight, MInt32 lLevel, MInt32* pDx,
                                 MInt32* pDy);

/* Border measurement: matches the top row, left column and right column of
 * blocks, fits both grids and publishes them in slot 1 (local offsets in
 * whole pixels, no global offset).  Arguments as OKELVORY_GetEdgeOffset, the
 * two luma planes given directly. */
MRESULT OKELVORYMeasureEdgeOffsets(MHandle hMemMgr, OKELVORYOMF_FOCUS* pFocus,
                                   const MUInt8* const ppLuma[2],
                                   MUInt32 dwFormat, MInt32 lWidth,
                                   MInt32 lHeight, MInt32 lPitch,
                                   MInt32 bProgress,
                                   OKELVORY_PROGRESSCALLBACK fnProgress,
                                   void* pUserData);

/* Replaces a grid (cols x rows, measured nodes in rows 1 .. rows - 3 of
 * columns 1 and cols - 3 and in columns 1 .. cols - 3 of row 1) by its
 * fitted form: lines through the two measured columns and the top row, an
 * outlier rule, and copies into the outer ring.  lAxis 0 for the x grid,
 * 1 for the y grid.  At least 4 columns and 4 rows. */
MRESULT OKELVORYFitOffsetGrid(MInt32* pGrid, MInt32 lCols, MInt32 lRows,
                              MInt32 lAxis, MInt32 lThreshold);

/* Valid rectangle from the slot-1 offset grids (local, before the shift)
 * and the slot-1 global offset; left and top rounded up to multiples of 4,
 * right and bottom down. */
MRESULT OKELVORYGetWarpValidRect(const OKELVORYOMF_FOCUS* pFocus,
                                 MRECT* pValid, MInt32 lWidth, MInt32 lHeight);

/* Adds each slot's offset (x0, y0, x1, y1) to its offset grids, fills its
 * step grids and shifts the offset grids to 1/256 pixel; a slot without
 * both offset grids is skipped.  Values saturate at the i32 range. */
MRESULT OKELVORYBuildWarpGrids(OKELVORYOMF_FOCUS* pFocus,
                               const MInt32 plOffsets[4]);

#ifdef __cplusplus
}
#endif

#endif
