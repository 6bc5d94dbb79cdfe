/* Sparse stage sum of one window, the bin rule of eight weaks at once.
 *
 * The engine's quick passes ask one window at a time (the face mask cuts
 * the candidate rows into short runs and the gap rule skips windows), so
 * the row kernels of sparse_rows.h do not fit there.  Per weak the scalar
 * form spends most of its work not on the pixel reads but on the bin rule
 * (two multiplies, shifts, the clamp) and the parameter reads; these
 * kernels read the pixels as the scalar form does, one weak after the
 * other, keep the feature values v, and run the bin rule on eight weaks in
 * vector lanes.  Every kernel gives exactly
 * fpov_ComputeSparseStageSum_32shift(stage, o, invStd, g), the reference,
 * and reads no byte the reference does not read. */
#ifndef KV_FACEDETECT_SPARSE_WINDOW_H
#define KV_FACEDETECT_SPARSE_WINDOW_H

#include "facedetect/fd_cascade.h"
#include "facedetect/sparse_pair.h"
#include "platform/simd_cpu.h"

/* Stages of more weaks run on the reference (the kernels keep v on the
 * stack); the shipped stages have at most 135. */
#define FD_WINDOW_MAX_WEAKS 512

extern "C++" {

typedef MInt32 (*FDSparseWindowKernel)(const ovLUTHidSparseStage* stage, MInt32 o,
                                       MInt32 invStd, const MUInt8* g);

/* Two windows sharing the stage's reads (sparse_pair.h): exactly
 * fdSparseStageSumPair, the reference of this form. */
typedef FDPairSums (*FDSparsePairKernel)(const ovLUTHidSparseStage* stage, MInt32 o,
                                         const MInt32 invStd[2], const MUInt8* const g[2]);

#if defined(KV_SIMD_X86)
MInt32 fdSparseWindowSum_avx2(const ovLUTHidSparseStage* stage, MInt32 o, MInt32 invStd,
                              const MUInt8* g);
FDPairSums fdSparseStageSumPair_avx2(const ovLUTHidSparseStage* stage, MInt32 o,
                                     const MInt32 invStd[2], const MUInt8* const g[2]);
#endif
/* The kernels for kvSimdLevel() (asked on every call: cheap): the
 * references where no vector form pays. */
FDSparseWindowKernel fdSparseWindowKernel();
FDSparsePairKernel fdSparsePairKernel();

}  // extern "C++"

#endif
