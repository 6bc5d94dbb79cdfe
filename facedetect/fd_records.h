/* Records of the face-detection engine: the internal face result, the
 * detection element of the scan's sequences, the engine state, and the
 * conversion of the face result into the caller's OFD_FACERES.
 *
 * Terms: view code = pose + 16 x rotation pass (pose 0 frontal, 1 yaw60,
 * 2 yawn60, 3 Roll30, 4 Rolln30; rotation 1..4); a group holding a frontal
 * hit carries 16 x rotation - 1.  Face rectangles are inclusive, in
 * working-image pixels (w2 x h2, the grey working copy's size). */
#ifndef KV_FACEDETECT_FD_RECORDS_H
#define KV_FACEDETECT_FD_RECORDS_H

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_memory.h"
#include "facedetect/fd_seq.h"
#include "mtypes.h"
#include "mversion.h"
#include "ofd_engine.h"
#include "osvl_offscreen.h"

/* Internal face result: one block, a seven-word header followed by the
 * arrays in the order valid flags, verified flags, rectangles, view codes,
 * scores, neighbour counts; room for lCapacity faces. */
typedef struct _tag_OFD_FACEINFO {
  MInt32 nFace;
  MRECT* pRect;
  MInt32* pValid;    /* 0 empty or rejected, 1 new or changed, 2 converted */
  MInt32* pVerified; /* 1 once verified */
  MInt32* pView;
  MInt32* pScore;
  MInt32* pNeighbor;
  MInt32 lCapacity;
} OFD_FACEINFO;

/* Element of every detection sequence. */
typedef struct FDDetection {
  MInt32 nScore;
  MInt32 nView;
  MInt32 nX;
  MInt32 nY;
  MInt32 nWidth;
  MInt32 nHeight;
  MInt32 nNeighbors;
} FDDetection;

#define OFD_POSES 5
#define OFD_ROTATIONS 4

/* Engine state made by init; per-call fields are reset by each detection. */
typedef struct _tag_OFD_ENGINE_STATE {
  ovMemManager* pArena;
  OSVL_OFFSCREEN* pInput;
  ovImage* pMask;          /* half working size; 1 where the skin test passed */
  ovImage* pVerifySum;     /* padded 32-bit integral of the verification crop */
  ovImage* pSqSum;         /* 512 x (S + 3), 32-bit */
  ovImage* pSum16;         /* 512 x (S + 3), 16-bit */
  ovImage* pVerifyCrop;    /* 50 x 50, 8-bit */
  MInt32 lScale;
  OFD_FACERES tFaceRes;    /* the engine's own result, arrays for maxFaces + 30 */
  float fCurScale;
  MUInt32 dwInputFormat;
  MInt32 lOrientPriority;
  MInt32 lInputWidth;
  MInt32 lInputHeight;
  MInt32 lRotation;
  MInt32 lMaxFace;
  MInt32 bCallback;
  MInt32 lOutPriority;
  MInt32 lFaceCap;
  FDCandidate* pCandidate[OFD_ROTATIONS]; /* Q x Q entries each, one block */
  MInt32 lSurvivor[OFD_ROTATIONS * OFD_POSES];
  MInt32 lCandidateNum[OFD_ROTATIONS];
  MInt32 lNextLabel;
  ovImage* pGrey;          /* S x S, 8-bit */
  MInt32 lWorkWidth;
  MInt32 lWorkHeight;
  float fInputRatio;
  MInt32 lLevelWidth;
  MInt32 lLevelHeight;
  MInt32 lLevelScaleQ10;
  double dLevelScale;
  double dCarryScale;
  MInt32 lRotationLock;
  ovLUTHidCascade* pLUT[OFD_POSES];
  ovSeq* pRawSeq[OFD_POSES];
  ovSeq* pGroupSeq[OFD_ROTATIONS];
  ovSeq* pLeftoverSeq;
  ovSeq* pFoundSeq;
  ovSeq* pTempSeq;
  ovLUTHidSparseCascade* pSparse[OFD_POSES];
  ovImage* pLevel[4];      /* S x S each, one block: level, means of 2, 4, 8 */
  const MUInt8* pPreloadBase;
  MInt32 lPreloadSize;
  double dStopScale;
  MInt32 lWidestFace;
  MInt32 bCarry;
  ovMemStorage* pStorage;
  MInt32 lMaskCapacity;    /* rows and columns the candidate mask was made with */
  ovImage* pVerifyPlain;   /* 51 x 51, 32-bit: plain sums of the crop (scratch) */
  ovImage* pVerifySq;      /* 51 x 51, 32-bit: squared sums of the crop */
} OFD_ENGINE_STATE;

extern const MVERSION pfovFD_Version;

/* Orientation code of a view code, and whether its rectangle is made square
 * and its score and neighbour count reported. */
MInt32 fdOrientationOfView(MInt32 view, MInt32* makeSquare, MInt32* reportScore);

/* Square of side 2 half + 1 around the rectangle's centre, half =
 * (int)(((right + 1 - left) >> 1) factor + 0.5). */
void ResizeRectangle(MRECT* out, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom,
                     float factor);

/* Converts the face result into out (arrays with room for the face
 * result's count): rectangles clamped to the working image and made square
 * per view, orientation codes, scores; valid flags 1 become 2.  nFace =
 * min(count, face cap).  Returns 0, or 2 for a null argument. */
MInt32 fpov_ovFDExpSmooth(OFD_FACERES* out, OFD_FACEINFO* faceInfo,
                          const OFD_ENGINE_STATE* state);

/* Byte size of a face-result block for capacity faces, and its layout over
 * such a block (all counts and flags zero).  Null for a capacity < 1. */
MUInt32 fdFaceInfoBytes(MInt32 capacity);
OFD_FACEINFO* fdFaceInfoLayout(void* block, MInt32 capacity);

#endif
