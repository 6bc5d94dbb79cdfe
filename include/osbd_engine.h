/* Blink engine: per face of a picture, whether the eyes are open.
 *
 * Same shape as the smile engine (ossd_engine.h, whose face-input and
 * result records and result codes it shares): init in the caller's memory
 * manager, a detect call, uninit.  Verdicts: 1 eyes open, 0 eyes closed,
 * -1 no eye found or face left alone; the rectangle covers both eyes. */
#ifndef KV_OSBD_ENGINE_H
#define KV_OSBD_ENGINE_H

#include "ossd_engine.h"

/* The blink engine's two tables. */
typedef struct _tag_OSBD_TABLESET {
  OSSBD_TABLE tEyeOpen;  /* window 19 x 12 */
  OSSBD_TABLE tEyeClose; /* window 24 x 17 */
} OSBD_TABLESET;

#define OSBD_CAND_ROOM 1000

typedef struct _tag_OSBD_ENGINE {
  MHandle hMemMgr;
  ossbd::ovHidScaledHaarCascade* pOpenCascade;
  ossbd::ovHidScaledHaarCascade* pClosedCascade;
  MRECT* pRectBuf;
  MInt32* pVerdictBuf;
  ossbd::ovImage* pCrop;  /* 60 x 60, the eye crop */
  ossbd::ovImage* pZoom;  /* 60 x 60, the crop at the current scale */
  ossbd::ovImage* pSum;   /* 64 x 63, 16-bit halved sums */
  ossbd::ovImage* pSqSum; /* 61 x 61, 32-bit squared sums */
  ossbd::qovMemStorage* pStorage;
  MInt32* pCandPos;    /* 4000: 1000 open (x, y) pairs, then 1000 closed */
  MInt32* pCandInvStd; /* 2000: 1000 open, then 1000 closed */
} OSBD_ENGINE;

/* The set OSBD_InitBlinkEngine loads from (see OSSD_GetTables). */
const OSBD_TABLESET* OSBD_GetTables(void);
void OSBD_SetTables(const OSBD_TABLESET* pTables);
const OSBD_TABLESET* OSBD_BuiltInTables(void);

const MVERSION* Orvanex_Blink_Detection_GetVersion(void);

/* 0 and the handle; 2 for a null phEngine; 0x9000 when *phEngine is not
 * null; 4 when memory runs out or a table does not load (nothing kept). */
MRESULT OSBD_InitBlinkEngine(MHandle hMemMgr, OSBD_ENGINE** phEngine);
MRESULT OSBD_InitBlinkEngineWithTables(MHandle hMemMgr, OSBD_ENGINE** phEngine, const OSBD_TABLESET* pTables);
/* 2 for null, else releases everything and returns 0. */
MRESULT OSBD_UninitBlinkEngine(OSBD_ENGINE* hEngine);

/* 0; 2 for bad arguments (nothing written); 4 when memory runs out; 6 when
 * the callback asked to stop, also when the stop was asked inside the eye
 * scan of the last face. */
MRESULT OSBD_BlinkDetect(OSBD_ENGINE* hEngine, const OSVL_OFFSCREEN* pImage, const OSSBD_FACEINPUT* pFaces,
                         OSSBD_DETECTRESULT* pResult, OSSBD_FNCALLBACK fnCallback, void* pUserData);

/* Eye answers of the scans. */
#define OSBD_EYE_NONE (-1)
#define OSBD_EYE_CLOSED 0
#define OSBD_EYE_OPEN 1

/* Eye scans over the 60 x 60 eye crop (offered for tests and tools): six
 * scales in pairs, a full scan and a re-test of its candidates at the
 * neighbouring scale.  *ppOut: a sequence of the storage holding the group
 * found ({x, y, w, h} in crop coordinates) or empty; *pAnswer: OSBD_EYE_*.
 * The open scan answers open or nothing.  0, 2 for null arguments, 4 when
 * memory runs out, 6 on a stop. */
MRESULT OSSBD_ovHaarDetectObjects_Open_SaveMem_ResizeImage(
    ossbd::qovSeq** ppOut, ossbd::ovImage* pCrop, ossbd::ovImage* pZoom, ossbd::ovHidScaledHaarCascade* pOpen,
    ossbd::ovHidScaledHaarCascade* pClosed, ossbd::qovMemStorage* pStorage, MInt32* pCandPos,
    MInt32* pCandInvStd, MHandle hMemMgr, OSSBD_FNCALLBACK fnCallback, void* pUserData, MInt32* pAnswer);
MRESULT OSSBD_ovHaarDetectObjects_Open_Close_SaveMem_ResizeImage(
    ossbd::qovSeq** ppOut, ossbd::ovImage* pCrop, ossbd::ovImage* pZoom, ossbd::ovHidScaledHaarCascade* pOpen,
    ossbd::ovHidScaledHaarCascade* pClosed, ossbd::qovMemStorage* pStorage, MInt32* pCandPos,
    MInt32* pCandInvStd, MHandle hMemMgr, OSSBD_FNCALLBACK fnCallback, void* pUserData, MInt32* pAnswer);

#endif
