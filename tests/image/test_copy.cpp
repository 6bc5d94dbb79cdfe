// Region copies, clones and the in-place crop, checked against a reference
// that walks samples one by one.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"

namespace {

struct Img {
  Img(MUInt32 f, int w, int h) {
    EXPECT_EQ(OKELVORYCreateImage_OOD(&p, w, h, f, nullptr), MOK);
  }
  ~Img() { OKELVORYFreeImage_OOD(&p, nullptr); }
  OSVL_OFFSCREEN* p = nullptr;
};

void Fill(OSVL_OFFSCREEN* img, uint32_t seed) {
  std::mt19937 rng(seed);
  MInt32 rows[3], n;
  OKELVORYGetPlaneInfo_OOD(img, rows, &n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < img->pitch[i] * rows[i]; ++k) img->plane[i][k] = (uint8_t)rng();
}

// The pixel bytes of every plane of a 4:4:4 image, without pitch padding.
std::vector<uint8_t> Pixels(const OSVL_OFFSCREEN* img) {
  MInt32 rows[3], n;
  OKELVORYGetPlaneInfo_OOD(img, rows, &n);
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    int bytes = img->width;
    for (int r = 0; r < rows[i]; ++r) {
      const uint8_t* row = img->plane[i] + r * img->pitch[i];
      out.insert(out.end(), row, row + bytes);
    }
  }
  return out;
}

std::vector<uint8_t> Snapshot(const OSVL_OFFSCREEN* img) {
  MInt32 rows[3], n;
  OKELVORYGetPlaneInfo_OOD(img, rows, &n);
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), img->plane[i], img->plane[i] + img->pitch[i] * rows[i]);
  return out;
}

// Geometry of chroma per format: columns and rows per chroma sample.
struct Sub {
  int cd, rd;
};
Sub ChromaSub(MUInt32 f) {
  switch (f) {
    case 0x601: case 0x605: return {2, 2};
    case 0x602: case 0x606: return {1, 2};
    case 0x603: case 0x607: return {2, 1};
    case 0x801: case 0x802: return {2, 2};
    case 0x803: return {2, 1};
    default: return {1, 1};
  }
}

// Sample (component c of the chroma sample with index (k, r)) of a planar or
// semi-planar image; luma is c = 0 at pixel (k, r).
uint8_t Sample(const OSVL_OFFSCREEN* img, int c, int k, int r) {
  if (c == 0) return img->plane[0][r * img->pitch[0] + k];
  if ((img->format >> 8) == 8) return img->plane[1][r * img->pitch[1] + 2 * k + (c - 1)];
  return img->plane[c][r * img->pitch[c] + k];
}

struct CopyCase {
  MUInt32 format;
  MRECT src, dst;
};

const MUInt32 kPlanar[] = {0x601, 0x602, 0x603, 0x604, 0x605, 0x606, 0x607, 0x608, 0x801, 0x802, 0x803};

// The aligned copy with even corners moves every sample to its place: the
// reference walks the samples of the rectangle in the sample grid.
TEST(AlignedCopy, EveryPlanarLayoutEvenCornersOddSizes) {
  for (MUInt32 f : kPlanar) {
    Img src(f, 23, 17), dst(f, 19, 21);
    Fill(src.p, 1);
    Fill(dst.p, 2);
    MRECT sr = {4, 2, 4 + 13, 2 + 11}, dr = {2, 6, 2 + 13, 6 + 11};
    auto before = Snapshot(dst.p);
    ASSERT_EQ(OKELVORYCopyImageROI_OOD(dst.p, &dr, src.p, &sr), MOK) << std::hex << f;
    Sub s = ChromaSub(f);
    int w = 13, h = 11;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(Sample(dst.p, 0, dr.left + x, dr.top + y), Sample(src.p, 0, sr.left + x, sr.top + y));
    int comps = (f >> 8) == 8 ? 2 : 2;
    for (int c = 1; c <= comps; ++c)
      for (int r = 0; r < h / s.rd; ++r)
        for (int k = 0; k < w / s.cd; ++k) {
          // Semi-planar chroma is addressed in bytes: one pair per two columns.
          int kd = dr.left / s.cd + k, ks = sr.left / s.cd + k;
          if ((f >> 8) == 8) {
            kd = dr.left / 2 + k;
            ks = sr.left / 2 + k;
            if (k >= w / 2) continue;
          }
          ASSERT_EQ(Sample(dst.p, c, kd, dr.top / s.rd + r), Sample(src.p, c, ks, sr.top / s.rd + r))
              << std::hex << f << std::dec << " c" << c << " k" << k << " r" << r;
        }
    // Luma outside the rectangle is untouched.
    for (int y = 0; y < dst.p->height; ++y)
      for (int x = 0; x < dst.p->width; ++x)
        if (x < dr.left || x >= dr.right || y < dr.top || y >= dr.bottom) {
          ASSERT_EQ(dst.p->plane[0][y * dst.p->pitch[0] + x], before[y * dst.p->pitch[0] + x]);
        }
  }
}

