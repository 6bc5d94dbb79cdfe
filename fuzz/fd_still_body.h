// One run of the still-picture face detection on an arbitrary picture
// record: format code, sizes and pitches from the input (pitches may be
// short or padded), planes of exactly the bytes that record describes,
// filled from the input.  The detection must answer with a result code and
// read only inside the planes; shared by the fuzz target and the replay
// test.
#ifndef KV_FUZZ_FD_STILL_BODY_H
#define KV_FUZZ_FD_STILL_BODY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/facedetect/engine_rig.h"

namespace fdstill {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t U16() {
    uint32_t v = 0;
    for (int i = 0; i < 2 && n; ++i, ++p, --n) v = (v << 8) | *p;
    return v;
  }
  int32_t Range(int32_t lo, int32_t hi) { return lo + (int32_t)(U16() % (uint32_t)(hi - lo + 1)); }
};

// Rows and bytes per row that each plane of a format holds for w x h.
inline void planeShape(uint32_t fmt, int w, int h, int k, int64_t* rowBytes, int64_t* rows) {
  const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  *rowBytes = 0;
  *rows = 0;
  switch (fmt) {
    case 0x601: *rowBytes = k ? cw : w; *rows = k ? ch : h; break;
    case 0x603: *rowBytes = k ? cw : w; *rows = h; break;
    case 0x801: case 0x802: if (k < 2) { *rowBytes = k ? 2 * cw : w; *rows = k ? ch : h; } break;
    case 0x803: if (k < 2) { *rowBytes = k ? 2 * cw : w; *rows = h; } break;
    case 0x501: if (k == 0) { *rowBytes = 4 * cw; *rows = h; } break;
    case 0x201: if (k == 0) { *rowBytes = 3 * (int64_t)w; *rows = h; } break;
    default: if (k == 0) { *rowBytes = w; *rows = h; } break;
  }
}

inline fdrig::Engine& engine() {
  static auto models = fdrig::makeModels(fdrig::Mode::RejectAll, fdrig::Mode::RejectAll, 14, 21);
  static fdrig::Engine en(&models->set, 8, 30, 4);
  return en;
}

inline void runOnce(const uint8_t* data, size_t size) {
  static const uint32_t kFormats[] = {0x601, 0x603, 0x801, 0x802, 0x803, 0x501, 0x201, 0x701, 0x000};
  Reader rd{data, size};
  fdrig::Engine& en = engine();
  if (en.init != 0) abort();
  OSVL_OFFSCREEN o{};
  o.format = kFormats[rd.Range(0, sizeof kFormats / sizeof kFormats[0] - 1)];
  o.width = rd.Range(-2, 700);
  o.height = rd.Range(-2, 700);
  std::vector<uint8_t> planes[3];
  const int w = o.width > 0 ? o.width : 0, h = o.height > 0 ? o.height : 0;
  for (int k = 0; k < 3; ++k) {
    int64_t rowBytes, rows;
    planeShape(o.format, w, h, k, &rowBytes, &rows);
    // A pitch from 3 bytes short of the row to 12 bytes padded.
    const int64_t pitch = rowBytes + rd.Range(-3, 12);
    o.pitch[k] = (int32_t)(pitch > 0 ? pitch : 0);
    if (rowBytes == 0 || rows == 0) continue;
    // The caller's plane: rows - 1 pitches and one last row.
    const int64_t bytes = (rows - 1) * (pitch > 0 ? pitch : 0) + rowBytes;
    planes[k].resize((size_t)(bytes > 0 ? bytes : 1));
    for (size_t i = 0; i < planes[k].size(); ++i)
      planes[k][i] = rd.n ? rd.p[i % rd.n] : (uint8_t)(i * 31);
    o.plane[k] = planes[k].data();
  }
  fdrig::Result res(4);
  const MRESULT r = OFD_StillImageFaceDetection(en.mgr.h, en.e, &o, &res.r, nullptr, nullptr);
  if (r != 0 && r != 2 && r != 4) abort();
  if (res.r.nFace < 0 || res.r.nFace > 4) abort();
}

}  // namespace fdstill

#endif
