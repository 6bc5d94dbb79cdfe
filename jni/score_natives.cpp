// The two static scoring natives: a CPictureScore on the stack per call,
// scores copied into the Java object before it goes.
#include <jni.h>

#include <string>


#include "jni/CPictureScore.h"
#include "jni/jni_log.h"
#include "jni/jni_natives.h"
#include "jni/jni_utf8.h"
#include "merror.h"
#include "obst_engine.h"
#include "platform/mmem.h"

namespace {

// Sets an int[] field of obj to a new array holding values.
bool SetIntArrayField(JNIEnv* env, jobject obj, const char* field, const MInt32* values, jsize n) {
  jclass cls = env->GetObjectClass(obj);
  jfieldID fid = cls ? env->GetFieldID(cls, field, "[I") : nullptr;
  if (cls) env->DeleteLocalRef(cls);
  if (!fid) {
    env->ExceptionClear();
    return false;
  }
  jintArray arr = env->NewIntArray(n);
  if (!arr) {
    env->ExceptionClear();
    return false;
  }
  env->SetIntArrayRegion(arr, 0, n, reinterpret_cast<const jint*>(values));
  env->SetObjectField(obj, fid, arr);
  env->DeleteLocalRef(arr);
  return true;
}

void FreePaths(char** list, jsize n) {
  if (!list) return;
  for (jsize i = 0; i < n; ++i)
    if (list[i]) MMemFree(nullptr, list[i]);
  MMemFree(nullptr, list);
}

}  // namespace

extern "C" {

jint native_ImageScore(JNIEnv* env, jclass, jobjectArray paths, jobject out) {
  LOGD("native_ImageScore in, pathArray = %p, outScore = %p", (void*)paths, (void*)out);
  if (!out || !paths) return MERR_INVALID_PARAM;
  const jsize n = env->GetArrayLength(paths);
  if (n < 1 || n > OBST_MAX_FRAMES) {
    LOGE("native_ImageScore %d paths (1 to %d)", (int)n, OBST_MAX_FRAMES);
    return MERR_INVALID_PARAM;
  }
  auto** list = static_cast<char**>(MMemAlloc(nullptr, (MUInt32)(n * sizeof(char*))));
  if (!list) {
    LOGE("native_ImageScore ppFileList MERR_NO_MEMORY");
    LOGD("native_ImageScore out ret= %d", MERR_NO_MEMORY);
    return MERR_NO_MEMORY;
  }
  MMemSet(list, 0, (MUInt32)(n * sizeof(char*)));
  MInt32 rc = MOK;
  for (jsize i = 0; i < n && rc == MOK; ++i) {
    jstring s = (jstring)env->GetObjectArrayElement(paths, i);
    if (!s) {
      rc = MERR_INVALID_PARAM;
      break;
    }
    std::string text;
    if (!kv_jstring_to_utf8(env, s, &text) || text.empty() || text.size() > KV_MAX_PATH_BYTES) {
      LOGE("native_ImageScore path %d has %d bytes (at most %d)", (int)i, (int)text.size(), KV_MAX_PATH_BYTES);
      rc = MERR_INVALID_PARAM;
    } else if (!(list[i] = static_cast<char*>(MMemAlloc(nullptr, KV_MAX_PATH_BYTES + 1)))) {
      LOGE("native_ImageScore ppFileList[%d] MERR_NO_MEMORY", (int)i);
      rc = MERR_NO_MEMORY;
    } else {
      MMemSet(list[i], 0, KV_MAX_PATH_BYTES + 1);
      MMemCpy(list[i], text.data(), (MUInt32)text.size());
      LOGD("native_ImageScore ppFileList[%d] = %s ", (int)i, list[i]);
    }
    env->DeleteLocalRef(s);
  }
  {
    CPictureScore score;
    if (rc == MOK) {
      rc = score.Init(list, n);
      LOGD("native_ImageScore scoreEngine.Init = %d ", rc);
    }
    MInt32* scores = nullptr;
    if (rc == MOK) rc = score.Score(&scores);
    if (rc == MOK) {
      if (SetIntArrayField(env, out, "mScores", scores, n)) LOGD("native_ImageScore set mScores");
      else rc = MERR_INVALID_PARAM;
    }
    FreePaths(list, n);
    LOGD("native_ImageScore out ret= %d", rc);
  }
  return rc;
}

jint native_ImageScoreWithRawData(JNIEnv* env, jclass, jlong bitmaps, jlong preData, jint length, jobject out,
                                  jobject perf, jboolean enable) {
  LOGD("native_ImageScoreWithRawData in, pMbitmap = %ld, length = %d, outScore = %p", (long)bitmaps, (int)length,
       (void*)out);
  if (!bitmaps || !preData || !out || length < 1) return MERR_INVALID_PARAM;
  if (length > OBST_MAX_FRAMES) {
    LOGE("native_ImageScoreWithRawData length = %d (at most %d)", (int)length, OBST_MAX_FRAMES);
    return MERR_INVALID_PARAM;
  }
  LOGD("native_ImageScoreWithRawData enable = %d ", (int)enable);
  MInt32 size = 0;
  MInt32* timing = nullptr;
  if (enable) {
    if (!perf) return MERR_INVALID_PARAM;
    jclass cls = env->GetObjectClass(perf);
    jfieldID fid = cls ? env->GetFieldID(cls, "mSize", "I") : nullptr;
    if (cls) env->DeleteLocalRef(cls);
    if (!fid) {
      env->ExceptionClear();
      return MERR_INVALID_PARAM;
    }
    size = env->GetIntField(perf, fid);
    LOGD("native_ImageScoreWithRawData env->GetIntField lSize = %d ", (int)size);
    if (size < 0 || size > 1024) return MERR_INVALID_PARAM;
    // The scoring writes five entries whatever the Java side asked for.
    const MInt32 entries = size < KV_SCORE_TIMING_ENTRIES ? KV_SCORE_TIMING_ENTRIES : size;
    timing = static_cast<MInt32*>(MMemAlloc(nullptr, (MUInt32)(entries * sizeof(MInt32))));
    if (!timing) {
      LOGE("native_ImageScoreWithRawData pSelectData malloc failed!");
      return MERR_NO_MEMORY;
    }
    MMemSet(timing, 0, (MUInt32)(entries * sizeof(MInt32)));
  }
  MInt32 rc;
  {
    CPictureScore score;
    rc = score.InitRawInput(length, timing, enable ? 1 : 0);
    LOGD("native_ImageScore scoreEngine.Init = %d ", rc);
    MInt32* scores = nullptr;
    if (rc == MOK)
      rc = score.ScoreRawInput(reinterpret_cast<MBITMAP*>((intptr_t)bitmaps), reinterpret_cast<void*>((intptr_t)preData),
                               &scores);
    if (rc == MOK) {
      if (SetIntArrayField(env, out, "mScores", scores, length)) LOGD("native_ImageScore set mScores");
      else rc = MERR_INVALID_PARAM;
    }
    if (rc == MOK && enable && !SetIntArrayField(env, perf, "mSelectPerformance", timing, size)) rc = MERR_INVALID_PARAM;
  }
  if (timing) MMemFree(nullptr, timing);  // on every path
  LOGD("native_ImageScoreWithRawData out");
  return rc;
}

}  // extern "C"
