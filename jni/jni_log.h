/* Log lines of the application layer: one tag for everything. */
#ifndef KV_JNI_LOG_H
#define KV_JNI_LOG_H

#include <pthread.h>

#include "platform/android_log.h"

#define KV_JNI_TAG "Orvanex_Drumvale_JNI"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, KV_JNI_TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, KV_JNI_TAG, __VA_ARGS__)

/* A printable number for the calling thread (log lines only). */
inline int kv_thread_tag() { return (int)(((unsigned long)pthread_self() >> 8) & 0x7FFFFFFF); }

#endif
