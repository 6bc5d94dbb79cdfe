/* Internal to the platform imaging layer: planes seen as channels, and the
 * one resampling and colour-conversion core behind decoding, encoding and
 * CPostProcess.
 *
 * Terms.  A channel is one component (Y, U, V or R, G, B) stored as
 * samples of `step` bytes apart, rows `pitch` bytes apart.  Each sample
 * covers fx = fxNum/fxDen picture pixels across and fy down (1 for full
 * resolution, 2 for halved chroma, a JPEG component's max/own sampling
 * factor).  A channel without samples (p null) reads as the constant 128:
 * the chroma of a grey picture.  A picture is three channels in one colour
 * space plus its pixel size. */
#ifndef KV_PLATFORM_PIXEL_PLANES_H
#define KV_PLATFORM_PIXEL_PLANES_H

#include "mtypes.h"
#include "merror.h"
#include "osvl_offscreen.h"
#include "platform/mbitmap.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace kv_px {

enum Space { kSpaceYuv = 0, kSpaceRgb = 1 };

struct Channel {
  MUInt8* p;
  MInt32 pitch;
  MInt32 step;
  MInt32 w;  // samples a row
  MInt32 h;  // rows
  MInt32 fxNum, fxDen, fyNum, fyDen;
};

struct Picture {
  Space space;
  MInt32 w, h;
  Channel c[3];
};

/* Heap block from the platform allocator, given back on scope exit. */
class Block {
 public:
  Block() : p_(nullptr) {}
  ~Block() { reset(); }
  MUInt8* alloc(MUInt32 n) {
    reset();
    p_ = static_cast<MUInt8*>(MMemAlloc(nullptr, n));
    return p_;
  }
  void reset() {
    if (p_) MMemFree(nullptr, p_);
    p_ = nullptr;
  }
  MUInt8* get() const { return p_; }
  MUInt8* release() {
    MUInt8* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  Block(const Block&);
  Block& operator=(const Block&);
  MUInt8* p_;
};

Channel MakeChannel(MUInt8* p, MInt32 pitch, MInt32 step, MInt32 w, MInt32 h, MInt32 fx, MInt32 fy);

/* True when the format word is one of the bitmap layouts. */
bool IsBitmapFormat(MUInt32 format);
/* Same layout (the two labels of the V-first 4:2:0 layout are one). */
bool SameLayout(MUInt32 a, MUInt32 b);

/* Checks b (size within the caps, planes present, pitches wide enough, the
 * V-first pairs adjacent) and describes it.  A 5-6-5 bitmap is unpacked into
 * `scratch` (reading) or refused (3) here: callers pack it themselves.
 * 0, 2, 3 or 4. */
MRESULT DescribeBitmap(const MBITMAP* b, Picture* out, Block* scratch);
/* The same for a descriptor (formats listed in postprocess.h). */
MRESULT DescribeOffscreen(const OSVL_OFFSCREEN* img, Picture* out);

/* Resamples and converts src into bitmap dst (any bitmap layout, checked
 * here).  A conversion between colour spaces (or into 5-6-5) of a source of
 * 4 megapixels or more runs in bands of rows on threads of their own; bands
 * > 0 asks for that many (at most 4) whatever the size, the same bytes.
 * 0, 2, 3 or 4. */
MRESULT ConvertInto(const Picture& src, const MBITMAP* dst, MInt32 bands = 0);

/* Plane sizes of a bitmap layout: pitches and bytes of the one block that
 * MdBitmapAlloc makes; false for an unknown format or a size beyond the
 * caps. */
bool BitmapBlockLayout(MUInt32 format, MInt32 w, MInt32 h, MInt32 pitch[3], MUInt32 offset[3],
                       MUInt32* total);

/* Full-range BT.601 in Q16, as JPEG uses it. */
inline MUInt8 Clamp255(MInt32 v) { return (MUInt8)(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline void YuvToRgb(MInt32 y, MInt32 u, MInt32 v, MUInt8* r, MUInt8* g, MUInt8* b) {
  const MInt32 du = u - 128, dv = v - 128;
  // A bias of 2^24 keeps every shifted value non-negative: the shift then
  // floors, and adding half first rounds.
  const MInt32 kBias = 1 << 24;
  *r = Clamp255(y + ((91881 * dv + 32768 + kBias) >> 16) - 256);
  *g = Clamp255(y + ((-22554 * du - 46802 * dv + 32768 + kBias) >> 16) - 256);
  *b = Clamp255(y + ((116130 * du + 32768 + kBias) >> 16) - 256);
}
inline void RgbToYuv(MInt32 r, MInt32 g, MInt32 b, MInt32* y, MInt32* u, MInt32* v) {
  *y = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
  *u = (-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32767) >> 16;
  *v = (32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32767) >> 16;
}

}  // namespace kv_px

#endif
