// Fixed-ratio resampling kernels, sample for sample against a reference
// rebuilt here with plain 64-bit arithmetic from the kernels' rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "okelvory_image.h"

namespace {

// Compares the fixed-ratio resampling kernels with a slow reference that recomputes their output
// sample by sample. A table lists the kernels by chroma layout and factor, and a sweep runs them
// over rectangle offsets and pitch paddings. Source builds random planes with no slack after the
// last row, Reference works out the expected planes, the kernel fills a Dest primed with marker
// bytes, and ExpectMatches compares the two. Named cases after the sweep pin down single rules
// with values worked out by hand. Rectangles in this file are inclusive: right and bottom name the
// last column and row.
enum Fam { kP420, kP422, kUV, kVU };
// Source, destination and rectangle, in that order. The shared signature lets one table hold all
// the kernels.
typedef void (*Member)(const OSVL_OFFSCREEN*, const OSVL_OFFSCREEN*, const MRECT*);

struct MemberCase {
  const char* name;
  Member fn;
  Fam fam;
  int n;  // 0: the 4:3 member
};

// The function name doubles as the text shown in test names and messages, so the two cannot drift
// apart.
#define M(f, fam, n) {#f, f, fam, n}
const MemberCase kMembers[] = {
    M(ResampleImage1_YCBCR420_P, kP420, 1),     M(ResampleImage2_YCBCR420_P, kP420, 2),
    M(ResampleImage3_YCBCR420_P, kP420, 3),     M(ResampleImage4_YCBCR420_P, kP420, 4),
    M(ResampleImage5_YCBCR420_P, kP420, 5),     M(ResampleImage6_YCBCR420_P, kP420, 6),
    M(ResampleImage7_YCBCR420_P, kP420, 7),     M(ResampleImage8_YCBCR420_P, kP420, 8),
    M(ResampleImage9_YCBCR420_P, kP420, 9),     M(ResampleImage10_YCBCR420_P, kP420, 10),
    M(ResampleImage11_YCBCR420_P, kP420, 11),   M(ResampleImage12_YCBCR420_P, kP420, 12),
    M(ResampleImage13_YCBCR420_P, kP420, 13),   M(ResampleImage14_YCBCR420_P, kP420, 14),
    M(ResampleImage_4_3_YCBCR420_P, kP420, 0),  M(ResampleImage1_YCBCR420_YPUV, kUV, 1),
    M(ResampleImage2_YCBCR420_YPUV, kUV, 2),    M(ResampleImage3_YCBCR420_YPUV, kUV, 3),
    M(ResampleImage4_YCBCR420_YPUV, kUV, 4),    M(ResampleImage5_YCBCR420_YPUV, kUV, 5),
    M(ResampleImage6_YCBCR420_YPUV, kUV, 6),    M(ResampleImage7_YCBCR420_YPUV, kUV, 7),
    M(ResampleImage8_YCBCR420_YPUV, kUV, 8),    M(ResampleImage1_YCBCR420_YPVU, kVU, 1),
    M(ResampleImage2_YCBCR420_YPVU, kVU, 2),    M(ResampleImage3_YCBCR420_YPVU, kVU, 3),
    M(ResampleImage4_YCBCR420_YPVU, kVU, 4),    M(ResampleImage5_YCBCR420_YPVU, kVU, 5),
    M(ResampleImage6_YCBCR420_YPVU, kVU, 6),    M(ResampleImage7_YCBCR420_YPVU, kVU, 7),
    M(ResampleImage8_YCBCR420_YPVU, kVU, 8),    M(ResampleImage9_YCBCR420_YPVU, kVU, 9),
    M(ResampleImage10_YCBCR420_YPVU, kVU, 10),  M(ResampleImage1_YCBCR422_P, kP422, 1),
    M(ResampleImage2_YCBCR422_P, kP422, 2),     M(ResampleImage3_YCBCR422_P, kP422, 3),
    M(ResampleImage4_YCBCR422_P, kP422, 4),     M(ResampleImage5_YCBCR422_P, kP422, 5),
    M(ResampleImage6_YCBCR422_P, kP422, 6),     M(ResampleImage7_YCBCR422_P, kP422, 7),
    M(ResampleImage8_YCBCR422_P, kP422, 8),
};
#undef M
// The sweep indexes the table with Range(0, 41); after adding a kernel, change this count and that
// range together.
static_assert(sizeof(kMembers) / sizeof(kMembers[0]) == 41, "41 members");

const MemberCase& Find(Fam fam, int n) {
  for (const MemberCase& m : kMembers)
    if (m.fam == fam && m.n == n) return m;
  // ADD_FAILURE marks the test as failed but does not stop it, so a valid entry is still returned
  // for the caller to use.
  ADD_FAILURE() << "no member " << fam << "/" << n;
  return kMembers[0];
}

// ---- Source image with exact-size planes (so a stray read shows under
// ASan) and its sample accessors by the layout rules. --------------------

struct Source {
  // Owns the samples, while rec merely points into them. A copied Source would keep pointers into
  // the original's planes, so hand it around by reference.
  Fam fam;
  int w, h;
  int pitch[3];
  std::vector<MUInt8> plane[3];
  OSVL_OFFSCREEN rec;

