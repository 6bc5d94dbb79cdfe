// Real AdaBoost with 48-bin lookup-table weak classifiers (domain-
// partitioning boosting), the cascade loop with per-stage thresholds on a
// validation split, negative mining and stage-by-stage resume.
//
// A candidate feature's bins: the range [lo, hi] of invStd x f over a
// fixed subsample (2nd to 98th percentile) is spread over the 48 bins by
// internal w0 = -lo and w1 = 48 2^21 / ((hi - lo) / 2^14 + 1); every bin is
// then taken with the detector's rule, wrap-around included.  The feature
// kept is the one with the lowest normaliser Z = sum over bins of
// sqrt(W+ W-); its responses are 0.5 ln((W+ + e) / (W- + e)), quantised to
// i16 by one scale for all tables (kRespScale, clamped to kMaxResp, so a
// stage of up to 500 weaks stays far inside 32 bits), and the sample
// weights are updated with the quantised responses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_model_format.h"
#include "tools/facetrain/ft_train.h"

namespace ft {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

template <class F>
void parallelFor(int threads, int n, F f) {
  std::atomic<int> next{0};
  std::vector<std::thread> ts;
  int nt = std::max(1, std::min(threads, n));
  for (int t = 0; t < nt; ++t)
    ts.emplace_back([&, t] {
      for (int i; (i = next.fetch_add(1)) < n;) f(t, i);
    });
  for (auto& th : ts) th.join();
}

// ---- Candidate features -------------------------------------------------

uint32_t packR(int x, int y, int w, int h) { return fdPackRect(x, y, w, h); }

// A random LUT feature of the fixed shapes, inside the window.
bool randomLut(std::mt19937& g, Weak* w) {
  auto U = [&](int lo, int hi) { return lo > hi ? -1 : std::uniform_int_distribution<int>(lo, hi)(g); };
  int k = U(0, 10);
  w->kind = k;
  w->rect[2] = 0;
  int uw, uh, x, y;
  auto place = [&](int aw, int ah) {
    x = U(0, kWin - aw);
    y = U(0, kWin - ah);
    return x >= 0 && y >= 0;
  };
  switch (k) {
    case 0: uw = U(1, 10); uh = U(1, 20); if (!place(2 * uw, uh)) return false;
      w->rect[0] = packR(x, y, 2 * uw, uh); w->rect[1] = packR(x, y, uw, uh); break;
    case 1: uw = U(1, 20); uh = U(1, 10); if (!place(uw, 2 * uh)) return false;
      w->rect[0] = packR(x, y, uw, 2 * uh); w->rect[1] = packR(x, y, uw, uh); break;
    case 2: uw = U(1, 6); uh = U(1, 20); if (!place(3 * uw, uh)) return false;
      w->rect[0] = packR(x, y, 3 * uw, uh); w->rect[1] = packR(x + uw, y, uw, uh); break;
    case 3: uw = U(1, 20); uh = U(1, 6); if (!place(uw, 3 * uh)) return false;
      w->rect[0] = packR(x, y, uw, 3 * uh); w->rect[1] = packR(x, y + uh, uw, uh); break;
    case 4: uw = U(1, 10); uh = U(1, 10); if (!place(2 * uw, 2 * uh)) return false;
      w->rect[0] = packR(x, y, 2 * uw, 2 * uh); w->rect[1] = packR(x, y, uw, uh);
      w->rect[2] = packR(x + uw, y + uh, uw, uh); break;
    case 5: {
      uw = U(1, 10); uh = U(1, 10);
      if (!place(uw, uh)) return false;
      int x2 = x, y2 = y;
      if (U(0, 1)) x2 = U(0, kWin - uw); else y2 = U(0, kWin - uh);
      if (x2 == x && y2 == y) return false;
      w->rect[0] = packR(x, y, uw, uh); w->rect[1] = packR(x2, y2, uw, uh); break;
    }
    case 6: {
      uw = U(1, 9); uh = U(1, 9);
      if (uw == uh) return false;
      bool right = U(0, 1);
      // A w x h, B h x w touching A's bottom-right (right) or bottom-left corner.
      int bx, by;
      if (!place(uw, uh)) return false;
      bx = right ? x + uw : x - uh;
      by = y + uh;
      if (bx < 0 || bx + uh > kWin || by + uw > kWin) return false;
      w->rect[0] = packR(x, y, uw, uh); w->rect[1] = packR(bx, by, uh, uw); break;
    }
    case 7: uw = U(1, 6); uh = U(1, 20); if (!place(3 * uw, uh)) return false;
      w->rect[0] = packR(x, y, 3 * uw, uh); w->rect[1] = packR(U(0, 1) ? x : x + 2 * uw, y, uw, uh); break;
    case 8: uw = U(1, 20); uh = U(1, 6); if (!place(uw, 3 * uh)) return false;
      w->rect[0] = packR(x, y, uw, 3 * uh); w->rect[1] = packR(x, U(0, 1) ? y : y + 2 * uh, uw, uh); break;
    case 9: uw = U(1, 5); uh = U(1, 20); if (!place(4 * uw, uh)) return false;
      w->rect[0] = packR(x, y, 4 * uw, uh); w->rect[1] = packR(U(0, 1) ? x : x + 3 * uw, y, uw, uh); break;
    default: uw = U(1, 20); uh = U(1, 5); if (!place(uw, 4 * uh)) return false;
      w->rect[0] = packR(x, y, uw, 4 * uh); w->rect[1] = packR(x, U(0, 1) ? y : y + 3 * uh, uw, uh); break;
  }
  return fdLutFeatureShapeValid(k, w->rect[0], w->rect[1], w->rect[2]);
}

uint16_t randomPoint(std::mt19937& g) {
  int level = std::uniform_int_distribution<int>(0, 3)(g);
  int s = 1 << level;
  int x = std::uniform_int_distribution<int>(0, kWin - s)(g);
  int y = std::uniform_int_distribution<int>(0, kWin - s)(g);
  return (uint16_t)fdPointCode(x, y, level);
}

// ---- Weak fitting ---------------------------------------------------------

struct Set {
  std::vector<View> views;
  std::vector<int8_t> label; /* +1 face, -1 not */
  std::vector<double> weight;
  std::vector<int> rangeSample; /* indices the bin range is taken from */
  /* Sample-major copies for the feature search: entry k of every sample's
   * integral (k = y 21 + x) and level byte k (k = level 400 + y 20 + x)
   * lie together, so one feature reads a few contiguous rows. */
  size_t n = 0;
  std::vector<int32_t> iiT;
  std::vector<uint8_t> lvT;
};

// Fills the sample-major copies; every view must be a training Window's.
void transpose(Set* s, Format f) {
  const size_t n = s->views.size();
  s->n = n;
  const int S = kWin + 1;
  if (f == Format::kLut) {
    s->iiT.assign((size_t)S * S * n, 0);
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < S * S; ++k) s->iiT[(size_t)k * n + i] = s->views[i].ii[k];
  } else {
    s->lvT.assign((size_t)4 * kWin * kWin * n, 0);
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < 4 * kWin * kWin; ++k) s->lvT[(size_t)k * n + i] = s->views[i].lv[k];
  }
}

