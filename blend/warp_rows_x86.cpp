// SSE2 form of the luma warp's four-output group (warp_rows.h).  In
// 16-bit lanes: t = p (16 - fx) + p' fx <= 4080, and
// 16 t + fy (b - t) = t (16 - fy) + b fy <= 65280, which the wrapping
// 16-bit products and sums hold exactly as unsigned values.
#include "blend/warp_rows.h"

#if defined(KV_SIMD_X86)
#include <emmintrin.h>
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

}  // namespace kv_blend

#endif
