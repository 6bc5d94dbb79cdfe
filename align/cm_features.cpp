// Good features to track: an integer corner measure over the 3x3 box sums
// of the products of 3x3 Sobel gradients, a threshold relative to the
// strongest response, and a greedy selection by strength under a minimum
// distance.
//
// Measure per pixel, 32-bit two's-complement with truncating division:
//   a = Sxx - 500;  a <= 0: 0
//   c = Syy - 500;  c > 0 and a > 36720: c (a / 36720) - Sxy (Sxy / 36720),
//   else 0; negative results become 0.
// The x and y sums are treated asymmetrically on purpose: the scale is
// applied to one factor of each product so that nothing overflows before
// the wrap-around that the measure defines.
#include "align/cm_internal.h"
#include "platform/safe_size.h"

namespace {

constexpr MInt32 kMeasureOffset = 500;
constexpr MInt32 kMeasureScale = 36720;
constexpr MInt32 kStripeMin = 9;
constexpr MInt32 kSortStack = 48;

// Descending sort shared by the pointer and the index forms: a median-of-
// three quicksort with equal runs gathered in the middle and insertion sort
// for short or already ordered segments.  Ties fall as this exact sequence
// of swaps leaves them, which the corner selection relies on.
//
// splitSegment does the work on one segment [lo, hi]: it either sorts it
// completely (returns false) or partitions it, leaving the nL greater
// elements at lo .. lo + nL - 1 and the nR smaller ones at hi - nR + 1 .. hi
// still to sort, the equal run between them final.  What becomes of a
// segment depends only on its own elements, so segments may be finished in
// any order with the same result.
template <class T, class V>
bool splitSegment(T* a, MInt64 lo, MInt64 hi, V val, MInt64* nL, MInt64* nR) {
  auto swp = [&](MInt64 i, MInt64 j) {
    T t = a[i];
    a[i] = a[j];
    a[j] = t;
  };
  auto insertion = [&]() {
    for (MInt64 i = lo + 1; i <= hi; ++i)
      for (MInt64 j = i; j > lo && val(a[j]) > val(a[j - 1]); --j) swp(j, j - 1);
  };
  auto med3 = [&](MInt64 x, MInt64 y, MInt64 z) -> MInt64 {
    if (val(a[x]) > val(a[y])) return val(a[y]) > val(a[z]) ? y : (val(a[x]) > val(a[z]) ? z : x);
    return val(a[z]) > val(a[y]) ? y : (val(a[x]) > val(a[z]) ? x : z);
  };
  const MInt64 m = hi - lo + 1;
  if (m <= 7) {
    insertion();
    return false;
  }
  const MInt64 mid = lo + m / 2;
  MInt64 p1 = lo, p2 = mid, p3 = hi;
  if (m > 40) {
    const MInt64 d = m / 8;
    p1 = med3(lo, lo + d, lo + 2 * d);
    p2 = med3(mid - d, mid, mid + d);
    p3 = med3(hi - 2 * d, hi - d, hi);
  }
  const MInt64 p = med3(p1, p2, p3);
  if (p != lo) swp(p, lo);
  const MInt32 pivot = val(a[lo]);
  MInt64 left = lo + 1, left1 = lo + 1, right = hi, right1 = hi;
  bool mark = false;
  for (;;) {
    while (left <= right && val(a[left]) >= pivot) {
      if (val(a[left]) == pivot) {
        if (left > left1) swp(left, left1);
        mark = true;
        ++left1;
      }
      ++left;
    }
    while (left <= right && val(a[right]) <= pivot) {
      if (val(a[right]) == pivot) {
        if (right < right1) swp(right, right1);
        mark = true;
        --right1;
      }
      --right;
    }
    if (left > right) break;
    swp(left, right);
    mark = true;
    ++left;
    --right;
  }
  if (!mark) {
    insertion();
    return false;
  }
  MInt64 k = left1 - lo < left - left1 ? left1 - lo : left - left1;
  for (MInt64 i = 0; i < k; ++i) swp(lo + i, left - k + i);
  k = hi - right1 < right1 - right ? hi - right1 : right1 - right;
  for (MInt64 i = 0; i < k; ++i) swp(left + i, hi - k + 1 + i);
  *nL = left - left1;
  *nR = right1 - right;
  return true;
}

template <class T, class V>
void sortDesc(T* a, MUInt32 n, V val) {
  if (n < 2) return;
  struct Seg {
    MInt64 lo, hi;
  } stack[kSortStack];
  MInt32 sp = 0;
  stack[sp++] = {0, (MInt64)n - 1};
  while (sp > 0) {
    MInt64 lo = stack[sp - 1].lo, hi = stack[sp - 1].hi;
    --sp;
    MInt64 nL, nR;
    while (splitSegment(a, lo, hi, val, &nL, &nR)) {
      // Push the larger part, go on with the smaller: the stack stays
      // within log2(n) segments.
      if (nL > 1 && nR > 1) {
        if (nL > nR) {
          stack[sp++] = {lo, lo + nL - 1};
          lo = hi - nR + 1;
        } else {
          stack[sp++] = {hi - nR + 1, hi};
          hi = lo + nL - 1;
        }
      } else if (nL > 1) {
        hi = lo + nL - 1;
      } else if (nR > 1) {
        lo = hi - nR + 1;
      } else {
        break;
      }
    }
  }
}

// The same sort finished from the front on demand: final(i) makes the
// first i + 1 elements equal to those of the complete sort, sorting no more
// of the rest than it must.  The corner walk stops after a few accepted
// candidates, so most of a large candidate list is never sorted.
template <class T, class V>
class LazySortDesc {
 public:
  LazySortDesc(T* a, MUInt32 n, V val) : a_(a), n_(n), val_(val) {
    if (n > 1) stack_[sp_++] = {0, (MInt64)n - 1};
  }
  void final(MInt64 i) {
    while (ready_ <= i) {
      if (sp_ == 0) {
        ready_ = n_;
        return;
      }
      const Seg top = stack_[sp_ - 1];
      if (top.lo > ready_) {  // singletons and equal runs before it are final
        ready_ = top.lo;
        continue;
      }
      --sp_;
      MInt64 nL, nR;
      if (!splitSegment(a_, top.lo, top.hi, val_, &nL, &nR)) {
        ready_ = top.hi + 1;
        continue;
      }
      // Leftmost segment on top; a segment that finds no room is finished
      // at once, which gives the same elements.
      if (nR > 1) push(top.hi - nR + 1, top.hi);
      if (nL > 1) push(top.lo, top.lo + nL - 1);
    }
  }

