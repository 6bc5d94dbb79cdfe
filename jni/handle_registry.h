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
/* The instance of a live handle, or null. */
CDrumvale* kv_registry_get(MInt32 handle);
/* Removes a live handle and gives its instance (null when not live). */
CDrumvale* kv_registry_remove(MInt32 handle);
/* Number of live handles. */
MInt32 kv_registry_count();

#endif
