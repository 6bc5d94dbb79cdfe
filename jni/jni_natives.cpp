// JNI_OnLoad, registration, and the natives that drive one instance.
#include "jni/jni_natives.h"

#include <new>
#include <string>

#include "jni/handle_registry.h"
#include "jni/jni_log.h"
#include "jni/jni_utf8.h"
#include "platform/java/java_bitmap.h"
#include "platform/mmem.h"
#include "platform/mstring.h"

namespace {
// A Java long that names a process address: non-zero and representable as
// a pointer of this build (32-bit ARM has 32-bit addresses).
bool IsAddress(jlong v) { return v != 0 && (jlong)(intptr_t)v == v; }

// Takes a record filled only in part: native_Init zeroes it first, so a reference not yet made is
// null and skipped. The references go before the memory that holds them.
void DeleteJniData(JNIEnv* env, JNIGlobalData* data) {
  if (data == nullptr) return;
  if (env != nullptr) {
    if (data->jPerformance != nullptr) env->DeleteWeakGlobalRef(data->jPerformance);
    if (data->jObject != nullptr) env->DeleteWeakGlobalRef(data->jObject);
  }
  MMemFree(nullptr, data);
}

// Copies a Java int array of at least `count` entries; null (and a log line)
// when it is missing or too short.
MInt32* CopyIntArray(JNIEnv* env, jintArray arr, jint count, const char* what) {
  // A longer array is accepted and only its first count entries are copied. The caller owns the
  // result and frees it with MMemFree.
  if (arr == nullptr || env->GetArrayLength(arr) < count) {
    LOGE("native_Init %s is null or shorter than %d", what, (int)count);
    return nullptr;
  }
  MInt32* out = (MInt32*)MMemAlloc(nullptr, (MUInt32)((count > 0 ? count : 1) * sizeof(MInt32)));
  if (out == nullptr) return nullptr;
  env->GetIntArrayRegion(arr, 0, count, (jint*)out);
  // A pending exception has to be cleared before further JNI calls are made, and it would
  // otherwise be thrown in Java on return.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    MMemFree(nullptr, out);
    return nullptr;
  }
  return out;
}
}  // namespace