  // Chroma sample counts: a column (and, for 4:2:0, a row) per two luma
  // ones, rounded up so that an odd last luma row or column still has one.
  int ccols() const { return (w + 1) / 2; }
  // 4:2:2 has a chroma row for each luma row. For 4:2:0, 5 luma rows give 3 chroma rows, the last
  // serving luma row 4 alone.
  int crows() const { return fam == kP422 ? h : (h + 1) / 2; }
  bool interleaved() const { return fam == kUV || fam == kVU; }

  // The seed fixes the contents, so a failing case gives the same samples on the next run.
  Source(Fam f, int width, int height, int pad, uint32_t seed) : fam(f), w(width), h(height) {
    std::mt19937 rng(seed);
    pitch[0] = w + pad;
    // The chroma pitches differ from each other, so a kernel that steps one plane by another's
    // pitch gives wrong samples. With width 10 and pad 5 the planar pitches are 15, 8 and 13.
    pitch[1] = (interleaved() ? 2 * ccols() : ccols()) + pad / 2 + 1;
    pitch[2] = interleaved() ? 0 : ccols() + pad + 3;
    // The last row ends the buffer: no pitch slack after it.
    const int cbytes = interleaved() ? 2 * ccols() : ccols();
    // Full pitches for all rows but the last, which adds just its own samples: width 10, pitch 15
    // and 4 rows take 55 bytes.
    plane[0].resize((size_t)pitch[0] * (h - 1) + w);
    plane[1].resize((size_t)pitch[1] * (crows() - 1) + cbytes);
    if (!interleaved()) plane[2].resize((size_t)pitch[2] * (crows() - 1) + cbytes);
    for (auto& p : plane)
      for (auto& b : p) b = (MUInt8)(rng() & 0xFF);
    Sync();
  }
  // Points rec at the current vectors. Run it again if a plane is resized, since the storage may
  // move; refilling at the same size keeps the pointers good.
  void Sync() {
    std::memset(&rec, 0, sizeof(rec));
    rec.format = fam == kP420 ? 0x601 : fam == kP422 ? 0x603 : fam == kUV ? 0x801 : 0x802;
    rec.width = w;
    rec.height = h;
    for (int p = 0; p < 3; ++p) {
      // The interleaved layouts leave the third vector empty, and the record then carries a null
      // plane with zero pitch.
      rec.plane[p] = plane[p].empty() ? nullptr : plane[p].data();
      rec.pitch[p] = plane[p].empty() ? 0 : pitch[p];
    }
  }
  // The checked at() makes an out-of-range index in the reference throw instead of returning a
  // stray value.
  int64_t Y(int64_t c, int64_t r) const { return plane[0].at((size_t)(r * pitch[0] + c)); }
  MUInt8& Cref(int comp, int64_t k, int64_t r) {  // comp 0 = U, 1 = V
    if (!interleaved()) return plane[1 + comp].at((size_t)(r * pitch[1 + comp] + k));
    // Picks the byte within a pair: U is at 0 in kUV and at 1 in kVU, and V takes the other place.
    const int64_t off = (fam == kUV) == (comp == 0) ? 0 : 1;
    return plane[1].at((size_t)(r * pitch[1] + 2 * k + off));
  }
  // The cast lets the const reader share the layout rules in Cref; nothing is written through it.
  int64_t C(int comp, int64_t k, int64_t r) const { return const_cast<Source*>(this)->Cref(comp, k, r); }
};

// ---- Reference -------------------------------------------------------------

std::vector<int64_t> Taps(int n) {
  // Offsets read along one axis, used both across and down. Factor 9 gives {0, 3, 6}, so an output
  // sample averages 3 x 3 = 9 source samples and skips those between.
  switch (n) {
    case 2: return {0, 1};
    case 3: case 4: return {0, 2};
    case 5: case 6: return {0, 2, 4};
    case 7: case 8: case 9: return {0, 3, 6};
    case 10: return {0, 4, 8};
    case 11: case 12: return {0, 3, 6, 9};
    case 13: case 14: return {0, 4, 8, 12};
  }
  return {};
}

int64_t Normalise(int64_t sum, int64_t taps) {
  switch (taps) {
    case 1: return sum;
    case 2: return sum >> 1;
    case 4: return sum >> 2;
    // 116508 / 2^20 is slightly below 1/9, so a non-zero multiple of nine comes out one too low:
    // 2295 (nine times 255) gives 254, not 255. The kernels are expected to match this, so plain
    // division by 9 would not do.
    case 9: return (sum * 116508) >> 20;
    case 16: return sum >> 4;
  }
  ADD_FAILURE() << "taps " << taps;
  return -1;
}

// Expected output, kept in 64 bits so that a value beyond a byte stays visible. Rows are w apart,
// with no padding.
struct Planes {
  int w = 0, h = 0;
  std::vector<int64_t> p[3];
  int64_t& at(int plane, int x, int y) { return p[plane][(size_t)y * w + x]; }
};

// Output of member (fam, n) for inclusive rectangle (l, t, r, b); outputs
// per row are whole pairs (2n source columns), rows whole n-row blocks.
Planes Reference(const Source& s, int n, int l, int t, int r, int b) {
  Planes o;
  // Edges are inclusive, hence the + 1. Halving l makes an odd left edge share the chroma column
  // of the luma column before it: l = 3 starts at chroma column 1.
  const int64_t W = r - l + 1, H = b - t + 1, c0 = l / 2;
  const bool half = s.fam != kP422;
  if (n == 0) {  // 4:3
    // Four source columns or rows give three; a remainder of fewer than four is dropped.
    o.w = (int)(3 * (W / 4));
    o.h = (int)(3 * (H / 4));
  } else {
    // Whole pairs only: 17 columns at factor 3 give 2 * (17 / 6) = 4 outputs, although 17 / 3
    // would be 5.
    o.w = (int)(2 * (W / (2 * n)));
    o.h = (int)(H / n);
  }
  for (auto& v : o.p) v.assign((size_t)o.w * o.h, 0);
  for (int y = 0; y < o.h; ++y) {
    for (int x = 0; x < o.w; ++x) {
      if (n == 0) {
        // Of four luma positions, 0, 2 and 3 are kept and 1 is skipped. The matching chroma
        // columns are 0, 1 and 1, so the last two outputs share a chroma sample.
        const int64_t P[3] = {0, 2, 3}, Q[3] = {0, 1, 1};
        const int64_t i = x / 3, a = x % 3, m = y / 3, nn = y % 3;
        const int64_t row = t + 4 * m + P[nn];
        o.at(0, x, y) = s.Y(l + 4 * i + P[a], row);
        for (int c = 0; c < 2; ++c) o.at(1 + c, x, y) = s.C(c, c0 + 2 * i + Q[a], row / 2);
      } else if (n == 1) {
        o.at(0, x, y) = s.Y(l + x, t + y);
        // At chroma column 0 there is no left neighbour, so the column is averaged with itself
        // instead of reading before the row.
        const int64_t k = c0 + x / 2, kl = k - 1 < 0 ? 0 : k - 1;
        // Top and y are halved separately, so output rows 0 and 1 share a chroma row even when t
        // is odd. With t = 3 and y = 1 this gives row 1, where (3 + 1) / 2 would give 2.
        const int64_t crow = half ? t / 2 + y / 2 : t + y;
        const int64_t u = s.C(0, k, crow), ul = s.C(0, kl, crow);
        const int64_t v = s.C(1, k, crow), vl = s.C(1, kl, crow);
        // U and V are treated in opposite ways: even outputs take U directly and average V with
        // its left neighbour, and odd outputs do the reverse.
        o.at(1, x, y) = x % 2 == 0 ? u : (ul + u) >> 1;
        o.at(2, x, y) = x % 2 == 0 ? (vl + v) >> 1 : v;
      } else if (n == 2) {
        // Luma is the truncated mean of a 2 x 2 block. 4:2:0 chroma already has the output's size
        // and is copied, whereas 4:2:2 chroma still needs two rows averaged.
        o.at(0, x, y) = (s.Y(l + 2 * x, t + 2 * y) + s.Y(l + 2 * x + 1, t + 2 * y) +
                         s.Y(l + 2 * x, t + 2 * y + 1) + s.Y(l + 2 * x + 1, t + 2 * y + 1)) >> 2;
        for (int c = 0; c < 2; ++c)
          o.at(1 + c, x, y) = half ? s.C(c, c0 + x, t / 2 + y)
                                   : (s.C(c, c0 + x, t + 2 * y) + s.C(c, c0 + x, t + 2 * y + 1)) >> 1;
      } else {
        const std::vector<int64_t> D = Taps(n);
        const int64_t taps = (int64_t)(D.size() * D.size());
        int64_t sy = 0, su = 0, sv = 0;
        for (int64_t dy : D) {
          int64_t crow;
          // 4:2:2 chroma rows follow luma rows. For 4:2:0, factors up to 7 halve the whole luma
          // row, and larger ones halve the start and the block step separately. This matters for
          // odd factors: with n = 11, t = 1, y = 1 and dy = 0 the stepped rule gives 0 + 5 = 5,
          // while halving the sum 12 gives 6.
          if (!half) crow = t + n * y + dy;
          else if (n <= 7) crow = (t + n * y + dy) / 2;
          else crow = (t + dy) / 2 + (n * y) / 2;
          for (int64_t dx : D) {
            sy += s.Y(l + n * x + dx, t + n * y + dy);
            // The offset is halved apart from l, whose half is already in c0. Neighbouring taps
            // can land on the same chroma column, which then counts twice in the sum.
            const int64_t k = c0 + (n * x + dx) / 2;
            su += s.C(0, k, crow);
            sv += s.C(1, k, crow);
          }
        }
        o.at(0, x, y) = Normalise(sy, taps);
        o.at(1, x, y) = Normalise(su, taps);
        o.at(2, x, y) = Normalise(sv, taps);
      }
    }
  }
  return o;
}

// ---- Destination with sentinel padding ---------------------------------------

const MUInt8 kSentinel = 0xA5;

// Destination with three full-size planes, all preset to the marker byte. Like Source, its record
// points into its own vectors, so it should not be copied.
struct Dest {
  int w, h;
  int pitch[3];
  std::vector<MUInt8> plane[3];
  OSVL_OFFSCREEN rec;
  Dest(int width, int height, int pad0, int pad1, int pad2) : w(width), h(height) {
    const int pads[3] = {pad0, pad1, pad2};
    std::memset(&rec, 0, sizeof(rec));
    rec.format = 0x604;
    rec.width = w;
    rec.height = h;
    for (int p = 0; p < 3; ++p) {
      pitch[p] = w + pads[p];
      // At least one row is allocated, which keeps the plane pointers usable when the height is 0.
      plane[p].assign((size_t)pitch[p] * (h > 0 ? h : 1), kSentinel);
      rec.plane[p] = plane[p].data();
      rec.pitch[p] = pitch[p];
    }
  }
  int at(int p, int x, int y) const { return plane[p][(size_t)y * pitch[p] + x]; }
};

// Largest difference between the kernel's output and the reference, and
// whether any padding byte changed.
void ExpectMatches(const Dest& d, Planes& ref, const std::string& what) {
  // A failed ASSERT leaves this helper but not the calling test. The size check has to come first,
  // because the loops index the reference with the destination's dimensions.
  ASSERT_EQ(d.w, ref.w) << what;
  ASSERT_EQ(d.h, ref.h) << what;
  int64_t maxDiff = 0, firstX = -1, firstY = -1, firstP = -1, padChanged = 0;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < d.h; ++y)
      for (int x = 0; x < d.pitch[p]; ++x) {
        // The x loop runs over the full pitch, so bytes past the output width are checked for the
        // marker. A stray write of exactly 0xA5 would go unnoticed.
        if (x >= d.w) {
          padChanged += d.at(p, x, y) != kSentinel;
          continue;
        }
        const int64_t diff = std::llabs(d.at(p, x, y) - ref.at(p, x, y));
        if (diff > maxDiff) {
          // Keeps the position of the first mismatch while maxDiff goes on growing, so the
          // reported place and the largest difference may belong to different samples.
          if (firstP < 0) { firstP = p; firstX = x; firstY = y; }
          maxDiff = diff;
        }
      }
  EXPECT_EQ(maxDiff, 0) << what << ": largest difference " << maxDiff << ", first at plane "
                        << firstP << " (" << firstX << ", " << firstY << ")";
  EXPECT_EQ(padChanged, 0) << what << ": bytes written past the output width";
}

