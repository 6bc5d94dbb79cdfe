/* Fixed-ratio resampling kernels: 41 members that reduce an inclusive
 * rectangle of a YUV source (planar 4:2:0 0x601, planar 4:2:2 0x603,
 * interleaved 4:2:0 0x801 U first and 0x802 V first) into planar 4:4:4
 * (0x604) by an integer factor N, plus one 4:3 member for planar 4:2:0.
 *
 * Terms: (l, t, r, b) is the rectangle, W x H its size, c0 = floor(l/2)
 * its first chroma column; D_N the tap offsets (resample_internal.h).  An
 * output sample is the plain mean of a sparse lattice of at most 4 x 4
 * source samples: the unsigned sum of its taps without a rounding term,
 * shifted by log2 of the tap count, or for nine taps (sum * 116508) >> 20
 * (one less than sum / 9 when the sum is a non-zero multiple of 9).
 *
 * Every integer member is one instantiation of Resampler<layout, n>.  A
 * row of outputs is produced by FastRow over a compile-time pattern (pair
 * stride, tap offsets of the even and the odd output of a pair), which
 * serves luma and chroma alike; the generic body is RowReducer, and the
 * patterns of factors 2 and 4 have vector forms (SSE2, AVX2 when the
 * processor has it, NEON).  Planes are written one after the other, each
 * top to bottom.  The members read only the rectangle's samples, the
 * chroma that covers them and, at factor 1, the chroma column left of the
 * rectangle (column 0 stands in for it when the rectangle starts in chroma
 * column 0).  They check only for null pointers and inverted rectangles,
 * since their contract (rectangle inside the source, destination large
 * enough) is met by scale-and-crop, which checks it. */
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#define KV_RESAMPLE_SSE2 1
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KV_RESAMPLE_AVX2 1  // chosen at run time when the processor has it
#endif
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define KV_RESAMPLE_NEON 1
#endif

#include "image/resample_internal.h"
#include "okelvory_image.h"

