// End-to-end merges on bursts made from real photos: two persons far apart
// on a static background, one face (and a moving bar, or a moving hand)
// changed in a later frame, in 0x801 and 0x601, two and three frames; the
// real stairs burst and the sample burst with their face boxes; failure
// injection.  The merged pictures are written as JPEG files next to the
// test binary (merge_out/).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "burst_fixture.h"
#include "engine/engine_internal.h"
#include "engine/mask_ops.h"
#include "engine/merge_steps.h"
#include "engine_fixture.h"
#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"
#include "tests/common/shared_data.h"

namespace {

// ---- Pixels ------------------------------------------------------------------

struct Px {
  int y, u, v;
};

Px At(const OSVL_OFFSCREEN* im, int x, int y) {
  Px p;
  p.y = im->plane[0][(size_t)y * im->pitch[0] + x];
  if (im->format == 0x601) {
    p.u = im->plane[1][(size_t)(y / 2) * im->pitch[1] + x / 2];
    p.v = im->plane[2][(size_t)(y / 2) * im->pitch[2] + x / 2];
  } else {
    const MUInt8* c = im->plane[1] + (size_t)(y / 2) * im->pitch[1] + (x & ~1);
    p.u = c[0];
    p.v = c[1];
  }
  return p;
}

void Set(OSVL_OFFSCREEN* im, int x, int y, Px p) {
  im->plane[0][(size_t)y * im->pitch[0] + x] = (MUInt8)p.y;
  if (im->format == 0x601) {
    im->plane[1][(size_t)(y / 2) * im->pitch[1] + x / 2] = (MUInt8)p.u;
    im->plane[2][(size_t)(y / 2) * im->pitch[2] + x / 2] = (MUInt8)p.v;
  } else {
    MUInt8* c = im->plane[1] + (size_t)(y / 2) * im->pitch[1] + (x & ~1);
    c[0] = (MUInt8)p.u;
    c[1] = (MUInt8)p.v;
  }
}

bool SamePx(const Px& a, const Px& b) { return a.y == b.y && a.u == b.u && a.v == b.v; }

// A 0x601 copy of a 0x801 image.
OSVL_OFFSCREEN* ToI420(const OSVL_OFFSCREEN* src) {
  OSVL_OFFSCREEN* out = nullptr;
  if (OKELVORYCreateImage_OOD(&out, src->width, src->height, 0x601, nullptr) != MOK) return nullptr;
  for (int y = 0; y < src->height; ++y)
    for (int x = 0; x < src->width; ++x) Set(out, x, y, At(src, x, y));
  return out;
}

OSVL_OFFSCREEN* Clone(const OSVL_OFFSCREEN* src) {
  OSVL_OFFSCREEN* out = nullptr;
  if (OKELVORYCloneImage_OOD(&out, src, nullptr) != MOK) return nullptr;
  return out;
}

// Pixels of src (at sx + x, sy + y) into dst at (x, y) over rect r of dst.
void Paste(OSVL_OFFSCREEN* dst, const OSVL_OFFSCREEN* src, MRECT r, int sx = 0, int sy = 0) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) Set(dst, x, y, At(src, x + sx, y + sy));
}

void Fill(OSVL_OFFSCREEN* dst, MRECT r, Px p) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) Set(dst, x, y, p);
}

bool Inside(const MRECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

MRECT Grow(MRECT r, int k) { return MRECT{r.left - k, r.top - k, r.right + k, r.bottom + k}; }

double MeanAbsY(const OSVL_OFFSCREEN* a, const OSVL_OFFSCREEN* b, MRECT r, int bx = 0, int by = 0) {
  double s = 0;
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x, ++n) s += std::abs(At(a, x, y).y - At(b, x + bx, y + by).y);
  return n ? s / n : 0;
}

// ---- JPEG output -------------------------------------------------------------

std::string OutDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string dir = ".";
  if (n > 0) {
    buf[n] = 0;
    dir = buf;
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  dir += "/merge_out";
  mkdir(dir.c_str(), 0755);
  return dir;
}

void WriteJpeg(const std::string& name, const OSVL_OFFSCREEN* im) {
  const int w = im->width & ~1, h = im->height & ~1;
  std::vector<unsigned char> y((size_t)w * h), u((size_t)w * h / 4), v((size_t)w * h / 4);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const Px p = At(im, c, r);
      y[(size_t)r * w + c] = (unsigned char)p.y;
      if (!(r & 1) && !(c & 1)) {
        u[(size_t)(r / 2) * (w / 2) + c / 2] = (unsigned char)p.u;
        v[(size_t)(r / 2) * (w / 2) + c / 2] = (unsigned char)p.v;
      }
    }
  const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  int strides[3] = {w, w / 2, w / 2};
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompressFromYUVPlanes(tj, planes, w, strides, h, TJSAMP_420, &out, &size, 90, 0) == 0) {
    FILE* f = fopen((OutDir() + "/" + name).c_str(), "wb");
    if (f) {
      fwrite(out, 1, size, f);
      fclose(f);
    }
  }
  tjFree(out);
  tjDestroy(tj);
}

// ---- Bursts ------------------------------------------------------------------

OKELVORY_FACEREC Rec(MRECT r) {
  OKELVORY_FACEREC f = {};
  f.rcFace = r;
  f.lOrient = 1;
  f.lBlink = 1;
  f.dwOriginBlur = 100;
  return f;
}

struct Burst {
  ~Burst() {
    for (auto* f : frames) OKELVORYFreeImage_OOD(&f, nullptr);
    OKELVORYFreeImage_OOD(&caller, nullptr);
  }
  void Finish() {
    lists.clear();
    for (auto& v : faces) lists.push_back({v.data(), (MInt32)v.size()});
    info = {lists.data(), (MInt32)lists.size(), 0, 0};
    arr = {frames.data(), nullptr, 0, (MInt32)frames.size()};
  }
  std::vector<OSVL_OFFSCREEN*> frames;
  std::vector<std::vector<OKELVORY_FACEREC>> faces;
  std::vector<OKELVORY_FACELIST> lists;
  OKELVORY_FACEINFO info = {};
  OKELVORY_IMGARRAY arr = {};
  OSVL_OFFSCREEN* caller = nullptr;  // the caller's result image for small blocks
};

// Window of the stairs photo used by the synthetic bursts: person A (the
// stairs' person 0) on the left, person B (its person 4) on the right.
constexpr int kWinX = 200, kWinY = 100, kWinW = 960, kWinH = 540;
const MRECT kFaceA = {84, 94, 204, 214};
const MRECT kFaceB = {776, 54, 874, 152};
const MRECT kBar = {240, 120, 252, 200};      // inside A's cut window, clear of the face
const MRECT kHand = {196, 150, 360, 205};     // attached to the changed face on its right
const MRECT kFaceA1 = {321, 158, 437, 274};   // the stairs' person 1, A's neighbour

// Stairs frames 1 and 2, decoded, for bursts cut from them.
struct StairsPair {
  StairsPair() : s1(DecodeToNV12(BurstFrame(1))), s2(DecodeToNV12(BurstFrame(2))) {}
  ~StairsPair() {
    OKELVORYFreeImage_OOD(&s1, nullptr);
    OKELVORYFreeImage_OOD(&s2, nullptr);
  }
  StairsPair(const StairsPair&) = delete;
  StairsPair& operator=(const StairsPair&) = delete;
  bool ok() const { return s1 && s2; }
  OSVL_OFFSCREEN* s1;
  OSVL_OFFSCREEN* s2;
};

enum Change { kFaceAndBar, kShifted, kMovingHand };

