// SSE2 and AVX2 forms of the sixteen-window sparse stage sums (see
// sparse_rows.h).  Per weak: each point is one 16-byte load, the pair
// difference v is formed in 16-bit lanes (|v| <= 4 x 255), then widened to
// 32 bits for the bin rule of ovWeakBin in wrapping 32-bit arithmetic:
// a = (invStd v + w0) >> 14, bin = (w1 a + 2^20) >> 21 clamped to 0..47.
// SSE2 has no 32-bit low multiply; two 32 x 32 -> 64 products give the same
// low words.  The 48-entry response table is read per lane.
#include "facedetect/fd_model_format.h"
#include "facedetect/sparse_rows.h"

#if defined(KV_SIMD_X86)
#include <immintrin.h>

namespace {

// The pixels of the sixteen lanes (lane l at p + D l) as bytes in lane order.
template <int D>
inline __m128i rowPixels(const MUInt8* p) {
  if constexpr (D == 1) {
    return _mm_loadu_si128((const __m128i*)p);
  } else if constexpr (D == 2) {
    // Masking keeps the even bytes as 16-bit values of at most 255, so the unsigned pack narrows
    // them unchanged. The two loads cover p to p + 31, one byte past lane 15 at p + 30; the
    // caller's column guarantee includes it.
    const __m128i even = _mm_set1_epi16(0xFF);
    return _mm_packus_epi16(_mm_and_si128(_mm_loadu_si128((const __m128i*)p), even),
                            _mm_and_si128(_mm_loadu_si128((const __m128i*)(p + 16)), even));
  } else {
    // Plain SSE2 has no byte shuffle, so step 3 gathers byte by byte and reads nothing past lane
    // 15 at p + 45.
    return _mm_setr_epi8((char)p[0], (char)p[3], (char)p[6], (char)p[9], (char)p[12],
                         (char)p[15], (char)p[18], (char)p[21], (char)p[24], (char)p[27],
                         (char)p[30], (char)p[33], (char)p[36], (char)p[39], (char)p[42],
                         (char)p[45]);
  }
}

// Only step 3 differs from rowPixels: three 16-byte loads are shuffled instead of sixteen single
// reads. They reach p + 47, two bytes past lane 15, which the caller's d - 1 extra columns cover.
template <int D>
__attribute__((target("avx2"))) inline __m128i rowPixelsAvx2(const MUInt8* p) {
  if constexpr (D == 3) {
    // An index of -1 yields a zero byte, so each load fills only its own lanes and the three can
    // be ORed. This one gives lanes 0 to 5 (p + 0 to p + 15).
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)p),
                                       _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1,
                                                     -1, -1, -1));
    // Lanes 6 to 10: byte 2 of this load is p + 18 = p + 3 x 6, and byte 14 is p + 30.
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 16)),
                                       _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1,
                                                     -1, -1, -1));
    // Lanes 11 to 15: byte 1 of this load is p + 33 = p + 3 x 11, and byte 13 is p + 45.
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 32)),
                                       _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4,
                                                     7, 10, 13));
    return _mm_or_si128(_mm_or_si128(a, b), c);
  } else {
    return rowPixels<D>(p);
  }
}

// The multiply is unsigned, but the low 32 bits of a product are the same for signed and unsigned
// operands, so negative v, w1 and a come out right.
inline __m128i mulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  // _mm_mul_epu32 reads only lanes 0 and 2, so lanes 1 and 3 are shifted down into their places.
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  // Each shuffle brings the low words of its two products together; the unpack interleaves them
  // back to lane order 0, 1, 2, 3.
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Sixteen responses of one weak added to sums from the bins in 16-bit lanes.
inline void addResponses(const MUInt8* lut, const MInt16* bins, MInt32* sums) {
  // Responses are two bytes each, hence 2 * bin. The bins must already be clamped, since nothing
  // here checks the index.
  for (int l = 0; l < FD_ROW_LANES; ++l) sums[l] += ovReadI16(lut + 2 * bins[l]);
}

