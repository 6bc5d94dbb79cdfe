#include "jni/handle_registry.h"

#include <condition_variable>
#include <mutex>

namespace {
struct Slot {
  MInt32 handle;
  CDrumvale* object;
  MInt32 users;  // calls running on the instance
  bool closing;  // removal has begun: no new users
};

std::mutex g_lock;
std::condition_variable g_released;
// The uses this thread holds, so that a removal from inside one of them
// does not wait for itself.
struct HeldUse {
  MInt32 handle;
  MInt32 count;
};
thread_local HeldUse t_held[8];

MInt32& HeldBy(MInt32 handle) {
  static thread_local MInt32 overflow;
  for (HeldUse& u : t_held) {
    if (u.count > 0 && u.handle == handle) return u.count;
  }
  for (HeldUse& u : t_held) {
    if (u.count == 0) {
      u.handle = handle;
      return u.count;
    }
  }
  return overflow;  // more than eight instances in use at once on one thread
}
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
      s.users = 0;
      s.closing = false;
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
  std::unique_lock<std::mutex> lock(g_lock);
  for (Slot& s : g_slots) {
    if (s.object != nullptr && s.handle == handle && !s.closing) {
      if (HeldBy(handle) > 0) {
        return nullptr;  // torn down from inside one of its own calls
      }
      s.closing = true;
      g_released.wait(lock, [&s] { return s.users == 0; });
      CDrumvale* p = s.object;
      s.object = nullptr;
      s.handle = KV_INVALID_HANDLE;
      s.closing = false;
      return p;
    }
  }
  return nullptr;
}

CDrumvale* kv_registry_acquire(MInt32 handle) {
  if (handle == KV_INVALID_HANDLE) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  for (Slot& s : g_slots) {
    if (s.object != nullptr && s.handle == handle && !s.closing) {
      s.users++;
      HeldBy(handle)++;
      return s.object;
    }
  }
  return nullptr;
}

void kv_registry_release(MInt32 handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (Slot& s : g_slots) {
    if (s.object != nullptr && s.handle == handle && s.users > 0) {
      s.users--;
      MInt32& held = HeldBy(handle);
      if (held > 0) held--;
      if (s.users == 0) g_released.notify_all();
      return;
    }
  }
}

MInt32 kv_registry_count() {
  std::lock_guard<std::mutex> lock(g_lock);
  MInt32 n = 0;
  for (const Slot& s : g_slots) n += s.object != nullptr ? 1 : 0;
  return n;
}
