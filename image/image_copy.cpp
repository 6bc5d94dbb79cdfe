// Rectangle copies between images of one format, clones and the in-place
// crop.
//
// Two copies: the aligned copy halves the coordinates of subsampled chroma
// by rounding down; the odd-rectangle copy handles rectangles that start on
// odd columns or rows of subsampled chroma and keeps the components of
// interleaved chroma in their places.  Every check comes before the first
// byte is written, and every row is one MMemCpy, which is a move, so the
// crop can slide rows towards the start of their own plane.
#include <algorithm>

#include "image/image_format.h"
#include "merror.h"
#include "okelvory_image.h"
#include "platform/mmem.h"

using kv::FormatLayout;
using kv::PlaneLayout;

namespace {

struct Span {
  MInt32 left, top, w, h;
};

MRECT WholeOf(const OSVL_OFFSCREEN* img) { return MRECT{0, 0, img->width, img->height}; }

// A record can be walked when every plane of its format is present and its
// pitch holds a full row of that plane.
bool PlanesUsable(const OSVL_OFFSCREEN* img, const FormatLayout& f) {
  if (img->width < 0 || img->height < 0) return false;
  for (int i = 0; i < f.planeCount; ++i) {
    const PlaneLayout& p = f.plane[i];
    if (!img->plane[i]) return false;
    int64_t rowBytes = (int64_t)(img->width / p.colDiv) * p.bytesPerCol;
    if (img->pitch[i] < rowBytes) return false;
  }
  return true;
}

inline MUInt8* At(const OSVL_OFFSCREEN* img, int plane, MInt32 row, MInt32 byte) {
  return img->plane[plane] + (ptrdiff_t)row * img->pitch[plane] + byte;
}

void CopyRows(const OSVL_OFFSCREEN* dst, int dp, MInt32 drow, MInt32 dbyte, const OSVL_OFFSCREEN* src,
              int sp, MInt32 srow, MInt32 sbyte, MInt32 rows, MInt32 bytes) {
  if (rows <= 0 || bytes <= 0) return;
  for (MInt32 r = 0; r < rows; ++r)
    MMemCpy(At(dst, dp, drow + r, dbyte), At(src, sp, srow + r, sbyte), (MUInt32)bytes);
}

void AlignedCopy(const OSVL_OFFSCREEN* dst, const Span& d, const OSVL_OFFSCREEN* src, const Span& s,
                 const FormatLayout& f) {
  for (int i = 0; i < f.planeCount; ++i) {
    const PlaneLayout& p = f.plane[i];
    CopyRows(dst, i, d.top / p.rowDiv, d.left / p.colDiv * p.bytesPerCol, src, i, s.top / p.rowDiv,
             s.left / p.colDiv * p.bytesPerCol, d.h / p.rowDiv, d.w / p.colDiv * p.bytesPerCol);
  }
}

// One axis of subsampled chroma for the odd-rectangle copy: destination
// start d, source start s, count n in luma units.  Chroma that covers a
// luma position outside the destination rectangle is not written.
struct ChromaAxis {
  MInt32 dstStart, srcStart, count;
};
ChromaAxis OddAxis(MInt32 d, MInt32 s, MInt32 n) {
  MInt32 e = d + n;
  MInt32 d2 = (d & 1) ? d + 1 : d;
  MInt32 s2 = ((d & 1) && (s & 1)) ? s + 1 : s;
  return ChromaAxis{d2 / 2, s2 / 2, std::max(0, (e - d2) / 2)};
}

// Reads byte i of a source row whose valid bytes are [0, rowBytes).  A
// partner byte past the end of the row (an odd last column has no chroma
// pair of its own) is taken from the pair before it, the nearest sample of
// the same component.
inline MUInt8 RowByte(const MUInt8* row, MInt32 i, MInt32 rowBytes, MInt32 pairBytes) {
  if (i >= rowBytes) i -= pairBytes;
  if (i < 0) i = 0;
  return row[i];
}

// 2-byte packed 4:2:2 row with the destination and source columns of
// opposite parity: luma bytes go straight, the two chroma components of each
// pair change places so that every pixel keeps the component of its column.
void SwapPacked422Row(MUInt8* d, const MUInt8* srow, MInt32 sl, MInt32 w, MInt32 srcRowBytes,
                      bool lumaEven, bool dstOdd) {
  const MInt32 s0 = 2 * sl;  // byte of the first source pixel
  auto S = [&](MInt32 k) { return RowByte(srow, s0 + k, srcRowBytes, 4); };
  MInt32 pairs = w / 2;
  for (MInt32 j = 0; j < pairs; ++j, d += 4) {
    MInt32 b = 4 * j;
    if (lumaEven) {
      if (dstOdd) { d[0] = S(b); d[1] = S(b + 3); d[2] = S(b + 2); d[3] = S(b + 1); }
      else        { d[0] = S(b); d[1] = S(b - 1); d[2] = S(b + 2); d[3] = S(b + 1); }
    } else {
      if (dstOdd) { d[0] = S(b + 2); d[1] = S(b + 1); d[2] = S(b); d[3] = S(b + 3); }
      else        { d[0] = S(b - 2); d[1] = S(b + 1); d[2] = S(b); d[3] = S(b + 3); }
    }
  }
  if (w & 1) {
    MInt32 b = 4 * pairs;
    if (lumaEven) { d[0] = S(b); d[1] = dstOdd ? S(b + 3) : S(b - 1); }
    else          { d[0] = dstOdd ? S(b + 2) : S(b - 2); d[1] = S(b + 1); }
  }
}

MRESULT OddRectCopy(const OSVL_OFFSCREEN* dst, const Span& d, const OSVL_OFFSCREEN* src, const Span& s,
                    const FormatLayout& f) {
  const MUInt32 fmt = src->format;
  const MInt32 family = (MInt32)(fmt >> 8);
  if (family == 3 || family == 4 || fmt == 0x701) {
    AlignedCopy(dst, d, src, s, f);
    return MOK;
  }
  if (family == 5) {
    if ((d.left & 1) == (s.left & 1)) {
      AlignedCopy(dst, d, src, s, f);
      return MOK;
    }
    const bool lumaEven = fmt == 0x501 || fmt == 0x502;
    const MInt32 srcRowBytes = 2 * src->width;
    for (MInt32 r = 0; r < d.h; ++r)
      SwapPacked422Row(At(dst, 0, d.top + r, 2 * d.left), At(src, 0, s.top + r, 0), s.left, d.w,
                       srcRowBytes, lumaEven, (d.left & 1) != 0);
    return MOK;
  }
  // Planar and semi-planar: luma as the aligned copy.
  CopyRows(dst, 0, d.top, d.left, src, 0, s.top, s.left, d.h, d.w);
  const PlaneLayout& c = f.plane[1];
  ChromaAxis rows = c.rowDiv == 2 ? OddAxis(d.top, s.top, d.h) : ChromaAxis{d.top, s.top, d.h};
  if (family == 6) {
    ChromaAxis cols = c.colDiv == 2 ? OddAxis(d.left, s.left, d.w) : ChromaAxis{d.left, s.left, d.w};
    for (int i = 1; i < 3; ++i)
      CopyRows(dst, i, rows.dstStart, cols.dstStart, src, i, rows.srcStart, cols.srcStart, rows.count,
               cols.count);
    return MOK;
  }
  // Interleaved chroma pairs: one byte per luma column.
  const MInt32 dl = d.left, sl = s.left, w = d.w;
  if ((dl & 1) == (sl & 1)) {
    CopyRows(dst, 1, rows.dstStart, dl, src, 1, rows.srcStart, sl, rows.count, w);
  } else if (!(dl & 1)) {
    CopyRows(dst, 1, rows.dstStart, dl, src, 1, rows.srcStart, sl - 1, rows.count, w);
  } else {
    const MInt32 srcRowBytes = src->width;
    for (MInt32 r = 0; r < rows.count; ++r) {
      MUInt8* out = At(dst, 1, rows.dstStart + r, dl);
      const MUInt8* in = At(src, 1, rows.srcStart + r, 0);
      for (MInt32 k = 0; k + 1 < w; k += 2) {
        out[k] = RowByte(in, sl + k + 1, srcRowBytes, 2);
        out[k + 1] = in[sl + k];
      }
      if (w & 1) out[w - 1] = RowByte(in, sl + w, srcRowBytes, 2);
    }
  }
  return MOK;
}

// Shared checks of both copies; fills the spans and the layout.
MRESULT CheckCopy(const OSVL_OFFSCREEN* dst, const MRECT* dr, const OSVL_OFFSCREEN* src, const MRECT* sr,
                  Span* d, Span* s, FormatLayout* f) {
  if (!dst || !src) return MERR_INVALID_PARAM;
  if (dst->format != src->format) return MERR_INVALID_PARAM;
  MRECT a = dr ? *dr : WholeOf(dst);
  MRECT b = sr ? *sr : WholeOf(src);
  if (!OKELVORYIsValidRect_OOD(&a, dst->width, dst->height)) return MERR_INVALID_PARAM;
  if (!OKELVORYIsValidRect_OOD(&b, src->width, src->height)) return MERR_INVALID_PARAM;
  if (a.right - a.left != b.right - b.left || a.bottom - a.top != b.bottom - b.top)
    return MERR_INVALID_PARAM;
  if (!kv::GetFormatLayout(src->format, f)) return MERR_UNSUPPORTED;
  if (!PlanesUsable(dst, *f) || !PlanesUsable(src, *f)) return MERR_INVALID_PARAM;
  *d = Span{a.left, a.top, a.right - a.left, a.bottom - a.top};
  *s = Span{b.left, b.top, b.right - b.left, b.bottom - b.top};
  return MOK;
}

}  // namespace

