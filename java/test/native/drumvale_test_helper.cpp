// Test-only natives for the Java tests of the application layer: frames and
// analysis blocks in native memory for the in-memory road, JPEG bytes for
// the EXIF input, and a face source standing in for the detector.
#include <dlfcn.h>
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "jni/CFaceDetection.h"
#include "platform/mbitmap.h"
#include "platform/mstream.h"

namespace {
// The hooks of the library under test, found in the copy the JVM loaded.
void (*kv_jni_set_face_source)(KV_FACE_SOURCE, void*) = nullptr;
MInt32 (*kv_jni_face_engine_linked)() = nullptr;
MInt32 (*kv_jni_live_handles)() = nullptr;

struct FaceTable {
  std::vector<std::vector<MRECT>> frames;  // faces per detector tag
};
std::mutex g_lock;
FaceTable* g_table = nullptr;

MRESULT TableSource(void* user, MInt32 tag, const OSVL_OFFSCREEN* img, OFD_FACERES* res) {
  (void)img;
  std::lock_guard<std::mutex> lock(g_lock);
  FaceTable* t = (FaceTable*)user;
  res->nFace = 0;
  if (t == nullptr || tag < 0 || tag >= (MInt32)t->frames.size()) return MOK;
  const std::vector<MRECT>& f = t->frames[(size_t)tag];
  for (size_t k = 0; k < f.size() && k < 10; k++) {
    res->rcFace[k] = f[k];
    res->lfaceOrient[k] = 1;
    res->MinThresholdDiff[k] = 100;
    res->neighbor_num[k] = 5;
    res->nFace = (MInt32)k + 1;
  }
  return MOK;
}

void SetWord(std::vector<MInt32>& w, size_t i, MInt32 v) {
  if (i >= w.size()) w.resize(i + 1, 0);
  w[i] = v;
}
}  // namespace

#define HELPER(ret, name) extern "C" JNIEXPORT ret JNICALL Java_DrumvaleTestHelper_##name

// Binds the hooks of the already loaded library at path; 1 when all found.
HELPER(jint, bind)(JNIEnv* env, jclass, jstring path) {
  const char* p = env->GetStringUTFChars(path, nullptr);
  void* lib = dlopen(p, RTLD_NOW | RTLD_NOLOAD);
  env->ReleaseStringUTFChars(path, p);
  if (lib == nullptr) return 0;
  kv_jni_set_face_source = (void (*)(KV_FACE_SOURCE, void*))dlsym(lib, "kv_jni_set_face_source");
  kv_jni_face_engine_linked = (MInt32(*)())dlsym(lib, "kv_jni_face_engine_linked");
  kv_jni_live_handles = (MInt32(*)())dlsym(lib, "kv_jni_live_handles");
  return kv_jni_set_face_source && kv_jni_face_engine_linked && kv_jni_live_handles ? 1 : 0;
}

