/* Matrix header and integral images of the face engine.
 *
 * Terms: an integral image of a W x H source has (W + 1) x (H + 1) entries,
 * entry (y, x) being the sum of rows 0..y-1 and columns 0..x-1.  "16-bit
 * integral" stores those sums modulo 65536; a box sum read from it with
 * wrap-around 16-bit arithmetic is exact while the true box sum is below
 * 65536.  "Room" is the memory behind an image that a kernel uses for its
 * column accumulators; every kernel here is told how many bytes it may use
 * and refuses (returns 2) when the images do not hold what it writes. */
#ifndef KV_FACEDETECT_FD_INTEGRAL_H
#define KV_FACEDETECT_FD_INTEGRAL_H

#include "facedetect/fd_memory.h"
#include "mtypes.h"

/* Matrix header: the view through which integral entries and cascades see
 * an image.  type = 0x42420000 | 0x200 when continuous | type code; type
 * code = element kind (0 u8, 1 s8, 2 s16, 3 s32, 4 f32, 5 f64, 6 s64) +
 * 8 x (channels - 1). */
typedef struct ovMat {
  MUInt32 type;
  MInt32 step;       /* bytes per row (0 for a single row) */
  MInt32* refcount;  /* always null here */
  MUInt8* data;
  MInt32 rows;
  MInt32 cols;
} ovMat;

#define OV_MAT_MAGIC 0x42420000u
#define OV_MAT_CONT 0x200u
#define OV_MAT_TYPE(t) ((MInt32)((t) & 31u))
#define OV_KIND_U8 0
#define OV_KIND_S16 2
#define OV_KIND_S32 3
#define OV_KIND_S64 6

extern const MUInt8 fpov_cvDepthToType[18];
extern const MInt32 fpov_cvPixSize[32];
extern const MInt32 fpov_ov8x32fSqrTab[256];

/* A matrix header from an ovImage (written into *header) or the matrix arr
 * itself; null for anything else, a null data pointer, an unknown depth,
 * a size below 1 or a row step smaller than the row.  *coi = 0 once arr and
 * header are non-null. */
ovMat* fpov_ovGetMat(const void* arr, ovMat* header, MInt32* coi);

/* 16-bit integral of an 8-bit plane with optional 32-bit squared sums.
 * sum has sumStep bytes per row and sumBytes bytes in all; sqSum likewise.
 * Writes rows 0..height of both (row 0 and column 0 zero) and uses the room
 * behind row height as column accumulators: 2 x sumStep bytes behind sum
 * (32-bit exact column sums) and 2 x sqSumStep bytes behind sqSum (64-bit
 * column sums of squares).  Needs sumStep >= 2 (width + 1), sqSumStep >=
 * 4 (width + 1), sumBytes >= (height + 3) sumStep and the same for sqSum.
 * Returns 0, or 2 with nothing written when an argument or the room falls
 * short.  S = integral mod 65536, Q = integral of squares mod 2^32. */
MInt32 iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(const MUInt8* src, MInt32 srcStep,
                                                     MUInt16* sum, MInt32 sumStep,
                                                     MUInt32 sumBytes, MUInt32* sqSum,
                                                     MInt32 sqSumStep, MUInt32 sqSumBytes,
                                                     MUInt32 width, MUInt32 height);

/* The offered 16-bit kernels: _SPARSE_FT sums the pixel, _FT and _FD half
 * the pixel (p >> 1).  Same outputs and room rules as above, except that
 * _SPARSE_FT and _FT need no room behind sqSum (its rows accumulate), and
 * _FD needs 2 x sqSumStep bytes behind it for a 64-bit column buffer. */
MInt32 iovIntegralImage_8u16u_32s_C1R_SPARSE_FT(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                                MInt32 sumStep, MUInt32 sumBytes, MUInt32* sqSum,
                                                MInt32 sqStep, MUInt32 sqBytes, MInt32 width,
                                                MInt32 height);
MInt32 iovIntegralImage_8u16u_32s_C1R_FT(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                         MInt32 sumStep, MUInt32 sumBytes, MUInt32* sqSum,
                                         MInt32 sqStep, MUInt32 sqBytes, MInt32 width,
                                         MInt32 height);
MInt32 iovIntegralImage_8u16u_32s_C1R_FD(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                         MInt32 sumStep, MUInt32 sumBytes, MUInt32* sqSum,
                                         MInt32 sqStep, MUInt32 sqBytes, MInt32 width,
                                         MInt32 height);

/* 32-bit integral of an 8-bit single-channel source (ovImage or ovMat).
 * _smallrect needs sum exactly one row and one column larger than src;
 * fpov_ovIntegral needs it at least that large.  sqsum (optional) must be
 * at least as large as the integral; 64-bit squared sums only through
 * fpov_ovIntegral.  Returns 0 written, 2 refused (nothing written). */
MInt32 fpov_ovIntegral_smallrect(const void* src, void* sum, void* sqsum);
MInt32 fpov_ovIntegral(const void* src, void* sum, void* sqsum);

/* Padded 32-bit integral for LUT cascades.  The buffer holds (H + 3) rows of
 * W + 3 entries: the integral of the W x H source surrounded by one entry on
 * every side that repeats its neighbour (a zero row and column in front, a
 * copy of the last row and column behind), which is the integral of the
 * source extended by zero pixels.  Reads one entry outside the integral, as
 * the prepared LUT anchors make at some scales, stay in memory and read
 * that extension.  fpov_ovCreatePaddedIntegral carves the buffer and a view
 * header (width W + 3, height H + 1, imageData at entry (0, 0)) from the
 * arena; the view is what the cascade preparation and runner take. */
ovImage* fpov_ovCreatePaddedIntegral(MInt32 srcWidth, MInt32 srcHeight, ovMemManager* mgr);
/* Fills a padded view made for a source of exactly width + ... : view width
 * must be srcW + 3 and view height srcH + 1.  Returns 0 or 2. */
MInt32 fpov_ovIntegralPadded(const MUInt8* src, MInt32 srcStep, MInt32 srcW, MInt32 srcH,
                             ovImage* view);

/* Box-mean level k (block n = 2^k) from a 16-bit integral: dst(y0 + y,
 * x0 + x) = block sum >> 2k for y <= height - n, x <= width - n; the last
 * n - 1 pixels of each written row become 0 and the last n - 1 rows are not
 * touched.  Nothing when n > height.  Returns 0, or 2 when dst does not hold
 * the written area, the integral (widthStep >= 2 (width + 1), height + 1
 * rows) is too small, or k is outside 0..4. */
MInt32 fpov_ComputeimgpyramidbasedonIntegral(ovImage* pDst, const ovImage* pSum16, MInt32 width,
                                             MInt32 height, MInt32 k, MInt32 x0, MInt32 y0);

#endif