struct Fit {
  double z = 1e300;
  int32_t w0 = 0, w1 = 1;
  double wp[kBins], wn[kBins];
};

// Bin layout and normaliser for the values vals[i] of the set.
void fitValues(const Set& s, const std::vector<int32_t>& vals, Fit* fit) {
  thread_local std::vector<int64_t> xs;
  xs.clear();
  for (int i : s.rangeSample) xs.push_back((int64_t)s.views[i].invStd * vals[i]);
  // The two order statistics alone (the same values a full sort gives).
  size_t kLo = xs.size() * 2 / 100, kHi = xs.size() * 98 / 100;
  std::nth_element(xs.begin(), xs.begin() + kHi, xs.end());
  int64_t hi = xs[kHi];
  std::nth_element(xs.begin(), xs.begin() + kLo, xs.begin() + kHi);
  int64_t lo = xs[kLo];
  if (hi <= lo) hi = lo + (1 << 14);
  int64_t span = (hi - lo) / (1 << 14) + 1;
  int64_t w1 = ((int64_t)kBins << 21) / span;
  if (w1 < 1) w1 = 1;
  int64_t w0 = -lo;
  const int64_t lim = 0x7FFFFFFFLL - 16384;
  w0 = std::max(-lim, std::min(lim, w0));
  fit->w0 = (int32_t)w0;
  fit->w1 = (int32_t)w1;
  std::fill(fit->wp, fit->wp + kBins, 0.0);
  std::fill(fit->wn, fit->wn + kBins, 0.0);
  for (size_t i = 0; i < vals.size(); ++i) {
    int b = ovWeakBin(s.views[i].invStd, vals[i], fit->w0, fit->w1);
    (s.label[i] > 0 ? fit->wp : fit->wn)[b] += s.weight[i];
  }
  double z = 0;
  for (int b = 0; b < kBins; ++b) z += std::sqrt(fit->wp[b] * fit->wn[b]);
  fit->z = z;
}

