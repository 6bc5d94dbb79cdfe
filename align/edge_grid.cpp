// Border offsets and grid fitting.
//
// The measurement matches 256 x 256 blocks along the top row, the left
// column and the right column of the frame (the current block taken at the
// reference block's position minus the global offset) and fills the whole
// grid from those measurements: straight lines through the two measured
// columns and the top row, an outlier rule that replaces single bad nodes by
// the mean of their neighbours, and copies into the outer ring of nodes.
// Node values are local displacements in whole full-resolution pixels.
//
// Integer arithmetic is 32-bit signed where the values are the node values
// themselves; sums of node values are 64-bit so that no grid can overflow
// them (results are those of 32-bit sums wherever those do not overflow).
// Line fits are double precision; rnd() rounds halves away from zero.
#include <cmath>

#include "align/edge_internal.h"
#include "merror.h"
#include "okelvory_edgeoffset.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace {

struct Line {
  double slope;
  double icpt;  // value at index 0
};

inline MInt64 labs64(MInt64 v) { return v < 0 ? -v : v; }

// Round half away from zero, saturated to the i32 range.
MInt32 rnd(double v) {
  double r = v >= 0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5);
  if (!(r == r)) return 0;
  if (r > 2147483647.0) return 0x7FFFFFFF;
  if (r < -2147483648.0) return (MInt32)0x80000000u;
  return (MInt32)r;
}

// Least-squares line through (b, e[b]) for b = s .. n - 1, in the scaled
// form of the fit (every term multiplied by the point count k).
Line fit_line(const MInt64* e, MInt32 s, MInt32 n) {
  Line l = {0.0, 0.0};
  const MInt64 k = (MInt64)n - s;
  if (k < 1) return l;
  MInt64 E = 0, B = 0;
  for (MInt32 b = s; b < n; ++b) {
    E += e[b];
    B += b;
  }
  double num = 0.0, den = 0.0;
  for (MInt32 b = s; b < n; ++b) {
    const double de = (double)(k * e[b] - E), db = (double)(k * b - B);
    num += de * db;
    den += db * db;
  }
  l.slope = den > 0 ? num / den : 0.0;
  l.icpt = ((double)E - (double)B * l.slope) / (double)k;
  return l;
}

// Outlier rule and line of one measured column (col = 1 for the left
// column, m for the right one); the replaced values are written back.
Line fit_column(MInt32* G, MInt32 C, MInt32 R, MInt32 col, bool left, MInt64* e, MInt64* dev) {
  const MInt32 n = R - 3;
  for (MInt32 b = 0; b < n; ++b) e[b] = G[(ptrdiff_t)(b + 1) * C + col];
  MInt32 s = 1;
  if (R == 8) {
    for (MInt32 b = 1; b <= 4; ++b)
      if (e[b] < 8) {
        s = b;
        break;
      }
  }
  MInt64 V = 0, sum_dev = 0;
  for (MInt32 b = 0; b < n; ++b) V += e[b];
  for (MInt32 b = 0; b < n; ++b) {
    dev[b] = labs64(n * e[b] - V);
    sum_dev += dev[b];
  }
  const MInt64 D = 3 * sum_dev / (2 * (MInt64)n);
  for (MInt32 b = 1; b <= n - 2; ++b) {
    const bool odd = R == 8 && (left ? e[b] != 0 : labs64(e[b]) > 7);
    if (dev[b] > D || odd) e[b] = (e[b - 1] + e[b + 1] + 1) >> 1;
  }
  if (n >= 2) {
    if (dev[0] > D) e[0] = e[1];
    if (dev[n - 1] > D) e[n - 1] = e[n - 2];
  }
  for (MInt32 b = 0; b < n; ++b) G[(ptrdiff_t)(b + 1) * C + col] = (MInt32)e[b];
  return fit_line(e, s, n);
}

inline MInt32* row_of(MInt32* G, MInt32 C, MInt32 r) { return G + (ptrdiff_t)r * C; }

// Outer columns of one row: column 0 copies column 1, the last two copy m.
inline void copy_row_ends(MInt32* row, MInt32 C) {
  const MInt32 m = C - 3;
  row[0] = row[1];
  row[C - 2] = row[m];
  row[C - 1] = row[m];
}

}  // namespace