// Adds the n weaks of K pixel pairs to sums. off, params and lut are references left just past the
// last weak consumed, so the next call continues from there; with n = 0 they stay put.
template <int D, int K>
inline void weaksSse2(MInt32 n, const MUInt32*& off, const MUInt8*& params, const MUInt8*& lut,
                      const __m128i inv[4], const MUInt8* g, MInt32* sums) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(0x100000);
  const __m128i top = _mm_set1_epi16(OV_LUT_BINS - 1);
  alignas(16) MInt16 bins[FD_ROW_LANES];
  for (MInt32 j = 0; j < n; ++j) {
    __m128i lo = zero, hi = zero;
    for (int i = 0; i < K; ++i) {
      const __m128i b = rowPixels<D>(g + off[i]);
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(b, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(b, zero));
    }
    for (int i = K; i < 2 * K; ++i) {
      const __m128i b = rowPixels<D>(g + off[i]);
      lo = _mm_sub_epi16(lo, _mm_unpacklo_epi8(b, zero));
      hi = _mm_sub_epi16(hi, _mm_unpackhi_epi8(b, zero));
    }
    off += 2 * K;
    // Unpacking a word with itself puts it in the upper half of a 32-bit lane, and the arithmetic
    // shift then sign-extends it: 0xFFFD becomes 0xFFFDFFFD, then -3.
    const __m128i v[4] = {_mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 16),
                          _mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 16),
                          _mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 16),
                          _mm_srai_epi32(_mm_unpackhi_epi16(hi, hi), 16)};
    const __m128i w0 = _mm_set1_epi32(ovReadI32(params));
    const __m128i w1 = _mm_set1_epi32(ovReadI32(params + 4));
    __m128i b[4];
    for (int k = 0; k < 4; ++k) {
      // With invStd = 4096, v = 100 and w0 = 0, a = 409600 >> 14 = 25. With w1 = 2^20 the next
      // line gives (25 x 2^20 + 2^20) >> 21 = 13: the added 2^20 is half a bin, so 12.5 rounds up.
      const __m128i a = _mm_srai_epi32(_mm_add_epi32(mulLo32(inv[k], v[k]), w0), 14);
      b[k] = _mm_srai_epi32(_mm_add_epi32(mulLo32(w1, a), round), 21);
    }
    // b is within +-1024, so the saturating pack keeps it.
    __m128i p0 = _mm_packs_epi32(b[0], b[1]), p1 = _mm_packs_epi32(b[2], b[3]);
    // The clamp must come before the table read: a negative bin goes to entry 0, one above the
    // range to the last entry.
    p0 = _mm_min_epi16(_mm_max_epi16(p0, zero), top);
    p1 = _mm_min_epi16(_mm_max_epi16(p1, zero), top);
    _mm_store_si128((__m128i*)bins, p0);
    _mm_store_si128((__m128i*)(bins + 8), p1);
    addResponses(lut, bins, sums);
    params += 8;
    lut += OV_LUT_BYTES;
  }
}

