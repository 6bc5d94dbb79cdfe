// SSE2 forms of the separable crops' row kernels (ssbd_crop_rows.h), eight
// pixels at a time in 16-bit lanes.  Blend(a, b, f) = a + floor(f d / 2^16)
// with d = b - a; the signed high multiply takes f as f - 2^16 when f >=
// 2^15, which is made good by adding d back.
#include "smileblink/ssbd_crop_rows.h"

#if defined(KV_SIMD_X86)
#include <emmintrin.h>
#include <string.h>

namespace ossbd {

namespace {

// a + floor(f d / 2^16) for f given as raw 16-bit lanes.
inline __m128i BlendLanes(__m128i a, __m128i b, __m128i f) {
  const __m128i d = _mm_sub_epi16(b, a);
  const __m128i high = _mm_srai_epi16(f, 15);  // all ones where f >= 2^15
  return _mm_add_epi16(_mm_add_epi16(a, _mm_mulhi_epi16(f, d)), _mm_and_si128(high, d));
}

inline int Word(const MUInt8* p) {
  MUInt16 w;
  memcpy(&w, p, 2);
  return w;
}

}  // namespace

void ssbdPairs_sse2(const MUInt8* row, const MInt32* c0, const MUInt16* fx, MInt32 n, MInt16* out) {
  MInt32 k = 0;
  const __m128i low = _mm_set1_epi16(0xFF);
  for (; k + 8 <= n; k += 8) {
    // Each lane: the pixel and its right neighbour as one 16-bit word.
    __m128i v = _mm_setzero_si128();
#define KV_PAIR(i) v = _mm_insert_epi16(v, Word(row + c0[k + i]), i)
    KV_PAIR(0); KV_PAIR(1); KV_PAIR(2); KV_PAIR(3); KV_PAIR(4); KV_PAIR(5); KV_PAIR(6); KV_PAIR(7);
#undef KV_PAIR
    const __m128i a = _mm_and_si128(v, low), b = _mm_srli_epi16(v, 8);
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fx + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), BlendLanes(a, b, f));
  }
  if (k < n) ssbdPairs_c(row, c0 + k, fx + k, n - k, out + k);
}

void ssbdVertical_sse2(const MInt16* top, const MInt16* bottom, MInt32 fy, MInt32 n, MUInt8* out) {
  MInt32 k = 0;
  const __m128i f = _mm_set1_epi16(static_cast<short>(fy));
  for (; k + 16 <= n; k += 16) {
    const __m128i r0 = BlendLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k)), f);
    const __m128i r1 = BlendLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k + 8)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k + 8)), f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(r0, r1));
  }
  if (k < n) ssbdVertical_c(top + k, bottom + k, fy, n - k, out + k);
}

// Q10 pairs with the 16-bit multiply-add: lane k holds the two pixels and
// the weights (1024 - f, f), whose sum of products is the exact blend.
void ssbdZoomPairs_sse2(const MUInt8* row, const MInt32* i0, const MInt32* i1, const MInt16* f, MInt32 n,
                        MInt32* out) {
  MInt32 k = 0;
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(1024);
  for (; k + 8 <= n; k += 8) {
    // Built in a register: a store of eight words read back as one vector
    // would stall on store forwarding.
    __m128i v = _mm_setzero_si128();
#define KV_PAIR(i) v = _mm_insert_epi16(v, row[i0[k + i]] | row[i1[k + i]] << 8, i)
    KV_PAIR(0); KV_PAIR(1); KV_PAIR(2); KV_PAIR(3); KV_PAIR(4); KV_PAIR(5); KV_PAIR(6); KV_PAIR(7);
#undef KV_PAIR
    const __m128i fk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + k));
    const __m128i wlo = _mm_unpacklo_epi16(_mm_sub_epi16(full, fk), fk);
    const __m128i whi = _mm_unpackhi_epi16(_mm_sub_epi16(full, fk), fk);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), wlo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 4), _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), whi));
  }
  if (k < n) ssbdZoomPairs_c(row, i0 + k, i1 + k, f + k, n - k, out + k);
}

// fy (bottom - top) stays within 2^29, so the low words of the 32 x 32
// products are the products.
void ssbdZoomVertical_sse2(const MInt32* top, const MInt32* bottom, MInt32 fy, MInt32 n, MUInt8* out) {
  MInt32 k = 0;
  const __m128i f = _mm_set1_epi32(fy);
  auto lanes = [&](MInt32 at) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + at));
    const __m128i d = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + at)), t);
    const __m128i even = _mm_mul_epu32(d, f), odd = _mm_mul_epu32(_mm_srli_epi64(d, 32), f);
    const __m128i p = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                         _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    return _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(t, 10), p), 20);
  };
  for (; k + 8 <= n; k += 8) {
    const __m128i r = _mm_packs_epi32(lanes(k), lanes(k + 4));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(r, r));
  }
  if (k < n) ssbdZoomVertical_c(top + k, bottom + k, fy, n - k, out + k);
}

}  // namespace ossbd

#endif
