// Grid max-flow: node layout and tables, the worked edge cases, and random
// grids whose flow must equal a reference max-flow (a plain Dinic solver
// here, and the generic Boykov-Kolmogorov solver of libmaxflow when it is
// available) and whose sides must form a cut of exactly that capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <vector>

#include "okelvory_segment.h"
#include "platform/mmem.h"
#include "tests/common/shared_data.h"

#ifdef KV_HAVE_MAXFLOW
#include <maxflow/graph.h>
#endif
#ifdef KV_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif
#include <string>

namespace {

// Node id rebuilt from the layout: 8 x 8 blocks over a grid with a one-node
// margin, B = W / 8 blocks per block row.
uint32_t RefId(uint32_t B, uint32_t x, uint32_t y) {
  const uint32_t X = x + 1, Y = y + 1;
  return (X / 8 + B * (Y / 8)) * 64 + X % 8 + 8 * (Y % 8);
}

struct Graph {
  GridGraph_2D_4C g{};
  explicit Graph(uint32_t w, uint32_t h, MHandle mem = nullptr) {
    EXPECT_EQ(0, GridGraph_2D_4C_init(&g, w, h, mem));
  }
  ~Graph() { GridGraph_2D_4C_uninit(&g); }
  uint32_t id(uint32_t x, uint32_t y) const { return node_id(&g, x, y); }
};

TEST(GridMaxflow, LayoutAndPool) {
  const uint32_t sizes[][2] = {{1, 1}, {6, 6}, {7, 3}, {13, 29}, {300, 300}, {650, 486}};
  std::vector<uint8_t> block(16 << 20);
  MHandle mgr = MMemMgrCreate(block.data(), (MUInt32)block.size());
  ASSERT_NE(nullptr, mgr);
  for (auto& s : sizes) {
    const uint32_t w = s[0], h = s[1];
    const uint32_t W = ((w + 2 + 7) / 8) * 8, H = ((h + 2 + 7) / 8) * 8;
    Graph G(w, h, mgr);
    EXPECT_EQ((int)W, G.g.W);
    EXPECT_EQ((int)H, G.g.H);
    EXPECT_EQ((int)(W / 8), G.g.B);
    EXPECT_EQ((int)(64 * (W / 8) - 56), G.g.S);
    EXPECT_EQ(26 * W * H + 768, MMemMgrGetUsed(mgr));
    EXPECT_EQ((int)(w * h), G.g.queue.capacity);
    const uint8_t opp[4] = {3, 2, 1, 0};
    EXPECT_EQ(0, memcmp(opp, G.g.opposite, 4));
    for (int d = 0; d < 4; ++d) {
      EXPECT_EQ(G.g.rc[3 - d], G.g.rc_rev[d]);
      EXPECT_EQ(0u, (uintptr_t)G.g.rc[d] % 64);
    }
    std::vector<bool> used(W * H, false);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t id = G.id(x, y);
        ASSERT_EQ(RefId(W / 8, x, y), id);
        ASSERT_LT(id, W * H);
        ASSERT_FALSE(used[id]);
        used[id] = true;
        EXPECT_EQ(4, G.g.parent_dir[id]);
      }
    // Neighbour steps agree with the ids of the neighbours.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x + 1 < w; ++x) {
        ASSERT_EQ(0, set_neighbor_cap(&G.g, G.id(x, y), 1, 0, 7, 9));
        ASSERT_EQ(7, G.g.rc[0][G.id(x, y)]);
        ASSERT_EQ(9, G.g.rc[3][G.id(x + 1, y)]);
      }
    for (uint32_t y = 0; y + 1 < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(0, set_neighbor_cap(&G.g, G.id(x, y + 1), 0, -1, 5, 6));
        ASSERT_EQ(5, G.g.rc[2][G.id(x, y + 1)]);
        ASSERT_EQ(6, G.g.rc[1][G.id(x, y)]);
      }
  }
  EXPECT_EQ(0u, MMemMgrGetUsed(mgr));
  MMemMgrDestroy(mgr);
  EXPECT_EQ(9u, RefId(1, 0, 0));
  EXPECT_EQ(8u, next_higher_mul8(3));
  EXPECT_EQ(8u, next_higher_mul8(8));
  EXPECT_EQ(16u, next_higher_mul8(9));
  EXPECT_EQ((uintptr_t)128, align(65, 64));
  EXPECT_EQ((uintptr_t)64, align(64, 64));
}

