// Helpers shared by the merge engine's steps; not part of its interface.
#ifndef KV_ENGINE_INTERNAL_H
#define KV_ENGINE_INTERNAL_H

#include "okelvory_engine.h"
#include "platform/mmem.h"

namespace kv {

// Progress shares of the analysis add up to more than 100 for long bursts;
// reports are clamped below 100 until the analysis ends, so the caller sees
// a monotonic value within 0..100.
inline MInt32 ClampProgress(MInt32 p) { return p < 0 ? 0 : (p > 99 ? 99 : p); }

inline void ReportProgress(OKELVORY_ENGINE* e) {
  if (e->fnProgress) e->fnProgress(ClampProgress(e->lProgress), e->pUserData);
}

// At most this many workers beside the calling thread take the smile and
// blink pass's frames: one thread per frame with faces and sweep for a
// burst of five.
constexpr MInt32 kSmileBlinkWorkers = 9;

// Bursts of up to this many frames measure their faces' blur with a worker
// per frame beside the calling thread.
constexpr MInt32 kBlurFrames = 10;

inline void AddProgress(OKELVORY_ENGINE* e, MInt32 share) {
  e->lProgress += share;
  ReportProgress(e);
}

inline void FinishProgress(OKELVORY_ENGINE* e) {
  e->lProgress = 100;
  if (e->fnProgress) e->fnProgress(100, e->pUserData);
}

template <class T>
T* AllocArray(MHandle h, int64_t count, bool zero = true) {
  if (count < 0) return nullptr;
  uint64_t bytes = (uint64_t)count * sizeof(T);
  if (bytes > 0x7FFFFFFFu) return nullptr;
  T* p = static_cast<T*>(MMemAlloc(h, (MUInt32)bytes));
  if (p && zero) MMemSet(p, 0, (MUInt32)bytes);
  return p;
}

template <class T>
void FreePtr(MHandle h, T*& p) {
  if (p) MMemFree(h, (void*)p);
  p = nullptr;
}

// A face counts as found in its own frame when its origin word is below
// 0x10000 (filled-in faces carry their frame index in the upper half).
inline bool IsFound(const OKELVORY_FACEREC& f) { return f.dwOriginBlur < 0x10000u; }

}  // namespace kv

#endif
