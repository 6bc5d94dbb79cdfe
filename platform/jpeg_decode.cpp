// MdBitmapLoad: JPEG through libjpeg-turbo's raw (YUV plane) output, then
// the resampling core into the caller's bitmap.
//
// Every libjpeg warning (corrupt data, premature end) is an error here: a
// picture that libjpeg could only partly reconstruct is never reported as
// decoded.  Errors leave through longjmp from the error manager; nothing
// with a destructor lives between setjmp and the calls that may jump.
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

#include "platform/jpeg_header.h"
#include "platform/mbitmap.h"
#include "platform/pixel_planes.h"
#include "platform/safe_size.h"
#include "platform/stream_internal.h"

namespace {

using namespace kv_px;

// Input streams larger than this are refused before they are read.
const MInt32 kMaxJpegBytes = 256 * 1024 * 1024;
// Progressive scans beyond this number are refused (a crafted file can make
// libjpeg work for a very long time with endless tiny scans).
const int kMaxScans = 500;
// libjpeg's own working memory (whole-image coefficients of a progressive
// JPEG) is capped here; beyond it libjpeg fails cleanly.
const long kMaxJpegMemory = 512L * 1024 * 1024;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  int scanLimit;
};

void OnError(j_common_ptr cinfo) {
  ErrorManager* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  longjmp(e->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) OnError(cinfo);  // warnings: corrupt or missing data
}

void OnProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) OnError(cinfo);
  }
}

struct RawPlanes {
  MUInt8* block;
  int count;
  MUInt8* plane[3];
  MInt32 pitch[3];
  MInt32 w[3], h[3];
  MInt32 hs[3], vs[3];  // with hmax, vmax: picture pixels per sample
  MInt32 rows[3];       // rows a component gives per iMCU row
  MInt32 hmax, vmax;
  MInt32 width, height;
  bool direct;  // the picture went straight into the target
};

// Strip rows of one iMCU row into a 4:2:0 target of the JPEG's own size:
// luma rows [16 r, 16 r + 16), chroma rows [8 r, 8 r + 8), clipped.  The
// two chroma strips of a V-first or U-first pair plane are interleaved in
// one pass of 16-bit words.
void StripToTarget(const Picture& t, MInt64 r, MUInt8* const strip[3], const MInt32 pitch[3]) {
  const Channel& cu = t.c[1];
  const Channel& cv = t.c[2];
  const bool pairs = cu.p && cv.p && cu.step == 2 && cv.step == 2 && cu.pitch == cv.pitch &&
                     (cu.p + 1 == cv.p || cv.p + 1 == cu.p);
  for (int i = 0; i < 3; ++i) {
    const Channel& c = t.c[i];
    if (!c.p || (pairs && i == 2)) continue;
    const MInt64 per = i == 0 ? 16 : 8;
    for (MInt64 k = 0; k < per; ++k) {
      const MInt64 y = r * per + k;
      if (y >= c.h) break;
      const MUInt8* src = strip[i] + (size_t)(k * pitch[i]);
      if (pairs && i == 1) {
        // First byte of each pair from the lower channel, second from the other.
        const bool uFirst = cu.p < cv.p;
        const MUInt8* lo = uFirst ? src : strip[2] + (size_t)(k * pitch[2]);
        const MUInt8* hi = uFirst ? strip[2] + (size_t)(k * pitch[2]) : src;
        MUInt8* dst = (uFirst ? cu.p : cv.p) + (size_t)y * c.pitch;
        for (MInt32 x = 0; x < c.w; ++x) {
          const MUInt16 word = (MUInt16)(lo[x] | (hi[x] << 8));
          std::memcpy(dst + 2 * (size_t)x, &word, 2);  // little-endian targets
        }
        continue;
      }
      MUInt8* dst = c.p + (size_t)y * c.pitch;
      if (c.step == 1) {
        std::memcpy(dst, src, (size_t)c.w);
      } else {
        for (MInt32 x = 0; x < c.w; ++x) dst[(size_t)x * c.step] = src[x];
      }
    }
  }
}