TEST(AlignedCopy, ListedCase420Rect) {
  Img src(0x601, 10, 8), dst(0x601, 10, 8);
  Fill(src.p, 3);
  for (int i = 0; i < 3; ++i) MMemSet(dst.p->plane[i], 0, dst.p->pitch[i] * (i ? 4 : 8));
  MRECT r = {2, 2, 8, 6};
  ASSERT_EQ(OKELVORYCopyImageROI_OOD(dst.p, &r, src.p, &r), MOK);
  int written = 0;
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 5; ++k) {
      bool in = row >= 1 && row < 3 && k >= 1 && k < 4;
      uint8_t v = dst.p->plane[1][row * dst.p->pitch[1] + k];
      if (in) {
        EXPECT_EQ(v, src.p->plane[1][row * src.p->pitch[1] + k]);
        ++written;
      } else {
        EXPECT_EQ(v, 0);
      }
    }
  EXPECT_EQ(written, 6);  // 2 rows of 3 bytes
}

TEST(AlignedCopy, DifferentPitchesCopyOnlyWidthBytes) {
  std::vector<uint8_t> a(3 * 16 * 4, 7), b(3 * 12 * 4, 9);
  MUInt8* pa[3] = {&a[0], &a[64], &a[128]};
  MUInt8* pb[3] = {&b[0], &b[48], &b[96]};
  MInt32 pitchA[3] = {16, 16, 16}, pitchB[3] = {12, 12, 12};
  OSVL_OFFSCREEN A, B;
  OKELVORYSetImage_OOD(&A, 10, 4, 0x604, pa, pitchA);
  OKELVORYSetImage_OOD(&B, 10, 4, 0x604, pb, pitchB);
  ASSERT_EQ(OKELVORYCopyImage_OOD(&A, &B), MOK);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) EXPECT_EQ(a[p * 64 + y * 16 + x], x < 10 ? 9 : 7);
}

TEST(CopyChecks, RefusalsWriteNothing) {
  Img a(0x601, 8, 8), b(0x601, 8, 8), c(0x604, 8, 8);
  Fill(a.p, 4);
  Fill(b.p, 5);
  auto before = Snapshot(a.p);
  MRECT r4 = {0, 0, 4, 4}, r5 = {0, 0, 5, 4}, past = {6, 0, 10, 4}, neg = {-2, 0, 2, 4};
  for (auto fn : {OKELVORYCopyImageROI_OOD, OKELVORYCopyImageROIOddRect_OOD}) {
    EXPECT_EQ(fn(nullptr, &r4, b.p, &r4), MERR_INVALID_PARAM);
    EXPECT_EQ(fn(a.p, &r4, nullptr, &r4), MERR_INVALID_PARAM);
    EXPECT_EQ(fn(a.p, &r4, c.p, &r4), MERR_INVALID_PARAM);   // format differs
    EXPECT_EQ(fn(a.p, &r4, b.p, &r5), MERR_INVALID_PARAM);   // size differs
    EXPECT_EQ(fn(a.p, &past, b.p, &r4), MERR_INVALID_PARAM); // past the right edge
    EXPECT_EQ(fn(a.p, &r4, b.p, &neg), MERR_INVALID_PARAM);
  }
  EXPECT_EQ(before, Snapshot(a.p));
}

