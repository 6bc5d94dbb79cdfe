// Feature values, weak responses, stage sums and the cascade run of the
// trainer.  Values are those the detector measures at scale 1.0 in the
// upright window: 2B - A (kinds 0, 1), 3B - A (2, 3, 7, 8), 2B + 2C - A
// (4), B - A (5, 6), 4B - A (9, 10) over the packed rectangles; a sparse
// weak is the sum of its added box means minus the sum of its subtracted
// ones.  Bins and responses go through the detector's own weak-bin rule.
#include "facedetect/fd_cascade.h"
#include "tools/facetrain/ft_train.h"

namespace ft {

namespace {

inline int32_t rectSum(const View& v, uint32_t r) {
  int x = (int)(r & 255), y = (int)((r >> 8) & 255), w = (int)((r >> 16) & 255),
      h = (int)(r >> 24);
  const int32_t* p = v.ii + (ptrdiff_t)y * v.iiStride + x;
  ptrdiff_t dh = (ptrdiff_t)h * v.iiStride;
  return p[0] - p[w] - p[dh] + p[dh + w];
}

inline int32_t pointValue(const View& v, uint16_t code) {
  int x = code & 31, y = (code >> 5) & 31, level = (code >> 10) & 63;
  return v.lv[(ptrdiff_t)level * v.lvPlane + (ptrdiff_t)y * v.lvStride + x];
}

}  // namespace

int32_t featureValue(const Weak& w, Format f, const View& v) {
  if (f == Format::kSparse) {
    int32_t s = 0;
    for (uint16_t c : w.plus) s += pointValue(v, c);
    for (uint16_t c : w.minus) s -= pointValue(v, c);
    return s;
  }
  int32_t a = rectSum(v, w.rect[0]), b = rectSum(v, w.rect[1]);
  switch (w.kind) {
    case 0:
    case 1:
      return 2 * b - a;
    case 4:
      return 2 * b + 2 * rectSum(v, w.rect[2]) - a;
    case 5:
    case 6:
      return b - a;
    case 9:
    case 10:
      return 4 * b - a;
    default:
      return 3 * b - a;
  }
}

int32_t weakResponse(const Weak& w, Format f, const View& v) {
  return w.lut[ovWeakBin(v.invStd, featureValue(w, f, v), w.w0, w.w1)];
}

int32_t stageSum(const Stage& s, Format f, const View& v) {
  int32_t sum = 0;
  for (const Weak& w : s.weaks) sum += weakResponse(w, f, v);
  return sum;
}

int32_t runCascade(const Cascade& c, const View& v, int64_t var) {
  if (c.format == Format::kLut && var <= 0) return 0;
  for (size_t i = 0; i < c.stages.size(); ++i) {
    if (stageSum(c.stages[i], c.format, v) - c.stages[i].threshold < 1) return -(int32_t)i;
  }
  return 1;
}

}  // namespace ft
