// Face blur: sharpness measured on the skin of a face box.
//
// The mean colour of the middle half of the box says which pixels count as
// skin; the metric is the mean squared luma gradient over the interior of
// that skin area, rounded half up and capped at 10000 (larger is sharper).
// Formats: 0x801/0x802 (interleaved chroma, half height), 0x601 (planar,
// half width and height) and 0x603 (planar, half width, full height).  "U"
// is the first chroma value in the format's plane order.
#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "merror.h"
#include "okelvory_image.h"

namespace {

constexpr MInt32 kMaxMetric = 10000;

bool BlurFormat(MUInt32 f) { return f == 0x801 || f == 0x802 || f == 0x601 || f == 0x603; }

// Reads the chroma pair covering luma row y for the visited pixel whose
// chroma index (column or byte pair) is k.  Indexes past the plane (an odd
// last row or column has no chroma of its own) take its last sample.
struct ChromaReader {
  const OSVL_OFFSCREEN* img;
  bool interleaved, halfHeight;
  MInt32 rows, cols;  // chroma samples per column and per row
  explicit ChromaReader(const OSVL_OFFSCREEN* im) : img(im) {
    interleaved = im->format == 0x801 || im->format == 0x802;
    halfHeight = im->format != 0x603;
    rows = halfHeight ? im->height / 2 : im->height;
    cols = im->width / 2;
  }
  void Read(MInt32 y, MInt32 k, MInt32* u, MInt32* v) const {
    MInt32 r = std::min(halfHeight ? y >> 1 : y, rows - 1);
    MInt32 c = std::min(k, cols - 1);
    if (r < 0 || c < 0) {
      *u = *v = 0;
      return;
    }
    if (interleaved) {
      const MUInt8* p = img->plane[1] + (ptrdiff_t)r * img->pitch[1] + 2 * c;
      *u = p[0];
      *v = p[1];
    } else {
      *u = img->plane[1][(ptrdiff_t)r * img->pitch[1] + c];
      *v = img->plane[2][(ptrdiff_t)r * img->pitch[2] + c];
    }
  }
};

inline MInt32 Luma(const OSVL_OFFSCREEN* img, MInt32 x, MInt32 y) {
  return img->plane[0][(ptrdiff_t)y * img->pitch[0] + x];
}

bool RectInside(const MRECT& r, const OSVL_OFFSCREEN* img) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= img->width &&
         r.bottom <= img->height;
}

}  // namespace

