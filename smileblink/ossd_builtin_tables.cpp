// The built-in cascade tables of the smile and blink engines: the trained
// tables shipped in models/, which the plain inits load.  Callers with tables
// of their own (tests, the trainers) use OSSD_SetTables / OSBD_SetTables or
// the ...WithTables inits.
#include "models/ossbd_models.h"
#include "osbd_engine.h"
#include "ossd_engine.h"

const OSSD_TABLESET* OSSD_BuiltInTables(void) { return OSSBD_ModelSmileTables(); }

const OSBD_TABLESET* OSBD_BuiltInTables(void) { return OSSBD_ModelBlinkTables(); }