extern "C" {

MRESULT OKELVORYCopyImageROI_OOD(OSVL_OFFSCREEN* destination, const MRECT* destinationRect,
                                 const OSVL_OFFSCREEN* source, const MRECT* sourceRect) {
  Span d, s;
  FormatLayout f;
  MRESULT rc = CheckCopy(destination, destinationRect, source, sourceRect, &d, &s, &f);
  if (rc != MOK) return rc;
  AlignedCopy(destination, d, source, s, f);
  return MOK;
}

MRESULT OKELVORYCopyImage_OOD(OSVL_OFFSCREEN* destination, const OSVL_OFFSCREEN* source) {
  return OKELVORYCopyImageROI_OOD(destination, nullptr, source, nullptr);
}

MRESULT OKELVORYCopyImageROIOddRect_OOD(OSVL_OFFSCREEN* destination, const MRECT* destinationRect,
                                        const OSVL_OFFSCREEN* source, const MRECT* sourceRect) {
  Span d, s;
  FormatLayout f;
  MRESULT rc = CheckCopy(destination, destinationRect, source, sourceRect, &d, &s, &f);
  if (rc != MOK) return rc;
  if (source->format >= 0x505 && source->format <= 0x508) return MERR_UNSUPPORTED;
  return OddRectCopy(destination, d, source, s, f);
}

MRESULT OKELVORYCropImage_OOD(OSVL_OFFSCREEN* image, const MRECT* rect) {
  if (!image || !rect) return MERR_INVALID_PARAM;
  if (!OKELVORYIsValidRect_OOD(rect, image->width, image->height)) return MERR_INVALID_PARAM;
  FormatLayout f;
  if (!kv::GetFormatLayout(image->format, &f)) return MERR_UNSUPPORTED;
  if (!PlanesUsable(image, f)) return MERR_INVALID_PARAM;
  OSVL_OFFSCREEN cropped = *image;
  MInt32 newRows[3], oldRows[3], count;
  MRESULT rc = OKELVORYInitImageInfo_OOD(&cropped, rect->right - rect->left, rect->bottom - rect->top,
                                         image->format, newRows);
  if (rc != MOK) return rc;
  OKELVORYGetPlaneInfo_OOD(image, oldRows, &count);
  for (int i = 0; i < f.planeCount; ++i)
    if ((int64_t)cropped.pitch[i] * newRows[i] > (int64_t)image->pitch[i] * oldRows[i])
      return MERR_INVALID_PARAM;
  // Rows move first row first; a row's new place never lies past its old
  // one, so no row is overwritten before it has moved.
  Span d = {0, 0, cropped.width, cropped.height};
  Span s = {rect->left, rect->top, cropped.width, cropped.height};
  for (int i = 0; i < f.planeCount; ++i)
    if (cropped.pitch[i] > image->pitch[i]) return MERR_INVALID_PARAM;
  AlignedCopy(&cropped, d, image, s, f);
  *image = cropped;
  return MOK;
}

MRESULT OKELVORYCloneImage_OOD(OSVL_OFFSCREEN** out, const OSVL_OFFSCREEN* source, MHandle hMemMgr) {
  if (!out) return MERR_INVALID_PARAM;
  *out = nullptr;
  if (!source) return MERR_INVALID_PARAM;
  MRESULT rc = OKELVORYCreateImage_OOD(out, source->width, source->height, source->format, hMemMgr);
  if (rc != MOK) return rc;
  return OKELVORYCopyImage_OOD(*out, source);
}

MRESULT OKELVORYCloneImageROI_OOD(OSVL_OFFSCREEN** out, const OSVL_OFFSCREEN* source, const MRECT* rect,
                                  MHandle hMemMgr) {
  if (!out) return MERR_INVALID_PARAM;
  *out = nullptr;
  if (!source || !rect) return MERR_INVALID_PARAM;
  MRESULT rc = OKELVORYCreateImage_OOD(out, rect->right - rect->left, rect->bottom - rect->top,
                                       source->format, hMemMgr);
  if (rc != MOK) return rc;
  return OKELVORYCopyImageROI_OOD(*out, nullptr, source, rect);
}

}  // extern "C"
