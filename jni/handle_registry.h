/* Instance handles for Java: small integers, never addresses (a Java int
 * cannot hold a 64-bit pointer).  Handles start above every result code
 * that native_Init can return instead of one, and a handle is not reused
 * while the registry has not wrapped around. */
#ifndef KV_JNI_HANDLE_REGISTRY_H
#define KV_JNI_HANDLE_REGISTRY_H

#include "mtypes.h"

class CDrumvale;

/* The value no live instance ever has. */
#define KV_INVALID_HANDLE 0
/* The first handle handed out. */
#define KV_FIRST_HANDLE 0x10000
/* The most instances alive at once. */
#define KV_MAX_INSTANCES 64

/* Registers an instance; its handle, or KV_INVALID_HANDLE when full. */
MInt32 kv_registry_add(CDrumvale* p);
/* The instance of a live handle, or null.  A look only: nothing keeps the
 * instance alive afterwards (the natives use KvInstanceUse). */
CDrumvale* kv_registry_get(MInt32 handle);
/* Removes a live handle and gives its instance (null when not live).  Calls
 * on the instance still running on other threads finish first: removal
 * waits for them, and no new call gets the instance once removal began.
 * From inside a call on the same instance on this thread (a callback that
 * tears its own instance down) nothing is removed and null is returned. */
CDrumvale* kv_registry_remove(MInt32 handle);
/* The instance of a live handle, kept alive until kv_registry_release of
 * the same handle on the same thread; null when not live. */
CDrumvale* kv_registry_acquire(MInt32 handle);
void kv_registry_release(MInt32 handle);

/* One native call's use of an instance: acquired for the scope. */
class KvInstanceUse {
 public:
  explicit KvInstanceUse(MInt32 handle) : m_handle(handle), m_object(kv_registry_acquire(handle)) {}
  ~KvInstanceUse() {
    if (m_object != nullptr) kv_registry_release(m_handle);
  }
  CDrumvale* get() const { return m_object; }

 private:
  KvInstanceUse(const KvInstanceUse&);
  KvInstanceUse& operator=(const KvInstanceUse&);
  MInt32 m_handle;
  CDrumvale* m_object;
};
/* Number of live handles. */
MInt32 kv_registry_count();

#endif
