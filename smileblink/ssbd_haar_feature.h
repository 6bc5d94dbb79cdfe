// Feature words of the smile and blink cascades: what each of the 13 kinds
// packs from its rectangle record, the unpacking the runners use, and the
// extent of the integral-table entries a feature reads (for the loader's
// window check).  Internal to smileblink/.
#ifndef KV_SMILEBLINK_SSBD_HAAR_FEATURE_H
#define KV_SMILEBLINK_SSBD_HAAR_FEATURE_H

#include "mtypes.h"

namespace ossbd {
namespace haar {

struct Fields {
  MInt32 x, x2, y, y2, w, h;
};

// Fields of a kind (1 to 13) from its record {x1, y1, w1, h1, x2, y2, w2, h2};
// the values may fall outside 0..31 for a bad record (the caller checks).
inline Fields FromRecord(int kind, const MUInt8* r) {
  const MInt32 x1 = r[0], y1 = r[1], w1 = r[2], h1 = r[3], x2 = r[4], y2 = r[5], w2 = r[6],
               h2 = r[7];
  switch (kind) {
    case 3: return {x2 - w2, 0, y2, 0, w2, h2};
    case 4: return {x2, 0, y2 - h2, 0, w2, h2};
    case 6:
    case 7: return {x1, x2, y1, y2, w1, h1};
    case 8:
    case 10:
    case 12: return {x1, x2, y1, y1, w2, h2};
    case 9:
    case 11:
    case 13: return {x1, x1, y1, y2, w2, h2};
    default: return {x1, 0, y1, 0, w2, h2};  // kinds 1, 2, 5
  }
}

inline bool InField(MInt32 v) { return v >= 0 && v < 32; }

inline bool FieldsValid(const Fields& f) {
  return InField(f.x) && InField(f.x2) && InField(f.y) && InField(f.y2) && InField(f.w) &&
         InField(f.h);
}

inline MUInt32 Pack(const Fields& f) {
  return static_cast<MUInt32>(f.x) | static_cast<MUInt32>(f.x2) << 5 |
         static_cast<MUInt32>(f.y) << 10 | static_cast<MUInt32>(f.y2) << 15 |
         static_cast<MUInt32>(f.w) << 20 | static_cast<MUInt32>(f.h) << 25;
}

inline Fields Unpack(MUInt32 word) {
  return {static_cast<MInt32>(word & 31u),         static_cast<MInt32>((word >> 5) & 31u),
          static_cast<MInt32>((word >> 10) & 31u), static_cast<MInt32>((word >> 15) & 31u),
          static_cast<MInt32>((word >> 20) & 31u), static_cast<MInt32>((word >> 25) & 31u)};
}

inline MInt32 Max2(MInt32 a, MInt32 b) { return a > b ? a : b; }

// Largest column and row index (relative to the window origin) that the
// runners read for this feature.
inline void Extent(int kind, const Fields& f, MInt32* maxX, MInt32* maxY) {
  switch (kind) {
    case 1: *maxX = f.x + 2 * f.w; *maxY = f.y + f.h; break;
    case 2: *maxX = f.x + f.w; *maxY = f.y + 2 * f.h; break;
    case 3: *maxX = f.x + 3 * f.w; *maxY = f.y + f.h; break;
    case 4: *maxX = f.x + f.w; *maxY = f.y + 3 * f.h; break;
    case 5: *maxX = f.x + 2 * f.w; *maxY = f.y + 2 * f.h; break;
    case 6: *maxX = Max2(f.x, f.x2) + f.w; *maxY = Max2(f.y, f.y2) + f.h; break;
    case 7: *maxX = Max2(f.x + f.w, f.x2 + f.h); *maxY = Max2(f.y + f.h, f.y2 + f.w); break;
    case 8: *maxX = Max2(f.x + 3 * f.w, f.x2 + f.w); *maxY = f.y + f.h; break;
    case 9: *maxX = f.x + f.w; *maxY = Max2(f.y + 3 * f.h, f.y2 + f.h); break;
    case 10: *maxX = Max2(f.x + 4 * f.w, f.x2 + f.w); *maxY = f.y + f.h; break;
    case 11: *maxX = f.x + f.w; *maxY = Max2(f.y + 4 * f.h, f.y2 + f.h); break;
    case 12: *maxX = Max2(f.x + 2 * f.w, f.x2 + f.w); *maxY = f.y + f.h; break;
    default: *maxX = f.x + f.w; *maxY = Max2(f.y + 2 * f.h, f.y2 + f.h); break;  // 13
  }
}

}  // namespace haar
}  // namespace ossbd

#endif
