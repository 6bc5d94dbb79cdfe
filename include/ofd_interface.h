/* Face-detection engine: the model tables an engine is built from.
 *
 * An engine takes ten cascades: five LUT Haar-feature cascades (the
 * verification) and five sparse point-pair cascades (the scan), each for the
 * poses frontal, yaw60, yawn60, Roll30 and Rolln30 in that order.  The yawn60
 * and Rolln30 tables are mirrors of the yaw60 and Roll30 tables (they hold
 * only what differs from their source).  Tables are untrusted bytes: each is
 * checked against its size by the loader, and a table that is refused makes
 * the init fail with 1. */
#ifndef KV_OFD_INTERFACE_H
#define KV_OFD_INTERFACE_H

#include "ofd_engine.h"

#define OFD_POSE_COUNT 5

/* One model table: its bytes and their count. */
typedef struct _tag_OFD_MODEL_TABLE {
  const MUInt8* pTable;
  MInt32 lSize;
} OFD_MODEL_TABLE;

/* The ten tables of an engine, poses in the order above. */
typedef struct _tag_OFD_MODEL_SET {
  OFD_MODEL_TABLE tLut[OFD_POSE_COUNT];
  OFD_MODEL_TABLE tSparse[OFD_POSE_COUNT];
} OFD_MODEL_SET;

/* Largest accepted init arguments: the working size 20 x scale stays at most
 * 2000 pixels and the face arrays small. */
#define OFD_MAX_SCALE 100
#define OFD_MAX_FACES 1000

#ifdef __cplusplus
extern "C" {
#endif

/* OFD_InitialFaceEngine over the given tables instead of the shipped ones.
 * The tables must outlive the engine (the cascades read LUTs and parameters
 * in place).  Codes as OFD_InitialFaceEngine; 1 also for a null model set. */
MRESULT OFD_InitialFaceEngineWithModels(MHandle hMemMgr, OFD_ENGINE** phEngine,
                                        MInt32 orientPriority, MInt32 scale, MInt32 maxFaces,
                                        const OFD_MODEL_SET* models);

/* The shipped face tables, defined by the models library (link kv_models):
 * OFD_InitialFaceEngine builds its engines from them. */
const OFD_MODEL_SET* OFD_GetFaceModelSet(void);

#ifdef __cplusplus
}
#endif

#endif
