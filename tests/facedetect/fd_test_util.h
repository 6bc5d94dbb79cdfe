// Helpers of the face-detection tests: model tables built in their byte
// format (with the mirror rules), random valid features, images and
// integrals, a heap-backed arena for the work images.
#ifndef KV_TESTS_FACEDETECT_FD_TEST_UTIL_H
#define KV_TESTS_FACEDETECT_FD_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_integral.h"
#include "facedetect/fd_memory.h"
#include "facedetect/fd_model_format.h"
#include "platform/mmem.h"

namespace fdtest {

using Lut = std::array<int16_t, 48>;

// The same record serves all eleven kinds, 0 to 10. a, b and c hold rectangles packed by P, and c
// counts for kind 4 alone; randomFeature leaves it 0 for the others.
struct LutFeat {
  int kind;
  uint32_t a, b, c;
  int32_t w0, w1;  // table values
  Lut lut;
};
struct LutStage {
  int32_t thr = 0;
  // The table stores how many features each kind has, not the kind of each record, and
  // buildLutTable does not sort. A list out of order would give records to the wrong kind.
  std::vector<LutFeat> feats;  // sorted by kind
};

// Writes the low byte first whatever the host's byte order: 20 becomes 14 00 00 00 in hex.
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}
inline void put16(std::vector<uint8_t>& v, int16_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)((uint16_t)x >> 8));
}

// A stage is 13 words (feature count, 11 kind counts, threshold), then the feature records, then
// the LUTs of 96 bytes each. One feature each of kinds 0, 2 and 5 takes 52 + 48 + 288 = 388 bytes,
// and 196 in a mirror table, which keeps the LUT of kind 0 alone.
inline std::vector<uint8_t> buildLutTable(const std::vector<LutStage>& stages, bool mirror) {
  std::vector<uint8_t> t;
  put32(t, 0);
  put32(t, (uint32_t)stages.size());
  put32(t, 20);
  put32(t, 20);
  for (const LutStage& s : stages) {
    int counts[11] = {};
    for (const LutFeat& f : s.feats) counts[f.kind]++;
    put32(t, (uint32_t)s.feats.size());
    for (int k = 0; k < 11; ++k) put32(t, (uint32_t)counts[k]);
    put32(t, (uint32_t)s.thr);
    for (const LutFeat& f : s.feats) {
      put32(t, f.a);
      put32(t, f.b);
      // Kind 4 has a third rectangle, so its record is five words long instead of four.
      if (f.kind == 4) put32(t, f.c);
      put32(t, (uint32_t)f.w0);
      put32(t, (uint32_t)f.w1);
    }
    // LUTs of kinds 0 and 4 come first, the rest in the second pass. A mirror table omits the
    // second group: mirrorFeature leaves those LUTs unchanged, so they would only repeat the
    // unmirrored table.
    for (int pass = 0; pass < 2; ++pass) {
      for (const LutFeat& f : s.feats) {
        bool own = f.kind == 0 || f.kind == 4;
        if ((pass == 0) != own) continue;
        if (pass == 1 && mirror) continue;
        for (int16_t v : f.lut) put16(t, v);
      }
    }
  }
  return t;
}

struct R {
  int x, y, w, h;
};
inline uint32_t P(const R& r) { return fdPackRect(r.x, r.y, r.w, r.h); }
// Takes x from the lowest byte, then y, w and h: 0x04030201 gives {1, 2, 3, 4}.
inline R U(uint32_t p) { return R{(int)(p & 255), (int)((p >> 8) & 255), (int)((p >> 16) & 255), (int)(p >> 24)}; }

