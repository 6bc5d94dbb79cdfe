// Shared helpers of the vision-library and tracker tests: seeded synthetic
// textures, real frames decoded from the burst data set, and a memory
// manager over a private block per test.
#ifndef KV_TESTS_ALIGN_TEST_CM_UTIL_H
#define KV_TESTS_ALIGN_TEST_CM_UTIL_H

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "align/cm_internal.h"
#include "platform/mmem.h"
#include "tests/common/test_files.h"

namespace cmtest {

// 8-bit plane with its own pitch.
struct Plane {
  MInt32 w = 0, h = 0, pitch = 0;
  std::vector<MUInt8> px;
  MUInt8& at(MInt32 x, MInt32 y) { return px[(size_t)y * pitch + x]; }
  MUInt8 at(MInt32 x, MInt32 y) const { return px[(size_t)y * pitch + x]; }
};

inline Plane makePlane(MInt32 w, MInt32 h, MInt32 pitch = 0) {
  Plane p;
  p.w = w, p.h = h, p.pitch = pitch ? pitch : w;
  p.px.assign((size_t)p.pitch * h, 0);
  return p;
}

// Deterministic pseudo-random bytes (xorshift32).
struct Rng {
  MUInt32 s;
  explicit Rng(MUInt32 seed) : s(seed ? seed : 1u) {}
  MUInt32 next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

inline Plane randomPlane(MInt32 w, MInt32 h, MUInt32 seed, MInt32 pitch = 0) {
  Plane p = makePlane(w, h, pitch);
  Rng r(seed);
  for (auto& v : p.px) v = (MUInt8)(r.next() >> 24);
  return p;
}

// Smooth texture: sum of a few sinusoids, sampled at (x - sx, y - sy), so a
// positive shift moves the content right and down.
inline double smoothValue(double x, double y) {
  return 128.0 + 40.0 * sin(x * 0.21 + 0.3) * cos(y * 0.17 + 1.1) + 30.0 * sin(x * 0.07 + y * 0.11) +
         25.0 * cos(x * 0.13 - y * 0.23 + 0.5);
}
inline Plane smoothPlane(MInt32 w, MInt32 h, double sx, double sy) {
  Plane p = makePlane(w, h, (w + 3) & ~3);
  for (MInt32 y = 0; y < h; ++y)
    for (MInt32 x = 0; x < w; ++x) {
      double v = smoothValue(x - sx, y - sy);
      p.at(x, y) = (MUInt8)(v < 0 ? 0 : v > 255 ? 255 : (MInt32)(v + 0.5));
    }
  return p;
}

// A frame of the burst as grey, decoded at 1/denom of its size with a
// pitch rounded up to 4.  Empty when the data set is missing.
inline Plane loadFrame(int index, int denom) {
  Plane p;
  std::vector<unsigned char> jpg;
  if (!kvtest::ReadFile(kvtest::BurstFramePath(KV_DATA_DIR, index), &jpg) || jpg.empty()) return p;
  tjhandle tj = tjInitDecompress();
  int w, h, sub, cs;
  if (tjDecompressHeader3(tj, jpg.data(), (unsigned long)jpg.size(), &w, &h, &sub, &cs) == 0) {
    const int sw = (w + denom - 1) / denom, sh = (h + denom - 1) / denom;
    p = makePlane(sw, sh, (sw + 3) & ~3);
    if (tjDecompress2(tj, jpg.data(), (unsigned long)jpg.size(), p.px.data(), sw, p.pitch, sh,
                      TJPF_GRAY, 0) != 0)
      p = Plane();
  }
  tjDestroy(tj);
  return p;
}

// cmImage header over a plane's pixels (owns nothing).
inline cmImage imageOver(Plane& p) {
  cmImage im;
  cmSize s = {p.w, p.h};
  OKELVORYcmInitImageHeader(&im, s, CM_DEPTH_8U, 1, 0, 4);
  im.widthStep = p.pitch;
  im.imageSize = p.pitch * p.h;
  im.imageData = p.px.data();
  im.imageDataOrigin = p.px.data();
  return im;
}

// A private memory manager: leaks show as bytes still in use at the end.
// With KV_TEST_HEAP set in the environment the tests allocate from the
// general heap instead, so that a sanitizer sees every block's bounds; the
// leak checks then compare with the heap's use at construction.
struct Arena {
  std::vector<unsigned char> block;
  MHandle h = nullptr;
  MUInt32 base = 0;
  explicit Arena(size_t bytes = 16u << 20) {
    if (getenv("KV_TEST_HEAP")) {
      base = MMemMgrGetUsed(nullptr);
      return;
    }
    block.resize(bytes);
    h = MMemMgrCreate(block.data(), (MUInt32)bytes);
  }
  ~Arena() {
    if (h) MMemMgrDestroy(h);
  }
  MUInt32 used() const { return MMemMgrGetUsed(h) - base; }
};

}  // namespace cmtest

#endif
