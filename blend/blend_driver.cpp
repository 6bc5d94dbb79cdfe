// Blend driver: puts the region of another frame into the full-size result,
// warping it band by band through the frame's mesh and mixing it row by row
// under the working-size mask, white, weight and delta planes; the lower
// half of the rectangle runs on a worker thread.
//
// Columns: the line operations work in whole groups of four, so each row is
// handled over the rectangle widened to multiples of 4 and clipped to the
// image.  The lines and the band are built over that same widened range, so
// every column written gets values computed for its own row, and no column
// outside the image is touched.
//
// Threads: the calling thread takes rows [top, mid), the worker [mid,
// bottom) with mid even, so the two write disjoint luma and chroma rows and
// each uses its own band image and line buffer.  The worker publishes its
// done flag with release ordering; the caller blocks in the join, which
// alone makes all of the worker's writes visible; no spinning.  When no
// worker can be started the calling thread does both halves, as the
// alignment and the replaceable regions do.
#include <stddef.h>
#include <stdint.h>

#include "blend/warp_internal.h"
#include "okelvory_image.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

using namespace kv_blend;

namespace {

constexpr MInt32 kBandRows = 32;

inline MInt32 Min(MInt32 a, MInt32 b) { return a < b ? a : b; }
inline MInt32 Max(MInt32 a, MInt32 b) { return a > b ? a : b; }

// Everything one half needs, checked.
struct Job {
  const OKELVORY_ENGINE* engine;
  MUInt8* lineBuf;
  const OSVL_OFFSCREEN* frame;
  OSVL_OFFSCREEN* result;
  OSVL_OFFSCREEN* band;
  const MInt16* delta;
  const MUInt8* mask;
  const MUInt8* weight;
  MInt32 lowW, lowH;
  const MUInt8* table;
  MInt32 s;
  const OKELVORY_BLOCKOFFSET* record;
  Layout layout;
};

// Checks the arguments every entry shares.  *layout is kNone for a frame
// format that is not blended (then nothing else is checked).
MRESULT CheckCommon(const OKELVORY_ENGINE* engine, const MUInt8* lineBuf,
                    const OSVL_OFFSCREEN* frame, const OSVL_OFFSCREEN* result, const MInt16* delta,
                    const MUInt8* mask, const MUInt8* weight, MInt32 lowW, MInt32 lowH,
                    const MRECT* rect, MInt32 s, MInt32 frameIndex, Job* job) {
  if (!engine || !lineBuf || !frame || !result || !delta || !mask || !weight || !rect)
    return MERR_INVALID_PARAM;
  job->layout = LayoutOf(frame->format);
  if (job->layout == kNone) return MOK;
  // The three lines are 16-bit arrays inside the line buffer.
  if (reinterpret_cast<uintptr_t>(lineBuf) & 1) return MERR_INVALID_PARAM;
  if (s < 0 || s > 8 || lowH < 1 || lowW < (s >= 1 ? 2 : 1) || !kv_valid_size(lowW, lowH))
    return MERR_INVALID_PARAM;
  if (!engine->pMaskInner || !engine->ppBlockOffset || frameIndex < 0 ||
      frameIndex >= engine->nImgNum)
    return MERR_INVALID_PARAM;
  if (!ImageOk(frame, job->layout) || !ImageOk(result, job->layout) ||
      result->format != frame->format || result->width != frame->width ||
      result->height != frame->height)
    return MERR_INVALID_PARAM;
  const OKELVORY_BLOCKOFFSET* rec = engine->ppBlockOffset[frameIndex];
  if (rec && !RecordOk(rec, frame->width, frame->height))
    return MERR_INVALID_PARAM;
  job->engine = engine;
  job->lineBuf = const_cast<MUInt8*>(lineBuf);
  job->frame = frame;
  job->result = const_cast<OSVL_OFFSCREEN*>(result);
  job->delta = delta;
  job->mask = mask;
  job->weight = weight;
  job->lowW = lowW;
  job->lowH = lowH;
  job->s = s;
  job->record = rec;
  return MOK;
}

// A band the warp can fill for this frame: same format, full width, and at
// least two rows.
bool BandOk(const OSVL_OFFSCREEN* band, const Job& job) {
  return ImageOk(band, job.layout) && band->format == job.frame->format &&
         band->width >= job.frame->width && band->height >= 2;
}

// The rectangle with left and top made even in the caller's record, then
// clipped to the image.
MRECT EvenClipped(MRECT* rect, const OSVL_OFFSCREEN* image) {
  rect->left &= ~1;
  rect->top &= ~1;
  MRECT r;
  r.left = Max(rect->left, 0);
  r.top = Max(rect->top, 0);
  r.right = Min(rect->right, image->width);
  r.bottom = Min(rect->bottom, image->height);
  return r;
}

// Rows of image or band for image row y (band row y - top).
struct RowPtrs {
  MUInt8* y;
  MUInt8* c1;
  MUInt8* c2;
};

RowPtrs RowsOf(const OSVL_OFFSCREEN* im, Layout l, ptrdiff_t lumaRow, bool chroma) {
  RowPtrs r;
  r.y = im->plane[0] + lumaRow * im->pitch[0];
  r.c1 = r.c2 = nullptr;
  if (chroma) {
    const ptrdiff_t cr = l == kP422 ? lumaRow : (lumaRow >> 1);
    r.c1 = im->plane[1] + cr * im->pitch[1];
    if (l != kSemi) r.c2 = im->plane[2] + cr * im->pitch[2];
  }
  return r;
}

void BlendSpan(Layout l, const RowPtrs& d, const RowPtrs& b, MInt32 x0, MInt32 x1,
               const MInt16* delta, const MUInt16* weight, const MUInt16* alpha,
               const MUInt8* table) {
  if (x1 <= x0) return;
  switch (l) {
    case kSemi:
      OKELVOR_LineBlendNV21NV12(d.y, d.c1, b.y, b.c1, x0, x1, delta, weight, alpha, table);
      break;
    case kP420:
      OKELVOR_LineBlendI420(d.y, d.c1, d.c2, b.y, b.c1, b.c2, x0, x1, delta, weight, alpha, table);
      break;
    case kP422:
      OKELVOR_LineBlendI422(d.y, d.c1, d.c2, b.y, b.c1, b.c2, x0, x1, delta, weight, alpha, table);
      break;
    default:
      break;
  }
}

void CopySpan(Layout l, const RowPtrs& d, const RowPtrs& b, MInt32 row, MInt32 x0, MInt32 x1,
              const MUInt8* table) {
  if (x1 <= x0) return;
  switch (l) {
    case kSemi:
      OKELVOR_LineBlendNV21NV12_Copy(d.y, d.c1, b.y, b.c1, row, x0, x1, table);
      break;
    case kP420:
      OKELVOR_LineBlendI420_Copy(d.y, d.c1, d.c2, b.y, b.c1, b.c2, row, x0, x1, table);
      break;
    case kP422:
      OKELVOR_LineBlendI422_Copy(d.y, d.c1, d.c2, b.y, b.c1, b.c2, x0, x1, table);
      break;
    default:
      break;
  }
}

// Blends rows [r.top, r.bottom) (r inside the image, top even).
MRESULT RunRows(const Job& job, const MRECT& r) {
  if (r.right <= r.left || r.bottom <= r.top) return MOK;
  const OSVL_OFFSCREEN* res = job.result;
  const MInt32 W = res->width, H = res->height;
  const Layout l = job.layout;
  MUInt16* alpha = reinterpret_cast<MUInt16*>(job.lineBuf);
  MUInt16* weight = reinterpret_cast<MUInt16*>(job.lineBuf + 2 * (ptrdiff_t)W);
  MInt16* delta = reinterpret_cast<MInt16*>(job.lineBuf + 4 * (ptrdiff_t)W);
  const MUInt8* white = job.engine->pMaskInner;
  const MInt32 s = job.s;
  const MInt32 half = s ? 1 << (s - 1) : 0;
  const MInt32 wl = r.left & ~3;
  const MInt32 wr = Min((r.right + 3) & ~3, W);
  // Bands start on even rows, so every odd row follows its even row in the
  // same band and reuses its lines.
  const MInt32 bandRows = Min(kBandRows, job.band->height) & ~1;
  MInt32 copyStart = 0, copyEnd = 0, spanStart = 0, spanEnd = 0;
  for (MInt32 bandTop = r.top; bandTop < r.bottom; bandTop += bandRows) {
    const MInt32 bandBottom = Min(bandTop + bandRows, r.bottom);
    MRESULT rc = OKELVORY_rotateBlend_Line(job.record, job.frame, job.band, wl, bandTop, wr,
                                           bandBottom);
    if (rc != MOK) return rc;
    for (MInt32 y = bandTop; y < bandBottom; ++y) {
      if ((y & 1) == 0) {
        const MInt32 ry = (y + half) >> s;
        const MInt32 fy = (y + half) - ry * (1 << s);
        OKELVOR_BlendingImageWhiteMask(wl, wr, ry, white, job.lowW, job.lowH, s, &copyStart,
                                       &copyEnd);
        OKELVOR_BlendingImageCalLineMask(alpha, wl, wr, ry, job.mask, job.lowW, job.lowH, fy, s,
                                         &spanStart, &spanEnd);
        OKELVOR_BlendingImageCalLineBlending(weight, wl, wr, ry, job.weight, job.lowW, job.lowH,
                                             fy, s);
        OKELVORY_BlendingDelataY(delta, wl, wr, ry, job.delta, job.lowW, job.lowH, fy, s);
        copyStart = Max(copyStart, wl);
        copyEnd = Min(copyEnd, wr);
        spanStart = Max(spanStart, wl);
        spanEnd = Min(spanEnd, wr);
      }
      // 4:2:0 rows of an odd last row have no chroma row of their own.
      const bool chroma = l == kP422 || (y >> 1) < H / 2;
      const RowPtrs d = RowsOf(res, l, y, chroma);
      const RowPtrs b = RowsOf(job.band, l, y - bandTop, chroma);
      if (copyEnd > copyStart) {
        BlendSpan(l, d, b, spanStart, copyStart, delta, weight, alpha, job.table);
        CopySpan(l, d, b, y, copyStart, copyEnd, job.table);
        BlendSpan(l, d, b, copyEnd, spanEnd, delta, weight, alpha, job.table);
      } else {
        BlendSpan(l, d, b, spanStart, spanEnd, delta, weight, alpha, job.table);
      }
    }
  }
  return MOK;
}

}  // namespace

