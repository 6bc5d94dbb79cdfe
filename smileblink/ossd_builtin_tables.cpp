// The built-in cascade tables of the smile and blink engines: the one place
// that names the trained tables once they are compiled into the library.
// Until then both sets are empty and the engines' plain inits return 4;
// callers with tables of their own use OSSD_SetTables / OSBD_SetTables or
// the ...WithTables inits.
#include "osbd_engine.h"
#include "ossd_engine.h"

const OSSD_TABLESET* OSSD_BuiltInTables(void) {
  static const OSSD_TABLESET set = {};
  return &set;
}

const OSBD_TABLESET* OSBD_BuiltInTables(void) {
  static const OSBD_TABLESET set = {};
  return &set;
}
