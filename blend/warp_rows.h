// Vector kernel of the luma warp line (warp.cpp), with its scalar
// reference (_c) and the SSE2 (x86-64) or NEON (ARMv7-A) form beside it;
// warpGroup4Kernel() gives the best this CPU runs (platform/simd_cpu.h).
//   group4: four outputs that share one position and its 1/16-pixel weights
//   fx, fy (0..15): out[k] = (16 t + fy (b - t)) >> 8 with
//   t = 16 p[k] + fx (p[k + 1] - p[k]) and b the same on q, for k = 0..3.
//   The vector forms read p[0..7] and q[0..7]: the caller keeps groups
//   whose eight bytes pass the row's end on the scalar form.
//   groups: up to n groups of four outputs at columns x, x + 4, ... of row y;
//   group g samples at the 1/16-pixel position X16 = 16 (x + 4g) -
//   ((ax + g sx4) >> s), Y16 = 16 y - ((ay + g sy4) >> s) (wrapping 32-bit
//   sums), clamped to X = clamp(X16 >> 4, 0, w - 1), Y = clamp(Y16 >> 4, 0,
//   h - 1) with fx = X16 & 15, fy = Y16 & 15, as group4 does at p = row Y,
//   column X.  It stops before the first group whose taps are not all inside
//   (X + 8 > w or Y + 1 >= h) and returns how many groups it wrote.
// Internal to blend/.
#ifndef KV_BLEND_WARP_ROWS_H
#define KV_BLEND_WARP_ROWS_H

#include <stddef.h>

#include "mtypes.h"
#include "platform/simd_cpu.h"

namespace kv_blend {

typedef void (*WarpGroup4)(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out);

void warpGroup4_c(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out);
#if defined(KV_SIMD_X86)
void warpGroup4_sse2(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out);
#endif
#if defined(KV_SIMD_NEON)
void warpGroup4_neon(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out);
#endif
WarpGroup4 warpGroup4Kernel();

typedef MInt32 (*WarpGroups)(const MUInt8* plane, MInt32 pitch, MInt32 w, MInt32 h, MInt32 x,
                             MInt32 y, MInt32 ax, MInt32 ay, MInt32 sx4, MInt32 sy4, MInt32 s,
                             MInt32 n, MUInt8* out);
MInt32 warpGroups_c(const MUInt8* plane, MInt32 pitch, MInt32 w, MInt32 h, MInt32 x, MInt32 y,
                    MInt32 ax, MInt32 ay, MInt32 sx4, MInt32 sy4, MInt32 s, MInt32 n, MUInt8* out);
#if defined(KV_SIMD_X86)
MInt32 warpGroups_sse2(const MUInt8* plane, MInt32 pitch, MInt32 w, MInt32 h, MInt32 x, MInt32 y,
                       MInt32 ax, MInt32 ay, MInt32 sx4, MInt32 sy4, MInt32 s, MInt32 n,
                       MUInt8* out);
#endif
#if defined(KV_SIMD_NEON)
MInt32 warpGroups_neon(const MUInt8* plane, MInt32 pitch, MInt32 w, MInt32 h, MInt32 x, MInt32 y,
                       MInt32 ax, MInt32 ay, MInt32 sx4, MInt32 sy4, MInt32 s, MInt32 n,
                       MUInt8* out);
#endif
WarpGroups warpGroupsKernel();

// One group's clamped taps (see groups above): false when they are not all
// inside the plane.
struct GroupTaps {
  MInt32 X, Y, fx, fy;
};
inline bool GroupAt(MInt32 w, MInt32 h, MInt32 x, MInt32 y, MInt32 ax, MInt32 ay, MInt32 s,
                    GroupTaps* t) {
  const MInt32 X16 = (MInt32)((MUInt32)x * 16u - (MUInt32)(ax >> s));
  const MInt32 Y16 = (MInt32)((MUInt32)y * 16u - (MUInt32)(ay >> s));
  MInt32 X = X16 >> 4, Y = Y16 >> 4;
  X = X < 0 ? 0 : (X > w - 1 ? w - 1 : X);
  Y = Y < 0 ? 0 : (Y > h - 1 ? h - 1 : Y);
  t->X = X;
  t->Y = Y;
  t->fx = X16 & 15;
  t->fy = Y16 & 15;
  return X + 8 <= w && Y + 1 < h;
}
inline MInt32 WrapAdd(MInt32 a, MInt32 b) { return (MInt32)((MUInt32)a + (MUInt32)b); }

// The run of groups above for a vector form that takes two groups a step:
// two(pa, pb, pitch, a, b, out) writes the eight outputs of groups a, b
// (taps at pa, pb), one is the form's single group.
template <class Two>
MInt32 RunGroupPairs(const MUInt8* plane, MInt32 pitch, MInt32 w, MInt32 h, MInt32 x, MInt32 y,
                     MInt32 ax, MInt32 ay, MInt32 sx4, MInt32 sy4, MInt32 s, MInt32 n,
                     MUInt8* out, WarpGroup4 one, Two two) {
  MInt32 g = 0;
  for (; g < n; g += 2) {
    GroupTaps a, b;
    if (!GroupAt(w, h, x + 4 * g, y, ax, ay, s, &a)) return g;
    const MUInt8* pa = plane + (ptrdiff_t)a.Y * pitch + a.X;
    const MInt32 ax1 = WrapAdd(ax, sx4), ay1 = WrapAdd(ay, sy4);
    if (g + 1 == n || !GroupAt(w, h, x + 4 * g + 4, y, ax1, ay1, s, &b)) {
      one(pa, pa + pitch, a.fx, a.fy, out + 4 * g);
      return g + 1;
    }
    two(pa, plane + (ptrdiff_t)b.Y * pitch + b.X, pitch, a, b, out + 4 * g);
    ax = WrapAdd(ax1, sx4);
    ay = WrapAdd(ay1, sy4);
  }
  return n;
}

}  // namespace kv_blend

#endif