// The DCT scale M/8 for a target of tw x th: the smallest of 1/8, 1/4 and
// 1/2 that still leaves at least twice the target's size on both axes (the
// area average that follows then smooths what DCT scaling leaves), else 1.
int ChooseScale(MInt64 W, MInt64 H, MInt64 tw, MInt64 th) {
  for (int m = 1; m <= 4; m *= 2)
    if ((W * m + 7) / 8 >= 2 * tw && (H * m + 7) / 8 >= 2 * th) return m;
  return 8;
}

// With `direct` set and a 4:2:0 JPEG of the target's size, the strips go
// straight into the target (out->direct tells); otherwise into whole planes,
// DCT-scaled down towards the target's size.
MRESULT DecodeRaw(const MUInt8* data, MInt32 size, const Picture* direct, MInt32 tw, MInt32 th,
                  RawPlanes* out) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  JSAMPROW rowsY[4 * DCTSIZE], rowsU[4 * DCTSIZE], rowsV[4 * DCTSIZE];
  volatile MRESULT failure = MERR_BAD_JPEG;
  std::memset(out, 0, sizeof(*out));
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (out->block) MMemFree(nullptr, out->block);
    out->block = nullptr;
    return failure;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  progress.progress_monitor = OnProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  const JDIMENSION W = cinfo.image_width, H = cinfo.image_height;
  if (W < 1 || H < 1) longjmp(err.jump, 1);
  failure = MERR_JPEG_TOO_LARGE;
  if (W > MBITMAP_MAX_SIDE || H > MBITMAP_MAX_SIDE || (MInt64)W * H > MBITMAP_MAX_PIXELS) longjmp(err.jump, 1);
  const int nc = cinfo.num_components;
  failure = MERR_UNSUPPORTED;  // sound JPEGs in colour spaces other than YCbCr or grey
  if (nc != 1 && nc != 3) longjmp(err.jump, 1);
  if (nc == 3 && cinfo.jpeg_color_space != JCS_YCbCr) longjmp(err.jump, 1);
  failure = MERR_BAD_JPEG;
  cinfo.out_color_space = nc == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
  cinfo.raw_data_out = TRUE;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.scale_num = (unsigned)ChooseScale(W, H, tw, th);
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  // Component planes padded to whole blocks and whole iMCU rows, so that
  // jpeg_read_raw_data may write every row it produces.
  MInt64 total = 0;
  MInt64 offset[3];
  const int hmax = cinfo.max_h_samp_factor, vmax = cinfo.max_v_samp_factor;
  const bool toTarget = direct && direct->space == kSpaceYuv && nc == 3 && cinfo.scale_num == 8 &&
                        direct->w == (MInt32)W && direct->h == (MInt32)H && cinfo.comp_info[0].h_samp_factor == 2 &&
                        cinfo.comp_info[0].v_samp_factor == 2 && cinfo.comp_info[1].h_samp_factor == 1 &&
                        cinfo.comp_info[1].v_samp_factor == 1 && cinfo.comp_info[2].h_samp_factor == 1 &&
                        cinfo.comp_info[2].v_samp_factor == 1;
  // Whole planes, or one strip of each when the picture goes to the target.
  const MInt64 imcuRows = toTarget ? 1 : cinfo.total_iMCU_rows;
  for (int i = 0; i < nc; ++i) {
    jpeg_component_info* c = &cinfo.comp_info[i];
    // Each component's blocks come out DCT_scaled_size samples wide.
    if (c->DCT_scaled_size < 1 || c->DCT_scaled_size > DCTSIZE) longjmp(err.jump, 1);
    const MInt64 pitch = (MInt64)c->width_in_blocks * c->DCT_scaled_size;
    const MInt64 rows = imcuRows * c->v_samp_factor * c->DCT_scaled_size;
    offset[i] = total;
    out->pitch[i] = (MInt32)pitch;
    out->w[i] = (MInt32)c->downsampled_width;
    out->h[i] = (MInt32)c->downsampled_height;
    // Picture pixels per sample, in pixels of the unscaled picture: each
    // scaled block still covers its 8 x 8 source block exactly, so the
    // samples map onto the full-size geometry (not onto the rounded-up
    // output size).
    out->hs[i] = c->h_samp_factor * c->DCT_scaled_size;
    out->vs[i] = c->v_samp_factor * c->DCT_scaled_size;
    out->rows[i] = c->v_samp_factor * c->DCT_scaled_size;
    total += pitch * rows;
  }
  if (total > 0x7FFFFFFF) longjmp(err.jump, 1);
  failure = MERR_NO_MEMORY;
  out->block = static_cast<MUInt8*>(MMemAlloc(nullptr, (MUInt32)total));
  if (!out->block) longjmp(err.jump, 1);
  failure = MERR_BAD_JPEG;
  for (int i = 0; i < nc; ++i) out->plane[i] = out->block + offset[i];
  JSAMPARRAY arrays[3] = {rowsY, rowsU, rowsV};
  const int stripRows = vmax * cinfo.min_DCT_scaled_size;
  if (stripRows > 4 * DCTSIZE) longjmp(err.jump, 1);
  for (MInt64 row = 0; cinfo.output_scanline < cinfo.output_height; ++row) {
    const MInt64 at = toTarget ? 0 : row;
    for (int i = 0; i < nc; ++i) {
      const int n = out->rows[i];  // v factor x scaled block: rows per iMCU row
      for (int k = 0; k < n; ++k)
        arrays[i][k] = out->plane[i] + (size_t)((at * n + k) * out->pitch[i]);
    }
    if (jpeg_read_raw_data(&cinfo, arrays, (JDIMENSION)stripRows) == 0) longjmp(err.jump, 1);
    if (toTarget) StripToTarget(*direct, row, out->plane, out->pitch);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out->count = nc;
  out->hmax = hmax * DCTSIZE;
  out->vmax = vmax * DCTSIZE;
  out->width = (MInt32)W;
  out->height = (MInt32)H;
  out->direct = toTarget;
  return MOK;
}

}  // namespace