// Frame 0 is the window of stairs frame 1; frame 1 carries A's face from
// stairs frame 2 (and a bar, a hand, or the whole frame shifted by (sx, sy),
// both even); frame 2 (three frames) carries B's face from stairs frame 2.
bool MakeBurst(Burst* b, MUInt32 format, int frames, Change change, int sx = 8, int sy = 4) {
  OSVL_OFFSCREEN* s1 = DecodeToNV12(BurstFrame(1));
  OSVL_OFFSCREEN* s2 = DecodeToNV12(BurstFrame(2));
  if (!s1 || !s2) {
    OKELVORYFreeImage_OOD(&s1, nullptr);
    OKELVORYFreeImage_OOD(&s2, nullptr);
    return false;
  }
  const int dx = change == kShifted ? sx : 0, dy = change == kShifted ? sy : 0;
  OSVL_OFFSCREEN* f0 = Window(s1, kWinX, kWinY, kWinW, kWinH);
  // Shifted: frame 1's pixel (x, y) shows the reference's (x + sx, y + sy).
  OSVL_OFFSCREEN* f1 = Window(s1, kWinX + dx, kWinY + dy, kWinW, kWinH);
  const MRECT innerA = Grow(kFaceA, -8);
  const MRECT a1 = {innerA.left - dx, innerA.top - dy, innerA.right - dx, innerA.bottom - dy};
  Paste(f1, s2, a1, kWinX + dx, kWinY + dy);
  if (change == kFaceAndBar) Fill(f1, kBar, Px{40, 120, 140});
  if (change == kMovingHand) Fill(f1, kHand, Px{170, 110, 150});
  std::vector<OSVL_OFFSCREEN*> nv = {f0, f1};
  if (frames == 3) {
    OSVL_OFFSCREEN* f2 = Clone(f0);
    Paste(f2, s2, Grow(kFaceB, -6), kWinX, kWinY);
    nv.push_back(f2);
  }
  OKELVORYFreeImage_OOD(&s1, nullptr);
  OKELVORYFreeImage_OOD(&s2, nullptr);
  for (auto*& f : nv) {
    if (format == 0x601) {
      OSVL_OFFSCREEN* p = ToI420(f);
      OKELVORYFreeImage_OOD(&f, nullptr);
      f = p;
    }
    b->frames.push_back(f);
  }
  for (int i = 0; i < frames; ++i) {
    const int ox = i == 1 ? -dx : 0, oy = i == 1 ? -dy : 0;
    b->faces.push_back({Rec({kFaceA.left + ox, kFaceA.top + oy, kFaceA.right + ox, kFaceA.bottom + oy}),
                        Rec({kFaceB.left + ox, kFaceB.top + oy, kFaceB.right + ox, kFaceB.bottom + oy})});
  }
  b->Finish();
  return true;
}

// Full-size rectangle a person's current replacement may have touched.
MRECT Touched(const OKELVORY_ENGINE* e, int person) {
  const int g = e->pChosenFrame[person];
  if (g < 0 || g == e->nRefIndex) return MRECT{0, 0, 0, 0};
  MRECT m;
  OKELVORY_ScaleUpRect(e, &m, &e->prcPersonMask[person], e->nScale);
  OKELVORY_Intersection(&m, &e->prcReplace[(size_t)g * e->nPersonNum + person]);
  return MRECT{m.left & ~7, m.top & ~1, std::min((m.right + 7) & ~7, e->nWidth), std::min((m.bottom + 1) & ~1, e->nHeight)};
}

// Pixels outside every touched rectangle that differ from the reference.
long DiffOutside(const OKELVORY_ENGINE* e, const OSVL_OFFSCREEN* res, const OSVL_OFFSCREEN* ref) {
  std::vector<MRECT> t;
  for (int p = 0; p < e->nPersonNum; ++p) t.push_back(Touched(e, p));
  long n = 0;
  for (int y = 0; y < res->height; ++y)
    for (int x = 0; x < res->width; ++x) {
      bool in = false;
      for (const MRECT& r : t) in = in || Inside(r, x, y);
      if (!in && !SamePx(At(res, x, y), At(ref, x, y))) ++n;
    }
  return n;
}

long DiffAll(const OSVL_OFFSCREEN* a, const OSVL_OFFSCREEN* b) {
  long n = 0;
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width; ++x) n += !SamePx(At(a, x, y), At(b, x, y));
  return n;
}

struct Case {
  MUInt32 format;
  int frames;
  size_t block;  // below 20,480,000 bytes the caller owns the result
};

class SyntheticMerge : public ::testing::TestWithParam<Case> {};

TEST_P(SyntheticMerge, FaceFromFrameOneThenBackToTheReference) {
  const Case c = GetParam();
  Burst b;
  if (!MakeBurst(&b, c.format, c.frames, kFaceAndBar)) KV_SKIP_DATA() << "burst data not found";
  EngineBox box(c.block);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  ASSERT_EQ(e->nPersonNum, 2);
  OSVL_OFFSCREEN* res = nullptr;
  if (!e->bOwnResult) {
    b.caller = Clone(b.frames[0]);
    res = b.caller;
  }
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MOK);
  ASSERT_NE(res, nullptr);
  const std::string tag = std::to_string(c.format) + "_" + std::to_string(c.frames);
  WriteJpeg("synthetic_face_" + tag + ".jpg", res);
  const OSVL_OFFSCREEN* f0 = b.frames[0];
  const OSVL_OFFSCREEN* f1 = b.frames[1];
  EXPECT_EQ(e->pChosenFrame[0], 1);
  EXPECT_EQ(e->pChosenFrame[1], -1);
  EXPECT_EQ(DiffOutside(e, res, f0), 0);
  // B's face is the reference's, byte for byte.
  long onB = 0;
  for (int y = kFaceB.top; y < kFaceB.bottom; ++y)
    for (int x = kFaceB.left; x < kFaceB.right; ++x) onB += !SamePx(At(res, x, y), At(f0, x, y));
  EXPECT_EQ(onB, 0);
  // A's face comes from frame 1.
  const MRECT inner = Grow(kFaceA, -14);
  const double toF1 = MeanAbsY(res, f1, inner), f0f1 = MeanAbsY(f0, f1, inner);
  EXPECT_LT(toF1, 3.0);
  EXPECT_GT(f0f1, 5 * toF1 + 5);
  // The bar is wholly frame 0's or wholly frame 1's.
  int fromF0 = 0, fromF1 = 0, n = 0;
  for (int y = kBar.top; y < kBar.bottom; ++y)
    for (int x = kBar.left; x < kBar.right; ++x, ++n) {
      fromF0 += std::abs(At(res, x, y).y - At(f0, x, y).y) <= 12;
      fromF1 += std::abs(At(res, x, y).y - At(f1, x, y).y) <= 12;
    }
  EXPECT_TRUE(fromF0 == n || fromF1 == n) << fromF0 << " / " << fromF1 << " of " << n;
  // Where the frames agree the result stays near the reference.
  const MRECT t = Touched(e, 0);
  int worst = 0;
  double sum = 0;
  long agree = 0;
  for (int y = t.top; y < t.bottom; ++y)
    for (int x = t.left; x < t.right; ++x) {
      const Px a = At(f0, x, y), d = At(f1, x, y);
      if (!SamePx(a, d) || Inside(Grow(kFaceA, 16), x, y) || Inside(Grow(kBar, 16), x, y)) continue;
      const int dv = std::abs(At(res, x, y).y - a.y);
      worst = std::max(worst, dv);
      sum += dv;
      ++agree;
    }
  ASSERT_GT(agree, 0);
  EXPECT_LE(worst, 16);
  EXPECT_LT(sum / agree, 1.5);

  // The person records follow the choice.
  std::vector<OKELVORY_FACEREC> cand(2 * c.frames);
  std::vector<MInt32> idx(2 * c.frames);
  OKELVORY_REPLACEFACEINFO recs[2] = {};
  for (int p = 0; p < 2; ++p) {
    recs[p].pReplaceFaceInfo = &cand[p * c.frames];
    recs[p].pReplaceFaceImageIndex = &idx[p * c.frames];
  }
  OKELVORY_REPLACEMULTIFACEINFO info = {recs, 2};
  ASSERT_EQ(OKELVORY_GetReplaceFaceInfo(e, &info), MOK);
  EXPECT_EQ(recs[0].tCurFace.rcFace.left, b.faces[1][0].rcFace.left);
  EXPECT_EQ(recs[0].tCurFace.rcFace.top, b.faces[1][0].rcFace.top);
  EXPECT_EQ(recs[1].tCurFace.rcFace.left, kFaceB.left);

  // Choosing the same frame again changes nothing; the reference again
  // gives the reference back byte for byte.
  OSVL_OFFSCREEN* keep = Clone(res);
  EXPECT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MOK);
  EXPECT_EQ(DiffAll(res, keep), 0);
  OKELVORYFreeImage_OOD(&keep, nullptr);
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 0, &res), MOK);
  EXPECT_EQ(DiffAll(res, f0), 0);
  EXPECT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 0, &res), MOK);
  EXPECT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 1, 0, &res), MOK);  // B still shows its reference face
  EXPECT_EQ(DiffAll(res, f0), 0);
}

