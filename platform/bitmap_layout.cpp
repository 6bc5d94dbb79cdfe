// Bitmap layouts: validation of bitmap records and descriptors, their view
// as channels, and the planes that MdBitmapAlloc / MBitmapAlloc make.
#include "platform/pixel_planes.h"
#include "platform/safe_size.h"

namespace kv_px {

// Turns bitmap records and offscreen descriptors into one common form, a Picture of three channels
// with pointer, pitch, step and subsampling factors, so that readers need not know the pixel
// format. Describing checks size and pitches, then points the channels into the caller's memory,
// or at null where there is no chroma; RGB565 alone is unpacked into a scratch block. Allocation
// goes the other way: a layout is computed from format and size, then one block is cut into
// planes.
Channel MakeChannel(MUInt8* p, MInt32 pitch, MInt32 step, MInt32 w, MInt32 h, MInt32 fx, MInt32 fy) {
  Channel c;
  c.p = p;
  c.pitch = pitch;
  c.step = step;
  c.w = w;
  c.h = h;
  c.fxNum = fx;
  c.fxDen = 1;
  c.fyNum = fy;
  c.fyDen = 1;
  return c;
}

// Keep this list in step with the switches in BitmapBlockLayout and DescribeBitmapImpl: a format
// added here alone would end in their default cases.
bool IsBitmapFormat(MUInt32 f) {
  return f == MPAF_YUV420_VU_SP || f == MPAF_YUV420_VU_SP_ENC || f == MPAF_YUV420_P ||
         f == MPAF_RGBA8888 || f == MPAF_RGB565;
}

static MUInt32 Canonical(MUInt32 f) { return f == MPAF_YUV420_VU_SP_ENC ? MPAF_YUV420_VU_SP : f; }

// Compares layouts without validating them: two equal unknown formats also match, so callers still
// have to check the format.
bool SameLayout(MUInt32 a, MUInt32 b) { return Canonical(a) == Canonical(b); }

static bool SizeOk(MInt32 w, MInt32 h) {
  return kv_valid_size(w, h) && w <= MBITMAP_MAX_SIDE && h <= MBITMAP_MAX_SIDE &&
         (int64_t)w * h <= MBITMAP_MAX_PIXELS;
}

// Gives the plane pitches and offsets within one block. For 5 x 3, VU_SP yields V at 15, U at 16
// and a total of 20; planar yields chroma at 15 and 17 and a total of 19. Planes a format lacks
// keep pitch 0 and offset 0. On false, the total is not set.
bool BitmapBlockLayout(MUInt32 format, MInt32 w, MInt32 h, MInt32 pitch[3], MUInt32 offset[3],
                       MUInt32* total) {
  if (!SizeOk(w, h)) return false;
  pitch[0] = pitch[1] = pitch[2] = 0;
  offset[0] = offset[1] = offset[2] = 0;
  // The caps keep every product below 2^30: plain 64-bit arithmetic.
  const int64_t area = (int64_t)w * h;
  switch (Canonical(format)) {
    case MPAF_YUV420_VU_SP:
      pitch[0] = pitch[1] = pitch[2] = w;
      offset[2] = (MUInt32)area;
      offset[1] = offset[2] + 1;
      *total = (MUInt32)(area + (int64_t)w * (h / 2));
      return true;
    case MPAF_YUV420_P: {
      // Each side is halved before multiplying, to match the chroma grid: 5 x 3 has 2 * 1 = 2
      // samples, while 15 / 4 would give 3.
      const int64_t c = (int64_t)(w / 2) * (h / 2);
      pitch[0] = w;
      pitch[1] = pitch[2] = w / 2;
      offset[1] = (MUInt32)area;
      offset[2] = (MUInt32)(area + c);
      *total = (MUInt32)(area + 2 * c);
      return true;
    }
    case MPAF_RGBA8888:
      pitch[0] = 4 * w;
      *total = (MUInt32)(4 * area);
      return true;
    case MPAF_RGB565:
      pitch[0] = 2 * w;
      *total = (MUInt32)(2 * area);
      return true;
    default:
      return false;
  }
}

// Rows of `rows` lines `bytes` wide at pitch `pitch`: the pitch must cover the
// row (or be irrelevant for a single row).
static bool RowsFit(MInt32 pitch, MInt32 bytes, MInt32 rows) {
  // This passes even a zero or negative pitch, which is why callers test the sign of chroma
  // pitches themselves.
  if (rows <= 1 || bytes <= 0) return true;
  return pitch >= bytes;
}

// Chroma grids without a sample (a picture 1 wide or 1 high) read as
// neutral chroma instead of touching planes that hold nothing.
static void NeutralIfEmpty(Picture* out) {
  // The replacement is a single sample whose factors span the whole picture: a 1 x 8 picture gets
  // factors 1 and 8. Luma is skipped because it has full size.
  for (int i = 1; i < 3; ++i)
    if (out->space == kSpaceYuv && (out->c[i].w < 1 || out->c[i].h < 1))
      out->c[i] = MakeChannel(nullptr, 0, 0, 1, 1, out->w > 1 ? out->w : 1, out->h > 1 ? out->h : 1);
}

static MRESULT DescribeBitmapImpl(const MBITMAP* b, Picture* out, Block* scratch);

// The channels alias the bitmap's planes, or scratch for RGB565, so that memory must outlive the
// Picture. On failure the width and height may already be written while the channels are not, so
// use the result after MOK alone.
MRESULT DescribeBitmap(const MBITMAP* b, Picture* out, Block* scratch) {
  MRESULT r = DescribeBitmapImpl(b, out, scratch);
  if (r == MOK) NeutralIfEmpty(out);
  return r;
}

static MRESULT DescribeOffscreenImpl(const OSVL_OFFSCREEN* img, Picture* out);

MRESULT DescribeOffscreen(const OSVL_OFFSCREEN* img, Picture* out) {
  MRESULT r = DescribeOffscreenImpl(img, out);
  if (r == MOK) NeutralIfEmpty(out);
  return r;
}

static MRESULT DescribeBitmapImpl(const MBITMAP* b, Picture* out, Block* scratch) {
  KV_CHECK(b && out, MERR_INVALID_PARAM);
  const MInt32 w = b->lWidth, h = b->lHeight;
  KV_CHECK(SizeOk(w, h), MERR_INVALID_PARAM);
  KV_CHECK(IsBitmapFormat(b->dwPixelArrayFormat), MERR_UNSUPPORTED);
  out->w = w;
  out->h = h;
  const MInt32 cw = w / 2, ch = h / 2;
  switch (Canonical(b->dwPixelArrayFormat)) {
    case MPAF_YUV420_VU_SP: {
      KV_CHECK(b->pPlane[0] && b->pPlane[1] && b->pPlane[2], MERR_INVALID_PARAM);
      // The pairs: one plane, its two components one byte apart.
      const MUInt8* pairs = b->pPlane[1] < b->pPlane[2] ? b->pPlane[1] : b->pPlane[2];
      const MUInt8* other = b->pPlane[1] < b->pPlane[2] ? b->pPlane[2] : b->pPlane[1];
      // U and V keep their plane numbers whichever comes first in memory, so both byte orders are
      // accepted as long as the two pointers are adjacent. The pitch is taken from the lower
      // pointer's plane; the other one is ignored.
      KV_CHECK(other == pairs + 1, MERR_INVALID_PARAM);
      const MInt32 cp = b->pPlane[1] < b->pPlane[2] ? b->lPitch[1] : b->lPitch[2];
      KV_CHECK(b->lPitch[0] >= w && RowsFit(cp, 2 * cw, ch) && cp > 0, MERR_INVALID_PARAM);
      out->space = kSpaceYuv;
      out->c[0] = MakeChannel(b->pPlane[0], b->lPitch[0], 1, w, h, 1, 1);
      out->c[1] = MakeChannel(b->pPlane[1], cp, 2, cw, ch, 2, 2);
      out->c[2] = MakeChannel(b->pPlane[2], cp, 2, cw, ch, 2, 2);
      return MOK;
    }
    case MPAF_YUV420_P:
      KV_CHECK(b->pPlane[0] && b->pPlane[1] && b->pPlane[2], MERR_INVALID_PARAM);
      KV_CHECK(b->lPitch[0] >= w && RowsFit(b->lPitch[1], cw, ch) && RowsFit(b->lPitch[2], cw, ch),
               MERR_INVALID_PARAM);
      KV_CHECK(b->lPitch[1] >= 0 && b->lPitch[2] >= 0, MERR_INVALID_PARAM);
      out->space = kSpaceYuv;
      out->c[0] = MakeChannel(b->pPlane[0], b->lPitch[0], 1, w, h, 1, 1);
      out->c[1] = MakeChannel(b->pPlane[1], b->lPitch[1], 1, cw, ch, 2, 2);
      out->c[2] = MakeChannel(b->pPlane[2], b->lPitch[2], 1, cw, ch, 2, 2);
      return MOK;
    case MPAF_RGBA8888:
      KV_CHECK(b->pPlane[0] && b->lPitch[0] >= 4 * w, MERR_INVALID_PARAM);
      out->space = kSpaceRgb;
      for (int i = 0; i < 3; ++i)
        out->c[i] = MakeChannel(b->pPlane[0] + i, b->lPitch[0], 4, w, h, 1, 1);
      return MOK;
    case MPAF_RGB565: {
      KV_CHECK(b->pPlane[0] && b->lPitch[0] >= 2 * w, MERR_INVALID_PARAM);
      // A caller that passes no scratch block gets MERR_UNSUPPORTED for RGB565, even when the
      // bitmap itself is valid.
      KV_CHECK(scratch, MERR_UNSUPPORTED);
      MUInt32 bytes;
      KV_CHECK(kv_mul3_u32(w, h, 3, &bytes), MERR_INVALID_PARAM);
      MUInt8* rgb = scratch->alloc(bytes);
      KV_CHECK(rgb, MERR_NO_MEMORY);
      for (MInt32 y = 0; y < h; ++y) {
        const MUInt8* s = b->pPlane[0] + (size_t)y * b->lPitch[0];
        MUInt8* d = rgb + (size_t)y * w * 3;
        for (MInt32 x = 0; x < w; ++x) {
          // The pixel is assembled from bytes, low byte first, so neither host byte order nor row
          // alignment matters. Bytes E0 07 give 0x07E0: red 0, green 63, blue 0.
          const MUInt32 v = (MUInt32)s[2 * x] | ((MUInt32)s[2 * x + 1] << 8);
          const MUInt32 r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
          // Widening that puts 0 at 0 and the top code at 255.
          d[3 * x] = (MUInt8)((r5 * 255 + 15) / 31);
          // Adding half the divisor rounds to nearest: code 32 gives 8191 / 63 = 130.
          d[3 * x + 1] = (MUInt8)((g6 * 255 + 31) / 63);
          d[3 * x + 2] = (MUInt8)((b5 * 255 + 15) / 31);
        }
      }
      out->space = kSpaceRgb;
      for (int i = 0; i < 3; ++i) out->c[i] = MakeChannel(rgb + i, w * 3, 3, w, h, 1, 1);
      return MOK;
    }
    default:
      return MERR_UNSUPPORTED;
  }
}

// Every format here is viewed in place, so no scratch block is needed.
static MRESULT DescribeOffscreenImpl(const OSVL_OFFSCREEN* img, Picture* out) {
  KV_CHECK(img && out, MERR_INVALID_PARAM);
  const MInt32 w = img->width, h = img->height;
  KV_CHECK(SizeOk(w, h), MERR_INVALID_PARAM);
  out->w = w;
  out->h = h;
  const MInt32 cw = w / 2, ch = h / 2;
  MUInt8* const* p = img->plane;
  const MInt32* pt = img->pitch;
  switch (img->format) {
    case OSVL_PAF_RGB24_B8G8R8:
    case OSVL_PAF_RGB24_R8G8B8:
    case OSVL_PAF_RGB32_B8G8R8A8:
    case OSVL_PAF_RGB32_R8G8B8A8: {
      const bool four = img->format == OSVL_PAF_RGB32_B8G8R8A8 || img->format == OSVL_PAF_RGB32_R8G8B8A8;
      const bool bgr = img->format == OSVL_PAF_RGB24_B8G8R8 || img->format == OSVL_PAF_RGB32_B8G8R8A8;
      const MInt32 bpp = four ? 4 : 3;
      KV_CHECK(p[0] && pt[0] >= bpp * w, MERR_INVALID_PARAM);
      out->space = kSpaceRgb;
      // Channels come out in R, G, B order: for the BGR formats the byte offsets run 2, 1, 0. A
      // fourth byte is stepped over and not read.
      for (int i = 0; i < 3; ++i)
        out->c[i] = MakeChannel(p[0] + (bgr ? 2 - i : i), pt[0], bpp, w, h, 1, 1);
      return MOK;
    }
    case OSVL_PAF_I420:
    case OSVL_PAF_I422H:
    case OSVL_PAF_I444: {
      const bool full = img->format == OSVL_PAF_I444;
      const MInt32 ccw = full ? w : cw;
      // I422H halves the width alone and I444 halves neither side: at 6 x 4 the chroma is 3 x 2
      // for I420, 3 x 4 for I422H and 6 x 4 for I444. The factors below must agree with these
      // sizes.
      const MInt32 cch = img->format == OSVL_PAF_I420 ? ch : h;
      KV_CHECK(p[0] && p[1] && p[2], MERR_INVALID_PARAM);
      KV_CHECK(pt[0] >= w && RowsFit(pt[1], ccw, cch) && RowsFit(pt[2], ccw, cch) && pt[1] >= 0 &&
                   pt[2] >= 0,
               MERR_INVALID_PARAM);
      out->space = kSpaceYuv;
      out->c[0] = MakeChannel(p[0], pt[0], 1, w, h, 1, 1);
      const MInt32 fx = full ? 1 : 2, fy = img->format == OSVL_PAF_I420 ? 2 : 1;
      out->c[1] = MakeChannel(p[1], pt[1], 1, ccw, cch, fx, fy);
      out->c[2] = MakeChannel(p[2], pt[2], 1, ccw, cch, fx, fy);
      return MOK;
    }
    case OSVL_PAF_GRAY:
      KV_CHECK(p[0] && pt[0] >= w, MERR_INVALID_PARAM);
      out->space = kSpaceYuv;
      out->c[0] = MakeChannel(p[0], pt[0], 1, w, h, 1, 1);
      // Gray is treated as YUV without chroma memory. The sizes are raised to at least 1, so
      // NeutralIfEmpty leaves these channels as they are.
      out->c[1] = MakeChannel(nullptr, 0, 0, cw > 0 ? cw : 1, ch > 0 ? ch : 1, 2, 2);
      out->c[2] = out->c[1];
      return MOK;
    case OSVL_PAF_NV12:
    case OSVL_PAF_NV21: {
      KV_CHECK(p[0] && p[1] && pt[0] >= w && RowsFit(pt[1], 2 * cw, ch) && pt[1] >= 0,
               MERR_INVALID_PARAM);
      // U and V share plane 1, one byte apart; NV12 has U first, NV21 has V first. Plane 2 is not
      // looked at.
      const int uoff = img->format == OSVL_PAF_NV12 ? 0 : 1;
      out->space = kSpaceYuv;
      out->c[0] = MakeChannel(p[0], pt[0], 1, w, h, 1, 1);
      out->c[1] = MakeChannel(p[1] + uoff, pt[1], 2, cw, ch, 2, 2);
      out->c[2] = MakeChannel(p[1] + (1 - uoff), pt[1], 2, cw, ch, 2, 2);
      return MOK;
    }
    default:
      return MERR_UNSUPPORTED;
  }
}

}  // namespace kv_px

