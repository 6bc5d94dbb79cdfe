// Table bytes of trained cascades in the two model formats, the mirror
// tables generated from a source, and the parser that resumes a run.
//
// Mirror rules: a sparse point at x on level k moves to 20 - x - 2^k; a LUT
// rectangle at x of width w moves to 20 - x - w.  The features of kinds 0
// and 4 change sign under the mirror (left minus right becomes right minus
// left), so a mirror stores them again in their fixed shapes with the
// source's LUT reversed and a w0 that sends -f to the mirrored bin:
// w0' = (47 2^35) / w1 - w0 in internal terms.
#include <algorithm>
#include <cstring>

#include "tools/facetrain/ft_train.h"

namespace ft {

namespace {

// Converts cascades to table bytes and back, and mirrors them left to right. One writer produces
// both source and mirror tables, and mirrorCascade shares its weak ordering and mirroring, so the
// cascade in memory matches the mirror table weak for weak. Weaks are stored in groups with only
// the group counts recorded, which means the parser must walk groups, parameters and LUTs in
// exactly the order they were written. Any layout change therefore has to be made on both sides.
void put32(std::vector<uint8_t>& t, uint32_t v) {
  for (int i = 0; i < 4; ++i) t.push_back((uint8_t)(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& t, uint16_t v) {
  t.push_back((uint8_t)v);
  t.push_back((uint8_t)(v >> 8));
}
uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
// Restores the sign of a LUT entry: bytes FF FF give 65535, then -1.
int16_t get16(const uint8_t* p) { return (int16_t)(uint16_t)(p[0] | (p[1] << 8)); }

struct R {
  int x, y, w, h;
};
R unpack(uint32_t p) {
  return R{(int)(p & 255), (int)((p >> 8) & 255), (int)((p >> 16) & 255), (int)(p >> 24)};
}
// Each field must be within 0..255, or it spills into its neighbours. x 3, y 2, w 8, h 5 packs to
// 0x05080203.
uint32_t pack(const R& r) {
  return (uint32_t)r.x | ((uint32_t)r.y << 8) | ((uint32_t)r.w << 16) | ((uint32_t)r.h << 24);
}
// The rectangle must lie inside the window, or x turns negative and corrupts the packed word. With
// x 3 and w 8 the new x is 9, and mirroring again gives 3.
uint32_t mirrorRect(uint32_t p) {
  R r = unpack(p);
  r.x = kWin - r.x - r.w;
  return pack(r);
}
// Only the low five bits change; y and level stay. A point at x 5 on level 2 covers 4 columns and
// moves to 20 - 5 - 4 = 11. The box must end within the window, or nx is negative.
uint16_t mirrorPoint(uint16_t c) {
  int x = c & 31, level = (c >> 10) & 63;
  int nx = kWin - x - (1 << level);
  return (uint16_t)((c & ~31u) | (uint32_t)nx);
}

// Weaks of a stage in table order: LUT by kind, sparse by pair count
// (stable, so the trainer's order within a group is kept).
std::vector<const Weak*> tableOrder(const Stage& s, Format f) {
  // The pointers refer into s.weaks, so the stage must outlive the result and stay unmodified.
  std::vector<const Weak*> v;
  for (const Weak& w : s.weaks) v.push_back(&w);
  std::stable_sort(v.begin(), v.end(), [f](const Weak* a, const Weak* b) {
    return f == Format::kLut ? a->kind < b->kind : a->plus.size() < b->plus.size();
  });
  return v;
}

// Added points come first, then subtracted ones, two codes to a word with the earlier in the low
// half. Three of each give (p0, p1), (p2, m0), (m1, m2). Both lists must have the same length,
// since the parser splits the sequence in the middle.
std::vector<uint32_t> pairWords(const Weak& w) {
  std::vector<uint16_t> seq(w.plus);
  seq.insert(seq.end(), w.minus.begin(), w.minus.end());
  std::vector<uint32_t> words;
  for (size_t j = 0; j + 1 < seq.size(); j += 2) words.push_back(seq[j] | ((uint32_t)seq[j + 1] << 16));
  return words;
}

Weak mirrorWeak(const Weak& w, Format f) {
  Weak m = w;
  // Moving the points along with the image leaves the value unchanged, so w0, w1 and the LUT stay
  // as copied.
  if (f == Format::kSparse) {
    for (auto& c : m.plus) c = mirrorPoint(c);
    for (auto& c : m.minus) c = mirrorPoint(c);
    return m;
  }
  if (w.kind == 0 || w.kind == 4) {
    R a = unpack(w.rect[0]), b = unpack(w.rect[1]);
    R a2{kWin - a.x - a.w, a.y, a.w, a.h};
    m.rect[0] = pack(a2);
    // The second rectangle returns to the left edge of the moved outer one, which is what flips
    // the sign. With a at x 3, w 8 and b at x 3, w 4, a plain mirror would put b at 13, the right
    // half; here it goes to 9, the left half.
    m.rect[1] = pack(R{a2.x, a2.y, b.w, b.h});
    if (w.kind == 4) m.rect[2] = pack(R{a2.x + b.w, a2.y + b.h, b.w, b.h});
    // The product needs 64 bits. w1 must not be 0, and with w0 at 0 it must exceed 752 for the
    // result to fit in 32 bits. For w1 = 1 << 20 and w0 = 1000 the result is 1540096 - 1000 =
    // 1539096.
    int64_t w0m = ((int64_t)47 << 35) / w.w1 - w.w0;
    m.w0 = (int32_t)w0m;
    for (int i = 0; i < kBins; ++i) m.lut[i] = w.lut[kBins - 1 - i];
  } else {
    for (int i = 0; i < (w.kind == 4 ? 3 : 2); ++i) m.rect[i] = mirrorRect(w.rect[i]);
  }
  return m;
}

std::vector<uint8_t> write(const Cascade& c, bool mirror) {
  std::vector<uint8_t> t;
  // Placeholder for the total byte count, which is known only at the end.
  put32(t, 0);
  put32(t, (uint32_t)c.stages.size());
  put32(t, kWin);
  put32(t, kWin);
  for (const Stage& s : c.stages) {
    std::vector<const Weak*> order = tableOrder(s, c.format);
    if (c.format == Format::kLut) {
      // Kinds must be 0..10. The stage header is 13 words, or 52 bytes: weak count, eleven kind
      // counts and threshold.
      int kinds[11] = {};
      for (const Weak* w : order) kinds[w->kind]++;
      put32(t, (uint32_t)order.size());
      for (int k = 0; k < 11; ++k) put32(t, (uint32_t)kinds[k]);
      put32(t, (uint32_t)s.threshold);
      std::vector<Weak> ws;
      for (const Weak* w : order) ws.push_back(mirror ? mirrorWeak(*w, c.format) : *w);
      for (const Weak& w : ws) {
        for (int i = 0; i < (w.kind == 4 ? 3 : 2); ++i) put32(t, w.rect[i]);
        // The table holds 8192 - w0, and the parser undoes it with the same subtraction: 1000 is
        // stored as 7192.
        put32(t, (uint32_t)(8192 - w.w0));
        put32(t, (uint32_t)w.w1);
      }
      // LUTs of kinds 0 and 4 come first, because a mirror has its own reversed ones. It stops
      // there, as the LUTs of the other kinds equal the source's.
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && mirror) break;
        for (const Weak& w : ws) {
          bool own = w.kind == 0 || w.kind == 4;
          if (own != (pass == 0)) continue;
          for (int i = 0; i < kBins; ++i) put16(t, (uint16_t)w.lut[i]);
        }
      }
    } else {
      int np[4] = {};
      // Each sparse weak needs 1 to 4 added points; any other count indexes outside np.
      for (const Weak* w : order) np[w->plus.size() - 1]++;
      put32(t, (uint32_t)order.size());
      put32(t, (uint32_t)s.threshold);
      for (int k = 0; k < 4; ++k) put32(t, (uint32_t)np[k]);
      for (const Weak* w : order) {
        Weak m = mirror ? mirrorWeak(*w, c.format) : *w;
        for (uint32_t word : pairWords(m)) put32(t, word);
      }
      // A mirror ends its stage after the points, since w0, w1 and LUTs would only repeat the
      // source's.
      if (!mirror) {
        for (const Weak* w : order) {
          put32(t, (uint32_t)w->w0);
          put32(t, (uint32_t)w->w1);
        }
        for (const Weak* w : order)
          for (int i = 0; i < kBins; ++i) put16(t, (uint16_t)w->lut[i]);
      }
    }
  }
  // The count includes the 16-byte header, so a cascade without stages gives 16.
  uint32_t n = (uint32_t)t.size();
  std::memcpy(t.data(), &n, 4);
  return t;
}

}  // namespace

std::vector<uint8_t> writeTable(const Cascade& c) { return write(c, false); }
std::vector<uint8_t> writeMirrorTable(const Cascade& c) { return write(c, true); }

Cascade mirrorCascade(const Cascade& c) {
  Cascade m;
  m.format = c.format;
  for (const Stage& s : c.stages) {
    Stage ms;
    ms.threshold = s.threshold;
    for (const Weak* w : tableOrder(s, c.format)) ms.weaks.push_back(mirrorWeak(*w, c.format));
    m.stages.push_back(ms);
  }
  return m;
}

// Reads the layout of writeTable. On failure, out may already hold the stages parsed before the
// bad one.
bool parseTable(const uint8_t* t, size_t n, Format f, Cascade* out) {
  out->format = f;
  out->stages.clear();
  if (n < 16) return false;
  uint32_t nStages = get32(t + 4);
  if (get32(t + 8) != kWin || get32(t + 12) != kWin || nStages > 64) return false;
  size_t off = 16;
  for (uint32_t si = 0; si < nStages; ++si) {
    Stage s;
    if (f == Format::kLut) {
      if (off + 52 > n) return false;
      uint32_t nWeak = get32(t + off);
      int kinds[11];
      uint32_t total = 0;
      for (int k = 0; k < 11; ++k) total += (kinds[k] = (int)get32(t + off + 4 + 4 * k));
      if (total != nWeak || nWeak > 4096) return false;
      s.threshold = (int32_t)get32(t + off + 48);
      off += 52;
      for (int k = 0; k < 11; ++k)
        for (int i = 0; i < kinds[k]; ++i) {
          // The kind is not stored per weak but follows from the group. Kind 4 takes three
          // rectangles and two parameters, 20 bytes; the others take two rectangles, 16 bytes.
          size_t bytes = k == 4 ? 20 : 16;
          if (off + bytes > n) return false;
          Weak w;
          w.kind = k;
          int nr = k == 4 ? 3 : 2;
          for (int r = 0; r < nr; ++r) w.rect[r] = get32(t + off + 4 * r);
          w.w0 = 8192 - (int32_t)get32(t + off + 4 * nr);
          w.w1 = (int32_t)get32(t + off + 4 * nr + 4);
          s.weaks.push_back(w);
          off += bytes;
        }
      // Same two passes as the writer; a single loop would give LUTs to the wrong weaks whenever
      // kinds are mixed.
      for (int pass = 0; pass < 2; ++pass)
        for (Weak& w : s.weaks) {
          bool own = w.kind == 0 || w.kind == 4;
          if (own != (pass == 0)) continue;
          if (off + 96 > n) return false;
          for (int i = 0; i < kBins; ++i) w.lut[i] = get16(t + off + 2 * i);
          off += 96;
        }
    } else {
      if (off + 24 > n) return false;
      uint32_t nWeak = get32(t + off);
      s.threshold = (int32_t)get32(t + off + 4);
      int np[4];
      uint32_t total = 0;
      for (int k = 0; k < 4; ++k) total += (np[k] = (int)get32(t + off + 8 + 4 * k));
      if (total != nWeak || nWeak > 4096) return false;
      off += 24;
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < np[k]; ++i) {
          int pairs = k + 1;
          if (off + 4 * (size_t)pairs > n) return false;
          std::vector<uint16_t> seq;
          for (int j = 0; j < pairs; ++j) {
            uint32_t word = get32(t + off + 4 * j);
            seq.push_back((uint16_t)word);
            seq.push_back((uint16_t)(word >> 16));
          }
          off += 4 * (size_t)pairs;
          Weak w;
          // The first half of the codes are the added points: with 3 pairs, codes 0 to 2 are added
          // and 3 to 5 subtracted.
          w.plus.assign(seq.begin(), seq.begin() + pairs);
          w.minus.assign(seq.begin() + pairs, seq.end());
          s.weaks.push_back(w);
        }
      // Covers both loops below at once: 8 bytes of parameters plus 96 of LUT for each weak.
      if (off + 104 * (size_t)nWeak > n) return false;
      for (Weak& w : s.weaks) {
        w.w0 = (int32_t)get32(t + off);
        w.w1 = (int32_t)get32(t + off + 4);
        off += 8;
      }
      for (Weak& w : s.weaks) {
        for (int i = 0; i < kBins; ++i) w.lut[i] = get16(t + off + 2 * i);
        off += 96;
      }
    }
    out->stages.push_back(std::move(s));
  }
  // Leftover bytes after the last stage also make the parse fail.
  return off == n;
}

}  // namespace ft
