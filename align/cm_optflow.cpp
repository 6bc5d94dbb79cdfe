// Pyramidal Lucas-Kanade optical flow of sparse points between two 8-bit
// single-channel images of one size.
//
// Patches, gradients and per-element products are Q14 integers (products in
// 64 bits, shifted arithmetically by 14); each window row's sums are turned
// into f32 / 16384 and accumulated in f32, and the 2x2 system, the steps and
// the positions are f32.  Built without floating-point contraction, so the
// result is the same bit for bit on every target.
//
// Pyramid level l (1 .. L) has size ((w + 1) >> 1, (h + 1) >> 1) of level
// l - 1 and a row step of its width rounded up to 8; the levels lie one after
// another in the caller's pyramid buffer, or in this call's own block.
#include <math.h>
#include <string.h>

#include "align/cm_internal.h"
#include "platform/safe_size.h"

namespace {

// Stands in for the iteration limit when the criteria have type 2, which gives only an epsilon.
constexpr MInt32 kDefaultMaxIter = 100;
// A window whose gradient matrix has a determinant below this has no usable solution, and its
// point is marked lost.
constexpr float kMinDeterminant = 1.1920929e-07f;  // 2^-23
// Two successive steps that cancel to within this many pixels on both axes count as swinging
// around the target.
constexpr float kOscillation = 0.01f;

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, while 16 stays 16.
inline MInt64 align8(MInt64 v) { return (v + 7) & ~(MInt64)7; }

// The five arrays share one allocation, so freeing block releases them together with any levels
// built there. Entry 0 of prev and curr points at the input images, which this struct does not
// own.
struct Pyramids {
  const MUInt8** prev;  // level images, L + 1 entries each
  const MUInt8** curr;
  MInt32* steps;
  float* scales;
  cmSize* sizes;
  void* block;
};

// Lays out levels 0 .. level, builds those not flagged as ready, and
// normalises the criteria (epsilon squared on return).
MInt32 OKELVORYicmInitPyramids(MHandle hMemMgr, const MUInt8* prevImage, const MUInt8* currImage,
                               MInt32 step, cmSize size, MUInt8* prevPyr, MUInt8* currPyr,
                               MInt32 level, cmTermCriteria* crit, MInt32 defaultMaxIter,
                               MInt32 flags, Pyramids* out) {
  // Cleared before the first check, so an error return leaves block null and the caller has
  // nothing to free.
  memset(out, 0, sizeof(*out));
  if (!prevImage || !currImage) return CM_STS_NULL_PTR;
  // Levels flagged as ready exist only in the caller's buffer, so the flag makes no sense without
  // one.
  if (((flags & CM_LKFLOW_PYR_A_READY) && !prevPyr) ||
      ((flags & CM_LKFLOW_PYR_B_READY) && !currPyr))
    return CM_STS_BAD_FLAG;
  if (level < 0 || level > kCmMaxPyrLevel) return CM_STS_OUT_OF_RANGE;
  // Type 1 stops on the count alone: with epsilon 0 the strict test on the squared step can't
  // succeed. Type 2 stops on epsilon with the default count, and type 3 uses both values as given.
  switch (crit->type) {
    case 1:
      crit->epsilon = 0.0f;
      break;
    case 2:
      crit->maxIter = defaultMaxIter;
      break;
    case 3:
      break;
    default:
      return CM_STS_BAD_FLAG;
  }
  // Squared here so that the iteration can compare squared step lengths without a square root.
  crit->epsilon = crit->epsilon * crit->epsilon;

  const MInt64 levelBytes = icmPyramidBytes(size.width, size.height, level);
  // Room is reserved only for a pyramid the caller gave no buffer for; with two buffers this is 0.
  const MInt64 own = (prevPyr ? 0 : levelBytes) + (currPyr ? 0 : levelBytes);
  const MInt64 n = level + 1;
  const MInt64 recBytes = n * (MInt64)(2 * sizeof(MUInt8*) + sizeof(MInt32) + sizeof(float) +
                                       sizeof(cmSize));
  // The extra 16 bytes cover the at most 15 lost when the image area is rounded up to a 16-byte
  // boundary.
  const MInt64 total = recBytes + 16 + own;
  if (total > (MInt64)kCmAllocMax) return CM_STS_NO_MEMORY;
  MUInt8* block = (MUInt8*)OKELVORYcmAlloc(hMemMgr, (MUInt32)total);
  if (!block) return CM_STS_NO_MEMORY;
  out->block = block;
  // The pointer arrays go first because they need the strictest alignment; the 4-byte fields can
  // follow without gaps.
  out->prev = (const MUInt8**)block;
  out->curr = out->prev + n;
  out->sizes = (cmSize*)(out->curr + n);
  out->steps = (MInt32*)(out->sizes + n);
  out->scales = (float*)(out->steps + n);
  MUInt8* room = block + ((recBytes + 15) & ~(MInt64)15);

  out->prev[0] = prevImage;
  out->curr[0] = currImage;
  out->steps[0] = step;
  out->scales[0] = 1.0f;
  out->sizes[0] = size;
  if (level == 0) return CM_STS_OK;

  // Level 0 is the widest source, so one scratch area sized for it is reused for the smaller ones.
  // A failed size query leaves scratch null and ends like a failed allocation.
  MInt32 bufSize = 0;
  void* scratch = nullptr;
  if (OKELVORYicmPyrDownGetBufSize_Gauss5x5_C1R(size.width & ~1, size.height, 1, &bufSize) == 0)
    scratch = OKELVORYcmAlloc(hMemMgr, (MUInt32)bufSize);
  if (!scratch) {
    OKELVORYcmFree(hMemMgr, &out->block);
    memset(out, 0, sizeof(*out));
    return CM_STS_NO_MEMORY;
  }
  MUInt8* prevNext = prevPyr ? prevPyr : room;
  // The second pyramid follows the first inside the block, or starts at room itself when the first
  // lies in a caller's buffer.
  MUInt8* currNext = currPyr ? currPyr : room + (prevPyr ? 0 : levelBytes);
  for (MInt32 l = 1; l <= level; ++l) {
    const cmSize up = out->sizes[l - 1];
    const cmSize sz = {(up.width + 1) >> 1, (up.height + 1) >> 1};
    const MInt32 st = (MInt32)align8(sz.width);
    out->sizes[l] = sz;
    out->steps[l] = st;
    out->scales[l] = out->scales[l - 1] * 0.5f;
    out->prev[l] = prevNext;
    out->curr[l] = currNext;
    // The first routine is given only the even part of the source, 6 x 4 for a 7 x 5 level; the
    // second gets the full sizes of both levels.
    const cmSize even = {up.width & ~1, up.height & ~1};
    // The flag skips only the building. Pointers, steps and sizes are still recorded, so a ready
    // buffer must already have exactly this layout.
    if (!(flags & CM_LKFLOW_PYR_A_READY)) {
      OKELVORYicmPyrDown_Gauss5x5_8u_C1R(out->prev[l - 1], out->steps[l - 1], prevNext, st, even,
                                         scratch);
      OKELVORYicmPyrDownBorder_8u_C1R(out->prev[l - 1], out->steps[l - 1], up, prevNext, st, sz,
                                      scratch);
    }
    if (!(flags & CM_LKFLOW_PYR_B_READY)) {
      OKELVORYicmPyrDown_Gauss5x5_8u_C1R(out->curr[l - 1], out->steps[l - 1], currNext, st, even,
                                         scratch);
      OKELVORYicmPyrDownBorder_8u_C1R(out->curr[l - 1], out->steps[l - 1], up, currNext, st, sz,
                                      scratch);
    }
    // Advances by the padded size of the level just written. Levels must be built in ascending
    // order, since each is the source of the next.
    prevNext += (MInt64)st * sz.height;
    currNext += (MInt64)st * sz.height;
  }
  OKELVORYcmFree(hMemMgr, &scratch);
  return CM_STS_OK;
}

}  // namespace

