// Real boosting of 48-bin lookup-table weak classifiers, stage by stage.
//
// Each weak classifier is chosen among random rectangle features: its A0
// and A1 spread the middle 98 % of the training values f x inv over the 48
// bins, its table holds the scaled half log-ratio of the weighted positives
// and negatives per bin, and the feature with the smallest normaliser
// sum sqrt(W+ W-) wins.  The stage threshold keeps minHitRate of the
// positives that reach it (the runners reject a sum equal to it).  Every
// stage's negatives are the pool windows the cascade so far accepts.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include "tools/sb_train.h"

namespace sbt {
namespace {

struct Rng {
  std::mt19937 g;
  explicit Rng(uint32_t s) : g(s) {}
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
};

// A random feature of a random kind inside the window.
Weak RandomFeature(Rng& r, int W, int H) {
  for (;;) {
    Weak f;
    f.kind = r.Uniform(1, 13);
    int mw = 1, mh = 1;  // multiples of w and h the first rectangle spans
    switch (f.kind) {
      case 1: case 12: mw = 2; break;
      case 2: case 13: mh = 2; break;
      case 3: case 8: mw = 3; break;
      case 4: case 9: mh = 3; break;
      case 5: mw = 2; mh = 2; break;
      case 10: mw = 4; break;
      case 11: mh = 4; break;
      default: break;
    }
    if (mw * 1 > W || mh * 1 > H) continue;
    f.w = r.Uniform(1, W / mw);
    f.h = r.Uniform(1, H / mh);
    f.x = r.Uniform(0, W - mw * f.w);
    f.y = r.Uniform(0, H - mh * f.h);
    f.x2 = f.x;
    f.y2 = f.y;
    switch (f.kind) {
      case 6: f.x2 = r.Uniform(0, W - f.w); f.y2 = r.Uniform(0, H - f.h); break;
      case 7: f.x2 = r.Uniform(0, std::max(0, W - f.h)); f.y2 = r.Uniform(0, std::max(0, H - f.w)); break;
      case 8: f.x2 = r.Uniform(0, 1) ? f.x : f.x + 2 * f.w; break;
      case 10: f.x2 = r.Uniform(0, 1) ? f.x : f.x + 3 * f.w; break;
      case 12: f.x2 = f.x + f.w / 2; break;
      case 9: f.y2 = r.Uniform(0, 1) ? f.y : f.y + 2 * f.h; break;
      case 11: f.y2 = r.Uniform(0, 1) ? f.y : f.y + 3 * f.h; break;
      case 13: f.y2 = f.y + f.h / 2; break;
      default: break;
    }
    uint8_t rec[8];
    if (WeakInside(f, W, H) && RecordOf(f, rec)) return f;
  }
}

// A0 and A1 that spread [lo, hi] of f x inv (as the runners wrap it) over
// the bins, with a x t kept inside 32 bits for every t.
void SetBinning(Weak* w, int64_t lo, int64_t hi, Flavour flavour) {
  const int64_t span = std::max<int64_t>(hi - lo, 1);
  int64_t a = (int64_t{48} << 34) / span;
  a = std::clamp<int64_t>(a, 1, 16383);
  w->a0 = static_cast<int32_t>(std::clamp<int64_t>(-lo, INT32_MIN, INT32_MAX));
  if (flavour == Flavour::kSmile) {
    int64_t a1 = a * 47 / 48;
    if (a1 < 1) a1 = 1;
    w->a1 = static_cast<int32_t>(a1);
  } else {
    w->a1 = static_cast<int32_t>(a);
  }
}

struct Candidate {
  Weak w;
  double z = 1e300;
  std::array<double, 48> wp{}, wn{};
};

void Evaluate(const TrainParams& p, const std::vector<const Sample*>& all, const std::vector<int8_t>& label,
              const std::vector<double>& wt, Candidate* c, std::vector<int32_t>* scratch) {
  const size_t n = all.size();
  std::vector<int32_t>& v = *scratch;
  v.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t f = FeatureValue(c->w, *all[i], p.width, p.flavour);
    v[i] = static_cast<int32_t>(static_cast<uint32_t>(f) * all[i]->inv);
  }
  // Range from a systematic subsample.
  std::vector<int32_t> sub;
  const size_t stepN = std::max<size_t>(1, n / 1024);
  for (size_t i = 0; i < n; i += stepN) sub.push_back(v[i]);
  std::sort(sub.begin(), sub.end());
  const int64_t lo = sub[sub.size() / 100], hi = sub[sub.size() - 1 - sub.size() / 100];
  SetBinning(&c->w, lo, hi, p.flavour);
  c->wp.fill(0);
  c->wn.fill(0);
  // The runners' bin from the product already formed: BinOf with f x inv = v.
  const int32_t a = p.flavour == Flavour::kSmile
                        ? static_cast<int32_t>(static_cast<int64_t>(c->w.a1) * 48 / 47)
                        : c->w.a1;
  const uint32_t a0 = static_cast<uint32_t>(c->w.a0);
  for (size_t i = 0; i < n; ++i) {
    const int32_t t = static_cast<int32_t>(a0 + static_cast<uint32_t>(v[i])) >> 14;
    int b = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(t)) >> 20;
    b = b < 0 ? 0 : b > 47 ? 47 : b;
    (label[i] > 0 ? c->wp : c->wn)[b] += wt[i];
  }
  double z = 0;
  for (int b = 0; b < 48; ++b) z += std::sqrt(c->wp[b] * c->wn[b]);
  c->z = z;
}

