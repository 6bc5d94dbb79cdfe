// Streaming 3x3 Sobel (8-bit in, 16-bit out) and 3x3 box sum (3-channel
// 32-bit), their filter state and the derivative-kernel builder.
//
// A stream feeds an image in stripes: stage 1 (first), any number of stage
// 4 (middle), stage 2 (last); stage 0 is a whole image in one call.  Each
// call runs the horizontal pass of its source rows into a ring of three
// filtered rows kept in the state and writes every output row whose three
// rows are present: output row y is the 3x3 filter of source rows y - 1, y,
// y + 1, borders replicated.  A first stripe holds back its last row, a last
// stripe emits it plus the bottom row, so a stream equals one stage-0 call
// provided its first stripe fills the ring (two rows).  Integer arithmetic
// only; no allocation while streaming.
#include <string.h>

#include "align/cm_internal.h"
#include "platform/safe_size.h"

namespace {

constexpr MInt32 kClassDiff = 10;   // (-1, 0, 1)
constexpr MInt32 kClassSmooth = 5;  // (1, 2, 1)

MInt32 elemBytes(MInt32 dataType) {
  switch (dataType) {
    case CM_FILTER_8U:
      return 1;
    case CM_FILTER_16S:
      return 2;
    case CM_FILTER_32S:
    case CM_FILTER_32F:
      return 4;
    default:
      return 0;
  }
}

inline MInt64 alignUp(MInt64 v, MInt64 a) { return (v + a - 1) / a * a; }

// Sobel: 8-bit rows into 16-bit ring rows, 16-bit output.
struct SobelKernel {
  typedef MUInt8 Src;
  typedef MInt16 Ring;
  typedef MInt16 Dst;
  static constexpr MInt32 kElems = 1;  // ring elements per pixel
  MInt32 rowClass, colClass;

  void hpass(const MUInt8* s, MInt16* t, MInt32 W) const {
    if (W == 1) {
      t[0] = (MInt16)(rowClass == kClassDiff ? 0 : 4 * s[0]);
      return;
    }
    if (rowClass == kClassDiff) {
      t[0] = (MInt16)(s[1] - s[0]);
      for (MInt32 x = 1; x < W - 1; ++x) t[x] = (MInt16)(s[x + 1] - s[x - 1]);
      t[W - 1] = (MInt16)(s[W - 1] - s[W - 2]);
    } else {
      t[0] = (MInt16)(3 * s[0] + s[1]);
      for (MInt32 x = 1; x < W - 1; ++x) t[x] = (MInt16)(s[x - 1] + 2 * s[x] + s[x + 1]);
      t[W - 1] = (MInt16)(s[W - 2] + 3 * s[W - 1]);
    }
  }
  void firstFull(cmFilterState*, const MInt16*, MInt32) const {}
  void vpass(cmFilterState*, const MInt16* r0, const MInt16* r1, const MInt16* r2, MInt16* d,
             MInt32 W) const {
    if (colClass == kClassDiff) {
      for (MInt32 x = 0; x < W; ++x) d[x] = (MInt16)(r2[x] - r0[x]);
    } else {
      for (MInt32 x = 0; x < W; ++x) d[x] = (MInt16)(r0[x] + 2 * r1[x] + r2[x]);
    }
  }
};

// Box sum of 3-channel 32-bit rows; the running column sum S = r0 + r1
// lives in the state's second spare row, so each output row costs one add
// and one subtract per element.
struct BoxKernel {
  typedef MInt32 Src;
  typedef MInt32 Ring;
  typedef MInt32 Dst;
  static constexpr MInt32 kElems = 3;