extern "C" {

// For 10 x 6 and level 2: level 1 is 5 x 3 and takes 8 * 3 = 24 bytes, level 2 is 3 x 2 and takes
// 16, together 40. Level 0 needs 0 bytes, and a side of 1 stays 1, so very deep levels add 8 bytes
// each.
MInt64 icmPyramidBytes(MInt32 W, MInt32 H, MInt32 level) {
  if (level < 0 || level > kCmMaxPyrLevel) return -1;
  MInt64 w = W, h = H, total = 0;
  for (MInt32 l = 1; l <= level; ++l) {
    w = (w + 1) >> 1;
    h = (h + 1) >> 1;
    total += align8(w) * h;
  }
  return total;
}

// Tracks each point from the coarsest level to the finest, refining the position by repeated 2x2
// solves. A lost point does not fail the call: it is reported only through status, and its
// currPoints entry keeps the starting value.
MInt32 OKELVORYicmOpticalFlowPyrLK_8u(MHandle hMemMgr, const MUInt8* prev, const MUInt8* curr,
                                      MInt32 step, cmSize size, MUInt8* prevPyr, MUInt8* currPyr,
                                      const float* prevPoints, float* currPoints, MInt32 count,
                                      cmSize halfWindow, MInt32 level, MUInt8* status,
                                      float* error, cmTermCriteria criteria, MInt32 flags) {
  if (!prevPoints || !currPoints) return CM_STS_NULL_PTR;
  const MInt32 w = halfWindow.width, h = halfWindow.height;
  if (w < 2 || h < 2 || w > kCmMaxHalfWindow || h > kCmMaxHalfWindow) return CM_STS_BAD_SIZE;
  if (flags & ~7) return CM_STS_BAD_FLAG;
  if (count < 1) return CM_STS_OUT_OF_RANGE;
  if (size.width < 1 || size.height < 1) return CM_STS_BAD_SIZE;

  Pyramids pyr;
  // Works on this function's own copy of criteria, whose epsilon is squared afterwards. It also
  // validates level, which the loops below use as an index.
  MInt32 r = OKELVORYicmInitPyramids(hMemMgr, prev, curr, step, size, prevPyr, currPyr, level,
                                     &criteria, kDefaultMaxIter, flags, &pyr);
  if (r < 0) return r;

  // The gradients need one neighbour on every side, hence a frame of one element: w = 2 gives a
  // 7-wide patch around a 5-wide window.
  const MInt32 pw = 2 * w + 3, ph = 2 * h + 3;  // previous patch with its frame
  const MInt32 ww = 2 * w + 1, wh = 2 * h + 1;  // window
  // One block holds the framed previous patch, the current patch, both gradients and two scratch
  // rows. For w = h = 2 that is 49 + 75 + 14 = 138 elements.
  const MInt64 workElems = (MInt64)pw * ph + 3 * (MInt64)ww * wh + 2 * (MInt64)pw;
  void* work = workElems * 4 <= (MInt64)kCmAllocMax
                   ? OKELVORYcmAlloc(hMemMgr, (MUInt32)(workElems * 4))
                   : nullptr;
  if (!work) {
    OKELVORYcmFree(hMemMgr, &pyr.block);
    return CM_STS_NO_MEMORY;
  }
  MInt32* prevPatch = (MInt32*)work;
  MInt32* currPatch = prevPatch + (MInt64)pw * ph;
  MInt32* gx = currPatch + (MInt64)ww * wh;
  MInt32* gy = gx + (MInt64)ww * wh;
  MInt32* temp = gy + (MInt64)ww * wh;

  if (status) memset(status, 1, (size_t)count);
  // With the flag set, currPoints already holds the caller's guesses in level 0 pixels.
  if (!(flags & CM_LKFLOW_INITIAL_GUESSES))
    memcpy(currPoints, prevPoints, (size_t)count * 2 * sizeof(float));

  const float eps2 = criteria.epsilon;
  for (MInt32 i = 0; i < count; ++i) {
    MInt32 ok = 1;
    // The extra half offsets the doubling at the top of each level. For x = 40 and level 2 this
    // starts at 5, then becomes 10, 20 and finally 40 at level 0.
    float vx = currPoints[2 * i] * pyr.scales[level] * 0.5f;
    float vy = currPoints[2 * i + 1] * pyr.scales[level] * 0.5f;
    MInt32 lastMin[2] = {0, 0}, lastMax[2] = {0, 0};
    for (MInt32 l = level; l >= 0 && ok; --l) {
      const cmSize sz = pyr.sizes[l];
      const MInt32 st = pyr.steps[l];
      vx = vx + vx;
      vy = vy + vy;
      const float ux = prevPoints[2 * i] * pyr.scales[l];
      const float uy = prevPoints[2 * i + 1] * pyr.scales[l];
      OKELVORYicmGetPatchSubPixQ14(pyr.prev[l], st, sz.width, sz.height, prevPatch, pw * 4, pw, ph,
                                   ux, uy);
      // Must run before the frame is removed below, because it reads the frame.
      OKELVORYicmPatchGradients(prevPatch, pw * 4, gx, gy, ww * 4, pw, ph, temp);
      // Drops the frame in place so that the patch gets the same row length as the other three
      // arrays. Going top to bottom, each destination row ends before its source begins, so no
      // unread row is overwritten.
      for (MInt32 y = 0; y < wh; ++y)
        memmove(prevPatch + (MInt64)y * ww, prevPatch + (MInt64)(y + 1) * pw + 1,
                (size_t)ww * sizeof(MInt32));
      MInt32 minI[2], maxI[2];
      OKELVORYicmWindowIntersect(ux, uy, w, h, sz.width, sz.height, minI, maxI);

      float Gxx = 0.0f, Gxy = 0.0f, Gyy = 0.0f, D = 0.0f;
      // Real bounds are never negative, so -1 forces the matrix to be computed in the first
      // iteration of each level.
      MInt32 remembered[4] = {-1, -1, -1, -1};
      float prevMx = 0.0f, prevMy = 0.0f;
      for (MInt32 j = 0; j < criteria.maxIter; ++j) {
        OKELVORYicmGetPatchSubPixQ14(pyr.curr[l], st, sz.width, sz.height, currPatch, ww * 4, ww,
                                     wh, vx, vy);
        MInt32 minJ[2], maxJ[2];
        OKELVORYicmWindowIntersect(vx, vy, w, h, sz.width, sz.height, minJ, maxJ);
        // Keeps only elements that lie inside both images. If nothing is left, the sums stay 0 and
        // the determinant test drops the point.
        for (MInt32 a = 0; a < 2; ++a) {
          if (minJ[a] < minI[a]) minJ[a] = minI[a];
          if (maxJ[a] > maxI[a]) maxJ[a] = maxI[a];
        }
        // The matrix depends only on the previous patch's gradients and these bounds, so it and
        // its inverse determinant are reused until the bounds change.
        const bool recompute = minJ[0] != remembered[0] || minJ[1] != remembered[1] ||
                               maxJ[0] != remembered[2] || maxJ[1] != remembered[3];
        if (recompute) Gxx = Gxy = Gyy = 0.0f;
        float bx = 0.0f, by = 0.0f;
        // Row sums are kept in 64 bits: a 4-pixel-period pattern drives
        // every term of a row to its maximum, beyond 32 bits.
        for (MInt32 y = minJ[1]; y < maxJ[1]; ++y) {
          const MInt32* P = prevPatch + (MInt64)y * ww;
          const MInt32* C = currPatch + (MInt64)y * ww;
          const MInt32* X = gx + (MInt64)y * ww;
          const MInt32* Y = gy + (MInt64)y * ww;
          MInt64 sx = 0, sy = 0;
          if (recompute) {
            MInt64 sxx = 0, sxy = 0, syy = 0;
            for (MInt32 x = minJ[0]; x < maxJ[0]; ++x) {
              const MInt64 d = (MInt64)P[x] - C[x];
              // The product of two Q14 values is Q28; the shift restores Q14. A difference of 1.0
              // and a gradient of 0.5 give (16384 * 8192) >> 14 = 8192, which is 0.5.
              sx += (d * X[x]) >> kCmQ14Shift;
              sy += (d * Y[x]) >> kCmQ14Shift;
              sxx += ((MInt64)X[x] * X[x]) >> kCmQ14Shift;
              sxy += ((MInt64)X[x] * Y[x]) >> kCmQ14Shift;
              syy += ((MInt64)Y[x] * Y[x]) >> kCmQ14Shift;
            }
            Gxx += (float)sxx / 16384.0f;
            Gxy += (float)sxy / 16384.0f;
            Gyy += (float)syy / 16384.0f;
          } else {
            for (MInt32 x = minJ[0]; x < maxJ[0]; ++x) {
              const MInt64 d = (MInt64)P[x] - C[x];
              sx += (d * X[x]) >> kCmQ14Shift;
              sy += (d * Y[x]) >> kCmQ14Shift;
            }
          }
          bx += (float)sx / 16384.0f;
          by += (float)sy / 16384.0f;
        }
        if (recompute) {
          // Flat windows and those with gradients in a single direction give about 0: Gxx = 4, Gxy
          // = 2, Gyy = 1 yields 4 - 4 = 0.
          D = Gxx * Gyy - Gxy * Gxy;
          if (D < kMinDeterminant) {
            ok = 0;
            break;
          }
          D = 1.0f / D;
          remembered[0] = minJ[0], remembered[1] = minJ[1];
          remembered[2] = maxJ[0], remembered[3] = maxJ[1];
        }
        // Kept for the error sum, which must cover the same elements as this step.
        lastMin[0] = minJ[0], lastMin[1] = minJ[1], lastMax[0] = maxJ[0], lastMax[1] = maxJ[1];
        // Cramer's rule for the 2x2 system. Gxx = 4, Gxy = 0, Gyy = 2 with bx = 2, by = 1 gives D
        // = 1/8 and a step of (0.5, 0.5).
        const float mx = (Gyy * bx - Gxy * by) * D;
        const float my = (Gxx * by - Gxy * bx) * D;
        vx += mx;
        vy += my;
        // Tested after the step is added, so the final small step still counts.
        if (mx * mx + my * my < eps2) break;
        // The step nearly undoes the one before, so half of it is taken back to land midway. After
        // +0.3 and -0.295 the point ends 0.1525 from where the pair began. The first iteration has
        // no earlier step to compare.
        if (j > 0 && mx + prevMx > -kOscillation && mx + prevMx < kOscillation &&
            my + prevMy > -kOscillation && my + prevMy < kOscillation) {
          vx -= 0.5f * mx;
          vy -= 0.5f * my;
          break;
        }
        prevMx = mx;
        prevMy = my;
      }
    }
    // For a lost point neither currPoints nor error is written.
    if (ok) {
      currPoints[2 * i] = vx;
      currPoints[2 * i + 1] = vy;
      if (error) {
        // Mismatch of the last window with the patches of the last step.
        float e = 0.0f;
        // The current patch was sampled before the last step was added, so the error belongs to
        // that position. It is the root of the plain sum of squares, not a mean: mismatches of 3
        // and 4 grey levels give 5.
        for (MInt32 y = lastMin[1]; y < lastMax[1]; ++y)
          for (MInt32 x = lastMin[0]; x < lastMax[0]; ++x) {
            const float d = (float)(prevPatch[(MInt64)y * ww + x] - currPatch[(MInt64)y * ww + x]) /
                            16384.0f;
            e += d * d;
          }
        error[i] = (float)sqrt((double)e);
      }
    }
    if (status) status[i] = (MUInt8)ok;
  }
  OKELVORYcmFree(hMemMgr, &work);
  OKELVORYcmFree(hMemMgr, &pyr.block);
  return CM_STS_OK;
}

// Checks and unpacks the image headers, then hands raw pointers to the function above, which
// validates points, window, level and flags.
MInt32 OKELVORYcmCalcOpticalFlowPyrLK(MHandle hMemMgr, const void* prev, const void* curr,
                                      void* prevPyr, void* currPyr, const float* prevPoints,
                                      float* currPoints, MInt32 count, cmSize halfWindow,
                                      MInt32 level, MUInt8* status, float* error,
                                      cmTermCriteria criteria, MInt32 flags) {
  cmMat ph, ch;
  const cmMat* a = OKELVORYcmGetMat(prev, &ph);
  const cmMat* b = OKELVORYcmGetMat(curr, &ch);
  if (!a || !b || !a->data || !b->data) return CM_STS_NULL_PTR;
  if (cmElemType(a) != CM_8U || cmElemType(a) != cmElemType(b)) return CM_STS_UNMATCHED_FORMATS;
  const MInt64 step = cmRowBytes(a);
  // The tracker takes a single step and size for both images, so they must agree in row bytes as
  // well as in dimensions.
  if (a->rows != b->rows || a->cols != b->cols || step != cmRowBytes(b))
    return CM_STS_UNMATCHED_SIZES;
  if (step > 0x7FFFFFFF) return CM_STS_UNMATCHED_SIZES;
  // A pyramid buffer must hold every level it receives: the exact sum of
  // the level sizes, which the old estimate H x align8(W) / 3 undercuts on
  // small images.
  const MInt64 need = icmPyramidBytes(a->cols, a->rows, level);
  MUInt8* pyrData[2] = {nullptr, nullptr};
  void* bufs[2] = {prevPyr, currPyr};
  for (MInt32 k = 0; k < 2; ++k) {
    // A missing buffer is allowed: its pointer stays null and the levels are built in the call's
    // own block.
    if (!bufs[k]) continue;
    cmMat bh;
    const cmMat* m = OKELVORYcmGetMat(bufs[k], &bh);
    if (!m || !m->data) return CM_STS_NULL_PTR;
    if (need > 0 && (MInt64)m->rows * cmRowBytes(m) < need) return CM_STS_BAD_ARG;
    pyrData[k] = m->data;
  }
  const cmSize size = {a->cols, a->rows};
  return OKELVORYicmOpticalFlowPyrLK_8u(hMemMgr, a->data, b->data, (MInt32)step, size, pyrData[0],
                                        pyrData[1], prevPoints, currPoints, count, halfWindow,
                                        level, status, error, criteria, flags);
}

}  // extern "C"
