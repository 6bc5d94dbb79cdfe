// Smile engine handle: table set, init, uninit and version.
//
// Everything the handle owns comes from the caller's memory manager; a
// failed init gives back what it took before it returns.
#include <cstring>
#include <initializer_list>

#include "ossd_engine.h"
#include "platform/mmem.h"

using namespace ossbd;

namespace {

// The set is used only while g_tablesSet is true. Both are shared by the whole process and affect
// engines initialised afterwards.
OSSD_TABLESET g_tables = {};
bool g_tablesSet = false;

// Room the manager must have before the init starts taking memory.
constexpr MUInt32 kProbeBytes = 101376;

struct ModeRow {
  MInt32 smileStages, kidMinGroup, yawStages, yawMinGroup;
};
// Stage counts to evaluate and group minimums per mode; the counts are
// lowered to what a table holds.
constexpr ModeRow kModes[5] = {{9, 3, 11, 4}, {10, 4, 12, 3}, {9, 4, 12, 5}, {8, 4, 12, 7}, {7, 4, 12, 9}};

// Modes 0 and 1 share the default table and differ only in their kModes rows.
const OSSBD_TABLE& SmileTable(const OSSD_TABLESET& t, MInt32 mode) {
  switch (mode) {
    case 2: return t.tSmile27;
    case 3: return t.tSmile28;
    case 4: return t.tSmile30;
    default: return t.tSmile26;
  }
}

// A missing table, one that fails the loader's check and a lack of memory all end in nullptr, and
// Build reports each of them as MERR_NO_MEMORY.
ovHidScaledHaarCascade* Load(const OSSBD_TABLE& t, MHandle mem) {
  if (!t.pWords || t.nBytes == 0) return nullptr;
  return OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(t.pWords, t.nBytes, 5, mem);
}

// The image headers are copied into the cascade but the pixels stay shared, so the images must
// live as long as the cascades. The copy has to come first, because the corner pointers are
// computed from these headers.
void Bind(ovHidScaledHaarCascade* c, const ovImage* sum, const ovImage* sq) {
  c->sum16 = *sum;
  c->sqsum = *sq;
  OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(c);
  OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(c);
}

MInt32 Clamp(MInt32 want, const ovHidScaledHaarCascade* c) {
  return want < c->nTableStages ? want : c->nTableStages;
}

ovImage* ZeroedImage(MInt32 w, MInt32 h, MInt32 depth, MHandle mem) {
  ovImage* img = OSSBD_qovCreateImage(w, h, depth, 1, mem);
  // The length uses widthStep, so padding at the row ends is zeroed as well.
  if (img) MMemSet(img->imageData, 0, (MUInt32)(img->widthStep * img->height));
  return img;
}

// Header, stages and feature words lie in one block, so a single free releases the whole cascade.
void FreeCascade(ovHidScaledHaarCascade*& c, MHandle mem) {
  void* p = c;
  OSSBD_qovFree(&p, mem);
  c = nullptr;
}

// Clearing the pointer makes a repeated release harmless and lets ReleaseParts run on a half-built
// engine.
template <class T>
void FreeMem(T*& p, MHandle mem) {
  if (p) MMemFree(mem, (void*)p);
  p = nullptr;
}

// Releases every part that exists, in the order of the uninit; the handle
// record itself stays with the caller of this helper.
void ReleaseParts(OSSD_ENGINE& e) {
  MHandle mem = e.hMemMgr;
  // pScaleMasks[0] is the start of the block that all four mask rows point into. It has to go
  // before pConfig, which holds the only pointer to it.
  if (e.pConfig) FreeMem(e.pConfig->pScaleMasks[0], mem);
  FreeCascade(e.pYawCascade, mem);
  FreeCascade(e.pKidCascade, mem);
  FreeCascade(e.pSmileCascade, mem);
  FreeCascade(e.pStateCascade, mem);
  FreeMem(e.pConfig, mem);
  FreeMem(e.pRectBuf, mem);
  FreeMem(e.pVerdictBuf, mem);
  OSSBD_qovReleaseImage(&e.pCrop, mem);
  OSSBD_qovReleaseImage(&e.pZoom, mem);
  OSSBD_qovReleaseImage(&e.pSum, mem);
  OSSBD_qovReleaseImage(&e.pSqSum, mem);
  // pSlotRect is the start of the block shared by all tracking arrays, so it is freed before the
  // record that holds it.
  if (e.pTracking) FreeMem(e.pTracking->pSlotRect, mem);
  FreeMem(e.pTracking, mem);
  OSSBD_qovReleaseMemStorage(&e.pStorage, mem);
}

// Seven arrays in one zeroed block: rectangles, states, then five i32 arrays.
bool MakeTracking(OSSD_ENGINE& e) {
  MHandle mem = e.hMemMgr;
  // Stored in the engine at once, so that ReleaseParts can free the record if the block below
  // cannot be had.
  e.pTracking = static_cast<OSSD_TRACKINGREC*>(MMemAlloc(mem, sizeof(OSSD_TRACKINGREC)));
  if (!e.pTracking) return false;
  MMemSet(e.pTracking, 0, sizeof(OSSD_TRACKINGREC));
  const MUInt32 bytes = OSSD_TRACK_SLOTS * (sizeof(MRECT) + OSSD_TRACK_STATE_BYTES + 5 * sizeof(MInt32));
  MUInt8* block = static_cast<MUInt8*>(MMemAlloc(mem, bytes));
  if (!block) return false;
  MMemSet(block, 0, bytes);
  OSSD_TRACKINGREC& t = *e.pTracking;
  t.pSlotRect = reinterpret_cast<MRECT*>(block);
  t.pState = reinterpret_cast<MInt32*>(block + OSSD_TRACK_SLOTS * sizeof(MRECT));
  // pState is a pointer to 32-bit words, so the byte length of the states is divided by 4 to step
  // over them.
  MInt32* words = t.pState + OSSD_TRACK_SLOTS * OSSD_TRACK_STATE_BYTES / 4;
  t.pMatched = words;
  t.pRound = words + OSSD_TRACK_SLOTS;
  t.pKind = words + 2 * OSSD_TRACK_SLOTS;
  t.pGroupCount = words + 3 * OSSD_TRACK_SLOTS;
  t.pHitCount = words + 4 * OSSD_TRACK_SLOTS;
  t.nMatchedBytes = OSSD_TRACK_SLOTS * 4;
  return true;
}

// Every part is put into e as soon as it exists, and nothing is freed here on failure: the caller
// passes e to ReleaseParts. lMode must already be checked, since it indexes kModes.
MRESULT Build(OSSD_ENGINE& e, const OSSD_INITPARAM& p, const OSSD_TABLESET& tables) {
  MHandle mem = e.hMemMgr;
  const ModeRow& mode = kModes[p.lMode];
  e.pConfig = static_cast<OSSD_CONFIG*>(MMemAlloc(mem, sizeof(OSSD_CONFIG)));
  if (!e.pConfig) return MERR_NO_MEMORY;
  MMemSet(e.pConfig, 0, sizeof(OSSD_CONFIG));
  OSSD_CONFIG& c = *e.pConfig;
  // Four kinds times three rounds, one mask each.
  MInt32* masks = static_cast<MInt32*>(MMemAlloc(mem, 12 * sizeof(MInt32)));
  if (!masks) return MERR_NO_MEMORY;
  for (int k = 0; k < 4; ++k) {
    masks[3 * k] = 28;  // scales 2, 3 and 4
    // Bit n selects scale n, so 28 = 4 + 8 + 16 covers scales 2 to 4, 2 covers scale 1 and 1
    // covers scale 0. The three rounds together try all five scales once.
    masks[3 * k + 1] = 2;
    masks[3 * k + 2] = 1;
    c.pScaleMasks[k] = masks + 3 * k;
    c.nRounds[k] = 3;
  }
  c.nKidStages = 8;
  c.nSmileMinGroup = 3;
  c.nKidMinGroup = mode.kidMinGroup;
  // Mode 4 switches the kid pass off whatever the caller asks for.
  c.bKidSmile = p.lMode == 4 ? 0 : p.bKidSmile;
  c.bYaw = 1;
  c.nYawMinGroup = mode.yawMinGroup;

  if (!(e.pYawCascade = Load(tables.tYaw, mem))) return MERR_NO_MEMORY;
  // A mode that asks for 12 stages of a table with 10 gets 10, so the count never exceeds the
  // stages that exist.
  c.nYawStages = Clamp(mode.yawStages, e.pYawCascade);
  if (!(e.pKidCascade = Load(tables.tKidSmile, mem))) return MERR_NO_MEMORY;
  c.nKidStages = Clamp(8, e.pKidCascade);
  if (!(e.pSmileCascade = Load(SmileTable(tables, p.lMode), mem))) return MERR_NO_MEMORY;
  c.nSmileStages = Clamp(mode.smileStages, e.pSmileCascade);
  if (!(e.pStateCascade = Load(tables.tSmileState, mem))) return MERR_NO_MEMORY;

  e.pCrop = ZeroedImage(48, 38, OSSBD_DEPTH_8U, mem);
  e.pZoom = ZeroedImage(48, 38, OSSBD_DEPTH_8U, mem);
  e.pSum = ZeroedImage(64, 41, OSSBD_DEPTH_16S, mem);
  // One column and one row more than the 48 by 38 crop, as an integral image needs for its leading
  // zeros.
  e.pSqSum = ZeroedImage(49, 39, OSSBD_DEPTH_32S, mem);
  if (!e.pCrop || !e.pZoom || !e.pSum || !e.pSqSum) return MERR_NO_MEMORY;
  // All four cascades are bound to the same pair of images, so filling the pair once serves
  // whichever of them runs. The images must exist before this loop.
  for (ovHidScaledHaarCascade* k : {e.pYawCascade, e.pKidCascade, e.pSmileCascade, e.pStateCascade})
    Bind(k, e.pSum, e.pSqSum);

  if (!MakeTracking(e)) return MERR_NO_MEMORY;
  e.pRectBuf = static_cast<MRECT*>(MMemAlloc(mem, OSSBD_RESULT_ROOM * sizeof(MRECT)));
  e.pVerdictBuf = static_cast<MInt32*>(MMemAlloc(mem, OSSBD_RESULT_ROOM * sizeof(MInt32)));
  e.pStorage = OSSBD_qovCreateMemStorage(0, mem);
  if (!e.pRectBuf || !e.pVerdictBuf || !e.pStorage) return MERR_NO_MEMORY;
  MMemSet(e.pRectBuf, 0, OSSBD_RESULT_ROOM * sizeof(MRECT));
  MMemSet(e.pVerdictBuf, 0, OSSBD_RESULT_ROOM * sizeof(MInt32));
  return MOK;
}

}  // namespace

