// Region labelling: run labellers against OpenCV's connected components on a
// table of masks, the numbering order, the label pool, the scratch block and
// the in-place labeller.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "okelvory_segment.h"
#include "platform/mmem.h"

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct Mask {
  int w, h;
  std::vector<uint8_t> px;  // pitch = w
  uint8_t& at(int x, int y) { return px[(size_t)y * w + x]; }
};

Mask Blank(int w, int h) { return Mask{w, h, std::vector<uint8_t>((size_t)w * h, 0)}; }

Mask Noise(int w, int h, double density, unsigned seed) {
  Mask m = Blank(w, h);
  std::mt19937 rng(seed);
  std::bernoulli_distribution on(density);
  for (auto& v : m.px) v = on(rng) ? 255 : 0;
  return m;
}

Mask Rings(int w, int h) {
  Mask m = Blank(w, h);
  const double cx = w / 2.0, cy = h / 2.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int r = (int)std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
      m.at(x, y) = (r / 3) % 2 ? 255 : 0;
    }
  return m;
}

Mask Spiral(int w, int h) {
  Mask m = Blank(w, h);
  int l = 0, t = 0, r = w - 1, b = h - 1;
  while (l <= r && t <= b) {
    for (int x = l; x <= r; ++x) m.at(x, t) = 255;
    for (int y = t; y <= b; ++y) m.at(r, y) = 255;
    if (b - 2 >= t)
      for (int x = l; x <= r; ++x) m.at(x, b) = 255;
    if (l + 2 <= r)
      for (int y = t + 2; y <= b; ++y) m.at(l, y) = 255;
    l += 2;
    t += 2;
    r -= 2;
    b -= 2;
    if (l <= r && t <= b) m.at(l - 1, t) = 0;
  }
  return m;
}

Mask Lines(int w, int h) {
  Mask m = Blank(w, h);
  for (int x = 0; x < w; ++x) m.at(x, h / 3) = 255;
  for (int y = 0; y < h; ++y) m.at(w / 2, y) = 255;
  for (int i = 0; i < std::min(w, h); ++i) m.at(i, i) = 255;
  for (int i = 0; i < std::min(w, h); i += 2) m.at(w - 1 - i, (i * 7) % h) = 255;
  return m;
}

Mask Checker(int w, int h) {
  Mask m = Blank(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at(x, y) = ((x + y) & 1) ? 255 : 0;
  return m;
}

Mask Full(int w, int h) {
  Mask m = Blank(w, h);
  std::fill(m.px.begin(), m.px.end(), 255);
  return m;
}

struct Labelled {
  OKELVORYTRegionLabel st{};
  MInt32 n = 0;
  ~Labelled() { OKELVORYTRegionLabel_Clear(nullptr, &st); }
};

// Labels m with the run labeller at the largest capacity.
void Label(const Mask& m, int conn, Labelled* out, int cap = KV_REGION_MAX, int reindex = 1) {
  ASSERT_EQ(0, OKELVORYTRegionLabel_Init(nullptr, &out->st, 0, 0, m.w, m.h, m.w, m.h, cap));
  out->n = OKELVORYTRegionLabel_RegionLabel(nullptr, nullptr, &out->st, m.px.data(), conn, 255,
                                            reindex);
}

// Regions of a reference flood labelling that numbers them in the
// labeller's scan order (rows downwards, right to left): area and box.
struct RefRegion {
  int area = 0, l = 1 << 30, t = 1 << 30, r = -1, b = -1;
};

std::vector<RefRegion> Reference(const Mask& m, int conn, std::vector<int>* labels) {
  const int w = m.w, h = m.h;
  labels->assign((size_t)w * h, 0);
  std::vector<RefRegion> out;
  std::vector<int> stack;
  for (int y = 0; y < h; ++y)
    for (int x = w - 1; x >= 0; --x) {
      if (m.px[(size_t)y * w + x] != 255 || (*labels)[(size_t)y * w + x]) continue;
      out.emplace_back();
      const int id = (int)out.size();
      stack.assign(1, y * w + x);
      (*labels)[(size_t)y * w + x] = id;
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int px = p % w, py = p / w;
        RefRegion& g = out.back();
        ++g.area;
        g.l = std::min(g.l, px);
        g.r = std::max(g.r, px);
        g.t = std::min(g.t, py);
        g.b = std::max(g.b, py);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy) continue;
            if (conn == 4 && dx && dy) continue;
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const size_t q = (size_t)ny * w + nx;
            if (m.px[q] == 255 && !(*labels)[q]) {
              (*labels)[q] = id;
              stack.push_back((int)q);
            }
          }
      }
    }
  return out;
}

