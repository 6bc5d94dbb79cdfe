// Per-window sparse stage sums with the bin rule in vector lanes: the
// choice of kernel (see sparse_window.h).  The scalar reference is
// fpov_ComputeSparseStageSum_32shift (sparse_cascade.cpp); the vector
// kernels live beside this file, one file per architecture
// (sparse_window_x86.cpp: AVX2).
#include "facedetect/sparse_window.h"

#include "facedetect/sparse_pair.h"

extern "C++" {

FDSparseWindowKernel fdSparseWindowKernel() {
#if defined(KV_SIMD_X86)
  if (kvSimdLevel() >= KV_SIMD_AVX2) return fdSparseWindowSum_avx2;
#endif
  return fpov_ComputeSparseStageSum_32shift;
}

FDSparsePairKernel fdSparsePairKernel() {
#if defined(KV_SIMD_X86)
  if (kvSimdLevel() >= KV_SIMD_AVX2) return fdSparseStageSumPair_avx2;
#endif
  return fdSparseStageSumPair;
}

}  // extern "C++"
