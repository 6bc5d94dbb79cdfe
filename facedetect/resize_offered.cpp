// Resizes offered for other pipelines beside the engine's own conversion: a
// nearest-neighbour plane resize with a Q10 step, a packed 4:2:2 to planar
// 4:2:0 nearest-neighbour converter, and an area-average resize through a
// 32-bit integral image.  The engine's detection does not call them.
#include <string.h>

#include "facedetect/fd_grey.h"

extern "C++" {

// Writes exactly dstW pixels per row (no slack is needed behind the rows).
void NNResize_fixZoomLevel(MUInt8* dst, MInt32 dstStep, MInt32 dstW, MInt32 dstH,
                           const MUInt8* src, MInt32 srcStep, MInt32 q10) {
  if (!dst || !src || dstW < 1 || dstH < 1 || q10 < 0) return;
  for (MInt32 r = 0; r < dstH; ++r) {
    const MUInt8* in = src + (ptrdiff_t)((512 + (int64_t)r * q10) >> 10) * srcStep;
    MUInt8* out = dst + (ptrdiff_t)r * dstStep;
    for (MInt32 c = 0; c < dstW; ++c) out[c] = in[(512 + (int64_t)c * q10) >> 10];
  }
}

void ZoomFDYUV_YUV422(MUInt8* dstY, MUInt8* dstU, MUInt8* dstV, MInt32 srcStep, MInt32 q10,
                      MInt32 dstStep, const MUInt8* src, MInt32 dstW, MInt32 dstH) {
  if (!dstY || !src || dstH < 1 || dstW < 4 || q10 < 0) return;
  const MInt32 groups = dstW / 4;
  MUInt8* u = dstU;
  MUInt8* v = dstV;
  for (MInt32 r = 0; r < dstH; ++r) {
    const MUInt8* in = src + (ptrdiff_t)((512 + (int64_t)r * q10) >> 10) * srcStep;
    MUInt8* out = dstY + (ptrdiff_t)r * dstStep;
    for (MInt32 c = 0; c < 4 * groups; ++c) out[c] = in[2 * ((512 + (int64_t)c * q10) >> 10)];
    if ((r & 1) && u && v) {
      for (MInt32 g = 0; g < groups; ++g) {
        for (int half = 0; half < 2; ++half) {
          int64_t k = (512 + (int64_t)(4 * g + 2 * half) * q10) >> 10;  // luma sample
          const MUInt8* grp = in + 4 * (k >> 1);
          u[2 * g + half] = grp[1];
          v[2 * g + half] = grp[3];
        }
      }
      u += dstStep / 2;
      v += dstStep / 2;
    }
  }
}

MInt32 ovResize_area(MInt32* pTable, const ovImage* pSrc, ovImage* pDst, const ovImage* pSum32,
                     MInt32 srcW, MInt32 srcH, MInt32 dstW, MInt32 dstH) {
  if (!pTable || !pSrc || !pDst || !pSum32 || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1)
    return 2;
  if (!pSrc->imageData || !pDst->imageData || !pSum32->imageData) return 2;
  const float s = (float)srcW / (float)dstW;
  if (s - 1.0f < 0.00001f) {
    if (pDst->widthStep < pSrc->widthStep || pDst->height < srcH) return 2;
    memcpy(pDst->imageData, pSrc->imageData, (size_t)pSrc->widthStep * srcH);
    return 0;
  }
  if (pDst->widthStep < dstW || pDst->height < dstH) return 2;
  const MInt32 stride = pSum32->width;
  if (stride < srcW + 1 || pSum32->height < srcH + 1) return 2;
  const MInt32 norm = (MInt32)((double)(65536.0f / (s * s)) + 0.5);
  const MInt32 n = dstW > dstH ? dstW : dstH;
  MInt32* pos = pTable;
  MInt32* frac = pTable + n + 1;
  for (MInt32 i = 0; i <= n; ++i) {
    float v = (float)i * s;
    pos[i] = (MInt32)v;
    frac[i] = (MInt32)((v - (float)pos[i]) * 128.0f);
  }
  const MInt32* I = (const MInt32*)pSum32->imageData;
  // Entries beyond the integral are only ever taken with a zero fraction;
  // they are clamped so that they are not read.
  auto at = [&](MInt32 r, MInt32 c) -> int64_t {
    r = r > srcH ? srcH : r;
    c = c > srcW ? srcW : c;
    return I[(ptrdiff_t)r * stride + c];
  };
  for (MInt32 y = 0; y < dstH; ++y) {
    const MInt32 a = pos[y], b = pos[y + 1], gt = frac[y], gb = frac[y + 1];
    MUInt8* out = pDst->imageData + (ptrdiff_t)y * pDst->widthStep;
    for (MInt32 x = 0; x < dstW; ++x) {
      const MInt32 x0 = pos[x], x1 = pos[x + 1], fl = frac[x], fr = frac[x + 1];
      auto T = [&](MInt32 r) -> int64_t {
        return (128 * (at(r, x1) - at(r, x0)) + fr * (at(r, x1 + 1) - at(r, x1)) -
                fl * (at(r, x0 + 1) - at(r, x0))) >> 3;
      };
      int64_t A = ((128 - gb) * T(b) + gb * T(b + 1) - (128 - gt) * T(a) - gt * T(a + 1)) >> 11;
      int64_t v = ((int64_t)norm * A) >> 16;
      out[x] = (MUInt8)(v < 0 ? 0 : (v > 254 ? 255 : v));
    }
  }
  return 0;
}

// Area-average resize of the dstW x dstH window centred on (cx, cy), scaled
// by scale source pixels per destination pixel; destination pixels whose
// window would leave the source are not written.  Integral reads are
// clamped to the integral (they matter only inside it).
MInt32 ovResize_area_rect(MInt32* pTable, const ovImage* pSrc, ovImage* pDst,
                          const ovImage* pSum32, MInt32 srcW, MInt32 srcH, MInt32 dstW,
                          MInt32 dstH, float scale, MInt32 cx, MInt32 cy) {
  if (!pTable || !pSrc || !pDst || !pSum32 || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 ||
      !(scale > 0))
    return 2;
  if (!pSrc->imageData || !pDst->imageData || !pSum32->imageData) return 2;
  if (pDst->widthStep < dstW || pDst->height < dstH) return 2;
  const int64_t q = (int64_t)(scale * 65536.0f + 0.5f);
  const MInt32 norm = (MInt32)((double)(65536.0f / (scale * scale)) + 0.5);
  const int64_t inv = (int64_t)(65536.0 / (double)scale);
  const int64_t half = (dstW * q + 0x8000) >> 17;
  int64_t x0 = 0, y0 = 0, x1 = dstW, y1 = dstH;
  if (cx - half < 0) x0 = (((((half - cx) * inv + inv + 0x8000) >> 16) + 3) / 4) * 4;
  if (cy - half < 0) y0 = ((half - cy) * inv + inv + 0x8000) >> 16;
  if (cx + half >= srcW) x1 = dstW - (((cx + half - srcW) * inv + inv + 0x8000) >> 16);
  if (cy + half >= srcH) y1 = dstH - (((cy + half - srcH) * inv + inv + 0x8000) >> 16);
  if (x0 > dstW) x0 = dstW;
  if (y0 > dstH) y0 = dstH;
  if (x1 < x0) x1 = x0;
  if (y1 < y0) y1 = y0;
  const int64_t ox = cx - ((((int64_t)(dstW >> 1)) * q + 0x8000) >> 16);
  const int64_t oy = cy - ((((int64_t)(dstH >> 1)) * q + 0x8000) >> 16);
  if (scale - 1.0f < 0.00001f) {
    for (int64_t y = y0; y < y1; ++y) {
      int64_t sy = oy + y;
      if (sy < 0 || sy >= srcH || sy >= pSrc->height) continue;
      MUInt8* out = pDst->imageData + (ptrdiff_t)y * pDst->widthStep;
      for (int64_t x = x0; x < x1; ++x) {
        int64_t sx = ox + x;
        if (sx >= 0 && sx < srcW && sx < pSrc->widthStep)
          out[x] = pSrc->imageData[(ptrdiff_t)sy * pSrc->widthStep + sx];
      }
    }
    return 0;
  }
  const MInt32 stride = pSum32->width;
  if (stride < srcW + 1 || pSum32->height < srcH + 1) return 2;
  const MInt32 n = dstW > dstH ? dstW : dstH;
  MInt32* pos = pTable;
  MInt32* frac = pTable + n + 1;
  for (MInt32 i = 0; i <= n; ++i) {
    float v = (float)i * scale;
    pos[i] = (MInt32)v;
    frac[i] = (MInt32)((v - (float)pos[i]) * 128.0f);
  }
  const MInt32* I = (const MInt32*)pSum32->imageData;
  auto at = [&](int64_t r, int64_t c) -> int64_t {
    r = r < 0 ? 0 : (r > srcH ? srcH : r);
    c = c < 0 ? 0 : (c > srcW ? srcW : c);
    return I[(ptrdiff_t)r * stride + c];
  };
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t a = oy + pos[y], b = oy + pos[y + 1];
    const MInt32 gt = frac[y], gb = frac[y + 1];
    MUInt8* out = pDst->imageData + (ptrdiff_t)y * pDst->widthStep;
    for (int64_t x = x0; x < x1; ++x) {
      const int64_t c0 = ox + pos[x], c1 = ox + pos[x + 1];
      const MInt32 fl = frac[x], fr = frac[x + 1];
      auto T = [&](int64_t r) -> int64_t {
        return (128 * (at(r, c1) - at(r, c0)) + fr * (at(r, c1 + 1) - at(r, c1)) -
                fl * (at(r, c0 + 1) - at(r, c0))) >> 3;
      };
      int64_t A = ((128 - gb) * T(b) + gb * T(b + 1) - (128 - gt) * T(a) - gt * T(a + 1)) >> 11;
      int64_t v = ((int64_t)norm * A) >> 16;
      out[x] = (MUInt8)(v < 0 ? 0 : (v > 254 ? 255 : v));
    }
  }
  return 0;
}

}  // extern "C++"
