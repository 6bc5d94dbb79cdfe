// Input conversion of the face engine: every supported picture format to
// the grey working image with its half-resolution skin-colour candidate
// mask, the pyramid-level resample and the verification crop.
//
// All sampling is 16.16 fixed point (Q10 in the crop), truncating; the
// intermediate values lie between the samples, so every shift truncates a
// non-negative value.  Positions are formed in 64 bits so that very large
// pictures cannot wrap them.
#include <string.h>

#include "facedetect/fd_grey.h"
#include "facedetect/fd_records.h"

namespace {

struct Axis {
  MInt32 k0, k1, f;
};

// Sample pair and fraction of position p over n samples.
inline Axis axisAt(int64_t p, MInt32 n) {
  int64_t k = p >> 16;
  if (k < 0) return Axis{0, 0, 0};
  if (k >= n - 1) return Axis{n - 1, n - 1, 0};
  return Axis{(MInt32)k, (MInt32)k + 1, (MInt32)(p & 0xFFFF)};
}

inline MInt32 lerp16(MInt32 a, MInt32 b, MInt32 f) { return (f * (b - a) + a * 65536) >> 16; }

// Bilinear sample of an interleaved plane: element k of a row is at byte
// offset + k * stride.
inline MInt32 sample(const MUInt8* plane, MInt32 pitch, const Axis& ax, const Axis& ay,
                     MInt32 stride, MInt32 offset) {
  const MUInt8* r0 = plane + (ptrdiff_t)ay.k0 * pitch + offset;
  const MUInt8* r1 = plane + (ptrdiff_t)ay.k1 * pitch + offset;
  MInt32 h0 = lerp16(r0[ax.k0 * stride], r0[ax.k1 * stride], ax.f);
  MInt32 h1 = lerp16(r1[ax.k0 * stride], r1[ax.k1 * stride], ax.f);
  return lerp16(h0, h1, ay.f);
}

inline int64_t startOf(MInt32 q) { return (int64_t)(q >> 1) - 0x8000; }

// Luma of a planar or packed plane: output j, i sample (start + j q,
// start + i q) over n x m samples of the given stride.
void lumaPlane(MUInt8* dst, MInt32 dstStep, MInt32 outW, MInt32 outH, const MUInt8* src,
               MInt32 pitch, MInt32 n, MInt32 m, MInt32 q, MInt32 stride) {
  const int64_t st = startOf(q);
  for (MInt32 i = 0; i < outH; ++i) {
    Axis ay = axisAt(st + (int64_t)i * q, m);
    MUInt8* out = dst + (ptrdiff_t)i * dstStep;
    for (MInt32 j = 0; j < outW; ++j)
      out[j] = (MUInt8)sample(src, pitch, axisAt(st + (int64_t)j * q, n), ay, stride, 0);
  }
}

inline void markCell(ovImage* mask, MInt32 col, MInt32 row, MInt32 cb, MInt32 cr) {
  if (!fdIsSkin(cb, cr)) mask->imageData[(ptrdiff_t)row * mask->widthStep + col] = 0;
}

bool planeOk(const MUInt8* p, MInt32 pitch, int64_t rowBytes) {
  return p && pitch > 0 && pitch >= rowBytes;
}

}  // namespace

