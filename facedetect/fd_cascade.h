/* Face model cascades: the two in-memory records, their loaders and release
 * functions, the per-scale and per-orientation preparation, the LUT Haar
 * stage sums and runner, and the sparse point-pair evaluation.
 *
 * Terms.  Window: 20 x 20 pixels at scale 1.0.  Orientation o = 1..4 for
 * the evaluators (o0..o3 in the preparation): 1 upright, 4 the half turn,
 * 2 and 3 the two quarter turns; a feature is turned with the window, the
 * image never is.  Scale index 0 is the largest of nScales scales (factor
 * 1.2^(nScales - 1)), index nScales - 1 is 1.0.  Weak classifier: feature
 * value f, a = (invStd f + w0) >> 14, bin = (w1 a + 2^20) >> 21 clamped to
 * 0..47, response LUT[bin] (i16); all in wrapping 32-bit arithmetic.
 *
 * Tables are untrusted: the loaders take the table's byte length and refuse
 * (null) anything whose layout, counts, shapes or points do not hold.  A
 * table needs no alignment; LUTs, pair words and sparse parameters stay in
 * the table (or the mirror's source cascade) and are read bytewise. */
#ifndef KV_FACEDETECT_FD_CASCADE_H
#define KV_FACEDETECT_FD_CASCADE_H

#include "facedetect/fd_integral.h"
#include "facedetect/fd_memory.h"
#include "mtypes.h"

#define OV_LUT_BINS 48
#define OV_FEATURE_KINDS 11
#define OV_ORIENTATIONS 4
#define OV_MAX_SCALES 16
#define OV_WINDOW 20

typedef struct ovWeakParam {
  MInt32 w0; /* LUT cascade: 8192 - the table's w0 */
  MInt32 w1;
} ovWeakParam;

typedef struct ovLUTHidFeature {
  MUInt32 rect[3]; /* packed x | y << 8 | w << 16 | h << 24; C for kind 4 only */
} ovLUTHidFeature;

typedef struct ovLUTHidStage {
  MInt32 nThreshold;
  MInt32 nWeak;
  MInt32 nKind[OV_FEATURE_KINDS];
  ovLUTHidFeature* pFeatures;
  MInt32** ppOffsets[OV_ORIENTATIONS];       /* [o][scale] -> offset words */
  MUInt32** ppShortOffsets[OV_ORIENTATIONS]; /* [o][0] -> packed words, scale 1.0 */
  ovWeakParam* pParams;
  const MUInt8* pLutOwn;    /* kinds 0 and 4: 48 LE i16 per weak */
  const MUInt8* pLutShared; /* other kinds; a mirror's points into its source's */
} ovLUTHidStage;

typedef struct ovLUTHidCascade {
  MInt32 nStages;    /* evaluated stages; never above nMaxStages */
  MInt32 nScales;
  MInt32 nWinWidth;
  MInt32 nWinHeight;
  MInt32* pScaleArea; /* variance-window area per scale */
  ovLUTHidStage* pStages;
  ovMat matSum;   /* 32-bit sum (the padded view of fpov_ovCreatePaddedIntegral) */
  ovMat matSqSum; /* 32-bit or 64-bit squared sums */
  ovMat matSum16;
  MUInt8* pSqSumCorner[4]; /* TL, TR, BL, BR of the variance window */
  MUInt8* pSumCorner[4];
  MUInt8* pSum16Corner[4];
  MInt32 nMaxStages; /* stages loaded */
  MInt32 nScaleSet;  /* scale index of the corners, -1 before any */
  MInt32 nWinSide[OV_MAX_SCALES]; /* Ws per scale index */
  MInt32 nPrepared;  /* 1 once fpov_ovInitialCascade succeeded */
  MInt32 nVarExtent; /* larger of e, g of the variance window set last */
  /* Blocks the loader took, for the release. */
  void* pBlockFeatures;
  void* pBlockParams;
  void* pBlockPacked;
  void* pBlockOffsets;
  MInt64 nTotalWords; /* T: offset words per orientation and scale */
} ovLUTHidCascade;

typedef struct ovLUTHidSparseStage {
  MInt32 nThreshold;
  MInt32 nWeak;
  const MUInt8* pPairs; /* pair words in the table */
  MInt32 nPair[4];      /* weaks with 1, 2, 3, 4 pairs */
  MUInt32* pOffsets[OV_ORIENTATIONS];  /* 2 words per pair: first, second point */
  MUInt32* pOffsetsB[OV_ORIENTATIONS]; /* 16-bit form: 1 word per pair */
  const MUInt8* pParams; /* nWeak x {w0, w1} LE i32, as stored */
  const MUInt8* pLut;    /* nWeak x 48 LE i16 */
} ovLUTHidSparseStage;

