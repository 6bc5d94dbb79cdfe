// Edge-offset context and block matching.
//
// Holds the context's make/release pair, the copy of a luma block out of a
// frame, the 2 x 2 halving, the gradient-sign maps (full and tiled), the
// shifted XOR of two maps, the windowed bit-count cost and the coarse-to-fine
// block matcher.
//
// Terms: a block is a byte array with pitch = its width, its halvings follow
// it directly; a sign code is 2 bits per pixel (bit 0: the sample above is
// brighter than the one below by more than 2, bit 1: the same for left
// against right); a tiled map holds 4 x 4 small maps, each of the middle part
// of one quarter of the block, so that a shift inside a tile is a shift of
// block pixels.  All arithmetic is 32-bit signed unless noted; the sums of
// codes are u32 (at most 2 per pixel).
#include "okelvory_edgeoffset.h"
#include "align/edge_internal.h"

#include <cstdlib>

#include "merror.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace {

inline MInt64 lmax(MInt64 a, MInt64 b) { return a > b ? a : b; }
inline MInt64 lmin(MInt64 a, MInt64 b) { return a < b ? a : b; }

// Code of block point (r, c) of P (pitch p); the caller keeps the four
// neighbours inside the block.
inline MUInt8 sign_code(const MUInt8* P, MInt32 p, MInt32 r, MInt32 c) {
  const MUInt8* row = P + (ptrdiff_t)r * p;
  MUInt8 up = row[c - p], dn = row[c + p];
  MUInt8 lf = row[c - 1], rt = row[c + 1];
  // The sum dn + 2 is formed as int, so a value of 254 gives 256 and does not wrap. With up = 13
  // and dn = 10 bit 0 is set; with up = 12 it is not. A sample that is darker above than below
  // gives 0, the same as a flat area.
  return (MUInt8)((up > dn + 2 ? 1 : 0) | (lf > rt + 2 ? 2 : 0));
}

// Tile geometry of a tiled map; see the header.
struct TileLayout {
  // qw x qh is a quarter of the block, tw x th a tile of the map, and ox, oy the place inside the
  // quarter where sampling starts. For a 256 x 256 block with a 64 x 64 map in mode 2, qw = 64, tw
  // = 16 and ox = 24, so inner tile columns 1 to 14 sample columns 24 to 37 of each quarter.
  MInt32 qw, qh, tw, th, lastw, lasth, ox, oy;
};

TileLayout tile_layout(MInt32 w, MInt32 h, MInt32 mw, MInt32 mh, MInt32 mode) {
  TileLayout t;
  t.qw = w / 4;
  t.qh = h / 4;
  t.tw = mw / 4;
  t.th = mh / 4;
  // The last tile takes what the division by 4 leaves over, so the four tiles always fill the map:
  // mw = 66 gives tiles of 16, 16, 16 and 18.
  t.lastw = mw - 3 * t.tw;
  t.lasth = mh - 3 * t.th;
  // The offsets centre the tile in its quarter for the sizes match_level uses. In mode 1 the tile
  // is half as wide as the quarter and leaves 1/4 on each side; in mode 2 it is a quarter as wide
  // and leaves 3/8.
  if (mode == 1) {
    t.ox = t.qw / 4;
    t.oy = t.qh / 4;
  } else {
    t.ox = 3 * t.qw / 8;
    t.oy = 3 * t.qh / 8;
  }
  return t;
}

// True when the maps of this layout are well defined: every computed code
// reads inside the block and every tile has an inner pixel to copy from.
bool layout_ok(MInt32 w, MInt32 h, MInt32 mw, MInt32 mh, MInt32 mode) {
  if (w < 3 || h < 3 || w > OKELVORYOMF_CELL_SIZE || h > OKELVORYOMF_CELL_SIZE) return false;
  if (mode == 0) return mw == w && mh == h;
  if (mode != 1 && mode != 2) return false;
  // A map side of at least 12 makes each tile at least 3 wide and high, which leaves one computed
  // pixel between its two copied borders.
  if (mw < 12 || mh < 12 || mw > w || mh > h) return false;
  TileLayout t = tile_layout(w, h, mw, mh, mode);
  // The first inner column of a tile reads its left neighbour at block column ox - 1, so ox = 0
  // would read before the row.
  if (t.ox < 1 || t.oy < 1) return false;
  // Last tile: largest row read is 3qh + oy + (lasth - 2) + 1, largest
  // column 3qw + ox + (lastw - 2) - 1 + 1.
  if (3 * t.qh + t.oy + t.lasth > h) return false;
  if (3 * t.qw + t.ox + t.lastw - 2 > w - 1) return false;
  return true;
}

