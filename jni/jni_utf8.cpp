#include "jni/jni_utf8.h"

#include <cstring>

bool kv_utf16_to_utf8(const jchar* units, size_t n, std::string* out) {
  out->clear();
  out->reserve(n * 3);
  for (size_t i = 0; i < n; i++) {
    unsigned long c = units[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= n || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back((char)c);
    } else if (c < 0x800) {
      out->push_back((char)(0xC0 | (c >> 6)));
      out->push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back((char)(0xE0 | (c >> 12)));
      out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
      out->push_back((char)(0x80 | (c & 0x3F)));
    } else {
      out->push_back((char)(0xF0 | (c >> 18)));
      out->push_back((char)(0x80 | ((c >> 12) & 0x3F)));
      out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
      out->push_back((char)(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

bool kv_utf8_to_utf16(const char* text, size_t n, std::vector<jchar>* out) {
  out->clear();
  const unsigned char* p = (const unsigned char*)text;
  for (size_t i = 0; i < n;) {
    unsigned long c = p[i];
    size_t more;
    unsigned long least;
    if (c == 0) return false;
    if (c < 0x80) {
      more = 0, least = 0;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, least = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, least = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, least = 0x10000, c &= 0x07;
    } else {
      return false;
    }
    if (more > n - i - 1) return false;
    for (size_t k = 1; k <= more; k++) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      out->push_back((jchar)(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back((jchar)(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back((jchar)c);
    }
    i += more + 1;
  }
  return true;
}

bool kv_jstring_to_utf8(JNIEnv* env, jstring s, std::string* out) {
  if (env == nullptr || s == nullptr) return false;
  const jsize n = env->GetStringLength(s);
  std::vector<jchar> units((size_t)(n > 0 ? n : 1));
  env->GetStringRegion(s, 0, n, units.data());
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return false;
  }
  return kv_utf16_to_utf8(units.data(), (size_t)n, out);
}

jstring kv_utf8_to_jstring(JNIEnv* env, const char* text) {
  std::vector<jchar> units;
  if (env == nullptr || text == nullptr || !kv_utf8_to_utf16(text, strlen(text), &units)) return nullptr;
  const jchar none = 0;
  jstring s = env->NewString(units.empty() ? &none : units.data(), (jsize)units.size());
  if (s == nullptr && env->ExceptionCheck()) env->ExceptionClear();
  return s;
}