namespace kv {
namespace {

/* ---- Normalisation ----------------------------------------------------- */

/* Sum of `taps` samples (at most 16 x 255) to their truncated mean. */
template <int taps>
inline MUInt8 Norm(MUInt32 sum) {
  static_assert(taps == 1 || taps == 2 || taps == 4 || taps == 9 || taps == 16, "tap count");
  if (taps == 9) return (MUInt8)((sum * 116508u) >> 20);
  if (taps == 16) return (MUInt8)(sum >> 4);
  if (taps == 4) return (MUInt8)(sum >> 2);
  if (taps == 2) return (MUInt8)(sum >> 1);
  return (MUInt8)sum;
}

/* ---- Row patterns ------------------------------------------------------ */

/* Column pattern of one output row: the even output of pair j reads the K
 * bytes at kP*j + kE[k] of each source row, the odd one kP*j + kO[k]. */
template <int n>
struct LumaPattern {
  static constexpr int kCount() {
    int d[4] = {0, 0, 0, 0};
    return ResampleTaps(n, d);
  }
  static constexpr int kTap(int i) {
    int d[4] = {0, 0, 0, 0};
    ResampleTaps(n, d);
    return d[i];
  }
  static constexpr int K = kCount();
  static constexpr int kP = 2 * n;
  static constexpr int kE[4] = {kTap(0), kTap(1), kTap(2), kTap(3)};
  static constexpr int kO[4] = {n + kTap(0), n + kTap(1), n + kTap(2), n + kTap(3)};
};

/* Chroma columns of factor n >= 3: output x reads chroma columns
 * c0 + floor((n*x + d)/2); `step` is the byte distance of two chroma
 * samples of one component in a row (1 planar, 2 interleaved). */
template <int n, int step>
struct ChromaPattern {
  using L = LumaPattern<n>;
  static constexpr int K = L::K;
  static constexpr int kP = step * n;
  static constexpr int kE[4] = {step * (L::kTap(0) / 2), step * (L::kTap(1) / 2),
                                step * (L::kTap(2) / 2), step * (L::kTap(3) / 2)};
  static constexpr int kO[4] = {step * ((n + L::kTap(0)) / 2), step * ((n + L::kTap(1)) / 2),
                                step * ((n + L::kTap(2)) / 2), step * ((n + L::kTap(3)) / 2)};
};

/* One sample per output, pairs of `step`-spaced samples (factor-2 chroma:
 * chroma column c0 + x). */
template <int step>
struct PickPattern {
  static constexpr int K = 1;
  static constexpr int kP = 2 * step;
  static constexpr int kE[4] = {0, 0, 0, 0};
  static constexpr int kO[4] = {step, 0, 0, 0};
};

/* Generic row: `pairs` output pairs from R source rows (each already
 * offset to the pattern's base), normalised over K*R taps. */
template <class Pat, int R>
struct RowReducer {
  static void Run(const MUInt8* const* rows, MUInt8* __restrict out, int pairs) {
    constexpr int K = Pat::K;
    for (int j = 0; j < pairs; ++j) {
      MUInt32 se = 0, so = 0;
      for (int r = 0; r < R; ++r) {
        const MUInt8* p = rows[r] + (ptrdiff_t)Pat::kP * j;
        for (int k = 0; k < K; ++k) {
          se += p[Pat::kE[k]];
          so += p[Pat::kO[k]];
        }
      }
      out[2 * j] = Norm<K * R>(se);
      out[2 * j + 1] = Norm<K * R>(so);
    }
  }
};

/* ---- Vector forms of the common patterns ---------------------------------
 * Each takes the same arguments as RowReducer::Run and gives the same
 * bytes; the tail that does not fill a vector runs through the generic
 * row. */

/* Pattern id of a (pattern, rows) pair that has a vector form, else 0:
 * 1 = 2x2 box of adjacent bytes (luma 2, planar chroma 4),
 * 2 = 2x2 lattice of bytes two apart (luma 4, interleaved chroma 4),
 * 3 = every second byte of one row (interleaved chroma 2; both components
 *     are split in one pass by SplitRow),
 * 4 = adjacent bytes of one row (planar chroma 2). */
template <class Pat, int R>
constexpr int VectorForm() {
  if (R == 2 && Pat::K == 2 && Pat::kP == 4 && Pat::kE[0] == 0 && Pat::kE[1] == 1 &&
      Pat::kO[0] == 2 && Pat::kO[1] == 3)
    return 1;
  if (R == 2 && Pat::K == 2 && Pat::kP == 8 && Pat::kE[0] == 0 && Pat::kE[1] == 2 &&
      Pat::kO[0] == 4 && Pat::kO[1] == 6)
    return 2;
  if (R == 1 && Pat::K == 1 && Pat::kP == 4 && Pat::kE[0] == 0 && Pat::kO[0] == 2) return 3;
  if (R == 1 && Pat::K == 1 && Pat::kP == 2 && Pat::kE[0] == 0 && Pat::kO[0] == 1) return 4;
  return 0;
}

template <class Pat, int R, int form = VectorForm<Pat, R>()>
struct FastRow {
  static void Run(const MUInt8* const* rows, MUInt8* out, int pairs) {
    RowReducer<Pat, R>::Run(rows, out, pairs);
  }
};

/* Adjacent bytes of one row: a copy. */
template <class Pat>
struct FastRow<Pat, 1, 4> {
  static void Run(const MUInt8* const* rows, MUInt8* out, int pairs) {
    std::memcpy(out, rows[0], (size_t)pairs * 2);
  }
};

#if defined(KV_RESAMPLE_SSE2)
#if defined(KV_RESAMPLE_AVX2)
/* 256-bit bodies of forms 1 and 2 and of SplitRow for processors that
 * have AVX2.  Each returns how many outputs it wrote (a multiple of 32);
 * the caller finishes the row.  Form 2 stops while one output is left,
 * since its last load reaches one byte past the last tap. */
inline bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

__attribute__((target("avx2"))) int Avx2Box(const MUInt8* a, const MUInt8* b, MUInt8* out,
                                            int outs) {
  const __m256i ones = _mm256_set1_epi8(1);
  int x = 0;
  for (; x + 32 <= outs; x += 32) {
    __m256i a0 = _mm256_loadu_si256((const __m256i*)(a + 2 * x));
    __m256i a1 = _mm256_loadu_si256((const __m256i*)(a + 2 * x + 32));
    __m256i b0 = _mm256_loadu_si256((const __m256i*)(b + 2 * x));
    __m256i b1 = _mm256_loadu_si256((const __m256i*)(b + 2 * x + 32));
    // Pairwise byte sums (at most 510) of both rows, then >> 2.
    __m256i s0 = _mm256_add_epi16(_mm256_maddubs_epi16(a0, ones), _mm256_maddubs_epi16(b0, ones));
    __m256i s1 = _mm256_add_epi16(_mm256_maddubs_epi16(a1, ones), _mm256_maddubs_epi16(b1, ones));
    __m256i p = _mm256_packus_epi16(_mm256_srli_epi16(s0, 2), _mm256_srli_epi16(s1, 2));
    _mm256_storeu_si256((__m256i*)(out + x), _mm256_permute4x64_epi64(p, 0xD8));
  }
  return x;
}

__attribute__((target("avx2"))) int Avx2Lattice2(const MUInt8* a, const MUInt8* b, MUInt8* out,
                                                 int outs) {
  const __m256i lo = _mm256_set1_epi16(0x00FF);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 < outs; x += 32) {
    __m256i q[4];
    for (int i = 0; i < 4; ++i) {
      __m256i va = _mm256_loadu_si256((const __m256i*)(a + 4 * x + 32 * i));
      __m256i vb = _mm256_loadu_si256((const __m256i*)(b + 4 * x + 32 * i));
      __m256i s = _mm256_add_epi16(_mm256_and_si256(va, lo), _mm256_and_si256(vb, lo));
      q[i] = _mm256_srli_epi32(_mm256_madd_epi16(s, ones), 2);
    }
    __m256i w0 = _mm256_packs_epi32(q[0], q[1]);
    __m256i w1 = _mm256_packs_epi32(q[2], q[3]);
    __m256i p = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w0, w1), order);
    _mm256_storeu_si256((__m256i*)(out + x), p);
  }
  return x;
}