// featureValue of w for every sample, from the sample-major copies (the
// same integer sums in the same 32-bit arithmetic).
void valuesOf(const Set& s, const Weak& w, Format f, std::vector<int32_t>* out) {
  const size_t n = s.n;
  out->assign(n, 0);
  int32_t* o = out->data();
  auto addRow = [&](const auto* row, int32_t c) {
    for (size_t i = 0; i < n; ++i) o[i] += c * (int32_t)row[i];
  };
  if (f == Format::kSparse) {
    for (int sign = 0; sign < 2; ++sign)
      for (uint16_t code : sign ? w.minus : w.plus) {
        int x = code & 31, y = (code >> 5) & 31, level = (code >> 10) & 63;
        addRow(&s.lvT[(size_t)(level * kWin * kWin + y * kWin + x) * n], sign ? -1 : 1);
      }
    return;
  }
  int32_t cb = 3, cc = 0;
  switch (w.kind) {
    case 0: case 1: cb = 2; break;
    case 4: cb = 2; cc = 2; break;
    case 5: case 6: cb = 1; break;
    case 9: case 10: cb = 4; break;
    default: break;
  }
  const int S = kWin + 1;
  auto addRect = [&](uint32_t r, int32_t c) {
    int x = (int)(r & 255), y = (int)((r >> 8) & 255), rw = (int)((r >> 16) & 255), rh = (int)(r >> 24);
    addRow(&s.iiT[(size_t)(y * S + x) * n], c);
    addRow(&s.iiT[(size_t)(y * S + x + rw) * n], -c);
    addRow(&s.iiT[(size_t)((y + rh) * S + x) * n], -c);
    addRow(&s.iiT[(size_t)((y + rh) * S + x + rw) * n], c);
  };
  addRect(w.rect[0], -1);
  addRect(w.rect[1], cb);
  if (cc) addRect(w.rect[2], cc);
}

void responsesFrom(const Fit& fit, Weak* w) {
  const double eps = 1e-6;
  w->w0 = fit.w0;
  w->w1 = fit.w1;
  for (int b = 0; b < kBins; ++b) {
    double h = 0.5 * std::log((fit.wp[b] + eps) / (fit.wn[b] + eps));
    double q = std::floor(h * kRespScale + 0.5);
    w->lut[b] = (int16_t)std::max((double)-kMaxResp, std::min((double)kMaxResp, q));
  }
}

struct Pool {
  std::vector<Weak> lut; /* LUT features that the cascade preparation takes */
};

