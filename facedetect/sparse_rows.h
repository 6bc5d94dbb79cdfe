/* Sparse stage sums of sixteen windows of one row at once.
 *
 * A row block is the sixteen windows whose origins are g + d l (l = 0..15,
 * lane step d = 1, 2 or 3) in level image 0: every point of a weak is then
 * one load of 16 d bytes for the whole block.  Lane l of a block gives
 * exactly fpov_ComputeSparseStageSum_32shift(stage, o, invStd[l], g + d l).
 * The caller guarantees that columns x0 .. x0 + 16 d + 18 of the rows the
 * block reads lie inside the level images (x0 the column of g: lane 15's
 * window and d - 1 columns more, which the strided loads touch).
 * Kernels: the scalar reference (_c), SSE2 and AVX2 on x86-64, NEON on ARM;
 * fdSparseRowKernel() picks the best the CPU runs (platform/simd_cpu.h).
 *
 * Offered for dense scans of neighbouring windows.  The engine's quick
 * passes ask too few neighbours per block to gain from it (the face mask
 * cuts the candidate rows into short runs and the gap rule skips every
 * other window); they run one or two windows at a time (sparse_window.h,
 * sparse_pair.h). */
#ifndef KV_FACEDETECT_SPARSE_ROWS_H
#define KV_FACEDETECT_SPARSE_ROWS_H

#include "facedetect/fd_cascade.h"
#include "platform/simd_cpu.h"

#define FD_ROW_LANES 16

extern "C++" {

typedef void (*FDSparseRowKernel)(const ovLUTHidSparseStage* stage, MInt32 o,
                                  const MInt32* invStd, const MUInt8* g, MInt32 d,
                                  MInt32* sums);

void fdSparseRow16_c(const ovLUTHidSparseStage* stage, MInt32 o, const MInt32* invStd,
                     const MUInt8* g, MInt32 d, MInt32* sums);
#if defined(KV_SIMD_X86)
void fdSparseRow16_sse2(const ovLUTHidSparseStage* stage, MInt32 o, const MInt32* invStd,
                        const MUInt8* g, MInt32 d, MInt32* sums);
void fdSparseRow16_avx2(const ovLUTHidSparseStage* stage, MInt32 o, const MInt32* invStd,
                        const MUInt8* g, MInt32 d, MInt32* sums);
#endif
#if defined(KV_SIMD_NEON)
void fdSparseRow16_neon(const ovLUTHidSparseStage* stage, MInt32 o, const MInt32* invStd,
                        const MUInt8* g, MInt32 d, MInt32* sums);
#endif
/* The kernel for kvSimdLevel() (asked on every call: cheap). */
FDSparseRowKernel fdSparseRowKernel();

}  // extern "C++"

#endif
