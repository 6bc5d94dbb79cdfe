// Blink engine: table set, init, uninit, version and the detect call (eye
// regions, crops, the two eye answers and their combination).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "osbd_engine.h"
#include "ossbd_crop.h"
#include "platform/mmem.h"

using namespace ossbd;

namespace {

// Finds the eyes of each listed face and gives one rectangle and one verdict per face. Init loads
// two cascades from a table set and allocates the work images and buffers that later detect calls
// reuse, so an engine can serve only one call at a time. For each eye, Judge::LookAt derives a
// region from the face, resamples it to a small square crop, scans that and maps the hit back into
// the picture. Combine then joins the two answers. The result arrays belong to the engine and are
// overwritten by its next detect call.
OSBD_TABLESET g_tables = {};
bool g_tablesSet = false;

constexpr MUInt32 kProbeBytes = 101376;
// Side of the square crop that is scanned; MapSquare divides by it to return to picture pixels.
constexpr MInt32 kN = 60;

template <class T>
void FreeMem(T*& p, MHandle mem) {
  if (p) MMemFree(mem, (void*)p);
  p = nullptr;
}

void FreeCascade(ovHidScaledHaarCascade*& c, MHandle mem) {
  void* p = c;
  OSSBD_qovFree(&p, mem);
  c = nullptr;
}

// Also takes a half-built engine: Build can stop midway, and the parts it did not reach are still
// null.
void ReleaseParts(OSBD_ENGINE& e) {
  MHandle mem = e.hMemMgr;
  FreeCascade(e.pOpenCascade, mem);
  FreeCascade(e.pClosedCascade, mem);
  FreeMem(e.pRectBuf, mem);
  FreeMem(e.pVerdictBuf, mem);
  OSSBD_qovReleaseImage(&e.pCrop, mem);
  OSSBD_qovReleaseImage(&e.pZoom, mem);
  OSSBD_qovReleaseImage(&e.pSum, mem);
  OSSBD_qovReleaseImage(&e.pSqSum, mem);
  OSSBD_qovReleaseMemStorage(&e.pStorage, mem);
  FreeMem(e.pCandPos, mem);
  FreeMem(e.pCandInvStd, mem);
}

ovImage* ZeroedImage(MInt32 w, MInt32 h, MInt32 depth, MHandle mem) {
  ovImage* img = OSSBD_qovCreateImage(w, h, depth, 1, mem);
  // Clears whole rows by widthStep, padding included. A failed creation is passed on as null for
  // Build to test.
  if (img) MMemSet(img->imageData, 0, (MUInt32)(img->widthStep * img->height));
  return img;
}

template <class T>
T* Zeroed(MHandle mem, MUInt32 count) {
  T* p = static_cast<T*>(MMemAlloc(mem, count * (MUInt32)sizeof(T)));
  if (p) MMemSet(p, 0, count * (MUInt32)sizeof(T));
  return p;
}

MRESULT Build(OSBD_ENGINE& e, const OSBD_TABLESET& t) {
  MHandle mem = e.hMemMgr;
  if (t.tEyeOpen.pWords && t.tEyeOpen.nBytes)
    e.pOpenCascade = OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(t.tEyeOpen.pWords, t.tEyeOpen.nBytes, 6, mem);
  // A table without words or with a byte count of zero leaves the pointer null and ends here too,
  // with the same code as a failed load.
  if (!e.pOpenCascade) return MERR_NO_MEMORY;
  if (t.tEyeClose.pWords && t.tEyeClose.nBytes)
    e.pClosedCascade = OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(t.tEyeClose.pWords, t.tEyeClose.nBytes, 6, mem);
  if (!e.pClosedCascade) return MERR_NO_MEMORY;
  e.pCrop = ZeroedImage(kN, kN, OSSBD_DEPTH_8U, mem);
  e.pZoom = ZeroedImage(kN, kN, OSSBD_DEPTH_8U, mem);
  e.pSum = ZeroedImage(64, kN + 3, OSSBD_DEPTH_16S, mem);
  // An integral image has one row and one column more than its picture, hence 61 by 61 for the
  // crop.
  e.pSqSum = ZeroedImage(kN + 1, kN + 1, OSSBD_DEPTH_32S, mem);
  if (!e.pCrop || !e.pZoom || !e.pSum || !e.pSqSum) return MERR_NO_MEMORY;
  for (ovHidScaledHaarCascade* c : {e.pOpenCascade, e.pClosedCascade}) {
    // Each cascade gets a copy of the image header, not of the pixels. The images must therefore
    // exist before this loop, live as long as the cascades, and not be replaced later.
    c->sum16 = *e.pSum;
    c->sqsum = *e.pSqSum;
    OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(c);
    OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(c);
  }
  e.pRectBuf = Zeroed<MRECT>(mem, OSSBD_RESULT_ROOM);
  e.pVerdictBuf = Zeroed<MInt32>(mem, OSSBD_RESULT_ROOM);
  e.pStorage = OSSBD_qovCreateMemStorage(0, mem);
  e.pCandPos = Zeroed<MInt32>(mem, 4 * OSBD_CAND_ROOM);
  e.pCandInvStd = Zeroed<MInt32>(mem, 2 * OSBD_CAND_ROOM);
  if (!e.pRectBuf || !e.pVerdictBuf || !e.pStorage || !e.pCandPos || !e.pCandInvStd) return MERR_NO_MEMORY;
  return MOK;
}

/* ---- Judging one face ------------------------------------------------------ */

struct Region {
  MInt32 x = 0, y = 0, w = 0, h = 0;
  MInt32 cx = 0, cy = 0;  // rotation centre of the oblique codes
};

// Eye region of a face: the rectangle shrunk by a thirtieth on each side,
// the table's offsets in 1/128 of the shrunk size.
Region EyeRegion(const MRECT& f, MInt32 code, bool second) {
  const MInt32 w = f.right - f.left, h = f.bottom - f.top;
  const MInt32 l = f.left + w / 30, r = f.right - w / 30, t = f.top + h / 30, b = f.bottom - h / 30;
  const MInt32 w2 = r - l, h2 = b - t;
  const MInt32 s = (59 * std::max(w2, h2)) >> 7;
  MInt32 a, bb;
  bool tall = false;
  // Codes 2 and 3 have the eyes one above the other, so `second` changes the vertical offset
  // instead of the horizontal one. Codes above 4 take the default upright layout, and the rotating
  // crop call gets the centre (cx, cy) with it.
  switch (code) {
    case 2: a = 12; bb = second ? 10 : 59; tall = true; break;
    case 3: a = 57; bb = second ? 59 : 10; tall = true; break;
    case 4: a = second ? 59 : 10; bb = 57; break;
    default: a = second ? 59 : 10; bb = 12; break;
  }
  Region g;
  // For a 300 by 300 face at (0, 0) with code 1, the shrunk box runs from 10 to 290 and s is 59 *
  // 280 / 128 = 129. The first eye's region then starts at (31, 36) and measures 130 by 129; the
  // second one starts at x = 139.
  g.x = l + ((a * w2) >> 7);
  g.y = t + ((bb * h2) >> 7);
  g.w = tall ? s : s + 1;
  g.h = tall ? s + 1 : s;
  g.cx = (l + r) >> 1;
  g.cy = (t + b) >> 1;
  return g;
}

struct Eye {
  MInt32 flag = OSBD_EYE_NONE;
  MRECT rc = {0, 0, 0, 0};
};

// Map from crop to picture in fixed point with 15 fraction bits. The rotating crop call fills it;
// for codes up to 4 it stays zero and is not used.
struct Steps {
  MInt32 cosStep = 0, sinStep = 0, startX = 0, startY = 0;
};

MInt32 Div(int64_t a, int64_t b) { return (MInt32)(a / b); }

// Square (p0, q0, S) of the crop into the picture.
MRECT MapSquare(MInt32 p0, MInt32 q0, MInt32 S, MInt32 code, bool second, const Region& g, const Steps& st) {
  const int64_t X = g.x, Y = g.y, CW = g.w, CH = g.h;
  MRECT o = {0, 0, 0, 0};
  if (code <= 4) {
    // The second eye's crop is mirrored, so the square is flipped back: p0 = 10 with S = 20
    // becomes 60 - 10 - 20 = 30.
    if (second) p0 = kN - p0 - S;
    switch (code) {
      case 1:
        // With X = 31 and CW = 130, a square at p0 = 10 with S = 20 spans 31 + 21 = 52 to 31 + 65
        // = 96.
        o = {(MInt32)(X + Div(CW * p0, kN)), (MInt32)(Y + Div(CH * q0, kN)), (MInt32)(X + Div(CW * (p0 + S), kN)),
             (MInt32)(Y + Div(CH * (q0 + S), kN))};
        break;
      case 2:
        // A quarter turn swaps the axes: the crop's x runs up the picture here and down it for
        // code 3.
        o = {(MInt32)(X + Div(CW * q0, kN)), (MInt32)(Y + Div(CH * (kN - p0 - S), kN)),
             (MInt32)(X + Div(CW * (q0 + S), kN)), (MInt32)(Y + Div(CH * (kN - p0), kN))};
        break;
      case 3:
        o = {(MInt32)(X + Div(CW * (kN - q0 - S), kN)), (MInt32)(Y + Div(CH * p0, kN)),
             (MInt32)(X + Div(CW * (kN - q0), kN)), (MInt32)(Y + Div(CH * (p0 + S), kN))};
        break;
      default:
        o = {(MInt32)(X + Div(CW * p0, kN)), (MInt32)(Y + CH - Div(CH * (q0 + S), kN)),
             (MInt32)(X + Div(CW * (p0 + S), kN)), (MInt32)(Y + CH - Div(CH * q0, kN))};
        break;
    }
    return o;
  }
  // A turned square has no upright rectangle of its own, so only its centre is mapped and an
  // upright square is drawn around that. The mirroring counts from 59, the last pixel, because u
  // names a pixel and not an edge. For CW = 130 and S = 20, half is 43 >> 1 = 21 and the result is
  // 41 wide.
  const int64_t u = second ? kN - 1 - p0 - (S >> 1) : p0 + (S >> 1);
  const int64_t v = q0 + (S >> 1);
  const MInt32 xc = (MInt32)((st.cosStep * u + st.sinStep * v + st.startX) >> 15);
  const MInt32 yc = (MInt32)((st.cosStep * v - st.sinStep * u + st.startY) >> 15);
  const MInt32 half = Div(CW * S, kN) >> 1;
  return MRECT{xc + 1 - half, yc + 1 - half, xc + half, yc + half};
}

enum class Outcome { kDone, kAborted, kNoMemory, kNotJudged };

// Lives for one detect call and borrows everything it points to, so it has nothing to release.
class Judge {
 public:
  Judge(OSBD_ENGINE* e, const OSVL_OFFSCREEN* img, OSSBD_FNCALLBACK cb, void* user)
      : e_(e), img_(img), cb_(cb), user_(user) {}

