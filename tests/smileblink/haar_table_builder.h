// Builds small cascade tables in the trained tables' format for the tests,
// and a reference evaluation of a window rebuilt from the pixels with
// 64-bit sums and explicit 32-bit wrap-around.
#ifndef KV_TESTS_SMILEBLINK_HAAR_TABLE_BUILDER_H
#define KV_TESTS_SMILEBLINK_HAAR_TABLE_BUILDER_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "test_support.h"

namespace ssbd_test {

// Describes stages and weak classifiers as plain structs, serialises them into the byte layout
// that the loader reads, and evaluates the same stages a second time by brute force from the
// pixels. RandomStage supplies the stages, SetThresholds tunes them to a crop, and BuildTable then
// copies them, so a threshold changed after BuildTable does not reach the table. On the reference
// side InvRef gives the inverse deviation of a window, FeatureRef and StageSumRef turn it into a
// stage sum, and EvalRef chains the stages. A Reference holds only a pointer to the pixels, so the
// crop must outlive it.
struct Weak {
  int kind;  // 1..13
  // a0 is added to the feature value times the inverse deviation; a1 scales that result into a bin
  // number of lut.
  int32_t a0, a1;
  std::array<int32_t, 48> lut;
  std::array<uint8_t, 8> rect;  // x1, y1, w1, h1, x2, y2, w2, h2
};

struct Stage {
  int32_t threshold;
  // The table stores no kind per classifier, only a count for each of the 13 kinds, so this order
  // is what ties a record to its kind.
  std::vector<Weak> weak;  // ordered by kind
};

struct Table {
  // Held as 32-bit words so that the storage is aligned for them; the table check refuses a
  // misaligned address.
  std::vector<int32_t> words;
  const void* data() const { return words.data(); }
  uint32_t bytes() const { return static_cast<uint32_t>(words.size() * 4); }
  uint8_t* raw() { return reinterpret_cast<uint8_t*>(words.data()); }
};

// The layout is 20 header bytes, then for each stage 60 bytes of counts and threshold, followed by
// 8 bytes of parameters, 192 of lookup and 8 of rectangles per classifier. One stage of 67
// classifiers takes 20 + 60 + 208 x 67 = 14016 bytes. Every kind must lie in 1..13, since it
// indexes the counts.
inline Table BuildTable(int w, int h, const std::vector<Stage>& stages) {
  std::vector<uint8_t> bytes(20, 0);
  auto put = [&bytes](size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); };
  int total = 0;
  for (const Stage& s : stages) total += static_cast<int>(s.weak.size());
  put(0, 0);
  put(4, static_cast<int32_t>(stages.size()));
  put(8, total);
  put(12, w);
  put(16, h);
  for (const Stage& s : stages) {
    const size_t at = bytes.size();
    const size_t n = s.weak.size();
    bytes.resize(at + 60 + 208 * n);
    put(at, static_cast<int32_t>(n));
    int32_t kinds[13] = {0};
    for (const Weak& k : s.weak) kinds[k.kind - 1]++;
    for (int k = 0; k < 13; ++k) put(at + 4 + 4 * k, kinds[k]);
    put(at + 56, s.threshold);
    for (size_t i = 0; i < n; ++i) {
      // Parameters, lookups and rectangles form three separate runs; with n = 2 the lookups start
      // 76 bytes into the record and the rectangles at 460.
      put(at + 60 + 8 * i, s.weak[i].a0);
      put(at + 64 + 8 * i, s.weak[i].a1);
      for (int e = 0; e < 48; ++e) put(at + 60 + 8 * n + 192 * i + 4 * e, s.weak[i].lut[e]);
      std::memcpy(&bytes[at + 60 + 200 * n + 8 * i], s.weak[i].rect.data(), 8);
    }
  }
  Table t;
  t.words.resize(bytes.size() / 4);
  std::memcpy(t.words.data(), bytes.data(), bytes.size());
  return t;
}

// Packed fields of a kind, rebuilt independently of the library.
struct Feature {
  int x, x2, y, y2, w, h;
};

