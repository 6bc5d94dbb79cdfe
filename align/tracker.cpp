// Feature tracker: the global offset of a frame against a registered
// reference frame.
//
// Registration picks up to 2 corners in each cell of a 5 x 4 grid over the
// reference (10-pixel margin).  A measurement tracks them into the frame and
// back with pyramidal optical flow (31 x 31 window, levels 0 .. 3, at most 10
// iterations, epsilon 0.1), keeps the points that come back within a pixel
// and moved less than 30 pixels, and returns their mean displacement
// (reference minus frame), trimmed of outliers when more than a third of the
// points survive.  All state lives in the record; the reference pyramid is
// built on the first measurement and reused.
#include <string.h>

#include "align/cm_internal.h"
#include "align/tracker_internal.h"
#include "platform/safe_size.h"

namespace {

// Upper bound on stored points, which sizes the displacement array and the four point buffers. The
// grid can yield 5 * 4 * 2 = 40 corners, so it fits with room to spare.
constexpr MInt32 kMaxPoints = 80;
constexpr MInt32 kGridCols = 5;
constexpr MInt32 kGridRows = 4;
constexpr MInt32 kGridMargin = 10;
constexpr MInt32 kCornersPerCell = 2;
constexpr float kCornerQuality = 0.01f;
constexpr MInt32 kHalfWindow = 15;
// Index of the coarsest level, not the number of levels. With each level halving the image, a move
// of 30 pixels shrinks to 30 / 8 = 3.75 pixels there.
constexpr MInt32 kPyramidLevels = 3;
constexpr float kBackTrackLimit = 1.0f;
constexpr float kMoveLimit = 30.0f;
constexpr float kTrimDeviation = 1.5f;

}  // namespace

// Everything one tracker keeps between calls. Point buffers hold interleaved x, y floats, and
// lPointCount counts pairs, not floats. The reference image, its points and its pyramid belong
// together: dwFlowFlags records that the pyramid matches the image, so replacing the reference
// means resetting the flags as well.
struct _tag_OKELVORYOMCM_TRACKER {
  // lMode decides who owns the pixels: in the gray modes this is a bare header pointed at the
  // caller's frame, otherwise it is an image with its own buffer.
  cmImage* pCurImage;
  cmImage* pRefImage;
  cmImage* pCurPyramid;
  cmImage* pRefPyramid;
  float fDisplacement[kMaxPoints * 2];
  float* pRefPoints;
  float* pTrackedPoints;
  float* pBackPoints;
  float* pBackStartPoints;
  MInt32 lPointCount;
  MInt32 lMode;
  MUInt32 dwFlowFlags;
  // Nonzero until a frame has been accepted as reference; the next call to GlobalMatching then
  // registers instead of measuring.
  MInt32 lRegisterPending;
  MInt32 lDirection;
  MInt32 lPyramidLevels;
};

namespace {

// Creation, intake, registration and destruction must all agree on this test, since it separates
// borrowed pixels from owned ones.
inline bool headerMode(MInt32 mode) {
  return mode == OKELVORYOMCM_MODE_GRAY || mode == OKELVORYOMCM_MODE_GRAY2;
}
inline float absf(float v) { return v < 0.0f ? -v : v; }

}  // namespace

