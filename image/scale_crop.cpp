/* Scale-and-crop: cut an inclusive rectangle out of a YUV frame (0x601,
 * 0x603, 0x801, 0x802) and reduce it by an integer factor 1..8 into planar
 * 4:4:4 (0x604), either into a destination of the output size
 * (ORW_ScaleCropImage) or into a window of a larger 0x604 image
 * (OKELVORY_ScaleCropImage).  The pixel arithmetic is the resampling
 * kernels'; this file chooses the crop, the destination and the kernel, and
 * is the public boundary that checks what the kernels rely on.
 *
 * The crop keeps its left and top and is cut down to whole pairs of
 * factor blocks: W = 2N * floor(width / 2N), H likewise, so the output
 * W/N x H/N is even in both directions (possibly 0 x 0).  Output row y of a
 * plane always lands at row y of the destination (or of the window), at
 * that plane's pitch. */
#include "image/resample_internal.h"
#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace {

typedef void (*Kernel)(const OSVL_OFFSCREEN*, const OSVL_OFFSCREEN*, const MRECT*);

const Kernel kKernels[4][8] = {
    {ResampleImage1_YCBCR420_P, ResampleImage2_YCBCR420_P, ResampleImage3_YCBCR420_P,
     ResampleImage4_YCBCR420_P, ResampleImage5_YCBCR420_P, ResampleImage6_YCBCR420_P,
     ResampleImage7_YCBCR420_P, ResampleImage8_YCBCR420_P},
    {ResampleImage1_YCBCR422_P, ResampleImage2_YCBCR422_P, ResampleImage3_YCBCR422_P,
     ResampleImage4_YCBCR422_P, ResampleImage5_YCBCR422_P, ResampleImage6_YCBCR422_P,
     ResampleImage7_YCBCR422_P, ResampleImage8_YCBCR422_P},
    {ResampleImage1_YCBCR420_YPUV, ResampleImage2_YCBCR420_YPUV, ResampleImage3_YCBCR420_YPUV,
     ResampleImage4_YCBCR420_YPUV, ResampleImage5_YCBCR420_YPUV, ResampleImage6_YCBCR420_YPUV,
     ResampleImage7_YCBCR420_YPUV, ResampleImage8_YCBCR420_YPUV},
    {ResampleImage1_YCBCR420_YPVU, ResampleImage2_YCBCR420_YPVU, ResampleImage3_YCBCR420_YPVU,
     ResampleImage4_YCBCR420_YPVU, ResampleImage5_YCBCR420_YPVU, ResampleImage6_YCBCR420_YPVU,
     ResampleImage7_YCBCR420_YPVU, ResampleImage8_YCBCR420_YPVU},
};

const MUInt32 kWorkFormat = 0x604;

/* A checked request: the rounded crop, the output size and the kernel. */
struct Job {
  MRECT crop;
  MInt32 outW, outH;
  Kernel kernel;
};

int LayoutOf(MUInt32 format) {
  switch (format) {
    case 0x601: return kv::kResampleP420;
    case 0x603: return kv::kResampleP422;
    case 0x801: return kv::kResampleUV;
    case 0x802: return kv::kResampleVU;
    default: return -1;
  }
}

/* Checks the source, the rectangle (null: the whole source) and the factor
 * and fills the job.  2: null or inconsistent source, rectangle outside it,
 * factor below 1; 3: source format without kernels or factor above 8. */
MRESULT Prepare(const OSVL_OFFSCREEN* src, const MRECT* rect, MInt32 factor, Job* job) {
  KV_CHECK(src != nullptr, MERR_INVALID_PARAM);
  KV_CHECK(factor >= 1, MERR_INVALID_PARAM);
  const int layout = LayoutOf(src->format);
  KV_CHECK(layout >= 0 && factor <= 8, MERR_UNSUPPORTED);

  const MInt32 w = src->width, h = src->height;
  KV_CHECK(kv_valid_size(w, h), MERR_INVALID_PARAM);
  const bool planar = layout == kv::kResampleP420 || layout == kv::kResampleP422;
  const MInt32 chromaCols = w / 2;
  const MInt32 chromaRows = layout == kv::kResampleP422 ? h : h / 2;
  KV_CHECK(src->plane[0] && src->plane[1] && (!planar || src->plane[2]), MERR_INVALID_PARAM);
  KV_CHECK(src->pitch[0] >= w, MERR_INVALID_PARAM);
  if (planar) {
    KV_CHECK(src->pitch[1] >= chromaCols && src->pitch[2] >= chromaCols, MERR_INVALID_PARAM);
  } else {
    KV_CHECK(src->pitch[1] >= 2 * chromaCols, MERR_INVALID_PARAM);
  }

  MRECT r = rect ? *rect : MRECT{0, 0, w - 1, h - 1};
  KV_CHECK(r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
               r.right < w && r.bottom < h,
           MERR_INVALID_PARAM);
  const MInt32 n = factor;
  const MInt32 cropW = 2 * n * ((r.right - r.left + 1) / (2 * n));
  const MInt32 cropH = 2 * n * ((r.bottom - r.top + 1) / (2 * n));
  r.right = r.left + cropW - 1;
  r.bottom = r.top + cropH - 1;
  job->crop = r;
  job->outW = cropW / n;
  job->outH = cropH / n;
  job->kernel = kKernels[layout][n - 1];

  // Chroma reach: a crop that ends on the last luma row or column of an
  // odd-sized source may need chroma that the source does not have.
  if (job->outW > 0 && job->outH > 0) {
    int64_t lastCol = 0, lastRow = 0;
    kv::ResampleChromaReach(layout, n, r.left, r.top, job->outW, job->outH, &lastCol, &lastRow);
    KV_CHECK(lastCol < chromaCols && lastRow < chromaRows, MERR_INVALID_PARAM);
  }
  return MOK;
}

