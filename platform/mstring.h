/* Platform string helpers. */
#ifndef KV_PLATFORM_MSTRING_H
#define KV_PLATFORM_MSTRING_H

#include "mtypes.h"

/* Output bound of MSSprintf, terminator included: the callers compose
 * signatures and messages into buffers of this size. */
#define MSSPRINTF_MAX 256

#ifdef __cplusplus
extern "C" {
#endif

/* Length of a zero-terminated text; 0 for null. */
MInt32 MSCsLen(const char* str);
/* printf-style formatting into buf, writing at most MSSPRINTF_MAX bytes
 * including the terminator.  Returns the length written, or -1 when buf or
 * format is null or the text did not fit (buf then holds the cut text). */
MInt32 MSSprintf(char* buf, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* The same with an explicit buffer size (at least 1). */
MInt32 MSSnprintf(char* buf, MInt32 size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
