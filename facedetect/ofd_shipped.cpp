// The engine over the shipped face tables (OFD_GetFaceModelSet of the
// models library, which must be linked with this one).
#include "ofd_interface.h"

extern "C" MRESULT OFD_InitialFaceEngine(MHandle hMemMgr, OFD_ENGINE** phEngine,
                                         MInt32 orientPriority, MInt32 scale, MInt32 maxFaces) {
  return OFD_InitialFaceEngineWithModels(hMemMgr, phEngine, orientPriority, scale, maxFaces,
                                         OFD_GetFaceModelSet());
}
