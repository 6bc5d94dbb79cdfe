// Smile and blink detect calls on arbitrary pictures and face lists: the
// picture's size, format and row padding, the faces' rectangles and codes
// and the callback's answers come from the input; tables are small built
// ones that accept every textured window, so every scan and mapping runs.
// The calls must check what they are given and read only inside the picture.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "osbd_engine.h"
#include "ossd_engine.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t Get(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8 | (n ? *p : 0);
      if (n) ++p, --n;
    }
    return v;
  }
};

// Table of one-weak stages whose sums are the constant c (accepting when
// above the threshold t).
std::vector<int32_t> Table(int w, int h, int stages, int32_t c, int32_t t) {
  std::vector<int32_t> words = {0, stages, stages, w, h};
  for (int s = 0; s < stages; ++s) {
    std::vector<int32_t> st(15 + 2 + 48 + 2, 0);
    st[0] = 1;
    st[1 + 5] = 1;  // kind 6: two equal rectangles
    st[14] = t;
    for (int e = 0; e < 48; ++e) st[17 + e] = c;
    const uint8_t rect[8] = {1, 1, 2, 2, 1, 1, 2, 2};
    std::memcpy(&st[65], rect, 8);
    words.insert(words.end(), st.begin(), st.end());
  }
  return words;
}

const uint32_t kFormats[] = {0x101, 0x105, 0x201, 0x302, 0x501, 0x502, 0x503, 0x504, 0x601,
                             0x603, 0x605, 0x701, 0x801, 0x802, 0x803, 0xB03, 0x604, 0x204};

MInt32 Callback(MInt32, void* u) {
  Reader* r = static_cast<Reader*>(u);
  return r->Get(1) == 0xFF ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<int32_t> smile = Table(20, 14, 3, 1000, 0), state = Table(20, 14, 1, 40000000, 0),
                                    open = Table(19, 12, 2, 1000, 0), closed = Table(24, 17, 4, 1000, 0);
  static const OSSD_TABLESET sset = {{smile.data(), (MUInt32)(smile.size() * 4)},
                                     {smile.data(), (MUInt32)(smile.size() * 4)},
                                     {smile.data(), (MUInt32)(smile.size() * 4)},
                                     {smile.data(), (MUInt32)(smile.size() * 4)},
                                     {smile.data(), (MUInt32)(smile.size() * 4)},
                                     {state.data(), (MUInt32)(state.size() * 4)},
                                     {smile.data(), (MUInt32)(smile.size() * 4)}};
  static const OSBD_TABLESET bset = {{open.data(), (MUInt32)(open.size() * 4)},
                                     {closed.data(), (MUInt32)(closed.size() * 4)}};
  Reader r{data, size};
  const int w = 1 + (int)(r.Get(1) % 200), h = 1 + (int)(r.Get(1) % 200);
  const uint32_t format = kFormats[r.Get(1) % (sizeof kFormats / sizeof kFormats[0])];
  const int pitch = 4 * w + (int)(r.Get(1) % 8);
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * h);
  const uint32_t seed = r.Get(4) | 1;
  uint32_t s = seed;
  for (auto& v : pixels) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    v = static_cast<uint8_t>(s >> 24);
  }
  OSVL_OFFSCREEN img{};
  img.format = format;
  img.width = w;
  img.height = h;
  img.plane[0] = pixels.data();
  img.pitch[0] = pitch;
  const int n = (int)(r.Get(1) % 53);
  std::vector<MRECT> rects(static_cast<size_t>(n) + 1);
  std::vector<MInt32> codes(static_cast<size_t>(n) + 1);
  for (int i = 0; i < n; ++i) {
    rects[i].left = (MInt32)(int16_t)r.Get(2) % 256;
    rects[i].top = (MInt32)(int16_t)r.Get(2) % 256;
    rects[i].right = rects[i].left + (MInt32)(r.Get(1));
    rects[i].bottom = rects[i].top + (MInt32)(r.Get(1));
    codes[i] = (MInt32)(r.Get(1) % 15);
  }
  OSSBD_FACEINPUT in{rects.data(), codes.data(), n};
  OSSBD_DETECTRESULT res{};
  Reader cb = r;
  const bool withCallback = r.Get(1) & 1;
  OSSD_ENGINE* se = nullptr;
  OSSD_INITPARAM p = {12, (MInt32)(r.Get(1) % 5), (MInt32)(r.Get(1) & 1)};
  if (OSSD_InitSmileEngineWithTables(nullptr, &se, &p, &sset) == 0) {
    OSSD_SmileDetect_STATICIMG(se, &img, &in, &res, withCallback ? Callback : nullptr, &cb);
    for (int k = 0; k < 3; ++k) OSSD_SmileDetect(se, &img, &in, &res, withCallback ? Callback : nullptr, &cb);
    OSSD_UninitSmileEngine(se);
  }
  OSBD_ENGINE* be = nullptr;
  if (OSBD_InitBlinkEngineWithTables(nullptr, &be, &bset) == 0) {
    OSBD_BlinkDetect(be, &img, &in, &res, withCallback ? Callback : nullptr, &cb);
    OSBD_UninitBlinkEngine(be);
  }
  return 0;
}