extern "C" {

MRESULT OKELVOR_blendRect(OKELVORY_ENGINE* engine, MUInt8* lineBuf, const OSVL_OFFSCREEN* frame,
                          OSVL_OFFSCREEN* result, OSVL_OFFSCREEN* band, const MInt16* lumDelta,
                          const MUInt8* mask, const MUInt8* weight, MInt32 lowW, MInt32 lowH,
                          MRECT* rect, const MUInt8* lumTable, MInt32 s, MInt32 frameIndex) {
  Job job;
  MRESULT rc = CheckCommon(engine, lineBuf, frame, result, lumDelta, mask, weight, lowW, lowH, rect,
                           s, frameIndex, &job);
  if (rc != MOK) return rc;
  if (job.layout == kNone) {
    EvenClipped(rect, frame);
    return MOK;
  }
  if (!band || !BandOk(band, job)) return MERR_INVALID_PARAM;
  job.band = band;
  job.table = lumTable;
  return RunRows(job, EvenClipped(rect, frame));
}

void* OKELVORY_ThreadBlending(void* pParam) {
  auto* p = static_cast<OKELVORY_BLENDTHREADPARAM*>(pParam);
  if (!p) return reinterpret_cast<void*>(static_cast<intptr_t>(MERR_INVALID_PARAM));
  const MRESULT rc = OKELVOR_blendRect(p->pEngine, p->pLineBuffer, p->pSrcImage, p->pDstImage,
                                       p->pBandImage, p->pLumDelta, p->pMask, p->pLumWeight,
                                       p->lMaskWidth, p->lMaskHeight, p->pRect, p->pLumTable,
                                       p->lScaleShift, p->lFrameIndex);
  __atomic_store_n(&p->bDone, 1, __ATOMIC_RELEASE);
  if (p->hEvent) ohgrMEventSignal(p->hEvent);
  return reinterpret_cast<void*>(static_cast<intptr_t>(rc));
}

MRESULT OKELVOR_blend(OKELVORY_ENGINE* engine, MUInt8* lineBuf, const OSVL_OFFSCREEN* frame,
                      OSVL_OFFSCREEN* result, const MInt16* lumDelta, const MUInt8* mask,
                      const MUInt8* weight, MInt32 lowW, MInt32 lowH, MRECT* rect,
                      const MUInt8* lumTable, MInt32 s, MInt32 frameIndex) {
  Job job;
  MRESULT rc = CheckCommon(engine, lineBuf, frame, result, lumDelta, mask, weight, lowW, lowH, rect,
                           s, frameIndex, &job);
  if (rc != MOK) return rc;
  if (job.layout == kNone) {
    EvenClipped(rect, frame);
    return MOK;
  }
  if (!engine->pBandImg || !BandOk(engine->pBandImg, job) ||
      engine->dwPixelFormat != frame->format || engine->nWidth < frame->width)
    return MERR_INVALID_PARAM;
  MUInt32 lineBytes = 0;
  if (!kv_mul_u32(6, frame->width, &lineBytes)) return MERR_INVALID_PARAM;

  OSVL_OFFSCREEN* workerBand = nullptr;
  if (OKELVORYCreateImage_OOD(&workerBand, engine->nWidth, kBandRows, engine->dwPixelFormat,
                              engine->hMemMgr) != MOK || !workerBand)
    return MERR_NO_MEMORY;
  auto* workerLine = static_cast<MUInt8*>(MMemAlloc(engine->hMemMgr, lineBytes));
  if (!workerLine) {
    OKELVORYFreeImage_OOD(&workerBand, engine->hMemMgr);
    return MERR_NO_MEMORY;
  }

  const MRECT r = EvenClipped(rect, frame);
  const MInt32 mid = Max(((r.top + r.bottom) >> 1) & ~1, r.top);
  MRECT upper = {r.left, r.top, r.right, Min(mid, r.bottom)};
  MRECT lower = {r.left, mid, r.right, r.bottom};

  OKELVORY_BLENDTHREADPARAM block;
  block.pEngine = engine;
  block.pLineBuffer = workerLine;
  block.pSrcImage = frame;
  block.pDstImage = result;
  block.pBandImage = workerBand;
  block.pLumDelta = lumDelta;
  block.pMask = mask;
  block.pLumWeight = weight;
  block.lMaskWidth = lowW;
  block.lMaskHeight = lowH;
  block.pRect = &lower;
  block.pLumTable = lumTable;
  block.lScaleShift = s;
  block.lFrameIndex = frameIndex;
  block.hEvent = ohgrMEventCreate(0, 0);
  block.bDone = 0;

  const OHGR_THREAD worker = ohgrMThreadCreate(OKELVORY_ThreadBlending, &block);

  job.band = engine->pBandImg;
  job.table = lumTable;
  RunRows(job, upper);

  if (worker) {
    // The join blocks until the worker has finished; its done flag is then 1.
    ohgrMThreadDestory(worker);
    (void)__atomic_load_n(&block.bDone, __ATOMIC_ACQUIRE);
  } else {
    // No worker: the calling thread does the lower half too, with the
    // worker's band and line buffer, so the bytes are the same.
    OKELVORY_ThreadBlending(&block);
  }
  if (block.hEvent) ohgrMEventDestroy(0, block.hEvent);
  OKELVORYFreeImage_OOD(&workerBand, engine->hMemMgr);
  MMemFree(engine->hMemMgr, workerLine);
  return MOK;
}

}  // extern "C"
