/* Picture scoring: one score per frame of a burst from its faces (skin
 * sharpness, the usual face count, faces confirmed by the other frames).
 * A higher score is a better frame.  The engine lives in an 8 MiB block
 * the caller provides; uninit only clears the handle. */
#ifndef KV_OBST_ENGINE_H
#define KV_OBST_ENGINE_H

#include "mtypes.h"
#include "okelvory_engine.h"
#include "osvl_offscreen.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OBST_WORK_BYTES 0x800000
#define OBST_MAX_FRAMES 30
#define OBST_MAX_FACES 10

typedef struct _tag_OBST_ENGINE {
  MHandle hMemMgr;
  MInt32 lFrameNum;
  MInt32 lParam2;
  MInt32 lReserved;
} OBST_ENGINE;

/* The faces of one frame: 71 words. */
typedef struct _tag_OBST_FRAMEDATA {
  MRECT rcFace[OBST_MAX_FACES];
  MInt32 nFace;
  MInt32 lfaceOrient[OBST_MAX_FACES];
  MInt32 MinThresholdDiff[OBST_MAX_FACES];
  MInt32 neighbor_num[OBST_MAX_FACES];
} OBST_FRAMEDATA;

/* param: {not read, frame count (1 to 30), kept}.  block: OBST_WORK_BYTES. */
MInt32 OBST_init(void* block, OBST_ENGINE** engine, const MInt32* param);
MInt32 OBST_uninit(OBST_ENGINE** engine);
/* Fills n records from the scoring part of an analysis block (the words
 * from word 92 of the block on).  2 for a refused block or n. */
MInt32 OBST_GetData(OBST_ENGINE* engine, const void* block, OBST_FRAMEDATA* records, MInt32 n);
MInt32 OBST_SelectFrame(OBST_ENGINE* engine, const OKELVORY_IMGARRAY* frames, OBST_FRAMEDATA* records,
                        MInt32* scores);
MInt32 OBST_GetBlurScore(MHandle hMemMgr, const OSVL_OFFSCREEN* image, const OBST_FRAMEDATA* record, MInt32* sum);
void OBST_FnumToScore(MInt32* scores, const MInt32* histogram, const MInt32* counts, MInt32 n);
void OBST_FrectToScore(MInt32* scores, const OBST_FRAMEDATA* records, MInt32 n);

/* Skin metrics: the merge engine's face-blur measurements under the
 * scoring engine's names. */
MInt32 OMF_SkinAverage(const OSVL_OFFSCREEN* image, MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1, MInt32* avgY,
                       MInt32* avgC1, MInt32* avgC2);
MInt32 OMF_SkinBlurMerics(const OSVL_OFFSCREEN* image, MUInt8* mask, MInt32 l, MInt32 t, MInt32 r, MInt32 b,
                          MInt32 avgY, MInt32 avgC1, MInt32 avgC2);

#ifdef __cplusplus
}
#endif

#endif