__attribute__((target("avx2"))) int Avx2Split(const MUInt8* a, MUInt8* out0, MUInt8* out1,
                                              int outs) {
  const __m256i lo = _mm256_set1_epi16(0x00FF);
  int x = 0;
  for (; x + 32 <= outs; x += 32) {  // reads exactly up to the last pair
    __m256i v0 = _mm256_loadu_si256((const __m256i*)(a + 2 * x));
    __m256i v1 = _mm256_loadu_si256((const __m256i*)(a + 2 * x + 32));
    __m256i e = _mm256_packus_epi16(_mm256_and_si256(v0, lo), _mm256_and_si256(v1, lo));
    __m256i o = _mm256_packus_epi16(_mm256_srli_epi16(v0, 8), _mm256_srli_epi16(v1, 8));
    _mm256_storeu_si256((__m256i*)(out0 + x), _mm256_permute4x64_epi64(e, 0xD8));
    _mm256_storeu_si256((__m256i*)(out1 + x), _mm256_permute4x64_epi64(o, 0xD8));
  }
  return x;
}
#define KV_AVX2_HEAD(call) \
  if (HasAvx2()) x = call
#else
#define KV_AVX2_HEAD(call) (void)0
#endif
template <class Pat>
struct FastRow<Pat, 2, 1> {
  // out[x] = (a[2x] + a[2x+1] + b[2x] + b[2x+1]) >> 2, 16 outputs a step.
  static void Run(const MUInt8* const* rows, MUInt8* out, int pairs) {
    const MUInt8* a = rows[0];
    const MUInt8* b = rows[1];
    const int outs = pairs * 2;
    const __m128i lo = _mm_set1_epi16(0x00FF);
    int x = 0;
    KV_AVX2_HEAD(Avx2Box(a, b, out, outs));
    for (; x + 16 <= outs; x += 16) {
      __m128i a0 = _mm_loadu_si128((const __m128i*)(a + 2 * x));
      __m128i a1 = _mm_loadu_si128((const __m128i*)(a + 2 * x + 16));
      __m128i b0 = _mm_loadu_si128((const __m128i*)(b + 2 * x));
      __m128i b1 = _mm_loadu_si128((const __m128i*)(b + 2 * x + 16));
      __m128i s0 = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(a0, lo), _mm_srli_epi16(a0, 8)),
                                 _mm_add_epi16(_mm_and_si128(b0, lo), _mm_srli_epi16(b0, 8)));
      __m128i s1 = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(a1, lo), _mm_srli_epi16(a1, 8)),
                                 _mm_add_epi16(_mm_and_si128(b1, lo), _mm_srli_epi16(b1, 8)));
      _mm_storeu_si128((__m128i*)(out + x),
                       _mm_packus_epi16(_mm_srli_epi16(s0, 2), _mm_srli_epi16(s1, 2)));
    }
    const MUInt8* rest[2] = {a + 2 * x, b + 2 * x};
    RowReducer<Pat, 2>::Run(rest, out + x, (outs - x) / 2);
  }
};

