// The engine over the shipped face tables of the models library: the ten
// tables are found by name in its list, so that a table still missing
// there leaves the set incomplete (OFD_GetFaceModelSet gives null and the
// init fails with 1) instead of failing the link.
#include <string.h>

#include "models/ofd_models.h"
#include "ofd_interface.h"

namespace {

const char* const kLutNames[OFD_POSE_COUNT] = {
    "ovFaceModelTable_smallface", "ovFaceModelTableyaw60_smallface",
    "ovFaceModelTableyawn60_smallface", "ovFaceModelTableRoll30_smallface",
    "ovFaceModelTableRolln30_smallface"};
const char* const kSparseNames[OFD_POSE_COUNT] = {
    "ovSmallFaceSparseModelTable", "ovSmallFaceSparseModelTableyaw60",
    "ovSmallFaceSparseModelTableyawn60", "ovSmallFaceSparseModelTableRoll30",
    "ovSmallFaceSparseModelTableRolln30"};

bool find(const char* name, OFD_MODEL_TABLE* out) {
  for (MInt32 i = 0; i < ofdModelTableCount; ++i) {
    const OFDModelTable& t = ofdModelTables[i];
    if (t.name && strcmp(t.name, name) == 0 && t.data && t.size) {
      out->pTable = t.data;
      out->lSize = *t.size;
      return true;
    }
  }
  return false;
}

struct Shipped {
  OFD_MODEL_SET set;
  bool complete = true;
  Shipped() {
    memset(&set, 0, sizeof set);
    for (int p = 0; p < OFD_POSE_COUNT; ++p) {
      complete = find(kLutNames[p], &set.tLut[p]) && complete;
      complete = find(kSparseNames[p], &set.tSparse[p]) && complete;
    }
  }
};

}  // namespace

extern "C" {

const OFD_MODEL_SET* OFD_GetFaceModelSet(void) {
  static const Shipped shipped;  // built once, thread-safe
  return shipped.complete ? &shipped.set : nullptr;
}

MRESULT OFD_InitialFaceEngine(MHandle hMemMgr, OFD_ENGINE** phEngine, MInt32 orientPriority,
                              MInt32 scale, MInt32 maxFaces) {
  return OFD_InitialFaceEngineWithModels(hMemMgr, phEngine, orientPriority, scale, maxFaces,
                                         OFD_GetFaceModelSet());
}

}  // extern "C"
