// The merge half of the engine: mask shaping and completion, the
// replacement mask, result composition helpers and the detailed candidate
// judgement.  Planes are working size W x H with pitch W; rectangles have
// exclusive right and bottom unless a call says otherwise.
#ifndef KV_ENGINE_MERGE_STEPS_H
#define KV_ENGINE_MERGE_STEPS_H

#include "okelvory_engine.h"

extern "C" {

/* ---- Mask shaping and completion ---------------------------------------- */
/* dst = 255 where src is 255, else 0. */
void OKELVORY_GetOriginalMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H);
/* dst = 255 where src equals value; other pixels of dst unchanged. */
MRESULT OKELVORY_TagOtherDiffExtend(OKELVORY_ENGINE* hEngine, MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H,
                                    MUInt8 value);
/* dst = 255 where src is 255; other pixels of dst unchanged. */
MRESULT OKELVORY_AddMask(MUInt8* dst, const MUInt8* src, MInt32 W, MInt32 H);
/* Clears from D every region (8-connected, non-zero) seeded inside M that
 * meets the non-zero mask in fewer than 11 pixels, counted over its box
 * without the last column and row.  0, 2, or 4 without scratch. */
MRESULT OKELVORY_RemoveDiffmask(OKELVORY_ENGINE* hEngine, MUInt8* D, const MUInt8* mask, MInt32 mLeft, MInt32 mTop,
                                MInt32 mRight, MInt32 mBottom, MInt32 W, MInt32 H);
/* rcMask = inclusive box of the pixels >= 128 inside R; the plane's centre
 * point when there are none.  0, or 2 for a null mask. */
MRESULT OKELVORY_GetRectOfMask(OKELVORY_ENGINE* hEngine, const MUInt8* mask, MInt32 W, MInt32 H, MInt32 rLeft,
                               MInt32 rTop, MInt32 rRight, MInt32 rBottom);
/* Fills F and the concavities of the mask inside R row by row, downward on
 * the mask and upward on its copy T, and merges both; rcMask = the filled
 * span box (inclusive).  0, or 2 for a null plane. */
MRESULT OKELVORY_FillHoleInside(OKELVORY_ENGINE* hEngine, MUInt8* mask, MUInt8* T, MInt32 W, MInt32 H, MInt32 rLeft,
                                MInt32 rTop, MInt32 rRight, MInt32 rBottom, MInt32 fLeft, MInt32 fTop, MInt32 fRight,
                                MInt32 fBottom);
/* Clears the mask beyond R and in the margin-wide band inside R on each side
 * of R that lies more than margin pixels inside the plane.  0, or 2. */
MRESULT OKELVORY_SetOutZero(MHandle hMemMgr, MUInt8* mask, MInt32 W, MInt32 H, MInt32 rLeft, MInt32 rTop,
                            MInt32 rRight, MInt32 rBottom, MInt32 margin);
/* Every region of T seeded inside Rs that the mask does not cover wholly
 * (some pixel not 255) is cleared from the mask.  0, 2, or 4. */
MRESULT OKELVORY_TagOtherDiffClip(OKELVORY_ENGINE* hEngine, const MUInt8* T, MUInt8* mask, MInt32 rsLeft,
                                  MInt32 rsTop, MInt32 rsRight, MInt32 rsBottom, MInt32 W, MInt32 H);
/* 1 when rcMask stays more than 12 pixels inside the window, or within 12
 * pixels of the image's side, on both sides across the face's vertical
 * axis (left and right for codes 1 and 4, top and bottom for 2 and 3); 0
 * for every other code. */
MInt32 OKELVORY_MaskIsSmall(OKELVORY_ENGINE* hEngine, MRECT wn, MRECT f, MInt32 orientation);
/* On the head side of the face inside the window, mask = 255 where A and B
 * are both 255 (codes 1 to 4; other codes change nothing).  0, or 4 for a
 * null plane. */
MRESULT OKELVORY_AddMaskByFaceRect(MUInt8* mask, const MUInt8* A, const MUInt8* B, MInt32 wnLeft, MInt32 wnTop,
                                   MInt32 wnRight, MInt32 wnBottom, MInt32 fLeft, MInt32 fTop, MInt32 fRight,
                                   MInt32 fBottom, MInt32 W, MInt32 H, MInt32 orientation);
/* Copies scale x scale blocks of two 0x801/0x802 images from src to dst
 * under the non-zero pixels of a mw x mh mask (which are cleared).  scale is
 * a positive multiple of 4; blocks are cut at the image's edges.  0, or 2
 * for invalid arguments. */
MRESULT OKELVORY_RecoveryRepalceFaceByMask(const OSVL_OFFSCREEN* src, OSVL_OFFSCREEN* dst, MUInt8* lowMask,
                                           MInt32 mw, MInt32 mh, MInt32 scale);
/* Paints tag 128 + k around every non-zero src pixel of the rectangle (and
 * its 4 neighbours) in dst: 0 becomes the tag, another tag becomes 127.
 * The rectangle keeps one pixel from the plane's left, top and right
 * borders (pitch) and the caller keeps it one row above the last.  0, or 2. */
MRESULT OKELVORY_SetReplaceMask(MUInt8* dst, const MUInt8* src, MInt32 pitch, MInt32 reserved, MInt32 left,
                                MInt32 top, MInt32 right, MInt32 bottom, MInt32 k);

/* ---- Replacement mask ----------------------------------------------------- */
/* pWorkMask = 255 on the working pixels of frame to take for person inside
 * the full-size region rcRegion; rcMask = their widened, 4-aligned box. */
MRESULT OKELVORY_GetMask(OKELVORY_ENGINE* hEngine, const OSVL_OFFSCREEN* pRefImg, const OSVL_OFFSCREEN* pBandImg,
                         MRECT rcRegion, MInt32 person, MInt32 frame);

/* ---- Result composition helpers ------------------------------------------ */
MRESULT OKELVORY_GetMatchTable(MHandle hMemMgr, const OSVL_OFFSCREEN* pRefWork, const OSVL_OFFSCREEN* pCurWork,
                               MUInt8* pTable);
MRESULT OKELVORY_GetHist(MInt32 hist[256], const MUInt8* plane, MInt32 width, MInt32 height, MInt32 pitch);
MRESULT OKELVORY_GetMatchTableY(MUInt8* pTable, const MInt32 histCur[256], const MInt32 histRef[256], MInt32 lTotal,
                                MInt32 lMode);
MRESULT OKELVOR_CropSizeInit(OKELVORY_ENGINE* hEngine);
MRESULT OKELVOR_GetCropSize(OKELVORY_ENGINE* hEngine, MInt32 lFrame, const MRECT* pBlend);
MRESULT OKELVORY_SetZeroByCrop(OKELVORY_ENGINE* hEngine, OSVL_OFFSCREEN* pImg);
MRESULT OKELVORY_LumImageByTable(OSVL_OFFSCREEN* pImg, const MUInt8* pTable);

/* ---- Detailed candidate judgement ---------------------------------------- */
MRESULT OKELVORY_ReplaceInfoByMask(OKELVORY_ENGINE* hEngine, const MUInt8* mask, MInt32 W, MInt32 H, MInt32 rsLeft,
                                   MInt32 rsTop, MInt32 rsRight, MInt32 rsBottom, MInt32 fLeft, MInt32 fTop,
                                   MInt32 fRight, MInt32 fBottom, MInt32 person, MInt32 frame, MInt32* pOk);

}  // extern "C"

#endif
