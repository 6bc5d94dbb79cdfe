// Callbacks into Java and the person-group result objects.
#include "jni/handle_registry.h"
#include "jni/jni_log.h"
#include "jni/jni_natives.h"
#include "platform/java/java_bitmap.h"
#include "platform/mmem.h"
#include "platform/mstring.h"

void kv_send_progress(JNIEnv* env, jobject obj, jint value) {
  if (env == nullptr || obj == nullptr) {
    return;
  }
  jclass cls = env->GetObjectClass(obj);
  jmethodID m = cls ? env->GetMethodID(cls, "handleMsg", "(IIILjava/lang/Object;)V") : nullptr;
  if (m != nullptr) {
    env->CallVoidMethod(obj, m, (jint)0, value, (jint)0, (jobject) nullptr);
  }
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
  }
  if (cls) env->DeleteLocalRef(cls);
}

void CALLBACK_PROGRESS(MInt32 lValue, void* pOwner) {
  (void)lValue;
  (void)pOwner;
}

void CALLBACK_FIRSTPHOTO(MBITMAP* pPicture, void* pOwner) {
  LOGD("CALLBACK_FIRSTPHOTO in");
  if (pPicture == nullptr || pOwner == nullptr) {
    LOGE("CALLBACK_FIRSTPHOTO input is null");
    return;
  }
  LOGD("CALLBACK_FIRSTPHOTO picture = %p, plane = %p, width = %d, height = %d", (void*)pPicture,
       (void*)pPicture->pPlane[0], (int)pPicture->lWidth, (int)pPicture->lHeight);
  JNIGlobalData* data = ((CDrumvale*)pOwner)->GetJNIGlobalData();
  if (data == nullptr) {
    LOGE("CALLBACK_FIRSTPHOTO pJNIData is null");
    return;
  }
  if (data->pJvm == nullptr) {
    LOGE("CALLBACK_FIRSTPHOTO pJvm is null");
    return;
  }
  JNIEnv* env = nullptr;
  // A thread that is attached already (a test calling in from Java) stays so.
  bool attached = false;
  if (data->pJvm->GetEnv((void**)&env, JNI_VERSION_1_4) != JNI_OK) {
    if (data->pJvm->AttachCurrentThread((void**)&env, nullptr) != JNI_OK) {
      LOGE("CALLBACK_FIRSTPHOTO AttachCurrentThread failed");
      return;
    }
    attached = true;
  }
  LOGD("CALLBACK_FIRSTPHOTO _GetBitmapFromMBitmap start ------");
  jobject bitmap = _GetBitmapFromMBitmap(env, pPicture);
  LOGD("CALLBACK_FIRSTPHOTO _GetBitmapFromMBitmap end ------");
  if (bitmap != nullptr) {
    jobject obj = env->NewLocalRef(data->jObject);
    if (obj != nullptr) {
      env->CallVoidMethod(obj, data->jHandleMsg, (jint)2, (jint)pPicture->lWidth, (jint)pPicture->lHeight, bitmap);
      if (env->ExceptionCheck()) env->ExceptionClear();
      env->DeleteLocalRef(obj);
    }
    env->DeleteLocalRef(bitmap);
  }
  if (attached) {
    data->pJvm->DetachCurrentThread();
  }
  LOGD("CALLBACK_FIRSTPHOTO out");
}

