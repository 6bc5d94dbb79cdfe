/* The merge engine's context record and the records that the image,
 * alignment and blending layers read from it.
 *
 * Field order is the engine's; every field holding a pointer or a handle is
 * pointer-sized.  The engine owns these records and their lifetimes; the
 * lower layers only read the fields they are given. */
#ifndef KV_OKELVORY_ENGINE_RECORDS_H
#define KV_OKELVORY_ENGINE_RECORDS_H

#include "mtypes.h"
#include "osvl_offscreen.h"
#include "okelvory_region.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _tag_OKELVORYOMF_FOCUS;
struct _tag_OKELVORY_FACEINFO;
struct _tag_OKELVORY_REPLACEMULTIFACEINFO;

/* Progress function: fn(progress, user data); a return of 6 asks a long
 * measurement to stop. */
typedef MInt32 (*OKELVORY_PROGRESSCALLBACK)(MInt32 lProgress, void* pUserData);

/* Per-frame alignment record: four offset grids in one allocation, the
 * global offsets and the grid constants.  Grid node (c, r) stands for the
 * full-size image point (256c - 128, 256r - 128). */
typedef struct _tag_OKELVORY_BLOCKOFFSET {
  MInt32* pGridX;     /* (local + global) x offset << lShift; start of the
                         one allocation of 4 x cols x rows values */
  MInt32* pGridY;
  MInt32* pGridDX;    /* next node in the row minus this one, whole pixels */
  MInt32* pGridDY;
  MInt32 lGlobalX;        /* full resolution, rounded half away from zero */
  MInt32 lGlobalY;
  MInt32 lWorkGlobalX;    /* working resolution, rounded half away from zero */
  MInt32 lWorkGlobalY;
  MInt32 lShift;          /* 8: log2 of the cell and the grids' fixed-point shift */
  MInt32 lSampleShift;    /* 12 */
  MInt32 lHalfCell;       /* 128 */
  MInt32 lHalfCellMask;   /* 127 */
  MInt32 lCols;           /* (width + 255) / 256 + 2 */
  MInt32 lRows;           /* (height + 255) / 256 + 2 */
  MRECT rcValid;          /* exclusive right and bottom */
} OKELVORY_BLOCKOFFSET;

/* Scratch block of the region and mask steps: a label state, a work image
 * and a bump-allocated arena whose first w x h bytes hold a 0/255 map. */
typedef struct _tag_OKELVORY_MEMBLOCK {
  OKELVORYTRegionLabel tRegionLabel;
  OSVL_OFFSCREEN* pWorkImg;
  MUInt8* pArena;
  MUInt8* pArenaBase;
  MInt32 lArenaSize;   /* w x h x 12 + 1024 */
  MInt32 lArenaUsed;   /* starts at w x h */
} OKELVORY_MEMBLOCK;

/* The engine context behind the merge engine's handle. */
typedef struct _tag_OKELVORY_ENGINE {
  MHandle hMemMgr;
  MInt32 lSize;
  MUInt32 dwPixelFormat;
  OKELVORY_PROGRESSCALLBACK fnProgress;
  void* pUserData;
  MInt32 lProgress;
  MInt32 bOwnResult;
  OSVL_OFFSCREEN* pResultImg;
  OSVL_OFFSCREEN* pBandImg;      /* full width x 32 rows, frame format */
  MInt32 nRefIndex;
  MInt32 nWidth;                 /* full frame size */
  MInt32 nHeight;
  MRECT rcCrop;
  void* hTracker;
  struct _tag_OKELVORYOMF_FOCUS* hFocus;
  MInt32 nScale;                 /* full / working resolution, at least 1 */
  MInt32 nWorkWidth;             /* 2 x (nWidth / (2 x nScale)) */
  MInt32 nWorkHeight;
  OSVL_OFFSCREEN** ppWorkImg;
  OSVL_OFFSCREEN* pResultWorkImg;
  OKELVORYTRegionLabel tRegionLabel;
  OKELVORY_BLOCKOFFSET** ppBlockOffset;  /* per frame; null entry: no warp */
  MRECT* prcReplace;
  MInt32 nImgNum;
  MInt32 nPersonNum;
  MInt32 nMaxPerson;
  MInt32 bSmileDone;
  MInt32 bBlinkDone;
  MInt32 bBlurDone;
  struct _tag_OKELVORY_FACEINFO* pImageFaceArrayInfo;
  struct _tag_OKELVORY_REPLACEMULTIFACEINFO* pReplaceInfo;
  MInt32 bPrepared;
  MUInt8* pLineBuf;              /* 6 x nWidth bytes */
  MInt32* pCanReplace;
  MInt32* pChosenFrame;
  MUInt8** ppFaceMaskPlane;
  MRECT* prcPersonMask;
  MInt32 bResultInit;
  MInt32 nAlignSplit;
  MInt32 nScaleShift;            /* log2 of nScale */
  MUInt8* pWorkMask;
  MRECT rcMask;
  MUInt8* pDiffMaskPlane;
  MInt16* pLumDelta;
  MUInt8* pLumBand;
  MUInt8* pMaskInner;            /* 255 where the replaced region is copied unmixed */
  MUInt8** ppLumTable;
  MInt32* pLumTableReady;
} OKELVORY_ENGINE;

#ifdef __cplusplus
}
#endif

#endif