// A random feature of the kind that fits the window and its shape rules.
inline LutFeat randomFeature(int kind, std::mt19937& g) {
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  LutFeat f{};
  f.kind = kind;
  // Draws again until a shape passes; each continue inside the switch restarts this loop.
  for (;;) {
    R a{}, b{}, c{};
    int w = rnd(1, 6), h = rnd(1, 6);
    switch (kind) {
      case 0: a = {0, 0, 2 * w, h}; b = {0, 0, w, h}; break;
      case 1: a = {0, 0, w, 2 * h}; b = {0, 0, w, h}; break;
      case 2: a = {0, 0, 3 * w, h}; b = {w, 0, w, h}; break;
      case 3: a = {0, 0, w, 3 * h}; b = {0, h, w, h}; break;
      case 4: a = {0, 0, 2 * w, 2 * h}; b = {0, 0, w, h}; c = {w, h, w, h}; break;
      case 5: {
        // Kinds 5 and 6 draw their position directly and skip the shift below, so a rectangle may
        // stick out of the window (x 19 with w 6). The shape check then has to turn it down.
        a = {rnd(0, 19), rnd(0, 19), w, h};
        int m = rnd(0, 4);
        if (m == 0) b = {a.x, rnd(0, 19), w, h};
        else if (m == 1) b = {rnd(0, 19), a.y, w, h};
        else if (m == 2) b = {rnd(0, 19), a.y + (h >> 1), w, h};
        else if (m == 3) b = {a.x + w, a.y + h, w, h};
        else b = {a.x - w, a.y + h, w, h};
        // With the same row as well as the same column, b would be a itself.
        if (m == 0 && b.y == a.y) continue;
        break;
      }
      case 6: {
        // Equal sides would make the turned rectangle b the same as a, set corner to corner, which
        // is already a layout of kind 5.
        if (w == h) continue;
        a = {rnd(0, 19), rnd(0, 19), w, h};
        b = rnd(0, 1) ? R{a.x + w, a.y + h, h, w} : R{a.x - h, a.y + h, h, w};
        break;
      }
      case 7: a = {0, 0, 3 * w, h}; b = {rnd(0, 1) ? 2 * w : 0, 0, w, h}; break;
      case 8: a = {0, 0, w, 3 * h}; b = {0, rnd(0, 1) ? 2 * h : 0, w, h}; break;
      case 9: a = {0, 0, 4 * w, h}; b = {rnd(0, 1) ? 3 * w : 0, 0, w, h}; break;
      default: a = {0, 0, w, 4 * h}; b = {0, rnd(0, 1) ? 3 * h : 0, w, h}; break;
    }
    if (kind != 5 && kind != 6) {
      // Room left in the 20 x 20 window. Kind 9 with w = 6 is 24 wide, so dx is -4 and the shape
      // is drawn again. The rectangles move by one common offset, which keeps their relative
      // layout.
      int dx = 20 - (a.x + a.w), dy = 20 - (a.y + a.h);
      if (dx < 0 || dy < 0) continue;
      int ox = rnd(0, dx), oy = rnd(0, dy);
      a.x += ox; a.y += oy; b.x += ox; b.y += oy; c.x += ox; c.y += oy;
    }
    f.a = P(a);
    f.b = P(b);
    f.c = kind == 4 ? P(c) : 0;
    if (!fdLutFeatureShapeValid(kind, f.a, f.b, f.c)) continue;
    break;
  }
  f.w1 = 1 << rnd(12, 15);
  // Puts a zero feature value near bin 24, the middle of the 48. One bin is 2^35 / w1 in units of
  // w0, so the random part shifts it by up to about 4 bins at w1 = 2^15 and half a bin at 2^12.
  // The product 24 << 35 needs 64 bits.
  f.w0 = 8192 - (int32_t)(((int64_t)24 << 35) / f.w1) + rnd(-4000000, 4000000);
  for (auto& v : f.lut) v = (int16_t)rnd(-600, 600);
  return f;
}

// The mirror of a feature: rectangles mirrored in x; kinds 0 and 4 stored
// again in their shapes with the reversed LUT and a w0 that maps -f to the
// mirrored bin.
inline LutFeat mirrorFeature(const LutFeat& f) {
  LutFeat m = f;
  auto mx = [](uint32_t p) {
    R r = U(p);
    r.x = 20 - r.x - r.w;
    return P(r);
  };
  if (f.kind == 0 || f.kind == 4) {
    R a = U(f.a), b = U(f.b);
    R a2{20 - a.x - a.w, a.y, a.w, a.h};
    m.a = P(a2);
    // b goes back to the left end of the mirrored a, not to its true mirror place, so the feature
    // value changes sign. With a = {3, 0, 4, 2} and b 2 wide, both start at x 13, while the mirror
    // of b would start at 15.
    m.b = P(R{a2.x, a2.y, b.w, b.h});
    if (f.kind == 4) m.c = P(R{a2.x + b.w, a2.y + b.h, b.w, b.h});
    int64_t w0s = (int64_t)8192 - f.w0;
    // The two offsets add up to 47 bins, so bin k becomes 47 - k, matching the reversed LUT. With
    // w1 = 2^15, an offset of 24 bins (25165824) turns into 23 bins (24117248), and m.lut[23] is
    // f.lut[24].
    int64_t w0m = (((int64_t)47 << 35) / f.w1) - w0s;
    m.w0 = (int32_t)(8192 - w0m);
    for (int i = 0; i < 48; ++i) m.lut[i] = f.lut[47 - i];
  } else {
    m.a = mx(f.a);
    m.b = mx(f.b);
  }
  return m;
}