// Builds the callback record, then the instance, then registers it. Failures before the instance
// exists return a result code; later ones all go through the common clean-up at the end and return
// KV_INVALID_HANDLE. A success is a handle of at least KV_FIRST_HANDLE, which is how the caller
// tells it from a code.
jint native_Init(JNIEnv* env, jobject thiz, jint width, jint height, jint displayWidth, jint thumbWidth, jint count,
                 jint rotation, jintArray exifDelete, jint deleteCount, jintArray exifFields, jintArray exifValues,
                 jint modifyCount, jboolean performance, jobject perfData) {
  LOGD("native_Init in");
  if (env == nullptr) {
    LOGE("native_Init env is null");
    return MERR_INVALID_PARAM;
  }
  JNIGlobalData* data = (JNIGlobalData*)MMemAlloc(nullptr, sizeof(JNIGlobalData));
  if (data == nullptr) {
    LOGE("native_Init pData is null");
    return MERR_INVALID_PARAM;
  }
  // The zeroes let DeleteJniData run from any of the exits below, whichever fields have been set
  // by then.
  MMemSet(data, 0, sizeof(JNIGlobalData));
  // A JNIEnv belongs to one thread, while the JavaVM can be used from all of them; a callback on a
  // worker thread gets its own env through it.
  env->GetJavaVM(&data->pJvm);
  // thiz is a local reference and ends with this call, so the record needs its own. A weak one
  // does not keep the Java object from being collected.
  data->jObject = env->NewWeakGlobalRef(thiz);
  jclass cls = env->GetObjectClass(thiz);
  // Looked up on the object's runtime class. The method ID is no reference and stays valid after
  // the class's local reference is deleted.
  data->jHandleMsg = cls ? env->GetMethodID(cls, "handleMsg", "(IIILjava/lang/Object;)V") : nullptr;
  if (cls) env->DeleteLocalRef(cls);
  if (data->jHandleMsg == nullptr) {
    // A failed lookup leaves NoSuchMethodError pending; cleared here, the caller sees only the
    // result code.
    if (env->ExceptionCheck()) env->ExceptionClear();
    LOGE("native_Init can not find hanldeMsg method.");
    DeleteJniData(env, data);
    return MERR_UNSUPPORTED;
  }
  jint perfSize = 0;
  // perfData is looked at only when performance is set, so null is fine otherwise and perfSize
  // stays 0.
  if (performance) {
    if (perfData == nullptr) {
      LOGE("native_Init performance object is null");
      DeleteJniData(env, data);
      return MERR_INVALID_PARAM;
    }
    jclass pc = env->GetObjectClass(perfData);
    jfieldID f = env->GetFieldID(pc, "mSize", "I");
    env->DeleteLocalRef(pc);
    if (f == nullptr) {
      env->ExceptionClear();
      LOGE("native_Init performance object has no mSize");
      DeleteJniData(env, data);
      return MERR_INVALID_PARAM;
    }
    perfSize = env->GetIntField(perfData, f);
    data->jPerformance = env->NewWeakGlobalRef(perfData);
  }
  CDrumvale* engine = new (std::nothrow) CDrumvale();
  if (engine == nullptr) {
    LOGE("native_Init pEngine is null");
    DeleteJniData(env, data);
    return MERR_INVALID_PARAM;
  }
  MUInt32* delList = nullptr;
  FieldValue* modList = nullptr;
  MRESULT res = MOK;
  // The bounds are checked before the counts enter the size calculations below. From here on a
  // failure sets res instead of returning, so that lists, instance and record are all released at
  // the end.
  if (deleteCount < 0 || deleteCount > 4096 || modifyCount < 0 || modifyCount > 4096) {
    LOGE("native_Init exif list counts %d, %d", (int)deleteCount, (int)modifyCount);
    res = MERR_INVALID_PARAM;
  }
  if (res == MOK && deleteCount > 0) {
    // The Java ints are taken over bit for bit as unsigned values: -1 in the array becomes
    // 0xFFFFFFFF in the list.
    delList = (MUInt32*)CopyIntArray(env, exifDelete, deleteCount, "pexifDelAddress");
    if (delList == nullptr) {
      LOGE("native_Init pDwexifDelArray is null");
      res = MERR_INVALID_PARAM;
    }
    for (jint i = 0; res == MOK && i < deleteCount; i++) {
      LOGD("native_Init pDwexifDelArray[%d] = %lu", (int)i, (unsigned long)delList[i]);
    }
  }
  if (res == MOK && modifyCount > 0) {
    // The two arrays run in parallel: fields {5, 9} with values {1, 2} become the pairs (5, 1) and
    // (9, 2). Both need at least modifyCount entries.
    MInt32* fields = CopyIntArray(env, exifFields, modifyCount, "pExifModiAddress");
    MInt32* values = CopyIntArray(env, exifValues, modifyCount, "pExifModiNumAddress");
    modList = (FieldValue*)MMemAlloc(nullptr, (MUInt32)(modifyCount * sizeof(FieldValue)));
    // All three blocks are requested before the test, so some may exist when another is missing;
    // the null checks further down free just those.
    if (fields == nullptr || values == nullptr || modList == nullptr) {
      LOGE("native_Init pStructModifyExif is null");
      res = MERR_INVALID_PARAM;
    } else {
      for (jint i = 0; i < modifyCount; i++) {
        modList[i].field = fields[i];
        modList[i].value = values[i];
        LOGD("native_Init pStructModifyExif[%d].field = %lu", (int)i, (unsigned long)(MUInt32)fields[i]);
        LOGD("native_Init pStructModifyExif[%d].value = %lu", (int)i, (unsigned long)(MUInt32)values[i]);
      }
    }
    if (fields) MMemFree(nullptr, fields);
    if (values) MMemFree(nullptr, values);
  }
  if (res == MOK) {
    ENGINE_Callbacks cb = {CALLBACK_FIRSTPHOTO, CALLBACK_PROGRESS};
    // The record is handed over before Init, so it is in place for whatever Init starts.
    // native_UnInit gets it back from the instance and deletes it.
    engine->SetCallbacks(cb, data);
    res = engine->Init(width, height, displayWidth, thumbWidth, count, rotation, delList, deleteCount, modList,
                       modifyCount, performance ? 1 : 0, perfSize);
  }
  // Both lists end here, on success too, so the instance cannot hold on to these pointers after
  // Init.
  if (delList) MMemFree(nullptr, delList);
  if (modList) MMemFree(nullptr, modList);
  MInt32 handle = KV_INVALID_HANDLE;
  if (res == MOK) {
    // Registered only after Init has succeeded: no other thread can reach a half-built instance
    // through a handle. A full registry is treated like a failed Init.
    handle = kv_registry_add(engine);
    if (handle == KV_INVALID_HANDLE) {
      LOGE("native_Init too many instances");
    }
  } else {
    LOGE("native_Init pEngine->Init ret = %d", (int)res);
  }
  if (handle == KV_INVALID_HANDLE) {
    // Nothing of a failed set-up outlives the call.
    engine->Uninit();
    delete engine;
    DeleteJniData(env, data);
    return KV_INVALID_HANDLE;
  }
  LOGD("native_Init out, pEngine address = %p", (void*)engine);
  return handle;
}

