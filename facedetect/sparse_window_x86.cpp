// AVX2 form of the one-window sparse stage sum (see sparse_window.h).
// Pass 1 forms every weak's v = sum of its K added minus its K subtracted
// level pixels (|v| <= 4 x 255) exactly as the scalar form, one weak after
// the other.  Pass 2 takes eight weaks at a time: their {w0, w1} pairs
// (eight LE words each, as stored) are split into a w0 and a w1 vector, the
// bin rule of ovWeakBin runs in wrapping 32-bit lanes (_mm256_mullo_epi32
// keeps the low word): a = (invStd v + w0) >> 14, bin = (w1 a + 2^20) >> 21
// clamped to 0..47, and the i16 responses LUT[bin] are read per lane.  The
// sum of integers in another order is the scalar sum.  The last chunk of
// fewer than eight weaks reads its parameters with a mask, so nothing past
// the stage's last weak is read.  The two-window form shares pass 1's
// offset reads and pass 2's parameter reads between the windows.  There is
// no SSE2 form (no 32-bit low multiply: two 64-bit products and shuffles
// per four lanes); SSE2-only CPUs run the references.
#include "facedetect/sparse_pair.h"
#include "facedetect/sparse_window.h"

#if defined(KV_SIMD_X86)
#include <immintrin.h>

#include "facedetect/fd_model_format.h"

namespace {

template <int K>
inline void pixelValues(MInt32 n, const MUInt32*& off, const MUInt8* g, MInt32*& v) {
  for (MInt32 j = 0; j < n; ++j) {
    MInt32 s = 0;
    for (int i = 0; i < K; ++i) s += g[off[i]];
    for (int i = K; i < 2 * K; ++i) s -= g[off[i]];
    off += 2 * K;
    *v++ = s;
  }
}

// Eight weaks' responses added to *sum from their v (lanes past m ignored):
// the bin rule in lanes, the table read per lane.
__attribute__((target("avx2"))) inline void addResponses(const MUInt8* lut,
                                                         __m256i w0, __m256i w1, __m256i inv,
                                                         __m256i vv, MInt32 m, MInt32* sum) {
  const __m256i round = _mm256_set1_epi32(0x100000);
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(OV_LUT_BINS - 1);
  // Lane l's response table starts OV_LUT_BYTES l bytes into the chunk's.
  const __m256i laneLut = _mm256_setr_epi32(0, OV_LUT_BYTES, 2 * OV_LUT_BYTES, 3 * OV_LUT_BYTES,
                                            4 * OV_LUT_BYTES, 5 * OV_LUT_BYTES,
                                            6 * OV_LUT_BYTES, 7 * OV_LUT_BYTES);
  const __m256i a = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(inv, vv), w0), 14);
  __m256i bin = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(w1, a), round), 21);
  bin = _mm256_min_epi32(_mm256_max_epi32(bin, zero), top);
  alignas(32) MInt32 at[8];
  _mm256_store_si256((__m256i*)at, _mm256_add_epi32(laneLut, _mm256_add_epi32(bin, bin)));
  MInt32 s = 0;
  if (m == 8) {
    for (int l = 0; l < 8; ++l) s += ovReadI16(lut + at[l]);
  } else {
    for (MInt32 l = 0; l < m; ++l) s += ovReadI16(lut + at[l]);
  }
  *sum += s;
}

// w0 and w1 of weaks j0 .. j0 + m - 1 (m <= 8; zero past m): their {w0, w1}
// words are read with a mask, so nothing past the last weak is touched.
__attribute__((target("avx2"))) inline void loadParams(const MUInt8* prm, MInt32 m, __m256i* w0,
                                                       __m256i* w1) {
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m256i a, b;
  if (m == 8) {
    a = _mm256_loadu_si256((const __m256i*)prm);
    b = _mm256_loadu_si256((const __m256i*)(prm + 32));
  } else {
    const __m256i idx = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i words = _mm256_set1_epi32(2 * m);
    a = _mm256_maskload_epi32((const int*)prm, _mm256_cmpgt_epi32(words, idx));
    b = _mm256_maskload_epi32((const int*)(prm + 32),
                              _mm256_cmpgt_epi32(words, _mm256_add_epi32(idx, _mm256_set1_epi32(8))));
  }
  // {w0, w1} of lanes 0..3 and 4..7 to w0 in the low half, w1 in the high.
  a = _mm256_permutevar8x32_epi32(a, split);
  b = _mm256_permutevar8x32_epi32(b, split);
  *w0 = _mm256_permute2x128_si256(a, b, 0x20);
  *w1 = _mm256_permute2x128_si256(a, b, 0x31);
}

