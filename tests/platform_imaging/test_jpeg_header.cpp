// The frame-header reader: one crafted JPEG per case (fill bytes, standalone
// markers, every refusal), and the real sample frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/jpeg_header.h"
#include "platform/mstream.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A segment: marker, two length bytes, payload.
void Segment(Bytes* b, uint8_t marker, const Bytes& payload) {
  b->push_back(0xFF);
  b->push_back(marker);
  // The length field counts its own two bytes but not the marker, so 14 payload bytes give 16,
  // written high byte first as 00 10.
  size_t len = payload.size() + 2;
  b->push_back((uint8_t)(len >> 8));
  b->push_back((uint8_t)len);
  b->insert(b->end(), payload.begin(), payload.end());
}

// Builds a frame header payload. The arguments come as width, height, but the bytes go out height
// first, as JPEG orders them. Six fixed bytes and three per component make 15 for three
// components, so Segment writes a length of 17.
Bytes Sof(int precision, int w, int h, int nc) {
  Bytes p = {(uint8_t)precision, (uint8_t)(h >> 8), (uint8_t)h, (uint8_t)(w >> 8), (uint8_t)w, (uint8_t)nc};
  for (int i = 0; i < nc; ++i) {
    p.push_back((uint8_t)(i + 1));
    p.push_back(0x11);
    p.push_back(0);
  }
  return p;
}

// One row of the table. w and h are compared for MOK, MERR_UNSUPPORTED and MERR_JPEG_TOO_LARGE; in
// MERR_BAD_JPEG rows they are only notes.
struct Case {
  const char* name;
  Bytes bytes;
  MRESULT want;
  int w, h;
};

// Lays out SOI, the bytes of before, an 18-byte APP0 segment, the frame header, a scan header and
// EOI. There are no coded pixels, which is enough because the test reads only the header. With
// before empty, the frame header's marker starts at offset 20.
Bytes Jpeg(uint8_t sof, int precision, int w, int h, int nc, const Bytes& before = Bytes()) {
  Bytes b;
  b.reserve(128);
  b.push_back(0xFF);
  b.push_back(0xD8);
  b.insert(b.end(), before.begin(), before.end());
  Segment(&b, 0xE0, Bytes(14, 'j'));
  Segment(&b, sof, Sof(precision, w, h, nc));
  Segment(&b, 0xDA, Bytes(10, 0));
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

std::vector<Case> Cases() {
  std::vector<Case> c;
  c.push_back({"baseline", Jpeg(0xC0, 8, 1920, 1080, 3), MOK, 1920, 1080});
  c.push_back({"extended grey", Jpeg(0xC1, 8, 640, 480, 1), MOK, 640, 480});
  c.push_back({"progressive", Jpeg(0xC2, 8, 33, 17, 3), MOK, 33, 17});
  c.push_back({"arithmetic", Jpeg(0xC9, 8, 100, 100, 3), MOK, 100, 100});
  // 16384 x 4096 is 67108864 pixels and passes; the 8193 x 8192 row further down has 8192 pixels
  // more and is refused, so the two pin the pixel cap from both sides.
  c.push_back({"largest side", Jpeg(0xC0, 8, 16384, 4096, 3), MOK, 16384, 4096});
  c.push_back({"fill bytes before a marker", Jpeg(0xC0, 8, 64, 64, 3, Bytes{0xFF, 0xFF}), MOK, 64, 64});
  Bytes fill = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF};  // three fill bytes before APP0
  Bytes rest = Jpeg(0xC0, 8, 64, 48, 3);
  // Copying from offset 3 drops SOI and the 0xFF of APP0, so the last 0xFF already in fill becomes
  // the prefix of 0xE0.
  fill.insert(fill.end(), rest.begin() + 3, rest.end());
  c.push_back({"fill bytes after SOI", fill, MOK, 64, 48});
  // Marker 0x01 has no length field. A reader that expected one would take the following FF E0 as
  // a length of 65504 and run off the end.
  c.push_back({"standalone marker before the frame", Jpeg(0xC0, 8, 8, 8, 1, Bytes{0xFF, 0x01}), MOK, 8, 8});
  c.push_back({"12-bit", Jpeg(0xC1, 12, 640, 480, 3), MERR_UNSUPPORTED, 640, 480});
  c.push_back({"16-bit", Jpeg(0xC1, 16, 640, 480, 3), MERR_UNSUPPORTED, 640, 480});
  c.push_back({"lossless", Jpeg(0xC3, 8, 640, 480, 3), MERR_UNSUPPORTED, 640, 480});
  c.push_back({"hierarchical", Jpeg(0xC5, 8, 640, 480, 3), MERR_UNSUPPORTED, 640, 480});
  c.push_back({"CMYK", Jpeg(0xC0, 8, 640, 480, 4), MERR_UNSUPPORTED, 640, 480});
  c.push_back({"two components", Jpeg(0xC0, 8, 640, 480, 2), MERR_UNSUPPORTED, 640, 480});
  // Only 1638500 pixels, so the side limit alone has to refuse this one.
  c.push_back({"side beyond the cap", Jpeg(0xC0, 8, 16385, 100, 3), MERR_JPEG_TOO_LARGE, 16385, 100});
  c.push_back({"16384 square", Jpeg(0xC0, 8, 16384, 16384, 3), MERR_JPEG_TOO_LARGE, 16384, 16384});
  // 46340 squared is 2147395600, just under the signed 32-bit maximum of 2147483647; multiplying
  // it again by a component count would overflow 32 bits.
  c.push_back({"46340 square", Jpeg(0xC2, 8, 46340, 46340, 3), MERR_JPEG_TOO_LARGE, 46340, 46340});
  c.push_back({"pixels beyond the cap", Jpeg(0xC0, 8, 8193, 8192, 3), MERR_JPEG_TOO_LARGE, 8193, 8192});
  c.push_back({"height 0 (DNL)", Jpeg(0xC0, 8, 640, 0, 3), MERR_BAD_JPEG, 640, 0});
  c.push_back({"width 0", Jpeg(0xC0, 8, 0, 480, 3), MERR_BAD_JPEG, 0, 480});
  c.push_back({"no SOI", Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0}, MERR_BAD_JPEG, 0, 0});
  c.push_back({"empty", Bytes(), MERR_BAD_JPEG, 0, 0});
  c.push_back({"SOI only", Bytes{0xFF, 0xD8}, MERR_BAD_JPEG, 0, 0});
  Bytes sos = {0xFF, 0xD8};
  Segment(&sos, 0xDA, Bytes(10, 0));
  c.push_back({"scan before any frame", sos, MERR_BAD_JPEG, 0, 0});
  Bytes eoi = {0xFF, 0xD8, 0xFF, 0xD9};
  c.push_back({"end before any frame", eoi, MERR_BAD_JPEG, 0, 0});
  Bytes cut = Jpeg(0xC0, 8, 640, 480, 3);
  // SOI takes 2 bytes and APP0 18; the 8 left of the frame segment are marker, length, precision,
  // height and the first byte of the width.
  cut.resize(2 + 18 + 8);  // inside the frame header
  c.push_back({"cut in the frame header", cut, MERR_BAD_JPEG, 0, 0});
  Bytes longApp = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 1, 2, 3};
  c.push_back({"segment longer than the file", longApp, MERR_BAD_JPEG, 0, 0});
  // A length below 2 cannot even cover the length field itself; a reader that subtracted 2 from it
  // would get a negative payload size.
  Bytes shortLen = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01};
  c.push_back({"segment length 1", shortLen, MERR_BAD_JPEG, 0, 0});
  Bytes badSofLen = {0xFF, 0xD8};
  Bytes sof = Sof(8, 64, 64, 3);
  sof.push_back(0);  // one byte more than three components take
  Segment(&badSofLen, 0xC0, sof);
  c.push_back({"frame header length that does not match", badSofLen, MERR_BAD_JPEG, 0, 0});
  Bytes junk = {0xFF, 0xD8, 0x12, 0x34};
  c.push_back({"bytes where a marker should be", junk, MERR_BAD_JPEG, 0, 0});
  return c;
}