// Order matters: the handle is removed first, so no new call can get the instance, then its work
// is stopped, and the record and the object go last.
void native_UnInit(JNIEnv* env, jobject thiz, jint handle) {
  (void)thiz;
  LOGD("native_UnInit in");
  // Blocks until calls running on the instance in other threads have released it. Called from
  // inside one of this thread's own calls on the instance, it gives null and the instance stays
  // alive.
  CDrumvale* engine = kv_registry_remove(handle);
  if (engine != nullptr) {
    // Workers still running may call into Java through the record: join
    // them before the record goes.  Uninit resets the instance's pointer
    // to the record, so it is taken first.
    JNIGlobalData* data = engine->GetJNIGlobalData();
    engine->Uninit();
    DeleteJniData(env, data);
    delete engine;
  } else {
    // Also reached by a second tear-down of the same handle, since the first one took it out of
    // the registry.
    LOGE("native_UnInit unknown handle %d", (int)handle);
  }
  LOGD("native_UnInit out");
}

// Converts the Java strings to zero-terminated UTF-8 copies, passes them all to the instance in
// one call and frees them again. One bad path refuses the whole list, and the instance is then not
// called.
jint native_SetImagePaths(JNIEnv* env, jobject thiz, jint handle, jobjectArray paths) {
  (void)thiz;
  // Keeps the instance alive until this function returns; the destructor releases it on every
  // exit. A handle that is not live gives a null engine, tested below.
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  LOGD("native_SetImagePaths hEngine: %p, pathArray: %p", (void*)engine, (void*)paths);
  if (env == nullptr || engine == nullptr || paths == nullptr) {
    return MERR_INVALID_PARAM;
  }
  jsize n = env->GetArrayLength(paths);
  if (n < 1 || n > KV_MAX_FRAMES) {
    LOGE("native_SetImagePaths path count %d", (int)n);
    return MERR_INVALID_PARAM;
  }
  char** list = (char**)MMemAlloc(nullptr, (MUInt32)(n * sizeof(char*)));
  if (list == nullptr) {
    LOGE("native_SetImagePaths ppFileList MERR_NO_MEMORY");
    return MERR_NO_MEMORY;
  }
  // The clean-up loop frees the entries that are not null, so entries the conversion did not reach
  // have to be zero.
  MMemSet(list, 0, (MUInt32)(n * sizeof(char*)));
  MRESULT res = MOK;
  for (jsize i = 0; i < n && res == MOK; i++) {
    jstring s = (jstring)env->GetObjectArrayElement(paths, i);
    if (s == nullptr) {
      LOGE("native_SetImagePaths path %d is null", (int)i);
      res = MERR_INVALID_PARAM;
      break;
    }
    std::string text;
    if (!kv_jstring_to_utf8(env, s, &text)) {
      LOGE("native_SetImagePaths path %d is not valid text", (int)i);
      res = MERR_INVALID_PARAM;
    } else if (text.empty() || text.size() > KV_MAX_PATH_BYTES) {
      // The limit counts UTF-8 bytes, not characters: a path of 10 letters "é" has 20 bytes.
      LOGE("native_SetImagePaths path %d has %d bytes (at most %d)", (int)i, (int)text.size(), KV_MAX_PATH_BYTES);
      res = MERR_INVALID_PARAM;
    } else {
      list[i] = (char*)MMemAlloc(nullptr, KV_MAX_PATH_BYTES + 1);
      if (list[i] == nullptr) {
        res = MERR_NO_MEMORY;
      } else {
        // The text is copied without its terminator; the zeroed extra byte ends the string even at
        // the full KV_MAX_PATH_BYTES.
        MMemSet(list[i], 0, KV_MAX_PATH_BYTES + 1);
        MMemCpy(list[i], text.data(), (MUInt32)text.size());
        LOGD("native_SetImagePaths ppFileList[%d] = %s ", (int)i, list[i]);
      }
    }
    // Released in each pass, since local references otherwise pile up until the native returns.
    env->DeleteLocalRef(s);
  }
  if (res == MOK) {
    // The copies are freed right after this call, so the instance cannot keep the pointers it is
    // given.
    res = engine->SetImagePaths(list, n);
  }
  for (jsize i = 0; i < n; i++) {
    if (list[i]) MMemFree(nullptr, list[i]);
  }
  MMemFree(nullptr, list);
  return res;
}

