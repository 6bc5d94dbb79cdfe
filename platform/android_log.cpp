// Android log shim: one whole line per message, on standard error, or
// appended to the file that KV_LOG_FILE names (the device log is a stream
// of its own; a command-line program keeps its terminal for its user).
#include "platform/android_log.h"

#if !defined(__ANDROID__)

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::atomic<int> g_minPriority{ANDROID_LOG_VERBOSE};
const char kLevels[] = "??VDIWEF";

FILE* LogStream() {
  static FILE* stream = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* path = std::getenv("KV_LOG_FILE");
    if (path && *path) stream = std::fopen(path, "a");
    if (!stream) stream = stderr;
  });
  return stream;
}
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
  FILE* out = LogStream();
  const int written = (int)std::fwrite(line, 1, (size_t)n, out);
  if (out != stderr) std::fflush(out);
  return written;
}

}  // extern "C"

#endif  // !__ANDROID__
