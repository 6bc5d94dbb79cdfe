// One run of the face model loaders over untrusted bytes, shared by the
// libFuzzer target and the corpus replay of the face-detection tests.
// Byte 0 chooses the format (bit 0: sparse) and whether the rest is split
// into a source table and a mirror (bit 1; the split point is the next
// 4 bytes).  A loaded cascade is prepared and evaluated on fixed images in
// every orientation and scale, so every offset it produces is exercised.
#ifndef KV_FUZZ_FACE_MODELS_BODY_H
#define KV_FUZZ_FACE_MODELS_BODY_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_integral.h"
#include "facedetect/fd_memory.h"

namespace fdfuzz {

// Loads cascades from input bytes with one of two loaders, then prepares and runs each one that
// loaded on a fixed pixel pattern. runOnce splits the input, loads the source and perhaps a
// mirror, hands them to evalSparse or evalLut and releases them. The images created through the
// library come from one arena that runOnce destroys last, so the evaluators can return early
// without freeing them.
inline void evalLut(ovLUTHidCascade* c, ovMemManager* arena) {
  const int n = 50;
  ovImage* sum = fpov_ovCreatePaddedIntegral(n, n, arena);
  ovImage* sq = fpov_ovCreateImage(n + 1, n + 1, OV_DEPTH_32S, 1, arena);
  ovImage* s16 = fpov_ovCreateImage(512, n + 3, OV_DEPTH_16S, 1, arena);
  if (!sum || !sq || !s16) return;
  std::vector<uint8_t> px((size_t)n * n);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 37 + (i / n) * 11);
  fpov_ovIntegralPadded(px.data(), n, n, n, sum);
  ovImage src{OV_IMAGE_TAG, n, n, 8, 1, n, px.data()};
  std::vector<int32_t> tmp((size_t)(n + 1) * (n + 1));
  ovImage s{OV_IMAGE_TAG, n + 1, n + 1, OV_DEPTH_32S, 1, 4 * (n + 1), (uint8_t*)tmp.data()};
  fpov_ovIntegral_smallrect(&src, &s, sq);
  if (fpov_ovInitialCascade(c, sum, sq, s16) != 0) return;
  double f = 1.0;
  // The last scale index belongs to factor 1.0 and each lower one to a factor 1.2 times larger, so
  // the index runs down while f grows.
  for (int k = c->nScales - 1; k >= 0; --k, f *= 1.2) {
    ovSetImagesForHaarClassifierCascade(c, f);
    for (int o = 1; o <= 4; ++o) {
      int32_t conf = 0;
      ovRunLUTHaarClassifierCascade(c, 0, 0, o, k, &conf);
      // The far corner is the last position where the window still fits; a window larger than the
      // 50 pixel picture makes it negative and is run at the origin only.
      int far = n - c->nWinSide[k];
      if (far >= 0) ovRunLUTHaarClassifierCascade(c, far, far, o, k, &conf);
    }
  }
}

