/* The Android log call, for hosts without Android's log library: every
 * message becomes one line "<level>/<tag>: <text>" on standard error.
 * Lines are written whole even when several threads log at once. */
#ifndef KV_PLATFORM_ANDROID_LOG_H
#define KV_PLATFORM_ANDROID_LOG_H

#if defined(__ANDROID__)
/* On the device the system's log library provides the call. */
#include <android/log.h>
#define kv_log_set_min_priority(prio) ((void)(prio))
#else

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT
} android_LogPriority;

/* Writes one message; returns the number of bytes written, or a negative
 * value.  A null tag or format is written as "(null)". */
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Messages below this priority are dropped (default ANDROID_LOG_VERBOSE);
 * ANDROID_LOG_SILENT drops all.  Lets tests keep their output short. */
void kv_log_set_min_priority(int prio);

#ifdef __cplusplus
}
#endif

#endif /* !__ANDROID__ */

#endif
