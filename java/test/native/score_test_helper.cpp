// Test-only natives for the Java scoring tests: a face source that hands
// out known faces and records, per picture, how often it was asked, on
// which thread and at what picture size.  Which thread served which picture
// is how the tests see the work split of the file road.
#include <dlfcn.h>
#include <jni.h>
#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "jni/CFaceDetection.h"

namespace {

void (*g_set_source)(KV_FACE_SOURCE, void*) = nullptr;

struct Asked {
  jlong count = 0, thread = 0, width = 0, height = 0;
};

std::mutex g_lock;
std::vector<std::vector<MRECT>> g_faces;  // faces per picture (tag)
std::vector<Asked> g_asked;               // what each picture's detector asked

jlong ThreadKey(pthread_t t) {
  jlong key = 0;
  static_assert(sizeof(t) <= sizeof(key), "thread id fits a jlong");
  __builtin_memcpy(&key, &t, sizeof(t));
  return key;
}

MRESULT Source(void*, MInt32 tag, const OSVL_OFFSCREEN* img, OFD_FACERES* res) {
  std::lock_guard<std::mutex> lock(g_lock);
  res->nFace = 0;
  if (tag < 0 || tag >= (MInt32)g_faces.size()) return MOK;
  Asked& a = g_asked[(size_t)tag];
  a.count++;
  a.thread = ThreadKey(pthread_self());
  a.width = img ? img->width : 0;
  a.height = img ? img->height : 0;
  const std::vector<MRECT>& f = g_faces[(size_t)tag];
  for (size_t k = 0; k < f.size() && k < KV_FD_MAX_FACES; k++) {
    res->rcFace[k] = f[k];
    res->lfaceOrient[k] = 1;
    res->MinThresholdDiff[k] = 100;
    res->neighbor_num[k] = 5;
    res->nFace = (MInt32)k + 1;
  }
  return MOK;
}

}  // namespace

#define HELPER(ret, name) extern "C" JNIEXPORT ret JNICALL Java_ScoreTestHelper_##name

// Finds the face-source hook in the already loaded library at path; 1 when found.
HELPER(jint, bind)(JNIEnv* env, jclass, jstring path) {
  const char* p = env->GetStringUTFChars(path, nullptr);
  if (p == nullptr) return 0;
  void* lib = dlopen(p, RTLD_NOW | RTLD_NOLOAD);
  env->ReleaseStringUTFChars(path, p);
  if (lib == nullptr) return 0;
  g_set_source = (void (*)(KV_FACE_SOURCE, void*))dlsym(lib, "kv_jni_set_face_source");
  return g_set_source != nullptr ? 1 : 0;
}

// counts[k] faces for picture k, four ints per face in picture order in
// rects; clears the record of what was asked.  Null counts removes the source.
HELPER(void, setFaces)(JNIEnv* env, jclass, jintArray counts, jintArray rects) {
  if (g_set_source == nullptr) return;
  if (counts == nullptr) {
    g_set_source(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    g_faces.clear();
    g_asked.clear();
    return;
  }
  const jsize n = env->GetArrayLength(counts);
  std::vector<jint> c((size_t)n), r;
  env->GetIntArrayRegion(counts, 0, n, c.data());
  if (rects != nullptr) {
    r.resize((size_t)env->GetArrayLength(rects));
    env->GetIntArrayRegion(rects, 0, (jsize)r.size(), r.data());
  }
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_faces.assign((size_t)n, std::vector<MRECT>());
    g_asked.assign((size_t)n, Asked());
    size_t at = 0;
    for (jsize k = 0; k < n; k++)
      for (jint j = 0; j < c[(size_t)k] && at + 4 <= r.size(); j++, at += 4)
        g_faces[(size_t)k].push_back(MRECT{r[at], r[at + 1], r[at + 2], r[at + 3]});
  }
  g_set_source(Source, nullptr);
}

// Four longs per picture: times asked, thread key, picture width, height.
HELPER(jlongArray, asked)(JNIEnv* env, jclass) {
  std::vector<jlong> v;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const Asked& a : g_asked) v.insert(v.end(), {a.count, a.thread, a.width, a.height});
  }
  jlongArray out = env->NewLongArray((jsize)v.size());
  if (out != nullptr) env->SetLongArrayRegion(out, 0, (jsize)v.size(), v.data());
  return out;
}

// The thread key of the calling thread.
HELPER(jlong, thisThread)(JNIEnv*, jclass) { return ThreadKey(pthread_self()); }
