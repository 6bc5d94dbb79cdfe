// Loaders of the face model tables (LUT Haar and sparse point-pair) and the
// release of the cascades they build.
//
// Table layout (little-endian, no alignment needed): a 16-byte header {size
// figure (unused), stage count, window width, window height}, then the
// stages.  Each loader walks the table once to check it against its byte
// length and fixed shapes before it allocates anything, so a table that is
// refused leaves no trace; an allocation failure gives back what was taken.
#include <math.h>
#include <string.h>

#include "facedetect/fd_cascade.h"
#include "facedetect/fd_model_format.h"
#include "platform/mmem.h"
#include "platform/safe_size.h"

namespace {

inline MInt32 rd32(const MUInt8* t, int64_t off) { return ovReadI32(t + off); }

struct Rect {
  MInt32 x, y, w, h;
};
inline Rect unpack(MUInt32 r) {
  return Rect{(MInt32)(r & 255), (MInt32)((r >> 8) & 255), (MInt32)((r >> 16) & 255),
              (MInt32)(r >> 24)};
}
inline bool inWindow(const Rect& r) {
  return r.w >= 1 && r.h >= 1 && r.x + r.w <= OV_WINDOW && r.y + r.h <= OV_WINDOW;
}

}  // namespace

extern "C++" {

bool fdLutFeatureShapeValid(MInt32 kind, MUInt32 ra, MUInt32 rb, MUInt32 rc) {
  Rect a = unpack(ra), b = unpack(rb);
  if (!inWindow(a) || !inWindow(b)) return false;
  switch (kind) {
    case 0:  // left half
      return a.w == 2 * b.w && a.h == b.h && a.x == b.x && a.y == b.y;
    case 1:  // top half
      return a.h == 2 * b.h && a.w == b.w && a.x == b.x && a.y == b.y;
    case 2:  // middle third across
      return a.w == 3 * b.w && a.h == b.h && b.x == a.x + b.w && a.y == b.y;
    case 3:  // middle third down
      return a.h == 3 * b.h && a.w == b.w && b.y == a.y + b.h && a.x == b.x;
    case 4: {  // diagonal quarters
      Rect c = unpack(rc);
      return inWindow(c) && a.w == 2 * b.w && a.h == 2 * b.h && a.x == b.x && a.y == b.y &&
             c.w == b.w && c.h == b.h && c.x == a.x + b.w && c.y == a.y + b.h;
    }
    case 5:  // equal boxes in one of the placements the preparation knows
      if (a.w != b.w || a.h != b.h) return false;
      return a.x == b.x || a.y == b.y || b.y - a.y == (a.h >> 1) ||
             (a.x + a.w == b.x && a.y + a.h == b.y) || (b.x + b.w == a.x && a.y + a.h == b.y);
    case 6:  // a w x h box and an h x w box touching at a corner
      if (a.w == a.h || b.w != a.h || b.h != a.w) return false;
      return (a.x + a.w == b.x && a.y + a.h == b.y) || (a.x == b.x + b.w && a.y + a.h == b.y);
    case 7:  // left or right third
      return a.w == 3 * b.w && a.h == b.h && a.y == b.y && (b.x == a.x || b.x == a.x + 2 * b.w);
    case 8:  // top or bottom third
      return a.h == 3 * b.h && a.w == b.w && a.x == b.x && (b.y == a.y || b.y == a.y + 2 * b.h);
    case 9:  // leftmost or rightmost quarter
      return a.w == 4 * b.w && a.h == b.h && a.y == b.y && (b.x == a.x || b.x == a.x + 3 * b.w);
    case 10:  // top or bottom quarter
      return a.h == 4 * b.h && a.w == b.w && a.x == b.x && (b.y == a.y || b.y == a.y + 3 * b.h);
    default:
      return false;
  }
}

bool fdSparsePointValid(MUInt32 code) {
  MUInt32 x = code & 31, y = (code >> 5) & 31, level = (code >> 10) & 63;
  if (level > 3) return false;
  MUInt32 s = 1u << level;
  return x + s <= OV_WINDOW && y + s <= OV_WINDOW;
}

MInt32 fdLutWordsPerWeak(MInt32 kind) {
  return kind == 6 ? 6 : (kind >= 5 ? 4 : 3);
}

void fdScaleAreas(MInt32* out, MInt32 nScales, MInt32 winW, MInt32 winH, bool widthOnly) {
  double f = 1.0;
  for (MInt32 k = 0; k < nScales; ++k) {
    MInt32 rw = (MInt32)floor((winW - 2) * f + 0.5);
    MInt32 rh = widthOnly ? rw : (MInt32)floor((winH - 2) * f + 0.5);
    out[nScales - 1 - k] = rw * rh;
    f *= 1.2;
  }
}

// ---- LUT Haar cascade ---------------------------------------------------

namespace {

struct LutWalk {
  MInt32 nStages = 0;
  int64_t weakTotal = 0;
  int64_t wordTotal = 0;  // T
};

// Checks the whole table; fills the walk totals.  When src is given the
// table must be its mirror: same header, same stage headers, no shared block.
bool walkLutTable(const MUInt8* t, int64_t size, const ovLUTHidCascade* src, LutWalk* out) {
  if (!t || size < OV_MODEL_HEADER_BYTES) return false;
  MInt32 nStages = rd32(t, 4), winW = rd32(t, 8), winH = rd32(t, 12);
  if (nStages < 1 || winW != OV_WINDOW || winH != OV_WINDOW) return false;
  if ((int64_t)nStages * OV_LUT_STAGE_HEADER_BYTES > size - OV_MODEL_HEADER_BYTES) return false;
  if (src && (src->nMaxStages != nStages || src->nWinWidth != winW || src->nWinHeight != winH))
    return false;
  int64_t off = OV_MODEL_HEADER_BYTES;
  for (MInt32 s = 0; s < nStages; ++s) {
    if (off + OV_LUT_STAGE_HEADER_BYTES > size) return false;
    MInt32 nWeak = rd32(t, off);
    MInt32 kind[OV_FEATURE_KINDS];
    int64_t sum = 0;
    for (int k = 0; k < OV_FEATURE_KINDS; ++k) {
      kind[k] = rd32(t, off + 4 + 4 * k);
      if (kind[k] < 0) return false;
      sum += kind[k];
    }
    if (nWeak < 0 || sum != nWeak) return false;
    MInt32 thr = rd32(t, off + 48);
    if (src) {
      const ovLUTHidStage& ss = src->pStages[s];
      if (ss.nWeak != nWeak || ss.nThreshold != thr) return false;
      for (int k = 0; k < OV_FEATURE_KINDS; ++k)
        if (ss.nKind[k] != kind[k]) return false;
    }
    int64_t own = (int64_t)kind[0] + kind[4];
    int64_t featBytes = 16 * ((int64_t)nWeak - kind[4]) + 20 * (int64_t)kind[4];
    int64_t lutBytes = OV_LUT_BYTES * (src ? own : (int64_t)nWeak);
    int64_t feat = off + OV_LUT_STAGE_HEADER_BYTES;
    if (featBytes > size - feat || lutBytes > size - feat - featBytes) return false;
    // Shapes of every feature, kind by kind.
    int64_t p = feat;
    for (int k = 0; k < OV_FEATURE_KINDS; ++k) {
      int64_t bytes = k == 4 ? 20 : 16;
      for (MInt32 i = 0; i < kind[k]; ++i, p += bytes) {
        MUInt32 ra = (MUInt32)rd32(t, p), rb = (MUInt32)rd32(t, p + 4);
        MUInt32 rc = k == 4 ? (MUInt32)rd32(t, p + 8) : 0;
        if (!fdLutFeatureShapeValid(k, ra, rb, rc)) return false;
      }
      out->wordTotal += (int64_t)kind[k] * fdLutWordsPerWeak(k);
    }
    out->weakTotal += nWeak;
    off = feat + featBytes + lutBytes;
  }
  if (off != size) return false;
  out->nStages = nStages;
  return true;
}

bool outsidePreload(const void* p, MInt32 size, const void* base) {
  if (!base || size <= 0) return true;
  const MUInt8* b = (const MUInt8*)base;
  return (const MUInt8*)p < b || (const MUInt8*)p >= b + size;
}

void freeBlock(MHandle h, void* p, MInt32 size, const void* base) {
  if (p && outsidePreload(p, size, base)) MMemFree(h, p);
}

// Allocation of n bytes, refusing sizes that do not fit a signed 32-bit value.
void* allocBytes(MHandle h, int64_t n) {
  if (n < 0 || n > 0x7FFFFFFF) return nullptr;
  return MMemAlloc(h, (MUInt32)n);
}

}  // namespace

void fpov_ReleaseLUTHidCascade(ovLUTHidCascade** pp, MHandle h, MInt32 preloadSize,
                               const void* preloadBase) {
  if (!pp || !*pp) return;
  ovLUTHidCascade* c = *pp;
  if (c->pStages) {
    for (MInt32 s = 0; s < c->nMaxStages; ++s)
      freeBlock(h, (void*)c->pStages[s].ppOffsets[0], preloadSize, preloadBase);
  }
  freeBlock(h, c->pStages, preloadSize, preloadBase);
  freeBlock(h, c->pScaleArea, preloadSize, preloadBase);
  freeBlock(h, c->pBlockFeatures, preloadSize, preloadBase);
  freeBlock(h, c->pBlockParams, preloadSize, preloadBase);
  freeBlock(h, c->pBlockPacked, preloadSize, preloadBase);
  freeBlock(h, c->pBlockOffsets, preloadSize, preloadBase);
  freeBlock(h, c, preloadSize, preloadBase);
  *pp = nullptr;
}

ovLUTHidCascade* fpov_LoadLUTHidCascade(MHandle h, const ovLUTHidCascade* source,
                                        const MUInt8* table, MInt32 tableSize, MInt32 nScales) {
  if (nScales < 1 || nScales > OV_MAX_SCALES || tableSize < 0) return nullptr;
  LutWalk walk;
  if (!walkLutTable(table, tableSize, source, &walk)) return nullptr;
  ovLUTHidCascade* c = (ovLUTHidCascade*)MMemAlloc(h, sizeof(ovLUTHidCascade));
  if (!c) return nullptr;
  memset(c, 0, sizeof *c);
  c->nStages = c->nMaxStages = walk.nStages;
  c->nScales = nScales;
  c->nWinWidth = rd32(table, 8);
  c->nWinHeight = rd32(table, 12);
  c->nScaleSet = -1;
  c->nTotalWords = walk.wordTotal;
  bool ok = true;
  c->pScaleArea = (MInt32*)allocBytes(h, 4 * (int64_t)nScales);
  c->pStages = (ovLUTHidStage*)allocBytes(h, (int64_t)sizeof(ovLUTHidStage) * walk.nStages);
  if (c->pStages) memset(c->pStages, 0, sizeof(ovLUTHidStage) * walk.nStages);
  const int64_t W = walk.weakTotal, T = walk.wordTotal;
  c->pBlockFeatures = allocBytes(h, (int64_t)sizeof(ovLUTHidFeature) * (W ? W : 1));
  c->pBlockParams = allocBytes(h, (int64_t)sizeof(ovWeakParam) * (W ? W : 1));
  c->pBlockPacked = allocBytes(h, 16 * (W ? W : 1));
  c->pBlockOffsets = allocBytes(h, 16 * (int64_t)nScales * (T ? T : 1));
  ok = c->pScaleArea && c->pStages && c->pBlockFeatures && c->pBlockParams && c->pBlockPacked &&
       c->pBlockOffsets;
  if (ok) {
    fdScaleAreas(c->pScaleArea, nScales, c->nWinWidth, c->nWinHeight, true);
    ovLUTHidFeature* feats = (ovLUTHidFeature*)c->pBlockFeatures;
    ovWeakParam* params = (ovWeakParam*)c->pBlockParams;
    MUInt32* packed = (MUInt32*)c->pBlockPacked;
    MInt32* offsets = (MInt32*)c->pBlockOffsets;
    int64_t off = OV_MODEL_HEADER_BYTES, weaksBefore = 0, wordsBefore = 0;
    for (MInt32 s = 0; s < walk.nStages && ok; ++s) {
      ovLUTHidStage& st = c->pStages[s];
      st.nWeak = rd32(table, off);
      for (int k = 0; k < OV_FEATURE_KINDS; ++k) st.nKind[k] = rd32(table, off + 4 + 4 * k);
      st.nThreshold = rd32(table, off + 48);
      st.pFeatures = feats + weaksBefore;
      st.pParams = params + weaksBefore;
      // One block: the four ppOffsets arrays (nScales each), then the four
      // one-entry ppShortOffsets arrays.
      void** slots = (void**)allocBytes(h, (int64_t)sizeof(void*) * 4 * (nScales + 1));
      if (!slots) {
        ok = false;
        break;
      }
      int64_t stageWords = 0;
      for (int k = 0; k < OV_FEATURE_KINDS; ++k)
        stageWords += (int64_t)st.nKind[k] * fdLutWordsPerWeak(k);
      for (int o = 0; o < OV_ORIENTATIONS; ++o) {
        MInt32** arr = (MInt32**)(slots + o * nScales);
        for (MInt32 k = 0; k < nScales; ++k)
          arr[k] = offsets + ((int64_t)o * nScales + k) * T + wordsBefore;
        st.ppOffsets[o] = arr;
        MUInt32** one = (MUInt32**)(slots + 4 * nScales + o);
        one[0] = packed + (int64_t)o * W + weaksBefore;
        st.ppShortOffsets[o] = one;
      }
      int64_t p = off + OV_LUT_STAGE_HEADER_BYTES;
      MInt32 i = 0;
      for (int k = 0; k < OV_FEATURE_KINDS; ++k) {
        for (MInt32 j = 0; j < st.nKind[k]; ++j, ++i) {
          ovLUTHidFeature& f = st.pFeatures[i];
          f.rect[0] = (MUInt32)rd32(table, p);
          f.rect[1] = (MUInt32)rd32(table, p + 4);
          f.rect[2] = k == 4 ? (MUInt32)rd32(table, p + 8) : 0;
          int64_t wp = p + (k == 4 ? 12 : 8);
          st.pParams[i].w0 = (MInt32)(8192u - (MUInt32)rd32(table, wp));
          st.pParams[i].w1 = rd32(table, wp + 4);
          p += k == 4 ? 20 : 16;
        }
      }
      st.pLutOwn = table + p;
      int64_t own = (int64_t)st.nKind[0] + st.nKind[4];
      if (source) {
        st.pLutShared = source->pStages[s].pLutShared;
        off = p + OV_LUT_BYTES * own;
      } else {
        st.pLutShared = table + p + OV_LUT_BYTES * own;
        off = p + OV_LUT_BYTES * (int64_t)st.nWeak;
      }
      weaksBefore += st.nWeak;
      wordsBefore += stageWords;
    }
  }
  if (!ok) {
    fpov_ReleaseLUTHidCascade(&c, h, 0, nullptr);
    return nullptr;
  }
  return c;
}

// ---- Sparse cascade -----------------------------------------------------

namespace {

struct SparseWalk {
  MInt32 nStages = 0;
  int64_t words = 0;  // S: 2 per pair
};

bool walkSparseTable(const MUInt8* t, int64_t size, const ovLUTHidSparseCascade* src,
                     SparseWalk* out) {
  if (!t || size < OV_MODEL_HEADER_BYTES) return false;
  MInt32 nStages = rd32(t, 4), winW = rd32(t, 8), winH = rd32(t, 12);
  if (nStages < 1 || winW != OV_WINDOW || winH != OV_WINDOW) return false;
  if ((int64_t)nStages * OV_SPARSE_STAGE_HEADER_BYTES > size - OV_MODEL_HEADER_BYTES)
    return false;
  if (src && (src->nMaxStages != nStages || src->nWinWidth != winW || src->nWinHeight != winH))
    return false;
  int64_t off = OV_MODEL_HEADER_BYTES;
  for (MInt32 s = 0; s < nStages; ++s) {
    if (off + OV_SPARSE_STAGE_HEADER_BYTES > size) return false;
    MInt32 nWeak = rd32(t, off), thr = rd32(t, off + 4);
    MInt32 np[4];
    int64_t sum = 0, P = 0;
    for (int k = 0; k < 4; ++k) {
      np[k] = rd32(t, off + 8 + 4 * k);
      if (np[k] < 0) return false;
      sum += np[k];
      P += (int64_t)(k + 1) * np[k];
    }
    if (nWeak < 0 || sum != nWeak) return false;
    if (src) {
      const ovLUTHidSparseStage& ss = src->pStages[s];
      if (ss.nWeak != nWeak || ss.nThreshold != thr) return false;
      for (int k = 0; k < 4; ++k)
        if (ss.nPair[k] != np[k]) return false;
    }
    int64_t pairs = off + OV_SPARSE_STAGE_HEADER_BYTES;
    int64_t tail = src ? 0 : (int64_t)nWeak * (8 + OV_LUT_BYTES);
    if (4 * P > size - pairs || tail > size - pairs - 4 * P) return false;
    for (int64_t i = 0; i < P; ++i) {
      MUInt32 w = (MUInt32)rd32(t, pairs + 4 * i);
      if (!fdSparsePointValid(w & 0xFFFF) || !fdSparsePointValid(w >> 16)) return false;
    }
    out->words += 2 * P;
    off = pairs + 4 * P + tail;
  }
  if (off != size) return false;
  out->nStages = nStages;
  return true;
}

}  // namespace

void fpov_ReleaseLUTHidSparseCascade(ovLUTHidSparseCascade** pp, MHandle h, MInt32 preloadSize,
                                     const void* preloadBase) {
  if (!pp || !*pp) return;
  ovLUTHidSparseCascade* c = *pp;
  freeBlock(h, c->pStages, preloadSize, preloadBase);
  freeBlock(h, c->pScaleArea, preloadSize, preloadBase);
  freeBlock(h, c->pBlockOffsets, preloadSize, preloadBase);
  freeBlock(h, c->pBlockOffsetsB, preloadSize, preloadBase);
  freeBlock(h, c, preloadSize, preloadBase);
  *pp = nullptr;
}

ovLUTHidSparseCascade* fpov_LoadLUTHidSparseCascade(MHandle h,
                                                    const ovLUTHidSparseCascade* source,
                                                    const MUInt8* table, MInt32 tableSize,
                                                    MInt32 nScales) {
  if (nScales < 1 || nScales > OV_MAX_SCALES || tableSize < 0) return nullptr;
  SparseWalk walk;
  if (!walkSparseTable(table, tableSize, source, &walk)) return nullptr;
  ovLUTHidSparseCascade* c = (ovLUTHidSparseCascade*)MMemAlloc(h, sizeof(ovLUTHidSparseCascade));
  if (!c) return nullptr;
  memset(c, 0, sizeof *c);
  c->nStages = c->nMaxStages = walk.nStages;
  c->nScales = nScales;
  c->nWinWidth = rd32(table, 8);
  c->nWinHeight = rd32(table, 12);
  c->nCornerB = -1;
  c->nTotalWords = walk.words;
  const int64_t S = walk.words ? walk.words : 1;
  c->pScaleArea = (MInt32*)allocBytes(h, 4 * (int64_t)nScales);
  c->pStages =
      (ovLUTHidSparseStage*)allocBytes(h, (int64_t)sizeof(ovLUTHidSparseStage) * walk.nStages);
  c->pBlockOffsets = allocBytes(h, 16 * S);
  c->pBlockOffsetsB = allocBytes(h, 16 * S);
  if (!c->pScaleArea || !c->pStages || !c->pBlockOffsets || !c->pBlockOffsetsB) {
    fpov_ReleaseLUTHidSparseCascade(&c, h, 0, nullptr);
    return nullptr;
  }
  fdScaleAreas(c->pScaleArea, nScales, c->nWinWidth, c->nWinHeight, false);
  MUInt32* offA = (MUInt32*)c->pBlockOffsets;
  MUInt32* offB = (MUInt32*)c->pBlockOffsetsB;
  int64_t off = OV_MODEL_HEADER_BYTES, wordsBefore = 0;
  for (MInt32 s = 0; s < walk.nStages; ++s) {
    ovLUTHidSparseStage& st = c->pStages[s];
    st.nWeak = rd32(table, off);
    st.nThreshold = rd32(table, off + 4);
    int64_t P = 0;
    for (int k = 0; k < 4; ++k) {
      st.nPair[k] = rd32(table, off + 8 + 4 * k);
      P += (int64_t)(k + 1) * st.nPair[k];
    }
    st.pPairs = table + off + OV_SPARSE_STAGE_HEADER_BYTES;
    for (int o = 0; o < OV_ORIENTATIONS; ++o) {
      st.pOffsets[o] = offA + o * S + wordsBefore;
      st.pOffsetsB[o] = offB + o * S + wordsBefore;
    }
    int64_t tail = off + OV_SPARSE_STAGE_HEADER_BYTES + 4 * P;
    if (source) {
      st.pParams = source->pStages[s].pParams;
      st.pLut = source->pStages[s].pLut;
      off = tail;
    } else {
      st.pParams = table + tail;
      st.pLut = table + tail + 8 * (int64_t)st.nWeak;
      off = tail + (int64_t)st.nWeak * (8 + OV_LUT_BYTES);
    }
    wordsBefore += 2 * P;
  }
  return c;
}

}  // extern "C++"