// Needs w and h of at least 3, which layout_ok ensures. Only inner pixels have four neighbours;
// the border codes are copies of the nearest inner ones, so that the map has no undefined bytes.
void build_sign_map(const MUInt8* P, MUInt8* M, MInt32 w, MInt32 h) {
  for (MInt32 r = 1; r <= h - 2; ++r) {
    MUInt8* m = M + (ptrdiff_t)r * w;
    const MUInt8* up = P + (ptrdiff_t)(r - 1) * w;
    const MUInt8* mid = P + (ptrdiff_t)r * w;
    const MUInt8* dn = P + (ptrdiff_t)(r + 1) * w;
    for (MInt32 c = 1; c <= w - 2; ++c)
      m[c] = (MUInt8)((up[c] > dn[c] + 2 ? 1 : 0) | (mid[c - 1] > mid[c + 1] + 2 ? 2 : 0));
    m[0] = m[1];
    m[w - 1] = m[w - 2];
  }
  // The first and last rows are copied after the loop has set the side columns, so the corners are
  // filled as well.
  MMemCpy(M, M + w, (MUInt32)w);
  MMemCpy(M + (ptrdiff_t)(h - 1) * w, M + (ptrdiff_t)(h - 2) * w, (MUInt32)w);
}

void build_sign_map_tiled(const MUInt8* P, MUInt8* M, MInt32 w, MInt32 h, MInt32 mw,
                          MInt32 mh, MInt32 mode) {
  const TileLayout t = tile_layout(w, h, mw, mh, mode);
  for (MInt32 ty = 0; ty < 4; ++ty) {
    const MInt32 thi = ty == 3 ? t.lasth : t.th;
    const MInt32 y0 = ty * t.th;
    for (MInt32 tx = 0; tx < 4; ++tx) {
      const MInt32 twi = tx == 3 ? t.lastw : t.tw;
      const MInt32 x0 = tx * t.tw;
      for (MInt32 r = 1; r <= thi - 2; ++r) {
        const MInt32 br = ty * t.qh + t.oy + r;
        MUInt8* m = M + (ptrdiff_t)(y0 + r) * mw + x0;
        // Column c of the tile samples block column tx qw + ox + c - 1.
        for (MInt32 c = 1; c <= twi - 2; ++c) m[c] = sign_code(P, w, br, tx * t.qw + t.ox + c - 1);
        m[0] = m[1];
        m[twi - 1] = m[twi - 2];
      }
    }
    // Whole map rows are copied, across all four tiles of the band, so this has to wait until the
    // tx loop has finished their side columns.
    MMemCpy(M + (ptrdiff_t)y0 * mw, M + (ptrdiff_t)(y0 + 1) * mw, (MUInt32)mw);
    MMemCpy(M + (ptrdiff_t)(y0 + thi - 1) * mw, M + (ptrdiff_t)(y0 + thi - 2) * mw, (MUInt32)mw);
  }
}

// Writes d(x, y) = a(x, y) ^ b(x - dx, y - dy) where both exist; the rest of d keeps its old
// contents, so a reader must stay inside the overlap. With w = 256 and dx = 3, columns 3 to 255 of
// a meet columns 0 to 252 of b.
void xor_shifted(const MUInt8* a, const MUInt8* b, MUInt8* d, MInt32 h, MInt32 w, MInt32 dx,
                 MInt32 dy) {
  const MInt64 y0 = lmax(dy, 0), y1 = lmin(h, (MInt64)h + dy);
  const MInt64 x0 = lmax(dx, 0), x1 = lmin(w, (MInt64)w + dx);
  if (x0 >= x1) return;
  for (MInt64 y = y0; y < y1; ++y) {
    const MUInt8* pa = a + y * w;
    const MUInt8* pb = b + (y - dy) * w - dx;
    MUInt8* pd = d + y * w;
    for (MInt64 x = x0; x < x1; ++x) pd[x] = (MUInt8)(pa[x] ^ pb[x]);
  }
}

