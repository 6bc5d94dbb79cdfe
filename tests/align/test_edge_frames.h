// Helpers of the edge-offset and difference-map tests: planes with their own
// pitch, seeded textures, real burst frames (decoded with libjpeg-turbo) as
// luma or as planar 4:4:4 YUV, and image records over those planes.
#ifndef KV_TESTS_ALIGN_TEST_EDGE_FRAMES_H
#define KV_TESTS_ALIGN_TEST_EDGE_FRAMES_H

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mtypes.h"
#include "osvl_offscreen.h"
#include "tests/common/test_files.h"

namespace edgetest {

// 8-bit plane; bytes between width and pitch are filled with a marker so
// that tests can see they stay untouched.
struct Plane {
  MInt32 w = 0, h = 0, pitch = 0;
  std::vector<MUInt8> px;
  Plane() = default;
  Plane(MInt32 w_, MInt32 h_, MInt32 pitch_ = 0, MUInt8 fill = 0)
      : w(w_), h(h_), pitch(pitch_ ? pitch_ : w_), px((size_t)pitch * h_, fill) {}
  MUInt8& at(MInt32 x, MInt32 y) { return px[(size_t)y * pitch + x]; }
  MUInt8 at(MInt32 x, MInt32 y) const { return px[(size_t)y * pitch + x]; }
  MUInt8* data() { return px.data(); }
  const MUInt8* data() const { return px.data(); }
};

struct Rng {
  MUInt32 s;
  explicit Rng(MUInt32 seed) : s(seed ? seed : 1u) {}
  MUInt32 next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  MInt32 below(MInt32 n) { return (MInt32)(next() % (MUInt32)n); }
};

// Smooth texture: sums of a few seeded sines plus blobs; rich in edges at
// every scale the matcher looks at.
inline Plane texture(MInt32 w, MInt32 h, MUInt32 seed, MInt32 pitch = 0) {
  Plane p(w, h, pitch);
  Rng r(seed);
  double fx[4], fy[4], ph[4];
  for (int i = 0; i < 4; ++i) {
    fx[i] = 0.02 + 0.2 * (r.next() % 1000) / 1000.0;
    fy[i] = 0.02 + 0.2 * (r.next() % 1000) / 1000.0;
    ph[i] = (r.next() % 628) / 100.0;
  }
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      double v = 128;
      for (int i = 0; i < 4; ++i) v += 28 * std::sin(fx[i] * x + ph[i]) * std::cos(fy[i] * y - ph[i]);
      p.at(x, y) = (MUInt8)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return p;
}

inline std::string burst_frame(int index) {
  char name[64];
  std::snprintf(name, sizeof name, "/bursts/group-stairs-7/frame_%03d.jpg", index);
  return std::string(KV_DATA_DIR) + name;
}

inline bool read_file(const std::string& path, std::vector<unsigned char>* bytes) {
  return kvtest::ReadFile(path, bytes) && !bytes->empty();
}

// Decodes a JPEG into interleaved pixels of the given turbojpeg format.
inline bool decode(const std::string& path, int pixel_format, int channels,
                   std::vector<unsigned char>* out, int* w, int* h) {
  std::vector<unsigned char> jpeg;
  if (!read_file(path, &jpeg)) return false;
  tjhandle tj = tjInitDecompress();
  if (!tj) return false;
  int sub = 0, cs = 0;
  bool ok = tjDecompressHeader3(tj, jpeg.data(), (unsigned long)jpeg.size(), w, h, &sub, &cs) == 0;
  if (ok) {
    out->resize((size_t)*w * *h * channels);
    ok = tjDecompress2(tj, jpeg.data(), (unsigned long)jpeg.size(), out->data(), *w, 0, *h,
                       pixel_format, 0) == 0;
  }
  tjDestroy(tj);
  return ok;
}

// Luma of a burst frame with the given pitch (0: width).
inline bool load_luma(int index, Plane* p, MInt32 pitch = 0) {
  std::vector<unsigned char> g;
  int w = 0, h = 0;
  if (!decode(burst_frame(index), TJPF_GRAY, 1, &g, &w, &h)) return false;
  *p = Plane(w, h, pitch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p->at(x, y) = g[(size_t)y * w + x];
  return true;
}

// Planar YUV 4:4:4 frame (three planes) with image record.
struct Yuv {
  Plane y, u, v;
  OSVL_OFFSCREEN img() {
    OSVL_OFFSCREEN o = {};
    o.format = 0x604;
    o.width = y.w;
    o.height = y.h;
    o.plane[0] = y.data();
    o.plane[1] = u.data();
    o.plane[2] = v.data();
    o.pitch[0] = y.pitch;
    o.pitch[1] = u.pitch;
    o.pitch[2] = v.pitch;
    return o;
  }
};

// A burst frame converted to full-range YUV (BT.601), optionally reduced by
// an integer factor (box mean) to a working size.
inline bool load_yuv(int index, Yuv* out, int reduce = 1, MInt32 pad = 0) {
  std::vector<unsigned char> rgb;
  int w = 0, h = 0;
  if (!decode(burst_frame(index), TJPF_RGB, 3, &rgb, &w, &h)) return false;
  const int ow = w / reduce, oh = h / reduce;
  out->y = Plane(ow, oh, ow + pad, 0xEE);
  out->u = Plane(ow, oh, ow + pad, 0xEE);
  out->v = Plane(ow, oh, ow + pad, 0xEE);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      double R = 0, G = 0, B = 0;
      for (int j = 0; j < reduce; ++j)
        for (int i = 0; i < reduce; ++i) {
          const unsigned char* p = &rgb[((size_t)(y * reduce + j) * w + x * reduce + i) * 3];
          R += p[0], G += p[1], B += p[2];
        }
      const double n = reduce * reduce;
      R /= n, G /= n, B /= n;
      const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
      const double U = 128 + (B - Y) * 0.564, V = 128 + (R - Y) * 0.713;
      auto q = [](double v) { return (MUInt8)(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
      out->y.at(x, y) = q(Y);
      out->u.at(x, y) = q(U);
      out->v.at(x, y) = q(V);
    }
  return true;
}

inline OSVL_OFFSCREEN luma_image(Plane& p, MUInt32 format = 0x701) {
  OSVL_OFFSCREEN o = {};
  o.format = format;
  o.width = p.w;
  o.height = p.h;
  o.plane[0] = p.data();
  o.pitch[0] = p.pitch;
  return o;
}

}  // namespace edgetest

#endif