TEST(GridMaxflow, RefusesBadSizesStepsAndNodes) {
  GridGraph_2D_4C g{};
  EXPECT_EQ(2, GridGraph_2D_4C_init(&g, 0, 5, nullptr));
  EXPECT_EQ(nullptr, g.pool_base);
  EXPECT_EQ(2, GridGraph_2D_4C_init(&g, 5, 0, nullptr));
  // 26 W H + 768 passes 32 bits.
  EXPECT_EQ(2, GridGraph_2D_4C_init(&g, 20000, 20000, nullptr));
  EXPECT_EQ(2, GridGraph_2D_4C_init(&g, 0xFFFFFFFFu, 1, nullptr));
  EXPECT_EQ(nullptr, g.pool_base);
  GridGraph_2D_4C_uninit(&g);
  EXPECT_EQ(2, GridGraph_2D_4C_init(nullptr, 5, 5, nullptr));
  MMemSetFailAfter(0, 0);
  EXPECT_EQ(4, GridGraph_2D_4C_init(&g, 5, 5, nullptr));
  MMemSetFailAfter(-1, 0);
  EXPECT_EQ(nullptr, g.pool_base);
  GridGraph_2D_4C_uninit(&g);
  EXPECT_EQ(2, compute_maxflow(&g));
  EXPECT_EQ(2, set_terminal_cap(&g, 9, 1, 0));

  Graph G(4, 3);
  const uint32_t p = G.id(1, 1);
  const int steps[][2] = {{0, 0}, {1, 1}, {-1, -1}, {2, 0}, {0, -2}, {1, -1}};
  for (auto& s : steps) EXPECT_EQ(2, set_neighbor_cap(&G.g, p, s[0], s[1], 5, 5));
  // Edges and terminals only between real nodes.
  EXPECT_EQ(2, set_neighbor_cap(&G.g, G.id(0, 0), -1, 0, 5, 5));
  EXPECT_EQ(2, set_neighbor_cap(&G.g, G.id(3, 2), 1, 0, 5, 5));
  EXPECT_EQ(2, set_neighbor_cap(&G.g, G.id(3, 2), 0, 1, 5, 5));
  EXPECT_EQ(2, set_neighbor_cap(&G.g, 0, 1, 0, 5, 5));
  EXPECT_EQ(2, set_terminal_cap(&G.g, 0, 5, 0));
  EXPECT_EQ(2, set_terminal_cap(&G.g, 1u << 30, 5, 0));
  EXPECT_EQ(0u, node_id(&G.g, 4, 0));
  EXPECT_EQ(0u, node_id(&G.g, 0, 3));
  EXPECT_EQ(0u, get_segment(&G.g, 1u << 30));
  for (int d = 0; d < 4; ++d)
    for (uint32_t i = 0; i < (uint32_t)(G.g.W * G.g.H); ++i) ASSERT_EQ(0, G.g.rc[d][i]);
}

// Exactly the real nodes are accepted by the setters, on grids wide and tall.
TEST(GridMaxflow, SettersAcceptExactlyTheRealNodes) {
  const uint32_t sizes[][2] = {{1, 1}, {7, 9}, {3000, 5}, {5, 3000}, {333, 77}};
  for (auto& s : sizes) {
    Graph G(s[0], s[1]);
    const uint32_t n = (uint32_t)(G.g.W * G.g.H);
    std::vector<bool> real(n, false);
    for (uint32_t y = 0; y < s[1]; ++y)
      for (uint32_t x = 0; x < s[0]; ++x) real[G.id(x, y)] = true;
    for (uint32_t p = 0; p < n + 70; ++p)
      ASSERT_EQ(p < n && real[p] ? 0 : 2, set_terminal_cap(&G.g, p, 1, 0)) << s[0] << "x" << s[1] << " id " << p;
  }
}

