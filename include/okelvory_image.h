/* Image records and resampling: the image-record library, rectangle
 * geometry, image list, event and thread wrappers, scale-and-crop and the
 * fixed-ratio resampling kernels.
 *
 * Terms: rectangles of the image-record library have exclusive right and
 * bottom; the scale-and-crop rectangle and the kernels' rectangle are
 * inclusive.  Results are 0 done, 2 invalid parameter, 3 unsupported format,
 * 4 out of memory (merror.h).  Every allocating operation takes the memory
 * handle of its caller (platform/mmem.h). */
#ifndef KV_OKELVORY_IMAGE_H
#define KV_OKELVORY_IMAGE_H

#include "mtypes.h"
#include "osvl_offscreen.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _tag_OKELVORY_ENGINE;

/* ---- Image records ---------------------------------------------------- */
MRESULT OKELVORYCreateImage_OOD(OSVL_OFFSCREEN** out, MInt32 width, MInt32 height,
                                MUInt32 format, MHandle hMemMgr);
MRESULT OKELVORYSetImage_OOD(OSVL_OFFSCREEN* image, MInt32 width, MInt32 height,
                             MUInt32 format, MUInt8* const planes[], const MInt32 pitches[]);
void OKELVORYFreeImage_OOD(OSVL_OFFSCREEN** image, MHandle hMemMgr);
void OKELVORYFreeImageData_OOD(OSVL_OFFSCREEN* image, MHandle hMemMgr);
MRESULT OKELVORYInitImageInfo_OOD(OSVL_OFFSCREEN* image, MInt32 width, MInt32 height,
                                  MUInt32 format, MInt32 planeRows[3]);
MRESULT OKELVORYGetPlaneInfo_OOD(const OSVL_OFFSCREEN* image, MInt32 planeRows[3],
                                 MInt32* planeCount);
MInt32 OKELVORYIsValidRect_OOD(const MRECT* rect, MInt32 width, MInt32 height);
void OKELVORYCopyRect_OOD(MRECT* destination, const MRECT* source);
void OKELVORYSetRect_OOD(MRECT* rect, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom);

/* ---- Copies and crop -------------------------------------------------- */
MRESULT OKELVORYCopyImage_OOD(OSVL_OFFSCREEN* destination, const OSVL_OFFSCREEN* source);
MRESULT OKELVORYCopyImageROI_OOD(OSVL_OFFSCREEN* destination, const MRECT* destinationRect,
                                 const OSVL_OFFSCREEN* source, const MRECT* sourceRect);
MRESULT OKELVORYCopyImageROIOddRect_OOD(OSVL_OFFSCREEN* destination, const MRECT* destinationRect,
                                        const OSVL_OFFSCREEN* source, const MRECT* sourceRect);
MRESULT OKELVORYCropImage_OOD(OSVL_OFFSCREEN* image, const MRECT* rect);
MRESULT OKELVORYCloneImage_OOD(OSVL_OFFSCREEN** out, const OSVL_OFFSCREEN* source, MHandle hMemMgr);
MRESULT OKELVORYCloneImageROI_OOD(OSVL_OFFSCREEN** out, const OSVL_OFFSCREEN* source,
                                  const MRECT* rect, MHandle hMemMgr);

/* ---- Image list ------------------------------------------------------- */
typedef struct _tag_OKELVORY_IMAGENODE {
  OSVL_OFFSCREEN* pImage;
  MUInt8* pBuffer;
  MInt32 lValue[2];
  struct _tag_OKELVORY_IMAGENODE* pNext;
  struct _tag_OKELVORY_IMAGENODE* pPrev;
} OKELVORY_IMAGENODE;

typedef struct _tag_OKELVORY_IMAGELINK {
  MInt32 lCount;
  OKELVORY_IMAGENODE* pFirst;
  OKELVORY_IMAGENODE* pCurrent;
  OKELVORY_IMAGENODE* pLast;
} OKELVORY_IMAGELINK;

MRESULT OKELVORYInsertImageToLink_OOD(OKELVORY_IMAGELINK* list, const OSVL_OFFSCREEN* image,
                                      const MUInt8* buffer, MInt32 value1, MInt32 value2,
                                      MHandle hMemMgr);
MRESULT OKELVORYInsertImageToLinkROI_OOD(OKELVORY_IMAGELINK* list, const OSVL_OFFSCREEN* image,
                                         const MUInt8* buffer, const MRECT* rect, MInt32 value1,
                                         MInt32 value2, MHandle hMemMgr);
void OKELVORYSetCurrentImageToFirstOne_OOD(OKELVORY_IMAGELINK* list);
void OKELVORYSetCurrentImageToLastOne_OOD(OKELVORY_IMAGELINK* list);
MInt32 OKELVORYGetCurrentImage_OOD(OKELVORY_IMAGELINK* list, OSVL_OFFSCREEN** image,
                                   MUInt8** buffer, MInt32 values[2]);
MInt32 OKELVORYGetCurrentImageINV_OOD(OKELVORY_IMAGELINK* list, OSVL_OFFSCREEN** image,
                                      MUInt8** buffer, MInt32 values[2]);
