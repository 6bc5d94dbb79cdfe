// The shipped smile and blink tables gathered into the engines' table sets.
#include "models/ossbd_models.h"

namespace {
// Entries are matched to the set's members by position alone. All have the same shape, a table and
// its length in bytes, so two swapped rows would still compile and feed the engine the wrong
// cascade.
const OSSD_TABLESET kSmile = {
    {cascSmile26_Save_Mem, cascSmile26_Save_MemSize},
    {cascSmile27_Save_Mem, cascSmile27_Save_MemSize},
    {cascSmile28_Save_Mem, cascSmile28_Save_MemSize},
    {cascSmile30_Save_Mem, cascSmile30_Save_MemSize},
    {cascKidSmile_Save_Mem, cascKidSmile_Save_MemSize},
    {cascSmile_state_Save_Mem, cascSmile_state_Save_MemSize},
    {casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem,
     casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_MemSize},
};
// Open comes before closed; the two are trained for different window sizes.
const OSBD_TABLESET kBlink = {
    {cascBlink_Save_Mem_Eye_Open, cascBlink_Save_Mem_Eye_OpenSize},
    {cascBlink_Save_Mem_Eye_Close, cascBlink_Save_Mem_Eye_CloseSize},
};
}  // namespace

// The set has static storage: callers share it and must not free it.
const OSSD_TABLESET* OSSBD_ModelSmileTables(void) { return &kSmile; }
const OSBD_TABLESET* OSSBD_ModelBlinkTables(void) { return &kBlink; }
