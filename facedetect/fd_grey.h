/* Conversion of the caller's picture into the grey working image and the
 * skin-colour candidate mask, the pyramid-level resample and the
 * verification crop.
 *
 * Sampling: a step is a 16.16 value q = (i32)(r 65536 + 0.5) with r the
 * source-to-destination ratio; destination index j samples the source at
 * start + j q with start = (q >> 1) - 0x8000 (pixel centres on centres).
 * Bilinear rule: sample k = p >> 16, fraction f = p & 0xFFFF; positions
 * before the first sample take the first, from the last on take the last;
 * h = (f (s[k+1] - s[k]) + s[k] 65536) >> 16 per row, then the same
 * between two rows.  Every neighbour beyond a plane's last sample, pair,
 * group or row is taken from the last one: reads never leave the planes. */
#ifndef KV_FACEDETECT_FD_GREY_H
#define KV_FACEDETECT_FD_GREY_H

#include "facedetect/fd_memory.h"
#include "mtypes.h"
#include "osvl_offscreen.h"

struct _tag_OFD_ENGINE_STATE;

/* 16.16 step of a ratio: the product in float, the 0.5 added in double. */
MInt32 fdStep1616(float ratio);

/* True when (Cb, Cr) can be skin. */
inline bool fdIsSkin(MInt32 cb, MInt32 cr) {
  return !(1816 * cb - 1437 * cr > 48512 || 587 * cb + 1437 * cr < 259072);
}

/* Picture to grey and mask.  grey gets outW x outH pixels (its widthStep);
 * the mask's first (outH / 2) rows of widthStep bytes are set to 1, then
 * cells whose chroma fails the skin test to 0.  q is the 16.16 step.
 * Formats 0x601, 0x603, 0x501, 0x201, 0x801, 0x802, 0x803; each plane is
 * read with its own pitch.  Returns 0, or 2 for an unknown format or a
 * picture, plane or pitch that cannot hold what is read (nothing written
 * then), or output images too small. */
MInt32 fdPictureToGrey(const OSVL_OFFSCREEN* pic, MInt32 q, ovImage* grey, MInt32 outW,
                       MInt32 outH, ovImage* mask);

/* 24-bit B, G, R to grey with the mask test at even rows and columns. */
void B8G8R8ToYUV420_Bistretch(MUInt8* dst, MInt32 dstStep, MInt32 dstW, MInt32 dstH,
                              const MUInt8* src, MInt32 srcStep, MInt32 srcW, MInt32 srcH,
                              ovImage* mask, MInt32 q);

/* Mode 1: the state's picture into the grey working image and the mask
 * (sizes from the state's working width and height and input ratio).
 * Mode 0: the grey working image into the current level image at the
 * current scale.  Returns 0, or 2 for a null state or picture, an unknown
 * format (the grey image is then left as it is) or sizes that do not fit. */
MInt32 ZoomFDAndToGray_YUV422(struct _tag_OFD_ENGINE_STATE* state, MUInt32 reserved, MInt32 mode);

/* Resample an 8-bit plane of srcW x srcH into dstW x dstH at step q,
 * replicating the last row and column. */
void fdResamplePlane(MUInt8* dst, MInt32 dstStep, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                     MInt32 srcStep, MInt32 srcW, MInt32 srcH, MInt32 q);

/* The dstW x dstH area centred on (cx, cy) of an 8-bit plane, scaled by
 * scale source pixels per destination pixel, in Q10 bilinear.  The part
 * whose samples would leave the source is filled by repeating the nearest
 * written pixel (all 0 when nothing can be written), so the crop never
 * depends on what the buffer held before. */
void ZoomFDYUV420Y_bilinear_rect(MUInt8* dst, MInt32 dstStep, const MUInt8* src, MInt32 srcStep,
                                 MInt32 srcW, MInt32 srcH, MInt32 dstW, MInt32 dstH, float scale,
                                 MInt32 cx, MInt32 cy);

/* Offered resizes.  Nearest neighbour with a Q10 step: row r reads source
 * row (512 + r q10) >> 10, column c source column (512 + c q10) >> 10;
 * exactly dstW pixels per row are written.  The source must hold every
 * sample read (its size is the caller's). */
void NNResize_fixZoomLevel(MUInt8* dst, MInt32 dstStep, MInt32 dstW, MInt32 dstH,
                           const MUInt8* src, MInt32 srcStep, MInt32 q10);
/* Packed Y0 U Y1 V to three planes by nearest neighbour; luma in groups of
 * four (floor(dstW / 4) groups), two U and two V per group on odd rows. */
void ZoomFDYUV_YUV422(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, MInt32 srcStep, MInt32 q10,
                      MInt32 dstStep, const MUInt8* src, MInt32 dstW, MInt32 dstH);
/* Area-average resize through the source's 32-bit integral (rows pSum32->width
 * entries apart), 7-bit boundary fractions; pTable holds 2 (max(dstW, dstH) + 1)
 * words.  srcW = dstW copies the rows.  Returns 0 or 2. */
MInt32 ovResize_area(MInt32* pTable, const ovImage* pSrc, ovImage* pDst, const ovImage* pSum32,
                     MInt32 srcW, MInt32 srcH, MInt32 dstW, MInt32 dstH);

/* The area average of ovResize_area on the dstW x dstH window centred on
 * (cx, cy) at scale source pixels per destination pixel; destination pixels
 * whose window leaves the source are not written (the first columns up to a
 * multiple of 4).  scale 1.0 copies.  Returns 0 or 2. */
MInt32 ovResize_area_rect(MInt32* pTable, const ovImage* pSrc, ovImage* pDst,
                          const ovImage* pSum32, MInt32 srcW, MInt32 srcH, MInt32 dstW,
                          MInt32 dstH, float scale, MInt32 cx, MInt32 cy);

#endif
