/* The frame header of a JPEG stream, read without decoding anything: the
 * size, precision, component count and coding process that the decoder
 * will meet.  Callers check it before they make any buffer from the
 * declared size (a 200 KB file may declare 46340 x 46340 pixels). */
#ifndef KV_PLATFORM_JPEG_HEADER_H
#define KV_PLATFORM_JPEG_HEADER_H

#include "platform/mbitmap.h"
#include "platform/mstream.h"

typedef struct __tag_MJPEG_FRAMEINFO {
  MInt32 lWidth;
  MInt32 lHeight;
  MInt32 lPrecision;  /* bits a sample */
  MInt32 lComponents; /* 1 grey, 3 colour, 4 CMYK or YCCK */
  MInt32 lProcess;    /* n of the SOFn marker: 0 baseline, 1 extended, 2 progressive, 3 lossless, ... */
} MJPEG_FRAMEINFO;

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the stream from its start up to the first frame header (SOFn)
 * and fills *pInfo; the stream's position is left after that header.
 * Fill bytes (0xFF) before a marker are skipped as the decoder skips them.
 * Results: 0 a frame the decoder takes (8-bit, 1 or 3 components,
 * baseline, extended or progressive, Huffman or arithmetic coded, within
 * the size caps); MERR_BAD_JPEG no SOI, a truncated or malformed segment,
 * no frame header before the first scan or the end, a side of 0;
 * MERR_UNSUPPORTED a sound header of a kind the decoder refuses (12 or 16
 * bits, lossless, hierarchical, 2 or 4 components); MERR_JPEG_TOO_LARGE
 * beyond the size caps; MERR_INVALID_PARAM null arguments.  *pInfo is
 * filled whenever the header was read, also for the last two. */
MRESULT MdJpegReadFrameInfo(HMSTREAM s, MJPEG_FRAMEINFO* pInfo);

#ifdef __cplusplus
}
#endif

#endif
