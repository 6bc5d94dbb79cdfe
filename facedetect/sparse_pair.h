/* Sparse cascade on two windows at once.
 *
 * The engine's quick passes ask one window at a time, and a window's stage
 * sum is one long dependent chain per weak (offset, pixel, two multiplies,
 * response) ending in the stage's data-dependent exit; a single window
 * leaves most of the core idle.  Two windows that share the stage's
 * offsets, parameters and responses give two independent chains and half
 * the table reads per window.  The results are exactly those of two calls
 * of the one-window forms (fpov_ComputeSparseStageSum_32shift,
 * runSparseClassifier_32shift): the same integer arithmetic per window. */
#ifndef KV_FACEDETECT_SPARSE_PAIR_H
#define KV_FACEDETECT_SPARSE_PAIR_H

#include "facedetect/fd_cascade.h"

extern "C++" {

/* Two stage sums, returned by value (in registers on the 64-bit targets:
 * the caller's exit test then waits for no store). */
typedef struct FDPairSums {
  MInt32 first, second;
} FDPairSums;

/* Stage sums of orientation set o (0..3) at bases g[0], g[1] in level
 * image 0 with inverse deviations invStd[0], invStd[1]; both 0 for a bad
 * stage, orientation or base. */
FDPairSums fdSparseStageSumPair(const ovLUTHidSparseStage* stage, MInt32 o,
                                const MInt32 invStd[2], const MUInt8* const g[2]);

/* result[i] and confidence[i] (either may be null) are what
 * runSparseClassifier_32shift(c, cand[i], orientation, &conf, startStage)
 * gives, for i = 0, 1. */
void fdRunSparsePair(const ovLUTHidSparseCascade* c, const FDCandidate* const cand[2],
                     MInt32 orientation, MInt32 startStage, MInt32 result[2],
                     MInt32 confidence[2]);

}  // extern "C++"

#endif
