/* Region-label state and region record.
 *
 * A label state splits an 8-bit mask into connected regions: every pixel of
 * the chosen value gets a 1-based region number in a 16-bit label map and
 * every region a record with its area and inclusive bounding box.  The
 * labelling and filter operations are declared by the segmentation
 * subsystem in okelvory_segment.h. */
#ifndef KV_OKELVORY_REGION_H
#define KV_OKELVORY_REGION_H

#include "mtypes.h"

typedef struct _tag_OKELVORY_REGION {
  MInt32 lArea;
  MInt32 lIndex;       /* position in the array; -1 marks a removed region */
  MInt32 lLeft;
  MInt32 lTop;
  MInt32 lRight;       /* inclusive */
  MInt32 lBottom;      /* inclusive */
  MInt32 lCenterX;
  MInt32 lCenterY;
  MInt32 bCenterValid;
  MInt32 lBlockLevel;
  MInt32 lGrowRadius;
} OKELVORY_REGION;

typedef struct _tag_OKELVORYTRegionLabel {
  OKELVORY_REGION* pRegion;  /* lMaxRegion records; region n is record n-1 */
  MUInt16* pLabelMap;        /* lWidth x lHeight, 0 = no region */
  MInt32 lLeft;
  MInt32 lTop;
  MInt32 lWidth;
  MInt32 lHeight;
  MInt32 lPitch;
  MInt32 lBufHeight;
  MInt32 lRegionNum;         /* -1 after a labelling whose scratch did not fit */
  MInt32 lMaxRegion;
} OKELVORYTRegionLabel;

#endif