// ---- Parameterised sweep: member x rectangle offset x pitch padding --------

struct Offset {
  int l, t;
};
// Even and odd left and top edges in several combinations, since the halved chroma positions
// depend on their parity. The length must agree with Range(0, 5) in the instantiation.
const Offset kOffsets[] = {{0, 0}, {1, 1}, {3, 2}, {2, 5}, {7, 3}};
const int kPads[] = {0, 5, 32};

class ResampleSweep
    : public ::testing::TestWithParam<std::tuple<int /*member*/, int /*offset*/, int /*pad*/>> {};

TEST_P(ResampleSweep, MatchesReference) {
  const MemberCase& m = kMembers[std::get<0>(GetParam())];
  const Offset off = kOffsets[std::get<1>(GetParam())];
  const int pad = kPads[std::get<2>(GetParam())];
  // Source columns consumed per output group: four for the 4:3 kernel, and 2n for the others,
  // which produce pairs.
  const int step = m.n == 0 ? 4 : 2 * m.n;
  // Several steps across and down; at the small factors the output width
  // (2 x blocksX: 64, 82, 100, 118, 136) is an exact multiple of the 16- and
  // 32-sample vector bodies (so a vector load past the last tap meets the
  // end of the buffer) or leaves tails for the narrower bodies and the
  // scalar one.
  const int oi = std::get<1>(GetParam());
  // Height is fixed at three steps, giving 6 output rows, or 9 for the 4:3 kernel. The larger
  // factors use 2 to 6 steps across, so their outputs are 4 to 12 wide.
  const int blocksX = m.n <= 4 ? 32 + 9 * oi : 2 + oi, blocksY = 3;
  const int W = step * blocksX, H = step * blocksY;
  // The rectangle reaches the source's right and bottom edges.
  Source s(m.fam, off.l + W, off.t + H, pad, 1234u + (uint32_t)m.n * 7 + (uint32_t)off.l);
  const MRECT rect = {off.l, off.t, off.l + W - 1, off.t + H - 1};
  Planes ref = Reference(s, m.n, rect.left, rect.top, rect.right, rect.bottom);
  // The three paddings differ for all values of pad: 0, 3 and 1 for pad 0, and 5, 8 and 11 for pad
  // 5.
  Dest d(ref.w, ref.h, pad, pad + 3, 2 * pad + 1);
  m.fn(&s.rec, &d.rec, &rect);
  ExpectMatches(d, ref, m.name);
}