TEST(GridMaxflow, OneNodeGrid) {
  for (int sink = 0; sink < 2; ++sink) {
    Graph G(1, 1);
    EXPECT_EQ(9u, G.id(0, 0));
    set_terminal_cap(&G.g, 9, sink ? 0 : 100, sink ? 100 : 0);
    EXPECT_EQ(0, compute_maxflow(&G.g));
    EXPECT_EQ((uint32_t)sink, get_segment(&G.g, 9));
    EXPECT_EQ(0u, get_flow(&G.g));
  }
}

TEST(GridMaxflow, NoTerminalsNoFlow) {
  Graph G(9, 7);
  for (uint32_t y = 0; y < 7; ++y)
    for (uint32_t x = 0; x + 1 < 9; ++x) set_neighbor_cap(&G.g, G.id(x, y), 1, 0, 50, 50);
  compute_maxflow(&G.g);
  EXPECT_EQ(0u, get_flow(&G.g));
  for (uint32_t y = 0; y < 7; ++y)
    for (uint32_t x = 0; x < 9; ++x) {
      EXPECT_EQ(0u, get_segment(&G.g, G.id(x, y)));
      EXPECT_EQ(0, G.g.label[G.id(x, y)]);
    }
}

TEST(GridMaxflow, EqualTerminalCapacitiesCancel) {
  Graph G(3, 3);
  const uint32_t p = G.id(1, 1);
  set_terminal_cap(&G.g, p, 300, 300);
  EXPECT_EQ(300u, get_flow(&G.g));
  EXPECT_EQ(0, G.g.label[p]);
  EXPECT_EQ(G.g.list_base, G.g.list_write);  // not listed
  // A node first put into a tree and then cancelled is free, not a tree
  // node without parent.
  const uint32_t q = G.id(0, 0);
  set_terminal_cap(&G.g, q, 0, 50);
  set_terminal_cap(&G.g, q, 20, 20);
  EXPECT_EQ(0, G.g.label[q]);
  EXPECT_EQ(4, G.g.parent_dir[q]);
  EXPECT_EQ(320u, get_flow(&G.g));
  compute_maxflow(&G.g);
  EXPECT_EQ(320u, get_flow(&G.g));
}

// The last call wins, including the share of the flow an earlier call had
// taken; a node is listed once however often it is set.
TEST(GridMaxflow, LastTerminalCallWinsAndListsOnce) {
  Graph G(3, 3);
  const uint32_t p = G.id(2, 2);
  set_terminal_cap(&G.g, p, 0, 4096);
  set_terminal_cap(&G.g, p, 4096, 0);
  EXPECT_EQ(1, G.g.label[p]);
  EXPECT_EQ(4096, G.g.terminal[p]);
  EXPECT_EQ(5, G.g.parent_dir[p]);
  EXPECT_EQ(1, G.g.list_write - G.g.list_base);
  set_terminal_cap(&G.g, p, 70, 30);
  EXPECT_EQ(30u, get_flow(&G.g));
  set_terminal_cap(&G.g, p, 10, 50);
  EXPECT_EQ(10u, get_flow(&G.g));
  EXPECT_EQ(2, G.g.label[p]);
  EXPECT_EQ(40, G.g.terminal[p]);
  // Many more calls than nodes do not overrun the list.
  for (int k = 0; k < 2000; ++k)
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 3; ++x)
        set_terminal_cap(&G.g, G.id(x, y), (k & 1) ? 4096 : 0, (k & 1) ? 0 : 4096);
  EXPECT_EQ(9, G.g.list_write - G.g.list_base);
  EXPECT_EQ(0, compute_maxflow(&G.g));
}

