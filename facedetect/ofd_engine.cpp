// Face-detection engine interface: init over a table set, still-picture
// detection into the caller's record, output priority, uninit, version.
//
// Memory: the state, the face arrays, the cascades and the handle come
// from the caller's platform manager; every work image is carved at init
// from one arena sized for them (fdEngineArenaBytes), so a detection only
// allocates its memory storage, sequences and small temporary arrays.
#include <string.h>

#include "facedetect/fd_grey.h"
#include "facedetect/scan_steps.h"
#include "ofd_interface.h"

namespace {

const double kStopScale = 0.9999999999999998;

inline MInt32 workSizeOf(MInt32 scale) { return 20 * (scale < 2 ? 2 : scale); }

// Row entries of the scan's sum images: a power of two above the working
// size, so that every window origin of a level has its own position code.
inline MInt32 sumStrideOf(MInt32 S) { return (MInt32)1 << ovScanPosShift(S + 1); }

struct Parts {
  OFD_ENGINE_STATE* st = nullptr;
  OFD_FACEINFO* fi = nullptr;
  OFD_ENGINE* eng = nullptr;
};

void releaseAll(MHandle h, OFD_ENGINE_STATE* st, OFD_FACEINFO* fi, OFD_ENGINE* eng) {
  if (st) {
    void* arrays[4] = {st->tFaceRes.rcFace, st->tFaceRes.lfaceOrient, st->tFaceRes.neighbor_num,
                       st->tFaceRes.MinThresholdDiff};
    for (void*& a : arrays) fpov_ovFree(&a, h);
    fpov_ovDestroyMemManager(&st->pArena);
    if (st->pStorage) fpov_ovReleaseMemStorage(&st->pStorage, h);
    const MInt32 size = st->lPreloadSize;
    const void* base = st->pPreloadBase;
    // Mirrors read their source's blocks: release them first.
    for (int p = 1; p < OFD_POSES; ++p) fpov_ReleaseLUTHidCascade(&st->pLUT[p], h, size, base);
    for (int p = OFD_POSES - 1; p >= 0; --p)
      fpov_ReleaseLUTHidSparseCascade(&st->pSparse[p], h, size, base);
    fpov_ReleaseLUTHidCascade(&st->pLUT[0], h, size, base);
    void* s = st;
    fpov_ovFree(&s, h);
  }
  if (fi) {
    void* f = fi;
    fpov_ovFree(&f, h);
  }
  if (eng) {
    memset(eng, 0, sizeof *eng);
    void* e = eng;
    fpov_ovFree(&e, h);
  }
}

bool carveImages(OFD_ENGINE_STATE* st, MInt32 S, MHandle h) {
  const MInt32 H = (S + 1) >> 1, Q = (S - 21) >> 1;
  const MInt32 P = sumStrideOf(S);
  st->pArena = fpov_ovCreateMemManager((MInt32)fdEngineArenaBytes(S), h);
  ovMemManager* a = st->pArena;
  if (!a) return false;
  st->pMask = fpov_ovCreateImage(H, H, OV_DEPTH_8U, 1, a);
  st->lMaskCapacity = H;
  st->pVerifyCrop = fpov_ovCreateImage(50, 50, OV_DEPTH_8U, 1, a);
  FDCandidate* cand = (FDCandidate*)fpov_ovAllocMem((MUInt32)(4 * Q * Q) * 8u, a);
  if (!st->pMask || !st->pVerifyCrop || !cand) return false;
  for (int r = 0; r < OFD_ROTATIONS; ++r) st->pCandidate[r] = cand + (ptrdiff_t)r * Q * Q;
  const MInt32 step = (S + 3) & ~3;
  const MUInt32 A = (MUInt32)S * (MUInt32)step;
  MUInt8* levels = (MUInt8*)fpov_ovAllocMem(4 * A, a);
  if (!levels) return false;
  for (int k = 0; k < 4; ++k) {
    st->pLevel[k] = fpov_ovCreateImageHeader(S, S, OV_DEPTH_8U, 1, levels + (size_t)k * A, a);
    if (!st->pLevel[k]) return false;
  }
  st->pGrey = fpov_ovCreateImage(S, S, OV_DEPTH_8U, 1, a);
  st->pVerifySum = fpov_ovCreatePaddedIntegral(50, 50, a);
  st->pVerifyPlain = fpov_ovCreateImage(51, 51, OV_DEPTH_32S, 1, a);
  st->pVerifySq = fpov_ovCreateImage(51, 51, OV_DEPTH_32S, 1, a);
  st->pSqSum = fpov_ovCreateImage(P, S + 3, OV_DEPTH_32S, 1, a);
  st->pSum16 = fpov_ovCreateImage(P, S + 3, OV_DEPTH_16S, 1, a);
  return st->pGrey && st->pVerifySum && st->pVerifyPlain && st->pVerifySq && st->pSqSum &&
         st->pSum16;
}

MInt32 loadCascades(OFD_ENGINE_STATE* st, const OFD_MODEL_SET* m, MHandle h) {
  // Mirrors (yawn60, Rolln30) are read against their sources (yaw60, Roll30).
  static const int kSource[OFD_POSES] = {-1, -1, 1, -1, 3};
  for (int p = 0; p < OFD_POSES; ++p) {
    const OFD_MODEL_TABLE& t = m->tLut[p];
    const ovLUTHidCascade* src = kSource[p] >= 0 ? st->pLUT[kSource[p]] : nullptr;
    st->pLUT[p] = t.pTable ? fpov_LoadLUTHidCascade(h, src, t.pTable, t.lSize, 5) : nullptr;
    if (!st->pLUT[p]) return 1;
  }
  for (int p = 0; p < OFD_POSES; ++p) {
    const OFD_MODEL_TABLE& t = m->tSparse[p];
    const ovLUTHidSparseCascade* src = kSource[p] >= 0 ? st->pSparse[kSource[p]] : nullptr;
    st->pSparse[p] = t.pTable ? fpov_LoadLUTHidSparseCascade(h, src, t.pTable, t.lSize, 5)
                              : nullptr;
    if (!st->pSparse[p]) return 1;
  }
  return 0;
}

}  // namespace

