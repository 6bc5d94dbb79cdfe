// Smile detect calls: mouth crop rectangles, the still-picture road, the
// preview road with its face slots, and the mapping of a group back into
// the picture.
#include <algorithm>
#include <cstdint>

#include "ossd_engine.h"
#include "ossbd_crop.h"
#include "ossbd_grouping.h"
#include "platform/mmem.h"

using namespace ossbd;

namespace {

// Both must match the 48 by 38 images that Build allocates for pCrop and pZoom. The mouth boxes
// below measure 2R by 51R/32, a ratio of about 0.797, close to 38/48, so shrinking a box to the
// crop hardly distorts it.
constexpr MInt32 kCropW = 48, kCropH = 38;

// kAxis and kOblique are 128ths of half the face width and give R, half the long side of the box.
// a and b are 32nds of R and place the box around the face centre, a on the far side and b on the
// near side. They add up to 51 in each row, the same 51 that gives the short side, so change them
// together.
struct Geometry {
  MInt32 kAxis, kOblique, a, b;
};
constexpr Geometry kGeometry[3] = {{117, 110, 38, 13}, {148, 140, 38, 13}, {148, 140, 37, 14}};

// The crop of one try: the rectangle and, for the oblique codes, the
// sampling steps that map crop points back.
struct Crop {
  // The MRECT fields are reused here: right and bottom hold width and height, while the face
  // rectangles and the reported rectangles hold edges there.
  MRECT rc = {0, 0, 0, 0};  // x, y, w, h
  // Fixed point with 15 fractional bits. They stay zero for codes 1 to 4, where MapGroup does not
  // read them.
  MInt32 cosStep = 0, sinStep = 0, startX = 0, startY = 0;
  bool mirror = false;
};

// Without a callback the work never stops early. Only a return of exactly 1 stops it; other values
// let it go on.
bool Stop(OSSBD_FNCALLBACK cb, void* user) { return cb && cb(0, user) == 1; }

MInt32 Smallest(MInt32 a, MInt32 b, MInt32 c, MInt32 d, MInt32 e) {
  return std::min(std::min(std::min(a, b), std::min(c, d)), e);
}

// Cuts the crop of a face; *judged false when the face cannot be judged in
// this try (empty rectangle, or a format the rotating crop does not read).
MRESULT MakeCrop(OSSD_ENGINE* e, const OSVL_OFFSCREEN* img, const MRECT& f, MInt32 code, MInt32 geometry,
                 bool mirror, Crop* crop, bool* judged) {
  *judged = false;
  crop->mirror = mirror;
  const MInt32 W = img->width, H = img->height;
  // One crop image serves every face and try, so its size is set again before each cut.
  e->pCrop->width = kCropW;
  e->pCrop->height = kCropH;
  if (code <= 4) {
    OSSD_GetMouthRect(f.left, f.top, f.right, f.bottom, &crop->rc, code, geometry, W, H);
    MRECT& r = crop->rc;
    // The rectangle may reach one column or row past the picture: keep it inside.
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    // The width is limited after left is final, because it depends on it. With W = 100, a centre
    // at 60 and R = 40 the box starts at 21 and is 80 wide, one column too many, so it becomes 79.
    r.right = std::min(r.right, W - r.left);
    r.bottom = std::min(r.bottom, H - r.top);
    // An empty box is no error: *judged stays false and the callers pass over this try.
    if (r.right < 1 || r.bottom < 1) return MOK;
    OSSBD_ovCvtSizeColor(e->pCrop, r.left, r.top, r.right, r.bottom, img, mirror ? 1 : 0, code);
    *judged = true;
    return MOK;
  }
  OKELVORY_POINT centre = {0, 0};
  OSSD_GetMouthRectRotated(f.left, f.top, f.right, f.bottom, &centre, &crop->rc, code, geometry, W, H);
  const MRECT& r = crop->rc;
  if (r.right < 1 || r.bottom < 1) return MOK;
  const MRESULT rc = OSSBD_ovCvtClr_rotate_resize_crop(e->hMemMgr, e->pCrop, r.left, r.top, r.right, r.bottom, img,
                                                       mirror ? 1 : 0, code, centre.x, centre.y, &crop->cosStep,
                                                       &crop->sinStep, &crop->startX, &crop->startY);
  // Only lack of memory ends the whole detect call. Another failure of the rotating crop just
  // leaves this try unjudged.
  if (rc == MERR_NO_MEMORY) return rc;
  *judged = rc == MOK;
  return MOK;
}

// The operands are 64 bits wide, so products of a box side and a crop coordinate cannot overflow
// before the division. The quotient is cut toward zero.
MInt32 Div(int64_t a, int64_t b) { return (MInt32)(a / b); }

// A group element {x, y, w, h} of the crop, made square, in the picture.
MRECT MapGroup(const MInt32* g, MInt32 kind, MInt32 code, const Crop& c) {
  MInt32 x = g[0], y = g[1], w = g[2], h = g[3];
  // Yaw groups lose an eighth of their size at the left and top while the right and bottom edges
  // stay put. With x = 8 and w = 24 this gives x = 11 and w = 21, still ending at 32. The position
  // must move before the size shrinks, as both use the old size.
  if (kind >= 2) {
    x += w >> 3;
    y += h >> 3;
    w -= w >> 3;
    h -= h >> 3;
  }
  // The square takes the height as its side and keeps the horizontal centre. A group {10, 5, 24,
  // 20} gives S = 20 and xs = 10 + 12 - 10 = 12.
  const MInt32 S = h;
  const MInt32 xs = x + (w >> 1) - (h >> 1);
  const int64_t X = c.rc.left, Y = c.rc.top, CW = c.rc.right, CH = c.rc.bottom;
  MRECT o = {0, 0, 0, 0};
  const bool m = c.mirror;
  switch (code) {
    // Crop and box share both axes, and mirroring flips x within the box. With X = 100, CW = 96,
    // xs = 12 and S = 20 the edges are 124 and 164, or 132 and 172 when mirrored.
    case 1:
      o.left = m ? (MInt32)(X + CW - Div(CW * (xs + S), kCropW)) : (MInt32)(X + Div(CW * xs, kCropW));
      o.right = m ? (MInt32)(X + CW - Div(CW * xs, kCropW)) : (MInt32)(X + Div(CW * (xs + S), kCropW));
      o.top = (MInt32)(Y + Div(CH * y, kCropH));
      o.bottom = (MInt32)(Y + Div(CH * (y + S), kCropH));
      return o;
    // Crop x runs up the picture and crop y runs left to right, so CH is divided by the crop width
    // and CW by the crop height. Mirroring turns the crop x direction around.
    case 2:
      o.top = m ? (MInt32)(Y + Div(CH * xs, kCropW)) : (MInt32)(Y + Div(CH * (kCropW - xs - S), kCropW));
      o.bottom = m ? (MInt32)(Y + Div(CH * (xs + S), kCropW)) : (MInt32)(Y + Div(CH * (kCropW - xs), kCropW));
      o.left = (MInt32)(X + Div(CW * y, kCropH));
      o.right = (MInt32)(X + Div(CW * (y + S), kCropH));
      return o;
    // The opposite quarter turn: crop x runs down the picture and crop y runs right to left.
    case 3:
      o.top = m ? (MInt32)(Y + CH - Div(CH * (xs + S), kCropW)) : (MInt32)(Y + Div(CH * xs, kCropW));
      o.bottom = m ? (MInt32)(Y + CH - Div(CH * xs, kCropW)) : (MInt32)(Y + Div(CH * (xs + S), kCropW));
      o.left = (MInt32)(X + Div(CW * (kCropH - y - S), kCropH));
      o.right = (MInt32)(X + Div(CW * (kCropH - y), kCropH));
      return o;
    // Crop y is counted from the bottom of the box upward, while x is handled as for code 1.
    case 4:
      o.top = (MInt32)(Y + CH - Div(CH * (y + S), kCropH));
      o.bottom = (MInt32)(Y + CH - Div(CH * y, kCropH));
      o.left = m ? (MInt32)(X + CW - Div(CW * (xs + S), kCropW)) : (MInt32)(X + Div(CW * xs, kCropW));
      o.right = m ? (MInt32)(X + CW - Div(CW * xs, kCropW)) : (MInt32)(X + Div(CW * (xs + S), kCropW));
      return o;
    // For a rotated crop only the centre of the square is mapped, through the sampling steps, and
    // an upright square is drawn around it. Mirroring reflects the centre inside the 48 columns
    // first. With CW = 96 and S = 20, half is 20, and xc = 200 gives the columns 181 to 220, which
    // are 40 with both ends counted.
    default: {
      const int64_t u = m ? kCropW - 1 - (S >> 1) - xs : xs + (S >> 1);
      const int64_t v = y + (S >> 1);
      const MInt32 xc = (MInt32)((c.cosStep * u + c.sinStep * v + c.startX) >> 15);
      const MInt32 yc = (MInt32)((c.cosStep * v - c.sinStep * u + c.startY) >> 15);
      const MInt32 half = Div(CW * S, kCropW) >> 1;
      o = {xc + 1 - half, yc + 1 - half, xc + half, yc + half};
      return o;
    }
  }
}

// Only the first group of the sequence is reported. It goes to the index of its face, so a face
// without a group keeps a zero rectangle and nFound can be smaller than nFaceCount.
void Report(OSSBD_DETECTRESULT* res, MInt32 i, const qovSeq* out, MInt32 kind, MInt32 code, const Crop& c) {
  if (!out || out->nTotal < 1) return;
  const MInt32* g = static_cast<const MInt32*>(OSSBD_qovGetSeqElem(out, 0, nullptr));
  if (!g) return;
  res->pRect[i] = MapGroup(g, kind, code, c);
  res->nFound += 1;
}

// The results point into buffers owned by the engine: the caller must not free them, and the next
// detect call on the same handle overwrites them. nFaceCount must fit the OSSBD_RESULT_ROOM
// entries allocated by the init.
void SetUp(OSSD_ENGINE* e, const OSSBD_FACEINPUT* faces, OSSBD_DETECTRESULT* res) {
  res->nFaceCount = faces->nFaceCount;
  res->nFound = 0;
  res->pRect = e->pRectBuf;
  res->pResult = e->pVerdictBuf;
  MMemSet(res->pRect, 0, (MUInt32)(faces->nFaceCount * sizeof(MRECT)));
  MMemSet(res->pResult, 0, (MUInt32)(faces->nFaceCount * sizeof(MInt32)));
}

// Kinds 0 and 1 share row 0 of kGeometry, kind 2 takes row 1 and the mirrored kind 3 takes row 2.
MInt32 GeometryOfKind(MInt32 kind) { return kind <= 1 ? 0 : kind - 1; }

}  // namespace

