// The shipped face tables where they exist, the built reject-all tables of
// the test rig for the poses still without one.
#ifndef KV_TESTS_FACEDETECT_REAL_MODELS_H
#define KV_TESTS_FACEDETECT_REAL_MODELS_H

#include <cstring>

#include "engine_rig.h"
#ifdef KV_HAVE_FACE_MODELS
#include "models/ofd_models.h"
#endif

namespace fdrig {

// Replaces tables of m by the shipped ones of the same name; returns how
// many poses got their real pair (LUT and sparse).  A mirror is taken only
// with its source.
inline int useShippedTables(Models& m) {
#ifdef KV_HAVE_FACE_MODELS
  static const char* lut[5] = {"ovFaceModelTable_smallface", "ovFaceModelTableyaw60_smallface",
                               "ovFaceModelTableyawn60_smallface",
                               "ovFaceModelTableRoll30_smallface",
                               "ovFaceModelTableRolln30_smallface"};
  static const char* sp[5] = {"ovSmallFaceSparseModelTable", "ovSmallFaceSparseModelTableyaw60",
                              "ovSmallFaceSparseModelTableyawn60",
                              "ovSmallFaceSparseModelTableRoll30",
                              "ovSmallFaceSparseModelTableRolln30"};
  auto find = [](const char* n, OFD_MODEL_TABLE* t) {
    for (MInt32 i = 0; i < ofdModelTableCount; ++i)
      if (!strcmp(ofdModelTables[i].name, n)) {
        t->pTable = ofdModelTables[i].data;
        t->lSize = *ofdModelTables[i].size;
        return true;
      }
    return false;
  };
  int n = 0;
  bool have[5] = {};
  for (int p = 0; p < 5; ++p) {
    OFD_MODEL_TABLE a, b;
    if ((p == 2 || p == 4) && !have[p - 1]) continue;
    if (find(lut[p], &a) && find(sp[p], &b)) {
      m.set.tLut[p] = a;
      m.set.tSparse[p] = b;
      have[p] = true;
      ++n;
    }
  }
  return n;
#else
  (void)m;
  return 0;
#endif
}

}  // namespace fdrig

#endif
