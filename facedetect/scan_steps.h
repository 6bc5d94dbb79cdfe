/* Steps of the face scan built on the records, cascades and sequences:
 * window scan of one pose, hit grouping and association, verification and
 * the final pass, the multi-scale multi-rotation driver.
 *
 * Terms.  Level: the grey working image resampled by the level scale s
 * (level pixels = working pixels / s), q = (int)(s 1024) its Q10 scale.
 * Position: y << shift | x of a window's top-left corner in level pixels,
 * shift = ovScanPosShift(row entries of the sum images), so that every
 * origin of a level up to the working size has its own code.  Working
 * width and height w2, h2.  Rotation r = 1..4, view = pose + 16 r.  All
 * sequences hold FDDetection elements. */
#ifndef KV_FACEDETECT_SCAN_STEPS_H
#define KV_FACEDETECT_SCAN_STEPS_H

#include "facedetect/fd_records.h"
#include "platform/mmem.h"

extern "C++" {

/* ---- Sequence helpers -------------------------------------------------- */
/* Element i of a detection sequence (0 <= i < nTotal). */
inline FDDetection* fdSeqAt(const ovSeq* seq, MInt32 i) {
  return (FDDetection*)fpov_ovGetSeqElem(seq, i, nullptr);
}
/* Copies the elements of seq into a new block of the platform manager
 * (MMemFree it); *n gets the count.  Null with *n = 0 for an empty seq, null
 * with *n = -1 when memory ran out. */
FDDetection* fdSeqToArray(MHandle hMemMgr, const ovSeq* seq, MInt32* n);
/* Pushes an element; 1 pushed, 0 not. */
inline MInt32 fdPush(ovSeq* seq, const FDDetection& d, MHandle hMemMgr) {
  return fpov_ovSeqPush(seq, &d, hMemMgr) ? 1 : 0;
}
/* Zeroed block of n i32 flags (n may be 0); null when memory ran out. */
MInt32* fdFlags(MHandle hMemMgr, MInt32 n);

/* ---- Window scan of one pose ------------------------------------------ */
/* Position shift of the state's scan (from its 16-bit sum image). */
MInt32 fdPosShift(const OFD_ENGINE_STATE* state);
/* One past the last entry of the state's candidate block (the four
 * per-rotation buffers are one block of equal parts). */
FDCandidate* fdCandidateEnd(const OFD_ENGINE_STATE* state);
/* Candidate list of the current level: window origins 0..yMax (outer) and
 * 0..xMax by step (all Q10) whose centre mask cell holds 1; at most
 * capacity entries are written.  invStd of the entries is left for the
 * caller.  Returns the count also in *count. */
MInt32 FDBuildScanCandidateList(OFD_ENGINE_STATE* state, FDCandidate* buffer, MInt32* count,
                                MInt32 yMax, MInt32 step, MInt32 xMax, MInt32 capacity);
/* 1 when the centre (x + 10, y + 10) of the window at pos lies strictly
 * inside an element of seq (x, y, width, height in level pixels). */
MInt32 FDIsInsideFoundFace(const ovSeq* seq, MInt32 pos, MInt32 shift);
/* seq = the valid faces of faceInfo in level pixels (k = (int)(1024 / s)). */
void FDFoundFacesToDetectionSeq(MHandle hMemMgr, const OFD_FACEINFO* faceInfo, ovSeq* seq,
                                const OFD_ENGINE_STATE* state);
/* Pushes the hit of entry (and one neighbour that passes the whole
 * cascade); next is the entry after it in its list or null.  Returns 0 when
 * a push failed, else 1. */
MInt32 FDPushSparseHit(MHandle hMemMgr, const FDCandidate* entry, const FDCandidate* next,
                       const ovLUTHidSparseCascade* cascade, ovSeq* hitSeq, MInt32 score,
                       MInt32 pose, MInt32 rotation, const OFD_ENGINE_STATE* state);
/* Two-pass scan without carry (quick pass of two stages, then the rest on
 * the survivors, which are kept behind the list up to the block's end). */
MInt32 FDScanSparseCascade(MHandle hMemMgr, const OFD_FACEINFO* faceInfo,
                           ovLUTHidSparseCascade* cascade, FDCandidate* buffer, MInt32 rotation,
                           MInt32 count, ovSeq* hitSeq, OFD_ENGINE_STATE* state, MInt32 gap,
                           MInt32 pose);
/* Two-pass scan with carry into the (rotation, pose) slot of the carry area. */
MInt32 FDScanSparseCascadeCarry(MHandle hMemMgr, const OFD_FACEINFO* faceInfo,
                                ovLUTHidSparseCascade* cascade, FDCandidate* buffer,
                                MInt32 rotation, MInt32 count, ovSeq* hitSeq,
                                OFD_ENGINE_STATE* state, MInt32 gap, MInt32 pose);
/* Position of the same window on the next, 1.2 times larger level. */
MInt32 fdCarryPosition(MInt32 pos, MInt32 shift);

/* ---- Grouping and association ----------------------------------------- */
MInt32 FDIsSameFaceSeqEle(const FDDetection* a, const FDDetection* b);
/* Groups one pose's raw hits of the current rotation into groupedSeq;
 * singletons and other rotations' hits stay in rawSeq.  Returns 0, or 4
 * when memory ran out (rawSeq then holds what it held). */
MInt32 FDGroupPoseHitSeq(MHandle hMemMgr, ovSeq* rawSeq, ovSeq* groupedSeq,
                         OFD_ENGINE_STATE* state);
/* Merges groupedSeq into the face result; returns 1 when every face that
 * needed a detection got one and the face result is full, 0 otherwise, 4
 * when the flag array cannot be had (nothing changed then). */
MInt32 FDAssociateFaceSeqToResult(OFD_FACEINFO* faceInfo, OFD_ENGINE_STATE* state,
                                  ovSeq* groupedSeq, ovSeq* leftoverSeq, MHandle hMemMgr,
                                  OFD_FACERES* outRecord, OFD_FNCALLBACK callback,
                                  void* pUserData);
/* Leftover selection: clusters first (overlap factor k), keeps the best of
 * each cluster that is not nested in a larger one, and adds flag-2
 * detections as new faces by the output priority until the face result is
 * full.  finalPass selects the final pass's flag rule.  On return first
 * holds the kept detections and flags (if non-null, room for first's count
 * before the call) their flags after the selection (0 = taken).  Returns the
 * number of faces added, or -1 when memory ran out. */
MInt32 fdSelectLeftovers(MHandle hMemMgr, OFD_FACEINFO* faceInfo, OFD_ENGINE_STATE* state,
                         ovSeq* first, ovSeq* second, MInt32 k, MInt32 finalPass,
                         MInt32* flags);
/* Offered: drops elements whose nHeight is -1 and sets nHeight = nWidth. */
void FDPurifyFaceSeqEle(MHandle hMemMgr, ovSeq* seq, ovSeq* temp);
/* Offered: working-image to level coordinates at the current scale. */
void TransformImageCoordinatestoDetectionCoordinatesFD(MInt32 x, MInt32 y, MInt32 size,
                                                       const OFD_ENGINE_STATE* state,
                                                       MInt32* ox, MInt32* oy, MInt32* osize);
/* Scales the rectangles of the first n entries by (int)(ratio 1024) >> 10. */
void fdScaleRects(MRECT* rects, MInt32 n, float ratio);

/* ---- Verification and final pass -------------------------------------- */
/* Verifies every valid, not yet verified face of the current rotation. */
void FDVerifyFacesByLUTCascade(MHandle hMemMgr, OFD_FACEINFO* faceInfo,
                               OFD_ENGINE_STATE* state);
/* Pairs the newest element of seq with an earlier one (labels in nHeight). */
MInt32 FDGroupSeqElement(MHandle hMemMgr, ovSeq* seq, OFD_ENGINE_STATE* state,
                         FDDetection* hit);
/* Offered: pairing and, on a pair, association of targetSeq. */
MInt32 FDGroupSeqEleandDataAssociation(MHandle hMemMgr, ovSeq* seq, ovSeq* targetSeq,
                                       ovSeq* leftoverSeq, OFD_ENGINE_STATE* state,
                                       OFD_FACEINFO* faceInfo, OFD_FACERES* outRecord,
                                       OFD_FNCALLBACK callback, void* pUserData);
/* Drops faces with valid flag 0 from the first maxFaces entries (the last
 * valid face behind a hole fills it); the count becomes the valid count. */
void fdCompactFaces(OFD_FACEINFO* faceInfo, MInt32 maxFaces);
/* Final pass after the pyramid: rotation decision, association,
 * verification, flagging, compaction and leftover faces.  Returns 0, or 4
 * when memory ran out (the face result is compacted then). */
MInt32 fdFinalPass(MHandle hMemMgr, OFD_FACEINFO* faceInfo, OFD_ENGINE_STATE* state,
                   OFD_FNCALLBACK callback, void* pUserData);

/* ---- Driver ------------------------------------------------------------ */
/* Pyramid start of a working size: level scale and carry checkpoint. */
void fdPyramidStart(MInt32 workWidth, MInt32 workHeight, double* scale, double* checkpoint);
/* Carry checkpoint of the scan from the pyramid start: c / 1.2^3 when the
 * start gave one, else s / 1.2^2 (an odd power of 1.2 either way). */
double fdScanCheckpoint(double scale, double checkpoint);
/* Raises the stop scale from the widest face of the face result. */
void UpdateMaxFaceFactor(const OFD_FACEINFO* faceInfo, OFD_ENGINE_STATE* state);
/* Pads a level of w x h pixels (at the level image's origin) by 6 pixels
 * on every side; the level image must hold (w + 12) x (h + 12). */
void fdPadLevel(ovImage* level, MInt32 w, MInt32 h);
/* The scan of one detection; releases storage before it returns. */
MInt32 fpov_ovHaarDetectObjects(MHandle hMemMgr, OFD_ENGINE* hEngine, ovMemStorage* storage,
                                OFD_FNCALLBACK callback, void* pUserData);

/* ---- Engine ------------------------------------------------------------ */
/* Arena bytes of an engine of working size S (exactly what init carves). */
MUInt32 fdEngineArenaBytes(MInt32 S);
/* Working size of a picture: input ratio and even working width, height. */
void fdWorkingSize(MInt32 width, MInt32 height, MInt32 scale, float* ratio, MInt32* w2,
                   MInt32* h2);

}  // extern "C++"

#endif