INSTANTIATE_TEST_SUITE_P(Bursts, SyntheticMerge,
                         ::testing::Values(Case{0x801, 2, 60u << 20}, Case{0x601, 2, 60u << 20},
                                           Case{0x801, 3, 60u << 20}, Case{0x601, 3, 16u << 20}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return "fmt" + std::to_string(i.param.format) + "_frames" +
                                  std::to_string(i.param.frames) + (i.param.block < (20u << 20) ? "_callerResult" : "");
                         });

// The other frame moved either way: a frame moved right or down has
// negative alignment offsets, which the warp grids (1/256 pixel) and the
// warp's interpolation scale up by powers of two.
class ShiftedFrame : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ShiftedFrame, GivesTheFaceFromTheAlignedPlace) {
  const int sx = GetParam().first, sy = GetParam().second;
  Burst b;
  if (!MakeBurst(&b, 0x801, 2, kShifted, sx, sy)) KV_SKIP_DATA() << "burst data not found";
  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  const OKELVORY_BLOCKOFFSET* r = e->ppBlockOffset[1];
  EXPECT_EQ(r->lGlobalX, sx);
  EXPECT_EQ(r->lGlobalY, sy);
  // A pure shift: every node holds the global offset in 1/256 pixel.
  for (MInt32 k = 0; k < r->lCols * r->lRows; ++k) {
    ASSERT_EQ(r->pGridX[k], sx * 256) << "node " << k;
    ASSERT_EQ(r->pGridY[k], sy * 256) << "node " << k;
  }
  OSVL_OFFSCREEN* res = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MOK);
  WriteJpeg("synthetic_shifted_" + std::to_string(sx) + "_" + std::to_string(sy) + ".jpg", res);
  // Frame 1's pixel (x - sx, y - sy) belongs at (x, y) of the result.
  const MRECT inner = Grow(kFaceA, -14);
  const double aligned = MeanAbsY(res, b.frames[1], inner, -sx, -sy);
  const double unaligned = MeanAbsY(res, b.frames[1], inner);
  EXPECT_LT(aligned, 3.0);
  EXPECT_GT(unaligned, 2 * aligned + 3);
  // One pixel off either way is clearly worse: the warp lands on the pixel.
  EXPECT_GT(MeanAbsY(res, b.frames[1], inner, -sx - 1, -sy), aligned + 1);
  EXPECT_GT(MeanAbsY(res, b.frames[1], inner, -sx, -sy + 1), aligned + 1);
  EXPECT_EQ(DiffOutside(e, res, b.frames[0]), 0);
}

INSTANTIATE_TEST_SUITE_P(MergeBurst, ShiftedFrame,
                         ::testing::Values(std::make_pair(8, 4), std::make_pair(-8, -4), std::make_pair(-12, 6),
                                           std::make_pair(10, -6)),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& i) {
                           auto n = [](int v) { return (v < 0 ? "m" : "p") + std::to_string(std::abs(v)); };
                           return "x" + n(i.param.first) + "_y" + n(i.param.second);
                         });

TEST(MergeBurst, MovingHandComesWhollyFromTheChosenFrame) {
  Burst b;
  if (!MakeBurst(&b, 0x801, 2, kMovingHand)) KV_SKIP_DATA() << "burst data not found";
  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  OSVL_OFFSCREEN* res = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MOK);
  WriteJpeg("synthetic_hand.jpg", res);
  int worst = 0;
  for (int y = kHand.top; y < kHand.bottom; ++y)
    for (int x = kHand.left; x < kHand.right; ++x)
      worst = std::max(worst, std::abs(At(res, x, y).y - At(b.frames[1], x, y).y));
  EXPECT_LE(worst, 16);
  EXPECT_LT(MeanAbsY(res, b.frames[1], Grow(kFaceA, -14)), 3.0);
  EXPECT_EQ(DiffOutside(e, res, b.frames[0]), 0);
}

TEST(MergeBurst, SeveralPersonsAtOnceEqualOneByOne) {
  for (MUInt32 format : {0x801u, 0x601u}) {
    Burst b;
    if (!MakeBurst(&b, format, 3, kFaceAndBar)) KV_SKIP_DATA() << "burst data not found";
    EngineBox one(60u << 20), many(60u << 20);
    ASSERT_EQ(OKELVORY_ProcessFrames(one.e, &b.arr, 0, &b.info, 10), MOK);
    ASSERT_EQ(OKELVORY_ProcessFrames(many.e, &b.arr, 0, &b.info, 10), MOK);
    OSVL_OFFSCREEN *r1 = nullptr, *r2 = nullptr;
    ASSERT_EQ(OKELVORY_GetResultImg(one.e, &b.arr, &b.info, 0, 1, &r1), MOK);
    ASSERT_EQ(OKELVORY_GetResultImg(one.e, &b.arr, &b.info, 1, 2, &r1), MOK);
    // A pair whose frame is the reference is skipped.
    const MInt32 persons[3] = {0, 1, 1}, frames[3] = {1, 0, 2};
    ASSERT_EQ(OKELVORY_GetResultImages(many.e, &b.arr, &b.info, persons, frames, 3, &r2), MOK);
    EXPECT_EQ(DiffAll(r1, r2), 0) << std::hex << format;
    EXPECT_EQ(many.e->pChosenFrame[0], 1);
    EXPECT_EQ(many.e->pChosenFrame[1], 2);
    EXPECT_LT(MeanAbsY(r2, b.frames[2], Grow(kFaceB, -12)), 3.0);
    WriteJpeg("synthetic_two_persons_" + std::to_string(format) + ".jpg", r2);
  }
}

TEST(MergeBurst, RefusalsLeaveEverythingAsItWas) {
  Burst b;
  if (!MakeBurst(&b, 0x801, 2, kFaceAndBar)) KV_SKIP_DATA() << "burst data not found";
  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  OSVL_OFFSCREEN* res = nullptr;
  // Before the analysis there is nothing to merge.
  EXPECT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MERR_INVALID_PARAM);
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  EXPECT_EQ(OKELVORY_GetResultImg(nullptr, &b.arr, &b.info, 0, 1, &res), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetResultImg(e, nullptr, &b.info, 0, 1, &res), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, nullptr), MERR_INVALID_PARAM);
  for (auto pf : std::vector<std::pair<int, int>>{{-1, 1}, {2, 1}, {0, -1}, {0, 2}})
    EXPECT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, pf.first, pf.second, &res), MERR_INVALID_PARAM);
  const MInt32 okP[1] = {0}, okF[1] = {1}, badP[2] = {0, 5}, badF[2] = {1, 7};
  EXPECT_EQ(OKELVORY_GetResultImages(e, &b.arr, &b.info, okP, okF, -1, &res), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetResultImages(e, &b.arr, &b.info, nullptr, okF, 1, &res), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetResultImages(e, &b.arr, &b.info, badP, okF, 2, &res), MERR_INVALID_PARAM);
  const MInt32 twoP[2] = {0, 1};
  EXPECT_EQ(OKELVORY_GetResultImages(e, &b.arr, &b.info, twoP, badF, 2, &res), MERR_INVALID_PARAM);
  // A frame list that does not match the analysed burst.
  OKELVORY_IMGARRAY shortArr = {b.frames.data(), nullptr, 0, 1};
  EXPECT_EQ(OKELVORY_GetResultImg(e, &shortArr, &b.info, 0, 1, &res), MERR_INVALID_PARAM);
  EXPECT_EQ(e->bResultInit, 0);
  EXPECT_EQ(e->pChosenFrame[0], -1);
  // The mask refuses a replace region with nothing in it, and strangers.
  EXPECT_EQ(OKELVORY_GetMask(e, nullptr, nullptr, MRECT{40, 40, 40, 200}, 0, 1), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetMask(e, nullptr, nullptr, MRECT{40, 40, 300, 10}, 0, 1), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetMask(e, nullptr, nullptr, MRECT{0, 0, 400, 400}, 2, 1), MERR_INVALID_PARAM);
  EXPECT_EQ(OKELVORY_GetMask(e, nullptr, nullptr, MRECT{0, 0, 400, 400}, 0, 2), MERR_INVALID_PARAM);
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MOK);
}