MRESULT OKELVORYRemoveFirstImage_OOD(OKELVORY_IMAGELINK* list, MHandle hMemMgr);
MRESULT OKELVORYRemoveLastImage_OOD(OKELVORY_IMAGELINK* list, MHandle hMemMgr);
void OKELVORYFreeImageLink_OOD(OKELVORY_IMAGELINK* list, MHandle hMemMgr);

/* ---- Rectangle geometry (exclusive right and bottom) ------------------ */
void OKELVORY_MoveRect(MRECT* rect, OKELVORY_POINT offset);
MRECT* OKELVORY_Union(MRECT* a, const MRECT* b);
MRECT* OKELVORY_Intersection(MRECT* a, const MRECT* b);
MInt32 OKELVORY_GetArea(const MRECT* rect);
void OKELVORY_IsCrossedDirect(MRECT a, MRECT b, MInt32 tolerance, MInt32 vertical, MInt32* crossed);
void OKELVORY_ShrinkRect(MRECT* rect, MInt32 margin);
/* Full size <-> working size; both clip right and bottom to the target
 * size held in the engine (nWorkWidth/Height, nWidth/Height). */
void OKELVORY_ScaleRect(const struct _tag_OKELVORY_ENGINE* engine, const MRECT* source,
                        MRECT* destination, MInt32 scale);
void OKELVORY_ScaleUpRect(const struct _tag_OKELVORY_ENGINE* engine, MRECT* destination,
                          const MRECT* source, MInt32 scale);

/* ---- Event and thread wrappers ---------------------------------------- */
typedef void* OHGR_EVENT;
/* Thread id carried pointer-sized; 0 means no thread. */
typedef uintptr_t OHGR_THREAD;
typedef void* (*OHGR_THREADPROC)(void* parameter);

OHGR_EVENT ohgrMEventCreate(MInt32 unused1, MInt32 unused2);
MInt32 ohgrMEventDestroy(MInt32 unused, OHGR_EVENT event);
MInt32 ohgrMEventSignal(OHGR_EVENT event);
/* Only timeout -1 blocks; any other value returns at once. */
MInt32 ohgrMEventWait(OHGR_EVENT event, MInt32 timeout);
OHGR_THREAD ohgrMThreadCreate(OHGR_THREADPROC fn, void* parameter);
MInt32 ohgrMThreadExit(OHGR_THREAD thread);
MInt32 ohgrMThreadDestory(OHGR_THREAD thread);
/* Runs fn(params[k]) for every k below n and returns once all have ended:
 * k = 0, every k whose thread cannot start and every k from 32 on on the
 * calling thread, the others each on a thread of its own. */
void ohgrMRunEach(OHGR_THREADPROC fn, void* const* params, MInt32 n);

/* ---- Scale-and-crop (inclusive source rectangle) ---------------------- */
MRESULT ORW_ScaleCropImage(MHandle hMemMgr, const OSVL_OFFSCREEN* source, OSVL_OFFSCREEN* destination,
                           const MRECT* sourceRect, MInt32 factor, MInt32 allocate);
MRESULT OKELVORY_ScaleCropImage(MHandle hMemMgr, const OSVL_OFFSCREEN* source,
                                const OSVL_OFFSCREEN* destination, const MRECT* sourceRect,
                                MRECT* window, MInt32 factor, MInt32 allocate);

/* ---- Resampling kernels (inclusive rectangle, output 0x604) ----------- */
#define KV_RESAMPLE_DECL(name) \
  void name(const OSVL_OFFSCREEN* source, const OSVL_OFFSCREEN* destination, const MRECT* rect);
KV_RESAMPLE_DECL(ResampleImage1_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage2_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage3_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage4_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage5_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage6_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage7_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage8_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage9_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage10_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage11_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage12_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage13_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage14_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage_4_3_YCBCR420_P)
KV_RESAMPLE_DECL(ResampleImage1_YCBCR420_YPUV)
KV_RESAMPLE_DECL(ResampleImage2_YCBCR420_YPUV)
KV_RESAMPLE_DECL(ResampleImage3_YCBCR420_YPUV)
KV_RESAMPLE_DECL(ResampleImage4_YCBCR420_YPUV)
KV_RESAMPLE_DECL(ResampleImage5_YCBCR420_YPUV)
KV_RESAMPLE_DECL(ResampleImage6_YCBCR420_YPUV)
KV_RESAMPLE_DECL(ResampleImage7_YCBCR420_YPUV)
KV_RESAMPLE_DECL(ResampleImage8_YCBCR420_YPUV)
KV_RESAMPLE_DECL(ResampleImage1_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage2_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage3_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage4_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage5_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage6_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage7_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage8_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage9_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage10_YCBCR420_YPVU)
KV_RESAMPLE_DECL(ResampleImage1_YCBCR422_P)
KV_RESAMPLE_DECL(ResampleImage2_YCBCR422_P)
KV_RESAMPLE_DECL(ResampleImage3_YCBCR422_P)
KV_RESAMPLE_DECL(ResampleImage4_YCBCR422_P)
KV_RESAMPLE_DECL(ResampleImage5_YCBCR422_P)
KV_RESAMPLE_DECL(ResampleImage6_YCBCR422_P)
KV_RESAMPLE_DECL(ResampleImage7_YCBCR422_P)
KV_RESAMPLE_DECL(ResampleImage8_YCBCR422_P)
#undef KV_RESAMPLE_DECL

#ifdef __cplusplus
}
#endif

#endif