using namespace kv_px;

extern "C" {

// Existing plane pointers are overwritten, not freed, so release an earlier allocation first. On
// failure the record is left unchanged, because pitches and offsets are worked out in locals.
MRESULT MdBitmapAlloc(MBITMAP* b) {
  KV_CHECK(b, MERR_INVALID_PARAM);
  KV_CHECK(IsBitmapFormat(b->dwPixelArrayFormat), MERR_UNSUPPORTED);
  MInt32 pitch[3];
  MUInt32 offset[3], total;
  KV_CHECK(BitmapBlockLayout(b->dwPixelArrayFormat, b->lWidth, b->lHeight, pitch, offset, &total),
           MERR_INVALID_PARAM);
  MUInt8* block = static_cast<MUInt8*>(MMemAlloc(nullptr, total));
  KV_CHECK(block, MERR_NO_MEMORY);
  MMemSet(block, 0, total);
  // Packed formats have offset 0 for all three planes; without this test planes 1 and 2 would
  // alias plane 0 instead of being null.
  const bool planar = b->dwPixelArrayFormat != MPAF_RGBA8888 && b->dwPixelArrayFormat != MPAF_RGB565;
  for (int i = 0; i < 3; ++i) {
    b->lPitch[i] = pitch[i];
    b->pPlane[i] = (i == 0 || planar) ? block + offset[i] : nullptr;
  }
  return MOK;
}

MRESULT MBitmapAlloc(MBITMAP* b) { return MdBitmapAlloc(b); }

void MBitmapFree(MBITMAP* b) {
  if (!b) return;
  // Plane 0 is the start of the single block, so freeing it releases the chroma too. It must still
  // hold the pointer that allocation stored. Clearing the pointers makes a second call harmless;
  // size, format and pitches stay.
  if (b->pPlane[0]) MMemFree(nullptr, b->pPlane[0]);
  b->pPlane[0] = b->pPlane[1] = b->pPlane[2] = nullptr;
}

}  // extern "C"
