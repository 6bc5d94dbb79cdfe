/* Java strings and UTF-8 text.  JNI's own "UTF" calls give modified UTF-8
 * (a character outside the Basic Multilingual Plane as two 3-byte
 * surrogates, U+0000 as two bytes), which the file system takes as a
 * different name; these convert to and from real UTF-8. */
#ifndef KV_JNI_JNI_UTF8_H
#define KV_JNI_JNI_UTF8_H

#include <jni.h>

#include <string>
#include <vector>

/* UTF-16 units to UTF-8.  False for a lone surrogate or a U+0000 (which no
 * path can hold); *out is then undefined. */
bool kv_utf16_to_utf8(const jchar* units, size_t n, std::string* out);
/* UTF-8 to UTF-16 units.  False for bytes that are not UTF-8 (stray or
 * missing continuation bytes, overlong forms, surrogates, beyond U+10FFFF,
 * a zero byte inside). */
bool kv_utf8_to_utf16(const char* text, size_t n, std::vector<jchar>* out);

/* The string's UTF-8 text in *out; false for a null string, one that
 * cannot be read or one with text no path can hold. */
bool kv_jstring_to_utf8(JNIEnv* env, jstring s, std::string* out);
/* A new local Java string of the UTF-8 text, or null (invalid text, out of
 * memory; any exception is cleared). */
jstring kv_utf8_to_jstring(JNIEnv* env, const char* text);

#endif
