// Scratch memory of the mask steps: carved from the scratch block's arena
// when the caller has one, else taken from the memory manager.
//
// A Scratch gives back exactly what it took when it goes out of scope, on
// every path, failure included: a step that runs out of arena leaves the
// offset where it found it, so later persons and frames keep their space.
#ifndef KV_ENGINE_SCRATCH_H
#define KV_ENGINE_SCRATCH_H

#include <cstdint>

#include "okelvory_engine.h"
#include "platform/mmem.h"

namespace kv {

class Scratch {
 public:
  Scratch(MHandle mm, OKELVORY_MEMBLOCK* arena) : mm_(mm), arena_(arena), mark_(arena ? arena->lArenaUsed : 0) {}
  ~Scratch() { Release(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // bytes from the arena (16-byte steps, so every carve stays aligned for
  // any scalar) or from the manager; null when it cannot be had.
  void* Take(int64_t bytes) {
    if (bytes < 0 || bytes > 0x7FFFFFFF) return nullptr;
    if (arena_) {
      int64_t need = (bytes + 15) & ~int64_t{15};
      int64_t start = ((int64_t)arena_->lArenaUsed + 15) & ~int64_t{15};
      if (start + need > arena_->lArenaSize) return nullptr;
      arena_->lArenaUsed = (MInt32)(start + need);
      return arena_->pArena + start;
    }
    if (count_ == kMaxBlocks) return nullptr;
    void* p = MMemAlloc(mm_, (MUInt32)bytes);
    if (p) blocks_[count_++] = p;
    return p;
  }
  template <class T>
  T* TakeArray(int64_t n) {
    return n < 0 || n > 0x7FFFFFFF / (int64_t)sizeof(T) ? nullptr : static_cast<T*>(Take(n * (int64_t)sizeof(T)));
  }
  void Release() {
    if (arena_) arena_->lArenaUsed = mark_;
    for (int i = 0; i < count_; ++i) MMemFree(mm_, blocks_[i]);
    count_ = 0;
  }

 private:
  static constexpr int kMaxBlocks = 4;
  MHandle mm_;
  OKELVORY_MEMBLOCK* arena_;
  MInt32 mark_;
  void* blocks_[kMaxBlocks] = {};
  int count_ = 0;
};

}  // namespace kv

#endif
