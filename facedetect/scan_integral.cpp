// 16-bit integral kernels: the scan's kernel with 64-bit squared-sum
// columns and the offered family that sums full or halved pixels.  All of
// them produce S = integral mod 65536 and Q = integral of squares mod 2^32;
// they differ in the pixel summed and in where the squared sums accumulate.
#include <string.h>

#include "facedetect/fd_integral.h"

namespace {

enum class SqAccum { kColumn64, kRowAbove };

inline MUInt32 ld32(const MUInt8* p) {
  MUInt32 v;
  memcpy(&v, p, 4);
  return v;
}
inline void st32(MUInt8* p, MUInt32 v) { memcpy(p, &v, 4); }
inline MUInt64 ld64(const MUInt8* p) {
  MUInt64 v;
  memcpy(&v, p, 8);
  return v;
}
inline void st64(MUInt8* p, MUInt64 v) { memcpy(p, &v, 8); }

// One generic body.  Shift is the pixel preparation (0 full, 1 halved);
// Accum tells whether the squared sums accumulate in a 64-bit column buffer
// behind Q (and need its room) or from Q's row above.
template <int Shift, SqAccum Accum>
MInt32 integral16(const MUInt8* src, MInt32 srcStep, MUInt16* sum, MInt32 sumStep,
                  MUInt32 sumBytes, MUInt32* sq, MInt32 sqStep, MUInt32 sqBytes, int64_t width,
                  int64_t height) {
  if (!src || !sum || width < 1 || height < 1 || srcStep < width) return 2;
  if ((int64_t)sumStep < 2 * (width + 1) || (sumStep & 1)) return 2;
  if ((int64_t)sumBytes < (height + 3) * (int64_t)sumStep) return 2;
  if (sq) {
    if ((int64_t)sqStep < 4 * (width + 1) || (sqStep & 3)) return 2;
    int64_t rowsNeeded = Accum == SqAccum::kColumn64 ? height + 3 : height + 1;
    if ((int64_t)sqBytes < rowsNeeded * (int64_t)sqStep) return 2;
  }
  const int64_t w = width, h = height;
  MUInt8* s8 = (MUInt8*)sum;
  MUInt8* colSum = s8 + (h + 1) * sumStep;  // w 32-bit exact column sums
  MUInt8* q8 = (MUInt8*)sq;
  MUInt8* colSq = sq ? q8 + (h + 1) * sqStep : nullptr;  // w 64-bit column sums
  memset(s8, 0, (size_t)(w + 1) * 2);
  memset(colSum, 0, (size_t)w * 4);
  if (sq) {
    memset(q8, 0, (size_t)(w + 1) * 4);
    if (Accum == SqAccum::kColumn64) memset(colSq, 0, (size_t)w * 8);
  }
  for (int64_t r = 0; r < h; ++r) {
    const MUInt8* in = src + r * srcStep;
    MUInt16* srow = (MUInt16*)(s8 + (r + 1) * sumStep);
    MUInt32* qrow = sq ? (MUInt32*)(q8 + (r + 1) * sqStep) : nullptr;
    const MUInt32* qabove = sq ? (const MUInt32*)(q8 + r * sqStep) : nullptr;
    srow[0] = 0;
    if (qrow) qrow[0] = 0;
    MUInt32 run = 0;
    MUInt64 runSq = 0;
    for (int64_t c = 0; c < w; ++c) {
      MInt32 p = in[c] >> Shift;
      run += (MUInt32)p;
      MUInt32 acc = ld32(colSum + 4 * c) + run;
      st32(colSum + 4 * c, acc);
      srow[c + 1] = (MUInt16)acc;
      if (qrow) {
        runSq += (MUInt64)(MUInt32)fpov_ov8x32fSqrTab[p];
        if (Accum == SqAccum::kColumn64) {
          MUInt64 a = ld64(colSq + 8 * c) + runSq;
          st64(colSq + 8 * c, a);
          qrow[c + 1] = (MUInt32)a;
        } else {
          qrow[c + 1] = qabove[c + 1] + (MUInt32)runSq;
        }
      }
    }
  }
  return 0;
}

}  // namespace

extern "C++" {

MInt32 iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(const MUInt8* src, MInt32 srcStep,
                                                     MUInt16* sum, MInt32 sumStep,
                                                     MUInt32 sumBytes, MUInt32* sqSum,
                                                     MInt32 sqSumStep, MUInt32 sqSumBytes,
                                                     MUInt32 width, MUInt32 height) {
  return integral16<0, SqAccum::kColumn64>(src, srcStep, sum, sumStep, sumBytes, sqSum, sqSumStep,
                                           sqSumBytes, width, height);
}

MInt32 iovIntegralImage_8u16u_32s_C1R_SPARSE_FT(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                                MInt32 sumStep, MUInt32 sumBytes, MUInt32* sqSum,
                                                MInt32 sqStep, MUInt32 sqBytes, MInt32 width,
                                                MInt32 height) {
  return integral16<0, SqAccum::kRowAbove>(src, srcStep, sum, sumStep, sumBytes, sqSum, sqStep,
                                           sqBytes, width, height);
}

MInt32 iovIntegralImage_8u16u_32s_C1R_FT(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                         MInt32 sumStep, MUInt32 sumBytes, MUInt32* sqSum,
                                         MInt32 sqStep, MUInt32 sqBytes, MInt32 width,
                                         MInt32 height) {
  return integral16<1, SqAccum::kRowAbove>(src, srcStep, sum, sumStep, sumBytes, sqSum, sqStep,
                                           sqBytes, width, height);
}

MInt32 iovIntegralImage_8u16u_32s_C1R_FD(const MUInt8* src, MInt32 srcStep, MUInt16* sum,
                                         MInt32 sumStep, MUInt32 sumBytes, MUInt32* sqSum,
                                         MInt32 sqStep, MUInt32 sqBytes, MInt32 width,
                                         MInt32 height) {
  return integral16<1, SqAccum::kColumn64>(src, srcStep, sum, sumStep, sumBytes, sqSum, sqStep,
                                           sqBytes, width, height);
}

}  // extern "C++"