// Window sum inside one tile whose origin is map + (ox, oy).
MUInt32 window_cost(const MUInt8* map, MInt32 pitch, const MUInt8* table, MInt64 tw, MInt64 th,
                    MInt64 dx, MInt64 dy, MInt64 margin) {
  // The window loses |dx| columns on the side where the shift has no partner, and margin on both
  // sides. With tw = 32 and margin = 1, dx = 5 sums columns 6 to 30 and dx = -5 columns 1 to 25,
  // which is 25 columns either way. An empty window gives 0.
  const MInt64 x0 = margin + lmax(dx, 0), x1 = tw + lmin(dx, 0) - margin;
  const MInt64 rows = th - (dy < 0 ? -dy : dy) - 2 * margin;
  const MInt64 y0 = margin + lmax(dy, 0);
  if (x0 >= x1 || rows <= 0) return 0;
  MUInt32 sum = 0;
  for (MInt64 y = y0; y < y0 + rows; ++y) {
    const MUInt8* p = map + y * pitch;
    for (MInt64 x = x0; x < x1; ++x) sum += table[p[x]];
  }
  return sum;
}

MUInt32 code_cost(const MUInt8* map, MInt32 w, MInt32 h, MInt32 pitch, const MUInt8* table,
                  MInt32 dx, MInt32 dy, MInt32 mode, MInt32 margin) {
  if (mode == 0) return window_cost(map, pitch, table, w, h, dx, dy, margin);
  // Here w and h are the size of the map, not of the block. Each tile is summed as w / 4 by h / 4,
  // so the extra columns and rows of a larger last tile are left out and the 16 windows are equal
  // in size.
  const MInt32 tw = w / 4, th = h / 4;
  MUInt32 sum = 0;
  for (MInt32 ty = 0; ty < 4; ++ty)
    for (MInt32 tx = 0; tx < 4; ++tx)
      sum += window_cost(map + (ptrdiff_t)ty * th * pitch + tx * tw, pitch, table, tw, th, dx, dy,
                         margin);
  return sum;
}

