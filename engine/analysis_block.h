// Parser of the camera's analysis block (outside input: a raw address with
// no length).  The block's header declares its extent; the parser never
// reads past the smaller of that and the bytes it is told exist.
#ifndef KV_ENGINE_ANALYSIS_BLOCK_H
#define KV_ENGINE_ANALYSIS_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "okelvory_engine.h"

namespace kv {

// Largest extent a header may declare; larger blocks are refused.
constexpr size_t kMaxAnalysisBlockBytes = 64u << 20;
// Words the fixed header occupies; a block shorter than this is refused.
constexpr size_t kAnalysisHeaderWords = 100;

// Bytes the header at `block` declares (0 when the header is refused).
// Reads only the first kAnalysisHeaderWords words.
size_t AnalysisBlockExtent(const void* block);

// OKELVORY_GetData over a block of which `blockBytes` bytes may be read.
MRESULT GetDataBounded(const void* block, size_t blockBytes, OKELVORY_FACEINFO* pFaceInfo,
                       OKELVORY_ENGINE* hEngine, MInt32* pBestIndex, MInt32 lCnt, MInt32 lWidth,
                       MInt32 lHeight);

// The scoring part of an analysis block: the words from word 92 on, as the
// scoring service receives them.  Reads at most `count` face records, each
// through the callback (record index, pointer to its 103 words as bytes);
// the records follow the block's own N grids.  Returns false for a refused
// header.  Reads only what the sub-record's header declares.
bool ForEachScoringRecord(const void* sub, int32_t count, void (*fn)(void*, int32_t, const uint8_t*), void* user);

// Reads one little-endian word of a block at word index i.
MInt32 BlockWord(const uint8_t* block, int64_t i);

}  // namespace kv

#endif
