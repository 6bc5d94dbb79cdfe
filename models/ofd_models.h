/* Trained face tables compiled into the library, in the exact byte formats
 * that the face detector's loaders read (LUT Haar and sparse point-pair).
 * Each table NAME comes with NAMESize, its length in bytes, which is what
 * the loaders take as the table size.  Mirror tables hold no LUTs of their
 * own beyond kinds 0 and 4 (LUT) or none (sparse) and must be loaded with
 * their source's cascade.  The build writes each from its file in
 * models/face_bin/; how each was trained: models/face_tables.md. */
#ifndef KV_MODELS_OFD_MODELS_H
#define KV_MODELS_OFD_MODELS_H

#include "mtypes.h"

#ifdef __cplusplus
extern "C++" {
#endif

/* LUT Haar tables: frontal, yaw 60 and its mirror, roll 30 and its mirror. */
extern const MUInt8 ovFaceModelTable_smallface[];
extern const MInt32 ovFaceModelTable_smallfaceSize;
extern const MUInt8 ovFaceModelTableyaw60_smallface[];
extern const MInt32 ovFaceModelTableyaw60_smallfaceSize;
extern const MUInt8 ovFaceModelTableyawn60_smallface[];
extern const MInt32 ovFaceModelTableyawn60_smallfaceSize;
extern const MUInt8 ovFaceModelTableRoll30_smallface[];
extern const MInt32 ovFaceModelTableRoll30_smallfaceSize;
extern const MUInt8 ovFaceModelTableRolln30_smallface[];
extern const MInt32 ovFaceModelTableRolln30_smallfaceSize;

/* Sparse point-pair tables of the same five poses. */
extern const MUInt8 ovSmallFaceSparseModelTable[];
extern const MInt32 ovSmallFaceSparseModelTableSize;
extern const MUInt8 ovSmallFaceSparseModelTableyaw60[];
extern const MInt32 ovSmallFaceSparseModelTableyaw60Size;
extern const MUInt8 ovSmallFaceSparseModelTableyawn60[];
extern const MInt32 ovSmallFaceSparseModelTableyawn60Size;
extern const MUInt8 ovSmallFaceSparseModelTableRoll30[];
extern const MInt32 ovSmallFaceSparseModelTableRoll30Size;
extern const MUInt8 ovSmallFaceSparseModelTableRolln30[];
extern const MInt32 ovSmallFaceSparseModelTableRolln30Size;

/* Every shipped table, in the engine's load order (LUT frontal, yaw 60,
 * yaw -60, roll 30, roll -30, then the sparse five). */
typedef struct OFDModelTable {
  const char* name;
  const MUInt8* data;
  const MInt32* size;
  MInt32 sparse;      /* 0 LUT Haar, 1 sparse */
  MInt32 mirrorOf;    /* index of the source table in this list, -1 for a source */
  MInt32 stages;      /* stage count of the table */
} OFDModelTable;
extern const OFDModelTable ofdModelTables[];
extern const MInt32 ofdModelTableCount;

#ifdef __cplusplus
}
#endif

#endif
