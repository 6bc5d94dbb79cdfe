/* Face-detection engine: result codes, the caller's result record and the
 * engine handle.
 *
 * The engine finds faces of five poses in up to four quarter-turn rotations
 * of a still picture.  Result codes: 0 success, 1 a face model table could
 * not become a cascade (init only), 2 invalid parameter, 4 out of memory.
 * Orientation codes in lfaceOrient: 1 upright, 2 and 3 the two quarter
 * turns, 4 upside down, 5 to 12 rolled faces (30, 60, 120, 150, 210, 240,
 * 300, 330 degrees), 13 turned sideways, 0 other. */
#ifndef KV_OFD_ENGINE_H
#define KV_OFD_ENGINE_H

#include "merror.h"
#include "mtypes.h"
#include "mversion.h"
#include "osvl_offscreen.h"

#define OFD_OK 0
#define OFD_ERR_MODEL 1
#define OFD_ERR_INVALID_PARAM MERR_INVALID_PARAM
#define OFD_ERR_NO_MEMORY MERR_NO_MEMORY

/* Caller-owned result; each array has room for the maximum face count
 * given at init.  Rectangles are inclusive, in the caller's picture.
 * Scores and neighbour counts are filled for codes 1 to 4 only, else 0. */
typedef struct _tag_OFD_FACERES {
  MRECT* rcFace;
  MInt32 nFace;
  MInt32* lfaceOrient;
  MInt32* MinThresholdDiff;
  MInt32* neighbor_num;
} OFD_FACERES;

struct _tag_OFD_ENGINE_STATE;
struct _tag_OFD_FACEINFO;

/* The handle init hands out: state, internal face result, and the engine's
 * own result record inside the state. */
typedef struct _tag_OFD_ENGINE {
  struct _tag_OFD_ENGINE_STATE* pState;
  struct _tag_OFD_FACEINFO* pFaceInfo;
  OFD_FACERES* pFaceRes;
} OFD_ENGINE;

/* Partial-result callback of a detection; its return value is ignored. */
typedef MInt32 (*OFD_FNCALLBACK)(OFD_FACERES* pPartial, void* pUserData);

#ifdef __cplusplus
extern "C" {
#endif

MRESULT OFD_InitialFaceEngine(MHandle hMemMgr, OFD_ENGINE** phEngine, MInt32 orientPriority,
                              MInt32 scale, MInt32 maxFaces);
MRESULT OFD_StillImageFaceDetection(MHandle hMemMgr, OFD_ENGINE* hEngine, OSVL_OFFSCREEN* pImg,
                                    OFD_FACERES* pFaceRes, OFD_FNCALLBACK callback,
                                    void* pUserData);
MRESULT OFD_SetFaceOutPriority(OFD_ENGINE* hEngine, MUInt32 priority);
MRESULT OFD_UninitialFaceEngine(MHandle hMemMgr, OFD_ENGINE* hEngine);
const MVERSION* Orvanex_Face_Detection_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
