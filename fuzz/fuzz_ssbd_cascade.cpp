// Smile and blink cascade tables from arbitrary bytes: the loader must
// refuse a table it cannot trust or build a cascade whose runners, bound to
// the integral tables of a mouth crop, read only inside those tables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ossbd_cascade.h"
#include "ossbd_containers.h"
#include "ossbd_integral.h"

using namespace ossbd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // The tables are read in place as 32-bit words: give them an aligned copy.
  std::vector<uint32_t> table((size + 3) / 4 + 1, 0);
  std::memcpy(table.data(), data, size);
  ovHidScaledHaarCascade* c =
      OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(table.data(), static_cast<MUInt32>(size), 5, nullptr);
  if (!c) return 0;
  static uint8_t crop[48 * 38];
  for (size_t i = 0; i < sizeof crop; ++i) crop[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
  ovImage* sum = OSSBD_qovCreateImage(64, 41, OSSBD_DEPTH_16S, 1, nullptr);
  ovImage* sq = OSSBD_qovCreateImage(49, 39, OSSBD_DEPTH_32S, 1, nullptr);
  if (sum && sq) {
    OSSBD_IntegralImage_8u16u_32s_C1R(crop, 48, reinterpret_cast<MUInt16*>(sum->imageData), sum->widthStep,
                                      reinterpret_cast<MUInt32*>(sq->imageData), sq->widthStep, 48, 38);
    c->sum16 = *sum;
    c->sqsum = *sq;
    OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(c);
    OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(c);
    for (int y = -1; y <= 38 - c->nWindowHeight + 1; y += 2)
      for (int x = -1; x <= 48 - c->nWindowWidth + 1; x += 2) {
        MInt64 conf = 0;
        MUInt32 inv = 0;
        OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(c, x, y, &conf, 0, &inv);
        OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(c, x, y, &conf, 2, &inv);
        OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(c, x, y, &conf, 2, inv);
      }
  }
  OSSBD_qovReleaseImage(&sum, nullptr);
  OSSBD_qovReleaseImage(&sq, nullptr);
  void* p = c;
  OSSBD_qovFree(&p, nullptr);
  return 0;
}
