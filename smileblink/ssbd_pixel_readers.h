// Luma readers of the pixel formats that the smile and blink crops accept:
// one small struct per layout, so that each crop loop is instantiated per
// format with no per-pixel branch on it.  Internal to smileblink/.
#ifndef KV_SMILEBLINK_SSBD_PIXEL_READERS_H
#define KV_SMILEBLINK_SSBD_PIXEL_READERS_H

#include <stddef.h>
#include <stdint.h>

#include "mtypes.h"

namespace ossbd {
namespace px {

// Luma in byte Off of Bpp-byte pixels.
template <int Bpp, int Off>
struct Byte {
  static constexpr bool kRgb = false;
  // One byte per pixel: a pixel and its right neighbour are adjacent bytes.
  static constexpr bool kPairs = Bpp == 1 && Off == 0;
  static int L(const MUInt8* row, MInt32 c) { return row[static_cast<size_t>(c) * Bpp + Off]; }
  static int64_t RowBytes(MInt32 width) { return static_cast<int64_t>(width) * Bpp; }
};

// Luma in groups of eight bytes, each followed by eight chroma bytes.
struct Grouped8 {
  static constexpr bool kRgb = false;
  static constexpr bool kPairs = false;
  static int L(const MUInt8* row, MInt32 c) { return row[static_cast<size_t>(c >> 3) * 16 + (c & 7)]; }
  static int64_t RowBytes(MInt32 width) {
    return static_cast<int64_t>((width - 1) >> 3) * 16 + ((width - 1) & 7) + 1;
  }
};

// 16-bit 5-6-5 words, little-endian; kRedLow: red in bits 0-4.  Channels
// expanded to 8 bits by masking, luma (306 R + 601 G + 117 B) >> 10.
template <bool kRedLow>
struct Rgb565 {
  static constexpr bool kRgb = true;
  static void Rgb(const MUInt8* row, MInt32 c, int* r, int* g, int* b) {
    const unsigned v = row[2 * static_cast<size_t>(c)] | static_cast<unsigned>(row[2 * static_cast<size_t>(c) + 1]) << 8;
    const int lo = static_cast<int>((v << 3) & 0xF8), hi = static_cast<int>((v >> 8) & 0xF8);
    *r = kRedLow ? lo : hi;
    *g = static_cast<int>((v >> 3) & 0xFC);
    *b = kRedLow ? hi : lo;
  }
  static int Luma(int r, int g, int b) { return (306 * r + 601 * g + 117 * b) >> 10; }
  static int64_t RowBytes(MInt32 width) { return static_cast<int64_t>(width) * 2; }
};

// Bpp-byte pixels B, G, R (a fourth byte not read); luma in 16-bit weights.
template <int Bpp>
struct Bgr {
  static constexpr bool kRgb = true;
  static void Rgb(const MUInt8* row, MInt32 c, int* r, int* g, int* b) {
    const MUInt8* p = row + static_cast<size_t>(c) * Bpp;
    *b = p[0];
    *g = p[1];
    *r = p[2];
  }
  static int Luma(int r, int g, int b) { return (13938 * r + 46869 * g + 4730 * b) >> 16; }
  static int64_t RowBytes(MInt32 width) { return static_cast<int64_t>(width) * Bpp; }
};

// 24-bit pixels, converted to luma per pixel with 15-bit weights (the
// rotating crop's rule); kBgr: bytes B, G, R, else R, G, B.
template <bool kBgr>
struct Rgb24Q15 {
  static constexpr bool kRgb = false;
  static constexpr bool kPairs = false;
  static int L(const MUInt8* row, MInt32 c) {
    const MUInt8* p = row + static_cast<size_t>(c) * 3;
    const int r = kBgr ? p[2] : p[0], g = p[1], b = kBgr ? p[0] : p[2];
    return (6969 * r + 23434 * g + 2365 * b) >> 15;
  }
  static int64_t RowBytes(MInt32 width) { return static_cast<int64_t>(width) * 3; }
};

}  // namespace px
}  // namespace ossbd

#endif
