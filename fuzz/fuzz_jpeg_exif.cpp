// Untrusted JPEG files: MdBitmapLoad into bitmaps of several layouts and
// sizes, then the EXIF reader and writer over the same bytes.  Every call
// must answer with a result code; a decode reported as done must leave a
// bitmap that converts, and EXIF that was kept must write into a JPEG that
// still parses.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/exif_data.h"
#include "platform/mbitmap.h"
#include "platform/mstream.h"
#include "platform/postprocess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  static const MUInt32 kLayouts[] = {MPAF_YUV420_VU_SP, MPAF_YUV420_P, MPAF_RGBA8888, MPAF_RGB565};
  static const int kSizes[][2] = {{16, 16}, {33, 17}, {1, 1}, {64, 48}};
  // The last byte picks the target, so that the JPEG bytes stay a JPEG.
  const uint8_t pick = size ? data[size - 1] : 0;
  MHandle ctx = createOMCM();
  if (!ctx) return 0;
  HMSTREAM s = MStreamOpenFromMemoryBlock(size ? data : nullptr, (MInt32)size);
  MBITMAP b;
  std::memset(&b, 0, sizeof(b));
  b.dwPixelArrayFormat = kLayouts[pick & 3];
  b.lWidth = kSizes[(pick >> 2) & 3][0];
  b.lHeight = kSizes[(pick >> 2) & 3][1];
  if (s && MdBitmapAlloc(&b) == MOK) {
    if (MdBitmapLoad(ctx, s, MD_BITMAP_TYPE_JPEG, &b) == MOK) {
      MBITMAP rgba;
      std::memset(&rgba, 0, sizeof(rgba));
      rgba.dwPixelArrayFormat = MPAF_RGBA8888;
      rgba.lWidth = 8;
      rgba.lHeight = 8;
      if (MdBitmapAlloc(&rgba) == MOK) {
        CPostProcess pp;
        if (pp.DoPostProcess(&b, &rgba) != MOK) __builtin_trap();
        MBitmapFree(&rgba);
      }
    }
    CExifData exif;
    exif.init(ctx);
    const MUInt32 del[] = {0x013B, 0x8825};
    const MEXIF_FIELDVALUE mod[] = {{0x8827, 800}, {0x0112, 70000}, {0x8830, 2}};
    if (pick & 0x40) exif.SetEditLists(del, 2, mod, 3);
    if (exif.GetExifData(s) == MOK && exif.KeptSize() > 0) {
      HMSTREAM out = MStreamOpenFromMemoryBlock(nullptr, 0);
      if (out && MdBitmapSaveEx(ctx, out, MD_BITMAP_TYPE_JPEG, &b, 50, b.dwPixelArrayFormat) == MOK) {
        const MRESULT r = exif.SetExifData(out, &b);
        if (r == MOK) {
          CExifData again;
          again.init(ctx);
          if (again.GetExifData(out) != MOK) __builtin_trap();
        }
      }
      MStreamClose(out);
    }
    exif.uninit();
  }
  MBitmapFree(&b);
  MStreamClose(s);
  destroyOMCM(ctx);
  return 0;
}