Weak bestWeak(const TrainParams& p, const Set& s, const Pool& pool, std::mt19937& g) {
  struct Best {
    Fit fit;
    Weak w;
  };
  int n = p.candidates;
  std::vector<Weak> cands(n);
  for (int i = 0; i < n; ++i) {
    if (p.format == Format::kLut) {
      cands[i] = pool.lut[std::uniform_int_distribution<size_t>(0, pool.lut.size() - 1)(g)];
    } else {
      cands[i].plus = {randomPoint(g)};
      do cands[i].minus = {randomPoint(g)};
      while (cands[i].minus[0] == cands[i].plus[0]);
    }
  }
  int nt = std::max(1, p.threads);
  std::vector<Best> best(nt);
  parallelFor(nt, n, [&](int t, int i) {
    thread_local std::vector<int32_t> vals;
    Fit fit;
    valuesOf(s, cands[i], p.format, &vals);
    fitValues(s, vals, &fit);
    if (fit.z < best[t].fit.z) {
      best[t].fit = fit;
      best[t].w = cands[i];
    }
  });
  Best b = best[0];
  for (int t = 1; t < nt; ++t)
    if (best[t].fit.z < b.fit.z) b = best[t];
  if (p.format == Format::kSparse) {
    // Greedy growth: add the pair that lowers Z most, while it falls.
    std::vector<int32_t> cur;
    while (b.w.plus.size() < 4) {
      valuesOf(s, b.w, p.format, &cur);
      int m = p.growCandidates;
      std::vector<std::pair<uint16_t, uint16_t>> add(m);
      for (auto& a : add) {
        a.first = randomPoint(g);
        do a.second = randomPoint(g);
        while (a.second == a.first);
      }
      std::vector<Best> gb(nt);
      parallelFor(nt, m, [&](int t, int i) {
        thread_local std::vector<int32_t> vals;
        Weak w;
        w.plus = {add[i].first};
        w.minus = {add[i].second};
        valuesOf(s, w, p.format, &vals);
        for (size_t j = 0; j < cur.size(); ++j) vals[j] += cur[j];
        Fit fit;
        fitValues(s, vals, &fit);
        if (fit.z < gb[t].fit.z) {
          gb[t].fit = fit;
          gb[t].w = w;
        }
      });
      Best nb = gb[0];
      for (int t = 1; t < nt; ++t)
        if (gb[t].fit.z < nb.fit.z) nb = gb[t];
      if (!(nb.fit.z < b.fit.z * (1.0 - 1e-3))) break;
      Weak grown = b.w;
      grown.plus.push_back(nb.w.plus[0]);
      grown.minus.push_back(nb.w.minus[0]);
      b.w = grown;
      b.fit = nb.fit;
    }
  }
  responsesFrom(b.fit, &b.w);
  return b.w;
}

// LUT features the preparation accepts at every scale (one-weak tables
// loaded and prepared against the confirmation crop's padded integral).
bool lutPrepares(const Weak& w) {
  Cascade c;
  c.format = Format::kLut;
  Stage s;
  Weak x = w;
  x.w1 = 1;
  s.weaks.push_back(x);
  c.stages.push_back(s);
  std::vector<uint8_t> t = writeTable(c);
  ovLUTHidCascade* lc = fpov_LoadLUTHidCascade(nullptr, nullptr, t.data(), (MInt32)t.size(), 5);
  if (!lc) return false;
  ovMemManager* m = fpov_ovCreateMemManager(1 << 18, nullptr);
  bool ok = false;
  if (m) {
    ovImage* sum = fpov_ovCreatePaddedIntegral(50, 50, m);
    ovImage* sq = fpov_ovCreateImage(51, 51, OV_DEPTH_32S, 1, m);
    ovImage* s16 = fpov_ovCreateImage(512, 53, OV_DEPTH_16S, 1, m);
    ok = sum && sq && s16 && fpov_ovInitialCascade(lc, sum, sq, s16) == 0;
    fpov_ovDestroyMemManager(&m);
  }
  fpov_ReleaseLUTHidCascade(&lc, nullptr, 0, nullptr);
  return ok;
}

Pool makePool(const TrainParams& p) {
  Pool pool;
  if (p.format != Format::kLut) return pool;
  std::mt19937 g(p.seed * 7919u + 17u);
  std::vector<Weak> raw;
  while ((int)raw.size() < p.lutPool) {
    Weak w;
    if (randomLut(g, &w)) raw.push_back(w);
  }
  std::vector<char> ok(raw.size());
  parallelFor(p.threads, (int)raw.size(), [&](int, int i) { ok[i] = lutPrepares(raw[i]); });
  for (size_t i = 0; i < raw.size(); ++i)
    if (ok[i]) pool.lut.push_back(raw[i]);
  return pool;
}


double passRate(const std::vector<int32_t>& sums, int32_t thr) {
  if (sums.empty()) return 0;
  size_t n = 0;
  for (int32_t v : sums) n += v - thr >= 1;
  return (double)n / (double)sums.size();
}

void writePartial(const std::string& path, const Cascade& c) {
  if (path.empty()) return;
  std::vector<uint8_t> t = writeTable(c);
  std::string tmp = path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary);
    o.write((const char*)t.data(), (std::streamsize)t.size());
  }
  std::rename(tmp.c_str(), path.c_str());
}

