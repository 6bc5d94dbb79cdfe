// MdBitmapSaveEx: baseline 4:2:0 JPEG through libjpeg-turbo's raw (YUV
// plane) input.  The planes are handed over in strips of one iMCU row
// (16 luma rows), padded by repeating the last column and row, because the
// compressor reads whole blocks.  Layouts other than 4:2:0 YUV go through
// the resampling core into a temporary I420 picture first.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

#include "platform/mbitmap.h"
#include "platform/pixel_planes.h"
#include "platform/safe_size.h"

namespace {

using namespace kv_px;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void OnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

// Copies `n` samples of `step` bytes apart into dst and repeats the last
// one up to `padded`.
inline void PadRow(const MUInt8* src, MInt32 step, MInt32 n, MUInt8* dst, MInt32 padded) {
  if (step == 1) {
    std::memcpy(dst, src, (size_t)n);
  } else {
    for (MInt32 x = 0; x < n; ++x) dst[x] = src[(size_t)x * step];
  }
  const MUInt8 last = dst[n - 1];
  for (MInt32 x = n; x < padded; ++x) dst[x] = last;
}

// Splits n chroma pairs into their first and second bytes and repeats the
// last of each up to `padded`: one pass over a pair row instead of two.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif
void SplitPairs(const MUInt8* src, MInt32 n, MUInt8* first, MUInt8* second, MInt32 padded) {
  for (MInt32 x = 0; x < n; ++x) {
    first[x] = src[2 * x];
    second[x] = src[2 * x + 1];
  }
  for (MInt32 x = n; x < padded; ++x) {
    first[x] = first[n - 1];
    second[x] = second[n - 1];
  }
}

// Encodes a 4:2:0 YUV picture (channel 0 full size, channels 1 and 2 of
// w/2 x h/2, at least 1 x 1) into a malloc'd buffer.
MRESULT EncodeYuv420(const Picture& pic, int quality, unsigned char** outBuf, unsigned long* outSize,
                     MUInt8* strip, MInt32 padW, MInt32 padCW) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  JSAMPROW rowsY[16], rowsU[8], rowsV[8];
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = OnMessage;
  // A first output buffer of about the size a quality-98 picture takes, so
  // that libjpeg rarely has to grow and copy it (pages it does not touch
  // cost nothing).
  // libjpeg grows into buffers of its own and never frees this first one.
  *outSize = (unsigned long)pic.w * (unsigned long)pic.h + 65536ul;
  unsigned char* volatile first = static_cast<unsigned char*>(std::malloc(*outSize));
  *outBuf = first;
  if (!first) return MERR_NO_MEMORY;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    if (*outBuf && *outBuf != first) std::free(*outBuf);
    std::free(first);
    *outBuf = nullptr;
    return MERR_UNKNOWN;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, outBuf, outSize);
  cinfo.image_width = (JDIMENSION)pic.w;
  cinfo.image_height = (JDIMENSION)pic.h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
  cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.raw_data_in = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&cinfo, TRUE);
  MUInt8* sy = strip;
  MUInt8* su = strip + (size_t)16 * padW;
  MUInt8* sv = su + (size_t)8 * padCW;
  JSAMPARRAY planes[3] = {rowsY, rowsU, rowsV};
  const Channel& cy = pic.c[0];
  const Channel& cu = pic.c[1];
  const Channel& cv = pic.c[2];
  // Rows that already hold a whole padded row are handed over in place;
  // the others are copied and padded into the strip.
  auto rowOf = [](const Channel& c, MInt32 y, MInt32 padded, MUInt8* strip, JSAMPROW* slot) {
    const MUInt8* src = c.p + (size_t)y * c.pitch;
    if (c.step == 1 && c.w >= padded) {
      *slot = const_cast<MUInt8*>(src);
    } else {
      PadRow(src, c.step, c.w, strip, padded);
      *slot = strip;
    }
  };
  for (MInt32 top = 0; top < pic.h; top += 16) {
    for (int k = 0; k < 16; ++k) {
      const MInt32 y = top + k < pic.h ? top + k : pic.h - 1;
      rowOf(cy, y, padW, sy + (size_t)k * padW, &rowsY[k]);
    }
    const bool pairs = cu.step == 2 && cv.step == 2 && cu.pitch == cv.pitch && (cu.p + 1 == cv.p || cv.p + 1 == cu.p);
    for (int k = 0; k < 8; ++k) {
      MInt32 y = top / 2 + k;
      if (y >= cu.h) y = cu.h - 1;
      if (pairs) {
        MUInt8* u = su + (size_t)k * padCW;
        MUInt8* v = sv + (size_t)k * padCW;
        const bool uFirst = cu.p < cv.p;
        SplitPairs((uFirst ? cu.p : cv.p) + (size_t)y * cu.pitch, cu.w, uFirst ? u : v, uFirst ? v : u, padCW);
        rowsU[k] = u;
        rowsV[k] = v;
        continue;
      }
      rowOf(cu, y, padCW, su + (size_t)k * padCW, &rowsU[k]);
      rowOf(cv, y, padCW, sv + (size_t)k * padCW, &rowsV[k]);
    }
    jpeg_write_raw_data(&cinfo, planes, 16);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (*outBuf != first) std::free(first);
  return MOK;
}

}  // namespace