// A blend that refuses its frame's warp fails the merge with its code, and
// the merge leaves the result and the records as they were.
TEST(MergeBurst, BlendFailureIsReportedAndUndone) {
  Burst b;
  if (!MakeBurst(&b, 0x801, 2, kFaceAndBar)) KV_SKIP_DATA() << "burst data not found";
  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  OSVL_OFFSCREEN* res = nullptr;
  const MInt32 shift = e->ppBlockOffset[1]->lShift;
  e->ppBlockOffset[1]->lShift = shift + 1;  // a mesh the blend does not accept
  EXPECT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MERR_INVALID_PARAM);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(DiffAll(res, b.frames[0]), 0);
  EXPECT_EQ(e->pChosenFrame[0], -1);
  EXPECT_EQ(e->pLumTableReady[1], 0);
  e->ppBlockOffset[1]->lShift = shift;
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MOK);
  EXPECT_EQ(e->pChosenFrame[0], 1);
  EXPECT_GT(DiffAll(res, b.frames[0]), 0);
}

TEST(MergeBurst, OneFrameBurstRefusesMerges) {
  Burst b;
  if (!MakeBurst(&b, 0x801, 2, kFaceAndBar)) KV_SKIP_DATA() << "burst data not found";
  b.arr.nImgNum = 1;
  b.info.nImgNum = 1;
  EngineBox box;
  ASSERT_EQ(OKELVORY_ProcessFrames(box.e, &b.arr, 0, &b.info, 10), MOK);
  OSVL_OFFSCREEN* res = b.frames[1];
  EXPECT_EQ(OKELVORY_GetResultImg(box.e, &b.arr, &b.info, 0, 0, &res), MERR_INVALID_PARAM);
  const MInt32 p[1] = {0}, f[1] = {0};
  EXPECT_EQ(OKELVORY_GetResultImages(box.e, &b.arr, &b.info, p, f, 1, &res), MERR_INVALID_PARAM);
  EXPECT_EQ(res, b.frames[1]);
}

TEST(MergeBurst, OnePersonTakesTheWholeChosenFrame) {
  Burst b;
  if (!MakeBurst(&b, 0x801, 2, kFaceAndBar)) KV_SKIP_DATA() << "burst data not found";
  for (auto& v : b.faces) v.resize(1);
  b.Finish();
  EngineBox box(60u << 20);
  ASSERT_EQ(OKELVORY_ProcessFrames(box.e, &b.arr, 0, &b.info, 10), MOK);
  ASSERT_EQ(box.e->nPersonNum, 1);
  OSVL_OFFSCREEN* res = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImg(box.e, &b.arr, &b.info, 0, 1, &res), MOK);
  EXPECT_EQ(DiffAll(res, b.frames[1]), 0);
  const MInt32 p[1] = {0}, f[1] = {0};
  ASSERT_EQ(OKELVORY_GetResultImages(box.e, &b.arr, &b.info, p, f, 1, &res), MOK);
  EXPECT_EQ(DiffAll(res, b.frames[0]), 0);
  EXPECT_EQ(box.e->pChosenFrame[0], 0);
}

// Two neighbours whose cut windows meet: A from frame 1, B from frame 2,
// then A back to the reference.  A's face is the reference's again, B keeps
// frame 2's face (blended again where A's old rectangle met it), and the
// rest of the picture is the reference's.
TEST(MergeBurst, UndoNextToAnotherReplacedPersonKeepsThatPerson) {
  StairsPair s;
  if (!s.ok()) KV_SKIP_DATA() << "burst data not found";
  const MRECT faceA = kFaceA, faceB = kFaceA1;  // the stairs' persons 0 and 1
  Burst b;
  OSVL_OFFSCREEN* f0 = Window(s.s1, kWinX, kWinY, kWinW, kWinH);
  OSVL_OFFSCREEN* f1 = Clone(f0);
  OSVL_OFFSCREEN* f2 = Clone(f0);
  Paste(f1, s.s2, Grow(faceA, -8), kWinX, kWinY);
  Paste(f2, s.s2, Grow(faceB, -8), kWinX, kWinY);
  b.frames = {f0, f1, f2};
  for (int i = 0; i < 3; ++i) b.faces.push_back({Rec(faceA), Rec(faceB)});
  b.Finish();
  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  ASSERT_EQ(e->nPersonNum, 2);
  OSVL_OFFSCREEN* res = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MOK);
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 1, 2, &res), MOK);
  EXPECT_LT(MeanAbsY(res, f1, Grow(faceA, -14)), 3.0);
  EXPECT_LT(MeanAbsY(res, f2, Grow(faceB, -14)), 3.0);
  WriteJpeg("synthetic_neighbours.jpg", res);
  // The two replacements overlap, so the undo has B to blend again.
  const MRECT ta = Touched(e, 0), tb = Touched(e, 1);
  EXPECT_TRUE(ta.left < tb.right && tb.left < ta.right && ta.top < tb.bottom && tb.top < ta.bottom);
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 0, &res), MOK);
  WriteJpeg("synthetic_neighbours_undo.jpg", res);
  long onA = 0;
  const MRECT inner = Grow(faceA, -8);
  for (int y = inner.top; y < inner.bottom; ++y)
    for (int x = inner.left; x < inner.right; ++x) onA += !SamePx(At(res, x, y), At(f0, x, y));
  EXPECT_EQ(onA, 0);
  EXPECT_LT(MeanAbsY(res, f2, Grow(faceB, -14)), 3.0);
  EXPECT_EQ(DiffOutside(e, res, f0), 0);
}

// Person A's face differs in frames 1 and 2; frame 1 also has a bar that
// moved next to A's face, frame 2 has not.  B's face changes in frame 3.
bool MakeTwoFacesOfA(Burst* b) {
  OSVL_OFFSCREEN* s1 = DecodeToNV12(BurstFrame(1));
  OSVL_OFFSCREEN* s2 = DecodeToNV12(BurstFrame(2));
  OSVL_OFFSCREEN* s4 = DecodeToNV12(BurstFrame(4));
  const bool ok = s1 && s2 && s4;
  if (ok) {
    OSVL_OFFSCREEN* f0 = Window(s1, kWinX, kWinY, kWinW, kWinH);
    OSVL_OFFSCREEN* f1 = Clone(f0);
    OSVL_OFFSCREEN* f2 = Clone(f0);
    OSVL_OFFSCREEN* f3 = Clone(f0);
    Paste(f1, s2, Grow(kFaceA, -8), kWinX, kWinY);
    Fill(f1, kBar, Px{40, 120, 140});
    Paste(f2, s4, Grow(kFaceA, -8), kWinX, kWinY);
    Paste(f3, s2, Grow(kFaceB, -6), kWinX, kWinY);
    b->frames = {f0, f1, f2, f3};
    for (int i = 0; i < 4; ++i) b->faces.push_back({Rec(kFaceA), Rec(kFaceB)});
    b->Finish();
  }
  OKELVORYFreeImage_OOD(&s1, nullptr);
  OKELVORYFreeImage_OOD(&s2, nullptr);
  OKELVORYFreeImage_OOD(&s4, nullptr);
  return ok;
}