  // Only a return value of 1 stops, and without a callback nothing does. A poll that lets the call
  // go on also clears pendingStop_, so a stop seen inside an earlier scan is then dropped.
  bool Stop() {
    if (cb_ && cb_(0, user_) == 1) return true;
    pendingStop_ = false;
    return false;
  }
  // A stop asked inside a scan with no later poll to see it.
  bool pendingStop_ = false;

  // One eye: region, crop, scan.  Returns 6 on a stop of a poll here (the
  // call ends), sets *scanStop when the scan itself was stopped.
  MRESULT LookAt(const MRECT& face, MInt32 code, bool second, bool openOnly, Eye* eye, bool* scanStop,
                 bool* notJudged, bool pollFirst) {
    *scanStop = false;
    *notJudged = false;
    Region g = EyeRegion(face, code, second);
    if (pollFirst && Stop()) return OSSBD_ERR_ABORTED;
    if (code <= 4) {
      // A tall face can push the region outside the picture: keep it inside.
      const MInt32 x1 = std::min(g.x + g.w, img_->width), y1 = std::min(g.y + g.h, img_->height);
      // The far edges were taken before the origin moves. A region at x = -5 with width 130
      // becomes 0 to 125; clamping x first would push its right edge to 130.
      g.x = std::max(g.x, 0);
      g.y = std::max(g.y, 0);
      g.w = x1 - g.x;
      g.h = y1 - g.y;
    }
    // Nothing of the region lies in the picture: the eye counts as not found, which is not an
    // error.
    if (g.w < 1 || g.h < 1) return MOK;
    e_->pCrop->width = kN;
    e_->pCrop->height = kN;
    Steps st;
    if (code <= 4) {
      OSSBD_ovCvtSizeColor(e_->pCrop, g.x, g.y, g.w, g.h, img_, second ? 1 : 0, code);
    } else {
      const MRESULT rc = OSSBD_ovCvtClr_rotate_resize_crop(e_->hMemMgr, e_->pCrop, g.x, g.y, g.w, g.h, img_,
                                                           second ? 1 : 0, code, g.cx, g.cy, &st.cosStep,
                                                           &st.sinStep, &st.startX, &st.startY);
      // Lack of memory ends the whole call, while any other failure of the rotated crop only
      // leaves this face without a verdict.
      if (rc == MERR_NO_MEMORY) return rc;
      if (rc != MOK) {
        *notJudged = true;
        return MOK;
      }
    }
    // Each look polls at most once itself, either before the crop or after it, as pollFirst says.
    if (!pollFirst && Stop()) return OSSBD_ERR_ABORTED;
    qovSeq* out = nullptr;
    MInt32 answer = OSBD_EYE_NONE;
    auto scan = openOnly ? OSSBD_ovHaarDetectObjects_Open_SaveMem_ResizeImage
                         : OSSBD_ovHaarDetectObjects_Open_Close_SaveMem_ResizeImage;
    MRESULT rc = scan(&out, e_->pCrop, e_->pZoom, e_->pOpenCascade, e_->pClosedCascade, e_->pStorage, e_->pCandPos,
                      e_->pCandInvStd, e_->hMemMgr, cb_, user_, &answer);
    if (rc == OSSBD_ERR_ABORTED) {
      *scanStop = true;
      // MOK is returned on purpose: the caller skips this face and goes on, and the next poll
      // decides whether the stop holds.
      pendingStop_ = true;
      return MOK;
    }
    if (rc != MOK) return rc;
    if (answer == OSBD_EYE_NONE || !out || out->nTotal < 1) return MOK;
    const MInt32* r = static_cast<const MInt32*>(OSSBD_qovGetSeqElem(out, 0, nullptr));
    const MInt32 x = r[0], y = r[1], w = r[2], h = r[3];
    MInt32 S, p0, q0;
    if (answer == OSBD_EYE_OPEN) {
      // An open eye's square keeps the hit's full width and is centred on its height: y = 10, w =
      // 24, h = 16 gives q0 = 10 + 8 - 12 = 6.
      S = w;
      p0 = x;
      q0 = y + (h >> 1) - (w >> 1);
    } else {
      // A closed eye gets three quarters of the width around the same centre: w = 24 gives S = 18,
      // starting 3 to the right of x.
      S = (3 * w) >> 2;
      p0 = x + (w >> 3);
      q0 = y + (h >> 1) - ((3 * w) >> 3);
    }
    eye->flag = answer;
    eye->rc = MapSquare(p0, q0, S, code, second, g, st);
    return MOK;
  }

