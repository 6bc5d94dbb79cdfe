// Platform string helpers: length and bounded formatting.
#include "platform/mstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The caller keeps ownership of ap and must call va_end on it.
static MInt32 FormatInto(char* buf, MInt32 size, const char* format, va_list ap) {
  if (!buf || size < 1) return -1;
  if (!format) {
    buf[0] = 0;
    return -1;
  }
  const int n = std::vsnprintf(buf, (size_t)size, format, ap);
  if (n < 0) {
    buf[0] = 0;
    return -1;
  }
  // n excludes the terminator, so n == size is already a cut: with size 4, "abc" returns 3, while
  // "abcd" returns -1 and leaves "abc".
  return n < size ? n : -1;
}

extern "C" {

MInt32 MSCsLen(const char* str) {
  if (!str) return 0;
  const size_t n = std::strlen(str);
  // Clamped before the cast, which could otherwise yield a negative length.
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : (MInt32)n;
}

MInt32 MSSprintf(char* buf, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The real size of buf is unknown here.
  const MInt32 r = FormatInto(buf, MSSPRINTF_MAX, format, ap);
  va_end(ap);
  return r;
}

MInt32 MSSnprintf(char* buf, MInt32 size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const MInt32 r = FormatInto(buf, size, format, ap);
  va_end(ap);
  return r;
}

}  // extern "C"
