/* Region labelling: the run labellers (4- and 8-connected, one template),
 * their final numbering and re-indexing, and the in-place pixel labeller.
 *
 * Terms: W x H is the labelled area, C the record capacity (lMaxRegion).
 * A run is a maximal stretch of one mask row equal to the value.  Runs get
 * provisional labels counting down from C - 1; merged labels point at a
 * larger (older) label, so parents are always visited before their
 * children when the labels are walked from C - 1 down. */
#include <string.h>

#include "okelvory_segment.h"
#include "blend/region_scratch.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace {

using kv_region::ValidState;

// Both coordinates stay below 32767, so each fits a signed 16-bit half. PackRange(3, 10) gives
// 0x000A0003, from which RangeLo reads 3 and RangeHi reads 10.
inline MInt32 PackRange(MInt32 lo, MInt32 hi) {
  return (MInt32)(((MUInt32)lo & 0xFFFFu) | ((MUInt32)hi << 16));
}
inline MInt32 RangeLo(MInt32 r) { return (MInt16)((MUInt32)r & 0xFFFFu); }
inline MInt32 RangeHi(MInt32 r) { return (MInt16)((MUInt32)r >> 16); }

/* One body for both connectivities; kEight widens the window in the row
 * above by one column on each side. */
template <bool kEight>
MInt32 RunLabel(OKELVORYTRegionLabel* st, OKELVORY_MEMBLOCK* blk, const MUInt8* mask, MUInt8 value,
                MInt32 reindex, MHandle hMemMgr) {
  // The 32767 limits checked here keep labels within 16 bits and W * H * 2 below 2^31, so the map
  // size below cannot overflow.
  if (!ValidState(st) || !mask) return -1;
  const MInt32 W = st->lWidth, H = st->lHeight, C = st->lMaxRegion;

  kv_region::Scratch listMem, recMem;
  // One entry is stored per labelled stretch in the row above. Stretches are separated by at least
  // one zero, so there are at most (W + 1) / 2 of them and W words are enough.
  if (!kv_region::Reserve(blk, hMemMgr, 4ull * (uint64_t)W, &listMem)) return -1;
  if (!kv_region::Reserve(blk, hMemMgr, sizeof(OKELVORY_RUNLABEL) * (uint64_t)C, &recMem)) {
    kv_region::Release(blk, hMemMgr, &listMem);
    return -1;
  }
  MUInt32* list = (MUInt32*)listMem.p;
  OKELVORY_RUNLABEL* rl = (OKELVORY_RUNLABEL*)recMem.p;

  MUInt16* map = st->pLabelMap;
  MMemSet(map, 0, (MUInt32)W * (MUInt32)H * 2u);
  const uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const uint64_t pattern = kOnes * value;
  // Record 0 stands for background. Its zero parent makes the re-indexing step map label 0 to 0.
  rl[0].lParent = 0;
  // Labels run from C - 1 down to 1, so a labelling can hand out at most C - 1 of them. A label
  // that is merged away is not given back.
  MInt32 next = C - 1;

  for (MInt32 y = 0; y < H; ++y) {
    const MUInt8* row = mask + ((int64_t)st->lTop + y) * st->lPitch + st->lLeft;
    MUInt16* mrow = map + (int64_t)y * W;
    const MUInt16* prow = mrow - W;
    MInt32 x = W - 1;
    while (x >= 0) {
      /* Background and runs are skipped eight pixels at a time. */
      while (x >= 7) {
        uint64_t w8;
        memcpy(&w8, row + x - 7, 8);
        // Bytes equal to value become zero. The next line detects a zero byte: 0x00 - 0x01 sets
        // the high bit and ~0x00 keeps it, whereas 0x05 gives 0x04 & 0xFA & 0x80 = 0.
        const uint64_t t = w8 ^ pattern;
        if (((t - kOnes) & ~t & kHighs) != 0) break; /* a pixel equals value */
        x -= 8;
      }
      if (x < 0) break;
      if (row[x] != value) {
        --x;
        continue;
      }
      const MInt32 xe = x;
      // row[x] is known to match on entry and after each jump, because the eight pixels compared
      // are x - 8 to x - 1. Needing x >= 8 keeps the read inside the row.
      while (x >= 8) {
        uint64_t w8;
        memcpy(&w8, row + x - 8, 8);
        if (w8 != pattern) break;
        x -= 8;
      }
      while (x >= 0 && row[x] == value) --x;
      const MInt32 xs = x + 1;

      MInt32 k = 0;
      if (y > 0) {
        MInt32 ws = xs, we = xe;
        if (kEight) {
          // Diagonal contact reaches one column past either end of the run. The tests keep the
          // window inside the row, since prow has no border columns.
          if (ws > 0) --ws;
          if (we < W - 1) ++we;
        }
        MUInt16 prev = 0;
        for (MInt32 i = ws; i <= we; ++i) {
          const MUInt16 e = prow[i];
          // Only the start of a stretch is recorded, so the same label can appear twice: 5 5 0 5
          // gives the list 5, 5 and k = 2.
          if (e != 0 && prev == 0) list[k++] = e;
          prev = e;
        }
      }

      MInt32 L;
      if (k == 0) {
        if (next == 0) continue; /* pool spent: the run stays background */
        L = next--;
        rl[L].lParent = 0;
        rl[L].lArea = xe - xs + 1;
        rl[L].lXRange = PackRange(xs, xe);
        rl[L].lYRange = PackRange(y, y);
        for (MInt32 i = xs; i <= xe; ++i) mrow[i] = (MUInt16)L;
        continue;
      }
      // With a single contact the label is taken without looking for its root. If it was merged
      // earlier, the run is counted in that child record, and the final numbering adds it to the
      // root.
      if (k == 1) {
        L = (MInt32)list[0];
      } else {
        // The largest root among the contacts wins, which keeps every parent larger than its
        // children. If labels 9 and 7 meet, L is 9 and rl[7].lParent becomes 9.
        L = 0;
        for (MInt32 j = 0; j < k; ++j) {
          MInt32 r = (MInt32)list[j];
          while (rl[r].lParent != 0) r = rl[r].lParent;
          if (r > L) L = r;
        }
        for (MInt32 j = k - 1; j >= 0; --j) {
          MInt32 cur = (MInt32)list[j];
          // Each chain is walked upwards and every label on it is pointed straight at L. Stopping
          // at L matters: a record that became its own parent would make the root search above
          // loop forever.
          while (cur != 0 && cur < L) {
            const MInt32 up = rl[cur].lParent;
            rl[cur].lParent = L;
            cur = up;
          }
        }
      }
      OKELVORY_RUNLABEL* r = &rl[L];
      r->lArea += xe - xs + 1;
      MInt32 lo = RangeLo(r->lXRange), hi = RangeHi(r->lXRange);
      if (xs < lo) lo = xs;
      if (xe > hi) hi = xe;
      r->lXRange = PackRange(lo, hi);
      // Rows are visited in increasing order, so only the lower edge of the box can move.
      r->lYRange = PackRange(RangeLo(r->lYRange), y);
      for (MInt32 i = xs; i <= xe; ++i) mrow[i] = (MUInt16)L;
    }
  }

  // The used records are C - 1 down to next + 1. After this call lParent no longer holds a link
  // but the 1-based region number, which the re-indexing relies on.
  const MInt32 n = OKELVORYAdjustIndexList(st->pRegion, rl, rl + (C - 1), C - 1 - next);
  if (reindex != 0) OKELVORYReIndex(map, rl, W * H);

  // The records were reserved last, so they go back first, as the arena requires.
  kv_region::Release(blk, hMemMgr, &recMem);
  kv_region::Release(blk, hMemMgr, &listMem);
  return n;
}

