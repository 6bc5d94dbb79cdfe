// SSE2 forms of the blend-line kernels (line_rows.h).
//   Mixing in 16-bit lanes: (256 - a) d + a t + 128 <= 65408 holds as an
//   unsigned value; a = min(alpha, 256) through the signed minimum of the
//   values shifted by 0x8000.
//   Luma delta: weight x delta as the signed 16 x 16 product, whose high
//   half takes delta once more where the weight's top bit is set (the
//   weight is unsigned); >> 8 in 32 bits, then saturating packs and adds,
//   which clamp to 0 .. 255 exactly as the 32-bit sum does.
//   Upsampling: m_i = r0 (2^s - fy) + r1 fy from signed 16-bit products;
//   four intervals at a time, four outputs of each per step, transposed.
#include "blend/line_rows.h"

#if defined(KV_SIMD_X86)
#include <emmintrin.h>
#include <stddef.h>
#include <string.h>

namespace kv_blend {

namespace {

inline __m128i MinAlpha(__m128i a) {
  const __m128i bias = _mm_set1_epi16((short)0x8000);
  return _mm_xor_si128(_mm_min_epi16(_mm_xor_si128(a, bias), _mm_set1_epi16((short)(256 ^ 0x8000))),
                       bias);
}

// ((256 - a) d + a t + 128) >> 8 in 16-bit lanes.
inline __m128i Mix16(__m128i d, __m128i t, __m128i a) {
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(256), a);
  const __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(d, inv), _mm_mullo_epi16(t, a)),
                                  _mm_set1_epi16(128));
  return _mm_srli_epi16(s, 8);
}

inline __m128i Load8(const MUInt8* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)p), _mm_setzero_si128());
}

// m = r0 (full - fy) + r1 fy for four 16-bit lanes (low half), in 32 bits.
inline __m128i VerticalMix(__m128i r0, __m128i r1, __m128i g, __m128i h) {
  const __m128i lo0 = _mm_mullo_epi16(r0, g), hi0 = _mm_mulhi_epi16(r0, g);
  const __m128i lo1 = _mm_mullo_epi16(r1, h), hi1 = _mm_mulhi_epi16(r1, h);
  return _mm_add_epi32(_mm_unpacklo_epi16(lo0, hi0), _mm_unpacklo_epi16(lo1, hi1));
}

inline __m128i Load4U8(const MUInt8* p) {
  MInt32 v;
  memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}
inline __m128i Load4S16(const MInt16* p) { return _mm_loadl_epi64((const __m128i*)p); }

// Whole intervals from lanes of m (four at a time); out points at the first
// output of interval 0.
template <class L>
void Expand4(__m128i m, __m128i m1, MInt32 s, L* out) {
  const MInt32 full = 1 << s;
  const __m128i sh = _mm_cvtsi32_si128(s), sh2 = _mm_cvtsi32_si128(2 * s);
  const __m128i dm = _mm_sub_epi32(m1, m);
  __m128i v0 = _mm_sll_epi32(m, sh);
  const __m128i d4 = _mm_slli_epi32(dm, 2);
  for (MInt32 k = 0; k < full; k += 4) {
    const __m128i v1 = _mm_add_epi32(v0, dm), v2 = _mm_add_epi32(v1, dm), v3 = _mm_add_epi32(v2, dm);
    const __m128i p01 = _mm_packs_epi32(_mm_sra_epi32(v0, sh2), _mm_sra_epi32(v1, sh2));
    const __m128i p23 = _mm_packs_epi32(_mm_sra_epi32(v2, sh2), _mm_sra_epi32(v3, sh2));
    const __m128i a = _mm_unpacklo_epi16(p01, p23), b = _mm_unpackhi_epi16(p01, p23);
    const __m128i r01 = _mm_unpacklo_epi16(a, b), r23 = _mm_unpackhi_epi16(a, b);
    _mm_storel_epi64((__m128i*)(out + k), r01);
    _mm_storel_epi64((__m128i*)(out + full + k), _mm_srli_si128(r01, 8));
    _mm_storel_epi64((__m128i*)(out + 2 * full + k), r23);
    _mm_storel_epi64((__m128i*)(out + 3 * full + k), _mm_srli_si128(r23, 8));
    v0 = _mm_add_epi32(v0, d4);
  }
}

}  // namespace