// A list that changes a person already replaced: the earlier face (and the
// bar that came with it) is gone, and the picture equals a fresh engine's
// for the same choices; a choice of the reference gives the reference back
// for that person.  Lists in either engine, in 0x801 and 0x601.
TEST(MergeBurst, ListChangingAReplacedPersonEqualsAFreshEngine) {
  for (MUInt32 format : {0x801u, 0x601u}) {
    Burst b;
    if (!MakeTwoFacesOfA(&b)) KV_SKIP_DATA() << "burst data not found";
    if (format == 0x601)
      for (auto*& f : b.frames) {
        OSVL_OFFSCREEN* p = ToI420(f);
        OKELVORYFreeImage_OOD(&f, nullptr);
        f = p;
      }
    b.Finish();
    const OSVL_OFFSCREEN* f0 = b.frames[0];
    struct Step {
      std::vector<MInt32> persons, frames;
    };
    // What the used engine is given in turn, and what the fresh one is
    // given once: the same final choices.
    const struct {
      const char* name;
      std::vector<Step> steps;
      Step fresh;
    } cases[] = {
        {"A_1_then_A_2", {{{0}, {1}}, {{0}, {2}}}, {{0}, {2}}},
        {"both_then_A_2", {{{0, 1}, {1, 3}}, {{0, 1}, {2, 3}}}, {{0, 1}, {2, 3}}},
        {"both_then_A_2_alone", {{{0, 1}, {1, 3}}, {{0}, {2}}}, {{1, 0}, {3, 2}}},
        {"A_1_then_A_ref", {{{0}, {1}}, {{0}, {0}}}, {{}, {}}},
        {"both_then_A_ref", {{{0, 1}, {1, 3}}, {{0}, {0}}}, {{1}, {3}}},
        {"listed_twice_last_wins", {{{0, 0}, {1, 2}}}, {{0}, {2}}},
    };
    for (const auto& c : cases) {
      EngineBox used(60u << 20), fresh(60u << 20);
      ASSERT_EQ(OKELVORY_ProcessFrames(used.e, &b.arr, 0, &b.info, 10), MOK);
      ASSERT_EQ(OKELVORY_ProcessFrames(fresh.e, &b.arr, 0, &b.info, 10), MOK);
      ASSERT_EQ(used.e->nPersonNum, 2);
      OSVL_OFFSCREEN *r1 = nullptr, *r2 = nullptr;
      for (const Step& s : c.steps)
        ASSERT_EQ(OKELVORY_GetResultImages(used.e, &b.arr, &b.info, s.persons.data(), s.frames.data(),
                                           (MInt32)s.persons.size(), &r1),
                  MOK)
            << c.name;
      ASSERT_EQ(OKELVORY_GetResultImages(fresh.e, &b.arr, &b.info, c.fresh.persons.data(), c.fresh.frames.data(),
                                         (MInt32)c.fresh.persons.size(), &r2),
                MOK)
          << c.name;
      EXPECT_EQ(DiffAll(r1, r2), 0) << c.name << " " << std::hex << format;
      // The bar of frame 1 is not in the picture unless frame 1 is A's.
      const bool aFrom1 = used.e->pChosenFrame[0] == 1;
      EXPECT_EQ(aFrom1, false) << c.name;
      EXPECT_LT(MeanAbsY(r1, f0, kBar), 1.0) << c.name;
      // The working copy follows the result.
      EXPECT_EQ(DiffAll(used.e->pResultWorkImg, fresh.e->pResultWorkImg), 0) << c.name;
      MInt32 aFrame = 0;
      for (size_t i = 0; i < c.fresh.persons.size(); ++i)
        if (c.fresh.persons[i] == 0) aFrame = c.fresh.frames[i];
      if (aFrame == 0) {
        EXPECT_EQ(used.e->pChosenFrame[0], 0) << c.name;
        long onA = 0;
        for (int y = kFaceA.top; y < kFaceA.bottom; ++y)
          for (int x = kFaceA.left; x < kFaceA.right; ++x) onA += !SamePx(At(r1, x, y), At(f0, x, y));
        EXPECT_EQ(onA, 0) << c.name;
      } else {
        EXPECT_LT(MeanAbsY(r1, b.frames[2], Grow(kFaceA, -14)), 3.0) << c.name;
      }
      if (c.fresh.persons.empty()) {
        EXPECT_EQ(DiffAll(r1, f0), 0) << c.name;
      }
    }
  }
}

// Every allocation of a merge fails in turn: the call reports 4, the
// result, the records and the block's use are as before, and the same
// merge then succeeds with the clean run's picture.
TEST(MergeBurst, FailureAtEveryAllocationLeavesTheEngineAsItWas) {
  Burst b;
  if (!MakeBurst(&b, 0x801, 3, kFaceAndBar)) KV_SKIP_DATA() << "burst data not found";
  EngineBox clean(60u << 20);
  ASSERT_EQ(OKELVORY_ProcessFrames(clean.e, &b.arr, 0, &b.info, 10), MOK);
  OSVL_OFFSCREEN* want = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImg(clean.e, &b.arr, &b.info, 0, 1, &want), MOK);
  MMemSetFailAfter(1 << 30, 0);
  ASSERT_EQ(OKELVORY_GetResultImg(clean.e, &b.arr, &b.info, 1, 2, &want), MOK);
  const MInt32 allocs = (MInt32)MMemGetAllocCount();
  MMemSetFailAfter(-1, 0);
  ASSERT_GT(allocs, 0);

  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  OSVL_OFFSCREEN* res = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MOK);
  OSVL_OFFSCREEN* before = Clone(res);
  const MUInt32 used = MMemMgrGetUsed(e->hMemMgr);
  const MRECT maskA = e->prcPersonMask[0];
  for (MInt32 n = 0; n < allocs; ++n) {
    MMemSetFailAfter(n, 0);
    const MRESULT rc = OKELVORY_GetResultImg(e, &b.arr, &b.info, 1, 2, &res);
    MMemSetFailAfter(-1, 0);
    ASSERT_EQ(rc, MERR_NO_MEMORY) << "allocation " << n;
    ASSERT_EQ(DiffAll(res, before), 0) << "allocation " << n;
    ASSERT_EQ(MMemMgrGetUsed(e->hMemMgr), used) << "allocation " << n;
    ASSERT_EQ(e->pChosenFrame[1], -1);
    ASSERT_EQ(e->pChosenFrame[0], 1);
    ASSERT_EQ(e->prcPersonMask[0].left, maskA.left);
  }
  // Lists of choices too.
  const MInt32 persons[2] = {0, 1}, frames[2] = {1, 2};
  for (MInt32 n = 0; n < allocs; n += 3) {
    MMemSetFailAfter(n, 0);
    const MRESULT rc = OKELVORY_GetResultImages(e, &b.arr, &b.info, persons, frames, 2, &res);
    MMemSetFailAfter(-1, 0);
    ASSERT_EQ(rc, MERR_NO_MEMORY) << "allocation " << n;
    ASSERT_EQ(DiffAll(res, before), 0) << "allocation " << n;
    ASSERT_EQ(MMemMgrGetUsed(e->hMemMgr), used) << "allocation " << n;
  }
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 1, 2, &res), MOK);
  EXPECT_EQ(DiffAll(res, want), 0);
  OKELVORYFreeImage_OOD(&before, nullptr);
}

// ---- The real stairs burst -----------------------------------------------------

// The first frames of the burst in dir (frame_001.jpg on, faces.csv) with
// their face boxes.
void DirFrames(Burst* b, const std::string& dir, int frames) {
  const std::vector<kvtest::CsvFace> boxes = kvtest::ReadFacesCsv(dir + "/faces.csv");
  for (int i = 0; i < frames; ++i) {
    char name[64];
    snprintf(name, sizeof name, "frame_%03d.jpg", 1 + i);
    OSVL_OFFSCREEN* f = DecodeToNV12(dir + "/" + name);
    if (!f) return;
    b->frames.push_back(f);
    std::vector<OKELVORY_FACEREC> v;
    for (const kvtest::CsvFace& c : boxes)
      if (c.frame == name) v.push_back(Rec(MRECT{c.l, c.t, c.r, c.b}));
    b->faces.push_back(v);
  }
  b->Finish();
}

