// Erosion and dilation of 0/255 maps with the 4-neighbourhood, in place.
//
// Each step decides every pixel from the map as it was before the step,
// without scratch memory: pixels to change are first marked with a value
// that still tests as the old one (254 for an eroded 255, 1 for a dilated
// 0), and a row's marks are resolved once the row below has been decided,
// which is the last time the row is read.  Neighbours outside the
// width x height area do not count (as a border that never erodes and never
// dilates), and the bytes between width and pitch are never touched.
//
// Each row is decided in chunks into a small stack buffer, so that the
// decision loop reads rows that it does not write and can run on vectors.
#include <cstring>

#include "merror.h"
#include "okelvory_diffmap.h"
#include "platform/safe_size.h"

namespace {

constexpr MInt32 kChunk = 256;

// Erosion: keeps 255 when no neighbour is below 254.
struct ErodeOp {
  static inline MUInt8 decide(MUInt8 v, MUInt8 n0, MUInt8 n1, MUInt8 n2, MUInt8 n3) {
    MUInt8 lo = n0 < n1 ? n0 : n1;
    const MUInt8 lo2 = n2 < n3 ? n2 : n3;
    lo = lo < lo2 ? lo : lo2;
    return (MUInt8)((v == 255 && lo < 254) ? 254 : v);
  }
  // A neighbour that does not exist: never erodes.
  static constexpr MUInt8 kOutside = 255;
  static inline MUInt8 resolve(MUInt8 v) { return (MUInt8)(v == 254 ? 0 : v); }
};

// Dilation: sets 0 when a neighbour is 255.
struct DilateOp {
  static inline MUInt8 decide(MUInt8 v, MUInt8 n0, MUInt8 n1, MUInt8 n2, MUInt8 n3) {
    MUInt8 hi = n0 > n1 ? n0 : n1;
    const MUInt8 hi2 = n2 > n3 ? n2 : n3;
    hi = hi > hi2 ? hi : hi2;
    return (MUInt8)((v == 0 && hi == 255) ? 1 : v);
  }
  static constexpr MUInt8 kOutside = 0;
  static inline MUInt8 resolve(MUInt8 v) { return (MUInt8)(v != 0 ? 255 : 0); }
};

// Decides row (marks) and, column range by column range as soon as the row
// no longer needs it, resolves the row above (up) into final values.
template <class Op>
void decide_row(MUInt8* row, MUInt8* up, const MUInt8* dn, MInt32 W) {
  const MUInt8 out = Op::kOutside;
  if (W == 1) {
    row[0] = Op::decide(row[0], up ? up[0] : out, dn ? dn[0] : out, out, out);
    if (up) up[0] = Op::resolve(up[0]);
    return;
  }
  // A missing row above or below is replaced by the row itself for the
  // interior: a pixel is never its own decisive neighbour (255 does not
  // erode a 255 pixel, and a 0 pixel has no 255 to spread).
  const MUInt8* u = up ? up : row;
  const MUInt8* d = dn ? dn : row;
  const MUInt8 first = Op::decide(row[0], up ? up[0] : out, dn ? dn[0] : out, out, row[1]);
  const MInt32 l = W - 1;
  const MUInt8 last = Op::decide(row[l], up ? up[l] : out, dn ? dn[l] : out, row[l - 1], out);
  if (up) {
    up[0] = Op::resolve(up[0]);
    up[l] = Op::resolve(up[l]);
  }
  MUInt8 buf[kChunk];
  for (MInt32 c0 = 1; c0 < l; c0 += kChunk) {
    const MInt32 c1 = c0 + kChunk < l ? c0 + kChunk : l;
    const MInt32 n = c1 - c0;
    const MUInt8* r0 = row + c0;
    const MUInt8* u0 = u + c0;
    const MUInt8* d0 = d + c0;
    for (MInt32 i = 0; i < n; ++i) buf[i] = Op::decide(r0[i], u0[i], d0[i], r0[i - 1], r0[i + 1]);
    std::memcpy(row + c0, buf, (size_t)n);
    if (up) {
      MUInt8* p = up + c0;
      for (MInt32 i = 0; i < n; ++i) p[i] = Op::resolve(p[i]);
    }
  }
  row[0] = first;
  row[l] = last;
}

template <class Op>
void resolve_row(MUInt8* row, MInt32 W) {
  for (MInt32 c = 0; c < W; ++c) row[c] = Op::resolve(row[c]);
}

template <class Op>
MRESULT morph(MUInt8* map, MInt32 pitch, MInt32 W, MInt32 H) {
  KV_CHECK(map != nullptr && kv_valid_size(W, H) && pitch >= W, MERR_INVALID_PARAM);
  KV_CHECK((MInt64)pitch * (H - 1) + W <= 0x7FFFFFFF, MERR_INVALID_PARAM);
  for (MInt32 r = 0; r < H; ++r) {
    MUInt8* row = map + (ptrdiff_t)r * pitch;
    decide_row<Op>(row, r > 0 ? row - pitch : nullptr, r + 1 < H ? row + pitch : nullptr, W);
  }
  resolve_row<Op>(map + (ptrdiff_t)(H - 1) * pitch, W);
  return MOK;
}

}  // namespace

extern "C" {

MRESULT Erode_OAP(MUInt8* pMap, MInt32 lPitch, MInt32 lWidth, MInt32 lHeight) {
  return morph<ErodeOp>(pMap, lPitch, lWidth, lHeight);
}

MRESULT Dilate_OAP(MUInt8* pMap, MInt32 lPitch, MInt32 lWidth, MInt32 lHeight) {
  return morph<DilateOp>(pMap, lPitch, lWidth, lHeight);
}

}  // extern "C"