template <class Pat>
struct FastRow<Pat, 2, 2> {
  // out[x] = (a[4x] + a[4x+2] + b[4x] + b[4x+2]) >> 2, 16 outputs a step.
  static void Run(const MUInt8* const* rows, MUInt8* out, int pairs) {
    const MUInt8* a = rows[0];
    const MUInt8* b = rows[1];
    const int outs = pairs * 2;
    const __m128i lo = _mm_set1_epi16(0x00FF);
    const __m128i lo32 = _mm_set1_epi32(0x0000FFFF);
    int x = 0;
    KV_AVX2_HEAD(Avx2Lattice2(a, b, out, outs));
    // Strict bound: the last vector load would reach one byte past the
    // last tap (the next chroma pair's first byte on an interleaved plane).
    for (; x + 16 < outs; x += 16) {
      __m128i q[4];
      for (int i = 0; i < 4; ++i) {
        // Bytes 0, 2, 4, ... of both rows as 16-bit lanes, summed over rows;
        // then lanes 2i and 2i+1 added: four outputs in 32-bit lanes.
        __m128i va = _mm_loadu_si128((const __m128i*)(a + 4 * x + 16 * i));
        __m128i vb = _mm_loadu_si128((const __m128i*)(b + 4 * x + 16 * i));
        __m128i s = _mm_add_epi16(_mm_and_si128(va, lo), _mm_and_si128(vb, lo));
        q[i] = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(s, lo32), _mm_srli_epi32(s, 16)), 2);
      }
      // 32 -> 16 bits (values below 256, so a signed pack is exact), then
      // 16 -> 8 bits.
      __m128i w0 = _mm_packs_epi32(q[0], q[1]);
      __m128i w1 = _mm_packs_epi32(q[2], q[3]);
      _mm_storeu_si128((__m128i*)(out + x), _mm_packus_epi16(w0, w1));
    }
    const MUInt8* rest[2] = {a + 4 * x, b + 4 * x};
    RowReducer<Pat, 2>::Run(rest, out + x, (outs - x) / 2);
  }
};

#elif defined(KV_RESAMPLE_NEON)
template <class Pat>
struct FastRow<Pat, 2, 1> {
  static void Run(const MUInt8* const* rows, MUInt8* out, int pairs) {
    const MUInt8* a = rows[0];
    const MUInt8* b = rows[1];
    const int outs = pairs * 2;
    int x = 0;
    for (; x + 8 <= outs; x += 8) {
      uint16x8_t s = vpaddlq_u8(vld1q_u8(a + 2 * x));
      s = vpadalq_u8(s, vld1q_u8(b + 2 * x));
      vst1_u8(out + x, vshrn_n_u16(s, 2));
    }
    const MUInt8* rest[2] = {a + 2 * x, b + 2 * x};
    RowReducer<Pat, 2>::Run(rest, out + x, (outs - x) / 2);
  }
};

template <class Pat>
struct FastRow<Pat, 2, 2> {
  static void Run(const MUInt8* const* rows, MUInt8* out, int pairs) {
    const MUInt8* a = rows[0];
    const MUInt8* b = rows[1];
    const int outs = pairs * 2;
    int x = 0;
    for (; x + 8 < outs; x += 8) {  // strict: the load reaches one byte past
      // Lane 0 of each 4-byte group is a[4x], lane 2 a[4x+2].
      uint8x16x2_t va = vld2q_u8(a + 4 * x);  // even bytes in val[0]
      uint8x16x2_t vb = vld2q_u8(b + 4 * x);
      uint16x8_t s = vpaddlq_u8(va.val[0]);
      s = vpadalq_u8(s, vb.val[0]);
      vst1_u8(out + x, vshrn_n_u16(s, 2));
    }
    const MUInt8* rest[2] = {a + 4 * x, b + 4 * x};
    RowReducer<Pat, 2>::Run(rest, out + x, (outs - x) / 2);
  }
};

#endif


/* Both components of one interleaved chroma row at factor 2: out0[x] takes
 * byte 2x and out1[x] byte 2x + 1 of the row, for `outs` outputs; one read
 * of the row instead of one per component. */