/* Runs the job into `dst` at (x, y), which the caller has checked to hold
 * the output: the view is exactly as wide as the output, so the kernel's
 * rows sit at the destination's pitches. */
void Run(const Job& job, const OSVL_OFFSCREEN* src, const OSVL_OFFSCREEN* dst, MInt32 x,
         MInt32 y) {
  if (job.outW <= 0 || job.outH <= 0) return;
  OSVL_OFFSCREEN view = *dst;
  view.width = job.outW;
  view.height = job.outH;
  for (int p = 0; p < 3; ++p)
    view.plane[p] = dst->plane[p] + (ptrdiff_t)dst->pitch[p] * y + x;
  job.kernel(src, &view, &job.crop);
}

/* A 0x604 destination with its three planes, whose rows hold `width`
 * samples at its pitches. */
bool ValidWorkImage(const OSVL_OFFSCREEN* dst) {
  if (!dst || dst->format != kWorkFormat || dst->width < 0 || dst->height < 0) return false;
  for (int p = 0; p < 3; ++p)
    if (!dst->plane[p] || dst->pitch[p] < dst->width) return false;
  return true;
}

}  // namespace

extern "C" MRESULT ORW_ScaleCropImage(MHandle hMemMgr, const OSVL_OFFSCREEN* source,
                                      OSVL_OFFSCREEN* destination, const MRECT* sourceRect,
                                      MInt32 factor, MInt32 allocate) {
  KV_CHECK(destination != nullptr, MERR_INVALID_PARAM);
  Job job;
  const MRESULT res = Prepare(source, sourceRect, factor, &job);
  if (res != MOK) return res;

  if (allocate) {
    // Filled in only when all three planes were obtained; on failure the
    // caller's record is as it was and nothing is kept.
    MUInt32 bytes = 0;
    KV_CHECK(kv_mul_u32(job.outW, job.outH, &bytes), MERR_INVALID_PARAM);
    MUInt8* planes[3] = {nullptr, nullptr, nullptr};
    for (int p = 0; p < 3; ++p) {
      planes[p] = (MUInt8*)MMemAlloc(hMemMgr, bytes);
      if (!planes[p]) {
        for (int q = 0; q < p; ++q) MMemFree(hMemMgr, planes[q]);
        return MERR_NO_MEMORY;
      }
    }
    destination->width = job.outW;
    destination->height = job.outH;
    destination->format = kWorkFormat;
    for (int p = 0; p < 3; ++p) {
      destination->plane[p] = planes[p];
      destination->pitch[p] = job.outW;
    }
  } else {
    KV_CHECK(ValidWorkImage(destination), MERR_INVALID_PARAM);
    KV_CHECK(job.outW <= destination->width && job.outH <= destination->height,
             MERR_INVALID_PARAM);
  }
  Run(job, source, destination, 0, 0);
  return MOK;
}

extern "C" MRESULT OKELVORY_ScaleCropImage(MHandle hMemMgr, const OSVL_OFFSCREEN* source,
                                           const OSVL_OFFSCREEN* destination,
                                           const MRECT* sourceRect, MRECT* window,
                                           MInt32 factor, MInt32 allocate) {
  (void)hMemMgr;  // nothing is allocated here
  KV_CHECK(source && destination && sourceRect && window, MERR_INVALID_PARAM);
  // Allocating would fill a private view that the caller never receives.
  KV_CHECK(allocate == 0, MERR_INVALID_PARAM);

  // Even left and top (clearing the low bit rounds toward minus infinity).
  window->left &= ~1;
  window->top &= ~1;
  if (sourceRect->left >= sourceRect->right || sourceRect->top >= sourceRect->bottom) return MOK;

  KV_CHECK(ValidWorkImage(destination), MERR_INVALID_PARAM);
  KV_CHECK(window->left >= 0 && window->top >= 0 && window->left <= window->right &&
               window->top <= window->bottom && window->right <= destination->width &&
               window->bottom <= destination->height,
           MERR_INVALID_PARAM);
  Job job;
  const MRESULT res = Prepare(source, sourceRect, factor, &job);
  if (res != MOK) return res;
  KV_CHECK((int64_t)window->left + job.outW <= destination->width &&
               (int64_t)window->top + job.outH <= destination->height,
           MERR_INVALID_PARAM);
  Run(job, source, destination, window->left, window->top);
  return MOK;
}