// An unknown family-6 code must be refused before plane 0 is touched.
TEST(CopyChecks, UnknownPlanarCodeWritesNothing) {
  std::vector<uint8_t> da(128, 1), sa(128, 2);
  MUInt8* pd[3] = {da.data(), da.data() + 32, da.data() + 64};
  MUInt8* ps[3] = {sa.data(), sa.data() + 32, sa.data() + 64};
  MInt32 pitch[3] = {8, 8, 8};
  for (MUInt32 f : {0x609u, 0x60Au, 0x804u, 0x505u}) {
    OSVL_OFFSCREEN d, s;
    OKELVORYSetImage_OOD(&d, 4, 4, f, pd, pitch);
    OKELVORYSetImage_OOD(&s, 4, 4, f, ps, pitch);
    MInt32 expectAligned = f == 0x505u ? MOK : MERR_UNSUPPORTED;
    if (f != 0x505u) {
      EXPECT_EQ(OKELVORYCopyImage_OOD(&d, &s), expectAligned) << std::hex << f;
      EXPECT_EQ(OKELVORYCropImage_OOD(&d, nullptr), MERR_INVALID_PARAM);
      MRECT r = {0, 0, 2, 2};
      EXPECT_EQ(OKELVORYCropImage_OOD(&d, &r), MERR_UNSUPPORTED);
    }
    EXPECT_EQ(OKELVORYCopyImageROIOddRect_OOD(&d, nullptr, &s, nullptr), MERR_UNSUPPORTED) << std::hex << f;
    for (uint8_t v : da) ASSERT_EQ(v, 1);
  }
}

// Odd-rectangle copy of planar chroma: every written chroma sample holds the
// source sample that covers the pixel mapped from its first pixel, and for
// each parity of the two rectangles' corners the copy starts at the listed
// chroma column and row of both images and writes the listed count of them,
// leaving every other sample alone.
struct OddCase {
  MRECT src, dst;
  int dcol, scol, ncol, drow, srow, nrow;
};

TEST(OddRectCopy, Planar420StartsAndCounts) {
  const OddCase cases[] = {
      {{5, 3, 11, 9}, {3, 1, 9, 7}, 2, 3, 2, 1, 2, 2},
      {{5, 3, 11, 9}, {4, 2, 10, 8}, 2, 2, 3, 1, 1, 3},
      {{4, 2, 10, 8}, {3, 1, 9, 7}, 2, 2, 2, 1, 1, 2},
      {{4, 2, 10, 8}, {4, 2, 10, 8}, 2, 2, 3, 1, 1, 3},
  };
  for (const auto& c : cases) {
    Img src(0x601, 16, 12), dst(0x601, 16, 12);
    Fill(src.p, 6);
    for (int i = 0; i < 3; ++i) MMemSet(dst.p->plane[i], 0, dst.p->pitch[i] * (i ? 6 : 12));
    ASSERT_EQ(OKELVORYCopyImageROIOddRect_OOD(dst.p, &c.dst, src.p, &c.src), MOK);
    for (int pl = 1; pl <= 2; ++pl)
      for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 8; ++k) {
          bool in = r >= c.drow && r < c.drow + c.nrow && k >= c.dcol && k < c.dcol + c.ncol;
          uint8_t got = dst.p->plane[pl][r * dst.p->pitch[pl] + k];
          uint8_t want = in ? src.p->plane[pl][(r - c.drow + c.srow) * src.p->pitch[pl] + (k - c.dcol + c.scol)] : 0;
          ASSERT_EQ(got, want) << "plane " << pl << " row " << r << " col " << k;
          if (in) {
            // Semantics: the sample covering the source pixel mapped from the
            // destination sample's first pixel.
            int sx = 2 * k - c.dst.left + c.src.left, sy = 2 * r - c.dst.top + c.src.top;
            ASSERT_EQ(got, src.p->plane[pl][(sy / 2) * src.p->pitch[pl] + sx / 2]);
          }
        }
  }
}

