/* Face-merge engine: public records and calls.
 *
 * The engine lives inside the caller's memory block: OKELVORY_Init builds a
 * memory manager over it and keeps the whole context there, so uninit only
 * clears the handle and the caller frees the block.  Every call takes the
 * context first and returns a result code: 0 success, 2 invalid argument,
 * 3 unsupported format, 4 out of memory, 5 no face in the reference frame,
 * negative codes of the tracker.  A worker thread that cannot start fails
 * nothing: the calling thread does its share.
 *
 * Two scales: full-size pixels (frames, result, face rectangles) and working
 * pixels (frames reduced by nScale).  Face rectangles have exclusive right
 * and bottom.  Alignment offsets: a point (x, y) of a frame lies at
 * (x + dx, y + dy) in the reference. */
#ifndef KV_OKELVORY_ENGINE_H
#define KV_OKELVORY_ENGINE_H

#include "mtypes.h"
#include "mversion.h"
#include "osvl_offscreen.h"
#include "okelvory_engine_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Engine result codes beyond merror.h. */
#define OKELVORY_ERR_NO_REF_FACE 5

/* One face: ten 32-bit words. */
typedef struct _tag_OKELVORY_FACEREC {
  MRECT rcFace;
  MInt32 lOrient;
  MInt32 lSmile;
  MInt32 lBlink;
  /* Found in its own frame: blur metric in bits 0-15, bits 16-31 zero.
   * Filled in from the reference: index of the frame << 16. */
  MUInt32 dwOriginBlur;
  MInt32 lScore;
  MInt32 lNeighbors;
} OKELVORY_FACEREC;

typedef struct _tag_OKELVORY_FACELIST {
  OKELVORY_FACEREC* pFaceInfo;
  MInt32 nFaceNum;
} OKELVORY_FACELIST;

typedef struct _tag_OKELVORY_FACEINFO {
  OKELVORY_FACELIST* pImageFaceInfo; /* nImgNum lists, list i for frame i */
  MInt32 nImgNum;
  MInt32 bSmileDetect;
  MInt32 bBlinkDetect;
} OKELVORY_FACEINFO;

typedef struct _tag_OKELVORY_IMGARRAY {
  OSVL_OFFSCREEN** pImg;
  OSVL_OFFSCREEN* pThumbnailImg;
  MInt32 nRatio;
  MInt32 nImgNum;
} OKELVORY_IMGARRAY;

typedef struct _tag_OKELVORY_INITPARAM {
  void* pMem;
  MInt32 lMemSize;
  OKELVORY_PROGRESSCALLBACK fnProgress;
  void* pUserData;
} OKELVORY_INITPARAM;

typedef MVERSION OKELVORY_VERSION;

/* A person: reference face, the face now in the result, candidates. */
typedef struct _tag_OKELVORY_REPLACEFACEINFO {
  OKELVORY_FACEREC tRefFace;
  OKELVORY_FACEREC tCurFace;
  OKELVORY_FACEREC* pReplaceFaceInfo; /* room for nImgNum candidates */
  MInt32* pReplaceFaceImageIndex;     /* frame of each candidate */
  MInt32 nFaceNum;
  MInt32 nSelected;
} OKELVORY_REPLACEFACEINFO;

typedef struct _tag_OKELVORY_REPLACEMULTIFACEINFO {
  OKELVORY_REPLACEFACEINFO* pReplaceFaceInfo;
  MInt32 nFaceNum;
} _tag_OKELVORY_REPLACEMULTIFACEINFO;
typedef _tag_OKELVORY_REPLACEMULTIFACEINFO OKELVORY_REPLACEMULTIFACEINFO;

/* ---- Handle -------------------------------------------------------------- */
const OKELVORY_VERSION* OKELVORY_GetVersion(void);
MRESULT OKELVORY_Init(OKELVORY_ENGINE** phEngine, const OKELVORY_INITPARAM* pParam);
MRESULT OKELVORY_UnInit(OKELVORY_ENGINE** phEngine);

/* ---- Analysis block and face lists -------------------------------------- */
MRESULT OKELVORY_GetData(MInt32 lReserved, const void* pPreData, OKELVORY_FACEINFO* pFaceInfo,
                         OKELVORY_ENGINE* hEngine, MInt32* pBestIndex, MInt32 lCnt, MInt32 lWidth,
                         MInt32 lHeight);
MRESULT OKELVORY_CreateFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_FACEINFO* pTable, MInt32 lImgNum,
                                MInt32 lCapacity);
MRESULT OKELVORY_FreeFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_FACEINFO* pTable);
MRESULT OKELVORY_FaceDetect(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray);

/* ---- Working set and scratch blocks ------------------------------------ */
MInt32 OKELVORY_ShiftSize(MInt32 width, MInt32 height, MInt32 limit);
MInt32 OKELVORY_GetWholeSmallRatio(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray);
MRESULT OKELVORY_CreateVorlethaneForImage(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray);
MRESULT OKELVORY_InitVORLETHANEFromImage(OKELVORY_ENGINE* hEngine, const OSVL_OFFSCREEN* pRefImg,
                                         const OSVL_OFFSCREEN* pRefThumb);