// Pushing flow back onto a residual saturates at 4096, also when the
// residual held more.
TEST(GridMaxflow, PushBackSaturates) {
  Graph G(2, 1);
  const uint32_t a = G.id(0, 0), b = G.id(1, 0);
  set_neighbor_cap(&G.g, a, 1, 0, 10, 5000);
  set_terminal_cap(&G.g, a, 10, 0);
  set_terminal_cap(&G.g, b, 0, 10);
  compute_maxflow(&G.g);
  EXPECT_EQ(10u, get_flow(&G.g));
  EXPECT_EQ(4096, G.g.rc[3][b]);
  EXPECT_EQ(0, G.g.rc[0][a]);
  EXPECT_EQ(1u, G.g.augment_count);
}

// The circular queue wraps from the slot of index capacity to slot 0 and
// stays sound when misused.
TEST(GridMaxflow, CircularQueue) {
  uint32_t slots[4] = {0, 0, 0, 0};
  QCirlce q{slots, slots, slots, 3};
  EXPECT_TRUE(QCirlce_EMPTY(&q));
  EXPECT_EQ(0u, QCirlce_POP_FRONT(&q));  // empty: nothing moves
  EXPECT_EQ(slots, q.head);
  for (uint32_t round = 0; round < 5; ++round) {
    for (uint32_t i = 1; i <= 3; ++i) QCirlce_PUSH_BACK(&q, round * 10 + i);
    QCirlce_PUSH_BACK(&q, 99);  // full: refused
    EXPECT_EQ(round * 10 + 1, QCirlce_FRONT(&q));
    for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(round * 10 + i, QCirlce_POP_FRONT(&q));
    EXPECT_TRUE(QCirlce_EMPTY(&q));
  }
  QCirlce_CLEAR(&q);
  EXPECT_EQ(slots, q.tail);
  EXPECT_TRUE(QCirlce_EMPTY(nullptr));
  QCirlce_PUSH_BACK(nullptr, 1);
  EXPECT_EQ(nullptr, pool_malloc(nullptr, 4));
  Graph G(5, 5);
  EXPECT_EQ(nullptr, pool_malloc(&G.g, 1));  // the pool is carved up entirely
}

// ---- Random grids ---------------------------------------------------------

struct Problem {
  int w, h;
  std::vector<int> s, t;         // final terminal capacities per pixel
  std::vector<int> cr, crr;      // right edge: forward, reverse
  std::vector<int> cd, cdr;      // down edge: forward, reverse
};

// Random capacities: neighbours below 2048 each way, so that no residual
// reaches the 4096 saturation; terminals up to 6000; about a third zeros.
Problem MakeProblem(int w, int h, unsigned seed, GridGraph_2D_4C* g) {
  std::mt19937 rng(seed);
  auto cap = [&](int hi) {
    const int r = (int)(rng() % 3);
    return r == 0 ? 0 : (int)(rng() % (uint32_t)hi);
  };
  Problem p{w, h, {}, {}, {}, {}, {}, {}};
  const size_t n = (size_t)w * h;
  p.s.assign(n, 0);
  p.t.assign(n, 0);
  p.cr.assign(n, 0);
  p.crr.assign(n, 0);
  p.cd.assign(n, 0);
  p.cdr.assign(n, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      const uint32_t id = node_id(g, x, y);
      if (x + 1 < w) {
        p.cr[i] = cap(2048);
        p.crr[i] = cap(2048);
        EXPECT_EQ(0, set_neighbor_cap(g, id, 1, 0, (MUInt16)p.cr[i], (MUInt16)p.crr[i]));
      }
      if (y + 1 < h) {
        p.cd[i] = cap(2048);
        p.cdr[i] = cap(2048);
        // Set from the lower node half of the time: (0, -1) steps.
        if (rng() & 1)
          EXPECT_EQ(0, set_neighbor_cap(g, id, 0, 1, (MUInt16)p.cd[i], (MUInt16)p.cdr[i]));
        else
          EXPECT_EQ(0, set_neighbor_cap(g, node_id(g, x, y + 1), 0, -1, (MUInt16)p.cdr[i],
                                        (MUInt16)p.cd[i]));
      }
      // Zero to three terminal calls; the last one that is not (0, 0) wins.
      const int calls = (int)(rng() % 4);
      for (int c = 0; c < calls; ++c) {
        const int s = cap(6000), t = (rng() % 2) ? cap(6000) : 0;
        const bool swap = rng() & 1;
        const int S = swap ? t : s, T = swap ? s : t;
        EXPECT_EQ(0, set_terminal_cap(g, id, (MUInt16)S, (MUInt16)T));
        if (S || T) {
          p.s[i] = S;
          p.t[i] = T;
        }
      }
    }
  return p;
}

