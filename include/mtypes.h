/* Basic types shared by every engine and by the platform layer.
 *
 * The engines are plain C-style modules; these names keep their signatures
 * short and make the width of every field explicit.  A memory handle and any
 * record field that holds a pointer, a handle or a thread id is pointer-sized,
 * so the same records serve the 32-bit ARM target and 64-bit hosts. */
#ifndef KV_MTYPES_H
#define KV_MTYPES_H

#include <stddef.h>
#include <stdint.h>

typedef int8_t   MInt8;
typedef uint8_t  MUInt8;
typedef int16_t  MInt16;
typedef uint16_t MUInt16;
typedef int32_t  MInt32;
typedef uint32_t MUInt32;
typedef int64_t  MInt64;
typedef uint64_t MUInt64;
typedef int32_t  MBool;
typedef int32_t  MRESULT;
typedef uint8_t  MByte;

/* Opaque handle of a platform memory manager (null: the general heap). */
typedef void* MHandle;

#endif