struct MaskCase {
  std::string name;
  Mask mask;
};

std::vector<MaskCase> MaskTable() {
  std::vector<MaskCase> t;
  const int sizes[][2] = {{1, 1}, {7, 5}, {64, 48}, {333, 217}};
  unsigned seed = 1;
  for (auto& s : sizes)
    for (double d : {0.3, 0.5, 0.7})
      t.push_back({"noise" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "_" +
                       std::to_string((int)(d * 10)),
                   Noise(s[0], s[1], d, seed++)});
  t.push_back({"rings", Rings(121, 97)});
  t.push_back({"spiral", Spiral(63, 41)});
  t.push_back({"lines", Lines(85, 53)});
  t.push_back({"checker", Checker(31, 17)});
  t.push_back({"full", Full(19, 23)});
  t.push_back({"empty", Blank(19, 23)});
  t.push_back({"row", Noise(257, 1, 0.5, 99)});
  t.push_back({"column", Noise(1, 257, 0.5, 98)});
  return t;
}

class LabelTable : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Region count, areas, boxes, the map and the numbering order agree with a
// reference flood labelling; the regions are numbered in the order the scan
// first meets them.
TEST_P(LabelTable, MatchesReference) {
  const int conn = std::get<0>(GetParam());
  const MaskCase c = MaskTable()[std::get<1>(GetParam())];
  Labelled lab;
  Label(c.mask, conn, &lab);
  std::vector<int> ref;
  std::vector<RefRegion> regs = Reference(c.mask, conn, &ref);
  ASSERT_EQ((int)regs.size(), lab.n) << c.name;
  ASSERT_EQ(lab.n, lab.st.lRegionNum);
  // Scan order: the reference numbers by first pixel met, which is exactly
  // the labeller's order, so the maps must be equal entry for entry.
  for (size_t i = 0; i < ref.size(); ++i)
    ASSERT_EQ(ref[i], lab.st.pLabelMap[i]) << c.name << " at " << i;
  for (int i = 0; i < lab.n; ++i) {
    const OKELVORY_REGION& g = lab.st.pRegion[i];
    EXPECT_EQ(i, g.lIndex);
    EXPECT_EQ(regs[i].area, g.lArea) << c.name << " region " << i;
    EXPECT_EQ(regs[i].l, g.lLeft);
    EXPECT_EQ(regs[i].t, g.lTop);
    EXPECT_EQ(regs[i].r, g.lRight);
    EXPECT_EQ(regs[i].b, g.lBottom);
  }
}