// Plain Dinic over the same graph (64-bit capacities).
int64_t Dinic(const Problem& p) {
  const int n = p.w * p.h + 2, S = n - 2, T = n - 1;
  struct E {
    int to;
    int64_t cap;
  };
  std::vector<E> es;
  std::vector<std::vector<int>> adj(n);
  auto add = [&](int a, int b, int64_t c, int64_t r) {
    adj[a].push_back((int)es.size());
    es.push_back({b, c});
    adj[b].push_back((int)es.size());
    es.push_back({a, r});
  };
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const int i = y * p.w + x;
      if (p.s[i]) add(S, i, p.s[i], 0);
      if (p.t[i]) add(i, T, p.t[i], 0);
      if (x + 1 < p.w) add(i, i + 1, p.cr[i], p.crr[i]);
      if (y + 1 < p.h) add(i, i + p.w, p.cd[i], p.cdr[i]);
    }
  int64_t flow = 0;
  std::vector<int> level(n), it(n);
  for (;;) {
    std::fill(level.begin(), level.end(), -1);
    std::queue<int> q;
    level[S] = 0;
    q.push(S);
    while (!q.empty()) {
      const int v = q.front();
      q.pop();
      for (int e : adj[v])
        if (es[e].cap > 0 && level[es[e].to] < 0) {
          level[es[e].to] = level[v] + 1;
          q.push(es[e].to);
        }
    }
    if (level[T] < 0) return flow;
    std::fill(it.begin(), it.end(), 0);
    // Iterative blocking flow with an explicit path stack.
    for (;;) {
      std::vector<int> path;
      int v = S;
      bool pushed = false;
      while (true) {
        if (v == T) {
          int64_t m = INT64_MAX;
          for (int e : path) m = std::min(m, es[e].cap);
          for (int e : path) {
            es[e].cap -= m;
            es[e ^ 1].cap += m;
          }
          flow += m;
          pushed = true;
          break;
        }
        bool adv = false;
        for (; it[v] < (int)adj[v].size(); ++it[v]) {
          const int e = adj[v][it[v]];
          if (es[e].cap > 0 && level[es[e].to] == level[v] + 1) {
            path.push_back(e);
            v = es[e].to;
            adv = true;
            break;
          }
        }
        if (adv) continue;
        if (v == S) break;
        level[v] = -1;  // dead end
        const int e = path.back();
        path.pop_back();
        v = es[e ^ 1].to;
        ++it[v];
      }
      if (!pushed) break;
    }
  }
}

// Capacity of the cut that the solver's sides describe.
int64_t CutCapacity(const Problem& p, const GridGraph_2D_4C* g) {
  auto sink = [&](int x, int y) { return get_segment(g, node_id(g, x, y)) == 1; };
  int64_t c = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const int i = y * p.w + x;
      const bool T = sink(x, y);
      c += T ? p.s[i] : p.t[i];
      if (x + 1 < p.w && T != sink(x + 1, y)) c += T ? p.crr[i] : p.cr[i];
      if (y + 1 < p.h && T != sink(x, y + 1)) c += T ? p.cdr[i] : p.cd[i];
    }
  return c;
}

