/* Graph-cut seam around a replaced face and the flood fill that keeps the
 * part connected to the face centre.
 *
 * Terms: the ROI spans W x H pixels with inclusive bounds; ROI pixel (x, y)
 * is image pixel (ROI left + x, ROI top + y) and grid node node_id(x, y).
 * Edge capacity between neighbours p and q: with gA, gB the largest plane
 * difference of each image across the edge plus 1 and d the sum over the
 * three planes of (a - b)^2 at p and at q, capacity = d / (3 (gA + gB)),
 * truncated (0 to 65025): cheap where the frames agree, cheaper still
 * across strong edges.  Terminal links carry 4096. */
#include <stdint.h>
#include <string.h>

#include "okelvory_segment.h"
#include "blend/grid_maxflow_inl.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace {

constexpr MUInt16 kTerminal = 4096;

inline MInt32 Abs(MInt32 v) { return v < 0 ? -v : v; }

/* Three-plane image of the seam: 0x604, planes present, pitches cover a row. */
MRESULT CheckImage(const OSVL_OFFSCREEN* im) {
  if (!im) return 2;
  if (im->format != OSVL_PAF_I444) return 3;
  if (!kv_valid_size(im->width, im->height)) return 2;
  for (int c = 0; c < 3; ++c)
    if (!im->plane[c] || im->pitch[c] < im->width) return 2;
  return 0;
}

struct Roi {
  MInt32 l, t, W, H;
};

MRESULT CheckArgs(const MUInt8* mask, const OSVL_OFFSCREEN* a, const OSVL_OFFSCREEN* b,
                  MInt32 fl, MInt32 ft, MInt32 fr, MInt32 fb, MInt32 rl, MInt32 rt, MInt32 rr,
                  MInt32 rb, Roi* roi, MInt32* sx, MInt32* sy) {
  if (!mask) return 2;
  MRESULT r = CheckImage(a);
  if (r == 0) r = CheckImage(b);
  if (r != 0) return r;
  if (a->width != b->width || a->height != b->height) return 2;
  if (rl < 0 || rt < 0 || rl > rr || rt > rb || rr >= a->width || rb >= a->height) return 2;
  const int64_t W = (int64_t)rr - rl + 1, H = (int64_t)rb - rt + 1;
  if (W > KV_REGION_MAX || H > KV_REGION_MAX) return 2;
  const int64_t cx = ((int64_t)fl + fr) / 2 - rl, cy = ((int64_t)ft + fb) / 2 - rt;
  if (cx < 0 || cy < 0 || cx >= W || cy >= H) return 2; /* the seed must lie in the ROI */
  roi->l = rl;
  roi->t = rt;
  roi->W = (MInt32)W;
  roi->H = (MInt32)H;
  *sx = (MInt32)cx;
  *sy = (MInt32)cy;
  return 0;
}

struct Planes {
  const MUInt8* p[3];
  MInt32 pitch[3];
};

Planes RoiPlanes(const OSVL_OFFSCREEN* im, const Roi& roi) {
  Planes out;
  for (int c = 0; c < 3; ++c) {
    out.p[c] = im->plane[c] + (int64_t)roi.t * im->pitch[c] + roi.l;
    out.pitch[c] = im->pitch[c];
  }
  return out;
}

inline MUInt8 At(const Planes& pl, int c, MInt32 x, MInt32 y) {
  return pl.p[c][(int64_t)y * pl.pitch[c] + x];
}

/* Sum over the planes of the squared frame difference at ROI pixel (x, y). */
inline MUInt32 Diff2(const Planes& A, const Planes& B, MInt32 x, MInt32 y) {
  MUInt32 d = 0;
  for (int c = 0; c < 3; ++c) {
    const MInt32 v = (MInt32)At(A, c, x, y) - At(B, c, x, y);
    d += (MUInt32)(v * v);
  }
  return d;
}

inline MUInt16 EdgeCap(const Planes& A, const Planes& B, MUInt32 dp, MUInt32 dq, MInt32 px,
                       MInt32 py, MInt32 qx, MInt32 qy) {
  MInt32 ga = 0, gb = 0;
  for (int c = 0; c < 3; ++c) {
    const MInt32 da = Abs((MInt32)At(A, c, qx, qy) - At(A, c, px, py));
    const MInt32 db = Abs((MInt32)At(B, c, qx, qy) - At(B, c, px, py));
    if (da > ga) ga = da;
    if (db > gb) gb = db;
  }
  const MUInt16 gA = (MUInt16)(ga + 1), gB = (MUInt16)(gb + 1);
  const MUInt16 div = (MUInt16)(3 * (gA + gB));
  return (MUInt16)((dp + dq) / div);
}

