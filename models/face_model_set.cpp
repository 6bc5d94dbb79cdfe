// The shipped face tables as the engine's model set (poses frontal, yaw 60,
// yaw -60, roll 30, roll -30; LUT then sparse).
#include "models/ofd_models.h"
#include "ofd_interface.h"

namespace {

const OFD_MODEL_SET kShipped = {
    {{ovFaceModelTable_smallface, 0},
     {ovFaceModelTableyaw60_smallface, 0},
     {ovFaceModelTableyawn60_smallface, 0},
     {ovFaceModelTableRoll30_smallface, 0},
     {ovFaceModelTableRolln30_smallface, 0}},
    {{ovSmallFaceSparseModelTable, 0},
     {ovSmallFaceSparseModelTableyaw60, 0},
     {ovSmallFaceSparseModelTableyawn60, 0},
     {ovSmallFaceSparseModelTableRoll30, 0},
     {ovSmallFaceSparseModelTableRolln30, 0}},
};

}  // namespace

extern "C" const OFD_MODEL_SET* OFD_GetFaceModelSet(void) {
  // The sizes are constants of other translation units: filled on first use.
  static const OFD_MODEL_SET set = [] {
    OFD_MODEL_SET s = kShipped;
    const MInt32* lut[OFD_POSE_COUNT] = {&ovFaceModelTable_smallfaceSize, &ovFaceModelTableyaw60_smallfaceSize,
                                         &ovFaceModelTableyawn60_smallfaceSize,
                                         &ovFaceModelTableRoll30_smallfaceSize,
                                         &ovFaceModelTableRolln30_smallfaceSize};
    const MInt32* sparse[OFD_POSE_COUNT] = {
        &ovSmallFaceSparseModelTableSize, &ovSmallFaceSparseModelTableyaw60Size,
        &ovSmallFaceSparseModelTableyawn60Size, &ovSmallFaceSparseModelTableRoll30Size,
        &ovSmallFaceSparseModelTableRolln30Size};
    for (int i = 0; i < OFD_POSE_COUNT; ++i) {
      s.tLut[i].lSize = *lut[i];
      s.tSparse[i].lSize = *sparse[i];
    }
    return s;
  }();
  return &set;
}
