// Rotating grey crop (orientation codes 5 to 12, multiples of 30 degrees)
// of the smile and blink library.
//
// The mapping: destination column i of row j samples the Q15 picture
// position X = startX + j sinStep + i cosStep, Y = startY + j cosStep -
// i sinStep.  Steps come from the float cosine and sine of the code times
// the scale size / width (float products, truncated), the start point from
// the Q15 integer cosine and sine.  Positions are summed in 64 bits; steps
// and start points are handed back to the caller as 32-bit values, so a
// call whose values do not fit is refused.  A sample is inside when its
// four neighbours lie in the picture; the rest of the crop is 255.  One-byte
// luma runs each row's inside run through the row kernel
// (ssbd_turn_rows.h).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ossbd_crop.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"
#include "smileblink/ssbd_pixel_readers.h"
#include "smileblink/ssbd_turn_rows.h"

namespace ossbd {

namespace {

struct Rotation {
  MInt32 cosQ15, sinQ15;
  MUInt32 cosBits, sinBits;  // IEEE single-precision patterns
};

// Codes 5 to 12: 30, 60, 120, 150, 210, 240, 300, 330 degrees.
const Rotation kRotations[8] = {
    {28378, 16384, 0x3F5DB3D7u, 0x3F000000u},   {16384, 28378, 0x3EFFFFFFu, 0x3F5DB3D8u},
    {-16383, 28378, 0xBF000001u, 0x3F5DB3D7u},  {-28377, 16384, 0xBF5DB3D7u, 0x3F000001u},
    {-28377, -16383, 0xBF5DB3D7u, 0xBEFFFFFFu}, {-16383, -28377, 0xBEFFFFFDu, 0xBF5DB3D8u},
    {16384, -28377, 0x3EFFFFFDu, 0xBF5DB3D8u},  {28378, -16383, 0x3F5DB3D6u, 0xBF000003u}};

inline float FromBits(MUInt32 bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

inline bool FitsI32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// (i32)(scale x c x 32768), the products in float; false when out of range.
bool FloatStep(float scale, float c, MInt32* out) {
  float t = scale * c;
  t = t * 32768.0f;
  if (!(t > -2147483648.0f && t < 2147483648.0f)) return false;
  *out = static_cast<MInt32>(t);
  return true;
}

struct Mapping {
  int64_t startX, startY, cosStep, sinStep;
  int64_t X(MInt32 i, MInt32 j) const { return startX + j * sinStep + i * cosStep; }
  int64_t Y(MInt32 i, MInt32 j) const { return startY + j * cosStep - i * sinStep; }
};

inline bool Inside(int64_t X, int64_t Y, MInt32 wp, MInt32 hp) {
  return X >= 0 && Y >= 0 && (X >> 15) < wp - 1 && (Y >> 15) < hp - 1;
}

// Bilinear value in Q15 with the four neighbours' weights truncated.
template <class Fmt>
int Sample(const MUInt8* base, ptrdiff_t pitch, int64_t X, int64_t Y) {
  const int64_t ix = X >> 15, iy = Y >> 15;  // X, Y >= 0 here
  const int64_t fx = X & 0x7FFF, fy = Y & 0x7FFF;
  const int64_t gx = 32768 - fx, gy = 32768 - fy;
  const MUInt8* r0 = base + iy * pitch;
  const MUInt8* r1 = r0 + pitch;
  const MInt32 c0 = static_cast<MInt32>(ix), c1 = c0 + 1;
  const int64_t v = ((gx * gy) >> 15) * Fmt::L(r0, c0) + ((gx * fy) >> 15) * Fmt::L(r1, c0) +
                    ((fx * fy) >> 15) * Fmt::L(r1, c1) + ((fx * gy) >> 15) * Fmt::L(r0, c1) + 16384;
  return static_cast<int>(v >> 15);
}

// One-byte luma through the row kernel: a row's inside run, or (mirrored)
// pieces of it written back to front.  Inside positions are below
// (w - 1) x 2^15 and (h - 1) x 2^15, so 32 bits hold them for sides up to
// 2^16.
void FillRows(ovImage* dst, const OSVL_OFFSCREEN* src, const Mapping& m, const MInt32* first,
              const MInt32* last, bool mirror) {
  const TurnRow row = ssbdTurnRowKernel();
  const MInt32 dX = static_cast<MInt32>(m.cosStep), dY = static_cast<MInt32>(-m.sinStep);
  const ptrdiff_t pitch = src->pitch[0];
  for (MInt32 j = 0; j < dst->height; ++j) {
    if (first[j] < 0) continue;
    MUInt8* out = dst->imageData + static_cast<ptrdiff_t>(j) * dst->widthStep;
    const MInt32 n = last[j] - first[j] + 1;
    if (!mirror) {
      row(src->plane[0], pitch, static_cast<MInt32>(m.X(first[j], j)),
          static_cast<MInt32>(m.Y(first[j], j)), dX, dY, n, out + first[j]);
      continue;
    }
    MUInt8 piece[64];
    for (MInt32 i = 0; i < n; i += 64) {
      const MInt32 c = n - i < 64 ? n - i : 64;
      row(src->plane[0], pitch, static_cast<MInt32>(m.X(first[j] + i, j)),
          static_cast<MInt32>(m.Y(first[j] + i, j)), dX, dY, c, piece);
      for (MInt32 k = 0; k < c; ++k) out[last[j] - i - k] = piece[k];
    }
  }
}

template <class Fmt>
bool Fill(ovImage* dst, const OSVL_OFFSCREEN* src, const Mapping& m, const MInt32* first,
          const MInt32* last, bool mirror) {
  if (src->pitch[0] < Fmt::RowBytes(src->width)) return false;
  if constexpr (Fmt::kPairs) {
    if (src->width <= 65536 && src->height <= 65536) {
      FillRows(dst, src, m, first, last, mirror);
      return true;
    }
  }
  for (MInt32 j = 0; j < dst->height; ++j) {
    if (first[j] < 0) continue;
    MUInt8* out = dst->imageData + static_cast<ptrdiff_t>(j) * dst->widthStep;
    for (MInt32 i = first[j]; i <= last[j]; ++i) {
      const MInt32 col = mirror ? first[j] + last[j] - i : i;
      out[col] = static_cast<MUInt8>(Sample<Fmt>(src->plane[0], src->pitch[0], m.X(i, j), m.Y(i, j)));
    }
  }
  return true;
}

// Checks the first plane of a supported format; -1 unsupported, 0 bad, 1 ok.
int CheckSource(const OSVL_OFFSCREEN* src) {
  int64_t rowBytes;
  switch (src->format) {
    case 0x201:
    case 0x204: rowBytes = static_cast<int64_t>(src->width) * 3; break;
    case 0x501: rowBytes = static_cast<int64_t>(src->width) * 2; break;
    case 0x601:
    case 0x603:
    case 0x605:
    case 0x701:
    case 0x801:
    case 0x802:
    case 0x803: rowBytes = src->width; break;
    default: return -1;
  }
  return src->plane[0] && src->pitch[0] >= rowBytes ? 1 : 0;
}

}  // namespace

MRESULT OSSBD_ovCvtClr_rotate_resize_crop(MHandle hMemMgr, ovImage* dst, MInt32 x0, MInt32 y0,
                                          MInt32 size, MInt32 h, const OSVL_OFFSCREEN* src,
                                          MInt32 mirror, MInt32 code, MInt32 cx, MInt32 cy,
                                          MInt32* cosStep, MInt32* sinStep, MInt32* startX,
                                          MInt32* startY) {
  (void)h;  // one scale serves both axes
  if (code < 5 || code > 12) return 2;
  if (!dst || !dst->imageData || dst->width < 1 || dst->height < 1 || dst->widthStep < dst->width ||
      !src || src->width < 1 || src->height < 1 || !cosStep || !sinStep || !startX || !startY)
    return 2;
  if (CheckSource(src) == 0) return 2;
  const Rotation& rot = kRotations[code - 5];
  const MInt32 dw = dst->width, dh = dst->height;
  const float scale = static_cast<float>(static_cast<double>(size) / dw);
  MInt32 cs, sn;
  if (!FloatStep(scale, FromBits(rot.cosBits), &cs) || !FloatStep(scale, FromBits(rot.sinBits), &sn))
    return 2;
  Mapping m;
  m.cosStep = cs;
  m.sinStep = sn;
  m.startX = (static_cast<int64_t>(x0) - cx) * rot.cosQ15 + (static_cast<int64_t>(y0) - cy) * rot.sinQ15 +
             static_cast<int64_t>(cx) * 32768;
  m.startY = (static_cast<int64_t>(cx) - x0) * rot.sinQ15 + (static_cast<int64_t>(y0) - cy) * rot.cosQ15 +
             static_cast<int64_t>(cy) * 32768;
  if (!FitsI32(m.startX) || !FitsI32(m.startY)) return 2;

  MUInt32 bytes;
  if (!kv_mul_u32(dh, sizeof(MInt32), &bytes)) return 2;
  MInt32* first = static_cast<MInt32*>(MMemAlloc(hMemMgr, bytes));
  if (!first) return 4;
  MInt32* last = static_cast<MInt32*>(MMemAlloc(hMemMgr, bytes));
  if (!last) {
    MMemFree(hMemMgr, first);
    return 4;
  }
  for (MInt32 j = 0; j < dh; ++j) {
    first[j] = last[j] = -1;
    for (MInt32 i = 0; i < dw; ++i) {
      if (!Inside(m.X(i, j), m.Y(i, j), src->width, src->height)) continue;
      if (first[j] < 0) first[j] = i;
      last[j] = i;
    }
  }
  for (MInt32 j = 0; j < dh; ++j)
    MMemSet(dst->imageData + static_cast<ptrdiff_t>(j) * dst->widthStep, 255, static_cast<MUInt32>(dw));

  MRESULT res = 0;
  const bool mir = mirror != 0;
  switch (src->format) {
    case 0x201: Fill<px::Rgb24Q15<true>>(dst, src, m, first, last, mir); break;
    case 0x204: Fill<px::Rgb24Q15<false>>(dst, src, m, first, last, mir); break;
    case 0x501: Fill<px::Byte<2, 0>>(dst, src, m, first, last, mir); break;
    case 0x601:
    case 0x603:
    case 0x605:
    case 0x701:
    case 0x801:
    case 0x802:
    case 0x803: Fill<px::Byte<1, 0>>(dst, src, m, first, last, mir); break;
    default: res = 3; break;
  }
  MMemFree(hMemMgr, first);
  MMemFree(hMemMgr, last);
  *cosStep = cs;
  *sinStep = sn;
  *startX = static_cast<MInt32>(m.startX);
  *startY = static_cast<MInt32>(m.startY);
  return res;
}

}  // namespace ossbd