 private:
  OSBD_ENGINE* e_;
  const OSVL_OFFSCREEN* img_;
  OSSBD_FNCALLBACK cb_;
  void* user_;
};

// Both answers into one rectangle and verdict; false when no eye was found.
bool Combine(const MRECT& f, MInt32 code, const Eye& a, const Eye& b, MRECT* rc, MInt32* verdict) {
  const bool A = a.flag != OSBD_EYE_NONE, B = b.flag != OSBD_EYE_NONE;
  if (!A && !B) return false;
  const MRECT& p = a.rc;
  const MRECT& q = b.rc;
  // Sums of opposite edges serve to mirror a point in the face's centre line: x goes to sx - x.
  const MInt32 sx = f.left + f.right, sy = f.top + f.bottom;
  // row says where the first eye lies in the picture relative to the second: 0 left of it, 1
  // below, 2 above, 3 right. It must agree with the offsets in EyeRegion.
  int row;
  switch (code) {
    case 2: case 6: case 7: row = 1; break;
    case 3: case 10: case 11: row = 2; break;
    case 8: case 9: row = 3; break;
    default: row = 0; break;
  }
  if (A && !B) {
    // The missing eye is taken to sit at the mirrored place. In a face from 0 to 200, an eye at 40
    // to 80 gives a rectangle from 40 to 200 - 40 = 160.
    const MRECT o[4] = {{p.left, p.top, sx - p.left, p.bottom}, {p.left, sy - p.bottom, p.right, p.bottom},
                        {p.left, p.top, p.right, sy - p.top}, {sx - p.right, p.top, p.right, p.bottom}};
    *rc = o[row];
    *verdict = a.flag;
  } else if (!A && B) {
    const MRECT o[4] = {{sx - q.right, q.top, q.right, q.bottom}, {q.left, q.top, q.right, sy - q.top},
                        {q.left, sy - q.bottom, q.right, q.bottom}, {q.left, q.top, sx - q.left, q.bottom}};
    *rc = o[row];
    *verdict = b.flag;
  } else {
    // Along the line of the eyes each eye supplies its outer edge; across it the larger extent of
    // both is taken. The verdict is 0 only when both flags are 0.
    const MRECT o[4] = {{p.left, std::min(p.top, q.top), q.right, std::max(p.bottom, q.bottom)},
                        {std::min(p.left, q.left), q.top, std::max(p.right, q.right), p.bottom},
                        {std::min(p.left, q.left), p.top, std::max(p.right, q.right), q.bottom},
                        {q.left, std::min(p.top, q.top), p.right, std::max(p.bottom, q.bottom)}};
    *rc = o[row];
    *verdict = (a.flag == 0 && b.flag == 0) ? 0 : 1;
  }
  return true;
}

}  // namespace