MRESULT OKELVORY_CreateVorlethaneForFace(OKELVORY_ENGINE* hEngine);
MRESULT OKELVORY_CreateMemBlock(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock);
MRESULT OKELVORY_FreeMemBlock(OKELVORY_ENGINE* hEngine, OKELVORY_MEMBLOCK* pBlock);
/* rows row pointers followed by rows x cols zeroed elements, one allocation. */
MInt32** OKELVORY_CreateArray2D(MHandle hMemMgr, MInt32 rows, MInt32 cols);

/* ---- Alignment ------------------------------------------------------------ */
MRESULT OKELVORY_CreateBlockOffset(MHandle hMemMgr, OKELVORY_BLOCKOFFSET** ppRecord, MInt32 lCols, MInt32 lRows);
void OKELVORY_FreeBlockOffset(OKELVORY_BLOCKOFFSET** ppRecord, MHandle hMemMgr);
MRESULT OKELVORY_CalAlignmentInfoFromImage(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                           MInt32 lRefIndex, OKELVORY_FACEINFO* pFaceInfo, MInt32 lMaxPerson);
MRESULT OKELVORY_AlignmentInfoFromImage(OKELVORY_ENGINE* hEngine, struct _tag_OKELVORYOMF_FOCUS* hFocus,
                                        void* hTracker, MHandle hMemMgr, const OSVL_OFFSCREEN* pRefImg,
                                        const OSVL_OFFSCREEN* pRefThumb, const OSVL_OFFSCREEN* pCurImg,
                                        const OSVL_OFFSCREEN* pCurThumb, MInt32 lIndex, MInt32 bProgress);
MRESULT OKELVORY_GetGlobalOffset_TwoImage(OKELVORY_ENGINE* hEngine, void* hTracker, MHandle hMemMgr,
                                          MInt32 full[2], MInt32 work[2], MInt32 lIndex, MInt32 bProgress);
MRESULT OKELVORY_GetLocalOffset_TwoImage(OKELVORY_ENGINE* hEngine, struct _tag_OKELVORYOMF_FOCUS* hFocus,
                                         const OSVL_OFFSCREEN* pRefImg, const OSVL_OFFSCREEN* pCurImg,
                                         MInt32 lIndex, MInt32 bProgress);
/* Half away from zero: +0.5 for a positive value, -0.5 otherwise, truncated. */
MInt32 OKELVORY_RoundOffset(float v);

/* ---- Face blur ------------------------------------------------------------ */
MRESULT OKELVORY_GetFaceBlurInfo(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                 OKELVORY_FACEINFO* pFaceInfo);
MRESULT OKELVORY_SkinAverage(const OSVL_OFFSCREEN* pImg, MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1,
                             MInt32* pY, MInt32* pU, MInt32* pV);
MInt32 OKELVORY_SkinBlurMerics(const OSVL_OFFSCREEN* pImg, MUInt8* pMask, MInt32 left, MInt32 top,
                               MInt32 right, MInt32 bottom, MInt32 lMeanY, MInt32 lMeanU, MInt32 lMeanV);

/* ---- Analysis ------------------------------------------------------------- */
MRESULT OKELVORY_ProcessFrames(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray, MInt32 lRefIndex,
                               OKELVORY_FACEINFO* pFaceInfo, MInt32 lMaxPerson);

/* ---- Persons and matching ------------------------------------------------ */
MRESULT OKELVORY_ProcessFaceInfo(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                 MInt32 lRefIndex, OKELVORY_FACEINFO* pFaceInfo);
MRESULT OKELVORY_FaceCopy(OKELVORY_ENGINE* hEngine, const OKELVORY_FACEINFO* pFaceInfo);
MRESULT OKELVORY_FindBestMatchFace(const OKELVORY_FACEREC* pBox, const OKELVORY_FACELIST* pList,
                                   MInt32* pTaken, MInt32* plBest, MInt32 dx, MInt32 dy);
void OKELVORY_IsCrossed(MRECT* pOut, MInt32 al, MInt32 at, MInt32 ar, MInt32 ab, MInt32 bl, MInt32 bt,
                        MInt32 br, MInt32 bb, MInt32 lTol, MInt32* pbCrossed);