// Takes two native addresses carried in Java longs and an int array. Only the array is copied
// here; the memory behind the addresses stays the caller's and is not freed.
jint native_SetRawDataAddress(JNIEnv* env, jobject thiz, jint handle, jlong bitmaps, jlong preData,
                              jintArray bestIndex, jlong reserved) {
  (void)thiz;
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  LOGD("native_SetRawDataAddress hEngine: %p, lMbitmapPtr: %p, lPreData: %ld, bestIndex: %p", (void*)engine,
       (void*)(intptr_t)bitmaps, (long)preData, (void*)bestIndex);
  // An address must survive the round trip through a pointer. In a 32-bit build 0x100000000 is
  // refused, and an address from 0x80000000 up must arrive sign-extended: 0xFFFFFFFF90000000
  // passes, 0x90000000 does not.
  if (env == nullptr || engine == nullptr || !IsAddress(bitmaps) || !IsAddress(preData) || bestIndex == nullptr) {
    return MERR_INVALID_PARAM;
  }
  // The length of bestIndex is also the count given to SetRawData; there is no separate argument
  // for it.
  jsize n = env->GetArrayLength(bestIndex);
  LOGD("native_SetRawDataAddress count = %ld", (long)n);
  if (n < 1) {
    return MERR_INVALID_PARAM;
  }
  MInt32* copy = (MInt32*)MMemAlloc(nullptr, (MUInt32)(n * sizeof(MInt32)));
  if (copy == nullptr) {
    LOGE("native_SetRawDataAddress pBestIndex is null");
    return MERR_INVALID_PARAM;
  }
  MMemSet(copy, 0, (MUInt32)(n * sizeof(MInt32)));
  env->GetIntArrayRegion(bestIndex, 0, n, (jint*)copy);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    LOGE("native_SetRawDataAddress pInputAddress is null");
    MMemFree(nullptr, copy);
    return MERR_INVALID_PARAM;
  }
  for (jsize i = 0; i < n; i++) {
    LOGD("native_SetRawDataAddress pBestIndex[%d] = %lu", (int)i, (unsigned long)(MUInt32)copy[i]);
  }
  // Only the low 32 bits of reserved are passed on: 0x100000005 arrives as 5.
  MRESULT res = engine->SetRawData((MBITMAP*)(intptr_t)bitmaps, (void*)(intptr_t)preData, copy, n,
                                   (MInt32)(reserved & 0xFFFFFFFF));
  LOGD("native_SetRawDataAddress pEngine->SetRawData = %d", (int)res);
  MMemFree(nullptr, copy);
  return res;
}