extern "C++" {

MInt32 fdStep1616(float ratio) { return (MInt32)((double)(ratio * 65536.0f) + 0.5); }

void fdResamplePlane(MUInt8* dst, MInt32 dstStep, MInt32 dstW, MInt32 dstH, const MUInt8* src,
                     MInt32 srcStep, MInt32 srcW, MInt32 srcH, MInt32 q) {
  if (!dst || !src || dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1) return;
  lumaPlane(dst, dstStep, dstW, dstH, src, srcStep, srcW, srcH, q, 1);
}

void B8G8R8ToYUV420_Bistretch(MUInt8* dst, MInt32 dstStep, MInt32 dstW, MInt32 dstH,
                              const MUInt8* src, MInt32 srcStep, MInt32 srcW, MInt32 srcH,
                              ovImage* mask, MInt32 q) {
  if (!dst || !src || dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1) return;
  const int64_t st = startOf(q);
  for (MInt32 i = 0; i < dstH; ++i) {
    Axis ay = axisAt(st + (int64_t)i * q, srcH);
    MUInt8* out = dst + (ptrdiff_t)i * dstStep;
    for (MInt32 j = 0; j < dstW; ++j) {
      Axis ax = axisAt(st + (int64_t)j * q, srcW);
      MInt32 B = sample(src, srcStep, ax, ay, 3, 0);
      MInt32 G = sample(src, srcStep, ax, ay, 3, 1);
      MInt32 R = sample(src, srcStep, ax, ay, 3, 2);
      MInt32 Y = (306 * R + 601 * G + 117 * B) >> 10;
      out[j] = (MUInt8)Y;
      if (mask && ((i | j) & 1) == 0) {
        MInt32 U = ((B - Y) * 578 + 131072) >> 10;
        MInt32 V = ((R - Y) * 730 + 131072) >> 10;
        U = U < 0 ? 0 : (U > 255 ? 255 : U);
        V = V < 0 ? 0 : (V > 255 ? 255 : V);
        markCell(mask, j / 2, i / 2, U, V);
      }
    }
  }
}

MInt32 fdPictureToGrey(const OSVL_OFFSCREEN* pic, MInt32 q, ovImage* grey, MInt32 outW,
                       MInt32 outH, ovImage* mask) {
  if (!pic || !grey || !mask || !grey->imageData || !mask->imageData) return 2;
  const MInt32 w = pic->width, h = pic->height;
  if (w < 2 || h < 2 || outW < 2 || outH < 2 || q < 1) return 2;
  if (outW > grey->widthStep || outW > grey->width || outH > grey->height) return 2;
  const MInt32 mw = outW / 2, mh = outH / 2;
  if (mw > mask->widthStep || mh > mask->height) return 2;
  const MUInt32 fmt = pic->format;
  // Every plane the format reads must hold its rows.
  bool ok;
  switch (fmt) {
    case 0x601:
      ok = planeOk(pic->plane[0], pic->pitch[0], w) && planeOk(pic->plane[1], pic->pitch[1], w / 2) &&
           planeOk(pic->plane[2], pic->pitch[2], w / 2);
      break;
    case 0x603:
      ok = planeOk(pic->plane[0], pic->pitch[0], w) && planeOk(pic->plane[1], pic->pitch[1], w / 2) &&
           planeOk(pic->plane[2], pic->pitch[2], w / 2);
      break;
    case 0x501: ok = planeOk(pic->plane[0], pic->pitch[0], 2 * (int64_t)w); break;
    case 0x201: ok = planeOk(pic->plane[0], pic->pitch[0], 3 * (int64_t)w); break;
    case 0x801:
    case 0x802:
    case 0x803:
      ok = planeOk(pic->plane[0], pic->pitch[0], w) && planeOk(pic->plane[1], pic->pitch[1], w / 2 * 2);
      break;
    default: return 2;
  }
  if (!ok) return 2;
  memset(mask->imageData, 1, (size_t)mask->widthStep * mh);
  const int64_t st = startOf(q);
  const MInt32 cw = w / 2;
  switch (fmt) {
    case 0x601:
    case 0x801:
    case 0x802:
    case 0x803: {
      lumaPlane(grey->imageData, grey->widthStep, outW, outH, pic->plane[0], pic->pitch[0], w, h,
                q, 1);
      const bool full = fmt == 0x803;
      const MInt32 ch = full ? h : h / 2;
      for (MInt32 i = 0; i < mh; ++i) {
        Axis ay = axisAt(st + (int64_t)i * (full ? 2 * (int64_t)q : q), ch);
        for (MInt32 j = 0; j < mw; ++j) {
          Axis ax = axisAt(st + (int64_t)j * q, cw);
          MInt32 cb, cr;
          if (fmt == 0x601) {
            cb = sample(pic->plane[1], pic->pitch[1], ax, ay, 1, 0);
            cr = sample(pic->plane[2], pic->pitch[2], ax, ay, 1, 0);
          } else {
            MInt32 cbOff = fmt == 0x802 ? 1 : 0;
            cb = sample(pic->plane[1], pic->pitch[1], ax, ay, 2, cbOff);
            cr = sample(pic->plane[1], pic->pitch[1], ax, ay, 2, 1 - cbOff);
          }
          markCell(mask, j, i, cb, cr);
        }
      }
      break;
    }
    case 0x603: {
      lumaPlane(grey->imageData, grey->widthStep, outW, outH, pic->plane[0], pic->pitch[0], w, h,
                q, 1);
      for (MInt32 i = 0; i < mh; ++i) {
        Axis ay = axisAt(st + (int64_t)i * 2 * q, h);
        for (MInt32 j = 0; j < mw; ++j) {
          // Half-rate position; bytes 2k and 2k + 1 with its fraction.
          int64_t p = (st >> 1) + (int64_t)j * (q >> 1);
          int64_t k = p >> 16;
          MInt32 f = k < 0 ? 0 : (MInt32)(p & 0xFFFF);
          int64_t b0 = k < 0 ? 0 : 2 * k, b1 = k < 0 ? 0 : 2 * k + 1;
          Axis ax{(MInt32)(b0 < cw - 1 ? b0 : cw - 1), (MInt32)(b1 < cw - 1 ? b1 : cw - 1), f};
          MInt32 cb = sample(pic->plane[1], pic->pitch[1], ax, ay, 1, 0);
          MInt32 cr = sample(pic->plane[2], pic->pitch[2], ax, ay, 1, 0);
          markCell(mask, j, i, cb, cr);
        }
      }
      break;
    }
    case 0x501: {
      const MUInt8* src = pic->plane[0];
      const MInt32 pitch = pic->pitch[0];
      for (MInt32 i = 0; i < outH; ++i) {
        Axis ay = axisAt(st + (int64_t)i * q, h);
        MUInt8* out = grey->imageData + (ptrdiff_t)i * grey->widthStep;
        for (MInt32 j = 0; j < outW; ++j) {
          Axis ax = axisAt(st + (int64_t)j * q, w);
          out[j] = (MUInt8)sample(src, pitch, ax, ay, 2, 0);
          if (((i | j) & 1) == 0) {
            const MInt32 G = w / 2;
            MInt32 g0 = ax.k0 >> 1, g1 = ax.f ? g0 + 1 : g0;
            if (g0 > G - 1) g0 = G - 1;
            if (g1 > G - 1) g1 = G - 1;
            Axis gx{g0, g1, ax.f};
            MInt32 cb = sample(src, pitch, gx, ay, 4, 1);
            MInt32 cr = sample(src, pitch, gx, ay, 4, 3);
            markCell(mask, j / 2, i / 2, cb, cr);
          }
        }
      }
      break;
    }
    case 0x201:
      B8G8R8ToYUV420_Bistretch(grey->imageData, grey->widthStep, outW, outH, pic->plane[0],
                               pic->pitch[0], w, h, mask, q);
      break;
  }
  return 0;
}

MInt32 ZoomFDAndToGray_YUV422(OFD_ENGINE_STATE* s, MUInt32 /*reserved*/, MInt32 mode) {
  if (!s || !s->pGrey || !s->pGrey->imageData) return 2;
  if (mode) {
    if (!s->pInput || !s->pMask || !s->pMask->imageData) return 2;
    const MInt32 outW = s->lWorkWidth, outH = s->lWorkHeight;
    if (outW < 2 || outH < 2 || outW / 2 > s->lMaskCapacity || outH / 2 > s->lMaskCapacity)
      return 2;
    // The mask header is resized per call; its row step stays as made.
    ovImage m = *s->pMask;
    m.width = outW / 2;
    m.height = s->lMaskCapacity;
    MInt32 r = fdPictureToGrey(s->pInput, fdStep1616(s->fInputRatio), s->pGrey, outW, outH, &m);
    if (r != 0) return r;
    s->pMask->width = outW / 2;
    s->pMask->height = outH / 2;
    return 0;
  }
  ovImage* lv = s->pLevel[0];
  if (!lv || !lv->imageData) return 2;
  if (s->lLevelWidth < 1 || s->lLevelHeight < 1 || s->lLevelWidth > lv->width ||
      s->lLevelHeight > lv->height)
    return 2;
  fdResamplePlane(lv->imageData, lv->widthStep, s->lLevelWidth, s->lLevelHeight,
                  s->pGrey->imageData, s->pGrey->widthStep, s->pGrey->width, s->pGrey->height,
                  fdStep1616(s->fCurScale));
  return 0;
}

void ZoomFDYUV420Y_bilinear_rect(MUInt8* dst, MInt32 dstStep, const MUInt8* src, MInt32 srcStep,
                                 MInt32 srcW, MInt32 srcH, MInt32 dstW, MInt32 dstH, float scale,
                                 MInt32 cx, MInt32 cy) {
  if (!dst || !src || dstW < 1 || dstH < 1 || srcW < 1 || srcH < 1 || !(scale > 0)) return;
  const MInt32 step = (MInt32)((double)scale * 1024.0);
  const MInt32 inv = (MInt32)(1024.0 / (double)scale);
  const MInt32 half = (dstW * step + 512) >> 11;
  MInt32 x0 = 0, y0 = 0, x1 = dstW, y1 = dstH;
  if (cx - half < 0) x0 = (((((half - cx) * inv + inv + 512) >> 10) + 3) / 4) * 4;
  if (cy - half < 0) y0 = ((half - cy) * inv + inv + 512) >> 10;
  if (cx + half >= srcW) x1 = dstW - (((cx + half - srcW) * inv + inv + 512) >> 10);
  if (cy + half >= srcH) y1 = dstH - (((cy + half - srcH) * inv + inv + 512) >> 10);
  if (x0 > dstW) x0 = dstW;
  if (y0 > dstH) y0 = dstH;
  if (x1 < x0) x1 = x0;
  if (y1 < y0) y1 = y0;
  const MInt32 ox = cx - (((dstW >> 1) * step + 512) >> 10);
  const MInt32 oy = cy - (((dstH >> 1) * step + 512) >> 10);
  for (MInt32 y = y0; y < y1; ++y) {
    MInt32 sy = step * y + (step >> 1) - 512;
    MInt32 ry = oy + (sy >> 10), fy = sy & 1023;
    // Clamped for safety only: inside the clipped range the rows are valid.
    MInt32 r0 = ry < 0 ? 0 : (ry > srcH - 1 ? srcH - 1 : ry);
    MInt32 r1 = r0 + 1 > srcH - 1 ? srcH - 1 : r0 + 1;
    const MUInt8* a = src + (ptrdiff_t)r0 * srcStep;
    const MUInt8* b = src + (ptrdiff_t)r1 * srcStep;
    MUInt8* out = dst + (ptrdiff_t)y * dstStep;
    for (MInt32 x = x0; x < x1; ++x) {
      MInt32 sx = step * x + (step >> 1) - 512;
      MInt32 rx = ox + (sx >> 10), fx = sx & 1023;
      MInt32 c0 = rx < 0 ? 0 : (rx > srcW - 1 ? srcW - 1 : rx);
      MInt32 c1 = c0 + 1 > srcW - 1 ? srcW - 1 : c0 + 1;
      MInt32 a0 = fx * (a[c1] - a[c0]) + a[c0] * 1024;
      MInt32 a1 = fx * (b[c1] - b[c0]) + b[c0] * 1024;
      out[x] = (MUInt8)((fy * (a1 - a0) + a0 * 1024) >> 20);
    }
  }
  // Pixels that could not be sampled repeat the nearest written pixel.
  if (x0 >= x1 || y0 >= y1) {
    for (MInt32 y = 0; y < dstH; ++y) memset(dst + (ptrdiff_t)y * dstStep, 0, (size_t)dstW);
    return;
  }
  for (MInt32 y = y0; y < y1; ++y) {
    MUInt8* out = dst + (ptrdiff_t)y * dstStep;
    memset(out, out[x0], (size_t)x0);
    memset(out + x1, out[x1 - 1], (size_t)(dstW - x1));
  }
  for (MInt32 y = 0; y < y0; ++y)
    memcpy(dst + (ptrdiff_t)y * dstStep, dst + (ptrdiff_t)y0 * dstStep, (size_t)dstW);
  for (MInt32 y = y1; y < dstH; ++y)
    memcpy(dst + (ptrdiff_t)y * dstStep, dst + (ptrdiff_t)(y1 - 1) * dstStep, (size_t)dstW);
}

}  // extern "C++"
