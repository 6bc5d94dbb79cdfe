// Internal steps of the merge engine shared between its files.
#ifndef KV_ENGINE_STEPS_H
#define KV_ENGINE_STEPS_H

#include "okelvory_engine.h"

namespace kv {

// Give back the working set (images, alignment records, planes, labels,
// tracker, edge-offset context) and the per-person tables.
void FreeWorkingSet(OKELVORY_ENGINE* e);
void FreePersonTables(OKELVORY_ENGINE* e);

}  // namespace kv

#endif