namespace {
struct ResultClasses {
  jclass person = nullptr, group = nullptr, face = nullptr, rect = nullptr;
  jmethodID personInit = nullptr, groupInit = nullptr, faceInit = nullptr, rectInit = nullptr;
  void Release(JNIEnv* env) {
    if (person) env->DeleteLocalRef(person);
    if (group) env->DeleteLocalRef(group);
    if (face) env->DeleteLocalRef(face);
    if (rect) env->DeleteLocalRef(rect);
  }
};

jclass FindClassQuiet(JNIEnv* env, const char* name) {
  jclass c = env->FindClass(name);
  if (c == nullptr && env->ExceptionCheck()) env->ExceptionClear();
  return c;
}

jmethodID FindInitQuiet(JNIEnv* env, jclass c, const char* sig) {
  if (c == nullptr) return nullptr;
  jmethodID m = env->GetMethodID(c, "<init>", sig);
  if (m == nullptr && env->ExceptionCheck()) env->ExceptionClear();
  return m;
}

// Looks the four classes up; the failing step's index (0 to 6), or -1.
int LookUp(JNIEnv* env, ResultClasses* rc) {
  char name[MSSPRINTF_MAX], sig[MSSPRINTF_MAX];
  MSSprintf(name, "%s%s", KV_JNI_PACKAGE, "Kelvory_PersonGroupInfo");
  rc->person = FindClassQuiet(env, name);
  if (!rc->person) return 0;
  MSSprintf(name, "%s%s", KV_JNI_PACKAGE, "Kelvory_FaceGroupInfo");
  rc->group = FindClassQuiet(env, name);
  if (!rc->group) return 1;
  MSSprintf(name, "%s%s", KV_JNI_PACKAGE, "Kelvory_FaceInfo");
  rc->face = FindClassQuiet(env, name);
  if (!rc->face) return 2;
  MSSprintf(sig, "([L%s%s;I)V", KV_JNI_PACKAGE, "Kelvory_FaceGroupInfo");
  rc->personInit = FindInitQuiet(env, rc->person, sig);
  if (!rc->personInit) return 3;
  MSSprintf(sig, "([L%sKelvory_FaceInfo;Landroid/graphics/Rect;I)V", KV_JNI_PACKAGE);
  rc->groupInit = FindInitQuiet(env, rc->group, sig);
  if (!rc->groupInit) return 4;
  rc->faceInit = FindInitQuiet(env, rc->face, "(Landroid/graphics/Bitmap;Landroid/graphics/Rect;II)V");
  if (!rc->faceInit) return 5;
  rc->rect = FindClassQuiet(env, "android/graphics/Rect");
  rc->rectInit = FindInitQuiet(env, rc->rect, "(IIII)V");
  if (!rc->rectInit) return 6;
  return -1;
}

jobject NewRect(JNIEnv* env, const ResultClasses& rc, const MRECT& r) {
  return env->NewObject(rc.rect, rc.rectInit, (jint)r.left, (jint)r.top, (jint)r.right, (jint)r.bottom);
}
}  // namespace

