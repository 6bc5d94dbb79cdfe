// The merge engine's handle: init over the caller's block, uninit, version.
//
// The context record and every later allocation come from a memory manager
// built over the caller's block, so uninit releases nothing: the caller
// frees the block.
#include "engine/engine_internal.h"
#include "merror.h"

namespace {
// Above this block size the engine keeps a result image of its own.
constexpr MInt32 kOwnResultMinBlock = 20480000;
constexpr MInt32 kDefaultMaxPerson = 30;
}  // namespace

extern "C" {

// Constant data: instances set up on several threads at once read it
// together, so nothing here may write it.
const OKELVORY_VERSION* OKELVORY_GetVersion(void) {
  static const OKELVORY_VERSION v = {1, 0, 12011, 145, "Orvanex_Kelvory_1.0.12011.145", "07/21/2014",
                                     "Copyright (c) Orvanex. All rights reserved."};
  return &v;
}

MRESULT OKELVORY_Init(OKELVORY_ENGINE** phEngine, const OKELVORY_INITPARAM* pParam) {
  if (!phEngine) return MERR_INVALID_PARAM;
  *phEngine = nullptr;
  if (!pParam || !pParam->pMem || pParam->lMemSize <= 0) return MERR_INVALID_PARAM;
  MHandle h = MMemMgrCreate(pParam->pMem, (MUInt32)pParam->lMemSize);
  if (!h) return MERR_NO_MEMORY;
  auto* e = static_cast<OKELVORY_ENGINE*>(MMemAlloc(h, sizeof(OKELVORY_ENGINE)));
  if (!e) return MERR_NO_MEMORY;
  MMemSet(e, 0, sizeof(OKELVORY_ENGINE));
  e->hMemMgr = h;
  e->lSize = (MInt32)sizeof(OKELVORY_ENGINE);
  e->bOwnResult = pParam->lMemSize >= kOwnResultMinBlock ? 1 : 0;
  e->fnProgress = pParam->fnProgress;
  e->pUserData = pParam->pUserData;
  e->nMaxPerson = kDefaultMaxPerson;
  *phEngine = e;
  return MOK;
}

MRESULT OKELVORY_UnInit(OKELVORY_ENGINE** phEngine) {
  if (phEngine) *phEngine = nullptr;
  return MOK;
}

MRESULT OKELVORY_FaceDetect(OKELVORY_ENGINE*, const OKELVORY_IMGARRAY*) { return MOK; }

}  // extern "C"