// The byte rules of the interleaved and packed formats, for every parity of
// the destination and source columns and an even and odd width: each
// destination chroma byte takes the source byte of its component that the
// pixel mapping names, byte for byte.
TEST(OddRectCopy, InterleavedChromaByteRules) {
  for (MUInt32 f : {0x801u, 0x802u, 0x803u}) {
    for (int dl = 2; dl <= 3; ++dl)
      for (int sl = 4; sl <= 5; ++sl)
        for (int w = 6; w <= 7; ++w) {
          Img src(f, 16, 8), dst(f, 16, 8);
          Fill(src.p, 7);
          MMemSet(dst.p->plane[1], 0, dst.p->pitch[1] * (f == 0x803 ? 8 : 4));
          MRECT sr = {sl, 2, sl + w, 6}, dr = {dl, 2, dl + w, 6};
          ASSERT_EQ(OKELVORYCopyImageROIOddRect_OOD(dst.p, &dr, src.p, &sr), MOK);
          int rows = f == 0x803 ? 4 : 2, r0 = f == 0x803 ? 2 : 1;
          for (int r = 0; r < rows; ++r) {
            const uint8_t* s = src.p->plane[1] + (r0 + r) * src.p->pitch[1];
            const uint8_t* d = dst.p->plane[1] + (r0 + r) * dst.p->pitch[1];
            for (int j = 0; j < w; ++j) {
              int want;
              if ((dl & 1) == (sl & 1)) want = s[sl + j];
              else if (!(dl & 1)) want = s[sl - 1 + j];
              else want = (j & 1) ? s[sl + j - 1] : s[sl + j + 1];
              ASSERT_EQ(d[dl + j], want) << std::hex << f << std::dec << " dl" << dl << " sl" << sl << " w" << w << " j" << j;
            }
          }
        }
  }
}

TEST(OddRectCopy, Packed422SwapsChromaOnParityChange) {
  for (MUInt32 f : {0x501u, 0x502u, 0x503u, 0x504u}) {
    bool lumaEven = f <= 0x502;
    for (int dl = 2; dl <= 3; ++dl)
      for (int sl = 4; sl <= 5; ++sl)
        for (int w = 4; w <= 5; ++w) {
          Img src(f, 16, 2), dst(f, 16, 2);
          Fill(src.p, 8);
          MMemSet(dst.p->plane[0], 0, dst.p->pitch[0] * 2);
          MRECT sr = {sl, 0, sl + w, 2}, dr = {dl, 0, dl + w, 2};
          ASSERT_EQ(OKELVORYCopyImageROIOddRect_OOD(dst.p, &dr, src.p, &sr), MOK);
          const uint8_t* s = src.p->plane[0] + 2 * sl;
          const uint8_t* d = dst.p->plane[0] + 2 * dl;
          for (int j = 0; j < w; ++j) {
            int luma = lumaEven ? 0 : 1, chroma = 1 - luma;
            EXPECT_EQ(d[2 * j + luma], s[2 * j + luma]);
            // Same parity: straight copy.  Otherwise the first pixel of each
            // destination pair takes the source chroma byte two ahead (odd
            // destination) or two behind (even destination); the second
            // pixel always takes the byte two behind.
            int want;
            if ((dl & 1) == (sl & 1)) want = s[2 * j + chroma];
            else if ((dl & 1) && !(j & 1)) want = s[2 * j + chroma + 2];
            else want = s[2 * j + chroma - 2];
            EXPECT_EQ(d[2 * j + chroma], want) << std::hex << f << std::dec << " dl" << dl << " sl" << sl << " j" << j;
          }
        }
  }
}