jobject native_Process(JNIEnv* env, jobject thiz, jint handle) {
  LOGD("native_Process in");
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  if (env == nullptr || engine == nullptr) {
    LOGE("native_Process unknown handle %d", (int)handle);
    return nullptr;
  }
  MUInt32 t0 = MGetCurTimeStamp();
  MInt32 haveFace = engine->HaveFace();
  kv_send_frame_failures(env, thiz, engine);
  if (!haveFace) {
    LOGD("native_Process no face in any frame");
    return nullptr;
  }
  if (engine->GetJNIGlobalData() == nullptr) {
    LOGE("native_Process JNIGlobalData pJNI is null");
    return nullptr;
  }
  LOGD("native_Process decode and face detect cost time = %d", (int)(MGetCurTimeStamp() - t0));
  kv_send_progress(env, thiz, 25);
  MRESULT res = engine->Process();
  if (res != MOK) {
    LOGE("native_Process pEngine->Process res = %d", (int)res);
    kv_send_failure(env, thiz, KV_MSG_PROCESS_FAILED, -1, res, nullptr);
    return nullptr;
  }
  kv_send_progress(env, thiz, 50);
  OKELVORY_REPLACEMULTIFACEINFO info = {nullptr, 0};
  res = engine->GetAllPersonsInfo(&info);
  if (res != MOK || info.pReplaceFaceInfo == nullptr) {
    LOGE("native_Process pEngine->GetAllPersonsInfo ret = %d", (int)res);
    return nullptr;
  }
  static const char* const kLookUpFailure[] = {
      "native_Process findclass Kelvory_PersonGroupInfo failed",
      "native_Process findclass Kelvory_FaceGroupInfo failed",
      "native_Process findclass Kelvory_FaceInfo failed",
      "native_Process findclass Kelvory_PersonGroupInfo construct failed",
      "native_Process findclass Kelvory_FaceGroupInfo construct failed",
      "native_Process findclass Kelvory_FaceInfo construct failed",
      "native_Process findclass rectclazz   failed"};
  ResultClasses rc;
  int failed = LookUp(env, &rc);
  if (failed >= 0) {
    LOGE("%s", kLookUpFailure[failed]);
    rc.Release(env);
    return nullptr;
  }
  jobjectArray groups = env->NewObjectArray(info.nFaceNum, rc.group, nullptr);
  if (groups == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    LOGE("native_Process faceGroup is null");
    rc.Release(env);
    return nullptr;
  }
  MUInt32 t1 = MGetCurTimeStamp();
  LOGD("native_Process nPerson length = %d", (int)info.nFaceNum);
  jobject result = nullptr;
  bool ok = true;
  for (MInt32 i = 0; ok && i < info.nFaceNum; i++) {
    MBITMAP** thumbs = nullptr;
    MInt32 thumbCount = 0;
    res = engine->GetFaceThumbList(i, 400, 400, &thumbs, &thumbCount);
    LOGD("native_Process nPerson = %d, lThumbCount length = %d", (int)i, (int)thumbCount);
    if (res != MOK || thumbs == nullptr) {
      LOGE("native_Process GetFaceThumbList failed");
      ok = false;
      break;
    }
    const OKELVORY_REPLACEFACEINFO& person = info.pReplaceFaceInfo[i];
    MInt32 n = person.nFaceNum < thumbCount ? person.nFaceNum : thumbCount;
    LOGD("native_Process nPerson length = %d, face num = %d", (int)i, (int)n);
    jobjectArray faces = env->NewObjectArray(n, rc.face, nullptr);
    if (faces == nullptr) {
      if (env->ExceptionCheck()) env->ExceptionClear();
      LOGE("native_Process faceArray failed");
      ok = false;
      break;
    }
    for (MInt32 j = 0; ok && j < n; j++) {
      jobject rect = NewRect(env, rc, person.pReplaceFaceInfo[j].rcFace);
      jobject bitmap = thumbs[j] != nullptr ? _GetBitmapFromMBitmap(env, thumbs[j]) : nullptr;
      jobject face = rect ? env->NewObject(rc.face, rc.faceInit, bitmap, rect, (jint)person.pReplaceFaceImageIndex[j],
                                           (jint)person.pReplaceFaceInfo[j].lOrient)
                          : nullptr;
      if (face != nullptr) {
        env->SetObjectArrayElement(faces, j, face);
      } else {
        if (env->ExceptionCheck()) env->ExceptionClear();
        LOGE("native_Process face object failed");
        ok = false;
      }
      if (rect) env->DeleteLocalRef(rect);
      if (bitmap) env->DeleteLocalRef(bitmap);
      if (face) env->DeleteLocalRef(face);
    }
    if (ok) {
      jobject rect = NewRect(env, rc, person.tCurFace.rcFace);
      jobject group = rect ? env->NewObject(rc.group, rc.groupInit, faces, rect, (jint)person.nSelected) : nullptr;
      if (group != nullptr) {
        env->SetObjectArrayElement(groups, i, group);
      } else {
        if (env->ExceptionCheck()) env->ExceptionClear();
        LOGE("native_Process face group object failed");
        ok = false;
      }
      if (rect) env->DeleteLocalRef(rect);
      if (group) env->DeleteLocalRef(group);
    }
    env->DeleteLocalRef(faces);
  }
  if (ok) {
    LOGD("native_Process get all small candidates bitmap cost time = %d", (int)(MGetCurTimeStamp() - t1));
    result = env->NewObject(rc.person, rc.personInit, groups, (jint)0);
    if (result == nullptr && env->ExceptionCheck()) env->ExceptionClear();
  }
  env->DeleteLocalRef(groups);
  rc.Release(env);
  if (result == nullptr) {
    return nullptr;
  }
  LOGD("native_ProcessImg cost time = %d , total = %d--->", (int)(MGetCurTimeStamp() - t0),
       (int)(MGetCurTimeStamp() - CDrumvale::mStitchTime));
  kv_send_progress(env, thiz, 75);
  LOGD("native_Process out");
  return result;
}