MRESULT OSSD_GetMouthRect(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, MRECT* pRect, MInt32 lOrient,
                          MInt32 lGeometry, MInt32 lWidth, MInt32 lHeight) {
  if (!pRect) return MERR_INVALID_PARAM;
  *pRect = MRECT{0, 0, 0, 0};
  // An unknown geometry or code returns MOK with an empty rectangle, which MakeCrop treats as not
  // judged.
  if (lGeometry < 0 || lGeometry > 2 || lOrient < 1 || lOrient > 4) return MOK;
  const Geometry& g = kGeometry[lGeometry];
  const MInt32 hw = (right + 1 - left) >> 1, cx = (left + right) >> 1, cy = (top + bottom) >> 1;
  // R is capped by the distance from the centre to each picture edge. A face with edges 100 and
  // 179 both ways in a 400 by 300 picture has hw = 40 and centre 139, so R = (117 * 40) >> 7 = 36
  // with geometry 0, and code 1 yields x = 104, y = 125, w = 72, h = 57.
  const MInt32 R = Smallest(cx, cy, (MInt32)(((int64_t)g.kAxis * hw) >> 7), lWidth - cx, lHeight - cy);
  MInt32 x, y, w, h;
  if (lOrient == 1 || lOrient == 4) {
    x = cx + 1 - R;
    w = 2 * R;
    h = (51 * R) >> 5;
    // Code 1 puts the larger part a below the centre and, if that would cross the bottom, slides
    // the box up without shrinking it. In the example above a picture 180 high gives y = 180 - 57
    // = 123. Code 4 puts a above the centre and stops at row 0.
    if (lOrient == 1)
      y = cy + ((g.a * R) >> 5) < lHeight ? cy - ((g.b * R) >> 5) : lHeight - h;
    else
      y = std::max(0, cy - ((g.a * R) >> 5));
  } else {
    // For the quarter turns the long side lies along y. The larger part a then points right for
    // code 2 and left for code 3.
    y = cy + 1 - R;
    h = 2 * R;
    w = (51 * R) >> 5;
    if (lOrient == 2)
      x = cx + ((g.a * R) >> 5) < lWidth ? cx - ((g.b * R) >> 5) : lWidth - w;
    else
      x = std::max(0, cx - ((g.a * R) >> 5));
  }
  *pRect = MRECT{x, y, w, h};
  return MOK;
}

