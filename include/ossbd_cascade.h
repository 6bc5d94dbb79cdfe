/* Cascades of the smile and blink detectors: the table format, the loader,
 * the binding to the engine's integral images, the feature words and the
 * four runners.
 *
 * Table (4-byte aligned, little-endian i32 words): reserved word, number of
 * stages, number of weak classifiers, window width W, window height H, then
 * per stage: n, 13 kind counts (kinds 1 to 13, adding up to n), stage
 * threshold, n parameter pairs {A0, A1}, n lookup tables of 48 words, n
 * rectangle records of 8 bytes {x1, y1, w1, h1, x2, y2, w2, h2}; a stage
 * record is 60 + 208 n bytes.  Weak classifiers are ordered by kind.
 *
 * Feature word: bits 0-4 x, 5-9 x2, 10-14 y, 15-19 y2, 20-24 width, 25-29
 * height.  The in-memory cascade holds only headers, stage records and
 * feature words; the trained arrays are read in place from the table, which
 * must outlive the cascade. */
#ifndef KV_OSSBD_CASCADE_H
#define KV_OSSBD_CASCADE_H

#include "mtypes.h"
#include "ossbd_containers.h"

namespace ossbd {

#define OSSBD_HAAR_KINDS 13
#define OSSBD_HAAR_BINS 48
/* Bytes of a stage record header and per weak classifier. */
#define OSSBD_HAAR_STAGE_HEADER 60
#define OSSBD_HAAR_WEAK_BYTES 208
#define OSSBD_HAAR_TABLE_HEADER 20
/* Largest window side: every coordinate and size of a feature is below 32. */
#define OSSBD_HAAR_MAX_WINDOW 31

typedef struct ovHidScaledHaarStage {
  MInt32 nThreshold;
  MInt32 nCount;
  MInt32 nKindCount[OSSBD_HAAR_KINDS];
  const MInt32* pParams;  /* nCount pairs {A0, A1}, in the table */
  const MInt32* pLuts;    /* nCount x 48 entries, in the table */
  MUInt32* pFeatures;     /* nCount feature words, in the cascade block */
  const MUInt8* pRects;   /* nCount rectangle records, in the table */
} ovHidScaledHaarStage;

typedef struct ovHidScaledHaarCascade {
  MInt32 nStages; /* stages the runners evaluate; may be lowered, never raised */
  MInt32 nWeak;
  MInt32 nScales; /* scale steps of the engine's scans; not read by the runners */
  MInt32 nArea;   /* (W - 2) x (H - 2) */
  MInt32 nWindowWidth;
  MInt32 nWindowHeight;
  ovHidScaledHaarStage* pStages;
  ovImage sum16; /* header copy of the bound 16-bit sum image */
  ovImage sqsum; /* header copy of the bound 32-bit squared-sum image */
  const MUInt32* pSqCorner[4];  /* corners (1,1), (W-1,1), (1,H-1), (W-1,H-1) */
  const MUInt16* pSumCorner[4];
  MInt32 nTableStages; /* the table's stage count: the bound of nStages */
} ovHidScaledHaarCascade;

/* Result of OSSBD_ovCheckHaarCascadeTable. */
enum {
  OSSBD_TABLE_OK = 0,
  OSSBD_TABLE_BAD_ARGUMENT, /* null, not 4-byte aligned, shorter than its header */
  OSSBD_TABLE_BAD_HEADER,   /* counts or window outside their bounds */
  OSSBD_TABLE_TRUNCATED,    /* a stage record runs past the table's size */
  OSSBD_TABLE_BAD_KINDS,    /* kind counts negative or not adding up */
  OSSBD_TABLE_BAD_WEAK_COUNT, /* stage sizes do not add up to the total */
  OSSBD_TABLE_BAD_RECT,     /* a field of 32 or more, or a feature outside the window */
  OSSBD_TABLE_LUT_OVERFLOW  /* a stage's largest responses can overflow 32 bits */
};

/* Validates a table of size bytes: header bounds (1 or more stages, window
 * sides 3 to 31), every stage record inside the table, kind counts adding
 * up, the weak-classifier total, every rectangle field below 32 and every
 * feature's reads inside the window, and, per stage, the sum of the
 * largest absolute lookup entries at most 2^31 - 1 so that no stage sum can
 * wrap.  Returns OSSBD_TABLE_OK or the first fault found. */
MInt32 OSSBD_ovCheckHaarCascadeTable(const void* table, MUInt32 size);

/* Builds the cascade of a table of tableSize bytes in one cleared block of
 * OSSBD_qovAlloc; null when the table fails OSSBD_ovCheckHaarCascadeTable
 * or the block cannot be had.  Release with OSSBD_qovFree of the block. */
ovHidScaledHaarCascade* OSSBD_ovLoadHidScaledHaarCascade_SAVEMEM(const void* table,
                                                                  MUInt32 tableSize,
                                                                  MInt32 nScales, MHandle hMemMgr);

/* After sum16 and sqsum were copied in: nArea and the eight corner
 * addresses (row steps in bytes from the header copies). */
void OSSBD_ovOneTimeForSetImages_SaveMem_ResizeImage(ovHidScaledHaarCascade* cascade);

/* Packs the feature words of the first nStages stages. */
void OSSBD_ovSetImagesForHaarClassifierCascade_SaveMem_ResizeImage(ovHidScaledHaarCascade* cascade);

/* Runners.  (x, y) is the window's top-left corner in table coordinates;
 * the window covers entries x..x + W and y..y + H, which must lie inside
 * both bound images (x + W < width and y + H < height of each header).
 * Result: the 1-based number of the first rejecting stage, -1 when every
 * evaluated stage accepts, 0 for a flat window where the runner computes
 * the deviation, and 0 without evaluating for a null argument, an unbound
 * cascade or a window outside the images.  Confidence: the sum, over the
 * accepting stages, of stage sum - threshold (32-bit differences widened).
 *
 * Smile: full table, A1 scaled by 48/47; flag 0 computes the inverse
 * deviation into *inv, other flags read it from *inv. */
MInt32 OSSBD_ovRunHaarClassifierCascade_Smile_SaveMem_ResizeImage(ovHidScaledHaarCascade* cascade,
                                                                  MInt32 x, MInt32 y,
                                                                  MInt64* confidence, MInt32 flag,
                                                                  MUInt32* inv);
/* Blink: halved table, all stages; flag as for the smile runner. */
MInt32 OSSBD_ovRunHaarClassifierCascade_Blink_SaveMem_ResizeImage(ovHidScaledHaarCascade* cascade,
                                                                  MInt32 x, MInt32 y,
                                                                  MInt64* confidence, MInt32 flag,
                                                                  MUInt32* inv);
/* Frontal: halved table, stages 0 .. n - 1 (at most nStages); always
 * computes and writes *inv. */
MInt32 OSSBD_ovRunHaarClassifierCascade_Frontal_SaveMem_ResizeImage(
    ovHidScaledHaarCascade* cascade, MInt32 x, MInt32 y, MInt64* confidence, MInt32 n, MUInt32* inv);
/* Rear: halved table, stages k .. nStages - 1 (k below 0 counts as 0) with
 * the given inv; adds its confidence to *confidence; stage numbers count
 * from the cascade's first stage. */
MInt32 OSSBD_ovRunHaarClassifierCascade_Rear_SaveMem_ResizeImage(ovHidScaledHaarCascade* cascade,
                                                                 MInt32 x, MInt32 y,
                                                                 MInt64* confidence, MInt32 k,
                                                                 MUInt32 inv);

}  // namespace ossbd

#endif