extern "C++" {

MUInt32 fdEngineArenaBytes(MInt32 S) {
  if (S < 40 || S > 20 * OFD_MAX_SCALE) return 0;
  const int64_t A = (int64_t)S * ((S + 3) & ~3);
  const int64_t H = (S + 1) >> 1, Q = (S - 21) >> 1;
  const int64_t P = sumStrideOf(S);
  // Level block and grey image, the two sum images of P entries per row,
  // the mask, the candidate block, the verification images (crop, padded
  // and plain sums, squared sums) and the image headers.
  const int64_t verify = 2500 + 4 * 53 * 53 + 2 * 4 * 51 * 51;
  const int64_t headers = 16 * 64;
  const int64_t n = 5 * A + 6 * P * (S + 3) + H * ((H + 3) & ~3) + 32 * Q * Q + verify + headers;
  return n > 0x7FFFFFFF ? 0 : (MUInt32)n;
}

void fdWorkingSize(MInt32 width, MInt32 height, MInt32 scale, float* ratio, MInt32* w2,
                   MInt32* h2) {
  const float W = (float)workSizeOf(scale);
  float r = 1.0f;
  if (!(width <= W && height <= W)) r = (float)(width > height ? width : height) / W;
  MInt32 a = (MInt32)(width / r + 0.5), b = (MInt32)(height / r + 0.5);
  a &= ~1;
  b &= ~1;
  const MInt32 S = workSizeOf(scale);
  if (a > S) a = S;
  if (b > S) b = S;
  *ratio = r;
  *w2 = a;
  *h2 = b;
}

}  // extern "C++"

