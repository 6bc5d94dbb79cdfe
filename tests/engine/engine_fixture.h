// Test helpers for the merge engine: an engine over a heap block and a
// builder of analysis blocks.
#ifndef KV_TESTS_ENGINE_FIXTURE_H
#define KV_TESTS_ENGINE_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "okelvory_engine.h"
#include "platform/mmem.h"

// Gives the engine tests a live engine inside memory they own, and analysis blocks with chosen
// contents. The constructor hands the vector's storage to OKELVORY_Init and keeps the result in
// rc, so the vector must keep its size while e is in use. BlockBuilder starts from defaults that a
// test edits before Build() lays them out as 32-bit words, at offsets derived from n and G().
struct EngineBox {
  explicit EngineBox(size_t bytes = 8u << 20) : block(bytes) {
    OKELVORY_INITPARAM p = {block.data(), (MInt32)block.size(), nullptr, nullptr};
    rc = OKELVORY_Init(&e, &p);
  }
  std::vector<uint8_t> block;
  OKELVORY_ENGINE* e = nullptr;
  MRESULT rc;
};

// Builds an analysis block word by word.
struct BlockBuilder {
  struct Face {
    int32_t l, t, r, b, orient = 1, smile = 0, blink = 0, blur = 0, score = 0, neighbors = 0;
  };
  int32_t n = 2, x = 64, y = 64, s = 4, coordW = 640, coordH = 480;
  std::vector<int32_t> frameRecord = {0, 1};
  std::vector<int32_t> best = {0, 1};
  std::vector<std::vector<Face>> records = {{}, {}};
  std::vector<int32_t> countOverride;  // per record, when set
  int32_t flags[2] = {0, 0};

  // With x = 64 and s = 4, (64 + 15) >> 4 = 4, plus one gives 5 per axis, so G() is 25 and F() is
  // 200.
  int64_t G() const {
    int64_t c = int64_t(1) << s;
    return (((x + c - 1) >> s) + 1) * (((y + c - 1) >> s) + 1);
  }
  int64_t F() const { return 100 + 2 * n * G(); }

  std::vector<int32_t> Build() const {
    int64_t f = F();
    std::vector<int32_t> w(f + 103 * n + 4, 0);
    w[0] = 12;
    w[1] = 400;
    for (size_t k = 0; k < frameRecord.size(); ++k) w[4 + k] = frameRecord[k];
    for (size_t i = 0; i < best.size(); ++i) w[45 + i] = best[i];
    w[93] = n;
    w[94] = x;
    w[95] = y;
    w[98] = s;
    for (int r = 0; r < n && r < (int)records.size(); ++r) {
      int64_t base = f + 103 * r;
      for (size_t j = 0; j < records[r].size() && j < 10; ++j) {
        const Face& fc = records[r][j];
        int32_t v[10] = {fc.l, fc.t, fc.r, fc.b, fc.orient, fc.smile, fc.blink, fc.blur, fc.score, fc.neighbors};
        for (int k = 0; k < 10; ++k) w[base + 10 * j + k] = v[k];
      }
      // The count may disagree with the faces written, which stop at ten.
      w[base + 100] = r < (int)countOverride.size() ? countOverride[r] : (int32_t)records[r].size();
      if (r == 0) {
        w[base + 101] = flags[0];
        w[base + 102] = flags[1];
      }
    }
    int64_t sizeWord = f + 103 * n + 1;
    // Byte offset of the coordW word: by default sizeWord is 407, so it holds 408 * 4 = 1632.
    w[sizeWord] = (int32_t)((sizeWord + 1) * 4);
    w[sizeWord + 1] = coordW;
    w[sizeWord + 2] = coordH;
    return w;
  }
};

#endif
