// Binary PPM pictures and the face boxes of a burst's faces.csv, for the
// programs that check groupshot's merged photos.
#ifndef KV_TESTS_GROUPSHOT_PPM_BOXES_H
#define KV_TESTS_GROUPSHOT_PPM_BOXES_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/faces_csv.h"

namespace gs {

struct Ppm {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

inline bool ReadPpm(const char* path, Ppm* p) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  int maxv = 0;
  bool ok = fscanf(f, "P6 %d %d %d", &p->w, &p->h, &maxv) == 3 && fgetc(f) != EOF && maxv == 255 && p->w > 0 &&
            p->h > 0 && p->w <= 16384 && p->h <= 16384;
  if (ok) {
    p->rgb.resize((size_t)p->w * (size_t)p->h * 3);
    ok = fread(p->rgb.data(), 1, p->rgb.size(), f) == p->rgb.size();
  }
  fclose(f);
  return ok;
}

using Box = kvtest::CsvFace;

// Mean absolute difference over all channels between the pixels of
// [l,r) x [t,b) of o and those of a moved by (dx, dy): a's pixel (x + dx,
// y + dy) against o's (x, y).  The rectangle is clipped so that both lie in
// their pictures (which must be of one size).
inline double MeanDiff(const Ppm& a, const Ppm& o, int l, int t, int r, int b, int dx = 0, int dy = 0) {
  l = std::max({l, 0, -dx}), t = std::max({t, 0, -dy}), r = std::min({r, a.w, a.w - dx}),
  b = std::min({b, a.h, a.h - dy});
  if (l >= r || t >= b) return 0;
  int64_t sum = 0;
  const size_t row = (size_t)a.w * 3;
  for (int y = t; y < b; ++y) {
    const uint8_t* pa = &a.rgb[(size_t)(y + dy) * row + (size_t)(l + dx) * 3];
    const uint8_t* po = &o.rgb[(size_t)y * row + (size_t)l * 3];
    for (int x = 0; x < (r - l) * 3; ++x) sum += std::abs((int)pa[x] - (int)po[x]);
  }
  return (double)sum / ((double)(r - l) * (b - t) * 3);
}

// The smallest MeanDiff over the moves of a by up to `reach` pixels either
// way: the merge puts a face in through the frame's local alignment, so a
// face taken from a frame whose head moved sits a few pixels from where
// that frame has it.  *at (optional) receives the move.
inline double BestShiftedDiff(const Ppm& a, const Ppm& o, int l, int t, int r, int b, int reach, int* atX = nullptr,
                              int* atY = nullptr) {
  double best = MeanDiff(a, o, l, t, r, b);
  int bx = 0, by = 0;
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const double d = MeanDiff(a, o, l, t, r, b, dx, dy);
      if (d < best) best = d, bx = dx, by = dy;
    }
  if (atX) *atX = bx;
  if (atY) *atY = by;
  return best;
}

}  // namespace gs

#endif
