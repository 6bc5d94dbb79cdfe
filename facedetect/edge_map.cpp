// The offered Haar edge map (see fd_edge_map.h): box sums read from a
// 32-bit integral image, line responses in two samplings, the 8-bit map and
// its integral.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "facedetect/fd_edge_map.h"
#include "facedetect/fd_integral.h"

namespace {

bool Usable(const ovImage* im, MInt32 depth) {
  return im && im->imageData && im->nChannels == 1 && im->depth == depth && im->width > 0 && im->height > 0 &&
         im->widthStep >= im->width * (depth == OV_DEPTH_8U ? 1 : 4);
}

// Sum of the source pixels in rows [r0, r1) and columns [c0, c1): the four
// corners of the integral, with its 32-bit wrap-around.
struct Integral {
  const ovImage* im;
  MUInt32 At(MInt32 y, MInt32 x) const {
    MUInt32 v;
    std::memcpy(&v, im->imageData + (ptrdiff_t)y * im->widthStep + 4 * (ptrdiff_t)x, 4);
    return v;
  }
  MInt32 Box(MInt32 r0, MInt32 r1, MInt32 c0, MInt32 c1) const {
    return (MInt32)(At(r1, c1) - At(r0, c1) - At(r1, c0) + At(r0, c0));
  }
};

MUInt8 Level(int64_t v) { return v < 0 ? 0 : (MUInt8)std::min<int64_t>(v >> 4, 255); }

}  // namespace

MInt32 fpov_GetHaarEdgeSumMap(FDEdgeMapRecord* record, MInt32 mode) {
  if (!record || !Usable(record->pSource, OV_DEPTH_32S)) return 2;
  ovImage* map = mode >= 2 ? record->pMapColumns : record->pMapRows;
  ovImage* sum = mode >= 2 ? record->pSumColumns : record->pSumRows;
  if (!Usable(map, OV_DEPTH_8U) || !Usable(sum, OV_DEPTH_32S)) return 2;
  if (sum->width < map->width + 1 || sum->height < map->height + 1) return 2;
  const Integral I = {record->pSource};
  const MInt32 W = record->pSource->width - 1, H = record->pSource->height - 1;
  if (W < 1 || H < 1) return 2;
  // The output grid must fit the map.
  MInt32 rows = 0, cols = 0;
  if (mode < 2) {
    while (H - 4 - 3 * rows > 3) ++rows;
    cols = W > 5 ? ((W - 6) >> 1) + 1 : 0;
  } else {
    while (2 * rows + 2 <= H) ++rows;  // rows 1 .. rows - 1 have their four rows inside
    while (3 + 3 * cols + 3 <= W) ++cols;
  }
  if (rows > map->height || cols > map->width) return 2;
  for (MInt32 y = 0; y < map->height; ++y) std::memset(map->imageData + (ptrdiff_t)y * map->widthStep, 0, map->width);
  for (MInt32 k = mode < 2 ? 0 : 1; k < rows; ++k) {
    MUInt8* out = map->imageData + (ptrdiff_t)k * map->widthStep;
    for (MInt32 c = 0; c < cols; ++c) {
      int64_t v;
      if (mode < 2) {
        const MInt32 x = 4 + 2 * c;
        v = (int64_t)I.Box(3 * k, 3 * k + 6, x - 4, x) - 3 * (int64_t)I.Box(3 * k + 2, 3 * k + 4, x - 4, x);
      } else {
        const MInt32 x = 3 + 3 * c;
        v = (int64_t)I.Box(2 * k - 2, 2 * k + 2, x - 3, x + 3) - 3 * (int64_t)I.Box(2 * k - 2, 2 * k + 2, x - 1, x + 1);
      }
      out[c] = Level(v);
    }
  }
  return fpov_ovIntegral(map, sum, nullptr) == 0 ? 0 : 2;
}
