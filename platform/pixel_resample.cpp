// The resampling and colour-conversion core.
//
// Each axis of a channel maps target samples onto source samples through
// the picture geometry: target sample t covers target pixels
// [t*ft, (t+1)*ft), which scale by S/T onto source pixels, which divide by
// fs into source samples.  In source-sample units sample t spans
// [t*num/den, (t+1)*num/den) with num = ftNum*S*fsDen, den = ftDen*T*fsNum.
//  - num == den: sample t is source sample t, copied exactly.
//  - num < 2*den: bilinear between the two samples around the centre
//    (t + 1/2)*num/den - 1/2, weights in 1/256.
//  - otherwise: area average over the span, weights in 1/256 summing to 256.
// Samples beyond the source edge read the edge sample.  Vertical taps sum
// into 16 bits (at most 255 x 256), horizontal taps into 32; the result adds
// half and shifts by 16.
#include <pthread.h>

#include "platform/pixel_planes.h"
#include "platform/safe_size.h"

namespace kv_px {
namespace {

struct Axis {
  MInt32* start;   // first source sample of each target sample
  MInt32* count;   // number of taps
  MUInt16* weight; // kMaxTaps per target sample
  MInt32 n;
  bool identity;
};

const MInt32 kMaxTaps = 64;

// Source samples per target sample, as num/den, for one axis.
void AxisRatio(MInt64 ftNum, MInt64 ftDen, MInt64 tFull, MInt64 fsNum, MInt64 fsDen, MInt64 sFull,
               MInt64* num, MInt64* den) {
  *num = ftNum * sFull * fsDen;
  *den = ftDen * tFull * fsNum;
}

// Fills one axis; memory from `block`.  Returns false when out of memory.
bool BuildAxis(MInt32 tn, MInt32 sn, MInt64 num, MInt64 den, Block* block, Axis* a) {
  a->n = tn;
  a->identity = (num == den) && tn <= sn;
  if (a->identity) {
    a->start = a->count = nullptr;
    a->weight = nullptr;
    return true;
  }
  // Area average over more than kMaxTaps samples would need more taps:
  // such a ratio (over 64:1) is coarsened to a kMaxTaps-sample span.
  MUInt32 bytes;
  if (!kv_mul_u32(tn, 8 + 2 * kMaxTaps, &bytes)) return false;
  MUInt8* m = block->alloc(bytes);
  if (!m) return false;
  a->start = reinterpret_cast<MInt32*>(m);
  a->count = a->start + tn;
  a->weight = reinterpret_cast<MUInt16*>(a->count + tn);
  const MInt64 last = sn - 1;
  for (MInt32 t = 0; t < tn; ++t) {
    MUInt16* w = a->weight + (size_t)t * kMaxTaps;
    if (num < 2 * den) {
      // Centre in 1/256 of a source sample.
      MInt64 c = ((2 * (MInt64)t + 1) * num * 256) / (2 * den) - 128;
      if (c < 0) c = 0;
      MInt64 i0 = c >> 8;
      MInt32 frac = (MInt32)(c & 255);
      if (i0 >= last) {
        i0 = last;
        frac = 0;
      }
      a->start[t] = (MInt32)i0;
      if (frac == 0) {
        a->count[t] = 1;
        w[0] = 256;
      } else {
        a->count[t] = 2;
        w[0] = (MUInt16)(256 - frac);
        w[1] = (MUInt16)frac;
      }
      continue;
    }
    MInt64 s8 = ((MInt64)t * num * 256) / den;
    MInt64 e8 = (((MInt64)t + 1) * num * 256) / den;
    if (e8 - s8 > (MInt64)kMaxTaps * 256) {
      const MInt64 mid = (s8 + e8) / 2;
      s8 = mid - (MInt64)kMaxTaps * 128;
      e8 = mid + (MInt64)kMaxTaps * 128 - 256;  // stays within kMaxTaps samples
    }
    const MInt64 first = s8 >> 8;
    const MInt64 end = (e8 + 255) >> 8;
    const MInt64 total = e8 - s8;
    MInt32 k = 0, sum = 0, big = 0;
    for (MInt64 i = first; i < end && k < kMaxTaps; ++i, ++k) {
      const MInt64 lo = i * 256 > s8 ? i * 256 : s8;
      const MInt64 hi = (i + 1) * 256 < e8 ? (i + 1) * 256 : e8;
      const MInt32 wt = (MInt32)(((hi - lo) * 256) / total);
      w[k] = (MUInt16)wt;
      sum += wt;
      if (wt > w[big]) big = k;
    }
    w[big] = (MUInt16)(w[big] + (256 - sum));
    a->count[t] = k;
    // Taps past the edge read the edge: shift the span back inside.
    MInt64 st = first;
    if (st + k - 1 > last) st = last - (k - 1);
    if (st < 0) st = 0;
    a->start[t] = (MInt32)st;
    if (st + k - 1 > last) a->count[t] = (MInt32)(last - st + 1);
  }
  return true;
}

// Produces rows of one target channel from one source channel.
class Resampler {
 public:
  // Target channel: tw x th samples, each ftx x fty pixels (num/den) of a
  // tW x tH picture; the source is a channel of an sW x sH picture.
  MRESULT Init(const Channel& s, MInt32 sW, MInt32 sH, MInt32 tw, MInt32 th, MInt32 ftxNum,
               MInt32 ftxDen, MInt32 ftyNum, MInt32 ftyDen, MInt32 tW, MInt32 tH) {
    s_ = s;
    MInt64 num, den;
    AxisRatio(ftxNum, ftxDen, tW, s.fxNum, s.fxDen, sW, &num, &den);
    if (!BuildAxis(tw, s.w, num, den, &xblock_, &x_)) return MERR_NO_MEMORY;
    AxisRatio(ftyNum, ftyDen, tH, s.fyNum, s.fyDen, sH, &num, &den);
    if (!BuildAxis(th, s.h, num, den, &yblock_, &y_)) return MERR_NO_MEMORY;
    MUInt32 bytes;
    if (!kv_mul_u32(s.w > 0 ? s.w : 1, 2, &bytes)) return MERR_INVALID_PARAM;
    if (!x_.identity || !y_.identity) {
      if (!rowblock_.alloc(bytes)) return MERR_NO_MEMORY;
    }
    return MOK;
  }

