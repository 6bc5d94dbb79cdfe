// Bit-exact results: the tracker's offsets, the corners and the flow on a
// seeded, integer-made scene hash to the same values on every target (the
// host and 32-bit ARM), since all of it is integer or uncontracted f32.
#include "align/tracker_internal.h"
#include "test_cm_util.h"

using cmtest::Arena;
using cmtest::Plane;

namespace {

// Random bytes smoothed by two 5x5 box passes, in integers only.
Plane texture(int w, int h, MUInt32 seed) {
  Plane p = cmtest::randomPlane(w, h, seed);
  for (int pass = 0; pass < 2; ++pass) {
    Plane q = p;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int acc = 0;
        for (int a = -2; a <= 2; ++a)
          for (int b = -2; b <= 2; ++b) {
            const int yy = std::min(std::max(y + a, 0), h - 1), xx = std::min(std::max(x + b, 0), w - 1);
            acc += p.at(xx, yy);
          }
        q.at(x, y) = (MUInt8)((acc + 12) / 25);
      }
    p = q;
  }
  // Stretch the contrast around the middle.
  for (auto& v : p.px) v = (MUInt8)std::min(255, std::max(0, (v - 128) * 6 + 128));
  return p;
}

// A w x h window of src at (x0 + fx / 16, y0 + fy / 16), bilinear in
// sixteenths, with pitch rounded up to 4.
Plane crop16(const Plane& src, int w, int h, int x0, int y0, int fx, int fy) {
  Plane p = cmtest::makePlane(w, h, (w + 3) & ~3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = x0 + x, sy = y0 + y;
      const int v = (16 - fx) * (16 - fy) * src.at(sx, sy) + fx * (16 - fy) * src.at(sx + 1, sy) +
                    (16 - fx) * fy * src.at(sx, sy + 1) + fx * fy * src.at(sx + 1, sy + 1);
      p.at(x, y) = (MUInt8)((v + 128) >> 8);
    }
  return p;
}

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ ((const MUInt8*)p)[i]) * 1099511628211ull;
  }
};

MUInt32 bits(float f) {
  MUInt32 u;
  memcpy(&u, &f, 4);
  return u;
}

}  // namespace

TEST(BitExact, TrackerCornersAndFlowHashes) {
  Arena ar;
  Plane base = texture(700, 540, 2024u);
  Plane ref = crop16(base, 640, 480, 24, 24, 0, 0);
  Plane frame = crop16(base, 640, 480, 21, 26, 12, 6);  // content moved by (2.25, -2.375)

  cmImage im = cmtest::imageOver(ref);
  float corners[160];
  MInt32 n = 0;
  ASSERT_EQ(OKELVORYOMCM_DetectGridFeatures(ar.h, &im, corners, &n), 0);
  ASSERT_GT(n, 20);
  Fnv hc;
  hc.add(corners, sizeof(float) * 2 * n);

  cmImage ia = cmtest::imageOver(ref), ib = cmtest::imageOver(frame);
  std::vector<float> out(2 * n);
  std::vector<MUInt8> st(n);
  std::vector<float> err(n);
  const cmSize win = {15, 15};
  const cmTermCriteria crit = {3, 10, 0.1f};
  ASSERT_EQ(OKELVORYcmCalcOpticalFlowPyrLK(ar.h, &ia, &ib, nullptr, nullptr, corners, out.data(), n, win,
                                           3, st.data(), err.data(), crit, 0),
            0);
  Fnv hf;
  hf.add(out.data(), sizeof(float) * out.size());
  hf.add(st.data(), st.size());
  hf.add(err.data(), sizeof(float) * err.size());

  OKELVORYOMCM_TRACKER* t = nullptr;
  ASSERT_EQ(OKELVORYOMCM_CreateTracker(&t, 640, 480, 4, 1, 1, ar.h), 0);
  float dx, dy;
  ASSERT_EQ(OKELVORYOMCM_GlobalMatching(ar.h, t, ref.px.data(), &dx, &dy), 0);
  ASSERT_EQ(OKELVORYOMCM_GlobalMatching(ar.h, t, frame.px.data(), &dx, &dy), 0);
  OKELVORYOMCM_DestroyTracker(ar.h, &t);
  EXPECT_NEAR(dx, -2.25f, 0.1f);
  EXPECT_NEAR(dy, 2.375f, 0.1f);

  // Recorded on x86-64 and reproduced on 32-bit ARM.
  EXPECT_EQ(n, 37);
  EXPECT_EQ(hc.h, 0x1eeb91b232b75e14ull);
  EXPECT_EQ(hf.h, 0x46e43dea1164f317ull);
  EXPECT_EQ(bits(dx), 0xc01003f7u) << dx;
  EXPECT_EQ(bits(dy), 0x4017d603u) << dy;
}
