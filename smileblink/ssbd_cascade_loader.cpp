// Cascade tables of the smile and blink detectors: validation, loading,
// binding to the integral images and packing of the feature words.
//
// A table is outside data as far as this file is concerned: every count
// and offset is checked against the table's byte size before anything is
// read, and the semantic rules (kind counts, fields below 32, features
// inside the window, stage sums that cannot wrap) are checked once at load,
// a cost of one pass over the table.
#include <stddef.h>
#include <stdint.h>

#include "ossbd_cascade.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"
#include "smileblink/ssbd_haar_feature.h"

namespace ossbd {

namespace {

// Copying the bytes avoids reading the table through a pointer of another type. The offset is not
// checked here, so callers must have bounded it first.
inline MInt32 Word(const MUInt8* table, size_t offset) {
  MInt32 v;
  MMemCpy(&v, table + offset, sizeof(v));
  return v;
}

// The value is widened before the sign changes, since the smallest 32-bit integer has no positive
// counterpart in 32 bits.
inline int64_t Abs64(MInt32 v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

}  // namespace

MInt32 OSSBD_ovCheckHaarCascadeTable(const void* table, MUInt32 size) {
  // Alignment matters because the loader hands out 32-bit pointers into the table. The size test
  // also keeps the subtraction for room from wrapping.
  if (!table || (reinterpret_cast<uintptr_t>(table) & 3u) != 0 || size < OSSBD_HAAR_TABLE_HEADER)
    return OSSBD_TABLE_BAD_ARGUMENT;
  const MUInt8* t = static_cast<const MUInt8*>(table);
  const MInt32 stages = Word(t, 4), weak = Word(t, 8), ww = Word(t, 12), wh = Word(t, 16);
  const uint64_t room = size - OSSBD_HAAR_TABLE_HEADER;
  // The counts are compared with a quotient instead of being multiplied, so huge values cannot
  // overflow. These are coarse limits, and the walk over the stages does the exact test. A window
  // side of at least 3 leaves an inner area once the one-pixel border is taken off.
  if (stages < 1 || static_cast<uint64_t>(stages) > room / OSSBD_HAAR_STAGE_HEADER || weak < 0 ||
      static_cast<uint64_t>(weak) > room / OSSBD_HAAR_WEAK_BYTES || ww < 3 ||
      ww > OSSBD_HAAR_MAX_WINDOW || wh < 3 || wh > OSSBD_HAAR_MAX_WINDOW)
    return OSSBD_TABLE_BAD_HEADER;
  uint64_t at = OSSBD_HAAR_TABLE_HEADER;
  int64_t total = 0;
  for (MInt32 s = 0; s < stages; ++s) {
    if (at + OSSBD_HAAR_STAGE_HEADER > size) return OSSBD_TABLE_TRUNCATED;
    const MInt32 n = Word(t, at);
    if (n < 0 || static_cast<uint64_t>(n) > (size - at - OSSBD_HAAR_STAGE_HEADER) / OSSBD_HAAR_WEAK_BYTES)
      return OSSBD_TABLE_TRUNCATED;
    int64_t kindSum = 0;
    MInt32 kinds[OSSBD_HAAR_KINDS];
    for (int k = 0; k < OSSBD_HAAR_KINDS; ++k) {
      kinds[k] = Word(t, at + 4 + 4 * k);
      if (kinds[k] < 0) return OSSBD_TABLE_BAD_KINDS;
      kindSum += kinds[k];
    }
    // The kinds are walked one after another with a single running index, here and when the
    // features are packed. If their sum differed from n, that index would leave the records of the
    // stage.
    if (kindSum != n) return OSSBD_TABLE_BAD_KINDS;
    // After the stage header come 8 bytes of parameters per weak classifier, then 192 bytes of
    // lookup values, then 8 bytes of rectangle. For n = 10 the lookup part starts 80 bytes in, the
    // rectangles start at 2000 and end at 2080.
    const uint64_t luts = at + OSSBD_HAAR_STAGE_HEADER + 8ull * n;
    const uint64_t rects = at + OSSBD_HAAR_STAGE_HEADER + 200ull * n;
    int64_t worst = 0;
    MInt32 i = 0;
    for (int k = 0; k < OSSBD_HAAR_KINDS; ++k) {
      // The kind of a record is not stored with it: it follows from the position, so i runs on
      // across the kinds.
      for (MInt32 c = 0; c < kinds[k]; ++c, ++i) {
        const MUInt8* r = t + rects + 8ull * i;
        for (int b = 0; b < 8; ++b)
          if (r[b] >= 32) return OSSBD_TABLE_BAD_RECT;
        const haar::Fields f = haar::FromRecord(k + 1, r);
        if (!haar::FieldsValid(f)) return OSSBD_TABLE_BAD_RECT;
        MInt32 maxX, maxY;
        haar::Extent(k + 1, f, &maxX, &maxY);
        if (maxX > ww || maxY > wh) return OSSBD_TABLE_BAD_RECT;
        // One lookup entry per weak classifier can enter a stage sum, so adding the largest
        // magnitudes bounds the sum in both directions. Two classifiers with extremes 1000 and
        // -3000 give 4000, and the stage passes while this total fits 32 bits.
        int64_t largest = 0;
        for (int e = 0; e < OSSBD_HAAR_BINS; ++e) {
          const int64_t v = Abs64(Word(t, luts + 192ull * i + 4ull * e));
          if (v > largest) largest = v;
        }
        worst += largest;
      }
    }
    if (worst > INT32_MAX) return OSSBD_TABLE_LUT_OVERFLOW;
    total += n;
    at += OSSBD_HAAR_STAGE_HEADER + static_cast<uint64_t>(OSSBD_HAAR_WEAK_BYTES) * n;
  }
  // The loader sizes the feature array by the header's count but fills it by the stage counts, so
  // the two must agree. Bytes after the last stage are ignored.
  if (total != weak) return OSSBD_TABLE_BAD_WEAK_COUNT;
  return OSSBD_TABLE_OK;
}

ovHidScaledHaarCascade* OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(const void* table,
                                                                  MUInt32 tableSize,
                                                                  MInt32 nScales, MHandle hMemMgr) {
  if (OSSBD_ovCheckHaarCascadeTable(table, tableSize) != OSSBD_TABLE_OK) return nullptr;
  const MUInt8* t = static_cast<const MUInt8*>(table);
  const MInt32 stages = Word(t, 4), weak = Word(t, 8);
  const size_t stageBytes = sizeof(ovHidScaledHaarStage);
  // Bounded by the check: stages and weak are below the table size / 60.
  MUInt32 stageArea, featureArea, bytes;
  // Each size step is checked for overflow before the single block is requested. It holds the
  // cascade header, then the stages, then one 32-bit feature word per weak classifier.
  if (!kv_mul_u32(stages, static_cast<int64_t>(stageBytes), &stageArea) ||
      !kv_mul_u32(weak, 4, &featureArea) ||
      !kv_add_u32(static_cast<MUInt32>(sizeof(ovHidScaledHaarCascade)), stageArea, &bytes) ||
      !kv_add_u32(bytes, featureArea, &bytes))
    return nullptr;
  MUInt8* block = static_cast<MUInt8*>(OSSBD_qovAlloc(bytes, hMemMgr));
  if (!block) return nullptr;
  // Zeroing leaves the image pointers null until the cascade is bound, a state the corner setup
  // tests for.
  MMemSet(block, 0, bytes);
  ovHidScaledHaarCascade* c = reinterpret_cast<ovHidScaledHaarCascade*>(block);
  c->nStages = stages;
  // nStages may be lowered to evaluate fewer stages, while nTableStages keeps what the table holds
  // and remains the upper limit.
  c->nTableStages = stages;
  c->nWeak = weak;
  c->nScales = nScales;
  c->nWindowWidth = Word(t, 12);
  c->nWindowHeight = Word(t, 16);
  c->pStages = reinterpret_cast<ovHidScaledHaarStage*>(block + sizeof(ovHidScaledHaarCascade));
  MUInt32* features = reinterpret_cast<MUInt32*>(block + sizeof(ovHidScaledHaarCascade) + stageArea);
  size_t at = OSSBD_HAAR_TABLE_HEADER;
  MInt32 before = 0;
  for (MInt32 s = 0; s < stages; ++s) {
    ovHidScaledHaarStage* st = &c->pStages[s];
    const MInt32 n = Word(t, at);
    // The stages share one feature array, each starting where the one before ended: counts of 3
    // and 5 put the third stage at word 8.
    st->pFeatures = features + before;
    st->nCount = n;
    for (int k = 0; k < OSSBD_HAAR_KINDS; ++k) st->nKindCount[k] = Word(t, at + 4 + 4 * k);
    st->nThreshold = Word(t, at + 56);
    // Parameters, lookup values and rectangles are not copied. The stage points into the caller's
    // table, which must outlive the cascade.
    st->pParams = reinterpret_cast<const MInt32*>(t + at + OSSBD_HAAR_STAGE_HEADER);
    st->pLuts = reinterpret_cast<const MInt32*>(t + at + OSSBD_HAAR_STAGE_HEADER + 8 * static_cast<size_t>(n));
    st->pRects = t + at + OSSBD_HAAR_STAGE_HEADER + 200 * static_cast<size_t>(n);
    before += n;
    at += OSSBD_HAAR_STAGE_HEADER + static_cast<size_t>(OSSBD_HAAR_WEAK_BYTES) * n;
  }
  return c;
}

void OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(ovHidScaledHaarCascade* c) {
  if (!c) return;
  const MInt32 w = c->nWindowWidth, h = c->nWindowHeight;
  // The variance window leaves out a one-pixel border. A 24 by 20 window has 22 * 18 = 396 inner
  // pixels, and its corners lie in columns 1 and 23 and rows 1 and 19 of the integral image.
  c->nArea = (w - 2) * (h - 2);
  // The order is top left, top right, bottom left, bottom right, the same for both images.
  const MInt32 cols[4] = {1, w - 1, 1, w - 1};
  const MInt32 rows[4] = {1, 1, h - 1, h - 1};
  for (int i = 0; i < 4; ++i) {
    // Row steps are in bytes and columns are scaled by the element size, 4 here and 2 for the
    // 16-bit sums. The pointers go stale if the image data moves, so this must run again after a
    // new image is bound.
    c->pSqCorner[i] =
        c->sqsum.imageData
            ? reinterpret_cast<const MUInt32*>(c->sqsum.imageData +
                                               static_cast<ptrdiff_t>(rows[i]) * c->sqsum.widthStep +
                                               4 * cols[i])
            : nullptr;
    c->pSumCorner[i] =
        c->sum16.imageData
            ? reinterpret_cast<const MUInt16*>(c->sum16.imageData +
                                               static_cast<ptrdiff_t>(rows[i]) * c->sum16.widthStep +
                                               2 * cols[i])
            : nullptr;
  }
}

void OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(ovHidScaledHaarCascade* c) {
  if (!c || !c->pStages) return;
  // Only the stages to be evaluated get feature words. If nStages is raised later, this has to run
  // again, because the words of the added stages are still zero.
  const MInt32 stages = c->nStages < c->nTableStages ? c->nStages : c->nTableStages;
  for (MInt32 s = 0; s < stages; ++s) {
    ovHidScaledHaarStage* st = &c->pStages[s];
    MInt32 i = 0;
    // The words are written in the order of the rectangle records, with the kind taken from the
    // position as in the check. They depend on the table alone, not on the pixels.
    for (int k = 0; k < OSSBD_HAAR_KINDS; ++k)
      for (MInt32 n = 0; n < st->nKindCount[k]; ++n, ++i)
        st->pFeatures[i] = haar::Pack(haar::FromRecord(k + 1, st->pRects + 8 * static_cast<size_t>(i)));
  }
}

}  // namespace ossbd
