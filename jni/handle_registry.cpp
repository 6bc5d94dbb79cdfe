#include "jni/handle_registry.h"

#include <mutex>

namespace {
struct Slot {
  MInt32 handle;
  CDrumvale* object;
};

std::mutex g_lock;
Slot g_slots[KV_MAX_INSTANCES];
MInt32 g_next = KV_FIRST_HANDLE;

MInt32 NextHandle() {
  MInt32 h = g_next;
  g_next = g_next >= 0x7FFFFFF0 ? KV_FIRST_HANDLE : g_next + 1;
  return h;
}
}  // namespace

MInt32 kv_registry_add(CDrumvale* p) {
  if (p == nullptr) {
    return KV_INVALID_HANDLE;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  for (Slot& s : g_slots) {
    if (s.object == nullptr) {
      MInt32 h;
      bool taken;
      // After a wrap-around skip handles that are still live.
      do {
        h = NextHandle();
        taken = false;
        for (const Slot& o : g_slots) taken = taken || (o.object != nullptr && o.handle == h);
      } while (taken);
      s.handle = h;
      s.object = p;
      return h;
    }
  }
  return KV_INVALID_HANDLE;
}

CDrumvale* kv_registry_get(MInt32 handle) {
  if (handle == KV_INVALID_HANDLE) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  for (const Slot& s : g_slots) {
    if (s.object != nullptr && s.handle == handle) return s.object;
  }
  return nullptr;
}

CDrumvale* kv_registry_remove(MInt32 handle) {
  if (handle == KV_INVALID_HANDLE) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  for (Slot& s : g_slots) {
    if (s.object != nullptr && s.handle == handle) {
      CDrumvale* p = s.object;
      s.object = nullptr;
      s.handle = KV_INVALID_HANDLE;
      return p;
    }
  }
  return nullptr;
}

MInt32 kv_registry_count() {
  std::lock_guard<std::mutex> lock(g_lock);
  MInt32 n = 0;
  for (const Slot& s : g_slots) n += s.object != nullptr ? 1 : 0;
  return n;
}