// counts[k] faces for frame k, rects four ints per face in frame order;
// null counts removes the source.
HELPER(void, setFaces)(JNIEnv* env, jclass, jintArray counts, jintArray rects) {
  FaceTable* old;
  if (counts == nullptr) {
    kv_jni_set_face_source(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    old = g_table;
    g_table = nullptr;
    delete old;
    return;
  }
  FaceTable* t = new FaceTable();
  jsize n = env->GetArrayLength(counts);
  std::vector<jint> c((size_t)n), r;
  env->GetIntArrayRegion(counts, 0, n, c.data());
  if (rects != nullptr) {
    r.resize((size_t)env->GetArrayLength(rects));
    env->GetIntArrayRegion(rects, 0, (jsize)r.size(), r.data());
  }
  size_t at = 0;
  for (jsize k = 0; k < n; k++) {
    std::vector<MRECT> f;
    for (jint j = 0; j < c[(size_t)k] && at + 4 <= r.size(); j++, at += 4) {
      f.push_back(MRECT{r[at], r[at + 1], r[at + 2], r[at + 3]});
    }
    t->frames.push_back(f);
  }
  {
    std::lock_guard<std::mutex> lock(g_lock);
    old = g_table;
    g_table = t;
  }
  kv_jni_set_face_source(TableSource, t);
  delete old;
}

// The JPEG files decoded into a new array of 0x70000002 frame records.
HELPER(jlong, decodeFrames)(JNIEnv* env, jclass, jobjectArray paths, jint w, jint h) {
  jsize n = env->GetArrayLength(paths);
  MBITMAP* frames = (MBITMAP*)calloc((size_t)n, sizeof(MBITMAP));
  MHandle ctx = createOMCM();
  bool ok = frames != nullptr && ctx != nullptr;
  for (jsize i = 0; ok && i < n; i++) {
    jstring s = (jstring)env->GetObjectArrayElement(paths, i);
    const char* p = env->GetStringUTFChars(s, nullptr);
    frames[i].dwPixelArrayFormat = MPAF_YUV420_VU_SP;
    frames[i].lWidth = w;
    frames[i].lHeight = h;
    ok = MdBitmapAlloc(&frames[i]) == 0;
    HMSTREAM st = ok ? MStreamOpenFromFileS(p, MSTREAM_MODE_READ) : nullptr;
    ok = st != nullptr && MdBitmapLoad(ctx, st, MD_BITMAP_TYPE_JPEG, &frames[i]) == 0;
    if (st) MStreamClose(st);
    env->ReleaseStringUTFChars(s, p);
    env->DeleteLocalRef(s);
  }
  destroyOMCM(ctx);
  if (!ok && frames != nullptr) {
    for (jsize i = 0; i < n; i++) MBitmapFree(&frames[i]);
    free(frames);
    frames = nullptr;
  }
  return (jlong)(intptr_t)frames;
}

HELPER(void, freeFrames)(JNIEnv*, jclass, jlong addr, jint n) {
  MBITMAP* frames = (MBITMAP*)(intptr_t)addr;
  if (frames == nullptr) return;
  for (jint i = 0; i < n; i++) MBitmapFree(&frames[i]);
  free(frames);
}

// An analysis block: record k for frame k; faces[k] faces per record with
// four ints each in rects (block coordinates coordW x coordH); best frames.
HELPER(jlong, buildBlock)(JNIEnv* env, jclass, jintArray faces, jintArray rects, jintArray best, jint coordW,
                          jint coordH) {
  jsize n = env->GetArrayLength(faces);
  std::vector<jint> c((size_t)n), b((size_t)env->GetArrayLength(best)), r((size_t)env->GetArrayLength(rects));
  env->GetIntArrayRegion(faces, 0, n, c.data());
  env->GetIntArrayRegion(best, 0, (jsize)b.size(), b.data());
  env->GetIntArrayRegion(rects, 0, (jsize)r.size(), r.data());
  std::vector<MInt32> w(100, 0);
  SetWord(w, 0, 12);
  SetWord(w, 1, 400);
  for (jsize k = 0; k < n; k++) SetWord(w, 4 + (size_t)k, k);
  for (size_t i = 0; i < b.size(); i++) SetWord(w, 45 + i, b[i]);
  SetWord(w, 93, n);  // grids of one cell: X = Y = 0, S = 0
  const size_t g = 1, f = 100 + 2 * (size_t)n * g;
  size_t at = 0;
  for (jsize k = 0; k < n; k++) {
    size_t rec = f + 103 * (size_t)k;
    jint cnt = c[(size_t)k] > 10 ? 10 : c[(size_t)k];
    for (jint j = 0; j < cnt && at + 4 <= r.size(); j++, at += 4) {
      for (int q = 0; q < 4; q++) SetWord(w, rec + 10 * (size_t)j + (size_t)q, r[at + (size_t)q]);
      SetWord(w, rec + 10 * (size_t)j + 4, 1);    // upright
      SetWord(w, rec + 10 * (size_t)j + 8, 100);  // score
      SetWord(w, rec + 10 * (size_t)j + 9, 5);    // neighbours
    }
    SetWord(w, rec + 100, cnt);
  }
  size_t tail = f + 103 * (size_t)n;
  SetWord(w, tail + 1, (MInt32)((tail + 2) * 4));
  SetWord(w, tail + 2, coordW);
  SetWord(w, tail + 3, coordH);
  void* block = malloc(w.size() * 4);
  if (block != nullptr) memcpy(block, w.data(), w.size() * 4);  // little-endian hosts
  return (jlong)(intptr_t)block;
}

HELPER(void, freeBlock)(JNIEnv*, jclass, jlong addr) { free((void*)(intptr_t)addr); }

// The bytes of a file in native memory; size through sizeOut[0].
HELPER(jlong, readFile)(JNIEnv* env, jclass, jstring path, jlongArray sizeOut) {
  const char* p = env->GetStringUTFChars(path, nullptr);
  FILE* fp = fopen(p, "rb");
  env->ReleaseStringUTFChars(path, p);
  if (fp == nullptr) return 0;
  fseek(fp, 0, SEEK_END);
  long n = ftell(fp);
  fseek(fp, 0, SEEK_SET);
  void* data = n > 0 ? malloc((size_t)n) : nullptr;
  if (data != nullptr && fread(data, 1, (size_t)n, fp) != (size_t)n) {
    free(data);
    data = nullptr;
  }
  fclose(fp);
  jlong size = data ? (jlong)n : 0;
  env->SetLongArrayRegion(sizeOut, 0, 1, &size);
  return (jlong)(intptr_t)data;
}

HELPER(void, freeBytes)(JNIEnv*, jclass, jlong addr) { free((void*)(intptr_t)addr); }

HELPER(jint, faceEngineLinked)(JNIEnv*, jclass) { return kv_jni_face_engine_linked(); }
HELPER(jint, liveHandles)(JNIEnv*, jclass) { return kv_jni_live_handles(); }