  // Target row ty into out, samples `step` bytes apart.
  void Row(MInt32 ty, MUInt8* out, MInt32 step) const {
    const MInt32 tw = x_.n;
    if (!s_.p) {
      for (MInt32 x = 0; x < tw; ++x) out[(size_t)x * step] = 128;
      return;
    }
    if (x_.identity && y_.identity) {
      const MUInt8* src = s_.p + (size_t)ty * s_.pitch;
      if (s_.step == 1 && step == 1) {
        MMemCpy(out, src, (MUInt32)tw);
      } else {
        for (MInt32 x = 0; x < tw; ++x) out[(size_t)x * step] = src[(size_t)x * s_.step];
      }
      return;
    }
    // Vertical pass into 16-bit sums over every source sample of the row.
    MUInt16* acc = reinterpret_cast<MUInt16*>(rowblock_.get());
    const MInt32 sw = s_.w;
    if (y_.identity) {
      const MUInt8* src = s_.p + (size_t)ty * s_.pitch;
      for (MInt32 x = 0; x < sw; ++x) acc[x] = (MUInt16)(src[(size_t)x * s_.step] * 256);
    } else {
      const MInt32 y0 = y_.start[ty], n = y_.count[ty];
      const MUInt16* wy = y_.weight + (size_t)ty * kMaxTaps;
      for (MInt32 x = 0; x < sw; ++x) acc[x] = 0;
      for (MInt32 k = 0; k < n; ++k) {
        const MUInt8* src = s_.p + (size_t)(y0 + k) * s_.pitch;
        const MUInt32 wk = wy[k];
        if (s_.step == 1) {
          for (MInt32 x = 0; x < sw; ++x) acc[x] = (MUInt16)(acc[x] + src[x] * wk);
        } else {
          for (MInt32 x = 0; x < sw; ++x) acc[x] = (MUInt16)(acc[x] + src[(size_t)x * s_.step] * wk);
        }
      }
    }
    if (x_.identity) {
      for (MInt32 x = 0; x < tw; ++x) out[(size_t)x * step] = (MUInt8)((acc[x] + 128) >> 8);
      return;
    }
    for (MInt32 x = 0; x < tw; ++x) {
      const MInt32 x0 = x_.start[x], n = x_.count[x];
      const MUInt16* wx = x_.weight + (size_t)x * kMaxTaps;
      MUInt32 sum = 0;
      for (MInt32 k = 0; k < n; ++k) sum += (MUInt32)acc[x0 + k] * wx[k];
      out[(size_t)x * step] = (MUInt8)((sum + 32768) >> 16);
    }
  }