namespace kv_edge {

MRESULT check_measure_args(const OKELVORYOMF_FOCUS* f, const MUInt8* ref, const MUInt8* cur,
                           MUInt32 format, MInt32 width, MInt32 height, MInt32 pitch) {
  const MInt32 step = luma_step(format);
  KV_CHECK(f != nullptr && ref != nullptr && cur != nullptr && step != 0, MERR_INVALID_PARAM);
  KV_CHECK(width > OKELVORYOMF_MIN_FRAME && height > OKELVORYOMF_MIN_FRAME, MERR_INVALID_PARAM);
  KV_CHECK(width == f->lFrameWidth && height == f->lFrameHeight, MERR_INVALID_PARAM);
  KV_CHECK(kv_valid_size(width, height), MERR_INVALID_PARAM);
  KV_CHECK((MInt64)pitch >= (MInt64)width * step, MERR_INVALID_PARAM);
  const MInt64 gx = f->ptGlobalOffset[1].x, gy = f->ptGlobalOffset[1].y;
  KV_CHECK(labs64(gx) < width && labs64(gy) < height, MERR_INVALID_PARAM);
  return MOK;
}

}  // namespace kv_edge

extern "C" {

MRESULT OKELVORYFitOffsetGrid(MInt32* pGrid, MInt32 lCols, MInt32 lRows, MInt32 lAxis,
                              MInt32 lThreshold) {
  KV_CHECK(pGrid != nullptr && lCols >= 4 && lRows >= 4 && (lAxis == 0 || lAxis == 1),
           MERR_INVALID_PARAM);
  KV_CHECK((MInt64)lCols * lRows <= 0x3FFFFFFF, MERR_INVALID_PARAM);
  MInt32* G = pGrid;
  const MInt32 C = lCols, R = lRows, n = R - 3, m = C - 3;

  // Scratch for one line of values: the grid has at most a few dozen rows
  // and columns for any accepted frame, so a fixed buffer is used when it is
  // enough, else the heap of the caller's process.
  const MInt32 longest = n > m ? n : m;
  MInt64 local[2 * 256];
  MInt64* e = local;
  if (longest > 256) {
    e = (MInt64*)MMemAlloc(nullptr, (MUInt32)(2 * sizeof(MInt64) * (size_t)longest));
    KV_CHECK(e != nullptr, MERR_NO_MEMORY);
  }
  MInt64* dev = e + longest;

  const Line L = fit_column(G, C, R, 1, true, e, dev);
  const Line Rt = fit_column(G, C, R, m, false, e, dev);
  for (MInt32 c = 0; c < m; ++c) e[c] = G[(ptrdiff_t)C + c + 1];
  const Line T = fit_line(e, 0, m);
  if (e != local) MMemFree(nullptr, e);

  bool column_fill = lAxis == 1;
  if (!column_fill && C > 4) {
    const MInt32 h = C / 2;
    MInt64 agree = 0;
    for (MInt32 c = h - 1; c <= h + 1; ++c) {
      const double p = ((double)(m - c) * L.icpt + (double)(c - 1) * Rt.icpt) / (double)(m - 1);
      agree += (MInt64)std::fabs(p - (double)G[(ptrdiff_t)C + c]);
    }
    if (agree <= lThreshold) column_fill = true;
  }

  if (column_fill) {
    if (C > 4) {
      for (MInt32 r = 1; r <= n; ++r) {
        const double cl = (r - 1) * L.slope + L.icpt, cr = (r - 1) * Rt.slope + Rt.icpt;
        MInt32* row = row_of(G, C, r);
        for (MInt32 c = 1; c <= m; ++c)
          row[c] = rnd(((double)(m - c) * cl + (double)(c - 1) * cr) / (double)(m - 1));
        copy_row_ends(row, C);
      }
    }
  } else {
    for (MInt32 c = 1; c <= m; ++c) {
      const double pt = (c - 1) * T.slope + T.icpt;
      const double top = (double)G[(ptrdiff_t)C + c];
      const double base = std::fabs(pt - top) < 6 ? top : pt;
      // With one measured column there is nothing to blend between.
      const double sc =
          m > 1 ? ((double)(m - c) * L.slope + (double)(c - 1) * Rt.slope) / (double)(m - 1)
                : L.slope;
      for (MInt32 r = 1; r <= n; ++r) row_of(G, C, r)[c] = rnd((r - 1) * sc + base);
    }
    for (MInt32 r = 1; r <= n; ++r) copy_row_ends(row_of(G, C, r), C);
  }

  MMemCpy(row_of(G, C, 0), row_of(G, C, 1), (MUInt32)(sizeof(MInt32) * (size_t)C));
  MMemCpy(row_of(G, C, R - 2), row_of(G, C, R - 3), (MUInt32)(sizeof(MInt32) * (size_t)C));
  MMemCpy(row_of(G, C, R - 1), row_of(G, C, R - 3), (MUInt32)(sizeof(MInt32) * (size_t)C));
  return MOK;
}

MRESULT OKELVORYMeasureEdgeOffsets(MHandle hMemMgr, OKELVORYOMF_FOCUS* pFocus,
                                   const MUInt8* const ppLuma[2], MUInt32 dwFormat,
                                   MInt32 lWidth, MInt32 lHeight, MInt32 lPitch,
                                   MInt32 bProgress, OKELVORY_PROGRESSCALLBACK fnProgress,
                                   void* pUserData) {
  (void)hMemMgr;  // everything lives in the context's work block
  KV_CHECK(ppLuma != nullptr, MERR_INVALID_PARAM);
  MRESULT res =
      kv_edge::check_measure_args(pFocus, ppLuma[0], ppLuma[1], dwFormat, lWidth, lHeight, lPitch);
  if (res != MOK) return res;
  KV_CHECK(pFocus->pWorkBlock != nullptr, MERR_NO_MEMORY);
  OKELVORYOMF_FOCUS* f = pFocus;

  const MInt32 C = (MInt32)kv_edge::grid_dim(lWidth), R = (MInt32)kv_edge::grid_dim(lHeight);
  f->lGridCols = C;
  f->lGridRows = R;
  const MInt32 gx = f->ptGlobalOffset[1].x, gy = f->ptGlobalOffset[1].y;
  const MInt32 ax = gx < 0 ? -gx : gx, ay = gy < 0 ? -gy : gy;

  f->lTopLevel = OKELVORYOMF_TOP_LEVEL;
  f->lWorkUsed = OKELVORYOMF_ARENA_START;
  MUInt8* blocks[2] = {f->pWorkBlock, f->pWorkBlock + OKELVORYOMF_BLOCK_BYTES};
  const size_t nodes = (size_t)C * (size_t)R;
  MInt32* X = (MInt32*)(f->pWorkBlock + OKELVORYOMF_GRID_START);
  MInt32* Y = X + nodes;
  MInt32* SX = Y + nodes;
  MInt32* SY = SX + nodes;
  MMemSet(X, 0, (MUInt32)(2 * nodes * sizeof(MInt32)));

  const bool report = bProgress != 0 && fnProgress != nullptr;
  const MInt32 total = (C - 3) + 2 * (R - 3);
  const MInt64 base = f->lProgress;
  MInt32 k = 0;

  // Measures one block and reports; returns non-zero to stop.
  auto measure = [&](MInt32 x, MInt32 y, MInt32 node) -> MRESULT {
    const MInt32 cell = OKELVORYOMF_CELL_SIZE;
    OKELVORYExtractLumaBlock(ppLuma[0], lWidth, lHeight, lPitch, blocks[0], cell, cell, cell, x, y,
                             dwFormat);
    OKELVORYExtractLumaBlock(ppLuma[1], lWidth, lHeight, lPitch, blocks[1], cell, cell, cell,
                             x - gx, y - gy, dwFormat);
    MInt32 dx = 0, dy = 0;
    MRESULT r = OKELVORYMatchBlockOffset(f, blocks, cell, cell, f->lTopLevel, &dx, &dy);
    if (r != MOK) return r;
    X[node] = dx;
    Y[node] = dy;
    if (report) {
      ++k;
      f->lProgress = (MInt32)(base + (MInt64)OKELVORYOMF_PROGRESS_SPAN * k / total);
      if (fnProgress(f->lProgress, pUserData) == MERR_USER_CANCEL) return MERR_USER_CANCEL;
    }
    return MOK;
  };

  const MInt32 ybot_fit = 256 * (R - 4) + ay, ybot_edge = lHeight - 256 - ay;
  const MInt32 ybot = ybot_fit < ybot_edge ? ybot_fit : ybot_edge;
  for (MInt32 i = 0; i <= C - 4; ++i)
    if ((res = measure(256 * i + ax, ay, C + i + 1)) != MOK) return res;
  for (MInt32 j = 0; j <= R - 4; ++j) {
    const MInt32 y = j == R - 4 ? ybot : 256 * j + ay;
    if ((res = measure(ax, y, (j + 1) * C + 1)) != MOK) return res;
  }
  for (MInt32 j = 0; j <= R - 4; ++j) {
    const MInt32 y = j == R - 4 ? ybot : 256 * j + ay;
    if ((res = measure(lWidth - 256 - ax, y, (j + 1) * C + C - 3)) != MOK) return res;
  }

  OKELVORYFitOffsetGrid(X, C, R, 0, 20);
  OKELVORYFitOffsetGrid(Y, C, R, 1, 20);

  f->pOffsetX[0] = nullptr;
  f->pOffsetX[1] = X;
  f->pOffsetY[0] = nullptr;
  f->pOffsetY[1] = Y;
  f->pStepX[0] = nullptr;
  f->pStepX[1] = SX;
  f->pStepY[0] = nullptr;
  f->pStepY[1] = SY;

  if (report) {
    f->lProgress = (MInt32)(base + OKELVORYOMF_PROGRESS_SPAN);
    if (fnProgress(f->lProgress, pUserData) == MERR_USER_CANCEL) return MERR_USER_CANCEL;
  }
  return MOK;
}

}  // extern "C"
