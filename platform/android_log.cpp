// Android log shim: one whole line per message on standard error.
#include "platform/android_log.h"

#if !defined(__ANDROID__)

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<int> g_minPriority{ANDROID_LOG_VERBOSE};
const char kLevels[] = "??VDIWEF";
}  // namespace

extern "C" {

void kv_log_set_min_priority(int prio) { g_minPriority.store(prio); }

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  if (prio < g_minPriority.load() || g_minPriority.load() >= ANDROID_LOG_SILENT) return 0;
  char line[1024];
  const char level = (prio >= 0 && prio < 8) ? kLevels[prio] : '?';
  int n = std::snprintf(line, sizeof(line), "%c/%s: ", level, tag ? tag : "(null)");
  if (n < 0) return -1;
  if (n > (int)sizeof(line) - 2) n = (int)sizeof(line) - 2;
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    const int m = std::vsnprintf(line + n, sizeof(line) - (size_t)n - 1, fmt, ap);
    va_end(ap);
    if (m > 0) n += m;
  } else {
    n += std::snprintf(line + n, sizeof(line) - (size_t)n - 1, "(null)");
  }
  if (n > (int)sizeof(line) - 2) n = (int)sizeof(line) - 2;  // cut long messages
  line[n++] = '\n';
  // One fwrite per line: stdio locks the stream around it.
  return (int)std::fwrite(line, 1, (size_t)n, stderr);
}

}  // extern "C"

#endif  // !__ANDROID__