#ifdef KV_HAVE_OPENCV
// Areas and boxes equal cv::connectedComponentsWithStats, matched through
// the pixels (OpenCV numbers in its own order).
TEST_P(LabelTable, MatchesOpenCv) {
  const int conn = std::get<0>(GetParam());
  const MaskCase c = MaskTable()[std::get<1>(GetParam())];
  Labelled lab;
  Label(c.mask, conn, &lab);
  cv::Mat m(c.mask.h, c.mask.w, CV_8U, const_cast<uint8_t*>(c.mask.px.data()));
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(m, labels, stats, centroids, conn, CV_32S) - 1;
  ASSERT_EQ(n, lab.n) << c.name;
  std::map<int, int> ours2cv;
  std::set<int> seen;
  for (int y = 0; y < c.mask.h; ++y)
    for (int x = 0; x < c.mask.w; ++x) {
      const int a = lab.st.pLabelMap[(size_t)y * c.mask.w + x], b = labels.at<int>(y, x);
      ASSERT_EQ(a == 0, b == 0);
      if (!a) continue;
      auto it = ours2cv.find(a);
      if (it == ours2cv.end()) {
        ASSERT_TRUE(seen.insert(b).second) << "two regions map to one component";
        ours2cv[a] = b;
      } else {
        ASSERT_EQ(it->second, b);
      }
    }
  for (auto& [a, b] : ours2cv) {
    const OKELVORY_REGION& g = lab.st.pRegion[a - 1];
    EXPECT_EQ(stats.at<int>(b, cv::CC_STAT_AREA), g.lArea);
    EXPECT_EQ(stats.at<int>(b, cv::CC_STAT_LEFT), g.lLeft);
    EXPECT_EQ(stats.at<int>(b, cv::CC_STAT_TOP), g.lTop);
    EXPECT_EQ(stats.at<int>(b, cv::CC_STAT_LEFT) + stats.at<int>(b, cv::CC_STAT_WIDTH) - 1,
              g.lRight);
    EXPECT_EQ(stats.at<int>(b, cv::CC_STAT_TOP) + stats.at<int>(b, cv::CC_STAT_HEIGHT) - 1,
              g.lBottom);
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Masks, LabelTable,
                         ::testing::Combine(::testing::Values(4, 8),
                                            ::testing::Range(0, (int)MaskTable().size())));

// Any value can be labelled: the pixels equal to it, whatever the others hold.
TEST(RegionLabel, LabelsTheGivenValue) {
  const int W = 203, H = 37;
  Mask m = Blank(W, H), bin = Blank(W, H);
  std::mt19937 rng(21);
  const uint8_t vals[4] = {0, 7, 255, 6};
  for (size_t i = 0; i < m.px.size(); ++i) {
    m.px[i] = vals[rng() % 4];
    if (i % 97 < 30) m.px[i] = 7;  // long runs across 8-pixel words
    bin.px[i] = m.px[i] == 7 ? 255 : 0;
  }
  for (int conn : {4, 8}) {
    OKELVORYTRegionLabel st{};
    ASSERT_EQ(0, OKELVORYTRegionLabel_Init(nullptr, &st, 0, 0, W, H, W, H, KV_REGION_MAX));
    const MInt32 n = OKELVORYTRegionLabel_RegionLabel(nullptr, nullptr, &st, m.px.data(), conn, 7, 1);
    Labelled ref;
    Label(bin, conn, &ref);
    ASSERT_EQ(ref.n, n);
    for (size_t i = 0; i < m.px.size(); ++i) ASSERT_EQ(ref.st.pLabelMap[i], st.pLabelMap[i]);
    OKELVORYTRegionLabel_Clear(nullptr, &st);
  }
}

// The labelled area may start inside a wider mask buffer.
TEST(RegionLabel, AreaInsideWiderBuffer) {
  const int W = 40, H = 30, left = 3, top = 2, pitch = 50;
  Mask inner = Noise(W, H, 0.5, 7);
  std::vector<uint8_t> buf((size_t)pitch * (H + top + 1), 255);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) buf[(size_t)(y + top) * pitch + x + left] = inner.at(x, y);
  OKELVORYTRegionLabel st{};
  ASSERT_EQ(0, OKELVORYTRegionLabel_Init(nullptr, &st, left, top, W, H, pitch, H + top + 1, 500));
  const MInt32 n = OKELVORYTRegionLabel_RegionLabel(nullptr, nullptr, &st, buf.data(), 8, 255, 1);
  Labelled ref;
  Label(inner, 8, &ref, 500);
  ASSERT_EQ(ref.n, n);
  for (size_t i = 0; i < (size_t)W * H; ++i) ASSERT_EQ(ref.st.pLabelMap[i], st.pLabelMap[i]);
  OKELVORYTRegionLabel_Clear(nullptr, &st);
}

TEST(RegionLabel, CornerTouchDependsOnConnectivity) {
  Mask m = Blank(4, 4);
  m.at(1, 1) = m.at(2, 2) = 255;
  Labelled a, b;
  Label(m, 4, &a);
  Label(m, 8, &b);
  EXPECT_EQ(2, a.n);
  EXPECT_EQ(1, b.n);
}

TEST(RegionLabel, FirstRowNumberedRightToLeft) {
  Mask m = Blank(5, 1);
  m.at(0, 0) = m.at(4, 0) = 255;
  Labelled lab;
  Label(m, 8, &lab);
  ASSERT_EQ(2, lab.n);
  EXPECT_EQ(1, lab.st.pLabelMap[4]);
  EXPECT_EQ(2, lab.st.pLabelMap[0]);
}