const OSSD_TABLESET* OSSD_GetTables(void) { return g_tablesSet ? &g_tables : OSSD_BuiltInTables(); }

// Null goes back to the built-in tables. Only the set record is copied: loaded stages keep
// pointers into the table words, so these must stay alive and unchanged until the last engine
// using them is released.
void OSSD_SetTables(const OSSD_TABLESET* pTables) {
  g_tablesSet = pTables != nullptr;
  g_tables = pTables ? *pTables : OSSD_TABLESET{};
}

const MVERSION* Orvanex_Smile_Detection_GetVersion(void) {
  static const MVERSION v = {2, 4, 0, 12, "Orvanex_Smile_Detection_2.4.0.12", "05/14/2013",
                             "Copyright (c) Orvanex. All rights reserved."};
  return &v;
}

MRESULT OSSD_InitSmileEngine(MHandle hMemMgr, OSSD_ENGINE** phEngine, const OSSD_INITPARAM* pParam) {
  return OSSD_InitSmileEngineWithTables(hMemMgr, phEngine, pParam, OSSD_GetTables());
}

MRESULT OSSD_InitSmileEngineWithTables(MHandle hMemMgr, OSSD_ENGINE** phEngine,
                                       const OSSD_INITPARAM* pParam, const OSSD_TABLESET* pTables) {
  if (!phEngine) return MERR_INVALID_PARAM;
  // The caller must set its handle variable to null before the init. The uninit receives the
  // handle by value and cannot clear it, so it has to be reset before it is used again.
  if (*phEngine) return OSSBD_ERR_HANDLE_IN_USE;
  if (!pParam) return MERR_INVALID_PARAM;
  if (pParam->lStructSize != (MInt32)sizeof(OSSD_INITPARAM)) return OSSBD_ERR_STRUCT_SIZE;
  // The casts turn negative values into very large ones, so one comparison rejects both ends of
  // the range.
  if ((MUInt32)pParam->lMode > 4 || (MUInt32)pParam->bKidSmile > 1) return MERR_INVALID_PARAM;
  if (!pTables) return MERR_INVALID_PARAM;

  // The block is given back at once and reserves nothing, so the later allocations are still
  // checked one by one. It only turns a lack of room into an early, cheap failure.
  void* probe = MMemAlloc(hMemMgr, kProbeBytes);
  if (!probe) return MERR_NO_MEMORY;
  MMemFree(hMemMgr, probe);

  // The engine is built in a local record and moved to the heap as the last step. A plain copy is
  // enough because no part points back at the record, and *phEngine stays null on every failure.
  OSSD_ENGINE parts;
  std::memset(&parts, 0, sizeof(parts));
  parts.hMemMgr = hMemMgr;
  MRESULT rc = Build(parts, *pParam, *pTables);
  OSSD_ENGINE* e = rc == MOK ? static_cast<OSSD_ENGINE*>(MMemAlloc(hMemMgr, sizeof(OSSD_ENGINE))) : nullptr;
  // Reached when Build failed or when only the handle record could not be allocated; in the second
  // case rc is still MOK and is replaced.
  if (!e) {
    ReleaseParts(parts);
    return rc == MOK ? MERR_NO_MEMORY : rc;
  }
  *e = parts;
  *phEngine = e;
  return MOK;
}

MRESULT OSSD_UninitSmileEngine(OSSD_ENGINE* hEngine) {
  if (!hEngine) return MERR_INVALID_PARAM;
  // Read before the release, because the handle that holds it is freed as well.
  MHandle mem = hEngine->hMemMgr;
  ReleaseParts(*hEngine);
  MMemFree(mem, hEngine);
  return MOK;
}
