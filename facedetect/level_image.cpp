// Box-mean level images from the scan's 16-bit integral: level k holds, at
// each pixel, the truncated mean of the 2^k x 2^k block whose top-left it
// is.  The block difference is formed in 32 bits from 16-bit corners; the
// wrap of the entries only moves it by multiples of 65536, so the low byte
// of (difference >> 2k) is exact for blocks up to 16 x 16.
#include <string.h>

#include "facedetect/fd_integral.h"

extern "C++" {

MInt32 fpov_ComputeimgpyramidbasedonIntegral(ovImage* pDst, const ovImage* pSum16, MInt32 width,
                                             MInt32 height, MInt32 k, MInt32 x0, MInt32 y0) {
  if (!pDst || !pSum16 || !pDst->imageData || !pSum16->imageData) return 2;
  if (k < 0 || k > 4 || width < 1 || height < 1 || x0 < 0 || y0 < 0) return 2;
  const MInt32 n = 1 << k;
  if (n > height) return 0;
  if ((int64_t)pSum16->widthStep < 2 * ((int64_t)width + 1) || pSum16->height < height + 1)
    return 2;
  if ((int64_t)x0 + width > pDst->widthStep || (int64_t)y0 + height > pDst->height) return 2;
  const MInt32 rows = height - n + 1;
  const MInt32 cols = width >= n ? width - n + 1 : 0;
  const MInt32 step16 = pSum16->widthStep / 2;
  const MUInt16* I = (const MUInt16*)pSum16->imageData;
  for (MInt32 y = 0; y < rows; ++y) {
    MUInt8* out = pDst->imageData + (ptrdiff_t)(y0 + y) * pDst->widthStep + x0;
    const MUInt16* top = I + (ptrdiff_t)y * step16;
    const MUInt16* bot = I + (ptrdiff_t)(y + n) * step16;
    for (MInt32 x = 0; x < cols; ++x) {
      MInt32 d = (MInt32)bot[x + n] + (MInt32)top[x] - (MInt32)top[x + n] - (MInt32)bot[x];
      out[x] = (MUInt8)(d >> (2 * k));
    }
    memset(out + cols, 0, (size_t)(width - cols));
  }
  return 0;
}

}  // extern "C++"