MRESULT OSSD_GetMouthRectRotated(MInt32 left, MInt32 top, MInt32 right, MInt32 bottom, OKELVORY_POINT* pCentre,
                                 MRECT* pRect, MInt32 lOrient, MInt32 lGeometry, MInt32 lWidth, MInt32 lHeight) {
  if (!pRect || !pCentre) return MERR_INVALID_PARAM;
  *pRect = MRECT{0, 0, 0, 0};
  // *pCentre is not written on this path, so the caller has to give it a value beforehand, as
  // MakeCrop does.
  if (lGeometry < 0 || lGeometry > 2 || lOrient < 5 || lOrient > 12) return MOK;
  const Geometry& g = kGeometry[lGeometry];
  const MInt32 hw = (right + 1 - left) >> 1, cx = (left + right) >> 1, cy = (top + bottom) >> 1;
  const MInt32 half = Smallest(cy, cx, (MInt32)(((int64_t)g.kOblique * hw) >> 7), lWidth - cx, lHeight - cy);
  *pCentre = OKELVORY_POINT{cx, cy};
  // The box is laid out as for code 1 whatever the oblique code is. The turn itself is left to the
  // rotating crop, which receives the centre and the code.
  const MInt32 h = (51 * half) >> 5;
  const MInt32 y = cy + ((g.a * half) >> 5) < lHeight ? cy - ((g.b * half) >> 5) : lHeight - h;
  *pRect = MRECT{cx + 1 - half, y, 2 * half, h};
  return MOK;
}