  void hpass(const MInt32* s, MInt32* t, MInt32 W) const {
    if (W == 1) {
      for (MInt32 c = 0; c < 3; ++c) t[c] = 3 * s[c];
      return;
    }
    // Three-tap sums per channel; the edge pixels count twice.
    for (MInt32 c = 0; c < 3; ++c) t[c] = 2 * s[c] + s[3 + c];
    const MInt32* __restrict sp = s;
    MInt32* __restrict tp = t;
    for (MInt32 i = 3; i < 3 * (W - 1); ++i) tp[i] = sp[i - 3] + sp[i] + sp[i + 3];
    const MInt32 e = 3 * (W - 1);
    for (MInt32 c = 0; c < 3; ++c) t[e + c] = s[e - 3 + c] + 2 * s[e + c];
  }
  static MInt32* sumRow(cmFilterState* st) { return (MInt32*)(st->tempRows + st->rowStride); }
  void firstFull(cmFilterState* st, const MInt32* slot1, MInt32 W) const {
    MInt32* S = sumRow(st);
    for (MInt32 x = 0; x < 3 * W; ++x) S[x] = 2 * slot1[x];
  }
  void vpass(cmFilterState* st, const MInt32* r0, const MInt32*, const MInt32* r2, MInt32* d,
             MInt32 W) const {
    // Ring rows, the sum row and the output row never overlap.
    MInt32* __restrict S = sumRow(st);
    const MInt32* __restrict a = r0;
    const MInt32* __restrict b = r2;
    MInt32* __restrict o = d;
    for (MInt32 x = 0; x < 3 * W; ++x) {
      const MInt32 out = S[x] + b[x];
      o[x] = out;
      S[x] = out - a[x];
    }
  }
};

template <class K>
MInt32 runStream(const K& k, const typename K::Src* src, MInt32 srcStep,
                 typename K::Dst* dst, MInt32 dstStep, cmSize* roi, cmFilterState* st,
                 MInt32 stage) {
  if (stage == 3) stage = CM_STAGE_WHOLE;
  const MInt32 W = roi->width, n = roi->height;
  MInt32 toProduce;
  switch (stage) {
    case CM_STAGE_WHOLE:
      toProduce = n;
      break;
    case CM_STAGE_FIRST:
      toProduce = n - 1;
      break;
    case CM_STAGE_MIDDLE:
      toProduce = n;
      break;
    case CM_STAGE_LAST:
      toProduce = n + 1;
      break;
    default:
      return CM_STS_BAD_ARG;
  }
  if (stage == CM_STAGE_WHOLE || stage == CM_STAGE_FIRST) {
    for (MInt32 i = 0; i < 3; ++i) st->rowPointers[i] = st->rowBuffer + (MInt64)i * st->rowStride;
    st->ringRows = 1;
    st->topPending = 1;
  }
  typedef typename K::Ring Ring;
  const MInt32 rowElems = K::kElems * W;
  MInt32 used = 0, written = 0;
  const MInt32 attempts = toProduce > 1 ? toProduce : 1;
  for (MInt32 a = 0; a < attempts; ++a) {
    while (st->ringRows < 3) {
      Ring* slot = (Ring*)st->rowPointers[st->ringRows];
      if (used < n) {
        k.hpass((const typename K::Src*)((const MUInt8*)src + (MInt64)used * srcStep), slot, W);
        ++used;
      } else if ((stage == CM_STAGE_WHOLE || stage == CM_STAGE_LAST) && st->ringRows >= 2) {
        // Bottom border: the last row repeats.
        memcpy(slot, st->rowPointers[st->ringRows - 1], (size_t)rowElems * sizeof(Ring));
      } else {
        break;
      }
      ++st->ringRows;
    }
    if (st->ringRows < 3) break;
    Ring* r0 = (Ring*)st->rowPointers[0];
    Ring* r1 = (Ring*)st->rowPointers[1];
    Ring* r2 = (Ring*)st->rowPointers[2];
    if (st->topPending) {
      // Top border: row 0 repeats above itself.
      memcpy(r0, r1, (size_t)rowElems * sizeof(Ring));
      k.firstFull(st, r1, W);
      st->topPending = 0;
    }
    k.vpass(st, r0, r1, r2, (typename K::Dst*)((MUInt8*)dst + (MInt64)written * dstStep), W);
    MUInt8* old0 = st->rowPointers[0];
    st->rowPointers[0] = st->rowPointers[1];
    st->rowPointers[1] = st->rowPointers[2];
    st->rowPointers[2] = old0;
    st->ringRows = 2;
    ++written;
  }
  roi->height = written;
  return CM_STS_OK;
}

}  // namespace

