// Auto-reset event and joinable thread wrappers over POSIX threads.
//
// An event is a mutex, a condition and a signalled flag; the flag is only
// touched under the mutex.  Only a wait with timeout -1 blocks; every other
// timeout polls, so callers that poll test a completion flag of their own.
// The wrappers never allocate from a memory handle: the event record comes
// from the C heap.
#include <pthread.h>

#include <cstdlib>
#include <new>

#include "okelvory_image.h"

static_assert(sizeof(pthread_t) <= sizeof(OHGR_THREAD), "thread id must fit the handle");

namespace {
struct ohgrMEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  MInt32 signalled;
};
}  // namespace

extern "C" {

OHGR_EVENT ohgrMEventCreate(MInt32, MInt32) {
  auto* ev = static_cast<ohgrMEvent*>(std::malloc(sizeof(ohgrMEvent)));
  if (!ev) return nullptr;
  if (pthread_mutex_init(&ev->mutex, nullptr) != 0) {
    std::free(ev);
    return nullptr;
  }
  if (pthread_cond_init(&ev->cond, nullptr) != 0) {
    pthread_mutex_destroy(&ev->mutex);
    std::free(ev);
    return nullptr;
  }
  ev->signalled = 0;
  return ev;
}

MInt32 ohgrMEventDestroy(MInt32, OHGR_EVENT event) {
  if (!event) return -2;
  auto* ev = static_cast<ohgrMEvent*>(event);
  pthread_cond_destroy(&ev->cond);
  pthread_mutex_destroy(&ev->mutex);
  std::free(ev);
  return 0;
}

MInt32 ohgrMEventSignal(OHGR_EVENT event) {
  if (!event) return -2;
  auto* ev = static_cast<ohgrMEvent*>(event);
  if (pthread_mutex_lock(&ev->mutex) != 0) return -1;
  ev->signalled = 1;
  int rc = pthread_cond_signal(&ev->cond);
  pthread_mutex_unlock(&ev->mutex);
  return rc == 0 ? 0 : -1;
}

MInt32 ohgrMEventWait(OHGR_EVENT event, MInt32 timeout) {
  if (!event) return -2;
  auto* ev = static_cast<ohgrMEvent*>(event);
  if (pthread_mutex_lock(&ev->mutex) != 0) return -1;
  int waitRc = 0;
  if (!ev->signalled && timeout == -1) {
    while (!ev->signalled) {
      waitRc = pthread_cond_wait(&ev->cond, &ev->mutex);
      if (waitRc != 0) break;
    }
  }
  ev->signalled = 0;
  int unlockRc = pthread_mutex_unlock(&ev->mutex);
  return (waitRc != 0 || unlockRc != 0) ? -1 : 0;
}

OHGR_THREAD ohgrMThreadCreate(OHGR_THREADPROC fn, void* parameter) {
  if (!fn) return 0;
  pthread_t tid;
  if (pthread_create(&tid, nullptr, fn, parameter) != 0) return 0;
  return (OHGR_THREAD)tid;
}

MInt32 ohgrMThreadExit(OHGR_THREAD thread) {
  if (thread != 0) pthread_join((pthread_t)thread, nullptr);
  return 0;
}

MInt32 ohgrMThreadDestory(OHGR_THREAD thread) { return ohgrMThreadExit(thread); }

void ohgrMRunEach(OHGR_THREADPROC fn, void* const* params, MInt32 n) {
  if (!fn || !params || n < 1) return;
  const MInt32 kThreads = 32;
  OHGR_THREAD threads[kThreads] = {};
  for (MInt32 k = 1; k < n && k < kThreads; ++k) threads[k] = ohgrMThreadCreate(fn, params[k]);
  for (MInt32 k = 0; k < n; ++k) {
    if (k < kThreads && threads[k])
      ohgrMThreadDestory(threads[k]);
    else
      fn(params[k]);
  }
}

}  // extern "C"