MRESULT OSSD_SmileDetect_STATICIMG(OSSD_ENGINE* hEngine, const OSVL_OFFSCREEN* pImage, const OSSBD_FACEINPUT* pFaces,
                                   OSSBD_DETECTRESULT* pResult, OSSBD_FNCALLBACK fnCallback, void* pUserData) {
  MRESULT rc = OSSBD_CheckDetectArgs(hEngine, pImage, pFaces, pResult);
  if (rc != MOK) return rc;
  OSSD_ENGINE* e = hEngine;
  OSSD_CONFIG* cfg = e->pConfig;
  SetUp(e, pFaces, pResult);
  for (MInt32 i = 0; i < pFaces->nFaceCount; ++i) {
    const MInt32 code = pFaces->pFaceOrient[i];
    // Faces with code 13 are not judged; their entries stay zero and the indexes of the other
    // faces do not shift.
    if (code == 13) continue;
    const MRECT& f = pFaces->pFaceRect[i];
    // Clearing once per face lets its tries share the storage. Sequences of the previous face must
    // not be used after this point, which is why each face is reported before the next begins.
    OSSBD_qovClearMemStorage(e->pStorage, e->hMemMgr);
    qovSeq* out = nullptr;
    Crop crop;
    MInt32 lastKind = -1;
    // Tries: smile (kind 0), then yaw (kind 2) and yaw mirrored (kind 3)
    // while nothing groups.
    for (MInt32 kind : {0, 2, 3}) {
      if (kind != 0 && (!cfg->bYaw || (out && out->nTotal > 0))) break;
      bool judged = false;
      Crop c;
      rc = MakeCrop(e, pImage, f, code, GeometryOfKind(kind), kind == 3, &c, &judged);
      if (rc != MOK) return rc;
      if (Stop(fnCallback, pUserData)) return OSSBD_ERR_ABORTED;
      // A try that cannot be judged keeps the result of the earlier one, and the next kind still
      // gets its turn.
      if (!judged) continue;
      cfg->nKind = kind;
      qovSeq* o = nullptr;
      if (kind == 0)
        rc = OSSBD_ovSmileDetect_State_StaticImg_SaveMem(&o, e->pCrop, e->pZoom, e->pSmileCascade, e->pKidCascade,
                                                         e->pStateCascade, &pResult->pResult[i], e->pStorage,
                                                         e->hMemMgr, cfg, fnCallback, pUserData);
      else
        rc = OSSBD_ovYawSmileDetect_StaticImg_SaveMem(&o, e->pCrop, e->pZoom, e->pYawCascade, e->pStateCascade,
                                                      &pResult->pResult[i], e->pStorage, e->hMemMgr, cfg,
                                                      fnCallback, pUserData);
      if (rc != MOK) return rc;
      out = o;
      // The crop and kind are kept together with the sequence, because the group can be mapped
      // back only through the crop it was found in.
      crop = c;
      lastKind = kind;
    }
    if (Stop(fnCallback, pUserData)) return OSSBD_ERR_ABORTED;
    if (lastKind >= 0) Report(pResult, i, out, lastKind, code, crop);
  }
  if (Stop(fnCallback, pUserData)) return OSSBD_ERR_ABORTED;
  return MOK;
}