// 41 kernels, 5 offsets and 3 paddings make 615 tests. The generated name spells out the kernel,
// the offset index and the padding in bytes.
INSTANTIATE_TEST_SUITE_P(AllMembers, ResampleSweep,
                         ::testing::Combine(::testing::Range(0, 41), ::testing::Range(0, 5),
                                            ::testing::Range(0, 3)),
                         [](const ::testing::TestParamInfo<ResampleSweep::ParamType>& info) {
                           return std::string(kMembers[std::get<0>(info.param)].name) + "_off" +
                                  std::to_string(std::get<1>(info.param)) + "_pad" +
                                  std::to_string(kPads[std::get<2>(info.param)]);
                         });

// ---- Named cases ---------------------------------------------------------------

TEST(Resample, Uniform255GivesOneLessForNineTaps) {
  for (const MemberCase& m : kMembers) {
    const int step = m.n == 0 ? 4 : 2 * m.n;
    Source s(m.fam, step * 2, step * 2, 3, 1);
    for (auto& p : s.plane) std::fill(p.begin(), p.end(), (MUInt8)255);
    const MRECT rect = {0, 0, step * 2 - 1, step * 2 - 1};
    const int ow = m.n == 0 ? 6 : 4, oh = m.n == 0 ? 6 : 4;
    Dest d(ow, oh, 0, 0, 0);
    m.fn(&s.rec, &d.rec, &rect);
    // Factors 5 to 10 sum nine taps, and the scaled division turns 9 * 255 into 254. The other
    // kernels copy samples or divide by a power of two, so 255 survives.
    const int expect = m.n >= 5 && m.n <= 10 ? 254 : 255;
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
          ASSERT_EQ(d.at(p, x, y), expect) << m.name << " plane " << p << " (" << x << "," << y << ")";
  }
}

