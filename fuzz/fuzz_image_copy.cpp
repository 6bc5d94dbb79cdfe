// Image-record entries driven by arbitrary format codes, sizes and
// rectangles: creation, the two rectangle copies, crop, clones and
// scale-and-crop must answer with a result code and stay inside the images
// the library made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"

namespace {

// Turns the input into a short series of image calls. Reader draws numbers, formats and rectangles
// from the bytes; the entry point creates two images from a fresh memory manager on a static
// block, then runs four drawn operations on them if both exist. The images are freed before the
// manager that supplied their memory is destroyed.
struct Reader {
  const uint8_t* p;
  size_t n;
  int32_t I32(int32_t lo, int32_t hi) {
    uint32_t v = 0;
    // Takes up to two bytes, high byte first. Bytes 1 and 5 make 261, which in the range -1 to 70
    // gives 261 % 72 - 1 = 44. Once the input is used up, the result is lo.
    for (int i = 0; i < 2 && n; ++i, ++p, --n) v = (v << 8) | *p;
    return lo + (int32_t)(v % (uint32_t)(hi - lo + 1));
  }
  uint32_t Format() {
    static const uint32_t codes[] = {0x301, 0x302, 0x303, 0x304, 0x401, 0x404, 0x501, 0x502, 0x503,
                                     0x504, 0x505, 0x508, 0x601, 0x602, 0x603, 0x604, 0x605, 0x608,
                                     0x701, 0x801, 0x802, 0x803, 0x609, 0x804, 0x000, 0xB03};
    return codes[I32(0, sizeof codes / sizeof codes[0] - 1)];
  }
  MRECT Rect(int w, int h) {
    // Each edge is drawn on its own and may lie 2 outside the image, so empty and inverted
    // rectangles occur too.
    MRECT r;
    r.left = I32(-2, w + 2);
    r.top = I32(-2, h + 2);
    r.right = I32(-2, w + 2);
    r.bottom = I32(-2, h + 2);
    return r;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> block(8u << 20);
  MHandle h = MMemMgrCreate(block.data(), (MUInt32)block.size());
  Reader in{data, size};
  // The second image shares the first one's format unless the draw from 0 to 3 gives 0.
  uint32_t fa = in.Format(), fb = in.I32(0, 3) == 0 ? in.Format() : fa;
  int wa = in.I32(-1, 70), ha = in.I32(-1, 50), wb = in.I32(-1, 70), hb = in.I32(-1, 50);
  OSVL_OFFSCREEN *a = nullptr, *b = nullptr, *c = nullptr;
  OKELVORYCreateImage_OOD(&a, wa, ha, fa, h);
  OKELVORYCreateImage_OOD(&b, wb, hb, fb, h);
  if (a && b) {
    for (int i = 0; i < 4; ++i) {
      MRECT ra = in.Rect(wa, ha), rb = in.Rect(wb, hb);
      switch (in.I32(0, 5)) {
        case 0: OKELVORYCopyImageROI_OOD(a, &ra, b, &rb); break;
        case 1: OKELVORYCopyImageROIOddRect_OOD(a, &ra, b, &rb); break;
        case 2: OKELVORYCloneImageROI_OOD(&c, b, &rb, h); OKELVORYFreeImage_OOD(&c, h); break;
        case 3: OKELVORYCopyImage_OOD(a, b); break;
        case 4: {
          OSVL_OFFSCREEN* d = nullptr;
          int f = in.I32(-1, 10);
          if (OKELVORYCreateImage_OOD(&d, wa, ha, 0x604, h) == MOK) {
            ORW_ScaleCropImage(h, b, d, in.I32(0, 1) ? &rb : nullptr, f, 0);
            MRECT win = in.Rect(wa, ha);
            OKELVORY_ScaleCropImage(h, b, d, &rb, &win, f, 0);
            OKELVORYFreeImage_OOD(&d, h);
          }
          break;
        }
        default: OKELVORYCropImage_OOD(a, &ra); break;
      }
    }
  }
  OKELVORYFreeImage_OOD(&a, h);
  OKELVORYFreeImage_OOD(&b, h);
  MMemMgrDestroy(h);
  return 0;
}