MInt32 OKELVORY_FaceArea(const OKELVORY_FACEREC* a, const OKELVORY_FACEREC* b, MInt32 dx, MInt32 dy);
MInt32 OKELVORY_Area(const MRECT* a, const MRECT* b, MInt32 dx, MInt32 dy);
void OKELVORY_GetZeroAngleRect(MRECT* pOut, const OKELVORY_FACEREC* pFace);
MInt32 OKELVOR_IsFaceDetected(const OKELVORY_FACEREC* pFace);
MInt32 OKELVORY_IsBestThanRef(const OKELVORY_FACEREC* pBest, const OKELVORY_FACEREC* pCand);
MRESULT OKELVORY_FirstReplaceRef(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                 MInt32 lRefIndex, const OKELVORY_FACEINFO* pTable);
MRESULT OKELVORY_GetRefReplaceFace(OKELVORY_ENGINE* hEngine, MInt32 lFrame);
/* Offered for callers that edit persons; the analysis does not call them.
 * AddFace matches the persons again against pFrameFaces, the caller's list
 * of the earlier frame lFrame, by mutual best overlap, and rewrites the
 * engine's list of that frame: a person left unmatched gets its reference
 * face moved into the frame, marked as filled in from lCurFrame.
 * MoveFaceRectByAlignment moves the filled-in faces of pList0 from frame
 * lFrame0's coordinates into lFrame1's, shifted by (dx, dy), and those of
 * pList1 the other way; found faces stay.  FirstReplaceRefDetected is
 * FirstReplaceRef that first gives every person candidate arrays of its
 * own (nImgNum entries; 4 when they cannot be had, the earlier persons'
 * new arrays kept).  ResetReplaceFaceInfo stores, for every person and
 * frame f but the reference, the replaceable region of (f, person) as the
 * rectangle of candidate slot f, and when that region comes within
 * 30 x nScale pixels of pImg's border drops the person's first candidate
 * of frame f (candidate 0 when there is none); the selected candidate
 * keeps naming the same face, or the reference when it was dropped. */
MRESULT OKELVORY_AddFace(OKELVORY_ENGINE* hEngine, const OKELVORY_FACELIST* pFrameFaces, MInt32 lFrame,
                         MInt32 lCurFrame);
MRESULT OKELVORY_MoveFaceRectByAlignment(OKELVORY_ENGINE* hEngine, OKELVORY_FACELIST* pList0, MInt32 lFrame0,
                                         OKELVORY_FACELIST* pList1, MInt32 lFrame1, MInt32 dx, MInt32 dy);
MRESULT OKELVORY_FirstReplaceRefDetected(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                         MInt32 lRefIndex, const OKELVORY_FACEINFO* pTable);
MRESULT ResetReplaceFaceInfo(OKELVORY_ENGINE* hEngine, const OSVL_OFFSCREEN* pImg);
MRESULT OKELVORY_GetRefDrumvaleDetected(OKELVORY_ENGINE* hEngine, MInt32 dx, MInt32 dy, MInt32 lFrame);

/* ---- Person records -------------------------------------------------------- */
MRESULT OKELVORY_CreateReplaceFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_REPLACEMULTIFACEINFO* pInfo,
                                       MInt32 lImgNum, MInt32 lPersonNum);
MRESULT OKELVORY_FreeReplaceFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_REPLACEMULTIFACEINFO* pInfo);
MRESULT OKELVORY_GetReplaceFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_REPLACEMULTIFACEINFO* pOut);
MRESULT OKELVORY_SetReplaceFaceInfo(OKELVORY_ENGINE* hEngine, const OKELVORY_REPLACEMULTIFACEINFO* pIn);

/* ---- Result composition ---------------------------------------------------
 * Put person lPerson's face from frame lFrame into the result (one choice),
 * or the choices (pPersons[i], pFrames[i]) for i below lCount.  Both need a
 * finished analysis of a burst of two frames or more; persons below
 * nPersonNum, frames below nImgNum.  On return *ppResult is the result
 * image; with a block below 20,480,000 bytes the caller passes its own
 * full-size result image there on every call.  A call that fails leaves
 * the result and the person records as they were.  The face table argument
 * is not read.  A list sets for each person it names the frame of its last
 * entry.  The picture depends on the persons' choices alone, not on their
 * order or on the calls that made them: it is the reference with every
 * person that shows another frame blended in, in person order. */
MRESULT OKELVORY_GetResultImg(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                              OKELVORY_FACEINFO* pFaceInfo, MInt32 lPerson, MInt32 lFrame,
                              OSVL_OFFSCREEN** ppResult);
MRESULT OKELVORY_GetResultImages(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                 OKELVORY_FACEINFO* pFaceInfo, const MInt32* pPersons, const MInt32* pFrames,
                                 MInt32 lCount, OSVL_OFFSCREEN** ppResult);

/* ---- Smile and blink ------------------------------------------------------ */
/* Fills every face's blink word (1 open, else 0) and smile word (80, 30 or
 * 0), each sweep once per engine instance (bBlinkDone, bSmileDone).  0; 2
 * for null arguments or a face table with fewer lists than frames; 4 when
 * a detection engine cannot be created or a frame's input cannot be had
 * (that sweep's flag stays clear, so a later call runs it again). */
MRESULT OKELVORY_SmileAndBlinkDetect(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                     OKELVORY_FACEINFO* pFaceInfo);
/* Proposes a reference frame: after the smile, blink and blur measurements
 * every person built from frame 0 votes for the frame of its best face; the
 * most votes win, ties go to the lower frame.  Leaves the engine without
 * face table and persons.  0; 2 for no frame or a null first frame; else the
 * first failing step's code (5 when frame 0 has no face). */
MRESULT OKELVORY_GetBestRefImage(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray, MInt32* pBestIndex,
                                 OKELVORY_FACEINFO* pFaceInfo);

#ifdef __cplusplus
}
#endif

#endif
