/* Region filters and queries over a labelled state: compaction (shared by
 * the reset and both filters), size and shape filters, centroid and
 * similarity, region copy, grow-radius search, largest area and the contour
 * tracer with its direction tables.
 *
 * A record whose lIndex is negative is marked for removal; compaction drops
 * the marked records, numbers the others from 1 in their former order and
 * rewrites the label map. */
#include <stdint.h>

#include "okelvory_segment.h"
#include "blend/region_scratch.h"
#include "platform/mmem.h"

namespace {

using kv_region::ValidState;

/* Grow-radius directions: right, down-right, down, down-left, left, up-left,
 * up, up-right (y grows downwards). */
const MInt8 kGrowDir[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
/* Contour directions 0..7: down-left, down, down-right, right, up-right, up,
 * up-left, left. */
const MInt8 kEdgeDir[8][2] = {{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};

inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

/* Compaction with a table of lRegionNum entries from the scratch block (when
 * given) or the memory handle.  Returns false, with the state unchanged,
 * when the table cannot be had. */
bool Compact(OKELVORYTRegionLabel* st, OKELVORY_MEMBLOCK* blk, MHandle hMemMgr) {
  const MInt32 n = st->lRegionNum;
  kv_region::Scratch mem;
  if (!kv_region::Reserve(blk, hMemMgr, 4ull * (uint64_t)n, &mem)) return false;
  MInt32* table = (MInt32*)mem.p;
  MMemSet(table, 0, (MUInt32)n * 4u);
  OKELVORY_REGION* reg = st->pRegion;
  MInt32 k = 0;
  for (MInt32 i = 0; i < n; ++i) {
    if (reg[i].lIndex < 0) continue;
    if (k != i) reg[k] = reg[i];
    reg[k].lIndex = k;
    ++k;
    table[i] = k;
  }
  MUInt16* map = st->pLabelMap;
  const int64_t total = (int64_t)st->lWidth * st->lHeight;
  for (int64_t i = 0; i < total; ++i) {
    const MUInt16 e = map[i];
    /* Entries beyond the valid records (a map kept with provisional
     * labels) belong to no kept region. */
    if (e != 0) map[i] = (MUInt16)(e <= n ? table[e - 1] : 0);
  }
  kv_region::Release(blk, hMemMgr, &mem);
  st->lRegionNum = k;
  return true;
}

bool ValidIndex(const OKELVORYTRegionLabel* s, MInt32 index) {
  return ValidState(s) && index >= 0 && index < s->lRegionNum;
}

}  // namespace

extern "C" {

MRESULT OKELVORYResetRegionLabel(MHandle hMemMgr, OKELVORY_MEMBLOCK* scratch,
                                 OKELVORYTRegionLabel* state) {
  if (!ValidState(state)) return 2;
  if (state->lRegionNum <= 0) return 0;
  return Compact(state, scratch, hMemMgr) ? 0 : 4;
}

MInt32 OKELVORYSD_Filter_Size(MHandle hMemMgr, OKELVORY_MEMBLOCK* scratch,
                              OKELVORYTRegionLabel* state, MInt32 maxArea, MInt32 minArea,
                              MInt32 minSide, MInt32 maxSide, MInt32 compact) {
  if (!ValidState(state)) return -1;
  OKELVORY_REGION* reg = state->pRegion;
  for (MInt32 i = 0; i < state->lRegionNum; ++i) {
    const int64_t w = (int64_t)reg[i].lRight - reg[i].lLeft + 1;
    const int64_t h = (int64_t)reg[i].lBottom - reg[i].lTop + 1;
    if (reg[i].lArea < minArea || reg[i].lArea > maxArea || w > maxSide || h > maxSide ||
        Abs64(h) <= minSide || Abs64(w) <= minSide)
      reg[i].lIndex = -1;
  }
  if (compact >= 1 && state->lRegionNum >= 1 && !Compact(state, scratch, hMemMgr)) return -1;
  return state->lRegionNum;
}

MInt32 OKELVORYSD_Filter_Shape(MHandle hMemMgr, OKELVORYTRegionLabel* state, MInt32 reserved,
                               MInt32 compact) {
  (void)reserved;
  if (!ValidState(state)) return -1;
  OKELVORY_REGION* reg = state->pRegion;
  for (MInt32 i = 0; i < state->lRegionNum; ++i) {
    const int64_t measure =
        ((int64_t)reg[i].lRight - reg[i].lLeft) * ((int64_t)reg[i].lBottom - reg[i].lTop);
    if (30 * (int64_t)reg[i].lArea < measure) reg[i].lIndex = -1;
  }
  if (compact >= 1 && state->lRegionNum >= 1 && !Compact(state, nullptr, hMemMgr)) return -1;
  return state->lRegionNum;
}

void OKELVORYCalcRegionCentroid(OKELVORYTRegionLabel* state, MInt32 index) {
  if (!ValidIndex(state, index)) return;
  OKELVORY_REGION* r = &state->pRegion[index];
  const MInt32 label = r->lIndex + 1;
  const MInt32 W = state->lWidth, H = state->lHeight;
  /* The box without its last column and row; a box one column wide or one
   * row high has nothing there and is measured over its full box. */
  for (int pass = 0; pass < 2; ++pass) {
    const int64_t x0 = r->lLeft < 0 ? 0 : r->lLeft;
    const int64_t y0 = r->lTop < 0 ? 0 : r->lTop;
    int64_t x1 = (int64_t)r->lRight + pass, y1 = (int64_t)r->lBottom + pass; /* exclusive */
    if (x1 > W) x1 = W;
    if (y1 > H) y1 = H;
    int64_t sx = 0, sy = 0, n = 0;
    for (int64_t y = y0; y < y1; ++y) {
      const MUInt16* row = state->pLabelMap + y * W;
      for (int64_t x = x0; x < x1; ++x)
        if (row[x] == label) {
          sx += x;
          sy += y;
          ++n;
        }
    }
    if (n > 0) {
      r->lCenterX = (MInt32)(sx / n);
      r->lCenterY = (MInt32)(sy / n);
      r->bCenterValid = 1;
      return;
    }
  }
  r->lCenterX = r->lLeft;
  r->lCenterY = r->lTop;
  r->bCenterValid = 1;
}

MRESULT OKELVORYIsRegionSimilar(OKELVORYTRegionLabel* a, MInt32 indexA, OKELVORYTRegionLabel* b,
                                MInt32 indexB, MInt32* similar) {
  if (!similar) return 2;
  *similar = 0;
  if (!ValidIndex(a, indexA) || !ValidIndex(b, indexB)) return 2;
  OKELVORY_REGION* ra = &a->pRegion[indexA];
  OKELVORY_REGION* rb = &b->pRegion[indexB];
  if (ra->bCenterValid == 0) OKELVORYCalcRegionCentroid(a, indexA);
  if (rb->bCenterValid == 0) OKELVORYCalcRegionCentroid(b, indexB);
  if (Abs64((int64_t)ra->lArea - rb->lArea) < 40 &&
      Abs64((int64_t)ra->lCenterX - rb->lCenterX) < 20 &&
      Abs64((int64_t)ra->lCenterY - rb->lCenterY) < 20)
    *similar = 1;
  return 0;
}

MRESULT OKELVORYCopyRegion(OKELVORYTRegionLabel* dst, const OKELVORYTRegionLabel* src,
                           MInt32 srcIndex, MInt32 dx, MInt32 dy) {
  if (!ValidState(dst) || !ValidIndex(src, srcIndex)) return 2;
  const MInt32 n = dst->lRegionNum;
  if (n < 0 || n >= dst->lMaxRegion) return 2; /* no free record */
  if (dst->lWidth != src->lWidth || dst->lHeight != src->lHeight) return 2;
  const MInt32 W = dst->lWidth, H = dst->lHeight;
  const OKELVORY_REGION rec = src->pRegion[srcIndex];
  OKELVORY_REGION* out = &dst->pRegion[n];
  *out = rec;
  out->lIndex = n;

  /* Shifted box, right and bottom exclusive; the clipping keeps every read
   * and write inside both maps even for a box outside the map. */
  int64_t L = (int64_t)rec.lLeft + dx, R = (int64_t)rec.lRight + dx;
  int64_t T = (int64_t)rec.lTop + dy, B = (int64_t)rec.lBottom + dy;
  int64_t sl = rec.lLeft, st = rec.lTop;
  if (sl < 0) { L -= sl; sl = 0; }
  if (L < 0) { sl -= L; L = 0; }
  if (R > W) R = W;
  if (sl + (R - L) > W) R = L + (W - sl);
  if (st < 0) { T -= st; st = 0; }
  if (T < 0) { st -= T; T = 0; }
  if (B > H) B = H;
  if (st + (B - T) > H) B = T + (H - st);
  if (L >= R || T >= B) return 2;

  out->lLeft = (MInt32)L;
  out->lTop = (MInt32)T;
  out->lRight = (MInt32)R;
  out->lBottom = (MInt32)B;
  const MUInt16 from = (MUInt16)(rec.lIndex + 1), to = (MUInt16)(n + 1);
  for (int64_t j = 0; j < B - T; ++j) {
    const MUInt16* s = src->pLabelMap + (st + j) * W + sl;
    MUInt16* d = dst->pLabelMap + (T + j) * W + L;
    for (int64_t i = 0; i < R - L; ++i)
      if (s[i] == from) d[i] = to;
  }
  dst->lRegionNum = n + 1;
  return 0;
}

void OKELVORYGetMaxRegionGrowRadius(OKELVORYTRegionLabel* state, MInt32 index,
                                    const MInt32* points, MInt32 pointCount, MInt32 maxRadius,
                                    MInt32 threshold) {
  if (!ValidIndex(state, index)) return;
  if (pointCount > 0 && !points) return;
  OKELVORY_REGION* reg = state->pRegion;
  const MInt32 label = reg[index].lIndex + 1;
  const int64_t W = state->lWidth, H = state->lHeight;
  const int64_t resultFree = (int64_t)(maxRadius < 1 ? 0 : maxRadius) + 1;
  /* Past this radius every probe of every point lies outside the map, so
   * nothing can stop the search any more. */
  int64_t reach = 0;
  for (MInt32 p = 0; p < pointCount; ++p) {
    const int64_t m = Abs64(points[2 * p]) > Abs64(points[2 * p + 1]) ? Abs64(points[2 * p])
                                                                    : Abs64(points[2 * p + 1]);
    if (m > reach) reach = m;
  }
  reach += (W > H ? W : H);
  const int64_t rEnd = maxRadius < reach ? maxRadius : reach;
  for (int64_t r = 1; r <= rEnd; ++r) {
    for (MInt32 p = 0; p < pointCount; ++p) {
      for (int d = 0; d < 8; ++d) {
        const int64_t x = points[2 * p] + r * kGrowDir[d][0];
        const int64_t y = points[2 * p + 1] + r * kGrowDir[d][1];
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        const MInt32 e = (MInt16)state->pLabelMap[y * W + x];
        if (e > 0 && e != label && e <= state->lMaxRegion && reg[e - 1].lBlockLevel < threshold) {
          reg[index].lGrowRadius = (MInt32)(r + 1);
          return;
        }
      }
    }
  }
  reg[index].lGrowRadius = resultFree > 0x7FFFFFFF ? 0x7FFFFFFF : (MInt32)resultFree;
}

MInt32 OKELVORYGetMaxRegionArea(OKELVORYTRegionLabel state) {
  if (!state.pRegion) return 0;
  MInt32 n = state.lRegionNum;
  if (n > state.lMaxRegion) n = state.lMaxRegion;
  MInt32 best = 0;
  for (MInt32 i = 0; i < n; ++i)
    if (state.pRegion[i].lArea > best) best = state.pRegion[i].lArea;
  return best;
}

MInt32 OKELVORYTRegionLabel_GetEdgePointList(const OKELVORYTRegionLabel* state, MInt32* points,
                                             MInt32 maxPoints, MInt16 label) {
  if (!points || maxPoints < 1 || !ValidState(state)) return 0;
  if (label < 1 || label > state->lRegionNum) return 0;
  const OKELVORY_REGION* r = &state->pRegion[label - 1];
  const MInt32 W = state->lWidth, H = state->lHeight;
  const MUInt16* map = state->pLabelMap;
  const MUInt16 lab = (MUInt16)label;
  const int64_t x0 = r->lLeft < 0 ? 0 : r->lLeft, y0 = r->lTop < 0 ? 0 : r->lTop;
  const int64_t x1 = r->lRight >= W ? W - 1 : r->lRight, y1 = r->lBottom >= H ? H - 1 : r->lBottom;
  int64_t sx = -1, sy = -1;
  for (int64_t y = y0; y <= y1 && sx < 0; ++y)
    for (int64_t x = x0; x <= x1; ++x)
      if (map[y * W + x] == lab) {
        sx = x;
        sy = y;
        break;
      }
  if (sx < 0) return 0;
  points[0] = (MInt32)sx;
  points[1] = (MInt32)sy;
  MInt32 n = 1;
  int64_t cx = sx, cy = sy;
  int d = 0;
  while (n < maxPoints) {
    bool found = false;
    for (int tries = 0; tries < 8; ++tries) {
      const int64_t nx = cx + kEdgeDir[d][0], ny = cy + kEdgeDir[d][1];
      if (nx >= 0 && ny >= 0 && nx < W && ny < H && map[ny * W + nx] == lab) {
        if (nx == sx && ny == sy) return n; /* closed */
        points[2 * n] = (MInt32)nx;
        points[2 * n + 1] = (MInt32)ny;
        ++n;
        cx = nx;
        cy = ny;
        d = (d + 6) & 7;
        found = true;
        break;
      }
      d = (d + 1) & 7;
    }
    if (!found) return n; /* isolated pixel */
  }
  return n;
}

}  // extern "C"