TEST(Resample, UniformZeroStaysZero) {
  for (const MemberCase& m : kMembers) {
    const int step = m.n == 0 ? 4 : 2 * m.n;
    Source s(m.fam, step, step, 0, 1);
    for (auto& p : s.plane) std::fill(p.begin(), p.end(), (MUInt8)0);
    // The smallest rectangle that yields output: one step in both directions.
    const MRECT rect = {0, 0, step - 1, step - 1};
    Dest d(m.n == 0 ? 3 : 2, m.n == 0 ? 3 : 2, 0, 0, 0);
    m.fn(&s.rec, &d.rec, &rect);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) ASSERT_EQ(d.at(p, x, y), 0) << m.name;
  }
}

TEST(Resample, Factor1ChromaColumnValues) {
  // l = 2 (c0 = 1), chroma row 0, 10, 20, 30 at columns 0..3 in U and V.
  for (Fam fam : {kP420, kP422, kUV, kVU}) {
    Source s(fam, 8, 2, 0, 2);
    for (int r = 0; r < s.crows(); ++r)
      for (int k = 0; k < 4; ++k) s.Cref(0, k, r) = s.Cref(1, k, r) = (MUInt8)(10 * k);
    const MRECT rect = {2, 0, 7, 1};
    Dest d(6, 2, 0, 0, 0);
    Find(fam, 1).fn(&s.rec, &d.rec, &rect);
    // For U, output 0 copies column 1 (10), output 1 averages columns 0 and 1 (5), output 2 copies
    // column 2 (20) and output 3 averages 10 and 20 (15). V has the copies and averages swapped.
    const int u[4] = {10, 5, 20, 15}, v[4] = {5, 10, 15, 20};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(d.at(1, x, y), u[x]) << "fam " << fam << " x " << x;
        EXPECT_EQ(d.at(2, x, y), v[x]) << "fam " << fam << " x " << x;
      }
  }
}