jobject native_GetResultFaceInfo(JNIEnv* env, jobject thiz, jint handle) {
  (void)thiz;
  LOGD("native_GetResultFaceInfo in");
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  if (env == nullptr || engine == nullptr) {
    LOGE("native_GetResultFaceInfo unknown handle %d", (int)handle);
    return nullptr;
  }
  OKELVORY_REPLACEMULTIFACEINFO info = {nullptr, 0};
  if (engine->GetAllPersonsInfo(&info) != MOK || info.pReplaceFaceInfo == nullptr) {
    LOGE("native_GetResultFaceInfo multInfo is null");
    return nullptr;
  }
  JNIGlobalData* data = engine->GetJNIGlobalData();
  MInt32* perf = nullptr;
  MInt32 perfSize = 0;
  if (data != nullptr && engine->GetPerformanceEnable() && data->jPerformance != nullptr &&
      engine->GetPerformance(&perf, &perfSize) == MOK && perfSize >= 0) {
    jobject perfObj = env->NewLocalRef(data->jPerformance);
    jintArray arr = perfObj ? env->NewIntArray(perfSize) : nullptr;
    if (arr != nullptr) {
      env->SetIntArrayRegion(arr, 0, perfSize, (const jint*)perf);
      jclass c = env->GetObjectClass(perfObj);
      jfieldID f = env->GetFieldID(c, "mDVPerformance", "[I");
      if (f != nullptr) {
        env->SetObjectField(perfObj, f, arr);
      }
      if (env->ExceptionCheck()) env->ExceptionClear();
      env->DeleteLocalRef(c);
      env->DeleteLocalRef(arr);
    } else if (env->ExceptionCheck()) {
      env->ExceptionClear();
    }
    if (perfObj) env->DeleteLocalRef(perfObj);
  }
  static const char* const kLookUpFailure[] = {
      "native_GetResultFaceInfo findclass Kelvory_PersonGroupInfo failed",
      "native_GetResultFaceInfo findclass Kelvory_FaceGroupInfo failed",
      "native_GetResultFaceInfo findclass Kelvory_FaceInfo failed",
      "native_GetResultFaceInfo findclass Kelvory_PersonGroupInfo construct failed",
      "native_GetResultFaceInfo findclass Kelvory_FaceGroupInfo construct failed",
      "native_GetResultFaceInfo findclass Kelvory_FaceInfo construct failed",
      "native_GetResultFaceInfo findclass rectclazz failed"};
  ResultClasses rc;
  int failed = LookUp(env, &rc);
  if (failed >= 0) {
    LOGE("%s", kLookUpFailure[failed]);
    rc.Release(env);
    return nullptr;
  }
  jobjectArray groups = env->NewObjectArray(info.nFaceNum, rc.group, nullptr);
  if (groups == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    LOGE("native_GetResultFaceInfo facegroupinfoarray failed");
    rc.Release(env);
    return nullptr;
  }
  bool ok = true;
  for (MInt32 i = 0; ok && i < info.nFaceNum; i++) {
    const MRECT& r = info.pReplaceFaceInfo[i].tCurFace.rcFace;
    LOGD("native_GetResultFaceInfo get res rect %d, %d, %d, %d", (int)r.left, (int)r.top, (int)r.right,
         (int)r.bottom);
    jobject rect = NewRect(env, rc, r);
    jobject group = rect ? env->NewObject(rc.group, rc.groupInit, (jobjectArray) nullptr, rect, (jint)0) : nullptr;
    if (group != nullptr) {
      env->SetObjectArrayElement(groups, i, group);
    } else {
      if (env->ExceptionCheck()) env->ExceptionClear();
      ok = false;
    }
    if (rect) env->DeleteLocalRef(rect);
    if (group) env->DeleteLocalRef(group);
  }
  jobject result = ok ? env->NewObject(rc.person, rc.personInit, groups, (jint)0) : nullptr;
  if (result == nullptr && env->ExceptionCheck()) env->ExceptionClear();
  env->DeleteLocalRef(groups);
  rc.Release(env);
  LOGD("native_GetResultFaceInfo out");
  return result;
}