/* Follows the ~k links of the in-place labeller to the root record. */
inline MInt32 RootOf(const OKELVORY_REGION* reg, MInt32 i) {
  while (reg[i].lIndex < 0) i = ~reg[i].lIndex;
  // A root's lIndex equals its own position, so this value can index reg directly.
  return reg[i].lIndex;
}

}  // namespace

extern "C" {

// Returns 2 for bad arguments and 4 when an allocation fails. The pointers are nulled before the
// checks, so Clear can follow a failed call. Nothing old is freed here: a state that still holds
// arrays must be cleared first.
MRESULT OKELVORYTRegionLabel_Init(MHandle hMemMgr, OKELVORYTRegionLabel* state, MInt32 left,
                                  MInt32 top, MInt32 width, MInt32 height, MInt32 pitch,
                                  MInt32 bufHeight, MInt32 maxRegion) {
  if (!state) return 2;
  state->pRegion = nullptr;
  state->pLabelMap = nullptr;
  state->lRegionNum = 0;
  state->lMaxRegion = 0;
  if (width < 1 || width > KV_REGION_MAX || height < 1 || height > KV_REGION_MAX) return 2;
  if (maxRegion < 1 || maxRegion > KV_REGION_MAX || left < 0 || top < 0) return 2;
  if ((int64_t)pitch < (int64_t)left + width) return 2;
  MUInt32 recBytes = 0, mapBytes = 0;
  if (!kv_mul_u32(maxRegion, (int64_t)sizeof(OKELVORY_REGION), &recBytes) ||
      !kv_mul3_u32(width, height, 2, &mapBytes))
    return 2;
  OKELVORY_REGION* reg = (OKELVORY_REGION*)MMemAlloc(hMemMgr, recBytes);
  if (!reg) return 4;
  MUInt16* map = (MUInt16*)MMemAlloc(hMemMgr, mapBytes);
  if (!map) {
    MMemFree(hMemMgr, reg);
    return 4;
  }
  // Only the records are zeroed. The run labellers clear the map themselves, while the in-place
  // labeller reads it as input, so the caller has to fill it before that call.
  MMemSet(reg, 0, recBytes);
  state->pRegion = reg;
  state->pLabelMap = map;
  state->lLeft = left;
  state->lTop = top;
  state->lWidth = width;
  state->lHeight = height;
  state->lPitch = pitch;
  state->lBufHeight = bufHeight;
  state->lMaxRegion = maxRegion;
  return 0;
}

// Nulling the pointers makes a second call do nothing and makes ValidState reject the state until
// it is initialised again.
void OKELVORYTRegionLabel_Clear(MHandle hMemMgr, OKELVORYTRegionLabel* state) {
  if (!state) return;
  if (state->pLabelMap) MMemFree(hMemMgr, state->pLabelMap);
  if (state->pRegion) MMemFree(hMemMgr, state->pRegion);
  state->pLabelMap = nullptr;
  state->pRegion = nullptr;
}

// Called directly, this entry and its 8-connected twin return the count but leave lRegionNum
// alone; RegionLabel stores it.
MInt32 OKELVORYTRegionLabel_RegionLabel4(OKELVORYTRegionLabel* state, OKELVORY_MEMBLOCK* scratch,
                                         const MUInt8* mask, MUInt8 value, MInt32 reindex,
                                         MHandle hMemMgr) {
  return RunLabel<false>(state, scratch, mask, value, reindex, hMemMgr);
}

MInt32 OKELVORYTRegionLabel_RegionLabel8(OKELVORYTRegionLabel* state, OKELVORY_MEMBLOCK* scratch,
                                         const MUInt8* mask, MUInt8 value, MInt32 reindex,
                                         MHandle hMemMgr) {
  return RunLabel<true>(state, scratch, mask, value, reindex, hMemMgr);
}

MInt32 OKELVORYTRegionLabel_RegionLabel(MHandle hMemMgr, OKELVORY_MEMBLOCK* scratch,
                                        OKELVORYTRegionLabel* state, const MUInt8* mask,
                                        MInt32 connectivity, MUInt8 value, MInt32 reindex) {
  if (!state) return -1;
  // Anything other than 4 selects 8-connectivity here, whereas the in-place labeller treats
  // anything other than 8 as 4.
  const MInt32 n = connectivity == 4
                       ? OKELVORYTRegionLabel_RegionLabel4(state, scratch, mask, value, reindex, hMemMgr)
                       : OKELVORYTRegionLabel_RegionLabel8(state, scratch, mask, value, reindex, hMemMgr);
  // A failure stores -1, which ValidState accepts, so the state can be labelled again.
  state->lRegionNum = n;
  return n;
}

// Walks from the last record down, so a parent is renumbered before its children read it. With
// roots 9 and 8 and label 7 under 9, 9 becomes region 1, 8 becomes region 2, and 7 takes number 1
// and adds its area and box to regions[0].
MInt32 OKELVORYAdjustIndexList(OKELVORY_REGION* regions, OKELVORY_RUNLABEL* runLabels,
                               OKELVORY_RUNLABEL* last, MInt32 count) {
  if (!regions || !runLabels || !last || last < runLabels || count < 0) return -1;
  const int64_t lastIndex = last - runLabels;
  if (count > lastIndex) return -1;
  MInt32 n = 0;
  for (MInt32 i = 0; i < count; ++i) {
    const int64_t lab = lastIndex - i;
    OKELVORY_RUNLABEL* r = &runLabels[lab];
    const MInt32 P = r->lParent;
    const MInt32 xl = RangeLo(r->lXRange), xh = RangeHi(r->lXRange);
    const MInt32 yl = RangeLo(r->lYRange), yh = RangeHi(r->lYRange);
    if (P <= lab || P > lastIndex) {
      /* A root (a parent outside the visited labels counts as one). */
      OKELVORY_REGION* g = &regions[n];
      g->lArea = r->lArea;
      // lIndex is 0-based, but the number left in lParent is 1-based because 0 means background in
      // the map.
      g->lIndex = n;
      g->lLeft = xl;
      g->lTop = yl;
      g->lRight = xh;
      g->lBottom = yh;
      ++n;
      r->lParent = n;
      continue;
    }
    const MInt32 f = runLabels[P].lParent; /* the parent's final number */
    r->lParent = f;
    if (f < 1 || f > n) continue;
    OKELVORY_REGION* g = &regions[f - 1];
    g->lArea += r->lArea;
    if (xl < g->lLeft) g->lLeft = xl;
    if (xh > g->lRight) g->lRight = xh;
    if (yl < g->lTop) g->lTop = yl;
    if (yh > g->lBottom) g->lBottom = yh;
  }
  return n;
}

// Each map entry is used as an index, so all of them must lie within runLabels, and the records
// must already carry final numbers.
MInt32 OKELVORYReIndex(MUInt16* labelMap, const OKELVORY_RUNLABEL* runLabels, MInt32 count) {
  if (!labelMap || !runLabels) return 0;
  for (MInt32 i = 0; i < count; ++i) labelMap[i] = (MUInt16)runLabels[labelMap[i]].lParent;
  return 1;
}

// Relabels the map in raster order, taking any non-zero entry as foreground whatever its old
// value. Neighbours to the left and above already hold new labels (record index + 1), while the
// current pixel still holds its old value. Records are merged on contact, then compacted, and a
// last pass renumbers the map.
MInt32 OKELVORYTRegionLabel_RegionLabel_Self(MHandle hMemMgr, OKELVORYTRegionLabel* state,
                                             MInt32 connectivity) {
  if (!ValidState(state)) return -1;
  const MInt32 W = state->lWidth, H = state->lHeight, C = state->lMaxRegion;
  const bool eight = connectivity == 8;
  /* Both tables are taken before anything is changed, sized for the
   * capacity, so a failed allocation leaves the state as it was. */
  MInt32* rootOld = (MInt32*)MMemAlloc(hMemMgr, (MUInt32)C * 4u);
  MInt32* newNum = rootOld ? (MInt32*)MMemAlloc(hMemMgr, (MUInt32)C * 4u) : nullptr;
  if (!newNum) {
    if (rootOld) MMemFree(hMemMgr, rootOld);
    return -1;
  }
  OKELVORY_REGION* reg = state->pRegion;
  MUInt16* map = state->pLabelMap;
  MInt32 count = 0;

  for (MInt32 y = 0; y < H; ++y) {
    MUInt16* row = map + (int64_t)y * W;
    const MUInt16* up = row - W;
    for (MInt32 x = 0; x < W; ++x) {
      if (row[x] == 0) continue;
      MUInt16 nb[4];
      MInt32 nn = 0;
      if (x > 0) nb[nn++] = row[x - 1];
      if (y > 0) nb[nn++] = up[x];
      if (eight && x > 0 && y > 0) nb[nn++] = up[x - 1];
      if (eight && x < W - 1 && y > 0) nb[nn++] = up[x + 1];
      MInt32 roots[4];
      MInt32 nr = 0;
      for (MInt32 i = 0; i < nn; ++i) {
        if (nb[i] == 0) continue;
        const MInt32 r = RootOf(reg, nb[i] - 1);
        bool seen = false;
        // Repeated roots are dropped so that a region touching the pixel from two sides is not
        // handled twice.
        for (MInt32 j = 0; j < nr; ++j) seen = seen || roots[j] == r;
        if (!seen) roots[nr++] = r;
      }
      if (nr == 0) {
        if (count >= C) {
          // The old value must be erased, or later neighbours would read it as a new label.
          row[x] = 0;
          continue;
        }
        OKELVORY_REGION* g = &reg[count];
        g->lArea = 1;
        g->lIndex = count;
        g->lLeft = g->lRight = x;
        g->lTop = g->lBottom = y;
        ++count;
        row[x] = (MUInt16)count;
        continue;
      }
      // The smallest root wins, so links lead to lower indices and cannot form a cycle.
      MInt32 t = roots[0];
      for (MInt32 j = 1; j < nr; ++j)
        if (roots[j] < t) t = roots[j];
      OKELVORY_REGION* g = &reg[t];
      for (MInt32 j = 0; j < nr; ++j) {
        if (roots[j] == t) continue;
        OKELVORY_REGION* s = &reg[roots[j]];
        g->lArea += s->lArea;
        if (s->lLeft < g->lLeft) g->lLeft = s->lLeft;
        if (s->lTop < g->lTop) g->lTop = s->lTop;
        if (s->lRight > g->lRight) g->lRight = s->lRight;
        if (s->lBottom > g->lBottom) g->lBottom = s->lBottom;
        // The complement is negative even for root 0 (~0 is -1), which is how a merged record is
        // told from a root.
        s->lIndex = ~t;
      }
      g->lArea += 1;
      if (x < g->lLeft) g->lLeft = x;
      if (x > g->lRight) g->lRight = x;
      if (y < g->lTop) g->lTop = y;
      if (y > g->lBottom) g->lBottom = y;
      row[x] = (MUInt16)(t + 1);
    }
  }

  // Afterwards each merged record names its root directly, so the next loop needs no walk. For
  // root 2, ~2 is -3 and rootOld gets 3, the same as the root's own 2 + 1.
  for (MInt32 i = 0; i < count; ++i)
    if (reg[i].lIndex < 0) reg[i].lIndex = ~RootOf(reg, i);
  for (MInt32 i = 0; i < count; ++i)
    rootOld[i] = reg[i].lIndex < 0 ? -reg[i].lIndex : reg[i].lIndex + 1;
  MInt32 k = 0;
  for (MInt32 i = 0; i < count; ++i) {
    // newNum is filled for roots only, which suffices because rootOld names only roots. Since k
    // never exceeds i, moving a record down cannot overwrite one still to be read.
    if (reg[i].lIndex < 0) continue;
    if (k != i) reg[k] = reg[i];
    reg[k].lIndex = k;
    ++k;
    newNum[i] = k;
  }
  const int64_t total = (int64_t)W * H;
  for (int64_t i = 0; i < total; ++i) {
    const MUInt16 e = map[i];
    // If record 1 was merged into 0 and record 2 is a root, rootOld is 1, 1, 3 and newNum gives 1
    // for record 0 and 2 for record 2. Pixels labelled 2 become 1 and those labelled 3 become 2.
    if (e != 0) map[i] = (MUInt16)newNum[rootOld[e - 1] - 1];
  }
  state->lRegionNum = k;
  MMemFree(hMemMgr, newNum);
  MMemFree(hMemMgr, rootOld);
  return k;
}

}  // extern "C"