const OSBD_TABLESET* OSBD_GetTables(void) { return g_tablesSet ? &g_tables : OSBD_BuiltInTables(); }

// Copies the set but not the words it points to, so those must stay readable for later inits. Null
// returns to the built-in tables. Nothing locks the set, so it must not change while another
// thread starts an engine.
void OSBD_SetTables(const OSBD_TABLESET* pTables) {
  g_tablesSet = pTables != nullptr;
  g_tables = pTables ? *pTables : OSBD_TABLESET{};
}

const MVERSION* Orvanex_Blink_Detection_GetVersion(void) {
  static const MVERSION v = {2, 0, 0, 13, "Orvanex_Blink_Detection_2.0.0.13", "02/06/2013",
                             "Copyright (c) Orvanex. All rights reserved."};
  return &v;
}

MRESULT OSBD_InitBlinkEngine(MHandle hMemMgr, OSBD_ENGINE** phEngine) {
  return OSBD_InitBlinkEngineWithTables(hMemMgr, phEngine, OSBD_GetTables());
}

MRESULT OSBD_InitBlinkEngineWithTables(MHandle hMemMgr, OSBD_ENGINE** phEngine, const OSBD_TABLESET* pTables) {
  if (!phEngine) return MERR_INVALID_PARAM;
  // The caller must set *phEngine to null beforehand; a handle still in use is refused rather than
  // overwritten.
  if (*phEngine) return OSSBD_ERR_HANDLE_IN_USE;
  if (!pTables) return MERR_INVALID_PARAM;
  // Taken and given back at once, so that a pool without a free block of this size is found out
  // before any part is built.
  void* probe = MMemAlloc(hMemMgr, kProbeBytes);
  if (!probe) return MERR_NO_MEMORY;
  MMemFree(hMemMgr, probe);
  // The parts are gathered in a zeroed local, which lets ReleaseParts undo a build that failed at
  // any step. The caller's handle is set only once everything exists.
  OSBD_ENGINE parts;
  std::memset(&parts, 0, sizeof(parts));
  parts.hMemMgr = hMemMgr;
  MRESULT rc = Build(parts, *pTables);
  OSBD_ENGINE* e = rc == MOK ? static_cast<OSBD_ENGINE*>(MMemAlloc(hMemMgr, sizeof(OSBD_ENGINE))) : nullptr;
  if (!e) {
    ReleaseParts(parts);
    return rc == MOK ? MERR_NO_MEMORY : rc;
  }
  *e = parts;
  *phEngine = e;
  return MOK;
}