inline void SplitRow(const MUInt8* a, MUInt8* __restrict out0, MUInt8* __restrict out1, int outs) {
  int x = 0;
#if defined(KV_RESAMPLE_AVX2)
  if (HasAvx2()) x = Avx2Split(a, out0, out1, outs);
#endif
#if defined(KV_RESAMPLE_SSE2)
  const __m128i lo = _mm_set1_epi16(0x00FF);
  for (; x + 16 <= outs; x += 16) {
    __m128i v0 = _mm_loadu_si128((const __m128i*)(a + 2 * x));
    __m128i v1 = _mm_loadu_si128((const __m128i*)(a + 2 * x + 16));
    _mm_storeu_si128((__m128i*)(out0 + x),
                     _mm_packus_epi16(_mm_and_si128(v0, lo), _mm_and_si128(v1, lo)));
    _mm_storeu_si128((__m128i*)(out1 + x),
                     _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8)));
  }
#elif defined(KV_RESAMPLE_NEON)
  for (; x + 16 <= outs; x += 16) {
    uint8x16x2_t v = vld2q_u8(a + 2 * x);
    vst1q_u8(out0 + x, v.val[0]);
    vst1q_u8(out1 + x, v.val[1]);
  }
#endif
  for (; x < outs; ++x) {
    out0[x] = a[2 * x];
    out1[x] = a[2 * x + 1];
  }
}

/* ---- Layouts ------------------------------------------------------------- */

/* Where the chroma of a layout lives: the plane and byte offset of U and V,
 * the byte step between two samples of one component, and whether chroma
 * rows cover two luma rows. */
template <int layout>
struct Layout {
  static constexpr bool kInterleaved = layout == kResampleUV || layout == kResampleVU;
  static constexpr int kStep = kInterleaved ? 2 : 1;
  static constexpr int kUPlane = 1;
  static constexpr int kVPlane = kInterleaved ? 1 : 2;
  static constexpr int kUOff = layout == kResampleVU ? 1 : 0;
  static constexpr int kVOff = layout == kResampleUV ? 1 : 0;
  static constexpr bool kHalfRows = layout != kResampleP422;
};

/* The destination write walk: row y of plane p starts at
 * plane p + y * (pitch p - destination width + output width), so rows sit at
 * pitch spacing when the destination is exactly as wide as the output. */
struct DstWalk {
  MUInt8* plane[3];
  ptrdiff_t step[3];
  MUInt8* Row(int p, int y) const { return plane[p] + (ptrdiff_t)y * step[p]; }
};

inline bool ValidArgs(const OSVL_OFFSCREEN* src, const OSVL_OFFSCREEN* dst, const MRECT* rect,
                      bool planar) {
  if (!src || !dst || !rect) return false;
  if (!src->plane[0] || !src->plane[1] || (planar && !src->plane[2])) return false;
  if (!dst->plane[0] || !dst->plane[1] || !dst->plane[2]) return false;
  return rect->left >= 0 && rect->top >= 0 && rect->right >= rect->left &&
         rect->bottom >= rect->top;
}

inline DstWalk MakeWalk(const OSVL_OFFSCREEN* dst, int outW) {
  DstWalk w;
  for (int p = 0; p < 3; ++p) {
    w.plane[p] = dst->plane[p];
    w.step[p] = (ptrdiff_t)dst->pitch[p] - dst->width + outW;
  }
  return w;
}

/* ---- The generic member ---------------------------------------------------- */

template <int layout, int n>
struct Resampler {
  using Lay = Layout<layout>;

  static const MUInt8* ChromaRow(const OSVL_OFFSCREEN* s, int plane, int64_t row) {
    return s->plane[plane] + (ptrdiff_t)row * s->pitch[plane];
  }

  /* Chroma rows that output row y reads (n >= 2 lattice rule). */
  static int ChromaRows(int t, int y, int64_t rows[4]) {
    using L = LumaPattern<n>;
    if (n == 2) {
      if (Lay::kHalfRows) {
        rows[0] = t / 2 + y;
        return 1;
      }
      rows[0] = (int64_t)t + 2 * y;
      rows[1] = rows[0] + 1;
      return 2;
    }
    for (int i = 0; i < L::K; ++i) {
      const int64_t luma = (int64_t)t + (int64_t)n * y + L::kE[i];
      if (!Lay::kHalfRows)
        rows[i] = luma;
      else if (ResampleSteppedRows(n))
        rows[i] = (t + L::kE[i]) / 2 + (int64_t)n * y / 2;
      else
        rows[i] = luma / 2;
    }
    return L::K;
  }