#ifdef KV_HAVE_MAXFLOW
int64_t GenericSolver(const Problem& p) {
  typedef maxflow::Graph<int, int, int> G;
  const int n = p.w * p.h;
  G g(n, 2 * n);
  g.add_node(n);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const int i = y * p.w + x;
      g.add_tweights(i, p.s[i], p.t[i]);
      if (x + 1 < p.w) g.add_edge(i, i + 1, p.cr[i], p.crr[i]);
      if (y + 1 < p.h) g.add_edge(i, i + p.w, p.cd[i], p.cdr[i]);
    }
  return g.maxflow();
}
#endif

class RandomGrid : public ::testing::TestWithParam<std::tuple<int, int, unsigned>> {};

TEST_P(RandomGrid, FlowIsMaximalAndSidesFormMinCut) {
  const int w = std::get<0>(GetParam()), h = std::get<1>(GetParam());
  const unsigned seed = std::get<2>(GetParam());
  Graph G(w, h);
  const Problem p = MakeProblem(w, h, seed, &G.g);
  EXPECT_EQ(0, compute_maxflow(&G.g));
  const int64_t flow = get_flow(&G.g);
  EXPECT_EQ(flow, CutCapacity(p, &G.g));
  if ((int64_t)w * h <= 40000) {
    EXPECT_EQ(Dinic(p), flow);
  }
#ifdef KV_HAVE_MAXFLOW
  EXPECT_EQ(GenericSolver(p), flow);
#endif
  // A second solve changes nothing.
  std::vector<uint8_t> labels(G.g.label, G.g.label + G.g.W * G.g.H);
  EXPECT_EQ(0, compute_maxflow(&G.g));
  EXPECT_EQ(flow, (int64_t)get_flow(&G.g));
  EXPECT_TRUE(std::equal(labels.begin(), labels.end(), G.g.label));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RandomGrid,
    ::testing::Values(std::make_tuple(1, 1, 1u), std::make_tuple(1, 9, 2u),
                      std::make_tuple(9, 1, 3u), std::make_tuple(6, 6, 4u),
                      std::make_tuple(8, 8, 5u), std::make_tuple(13, 29, 6u),
                      std::make_tuple(64, 64, 7u), std::make_tuple(100, 37, 8u),
                      std::make_tuple(31, 200, 9u), std::make_tuple(150, 150, 10u),
                      std::make_tuple(300, 300, 11u), std::make_tuple(17, 17, 12u),
                      std::make_tuple(17, 17, 13u), std::make_tuple(40, 25, 14u)));

// Seam-like graphs: a source ring inside a sink ring, capacities up to the
// seam's maximum where no pushed-back residual passes 4096 (the cut only
// crosses cheap edges), against the references.
TEST(GridMaxflow, RingTerminalsLikeTheSeam) {
  for (unsigned seed = 20; seed < 24; ++seed) {
    const int w = 60 + (int)seed, h = 45;
    Graph G(w, h);
    Problem p = MakeProblem(w, h, seed, &G.g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        const bool face = (x == 20 || x == 35) && y >= 15 && y <= 30;
        if (border || face) {
          const int s = face ? 4096 : 0, t = face ? 0 : 4096;
          set_terminal_cap(&G.g, node_id(&G.g, x, y), (MUInt16)s, (MUInt16)t);
          p.s[i] = s;
          p.t[i] = t;
        }
      }
    compute_maxflow(&G.g);
    const int64_t flow = get_flow(&G.g);
    EXPECT_EQ(Dinic(p), flow);
    EXPECT_EQ(flow, CutCapacity(p, &G.g));
  }
}

