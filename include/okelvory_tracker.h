/* Global alignment: the vision library (matrix and image headers, aligned
 * allocation, pyramid reduction, threshold, corner detection, pyramidal
 * optical flow) and the feature tracker built on it.
 *
 * Terms: an "array" argument is either a cmMat or a cmImage header; every
 * function taking one reads it through OKELVORYcmGetMat.  Points are pairs of
 * 32-bit floats (x, y) in pixels, origin top-left.  Library functions return
 * 0 or one of the negative CM_STS_* codes below; constructors return null.
 * Every allocating function takes the caller's memory handle first and
 * passes it on; nothing here keeps global mutable state, so calls on
 * different handles and objects may run on different threads at once. */
#ifndef KV_OKELVORY_TRACKER_H
#define KV_OKELVORY_TRACKER_H

#include "mtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------ */
#define CM_STS_OK 0
#define CM_STS_BAD_SIZE (-1)       /* bad width, kernel size, window, step */
#define CM_STS_NULL_PTR (-2)       /* missing pointer or not a header */
#define CM_STS_NO_MEMORY (-3)      /* work or state block not allocated */
#define CM_STS_BAD_SCALE (-4)      /* box-filter state scale is not 1.0 */
#define CM_STS_BAD_FLAG (-9)       /* flags or criteria type refused */
#define CM_STS_OUT_OF_RANGE (-11)  /* count, level, anchor, aperture, order */
#define CM_STS_BAD_CHANNELS (-12)  /* more than one channel for corners */
#define CM_STS_BAD_ARG (-14)       /* bad header or argument */
#define CM_STS_BAD_FILTER_CH (-102)
#define CM_STS_UNMATCHED_FORMATS (-104)
#define CM_STS_UNMATCHED_SIZES (-105)
#define CM_STS_BAD_DEPTH (-108)

/* ---- Types ------------------------------------------------------------- */
typedef struct {
  MInt32 width;
  MInt32 height;
} cmSize;

/* Matrix header.  type: bits 0-2 depth code, bits 3-4 channels - 1, bit 9
 * continuous, upper half 0x4242 (the matrix magic). */
typedef struct {
  MUInt32 type;
  MInt32 step;       /* bytes between rows; 0 for a single-row header */
  MInt32* refcount;  /* counter of an owned data block, else null */
  MUInt8* data;
  MInt32 rows;
  MInt32 cols;
} cmMat;

/* Image header; nSize is always 40, which marks it. */
typedef struct {
  MInt32 nSize;
  MInt32 nChannels;
  MUInt32 depth; /* bits per channel in the low byte, bit 31 for signed ints */
  MInt32 origin;
  MInt32 width;
  MInt32 height;
  MInt32 imageSize;
  MUInt8* imageData;
  MInt32 widthStep;
  MUInt8* imageDataOrigin;
} cmImage;

/* Optical-flow termination: type 1 iterations, 2 epsilon, 3 both. */
typedef struct {
  MInt32 type;
  MInt32 maxIter;
  float epsilon;
} cmTermCriteria;

#define CM_MAGIC_MAT 0x42420000u
#define CM_MAT_CONT_FLAG 0x200u
#define CM_IMAGE_NSIZE 40

#define CM_8U 0
#define CM_8S 1
#define CM_16U 2
#define CM_16S 3
#define CM_32S 4
#define CM_32F 5
#define CM_64F 6

#define CM_DEPTH_1U 1u
#define CM_DEPTH_8U 8u
#define CM_DEPTH_8S 0x80000008u
#define CM_DEPTH_16U 16u
#define CM_DEPTH_16S 0x80000010u
#define CM_DEPTH_32F 32u
#define CM_DEPTH_32S 0x80000020u
#define CM_DEPTH_64F 64u

/* Optical-flow flags. */
#define CM_LKFLOW_PYR_A_READY 1
#define CM_LKFLOW_PYR_B_READY 2
#define CM_LKFLOW_INITIAL_GUESSES 4

/* Read-only tables: element bytes by element type (type & 31), matrix depth
 * by image depth, and the Q14 form of every 8-bit value. */
extern const MInt32 icmPixSize[32];
extern const MInt8 icmDepthToType[18];
extern const MInt32 icm8x32fpTab[256];

/* ---- Headers and allocation -------------------------------------------- */
/* 32-byte-aligned area of size bytes (at most 2^30), not cleared. */
void* OKELVORYcmAlloc(MHandle hMemMgr, MUInt32 size);
/* Frees *area (if set) and clears it. */
void OKELVORYcmFree(MHandle hMemMgr, void** area);

cmMat* OKELVORYcmCreateMatHeader(MHandle hMemMgr, MInt32 rows, MInt32 cols, MInt32 type);
cmMat* OKELVORYcmInitMatHeader(cmMat* header, MInt32 rows, MInt32 cols, MInt32 type, void* data,
                               MInt32 step);