typedef struct ovLUTHidSparseCascade {
  MInt32 nStages;
  MInt32 nScales;
  MInt32 nWinWidth;
  MInt32 nWinHeight;
  MInt32* pScaleArea;
  ovLUTHidSparseStage* pStages;
  ovMat matSum;
  ovMat matSqSum; /* 512 entries per row in the scanning path */
  ovMat matSum16; /* 512 entries per row in the scanning path */
  ovImage* pLevel[4];
  ovImage* pLevelB[4];
  MUInt8* pSqSumCorner[4];
  MUInt8* pSumCorner[4];
  MUInt8* pSum16Corner[4];
  MInt32 nMaxStages;
  MInt32 nCornerB;  /* variance-window corner offset b; -1 before any set-up */
  MInt32 nCornerX2; /* x2 and y2 of the variance window */
  MInt32 nCornerY2;
  MInt32 nPrepared; /* 1 after ovInitialSparseCascade_32shift, 2 after the plain set-up */
  void* pBlockOffsets;
  void* pBlockOffsetsB;
  MInt64 nTotalWords; /* S: 2 words per pair over all stages */
} ovLUTHidSparseCascade;

/* A candidate window of the scan: position (y << shift | x) and its inverse
 * standard deviation (0 for a flat window).  The shift is that of the row
 * stride of the scan's sum images (ovScanPosShift): 9 for 512-entry rows. */
typedef struct FDCandidate {
  MInt32 pos;
  MInt32 invStd;
} FDCandidate;

/* Position shift of a scan whose 16-bit sum image has cols entries per row:
 * 9 up to 512 entries, else the smallest power of two that holds the row. */
inline MInt32 ovScanPosShift(MInt32 cols) {
  MInt32 s = 9;
  while (s < 30 && ((MInt32)1 << s) < cols) ++s;
  return s;
}

