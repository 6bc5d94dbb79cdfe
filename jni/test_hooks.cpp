// Hooks for the Java tests: a face source standing in for the detector and
// what the library has linked in.
#include "jni/CFaceDetection.h"
#include "jni/handle_registry.h"

extern "C" {
__attribute__((visibility("default"))) void kv_jni_set_face_source(KV_FACE_SOURCE fn, void* pUser) {
  CFaceDetection::SetFaceSource(fn, pUser);
}
__attribute__((visibility("default"))) MInt32 kv_jni_face_engine_linked() { return CFaceDetection::EngineLinked(); }
__attribute__((visibility("default"))) MInt32 kv_jni_live_handles() { return kv_registry_count(); }
}
