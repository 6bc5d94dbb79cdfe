// The analysis block: per-frame face records written by the camera while
// shooting, turned into the engine's face table.
//
// Layout, in little-endian 32-bit words: 12 and 400 at words 0 and 1; the
// record number of frame k at word 4 + k (k <= 40); the best frames from
// word 45 on; N at 93, grid extents X, Y at 94, 95, the cell shift S (low
// byte) at 98; N grids of G two-word cells from word 100; then N face
// records of 103 words from word F = 100 + 2NG; at word F + 103N + 1 a byte
// offset to the width and height of the coordinate space of the rectangles.
// Every offset is computed in 64 bits and checked against the extent before
// it is read; words are assembled from bytes, so unaligned blocks are fine.
#include "engine/analysis_block.h"

#include <algorithm>
#include <cstdint>

#include "engine/engine_internal.h"
#include "merror.h"

namespace kv {
namespace {

constexpr MUInt32 kMagic0 = 12, kMagic1 = 400;
constexpr int64_t kFrameWord = 4, kBestWord = 45, kMaxBestIndex = 40, kMaxCnt = 47;
constexpr int64_t kRecordWords = 103, kFaceSlots = 10;
constexpr int64_t kMaxRecords = 4096, kMaxGridExtent = 1 << 16;

MUInt32 Word(const uint8_t* b, int64_t i) {
  const uint8_t* p = b + 4 * i;
  return (MUInt32)p[0] | ((MUInt32)p[1] << 8) | ((MUInt32)p[2] << 16) | ((MUInt32)p[3] << 24);
}
MInt32 SWord(const uint8_t* b, int64_t i) { return (MInt32)Word(b, i); }

struct Header {
  int64_t n, f;       // record count, first record word
  int64_t extentWords;  // words up to and including the coordinate-size pair
};

// Checks the fixed header and derives the record start and the extent.
bool ReadHeader(const uint8_t* b, Header* h) {
  if (Word(b, 0) != kMagic0 || Word(b, 1) != kMagic1) return false;
  int64_t n = SWord(b, 93), x = SWord(b, 94), y = SWord(b, 95), s = Word(b, 98) & 0xFF;
  if (n < 1 || n > kMaxRecords || s >= 31 || x < 0 || y < 0 || x > kMaxGridExtent || y > kMaxGridExtent)
    return false;
  int64_t cell = (int64_t)1 << s;
  int64_t g = (((x + cell - 1) >> s) + 1) * (((y + cell - 1) >> s) + 1);
  h->n = n;
  h->f = 100 + 2 * n * g;
  // The coordinate-size offset word, then room for the pair itself.
  h->extentWords = h->f + kRecordWords * n + 2 + 2;
  return (uint64_t)h->extentWords * 4 <= kMaxAnalysisBlockBytes;
}

MInt32 Clip(int64_t v, MInt32 hi) { return (MInt32)std::max<int64_t>(0, std::min<int64_t>(v, hi)); }

}  // namespace

MInt32 BlockWord(const uint8_t* block, int64_t i) { return SWord(block, i); }

bool ForEachScoringRecord(const void* sub, int32_t count, void (*fn)(void*, int32_t, const uint8_t*), void* user) {
  if (!sub || !fn || count < 0) return false;
  // The sub-record starts at word 92 of the block: its words 1 to 6 are the
  // block's N, X, Y and S, read under the same bounds as the full parser.
  const auto* b = static_cast<const uint8_t*>(sub);
  int64_t n = SWord(b, 1), x = SWord(b, 2), y = SWord(b, 3), s = Word(b, 6) & 0xFF;
  if (n < 1 || n > kMaxRecords || s >= 31 || x < 0 || y < 0 || x > kMaxGridExtent || y > kMaxGridExtent)
    return false;
  int64_t cell = (int64_t)1 << s;
  int64_t g = (((x + cell - 1) >> s) + 1) * (((y + cell - 1) >> s) + 1);
  // The face records follow the block's own N grids, whatever count the
  // caller asks for, and no more records are read than the block holds.
  const int64_t first = 8 + 2 * n * g;
  if ((uint64_t)(first + kRecordWords * n) * 4 > kMaxAnalysisBlockBytes) return false;
  const int64_t take = std::min<int64_t>(count, n);
  for (int64_t r = 0; r < take; ++r) fn(user, (int32_t)r, b + 4 * (first + kRecordWords * r));
  return true;
}

size_t AnalysisBlockExtent(const void* block) {
  if (!block) return 0;
  Header h;
  if (!ReadHeader(static_cast<const uint8_t*>(block), &h)) return 0;
  return (size_t)h.extentWords * 4;
}

MRESULT GetDataBounded(const void* block, size_t blockBytes, OKELVORY_FACEINFO* pFaceInfo,
                       OKELVORY_ENGINE* hEngine, MInt32* pBestIndex, MInt32 lCnt, MInt32 lWidth,
                       MInt32 lHeight) {
  if (!pFaceInfo) return MERR_INVALID_PARAM;
  *pFaceInfo = OKELVORY_FACEINFO{};
  if (!block || !hEngine || !pBestIndex || lWidth <= 0 || lHeight <= 0) return MERR_INVALID_PARAM;
  if (blockBytes < kAnalysisHeaderWords * 4) return MERR_INVALID_PARAM;
  const auto* b = static_cast<const uint8_t*>(block);
  Header h;
  if (!ReadHeader(b, &h) || (uint64_t)h.extentWords * 4 > blockBytes) return MERR_INVALID_PARAM;
  if (lCnt < 1 || lCnt > std::min<int64_t>(h.n, kMaxCnt)) return MERR_INVALID_PARAM;

  // Coordinate space: a word-aligned pair of positive i32 inside the extent.
  const int64_t sizeWord = h.f + kRecordWords * h.n + 1;
  const int64_t off = SWord(b, sizeWord);
  if (off < 0 || (off & 3) || off + 8 > h.extentWords * 4) return MERR_INVALID_PARAM;
  const int64_t cw = SWord(b, off / 4), ch = SWord(b, off / 4 + 1);
  if (cw <= 0 || ch <= 0) return MERR_INVALID_PARAM;

  // Which record each chosen frame takes, all checked before anything is made.
  int64_t records[kMaxCnt];
  for (MInt32 i = 0; i < lCnt; ++i) {
    int64_t best = SWord(b, kBestWord + i);
    if (best < 0 || best > kMaxBestIndex) return MERR_INVALID_PARAM;
    int64_t r = SWord(b, kFrameWord + best);
    if (r < 0 || r >= h.n) return MERR_INVALID_PARAM;
    records[i] = r;
  }

  MHandle mm = hEngine->hMemMgr;
  auto* lists = AllocArray<OKELVORY_FACELIST>(mm, lCnt);
  if (!lists) return MERR_NO_MEMORY;
  for (MInt32 i = 0; i < lCnt; ++i) {
    const int64_t base = h.f + kRecordWords * records[i];
    const int64_t count = std::min<int64_t>(std::max<int64_t>(SWord(b, base + 100), 0), kFaceSlots);
    if (count == 0) continue;
    auto* faces = AllocArray<OKELVORY_FACEREC>(mm, count);
    if (!faces) {
      for (MInt32 k = 0; k < i; ++k) FreePtr(mm, lists[k].pFaceInfo);
      FreePtr(mm, lists);
      return MERR_NO_MEMORY;
    }
    MInt32 kept = 0;
    for (int64_t j = 0; j < count; ++j) {
      const int64_t w = base + 10 * j;
      OKELVORY_FACEREC f;
      f.rcFace.left = Clip((int64_t)lWidth * SWord(b, w) / cw, lWidth);
      f.rcFace.top = Clip((int64_t)lHeight * SWord(b, w + 1) / ch, lHeight);
      f.rcFace.right = Clip((int64_t)lWidth * SWord(b, w + 2) / cw, lWidth);
      f.rcFace.bottom = Clip((int64_t)lHeight * SWord(b, w + 3) / ch, lHeight);
      // Later steps read every pixel of a face box: a box with no area
      // inside the frame is no face.
      if (f.rcFace.left >= f.rcFace.right || f.rcFace.top >= f.rcFace.bottom) continue;
      f.lOrient = SWord(b, w + 4);
      f.lSmile = SWord(b, w + 5);
      f.lBlink = SWord(b, w + 6);
      f.dwOriginBlur = Word(b, w + 7);
      f.lScore = SWord(b, w + 8);
      f.lNeighbors = SWord(b, w + 9);
      faces[kept++] = f;
    }
    lists[i].pFaceInfo = faces;
    lists[i].nFaceNum = kept;
    if (kept == 0) FreePtr(mm, lists[i].pFaceInfo);
  }
  for (MInt32 i = 0; i < lCnt; ++i) pBestIndex[i] = SWord(b, kBestWord + i);
  pFaceInfo->pImageFaceInfo = lists;
  pFaceInfo->nImgNum = lCnt;
  pFaceInfo->bSmileDetect = SWord(b, h.f + 101);
  pFaceInfo->bBlinkDetect = SWord(b, h.f + 102);
  return MOK;
}

}  // namespace kv

