// The scoring engine's skin metrics are the merge engine's face-blur
// measurements: one implementation serves both names.
#include "obst_engine.h"

extern "C" {

MInt32 OMF_SkinAverage(const OSVL_OFFSCREEN* image, MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1, MInt32* avgY,
                       MInt32* avgC1, MInt32* avgC2) {
  return OKELVORY_SkinAverage(image, x0, y0, x1, y1, avgY, avgC1, avgC2);
}

MInt32 OMF_SkinBlurMerics(const OSVL_OFFSCREEN* image, MUInt8* mask, MInt32 l, MInt32 t, MInt32 r, MInt32 b,
                          MInt32 avgY, MInt32 avgC1, MInt32 avgC2) {
  return OKELVORY_SkinBlurMerics(image, mask, l, t, r, b, avgY, avgC1, avgC2);
}

}  // extern "C"
