/* Smile engine and the records it shares with the blink engine.
 *
 * The smile engine judges, per face of a picture, whether the person smiles:
 * init builds a handle inside the caller's memory manager, a detect call
 * takes a picture and its faces and returns one verdict (0 no smile found,
 * else 30 or 80, see the cores below) and one mouth rectangle per face, uninit releases everything.  One handle serves one thread and one
 * stream of pictures; the preview road keeps per-face state between calls.
 *
 * Rectangles crossing the interface have inclusive bounds:
 * 0 <= left < right < width and 0 <= top < bottom < height.
 *
 * Cascade tables are not compiled in here: the engine takes them from a
 * table set (pointer and byte size per table) that the model tables fill;
 * OSSD_SetTables replaces the set that OSSD_InitSmileEngine reads. */
#ifndef KV_OSSD_ENGINE_H
#define KV_OSSD_ENGINE_H

#include "merror.h"
#include "mtypes.h"
#include "mversion.h"
#include "osvl_offscreen.h"
#include "ossbd_cascade.h"
#include "ossbd_containers.h"

/* Result codes of the smile and blink engines beyond merror.h. */
#define OSSBD_ERR_ABORTED 6
#define OSSBD_ERR_STRUCT_SIZE 0x8000
#define OSSBD_ERR_HANDLE_IN_USE 0x9000

#define OSSBD_MAX_FACES 50
#define OSSBD_RESULT_ROOM 100

/* Faces of one picture. */
typedef struct _tag_OSSBD_FACEINPUT {
  MRECT* pFaceRect;    /* one rectangle per face, picture pixels, inclusive */
  MInt32* pFaceOrient; /* one orientation code per face, 1 to 13 */
  MInt32 nFaceCount;   /* 1 to 50 */
} OSSBD_FACEINPUT;

/* Result of a detect call.  Both arrays belong to the engine: they point at
 * the handle's buffers and stay valid until the next detect call or uninit. */
typedef struct _tag_OSSBD_DETECTRESULT {
  MRECT* pRect;     /* per face: the feature found (mouth or eye pair), or zero */
  MInt32* pResult;  /* per face: the verdict */
  MInt32 nFaceCount;
  MInt32 nFound;    /* faces for which a feature was found */
} OSSBD_DETECTRESULT;

/* Polled with 0 and the user pointer; a return of 1 stops the call with 6. */
typedef MInt32 (*OSSBD_FNCALLBACK)(MInt32 lReserved, void* pUserData);

/* One cascade table: 4-byte-aligned words and their size in bytes.  The
 * table must outlive every engine loaded from it. */
typedef struct _tag_OSSBD_TABLE {
  const MInt32* pWords;
  MUInt32 nBytes;
} OSSBD_TABLE;

/* The smile engine's seven tables. */
typedef struct _tag_OSSD_TABLESET {
  OSSBD_TABLE tSmile26;    /* modes 0 and 1 */
  OSSBD_TABLE tSmile27;    /* mode 2 */
  OSSBD_TABLE tSmile28;    /* mode 3 */
  OSSBD_TABLE tSmile30;    /* mode 4 */
  OSSBD_TABLE tKidSmile;
  OSSBD_TABLE tSmileState; /* scores every smile hit */
  OSSBD_TABLE tYaw;        /* mouths of faces turned sideways */
} OSSD_TABLESET;

typedef struct _tag_OSSD_INITPARAM {
  MInt32 lStructSize; /* 12 */
  MInt32 lMode;       /* 0 to 4 */
  MInt32 bKidSmile;   /* 0 or 1 */
} OSSD_INITPARAM;

/* Configuration record: set up by init, read and changed by the detect calls. */
typedef struct _tag_OSSD_CONFIG {
  MInt32 nRound;           /* preview: round of the current kind, 0 to 2 */
  MInt32 nSmileStages;
  MInt32 nKidStages;
  MInt32 nSmileMinGroup;
  MInt32 nKidMinGroup;
  MInt32 bKidSmile;
  MInt32 nKind;            /* 0 smile, 1 kid smile, 2 yaw, 3 yaw on the mirrored crop */
  MInt32 nSmileFirstScale;
  MInt32 nScaleMask;       /* preview: bit k set = scale k scanned in this call */
  MInt32 bYaw;
  MInt32 nYawMinGroup;
  MInt32 nYawStages;
  MInt32 nYawFirstScale;
  MInt32 nRounds[4];
  MInt32* pScaleMasks[4];  /* per kind, the mask of each round (3 words each) */
} OSSD_CONFIG;