inline void evalSparse(ovLUTHidSparseCascade* c, ovMemManager* arena) {
  const int n = 40;
  ovImage* s16 = fpov_ovCreateImage(512, n + 3, OV_DEPTH_16S, 1, arena);
  ovImage* sq = fpov_ovCreateImage(512, n + 3, OV_DEPTH_32S, 1, arena);
  int32_t step = fpov_ovImageWidthStep(n, 8, 1);
  uint8_t* block = (uint8_t*)fpov_ovAllocMem((uint32_t)(4 * step * n), arena);
  if (!s16 || !sq || !block) return;
  ovImage* lv[4];
  for (int k = 0; k < 4; ++k) {
    // The four levels lie one after another in a single block, level k starting at k * step * n,
    // which is why the block holds 4 * step * n bytes.
    lv[k] = fpov_ovCreateImageHeader(n, n, 8, 1, block + k * step * n, arena);
    if (!lv[k]) return;
  }
  std::vector<uint8_t> px((size_t)n * n);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 53 + (i / n) * 7);
  // Rows of 512 entries take 1024 bytes at 16 bits and 2048 at 32 bits; these steps must match the
  // two images created above.
  iovIntegralImage_8u16u_32s_C1R_Sparse_32shift(px.data(), n, (uint16_t*)s16->imageData, 1024, 1024 * (n + 3),
                                                (uint32_t*)sq->imageData, 2048, 2048 * (n + 3), n, n);
  for (int y = 0; y < n; ++y) memcpy(lv[0]->imageData + y * step, &px[(size_t)y * n], (size_t)n);
  for (int k = 1; k < 4; ++k) fpov_ComputeimgpyramidbasedonIntegral(lv[k], s16, n, n, k, 0, 0);
  if (ovInitialSparseCascade_32shift(c, nullptr, sq, s16, lv) != 0) return;
  ovSetImagesForSparseClassifierCascade(c, 1.0);
  // A position is packed into one number, 9 bits for the lower part: (7 << 9) | 13 is 3597, the
  // index of entry 13 in row 7 of a table with 512 entries a row.
  FDCandidate cand[3] = {{0, 0}, {(20 << 9) | 20, 0}, {(7 << 9) | 13, 0}};
  fpov_ComputeSparseInvVar_32shift(c, c->nScales - 1, cand, 3);
  for (int o = 1; o <= 4; ++o)
    for (const FDCandidate& k : cand) {
      int32_t conf = 0;
      runSparseClassifier_32shift(c, &k, o, &conf, 0);
    }
}

inline void runOnce(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 24)) return;
  const uint8_t mode = data[0];
  const uint8_t* rest = data + 1;
  size_t len = size - 1, split = len;
  if (mode & 2) {
    if (len < 4) return;
    uint32_t s;
    memcpy(&s, rest, 4);
    rest += 4;
    len -= 4;
    // The remainder lies between 0 and len, so either table may be empty: with len = 10 and s =
    // 25, the source gets 3 bytes and the mirror 7.
    split = s % (len + 1);
  }
  // Copies make every table end exactly where its length says.
  std::vector<uint8_t> a(rest, rest + split), b(rest + split, rest + len);
  ovMemManager* arena = fpov_ovCreateMemManager(1 << 20, nullptr);
  if (!arena) return;
  if (mode & 1) {
    ovLUTHidSparseCascade* s = fpov_LoadLUTHidSparseCascade(nullptr, nullptr, a.data(), (int32_t)a.size(), 5);
    ovLUTHidSparseCascade* m = nullptr;
    // A mirror is loaded against its source, so it needs a source that loaded. Both exist before
    // either is evaluated, and the mirror is released first.
    if (s && (mode & 2)) m = fpov_LoadLUTHidSparseCascade(nullptr, s, b.data(), (int32_t)b.size(), 5);
    if (s) evalSparse(s, arena);
    if (m) evalSparse(m, arena);
    fpov_ReleaseLUTHidSparseCascade(&m, nullptr, 0, nullptr);
    fpov_ReleaseLUTHidSparseCascade(&s, nullptr, 0, nullptr);
  } else {
    const int32_t scales = 1 + (mode >> 2) % 5;
    ovLUTHidCascade* s = fpov_LoadLUTHidCascade(nullptr, nullptr, a.data(), (int32_t)a.size(), scales);
    ovLUTHidCascade* m = nullptr;
    if (s && (mode & 2)) m = fpov_LoadLUTHidCascade(nullptr, s, b.data(), (int32_t)b.size(), scales);
    if (s) evalLut(s, arena);
    if (m) evalLut(m, arena);
    fpov_ReleaseLUTHidCascade(&m, nullptr, 0, nullptr);
    fpov_ReleaseLUTHidCascade(&s, nullptr, 0, nullptr);
  }
  fpov_ovDestroyMemManager(&arena);
}

}  // namespace fdfuzz

#endif