/* Outline of rect (image coordinates) to the terminals; outline pixels
 * outside the grid and empty rectangles are skipped. */
void TerminalRect(GridGraph_2D_4C* g, const MRECT& rect, const MRECT& roi, MUInt16 s, MUInt16 t) {
  const int64_t l = (int64_t)rect.left - roi.left, r = (int64_t)rect.right - roi.left;
  const int64_t tp = (int64_t)rect.top - roi.top, b = (int64_t)rect.bottom - roi.top;
  if (l > r || tp > b) return;
  const int64_t w = g->w, h = g->h;
  auto set = [&](int64_t x, int64_t y) {
    if (x >= 0 && y >= 0 && x < w && y < h)
      set_terminal_cap(g, kv_maxflow::NodeId(g->B, (MUInt32)x, (MUInt32)y), s, t);
  };
  const int64_t x0 = l < 0 ? 0 : l, x1 = r >= w ? w - 1 : r;
  for (int64_t x = x0; x <= x1; ++x) {
    set(x, tp);
    set(x, b);
  }
  const int64_t y0 = tp < 0 ? 0 : tp, y1 = b >= h ? h - 1 : b;
  for (int64_t y = y0; y <= y1; ++y) {
    set(l, y);
    set(r, y);
  }
}

/* Steps shared by both cuts after the solve: the work mask from the sides,
 * the pool back, the flood fill from the face centre and the paste into the
 * whole-image mask. */
MRESULT Finish(GridGraph_2D_4C* g, MUInt8* work, MUInt8* mask, const OSVL_OFFSCREEN* a,
               const Roi& roi, MInt32 sx, MInt32 sy, MHandle hMemMgr) {
  for (MInt32 y = 0; y < roi.H; ++y)
    for (MInt32 x = 0; x < roi.W; ++x)
      work[(int64_t)y * roi.W + x] =
          g->label[kv_maxflow::NodeId(g->B, (MUInt32)x, (MUInt32)y)] == 2 ? 0 : 255;
  GridGraph_2D_4C_uninit(g);
  const MRESULT r = flood_fill(sx, sy, work, roi.W, roi.H, hMemMgr);
  if (r != 0) {
    MMemFree(hMemMgr, work);
    return r;
  }
  MMemSet(mask, 0, (MUInt32)a->width * (MUInt32)a->height);
  for (MInt32 y = 0; y < roi.H; ++y)
    memcpy(mask + ((int64_t)roi.t + y) * a->width + roi.l, work + (int64_t)y * roi.W,
           (size_t)roi.W);
  MMemFree(hMemMgr, work);
  return 0;
}

}  // namespace

