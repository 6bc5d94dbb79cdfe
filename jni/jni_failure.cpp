// The failure messages of handleMsg: which frame or step failed and its
// code, so that the caller can tell a damaged frame from an unsupported
// one, from a burst without faces.
#include "jni/jni_log.h"
#include "jni/jni_natives.h"
#include "jni/jni_utf8.h"

void kv_send_failure(JNIEnv* env, jobject obj, jint what, jint frame, jint code, jstring path) {
  if (env == nullptr || obj == nullptr) {
    return;
  }
  jclass cls = env->GetObjectClass(obj);
  jmethodID m = cls ? env->GetMethodID(cls, "handleMsg", "(IIILjava/lang/Object;)V") : nullptr;
  if (m != nullptr) {
    env->CallVoidMethod(obj, m, what, frame, code, (jobject)path);
  }
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
  }
  if (cls) env->DeleteLocalRef(cls);
}

void kv_send_frame_failures(JNIEnv* env, jobject obj, const CDrumvale* engine) {
  if (engine == nullptr) {
    return;
  }
  for (MInt32 i = 0; i < engine->ImageCount(); i++) {
    const KV_FRAME_STATUS* f = engine->FrameStatus(i);
    if (f == nullptr || f->lResult == MOK) {
      continue;
    }
    LOGE("native_Process frame %d (%s) failed: %d", (int)i, f->pszPath ? f->pszPath : "", (int)f->lResult);
    jstring path = kv_utf8_to_jstring(env, f->pszPath);
    kv_send_failure(env, obj, KV_MSG_FRAME_FAILED, i, f->lResult, path);
    if (path != nullptr) env->DeleteLocalRef(path);
  }
}