// Fields that a kind does not use are 0. Kinds 6 and 7 take the size from the first rectangle, the
// others from the second, which is the unit cell that FeatureRef multiplies back up.
inline Feature Packed(int kind, const std::array<uint8_t, 8>& r) {
  switch (kind) {
    // The second rectangle is the middle third, so the whole starts one cell width to its left: 15
    // - 2 = 13.
    case 3: return {r[4] - r[6], 0, r[5], 0, r[6], r[7]};
    case 4: return {r[4], 0, r[5] - r[7], 0, r[6], r[7]};
    case 6:
    case 7: return {r[0], r[4], r[1], r[5], r[2], r[3]};
    case 8:
    case 10:
    case 12: return {r[0], r[4], r[1], r[1], r[6], r[7]};
    case 9:
    case 11:
    case 13: return {r[0], r[0], r[1], r[5], r[6], r[7]};
    default: return {r[0], 0, r[1], 0, r[6], r[7]};
  }
}

// A random valid rectangle record of a kind inside a w x h window.
inline std::array<uint8_t, 8> RandomRect(Rng& rng, int kind, int ww, int wh) {
  // Draws until the rectangles fit, so the window must be large enough for the kind; kind 10 needs
  // at least 4 columns.
  for (;;) {
    const int w = rng.Uniform(1, 6), h = rng.Uniform(1, 5);
    const int x = rng.Uniform(0, ww - 1), y = rng.Uniform(0, wh - 1);
    const int x2 = rng.Uniform(0, ww - 1), y2 = rng.Uniform(0, wh - 1);
    std::array<uint8_t, 8> r{};
    int mx = 0, my = 0;
    auto set = [&r](int a, int b, int c, int d, int e, int f, int g, int i) {
      r = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d),
           static_cast<uint8_t>(e), static_cast<uint8_t>(f), static_cast<uint8_t>(g), static_cast<uint8_t>(i)};
    };
    switch (kind) {
      case 1: set(x, y, 2 * w, h, x, y, w, h); mx = x + 2 * w; my = y + h; break;
      case 2: set(x, y, w, 2 * h, x, y, w, h); mx = x + w; my = y + 2 * h; break;
      case 3: set(x, y, 3 * w, h, x + w, y, w, h); mx = x + 3 * w; my = y + h; break;
      case 4: set(x, y, w, 3 * h, x, y + h, w, h); mx = x + w; my = y + 3 * h; break;
      case 5: set(x, y, 2 * w, 2 * h, x + w, y + h, w, h); mx = x + 2 * w; my = y + 2 * h; break;
      case 6: set(x, y, w, h, x2, y2, w, h); mx = std::max(x, x2) + w; my = std::max(y, y2) + h; break;
      case 7: set(x, y, w, h, x2, y2, h, w); mx = std::max(x + w, x2 + h); my = std::max(y + h, y2 + w); break;
      case 8: set(x, y, 3 * w, h, x2, y, w, h); mx = std::max(x + 3 * w, x2 + w); my = y + h; break;
      case 9: set(x, y, w, 3 * h, x, y2, w, h); mx = x + w; my = std::max(y + 3 * h, y2 + h); break;
      case 10: set(x, y, 4 * w, h, x2, y, w, h); mx = std::max(x + 4 * w, x2 + w); my = y + h; break;
      case 11: set(x, y, w, 4 * h, x, y2, w, h); mx = x + w; my = std::max(y + 4 * h, y2 + h); break;
      case 12: set(x, y, 2 * w, h, x2, y, w, h); mx = std::max(x + 2 * w, x2 + w); my = y + h; break;
      default: set(x, y, w, 2 * h, x, y2, w, h); mx = x + w; my = std::max(y + 2 * h, y2 + h); break;
    }
    if (mx <= ww && my <= wh && r[2] < 32 && r[3] < 32) return r;
  }
}

inline Weak RandomWeak(Rng& rng, int kind, int ww, int wh, int lutRange) {
  Weak k;
  k.kind = kind;
  // Spread so that the lookup bins of real windows cover most of 0..47.
  k.a0 = rng.Uniform(-200000, 200000);
  k.a1 = rng.Uniform(-20000, 20000);
  for (auto& v : k.lut) v = rng.Uniform(-lutRange, lutRange);
  k.rect = RandomRect(rng, kind, ww, wh);
  return k;
}