template <int K>
inline void pixelValuesPair(MInt32 n, const MUInt32*& off, const MUInt8* g0, const MUInt8* g1,
                            MInt32*& v0, MInt32*& v1) {
  for (MInt32 j = 0; j < n; ++j) {
    MInt32 s0 = 0, s1 = 0;
    for (int i = 0; i < K; ++i) {
      s0 += g0[off[i]];
      s1 += g1[off[i]];
    }
    for (int i = K; i < 2 * K; ++i) {
      s0 -= g0[off[i]];
      s1 -= g1[off[i]];
    }
    off += 2 * K;
    *v0++ = s0;
    *v1++ = s1;
  }
}

}  // namespace

extern "C++" {

__attribute__((target("avx2"))) MInt32 fdSparseWindowSum_avx2(const ovLUTHidSparseStage* st,
                                                              MInt32 o, MInt32 invStd,
                                                              const MUInt8* g) {
  if (!st || !g || o < 0 || o > 3) return 0;
  const MInt32 n = st->nWeak;
  if (n > FD_WINDOW_MAX_WEAKS) return fpov_ComputeSparseStageSum_32shift(st, o, invStd, g);
  alignas(32) MInt32 v[FD_WINDOW_MAX_WEAKS + 8];
  {
    const MUInt32* off = st->pOffsets[o];
    MInt32* out = v;
    pixelValues<1>(st->nPair[0], off, g, out);
    pixelValues<2>(st->nPair[1], off, g, out);
    pixelValues<3>(st->nPair[2], off, g, out);
    pixelValues<4>(st->nPair[3], off, g, out);
    _mm256_storeu_si256((__m256i*)out, _mm256_setzero_si256());
  }
  const __m256i inv = _mm256_set1_epi32(invStd);
  MInt32 sum = 0;
  for (MInt32 j0 = 0; j0 < n; j0 += 8) {
    const MInt32 m = n - j0 < 8 ? n - j0 : 8;
    __m256i w0, w1;
    loadParams(st->pParams + 8 * (ptrdiff_t)j0, m, &w0, &w1);
    addResponses(st->pLut + (ptrdiff_t)OV_LUT_BYTES * j0, w0, w1, inv,
                 _mm256_load_si256((const __m256i*)(v + j0)), m, &sum);
  }
  return sum;
}

__attribute__((target("avx2"))) FDPairSums fdSparseStageSumPair_avx2(
    const ovLUTHidSparseStage* st, MInt32 o, const MInt32 invStd[2], const MUInt8* const g[2]) {
  if (!st || !g || !g[0] || !g[1] || !invStd || o < 0 || o > 3) return FDPairSums{0, 0};
  const MInt32 n = st->nWeak;
  if (n > FD_WINDOW_MAX_WEAKS) return fdSparseStageSumPair(st, o, invStd, g);
  alignas(32) MInt32 v0[FD_WINDOW_MAX_WEAKS + 8], v1[FD_WINDOW_MAX_WEAKS + 8];
  {
    const MUInt32* off = st->pOffsets[o];
    MInt32 *a = v0, *b = v1;
    pixelValuesPair<1>(st->nPair[0], off, g[0], g[1], a, b);
    pixelValuesPair<2>(st->nPair[1], off, g[0], g[1], a, b);
    pixelValuesPair<3>(st->nPair[2], off, g[0], g[1], a, b);
    pixelValuesPair<4>(st->nPair[3], off, g[0], g[1], a, b);
    _mm256_storeu_si256((__m256i*)a, _mm256_setzero_si256());
    _mm256_storeu_si256((__m256i*)b, _mm256_setzero_si256());
  }
  const __m256i inv0 = _mm256_set1_epi32(invStd[0]), inv1 = _mm256_set1_epi32(invStd[1]);
  MInt32 s0 = 0, s1 = 0;
  for (MInt32 j0 = 0; j0 < n; j0 += 8) {
    const MInt32 m = n - j0 < 8 ? n - j0 : 8;
    __m256i w0, w1;
    loadParams(st->pParams + 8 * (ptrdiff_t)j0, m, &w0, &w1);
    const MUInt8* lut = st->pLut + (ptrdiff_t)OV_LUT_BYTES * j0;
    addResponses(lut, w0, w1, inv0, _mm256_load_si256((const __m256i*)(v0 + j0)), m, &s0);
    addResponses(lut, w0, w1, inv1, _mm256_load_si256((const __m256i*)(v1 + j0)), m, &s1);
  }
  return FDPairSums{s0, s1};
}

}  // extern "C++"

#endif