extern "C" {

MInt32 OKELVORYicmFilterInitAlloc(MHandle hMemMgr, MInt32 maxWidth, MInt32 dataType,
                                  MInt32 channels, cmSize kernelSize, cmSize anchor,
                                  const void* kernel, MUInt32 kernelCode, cmFilterState** state) {
  if (!state) return CM_STS_NULL_PTR;
  if (maxWidth < 1) return CM_STS_BAD_SIZE;
  const MInt32 eb = elemBytes(dataType);
  if (eb == 0) return CM_STS_BAD_DEPTH;
  if (channels < 1 || channels > 4) return CM_STS_BAD_FILTER_CH;
  const MInt32 kw = kernelSize.width, kh = kernelSize.height;
  if (kw < 1 || kh < 1) return CM_STS_BAD_SIZE;
  if ((MUInt32)anchor.width >= (MUInt32)kw || (MUInt32)anchor.height >= (MUInt32)kh)
    return CM_STS_OUT_OF_RANGE;
  *state = nullptr;

  const MInt64 pixelBytes = (MInt64)eb * channels;
  const MInt64 rowStride = alignUp(pixelBytes * ((MInt64)kw + maxWidth + 17), 4);
  const MInt64 spare = dataType == CM_FILTER_8U ? 1 : 2;
  const MUInt32 kind = kernelCode & 0xF0000u;
  MInt64 kernelBytes = 0;
  if (kernel) {
    if (kind == CM_KERNEL_SEPARABLE)
      kernelBytes = (MInt64)eb * (kw + kh);
    else if (kind == CM_KERNEL_MASK)
      kernelBytes = (MInt64)kw * kh;
    else
      kernelBytes = (MInt64)eb * kw * kh;
  }
  // Layout: record, anchorX pixels of room, ring rows, spare rows, row
  // pointers, kernel copy; each piece 16-byte aligned.
  const MInt64 head = alignUp((MInt64)sizeof(cmFilterState) + anchor.width * pixelBytes, 16);
  const MInt64 rows = rowStride * (kh + spare);
  const MInt64 ptrs = alignUp((MInt64)sizeof(MUInt8*) * kh, 16);
  const MInt64 total = head + alignUp(rows, 16) + ptrs + alignUp(kernelBytes, 16);
  if (rowStride > 0x7FFFFFFF || total > (MInt64)kCmAllocMax) return CM_STS_NO_MEMORY;
  MUInt8* block = (MUInt8*)OKELVORYcmAlloc(hMemMgr, (MUInt32)total);
  if (!block) return CM_STS_NO_MEMORY;
  cmFilterState* st = (cmFilterState*)block;
  memset(st, 0, sizeof(*st));
  st->kernelWidth = kw;
  st->kernelHeight = kh;
  st->anchorX = anchor.width;
  st->anchorY = anchor.height;
  st->kernelCode = kernelCode;
  st->scale = 1.0f;
  st->maxWidth = maxWidth;
  st->dataType = dataType;
  st->channels = channels;
  st->rowStride = (MInt32)rowStride;
  st->ringRows = 0;
  st->rowBuffer = block + head;
  st->tempRows = st->rowBuffer + rowStride * kh;
  st->rowPointers = (MUInt8**)(block + head + alignUp(rows, 16));
  for (MInt32 i = 0; i < kh; ++i) st->rowPointers[i] = st->rowBuffer + (MInt64)i * rowStride;
  if (kernel) {
    MUInt8* copy = block + head + alignUp(rows, 16) + ptrs;
    if (kind == CM_KERNEL_MASK) {
      const MInt32* k32 = (const MInt32*)kernel;
      for (MInt64 i = 0; i < (MInt64)kw * kh; ++i) copy[i] = k32[i] ? 255 : 0;
    } else {
      memcpy(copy, kernel, (size_t)kernelBytes);
    }
    st->kernel = copy;
    if (kind == CM_KERNEL_SEPARABLE) st->columnKernel = copy + (MInt64)eb * kw;
  }
  *state = st;
  return CM_STS_OK;
}

MInt32 OKELVORYicmFilterFree(MHandle hMemMgr, cmFilterState** state) {
  if (!state) return CM_STS_NULL_PTR;
  cmFreeT(hMemMgr, *state);
  return CM_STS_OK;
}

MInt32 OKELVORYicmBuildDerivKernel(MInt32* kernel, MInt32 order, MInt32 size, MInt32 dataType,
                                   MInt32 flip) {
  if (!kernel) return CM_STS_NULL_PTR;
  MInt32 code, n;
  if (size == -1) {
    n = 3;
    if (order == 1) {
      kernel[0] = -1, kernel[1] = 0, kernel[2] = 1, code = kClassDiff;
    } else {
      kernel[0] = 3, kernel[1] = 10, kernel[2] = 3, code = 17;
    }
  } else if (size == 3) {
    n = 3;
    if (order == 0) {
      kernel[0] = 1, kernel[1] = 2, kernel[2] = 1, code = kClassSmooth;
    } else if (order == 1) {
      kernel[0] = -1, kernel[1] = 0, kernel[2] = 1, code = kClassDiff;
    } else if (order == 2) {
      kernel[0] = 1, kernel[1] = -2, kernel[2] = 1, code = 13;
    } else {
      return CM_STS_BAD_ARG;
    }
  } else {
    // Binomial coefficients stay in 32 bits up to 31 taps.
    if (size < 1 || size > 31 || order < 0) return CM_STS_BAD_ARG;
    n = size;
    MInt32 tmp[32] = {0};
    tmp[0] = 1;
    for (MInt32 p = 0; p < size - order - 1; ++p)
      for (MInt32 i = size; i >= 1; --i) tmp[i] += tmp[i - 1];
    for (MInt32 p = 0; p < order; ++p)
      for (MInt32 i = size; i >= 0; --i) tmp[i] = (i > 0 ? tmp[i - 1] : 0) - tmp[i];
    for (MInt32 i = 0; i < size; ++i) kernel[i] = tmp[i];
    code = (order & 1) ? 2 : 1;
  }
  if (flip && (order & 1))
    for (MInt32 i = 0; i < n; ++i) kernel[i] = -kernel[i];
  if (dataType == CM_FILTER_32F) {
    for (MInt32 i = 0; i < n; ++i) {
      const float f = (float)kernel[i];
      memcpy(&kernel[i], &f, sizeof(f));
    }
  }
  return code;
}

MInt32 OKELVORYicmSobelInitAlloc(MHandle hMemMgr, MInt32 maxWidth, MInt32 dataType,
                                 MInt32 aperture, MInt32 dx, MInt32 dy, cmFilterState** state) {
  if (!state) return CM_STS_NULL_PTR;
  MInt32 kw, kh, rowSize, colSize;
  if (aperture == -1) {
    if (dx + dy != 1) return CM_STS_OUT_OF_RANGE;
    kw = kh = 3;
    rowSize = colSize = -1;
  } else {
    if (aperture < 1 || aperture > 7 || !(aperture & 1) || dx < 0 || dy < 0 || dx > 2 || dy > 2)
      return CM_STS_OUT_OF_RANGE;
    if (aperture == 1) {
      if (dy == 0) {
        kw = 3, kh = 1;
      } else {
        if (dx != 0) return CM_STS_BAD_ARG;
        kw = 1, kh = 3;
      }
    } else {
      kw = kh = aperture;
    }
    rowSize = kw;
    colSize = kh;
  }
  MInt32 coeffs[16];
  const MInt32 rowCode = OKELVORYicmBuildDerivKernel(coeffs, dx, rowSize, dataType, 0);
  if (rowCode < 0) return rowCode;
  const MInt32 colCode = OKELVORYicmBuildDerivKernel(coeffs + kw, dy, colSize, dataType, 0);
  if (colCode < 0) return colCode;
  // The state keeps the coefficients in its own element type.
  MUInt8 packed[16 * 4];
  const MInt32 eb = elemBytes(dataType);
  if (eb == 0) return CM_STS_BAD_DEPTH;
  for (MInt32 i = 0; i < kw + kh; ++i) {
    if (eb == 1) {
      packed[i] = (MUInt8)coeffs[i];
    } else if (eb == 2) {
      const MInt16 v = (MInt16)coeffs[i];
      memcpy(packed + 2 * i, &v, 2);
    } else {
      memcpy(packed + 4 * i, &coeffs[i], 4);
    }
  }
  const cmSize ksize = {kw, kh}, anchor = {kw / 2, kh / 2};
  const MUInt32 code = (MUInt32)rowCode | CM_KERNEL_SEPARABLE | ((MUInt32)colCode << 8);
  const MInt32 r =
      OKELVORYicmFilterInitAlloc(hMemMgr, maxWidth, dataType, 1, ksize, anchor, packed, code, state);
  return r < 0 ? r : CM_STS_OK;
}

MInt32 OKELVORYicmBlurInitAlloc(MHandle hMemMgr, MInt32 maxWidth, MInt32 dataType,
                                MInt32 channels, MInt32 kernelSize, cmFilterState** state) {
  const cmSize ksize = {kernelSize, kernelSize}, anchor = {kernelSize / 2, kernelSize / 2};
  return OKELVORYicmFilterInitAlloc(hMemMgr, maxWidth, dataType, channels, ksize, anchor, nullptr,
                                    CM_KERNEL_SEPARABLE, state);
}

// The roi must fit the state: at most maxWidth pixels, and a ring row must
// hold a filtered row (a state made for a narrower element type is refused).
static MInt32 checkStream(const void* src, const void* dst, const cmSize* roi,
                          const cmFilterState* st, MInt64 ringBytesPerPixel) {
  if (!src || !dst || !roi || !st) return CM_STS_NULL_PTR;
  if (roi->width < 1 || roi->width > st->maxWidth || st->kernelHeight < 3) return CM_STS_BAD_SIZE;
  if ((MInt64)roi->width * ringBytesPerPixel > st->rowStride) return CM_STS_BAD_SIZE;
  return CM_STS_OK;
}

MInt32 OKELVORYicmSobel_8u16s_C1R(const MUInt8* src, MInt32 srcStep, MInt16* dst, MInt32 dstStep,
                                  cmSize* roi, cmFilterState* state, MInt32 stage) {
  const MInt32 r = checkStream(src, dst, roi, state, 2);
  if (r) return r;
  SobelKernel k;
  k.rowClass = (MInt32)(state->kernelCode & 0xFFu);
  k.colClass = (MInt32)((state->kernelCode >> 8) & 0xFFu);
  return runStream(k, src, srcStep, dst, dstStep & ~1, roi, state, stage);
}

MInt32 OKELVORYicmBlur_32s_CnR(const MInt32* src, MInt32 srcStep, MInt32* dst, MInt32 dstStep,
                               cmSize* roi, cmFilterState* state, MInt32 stage) {
  const MInt32 r = checkStream(src, dst, roi, state, 12);
  if (r) return r;
  if (state->scale != 1.0f) return CM_STS_BAD_SCALE;
  if (state->dataType == CM_FILTER_8U) return CM_STS_BAD_SIZE;  // no running-sum row
  BoxKernel k;
  return runStream(k, src, srcStep & ~3, dst, dstStep & ~3, roi, state, stage);
}

}  // extern "C"
