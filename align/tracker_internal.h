/* The feature tracker's own steps, apart from its public entries: frame
 * intake, grid registration, measurement and the trimmed mean. */
#ifndef KV_ALIGN_TRACKER_INTERNAL_H
#define KV_ALIGN_TRACKER_INTERNAL_H

#include "okelvory_tracker.h"

extern "C" {

cmImage* OKELVORYOMCM_CreateHeaderImage(MHandle hMemMgr, MInt32 width, MInt32 height,
                                        MUInt32 depth, MInt32 channels);
void OKELVORYOMCM_ReleaseHeaderImage(MHandle hMemMgr, cmImage* header);
/* Copies rect {x, y, w, h} of src to the top-left of dst. */
void OKELVORYOMCM_CopyRoi(cmImage* dst, const cmImage* src, const MInt32 rect[4]);
MInt32 OKELVORYOMCM_Rgb24ToGray(const MUInt8* data, MInt32 width, MInt32 height, cmImage* dst,
                                MInt32 order);
MInt32 OKELVORYOMCM_CopyGrayPlane(const MUInt8* plane, MInt32 width, MInt32 height,
                                  cmImage* dst);
/* Appends the grid corners of reference to points[*count ..]. */
MInt32 OKELVORYOMCM_DetectGridFeatures(MHandle hMemMgr, const cmImage* reference, float points[],
                                       MInt32* count);
/* Selection and mean of a measurement: points tracked either way that come
 * back within 1 pixel (strictly) and moved less than 30 pixels give
 * displacements ref - tracked; their mean, trimmed when more than n / 3 are
 * kept.  status holds n forward then n backward bytes.  Returns the count
 * left in displacements. */
MInt32 OKELVORYOMCM_MeanDisplacement(const float* ref, const float* tracked, const float* back,
                                     const MUInt8* status, MInt32 n, float* displacements,
                                     float mean[2]);
MInt32 OKELVORYOMCM_TrackOffset(MHandle hMemMgr, OKELVORYOMCM_TRACKER* tracker, float* dx,
                                float* dy);
/* pairs: *n displacements, compacted in place; mean: plain mean in,
 * trimmed mean out. */
void OKELVORYOMCM_RobustMeanOffset(float pairs[], MInt32* n, float mean[2]);

}  // extern "C"

#endif
