/* Version record layout shared by every engine: four version numbers and
 * pointers to static version, build-date and copyright texts. */
#ifndef KV_MVERSION_H
#define KV_MVERSION_H

#include "mtypes.h"

typedef struct __tag_MVERSION {
  MInt32 lCodebase;
  MInt32 lMajor;
  MInt32 lMinor;
  MInt32 lBuild;
  const char* Version;
  const char* BuildDate;
  const char* CopyRight;
} MVERSION;

#endif
