// Helpers shared by the edge-offset files (not part of the public API).
#ifndef KV_ALIGN_EDGE_INTERNAL_H
#define KV_ALIGN_EDGE_INTERNAL_H

#include "okelvory_edgeoffset.h"

namespace kv_edge {

// Bytes per pixel of the luma plane for the formats the edge offset reads
// (0x501: luma in every second byte), 0 for any other format.
inline MInt32 luma_step(MUInt32 format) {
  switch (format) {
    case 0x601: case 0x603: case 0x604: case 0x801: case 0x802: return 1;
    case 0x501: return 2;
    default: return 0;
  }
}

// Grid size for a frame size: (size + 255) / 256 + 2.
inline MInt64 grid_dim(MInt64 size) { return (size + 255) / 256 + 2; }

// True when the context's current grid size fits the grids its work block
// was sized for.
inline bool grid_fits(const OKELVORYOMF_FOCUS* f) {
  const MInt64 cap = grid_dim(f->lFrameWidth) * grid_dim(f->lFrameHeight);
  return f->lGridCols > 0 && f->lGridRows > 0 && (MInt64)f->lGridCols * f->lGridRows <= cap;
}

// Checks shared by the measurement and the entry: luma planes, size, pitch
// and global offset usable with this context.  Returns 0 or 2.
MRESULT check_measure_args(const OKELVORYOMF_FOCUS* f, const MUInt8* ref, const MUInt8* cur,
                           MUInt32 format, MInt32 width, MInt32 height, MInt32 pitch);

}  // namespace kv_edge

#endif