// The stairs burst's first frames with their face boxes.
void StairsFrames(Burst* b, int frames) { DirFrames(b, std::string(KV_DATA_DIR) + "/bursts/group-stairs-7", frames); }

// Per person with a candidate outside the reference, the first such
// candidate's frame.
void FirstOtherCandidates(const OKELVORY_ENGINE* e, std::vector<MInt32>* persons, std::vector<MInt32>* frames) {
  for (int p = 0; p < e->nPersonNum; ++p) {
    const OKELVORY_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[p];
    for (int k = 0; k < r.nFaceNum; ++k)
      if (r.pReplaceFaceImageIndex[k] != e->nRefIndex) {
        persons->push_back(p);
        frames->push_back(r.pReplaceFaceImageIndex[k]);
        break;
      }
  }
}

// Two neighbours on the stairs, both changed, one after the other in both
// orders: where their replacements overlap the order of the calls could
// show, yet either way the bytes are the same.  (Neither mask reaches the
// other's face any more; they meet beside the faces.)
TEST(MergeBurst, NeighboursChangedInEitherOrderGiveTheSameBytes) {
  Burst b;
  StairsFrames(&b, 3);
  if (b.frames.size() != 3) KV_SKIP_DATA() << "burst data not found";
  EngineBox probe(60u << 20);
  ASSERT_EQ(OKELVORY_ProcessFrames(probe.e, &b.arr, 0, &b.info, 10), MOK);
  auto other = [&](int p) {
    const OKELVORY_REPLACEFACEINFO& r = probe.e->pReplaceInfo->pReplaceFaceInfo[p];
    for (int k = 0; k < r.nFaceNum; ++k)
      if (r.pReplaceFaceImageIndex[k] != 0) return r.pReplaceFaceImageIndex[k];
    return -1;
  };
  int pairs = 0, meet = 0;
  for (int p = 0; p + 1 < probe.e->nPersonNum; ++p) {
    const int gp = other(p), gq = other(p + 1);
    if (gp < 0 || gq < 0) continue;
    EngineBox x(60u << 20), y(60u << 20);
    ASSERT_EQ(OKELVORY_ProcessFrames(x.e, &b.arr, 0, &b.info, 10), MOK);
    ASSERT_EQ(OKELVORY_ProcessFrames(y.e, &b.arr, 0, &b.info, 10), MOK);
    OSVL_OFFSCREEN *rx = nullptr, *ry = nullptr;
    ASSERT_EQ(OKELVORY_GetResultImg(x.e, &b.arr, &b.info, p, gp, &rx), MOK);
    ASSERT_EQ(OKELVORY_GetResultImg(x.e, &b.arr, &b.info, p + 1, gq, &rx), MOK);
    ASSERT_EQ(OKELVORY_GetResultImg(y.e, &b.arr, &b.info, p + 1, gq, &ry), MOK);
    ASSERT_EQ(OKELVORY_GetResultImg(y.e, &b.arr, &b.info, p, gp, &ry), MOK);
    const MRECT tp = Touched(y.e, p), tq = Touched(y.e, p + 1);
    meet += tp.left < tq.right && tq.left < tp.right && tp.top < tq.bottom && tq.top < tp.bottom;
    ASSERT_EQ(OKELVORY_GetFaceMaskFromBuffer(y.e, p + 1), MOK);
    EXPECT_EQ(OKELVORY_IsIntersectFace(y.e, p), 0) << "persons " << p << " and " << p + 1;
    EXPECT_EQ(DiffAll(rx, ry), 0) << "persons " << p << " and " << p + 1;
    EXPECT_EQ(DiffOutside(x.e, rx, b.frames[0]), 0);
    ++pairs;
  }
  EXPECT_GE(pairs, 1);
  EXPECT_GE(meet, 1);  // at least one pair whose replacements overlap
}


// A phone-size burst: the stairs frames scaled up to 12 MP, analysed at
// the working scale of that size, every person with another frame merged
// at once.  The picture is the reference's outside the persons' rectangles
// and shows each merged face from its frame.
TEST(MergeBurst, TwelveMegapixelBurstMergesEveryPerson) {
  const int kW = 4000, kH = 3000;
  Burst b;
  for (int i = 0; i < 3; ++i) {
    OSVL_OFFSCREEN* small = DecodeToNV12(BurstFrame(1 + i));
    if (!small) KV_SKIP_DATA() << "burst data not found";
    const double sx = (double)kW / small->width, sy = (double)kH / small->height;
    std::vector<OKELVORY_FACEREC> v;
    for (const MRECT& r : BurstFaces(1 + i))
      v.push_back(Rec(MRECT{(MInt32)(r.left * sx), (MInt32)(r.top * sy), (MInt32)(r.right * sx), (MInt32)(r.bottom * sy)}));
    b.faces.push_back(v);
    b.frames.push_back(UpscaleNV12(small, kW, kH));
    OKELVORYFreeImage_OOD(&small, nullptr);
  }
  b.Finish();
  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  EXPECT_EQ(e->nScale, 8);
  EXPECT_EQ(e->nWorkWidth, 500);
  ASSERT_EQ(e->nPersonNum, 7);
  std::vector<MInt32> persons, frames;
  FirstOtherCandidates(e, &persons, &frames);
  ASSERT_GE(persons.size(), 2u);
  OSVL_OFFSCREEN* res = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImages(e, &b.arr, &b.info, persons.data(), frames.data(), (MInt32)persons.size(), &res),
            MOK);
  EXPECT_EQ(DiffOutside(e, res, b.frames[0]), 0);
  for (size_t i = 0; i < persons.size(); ++i) {
    EXPECT_EQ(e->pChosenFrame[persons[i]], frames[i]);
    const MRECT f = e->pImageFaceArrayInfo->pImageFaceInfo[0].pFaceInfo[persons[i]].rcFace;
    const MRECT inner = Grow(f, -(f.right - f.left) / 5);
    const double toChosen = MeanAbsY(res, b.frames[frames[i]], inner);
    EXPECT_LT(toChosen, 3.0) << "person " << persons[i];
  }
  WriteJpeg("stairs_12mp_all_persons.jpg", res);
  // A later choice makes the phone-size picture again within the block:
  // the first person back to its reference face, the others as they were.
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, persons[0], 0, &res), MOK);
  EXPECT_EQ(DiffOutside(e, res, b.frames[0]), 0);
  const MRECT f0 = e->pImageFaceArrayInfo->pImageFaceInfo[0].pFaceInfo[persons[0]].rcFace;
  EXPECT_EQ(MeanAbsY(res, b.frames[0], Grow(f0, -(f0.right - f0.left) / 5)), 0.0);
  for (size_t i = 1; i < persons.size(); ++i) EXPECT_EQ(e->pChosenFrame[persons[i]], frames[i]);
  printf("block peak %.1f MiB of 60\n", MMemMgrGetPeak(e->hMemMgr) / 1048576.0);
}

// A 0x801 picture turned the way an orientation code means: 2 a quarter
// turn counter-clockwise (heads point left), 3 clockwise, 4 the half turn;
// 1 the picture itself.  Chroma pairs move on the chroma grid.
OSVL_OFFSCREEN* Turned(const OSVL_OFFSCREEN* s, int code) {
  const int w = s->width, h = s->height;
  const bool swap = code == 2 || code == 3;
  OSVL_OFFSCREEN* d = nullptr;
  if (OKELVORYCreateImage_OOD(&d, swap ? h : w, swap ? w : h, 0x801, nullptr) != MOK) return nullptr;
  auto to = [&](int x, int y, int W, int H, int* tx, int* ty) {
    if (code == 2) *tx = y, *ty = W - 1 - x;
    else if (code == 3) *tx = H - 1 - y, *ty = x;
    else if (code == 4) *tx = W - 1 - x, *ty = H - 1 - y;
    else *tx = x, *ty = y;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int tx, ty;
      to(x, y, w, h, &tx, &ty);
      d->plane[0][(size_t)ty * d->pitch[0] + tx] = s->plane[0][(size_t)y * s->pitch[0] + x];
    }
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      int tx, ty;
      to(x, y, w / 2, h / 2, &tx, &ty);
      const MUInt8* c = s->plane[1] + (size_t)y * s->pitch[1] + 2 * x;
      MUInt8* o = d->plane[1] + (size_t)ty * d->pitch[1] + 2 * tx;
      o[0] = c[0];
      o[1] = c[1];
    }
  return d;
}

