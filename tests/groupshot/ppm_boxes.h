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

// Mean absolute difference over all channels of the pixels of [l,r) x [t,b).
inline double MeanDiff(const Ppm& a, const Ppm& o, int l, int t, int r, int b) {
  l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, a.w), b = std::min(b, a.h);
  if (l >= r || t >= b) return 0;
  int64_t sum = 0;
  for (int y = t; y < b; ++y)
    for (int x = l * 3; x < r * 3; ++x) sum += std::abs((int)a.rgb[(size_t)y * a.w * 3 + x] - (int)o.rgb[(size_t)y * a.w * 3 + x]);
  return (double)sum / ((double)(r - l) * (b - t) * 3);
}

}  // namespace gs

#endif