// An odd last column whose chroma partner would lie past the row: the copy
// must stay inside the source row (the sanitizer build catches a read past
// it) and take the nearest sample of the same component.
TEST(OddRectCopy, LastSinglePixelStaysInsideTheRow) {
  const int W = 7;
  std::vector<uint8_t> s(2 * W), d(2 * W + 8, 0);
  for (int i = 0; i < 2 * W; ++i) s[i] = (uint8_t)(10 + i);
  MUInt8* ps[1] = {s.data()};
  MUInt8* pd[1] = {d.data()};
  MInt32 ws[1] = {2 * W}, wd[1] = {2 * W + 8};
  OSVL_OFFSCREEN S, D;
  OKELVORYSetImage_OOD(&S, W, 1, 0x501, ps, ws);
  OKELVORYSetImage_OOD(&D, W + 4, 1, 0x501, pd, wd);
  MRECT sr = {4, 0, 7, 1}, dr = {1, 0, 4, 1};  // source even, destination odd, w odd
  ASSERT_EQ(OKELVORYCopyImageROIOddRect_OOD(&D, &dr, &S, &sr), MOK);
  EXPECT_EQ(d[2 * 3], s[2 * 6]);          // luma of the last pixel
  EXPECT_EQ(d[2 * 3 + 1], s[2 * 6 - 1]);  // its partner comes from the pair before
}

TEST(Crop, SemiPlanarInPlaceWithOverlappingRows) {
  Img img(0x801, 11, 7);
  Fill(img.p, 9);
  Img ref(0x801, 11, 7);
  ASSERT_EQ(OKELVORYCopyImage_OOD(ref.p, img.p), MOK);
  MUInt8* p0 = img.p->plane[0];
  MUInt8* p1 = img.p->plane[1];
  MRECT r = {2, 2, 10, 6};
  ASSERT_EQ(OKELVORYCropImage_OOD(img.p, &r), MOK);
  EXPECT_EQ(img.p->width, 8);
  EXPECT_EQ(img.p->height, 4);
  EXPECT_EQ(img.p->pitch[0], 8);
  EXPECT_EQ(img.p->pitch[1], 8);
  EXPECT_EQ(img.p->plane[0], p0);
  EXPECT_EQ(img.p->plane[1], p1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(img.p->plane[0][y * 8 + x], ref.p->plane[0][(y + 2) * 12 + x + 2]);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(img.p->plane[1][y * 8 + x], ref.p->plane[1][(y + 1) * 12 + x + 2]);
}

TEST(Crop, WholeImageKeepsPixelsAndFailureKeepsRecord) {
  Img img(0x604, 9, 5);
  Fill(img.p, 10);
  auto before = Snapshot(img.p);
  MRECT whole = {0, 0, 9, 5};
  ASSERT_EQ(OKELVORYCropImage_OOD(img.p, &whole), MOK);
  EXPECT_EQ(before, Snapshot(img.p));
  OSVL_OFFSCREEN keep = *img.p;
  MRECT bad = {0, 0, 10, 5};
  EXPECT_EQ(OKELVORYCropImage_OOD(img.p, &bad), MERR_INVALID_PARAM);
  EXPECT_EQ(memcmp(&keep, img.p, sizeof keep), 0);
}

TEST(Clone, WholeAndRectangle) {
  Img img(0x604, 10, 8);
  Fill(img.p, 11);
  OSVL_OFFSCREEN* c = nullptr;
  ASSERT_EQ(OKELVORYCloneImage_OOD(&c, img.p, nullptr), MOK);
  EXPECT_EQ(Pixels(c), Pixels(img.p));
  OKELVORYFreeImage_OOD(&c, nullptr);
  MRECT r = {2, 2, 6, 4};
  ASSERT_EQ(OKELVORYCloneImageROI_OOD(&c, img.p, &r, nullptr), MOK);
  EXPECT_EQ(c->width, 4);
  EXPECT_EQ(c->height, 2);
  EXPECT_EQ(c->pitch[0], 4);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(c->plane[p][y * 4 + x], img.p->plane[p][(y + 2) * 12 + x + 2]);
  OKELVORYFreeImage_OOD(&c, nullptr);
  MRECT outside = {8, 0, 12, 4};
  EXPECT_EQ(OKELVORYCloneImageROI_OOD(&c, img.p, &outside, nullptr), MERR_INVALID_PARAM);
  ASSERT_NE(c, nullptr);  // the new record stays the caller's to release
  EXPECT_EQ(c->width, 4);
  OKELVORYFreeImage_OOD(&c, nullptr);
  EXPECT_EQ(OKELVORYCloneImage_OOD(&c, nullptr, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(c, nullptr);
}

}  // namespace
