// JPEG frames whose declared size, components and precision vary, handed
// to the service through native_Init and native_SetImagePaths as the camera
// app hands them (a stand-in JNI environment gives the Java strings and
// arrays), then torn down with native_UnInit, which joins the input
// workers.  Every frame must end in a result code: no buffer is made from a
// declared size before the header is checked.
//
// Input: byte 0 the instance size (8 to 256 a side), byte 1 the frame
// count (1 to 3), byte 2 bit 0: patch the first frame header with bytes
// 3..7 (precision, height, width), bit 1: the instance takes the size the
// frame header declares, as groupshot does; then the JPEG file itself.
#include <jni.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jni/jni_natives.h"
#include "platform/android_log.h"

namespace {

// The Java objects the natives see: a String is its UTF-16 units, an
// array its element handles.
struct FakeString {
  std::vector<jchar> units;
};
struct FakeArray {
  std::vector<jobject> items;
};
int g_object;  // the calling object, its class and method id

jint JNICALL GetEnv(JavaVM*, void**, jint) { return JNI_EDETACHED; }
jint JNICALL Attach(JavaVM*, void**, void*) { return JNI_ERR; }  // the first photo is not sent
jint JNICALL Detach(JavaVM*) { return JNI_OK; }

JNIInvokeInterface_ g_vmFns;
JavaVM g_vm;
JNINativeInterface_ g_fns;

jint JNICALL GetJavaVM(JNIEnv*, JavaVM** vm) {
  *vm = &g_vm;
  return JNI_OK;
}
jobject JNICALL NewWeakGlobalRef(JNIEnv*, jobject o) { return o; }
void JNICALL DeleteRef(JNIEnv*, jobject) {}
jclass JNICALL GetObjectClass(JNIEnv*, jobject) { return (jclass)&g_object; }
jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char*, const char*) { return (jmethodID)&g_object; }
jboolean JNICALL ExceptionCheck(JNIEnv*) { return JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv*) {}
jsize JNICALL GetArrayLength(JNIEnv*, jarray a) { return (jsize)((FakeArray*)a)->items.size(); }
jobject JNICALL GetObjectArrayElement(JNIEnv*, jobjectArray a, jsize i) { return ((FakeArray*)a)->items[(size_t)i]; }
jsize JNICALL GetStringLength(JNIEnv*, jstring s) { return (jsize)((FakeString*)s)->units.size(); }
void JNICALL GetStringRegion(JNIEnv*, jstring s, jsize start, jsize len, jchar* buf) {
  const std::vector<jchar>& u = ((FakeString*)s)->units;
  if (len > 0) memcpy(buf, u.data() + start, (size_t)len * sizeof(jchar));
}

JNIEnv* Env() {
  static JNIEnv env;
  if (env.functions == nullptr) {
    g_vmFns.GetEnv = GetEnv;
    g_vmFns.AttachCurrentThread = Attach;
    g_vmFns.DetachCurrentThread = Detach;
    g_vm.functions = &g_vmFns;
    g_fns.GetJavaVM = GetJavaVM;
    g_fns.NewWeakGlobalRef = NewWeakGlobalRef;
    g_fns.DeleteWeakGlobalRef = (void(JNICALL*)(JNIEnv*, jweak))DeleteRef;
    g_fns.DeleteLocalRef = DeleteRef;
    g_fns.GetObjectClass = GetObjectClass;
    g_fns.GetMethodID = GetMethodID;
    g_fns.ExceptionCheck = ExceptionCheck;
    g_fns.ExceptionClear = ExceptionClear;
    g_fns.GetArrayLength = GetArrayLength;
    g_fns.GetObjectArrayElement = GetObjectArrayElement;
    g_fns.GetStringLength = GetStringLength;
    g_fns.GetStringRegion = GetStringRegion;
    env.functions = &g_fns;
    kv_log_set_min_priority(ANDROID_LOG_SILENT);
  }
  return &env;
}

// A frame name with a character outside the Basic Multilingual Plane, so
// that the path goes through the UTF-16 to UTF-8 conversion whole.
std::string FramePath() {
  return "/tmp/kv_fuzz_frame_" + std::to_string(getpid()) + "_\xF0\x9F\x93\xB7.jpg";
}

FakeString Utf16Of(const std::string& s) {
  FakeString f;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (c == 0xF0) {  // the one 4-byte character of FramePath
      f.units.push_back(0xD83D);
      f.units.push_back(0xDCF7);
      i += 3;
    } else {
      f.units.push_back(c);
    }
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int width = 8 + data[0], height = width * 3 / 4;
  const int count = 1 + data[1] % 3;
  std::vector<uint8_t> jpeg(data + 8, data + size);
  for (size_t i = 0; i + 9 < jpeg.size(); i++) {
    const uint8_t m = jpeg[i + 1];
    if (jpeg[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (data[2] & 1) memcpy(&jpeg[i + 4], data + 3, 5);  // precision, height, width
      if (data[2] & 2) {
        height = (jpeg[i + 5] << 8) | jpeg[i + 6];
        width = (jpeg[i + 7] << 8) | jpeg[i + 8];
      }
      break;
    }
  }
  const std::string path = FramePath();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(jpeg.data(), 1, jpeg.size(), f);
  fclose(f);

  JNIEnv* env = Env();
  jobject thiz = (jobject)&g_object;
  jint h = native_Init(env, thiz, width, height, 1280, 32, count, 0, nullptr, 0, nullptr, nullptr, 0,
                       JNI_FALSE, nullptr);
  if (h != 0) {
    FakeString s = Utf16Of(path);
    FakeArray paths;
    for (int i = 0; i < count; i++) paths.items.push_back((jobject)&s);
    native_SetImagePaths(env, thiz, h, (jobjectArray)&paths);
    native_UnInit(env, thiz, h);
  }
  unlink(path.c_str());
  return 0;
}