TEST(JpegFrameHeader, Table) {
  for (const Case& c : Cases()) {
    HMSTREAM s = MStreamOpenFromMemoryBlock(c.bytes.empty() ? nullptr : c.bytes.data(), (MInt32)c.bytes.size());
    ASSERT_NE(s, nullptr) << c.name;
    MJPEG_FRAMEINFO info;
    EXPECT_EQ(c.want, MdJpegReadFrameInfo(s, &info)) << c.name;
    // For these two refusals the reader must still report the size it found. After MERR_BAD_JPEG
    // info may be unset, as it is not initialised here, so it is left alone.
    if (c.want == MOK || c.want == MERR_UNSUPPORTED || c.want == MERR_JPEG_TOO_LARGE) {
      EXPECT_EQ(c.w, info.lWidth) << c.name;
      EXPECT_EQ(c.h, info.lHeight) << c.name;
    }
    MStreamClose(s);
  }
}

TEST(JpegFrameHeader, NullArguments) {
  MJPEG_FRAMEINFO info;
  EXPECT_EQ(MERR_INVALID_PARAM, MdJpegReadFrameInfo(nullptr, &info));
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  // The stream is an open, empty one, so the null info pointer is the argument under test.
  EXPECT_EQ(MERR_INVALID_PARAM, MdJpegReadFrameInfo(s, nullptr));
  MStreamClose(s);
}

TEST(JpegFrameHeader, SampleFrames) {
  for (int k = 1; k <= 5; ++k) {
    char name[64];
    snprintf(name, sizeof(name), "/samples/frame_%03d.jpg", k);
    HMSTREAM s = MStreamOpenFromFileS((std::string(KV_SOURCE_DIR) + name).c_str(), MSTREAM_MODE_READ);
    ASSERT_NE(s, nullptr) << name;
    MJPEG_FRAMEINFO info;
    EXPECT_EQ(MOK, MdJpegReadFrameInfo(s, &info)) << name;
    EXPECT_EQ(8, info.lPrecision);
    EXPECT_EQ(3, info.lComponents);
    EXPECT_GT(info.lWidth, 0);
    MStreamClose(s);
  }
}

}  // namespace
