/* Grid max-flow: augmenting-path minimum s-t cut (search trees grown from
 * both terminals, augmentation along each joining path, adoption of the
 * orphans) on a 4-connected grid whose node ids are laid out in 8 x 8 blocks
 * and whose neighbours follow from the id alone.
 *
 * Terms: label 0 free, 1 source tree, 2 sink tree; parent direction 0-3
 * points from a node to its parent, 4 none, 5 tied to its terminal.  The
 * visiting orders (growth right, down, up, left; adoption left, right, up,
 * down) fix which paths are found.  All per-node arrays come from one pool
 * taken at init; the solve allocates nothing.
 *
 * Before the solve the mark array carries per-node set-up flags (listed for
 * activation; the parent slot holds the node's share of the flow); during
 * the solve it holds adoption stamps: a node is "known tied" when its mark
 * equals mark_value, so an adoption starts by moving to the next stamp and
 * clears the whole array only when the stamps wrap. */
#include <stdint.h>

#include "okelvory_segment.h"
#include "blend/grid_maxflow_inl.h"
#include "platform/mmem.h"

using kv_maxflow::Nb;
using kv_maxflow::PushBack;

namespace {

constexpr MUInt8 kListed = 1;   /* set-up flag: in the terminal list */
constexpr MUInt8 kHasShare = 2; /* set-up flag: parent[p] holds p's share of the flow */
constexpr MUInt32 kLastStamp = 254;

/* Direction of a unit step, indexed by (dy + 1) * 3 + (dx + 1); 255 none. */
const MUInt8 kStepDir[9] = {255, 2, 255, 3, 255, 0, 255, 1, 255};
/* get_segment by label. */
const MUInt8 kSegment[3] = {0, 0, 1};

inline MUInt32 NodeCount(const GridGraph_2D_4C* g) { return (MUInt32)g->W * (MUInt32)g->H; }

/* A node of the real grid (not the margin).  The block row comes from a
 * multiplication by the stored inverse of B, corrected to the exact
 * quotient: the setters test every node they are given. */
bool IsReal(const GridGraph_2D_4C* g, MUInt32 p) {
  if (p >= NodeCount(g)) return false;
  const MUInt32 blk = p >> 6, B = (MUInt32)g->B;
  MUInt32 by = (MUInt32)(((uint64_t)blk * g->block_inverse) >> 40);
  while ((uint64_t)by * B > blk) --by;
  while ((uint64_t)(by + 1) * B <= blk) ++by;
  const MUInt32 ex = (blk - by * B) * 8u + (p & 7u);
  const MUInt32 ey = by * 8u + ((p >> 3) & 7u);
  return ex >= 1 && ex <= (MUInt32)g->w && ey >= 1 && ey <= (MUInt32)g->h;
}

inline void Activate(GridGraph_2D_4C* g, MUInt32 q) {
  if (g->active[q] != 255) {
    g->active[q] = 255;
    QCirlce_PUSH_BACK(&g->queue, q);
  }
}

/* The graph's arrays in locals: stores through the byte arrays may alias
 * any field of the record, so the hot loops read the record once. */
struct View {
  MUInt8* label;
  MUInt8* pdir;
  MUInt32* parent;
  MUInt16* rc[4];
  MUInt8* mark;
  MUInt8* active;
  MUInt32* qbase;
  MUInt32* qlast; /* the slot of index capacity */
  MUInt32 S;
  explicit View(const GridGraph_2D_4C* g)
      : label(g->label), pdir(g->parent_dir), parent(g->parent),
        rc{g->rc[0], g->rc[1], g->rc[2], g->rc[3]}, mark(g->mark), active(g->active),
        qbase(g->queue.base), qlast(g->queue.base + g->queue.capacity), S((MUInt32)g->S) {}
  MUInt32* Next(MUInt32* slot) const { return slot == qlast ? qbase : slot + 1; }
  void Activate(MUInt32 q, MUInt32*& tail) const {
    if (active[q] != 255) {
      active[q] = 255;
      *tail = q;
      tail = Next(tail);
    }
  }
};

/* find_origin over a view with the adoption's mark value. */
inline MUInt32 FindOrigin(const View& v, MUInt8 mv, MUInt32 q) {
  MUInt32 n = q;
  for (;;) {
    if (v.mark[n] == mv) {
      for (MUInt32 u = q; u != n; u = v.parent[u]) v.mark[u] = mv;
      return 5;
    }
    const MUInt8 k = v.pdir[n];
    if (k == 4) return 4;
    if (k == 5) {
      for (MUInt32 u = q; u != n; u = v.parent[u]) v.mark[u] = mv;
      v.mark[n] = mv;
      return 5;
    }
    n = v.parent[n];
  }
}

/* Bottleneck and push along the path; returns the amount pushed. */
MUInt16 Augment(GridGraph_2D_4C* g, MUInt32 s, MUInt32 t, MUInt32 d) {
  const MUInt32 e = 3u - d;
  MUInt16 m = g->rc[e][s];
  m = find_minrf_s(g, s, m);
  m = find_minrf_t(g, t, m);
  if (m == 0) return 0;
  g->rc[e][s] = (MUInt16)(g->rc[e][s] - m);
  g->rc[d][t] = PushBack(g->rc[d][t], m);
  g->orphan_start = g->orphan_write = g->orphan_base;
  aug_s(g, s, m);
  aug_t(g, t, m);
  g->flow += m;
  return m;
}

}  // namespace

