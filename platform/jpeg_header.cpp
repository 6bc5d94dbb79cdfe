// MdJpegReadFrameInfo: the marker walk from SOI to the first SOFn.
//
// Only the segment lengths and the frame header are read; every other
// segment is skipped by seeking, so the cost does not depend on the
// declared picture size.
#include "platform/jpeg_header.h"

#include <cstring>

namespace {

bool ReadByte(HMSTREAM s, MUInt8* b) { return MStreamRead(s, b, 1) == 1; }

bool ReadU16(HMSTREAM s, MInt32* v) {
  MUInt8 b[2];
  if (MStreamRead(s, b, 2) != 2) return false;
  *v = (b[0] << 8) | b[1];
  return true;
}

// SOFn markers: C0..CF without DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameMarker(MUInt8 m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

MRESULT MdJpegReadFrameInfo(HMSTREAM s, MJPEG_FRAMEINFO* pInfo) {
  if (s == nullptr || pInfo == nullptr) return MERR_INVALID_PARAM;
  std::memset(pInfo, 0, sizeof(*pInfo));
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) return MERR_BAD_JPEG;
  const MInt32 size = MStreamGetSize(s);
  MUInt8 soi[2];
  if (MStreamRead(s, soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return MERR_BAD_JPEG;
  for (;;) {
    MUInt8 b;
    if (!ReadByte(s, &b) || b != 0xFF) return MERR_BAD_JPEG;
    do {  // fill bytes
      if (!ReadByte(s, &b)) return MERR_BAD_JPEG;
    } while (b == 0xFF);
    const MUInt8 m = b;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // TEM, RSTn: no length
    if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) return MERR_BAD_JPEG;  // no frame before these
    MInt32 len;
    if (!ReadU16(s, &len) || len < 2) return MERR_BAD_JPEG;
    if (!IsFrameMarker(m)) {
      const MInt32 at = MStreamTell(s);
      if (at < 0 || (int64_t)at + len - 2 > size || MStreamSeek(s, MSTREAM_SEEK_CURRENT, len - 2) != 0)
        return MERR_BAD_JPEG;
      continue;
    }
    MUInt8 h[6];
    if (len < 8 || MStreamRead(s, h, 6) != 6) return MERR_BAD_JPEG;
    pInfo->lPrecision = h[0];
    pInfo->lHeight = (h[1] << 8) | h[2];
    pInfo->lWidth = (h[3] << 8) | h[4];
    pInfo->lComponents = h[5];
    pInfo->lProcess = m - 0xC0;
    // Each component takes three bytes; the segment must hold them all.
    if (pInfo->lComponents < 1 || len != 8 + 3 * pInfo->lComponents) return MERR_BAD_JPEG;
    MUInt8 comp[3 * 255];
    if (MStreamRead(s, comp, 3 * pInfo->lComponents) != 3 * pInfo->lComponents) return MERR_BAD_JPEG;
    // A height of 0 is announced later by a DNL segment, which the decoder
    // does not take; a width of 0 is never valid.
    if (pInfo->lWidth < 1 || pInfo->lHeight < 1) return MERR_BAD_JPEG;
    const MInt32 p = pInfo->lProcess;
    const bool lossless = p == 3 || p == 7 || p == 11 || p == 15;
    const bool hierarchical = (p >= 5 && p <= 7) || (p >= 13 && p <= 15);
    if (lossless || hierarchical || pInfo->lPrecision != 8 ||
        (pInfo->lComponents != 1 && pInfo->lComponents != 3))
      return MERR_UNSUPPORTED;
    if (pInfo->lWidth > MBITMAP_MAX_SIDE || pInfo->lHeight > MBITMAP_MAX_SIDE ||
        (int64_t)pInfo->lWidth * pInfo->lHeight > MBITMAP_MAX_PIXELS)
      return MERR_JPEG_TOO_LARGE;
    return MOK;
  }
}