// Runs the merge and hands the picture to Java through out. The picture is not freed here; use
// stays in scope until ReturnBitmap is done, so the instance cannot be torn down by another thread
// in between.
jint native_ApplyMerge(JNIEnv* env, jobject thiz, jint handle, jint faceIndex, jint replaceImgIndex, jobject out) {
  (void)thiz;
  LOGD("native_ApplyMerge in");
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  if (env == nullptr || engine == nullptr || out == nullptr) {
    LOGE("native_ApplyMerge MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  MBITMAP* picture = nullptr;
  MRESULT res = engine->ApplyMerge(faceIndex, replaceImgIndex, &picture);
  // A successful merge without a picture leaves out untouched and still returns MOK.
  if (res == MOK && picture != nullptr) {
    res = ReturnBitmap(env, out, *picture);
  }
  LOGD("native_ApplyMerge out");
  return res;
}

// Several replacements in one call: entry i of faceIndexs goes with entry i of
// replaceFaceImageIndexs.
jint native_ApplyMultiMerge(JNIEnv* env, jobject thiz, jint handle, jintArray faceIndexs,
                            jintArray replaceFaceImageIndexs, jobject out) {
  (void)thiz;
  LOGD("native_ApplyMultiMerge in");
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  if (env == nullptr || engine == nullptr || out == nullptr) {
    LOGE("native_ApplyMultiMerge MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  MUInt32 t = MGetCurTimeStamp();
  jint* persons = faceIndexs ? env->GetIntArrayElements(faceIndexs, nullptr) : nullptr;
  jint* candidates = replaceFaceImageIndexs ? env->GetIntArrayElements(replaceFaceImageIndexs, nullptr) : nullptr;
  MRESULT res;
  // Covers a null argument and a failed pin alike. Both messages are logged whichever array was at
  // fault.
  if (persons == nullptr || candidates == nullptr) {
    LOGE("native_ApplyMultiMerge GetIntArrayElements for faceIndexs failed");
    LOGE("native_ApplyMultiMerge GetIntArrayElements for replaceFaceImageIndexs failed");
    // Only one count reaches ApplyMultiMerge, so with unequal lengths it would read past the
    // shorter array.
    res = MERR_INVALID_PARAM;
  } else if (env->GetArrayLength(faceIndexs) != env->GetArrayLength(replaceFaceImageIndexs)) {
    LOGE("native_ApplyMultiMerge arrays of %d and %d entries", (int)env->GetArrayLength(faceIndexs),
         (int)env->GetArrayLength(replaceFaceImageIndexs));
    res = MERR_INVALID_PARAM;
  } else {
    MBITMAP* picture = nullptr;
    res = engine->ApplyMultiMerge((const MInt32*)persons, (const MInt32*)candidates, env->GetArrayLength(faceIndexs),
                                  &picture);
    LOGD("native_ApplyMultiMerge ApplyMultiMerge ret = %d", (int)res);
    if (res == MOK && picture != nullptr) {
      res = ReturnBitmap(env, out, *picture);
    }
  }
  // Each array obtained is released, also when the other one failed. JNI_ABORT skips copying back,
  // as the entries were only read.
  if (persons) env->ReleaseIntArrayElements(faceIndexs, persons, JNI_ABORT);
  if (candidates) env->ReleaseIntArrayElements(replaceFaceImageIndexs, candidates, JNI_ABORT);
  LOGD("native_ApplyMultiMerge cost time = %d --->", (int)(MGetCurTimeStamp() - t));
  LOGD("native_ApplyMultiMerge out");
  return res;
}

// The JPEG comes as a native address and a length, not as a Java array, so env plays no part.
jint native_SetExifInfo(JNIEnv* env, jobject thiz, jint handle, jlong jpeg, jlong size) {
  (void)env;
  (void)thiz;
  LOGD("Native_setExifInfo in");
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  // size is checked as a 64-bit value before it is narrowed to MInt32 below; narrowed first,
  // 0x100000001 would pass as 1.
  if (engine == nullptr || size < 1 || size > KV_MAX_EXIF_JPEG_BYTES || !IsAddress(jpeg)) {
    LOGE("Native_SaveFileWithExif MERR_INVALID_PARAM");
    return MERR_INVALID_PARAM;
  }
  MRESULT res = engine->LoadExifInfo((const void*)(intptr_t)jpeg, (MInt32)size);
  LOGD("Native_setExifInfo res = %d", (int)res);
  LOGD("Native_setExifInfo out");
  return res;
}

// Has no return value: a path that cannot be converted or a failed save is reported through
// handleMsg as KV_MSG_SAVE_FAILED, with -1 in place of a frame number.
void native_SaveResultImage(JNIEnv* env, jobject thiz, jint handle, jstring path, jstring second) {
  (void)second;
  LOGD("native_SaveResultImage in");
  KvInstanceUse use(handle);
  CDrumvale* engine = use.get();
  // These cases end with a log line alone; no message goes to Java.
  if (env == nullptr || engine == nullptr || path == nullptr) {
    LOGE("native_SaveResultImage MERR_INVALID_PARAM");
    return;
  }
  std::string text;
  if (!kv_jstring_to_utf8(env, path, &text) || text.empty()) {
    LOGE("native_SaveResultImage path unreadable");
    kv_send_failure(env, thiz, KV_MSG_SAVE_FAILED, -1, MERR_INVALID_PARAM, path);
    return;
  }
  MRESULT res = engine->SaveResult(text.c_str(), 98);
  if (res != MOK) {
    LOGE("native_SaveResultImage SaveResult ret = %d", (int)res);
    // Java gets back the very string object it passed in, next to the result code of the save.
    kv_send_failure(env, thiz, KV_MSG_SAVE_FAILED, -1, res, path);
  }
  LOGD("native_SaveResultImage out");
}

// The flag is static, so it applies to all instances, and the handle is not looked up.
void native_SetDebugable(JNIEnv* env, jobject thiz, jint handle, jint flag) {
  (void)env;
  (void)thiz;
  (void)handle;
  CDrumvale::mDebugable = flag != 0 ? 1 : 0;
}

// Binds the Java natives by name and signature. Signatures that name a class of this package are
// put together from the macros in JNIGlobalData.h, so a changed package is edited there alone.
// Returns 0, or -1 with no exception left pending.
int Register_Drumvale_Functions(JNIEnv* env) {
  LOGD("Register_Drumvale_Functions in");
  char szSign_Init[MSSPRINTF_MAX] = {0};
  char szSign_PersonGroupInfo[MSSPRINTF_MAX] = {0};
  char szSign_ImageScore[MSSPRINTF_MAX] = {0};
  char szSign_ImageScoreRaw[MSSPRINTF_MAX] = {0};
  char szSign_Merge[MSSPRINTF_MAX] = {0};
  char szSign_MultMerge[MSSPRINTF_MAX] = {0};
  // Letters follow the parameters after env and thiz: six ints, int array, int, two int arrays,
  // int, boolean, object, 13 in all. A change to native_Init's parameters has to be made here and
  // in the Java declaration too.
  MSSprintf(szSign_Init, "(IIIIII[II[I[IIZL%s$DVPerformanceData;)I", KV_JNI_CLASS);
  // This class is top-level in the package and so is appended to KV_JNI_PACKAGE; the others are
  // nested in KV_JNI_CLASS and joined with $.
  MSSprintf(szSign_PersonGroupInfo, "(I)L%s%s;", KV_JNI_PACKAGE, "Kelvory_PersonGroupInfo");
  // No leading int here or in the next signature: these two scoring natives take no instance
  // handle.
  MSSprintf(szSign_ImageScore, "([Ljava/lang/String;L%s$ImagesScore;)I", KV_JNI_CLASS);
  MSSprintf(szSign_ImageScoreRaw, "(JJIL%s$ImagesScore;L%s$SFPerformanceData;Z)I", KV_JNI_CLASS, KV_JNI_CLASS);
  MSSprintf(szSign_Merge, "(IIIL%s$OutBitmap;)I", KV_JNI_CLASS);
  MSSprintf(szSign_MultMerge, "(I[I[IL%s$OutBitmap;)I", KV_JNI_CLASS);
  LOGD("Register_Kelvory_Functions szSign_Init: %s", szSign_Init);
  LOGD("Register_Kelvory_Functions szSign_PersonGroupInfo: %s", szSign_PersonGroupInfo);
  LOGD("Register_Kelvory_Functions szSign_ImageScore: %s", szSign_ImageScore);
  LOGD("Register_Kelvory_Functions szSign_ImageScoreRaw: %s", szSign_ImageScoreRaw);
  LOGD("Register_Kelvory_Functions szSign_Merge: %s", szSign_Merge);
  LOGD("Register_Kelvory_Functions szSign_MultMerge: %s", szSign_MultMerge);
  // Called from JNI_OnLoad, FindClass searches the loader of the class that loads the library; on
  // a natively attached thread it would not see the application's classes.
  jclass cls = env->FindClass(KV_JNI_CLASS);
  if (cls == nullptr) {
    env->ExceptionClear();
    return -1;
  }
  // The size must equal the number of entries: a spare slot would be registered with a null name.
  // The signature buffers are locals, which is enough because they are needed only until
  // RegisterNatives returns.
  JNINativeMethod table[17] = {
      {(char*)"native_Init", szSign_Init, (void*)native_Init},
      {(char*)"native_SetImagePaths", (char*)"(I[Ljava/lang/String;)I", (void*)native_SetImagePaths},
      {(char*)"native_SetRawDataAddress", (char*)"(IJJ[IJ)I", (void*)native_SetRawDataAddress},
      {(char*)"native_Process", szSign_PersonGroupInfo, (void*)native_Process},
      {(char*)"native_ApplyMerge", szSign_Merge, (void*)native_ApplyMerge},
      {(char*)"native_ApplyMultiMerge", szSign_MultMerge, (void*)native_ApplyMultiMerge},
      {(char*)"native_GetResultFaceInfo", szSign_PersonGroupInfo, (void*)native_GetResultFaceInfo},
      {(char*)"native_SetDebugable", (char*)"(II)V", (void*)native_SetDebugable},
      {(char*)"native_SaveResultImage", (char*)"(ILjava/lang/String;Ljava/lang/String;)V",
       (void*)native_SaveResultImage},
      {(char*)"native_ImageScore", szSign_ImageScore, (void*)native_ImageScore},
      {(char*)"native_ImageScoreWithRawData", szSign_ImageScoreRaw, (void*)native_ImageScoreWithRawData},
      {(char*)"native_UnInit", (char*)"(I)V", (void*)native_UnInit},
      {(char*)"native_SetExifInfo", (char*)"(IJJ)I", (void*)native_SetExifInfo},
      {(char*)"native_GetFrameFaceCounts", (char*)"(I)[I", (void*)native_GetFrameFaceCounts},
      {(char*)"native_GetFrameOpenEyeCounts", (char*)"(I)[I", (void*)native_GetFrameOpenEyeCounts},
      {(char*)"native_GetFrameScores", (char*)"(I)[I", (void*)native_GetFrameScores},
      {(char*)"native_SetReferenceFrame", (char*)"(II)I", (void*)native_SetReferenceFrame},
  };
  // One entry without a matching native method in the Java class makes the call fail, so the class
  // has to declare all 17.
  int rc = env->RegisterNatives(cls, table, (jint)(sizeof(table) / sizeof(table[0])));
  env->DeleteLocalRef(cls);
  if (rc != JNI_OK) {
    env->ExceptionClear();
    return -1;
  }
  LOGD("Register_Kelvory_Functions out");
  return 0;
}

// Run by the VM when the library is loaded. Returning -1, which is no valid JNI version, makes the
// load itself fail in Java, so missing registrations show up at once and not at the first native
// call.
extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved) {
  (void)reserved;
  LOGD("JNI_OnLoad in");
  JNIEnv* env = nullptr;
  if (vm == nullptr || vm->GetEnv((void**)&env, JNI_VERSION_1_4) != JNI_OK || env == nullptr) {
    LOGE("JNI_OnLoad JNI_VERSION_1_4 is not JNI_OK");
    return -1;
  }
  LOGD("JNI_OnLoad env address is env = %p, vm = %p", (void*)env, (void*)vm);
  if (Register_Drumvale_Functions(env) != 0) {
    LOGE("JNI_OnLoad Register_Plugin_Functions return -1");
    return -1;
  }
  LOGD("JNI_OnLoad out");
  return JNI_VERSION_1_4;
}
