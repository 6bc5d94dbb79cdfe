// Helpers of the platform imaging tests: real pictures from the shared data,
// JPEG variants made from them with libjpeg, libjpeg-turbo's own YUV planes
// as the reference, and bitmap records owned by a test.
#ifndef KV_TESTS_PLATFORM_IMAGING_TEST_UTIL_H
#define KV_TESTS_PLATFORM_IMAGING_TEST_UTIL_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}
#include <turbojpeg.h>

#include "tests/common/test_files.h"
#include "platform/mbitmap.h"
#include "platform/mstream.h"

namespace kvtest {

inline std::string DataPath(const std::string& rel) { return std::string(KV_DATA_DIR) + "/" + rel; }


inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  size_t put = std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return put == data.size();
}

// RGB pixels of a JPEG file (tjDecompress2).
struct Rgb {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // w * h * 3
};

inline bool DecodeRgb(const std::vector<uint8_t>& jpeg, Rgb* out) {
  tjhandle tj = tjInitDecompress();
  int w, h, ss, cs;
  bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs) == 0;
  if (ok) {
    out->w = w;
    out->h = h;
    out->px.resize((size_t)w * h * 3);
    ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), out->px.data(), w, w * 3, h, TJPF_RGB, 0) == 0;
  }
  tjDestroy(tj);
  return ok;
}

// A JPEG variant of the top-left w x h of an RGB picture: sampling factors
// of the luma component (chroma 1 x 1), grey, progressive, restart interval
// in MCU rows.
struct Variant {
  const char* name;
  int w, h;
  int hs, vs;
  bool grey;
  bool progressive;
  int restartRows;
};

inline std::vector<uint8_t> EncodeVariant(const Rgb& src, const Variant& v, int quality = 90) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = (JDIMENSION)v.w;
  c.image_height = (JDIMENSION)v.h;
  c.input_components = v.grey ? 1 : 3;
  c.in_color_space = v.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  if (!v.grey) {
    c.comp_info[0].h_samp_factor = v.hs;
    c.comp_info[0].v_samp_factor = v.vs;
  }
  jpeg_set_quality(&c, quality, TRUE);
  if (v.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = v.restartRows;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row((size_t)v.w * 3);
  while (c.next_scanline < c.image_height) {
    const uint8_t* s = &src.px[(size_t)c.next_scanline * src.w * 3];
    if (v.grey) {
      for (int x = 0; x < v.w; ++x)
        row[x] = (uint8_t)((s[3 * x] * 299 + s[3 * x + 1] * 587 + s[3 * x + 2] * 114 + 500) / 1000);
    } else {
      std::memcpy(row.data(), s, (size_t)v.w * 3);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buf, buf + size);
  std::free(buf);
  return out;
}

// libjpeg-turbo's own YUV planes (tjDecompressToYUVPlanes), plane widths
// and heights as tjPlaneWidth / tjPlaneHeight give them.
struct TjPlanes {
  int w = 0, h = 0, subsamp = 0, count = 0;
  std::vector<uint8_t> p[3];
  int pw[3] = {0, 0, 0}, ph[3] = {0, 0, 0};
};

inline bool TjYuv(const std::vector<uint8_t>& jpeg, TjPlanes* out) {
  tjhandle tj = tjInitDecompress();
  int w, h, ss, cs;
  bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs) == 0;
  if (ok) {
    out->w = w;
    out->h = h;
    out->subsamp = ss;
    out->count = ss == TJSAMP_GRAY ? 1 : 3;
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    for (int i = 0; i < out->count; ++i) {
      out->pw[i] = tjPlaneWidth(i, w, ss);
      out->ph[i] = tjPlaneHeight(i, h, ss);
      out->p[i].resize((size_t)out->pw[i] * out->ph[i]);
      planes[i] = out->p[i].data();
      strides[i] = out->pw[i];
    }
    ok = tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, w, strides, h, 0) == 0;
  }
  tjDestroy(tj);
  return ok;
}

// A bitmap record whose planes the test owns, allocated through the layer.
struct OwnedBitmap {
  MBITMAP b;
  OwnedBitmap(MUInt32 format, int w, int h) {
    std::memset(&b, 0, sizeof(b));
    b.dwPixelArrayFormat = format;
    b.lWidth = w;
    b.lHeight = h;
    result = MdBitmapAlloc(&b);
  }
  ~OwnedBitmap() { MBitmapFree(&b); }
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;
  MRESULT result;
  // Component k (0 Y/R, 1 U/G, 2 V/B) at sample (x, y) of its own grid.
  uint8_t At(int k, int x, int y) const {
    switch (b.dwPixelArrayFormat) {
      case MPAF_RGBA8888:
        return b.pPlane[0][(size_t)y * b.lPitch[0] + 4 * (size_t)x + k];
      case MPAF_YUV420_P:
        return b.pPlane[k][(size_t)y * b.lPitch[k] + x];
      default:  // V-first pairs
        return k == 0 ? b.pPlane[0][(size_t)y * b.lPitch[0] + x]
                      : b.pPlane[k][(size_t)y * b.lPitch[k] + 2 * (size_t)x];
    }
  }
};

// A memory stream holding bytes; closed on scope exit.
struct MemStream {
  HMSTREAM s;
  explicit MemStream(const std::vector<uint8_t>& bytes)
      : s(MStreamOpenFromMemoryBlock(bytes.empty() ? nullptr : bytes.data(), (MInt32)bytes.size())) {}
  MemStream() : s(MStreamOpenFromMemoryBlock(nullptr, 0)) {}
  ~MemStream() { MStreamClose(s); }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out((size_t)MStreamGetSize(s));
    MInt32 here = MStreamTell(s);
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
    if (!out.empty()) MStreamRead(s, out.data(), (MInt32)out.size());
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, here);
    return out;
  }
};

}  // namespace kvtest

#endif