MRESULT OSSD_SmileDetect(OSSD_ENGINE* hEngine, const OSVL_OFFSCREEN* pImage, const OSSBD_FACEINPUT* pFaces,
                         OSSBD_DETECTRESULT* pResult, OSSBD_FNCALLBACK fnCallback, void* pUserData) {
  MRESULT rc = OSSBD_CheckDetectArgs(hEngine, pImage, pFaces, pResult);
  if (rc != MOK) return rc;
  OSSD_ENGINE* e = hEngine;
  OSSD_CONFIG* cfg = e->pConfig;
  OSSD_TRACKINGREC& t = *e->pTracking;
  const MInt32 S = OSSD_TRACK_SCRATCH;
  // The state of the current face is worked on in the extra slot S and copied back once the face
  // is done. pState counts in 32-bit words, hence the division by 4.
  MInt32* scratchState = t.pState + S * (OSSD_TRACK_STATE_BYTES / 4);
  SetUp(e, pFaces, pResult);
  // Slots 0..48 remember faces; the search never reaches the scratch slot.
  const MInt32 last = std::min(std::max(t.nLastFaceCount, 0), (MInt32)S);
  MRESULT ret = MOK;
  for (MInt32 i = 0; i < pFaces->nFaceCount; ++i) {
    const MInt32 code = pFaces->pFaceOrient[i];
    if (code == 13) continue;
    const MRECT& f = pFaces->pFaceRect[i];
    OSSBD_qovClearMemStorage(e->pStorage, e->hMemMgr);
    MInt32 slot = -1;
    for (MInt32 s = 0; s < last && slot < 0; ++s) {
      const MRECT& r = t.pSlotRect[s];
      // pMatched keeps two faces of one picture from claiming the same slot; the first free
      // overlapping slot wins.
      if (!t.pMatched[s] &&
          OSSBD_isValidOverlapping(r.left, r.top, r.right, r.bottom, f.left, f.top, f.right, f.bottom))
        slot = s;
    }
    if (slot >= 0) {
      t.pMatched[slot] = 1;
      // Round and kind are forced into 0 to 2 and 0 to 3 because they index the 4 by 3 mask table
      // on the next lines.
      cfg->nRound = std::min(std::max(t.pRound[slot], 0), 2);
      cfg->nKind = t.pKind[slot] & 3;
      cfg->nScaleMask = cfg->pScaleMasks[cfg->nKind][cfg->nRound];
      t.pGroupCount[S] = t.pGroupCount[slot];
      t.pHitCount[S] = t.pHitCount[slot];
      MMemCpy(scratchState, t.pState + slot * (OSSD_TRACK_STATE_BYTES / 4), OSSD_TRACK_STATE_BYTES);
    } else {
      // A new face starts with the first round of kind 0. The mask 28 is the one the init stores
      // for round 0.
      cfg->nRound = 0;
      cfg->nKind = 0;
      cfg->nScaleMask = 28;
      t.pGroupCount[S] = 0;
      t.pHitCount[S] = 0;
      MMemSet(scratchState, 0, OSSD_TRACK_STATE_BYTES);
    }
    // Kept apart because the advance below changes cfg->nKind, while the report still needs the
    // kind used for this picture.
    const MInt32 kind = cfg->nKind;
    bool judged = false;
    Crop crop;
    rc = MakeCrop(e, pImage, f, code, GeometryOfKind(kind), kind == 3, &crop, &judged);
    if (rc != MOK) return rc;
    if (Stop(fnCallback, pUserData)) return OSSBD_ERR_ABORTED;
    // A matched slot keeps its flag and old contents here, so the face is still remembered for the
    // next picture. A new face is not stored.
    if (!judged) continue;
    qovSeq* out = nullptr;
    if (kind <= 1)
      rc = OSSBD_ovSmileDetect_State_PreviewImg_SaveMem(&out, e->pCrop, e->pZoom,
                                                        kind == 0 ? e->pSmileCascade : e->pKidCascade,
                                                        e->pStateCascade, &pResult->pResult[i], e->pStorage,
                                                        e->hMemMgr, cfg, &t, fnCallback, pUserData);
    else
      rc = OSSBD_ovYawSmileDetect_PreviewImg_SaveMem(&out, e->pCrop, e->pZoom, e->pYawCascade, e->pStateCascade,
                                                     &pResult->pResult[i], e->pStorage, e->hMemMgr, cfg, &t,
                                                     fnCallback, pUserData);
    if (rc != MOK) return rc;
    ret = rc;
    // Advance to the next round, and after the last round to the next kind.
    if (!out || out->nTotal == 0) {
      // A face that groups keeps its round and kind for the next picture. One that never groups
      // takes one step per picture: with three rounds per kind and all four kinds enabled it is
      // back at the start after 12.
      cfg->nRound += 1;
      if (cfg->nRound >= cfg->nRounds[cfg->nKind & 3]) {
        cfg->nRound = 0;
        cfg->nKind += 1;
      }
      // The jump over kind 1 must precede the wrap test. With both options off, kind 0 moves to 1,
      // then 2, and the next line returns it to 0.
      if (cfg->nKind == 1 && !cfg->bKidSmile) cfg->nKind = 2;
      if (!cfg->bYaw ? cfg->nKind > 1 : cfg->nKind > 3) cfg->nKind = 0;
    }
    if (Stop(fnCallback, pUserData)) return OSSBD_ERR_ABORTED;
    // Store the face: its matched slot, or the first free slot below 49.
    MInt32 dst = slot;
    if (dst < 0) {
      // New faces go behind the slots remembered from the last picture, since faces still to come
      // may match those. Once slot 48 is taken the search starts at 0 and may reuse an unmatched
      // slot. If none is free, the face is reported but not remembered.
      const MInt32 from = t.pMatched[S - 1] ? 0 : t.nLastFaceCount;
      for (MInt32 s = std::max(from, 0); s < S; ++s)
        if (!t.pMatched[s]) {
          dst = s;
          break;
        }
    }
    if (dst >= 0) {
      t.pSlotRect[dst] = f;
      t.pRound[dst] = cfg->nRound;
      t.pKind[dst] = cfg->nKind;
      t.pGroupCount[dst] = t.pGroupCount[S];
      t.pHitCount[dst] = t.pHitCount[S];
      MMemCpy(t.pState + dst * (OSSD_TRACK_STATE_BYTES / 4), scratchState, OSSD_TRACK_STATE_BYTES);
      t.pMatched[dst] = 1;
    }
    Report(pResult, i, out, kind, code, crop);
  }
  // Each kept slot belongs to one face of this picture, so after the compaction all of them lie
  // below this count, where the next call searches.
  t.nLastFaceCount = pFaces->nFaceCount;
  // Compaction: the matched slots move down into the unmatched ones.
  MInt32 j = S;
  // The highest matched slot fills the lowest hole, so the order of the slots can change. With 0,
  // 2 and 5 matched, slot 5 moves to 1 and the kept slots are 0, 1 and 2.
  for (MInt32 i = 0; i < j; ++i) {
    if (t.pMatched[i]) continue;
    MInt32 k = j;
    while (k > i && !t.pMatched[k]) --k;
    if (k <= i) break;
    t.pSlotRect[i] = t.pSlotRect[k];
    t.pRound[i] = t.pRound[k];
    t.pKind[i] = t.pKind[k];
    t.pGroupCount[i] = t.pGroupCount[k];
    t.pHitCount[i] = t.pHitCount[k];
    MMemCpy(t.pState + i * (OSSD_TRACK_STATE_BYTES / 4), t.pState + k * (OSSD_TRACK_STATE_BYTES / 4),
            OSSD_TRACK_STATE_BYTES);
    t.pMatched[k] = 0;
    j = k - 1;
  }
  // The flags hold for one picture only and are cleared last because the compaction reads them.
  MMemSet(t.pMatched, 0, (MUInt32)t.nMatchedBytes);
  // A stop at this point still returns the abort code, although the slots and results are already
  // up to date.
  if (Stop(fnCallback, pUserData)) return OSSBD_ERR_ABORTED;
  return ret;
}