// Trains one stage of n weak classifiers; returns it with its threshold.
Stage TrainStage(const TrainParams& p, const std::vector<const Sample*>& pos,
                 const std::vector<const Sample*>& neg, int n, double scale, uint32_t seed,
                 double hitRate) {
  std::vector<const Sample*> all(pos);
  all.insert(all.end(), neg.begin(), neg.end());
  std::vector<int8_t> label(all.size(), -1);
  std::fill(label.begin(), label.begin() + pos.size(), 1);
  std::vector<double> wt(all.size());
  for (size_t i = 0; i < all.size(); ++i)
    wt[i] = label[i] > 0 ? 0.5 / pos.size() : 0.5 / std::max<size_t>(1, neg.size());
  std::vector<int64_t> margin(all.size(), 0);
  Stage st;
  Rng rng(seed);
  const int threads = std::clamp(p.threads, 1, kMaxThreads);
  for (int t = 0; t < n; ++t) {
    std::vector<Candidate> cands(p.featuresPerRound);
    for (Candidate& c : cands) c.w = RandomFeature(rng, p.width, p.height);
    std::atomic<int> next{0};
    auto work = [&]() {
      std::vector<int32_t> scratch;
      for (int i = next++; i < static_cast<int>(cands.size()); i = next++)
        Evaluate(p, all, label, wt, &cands[i], &scratch);
    };
    std::vector<std::thread> pool;
    for (int k = 1; k < threads; ++k) pool.emplace_back(work);
    work();
    for (std::thread& th : pool) th.join();
    const Candidate* best = &cands[0];
    for (const Candidate& c : cands)
      if (c.z < best->z) best = &c;
    Weak w = best->w;
    const double eps = 1e-6 / all.size();
    for (int b = 0; b < 48; ++b) {
      double h = 0.5 * std::log((best->wp[b] + eps) / (best->wn[b] + eps));
      h = std::clamp(h, -kResponseBound, kResponseBound);
      w.lut[b] = static_cast<int32_t>(std::lround(h * scale));
    }
    // Reweight with the integer responses the runners will add.
    double total = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      const int32_t r = w.lut[BinOf(w, FeatureValue(w, *all[i], p.width, p.flavour), all[i]->inv, p.flavour)];
      margin[i] += r;
      wt[i] *= std::exp(-label[i] * (r / scale));
      total += wt[i];
    }
    for (double& x : wt) x /= total;
    st.weak.push_back(w);
  }
  std::vector<int32_t> sums;
  for (size_t i = 0; i < pos.size(); ++i) sums.push_back(static_cast<int32_t>(margin[i]));
  std::sort(sums.begin(), sums.end());
  const size_t drop = static_cast<size_t>(std::floor((1.0 - hitRate) * sums.size()));
  const int64_t thr = static_cast<int64_t>(sums.empty() ? 0 : sums[std::min(drop, sums.size() - 1)]) - 1;
  st.threshold = static_cast<int32_t>(std::max<int64_t>(thr, INT32_MIN));
  return st;
}

}  // namespace

double LutScaleFor(const std::vector<int>& sizes) {
  int nmax = 1;
  for (int s : sizes) nmax = std::max(nmax, s);
  const double byStage = 2147483647.0 / (nmax * kResponseBound) - 1.0;
  const double byEntry = kLutBound / kResponseBound;
  return std::floor(std::min(byStage, byEntry));
}

