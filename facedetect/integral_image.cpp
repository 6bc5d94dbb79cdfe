// 32-bit integral images: the verification crop's integral with 32-bit or
// 64-bit squared sums, and the padded integral that LUT cascades read.
#include <string.h>

#include "facedetect/fd_integral.h"

namespace {

// Sums wrap in their entry width; the row's running square sum is kept in
// 32 bits, which holds any row of up to 66051 pixels.
template <typename SqT>
void integral32(const ovMat& s, const ovMat& d, const ovMat* q) {
  const MInt32 w = s.cols, h = s.rows;
  MUInt32* row0 = (MUInt32*)d.data;
  // The output has one more row and column than the source. The zero row and the zero first column
  // let the inner loop read the row above without a special case.
  memset(row0, 0, (size_t)(w + 1) * 4);
  if (q) memset(q->data, 0, (size_t)(w + 1) * sizeof(SqT));
  for (MInt32 y = 0; y < h; ++y) {
    const MUInt8* in = s.data + (ptrdiff_t)y * s.step;
    const MUInt32* above = (const MUInt32*)(d.data + (ptrdiff_t)y * d.step);
    MUInt32* out = (MUInt32*)(d.data + (ptrdiff_t)(y + 1) * d.step);
    const SqT* qa = q ? (const SqT*)(q->data + (ptrdiff_t)y * q->step) : nullptr;
    SqT* qo = q ? (SqT*)(q->data + (ptrdiff_t)(y + 1) * q->step) : nullptr;
    MUInt32 run = 0, runSq = 0;
    out[0] = 0;
    if (qo) qo[0] = 0;
    for (MInt32 x = 0; x < w; ++x) {
      MUInt32 p = in[x];
      run += p;
      // Entry (x + 1, y + 1) is the sum of all pixels up to and including (x, y): this row so far
      // plus everything above it.
      out[x + 1] = above[x + 1] + run;
      if (qo) {
        runSq += (MUInt32)fpov_ov8x32fSqrTab[p];
        // The row sum is widened before it is added, so with 64-bit entries the total over many
        // rows does not wrap at 32 bits.
        qo[x + 1] = (SqT)(qa[x + 1] + (SqT)runSq);
      }
    }
  }
}

// Checks the matrices before anything is written and returns 2 on a mismatch, 0 on success. With
// exact the sum must be precisely one larger each way; otherwise it may be larger still, and the
// surplus is left untouched. A null sqsum means no squares are computed.
MInt32 integralEntry(const void* src, void* sum, void* sqsum, bool exact) {
  ovMat sh, dh, qh;
  const ovMat* s = fpov_ovGetMat(src, &sh, nullptr);
  const ovMat* d = fpov_ovGetMat(sum, &dh, nullptr);
  if (!s || !d) return 2;
  if (OV_MAT_TYPE(s->type) != OV_KIND_U8 || OV_MAT_TYPE(d->type) != OV_KIND_S32) return 2;
  if (exact ? (d->rows != s->rows + 1 || d->cols != s->cols + 1)
            : (d->rows < s->rows + 1 || d->cols < s->cols + 1))
    return 2;
  if (d->step < 4 * d->cols && d->rows > 1) return 2;
  const ovMat* q = sqsum ? fpov_ovGetMat(sqsum, &qh, nullptr) : nullptr;
  if (q) {
    MInt32 t = OV_MAT_TYPE(q->type);
    if (t != OV_KIND_S32 && t != OV_KIND_S64) return 2;
    // 64-bit squares are accepted only through the entry that allows oversized outputs.
    if (t == OV_KIND_S64 && exact) return 2;
    if (q->rows < s->rows + 1 || q->cols < s->cols + 1) return 2;
    if ((int64_t)q->step < (int64_t)fpov_cvPixSize[t] * q->cols) return 2;
    if (t == OV_KIND_S64) {
      integral32<MUInt64>(*s, *d, q);
      return 0;
    }
  }
  integral32<MUInt32>(*s, *d, q);
  return 0;
}

}  // namespace

extern "C++" {

MInt32 fpov_ovIntegral_smallrect(const void* src, void* sum, void* sqsum) {
  return integralEntry(src, sum, sqsum, true);
}

MInt32 fpov_ovIntegral(const void* src, void* sum, void* sqsum) {
  return integralEntry(src, sum, sqsum, false);
}

ovImage* fpov_ovCreatePaddedIntegral(MInt32 srcWidth, MInt32 srcHeight, ovMemManager* mgr) {
  if (srcWidth < 1 || srcHeight < 1 || srcWidth > 0x7FFF || srcHeight > 0x7FFF || !mgr)
    return nullptr;
  // One zero column of the integral itself plus one padding entry on each side. A 64 x 64 source
  // gets a 67 x 67 buffer, seen through a header of 67 x 65.
  MInt32 stride = srcWidth + 3;
  ovImage* buf = fpov_ovCreateImage(stride, srcHeight + 3, OV_DEPTH_32S, 1, mgr);
  if (!buf) return nullptr;
  // One row down and one 32-bit entry in, so that index -1 and the row above the view are readable
  // memory.
  MUInt8* interior = buf->imageData + buf->widthStep + 4;
  return fpov_ovCreateImageHeader(stride, srcHeight + 1, OV_DEPTH_32S, 1, interior, mgr);
}

MInt32 fpov_ovIntegralPadded(const MUInt8* src, MInt32 srcStep, MInt32 srcW, MInt32 srcH,
                             ovImage* view) {
  if (!src || !view || !view->imageData || srcW < 1 || srcH < 1 || srcStep < srcW) return 2;
  if (view->depth != OV_DEPTH_32S || view->nChannels != 1) return 2;
  // Rows are stepped by width entries below, so a view with row padding has to be refused.
  if (view->width != srcW + 3 || view->height != srcH + 1 || view->widthStep != 4 * view->width)
    return 2;
  const MInt32 stride = view->width;
  // Steps back out of the view into its border, so the view must have the layout that
  // fpov_ovCreatePaddedIntegral produces.
  MInt32* base = (MInt32*)view->imageData - stride - 1;  // padded entry (-1, -1)
  // Integral rows 0..srcH at padded rows 1..srcH+1, columns 1..srcW+1.
  for (MInt32 c = 0; c < stride; ++c) base[stride + c] = 0;
  for (MInt32 y = 0; y < srcH; ++y) {
    const MInt32* above = base + (ptrdiff_t)(y + 1) * stride;
    MInt32* out = base + (ptrdiff_t)(y + 2) * stride;
    MUInt32 run = 0;
    out[0] = 0;
    out[1] = 0;
    for (MInt32 x = 0; x < srcW; ++x) {
      run += src[(ptrdiff_t)y * srcStep + x];
      // Added as unsigned so that large sums wrap in a defined way; differences of corners still
      // come out right modulo 2^32.
      out[x + 2] = (MInt32)((MUInt32)above[x + 2] + run);
    }
  }
  for (MInt32 r = 1; r <= srcH + 1; ++r) {
    MInt32* row = base + (ptrdiff_t)r * stride;
    row[0] = 0;
    // Repeating the last sum makes a rectangle that reaches one column too far count the outside
    // as zero pixels.
    row[srcW + 2] = row[srcW + 1];
  }
  for (MInt32 c = 0; c < stride; ++c) base[c] = 0;
  // Has to follow the loop over the side columns, because the copied row includes its corner
  // entries.
  memcpy(base + (ptrdiff_t)(srcH + 2) * stride, base + (ptrdiff_t)(srcH + 1) * stride,
         (size_t)stride * 4);
  return 0;
}

}  // extern "C++"
