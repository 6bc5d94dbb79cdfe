/* Inline node arithmetic of the grid max-flow, shared by the solver and the
 * seam builder.  None of these checks its arguments: callers pass ids of
 * real nodes of a graph whose pool exists.
 *
 * Ids: the enlarged grid is cut into 8 x 8 blocks of 64 consecutive ids,
 * blocks numbered row by row, B per block row; inside a block the nodes are
 * numbered row by row.  Directions: 0 right, 1 down, 2 up, 3 left; the
 * opposite of d is 3 - d. */
#ifndef KV_BLEND_GRID_MAXFLOW_INL_H
#define KV_BLEND_GRID_MAXFLOW_INL_H

#include "okelvory_segment.h"

namespace kv_maxflow {

constexpr MUInt16 kSaturation = 4096;

inline MUInt32 NodeId(MInt32 B, MUInt32 x, MUInt32 y) {
  const MUInt32 X = x + 1, Y = y + 1;
  return ((X >> 3) + (MUInt32)B * (Y >> 3)) * 64u + (X & 7u) + 8u * (Y & 7u);
}

template <int d>
inline MUInt32 Nb(MUInt32 p, MUInt32 S) {
  if (d == 0) return (p & 7u) != 7u ? p + 1u : p + 57u;
  if (d == 1) return (p & 56u) != 56u ? p + 8u : p + S;
  if (d == 2) return (p & 56u) != 0u ? p - 8u : p - S;
  return (p & 7u) != 0u ? p - 1u : p - 57u;
}

inline MUInt32 Nb(MUInt32 p, int d, MUInt32 S) {
  switch (d) {
    case 0: return Nb<0>(p, S);
    case 1: return Nb<1>(p, S);
    case 2: return Nb<2>(p, S);
    default: return Nb<3>(p, S);
  }
}

/* Flow pushed back onto a residual: min(old + amount, 4096), so a residual
 * above 4096 falls to 4096. */
inline MUInt16 PushBack(MUInt16 old, MUInt16 amount) {
  const MUInt32 v = (MUInt32)old + amount;
  return v > kSaturation ? kSaturation : (MUInt16)v;
}

/* Both directions of the edge from p in direction d. */
inline void SetEdge(GridGraph_2D_4C* g, MUInt32 p, int d, MUInt16 cap, MUInt16 rev) {
  g->rc[d][p] = cap;
  g->rc[3 - d][Nb(p, d, (MUInt32)g->S)] = rev;
}

}  // namespace kv_maxflow

#endif