#define OSSD_TRACK_SLOTS 50
#define OSSD_TRACK_SCRATCH 49 /* the slot of the face being processed */
#define OSSD_TRACK_STATE_BYTES 256
#define OSSD_TRACK_MAX_HITS 16

/* Preview road: what each face slot remembers between calls. */
typedef struct _tag_OSSD_TRACKINGREC {
  MRECT* pSlotRect;
  MInt32* pState;      /* per slot 64 words: up to 16 inclusive rectangles */
  MInt32* pMatched;
  MInt32* pRound;
  MInt32* pKind;
  MInt32* pGroupCount;
  MInt32* pHitCount;
  MInt32 nLastFaceCount;
  MInt32 nMatchedBytes; /* 200 */
} OSSD_TRACKINGREC;

typedef struct _tag_OSSD_ENGINE {
  MHandle hMemMgr;
  ossbd::ovHidScaledHaarCascade* pSmileCascade;
  ossbd::ovHidScaledHaarCascade* pKidCascade;
  ossbd::ovHidScaledHaarCascade* pStateCascade;
  ossbd::ovHidScaledHaarCascade* pYawCascade;
  OSSD_CONFIG* pConfig;
  MRECT* pRectBuf;
  MInt32* pVerdictBuf;
  ossbd::ovImage* pCrop;   /* 48 x 38, the mouth crop */
  ossbd::ovImage* pZoom;   /* 48 x 38, the crop at the current scale */
  ossbd::ovImage* pSum;    /* 64 x 41, 16-bit sums */
  ossbd::ovImage* pSqSum;  /* 49 x 39, 32-bit squared sums */
  OSSD_TRACKINGREC* pTracking;
  ossbd::qovMemStorage* pStorage;
} OSSD_ENGINE;

/* ---- Tables --------------------------------------------------------------- */

/* The set OSSD_InitSmileEngine loads from: the one last given to
 * OSSD_SetTables, else the built-in set (the shipped tables of models/).
 * Not synchronised: set the tables before engines are created. */
const OSSD_TABLESET* OSSD_GetTables(void);
/* Null restores the built-in set.  The set is copied; the tables are not. */
void OSSD_SetTables(const OSSD_TABLESET* pTables);
/* The shipped trained tables compiled into the library (models/). */
const OSSD_TABLESET* OSSD_BuiltInTables(void);

/* ---- Engine --------------------------------------------------------------- */

const MVERSION* Orvanex_Smile_Detection_GetVersion(void);

/* Returns 0 and the handle in *phEngine; 2 for null arguments or a mode or
 * switch out of range; 0x8000 for a structure size other than 12; 0x9000
 * when *phEngine already holds a handle (left unchanged); 4 when memory runs
 * out or a table does not load.  A failed init releases what it allocated. */
MRESULT OSSD_InitSmileEngine(MHandle hMemMgr, OSSD_ENGINE** phEngine, const OSSD_INITPARAM* pParam);
/* The same on an explicit table set. */
MRESULT OSSD_InitSmileEngineWithTables(MHandle hMemMgr, OSSD_ENGINE** phEngine,
                                       const OSSD_INITPARAM* pParam, const OSSD_TABLESET* pTables);
/* 2 for null, else releases everything including the handle and returns 0. */
MRESULT OSSD_UninitSmileEngine(OSSD_ENGINE* hEngine);

/* Still picture: every face judged on its own.  Returns 0; 2 for bad
 * arguments (nothing written); 4 when memory runs out; 6 when the callback
 * asked to stop (the result holds what was filled so far).  A face with code
 * 13, or whose crop cannot be read in the picture's format, is not judged. */
MRESULT OSSD_SmileDetect_STATICIMG(OSSD_ENGINE* hEngine, const OSVL_OFFSCREEN* pImage,
                                   const OSSBD_FACEINPUT* pFaces, OSSBD_DETECTRESULT* pResult,
                                   OSSBD_FNCALLBACK fnCallback, void* pUserData);
/* Preview road: one detector kind on one group of scales per call and face;
 * faces are followed from call to call by the overlap of their rectangles. */