// Response table lookup of sixteen byte-sized bins (0..47) with byte
// shuffles: the 48 16-bit responses are split into low and high bytes, three
// 16-byte tables each; a bin selects in the table of its sixteen, the others
// give zero (index with the top bit set).
__attribute__((target("avx2"))) inline __m256i lookup48(const MUInt8* lut, __m128i bins) {
  // Entries are little-endian, so the even bytes are the low halves. They go to the lower eight
  // bytes and the high halves to the upper eight.
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  for (int t = 0; t < 3; ++t) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(lut + 32 * t)), split);
    const __m128i b =
        _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(lut + 32 * t + 16)), split);
    // Bin 20 traced: t = 0 gives 20 + 112 = 132, top bit set, so zero; t = 1 gives 4 + 112 = 0x74,
    // whose low four bits pick entry 4; t = 2 wraps to 244 and saturates at 255, so zero. Without
    // the saturating add, bins below the table would wrap back into it.
    const __m128i idx =
        _mm_adds_epu8(_mm_sub_epi8(bins, _mm_set1_epi8((char)(16 * t))), _mm_set1_epi8(0x70));
    lo = _mm_or_si128(lo, _mm_shuffle_epi8(_mm_unpacklo_epi64(a, b), idx));
    hi = _mm_or_si128(hi, _mm_shuffle_epi8(_mm_unpackhi_epi64(a, b), idx));
  }
  // Interleaving low and high bytes rebuilds the 16-bit responses, lanes 0 to 7 in the lower half
  // and 8 to 15 in the upper.
  return _mm256_set_m128i(_mm_unpackhi_epi8(lo, hi), _mm_unpacklo_epi8(lo, hi));
}

// Same walk and pointer hand-over as weaksSse2, but the sums stay in the two registers of acc
// (lanes 0 to 7 and 8 to 15) until rowAvx2 stores them.
template <int D, int K>
__attribute__((target("avx2"))) inline void weaksAvx2(MInt32 n, const MUInt32*& off,
                                                       const MUInt8*& params, const MUInt8*& lut,
                                                       const __m256i inv[2], const MUInt8* g,
                                                       __m256i acc[2]) {
  const __m256i round = _mm256_set1_epi32(0x100000);
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi8(OV_LUT_BINS - 1);
  for (MInt32 j = 0; j < n; ++j) {
    // The first added point starts the sum, so the adding loop begins at 1; this relies on K being
    // at least 1.
    __m256i v16 = _mm256_cvtepu8_epi16(rowPixelsAvx2<D>(g + off[0]));
    for (int i = 1; i < K; ++i)
      v16 = _mm256_add_epi16(
          v16, _mm256_cvtepu8_epi16(rowPixelsAvx2<D>(g + off[i])));
    for (int i = K; i < 2 * K; ++i)
      v16 = _mm256_sub_epi16(
          v16, _mm256_cvtepu8_epi16(rowPixelsAvx2<D>(g + off[i])));
    off += 2 * K;
    const __m256i v[2] = {_mm256_cvtepi16_epi32(_mm256_castsi256_si128(v16)),
                          _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v16, 1))};
    const __m256i w0 = _mm256_set1_epi32(ovReadI32(params));
    const __m256i w1 = _mm256_set1_epi32(ovReadI32(params + 4));
    __m256i b[2];
    for (int k = 0; k < 2; ++k) {
      const __m256i a =
          _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(inv[k], v[k]), w0), 14);
      b[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(w1, a), round), 21);
    }
    // b is within +-1024: the saturating packs keep it, then clamp to 0..47
    // (the unsigned pack already took the negatives to 0).
    const __m128i p0 = _mm_packs_epi32(_mm256_castsi256_si128(b[0]), _mm256_extracti128_si256(b[0], 1));
    const __m128i p1 = _mm_packs_epi32(_mm256_castsi256_si128(b[1]), _mm256_extracti128_si256(b[1], 1));
    // Passing through bytes does not change the clamp: a bin of 300 saturates to 255 and still
    // ends at the top bin.
    const __m128i bins = _mm_min_epu8(_mm_max_epu8(_mm_packus_epi16(p0, p1), zero), top);
    const __m256i r = lookup48(lut, bins);
    acc[0] = _mm256_add_epi32(acc[0], _mm256_cvtepi16_epi32(_mm256_castsi256_si128(r)));
    acc[1] = _mm256_add_epi32(acc[1], _mm256_cvtepi16_epi32(_mm256_extracti128_si256(r, 1)));
    params += 8;
    lut += OV_LUT_BYTES;
  }
}

}  // namespace

