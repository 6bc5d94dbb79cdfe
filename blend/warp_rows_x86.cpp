// SSE2 form of the luma warp's four-output group (warp_rows.h).  In
// 16-bit lanes: t = p (16 - fx) + p' fx <= 4080, and
// 16 t + fy (b - t) = t (16 - fy) + b fy <= 65280, which the wrapping
// 16-bit products and sums hold exactly as unsigned values.
#include "blend/warp_rows.h"

#if defined(KV_SIMD_X86)
#include <emmintrin.h>
#include <stddef.h>
#include <string.h>

namespace kv_blend {

void warpGroup4_sse2(const MUInt8* p, const MUInt8* q, MInt32 fx, MInt32 fy, MUInt8* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i gx = _mm_set1_epi16((short)(16 - fx)), hx = _mm_set1_epi16((short)fx);
  const __m128i gy = _mm_set1_epi16((short)(16 - fy)), hy = _mm_set1_epi16((short)fy);
  const __m128i P = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)p), zero);
  const __m128i Q = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)q), zero);
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(P, gx), _mm_mullo_epi16(_mm_srli_si128(P, 2), hx));
  const __m128i b = _mm_add_epi16(_mm_mullo_epi16(Q, gx), _mm_mullo_epi16(_mm_srli_si128(Q, 2), hx));
  const __m128i r = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, gy), _mm_mullo_epi16(b, hy)), 8);
  const int v = _mm_cvtsi128_si32(_mm_packus_epi16(r, r));
  memcpy(out, &v, 4);
}

// Two groups at once: lanes 0-3 take the first group's taps and weights,
// lanes 4-7 the second's; the same 16-bit arithmetic as above.
static void TwoGroups(const MUInt8* pa, const MUInt8* pb, MInt32 pitch, const GroupTaps& a,
                      const GroupTaps& b, MUInt8* out) {
  const __m128i zero = _mm_setzero_si128(), sixteen = _mm_set1_epi16(16);
  const __m128i A = _mm_loadl_epi64((const __m128i*)pa), B = _mm_loadl_epi64((const __m128i*)pb);
  const __m128i C = _mm_loadl_epi64((const __m128i*)(pa + pitch));
  const __m128i D = _mm_loadl_epi64((const __m128i*)(pb + pitch));
  const __m128i P = _mm_unpacklo_epi8(_mm_unpacklo_epi32(A, B), zero);
  const __m128i P1 =
      _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_srli_epi64(A, 8), _mm_srli_epi64(B, 8)), zero);
  const __m128i Q = _mm_unpacklo_epi8(_mm_unpacklo_epi32(C, D), zero);
  const __m128i Q1 =
      _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_srli_epi64(C, 8), _mm_srli_epi64(D, 8)), zero);
  const __m128i hx = _mm_unpacklo_epi64(_mm_set1_epi16((short)a.fx), _mm_set1_epi16((short)b.fx));
  const __m128i hy = _mm_unpacklo_epi64(_mm_set1_epi16((short)a.fy), _mm_set1_epi16((short)b.fy));
  const __m128i gx = _mm_sub_epi16(sixteen, hx), gy = _mm_sub_epi16(sixteen, hy);
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(P, gx), _mm_mullo_epi16(P1, hx));
  const __m128i bo = _mm_add_epi16(_mm_mullo_epi16(Q, gx), _mm_mullo_epi16(Q1, hx));
  const __m128i r = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, gy), _mm_mullo_epi16(bo, hy)), 8);
  _mm_storel_epi64((__m128i*)out, _mm_packus_epi16(r, r));
}

MInt32 warpGroups_sse2(const MUInt8* plane, MInt32 pitch, MInt32 w, MInt32 h, MInt32 x, MInt32 y,
                       MInt32 ax, MInt32 ay, MInt32 sx4, MInt32 sy4, MInt32 s, MInt32 n,
                       MUInt8* out) {
  return RunGroupPairs(plane, pitch, w, h, x, y, ax, ay, sx4, sy4, s, n, out, warpGroup4_sse2,
                       TwoGroups);
}

}  // namespace kv_blend

#endif