TEST(RegionLabel, FullMaskIsOneRegion) {
  Labelled lab;
  Label(Full(9, 7), 8, &lab);
  ASSERT_EQ(1, lab.n);
  const OKELVORY_REGION& g = lab.st.pRegion[0];
  EXPECT_EQ(63, g.lArea);
  EXPECT_EQ(0, g.lLeft);
  EXPECT_EQ(0, g.lTop);
  EXPECT_EQ(8, g.lRight);
  EXPECT_EQ(6, g.lBottom);
}

TEST(RegionLabel, UShapeJoinsIntoOneRegion) {
  Mask m = Blank(7, 5);
  for (int y = 0; y < 4; ++y) m.at(1, y) = m.at(5, y) = 255;
  for (int x = 1; x <= 5; ++x) m.at(x, 4) = 255;
  Labelled lab;
  Label(m, 4, &lab);
  ASSERT_EQ(1, lab.n);
  EXPECT_EQ(4 * 2 + 5, lab.st.pRegion[0].lArea);
}

// Capacity 500: 499 labels in the pool, the rightmost 499 of 600 isolated
// pixels become regions 1..499 from right to left, the rest stay 0; with
// reindex 0 the first run keeps the provisional label 499.
TEST(RegionLabel, LabelPoolRunsOut) {
  Mask m = Blank(1200, 3);
  for (int i = 0; i < 600; ++i) m.at(2 * i + 1, 0) = 255;
  Labelled lab;
  Label(m, 8, &lab, 500);
  ASSERT_EQ(499, lab.n);
  for (int i = 0; i < 600; ++i) {
    const int x = 2 * i + 1;
    const int expect = i >= 101 ? 600 - i : 0;
    ASSERT_EQ(expect, lab.st.pLabelMap[x]) << x;
  }
  Labelled raw;
  Label(m, 8, &raw, 500, 0);
  EXPECT_EQ(499, raw.st.pLabelMap[1199]);
  EXPECT_EQ(498, raw.st.pLabelMap[1197]);
}

// A run that touches a labelled run still joins it after the pool is spent.
TEST(RegionLabel, SpentPoolStillJoinsTouchingRuns) {
  Mask m = Blank(8, 3);
  m.at(6, 0) = 255;                     // label 2 (capacity 3: labels 2, 1)
  m.at(3, 0) = 255;                     // label 1
  m.at(0, 0) = 255;                     // pool empty: stays 0
  m.at(6, 1) = m.at(7, 1) = 255;        // joins region of (6, 0)
  Labelled lab;
  Label(m, 4, &lab, 3);
  ASSERT_EQ(2, lab.n);
  EXPECT_EQ(3, lab.st.pRegion[0].lArea);
  EXPECT_EQ(0, lab.st.pLabelMap[0]);
}

// The scratch block: a labelling that fits reserves and gives back exactly
// (lArenaUsed unchanged, nothing from the memory handle); one that does not
// fit returns -1, leaves map and records alone and rolls the arena back, so
// the next reservation that fits still succeeds.
TEST(RegionLabel, ScratchBlockReservesAndRollsBack) {
  const int W = 64, H = 48;
  Mask m = Noise(W, H, 0.4, 3);
  std::vector<uint8_t> arena(W * H * 12 + 1024);
  OKELVORY_MEMBLOCK blk{};
  blk.pArena = arena.data();
  blk.lArenaSize = (MInt32)arena.size();
  blk.lArenaUsed = W * H + 1;  // odd offset: reservations realign
  std::vector<uint8_t> heap(1 << 20);
  MHandle mgr = MMemMgrCreate(heap.data(), (MUInt32)heap.size());
  ASSERT_NE(nullptr, mgr);
  OKELVORYTRegionLabel st{};
  ASSERT_EQ(0, OKELVORYTRegionLabel_Init(mgr, &st, 0, 0, W, H, W, H, 500));
  const MUInt32 used = MMemMgrGetUsed(mgr);
  const MInt32 n = OKELVORYTRegionLabel_RegionLabel(mgr, &blk, &st, m.px.data(), 8, 255, 1);
  Labelled ref;
  Label(m, 8, &ref, 500);
  EXPECT_EQ(ref.n, n);
  EXPECT_EQ(W * H + 1, blk.lArenaUsed);
  EXPECT_EQ(used, MMemMgrGetUsed(mgr));

  // Too little room: 4 W + 16 x 500 bytes do not fit in 100.
  std::vector<uint16_t> before(st.pLabelMap, st.pLabelMap + W * H);
  blk.lArenaSize = blk.lArenaUsed + 100;
  EXPECT_EQ(-1, OKELVORYTRegionLabel_RegionLabel(mgr, &blk, &st, Full(W, H).px.data(), 8, 255, 1));
  EXPECT_EQ(-1, st.lRegionNum);
  EXPECT_EQ(W * H + 1, blk.lArenaUsed);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), st.pLabelMap));
  // Later operations on the failed state do nothing.
  EXPECT_EQ(-1, OKELVORYSD_Filter_Size(mgr, &blk, &st, W * H, 50, 5, W, 1));
  EXPECT_EQ(0, OKELVORYResetRegionLabel(mgr, &blk, &st));
  EXPECT_EQ(0, OKELVORYGetMaxRegionArea(st));
  // With the room back the same block serves again.
  blk.lArenaSize = (MInt32)arena.size();
  EXPECT_EQ(ref.n, OKELVORYTRegionLabel_RegionLabel(mgr, &blk, &st, m.px.data(), 8, 255, 1));
  OKELVORYTRegionLabel_Clear(mgr, &st);
  EXPECT_EQ(0u, MMemMgrGetUsed(mgr));
  MMemMgrDestroy(mgr);
}