// Reads 2 * dw columns and 2 * dh rows, so an odd last column or row of the source is dropped. The
// + 2 rounds to nearest: 10, 11, 12 and 14 sum to 47 and give 49 >> 2 = 12.
void half_sample(const MUInt8* s, MInt32 sp, MUInt8* d, MInt32 dw, MInt32 dh) {
  for (MInt32 y = 0; y < dh; ++y) {
    const MUInt8* a = s + (ptrdiff_t)(2 * y) * sp;
    const MUInt8* b = a + sp;
    MUInt8* o = d + (ptrdiff_t)y * dw;
    for (MInt32 x = 0; x < dw; ++x)
      o[x] = (MUInt8)((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  }
}

// Finds the shift (odx, ody) at which A(x, y) best matches B(x - odx, y - ody). It first solves
// the halved blocks, doubles that answer into the prior (px, py), then tries the shifts within R
// of it. With a full descent the reach is 2 at level 0, then 2 * 2 + 1 = 5, then 11, then 23.
MRESULT match_level(OKELVORYOMF_FOCUS* f, MUInt8* A, MUInt8* B, MInt32 w, MInt32 h, MInt32 L,
                    MInt32* odx, MInt32* ody) {
  const MInt32 R = L == 0 ? 2 : 1;
  MInt32 px = 0, py = 0;
  // Level 0 or a small block ends the descent with a zero prior. The limits keep a halved block at
  // 16 x 12 or more.
  if (L >= 1 && w >= 33 && h >= 25) {
    const MInt32 hw = w >> 1, hh = h >> 1;
    // The halvings are written behind the blocks themselves, so the caller's buffers need room
    // beyond w * h; the series of halvings adds less than a third of that.
    MUInt8* A2 = A + (ptrdiff_t)w * h;
    MUInt8* B2 = B + (ptrdiff_t)w * h;
    half_sample(A, w, A2, hw, hh);
    half_sample(B, w, B2, hw, hh);
    MInt32 qx = 0, qy = 0;
    MRESULT res = match_level(f, A2, B2, hw, hh, L - 1, &qx, &qy);
    if (res != MOK) return res;
    px = 2 * qx;
    py = 2 * qy;
  }

  MInt32 mode, mw, mh;
  if (L == f->lTopLevel) {
    // A mode 2 tile of a 256-wide block is 16 pixels wide. A prior of 8 with margin 1 still leaves
    // 6 columns to sum; a larger prior would use the tile up, so the map with tiles twice as large
    // is taken.
    if (std::abs(px) <= 8 && std::abs(py) <= 8) {
      mode = 2; mw = w >> 2; mh = h >> 2;
    } else {
      mode = 1; mw = w >> 1; mh = h >> 1;
    }
  } else if (L == f->lTopLevel - 1) {
    mode = 1; mw = w >> 1; mh = h >> 1;
  } else {
    mode = 0; mw = w; mh = h;
  }
  if (!layout_ok(w, h, mw, mh, mode)) return MERR_INVALID_PARAM;
  // The arena is used as a stack: the coarser level has already given its maps back, so only one
  // level holds space at a time. The node grids begin at OKELVORYOMF_GRID_START, and maps running
  // past it would overwrite them.
  const MInt32 n = mw * mh;
  if (f->lWorkUsed < OKELVORYOMF_ARENA_START || (MInt64)f->lWorkUsed + 4LL * n > OKELVORYOMF_GRID_START)
    return MERR_INVALID_PARAM;

  MUInt8* MA = f->pWorkBlock + f->lWorkUsed;
  MUInt8* MB = MA + n;
  MUInt8* MX = MB + n;
  f->lWorkUsed += 4 * n;
  if (mode == 0) {
    build_sign_map(A, MA, w, h);
    build_sign_map(B, MB, w, h);
  } else {
    build_sign_map_tiled(A, MA, w, h, mw, mh, mode);
    build_sign_map_tiled(B, MB, w, h, mw, mh, mode);
  }
  const MUInt8* table = f->pBitCountTable ? f->pBitCountTable : g_OKELVORYOMF_BitCount;

  MInt32 rx = 0, ry = 0;
  bool textured = true;
  if (L <= 2) {
    const MUInt32 tA = code_cost(MA, mw, mh, mw, table, 0, 0, mode, R);
    const MUInt32 tB = code_cost(MB, mw, mh, mw, table, 0, 0, mode, R);
    // A map with almost no bits set, or almost all, cannot tell shifts apart. For n = 1024 the sum
    // must lie between 128 and 1920. A block that fails in either frame returns (0, 0), not the
    // coarse prior, and the next finer level then starts from zero.
    const MUInt32 t0 = (MUInt32)n / 8, two_n = 2u * (MUInt32)n;
    if (tA < t0 || tA + t0 > two_n || tB < t0 || tB + t0 > two_n) textured = false;
  }
  if (textured) {
    // With the bit-count table a cost is at most 2 per pixel, so 8 * n is above any real cost and
    // the first candidate replaces it.
    MUInt32 best = 8u * (MUInt32)n;
    for (MInt32 ddy = -R; ddy <= R; ++ddy)
      for (MInt32 ddx = -R; ddx <= R; ++ddx) {
        const MInt32 cx = px + ddx, cy = py + ddy;
        xor_shifted(MA, MB, MX, mh, mw, cx, cy);
        // The window is set by the prior (px, py), not by the candidate. Each candidate is thus
        // summed over the same pixels and the costs compare directly, while margin R keeps every
        // partner pixel of a shift up to R away from the prior inside the same tile.
        const MUInt32 cost = code_cost(MX, mw, mh, mw, table, px, py, mode, R);
        if (cost < best) {
          best = cost;
          rx = cx;
          ry = cy;
        }
      }
    // A wrong coarse prior can pull the fine search away from a small true
    // displacement; at level 1 the neighbourhood of zero gets a second look.
    if ((px != 0 || py != 0) && L == 1) {
      MUInt32 best0 = 8u * (MUInt32)n;
      MInt32 zx = 0, zy = 0;
      for (MInt32 ddy = -1; ddy <= 1; ++ddy)
        for (MInt32 ddx = -1; ddx <= 1; ++ddx) {
          xor_shifted(MA, MB, MX, mh, mw, ddx, ddy);
          // The window is again that of (px, py), so that best0 and best cover the same pixels.
          const MUInt32 cost = code_cost(MX, mw, mh, mw, table, px, py, mode, R);
          if (cost < best0) {
            best0 = cost;
            zx = ddx;
            zy = ddy;
          }
        }
      // On a tie the result found around the prior stays.
      if (best0 < best) {
        rx = zx;
        ry = zy;
      }
    }
  }
  f->lWorkUsed -= 4 * n;
  *odx = rx;
  *ody = ry;
  return MOK;
}

}  // namespace

extern "C" {

// Entry i is the number of 1 bits in i; each macro level adds two index bits. Applied to the XOR
// of two sign codes it counts the differing signs: 0 for equal codes, 1 for one differing
// direction, 2 for both.
const MUInt8 g_OKELVORYOMF_BitCount[256] = {
#define KV_B2(n) n, n + 1, n + 1, n + 2
#define KV_B4(n) KV_B2(n), KV_B2(n + 1), KV_B2(n + 1), KV_B2(n + 2)
#define KV_B6(n) KV_B4(n), KV_B4(n + 1), KV_B4(n + 1), KV_B4(n + 2)
    KV_B6(0), KV_B6(1), KV_B6(1), KV_B6(2)
#undef KV_B6
#undef KV_B4
#undef KV_B2
};

// Allocates the context and one work block that holds the luma blocks, the map arena and the node
// grids. lWorkUsed and lTopLevel stay 0 here; OKELVORYMeasureEdgeOffsets sets them before it
// matches.
MRESULT OKELVORYOMF_FOCUS_Init(MHandle hMemMgr, OKELVORYOMF_FOCUS** ppFocus, MInt32 lWidth,
                               MInt32 lHeight) {
  KV_CHECK(ppFocus != nullptr, MERR_INVALID_PARAM);
  *ppFocus = nullptr;
  KV_CHECK(kv_valid_size(lWidth, lHeight), MERR_INVALID_PARAM);
  // One node per started 256-pixel cell plus two: a width of 1000 gives 4 + 2 = 6 columns.
  const MInt64 cols = ((MInt64)lWidth + 255) / 256 + 2;
  const MInt64 rows = ((MInt64)lHeight + 255) / 256 + 2;
  MUInt32 grid_bytes = 0, work_bytes = 0;
  // 16 bytes per node are four MInt32 grids, the X and Y offsets and the X and Y steps, which
  // OKELVORYMeasureEdgeOffsets lays out one after another.
  KV_CHECK(kv_mul3_u32(16, cols, rows, &grid_bytes), MERR_INVALID_PARAM);
  KV_CHECK(kv_add_u32(grid_bytes, OKELVORYOMF_GRID_START, &work_bytes), MERR_INVALID_PARAM);
  KV_CHECK(work_bytes <= 0x7FFFFFFFu, MERR_INVALID_PARAM);

  OKELVORYOMF_FOCUS* f = (OKELVORYOMF_FOCUS*)MMemAlloc(hMemMgr, sizeof(OKELVORYOMF_FOCUS));
  KV_CHECK(f != nullptr, MERR_NO_MEMORY);
  MMemSet(f, 0, sizeof(*f));
  *ppFocus = f;
  f->pBitCountTable = g_OKELVORYOMF_BitCount;
  f->lCellSize = OKELVORYOMF_CELL_SIZE;
  f->lHalfCell = OKELVORYOMF_HALF_CELL;
  f->lHalfCellMask = OKELVORYOMF_CELL_MASK;
  f->lGridShift = OKELVORYOMF_GRID_SHIFT;
  f->lSampleShift = OKELVORYOMF_SAMPLE_SHIFT;
  f->lGridCols = (MInt32)cols;
  f->lGridRows = (MInt32)rows;
  f->lFrameWidth = lWidth;
  f->lFrameHeight = lHeight;
  f->pWorkBlock = (MUInt8*)MMemAlloc(hMemMgr, work_bytes);
  // On this failure *ppFocus already holds the context, so the caller still has to pass it to
  // OKELVORYOMF_FOCUS_Uninit.
  KV_CHECK(f->pWorkBlock != nullptr, MERR_NO_MEMORY);
  return MOK;
}

// The offset and step pointers of the context point into the work block, so they end with it and
// are not freed on their own.
MRESULT OKELVORYOMF_FOCUS_Uninit(MHandle hMemMgr, OKELVORYOMF_FOCUS* pFocus) {
  if (pFocus == nullptr) return MOK;
  if (pFocus->pWorkBlock) MMemFree(hMemMgr, pFocus->pWorkBlock);
  pFocus->pWorkBlock = nullptr;
  MMemFree(hMemMgr, pFocus);
  return MOK;
}

MRESULT OKELVORYExtractLumaBlock(const MUInt8* pPlane, MInt32 lFrameW, MInt32 lFrameH,
                                 MInt32 lPitch, MUInt8* pBlock, MInt32 lBlockW, MInt32 lBlockH,
                                 MInt32 lBlockPitch, MInt32 x, MInt32 y, MUInt32 dwFormat) {
  const MInt32 step = kv_edge::luma_step(dwFormat);
  // The block is left untouched although the result is MOK, so a caller has to check the format
  // beforehand, as check_measure_args does.
  if (step == 0) return MOK;  // not a luma layout this reader knows
  KV_CHECK(pPlane != nullptr && pBlock != nullptr, MERR_INVALID_PARAM);
  KV_CHECK(kv_valid_size(lFrameW, lFrameH) && kv_valid_size(lBlockW, lBlockH), MERR_INVALID_PARAM);
  KV_CHECK((MInt64)lPitch >= (MInt64)lFrameW * step && lBlockPitch >= lBlockW, MERR_INVALID_PARAM);

  const MInt64 bw = lBlockW;
  // L counts the block columns left of the frame and Q, when positive, those right of it; both are
  // filled with 0. For a frame 1000 wide and bw = 256, x = -10 gives L = 10 and copies 246
  // columns, while x = 900 gives Q = 156 and copies 100.
  const MInt64 L = lmin(lmax(-(MInt64)x, 0), bw);
  const MInt64 Q = (MInt64)x + bw - lFrameW;
  const MInt64 copy_end = bw - lmax(Q, 0);
  const MInt64 src_x = lmax(x, 0);
  for (MInt32 j = 0; j < lBlockH; ++j) {
    MUInt8* dst = pBlock + (ptrdiff_t)j * lBlockPitch;
    const MInt64 fy = (MInt64)y + j;
    if (fy < 0 || fy >= lFrameH) {
      // A row outside the frame is cleared over the full block pitch, whereas rows inside the
      // frame write only the first lBlockW bytes.
      MMemSet(dst, 0, (MUInt32)lBlockPitch);
      continue;
    }
    if (L > 0) MMemSet(dst, 0, (MUInt32)L);
    if (Q >= bw) {
      MMemSet(dst + L, 0, (MUInt32)(bw - L));
      continue;
    }
    const MUInt8* src = pPlane + (ptrdiff_t)fy * lPitch;
    if (copy_end > L) {
      if (step == 1) {
        MMemCpy(dst + L, src + src_x, (MUInt32)(copy_end - L));
      } else {
        // Luma is read at byte 2 * x counted from pPlane, so pPlane has to point at the first luma
        // byte of the plane.
        const MUInt8* s = src + 2 * src_x;
        for (MInt64 k = 0; k < copy_end - L; ++k) dst[L + k] = s[2 * k];
      }
    }
    if (Q > 0) MMemSet(dst + bw - Q, 0, (MUInt32)Q);
  }
  return MOK;
}

MRESULT OKELVORYHalfSample2x2(const MUInt8* pSrc, MInt32 lSrcPitch, MUInt8* pDst, MInt32 lDstW,
                              MInt32 lDstH) {
  KV_CHECK(pSrc != nullptr && pDst != nullptr, MERR_INVALID_PARAM);
  KV_CHECK(kv_valid_size(lDstW, lDstH) && (MInt64)lSrcPitch >= 2LL * lDstW, MERR_INVALID_PARAM);
  KV_CHECK((MInt64)lSrcPitch * 2 * lDstH <= 0x7FFFFFFF, MERR_INVALID_PARAM);
  half_sample(pSrc, lSrcPitch, pDst, lDstW, lDstH);
  return MOK;
}

MRESULT OKELVORYBuildGradientSignMaps(const MUInt8* const ppBlocks[2], MUInt8* const ppMaps[2],
                                      MInt32 lBlockW, MInt32 lBlockH, MInt32 lMapW, MInt32 lMapH,
                                      MInt32 lTileMode) {
  KV_CHECK(ppBlocks != nullptr && ppMaps != nullptr, MERR_INVALID_PARAM);
  KV_CHECK(ppBlocks[0] && ppBlocks[1] && ppMaps[0] && ppMaps[1], MERR_INVALID_PARAM);
  KV_CHECK(layout_ok(lBlockW, lBlockH, lMapW, lMapH, lTileMode), MERR_INVALID_PARAM);
  for (int i = 0; i < 2; ++i) {
    if (lTileMode == 0)
      build_sign_map(ppBlocks[i], ppMaps[i], lBlockW, lBlockH);
    else
      build_sign_map_tiled(ppBlocks[i], ppMaps[i], lBlockW, lBlockH, lMapW, lMapH, lTileMode);
  }
  return MOK;
}

MRESULT OKELVORYXorMapsShifted(const MUInt8* pA, const MUInt8* pB, MUInt8* pD, MInt32 lHeight,
                               MInt32 lWidth, MInt32 dx, MInt32 dy) {
  KV_CHECK(pA != nullptr && pB != nullptr && pD != nullptr, MERR_INVALID_PARAM);
  KV_CHECK(kv_valid_size(lWidth, lHeight), MERR_INVALID_PARAM);
  xor_shifted(pA, pB, pD, lHeight, lWidth, dx, dy);
  return MOK;
}

MUInt32 OKELVORYSumCodeCost(const MUInt8* pMap, MInt32 lWidth, MInt32 lHeight, MInt32 lPitch,
                            const MUInt8* pTable, MInt32 dx, MInt32 dy, MInt32 lTileMode,
                            MInt32 lMargin) {
  // Refused arguments return 0, which the caller cannot tell from the cost of two equal maps.
  if (pMap == nullptr || pTable == nullptr || !kv_valid_size(lWidth, lHeight)) return 0;
  if (lPitch < lWidth || lMargin < 0 || lTileMode < 0 || lTileMode > 2) return 0;
  if ((MInt64)lPitch * lHeight > 0x7FFFFFFF) return 0;
  return code_cost(pMap, lWidth, lHeight, lPitch, pTable, dx, dy, lTileMode, lMargin);
}

// Both blocks have pitch lWidth and are extended in memory by their halvings. pFocus->lWorkUsed
// must already lie in the arena, and pDx and pDy are written only on success.
MRESULT OKELVORYMatchBlockOffset(OKELVORYOMF_FOCUS* pFocus, MUInt8* const ppBlocks[2],
                                 MInt32 lWidth, MInt32 lHeight, MInt32 lLevel, MInt32* pDx,
                                 MInt32* pDy) {
  KV_CHECK(pFocus != nullptr && ppBlocks != nullptr && pDx != nullptr && pDy != nullptr,
           MERR_INVALID_PARAM);
  KV_CHECK(ppBlocks[0] != nullptr && ppBlocks[1] != nullptr && pFocus->pWorkBlock != nullptr,
           MERR_INVALID_PARAM);
  KV_CHECK(lWidth >= 3 && lHeight >= 3 && lWidth <= OKELVORYOMF_CELL_SIZE &&
               lHeight <= OKELVORYOMF_CELL_SIZE && lLevel >= 0 && lLevel <= 8,
           MERR_INVALID_PARAM);
  const MInt32 used = pFocus->lWorkUsed;
  MInt32 dx = 0, dy = 0;
  MRESULT res = match_level(pFocus, ppBlocks[0], ppBlocks[1], lWidth, lHeight, lLevel, &dx, &dy);
  pFocus->lWorkUsed = used;  // a refused deeper level leaves its caller's use
  if (res != MOK) return res;
  *pDx = dx;
  *pDy = dy;
  return MOK;
}

}  // extern "C"
