/* Internals of the vision library: the header checks shared by its
 * families, the streaming filter state, the kernels behind the exported
 * entries, the Q14 patch helpers and the pyramid-size rule of the flow.
 *
 * Fixed point: Q14 = value x 16384 (kCmQ14One).  Right shifts of signed
 * values are arithmetic (rounding toward minus infinity). */
#ifndef KV_ALIGN_CM_INTERNAL_H
#define KV_ALIGN_CM_INTERNAL_H

#include <math.h>

#include "okelvory_tracker.h"

constexpr MInt32 kCmQ14Shift = 14;
constexpr MInt32 kCmQ14One = 1 << kCmQ14Shift;
/* Largest area OKELVORYcmAlloc hands out. */
constexpr MUInt32 kCmAllocMax = 0x40000000u;
/* Highest pyramid level the optical flow accepts: 31 halvings bring any
 * 32-bit size down to one pixel. */
constexpr MInt32 kCmMaxPyrLevel = 31;
/* Largest optical-flow half window: its four Q14 patches stay far within
 * the allocator's limit. */
constexpr MInt32 kCmMaxHalfWindow = 1024;

/* ---- Header helpers (cm_core.cpp) -------------------------------------- */
inline bool cmIsMat(const void* p) {
  return p && ((*(const MUInt32*)p) & 0xFFFF0000u) == CM_MAGIC_MAT;
}
inline bool cmIsImage(const void* p) { return p && *(const MInt32*)p == CM_IMAGE_NSIZE; }
inline MInt32 cmElemType(const cmMat* m) { return (MInt32)(m->type & 31u); }
inline MInt32 cmDepthOf(const cmMat* m) { return (MInt32)(m->type & 7u); }
inline MInt32 cmChannelsOf(const cmMat* m) { return (MInt32)((m->type >> 3) & 3u) + 1; }
inline bool cmIsCont(const cmMat* m) { return (m->type & CM_MAT_CONT_FLAG) != 0; }
/* Bytes a matrix spans per row: its step, or the element row of a
 * single-row header whose step is 0. */
inline MInt64 cmRowBytes(const cmMat* m) {
  return m->step ? (MInt64)m->step : (MInt64)m->cols * icmPixSize[cmElemType(m)];
}

/* Float to integer for coordinates and products that come from outside:
 * NaN gives 0, values beyond [lo, hi] are clamped, the rest truncated
 * toward zero (trunc) or rounded toward minus infinity (floor). */
inline MInt32 cmTruncClamp(double v, MInt32 lo, MInt32 hi) {
  if (!(v == v)) return 0;
  if (v <= (double)lo) return lo;
  if (v >= (double)hi) return hi;
  return (MInt32)v;
}
inline MInt32 cmFloorClamp(double v, MInt32 lo, MInt32 hi) {
  if (!(v == v)) return 0;
  if (v <= (double)lo) return lo;
  if (v >= (double)hi) return hi;
  return (MInt32)floor(v);
}

/* Frees an aligned area through a typed pointer and clears it. */
template <class T>
inline void cmFreeT(MHandle hMemMgr, T*& p) {
  void* v = p;
  OKELVORYcmFree(hMemMgr, &v);
  p = nullptr;
}