TEST(Resample, Factor1LeftEdgeReadsChromaColumnZero) {
  // A rectangle starting in chroma column 0 has no column to its left: the
  // first pair averages column 0 with itself.  The planes are exact-size, so
  // a read left of the plane would also show under ASan.
  for (Fam fam : {kP420, kP422, kUV, kVU}) {
    // Left edges 0 and 1 both halve to chroma column 0, so both need the edge rule.
    for (int l : {0, 1}) {
      Source s(fam, 9, 4, 0, 3);
      const MRECT rect = {l, 0, l + 7, 3};
      Dest d(8, 4, 0, 0, 0);
      Find(fam, 1).fn(&s.rec, &d.rec, &rect);
      for (int y = 0; y < 4; ++y) {
        const int crow = fam == kP422 ? y : y / 2;
        EXPECT_EQ(d.at(1, 0, y), s.C(0, 0, crow));
        EXPECT_EQ(d.at(1, 1, y), s.C(0, 0, crow));
        EXPECT_EQ(d.at(2, 0, y), s.C(1, 0, crow));
        EXPECT_EQ(d.at(2, 1, y), s.C(1, 0, crow));
        // Output 3 belongs to the second pair and has a real left neighbour, so the usual average
        // of columns 0 and 1 returns.
        EXPECT_EQ(d.at(1, 3, y), (s.C(0, 0, crow) + s.C(0, 1, crow)) >> 1);
      }
    }
  }
}

TEST(Resample, Factor1OddTopSharesFirstChromaRow) {
  for (Fam fam : {kP420, kUV, kVU}) {
    Source s(fam, 4, 7, 0, 4);
    const MRECT rect = {0, 3, 3, 6};  // rows 3..6: chroma rows 1, 1, 2, 2
    Dest d(4, 4, 0, 0, 0);
    Find(fam, 1).fn(&s.rec, &d.rec, &rect);
    const int rows[4] = {1, 1, 2, 2};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(d.at(1, 0, y), s.C(0, 0, rows[y])) << y;
  }
}