// A stage of n random weak classifiers of random kinds, sorted by kind.
inline Stage RandomStage(Rng& rng, int n, int ww, int wh, int32_t threshold, int lutRange = 5000) {
  Stage s;
  s.threshold = threshold;
  for (int i = 0; i < n; ++i) s.weak.push_back(RandomWeak(rng, rng.Uniform(1, 13), ww, wh, lutRange));
  std::stable_sort(s.weak.begin(), s.weak.end(), [](const Weak& a, const Weak& b) { return a.kind < b.kind; });
  return s;
}

// Reference evaluation over a crop with exact integrals.
struct Reference {
  const std::vector<uint8_t>* pixels;
  int step;
  // When set, the table entries are halved sums, and InvRef and StageSumRef double what they
  // derive from them.
  bool halved;

  uint64_t I(int c, int r) const {  // exact integral
    uint64_t s = 0;
    for (int y = 0; y < r; ++y)
      for (int x = 0; x < c; ++x) s += (*pixels)[static_cast<size_t>(y) * step + x];
    return s;
  }
  uint64_t Q(int c, int r) const {
    uint64_t s = 0;
    for (int y = 0; y < r; ++y)
      for (int x = 0; x < c; ++x) {
        const uint64_t v = (*pixels)[static_cast<size_t>(y) * step + x];
        s += v * v;
      }
    return s;
  }
  // The table entry as stored: exact integral (halved) modulo 65536.
  int64_t E(int c, int r) const { return static_cast<int64_t>((halved ? I(c, r) >> 1 : I(c, r)) & 0xFFFF); }
  // Corner differences taken modulo 65536 cancel the wrap of the entries, so the result is exact
  // while the true sum stays below 65536. A larger one wraps: 71400 reads as 5864. With halved
  // entries the rounding at the four corners can shift the result by up to 1.
  int64_t S(int a, int b, int c, int d) const {
    return (E(a, b) - E(a + c, b) - E(a, b + d) + E(a + c, b + d)) & 0xFFFF;
  }
};

inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The weights balance the areas, so an even region gives 0 as long as no sum wraps and the entries
// are not halved: kind 3 over thirds of 60 each is 3 x 60 - 180.
inline int64_t FeatureRef(const Reference& ref, int ox, int oy, int kind, const Feature& f) {
  const int x = ox + f.x, y = oy + f.y, x2 = ox + f.x2, y2 = oy + f.y2, w = f.w, h = f.h;
  auto S = [&ref](int a, int b, int c, int d) { return ref.S(a, b, c, d); };
  switch (kind) {
    case 1: return 2 * S(x, y, w, h) - S(x, y, 2 * w, h);
    case 2: return 2 * S(x, y, w, h) - S(x, y, w, 2 * h);
    case 3: return 3 * S(x + w, y, w, h) - S(x, y, 3 * w, h);
    case 4: return 3 * S(x, y + h, w, h) - S(x, y, w, 3 * h);
    case 5: return 2 * S(x, y, w, h) + 2 * S(x + w, y + h, w, h) - S(x, y, 2 * w, 2 * h);
    case 6: return S(x2, y2, w, h) - S(x, y, w, h);
    case 7: return S(x2, y2, h, w) - S(x, y, w, h);
    case 8: return 3 * S(x2, y, w, h) - S(x, y, 3 * w, h);
    case 9: return 3 * S(x, y2, w, h) - S(x, y, w, 3 * h);
    case 10: return 4 * S(x2, y, w, h) - S(x, y, 4 * w, h);
    case 11: return 4 * S(x, y2, w, h) - S(x, y, w, 4 * h);
    case 12: return 2 * S(x2, y, w, h) - S(x, y, 2 * w, h);
    default: return 2 * S(x, y2, w, h) - S(x, y, w, 2 * h);
  }
}