bool readPartial(const std::string& path, Format f, Cascade* c) {
  if (path.empty()) return false;
  std::ifstream i(path, std::ios::binary);
  if (!i) return false;
  std::vector<uint8_t> t((std::istreambuf_iterator<char>(i)), std::istreambuf_iterator<char>());
  return parseTable(t.data(), t.size(), f, c);
}

}  // namespace

int32_t thresholdFor(std::vector<int32_t> sums, double hit) {
  if (sums.empty()) return 0;
  std::sort(sums.begin(), sums.end());
  size_t k = (size_t)std::floor((1.0 - hit) * (double)sums.size());
  if (k >= sums.size()) k = sums.size() - 1;
  return sums[k] - 1;
}

// The plane turned by t quarter turns clockwise, mirrored left to right
// first when t >= 4.
Plane turnedPlane(const Plane& p, int t) {
  if (t == 0) return p;
  const bool mirror = t >= 4;
  const int q = t & 3;
  Plane o;
  o.w = q & 1 ? p.h : p.w;
  o.h = q & 1 ? p.w : p.h;
  o.px.resize((size_t)o.w * o.h);
  for (int y = 0; y < o.h; ++y)
    for (int x = 0; x < o.w; ++x) {
      int sx, sy;
      switch (q) {
        case 0: sx = x; sy = y; break;
        case 1: sx = y; sy = p.h - 1 - x; break;
        case 2: sx = p.w - 1 - x; sy = p.h - 1 - y; break;
        default: sx = p.w - 1 - y; sy = x; break;
      }
      if (mirror) sx = p.w - 1 - sx;
      o.px[(size_t)y * o.w + x] = p.at(sx, sy);
    }
  return o;
}

int64_t minePlanes(const std::vector<Plane>& levels, const Cascade& sofar, int want,
                   uint32_t seed, int threads, std::vector<Window>* out, int turns) {
  turns = std::max(1, std::min(8, turns));
  // Every level in each of its `turns` orientations: the scan judges a window
  // in four rotations, so a pattern that fools a turned cascade is a
  // negative of the upright one in another orientation.
  std::vector<int> order(levels.size() * (size_t)turns);
  for (size_t i = 0; i < order.size(); ++i) order[i] = (int)i;
  std::mt19937 g(seed);
  std::shuffle(order.begin(), order.end(), g);
  int cap = std::max(4, (int)(4LL * want / std::max<size_t>(1, order.size())));
  std::mutex mu;
  std::atomic<int64_t> scanned{0};
  std::atomic<bool> full{false};
  out->clear();
  parallelFor(threads, (int)order.size(), [&](int, int oi) {
    if (full.load()) return;
    const Plane pl = turnedPlane(levels[(size_t)order[oi] / turns], order[oi] % turns);
    PlaneData d;
    buildPlaneData(pl, &d);
    int nx = pl.w - kWin + 1, ny = pl.h - kWin + 1;
    int64_t n = (int64_t)nx * ny;
    if (n <= 0) return;
    static const int64_t primes[] = {7919, 104729, 1299709, 15485863};
    int64_t stride = 1;
    for (int64_t pr : primes)
      if (n % pr != 0) {
        stride = pr % n == 0 ? 1 : pr;
        break;
      }
    int64_t start = (int64_t)((seed + (uint32_t)oi * 2654435761u) % (uint64_t)n);
    int got = 0;
    std::vector<Window> local;
    int64_t looked = 0;
    for (int64_t k = 0; k < n && got < cap; ++k) {
      int64_t idx = (start + k * stride) % n;
      int x = (int)(idx % nx), y = (int)(idx / nx);
      View v;
      int64_t var;
      if (!planeView(d, x, y, &v, &var)) continue;
      ++looked;
      if (var <= 0 && sofar.format == Format::kLut) continue;  // the LUT runner rejects these itself
      if (runCascade(sofar, v, var) != 1) continue;
      Window w;
      for (int r = 0; r < kWin; ++r)
        for (int c = 0; c < kWin; ++c) w.px[r * kWin + c] = pl.at(x + c, y + r);
      finishWindow(&w);
      local.push_back(w);
      ++got;
      if ((looked & 4095) == 0 && full.load()) break;
    }
    scanned += looked;
    std::lock_guard<std::mutex> lk(mu);
    for (Window& w : local) {
      if ((int)out->size() >= want) {
        full = true;
        break;
      }
      out->push_back(w);
    }
    if ((int)out->size() >= want) full = true;
  });
  return scanned.load();
}