extern "C" {

MRESULT set_terminal_rect(GridGraph_2D_4C* g, MRECT rect, MRECT roi, MUInt16 sourceCapacity,
                          MUInt16 sinkCapacity) {
  if (!g || !g->pool_base) return 2;
  TerminalRect(g, rect, roi, sourceCapacity, sinkCapacity);
  return 0;
}

MRESULT set_face_mask(MUInt8* out, MRECT face, MRECT roi) {
  const int64_t W = (int64_t)roi.right - roi.left + 1, H = (int64_t)roi.bottom - roi.top + 1;
  if (!out || W < 1 || H < 1 || W * H > 0x7FFFFFFF) return 2;
  MMemSet(out, 0, (MUInt32)(W * H));
  const int64_t l = (int64_t)face.left - roi.left, r = (int64_t)face.right - roi.left;
  const int64_t t = (int64_t)face.top - roi.top, b = (int64_t)face.bottom - roi.top;
  auto set = [&](int64_t x, int64_t y) {
    if (x >= 0 && y >= 0 && x < W && y < H) out[y * W + x] = 255;
  };
  for (int64_t x = (l < 0 ? 0 : l); x <= r && x < W; ++x) {
    set(x, t);
    set(x, b);
  }
  for (int64_t y = (t < 0 ? 0 : t); y <= b && y < H; ++y) {
    set(l, y);
    set(r, y);
  }
  return 0;
}

MRESULT flood_fill(MInt32 x0, MInt32 y0, MUInt8* mask, MInt32 width, MInt32 height,
                   MHandle hMemMgr) {
  if (!mask || width < 1 || height < 1 || width > KV_REGION_MAX || height > KV_REGION_MAX)
    return 2;
  if (x0 < 0 || y0 < 0 || x0 >= width || y0 >= height) return 2;
  const MUInt32 n = (MUInt32)width * (MUInt32)height;
  MUInt32 queueBytes = 0;
  if (!kv_mul_u32(n, 4, &queueBytes)) return 2;
  MUInt8* fill = (MUInt8*)MMemAlloc(hMemMgr, n);
  MUInt32* queue = fill ? (MUInt32*)MMemAlloc(hMemMgr, queueBytes) : nullptr;
  if (!queue) {
    if (fill) MMemFree(hMemMgr, fill);
    return 4;
  }
  MMemSet(fill, 0, n);
  /* Fill map: 0 untouched, 1 queued, 255 filled.  A pixel is queued at most
   * once, so n entries always suffice. */
  MUInt32 head = 0, tail = 0;
  if (mask[(int64_t)y0 * width + x0] == 255) {
    queue[tail++] = (MUInt32)x0 << 16 | ((MUInt32)y0 & 0xFFFFu);
    fill[(int64_t)y0 * width + x0] = 1;
  }
  while (head < tail) {
    const MUInt32 e = queue[head++];
    const MInt32 x = (MInt32)(e >> 16), y = (MInt32)(e & 0xFFFFu);
    const int64_t row = (int64_t)y * width;
    if (fill[row + x] == 255) continue;
    MInt32 s = x;
    while (s - 1 >= 0 && mask[row + s - 1] == 255) --s;
    MInt32 end = s;
    while (end <= width - 1 && mask[row + end] == 255) fill[row + end++] = 255;
    for (int side = 0; side < 2; ++side) {
      const MInt32 ny = side == 0 ? y - 1 : y + 1;
      if (ny < 0 || ny > height - 1) continue;
      const int64_t nrow = (int64_t)ny * width;
      for (MInt32 i = s; i < end; ++i)
        if (mask[nrow + i] == 255 && fill[nrow + i] == 0) {
          fill[nrow + i] = 1;
          queue[tail++] = (MUInt32)i << 16 | ((MUInt32)ny & 0xFFFFu);
        }
    }
  }
  MMemCpy(mask, fill, n);
  MMemFree(hMemMgr, queue);
  MMemFree(hMemMgr, fill);
  return 0;
}

MRESULT PortionCut2(MUInt8* mask, const OSVL_OFFSCREEN* imageA, const OSVL_OFFSCREEN* imageB,
                    MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight, MInt32 faceBottom,
                    MInt32 roiLeft, MInt32 roiTop, MInt32 roiRight, MInt32 roiBottom,
                    const MRECT* otherFaces, MInt32 otherCount, MHandle hMemMgr) {
  Roi roi;
  MInt32 sx, sy;
  MRESULT r = CheckArgs(mask, imageA, imageB, faceLeft, faceTop, faceRight, faceBottom, roiLeft,
                        roiTop, roiRight, roiBottom, &roi, &sx, &sy);
  if (r != 0) return r;
  GridGraph_2D_4C g;
  r = GridGraph_2D_4C_init(&g, (MUInt32)roi.W, (MUInt32)roi.H, hMemMgr);
  if (r != 0) return r;
  MUInt8* work = (MUInt8*)MMemAlloc(hMemMgr, (MUInt32)roi.W * (MUInt32)roi.H);
  if (!work) {
    GridGraph_2D_4C_uninit(&g);
    return 4;
  }
  const Planes A = RoiPlanes(imageA, roi), B = RoiPlanes(imageB, roi);
  /* Per-pixel frame differences of the current and the next row, kept in
   * the graph's node list: it holds nothing until the first terminal link
   * is set, and it has W x H >= 2 x W entries. */
  MUInt32* cur = g.list_base;
  MUInt32* nxt = g.list_base + roi.W;
  for (MInt32 x = 0; x < roi.W; ++x) cur[x] = Diff2(A, B, x, 0);
  for (MInt32 y = 0; y < roi.H; ++y) {
    if (y < roi.H - 1)
      for (MInt32 x = 0; x < roi.W; ++x) nxt[x] = Diff2(A, B, x, y + 1);
    for (MInt32 x = 0; x < roi.W; ++x) {
      const MUInt32 node = kv_maxflow::NodeId(g.B, (MUInt32)x, (MUInt32)y);
      if (y < roi.H - 1) {
        const MUInt16 c = EdgeCap(A, B, cur[x], nxt[x], x, y, x, y + 1);
        kv_maxflow::SetEdge(&g, node, 1, c, c);
      }
      if (x < roi.W - 1) {
        const MUInt16 c = EdgeCap(A, B, cur[x], cur[x + 1], x, y, x + 1, y);
        kv_maxflow::SetEdge(&g, node, 0, c, c);
      }
    }
    MUInt32* t = cur;
    cur = nxt;
    nxt = t;
  }

  const MRECT roiRect = {roiLeft, roiTop, roiRight, roiBottom};
  const MRECT faceRect = {faceLeft, faceTop, faceRight, faceBottom};
  TerminalRect(&g, roiRect, roiRect, 0, kTerminal); /* the ROI border to the sink */
  if (otherFaces)
    for (MInt32 i = 0; i < otherCount; ++i) TerminalRect(&g, otherFaces[i], roiRect, 0, kTerminal);
  TerminalRect(&g, faceRect, roiRect, kTerminal, 0); /* last: wins on shared pixels */
  compute_maxflow(&g);
  return Finish(&g, work, mask, imageA, roi, sx, sy, hMemMgr);
}

MRESULT PortionCut3(MInt32* good, MUInt8* mask, const MUInt8* regionMask,
                    const OSVL_OFFSCREEN* imageA, const OSVL_OFFSCREEN* imageB, MInt32 faceLeft,
                    MInt32 faceTop, MInt32 faceRight, MInt32 faceBottom, MInt32 roiLeft,
                    MInt32 roiTop, MInt32 roiRight, MInt32 roiBottom, MHandle hMemMgr) {
  if (good) *good = 0;
  if (!regionMask) return 2;
  Roi roi;
  MInt32 sx, sy;
  MRESULT r = CheckArgs(mask, imageA, imageB, faceLeft, faceTop, faceRight, faceBottom, roiLeft,
                        roiTop, roiRight, roiBottom, &roi, &sx, &sy);
  if (r != 0) return r;
  GridGraph_2D_4C g;
  r = GridGraph_2D_4C_init(&g, (MUInt32)roi.W, (MUInt32)roi.H, hMemMgr);
  if (r != 0) return r;
  MUInt8* work = (MUInt8*)MMemAlloc(hMemMgr, (MUInt32)roi.W * (MUInt32)roi.H);
  if (!work) {
    GridGraph_2D_4C_uninit(&g);
    return 4;
  }
  const MRECT roiRect = {roiLeft, roiTop, roiRight, roiBottom};
  const MRECT faceRect = {faceLeft, faceTop, faceRight, faceBottom};
  set_face_mask(work, faceRect, roiRect);
  const Planes A = RoiPlanes(imageA, roi), B = RoiPlanes(imageB, roi);
  const MInt32 W = roi.W, H = roi.H, pitch = imageA->width;
  const MUInt8* region = regionMask + (int64_t)roi.t * pitch + roi.l;
  auto in = [&](MInt32 x, MInt32 y) { return region[(int64_t)y * pitch + x] == 255; };
  for (MInt32 y = 0; y < H; ++y) {
    for (MInt32 x = 0; x < W; ++x) {
      if (!in(x, y)) continue;
      const MUInt32 node = kv_maxflow::NodeId(g.B, (MUInt32)x, (MUInt32)y);
      const MUInt32 dp = Diff2(A, B, x, y);
      if (y < H - 1 && in(x, y + 1)) {
        const MUInt16 c = EdgeCap(A, B, dp, Diff2(A, B, x, y + 1), x, y, x, y + 1);
        kv_maxflow::SetEdge(&g, node, 1, c, c);
      }
      if (x < W - 1 && in(x + 1, y)) {
        const MUInt16 c = EdgeCap(A, B, dp, Diff2(A, B, x + 1, y), x, y, x + 1, y);
        kv_maxflow::SetEdge(&g, node, 0, c, c);
      }
      if (work[(int64_t)y * W + x] == 255) set_terminal_cap(&g, node, kTerminal, 0);
      if (y == 0 || y == H - 1 || x == 0 || x == W - 1 || !in(x - 1, y) || !in(x + 1, y) ||
          !in(x, y - 1) || !in(x, y + 1))
        set_terminal_cap(&g, node, 0, kTerminal); /* after the face: the border wins */
    }
  }
  compute_maxflow(&g);
  if (good) *good = good_GC(g);
  return Finish(&g, work, mask, imageA, roi, sx, sy, hMemMgr);
}

MInt32 good_GC(GridGraph_2D_4C g) {
  return (uint64_t)g.flow < 2ull * (uint64_t)g.augment_count ? 1 : 0;
}

}  // extern "C"