  static void Run(const OSVL_OFFSCREEN* src, const OSVL_OFFSCREEN* dst, const MRECT* rect) {
    if (!ValidArgs(src, dst, rect, !Lay::kInterleaved)) return;
    const int l = rect->left, t = rect->top;
    int outW = 0, outH = 0;
    ResampleOutputSize(n, rect->right - l + 1, rect->bottom - t + 1, &outW, &outH);
    if (outW <= 0 || outH <= 0) return;
    const DstWalk walk = MakeWalk(dst, outW);
    const int pairs = outW / 2;
    const int c0 = l / 2;
    if constexpr (n == 1) {
      RunFactor1(src, walk, l, t, c0, outW, outH);
    } else {
      RunLattice(src, walk, l, t, c0, outH, pairs);
    }
  }

  static void RunLattice(const OSVL_OFFSCREEN* src, const DstWalk& walk, int l, int t, int c0,
                         int outH, int pairs) {
    using L = LumaPattern<n>;
    constexpr int R = n == 2 ? 2 : L::K;
    using CPat = typename std::conditional<n == 2, PickPattern<Lay::kStep>,
                                           ChromaPattern<n, Lay::kStep>>::type;
    constexpr int CR = n == 2 ? (Lay::kHalfRows ? 1 : 2) : L::K;
    const ptrdiff_t uBase = (ptrdiff_t)Lay::kStep * c0 + Lay::kUOff;
    const ptrdiff_t vBase = (ptrdiff_t)Lay::kStep * c0 + Lay::kVOff;
    // Plane by plane (the order of writes is not observable): fewer streams
    // in flight keep the hardware prefetchers ahead.  Both components of an
    // interleaved plane are taken in one pass over its rows.
    for (int y = 0; y < outH; ++y) {
      const MUInt8* ly[4];
      for (int i = 0; i < R; ++i)
        ly[i] = src->plane[0] + ((ptrdiff_t)t + (ptrdiff_t)n * y + L::kE[i]) * src->pitch[0] + l;
      FastRow<L, R>::Run(ly, walk.Row(0, y), pairs);
    }
    for (int pass = 0; pass < (Lay::kInterleaved ? 1 : 2); ++pass) {
      if constexpr (VectorForm<CPat, CR>() == 4) {
        // Rows that follow each other without a gap in source and
        // destination alike: one copy of the whole span.
        const int plane = 1 + pass;
        const ptrdiff_t rowBytes = 2 * (ptrdiff_t)pairs;
        if (src->pitch[plane] == rowBytes && walk.step[plane] == rowBytes) {
          int64_t rows[4];
          ChromaRows(t, 0, rows);
          std::memcpy(walk.Row(plane, 0), ChromaRow(src, plane, rows[0]) + (pass ? vBase : uBase),
                      (size_t)rowBytes * outH);
          continue;
        }
      }
      for (int y = 0; y < outH; ++y) {
        int64_t rows[4];
        ChromaRows(t, y, rows);
        const MUInt8* cu[4];
        const MUInt8* cv[4];
        for (int i = 0; i < CR; ++i) {
          cu[i] = ChromaRow(src, Lay::kUPlane, rows[i]) + uBase;
          cv[i] = ChromaRow(src, Lay::kVPlane, rows[i]) + vBase;
        }
        if constexpr (Lay::kInterleaved && VectorForm<CPat, CR>() == 3) {
          // Factor 2: both components in one pass over the row.
          const bool uFirst = Lay::kUOff == 0;
          SplitRow(uFirst ? cu[0] : cv[0], walk.Row(uFirst ? 1 : 2, y),
                   walk.Row(uFirst ? 2 : 1, y), 2 * pairs);
          continue;
        }
        if (Lay::kInterleaved || pass == 0) FastRow<CPat, CR>::Run(cu, walk.Row(1, y), pairs);
        if (Lay::kInterleaved || pass == 1) FastRow<CPat, CR>::Run(cv, walk.Row(2, y), pairs);
      }
    }
  }