void blendLuma_sse2(MUInt8* d, const MUInt8* b, MInt32 n, const MInt16* delta,
                    const MUInt16* weight, const MUInt16* alpha, const MUInt8* table) {
  const __m128i zero = _mm_setzero_si128();
  MInt32 x = 0;
  for (; x + 8 <= n; x += 8) {
    __m128i t;
    if (table) {
      MUInt8 tb[8];
      for (int k = 0; k < 8; ++k) tb[k] = table[b[x + k]];
      t = Load8(tb);
      const bool g0 = weight[x] != 0, g1 = weight[x + 4] != 0;
      if (g0 || g1) {
        const __m128i w = _mm_loadu_si128((const __m128i*)(weight + x));
        const __m128i dl = _mm_loadu_si128((const __m128i*)(delta + x));
        const __m128i lo = _mm_mullo_epi16(w, dl);
        const __m128i hi = _mm_add_epi16(_mm_mulhi_epi16(w, dl),
                                         _mm_and_si128(_mm_cmplt_epi16(w, zero), dl));
        const __m128i p = _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 8),
                                          _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 8));
        const __m128i groups = _mm_set_epi16(-(short)g1, -(short)g1, -(short)g1, -(short)g1,
                                             -(short)g0, -(short)g0, -(short)g0, -(short)g0);
        t = _mm_adds_epi16(t, _mm_and_si128(p, groups));
        t = _mm_min_epi16(_mm_max_epi16(t, zero), _mm_set1_epi16(255));
      }
    } else {
      t = Load8(b + x);
    }
    const __m128i a = MinAlpha(_mm_loadu_si128((const __m128i*)(alpha + x)));
    const __m128i r = Mix16(Load8(d + x), t, a);
    _mm_storel_epi64((__m128i*)(d + x), _mm_packus_epi16(r, r));
  }
  if (x < n) blendLuma_c(d + x, b + x, n - x, delta + x, weight + x, alpha + x, table);
}

void mixPairsSemi_sse2(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha) {
  const __m128i zero = _mm_setzero_si128();
  MInt32 k = 0;
  for (; k + 8 <= n; k += 8) {
    const MUInt16* a = alpha + 2 * k;
    __m128i a0 = _mm_loadu_si128((const __m128i*)a), a1 = _mm_loadu_si128((const __m128i*)(a + 8));
    // Odd lanes twice: a1 a1 a3 a3 ...
    a0 = MinAlpha(_mm_shufflehi_epi16(_mm_shufflelo_epi16(a0, 0xF5), 0xF5));
    a1 = MinAlpha(_mm_shufflehi_epi16(_mm_shufflelo_epi16(a1, 0xF5), 0xF5));
    const __m128i dv = _mm_loadu_si128((const __m128i*)(d + 2 * k));
    const __m128i bv = _mm_loadu_si128((const __m128i*)(b + 2 * k));
    const __m128i lo = Mix16(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(bv, zero), a0);
    const __m128i hi = Mix16(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(bv, zero), a1);
    _mm_storeu_si128((__m128i*)(d + 2 * k), _mm_packus_epi16(lo, hi));
  }
  if (k < n) mixPairsSemi_c(d + 2 * k, b + 2 * k, n - k, alpha + 2 * k);
}

void mixPairsPlanar_sse2(MUInt8* d, const MUInt8* b, MInt32 n, const MUInt16* alpha) {
  MInt32 k = 0;
  for (; k + 8 <= n; k += 8) {
    const MUInt16* a = alpha + 2 * k;
    // Odd lanes of sixteen alphas; values above 32767 saturate, still >= 256.
    const __m128i odd = _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128((const __m128i*)a), 16),
                                        _mm_srli_epi32(_mm_loadu_si128((const __m128i*)(a + 8)), 16));
    const __m128i av = _mm_min_epi16(odd, _mm_set1_epi16(256));
    const __m128i r = Mix16(Load8(d + k), Load8(b + k), av);
    _mm_storel_epi64((__m128i*)(d + k), _mm_packus_epi16(r, r));
  }
  if (k < n) mixPairsPlanar_c(d + k, b + k, n - k, alpha + 2 * k);
}

namespace {

// Four whole intervals a step.
template <class P, class L, class Load>
void BuildRuns(const P* r0, const P* r1, MInt32 fy, MInt32 s, MInt32 n, L* out, Load load,
               void (*ref)(const P*, const P*, MInt32, MInt32, MInt32, L*)) {
  const MInt32 full = 1 << s;
  const __m128i g = _mm_set1_epi16((short)(full - fy)), h = _mm_set1_epi16((short)fy);
  RunsOfFour(r0, r1, fy, s, n, out, ref, [&](MInt32 i) {
    const __m128i m = VerticalMix(load(r0 + i), load(r1 + i), g, h);
    const __m128i m1 = VerticalMix(load(r0 + i + 1), load(r1 + i + 1), g, h);
    Expand4(m, m1, s, out + (ptrdiff_t)i * full);
  });
}

}  // namespace

void buildRunU8_sse2(const MUInt8* r0, const MUInt8* r1, MInt32 fy, MInt32 s, MInt32 n,
                     MUInt16* out) {
  BuildRuns(r0, r1, fy, s, n, out, Load4U8, buildRunU8_c);
}

void buildRunS16_sse2(const MInt16* r0, const MInt16* r1, MInt32 fy, MInt32 s, MInt32 n,
                      MInt16* out) {
  BuildRuns(r0, r1, fy, s, n, out, Load4S16, buildRunS16_c);
}

}  // namespace kv_blend

#endif
