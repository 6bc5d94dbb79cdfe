/* The offered Haar edge map: line responses read from a 32-bit integral
 * image in one of two samplings, as an 8-bit map, and that map's own
 * integral.  The scan does not use it. */
#ifndef KV_FACEDETECT_FD_EDGE_MAP_H
#define KV_FACEDETECT_FD_EDGE_MAP_H

#include "facedetect/fd_memory.h"
#include "mtypes.h"

/* The images the edge map reads and writes; the first four fields are not
 * read.  pSource is the 32-bit integral of a W x H picture ((W + 1) x
 * (H + 1) entries); maps are 8-bit single-channel, sums 32-bit with one row
 * and one column more than their map. */
typedef struct FDEdgeMapRecord {
  void* pReserved[4];
  ovImage* pSumColumns;  /* modes 2 and up */
  ovImage* pMapColumns;
  ovImage* pSumRows;     /* modes 0 and 1 */
  ovImage* pMapRows;
  ovImage* pSource;
} FDEdgeMapRecord;

/* Clears the mode's map, then writes max(0, min(255, v >> 4)) of each line
 * response v:
 * - modes 0 and 1, bright or dark rows: output (k, c) for every k with
 *   H - 4 - 3k > 3 and every c below ((W - 6) >> 1) + 1 (W above 5), with
 *   x = 4 + 2c: v = S(rows 3k..3k+5, columns x-4..x-1) - 3 S(rows 3k+2 and
 *   3k+3, the same columns);
 * - modes 2 and up, bright or dark columns: output (j, c) with x = 3 + 3c
 *   while x + 3 <= W, and the four rows 2j - 2 .. 2j + 1 inside the picture
 *   (row 0 of the map, whose box would start above it, stays 0): v = S(those
 *   rows, columns x-3..x+2) - 3 S(those rows, columns x-1 and x).
 * Then the map's integral goes into the mode's sum image.  Returns 0, or 2
 * when an image is missing, of the wrong kind, or too small for the output. */
MInt32 fpov_GetHaarEdgeSumMap(FDEdgeMapRecord* record, MInt32 mode);

#endif