MInt32 OKELVORYcmCreateData(MHandle hMemMgr, void* header);
cmMat* OKELVORYcmCreateMat(MHandle hMemMgr, MInt32 rows, MInt32 cols, MInt32 type);
void OKELVORYcmDecRefData(MHandle hMemMgr, cmMat* header);
void OKELVORYcmReleaseData(MHandle hMemMgr, void* header);
void OKELVORYcmReleaseMat(MHandle hMemMgr, cmMat** header);
cmSize OKELVORYcmGetSize(const void* array);
/* A view of array as a matrix: the matrix itself, or headerStorage filled
 * over an image's pixels (not owning them); null when neither works. */
cmMat* OKELVORYcmGetMat(const void* array, cmMat* headerStorage);

cmImage* OKELVORYcmInitImageHeader(cmImage* header, cmSize size, MUInt32 depth, MInt32 channels,
                                   MInt32 origin, MInt32 align);
cmImage* OKELVORYcmCreateImageHeader(MHandle hMemMgr, cmSize size, MUInt32 depth, MInt32 channels);
cmImage* OKELVORYcmCreateImage(MHandle hMemMgr, cmSize size, MUInt32 depth, MInt32 channels);
void OKELVORYcmReleaseImageHeader(MHandle hMemMgr, cmImage** header);
void OKELVORYcmReleaseImage(MHandle hMemMgr, cmImage** header);

/* ---- Pyramid reduction and threshold ------------------------------------ */
MInt32 OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(MInt32 width, MInt32 height, MInt32 dataType,
                                                 MInt32* size);
/* Reduces the even W x H area to (W/2) x (H/2) with the 5x5 Gaussian and
 * reflected borders, treating the area as the whole image. */
MInt32 OKELVORYicmPyrDown_Gauss5x5_8u_C1R(const MUInt8* src, MInt32 srcStep, MUInt8* dst,
                                          MInt32 dstStep, cmSize roi, void* buffer);
/* Rewrites the last column(s) and row(s) of dst that an odd source size or a
 * rounded-up destination size leave to the border. */
MInt32 OKELVORYicmPyrDownBorder_8u_C1R(const MUInt8* src, MInt32 srcStep, cmSize srcSize,
                                       MUInt8* dst, MInt32 dstStep, cmSize dstSize, void* buffer);
/* 32-bit threshold to zero: v > threshold stays, the rest becomes 0. */
MInt32 OKELVORYcmThreshold(const void* src, void* dst, MInt32 threshold);

/* ---- Corners and optical flow -------------------------------------------- */
/* Up to *count strong corners of an 8-bit single-channel image, strongest
 * first, at least minDistance apart; *count becomes the number found. */
MInt32 OKELVORYcmGoodFeaturesToTrack(MHandle hMemMgr, const void* image, float* corners,
                                     MInt32* count, float quality, MInt32 minDistance);

/* Pyramidal Lucas-Kanade tracking of count points from prev into curr
 * (same-size 8-bit single-channel arrays).  prevPyr/currPyr, status and
 * error may be null. */
MInt32 OKELVORYcmCalcOpticalFlowPyrLK(MHandle hMemMgr, const void* prev, const void* curr,
                                      void* prevPyr, void* currPyr, const float* prevPoints,
                                      float* currPoints, MInt32 count, cmSize halfWindow,
                                      MInt32 level, MUInt8* status, float* error,
                                      cmTermCriteria criteria, MInt32 flags);

/* ---- Feature tracker ------------------------------------------------------ */
typedef struct _tag_OKELVORYOMCM_TRACKER OKELVORYOMCM_TRACKER;

/* Frame forms: 1 packed R,G,B; 2 packed B,G,R (rows padded to 4 bytes);
 * 4 and 8 an 8-bit plane of pitch (width + 3) & ~3, read in place. */
#define OKELVORYOMCM_MODE_RGB24 1
#define OKELVORYOMCM_MODE_BGR24 2
#define OKELVORYOMCM_MODE_GRAY 4
#define OKELVORYOMCM_MODE_GRAY2 8

/* 0, -1 for a size below 1 or too large, -2 for a null out, -3 when memory
 * runs out (*out untouched on failure).  The fifth and sixth arguments are
 * not read. */
MInt32 OKELVORYOMCM_CreateTracker(OKELVORYOMCM_TRACKER** out, MInt32 width, MInt32 height,
                                  MInt32 mode, MInt32 reserved1, MInt32 reserved2,
                                  MHandle hMemMgr);
void OKELVORYOMCM_DestroyTracker(MHandle hMemMgr, OKELVORYOMCM_TRACKER** handle);
/* The first successful call registers frame as the reference (offset 0);
 * each later call writes reference position minus position in frame. */
MInt32 OKELVORYOMCM_GlobalMatching(MHandle hMemMgr, OKELVORYOMCM_TRACKER* tracker,
                                   const MUInt8* frame, float* dx, float* dy);
/* Reference points truncated to integers; -2 for a null argument. */
MInt32 OKELVORYOMCM_GetFeaturePoints(const OKELVORYOMCM_TRACKER* tracker, MInt32* points,
                                     MInt32* count);
/* Reference points rounded (x + 0.5 truncated); nothing for a null argument. */
void OKELVORYOMCM_GetPoint(const OKELVORYOMCM_TRACKER* tracker, MInt32* points, MInt32* count);
void OKELVORYOMCM_SetDirection(OKELVORYOMCM_TRACKER* tracker, MInt32 direction);

#ifdef __cplusplus
}
#endif

#endif