// ---- Sparse tables --------------------------------------------------------
struct SparseWeak {
  // Each word holds two 16-bit point codes, the first in the low half. The list must not be empty,
  // because buildSparseTable counts it at index size - 1.
  std::vector<uint32_t> pairs;  // 1..4 pair words
  int32_t w0, w1;
  Lut lut;
};
struct SparseStage {
  int32_t thr = 0;
  std::vector<SparseWeak> weaks;  // sorted by pair count
};

// Pair words are written as one flat run, split only by the four counts, hence the sorting by pair
// count. Weaks with 1 and 3 pairs take 40 bytes, then 16 for w0 and w1 and 192 for the LUTs. A
// mirror table stops after the 40, since mirroring moves points and nothing else.
inline std::vector<uint8_t> buildSparseTable(const std::vector<SparseStage>& stages, bool mirror) {
  std::vector<uint8_t> t;
  put32(t, 0);
  put32(t, (uint32_t)stages.size());
  put32(t, 20);
  put32(t, 20);
  for (const SparseStage& s : stages) {
    int np[4] = {};
    for (const SparseWeak& w : s.weaks) np[w.pairs.size() - 1]++;
    put32(t, (uint32_t)s.weaks.size());
    put32(t, (uint32_t)s.thr);
    for (int k = 0; k < 4; ++k) put32(t, (uint32_t)np[k]);
    for (const SparseWeak& w : s.weaks)
      for (uint32_t p : w.pairs) put32(t, p);
    if (!mirror) {
      for (const SparseWeak& w : s.weaks) {
        put32(t, (uint32_t)w.w0);
        put32(t, (uint32_t)w.w1);
      }
      for (const SparseWeak& w : s.weaks)
        for (int16_t v : w.lut) put16(t, v);
    }
  }
  return t;
}

// A negative level means a random one from 0 to 3. A point covers 2^level pixels a side, so at
// level 3 its coordinates end at 12 to stay inside the window.
inline uint32_t randomPoint(std::mt19937& g, int level = -1) {
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  int lv = level >= 0 ? level : rnd(0, 3);
  int s = 1 << lv;
  return fdPointCode(rnd(0, 20 - s), rnd(0, 20 - s), lv);
}

inline SparseStage randomSparseStage(std::mt19937& g, int weaks, int level = -1) {
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  SparseStage st;
  st.thr = rnd(-200, 200);
  for (int i = 0; i < weaks; ++i) {
    SparseWeak w;
    int k = rnd(1, 4);
    for (int j = 0; j < k; ++j) w.pairs.push_back(randomPoint(g, level) | (randomPoint(g, level) << 16));
    w.w0 = rnd(-3000000, 3000000);
    w.w1 = rnd(2000, 60000);
    for (auto& v : w.lut) v = (int16_t)rnd(-600, 600);
    st.weaks.push_back(w);
  }
  // Brings the weaks into the order buildSparseTable needs.
  std::stable_sort(st.weaks.begin(), st.weaks.end(),
                   [](const SparseWeak& a, const SparseWeak& b) { return a.pairs.size() < b.pairs.size(); });
  return st;
}

// Subtracts the point's own width too: x 5 at level 2 becomes 20 - 5 - 4 = 11, and mirroring again
// gives 5.
inline uint32_t mirrorPoint(uint32_t code) {
  int x = code & 31, y = (code >> 5) & 31, lv = (code >> 10) & 63;
  return fdPointCode(20 - x - (1 << lv), y, lv);
}
inline SparseStage mirrorSparseStage(const SparseStage& s) {
  SparseStage m = s;
  for (auto& w : m.weaks)
    for (auto& p : w.pairs) p = mirrorPoint(p & 0xFFFF) | (mirrorPoint(p >> 16) << 16);
  return m;
}