extern "C" {

/* ---- Streaming filters (cm_filter.cpp) ---------------------------------- */
#define CM_FILTER_8U 1
#define CM_FILTER_16S 4
#define CM_FILTER_32S 7
#define CM_FILTER_32F 9

#define CM_KERNEL_SEPARABLE 0x10000u
#define CM_KERNEL_MASK 0x20000u

#define CM_STAGE_WHOLE 0
#define CM_STAGE_FIRST 1
#define CM_STAGE_LAST 2
#define CM_STAGE_MIDDLE 4

typedef struct {
  MInt32 kernelWidth;
  MInt32 kernelHeight;
  MInt32 anchorX;
  MInt32 anchorY;
  MUInt32 kernelCode;
  void* kernel;
  void* columnKernel;
  float scale;
  MInt32 maxWidth;
  MInt32 dataType;
  MInt32 channels;
  MUInt8* rowBuffer;
  MInt32 rowStride;
  MInt32 ringRows;
  MUInt8** rowPointers;
  MUInt8* tempRows;
  /* 1 from the start of a stream until the ring is first full, when slot 0
   * takes a copy of the top row. */
  MInt32 topPending;
} cmFilterState;

MInt32 OKELVORYicmFilterInitAlloc(MHandle hMemMgr, MInt32 maxWidth, MInt32 dataType,
                                  MInt32 channels, cmSize kernelSize, cmSize anchor,
                                  const void* kernel, MUInt32 kernelCode, cmFilterState** state);
MInt32 OKELVORYicmFilterFree(MHandle hMemMgr, cmFilterState** state);
MInt32 OKELVORYicmBuildDerivKernel(MInt32* kernel, MInt32 order, MInt32 size, MInt32 dataType,
                                   MInt32 flip);
MInt32 OKELVORYicmSobelInitAlloc(MHandle hMemMgr, MInt32 maxWidth, MInt32 dataType,
                                 MInt32 aperture, MInt32 dx, MInt32 dy, cmFilterState** state);
MInt32 OKELVORYicmBlurInitAlloc(MHandle hMemMgr, MInt32 maxWidth, MInt32 dataType,
                                MInt32 channels, MInt32 kernelSize, cmFilterState** state);
/* roi: width and source rows of this call in; rows written out.  Returns 0,
 * -2 for null pointers, -1 for a width below 1 or above the state's. */
MInt32 OKELVORYicmSobel_8u16s_C1R(const MUInt8* src, MInt32 srcStep, MInt16* dst, MInt32 dstStep,
                                  cmSize* roi, cmFilterState* state, MInt32 stage);
MInt32 OKELVORYicmBlur_32s_CnR(const MInt32* src, MInt32 srcStep, MInt32* dst, MInt32 dstStep,
                               cmSize* roi, cmFilterState* state, MInt32 stage);

/* ---- Pyramid and threshold (cm_pyramid.cpp) ------------------------------- */
MInt32 OKELVORYicmPyrDownRows_Gauss5x5(const MUInt8* src, MInt32 srcStep, MUInt8* dst,
                                       MInt32 dstStep, cmSize roi, void* buffer);
MInt32 OKELVORYicmThresholdToZero_32s_C1R(const MInt32* src, MInt32 srcStep, MInt32* dst,
                                          MInt32 dstStep, MInt32 count, MInt32 rows,
                                          MInt32 threshold);

/* ---- Corners (cm_features.cpp) -------------------------------------------- */
MInt32 OKELVORYcmCornerMeasure(MHandle hMemMgr, const void* image, void* measure,
                               MInt32 blockSize, MInt32 aperture, MInt32* max);
MInt32 OKELVORYicmCornerMeasureImage(MHandle hMemMgr, const MUInt8* src, MInt32 srcStep,
                                     MInt32* dst, MInt32 dstStep, MInt32* max, MInt32 width,
                                     MInt32 height, MInt32 aperture, MInt32 blockSize);
MInt32 OKELVORYicmCornerDetMeasure(const MInt32* products, MInt32 productStep, MInt32* dst,
                                   MInt32 dstStep, MInt32* max, MInt32 width, MInt32 rows);
/* Returns 0, or -3 when the candidate list cannot be allocated. */
MInt32 OKELVORYicmSelectCorners(MHandle hMemMgr, cmMat* measure, MInt32 minDistance,
                                MInt32 capacity, float* corners, MInt32* count, MInt32 width,
                                MInt32 height);
void OKELVORYcmSortPtrsDesc(MInt32** pointers, MUInt32 n, void* unused);
/* The same sort over indices into values (same order, ties included). */
void OKELVORYicmSortIdxDesc(MInt32* indices, MUInt32 n, const MInt32* values);

/* ---- Patches, Q14 (cm_patch.cpp) ------------------------------------------ */
MInt32 OKELVORYOM_Mul(MInt32 a, MInt32 b);
MInt32 OKELVORYicmGetPatchSubPixQ14(const MUInt8* src, MInt32 srcStep, MInt32 W, MInt32 H,
                                    MInt32* patch, MInt32 patchStep, MInt32 n, MInt32 m, float cx,
                                    float cy);
const MUInt8* OKELVORYicmClipPatchRect(const MUInt8* src, MInt32 srcStep, MInt32 pixelBytes,
                                       MInt32 W, MInt32 H, MInt32 n, MInt32 m, MInt32 ix,
                                       MInt32 iy, MInt32 rect[4]);
void OKELVORYicmBilinearRowQ14(const MUInt8* row0, const MUInt8* row1, MInt32 count, MInt32* out,
                               MInt32 w00, MInt32 w10, MInt32 w01, MInt32 w11);
void OKELVORYicmPatchGradients(const MInt32* patch, MInt32 patchStep, MInt32* gx, MInt32* gy,
                               MInt32 gradStep, MInt32 n, MInt32 m, MInt32* temp);
void OKELVORYicmWindowIntersect(float px, float py, MInt32 w, MInt32 h, MInt32 W, MInt32 H,
                                MInt32 min[2], MInt32 max[2]);
/* Integer part used for sample and window positions: floor, clamped so
 * that positions far outside (or NaN) give the same result as any position
 * wholly outside the image. */
inline MInt32 cmPosFloor(float v, MInt32 extent, MInt32 margin) {
  return cmFloorClamp((double)v, -(margin + 2), extent + margin + 2);
}

/* ---- Optical flow (cm_optflow.cpp) ----------------------------------------- */
MInt32 OKELVORYicmOpticalFlowPyrLK_8u(MHandle hMemMgr, const MUInt8* prev, const MUInt8* curr,
                                      MInt32 step, cmSize size, MUInt8* prevPyr, MUInt8* currPyr,
                                      const float* prevPoints, float* currPoints, MInt32 count,
                                      cmSize halfWindow, MInt32 level, MUInt8* status,
                                      float* error, cmTermCriteria criteria, MInt32 flags);
/* Exact bytes of pyramid levels 1 .. level for a W x H image; -1 when
 * level is outside 0 .. kCmMaxPyrLevel. */
MInt64 icmPyramidBytes(MInt32 W, MInt32 H, MInt32 level);

}  // extern "C"

#endif
