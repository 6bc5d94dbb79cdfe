/* Trained smile and blink cascade tables compiled into the library, in the
 * byte format the smile/blink loader reads (4-byte-aligned little-endian
 * words).  Each table NAME comes with NAMESize, its length in bytes, which
 * is what the loader takes as the table size.  The build writes each from
 * models/sb_bin/NAME.bin; how each was trained: models/sb_tables.md. */
#ifndef KV_MODELS_OSSBD_MODELS_H
#define KV_MODELS_OSSBD_MODELS_H

#include "mtypes.h"
#include "osbd_engine.h"
#include "ossd_engine.h"

/* Smile window 20 x 14. */
extern const MInt32 cascSmile26_Save_Mem[];
extern const MUInt32 cascSmile26_Save_MemSize;
extern const MInt32 cascSmile27_Save_Mem[];
extern const MUInt32 cascSmile27_Save_MemSize;
extern const MInt32 cascSmile28_Save_Mem[];
extern const MUInt32 cascSmile28_Save_MemSize;
extern const MInt32 cascSmile30_Save_Mem[];
extern const MUInt32 cascSmile30_Save_MemSize;
extern const MInt32 cascKidSmile_Save_Mem[];
extern const MUInt32 cascKidSmile_Save_MemSize;
extern const MInt32 cascSmile_state_Save_Mem[];
extern const MUInt32 cascSmile_state_Save_MemSize;
extern const MInt32 casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem[];
extern const MUInt32 casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_MemSize;
/* Eye windows: open 19 x 12, closed 24 x 17. */
extern const MInt32 cascBlink_Save_Mem_Eye_Open[];
extern const MUInt32 cascBlink_Save_Mem_Eye_OpenSize;
extern const MInt32 cascBlink_Save_Mem_Eye_Close[];
extern const MUInt32 cascBlink_Save_Mem_Eye_CloseSize;

/* The shipped tables as the engines' table sets (constant, never null). */
const OSSD_TABLESET* OSSBD_ModelSmileTables(void);
const OSBD_TABLESET* OSSBD_ModelBlinkTables(void);

#endif