 private:
  Channel s_;
  Axis x_, y_;
  Block xblock_, yblock_, rowblock_;
};

// Target layouts that are written channel by channel or pixel by pixel.
enum TargetKind { kTargetYuv420, kTargetRgba, kTargetRgb565 };

struct Target {
  TargetKind kind;
  MInt32 w, h;
  Channel c[3];  // YUV: Y, U, V channels; RGBA: R, G, B bytes
  MUInt8* p;     // RGBA / 565: first plane
  MInt32 pitch;
};

MRESULT DescribeTarget(const MBITMAP* b, Target* t) {
  Picture pic;
  if (b && b->dwPixelArrayFormat == MPAF_RGB565) {
    KV_CHECK(b->lWidth > 0 && b->lHeight > 0 && b->lWidth <= MBITMAP_MAX_SIDE &&
                 b->lHeight <= MBITMAP_MAX_SIDE && (MInt64)b->lWidth * b->lHeight <= MBITMAP_MAX_PIXELS,
             MERR_INVALID_PARAM);
    KV_CHECK(b->pPlane[0] && b->lPitch[0] >= 2 * b->lWidth, MERR_INVALID_PARAM);
    t->kind = kTargetRgb565;
    t->w = b->lWidth;
    t->h = b->lHeight;
    t->p = b->pPlane[0];
    t->pitch = b->lPitch[0];
    return MOK;
  }
  MRESULT r = DescribeBitmap(b, &pic, nullptr);
  if (r != MOK) return r;
  t->w = pic.w;
  t->h = pic.h;
  for (int i = 0; i < 3; ++i) t->c[i] = pic.c[i];
  t->p = b->pPlane[0];
  t->pitch = b->lPitch[0];
  t->kind = pic.space == kSpaceRgb ? kTargetRgba : kTargetYuv420;
  return MOK;
}

// Target rows [y0, y1) of the pixel-by-pixel road, with resamplers and
// row buffers of its own.
struct RowBand {
  const Picture* src = nullptr;
  const Target* t = nullptr;
  MInt32 y0 = 0, y1 = 0;
  Resampler rs[3];
  Block rows;
  pthread_t thread{};
  bool started = false;

  MRESULT Init() {
    for (int i = 0; i < 3; ++i) {
      MRESULT r = rs[i].Init(src->c[i], src->w, src->h, t->w, t->h, 1, 1, 1, 1, t->w, t->h);
      if (r != MOK) return r;
    }
    MUInt32 bytes;
    KV_CHECK(kv_mul_u32(t->w, 12, &bytes), MERR_INVALID_PARAM);
    KV_CHECK(rows.alloc(bytes), MERR_NO_MEMORY);
    return MOK;
  }

  static void* Run(void* p) {
    static_cast<RowBand*>(p)->Rows();
    return nullptr;
  }