TEST(RegionLabel, InitRefusesBadArguments) {
  struct Case {
    int left, top, w, h, pitch, cap;
  } cases[] = {{0, 0, 0, 5, 5, 500},         {0, 0, 5, 0, 5, 500},
               {0, 0, 32768, 1, 32768, 500}, {0, 0, 1, 32768, 1, 500},
               {0, 0, 5, 5, 5, 0},           {0, 0, 5, 5, 5, 32768},
               {-1, 0, 5, 5, 5, 500},        {2, 0, 5, 5, 6, 500}};
  for (const Case& c : cases) {
    OKELVORYTRegionLabel st{};
    st.pRegion = reinterpret_cast<OKELVORY_REGION*>(&st);  // must be reset
    EXPECT_EQ(2, OKELVORYTRegionLabel_Init(nullptr, &st, c.left, c.top, c.w, c.h, c.pitch, c.h, c.cap));
    EXPECT_EQ(nullptr, st.pRegion);
    EXPECT_EQ(nullptr, st.pLabelMap);
  }
  EXPECT_EQ(2, OKELVORYTRegionLabel_Init(nullptr, nullptr, 0, 0, 5, 5, 5, 5, 500));
  OKELVORYTRegionLabel st{};
  EXPECT_EQ(0, OKELVORYTRegionLabel_Init(nullptr, &st, 0, 0, 32767, 1, 32767, 1, 32767));
  OKELVORYTRegionLabel_Clear(nullptr, &st);
  OKELVORYTRegionLabel_Clear(nullptr, &st);  // a second clear does nothing
  EXPECT_EQ(-1, OKELVORYTRegionLabel_RegionLabel(nullptr, nullptr, &st, nullptr, 8, 255, 1));
  EXPECT_EQ(-1, OKELVORYTRegionLabel_RegionLabel(nullptr, nullptr, nullptr, nullptr, 8, 255, 1));
}

// Every allocation of Init and of a labelling without scratch block is
// checked: fail each in turn.
TEST(RegionLabel, OutOfMemoryIsReported) {
  Mask m = Noise(20, 10, 0.5, 5);
  for (int k = 0; k < 2; ++k) {
    OKELVORYTRegionLabel st{};
    MMemSetFailAfter(k, 0);
    EXPECT_EQ(4, OKELVORYTRegionLabel_Init(nullptr, &st, 0, 0, 20, 10, 20, 10, 500));
    MMemSetFailAfter(-1, 0);
    EXPECT_EQ(nullptr, st.pRegion);
    EXPECT_EQ(nullptr, st.pLabelMap);
  }
  Labelled lab;
  Label(m, 8, &lab, 500);
  const MInt32 good = lab.n;
  for (int k = 0; k < 2; ++k) {
    MMemSetFailAfter(k, 0);
    EXPECT_EQ(-1, OKELVORYTRegionLabel_RegionLabel(nullptr, nullptr, &lab.st, m.px.data(), 8, 255, 1));
    MMemSetFailAfter(-1, 0);
  }
  EXPECT_EQ(good, OKELVORYTRegionLabel_RegionLabel(nullptr, nullptr, &lab.st, m.px.data(), 8, 255, 1));
  MMemSetFailAfter(0, 0);
  EXPECT_EQ(-1, OKELVORYTRegionLabel_RegionLabel_Self(nullptr, &lab.st, 8));
  MMemSetFailAfter(-1, 0);
  EXPECT_EQ(good, lab.st.lRegionNum);
}