extern "C" {

MUInt32 next_higher_mul8(MUInt32 v) { return (MUInt32)(((MInt32)v - 1) / 8 + 1) * 8u; }

uintptr_t align(uintptr_t value, uintptr_t alignment) {
  return (value + alignment - 1) & (uintptr_t)(0 - alignment);
}

void* pool_malloc(GridGraph_2D_4C* g, MUInt32 size) {
  if (!g || !g->pool_base || !g->pool_cursor) return nullptr;
  const uint64_t poolBytes = 26ull * (uint64_t)g->W * (uint64_t)g->H + 768;
  if ((uint64_t)(g->pool_cursor - g->pool_base) + size > poolBytes) return nullptr;
  MUInt8* p = g->pool_cursor;
  g->pool_cursor += size;
  return p;
}

/* The queue operations keep the record sound when misused: popping an
 * empty queue returns 0 and pushing onto a full one does nothing. */
MInt32 QCirlce_EMPTY(const QCirlce* q) { return !q || q->head == q->tail; }
void QCirlce_CLEAR(QCirlce* q) {
  if (q) q->head = q->tail = q->base;
}
MUInt32 QCirlce_FRONT(const QCirlce* q) { return QCirlce_EMPTY(q) ? 0 : *q->head; }
MUInt32 QCirlce_POP_FRONT(QCirlce* q) {
  if (QCirlce_EMPTY(q)) return 0;
  const MUInt32 v = *q->head;
  q->head = q->head == q->base + q->capacity ? q->base : q->head + 1;
  return v;
}
void QCirlce_PUSH_BACK(QCirlce* q, MUInt32 value) {
  if (!q || !q->base) return;
  MUInt32* next = q->tail == q->base + q->capacity ? q->base : q->tail + 1;
  if (next == q->head) return; /* full */
  *q->tail = value;
  q->tail = next;
}

MRESULT GridGraph_2D_4C_init(GridGraph_2D_4C* g, MUInt32 w, MUInt32 h, MHandle hMemMgr) {
  if (!g) return 2;
  MMemSet(g, 0, sizeof(*g));
  g->hMemMgr = hMemMgr;
  if (w == 0 || h == 0 || w > 0x7FFFFFF0u || h > 0x7FFFFFF0u) return 2;
  const uint64_t W = ((uint64_t)w + 2 + 7) / 8 * 8, H = ((uint64_t)h + 2 + 7) / 8 * 8;
  const uint64_t WH = W * H;
  const uint64_t poolBytes = 26 * WH + 768;
  if (poolBytes > 0xFFFFFFFFull) return 2; /* ids, queue and pool must fit 32 bits */
  g->opposite[0] = 3;
  g->opposite[1] = 2;
  g->opposite[2] = 1;
  g->opposite[3] = 0;
  g->w = (MInt32)w;
  g->h = (MInt32)h;
  g->W = (MInt32)next_higher_mul8(w + 2);
  g->H = (MInt32)next_higher_mul8(h + 2);
  g->B = g->W / 8;
  g->S = 64 * g->B - 56;
  g->block_inverse = ((1ull << 40) + (uint64_t)g->B - 1) / (uint64_t)g->B;
  g->pool_base = (MUInt8*)MMemAlloc(hMemMgr, (MUInt32)poolBytes);
  if (!g->pool_base) return 4;
  MMemSet(g->pool_base, 0, (MUInt32)poolBytes);
  g->pool_cursor = g->pool_base;
  const MUInt32 n = (MUInt32)WH;
#define KV_CARVE(type, bytes) (type*)align((uintptr_t)pool_malloc(g, (bytes)), 64)
  g->label = KV_CARVE(MUInt8, n + 64);
  g->parent_dir = KV_CARVE(MUInt8, n + 64);
  g->parent = KV_CARVE(MUInt32, 4 * (n + 16));
  for (int d = 0; d < 4; ++d) g->rc[d] = KV_CARVE(MUInt16, 2 * (n + 32));
  for (int d = 0; d < 4; ++d) g->rc_rev[d] = g->rc[3 - d];
  g->terminal = KV_CARVE(MUInt16, 2 * (n + 32));
  g->mark = KV_CARVE(MUInt8, n + 64);
  g->active = KV_CARVE(MUInt8, n + 64);
  MUInt32* queue = KV_CARVE(MUInt32, 4 * (n + 16));
  MUInt32* list = KV_CARVE(MUInt32, 4 * (n + 16));
#undef KV_CARVE
  MMemSet(g->parent_dir, 4, n);
  g->queue.base = g->queue.head = g->queue.tail = queue;
  g->queue.capacity = (MInt32)(w * h);
  g->list_base = g->list_read = g->list_write = list;
  g->orphan_base = g->orphan_start = g->orphan_write = list;
  g->orphan2_read = g->orphan2_write = g->orphan_end = list;
  g->mark_value = 255;
  return 0;
}

void GridGraph_2D_4C_uninit(GridGraph_2D_4C* g) {
  if (!g || !g->pool_base) return;
  MMemFree(g->hMemMgr, g->pool_base);
  g->pool_base = nullptr;
  g->pool_cursor = nullptr;
}

MUInt32 node_id(const GridGraph_2D_4C* g, MUInt32 x, MUInt32 y) {
  if (!g || x >= (MUInt32)g->w || y >= (MUInt32)g->h) return 0;
  return kv_maxflow::NodeId(g->B, x, y);
}

MRESULT set_neighbor_cap(GridGraph_2D_4C* g, MUInt32 node, MInt32 dx, MInt32 dy,
                         MUInt16 capacity, MUInt16 reverseCapacity) {
  if (!g || !g->pool_base || dx < -1 || dx > 1 || dy < -1 || dy > 1) return 2;
  const MUInt8 d = kStepDir[(dy + 1) * 3 + (dx + 1)];
  if (d == 255 || !IsReal(g, node)) return 2;
  const MUInt32 q = Nb(node, d, (MUInt32)g->S);
  if (!IsReal(g, q)) return 2;
  g->rc[d][node] = capacity;
  g->rc[3 - d][q] = reverseCapacity;
  return 0;
}

MRESULT set_terminal_cap(GridGraph_2D_4C* g, MUInt32 p, MUInt16 s, MUInt16 t) {
  if (!g || !g->pool_base || !IsReal(g, p)) return 2;
  if (s == 0 && t == 0) return 0;
  /* The last call wins: withdraw the share of an earlier call first. */
  if (g->mark[p] & kHasShare) g->flow -= g->parent[p];
  MUInt32 share = 0;
  bool tied = true;
  if (s > 0 && t > 0) {
    share = s < t ? s : t;
    if (s > t) {
      g->terminal[p] = (MUInt16)(s - t);
      g->label[p] = 1;
    } else if (s < t) {
      g->terminal[p] = (MUInt16)(t - s);
      g->label[p] = 2;
    } else {
      /* Equal links cancel: the node keeps no terminal residual and is
       * free, also when an earlier call had put it into a tree. */
      g->terminal[p] = 0;
      g->label[p] = 0;
      g->parent_dir[p] = 4;
      tied = false;
    }
  } else if (s > 0) {
    g->terminal[p] = s;
    g->label[p] = 1;
  } else {
    g->terminal[p] = t;
    g->label[p] = 2;
  }
  g->parent[p] = share;
  g->flow += share;
  g->mark[p] |= kHasShare;
  if (!tied) return 0;
  g->parent_dir[p] = 5;
  if (!(g->mark[p] & kListed) && g->list_write < g->list_base + NodeCount(g)) {
    *g->list_write++ = p;
    g->mark[p] |= kListed;
  }
  return 0;
}

MInt32 compute_maxflow(GridGraph_2D_4C* g) {
  if (!g || !g->pool_base) return 2;
  const MUInt32 S = (MUInt32)g->S;
  /* Activation of the terminal nodes, in the order of their listing. */
  for (MUInt32* it = g->list_base; it < g->list_write; ++it) {
    const MUInt32 p = *it;
    const MUInt32 nb[4] = {Nb<3>(p, S), Nb<0>(p, S), Nb<2>(p, S), Nb<1>(p, S)};
    const int dir[4] = {3, 0, 2, 1};
    if (g->label[p] == 1) {
      for (int i = 0; i < 4; ++i)
        if (g->label[nb[i]] != 1 && g->rc[dir[i]][p] != 0) {
          Activate(g, p);
          break;
        }
    } else if (g->label[p] == 2) {
      for (int i = 0; i < 4; ++i)
        if (g->label[nb[i]] == 0 && g->rc[3 - dir[i]][nb[i]] != 0) {
          Activate(g, p);
          break;
        }
    }
  }
  g->list_read = g->list_write = g->list_base;
  clear_map(g); /* the set-up flags are done with */
  g->mark_value = 0;

  MUInt32 s, t, d;
  while (grow(g, &s, &t, &d)) {
    ++g->augment_count;
    if (Augment(g, s, t, d) == 0) break; /* cannot happen through the setters */
    adopt(g);
  }
  clear_map(g);
  g->mark_value = 255;
  return 0;
}

MUInt32 get_segment(const GridGraph_2D_4C* g, MUInt32 node) {
  if (!g || !g->pool_base || node >= NodeCount(g)) return 0;
  const MUInt8 l = g->label[node];
  return l < 3 ? kSegment[l] : 0;
}

MUInt32 get_flow(const GridGraph_2D_4C* g) { return g ? g->flow : 0; }

MInt32 grow(GridGraph_2D_4C* g, MUInt32* sourceEnd, MUInt32* sinkEnd, MUInt32* direction) {
  if (!g || !g->pool_base || !sourceEnd || !sinkEnd || !direction) return 0;
  const View v(g);
  const MUInt32 S = v.S;
  MUInt8* const label = v.label;
  MUInt32* head = g->queue.head;
  MUInt32* tail = g->queue.tail;
  while (head != tail) {
    const MUInt32 p = *head;
    const MUInt8 lp = label[p];
    if (lp == 1) {
#define KV_GROW_S(D)                                   \
  if (v.rc[D][p] != 0) {                               \
    const MUInt32 n = Nb<D>(p, S);                     \
    const MUInt8 ln = label[n];                        \
    if (ln == 2) {                                     \
      *sourceEnd = p;                                  \
      *sinkEnd = n;                                    \
      *direction = 3 - D;                              \
      g->queue.head = head;                            \
      g->queue.tail = tail;                            \
      return 1;                                        \
    }                                                  \
    if (ln == 0) {                                     \
      label[n] = 1;                                    \
      v.pdir[n] = 3 - D;                               \
      v.parent[n] = p;                                 \
      v.Activate(n, tail);                             \
    }                                                  \
  }
      KV_GROW_S(0)
      KV_GROW_S(1)
      KV_GROW_S(2)
      KV_GROW_S(3)
#undef KV_GROW_S
    } else if (lp == 2) {
#define KV_GROW_T(D)                                   \
  {                                                    \
    const MUInt32 n = Nb<D>(p, S);                     \
    if (v.rc[3 - D][n] != 0) {                         \
      const MUInt8 ln = label[n];                      \
      if (ln == 1) {                                   \
        *sourceEnd = n;                                \
        *sinkEnd = p;                                  \
        *direction = D;                                \
        g->queue.head = head;                          \
        g->queue.tail = tail;                          \
        return 1;                                      \
      }                                                \
      if (ln == 0) {                                   \
        label[n] = 2;                                  \
        v.pdir[n] = 3 - D;                             \
        v.parent[n] = p;                               \
        v.Activate(n, tail);                           \
      }                                                \
    }                                                  \
  }
      KV_GROW_T(0)
      KV_GROW_T(1)
      KV_GROW_T(2)
      KV_GROW_T(3)
#undef KV_GROW_T
    }
    head = v.Next(head);
    v.active[p] = 0;
  }
  g->queue.head = g->queue.tail = v.qbase;
  return 0;
}

void augment(GridGraph_2D_4C* g, MUInt32 sourceEnd, MUInt32 sinkEnd, MUInt32 direction) {
  if (!g || !g->pool_base || direction > 3 || sourceEnd >= NodeCount(g) ||
      sinkEnd >= NodeCount(g))
    return;
  Augment(g, sourceEnd, sinkEnd, direction);
}

MUInt16 find_minrf_s(GridGraph_2D_4C* g, MUInt32 v, MUInt16 m) {
  if (!g || !g->pool_base || v >= NodeCount(g)) return 0;
  for (;;) {
    const MUInt8 k = g->parent_dir[v];
    if (k < 4) {
      const MUInt32 u = g->parent[v];
      const MUInt16 c = g->rc[3 - k][u];
      if (c < m) m = c;
      v = u;
    } else {
      if (k == 5 && g->terminal[v] < m) m = g->terminal[v];
      return m;
    }
  }
}

MUInt16 find_minrf_t(GridGraph_2D_4C* g, MUInt32 v, MUInt16 m) {
  if (!g || !g->pool_base || v >= NodeCount(g)) return 0;
  for (;;) {
    const MUInt8 k = g->parent_dir[v];
    if (k < 4) {
      const MUInt16 c = g->rc[k][v];
      if (c < m) m = c;
      v = g->parent[v];
    } else {
      if (k == 5 && g->terminal[v] < m) m = g->terminal[v];
      return m;
    }
  }
}

void aug_s(GridGraph_2D_4C* g, MUInt32 v, MUInt16 m) {
  if (!g || !g->pool_base || v >= NodeCount(g)) return;
  for (;;) {
    const MUInt8 k = g->parent_dir[v];
    if (k < 4) {
      const MUInt32 u = g->parent[v];
      MUInt16* toV = &g->rc[3 - k][u];
      *toV = (MUInt16)(*toV - m);
      g->rc[k][v] = PushBack(g->rc[k][v], m);
      if (*toV == 0) {
        g->parent_dir[v] = 4;
        *g->orphan_write++ = v;
      }
      v = u;
    } else {
      if (k == 5) {
        g->terminal[v] = (MUInt16)(g->terminal[v] - m);
        if (g->terminal[v] == 0) {
          g->parent_dir[v] = 4;
          *g->orphan_write++ = v;
        }
      }
      return;
    }
  }
}

void aug_t(GridGraph_2D_4C* g, MUInt32 v, MUInt16 m) {
  if (!g || !g->pool_base || v >= NodeCount(g)) return;
  for (;;) {
    const MUInt8 k = g->parent_dir[v];
    if (k < 4) {
      const MUInt32 u = g->parent[v];
      MUInt16* toU = &g->rc[k][v];
      *toU = (MUInt16)(*toU - m);
      g->rc[3 - k][u] = PushBack(g->rc[3 - k][u], m);
      if (*toU == 0) {
        g->parent_dir[v] = 4;
        *g->orphan_write++ = v;
      }
      v = u;
    } else {
      if (k == 5) {
        g->terminal[v] = (MUInt16)(g->terminal[v] - m);
        if (g->terminal[v] == 0) {
          g->parent_dir[v] = 4;
          *g->orphan_write++ = v;
        }
      }
      return;
    }
  }
}

MUInt32 find_origin(GridGraph_2D_4C* g, MUInt32 q) {
  if (!g || !g->pool_base || q >= NodeCount(g)) return 4;
  return FindOrigin(View(g), (MUInt8)g->mark_value, q);
}

void clear_map(GridGraph_2D_4C* g) {
  if (g && g->pool_base) MMemSet(g->mark, 0, NodeCount(g));
}

void adopt(GridGraph_2D_4C* g) {
  if (!g || !g->pool_base) return;
  if (g->mark_value == 0 || g->mark_value >= kLastStamp) {
    clear_map(g);
    g->mark_value = 1;
  } else {
    ++g->mark_value;
  }
  const MUInt8 mv = (MUInt8)g->mark_value;
  const View v(g);
  const MUInt32 S = v.S;
  MUInt8* const label = v.label;
  MUInt8* const pdir = v.pdir;
  MUInt32* const base = g->orphan_base;

  /* First list: the augmentation's orphans, taken newest first; second
   * list: the orphans this adoption makes, taken oldest first. */
  MUInt32* const firstEnd = g->orphan_write;
  MUInt32* firstTop = firstEnd;
  MUInt32* read2 = firstEnd;
  MUInt32* write2 = firstEnd;
  for (;;) {
    MUInt32* slot;
    if (read2 < write2)
      slot = read2++;
    else if (firstTop > base)
      slot = --firstTop;
    else
      break;
    const MUInt32 p = *slot;
    *slot = 0;
    const MUInt8 lp = label[p];
    /* Neighbours in the order left, right, up, down. */
    const MUInt32 nb[4] = {Nb<3>(p, S), Nb<0>(p, S), Nb<2>(p, S), Nb<1>(p, S)};
    static const MUInt8 kDir[4] = {3, 0, 2, 1};
    bool found = false;
    if (lp == 1) {
      for (int i = 0; i < 4; ++i) {
        const MUInt32 q = nb[i];
        if (v.rc[3 - kDir[i]][q] != 0 && label[q] == 1 && FindOrigin(v, mv, q) == 5) {
          v.parent[p] = q;
          pdir[p] = kDir[i];
          v.mark[p] = mv;
          found = true;
          break;
        }
      }
    } else if (lp == 2) {
      for (int i = 0; i < 4; ++i) {
        const MUInt32 q = nb[i];
        if (v.rc[kDir[i]][p] != 0 && label[q] == 2 && FindOrigin(v, mv, q) == 5) {
          v.parent[p] = q;
          pdir[p] = kDir[i];
          v.mark[p] = mv;
          found = true;
          break;
        }
      }
    }
    if (found) continue;
    label[p] = 0;
    *slot = p;
    if (lp == 0) continue;
    for (int i = 0; i < 4; ++i) {
      const MUInt32 q = nb[i];
      if (label[q] == lp && pdir[q] == 3 - kDir[i]) {
        pdir[q] = 4;
        *write2++ = q;
      }
    }
  }
  g->orphan_end = firstEnd;
  g->orphan2_read = read2;
  g->orphan2_write = write2;

  /* Neighbours of the freed nodes that can grow into them become active. */
  MUInt32* tail = g->queue.tail;
  for (MUInt32* it = base; it < write2; ++it) {
    const MUInt32 p = *it;
    if (p == 0) continue;
#define KV_WAKE(D)                                                   \
  {                                                                  \
    const MUInt32 q = Nb<D>(p, S);                                   \
    if (v.rc[3 - D][q] != 0 && label[q] == 1) v.Activate(q, tail);   \
    if (v.rc[D][p] != 0 && label[q] == 2) v.Activate(q, tail);       \
  }
    KV_WAKE(0)
    KV_WAKE(1)
    KV_WAKE(2)
    KV_WAKE(3)
#undef KV_WAKE
  }
  g->queue.tail = tail;
  g->list_read = g->list_write = g->list_base;
  g->orphan_start = g->orphan_write = base;
  g->orphan2_read = g->orphan2_write = g->orphan_end = base;
}

}  // extern "C"
