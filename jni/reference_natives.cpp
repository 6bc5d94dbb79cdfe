// The natives through which a file-road caller picks the reference frame
// from the face counts of the input workers (no frame is searched twice)
// and the blink engine's open-eye counts, and the scoring engine's scores
// of those same frames and faces.
#include "jni/handle_registry.h"
#include "jni/jni_log.h"
#include "jni/jni_natives.h"
#include "platform/mmem.h"

namespace {

// One number per frame from the instance, as a Java int array; null for an
// unknown handle or when the instance refuses.
jintArray FrameCounts(JNIEnv* env, jint handle, const char* name,
                      MRESULT (CDrumvale::*get)(MInt32*, MInt32)) {
  LOGD("%s in", name);
  // Held for the call: an UnInit on another thread waits for it.
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  if (env == nullptr || engine == nullptr) {
    LOGE("%s unknown handle %d", name, (int)handle);
    return nullptr;
  }
  const MInt32 n = engine->ImageCount();
  if (n < 1) return nullptr;
  MInt32* counts = (MInt32*)MMemAlloc(nullptr, (MUInt32)(n * sizeof(MInt32)));
  if (counts == nullptr) return nullptr;
  jintArray out = nullptr;
  if ((engine->*get)(counts, n) == MOK) {
    out = env->NewIntArray(n);
    if (out != nullptr) {
      env->SetIntArrayRegion(out, 0, n, (const jint*)counts);
    }
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      out = nullptr;
    }
  }
  MMemFree(nullptr, counts);
  LOGD("%s out", name);
  return out;
}

}  // namespace

jintArray native_GetFrameFaceCounts(JNIEnv* env, jobject thiz, jint handle) {
  (void)thiz;
  return FrameCounts(env, handle, "native_GetFrameFaceCounts", &CDrumvale::GetFrameFaceCounts);
}

jintArray native_GetFrameOpenEyeCounts(JNIEnv* env, jobject thiz, jint handle) {
  (void)thiz;
  return FrameCounts(env, handle, "native_GetFrameOpenEyeCounts", &CDrumvale::GetFrameOpenEyeCounts);
}

jintArray native_GetFrameScores(JNIEnv* env, jobject thiz, jint handle) {
  (void)thiz;
  return FrameCounts(env, handle, "native_GetFrameScores", &CDrumvale::GetFrameScores);
}

jint native_SetReferenceFrame(JNIEnv* env, jobject thiz, jint handle, jint index) {
  (void)env;
  (void)thiz;
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  if (engine == nullptr) {
    LOGE("native_SetReferenceFrame unknown handle %d", (int)handle);
    return MERR_INVALID_PARAM;
  }
  MRESULT res = engine->SetReferenceFrame(index);
  LOGD("native_SetReferenceFrame index = %d, ret = %d", (int)index, (int)res);
  return res;
}