extern "C" MRESULT MdBitmapSaveEx(MHandle hContext, HMSTREAM s, MInt32 type, const MBITMAP* b,
                                  MInt32 quality, MUInt32 format) {
  KV_CHECK(hContext && s && b, MERR_INVALID_PARAM);
  KV_CHECK(type == MD_BITMAP_TYPE_JPEG, MERR_UNSUPPORTED);
  KV_CHECK(quality >= 1 && quality <= 100, MERR_INVALID_PARAM);
  KV_CHECK(SameLayout(format, b->dwPixelArrayFormat), MERR_INVALID_PARAM);
  Picture pic;
  Block scratch;
  MRESULT r = DescribeBitmap(b, &pic, &scratch);
  if (r != MOK) return r;
  const MInt32 w = pic.w, h = pic.h;
  // Pictures narrower or lower than 2 have no 4:2:0 chroma of their own and
  // anything not YUV 4:2:0 is converted first, both into a temporary I420.
  Block temp;
  const bool direct = pic.space == kSpaceYuv && w >= 2 && h >= 2;
  if (!direct) {
    MBITMAP t;
    std::memset(&t, 0, sizeof(t));
    t.dwPixelArrayFormat = MPAF_YUV420_P;
    t.lWidth = w < 2 ? 2 : w;
    t.lHeight = h < 2 ? 2 : h;
    MInt32 pitch[3];
    MUInt32 offset[3], total;
    KV_CHECK(BitmapBlockLayout(t.dwPixelArrayFormat, t.lWidth, t.lHeight, pitch, offset, &total),
             MERR_INVALID_PARAM);
    MUInt8* block = temp.alloc(total);
    KV_CHECK(block, MERR_NO_MEMORY);
    for (int i = 0; i < 3; ++i) {
      t.pPlane[i] = block + offset[i];
      t.lPitch[i] = pitch[i];
    }
    r = ConvertInto(pic, &t);
    if (r != MOK) return r;
    r = DescribeBitmap(&t, &pic, nullptr);
    if (r != MOK) return r;
    pic.w = w;  // encode the original size; the extra row/column is padding
    pic.h = h;
    pic.c[0].w = w;
  }
  const MInt32 padW = (w + 15) / 16 * 16;
  const MInt32 padCW = padW / 2;
  MUInt32 stripBytes;
  KV_CHECK(kv_mul_u32(padW, 24, &stripBytes), MERR_INVALID_PARAM);
  Block strip;
  KV_CHECK(strip.alloc(stripBytes), MERR_NO_MEMORY);
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  r = EncodeYuv420(pic, quality, &jpeg, &jpegSize, strip.get(), padW, padCW);
  if (r != MOK) return r;
  if (jpegSize > 0x7FFFFFFFul) {
    std::free(jpeg);
    return MERR_NO_MEMORY;
  }
  const MInt32 wrote = MStreamWrite(s, jpeg, (MInt32)jpegSize);
  std::free(jpeg);
  return wrote == (MInt32)jpegSize ? MOK : MERR_NO_MEMORY;
}
