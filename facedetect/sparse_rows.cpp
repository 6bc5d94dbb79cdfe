// Row blocks of the sparse cascade: the scalar reference of the sixteen-
// window stage sums and the choice of kernel.  The vector kernels live
// beside this file, one file per architecture (sparse_rows_x86.cpp: SSE2
// and AVX2; sparse_rows_neon.cpp).
#include "facedetect/sparse_rows.h"

extern "C++" {

void fdSparseRow16_c(const ovLUTHidSparseStage* st, MInt32 o, const MInt32* invStd,
                     const MUInt8* g, MInt32 d, MInt32* sums) {
  for (int l = 0; l < FD_ROW_LANES; ++l)
    sums[l] = fpov_ComputeSparseStageSum_32shift(st, o, invStd[l], g + (ptrdiff_t)d * l);
}

FDSparseRowKernel fdSparseRowKernel() {
#if defined(KV_SIMD_X86)
  switch (kvSimdLevel()) {
    case KV_SIMD_AVX2: return fdSparseRow16_avx2;
    case KV_SIMD_BASE: return fdSparseRow16_sse2;
    default: return fdSparseRow16_c;
  }
#elif defined(KV_SIMD_NEON)
  return kvSimdLevel() >= KV_SIMD_BASE ? fdSparseRow16_neon : fdSparseRow16_c;
#else
  return fdSparseRow16_c;
#endif
}

}  // extern "C++"