 private:
  struct Seg {
    MInt64 lo, hi;
  };
  void push(MInt64 lo, MInt64 hi) {
    if (sp_ < kSortStack) {
      stack_[sp_++] = {lo, hi};
    } else {
      sortDesc(a_ + lo, (MUInt32)(hi - lo + 1), val_);
    }
  }
  T* a_;
  MInt64 n_;
  V val_;
  Seg stack_[kSortStack];
  MInt32 sp_ = 0;
  MInt64 ready_ = 0;
};

}  // namespace

extern "C" {

void OKELVORYcmSortPtrsDesc(MInt32** pointers, MUInt32 n, void* unused) {
  (void)unused;
  if (!pointers) return;
  sortDesc(pointers, n, [](const MInt32* p) { return *p; });
}

void OKELVORYicmSortIdxDesc(MInt32* indices, MUInt32 n, const MInt32* values) {
  if (!indices || !values) return;
  sortDesc(indices, n, [values](MInt32 i) { return values[i]; });
}

MInt32 OKELVORYicmCornerDetMeasure(const MInt32* products, MInt32 productStep, MInt32* dst,
                                   MInt32 dstStep, MInt32* max, MInt32 width, MInt32 rows) {
  MInt32 best = *max;
  for (MInt32 y = 0; y < rows; ++y) {
    const MInt32* p = (const MInt32*)((const MUInt8*)products + (MInt64)y * productStep);
    MInt32* d = (MInt32*)((MUInt8*)dst + (MInt64)y * dstStep);
    // Branch-free form of the rule above: with a <= 0 the product term is
    // 0 as well, and such pixels leave the maximum alone.
    for (MInt32 x = 0; x < width; ++x) {
      const MInt32 sxx = p[3 * x], sxy = p[3 * x + 1], syy = p[3 * x + 2];
      const MInt32 a = (MInt32)((MUInt32)sxx - (MUInt32)kMeasureOffset);
      const MInt32 c = (MInt32)((MUInt32)syy - (MUInt32)kMeasureOffset);
      const MUInt32 t1 = (MUInt32)c * (MUInt32)(a / kMeasureScale);
      const MUInt32 t2 = (MUInt32)sxy * (MUInt32)(sxy / kMeasureScale);
      MInt32 v = (MInt32)(t1 - t2);
      v = (c > 0 && a > kMeasureScale && v > 0) ? v : 0;
      d[x] = v;
      const MInt32 cand = a > 0 ? v : best;
      best = cand > best ? cand : best;
    }
  }
  *max = best;
  return CM_STS_OK;
}

// Streams the image in stripes of 9 rows through the two Sobel states and
// the box state so that the scratch (16 x width x 10 bytes: dx rows, dy
// rows, product rows) does not grow with the height.  Only the 3x3 aperture
// and block are built.
MInt32 OKELVORYicmCornerMeasureImage(MHandle hMemMgr, const MUInt8* src, MInt32 srcStep,
                                     MInt32* dst, MInt32 dstStep, MInt32* max, MInt32 width,
                                     MInt32 height, MInt32 aperture, MInt32 blockSize) {
  if (!src || !dst || !max) return CM_STS_NULL_PTR;
  if (srcStep < 1 || dstStep < 1) return CM_STS_BAD_SIZE;
  if (width < 1 || height < 1) return CM_STS_BAD_SIZE;
  if (aperture != 3 || blockSize != 3) return CM_STS_OUT_OF_RANGE;
  const MInt32 stripe = kStripeMin;
  const MInt32 bufRows = stripe + 1;
  MUInt32 bytes;
  if (!kv_mul3_u32(16, width, bufRows, &bytes)) return CM_STS_NO_MEMORY;
  MUInt8* scratch = (MUInt8*)OKELVORYcmAlloc(hMemMgr, bytes);
  if (!scratch) return CM_STS_NO_MEMORY;
  cmFilterState *sx = nullptr, *sy = nullptr, *box = nullptr;
  MInt32 r = OKELVORYicmSobelInitAlloc(hMemMgr, width, CM_FILTER_16S, 3, 1, 0, &sx);
  if (r == CM_STS_OK) r = OKELVORYicmSobelInitAlloc(hMemMgr, width, CM_FILTER_16S, 3, 0, 1, &sy);
  if (r == CM_STS_OK) r = OKELVORYicmBlurInitAlloc(hMemMgr, width, CM_FILTER_32S, 3, 3, &box);
  if (r == CM_STS_OK) {
    MInt16* dxRows = (MInt16*)scratch;
    MInt16* dyRows = (MInt16*)(scratch + (MInt64)2 * width * bufRows);
    MInt32* prod = (MInt32*)(scratch + (MInt64)4 * width * bufRows);
    const MInt32 gradStep = 2 * width, prodStep = 12 * width;
    MInt32 srcRow = 0, outRow = 0, left = height;
    auto pass = [&](MInt32 n, MInt32 stage) {
      cmSize roi = {width, n};
      OKELVORYicmSobel_8u16s_C1R(src + (MInt64)srcRow * srcStep, srcStep, dxRows, gradStep, &roi,
                                 sx, stage);
      const MInt32 gRows = roi.height;
      roi = {width, n};
      OKELVORYicmSobel_8u16s_C1R(src + (MInt64)srcRow * srcStep, srcStep, dyRows, gradStep, &roi,
                                 sy, stage);
      for (MInt64 i = 0; i < (MInt64)gRows * width; ++i) {
        const MInt32 gx = dxRows[i], gy = dyRows[i];
        prod[3 * i] = gx * gx;
        prod[3 * i + 1] = gx * gy;
        prod[3 * i + 2] = gy * gy;
      }
      roi = {width, gRows};
      OKELVORYicmBlur_32s_CnR(prod, prodStep, prod, prodStep, &roi, box, stage);
      MInt32 rows = roi.height;
      if (rows > height - outRow) rows = height - outRow;
      OKELVORYicmCornerDetMeasure(prod, prodStep, (MInt32*)((MUInt8*)dst + (MInt64)outRow * dstStep),
                                  dstStep, max, width, rows);
      outRow += rows;
      srcRow += n;
      left -= n;
    };
    if (height < 4) {
      pass(height, CM_STAGE_WHOLE);
    } else {
      const MInt32 first = stripe + aperture / 2 < height - 1 ? stripe + aperture / 2 : height - 1;
      pass(first, CM_STAGE_FIRST);
      while (left > stripe - aperture / 2 - blockSize / 2)
        pass(left > stripe ? stripe : left - 1, CM_STAGE_MIDDLE);
      pass(left, CM_STAGE_LAST);
    }
  }
  OKELVORYicmFilterFree(hMemMgr, &box);
  OKELVORYicmFilterFree(hMemMgr, &sy);
  OKELVORYicmFilterFree(hMemMgr, &sx);
  void* p = scratch;
  OKELVORYcmFree(hMemMgr, &p);
  return r;
}

MInt32 OKELVORYcmCornerMeasure(MHandle hMemMgr, const void* image, void* measure,
                               MInt32 blockSize, MInt32 aperture, MInt32* max) {
  cmMat ih, mh;
  const cmMat* im = OKELVORYcmGetMat(image, &ih);
  cmMat* me = OKELVORYcmGetMat(measure, &mh);
  if (!im || !me || !im->data || !me->data || !max) return CM_STS_NULL_PTR;
  if (cmChannelsOf(im) != 1 || cmChannelsOf(me) != 1) return CM_STS_BAD_ARG;
  if (im->rows != me->rows || im->cols != me->cols) return CM_STS_UNMATCHED_SIZES;
  // The measure is written as 32-bit values.
  if (icmPixSize[cmElemType(me)] != 4) return CM_STS_BAD_ARG;
  MInt64 srcStep = cmRowBytes(im), dstStep = cmRowBytes(me);
  if (srcStep > 0x7FFFFFFF || dstStep > 0x7FFFFFFF) return CM_STS_BAD_SIZE;
  return OKELVORYicmCornerMeasureImage(hMemMgr, im->data, (MInt32)srcStep, (MInt32*)me->data,
                                       (MInt32)dstStep, max, im->cols, im->rows, aperture,
                                       blockSize);
}

MInt32 OKELVORYicmSelectCorners(MHandle hMemMgr, cmMat* measure, MInt32 minDistance,
                                MInt32 capacity, float* corners, MInt32* count, MInt32 width,
                                MInt32 height) {
  if (count) *count = 0;
  if (!measure || !measure->data || !corners) return CM_STS_NULL_PTR;
  if (width < 3 || height < 3 || capacity < 1) return CM_STS_OK;
  const MInt32* values = (const MInt32*)measure->data;
  const MInt64 stride = cmRowBytes(measure) / 4;
  MUInt32 bytes;
  if (!kv_mul3_u32(4, (MInt64)(width - 2), (MInt64)(height - 2), &bytes)) return CM_STS_NO_MEMORY;
  MInt32* cand = (MInt32*)OKELVORYcmAlloc(hMemMgr, bytes);
  if (!cand) return CM_STS_NO_MEMORY;
  MUInt32 n = 0;
  for (MInt32 y = 1; y < height - 1; ++y)
    for (MInt32 x = 1; x < width - 1; ++x) {
      const MInt64 idx = y * stride + x;
      if (values[idx] > 0) cand[n++] = (MInt32)idx;
    }
  // Candidates in the order OKELVORYicmSortIdxDesc gives, sorted only as
  // far as the walk goes.
  auto byValue = [values](MInt32 i) { return values[i]; };
  LazySortDesc<MInt32, decltype(byValue)> order(cand, n, byValue);
  const MInt64 minD2 = (MInt64)minDistance * minDistance;
  MInt32 found = 0;
  for (MUInt32 i = 0; i < n && found < capacity; ++i) {
    order.final(i);
    const MInt32 x = (MInt32)(cand[i] % stride), y = (MInt32)(cand[i] / stride);
    bool ok = true;
    for (MInt32 j = 0; j < found && ok; ++j) {
      const MInt64 ddx = x - (MInt32)corners[2 * j], ddy = y - (MInt32)corners[2 * j + 1];
      if (ddx * ddx + ddy * ddy < minD2) ok = false;
    }
    if (ok) {
      corners[2 * found] = (float)x;
      corners[2 * found + 1] = (float)y;
      ++found;
    }
  }
  void* p = cand;
  OKELVORYcmFree(hMemMgr, &p);
  if (count) *count = found;
  return CM_STS_OK;
}

MInt32 OKELVORYcmGoodFeaturesToTrack(MHandle hMemMgr, const void* image, float* corners,
                                     MInt32* count, float quality, MInt32 minDistance) {
  cmMat ih;
  const cmMat* im = OKELVORYcmGetMat(image, &ih);
  if (!im || !im->data) return CM_STS_NULL_PTR;
  MInt32 capacity = 0;
  if (count) {
    capacity = *count;
    *count = 0;
  }
  if (cmChannelsOf(im) > 1) return CM_STS_BAD_CHANNELS;
  if (!corners || !count) return CM_STS_NULL_PTR;
  if (capacity < 1) return CM_STS_BAD_ARG;
  const cmSize size = {im->cols, im->rows};
  cmImage* measure = OKELVORYcmCreateImage(hMemMgr, size, CM_DEPTH_32F, 1);
  cmMat mh;
  cmMat* me = measure ? OKELVORYcmGetMat(measure, &mh) : nullptr;
  MInt32 r = me ? CM_STS_OK : CM_STS_NULL_PTR;
  MInt32 best = 0;
  if (r == CM_STS_OK) r = OKELVORYcmCornerMeasure(hMemMgr, im, measure, 3, 3, &best);
  if (r == CM_STS_OK) {
    const MInt32 threshold =
        cmTruncClamp((double)((float)best * quality), -0x7FFFFFFF - 1, 0x7FFFFFFF);
    r = OKELVORYcmThreshold(measure, measure, threshold);
  }
  if (r == CM_STS_OK)
    r = OKELVORYicmSelectCorners(hMemMgr, me, minDistance, capacity, corners, count, im->cols,
                                 im->rows);
  OKELVORYcmReleaseImage(hMemMgr, &measure);
  return r;
}

}  // extern "C"