namespace {

// Adds the metric of every face of one frame to its blur word.
MRESULT BlurFrame(MHandle mm, const OSVL_OFFSCREEN* img, OKELVORY_FACELIST* list) {
  for (MInt32 j = 0; img && list->pFaceInfo && j < list->nFaceNum; ++j) {
    OKELVORY_FACEREC& face = list->pFaceInfo[j];
    const MRECT& rc = face.rcFace;
    // The measurement reads the whole box: a box outside its frame gets
    // no metric rather than a read past the planes.
    if (!RectInside(rc, img)) continue;
    auto* mask = kv::AllocArray<MUInt8>(mm, (int64_t)(rc.bottom - rc.top) * (rc.right - rc.left + 1), false);
    if (!mask) return MERR_NO_MEMORY;
    const MInt32 x0 = (3 * rc.left + rc.right) >> 2, x1 = (rc.left + 3 * rc.right) >> 2;
    const MInt32 y0 = (3 * rc.top + rc.bottom) >> 2, y1 = (rc.top + 3 * rc.bottom) >> 2;
    MInt32 my, mu, mv;
    OKELVORY_SkinAverage(img, x0, y0, x1, y1, &my, &mu, &mv);
    face.dwOriginBlur += (MUInt32)OKELVORY_SkinBlurMerics(img, mask, rc.left, rc.top, rc.right, rc.bottom, my, mu, mv);
    kv::FreePtr(mm, mask);
  }
  return MOK;
}

struct BlurJob {
  MHandle mm = nullptr;
  const OSVL_OFFSCREEN* img = nullptr;
  OKELVORY_FACELIST* list = nullptr;
  MRESULT rc = MOK;
};

void* BlurWorker(void* p) {
  auto* job = static_cast<BlurJob*>(p);
  job->rc = BlurFrame(job->mm, job->img, job->list);
  return nullptr;
}

// Every frame but the first on a worker of its own (a frame's metrics read
// only its picture and write only its records), the first and those whose
// worker cannot start on the calling thread.  Returns false, with every
// blur word as it came, when a frame ran out of memory; the caller then
// measures the frames one after the other.
bool SharedBlur(OKELVORY_ENGINE* e, const OKELVORY_IMGARRAY* frames, OKELVORY_FACEINFO* faces, MInt32 n) {
  if (n < 2 || n > kv::kBlurFrames) return false;
  int64_t total = 0;
  for (MInt32 f = 0; f < n; ++f)
    if (faces->pImageFaceInfo[f].pFaceInfo) total += std::max(faces->pImageFaceInfo[f].nFaceNum, 0);
  MUInt32* words = kv::AllocArray<MUInt32>(e->hMemMgr, total, false);
  if (!words) return false;
  for (MInt32 f = 0, k = 0; f < n; ++f) {
    const OKELVORY_FACELIST& list = faces->pImageFaceInfo[f];
    for (MInt32 j = 0; list.pFaceInfo && j < list.nFaceNum; ++j) words[k++] = list.pFaceInfo[j].dwOriginBlur;
  }
  BlurJob jobs[kv::kBlurFrames];
  void* params[kv::kBlurFrames];
  for (MInt32 f = 0; f < n; ++f) {
    jobs[f].mm = e->hMemMgr;
    jobs[f].img = frames->pImg[f];
    jobs[f].list = &faces->pImageFaceInfo[f];
    params[f] = &jobs[f];
  }
  ohgrMRunEach(BlurWorker, params, n);
  bool ok = true;
  for (MInt32 f = 0; f < n; ++f) ok = ok && jobs[f].rc == MOK;
  if (!ok) {
    for (MInt32 f = 0, k = 0; f < n; ++f) {
      OKELVORY_FACELIST& list = faces->pImageFaceInfo[f];
      for (MInt32 j = 0; list.pFaceInfo && j < list.nFaceNum; ++j) list.pFaceInfo[j].dwOriginBlur = words[k++];
    }
  }
  kv::FreePtr(e->hMemMgr, words);
  if (!ok) return false;
  for (MInt32 f = 0; f < n; ++f) kv::AddProgress(e, 1);
  e->bBlurDone = 1;
  return true;
}

}  // namespace

extern "C" {

MRESULT OKELVORY_SkinAverage(const OSVL_OFFSCREEN* pImg, MInt32 x0, MInt32 y0, MInt32 x1, MInt32 y1,
                             MInt32* pY, MInt32* pU, MInt32* pV) {
  MInt32 my = 0, mu = 0, mv = 0;
  if (pImg && BlurFormat(pImg->format) && pImg->plane[0] && pImg->plane[1]) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, pImg->width);
    y1 = std::min(y1, pImg->height);
    ChromaReader cr(pImg);
    // Chroma index of the first visited pixel: its byte pair (interleaved)
    // or its column, then one step per visited pixel.
    const MInt32 k0 = x0 >> 1;
    int64_t sy = 0, su = 0, sv = 0, n = 0;
    for (MInt32 y = y0; y < y1; y += 2) {
      MInt32 k = k0;
      for (MInt32 x = x0; x < x1; x += 2, ++k) {
        MInt32 u, v;
        cr.Read(y, k, &u, &v);
        sy += Luma(pImg, x, y);
        su += u;
        sv += v;
        ++n;
      }
    }
    if (n) {
      my = (MInt32)((2 * sy + n) / (2 * n));
      mu = (MInt32)((2 * su + n) / (2 * n));
      mv = (MInt32)((2 * sv + n) / (2 * n));
    }
  }
  if (pY) *pY = my;
  if (pU) *pU = mu;
  if (pV) *pV = mv;
  return MOK;
}