// Inverse deviation of the window at (ox, oy), or 0 when flat.
inline uint32_t InvRef(const Reference& ref, int ox, int oy, int ww, int wh) {
  // The window is shrunk by one pixel on each side, which leaves (ww - 2) x (wh - 2) pixels, 216
  // for 20 x 14.
  int64_t s = (ref.E(ox + 1, oy + 1) + ref.E(ox + ww - 1, oy + wh - 1) - ref.E(ox + ww - 1, oy + 1) -
               ref.E(ox + 1, oy + wh - 1)) & 0xFFFF;
  if (ref.halved) s *= 2;
  const int64_t q = ref.Q(ox + 1, oy + 1) + ref.Q(ox + ww - 1, oy + wh - 1) - ref.Q(ox + ww - 1, oy + 1) -
                    ref.Q(ox + 1, oy + wh - 1);
  const int64_t v = static_cast<int64_t>(ww - 2) * (wh - 2) * q - s * s;
  // Halved entries can round s above the true sum, which makes v negative for a nearly flat
  // window. Past this test the root is at least 1, so the division is defined.
  if (v <= 0) return 0;
  // The floating-point root may be rounded either way; the two loops bring it to the exact integer
  // floor.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(v)));
  while (r * r > static_cast<uint64_t>(v)) --r;
  while ((r + 1) * (r + 1) <= static_cast<uint64_t>(v)) ++r;
  return static_cast<uint32_t>(0x8000000u / r);
}

// The 32-bit stage sum of one stage at window (ox, oy) with inv.
inline int32_t StageSumRef(const Reference& ref, const Stage& stage, int ox, int oy, uint32_t inv,
                           bool smileFactor) {
  int64_t sum = 0;
  for (const Weak& k : stage.weak) {
    int64_t f = FeatureRef(ref, ox, oy, k.kind, Packed(k.kind, k.rect));
    if (ref.halved) f *= 2;
    const int64_t t = Wrap(static_cast<int64_t>(k.a0) + f * static_cast<int64_t>(inv)) >> 14;
    // The integer division truncates, so 47 becomes 48 while 1 stays 1.
    const int64_t a = smileFactor ? Wrap(static_cast<int64_t>(k.a1) * 48) / 47 : k.a1;
    int64_t bin = Wrap(a * t) >> 20;
    bin = bin < 0 ? 0 : (bin > 47 ? 47 : bin);
    sum = Wrap(sum + k.lut[static_cast<size_t>(bin)]);
  }
  return static_cast<int32_t>(sum);
}

// Stages [first, last) of the table at window (ox, oy) with inv; returns the
// runner's answer and adds the accepted margins to *conf.
inline int32_t EvalRef(const Reference& ref, const std::vector<Stage>& stages, int first, int last, int ox,
                       int oy, uint32_t inv, bool smileFactor, int64_t* conf) {
  int64_t c = 0;
  for (int s = first; s < last; ++s) {
    const int32_t sum = StageSumRef(ref, stages[s], ox, oy, inv, smileFactor);
    // Equality rejects. The answer counts from the table's first stage, not from the argument
    // first, and the margin of the failing stage is left out of *conf.
    if (sum <= stages[s].threshold) {
      *conf += c;
      return s + 1;
    }
    c += Wrap(static_cast<int64_t>(sum) - stages[s].threshold);
  }
  *conf += c;
  return -1;
}

// Sets every stage's threshold at a quantile of its sums over the windows
// of the crop, so that the given share of the windows passes each stage.
inline void SetThresholds(const Reference& ref, std::vector<Stage>* stages, int ww, int wh, int cropW, int cropH,
                          bool smileFactor, double pass) {
  // Each stage is measured over all windows that are not flat, including those an earlier stage
  // would reject.
  for (Stage& s : *stages) {
    std::vector<int32_t> sums;
    for (int y = 0; y + wh <= cropH; ++y)
      for (int x = 0; x + ww <= cropW; ++x) {
        const uint32_t inv = InvRef(ref, x, y, ww, wh);
        if (inv) sums.push_back(StageSumRef(ref, s, x, y, inv, smileFactor));
      }
    std::sort(sums.begin(), sums.end());
    // With pass 0.6 and 725 sums the index is 289, which leaves 435 sums above it if they all
    // differ. When every window is flat the threshold keeps its value.
    if (!sums.empty()) s.threshold = sums[static_cast<size_t>((1.0 - pass) * (sums.size() - 1))];
  }
}

}  // namespace ssbd_test

#endif