  /* Factor 1: luma copied; chroma doubled across, the second sample of
   * each pair (U) or the first (V) averaged with the chroma column to its
   * left, column 0 standing in for the column left of the plane. */
  static void RunFactor1(const OSVL_OFFSCREEN* src, const DstWalk& walk, int l, int t, int c0,
                         int outW, int outH) {
    constexpr int st = Lay::kStep;
    const int pairs = outW / 2;
    for (int y = 0; y < outH; ++y) {
      std::memcpy(walk.Row(0, y), src->plane[0] + ((ptrdiff_t)t + y) * src->pitch[0] + l,
                  (size_t)outW);
      const int64_t crow = Lay::kHalfRows ? t / 2 + y / 2 : (int64_t)t + y;
      const MUInt8* u = ChromaRow(src, Lay::kUPlane, crow) + Lay::kUOff;
      const MUInt8* v = ChromaRow(src, Lay::kVPlane, crow) + Lay::kVOff;
      MUInt8* __restrict ou = walk.Row(1, y);
      MUInt8* __restrict ov = walk.Row(2, y);
      const ptrdiff_t left = c0 > 0 ? (ptrdiff_t)(c0 - 1) * st : 0;
      ou[0] = u[(ptrdiff_t)c0 * st];
      ou[1] = (MUInt8)((u[left] + u[(ptrdiff_t)c0 * st]) >> 1);
      ov[0] = (MUInt8)((v[left] + v[(ptrdiff_t)c0 * st]) >> 1);
      ov[1] = v[(ptrdiff_t)c0 * st];
      const MUInt8* up = u + (ptrdiff_t)c0 * st;
      const MUInt8* vp = v + (ptrdiff_t)c0 * st;
      for (int m = 1; m < pairs; ++m) {
        const unsigned uk = up[m * st], ul = up[(m - 1) * st];
        const unsigned vk = vp[m * st], vl = vp[(m - 1) * st];
        ou[2 * m] = (MUInt8)uk;
        ou[2 * m + 1] = (MUInt8)((ul + uk) >> 1);
        ov[2 * m] = (MUInt8)((vl + vk) >> 1);
        ov[2 * m + 1] = (MUInt8)vk;
      }
    }
  }
};

/* The 4:3 member: every 4 x 4 block gives 3 x 3 samples picked (not
 * averaged) at offsets P = (0, 2, 3), chroma at columns Q = (0, 1, 1) of
 * the block's two chroma columns. */
void Resample43(const OSVL_OFFSCREEN* src, const OSVL_OFFSCREEN* dst, const MRECT* rect) {
  if (!ValidArgs(src, dst, rect, true)) return;
  const int l = rect->left, t = rect->top;
  const int blocksX = (rect->right - l + 1) / 4, blocksY = (rect->bottom - t + 1) / 4;
  const int outW = 3 * blocksX, outH = 3 * blocksY;
  if (outW <= 0 || outH <= 0) return;
  const DstWalk walk = MakeWalk(dst, outW);
  static const int kP[3] = {0, 2, 3};
  const int c0 = l / 2;
  for (int y = 0; y < outH; ++y) {
    const int64_t lumaRow = (int64_t)t + 4 * (y / 3) + kP[y % 3];
    const MUInt8* ly = src->plane[0] + (ptrdiff_t)lumaRow * src->pitch[0] + l;
    const MUInt8* u = src->plane[1] + (ptrdiff_t)(lumaRow / 2) * src->pitch[1] + c0;
    const MUInt8* v = src->plane[2] + (ptrdiff_t)(lumaRow / 2) * src->pitch[2] + c0;
    MUInt8* oy = walk.Row(0, y);
    MUInt8* ou = walk.Row(1, y);
    MUInt8* ov = walk.Row(2, y);
    for (int i = 0; i < blocksX; ++i) {
      oy[3 * i] = ly[4 * i];
      oy[3 * i + 1] = ly[4 * i + 2];
      oy[3 * i + 2] = ly[4 * i + 3];
      ou[3 * i] = u[2 * i];
      ou[3 * i + 1] = ou[3 * i + 2] = u[2 * i + 1];
      ov[3 * i] = v[2 * i];
      ov[3 * i + 1] = ov[3 * i + 2] = v[2 * i + 1];
    }
  }
}

}  // namespace
}  // namespace kv