MInt32 OKELVORY_SkinBlurMerics(const OSVL_OFFSCREEN* pImg, MUInt8* pMask, MInt32 left, MInt32 top,
                               MInt32 right, MInt32 bottom, MInt32 lMeanY, MInt32 lMeanU, MInt32 lMeanV) {
  if (!pImg || !pMask || right <= left || bottom <= top) return 0;
  const MRECT r = {left, top, right, bottom};
  const int64_t maskPitch = (int64_t)right - left + 1;
  for (int64_t i = 0; i < maskPitch * (bottom - top); ++i) pMask[i] = 0;
  if (!BlurFormat(pImg->format) || !RectInside(r, pImg)) return 0;
  const bool interleaved = pImg->format == 0x801 || pImg->format == 0x802;
  ChromaReader cr(pImg);

  // Skin mask: pixel pairs share one chroma sample.
  for (MInt32 y = top; y < bottom; ++y) {
    MUInt8* m = pMask + (y - top) * maskPitch;
    MInt32 k = left >> 1;
    for (MInt32 x = left; x < right; x += 2, ++k) {
      MInt32 u, v;
      cr.Read(y, k, &u, &v);
      bool skin = interleaved ? (u - lMeanU >= -7 && u - lMeanU <= 7 && v - lMeanV >= -7 && v - lMeanV <= 7)
                              : (u - lMeanU < 8 && v - lMeanV < 8);
      if (!skin) continue;
      for (MInt32 px = x; px <= x + 1 && px < pImg->width; ++px) {
        MInt32 d = Luma(pImg, px, y) - lMeanY;
        m[px - left] = (d >= -31 && d <= 31) ? 255 : 0;
      }
    }
  }

  // Mean squared gradient where all four mask neighbours are skin.  The
  // sum is 64-bit: a large, sharp face would wrap 32 bits.
  uint64_t sum = 0;
  int64_t n = 0;
  for (MInt32 y = top + 1; y < bottom - 1; y += 2) {
    const MUInt8* m = pMask + (y - top) * maskPitch;
    for (MInt32 x = left + 1; x < right - 1; x += 2) {
      MInt32 c = x - left;
      if (!m[c - 1] || !m[c + 1] || !m[c - maskPitch] || !m[c + maskPitch]) continue;
      int64_t gx = Luma(pImg, x - 1, y) - Luma(pImg, x + 1, y);
      int64_t gy = Luma(pImg, x, y - 1) - Luma(pImg, x, y + 1);
      sum += (uint64_t)(gx * gx + gy * gy);
      ++n;
    }
  }
  if (!n) return 0;
  uint64_t metric = (2 * sum + (uint64_t)n) / (2 * (uint64_t)n);
  return (MInt32)std::min<uint64_t>(metric, kMaxMetric);
}

MRESULT OKELVORY_GetFaceBlurInfo(OKELVORY_ENGINE* hEngine, const OKELVORY_IMGARRAY* pImgArray,
                                 OKELVORY_FACEINFO* pFaceInfo) {
  if (!hEngine || !pImgArray || !pImgArray->pImg || !pImgArray->pImg[0] || !pFaceInfo)
    return MERR_INVALID_PARAM;
  if (hEngine->bBlurDone) return MOK;
  const MInt32 frames = std::min(pImgArray->nImgNum, pFaceInfo->pImageFaceInfo ? pFaceInfo->nImgNum : 0);
  if (SharedBlur(hEngine, pImgArray, pFaceInfo, frames)) return MOK;
  for (MInt32 f = 0; f < frames; ++f) {
    const MRESULT rc = BlurFrame(hEngine->hMemMgr, pImgArray->pImg[f], &pFaceInfo->pImageFaceInfo[f]);
    if (rc != MOK) return rc;
    kv::AddProgress(hEngine, 1);
  }
  hEngine->bBlurDone = 1;
  return MOK;
}

}  // extern "C"
