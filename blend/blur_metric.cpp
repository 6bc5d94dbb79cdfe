/* Blur metrics: gradient energy of plane 0 over a rectangle with inclusive
 * bounds.  The measured pixels are the rectangle's interior (offsets 1 to
 * w - 2 and 1 to h - 2), so every neighbour read lies inside it.  Sums are
 * 64-bit: a rectangle with strong gradients over a few thousand pixels would
 * overflow 32 bits. */
#include <stdint.h>

#include "okelvory_segment.h"

namespace {

/* True when the rectangle has an interior and lies inside the image. */
bool Measurable(const OSVL_OFFSCREEN* im, const MRECT& r) {
  if (!im || !im->plane[0]) return false;
  const int64_t w = (int64_t)r.right - r.left + 1, h = (int64_t)r.bottom - r.top + 1;
  if (w < 3 || h < 3) return false;
  if (r.left < 0 || r.top < 0 || r.right >= im->width || r.bottom >= im->height) return false;
  return im->pitch[0] >= im->width;
}

inline const MUInt8* Row(const OSVL_OFFSCREEN* im, const MRECT& r, int64_t y) {
  return im->plane[0] + ((int64_t)r.top + y) * im->pitch[0] + r.left;
}

}  // namespace

extern "C" {

MInt32 image_Blur_Metrics(const OSVL_OFFSCREEN* image, MRECT rect) {
  if (!Measurable(image, rect)) return 0;
  const int64_t w = (int64_t)rect.right - rect.left + 1, h = (int64_t)rect.bottom - rect.top + 1;
  int64_t sum = 0, n = 0;
  for (int64_t y = 1; y < h - 1; ++y) {
    const MUInt8* up = Row(image, rect, y - 1);
    const MUInt8* row = Row(image, rect, y);
    const MUInt8* dn = Row(image, rect, y + 1);
    for (int64_t x = 1; x < w - 1; ++x) {
      const int32_t dx = row[x + 1] - row[x - 1];
      const int32_t dy = dn[x] - up[x];
      sum += dx * dx + dy * dy;
    }
    n += w - 2;
  }
  if (n < 1) n = 1;
  const int64_t mean = (2 * sum + n) / (2 * n); /* rounded half up */
  return mean > 10000 ? 10000 : (MInt32)mean;
}

MInt32 image_Blur_Metrics_experiment(const OSVL_OFFSCREEN* image, MRECT rect) {
  if (!Measurable(image, rect)) return 0;
  const int64_t w = (int64_t)rect.right - rect.left + 1, h = (int64_t)rect.bottom - rect.top + 1;
  const int64_t hw = w >> 1, hh = h >> 1;
  int64_t sum = 0, weight = 0;
  for (int64_t y = 1; y < h - 1; ++y) {
    const MUInt8* up = Row(image, rect, y - 1);
    const MUInt8* row = Row(image, rect, y);
    const MUInt8* dn = Row(image, rect, y + 1);
    const int64_t gy = hw + hh + 1 - (y > hh ? y - hh : hh - y);
    for (int64_t x = 1; x < w - 1; ++x) {
      const int32_t c = row[x];
      int32_t m = (row[x + 1] - c) * (row[x + 1] - c);
      const int32_t l = (row[x - 1] - c) * (row[x - 1] - c);
      const int32_t d = (dn[x] - c) * (dn[x] - c);
      const int32_t u = (up[x] - c) * (up[x] - c);
      if (l > m) m = l;
      if (d > m) m = d;
      if (u > m) m = u;
      if (m <= 10) continue; /* noise floor */
      const int64_t g = gy - (x > hw ? x - hw : hw - x);
      sum += (int64_t)m * g;
      weight += g;
    }
  }
  if (weight < 1) weight = 1;
  const int64_t v = sum / weight;
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : (MInt32)v;
}

}  // extern "C"
