// Argument checks shared by the difference-map files (not public).
#ifndef KV_ALIGN_DIFF_INTERNAL_H
#define KV_ALIGN_DIFF_INTERNAL_H

#include "mtypes.h"
#include "osvl_offscreen.h"
#include "platform/safe_size.h"

namespace kv_diff {

// Two frames that can be compared: same format, size and pitches of the
// planes in use (nplanes), planes present, each pitch at least minPitch[i].
inline bool same_frames(const OSVL_OFFSCREEN* a, const OSVL_OFFSCREEN* b, int nplanes,
                        const MInt64* minPitch) {
  if (a == nullptr || b == nullptr) return false;
  if (a->format != b->format || a->width != b->width || a->height != b->height) return false;
  if (!kv_valid_size(a->width, a->height)) return false;
  for (int i = 0; i < nplanes; ++i) {
    if (a->plane[i] == nullptr || b->plane[i] == nullptr) return false;
    if (a->pitch[i] != b->pitch[i] || a->pitch[i] < minPitch[i]) return false;
    if ((MInt64)a->pitch[i] * a->height > 0x7FFFFFFF) return false;
  }
  return true;
}

// rect lies inside [0, w] x [0, h] with right >= left and bottom >= top.
inline bool rect_inside(const MRECT* r, MInt32 w, MInt32 h) {
  return r != nullptr && r->left >= 0 && r->top >= 0 && r->left <= r->right &&
         r->top <= r->bottom && r->right <= w && r->bottom <= h;
}

// The W x H area with top-left at corner's top-left lies inside w x h.
inline bool corner_inside(const MRECT* corner, MInt64 W, MInt64 H, MInt32 w, MInt32 h) {
  return corner != nullptr && corner->left >= 0 && corner->top >= 0 &&
         (MInt64)corner->left + W <= w && (MInt64)corner->top + H <= h;
}

inline MInt32 iabs(MInt32 v) { return v < 0 ? -v : v; }

}  // namespace kv_diff

#endif