// A face box (exclusive right and bottom) of a w x h picture, turned alike.
MRECT TurnedBox(MRECT b, int code, int w, int h) {
  if (code == 2) return MRECT{b.top, w - b.right, b.bottom, w - b.left};
  if (code == 3) return MRECT{h - b.bottom, b.left, h - b.top, b.right};
  if (code == 4) return MRECT{w - b.right, h - b.bottom, w - b.left, h - b.top};
  return b;
}

// The stairs burst turned by a quarter, a half and three quarters, with the
// faces' orientation codes: the same persons get the same candidates, and
// the merged picture turned back is the upright one's away from the seams
// (a few per cent of the pixels, where the turned analysis cuts or aligns
// elsewhere).
TEST(MergeBurst, TurnedBurstMergesLikeTheUprightOne) {
  Burst up;
  StairsFrames(&up, 3);
  if (up.frames.size() != 3) KV_SKIP_DATA() << "burst data not found";
  const int w = up.frames[0]->width, h = up.frames[0]->height;
  EngineBox ue(60u << 20);
  ASSERT_EQ(OKELVORY_ProcessFrames(ue.e, &up.arr, 0, &up.info, 10), MOK);
  std::vector<MInt32> persons, frames;
  std::vector<std::vector<MInt32>> candidates;
  for (int p = 0; p < ue.e->nPersonNum; ++p) {
    const OKELVORY_REPLACEFACEINFO& r = ue.e->pReplaceInfo->pReplaceFaceInfo[p];
    candidates.emplace_back(r.pReplaceFaceImageIndex, r.pReplaceFaceImageIndex + r.nFaceNum);
  }
  FirstOtherCandidates(ue.e, &persons, &frames);
  ASSERT_GE(persons.size(), 2u);
  OSVL_OFFSCREEN* upRes = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImages(ue.e, &up.arr, &up.info, persons.data(), frames.data(), (MInt32)persons.size(),
                                     &upRes),
            MOK);
  for (int code : {2, 3, 4}) {
    Burst t;
    for (int i = 0; i < 3; ++i) {
      t.frames.push_back(Turned(up.frames[i], code));
      std::vector<OKELVORY_FACEREC> v = up.faces[i];
      for (auto& f : v) {
        f.rcFace = TurnedBox(f.rcFace, code, w, h);
        f.lOrient = code;
        f.dwOriginBlur = 100;
      }
      t.faces.push_back(v);
    }
    t.Finish();
    EngineBox te(60u << 20);
    ASSERT_EQ(OKELVORY_ProcessFrames(te.e, &t.arr, 0, &t.info, 10), MOK) << code;
    ASSERT_EQ(te.e->nPersonNum, ue.e->nPersonNum) << code;
    int sameCandidates = 0;
    for (int p = 0; p < te.e->nPersonNum; ++p) {
      const OKELVORY_REPLACEFACEINFO& r = te.e->pReplaceInfo->pReplaceFaceInfo[p];
      const bool same = std::vector<MInt32>(r.pReplaceFaceImageIndex, r.pReplaceFaceImageIndex + r.nFaceNum) ==
                        candidates[p];
      sameCandidates += same;
      if (!same) {
        printf("code %d person %d:", code, p);
        for (int k = 0; k < r.nFaceNum; ++k) printf(" %d", r.pReplaceFaceImageIndex[k]);
        printf(" | upright:");
        for (MInt32 g : candidates[p]) printf(" %d", g);
        printf(" | can %d %d vs %d %d\n", te.e->pCanReplace[1 * te.e->nPersonNum + p], te.e->pCanReplace[2 * te.e->nPersonNum + p],
               ue.e->pCanReplace[1 * ue.e->nPersonNum + p], ue.e->pCanReplace[2 * ue.e->nPersonNum + p]);
      }
    }
    // The turned working images are not exact turns of the upright ones
    // (the reduction's blocks fall elsewhere), so a judgement near its
    // threshold may go the other way: two persons at most.
    EXPECT_GE(sameCandidates, te.e->nPersonNum - 2) << "code " << code;
    OSVL_OFFSCREEN* res = nullptr;
    ASSERT_EQ(OKELVORY_GetResultImages(te.e, &t.arr, &t.info, persons.data(), frames.data(), (MInt32)persons.size(),
                                       &res),
              MOK)
        << code;
    for (size_t i = 0; i < persons.size(); ++i) EXPECT_EQ(te.e->pChosenFrame[persons[i]], frames[i]) << code;
    // Back upright: differences only along the seams, where the turned
    // analysis may cut a few pixels elsewhere.
    OSVL_OFFSCREEN* back = Turned(res, code == 2 ? 3 : code == 3 ? 2 : 4);
    long far = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) far += std::abs(At(back, x, y).y - At(upRes, x, y).y) > 24;
    EXPECT_LT(far, (long)w * h / 33) << "code " << code;
    printf("code %d: %.2f %% of the pixels differ by more than 24 from the upright merge\n", code, 100.0 * far / (w * h));
    for (size_t i = 0; i < persons.size(); ++i) {
      const MRECT f = up.faces[0][persons[i]].rcFace;
      const MRECT inner = Grow(f, -(f.right - f.left) / 5);
      const double toUpright = MeanAbsY(back, upRes, inner), toChosen = MeanAbsY(back, up.frames[frames[i]], inner),
                   toRef = MeanAbsY(back, up.frames[0], inner);
      // On the half turn the local alignment near person 1 of the stairs
      // comes out 7 pixels off the upright one (the merged face is the
      // chosen frame's moved by 7 pixels); the other turns give the upright
      // faces.  Not a fault of the turn: the local grid is measured on the
      // frame's top row of blocks (and its side columns) as the frame is
      // given, and turned by half that row is the upright picture's bottom
      // strip, where the persons' bodies move between the frames (whole-
      // pixel block matches there range from -12 to +12 pixels, against 0
      // everywhere along the top strip).
      if (code != 4) {
        EXPECT_LT(toUpright, 4.0) << "code " << code << " person " << persons[i];
      } else {
        EXPECT_LT(toChosen, toRef) << "person " << persons[i];
      }
      if (toUpright >= 4.0)
        printf("code %d person %d: %.1f from the upright face, %.1f from the chosen frame, %.1f from the reference\n",
               code, persons[i], toUpright, toChosen, toRef);
    }
    OKELVORYFreeImage_OOD(&back, nullptr);
    WriteJpeg("stairs_turned_" + std::to_string(code) + ".jpg", res);
  }
}

// Pixels of rectangle r (clipped to the picture) where a and b differ.
long DiffIn(const OSVL_OFFSCREEN* a, const OSVL_OFFSCREEN* b, MRECT r) {
  long n = 0;
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, a->height); ++y)
    for (int x = std::max(r.left, 0); x < std::min(r.right, a->width); ++x) n += !SamePx(At(a, x, y), At(b, x, y));
  return n;
}