// In-place labelling: 501 isolated entries with capacity 500 give 500
// regions, numbered in row order, and the last entry becomes 0.
TEST(RegionLabelSelf, CapacityFillsAllRecords) {
  OKELVORYTRegionLabel st{};
  ASSERT_EQ(0, OKELVORYTRegionLabel_Init(nullptr, &st, 0, 0, 1002, 1, 1002, 1, 500));
  for (int x = 0; x < 1002; ++x) st.pLabelMap[x] = (x % 2 == 0) ? 7 : 0;
  EXPECT_EQ(500, OKELVORYTRegionLabel_RegionLabel_Self(nullptr, &st, 8));
  EXPECT_EQ(500, st.lRegionNum);
  for (int i = 0; i < 501; ++i) ASSERT_EQ(i < 500 ? i + 1 : 0, st.pLabelMap[2 * i]);
  OKELVORYTRegionLabel_Clear(nullptr, &st);
}

TEST(RegionLabelSelf, OldestNumberWins) {
  OKELVORYTRegionLabel st{};
  ASSERT_EQ(0, OKELVORYTRegionLabel_Init(nullptr, &st, 0, 0, 3, 2, 3, 2, 500));
  const uint16_t in[6] = {1, 0, 1, 1, 1, 1};
  std::copy(in, in + 6, st.pLabelMap);
  EXPECT_EQ(1, OKELVORYTRegionLabel_RegionLabel_Self(nullptr, &st, 4));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(i == 1 ? 0 : 1, st.pLabelMap[i]);
  EXPECT_EQ(5, st.pRegion[0].lArea);
  EXPECT_EQ(0, st.pRegion[0].lLeft);
  EXPECT_EQ(2, st.pRegion[0].lRight);
  EXPECT_EQ(1, st.pRegion[0].lBottom);
  OKELVORYTRegionLabel_Clear(nullptr, &st);
}

// The in-place labeller finds the same regions as the reference; it
// numbers them in row order, left to right.
TEST(RegionLabelSelf, MatchesReferenceOnNoise) {
  for (int conn : {4, 8}) {
    Mask m = Noise(97, 61, 0.55, 11 + conn);
    std::vector<int> ref;
    std::vector<RefRegion> regs = Reference(m, conn, &ref);
    OKELVORYTRegionLabel st{};
    ASSERT_EQ(0, OKELVORYTRegionLabel_Init(nullptr, &st, 0, 0, m.w, m.h, m.w, m.h, KV_REGION_MAX));
    for (size_t i = 0; i < m.px.size(); ++i) st.pLabelMap[i] = m.px[i] ? 300 : 0;
    ASSERT_EQ((int)regs.size(), OKELVORYTRegionLabel_RegionLabel_Self(nullptr, &st, conn));
    std::map<int, int> ours2ref;
    for (size_t i = 0; i < ref.size(); ++i) {
      if (!ref[i]) {
        ASSERT_EQ(0, st.pLabelMap[i]);
        continue;
      }
      auto it = ours2ref.emplace(st.pLabelMap[i], ref[i]).first;
      ASSERT_EQ(it->second, ref[i]);
    }
    int prevFirst = -1;
    for (auto& [ours, r] : ours2ref) {
      const OKELVORY_REGION& g = st.pRegion[ours - 1];
      EXPECT_EQ(regs[r - 1].area, g.lArea);
      EXPECT_EQ(regs[r - 1].l, g.lLeft);
      EXPECT_EQ(regs[r - 1].r, g.lRight);
      EXPECT_EQ(regs[r - 1].t, g.lTop);
      EXPECT_EQ(regs[r - 1].b, g.lBottom);
      // First pixel in row order grows with the number.
      int first = -1;
      for (size_t i = 0; i < ref.size() && first < 0; ++i)
        if (st.pLabelMap[i] == ours) first = (int)i;
      EXPECT_GT(first, prevFirst);
      prevFirst = first;
    }
    OKELVORYTRegionLabel_Clear(nullptr, &st);
  }
}

}  // namespace