bool Train(const TrainParams& p, const std::vector<Sample>& posIn, const std::vector<Sample>& pool,
           const OwnSets& own, Cascade* c) {
  if (c == nullptr || p.stageSizes.empty() || posIn.empty() || pool.empty()) return false;
  if (c->stages.size() > p.stageSizes.size()) return false;
  c->width = p.width;
  c->height = p.height;
  c->flavour = p.flavour;
  const double scale = p.lutScale > 0 ? p.lutScale : LutScaleFor(p.stageSizes);
  auto isOwn = [&p](size_t k) {
    return std::find(p.ownSetStages.begin(), p.ownSetStages.end(), static_cast<int>(k)) != p.ownSetStages.end();
  };
  // Which samples every stage so far passes (main sets), or every own-set
  // stage so far (own sets); updated with each new stage only.
  struct Alive {
    const std::vector<Sample>* set;
    bool ownOnly;
    std::vector<uint8_t> ok;
    size_t upTo = 0;
  };
  Alive alive[4] = {{&posIn, false, {}, 0}, {&pool, false, {}, 0},
                    {own.pos ? own.pos : &posIn, true, {}, 0}, {own.neg ? own.neg : &pool, true, {}, 0}};
  auto update = [&](Alive& al) {
    if (al.ok.empty()) al.ok.assign(al.set->size(), 1);
    for (; al.upTo < c->stages.size(); ++al.upTo) {
      if (al.ownOnly && !isOwn(al.upTo)) continue;
      const Stage& stg = c->stages[al.upTo];
      const size_t n = al.set->size();
      std::atomic<size_t> next{0};
      auto work = [&]() {
        for (size_t i0 = next.fetch_add(4096); i0 < n; i0 = next.fetch_add(4096))
          for (size_t i = i0; i < std::min(n, i0 + 4096); ++i)
            if (al.ok[i] && StageSum(stg, (*al.set)[i], c->width, c->flavour) <= stg.threshold) al.ok[i] = 0;
      };
      std::vector<std::thread> th;
      for (int k = 1; k < std::clamp(p.threads, 1, kMaxThreads); ++k) th.emplace_back(work);
      work();
      for (std::thread& t : th) t.join();
    }
  };
  for (size_t s = c->stages.size(); s < p.stageSizes.size(); ++s) {
    const bool ownSet = std::find(p.ownSetStages.begin(), p.ownSetStages.end(), static_cast<int>(s)) !=
                        p.ownSetStages.end();
    std::vector<const Sample*> pos, negAll, neg;
    const std::vector<Sample>& posSrc = ownSet && own.pos ? *own.pos : posIn;
    const std::vector<Sample>& negSrc = ownSet && own.neg ? *own.neg : pool;
    Alive& ap = alive[ownSet ? 2 : 0];
    Alive& an = alive[ownSet ? 3 : 1];
    update(ap);
    update(an);
    for (size_t i = 0; i < posSrc.size(); ++i)
      if (ap.ok[i]) pos.push_back(&posSrc[i]);
    for (size_t i = 0; i < negSrc.size(); ++i)
      if (an.ok[i]) negAll.push_back(&negSrc[i]);
    if (pos.empty()) return false;
    Rng rng(p.seed * 7919u + static_cast<uint32_t>(s));
    if (p.maxPositives > 0 && pos.size() > static_cast<size_t>(p.maxPositives)) {
      std::shuffle(pos.begin(), pos.end(), rng.g);
      pos.resize(p.maxPositives);
    }
    std::shuffle(negAll.begin(), negAll.end(), rng.g);
    const size_t want = static_cast<size_t>(p.negativesPerStage);
    neg.assign(negAll.begin(), negAll.begin() + std::min(want, negAll.size()));
    if (neg.size() < 20) {
      // The pool is exhausted: train on the pool's hardest windows (the
      // highest cascade confidence) so that the stage keeps its size.
      std::vector<std::pair<int64_t, const Sample*>> hard;
      for (const Sample& x : negSrc) {
        int64_t conf = 0;
        const int r = RunCascade(*c, x, static_cast<int>(c->stages.size()), &conf);
        hard.push_back({(r == -1 ? int64_t{1} << 40 : 0) + r * (int64_t{1} << 34) + conf, &x});
      }
      std::sort(hard.begin(), hard.end(), [](auto& a, auto& b) { return a.first > b.first; });
      neg.clear();
      for (size_t i = 0; i < std::min(want, hard.size()); ++i) neg.push_back(hard[i].second);
    }
    if (p.verbose)
      std::fprintf(stderr, "stage %zu: %d weak, %zu positives, %zu of %zu pool negatives\n", s,
                   p.stageSizes[s], pos.size(), negAll.size(), negSrc.size());
    Stage st = TrainStage(p, pos, neg, p.stageSizes[s], scale, p.seed * 104729u + static_cast<uint32_t>(s),
                          ownSet ? p.ownHitRate : p.minHitRate);
    c->stages.push_back(std::move(st));
    if (!p.checkpoint.empty()) {
      const std::vector<uint8_t> t = WriteTable(*c);
      const std::string tmp = p.checkpoint + ".tmp";
      if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fwrite(t.data(), 1, t.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), p.checkpoint.c_str());
      }
    }
  }
  return true;
}

}  // namespace sbt