#define KV_MEMBER(name, layout, n)                                                   \
  extern "C" void name(const OSVL_OFFSCREEN* s, const OSVL_OFFSCREEN* d, const MRECT* r) { \
    kv::Resampler<kv::layout, n>::Run(s, d, r);                                      \
  }

KV_MEMBER(ResampleImage1_YCBCR420_P, kResampleP420, 1)
KV_MEMBER(ResampleImage2_YCBCR420_P, kResampleP420, 2)
KV_MEMBER(ResampleImage3_YCBCR420_P, kResampleP420, 3)
KV_MEMBER(ResampleImage4_YCBCR420_P, kResampleP420, 4)
KV_MEMBER(ResampleImage5_YCBCR420_P, kResampleP420, 5)
KV_MEMBER(ResampleImage6_YCBCR420_P, kResampleP420, 6)
KV_MEMBER(ResampleImage7_YCBCR420_P, kResampleP420, 7)
KV_MEMBER(ResampleImage8_YCBCR420_P, kResampleP420, 8)
KV_MEMBER(ResampleImage9_YCBCR420_P, kResampleP420, 9)
KV_MEMBER(ResampleImage10_YCBCR420_P, kResampleP420, 10)
KV_MEMBER(ResampleImage11_YCBCR420_P, kResampleP420, 11)
KV_MEMBER(ResampleImage12_YCBCR420_P, kResampleP420, 12)
KV_MEMBER(ResampleImage13_YCBCR420_P, kResampleP420, 13)
KV_MEMBER(ResampleImage14_YCBCR420_P, kResampleP420, 14)
KV_MEMBER(ResampleImage1_YCBCR420_YPUV, kResampleUV, 1)
KV_MEMBER(ResampleImage2_YCBCR420_YPUV, kResampleUV, 2)
KV_MEMBER(ResampleImage3_YCBCR420_YPUV, kResampleUV, 3)
KV_MEMBER(ResampleImage4_YCBCR420_YPUV, kResampleUV, 4)
KV_MEMBER(ResampleImage5_YCBCR420_YPUV, kResampleUV, 5)
KV_MEMBER(ResampleImage6_YCBCR420_YPUV, kResampleUV, 6)
KV_MEMBER(ResampleImage7_YCBCR420_YPUV, kResampleUV, 7)
KV_MEMBER(ResampleImage8_YCBCR420_YPUV, kResampleUV, 8)
KV_MEMBER(ResampleImage1_YCBCR420_YPVU, kResampleVU, 1)
KV_MEMBER(ResampleImage2_YCBCR420_YPVU, kResampleVU, 2)
KV_MEMBER(ResampleImage3_YCBCR420_YPVU, kResampleVU, 3)
KV_MEMBER(ResampleImage4_YCBCR420_YPVU, kResampleVU, 4)
KV_MEMBER(ResampleImage5_YCBCR420_YPVU, kResampleVU, 5)
KV_MEMBER(ResampleImage6_YCBCR420_YPVU, kResampleVU, 6)
KV_MEMBER(ResampleImage7_YCBCR420_YPVU, kResampleVU, 7)
KV_MEMBER(ResampleImage8_YCBCR420_YPVU, kResampleVU, 8)
KV_MEMBER(ResampleImage9_YCBCR420_YPVU, kResampleVU, 9)
KV_MEMBER(ResampleImage10_YCBCR420_YPVU, kResampleVU, 10)
KV_MEMBER(ResampleImage1_YCBCR422_P, kResampleP422, 1)
KV_MEMBER(ResampleImage2_YCBCR422_P, kResampleP422, 2)
KV_MEMBER(ResampleImage3_YCBCR422_P, kResampleP422, 3)
KV_MEMBER(ResampleImage4_YCBCR422_P, kResampleP422, 4)
KV_MEMBER(ResampleImage5_YCBCR422_P, kResampleP422, 5)
KV_MEMBER(ResampleImage6_YCBCR422_P, kResampleP422, 6)
KV_MEMBER(ResampleImage7_YCBCR422_P, kResampleP422, 7)
KV_MEMBER(ResampleImage8_YCBCR422_P, kResampleP422, 8)

#undef KV_MEMBER

extern "C" void ResampleImage_4_3_YCBCR420_P(const OSVL_OFFSCREEN* s, const OSVL_OFFSCREEN* d,
                                             const MRECT* r) {
  kv::Resample43(s, d, r);
}