extern "C" {

MRESULT OFD_InitialFaceEngineWithModels(MHandle h, OFD_ENGINE** phEngine, MInt32 orientPriority,
                                        MInt32 scale, MInt32 maxFaces,
                                        const OFD_MODEL_SET* models) {
  if (!phEngine || maxFaces < 1 || maxFaces > OFD_MAX_FACES || scale > OFD_MAX_SCALE)
    return OFD_ERR_INVALID_PARAM;
  Parts p;
  MRESULT res = OFD_ERR_NO_MEMORY;
  const MInt32 n = maxFaces + 30;
  do {
    p.st = (OFD_ENGINE_STATE*)fpov_ovAlloc(sizeof(OFD_ENGINE_STATE), h);
    if (!p.st) break;
    memset(p.st, 0, sizeof *p.st);
    OFD_ENGINE_STATE* st = p.st;
    st->tFaceRes.rcFace = (MRECT*)fpov_ovAlloc((MUInt32)n * sizeof(MRECT), h);
    st->tFaceRes.lfaceOrient = (MInt32*)fpov_ovAlloc((MUInt32)n * 4u, h);
    st->tFaceRes.neighbor_num = (MInt32*)fpov_ovAlloc((MUInt32)n * 4u, h);
    st->tFaceRes.MinThresholdDiff = (MInt32*)fpov_ovAlloc((MUInt32)n * 4u, h);
    p.fi = (OFD_FACEINFO*)fpov_ovAlloc(fdFaceInfoBytes(n), h);
    if (!st->tFaceRes.rcFace || !st->tFaceRes.lfaceOrient || !st->tFaceRes.neighbor_num ||
        !st->tFaceRes.MinThresholdDiff || !p.fi)
      break;
    fdFaceInfoLayout(p.fi, n);
    st->tFaceRes.nFace = 0;
    st->lOrientPriority = orientPriority < 2 || orientPriority > 9 ? 2 : orientPriority;
    st->lScale = scale;
    const MInt32 S = workSizeOf(scale);
    if (!carveImages(st, S, h)) break;
    if (!models || loadCascades(st, models, h) != 0) {
      res = OFD_ERR_MODEL;
      break;
    }
    st->lOutPriority = 0;
    st->lFaceCap = maxFaces;
    st->lMaxFace = maxFaces;
    st->dwInputFormat = 0x601;
    st->lInputWidth = st->lInputHeight = st->lWorkWidth = st->lWorkHeight = S;
    st->fInputRatio = st->fCurScale = 1.0f;
    st->lRotation = st->lOrientPriority == 4 ? 2 : (st->lOrientPriority == 5 ? 3 : 1);
    st->dStopScale = kStopScale;
    st->lWidestFace = 0;
    st->lRotationLock = 0;
    st->bCallback = 0;
    st->pPreloadBase = nullptr;
    st->lPreloadSize = 0;
    st->pStorage = nullptr;
    bool ok = true;
    for (int k = 0; k < OFD_POSES && ok; ++k)
      ok = fpov_ovInitialCascade(st->pLUT[k], st->pVerifySum, st->pVerifySq, st->pSum16) == 0 &&
           ovInitialSparseCascade_32shift(st->pSparse[k], st->pVerifySum, st->pSqSum,
                                          st->pSum16, st->pLevel) == 0;
    if (!ok) {
      res = OFD_ERR_MODEL;
      break;
    }
    // The scan never runs the frontal sparse cascade's last two stages.
    if (st->pSparse[0]->nStages > 2) st->pSparse[0]->nStages -= 2;
    p.eng = (OFD_ENGINE*)fpov_ovAlloc(sizeof(OFD_ENGINE), h);
    if (!p.eng) break;
    p.eng->pState = st;
    p.eng->pFaceInfo = p.fi;
    p.eng->pFaceRes = &st->tFaceRes;
    *phEngine = p.eng;
    return OFD_OK;
  } while (false);
  releaseAll(h, p.st, p.fi, p.eng);
  return res;
}

MRESULT OFD_StillImageFaceDetection(MHandle h, OFD_ENGINE* eng, OSVL_OFFSCREEN* pImg,
                                    OFD_FACERES* pFaceRes, OFD_FNCALLBACK callback,
                                    void* pUserData) {
  if (!eng || !eng->pState || !eng->pFaceInfo || !pImg || !pFaceRes)
    return OFD_ERR_INVALID_PARAM;
  if (!pFaceRes->rcFace || !pFaceRes->lfaceOrient || !pFaceRes->MinThresholdDiff ||
      !pFaceRes->neighbor_num)
    return OFD_ERR_INVALID_PARAM;
  OFD_ENGINE_STATE* st = eng->pState;
  OFD_FACEINFO* fi = eng->pFaceInfo;
  // The caller's record stays as it is; the scan reads an even-sized copy.
  OSVL_OFFSCREEN pic = *pImg;
  pic.width &= ~1;
  pic.height &= ~1;
  pFaceRes->nFace = 0;
  if (pic.width < 2 || pic.height < 2) return OFD_ERR_INVALID_PARAM;
  if ((int64_t)7 * pic.height < pic.width || (int64_t)7 * pic.width < pic.height) return OFD_OK;
  if (st->lScale < 2) st->lScale = 2;
  float r;
  MInt32 w2, h2;
  fdWorkingSize(pic.width, pic.height, st->lScale, &r, &w2, &h2);
  if (w2 < 2 || h2 < 2) return OFD_ERR_INVALID_PARAM;
  st->lWorkWidth = w2;
  st->lWorkHeight = h2;
  fdPyramidStart(w2, h2, &st->dLevelScale, &st->dCarryScale);
  st->fCurScale = st->fInputRatio = r;
  st->lInputWidth = pic.width;
  st->lInputHeight = pic.height;
  st->dwInputFormat = pic.format;
  st->pInput = &pic;
  st->lRotation = 1;
  st->lRotationLock = 0;
  st->dStopScale = kStopScale;
  st->lWidestFace = 0;
  st->bCallback = callback ? 1 : 0;
  const MInt32 maxFaces = st->lMaxFace < fi->lCapacity ? st->lMaxFace : fi->lCapacity;
  for (MInt32 i = 0; i < maxFaces; ++i) {
    fi->pValid[i] = fi->pVerified[i] = fi->pView[i] = 0;
    memset(&fi->pRect[i], 0, sizeof(MRECT));
  }
  fi->nFace = 0;
  if (ZoomFDAndToGray_YUV422(st, 0, 1) != 0) {
    st->pInput = nullptr;
    return OFD_ERR_INVALID_PARAM;
  }
  ovMemStorage* storage = fpov_ovCreateMemStorage(0, h);
  if (!storage) {
    st->pInput = nullptr;
    return OFD_ERR_NO_MEMORY;
  }
  MRESULT res = fpov_ovHaarDetectObjects(h, eng, storage, callback, pUserData);
  st->pInput = nullptr;
  OFD_FACERES* own = &st->tFaceRes;
  fpov_ovFDExpSmooth(own, fi, st);
  if (own->nFace > 0) fdScaleRects(own->rcFace, own->nFace, r);
  MInt32 n = own->nFace < maxFaces ? own->nFace : maxFaces;
  if (n < 0) n = 0;
  pFaceRes->nFace = n;
  for (MInt32 i = 0; i < n; ++i) {
    pFaceRes->lfaceOrient[i] = own->lfaceOrient[i];
    pFaceRes->rcFace[i] = own->rcFace[i];
    pFaceRes->neighbor_num[i] = own->neighbor_num[i];
    pFaceRes->MinThresholdDiff[i] = own->MinThresholdDiff[i];
  }
  return res;
}

MRESULT OFD_SetFaceOutPriority(OFD_ENGINE* eng, MUInt32 priority) {
  if (!eng || !eng->pState) return OFD_ERR_INVALID_PARAM;
  eng->pState->lOutPriority = priority <= 2 ? (MInt32)priority : 0;
  return OFD_OK;
}

MRESULT OFD_UninitialFaceEngine(MHandle h, OFD_ENGINE* eng) {
  if (!eng) return OFD_OK;
  releaseAll(h, eng->pState, eng->pFaceInfo, eng);
  return OFD_OK;
}

const MVERSION* Orvanex_Face_Detection_GetVersion(void) { return &pfovFD_Version; }

}  // extern "C"