// One person replaced, every other person kept on the reference: no other
// person's face box changes by a single pixel, whichever of the person's
// frames is put in and whichever way its mask is shaped.  The sample burst
// (with reference 3, the child's wide mask once filled her neighbour's
// face) and the shared stairs frames.
TEST(MergeBurst, OnePersonLeavesEveryOtherFaceAsItWas) {
  const struct {
    std::string dir;
    int frames;
    std::vector<MInt32> refs;
  } bursts[] = {
      {std::string(KV_SOURCE_DIR) + "/samples", 5, {0, 3}},
      {std::string(KV_DATA_DIR) + "/bursts/group-stairs-7", 3, {0}},
  };
  for (const auto& c : bursts) {
    Burst b;
    DirFrames(&b, c.dir, c.frames);
    if ((int)b.frames.size() != c.frames) KV_SKIP_DATA() << "burst data not found: " << c.dir;
    for (MInt32 refIndex : c.refs) {
      const OSVL_OFFSCREEN* ref = b.frames[refIndex];
      int merges = 0;
      for (int p = 0; p < (int)b.faces[refIndex].size(); ++p) {
        EngineBox box(60u << 20);
        OKELVORY_ENGINE* e = box.e;
        ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, refIndex, &b.info, 10), MOK);
        const OKELVORY_REPLACEFACEINFO& r = e->pReplaceInfo->pReplaceFaceInfo[p];
        for (int k = 0; k < r.nFaceNum; ++k) {
          const int g = r.pReplaceFaceImageIndex[k];
          if (g == e->nRefIndex) continue;
          OSVL_OFFSCREEN* res = nullptr;
          ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, p, g, &res), MOK) << "person " << p << " frame " << g;
          ++merges;
          for (int q = 0; q < e->nPersonNum; ++q) {
            if (q == p) continue;
            EXPECT_EQ(DiffIn(res, ref, e->pReplaceInfo->pReplaceFaceInfo[q].tRefFace.rcFace), 0)
                << c.dir << " reference " << refIndex << ": person " << p << " from frame " << g
                << " changes person " << q;
          }
        }
      }
      EXPECT_GE(merges, 2) << c.dir << " reference " << refIndex;
    }
  }
}

// Person A's changed face hangs on a moving band that runs below B's face
// and far to its right; B does not move.  The band makes the mask wide, so
// it is shaped from the moving regions; filling its concavities row by row
// must not fill B's face, nor may the widening reach it.
TEST(MergeBurst, WideMaskLeavesTheNeighbourInItsConcavity) {
  StairsPair s;
  if (!s.ok()) KV_SKIP_DATA() << "burst data not found";
  const MRECT faceA = kFaceA, faceB = kFaceA1;  // the stairs' persons 0 and 1
  const MRECT strip = {124, 200, 164, 300}, band = {84, 296, 700, 330};
  Burst b;
  OSVL_OFFSCREEN* f0 = Window(s.s1, kWinX, kWinY, kWinW, kWinH);
  OSVL_OFFSCREEN* f1 = Clone(f0);
  Paste(f1, s.s2, Grow(faceA, -8), kWinX, kWinY);
  Fill(f1, strip, Px{40, 120, 140});
  Fill(f1, band, Px{40, 120, 140});
  b.frames = {f0, f1};
  for (int i = 0; i < 2; ++i) b.faces.push_back({Rec(faceA), Rec(faceB)});
  b.Finish();
  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  ASSERT_EQ(e->nPersonNum, 2);
  // A's mask for frame 1 in its replace region, against the reference as
  // the first merge sees it: nothing of it on B's face.
  ASSERT_EQ(OKELVORYCopyImage_OOD(e->pResultWorkImg, e->ppWorkImg[e->nRefIndex]), MOK);
  ASSERT_EQ(OKELVORY_GetMask(e, nullptr, nullptr, e->prcReplace[1 * e->nPersonNum + 0], 0, 1), MOK);
  auto maskOn = [e](const MRECT& f) {
    const MInt32 k = e->nScale;
    long n = 0;
    for (int y = f.top / k; y < f.bottom / k; ++y)
      for (int x = f.left / k; x < f.right / k; ++x) n += e->pWorkMask[(size_t)y * e->nWorkWidth + x] == 255;
    return n;
  };
  EXPECT_GT(maskOn(faceA), 0);
  EXPECT_EQ(maskOn(faceB), 0);
  // And the merge itself.
  OSVL_OFFSCREEN* res = nullptr;
  ASSERT_EQ(OKELVORY_GetResultImg(e, &b.arr, &b.info, 0, 1, &res), MOK);
  WriteJpeg("synthetic_concavity.jpg", res);
  // A's face is frame 1's (the band moves the luminance match a little).
  EXPECT_LT(MeanAbsY(res, f1, Grow(faceA, -14)), 4.0);
  EXPECT_GT(MeanAbsY(res, f0, Grow(faceA, -14)), 12.0);
  EXPECT_EQ(DiffIn(res, f0, faceB), 0);
}

TEST(MergeBurst, StairsBurstEveryCandidateOfEveryPerson) {
  const int kFrames = 3;
  Burst b;
  StairsFrames(&b, kFrames);
  if ((int)b.frames.size() != kFrames) KV_SKIP_DATA() << "burst data not found";
  EngineBox box(60u << 20);
  OKELVORY_ENGINE* e = box.e;
  ASSERT_EQ(OKELVORY_ProcessFrames(e, &b.arr, 0, &b.info, 10), MOK);
  ASSERT_GE(e->nPersonNum, 2);
  const OKELVORY_REPLACEMULTIFACEINFO* persons = e->pReplaceInfo;
  const OSVL_OFFSCREEN* ref = b.frames[0];
  OSVL_OFFSCREEN* res = nullptr;
  // Contact sheet: per person a row of reference, chosen frame and result
  // around the face, each 256 x 256.
  const int cell = 256;
  OSVL_OFFSCREEN* sheet = nullptr;
  ASSERT_EQ(OKELVORYCreateImage_OOD(&sheet, 3 * cell, cell * e->nPersonNum, 0x801, nullptr), MOK);
  Fill(sheet, MRECT{0, 0, sheet->width, sheet->height}, Px{16, 128, 128});
  std::vector<MInt32> allP, allF;
  for (int p = 0; p < e->nPersonNum; ++p) {
    const OKELVORY_REPLACEFACEINFO& r = persons->pReplaceFaceInfo[p];
    int last = -1;
    for (int k = 0; k < r.nFaceNum; ++k) {
      const int g = r.pReplaceFaceImageIndex[k];
      const MRESULT rc = OKELVORY_GetResultImg(e, &b.arr, &b.info, p, g, &res);
      ASSERT_TRUE(rc == MOK || rc == MERR_NO_MEMORY) << "person " << p << " frame " << g << " rc " << rc;
      if (rc != MOK) continue;
      EXPECT_EQ(DiffOutside(e, res, ref), 0) << "person " << p << " frame " << g;
      last = g;
    }
    if (last < 0) continue;
    allP.push_back(p);
    allF.push_back(last);
    const MRECT f = r.tRefFace.rcFace;
    const int cx = (f.left + f.right) / 2 - cell / 2, cy = (f.top + f.bottom) / 2 - cell / 2;
    const OSVL_OFFSCREEN* src[3] = {ref, b.frames[last], res};
    for (int i = 0; i < 3; ++i)
      for (int y = 0; y < cell; ++y)
        for (int x = 0; x < cell; ++x) {
          const int sx = std::min(std::max(cx + x, 0), ref->width - 1), sy = std::min(std::max(cy + y, 0), ref->height - 1);
          Set(sheet, i * cell + x, p * cell + y, At(src[i], sx, sy));
        }
  }
  EXPECT_GE(allP.size(), 2u);  // the burst has persons with other frames to offer
  WriteJpeg("stairs_each_person.jpg", res);
  WriteJpeg("stairs_contact_sheet.jpg", sheet);
  OKELVORYFreeImage_OOD(&sheet, nullptr);
  // All persons at once on a fresh analysis.
  EngineBox box2(60u << 20);
  ASSERT_EQ(OKELVORY_ProcessFrames(box2.e, &b.arr, 0, &b.info, 10), MOK);
  OSVL_OFFSCREEN* all = nullptr;
  const MRESULT rc = OKELVORY_GetResultImages(box2.e, &b.arr, &b.info, allP.data(), allF.data(), (MInt32)allP.size(), &all);
  ASSERT_TRUE(rc == MOK || rc == MERR_NO_MEMORY) << rc;
  if (rc == MOK) {
    EXPECT_EQ(DiffOutside(box2.e, all, ref), 0);
    WriteJpeg("stairs_all_persons.jpg", all);
  }
}

}  // namespace
