// The pixel-format table of the image-record library: how many planes a
// format code has, how many rows each plane holds, how its pitch is rounded
// and how a rectangle of pixels maps onto each plane's bytes.
#ifndef KV_IMAGE_FORMAT_H
#define KV_IMAGE_FORMAT_H

#include "mtypes.h"

namespace kv {

// One plane of a format.  A rectangle starting at (left, top) of w x h
// pixels covers, in this plane, rows top/rowDiv .. + h/rowDiv and bytes
// (left/colDiv)*bytesPerCol .. + (w/colDiv)*bytesPerCol.
struct PlaneLayout {
  MInt32 bytesPerCol;  // bytes per plane column
  MInt32 colDiv;       // 1, or 2 for horizontally subsampled chroma
  MInt32 rowDiv;       // 1, or 2 for vertically subsampled chroma
};

struct FormatLayout {
  MInt32 planeCount;  // 1 to 3
  PlaneLayout plane[3];
};

// Fills layout for an accepted code and returns true; false for any other.
bool GetFormatLayout(MUInt32 format, FormatLayout* layout);

// Pitch of a plane of a w-pixel-wide image: the plane's row bytes rounded
// up to a multiple of 4 (packed 4-byte formats are already aligned).
// Returns -1 when it does not fit an i32.
MInt32 PlanePitch(const PlaneLayout& p, MInt32 width);

inline MInt32 PlaneRows(const PlaneLayout& p, MInt32 height) { return height / p.rowDiv; }

}  // namespace kv

#endif
