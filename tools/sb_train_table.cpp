// Table bytes of the smile and blink cascades and the runners' arithmetic
// over samples: rectangle records from feature fields, writing and reading
// tables, feature values, bins, stage sums and whole-cascade runs.
#include <algorithm>
#include <cstring>

#include "tools/sb_train.h"

namespace sbt {
namespace {

// Copies four bytes in the machine's own byte order; memcpy allows any alignment, and the caller
// must keep at + 4 within the buffer.
void Put(std::vector<uint8_t>* b, size_t at, int32_t v) { std::memcpy(&(*b)[at], &v, 4); }
int32_t Get(const uint8_t* d, size_t at) {
  int32_t v;
  std::memcpy(&v, d + at, 4);
  return v;
}

// Rectangle sum of the sample's 16-bit entries, modulo 65536.
inline uint32_t S(const Sample& s, int stride, int a, int b, int c, int d) {
  // Column a, row b, width c, height d. The entries may have wrapped, yet the difference is right
  // while the true sum is below 65536: corners 65530 and 10 (for 65546) give 16.
  const uint16_t* t = s.sum.data();
  const uint32_t v = static_cast<uint32_t>(t[b * stride + a]) - t[b * stride + a + c] -
                     t[(b + d) * stride + a] + t[(b + d) * stride + a + c];
  return v & 0xFFFFu;
}

// Reads the bits as signed. Sums and products are formed unsigned so that they wrap instead of
// overflowing a signed type.
inline int32_t I(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

// A record is two rectangles of x, y, width, height: first the outer one, or the first of a pair,
// then the one that is weighted against it. On false, r may be partly filled.
bool RecordOf(const Weak& w, uint8_t r[8]) {
  int rec[8];
  const int x = w.x, y = w.y, ww = w.w, hh = w.h;
  switch (w.kind) {
    case 1: rec[0] = x; rec[1] = y; rec[2] = 2 * ww; rec[3] = hh; rec[4] = x; rec[5] = y; rec[6] = ww; rec[7] = hh; break;
    case 2: rec[0] = x; rec[1] = y; rec[2] = ww; rec[3] = 2 * hh; rec[4] = x; rec[5] = y; rec[6] = ww; rec[7] = hh; break;
    case 3: rec[0] = x; rec[1] = y; rec[2] = 3 * ww; rec[3] = hh; rec[4] = x + ww; rec[5] = y; rec[6] = ww; rec[7] = hh; break;
    case 4: rec[0] = x; rec[1] = y; rec[2] = ww; rec[3] = 3 * hh; rec[4] = x; rec[5] = y + hh; rec[6] = ww; rec[7] = hh; break;
    case 5: rec[0] = x; rec[1] = y; rec[2] = 2 * ww; rec[3] = 2 * hh; rec[4] = x + ww; rec[5] = y + hh; rec[6] = ww; rec[7] = hh; break;
    case 6: rec[0] = x; rec[1] = y; rec[2] = ww; rec[3] = hh; rec[4] = w.x2; rec[5] = w.y2; rec[6] = ww; rec[7] = hh; break;
    // The second rectangle of kind 7 is the first one turned, with width and height swapped.
    case 7: rec[0] = x; rec[1] = y; rec[2] = ww; rec[3] = hh; rec[4] = w.x2; rec[5] = w.y2; rec[6] = hh; rec[7] = ww; break;
    case 8: case 10: case 12: {
      const int m = w.kind == 8 ? 3 : w.kind == 10 ? 4 : 2;
      rec[0] = x; rec[1] = y; rec[2] = m * ww; rec[3] = hh; rec[4] = w.x2; rec[5] = y; rec[6] = ww; rec[7] = hh;
      // The record has no room for a second row of its own: ReadTable sets y2 from the first
      // rectangle's y, so a differing y2 could not be read back.
      if (w.y2 != y) return false;
      break;
    }
    case 9: case 11: case 13: {
      const int m = w.kind == 9 ? 3 : w.kind == 11 ? 4 : 2;
      rec[0] = x; rec[1] = y; rec[2] = ww; rec[3] = m * hh; rec[4] = x; rec[5] = w.y2; rec[6] = ww; rec[7] = hh;
      if (w.x2 != x) return false;
      break;
    }
    default: return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (rec[i] < 0 || rec[i] > 31) return false;
    r[i] = static_cast<uint8_t>(rec[i]);
  }
  return true;
}

// Finds the right and bottom edges over both rectangles. Kind 12 with x 2, w 3 and x2 10 reaches
// max(2 + 6, 10 + 3) = 13, so it needs a window at least 13 wide.
bool WeakInside(const Weak& f, int width, int height) {
  int mx = 0, my = 0;
  switch (f.kind) {
    case 1: mx = f.x + 2 * f.w; my = f.y + f.h; break;
    case 2: mx = f.x + f.w; my = f.y + 2 * f.h; break;
    case 3: mx = f.x + 3 * f.w; my = f.y + f.h; break;
    case 4: mx = f.x + f.w; my = f.y + 3 * f.h; break;
    case 5: mx = f.x + 2 * f.w; my = f.y + 2 * f.h; break;
    case 6: mx = std::max(f.x, f.x2) + f.w; my = std::max(f.y, f.y2) + f.h; break;
    case 7: mx = std::max(f.x + f.w, f.x2 + f.h); my = std::max(f.y + f.h, f.y2 + f.w); break;
    case 8: mx = std::max(f.x + 3 * f.w, f.x2 + f.w); my = f.y + f.h; break;
    case 9: mx = f.x + f.w; my = std::max(f.y + 3 * f.h, f.y2 + f.h); break;
    case 10: mx = std::max(f.x + 4 * f.w, f.x2 + f.w); my = f.y + f.h; break;
    case 11: mx = f.x + f.w; my = std::max(f.y + 4 * f.h, f.y2 + f.h); break;
    case 12: mx = std::max(f.x + 2 * f.w, f.x2 + f.w); my = f.y + f.h; break;
    case 13: mx = f.x + f.w; my = std::max(f.y + 2 * f.h, f.y2 + f.h); break;
    default: return false;
  }
  return f.x >= 0 && f.y >= 0 && f.x2 >= 0 && f.y2 >= 0 && f.w >= 1 && f.h >= 1 && mx <= width &&
         my <= height;
}

// Layout: a 20-byte header, then per stage 60 bytes of counts and threshold, all a0/a1 pairs (8
// bytes each), all lookup tables (192 each) and all records (8 each). One stage with two weaks
// takes 20 + 60 + 2 * 208 = 496 bytes.
std::vector<uint8_t> WriteTable(const Cascade& c) {
  size_t total = 20;
  int weakTotal = 0;
  for (const Stage& s : c.stages) {
    total += 60 + 208 * s.weak.size();
    weakTotal += static_cast<int>(s.weak.size());
  }
  std::vector<uint8_t> b(total, 0);
  Put(&b, 0, static_cast<int32_t>(total));
  Put(&b, 4, static_cast<int32_t>(c.stages.size()));
  Put(&b, 8, weakTotal);
  Put(&b, 12, c.width);
  Put(&b, 16, c.height);
  size_t at = 20;
  for (const Stage& s : c.stages) {
    std::vector<Weak> sorted = s.weak;
    // The table stores no kind per weak, only how many there are of each, so weaks must lie in
    // order of kind. The stable sort keeps the given order within a kind.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Weak& a, const Weak& b2) { return a.kind < b2.kind; });
    const size_t n = sorted.size();
    Put(&b, at, static_cast<int32_t>(n));
    int32_t kinds[13] = {0};
    // Needs every kind to be within 1 to 13, as it indexes the counts directly.
    for (const Weak& w : sorted) kinds[w.kind - 1]++;
    for (int k = 0; k < 13; ++k) Put(&b, at + 4 + 4 * k, kinds[k]);
    Put(&b, at + 56, s.threshold);
    for (size_t i = 0; i < n; ++i) {
      Put(&b, at + 60 + 8 * i, sorted[i].a0);
      Put(&b, at + 64 + 8 * i, sorted[i].a1);
      for (int e = 0; e < 48; ++e) Put(&b, at + 60 + 8 * n + 192 * i + 4 * e, sorted[i].lut[e]);
      uint8_t rec[8] = {0};
      RecordOf(sorted[i], rec);
      std::memcpy(&b[at + 60 + 200 * n + 8 * i], rec, 8);
    }
    at += 60 + 208 * n;
  }
  return b;
}

// The flavour is not in the bytes, so the caller must name the one the table was made for; BinOf
// and FeatureValue depend on it. *out is written only on success.
bool ReadTable(const uint8_t* d, size_t size, Flavour flavour, Cascade* out) {
  if (d == nullptr || size < 20) return false;
  const int32_t stages = Get(d, 4), weakTotal = Get(d, 8);
  Cascade c;
  c.width = Get(d, 12);
  c.height = Get(d, 16);
  c.flavour = flavour;
  if (stages < 1 || stages > 64 || c.width < 3 || c.width > 31 || c.height < 3 || c.height > 31)
    return false;
  size_t at = 20;
  int seen = 0;
  for (int s = 0; s < stages; ++s) {
    if (size - at < 60) return false;
    const int32_t n = Get(d, at);
    // Dividing instead of multiplying keeps a huge n from overflowing. With 500 bytes left, (500 -
    // 60) / 208 allows two weaks. The check also keeps at from passing size, so size - at cannot
    // wrap.
    if (n < 0 || static_cast<size_t>(n) > (size - at - 60) / 208) return false;
    Stage st;
    st.threshold = Get(d, at + 56);
    // Recovers each weak's kind from the counts: left is what remains of the current kind, and
    // kinds with a zero count are passed over. Counts 2, 0, 1 give the kinds 1, 1, 3.
    int kindOf = 1, left = Get(d, at + 4);
    for (int32_t i = 0; i < n; ++i) {
      while (left == 0 && kindOf < 13) left = Get(d, at + 4 + 4 * kindOf++);
      // The counts ran out before n weaks were named, or one is negative.
      if (left <= 0) return false;
      --left;
      Weak w;
      w.kind = kindOf;
      w.a0 = Get(d, at + 60 + 8 * i);
      w.a1 = Get(d, at + 64 + 8 * i);
      for (int e = 0; e < 48; ++e) w.lut[e] = Get(d, at + 60 + 8 * n + 192 * i + 4 * e);
      const uint8_t* r = d + at + 60 + 200 * n + 8 * i;
      switch (w.kind) {
        // Kinds 3 and 4 store the middle part, so the origin is one part back: x 4 and w 3 are
        // stored as 7, and 7 - 3 gives 4. A negative result is refused by WeakInside below.
        case 3: w.x = r[4] - r[6]; w.y = r[5]; w.w = r[6]; w.h = r[7]; break;
        case 4: w.x = r[4]; w.y = r[5] - r[7]; w.w = r[6]; w.h = r[7]; break;
        case 6: case 7: w.x = r[0]; w.x2 = r[4]; w.y = r[1]; w.y2 = r[5]; w.w = r[2]; w.h = r[3]; break;
        case 8: case 10: case 12: w.x = r[0]; w.x2 = r[4]; w.y = r[1]; w.y2 = r[1]; w.w = r[6]; w.h = r[7]; break;
        case 9: case 11: case 13: w.x = r[0]; w.x2 = r[0]; w.y = r[1]; w.y2 = r[5]; w.w = r[6]; w.h = r[7]; break;
        default: w.x = r[0]; w.y = r[1]; w.w = r[6]; w.h = r[7]; break;
      }
      if (!WeakInside(w, c.width, c.height)) return false;
      st.weak.push_back(w);
    }
    seen += n;
    c.stages.push_back(std::move(st));
    at += 60 + 208 * static_cast<size_t>(n);
  }
  if (seen != weakTotal) return false;
  *out = std::move(c);
  return true;
}

// Weighs the inner rectangle by the area ratio and subtracts the outer one, so a flat area gives
// 0. For kind 1 with left 300 and both 500, 2 * 300 - 500 = 100, which is left minus right.
int32_t FeatureValue(const Weak& w, const Sample& s, int width, Flavour flavour) {
  const int st = width + 1;
  const int x = w.x, y = w.y, x2 = w.x2, y2 = w.y2, a = w.w, b = w.h;
  uint32_t f = 0;
  switch (w.kind) {
    case 1: f = 2 * S(s, st, x, y, a, b) - S(s, st, x, y, 2 * a, b); break;
    case 2: f = 2 * S(s, st, x, y, a, b) - S(s, st, x, y, a, 2 * b); break;
    case 3: f = 3 * S(s, st, x + a, y, a, b) - S(s, st, x, y, 3 * a, b); break;
    case 4: f = 3 * S(s, st, x, y + b, a, b) - S(s, st, x, y, a, 3 * b); break;
    case 5: f = 2 * S(s, st, x, y, a, b) + 2 * S(s, st, x + a, y + b, a, b) - S(s, st, x, y, 2 * a, 2 * b); break;
    case 6: f = S(s, st, x2, y2, a, b) - S(s, st, x, y, a, b); break;
    case 7: f = S(s, st, x2, y2, b, a) - S(s, st, x, y, a, b); break;
    case 8: f = 3 * S(s, st, x2, y, a, b) - S(s, st, x, y, 3 * a, b); break;
    case 9: f = 3 * S(s, st, x, y2, a, b) - S(s, st, x, y, a, 3 * b); break;
    case 10: f = 4 * S(s, st, x2, y, a, b) - S(s, st, x, y, 4 * a, b); break;
    case 11: f = 4 * S(s, st, x, y2, a, b) - S(s, st, x, y, a, 4 * b); break;
    case 12: f = 2 * S(s, st, x2, y, a, b) - S(s, st, x, y, 2 * a, b); break;
    default: f = 2 * S(s, st, x, y2, a, b) - S(s, st, x, y, a, 2 * b); break;
  }
  // Part of the value that a0 and a1 are fitted to: without the doubling, eye features would land
  // in other bins.
  if (flavour == Flavour::kEye) f *= 2u;
  return I(f);
}

int BinOf(const Weak& w, int32_t f, uint32_t inv, Flavour flavour) {
  // The shift keeps the sign. With a0 0, f 100 and inv 16384, t is 1638400 >> 14 = 100.
  const int32_t t = I(static_cast<uint32_t>(w.a0) + static_cast<uint32_t>(f) * inv) >> 14;
  // Smile tables stretch a1 by 48/47, in 64 bits because a1 * 48 may not fit in 32; 470 becomes
  // 480.
  const int32_t a = flavour == Flavour::kSmile
                        ? static_cast<int32_t>(static_cast<int64_t>(w.a1) * 48 / 47)
                        : w.a1;
  // With a 262144, t 100 gives bin 25 and t 200 gives 50, held to 47. The product wraps at 32
  // bits: t 10000 turns negative and lands in bin 0, not 47.
  const int32_t bin = I(static_cast<uint32_t>(a) * static_cast<uint32_t>(t)) >> 20;
  return bin < 0 ? 0 : bin > 47 ? 47 : bin;
}

int32_t StageSum(const Stage& st, const Sample& s, int width, Flavour f) {
  uint32_t sum = 0;
  for (const Weak& w : st.weak)
    sum += static_cast<uint32_t>(w.lut[BinOf(w, FeatureValue(w, s, width, f), s.inv, f)]);
  return I(sum);
}

// Returns the 1-based number of the stage that rejects, or -1 when all stages run are passed,
// which includes running none.
int RunCascade(const Cascade& c, const Sample& s, int nStages, int64_t* confidence) {
  int64_t conf = 0;
  const int n = std::min<int>(nStages, static_cast<int>(c.stages.size()));
  for (int i = 0; i < n; ++i) {
    const int32_t sum = StageSum(c.stages[i], s, c.width, c.flavour);
    // A sum equal to the threshold rejects. With thresholds 10 and 20 and sums 15 and 20, the
    // result is 2 and the confidence 5, as only passed stages add their margin.
    if (sum <= c.stages[i].threshold) {
      if (confidence) *confidence = conf;
      return i + 1;
    }
    conf += I(static_cast<uint32_t>(sum) - static_cast<uint32_t>(c.stages[i].threshold));
  }
  if (confidence) *confidence = conf;
  return -1;
}

}  // namespace sbt