extern "C++" {

namespace {
template <int D>
void rowSse2(const ovLUTHidSparseStage* st, MInt32 o, const MInt32* invStd, const MUInt8* g,
             MInt32* sums) {
  // Zeroed before the argument check, so a refused call leaves sixteen zero sums. sums itself is
  // not checked and must have room for sixteen values.
  for (int l = 0; l < FD_ROW_LANES; ++l) sums[l] = 0;
  if (!st || !g || !invStd || o < 0 || o > 3) return;
  const __m128i inv[4] = {_mm_loadu_si128((const __m128i*)invStd),
                          _mm_loadu_si128((const __m128i*)(invStd + 4)),
                          _mm_loadu_si128((const __m128i*)(invStd + 8)),
                          _mm_loadu_si128((const __m128i*)(invStd + 12))};
  const MUInt32* off = st->pOffsets[o];
  const MUInt8* params = st->pParams;
  const MUInt8* lut = st->pLut;
  // The four calls must run in order of K, because offsets, parameters and tables are stored group
  // after group and each call starts where the previous one stopped.
  weaksSse2<D, 1>(st->nPair[0], off, params, lut, inv, g, sums);
  weaksSse2<D, 2>(st->nPair[1], off, params, lut, inv, g, sums);
  weaksSse2<D, 3>(st->nPair[2], off, params, lut, inv, g, sums);
  weaksSse2<D, 4>(st->nPair[3], off, params, lut, inv, g, sums);
}

template <int D>
__attribute__((target("avx2"))) void rowAvx2(const ovLUTHidSparseStage* st, MInt32 o,
                                             const MInt32* invStd, const MUInt8* g,
                                             MInt32* sums) {
  // These zeros are the result only on the early return; otherwise the two stores at the end
  // overwrite all sixteen.
  for (int l = 0; l < FD_ROW_LANES; ++l) sums[l] = 0;
  if (!st || !g || !invStd || o < 0 || o > 3) return;
  __m256i acc[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  const __m256i inv[2] = {_mm256_loadu_si256((const __m256i*)invStd),
                          _mm256_loadu_si256((const __m256i*)(invStd + 8))};
  const MUInt32* off = st->pOffsets[o];
  const MUInt8* params = st->pParams;
  const MUInt8* lut = st->pLut;
  weaksAvx2<D, 1>(st->nPair[0], off, params, lut, inv, g, acc);
  weaksAvx2<D, 2>(st->nPair[1], off, params, lut, inv, g, acc);
  weaksAvx2<D, 3>(st->nPair[2], off, params, lut, inv, g, acc);
  weaksAvx2<D, 4>(st->nPair[3], off, params, lut, inv, g, acc);
  _mm256_storeu_si256((__m256i*)sums, acc[0]);
  _mm256_storeu_si256((__m256i*)(sums + 8), acc[1]);
}

}  // namespace

// Turns the run-time step into a template argument, so the pixel gathering is fixed at compile
// time. Values other than 2 and 3 run as step 1, so callers must keep d within 1 to 3.
void fdSparseRow16_sse2(const ovLUTHidSparseStage* st, MInt32 o, const MInt32* invStd,
                        const MUInt8* g, MInt32 d, MInt32* sums) {
  if (d == 2) rowSse2<2>(st, o, invStd, g, sums);
  else if (d == 3) rowSse2<3>(st, o, invStd, g, sums);
  else rowSse2<1>(st, o, invStd, g, sums);
}
// Needs a CPU with AVX2; fdSparseRowKernel returns it only at that level.
void fdSparseRow16_avx2(const ovLUTHidSparseStage* st, MInt32 o, const MInt32* invStd,
                        const MUInt8* g, MInt32 d, MInt32* sums) {
  if (d == 2) rowAvx2<2>(st, o, invStd, g, sums);
  else if (d == 3) rowAvx2<3>(st, o, invStd, g, sums);
  else rowAvx2<1>(st, o, invStd, g, sums);
}

}  // extern "C++"

#endif