extern "C" MRESULT MdBitmapLoad(MHandle hContext, HMSTREAM s, MInt32 type, MBITMAP* b) {
  KV_CHECK(hContext && s && b, MERR_INVALID_PARAM);
  KV_CHECK(type == MD_BITMAP_TYPE_JPEG, MERR_UNSUPPORTED);
  // The target is checked before any decoding work.
  Picture target;
  if (b->dwPixelArrayFormat != MPAF_RGB565) {
    MRESULT r = DescribeBitmap(b, &target, nullptr);
    if (r != MOK) return r;
  } else {
    KV_CHECK(b->pPlane[0] && b->lWidth > 0 && b->lHeight > 0 && b->lPitch[0] >= 2 * (MInt64)b->lWidth,
             MERR_INVALID_PARAM);
  }
  Block copy;
  const MUInt8* data = nullptr;
  MInt32 size = 0;
  MRESULT r = StreamContent(s, kMaxJpegBytes, &copy, &data, &size);
  if (r != MOK) return r;
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return MERR_BAD_JPEG;
  RawPlanes raw;
  r = DecodeRaw(data, size, b->dwPixelArrayFormat != MPAF_RGB565 ? &target : nullptr, b->lWidth, b->lHeight,
                &raw);
  if (r != MOK) return r;
  if (raw.direct) {
    MMemFree(nullptr, raw.block);
    return MOK;
  }
  Picture pic;
  pic.space = kSpaceYuv;
  pic.w = raw.width;
  pic.h = raw.height;
  for (int i = 0; i < 3; ++i) {
    if (i < raw.count) {
      pic.c[i] = MakeChannel(raw.plane[i], raw.pitch[i], 1, raw.w[i], raw.h[i], 1, 1);
      pic.c[i].fxNum = raw.hmax;
      pic.c[i].fxDen = raw.hs[i];
      pic.c[i].fyNum = raw.vmax;
      pic.c[i].fyDen = raw.vs[i];
    } else {
      // Grey JPEG: neutral chroma.
      pic.c[i] = MakeChannel(nullptr, 0, 0, (raw.width + 1) / 2, (raw.height + 1) / 2, 2, 2);
    }
  }
  r = ConvertInto(pic, b);
  MMemFree(nullptr, raw.block);
  return r;
}