// ---- Images ---------------------------------------------------------------
struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y) const { return px[(size_t)y * w + x]; }
  uint8_t& at(int x, int y) { return px[(size_t)y * w + x]; }
};
inline Plane randomPlane(int w, int h, std::mt19937& g, int lo = 0, int hi = 255) {
  Plane p{w, h, std::vector<uint8_t>((size_t)w * h)};
  std::uniform_int_distribution<int> d(lo, hi);
  for (auto& v : p.px) v = (uint8_t)d(g);
  return p;
}
// Image turned so that orientation o of the original reads as orientation 1
// (a square image of side n).
inline Plane turned(const Plane& I, int o) {
  const int n = I.w;
  Plane T{n, n, std::vector<uint8_t>((size_t)n * n)};
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int c, r;
      if (o == 1) { c = x; r = y; }
      else if (o == 2) { c = y; r = n - 1 - x; }
      else if (o == 3) { c = n - 1 - y; r = x; }
      else { c = n - 1 - x; r = n - 1 - y; }
      T.at(x, y) = I.at(c, r);
    }
  return T;
}
inline Plane mirrored(const Plane& I) {
  // Writes into a copy, as in place the right half would read pixels already overwritten.
  Plane M = I;
  for (int y = 0; y < I.h; ++y)
    for (int x = 0; x < I.w; ++x) M.at(x, y) = I.at(I.w - 1 - x, y);
  return M;
}

// Heap-backed arena owner.
struct Arena {
  ovMemManager* m = nullptr;
  explicit Arena(int32_t bytes) { m = fpov_ovCreateMemManager(bytes, nullptr); }
  ~Arena() { fpov_ovDestroyMemManager(&m); }
};

// Four level images of w x h, rows step bytes apart, one after the other in
// one exactly sized block (a read past the last level is a heap overflow;
// the caller fills block), with the scan's 512-entry sum images.
struct LevelBlock {
  Arena arena{1 << 22};
  std::vector<uint8_t> block;
  ovImage lv[4];
  ovImage* levels[4];
  ovImage* sum16;
  ovImage* sq;
  // step must be at least w. levels points into this object's own lv, so a LevelBlock has to stay
  // where it was built.
  LevelBlock(int w, int h, int step) : block((size_t)4 * step * h) {
    for (int i = 0; i < 4; ++i) {
      lv[i] = ovImage{OV_IMAGE_TAG, w, h, 8, 1, step, block.data() + (size_t)i * step * h};
      levels[i] = &lv[i];
    }
    // Both sum images come from the arena and live only as long as it does.
    sum16 = fpov_ovCreateImage(512, h + 3, OV_DEPTH_16S, 1, arena.m);
    sq = fpov_ovCreateImage(512, h + 3, OV_DEPTH_32S, 1, arena.m);
  }
  const uint8_t* at(int x, int y) const {
    return lv[0].imageData + (ptrdiff_t)y * lv[0].widthStep + x;
  }
};

}  // namespace fdtest


// A table loader under failing allocations: allocation n failing in turn
// (n from 0) must give null with nothing left in the loader's memory
// manager, until the load needs no more than n allocations and succeeds.
// load(mem) returns the cascade or null, release(cascade*, mem) frees it.
template <class Load, class Release>
void ExpectLoadUnderFailingAllocations(Load load, Release release, int maxSteps) {
  std::vector<uint8_t> block(1u << 20);
  MHandle mem = MMemMgrCreate(block.data(), (MUInt32)block.size());
  ASSERT_NE(mem, nullptr);
  int refused = 0;
  bool loaded = false;
  for (int n = 0; n < maxSteps && !loaded; ++n) {
    MMemSetFailAfter(n, 0);
    auto* c = load(mem);
    // The count is read before the hook is reset, and the hook is off again before release and the
    // checks run.
    const MUInt32 made = MMemGetAllocCount();
    MMemSetFailAfter(-1, 0);
    if (c) {
      loaded = true;
      EXPECT_LE((int)made, n) << "loaded although allocation " << n << " failed";
      release(&c, mem);
    } else {
      ++refused;
    }
    // Holds on both paths: a refused load has to free its partial work itself, a finished one is
    // freed by release.
    EXPECT_EQ(MMemMgrGetLiveBlocks(mem), 0u) << "after failing allocation " << n;
  }
  EXPECT_TRUE(loaded);
  // At least one refusal shows that the loader really allocates through the failing hook.
  EXPECT_GT(refused, 0);
  MMemMgrDestroy(mem);
}

#endif