#ifdef __cplusplus
extern "C++" {
#endif

/* ---- Loading and release -------------------------------------------- */
/* LUT Haar cascade from a table of tableSize bytes for nScales (1..16)
 * scales.  With a source the table is a mirror of the source's table: its
 * header and stage headers must equal the source's, it has no shared LUT
 * block, and the cascade reads the source's (which must outlive it).
 * Null when the table is refused or memory is short; a failure gives back
 * everything the loader took. */
ovLUTHidCascade* fpov_LoadLUTHidCascade(MHandle hMemMgr, const ovLUTHidCascade* source,
                                        const MUInt8* table, MInt32 tableSize, MInt32 nScales);
ovLUTHidSparseCascade* fpov_LoadLUTHidSparseCascade(MHandle hMemMgr,
                                                    const ovLUTHidSparseCascade* source,
                                                    const MUInt8* table, MInt32 tableSize,
                                                    MInt32 nScales);
/* Frees every block of the cascade except those inside the preloaded block
 * [base, base + size), then the record; nulls *pp.  Null-safe. */
void fpov_ReleaseLUTHidCascade(ovLUTHidCascade** pp, MHandle hMemMgr, MInt32 preloadSize,
                               const void* preloadBase);
void fpov_ReleaseLUTHidSparseCascade(ovLUTHidSparseCascade** pp, MHandle hMemMgr,
                                     MInt32 preloadSize, const void* preloadBase);

/* ---- Preparation ------------------------------------------------------ */
/* Offset words of every weak for every orientation and scale, against the
 * 32-bit sum image sum32 (its width is the row stride in entries; pass the
 * padded view), and the packed words at scale 1.0.  Copies the three matrix
 * headers.  Returns 0, or 2 when an image is unusable or a prepared read
 * would leave the window by more than the padding's one entry. */
MInt32 fpov_ovInitialCascade(ovLUTHidCascade* c, const ovImage* sum32, const ovImage* sqSum,
                             const ovImage* sum16);
/* Point offsets (32shift form) of a sparse cascade into the four level
 * images, which must be equal in geometry, at least 20 x 20, and lie one
 * after the other in one block.  Returns 0 or 2. */
MInt32 ovInitialSparseCascade_32shift(ovLUTHidSparseCascade* c, const ovImage* sum32,
                                      const ovImage* sqSum, const ovImage* sum16,
                                      ovImage* const levels[4]);

/* ---- LUT Haar evaluation ---------------------------------------------- */
/* Stage sums of orientation 1..4 at one scale; base is the window's top-left
 * entry in the 32-bit sum image, offsets the stage's ppOffsets[o - 1][k]. */
MInt32 ovComputeStageSum(const ovLUTHidStage* stage, const MInt32* offsets, MInt32 invStd,
                         const MInt32* base);
MInt32 ovComputeStageSum2(const ovLUTHidStage* stage, const MInt32* offsets, MInt32 invStd,
                          const MInt32* base);
MInt32 ovComputeStageSum3(const ovLUTHidStage* stage, const MInt32* offsets, MInt32 invStd,
                          const MInt32* base);
MInt32 ovComputeStageSum4(const ovLUTHidStage* stage, const MInt32* offsets, MInt32 invStd,
                          const MInt32* base);
/* Dispatch by orientation (1..4); 0 for another orientation. */
MInt32 ovComputeStageSumO(const ovLUTHidStage* stage, MInt32 orientation, const MInt32* offsets,
                          MInt32 invStd, const MInt32* base);

/* Short form on a 16-bit integral whose rows are 256 (_8) or 512 (_9)
 * entries apart, with the stage's packed words (ppShortOffsets[o - 1][0]). */
MInt32 ovComputeShortStageSum_8(const ovLUTHidStage* stage, const MUInt32* packed, MInt32 invStd,
                                const MUInt16* base16);
MInt32 ovComputeShortStageSum2_8(const ovLUTHidStage* stage, const MUInt32* packed,
                                 MInt32 invStd, const MUInt16* base16);
MInt32 ovComputeShortStageSum3_8(const ovLUTHidStage* stage, const MUInt32* packed,
                                 MInt32 invStd, const MUInt16* base16);
MInt32 ovComputeShortStageSum4_8(const ovLUTHidStage* stage, const MUInt32* packed,
                                 MInt32 invStd, const MUInt16* base16);
MInt32 ovComputeShortStageSum_9(const ovLUTHidStage* stage, const MUInt32* packed, MInt32 invStd,
                                const MUInt16* base16);
MInt32 ovComputeShortStageSum2_9(const ovLUTHidStage* stage, const MUInt32* packed,
                                 MInt32 invStd, const MUInt16* base16);
MInt32 ovComputeShortStageSum3_9(const ovLUTHidStage* stage, const MUInt32* packed,
                                 MInt32 invStd, const MUInt16* base16);
MInt32 ovComputeShortStageSum4_9(const ovLUTHidStage* stage, const MUInt32* packed,
                                 MInt32 invStd, const MUInt16* base16);
/* 16-bit runners from startStage with the candidate's inverse deviation
 * (pos = y 256 + x or y 512 + x in matSum16, whose row step must match).
 * The packed words are for scale 1.0: scaleIndex must be 0 or nScales - 1.
 * *pConf = conf / nStages is written also after a rejection; startStage at
 * or beyond nStages gives 1 with conf 0; a window outside gives 0, conf 0. */
MInt32 runClassifier_8(const ovLUTHidCascade* c, const FDCandidate* cand, MInt32 scaleIndex,
                       MInt32 orientation, MInt32* pConf, MInt32 startStage);
MInt32 runClassifier_9(const ovLUTHidCascade* c, const FDCandidate* cand, MInt32 scaleIndex,
                       MInt32 orientation, MInt32* pConf, MInt32 startStage);
/* Inverse deviations 2^28 / sqrt(324 Q - S^2) over the corners set by
 * ovSetImagesForHaarClassifierCascade(c, 1.0); squared sums at
 * cols x (pos >> 8) + (pos & 255) (FT) or at pos (FD).  var <= 0 gives 0. */
void ComputeInvVar_FT(const ovLUTHidCascade* c, FDCandidate* list, MInt32 count);
void ComputeInvVar_FD(const ovLUTHidCascade* c, FDCandidate* list, MInt32 count);

/* Integer square roots: fpov_ovSqrt32 keeps about eight significant bits
 * (exact below 256; -1 for negative x); fpov_ovSqrt64 is exact. */
MInt32 fpov_ovSqrt32(MInt32 x);
MUInt32 fpov_ovSqrt64(MUInt32 low, MUInt32 high);
extern const MInt32 ovSquareRootTable[292];

/* Corner pointers of the variance window at this scale; scaleIndex must be
 * the index whose factor scale is (the runner checks the window against
 * it).  Nothing for scale <= 0 or an unprepared cascade. */
void ovSetImagesForHaarClassifierCascade(ovLUTHidCascade* c, double scale);
/* 1 pass, 0 flat window (*pConf = 0) or first-stage rejection, -i rejection
 * at stage i.  The window (x, y) .. (x + Ws, y + Ws) must lie inside the
 * integral (padded view: x + Ws <= cols - 3, y + Ws <= rows - 1); a window
 * outside, a bad orientation or scale index gives 0 with *pConf = 0. */
MInt32 ovRunLUTHaarClassifierCascade(const ovLUTHidCascade* c, MInt32 x, MInt32 y,
                                     MInt32 orientation, MInt32 scaleIndex, MInt32* pConf);

/* ---- Sparse evaluation ------------------------------------------------ */
void ovSetImagesForSparseClassifierCascade(ovLUTHidSparseCascade* c, double scale);
/* Inverse deviations 2^28 / sqrt(A sq - sum^2) of count candidates; a
 * variance <= 0, or a window outside the images, gives 0. */
void fpov_ComputeSparseInvVar_32shift(const ovLUTHidSparseCascade* c, MInt32 scaleIndex,
                                      FDCandidate* list, MInt32 count);
/* Stage sum of one sparse stage, orientation set o (0..3), base g in level
 * image 0 (32shift offsets). */
MInt32 fpov_ComputeSparseStageSum_32shift(const ovLUTHidSparseStage* stage, MInt32 o,
                                          MInt32 invStd, const MUInt8* g);
/* The base of a candidate's window in level image 0 (32shift positions),
 * or null when the window does not lie inside the level image. */
const MUInt8* fdSparseWindowBase(const ovLUTHidSparseCascade* c, const FDCandidate* cand);
/* 1 when stages startStage .. nStages - 1 pass, else -(rejecting stage);
 * *confidence = sum of (margin >> 10) / stages run (0 when none ran).  A
 * window outside the level images or a bad orientation gives 0, conf 0. */
MInt32 runSparseClassifier_32shift(const ovLUTHidSparseCascade* c, const FDCandidate* cand,
                                   MInt32 orientation, MInt32* confidence, MInt32 startStage);

/* Plain path (offered): 16-bit-form offsets into levels (pOffsets) and
 * levelsB (pOffsetsB); every offset must fit 16 bits.  Returns 0 or 2. */
MInt32 fpov_InitialSparseCascade(ovLUTHidSparseCascade* c, const ovImage* sum,
                                 const ovImage* sqSum, const ovImage* sum16,
                                 ovImage* const levels[4], ovImage* const levelsB[4]);
MInt32 fpov_ComputeSparseStageSum(const ovLUTHidSparseStage* stage, const MUInt32* offsets,
                                  MInt32 invStd, const MUInt8* base);
/* Candidates at (y << 8) | x: 16-bit sums of 256-entry rows, squared sums
 * at x + cols y. */
void fpov_ComputeSparseInvVar(const ovLUTHidSparseCascade* c, MInt32 scaleIndex, FDCandidate* list,
                              MInt32 count);
/* As the scanning runner on (y << 8) | x positions; conf divided by nStages. */
MInt32 fpov_runSparseClassifier(const ovLUTHidSparseCascade* c, const FDCandidate* cand,
                                MInt32 orientation, MInt32* confidence, MInt32 startStage);
/* One window at (x, y): deviation from the plain sums, all stages on pLevelB. */
MInt32 fpov_ovRunLUTSparseClassifierCascade(const ovLUTHidSparseCascade* c, MInt32 x, MInt32 y,
                                            MInt32 orientation, MInt32* conf);
MInt32 fpov_ovRunLUTSparseClassifierCascade_32shift(const ovLUTHidSparseCascade* c, MInt32 x,
                                                    MInt32 y, MInt32 orientation, MInt32* conf);

/* Weak-classifier bin of one weak (the shared rule of both cascades). */
inline MInt32 ovWeakBin(MInt32 invStd, MInt32 value, MInt32 w0, MInt32 w1) {
  MInt32 a = (MInt32)((MUInt32)invStd * (MUInt32)value + (MUInt32)w0) >> 14;
  MInt32 bin = (MInt32)((MUInt32)w1 * (MUInt32)a + 0x100000u) >> 21;
  return bin < 0 ? 0 : (bin > OV_LUT_BINS - 1 ? OV_LUT_BINS - 1 : bin);
}
/* Little-endian table words at any alignment (the supported targets are
 * little-endian; a big-endian build fails here). */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "face model tables are read as little-endian words"
#endif
inline MInt32 ovReadI16(const MUInt8* p) {
  MInt16 v;
  __builtin_memcpy(&v, p, 2);
  return v;
}
inline MInt32 ovReadI32(const MUInt8* p) {
  MInt32 v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

#ifdef __cplusplus
}
#endif

#endif
