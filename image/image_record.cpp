// Image records: describing, creating over one pixel block, and releasing.
//
// A record made here owns one block holding all its planes back to back
// (plane i starts pitch[i-1] x rows[i-1] bytes after plane i-1), taken from
// the caller's memory handle and not cleared.  An image therefore costs two
// allocations, the record and the block, however many planes it has.
#include "image/image_format.h"
#include "okelvory_image.h"
#include "merror.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

using kv::FormatLayout;

extern "C" {

// Fills in the description only and never touches the plane pointers; the in-place crop depends on
// that to keep its pixels. Format, width and height are stored before the checks, so they are
// changed even when the call fails, while the pitches are then zero.
MRESULT OKELVORYInitImageInfo_OOD(OSVL_OFFSCREEN* image, MInt32 width, MInt32 height,
                                  MUInt32 format, MInt32 planeRows[3]) {
  KV_CHECK(image, MERR_INVALID_PARAM);
  image->format = format;
  image->width = width;
  image->height = height;
  for (int i = 0; i < 3; ++i) image->pitch[i] = 0;
  if (planeRows)
    for (int i = 0; i < 3; ++i) planeRows[i] = 0;
  FormatLayout f;
  if (!kv::GetFormatLayout(format, &f)) return MERR_UNSUPPORTED;
  KV_CHECK(width >= 0 && height >= 0, MERR_INVALID_PARAM);
  // Pitches are gathered here first, so a later plane that does not fit cannot leave the image
  // with only some of its pitches set.
  MInt32 pitches[3] = {0, 0, 0};
  for (int i = 0; i < f.planeCount; ++i) {
    pitches[i] = kv::PlanePitch(f.plane[i], width);
    KV_CHECK(pitches[i] >= 0, MERR_INVALID_PARAM);
  }
  for (int i = 0; i < f.planeCount; ++i) {
    image->pitch[i] = pitches[i];
    if (planeRows) planeRows[i] = kv::PlaneRows(f.plane[i], height);
  }
  return MOK;
}

MRESULT OKELVORYGetPlaneInfo_OOD(const OSVL_OFFSCREEN* image, MInt32 planeRows[3],
                                 MInt32* planeCount) {
  KV_CHECK(image && planeRows && planeCount, MERR_INVALID_PARAM);
  FormatLayout f;
  for (int i = 0; i < 3; ++i) planeRows[i] = 0;
  // An unknown code returns an error but still reports one plane of height rows.
  if (!kv::GetFormatLayout(image->format, &f)) {
    *planeCount = 1;
    planeRows[0] = image->height;
    return MERR_UNSUPPORTED;
  }
  *planeCount = f.planeCount;
  for (int i = 0; i < f.planeCount; ++i) planeRows[i] = kv::PlaneRows(f.plane[i], image->height);
  return MOK;
}

// The size is tested before the format, the reverse of OKELVORYInitImageInfo_OOD, so a bad size
// with an unknown code reports the size error here.
MRESULT OKELVORYCreateImage_OOD(OSVL_OFFSCREEN** out, MInt32 width, MInt32 height, MUInt32 format,
                                MHandle hMemMgr) {
  KV_CHECK(out, MERR_INVALID_PARAM);
  *out = nullptr;
  // Sizes are bounded before anything is taken, so no block size can wrap.
  KV_CHECK(width > 0 && height > 0, MERR_INVALID_PARAM);
  FormatLayout f;
  if (!kv::GetFormatLayout(format, &f)) return MERR_UNSUPPORTED;

  OSVL_OFFSCREEN info = {};
  MInt32 rows[3];
  MRESULT rc = OKELVORYInitImageInfo_OOD(&info, width, height, format, rows);
  if (rc != MOK) return rc;
  MUInt32 total = 0;
  MUInt32 planeBytes[3] = {0, 0, 0};
  // Sums the plane sizes with both steps checked for overflow. For 6x4 in 0x601 the pitches are 8,
  // 4, 4 and the rows 4, 2, 2, giving 32 + 8 + 8 = 48 bytes with planes at offsets 0, 32 and 40.
  for (int i = 0; i < f.planeCount; ++i) {
    KV_CHECK(kv_mul_u32(info.pitch[i], rows[i], &planeBytes[i]), MERR_INVALID_PARAM);
    KV_CHECK(kv_add_u32(total, planeBytes[i], &total), MERR_INVALID_PARAM);
  }

  auto* image = static_cast<OSVL_OFFSCREEN*>(MMemAlloc(hMemMgr, sizeof(OSVL_OFFSCREEN)));
  if (!image) return MERR_NO_MEMORY;
  *image = info;
  image->plane[0] = static_cast<MUInt8*>(MMemAlloc(hMemMgr, total));
  if (!image->plane[0]) {
    MMemFree(hMemMgr, image);
    return MERR_NO_MEMORY;
  }
  // A zero pitch gives a null pointer, which is how planes the format lacks end up null. Going
  // upwards matters, as each plane is placed from the one before it.
  for (int i = 1; i < 3; ++i)
    image->plane[i] = image->pitch[i] ? image->plane[i - 1] + planeBytes[i - 1] : nullptr;
  image->plane[3] = nullptr;
  image->pitch[3] = 0;
  *out = image;
  return MOK;
}

// Points the record at the caller's planes without copying pixels or checking sizes and pitches.
MRESULT OKELVORYSetImage_OOD(OSVL_OFFSCREEN* image, MInt32 width, MInt32 height, MUInt32 format,
                             MUInt8* const planes[], const MInt32 pitches[]) {
  KV_CHECK(image, MERR_INVALID_PARAM);
  FormatLayout f;
  // A code outside the table still describes one plane.
  MInt32 n = kv::GetFormatLayout(format, &f) ? f.planeCount : 1;
  image->width = width;
  image->height = height;
  image->format = format;
  for (int i = 0; i < 4; ++i) {
    // The arrays are read only below n, so they need no more entries than the format has planes.
    bool has = i < n;
    image->plane[i] = (has && planes) ? planes[i] : nullptr;
    image->pitch[i] = (has && pitches) ? pitches[i] : 0;
  }
  return MOK;
}

void OKELVORYFreeImage_OOD(OSVL_OFFSCREEN** image, MHandle hMemMgr) {
  if (!image || !*image) return;
  // One free covers every plane, because planes 1 and 2 lie inside the block that starts at
  // plane[0]. That pointer must therefore still be the block's start.
  if ((*image)->plane[0]) MMemFree(hMemMgr, (*image)->plane[0]);
  MMemFree(hMemMgr, *image);
  *image = nullptr;
}

// Releases the pixel block but not the record, which stays with the caller.
void OKELVORYFreeImageData_OOD(OSVL_OFFSCREEN* image, MHandle hMemMgr) {
  if (!image || !image->plane[0]) return;
  MMemFree(hMemMgr, image->plane[0]);
}

MInt32 OKELVORYIsValidRect_OOD(const MRECT* rect, MInt32 width, MInt32 height) {
  if (!rect) return 0;
  // Right and bottom are exclusive and an empty rectangle passes: for width 8, left 8 and right 8
  // is accepted, right 9 is not. A rectangle that passes has non-negative edges in order, so right
  // - left and bottom - top cannot overflow.
  return (0 <= rect->left && rect->left <= rect->right && rect->right <= width && 0 <= rect->top &&
          rect->top <= rect->bottom && rect->bottom <= height)
             ? 1
             : 0;
}

void OKELVORYCopyRect_OOD(MRECT* destination, const MRECT* source) {
  if (destination && source) *destination = *source;
}

void OKELVORYSetRect_OOD(MRECT* rect, MInt32 left, MInt32 top, MInt32 right, MInt32 bottom) {
  if (!rect) return;
  rect->left = left;
  rect->top = top;
  rect->right = right;
  rect->bottom = bottom;
}

}  // extern "C"
