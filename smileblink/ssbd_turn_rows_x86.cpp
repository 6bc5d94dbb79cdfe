// SSE2 form of the turned crop's row kernel (ssbd_turn_rows.h): the byte
// pairs of eight samples inserted into two vectors, the fractions from the
// positions in 32-bit lanes, weights (a b) >> 15 of 16-bit a, b <= 32768
// from the unsigned high and low product halves (at most 32768), each
// weight times its byte in 32 bits, summed, rounded and shifted.
#include "smileblink/ssbd_turn_rows.h"

#if defined(KV_SIMD_X86)
#include <emmintrin.h>

namespace ossbd {

namespace {

// (a b) >> 15 for 16-bit unsigned a, b with a b < 2^31.
inline __m128i WeightQ15(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epu16(a, b), 1),
                      _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
}

// w l in 32-bit lanes (low four, high four) added to lo, hi.
inline void Acc(__m128i w, __m128i l, __m128i* lo, __m128i* hi) {
  const __m128i pl = _mm_mullo_epi16(w, l), ph = _mm_mulhi_epu16(w, l);
  *lo = _mm_add_epi32(*lo, _mm_unpacklo_epi16(pl, ph));
  *hi = _mm_add_epi32(*hi, _mm_unpackhi_epi16(pl, ph));
}

// Sample k's two byte pairs (row iy and iy + 1, columns ix, ix + 1) into
// lane k of top and bottom; the position moves on by one step.
template <int K>
inline void Tap(const MUInt8* base, ptrdiff_t pitch, MInt32* X, MInt32* Y, MInt32 dX, MInt32 dY,
                __m128i* top, __m128i* bottom) {
  const MUInt8* r = base + (ptrdiff_t)(*Y >> 15) * pitch + (*X >> 15);
  *top = _mm_insert_epi16(*top, r[0] | (r[1] << 8), K);
  *bottom = _mm_insert_epi16(*bottom, r[pitch] | (r[pitch + 1] << 8), K);
  *X = TurnStep(*X, dX);
  *Y = TurnStep(*Y, dY);
}

// Fractions of the eight positions from v on, as 16-bit lanes.
inline __m128i Fractions(MInt32 v, __m128i rampLo, __m128i rampHi) {
  const __m128i mask = _mm_set1_epi32(0x7FFF), base = _mm_set1_epi32(v);
  return _mm_packs_epi32(_mm_and_si128(_mm_add_epi32(base, rampLo), mask),
                         _mm_and_si128(_mm_add_epi32(base, rampHi), mask));
}

inline __m128i Ramp(MInt32 d, int from) {
  MInt32 r[4];
  for (int k = 0; k < 4; ++k) r[k] = (MInt32)((MUInt32)(from + k) * (MUInt32)d);
  return _mm_set_epi32(r[3], r[2], r[1], r[0]);
}

}  // namespace

void ssbdTurnRow_sse2(const MUInt8* base, ptrdiff_t pitch, MInt32 X, MInt32 Y, MInt32 dX,
                      MInt32 dY, MInt32 n, MUInt8* out) {
  const __m128i one = _mm_set1_epi16((short)0x8000);  // 32768 as an unsigned lane
  const __m128i bytes = _mm_set1_epi16(0xFF);
  const __m128i xLo = Ramp(dX, 0), xHi = Ramp(dX, 4), yLo = Ramp(dY, 0), yHi = Ramp(dY, 4);
  MInt32 i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i fx = Fractions(X, xLo, xHi), fy = Fractions(Y, yLo, yHi);
    __m128i top = _mm_setzero_si128(), bottom = top;
    Tap<0>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<1>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<2>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<3>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<4>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<5>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<6>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    Tap<7>(base, pitch, &X, &Y, dX, dY, &top, &bottom);
    const __m128i gx = _mm_sub_epi16(one, fx), gy = _mm_sub_epi16(one, fy);
    __m128i lo = _mm_set1_epi32(16384), hi = lo;
    Acc(WeightQ15(gx, gy), _mm_and_si128(top, bytes), &lo, &hi);
    Acc(WeightQ15(gx, fy), _mm_and_si128(bottom, bytes), &lo, &hi);
    Acc(WeightQ15(fx, fy), _mm_srli_epi16(bottom, 8), &lo, &hi);
    Acc(WeightQ15(fx, gy), _mm_srli_epi16(top, 8), &lo, &hi);
    const __m128i v = _mm_packs_epi32(_mm_srli_epi32(lo, 15), _mm_srli_epi32(hi, 15));
    _mm_storel_epi64((__m128i*)(out + i), _mm_packus_epi16(v, v));
  }
  if (i < n) ssbdTurnRow_c(base, pitch, X, Y, dX, dY, n - i, out + i);
}

}  // namespace ossbd

#endif
