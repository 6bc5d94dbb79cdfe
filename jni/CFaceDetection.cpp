/*
 * Finds faces in one picture, either with the OFD_ engine running in a private memory block or
 * through a process-wide callback that takes precedence over it. An object goes through init, any
 * number of detect calls and uninit, and mReady keeps detect from running outside that span. The
 * callback and its user pointer are the only state shared between objects, and a mutex guards
 * them.
 */
#include "jni/CFaceDetection.h"

#include <mutex>

#include "jni/jni_log.h"
#include "platform/mmem.h"

/* The engine's entries are referenced weakly: the library still loads when
 * the detector is built without them, and detection then falls back on the
 * installed face source. */
extern "C" {
MRESULT OFD_InitialFaceEngine(MHandle, OFD_ENGINE**, MInt32, MInt32, MInt32) __attribute__((weak));
MRESULT OFD_StillImageFaceDetection(MHandle, OFD_ENGINE*, OSVL_OFFSCREEN*, OFD_FACERES*, OFD_FNCALLBACK,
                                    void*) __attribute__((weak));
MRESULT OFD_UninitialFaceEngine(MHandle, OFD_ENGINE*) __attribute__((weak));
}

namespace {
std::mutex g_sourceLock;
KV_FACE_SOURCE g_source = nullptr;
void* g_sourceUser = nullptr;

// Copies function and user pointer under one lock, so a caller can't pair a new function with an
// old pointer. The lock is released before the callback runs, so detecting threads don't wait for
// each other here.
bool CurrentSource(KV_FACE_SOURCE* fn, void** user) {
  std::lock_guard<std::mutex> lock(g_sourceLock);
  *fn = g_source;
  *user = g_sourceUser;
  return g_source != nullptr;
}
}  // namespace

void CFaceDetection::SetFaceSource(KV_FACE_SOURCE fn, void* pUser) {
  std::lock_guard<std::mutex> lock(g_sourceLock);
  g_source = fn;
  g_sourceUser = pUser;
}

// A weak function that was not linked has a null address; all three are needed, as init, detect
// and uninit use one each.
MInt32 CFaceDetection::EngineLinked() {
  return (OFD_InitialFaceEngine && OFD_StillImageFaceDetection && OFD_UninitialFaceEngine) ? 1 : 0;
}

CFaceDetection::CFaceDetection() : mEngMem(nullptr), mMemMgr(nullptr), mFaceEng(nullptr), mTag(0), mReady(0) {}

CFaceDetection::~CFaceDetection() { uninit(); }

MRESULT CFaceDetection::init() {
  LOGD("CFaceDetection::init <---");
  if (mEngMem != nullptr) {
    return MERR_INVALID_PARAM;  // ready already: uninit first
  }
  // Zeroed by the system: only the pages the detector uses are touched.
  mEngMem = (MUInt8*)MMemAllocZeroed(nullptr, KV_FD_MEM_SIZE);
  if (mEngMem == nullptr) {
    LOGE("CFaceDetection::init mEngMem is null");
    return MERR_INVALID_PARAM;
  }
  // The manager hands out memory from inside mEngMem, so the block has to outlive it. After a
  // failure from here on the block stays allocated, and init refuses to run again until uninit has
  // released it.
  mMemMgr = MMemMgrCreate(mEngMem, KV_FD_MEM_SIZE);
  if (mMemMgr == nullptr) {
    LOGE("CFaceDetection::init MMemMgrCreate failed");
    return MERR_NO_MEMORY;
  }
  KV_FACE_SOURCE fn;
  void* user;
  MRESULT res;
  if (CurrentSource(&fn, &user)) {
    res = MOK;
  } else if (EngineLinked()) {
    res = OFD_InitialFaceEngine(mMemMgr, &mFaceEng, 8, 30, KV_FD_MAX_FACES);
  } else {
    res = MERR_UNSUPPORTED;
  }
  mReady = res == MOK ? 1 : 0;
  LOGD("CFaceDetection::init res = %d --->", (int)res);
  return res;
}

MRESULT CFaceDetection::detect(OSVL_OFFSCREEN* pImage, OFD_FACERES* pResult) {
  LOGD("CFaceDetection::detect <--- pInputImg: %p, pFaceRes: %p, thread Id = %d", (void*)pImage, (void*)pResult,
       kv_thread_tag());
  if (pImage != nullptr) {
    LOGD("CFaceDetection::detect <--- plane[0] = %p", (void*)pImage->plane[0]);
    LOGD("CFaceDetection::detect <--- i32Width = %d ", (int)pImage->width);
    LOGD("CFaceDetection::detect <--- i32Height = %d ", (int)pImage->height);
  }
  MRESULT res = MERR_INVALID_PARAM;
  KV_FACE_SOURCE fn;
  void* user;
  // The source is looked up again on each call, so one installed after init takes over from a
  // running engine. If init relied on a source that has since been removed, mFaceEng is null and
  // MERR_INVALID_PARAM stands.
  if (!mReady) {
    res = MERR_INVALID_PARAM;
  } else if (CurrentSource(&fn, &user)) {
    res = (pImage == nullptr || pResult == nullptr) ? MERR_INVALID_PARAM : fn(user, mTag, pImage, pResult);
    // Callers index arrays of KV_FD_MAX_FACES entries by this count, so a source reporting 12
    // faces is cut to 10 and a negative count becomes 0.
    if (res == MOK && (pResult->nFace < 0 || pResult->nFace > KV_FD_MAX_FACES)) {
      pResult->nFace = pResult->nFace < 0 ? 0 : KV_FD_MAX_FACES;
    }
  } else if (mFaceEng != nullptr) {
    LOGD("CFaceDetection::detect OFD_StillImageFaceDetection mFaceEng = %p <---, thread Id = %d", (void*)mFaceEng,
         kv_thread_tag());
    res = OFD_StillImageFaceDetection(mMemMgr, mFaceEng, pImage, pResult, nullptr, nullptr);
    LOGD("OFD_StillImageFaceDetection res = %d --->, thread Id = %d", (int)res, kv_thread_tag());
  }
  LOGD("CFaceDetection::detect ---> thread Id = %d", kv_thread_tag());
  return res;
}

MRESULT CFaceDetection::uninit() {
  LOGD("CFaceDetection::uninit <---");
  // Teardown runs in reverse order of init: the engine needs the manager, and the manager lives in
  // the block. Each pointer is nulled, which makes a second call, such as the destructor's, do
  // nothing.
  if (mMemMgr != nullptr && mFaceEng != nullptr && OFD_UninitialFaceEngine) {
    OFD_UninitialFaceEngine(mMemMgr, mFaceEng);
  }
  mFaceEng = nullptr;
  if (mMemMgr != nullptr) {
    MMemMgrDestroy(mMemMgr);
    mMemMgr = nullptr;
  }
  if (mEngMem != nullptr) {
    MMemFree(nullptr, mEngMem);
    mEngMem = nullptr;
  }
  mReady = 0;
  LOGD("CFaceDetection::uninit --->");
  return MOK;
}

MRESULT CFaceDetection::detectAndAutoRelease(OSVL_OFFSCREEN* pImage, OFD_FACERES* pResult) {
  MRESULT res = detect(pImage, pResult);
  uninit();
  return res;
}