Cascade trainCascade(const TrainParams& p, const std::vector<Window>& trainPos,
                     const std::vector<Window>& valPos, const NegativeSource& negs,
                     const std::function<void(const StageReport&)>& log) {
  Cascade c;
  c.format = p.format;
  if (readPartial(p.partialPath, p.format, &c) && log)
    std::printf("resumed %zu stages from %s\n", c.stages.size(), p.partialPath.c_str());
  Pool pool = makePool(p);
  std::mt19937 g(p.seed + 1000u * (uint32_t)c.stages.size());
  while ((int)c.stages.size() < p.stages) {
    auto t0 = Clock::now();
    int si = (int)c.stages.size();
    // Positives that the cascade so far keeps.
    std::vector<const Window*> tp, vp;
    for (const Window& w : trainPos)
      if (runCascade(c, w.view(), w.var) == 1) tp.push_back(&w);
    for (const Window& w : valPos)
      if (runCascade(c, w.view(), w.var) == 1) vp.push_back(&w);
    std::shuffle(tp.begin(), tp.end(), g);
    if ((int)tp.size() > p.posPerStage) tp.resize(p.posPerStage);
    int valNeg = (int)(p.negPerStage * p.valFraction);
    std::vector<Window> mined;
    int64_t scanned = negs(c, p.negPerStage + valNeg, &mined);
    if ((int)mined.size() < 50 || tp.empty() || vp.empty()) {
      if (log) std::printf("stage %d: only %zu negatives pass; stopping\n", si, mined.size());
      break;
    }
    std::shuffle(mined.begin(), mined.end(), g);
    size_t nValNeg = std::min(mined.size() / 4, (size_t)valNeg);
    Set s;
    for (const Window* w : tp) {
      s.views.push_back(w->view());
      s.label.push_back(1);
    }
    for (size_t i = nValNeg; i < mined.size(); ++i) {
      s.views.push_back(mined[i].view());
      s.label.push_back(-1);
    }
    size_t np = tp.size(), nn = s.views.size() - np;
    for (size_t i = 0; i < s.views.size(); ++i) s.weight.push_back(i < np ? 0.5 / np : 0.5 / nn);
    for (size_t i = 0; i < s.views.size(); i += std::max<size_t>(1, s.views.size() / 2000))
      s.rangeSample.push_back((int)i);
    transpose(&s, p.format);
    std::vector<int32_t> sumTrain(s.views.size(), 0), sumValPos(vp.size(), 0), sumValNeg(nValNeg, 0);
    Stage st;
    // The time box counts boosting only: mining the late stages' negatives
    // can take minutes and must not eat the stage's weak budget.
    const auto tBoost = Clock::now();
    int maxW = p.maxWeaks.empty() ? 50 : p.maxWeaks[std::min<size_t>(si, p.maxWeaks.size() - 1)];
    double fa = 1, hit = 1;
    while ((int)st.weaks.size() < maxW) {
      Weak w = bestWeak(p, s, pool, g);
      st.weaks.push_back(w);
      double total = 0;
      for (size_t i = 0; i < s.views.size(); ++i) {
        int32_t r = weakResponse(w, p.format, s.views[i]);
        sumTrain[i] += r;
        s.weight[i] *= std::exp(-(double)s.label[i] * r / kRespScale);
        total += s.weight[i];
      }
      for (double& x : s.weight) x /= total;
      for (size_t i = 0; i < vp.size(); ++i) sumValPos[i] += weakResponse(w, p.format, vp[i]->view());
      for (size_t i = 0; i < nValNeg; ++i) sumValNeg[i] += weakResponse(w, p.format, mined[i].view());
      st.threshold = thresholdFor(sumValPos, p.hitRate);
      hit = passRate(sumValPos, st.threshold);
      fa = passRate(sumValNeg, st.threshold);
      if ((int)st.weaks.size() >= p.minWeaks &&
          (fa <= p.falseAlarm || secondsSince(tBoost) > p.stageSeconds))
        break;
    }
    c.stages.push_back(st);
    writePartial(p.partialPath, c);
    if (log) log(StageReport{si, (int)st.weaks.size(), hit, fa, secondsSince(t0), scanned});
  }
  return c;
}

}  // namespace ft