// The seam's own graphs: capacities from two real burst frames (up to the
// seam's 65025), the ROI border and another face tied to the sink, the face
// outline to the source.  Pushed-back residuals saturate at 4096, yet the
// flow equals the true maximum flow and the sides form a cut of that
// capacity.
TEST(GridMaxflow, RealSeamGraphsReachTheMaximum) {
#if !defined(KV_HAVE_OPENCV)
  GTEST_SKIP() << "needs OpenCV to decode the frames";
#else
  const std::string dir = std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/";
  cv::Mat fa = cv::imread(dir + "frame_001.jpg"), fb = cv::imread(dir + "frame_003.jpg");
  if (fa.empty() || fb.empty()) {
    KV_SKIP_DATA() << "burst frames not found";
  }
  cv::resize(fa, fa, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
  cv::resize(fb, fb, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
  cv::cvtColor(fa, fa, cv::COLOR_BGR2YUV);
  cv::cvtColor(fb, fb, cv::COLOR_BGR2YUV);
  struct Case {
    MRECT roi, face, other;
  } cases[] = {{{60, 30, 200, 150}, {95, 65, 134, 104}, {60, 130, 90, 150}},
               {{290, 20, 420, 140}, {325, 51, 357, 83}, {400, 90, 420, 140}}};
  for (const Case& c : cases) {
    const int w = c.roi.right - c.roi.left + 1, h = c.roi.bottom - c.roi.top + 1;
    Graph G(w, h);
    Problem p{w, h, {}, {}, {}, {}, {}, {}};
    const size_t n = (size_t)w * h;
    p.s.assign(n, 0);
    p.t.assign(n, 0);
    p.cr.assign(n, 0);
    p.crr.assign(n, 0);
    p.cd.assign(n, 0);
    p.cdr.assign(n, 0);
    auto px = [&](const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(c.roi.top + y, c.roi.left + x); };
    auto cap = [&](int x0, int y0, int x1, int y1) {
      int ga = 0, gb = 0, d = 0;
      for (int k = 0; k < 3; ++k) {
        ga = std::max(ga, std::abs(px(fa, x1, y1)[k] - px(fa, x0, y0)[k]));
        gb = std::max(gb, std::abs(px(fb, x1, y1)[k] - px(fb, x0, y0)[k]));
        const int d0 = px(fa, x0, y0)[k] - px(fb, x0, y0)[k], d1 = px(fa, x1, y1)[k] - px(fb, x1, y1)[k];
        d += d0 * d0 + d1 * d1;
      }
      return d / (3 * (ga + gb + 2));
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t)y * w + x;
        if (x + 1 < w) p.cr[i] = p.crr[i] = cap(x, y, x + 1, y);
        if (y + 1 < h) p.cd[i] = p.cdr[i] = cap(x, y, x, y + 1);
        if (x + 1 < w) set_neighbor_cap(&G.g, G.id(x, y), 1, 0, (MUInt16)p.cr[i], (MUInt16)p.crr[i]);
        if (y + 1 < h) set_neighbor_cap(&G.g, G.id(x, y), 0, 1, (MUInt16)p.cd[i], (MUInt16)p.cdr[i]);
      }
    auto outline = [&](MRECT r, int s, int t) {
      for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x) {
          if (x != r.left && x != r.right && y != r.top && y != r.bottom) continue;
          const int lx = x - c.roi.left, ly = y - c.roi.top;
          set_terminal_cap(&G.g, G.id(lx, ly), (MUInt16)s, (MUInt16)t);
          p.s[(size_t)ly * w + lx] = s;
          p.t[(size_t)ly * w + lx] = t;
        }
    };
    outline(c.roi, 0, 4096);
    outline(c.other, 0, 4096);
    outline(c.face, 4096, 0);
    compute_maxflow(&G.g);
    const int64_t flow = get_flow(&G.g);
    EXPECT_GT(flow, 0);
    EXPECT_EQ(flow, CutCapacity(p, &G.g));
#ifdef KV_HAVE_MAXFLOW
    EXPECT_EQ(GenericSolver(p), flow);
#else
    EXPECT_EQ(Dinic(p), flow);
#endif
  }
#endif
}

}  // namespace