extern "C" {

MRESULT OKELVORY_GetData(MInt32, const void* pPreData, OKELVORY_FACEINFO* pFaceInfo,
                         OKELVORY_ENGINE* hEngine, MInt32* pBestIndex, MInt32 lCnt, MInt32 lWidth,
                         MInt32 lHeight) {
  if (pFaceInfo) *pFaceInfo = OKELVORY_FACEINFO{};
  // The block comes with no length: its own header declares how far it
  // reaches, and nothing beyond that is read.
  size_t extent = kv::AnalysisBlockExtent(pPreData);
  if (!extent) return MERR_INVALID_PARAM;
  return kv::GetDataBounded(pPreData, extent, pFaceInfo, hEngine, pBestIndex, lCnt, lWidth, lHeight);
}

MRESULT OKELVORY_CreateFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_FACEINFO* pTable, MInt32 lImgNum,
                                MInt32 lCapacity) {
  if (!hEngine || !pTable || lImgNum < 0 || lCapacity < 0) return MERR_INVALID_PARAM;
  MHandle mm = hEngine->hMemMgr;
  pTable->pImageFaceInfo = nullptr;
  pTable->nImgNum = lImgNum;
  auto* lists = kv::AllocArray<OKELVORY_FACELIST>(mm, lImgNum);
  if (!lists) return MERR_NO_MEMORY;
  for (MInt32 i = 0; i < lImgNum; ++i) {
    lists[i].pFaceInfo = kv::AllocArray<OKELVORY_FACEREC>(mm, lCapacity);
    if (!lists[i].pFaceInfo) {
      for (MInt32 k = 0; k < i; ++k) kv::FreePtr(mm, lists[k].pFaceInfo);
      kv::FreePtr(mm, lists);
      return MERR_NO_MEMORY;
    }
  }
  pTable->pImageFaceInfo = lists;
  return MOK;
}

MRESULT OKELVORY_FreeFaceInfo(OKELVORY_ENGINE* hEngine, OKELVORY_FACEINFO* pTable) {
  if (!hEngine || !pTable || !pTable->pImageFaceInfo) return MOK;
  for (MInt32 i = 0; i < pTable->nImgNum; ++i) kv::FreePtr(hEngine->hMemMgr, pTable->pImageFaceInfo[i].pFaceInfo);
  kv::FreePtr(hEngine->hMemMgr, pTable->pImageFaceInfo);
  return MOK;
}

}  // extern "C"