TEST(Resample, Factor9SteppedChromaRowsAndColumns) {
  // t = 5, l = 4: output row 0 reads chroma rows 2, 4, 5, row 1 reads 6, 8, 9
  // (the per-row rule would give 7, 8, 10); output 0 reads chroma columns
  // 2, 3, 5 and output 1 columns 6, 8, 9.  Only the lattice of output (0, 1)
  // carries 28s: 9 x 28 = 252 gives 27 (one less than 252 / 9).
  for (Fam fam : {kP420, kVU}) {
    Source s(fam, 4 + 36, 5 + 36, 0, 5);
    // Refilling at the same size leaves the storage where it is, so rec stays valid without
    // another Sync.
    for (auto& p : s.plane) p.assign(p.size(), 0);
    for (int r : {6, 8, 9})
      for (int k : {2, 3, 5}) s.Cref(0, k, r) = s.Cref(1, k, r) = 28;
    const MRECT rect = {4, 5, 4 + 35, 5 + 35};
    Dest d(4, 4, 0, 0, 0);
    Find(fam, 9).fn(&s.rec, &d.rec, &rect);
    for (int p = 1; p < 3; ++p) {
      EXPECT_EQ(d.at(p, 0, 0), 0);
      EXPECT_EQ(d.at(p, 0, 1), 27);
      // Output (1, 1) reads the marked rows but columns 6, 8 and 9, so it stays zero; this
      // separates a column mistake from a row mistake.
      EXPECT_EQ(d.at(p, 1, 1), 0);
    }
    // And the columns of output 1 in output row 0.
    for (auto& p : s.plane) p.assign(p.size(), 0);
    for (int r : {2, 4, 5})
      for (int k : {6, 8, 9}) s.Cref(0, k, r) = s.Cref(1, k, r) = 28;
    Find(fam, 9).fn(&s.rec, &d.rec, &rect);
    // The marks now sit on the rows of output row 0 and the columns of output 1, so the non-zero
    // value moves to (1, 0).
    EXPECT_EQ(d.at(1, 0, 0), 0);
    EXPECT_EQ(d.at(1, 1, 0), 27);
    EXPECT_EQ(d.at(2, 1, 0), 27);
  }
}

TEST(Resample, Factor12OddOutputColumns) {
  // The odd output of pair 0 takes chroma columns 6, 7, 9 and 10.
  Source s(kP420, 48, 24, 0, 6);
  for (auto& p : s.plane) p.assign(p.size(), 0);
  for (int r = 0; r < s.crows(); ++r)
    for (int k : {6, 7, 9, 10}) s.Cref(0, k, r) = 16;
  const MRECT rect = {0, 0, 47, 23};
  Dest d(4, 2, 0, 0, 0);
  ResampleImage12_YCBCR420_P(&s.rec, &d.rec, &rect);
  EXPECT_EQ(d.at(1, 0, 0), 0);
  // Output 1 starts at luma column 12; adding 0, 3, 6 and 9 and halving gives 6, 7, 9 and 10. Four
  // rows of four taps sum to 256, and 256 >> 4 is 16.
  EXPECT_EQ(d.at(1, 1, 0), 16);
  EXPECT_EQ(d.at(1, 2, 0), 0);
}

TEST(Resample, UFirstAndVFirstGiveTheSamePlanes) {
  for (int n = 1; n <= 8; ++n) {
    // Sized so that the rectangle from (3, 1) to the far corner covers 6n columns and 4n rows,
    // giving 6 x 4 outputs at any n in the loop.
    Source uv(kUV, 3 + 6 * n, 1 + 4 * n, 2, 7);
    Source vu(kVU, uv.w, uv.h, 2, 7);
    vu.plane[0] = uv.plane[0];
    // Copies samples by component rather than by byte, so both sources hold the same picture with
    // the bytes of each chroma pair swapped.
    for (int r = 0; r < uv.crows(); ++r)
      for (int k = 0; k < uv.ccols(); ++k)
        for (int c = 0; c < 2; ++c) vu.Cref(c, k, r) = uv.Cref(c, k, r);
    const MRECT rect = {3, 1, uv.w - 1, uv.h - 1};
    Dest a(6, 4, 1, 2, 3), b(6, 4, 1, 2, 3);
    Find(kUV, n).fn(&uv.rec, &a.rec, &rect);
    Find(kVU, n).fn(&vu.rec, &b.rec, &rect);
    // Compares whole buffers, padding included; both destinations were built with the same
    // paddings.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(a.plane[p], b.plane[p]) << "factor " << n;
  }
}