  void Rows() {
    const MInt32 w = t->w;
    MUInt8* buf = rows.get();
    MUInt8* in[3] = {buf, buf + w, buf + 2 * (size_t)w};
    MInt32* uacc = reinterpret_cast<MInt32*>(buf + 4 * (size_t)w);  // 2 x w/2 sums
    MInt32* vacc = uacc + (w / 2 > 0 ? w / 2 : 1);
    for (MInt32 y = y0; y < y1; ++y) {
      for (int i = 0; i < 3; ++i) rs[i].Row(y, in[i], 1);
      if (t->kind == kTargetYuv420) {
        // Source is RGB here.
        MUInt8* yrow = t->c[0].p + (size_t)y * t->c[0].pitch;
        const bool chromaRow = t->c[1].p && t->c[2].p && (y / 2) < t->c[1].h;
        if ((y & 1) == 0 && chromaRow) {
          for (MInt32 k = 0; k < w / 2; ++k) uacc[k] = vacc[k] = 0;
        }
        for (MInt32 x = 0; x < w; ++x) {
          MInt32 Y, U, V;
          RgbToYuv(in[0][x], in[1][x], in[2][x], &Y, &U, &V);
          yrow[x] = Clamp255(Y);
          if (chromaRow && x / 2 < t->c[1].w) {
            uacc[x / 2] += U;
            vacc[x / 2] += V;
          }
        }
        if ((y & 1) == 1 && chromaRow) {
          const Channel& cu = t->c[1];
          const Channel& cv = t->c[2];
          MUInt8* ur = cu.p + (size_t)(y / 2) * cu.pitch;
          MUInt8* vr = cv.p + (size_t)(y / 2) * cv.pitch;
          for (MInt32 k = 0; k < cu.w; ++k) {
            ur[(size_t)k * cu.step] = Clamp255((uacc[k] + 2) >> 2);
            vr[(size_t)k * cv.step] = Clamp255((vacc[k] + 2) >> 2);
          }
        }
        continue;
      }
      MUInt8* out = t->p + (size_t)y * t->pitch;
      for (MInt32 x = 0; x < w; ++x) {
        MUInt8 R, G, B;
        if (src->space == kSpaceYuv) {
          YuvToRgb(in[0][x], in[1][x], in[2][x], &R, &G, &B);
        } else {
          R = in[0][x];
          G = in[1][x];
          B = in[2][x];
        }
        if (t->kind == kTargetRgba) {
          out[4 * x] = R;
          out[4 * x + 1] = G;
          out[4 * x + 2] = B;
          out[4 * x + 3] = 255;
        } else {
          const MUInt32 v = ((MUInt32)((R * 31 + 127) / 255) << 11) | ((MUInt32)((G * 63 + 127) / 255) << 5) |
                            (MUInt32)((B * 31 + 127) / 255);
          out[2 * x] = (MUInt8)(v & 0xFF);
          out[2 * x + 1] = (MUInt8)(v >> 8);
        }
      }
    }
  }
};

// Bands of the pixel-by-pixel road: one for most pictures, kMaxBands when
// the source has kBandSourcePixels or more (a frame of megapixels into a
// screen picture) and every band gets rows.
const MInt32 kMaxBands = 4;
const MInt64 kBandSourcePixels = (MInt64)1 << 22;

MInt32 BandCount(const Picture& src, const Target& t) {
  if ((MInt64)src.w * src.h < kBandSourcePixels || t.h < 8 * kMaxBands) return 1;
  return kMaxBands;
}

}  // namespace

MRESULT ConvertInto(const Picture& src, const MBITMAP* dst, MInt32 bands) {
  Target t;
  MRESULT r = DescribeTarget(dst, &t);
  if (r != MOK) return r;
  const Space tspace = t.kind == kTargetYuv420 ? kSpaceYuv : kSpaceRgb;

  // Same colour space into channel planes: each channel by itself, so a
  // channel of the same geometry is copied exactly.
  if (tspace == src.space && t.kind != kTargetRgb565) {
    for (int i = 0; i < 3; ++i) {
      Resampler rs;
      const Channel& tc = t.c[i];
      if (!tc.p) continue;  // a chroma grid without samples
      r = rs.Init(src.c[i], src.w, src.h, tc.w, tc.h, tc.fxNum, tc.fxDen, tc.fyNum, tc.fyDen, t.w, t.h);
      if (r != MOK) return r;
      for (MInt32 y = 0; y < tc.h; ++y) rs.Row(y, tc.p + (size_t)y * tc.pitch, tc.step);
    }
    if (t.kind == kTargetRgba) {
      for (MInt32 y = 0; y < t.h; ++y) {
        MUInt8* row = t.p + (size_t)y * t.pitch;
        for (MInt32 x = 0; x < t.w; ++x) row[4 * x + 3] = 255;
      }
    }
    return MOK;
  }

  // Otherwise pixel by pixel: the three source channels at full target
  // resolution, converted, then packed (chroma of a YUV target averages the
  // 2 x 2 pixels it covers).  A big picture is done in bands of rows, each
  // on a thread of its own; every band is set up before any row is written.
  if (bands < 1 || bands > kMaxBands) bands = BandCount(src, t);
  RowBand band[kMaxBands];
  for (MInt32 k = 0; k < bands; ++k) {
    // Band starts are even: a YUV target's chroma row sums two rows.
    band[k].y0 = k == 0 ? 0 : (MInt32)(((MInt64)t.h * k / bands) & ~1);
    band[k].y1 = k == bands - 1 ? t.h : (MInt32)(((MInt64)t.h * (k + 1) / bands) & ~1);
    band[k].src = &src;
    band[k].t = &t;
    r = band[k].Init();
    if (r != MOK) return r;
  }
  for (MInt32 k = 1; k < bands; ++k)
    band[k].started = pthread_create(&band[k].thread, nullptr, RowBand::Run, &band[k]) == 0;
  band[0].Rows();
  for (MInt32 k = 1; k < bands; ++k) {
    if (band[k].started)
      pthread_join(band[k].thread, nullptr);
    else
      band[k].Rows();  // its thread could not start
  }
  return MOK;
}

}  // namespace kv_px