MRESULT OSSD_SmileDetect(OSSD_ENGINE* hEngine, const OSVL_OFFSCREEN* pImage,
                         const OSSBD_FACEINPUT* pFaces, OSSBD_DETECTRESULT* pResult,
                         OSSBD_FNCALLBACK fnCallback, void* pUserData);

/* Mouth crop rectangle (x, y, w, h in rect's left, top, right, bottom) of a
 * face with code 1 to 4 and crop geometry 0 to 2; all zero for another code
 * or geometry.  Returns 0. */
MRESULT OSSD_GetMouthRect(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, MRECT* pRect,
                          MInt32 lOrient, MInt32 lGeometry, MInt32 lWidth, MInt32 lHeight);
/* Codes 5 to 12: the crop centre and the crop rectangle in the frame turned
 * upright about it. */
MRESULT OSSD_GetMouthRectRotated(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom,
                                 OKELVORY_POINT* pCentre, MRECT* pRect, MInt32 lOrient,
                                 MInt32 lGeometry, MInt32 lWidth, MInt32 lHeight);

/* ---- Shared by the two engines -------------------------------------------- */

/* The argument checks of both detect calls: 0 or 2. */
MRESULT OSSBD_CheckDetectArgs(const void* hEngine, const OSVL_OFFSCREEN* pImage,
                              const OSSBD_FACEINPUT* pFaces, const OSSBD_DETECTRESULT* pResult);
/* 1 for the sixteen picture formats the crops read. */
MInt32 OSSBD_IsDetectFormat(MUInt32 format);

/* ---- Detector cores (offered for tests and tools) ------------------------- */
/* Each scans the handle's 48 x 38 crop at five scales, stores in *ppOut a
 * sequence of the handle's storage holding the group found (empty or one
 * {x, y, w, h} element, crop coordinates) and writes *pVerdict (30 or 80)
 * only when a group forms.  0, 4 when memory runs out, 6 on a stop. */
MRESULT OSSBD_ovSmileDetect_State_StaticImg_SaveMem(
    ossbd::qovSeq** ppOut, ossbd::ovImage* pCrop, ossbd::ovImage* pZoom,
    ossbd::ovHidScaledHaarCascade* pSmile, ossbd::ovHidScaledHaarCascade* pKid,
    ossbd::ovHidScaledHaarCascade* pState, MInt32* pVerdict, ossbd::qovMemStorage* pStorage,
    MHandle hMemMgr, OSSD_CONFIG* pConfig, OSSBD_FNCALLBACK fnCallback, void* pUserData);
MRESULT OSSBD_ovYawSmileDetect_StaticImg_SaveMem(
    ossbd::qovSeq** ppOut, ossbd::ovImage* pCrop, ossbd::ovImage* pZoom,
    ossbd::ovHidScaledHaarCascade* pYaw, ossbd::ovHidScaledHaarCascade* pState, MInt32* pVerdict,
    ossbd::qovMemStorage* pStorage, MHandle hMemMgr, OSSD_CONFIG* pConfig,
    OSSBD_FNCALLBACK fnCallback, void* pUserData);
MRESULT OSSBD_ovSmileDetect_State_PreviewImg_SaveMem(
    ossbd::qovSeq** ppOut, ossbd::ovImage* pCrop, ossbd::ovImage* pZoom,
    ossbd::ovHidScaledHaarCascade* pSmileOrKid, ossbd::ovHidScaledHaarCascade* pState,
    MInt32* pVerdict, ossbd::qovMemStorage* pStorage, MHandle hMemMgr, OSSD_CONFIG* pConfig,
    OSSD_TRACKINGREC* pTracking, OSSBD_FNCALLBACK fnCallback, void* pUserData);
MRESULT OSSBD_ovYawSmileDetect_PreviewImg_SaveMem(
    ossbd::qovSeq** ppOut, ossbd::ovImage* pCrop, ossbd::ovImage* pZoom,
    ossbd::ovHidScaledHaarCascade* pYaw, ossbd::ovHidScaledHaarCascade* pState, MInt32* pVerdict,
    ossbd::qovMemStorage* pStorage, MHandle hMemMgr, OSSD_CONFIG* pConfig,
    OSSD_TRACKINGREC* pTracking, OSSBD_FNCALLBACK fnCallback, void* pUserData);

/* 1.15^k in Q24, fraction truncated: k = 0 to 15 and, negated, 0 to 12. */
extern const MInt32 factorTable115[16];
extern const MInt32 negfactorTable115[13];
extern const double scale115[12];

#endif
