/* Platform bitmaps: the bitmap record, its four pixel layouts, the platform
 * context and the JPEG, rotation and crop operations on bitmaps.
 *
 * Terms.  A bitmap record describes planes; it owns them only when they were
 * made by MdBitmapAlloc / MBitmapAlloc (one heap block at pPlane[0], given
 * back by MBitmapFree).  W and H are lWidth and lHeight; W/2 and H/2 are
 * halves rounded down, so an odd last luma column or row has no chroma of
 * its own.  Chroma sample k of a subsampled axis covers luma 2k and 2k + 1.
 * YUV is full-range BT.601 (the JPEG convention) everywhere.
 *
 * Results: 0 done, 1 unknown failure, 2 invalid parameter (null, bad size,
 * planes or pitches that cannot hold the picture, a rectangle outside the
 * source), 3 unsupported format or stream type, 4 out of memory,
 * MERR_BAD_JPEG for input that is not a complete, sound JPEG,
 * MERR_JPEG_TOO_LARGE for a JPEG beyond the size caps. */
#ifndef KV_PLATFORM_MBITMAP_H
#define KV_PLATFORM_MBITMAP_H

#include "mtypes.h"
#include "merror.h"
#include "osvl_offscreen.h"
#include "platform/mstream.h"

/* Corrupt, truncated or non-JPEG input. */
#define MERR_BAD_JPEG 0x1001
/* A JPEG whose frame header declares more than MBITMAP_MAX_SIDE a side or
 * MBITMAP_MAX_PIXELS pixels; refused before anything is allocated. */
#define MERR_JPEG_TOO_LARGE 0x1002

/* Pixel layouts of a bitmap record. */
/* Luma W x H, then one plane of H/2 rows of W/2 interleaved chroma pairs,
 * V first: pPlane[2] is the start of the pairs, pPlane[1] = pPlane[2] + 1;
 * pitches W, W, W when allocated here. */
#define MPAF_YUV420_VU_SP 0x70000002u
/* The same layout, the label the encoder is handed. */
#define MPAF_YUV420_VU_SP_ENC 0x70001002u
/* Luma W x H, U (W/2 x H/2), V (W/2 x H/2); pitches W, W/2, W/2. */
#define MPAF_YUV420_P 0x50000811u
/* 4 bytes a pixel in memory order R, G, B, A (alpha 255); pitch 4W.
 * The layout of a Java ARGB_8888 bitmap; used for display pictures. */
#define MPAF_RGBA8888 0x37001777u
/* 2 bytes a pixel, little-endian 5-6-5 (red in the top bits); pitch 2W.
 * The layout of a Java RGB_565 bitmap; used for face thumbnails. */
#define MPAF_RGB565 0x15000454u

/* Stream type of MdBitmapLoad / MdBitmapSaveEx. */
#define MD_BITMAP_TYPE_JPEG 2

/* Largest picture side and pixel count any bitmap or JPEG may have; a JPEG
 * header beyond them is refused before anything is allocated. */
#define MBITMAP_MAX_SIDE 16384
#define MBITMAP_MAX_PIXELS (64 * 1024 * 1024)

typedef struct __tag_MBITMAP {
  MUInt32 dwPixelArrayFormat;
  MInt32 lWidth;
  MInt32 lHeight;
  MInt32 lPitch[3];
  MUInt8* pPlane[3];
} MBITMAP;

#ifdef __cplusplus
extern "C" {
#endif

/* The platform context: holds no mutable state, so one context may be used
 * by any number of threads at once.  Null when out of memory. */
MHandle createOMCM(void);
/* Ends a context; null does nothing. */
void destroyOMCM(MHandle hContext);

/* Gives b planes for its format and size: one zeroed heap block at
 * pPlane[0] in the layout described above, pitches set.  Plane pointers the
 * record held before are overwritten, not freed (records are often made
 * without clearing).  0, 2 (size), 3 or 4; b is unchanged on failure. */
MRESULT MdBitmapAlloc(MBITMAP* b);
/* The same as MdBitmapAlloc. */
MRESULT MBitmapAlloc(MBITMAP* b);
/* Gives back the heap block at pPlane[0] (the one MdBitmapAlloc made, or
 * any block of the general heap) and clears the plane pointers; format,
 * size and pitches stay.  Null does nothing. */
void MBitmapFree(MBITMAP* b);

/* Decodes the whole JPEG held by stream s (read from its start) into the
 * prepared bitmap b at b's size and format, resampling when the sizes
 * differ.  Any format above is accepted.  On failure b's planes may have
 * been written but the call never reports success for a partial picture.
 * Safe to call from several threads at once. */
MRESULT MdBitmapLoad(MHandle hContext, HMSTREAM s, MInt32 type, MBITMAP* b);

/* Encodes b as a baseline 4:2:0 JPEG (JFIF) at quality 1..100 and appends
 * it to stream s.  format names b's layout and must agree with b's own
 * format word (the two labels of the V-first 4:2:0 layout are one). */
MRESULT MdBitmapSaveEx(MHandle hContext, HMSTREAM s, MInt32 type, const MBITMAP* b,
                       MInt32 quality, MUInt32 format);

/* Turns src clockwise by 90, 180 or 270 degrees (0 copies) into dst, which
 * has planes, the same format and the size swapped for 90 and 270.  Source
 * pixel (x, y) lands at (H - 1 - y, x) for 90, (W - 1 - x, H - 1 - y) for
 * 180 and (y, W - 1 - x) for 270; chroma samples move the same way on the
 * chroma grid (exact for even sizes). */
MRESULT MdBitmapRotate(MHandle hContext, const MBITMAP* src, MBITMAP* dst, MInt32 degrees);

/* Copies rectangle rect of src (exclusive right and bottom) into dst, which
 * has planes, src's format and the rectangle's size.  Chroma starts at
 * (left/2, top/2).  A rectangle that is empty or not inside src gives 2. */
MRESULT MdBitmapCrop(MHandle hContext, const MBITMAP* src, MBITMAP* dst, const MRECT* rect);

#ifdef __cplusplus
}
#endif

#endif