// The result arrays go with the engine, so results from its last detect call must not be read
// afterwards.
MRESULT OSBD_UninitBlinkEngine(OSBD_ENGINE* hEngine) {
  if (!hEngine) return MERR_INVALID_PARAM;
  MHandle mem = hEngine->hMemMgr;
  ReleaseParts(*hEngine);
  MMemFree(mem, hEngine);
  return MOK;
}

MRESULT OSBD_BlinkDetect(OSBD_ENGINE* hEngine, const OSVL_OFFSCREEN* pImage, const OSSBD_FACEINPUT* pFaces,
                         OSSBD_DETECTRESULT* pResult, OSSBD_FNCALLBACK fnCallback, void* pUserData) {
  MRESULT rc = OSSBD_CheckDetectArgs(hEngine, pImage, pFaces, pResult);
  if (rc != MOK) return rc;
  OSBD_ENGINE* e = hEngine;
  const MInt32 n = pFaces->nFaceCount;
  pResult->nFaceCount = n;
  pResult->nFound = 0;
  pResult->pRect = e->pRectBuf;
  pResult->pResult = e->pVerdictBuf;
  // Both buffers have OSSBD_RESULT_ROOM entries, which n must not exceed.
  MMemSet(pResult->pRect, 0, (MUInt32)(n * sizeof(MRECT)));
  MMemSet(pResult->pResult, 0, (MUInt32)(n * sizeof(MInt32)));
  Judge judge(e, pImage, fnCallback, pUserData);
  for (MInt32 i = 0; i < n; ++i) {
    // Stays -1, with a zero rectangle, when the face is skipped, cannot be judged or shows no eye.
    // After an early return the entries not reached hold the 0 from the clearing above.
    pResult->pResult[i] = -1;
    const MInt32 code = pFaces->pFaceOrient[i];
    if (code == 13) continue;
    const MRECT& f = pFaces->pFaceRect[i];
    // Both eyes of a face put their hits into this storage, so it is emptied once per face.
    OSSBD_qovClearMemStorage(e->pStorage, e->hMemMgr);
    Eye first, second;
    bool scanStop = false, notJudged = false;
    rc = judge.LookAt(f, code, false, false, &first, &scanStop, &notJudged, false);
    if (rc != MOK) return rc;
    if (scanStop || notJudged) continue;
    // An open first eye settles the verdict, so the second is not looked at and Combine mirrors
    // the first to get the rectangle. After a closed first eye the open-only scan is used.
    if (first.flag != OSBD_EYE_OPEN) {
      rc = judge.LookAt(f, code, true, first.flag == OSBD_EYE_CLOSED, &second, &scanStop, &notJudged, true);
      if (rc != MOK) return rc;
      if (scanStop || notJudged) continue;
    }
    // Polled before the answer is stored, so a stop here leaves this face at -1.
    if (judge.Stop()) return OSSBD_ERR_ABORTED;
    MRECT rect;
    MInt32 verdict;
    if (Combine(f, code, first, second, &rect, &verdict)) {
      pResult->pRect[i] = rect;
      pResult->pResult[i] = verdict;
      pResult->nFound += 1;
    }
  }
  // A stop asked during a scan with no poll after it is reported here; the answers already stored
  // stay in the buffers.
  return judge.pendingStop_ ? OSSBD_ERR_ABORTED : MOK;
}