extern "C" {

// Gives an image without pixels, or null on failure. imageData must be pointed at a plane before
// anything reads the image.
cmImage* OKELVORYOMCM_CreateHeaderImage(MHandle hMemMgr, MInt32 width, MInt32 height,
                                        MUInt32 depth, MInt32 channels) {
  const cmSize size = {width, height};
  cmImage* im = OKELVORYcmCreateImageHeader(hMemMgr, size, depth, channels);
  if (im) {
    im->imageData = nullptr;
    im->imageDataOrigin = nullptr;
  }
  return im;
}

// Detaches the pixels first, because they belong to the caller and must not be reachable from the
// header when it is released. The pointer is passed by value, so the caller has to clear its own
// copy, as DestroyTracker does.
void OKELVORYOMCM_ReleaseHeaderImage(MHandle hMemMgr, cmImage* header) {
  if (!header) return;
  header->imageDataOrigin = nullptr;
  header->imageData = nullptr;
  OKELVORYcmReleaseImageHeader(hMemMgr, &header);
}

// Nothing is clipped: the rectangle must lie inside src, and dst must hold at least w x h pixels
// with the same channel count. Offsets count one byte per channel, so only 8-bit images fit.
void OKELVORYOMCM_CopyRoi(cmImage* dst, const cmImage* src, const MInt32 rect[4]) {
  const MInt32 x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  const MInt64 rowBytes = (MInt64)w * src->nChannels;
  for (MInt32 r = 0; r < h; ++r)
    memcpy(dst->imageData + (MInt64)r * dst->widthStep,
           src->imageData + (MInt64)(y + r) * src->widthStep + (MInt64)x * src->nChannels,
           (size_t)rowBytes);
}

MInt32 OKELVORYOMCM_Rgb24ToGray(const MUInt8* data, MInt32 width, MInt32 height, cmImage* dst,
                                MInt32 order) {
  if (dst->width != width || dst->height != height) return CM_STS_UNMATCHED_SIZES;
  // Source rows are padded to a multiple of 4 bytes. For width 5, 120 bits round up to 4 words, so
  // the step is 16 bytes for 15 bytes of pixels.
  const MInt64 srcStep = ((MInt64)width * 24 + 31) / 32 * 4;
  // The weights sum to 306 + 601 + 117 = 1024, which the shift by 10 divides out after 512 is
  // added for rounding. White therefore stays at 255 and the result cannot overflow a byte. A
  // nonzero order swaps the outer two weights for blue-first pixels.
  const MInt32 wa = order ? 117 : 306, wc = order ? 306 : 117;
  for (MInt32 y = 0; y < height; ++y) {
    const MUInt8* s = data + (MInt64)y * srcStep;
    MUInt8* d = dst->imageData + (MInt64)y * dst->widthStep;
    for (MInt32 x = 0; x < width; ++x, s += 3)
      d[x] = (MUInt8)((wa * s[0] + 601 * s[1] + wc * s[2] + 512) >> 10);
  }
  return CM_STS_OK;
}

MInt32 OKELVORYOMCM_CopyGrayPlane(const MUInt8* plane, MInt32 width, MInt32 height,
                                  cmImage* dst) {
  if (dst->width != width || dst->height != height) return CM_STS_UNMATCHED_SIZES;
  // One block copy, padding included, so the plane must have the same row pitch as dst and height
  // * widthStep readable bytes.
  memcpy(dst->imageData, plane, (size_t)((MInt64)height * dst->widthStep));
  return CM_STS_OK;
}

// Works cell by cell so that the points spread over the frame instead of crowding into its most
// textured part. The count is read as well as written, so it must be valid on entry; a failed
// scratch allocation leaves it unchanged.
MInt32 OKELVORYOMCM_DetectGridFeatures(MHandle hMemMgr, const cmImage* reference, float points[],
                                       MInt32* count) {
  const MInt32 cw = (reference->width - 2 * kGridMargin) / kGridCols;
  const MInt32 ch = (reference->height - 2 * kGridMargin) / kGridRows;
  const cmSize cell = {cw, ch};
  cmImage* scratch = OKELVORYcmCreateImage(hMemMgr, cell, reference->depth, reference->nChannels);
  if (!scratch) return CM_STS_NULL_PTR;
  // A third of the shorter cell side. A 640 x 480 frame has cells of 124 x 115, hence a distance
  // of 38 and a squared limit of 1444.
  const MInt32 minDist = (cw < ch ? cw : ch) / 3;
  const MInt64 minDist2 = (MInt64)minDist * minDist;
  for (MInt32 r = 0; r < kGridRows; ++r) {
    for (MInt32 c = 0; c < kGridCols; ++c) {
      const MInt32 cx = kGridMargin + c * cw, cy = kGridMargin + r * ch;
      const MInt32 rect[4] = {cx, cy, cw, ch};
      OKELVORYOMCM_CopyRoi(scratch, reference, rect);
      float corners[kCornersPerCell * 2];
      MInt32 found = kCornersPerCell;
      // A cell where detection fails just contributes no corners; the other cells are still
      // searched.
      if (OKELVORYcmGoodFeaturesToTrack(hMemMgr, scratch, corners, &found, kCornerQuality,
                                        minDist) != CM_STS_OK)
        found = 0;
      for (MInt32 k = 0; k < found && *count < kMaxPoints; ++k) {
        // Corners come back relative to the cell, so the cell origin is added to get reference
        // coordinates.
        const float px = corners[2 * k] + (float)cx, py = corners[2 * k + 1] + (float)cy;
        bool keep = true;
        // The detector sees one cell at a time, so corners on both sides of a cell border can be
        // too close. This compares with every point kept so far: at a limit of 1444, a difference
        // of (30, 20) gives 1300 and is dropped, while (38, 0) gives 1444 and is kept.
        for (MInt32 j = 0; j < *count && keep; ++j) {
          // The clamp to 2^30 keeps the sum of the two squares within 2^61, so it cannot overflow
          // 64 bits.
          const MInt64 ddx = cmTruncClamp(px - points[2 * j], -0x40000000, 0x40000000);
          const MInt64 ddy = cmTruncClamp(py - points[2 * j + 1], -0x40000000, 0x40000000);
          if (ddx * ddx + ddy * ddy < minDist2) keep = false;
        }
        if (keep) {
          points[2 * *count] = px;
          points[2 * *count + 1] = py;
          ++*count;
        }
      }
    }
  }
  OKELVORYcmReleaseImage(hMemMgr, &scratch);
  return CM_STS_OK;
}

// Trimmed mean: drops the farthest displacement in x and in y from the
// current mean until neither lay beyond 1.5 pixels or fewer than half the
// points are left.  A pass that would leave no displacement keeps the last
// mean (and the set before that pass), so the result stays finite.
void OKELVORYOMCM_RobustMeanOffset(float pairs[], MInt32* n, float mean[2]) {
  const MInt32 k0 = *n;
  MInt32 m = k0;
  for (;;) {
    if (m < 1) break;
    MInt32 ix = 0, iy = 0;
    float devX = 0.0f, devY = 0.0f;
    for (MInt32 i = 0; i < m; ++i) {
      const float ex = absf(pairs[2 * i] - mean[0]), ey = absf(pairs[2 * i + 1] - mean[1]);
      if (ex > devX) devX = ex, ix = i;
      if (ey > devY) devY = ey, iy = i;
    }
    // One point can be the farthest in both x and y, and must then be removed only once.
    const MInt32 removals = ix == iy ? 1 : 2;
    if (m - removals < 1) break;  // nothing would be left to average
    // The higher index goes first; removing the lower one first would shift the other point down
    // and make its index wrong.
    const MInt32 hi = ix > iy ? ix : iy, lo = ix > iy ? iy : ix;
    memmove(&pairs[2 * hi], &pairs[2 * hi + 2], (size_t)(m - hi - 1) * 2 * sizeof(float));
    --m;
    if (lo != hi) {
      memmove(&pairs[2 * lo], &pairs[2 * lo + 2], (size_t)(m - lo - 1) * 2 * sizeof(float));
      --m;
    }
    float sx = 0.0f, sy = 0.0f;
    for (MInt32 i = 0; i < m; ++i) sx += pairs[2 * i], sy += pairs[2 * i + 1];
    mean[0] = sx / (float)m;
    mean[1] = sy / (float)m;
    // Compared with the count on entry, not the current one: starting from 9 points, the loop ends
    // once 3 are left.
    if (m < k0 / 2) break;
    if (!(devX > kTrimDeviation || devY > kTrimDeviation)) break;
  }
  *n = m;
}

MInt32 OKELVORYOMCM_MeanDisplacement(const float* ref, const float* tracked, const float* back,
                                     const MUInt8* status, MInt32 n, float* displacements,
                                     float mean[2]) {
  MInt32 k = 0;
  float sx = 0.0f, sy = 0.0f;
  for (MInt32 i = 0; i < n; ++i) {
    // Without initial guesses a failed track ends where it started, so a
    // point lost one way only still has to pass the tests below.
    if (!status[i] && !status[n + i]) continue;
    const float* R = ref + 2 * i;
    const float* T = tracked + 2 * i;
    const float* B = back + 2 * i;
    // Written as a negated "less than" so that a NaN coordinate fails the test and the point is
    // skipped; the move limit below does the same.
    if (!(absf(R[0] - B[0]) < kBackTrackLimit && absf(R[1] - B[1]) < kBackTrackLimit)) continue;
    const float ddx = R[0] - T[0], ddy = R[1] - T[1];
    if (!(absf(ddx) < kMoveLimit && absf(ddy) < kMoveLimit)) continue;
    displacements[2 * k] = ddx;
    displacements[2 * k + 1] = ddy;
    sx += ddx;
    sy += ddy;
    ++k;
  }
  // With no surviving point the mean is zero, so the caller sees no offset rather than an error.
  mean[0] = mean[1] = 0.0f;
  if (k > 0) {
    mean[0] = sx / (float)k;
    mean[1] = sy / (float)k;
    // Integer division: for n = 10 more than 3 points must survive, so trimming starts at 4. With
    // fewer, the plain mean stands.
    if (k > n / 3) OKELVORYOMCM_RobustMeanOffset(displacements, &k, mean);
  }
  return k;
}

// Tracks the reference points into the current image, then tracks the results back, and lets
// MeanDisplacement judge the round trip. Needs at least one point, which GlobalMatching checks. On
// failure dx and dy are left untouched.
MInt32 OKELVORYOMCM_TrackOffset(MHandle hMemMgr, OKELVORYOMCM_TRACKER* t, float* dx, float* dy) {
  const MInt32 n = t->lPointCount;
  // One byte per point and direction, the forward half first; the backward call writes at status +
  // n.
  MUInt8* status = (MUInt8*)OKELVORYcmAlloc(hMemMgr, (MUInt32)(2 * n));
  if (!status) return CM_STS_NO_MEMORY;
  const cmSize win = {kHalfWindow, kHalfWindow};
  const cmTermCriteria crit = {3, 10, 0.1f};
  MInt32 r = OKELVORYcmCalcOpticalFlowPyrLK(hMemMgr, t->pRefImage, t->pCurImage, t->pRefPyramid,
                                            t->pCurPyramid, t->pRefPoints, t->pTrackedPoints, n,
                                            win, t->lPyramidLevels, status, nullptr, crit,
                                            (MInt32)t->dwFlowFlags);
  if (r != CM_STS_OK) {
    cmFreeT(hMemMgr, status);
    return r;
  }
  // The forward call has now built the reference pyramid. This flag outlives the measurement, so
  // later frames skip that work.
  t->dwFlowFlags |= CM_LKFLOW_PYR_A_READY;
  memcpy(t->pBackStartPoints, t->pTrackedPoints, (size_t)n * 2 * sizeof(float));
  // The backward call swaps the images, so A is now the current frame and B the reference. Both
  // pyramids exist at this point, hence both flags are set.
  t->dwFlowFlags |= CM_LKFLOW_PYR_B_READY;
  r = OKELVORYcmCalcOpticalFlowPyrLK(hMemMgr, t->pCurImage, t->pRefImage, t->pCurPyramid,
                                     t->pRefPyramid, t->pBackStartPoints, t->pBackPoints, n, win,
                                     t->lPyramidLevels, status + n, nullptr, crit,
                                     (MInt32)t->dwFlowFlags);
  if (r != CM_STS_OK) {
    t->dwFlowFlags &= ~(MUInt32)CM_LKFLOW_PYR_B_READY;
    cmFreeT(hMemMgr, status);
    return r;
  }
  // In the next forward call B is a new frame, whose pyramid must be rebuilt; a flag left set
  // would match against the previous frame. The A flag stays, since the reference does not change.
  t->dwFlowFlags &= ~(MUInt32)(CM_LKFLOW_PYR_B_READY | CM_LKFLOW_INITIAL_GUESSES);

  float mean[2];
  OKELVORYOMCM_MeanDisplacement(t->pRefPoints, t->pTrackedPoints, t->pBackPoints, status, n,
                                t->fDisplacement, mean);
  *dx = mean[0];
  *dy = mean[1];
  cmFreeT(hMemMgr, status);
  return CM_STS_OK;
}

// Also used by CreateTracker on a half-built record, which works because the record is zeroed
// before anything is allocated. Clears the caller's handle.
void OKELVORYOMCM_DestroyTracker(MHandle hMemMgr, OKELVORYOMCM_TRACKER** handle) {
  if (!handle || !*handle) return;
  OKELVORYOMCM_TRACKER* t = *handle;
  cmFreeT(hMemMgr, t->pRefPoints);
  cmFreeT(hMemMgr, t->pTrackedPoints);
  cmFreeT(hMemMgr, t->pBackPoints);
  cmFreeT(hMemMgr, t->pBackStartPoints);
  OKELVORYcmReleaseImage(hMemMgr, &t->pRefPyramid);
  OKELVORYcmReleaseImage(hMemMgr, &t->pCurPyramid);
  OKELVORYcmReleaseImage(hMemMgr, &t->pRefImage);
  // The mode must still be the one the tracker was created with, or a borrowed plane would be
  // released as an owned image.
  if (headerMode(t->lMode)) {
    OKELVORYOMCM_ReleaseHeaderImage(hMemMgr, t->pCurImage);
    t->pCurImage = nullptr;
  } else {
    OKELVORYcmReleaseImage(hMemMgr, &t->pCurImage);
  }
  void* p = t;
  OKELVORYcmFree(hMemMgr, &p);
  *handle = nullptr;
}

// Writes *out only on success. The mode is not checked here: an unknown one gets an image of its
// own, and GlobalMatching then rejects each frame.
MInt32 OKELVORYOMCM_CreateTracker(OKELVORYOMCM_TRACKER** out, MInt32 width, MInt32 height,
                                  MInt32 mode, MInt32 reserved1, MInt32 reserved2,
                                  MHandle hMemMgr) {
  (void)reserved1;
  (void)reserved2;
  if (!out) return CM_STS_NULL_PTR;
  // Rows are rounded up to 4 bytes, and the whole plane must fit a signed 32-bit size.
  if (!kv_valid_size(width, height) || (((MInt64)width + 3) & ~(MInt64)3) * height > 0x7FFFFFFF)
    return CM_STS_BAD_SIZE;
  OKELVORYOMCM_TRACKER* t =
      (OKELVORYOMCM_TRACKER*)OKELVORYcmAlloc(hMemMgr, (MUInt32)sizeof(OKELVORYOMCM_TRACKER));
  if (!t) return CM_STS_NO_MEMORY;
  memset(t, 0, sizeof(*t));
  t->lMode = mode;
  const cmSize full = {width, height}, half = {width, height / 2};
  t->pCurImage = headerMode(mode) ? OKELVORYOMCM_CreateHeaderImage(hMemMgr, width, height,
                                                                   CM_DEPTH_8U, 1)
                                  : OKELVORYcmCreateImage(hMemMgr, full, CM_DEPTH_8U, 1);
  t->pRefImage = OKELVORYcmCreateImage(hMemMgr, full, CM_DEPTH_8U, 1);
  t->pCurPyramid = OKELVORYcmCreateImage(hMemMgr, half, CM_DEPTH_8U, 1);
  t->pRefPyramid = OKELVORYcmCreateImage(hMemMgr, half, CM_DEPTH_8U, 1);
  bool ok = t->pCurImage && t->pRefImage && t->pCurPyramid && t->pRefPyramid;
  if (ok) {
    const MUInt32 bytes = kMaxPoints * 2 * sizeof(float);
    t->pRefPoints = (float*)OKELVORYcmAlloc(hMemMgr, bytes);
    t->pTrackedPoints = (float*)OKELVORYcmAlloc(hMemMgr, bytes);
    t->pBackPoints = (float*)OKELVORYcmAlloc(hMemMgr, bytes);
    t->pBackStartPoints = (float*)OKELVORYcmAlloc(hMemMgr, bytes);
    ok = t->pRefPoints && t->pTrackedPoints && t->pBackPoints && t->pBackStartPoints;
  }
  if (!ok) {
    OKELVORYOMCM_DestroyTracker(hMemMgr, &t);
    return CM_STS_NO_MEMORY;
  }
  // The first frame passed to GlobalMatching will become the reference.
  t->lRegisterPending = 1;
  t->dwFlowFlags = 0;
  t->lDirection = -2;
  t->lPyramidLevels = kPyramidLevels;
  *out = t;
  return CM_STS_OK;
}

// The first successful call registers its frame and reports a zero offset; later calls measure
// against it. A reference without corners also gives CM_STS_OK with zero offsets, so the status
// alone does not prove that anything was measured.
MInt32 OKELVORYOMCM_GlobalMatching(MHandle hMemMgr, OKELVORYOMCM_TRACKER* tracker,
                                   const MUInt8* frame, float* dx, float* dy) {
  if (!tracker || !frame || !dx || !dy) return CM_STS_NULL_PTR;
  *dx = 0.0f;
  *dy = 0.0f;
  OKELVORYOMCM_TRACKER* t = tracker;
  // The current and reference images are created with equal sizes, so this holds even after the
  // two have been swapped.
  const MInt32 width = t->pCurImage->width, height = t->pCurImage->height;
  MInt32 r;
  switch (t->lMode) {
    case OKELVORYOMCM_MODE_GRAY:
    case OKELVORYOMCM_MODE_GRAY2:
      // The caller's plane is read in place; it is never written.
      t->pCurImage->imageData = (MUInt8*)frame;
      t->pCurImage->imageDataOrigin = (MUInt8*)frame;
      r = CM_STS_OK;
      break;
    case OKELVORYOMCM_MODE_RGB24:
      r = OKELVORYOMCM_Rgb24ToGray(frame, width, height, t->pCurImage, 0);
      break;
    case OKELVORYOMCM_MODE_BGR24:
      r = OKELVORYOMCM_Rgb24ToGray(frame, width, height, t->pCurImage, 1);
      break;
    default:
      return CM_STS_UNMATCHED_FORMATS;
  }
  if (r != CM_STS_OK) return r;
  if (t->lRegisterPending) {
    // A borrowed plane may be gone after this call, so the reference needs a copy. A converted
    // frame already sits in a buffer the tracker owns, and swapping the two pointers saves the
    // copy.
    if (headerMode(t->lMode)) {
      r = OKELVORYOMCM_CopyGrayPlane(frame, width, height, t->pRefImage);
    } else {
      cmImage* swap = t->pCurImage;
      t->pCurImage = t->pRefImage;
      t->pRefImage = swap;
    }
    if (r == CM_STS_OK) r = OKELVORYOMCM_DetectGridFeatures(hMemMgr, t->pRefImage, t->pRefPoints,
                                                            &t->lPointCount);
    // Cleared only after success, so a failed registration is tried again with the next frame.
    // Resetting the flags forces the pyramid of the new reference to be built.
    if (r == CM_STS_OK) {
      t->lRegisterPending = 0;
      t->dwFlowFlags = 0;
    }
    return r;
  }
  if (t->lPointCount > 0) return OKELVORYOMCM_TrackOffset(hMemMgr, t, dx, dy);
  return CM_STS_OK;
}

// The caller provides room for two integers per point, up to 2 * kMaxPoints. Before registration
// the count is 0 and no point is written.
MInt32 OKELVORYOMCM_GetFeaturePoints(const OKELVORYOMCM_TRACKER* tracker, MInt32* points,
                                     MInt32* count) {
  if (!tracker || !points || !count) return CM_STS_NULL_PTR;
  *count = tracker->lPointCount;
  for (MInt32 i = 0; i < 2 * tracker->lPointCount; ++i)
    points[i] = cmTruncClamp(tracker->pRefPoints[i], -0x7FFFFFFF - 1, 0x7FFFFFFF);
  return CM_STS_OK;
}

// Adds one half before the conversion, unlike GetFeaturePoints, so the two can differ by one for
// the same point. With a null argument it returns without touching the count.
void OKELVORYOMCM_GetPoint(const OKELVORYOMCM_TRACKER* tracker, MInt32* points, MInt32* count) {
  if (!tracker || !points || !count) return;
  for (MInt32 i = 0; i < 2 * tracker->lPointCount; ++i)
    points[i] = cmTruncClamp((double)tracker->pRefPoints[i] + 0.5, -0x7FFFFFFF - 1, 0x7FFFFFFF);
  *count = tracker->lPointCount;
}

void OKELVORYOMCM_SetDirection(OKELVORYOMCM_TRACKER* tracker, MInt32 direction) {
  if (tracker) tracker->lDirection = direction;
}

}  // extern "C"