TEST(Resample, FourThirdsPicksColumnsAndRows) {
  Source s(kP420, 4, 4, 0, 8);
  const MRECT rect = {0, 0, 3, 3};
  Dest d(3, 3, 0, 0, 0);
  ResampleImage_4_3_YCBCR420_P(&s.rec, &d.rec, &rect);
  const int P[3] = {0, 2, 3}, Q[3] = {0, 1, 1};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(d.at(0, x, y), s.Y(P[x], P[y]));
      EXPECT_EQ(d.at(1, x, y), s.C(0, Q[x], Q[y]));
      EXPECT_EQ(d.at(2, x, y), s.C(1, Q[x], Q[y]));
    }
}

TEST(Resample, UnequalDestinationPitches) {
  Source s(kP420, 64, 32, 0, 9);
  const MRECT rect = {0, 0, 63, 31};
  Planes ref = Reference(s, 4, 0, 0, 63, 31);
  // Pitches of 16, 23 and 56 for a 16-wide output: the first plane has no padding, and the other
  // two need their own row steps.
  Dest d(16, 8, 0, 7, 40);
  ResampleImage4_YCBCR420_P(&s.rec, &d.rec, &rect);
  ExpectMatches(d, ref, "unequal pitches");
}

TEST(Resample, DestinationRowsStepByPitchMinusWidth) {
  // A destination narrower than the output: each row starts
  // (pitch - width + output width) after the previous one.
  Source s(kP420, 16, 4, 0, 10);
  const MRECT rect = {0, 0, 15, 3};
  Planes ref = Reference(s, 2, 0, 0, 15, 3);
  std::vector<MUInt8> buf(64 * 3, kSentinel);
  OSVL_OFFSCREEN d = {};
  d.format = 0x604;
  // The row step is 10 - 6 + 8 = 12 bytes, not the pitch of 10, which is why the check below reads
  // buf at y * 12.
  d.width = 6;  // output is 8 wide
  for (int p = 0; p < 3; ++p) {
    d.plane[p] = buf.data() + 64 * p;
    d.pitch[p] = 10;
  }
  ResampleImage2_YCBCR420_P(&s.rec, &d, &rect);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(buf[(size_t)y * 12 + x], ref.at(0, x, y));
}

TEST(Resample, WidthNotAMultipleUsesWholePairsOnly) {
  // 2N * 2 + 5 columns at factor 3: two pairs, the five extra columns unread.
  Source s(kP420, 17, 6, 0, 11);
  const MRECT rect = {0, 0, 16, 5};
  Planes ref = Reference(s, 3, 0, 0, 16, 5);
  ASSERT_EQ(ref.w, 4);
  Dest d(4, 2, 0, 0, 0);
  ResampleImage3_YCBCR420_P(&s.rec, &d.rec, &rect);
  ExpectMatches(d, ref, "partial width");
}

TEST(Resample, NullArgumentsAndInvertedRectangleWriteNothing) {
  Source s(kP420, 8, 8, 0, 12);
  Dest d(4, 4, 0, 0, 0);
  const MRECT rect = {0, 0, 7, 7}, inverted = {4, 0, 3, 7}, negative = {-2, 0, 5, 7};
  for (const MemberCase& m : kMembers) {
    // The source is planar 4:2:0, so just the kernels for that layout are called.
    if (m.fam != kP420) continue;
    m.fn(nullptr, &d.rec, &rect);
    m.fn(&s.rec, nullptr, &rect);
    m.fn(&s.rec, &d.rec, nullptr);
    m.fn(&s.rec, &d.rec, &inverted);
    m.fn(&s.rec, &d.rec, &negative);
    // Copies the record but not the samples; clearing the third pointer here leaves s intact for
    // the next kernel.
    OSVL_OFFSCREEN noPlane = s.rec;
    noPlane.plane[2] = nullptr;
    m.fn(&noPlane, &d.rec, &rect);
  }
  // One check after all the calls suffices, because a write by any of them would leave its mark.
  for (int p = 0; p < 3; ++p)
    for (MUInt8 b : d.plane[p]) ASSERT_EQ(b, kSentinel);
}

}  // namespace
