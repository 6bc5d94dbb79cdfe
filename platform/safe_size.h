/* Overflow-checked size arithmetic and the argument check of public entries.
 *
 * Every allocation size that comes from image sizes, counts or outside data
 * goes through these helpers: a product that does not fit in 32 bits (the
 * allocator's size type) is refused instead of wrapping. */
#ifndef KV_PLATFORM_SAFE_SIZE_H
#define KV_PLATFORM_SAFE_SIZE_H

#include "mtypes.h"

#ifdef __cplusplus
extern "C++" {
/* *out = a * b when both are non-negative and the product fits in a u32
 * (and, with int32 output, in an i32).  Returns false otherwise. */
inline bool kv_mul_u32(int64_t a, int64_t b, MUInt32* out) {
  if (a < 0 || b < 0) return false;
  uint64_t p = (uint64_t)a * (uint64_t)b;
  if ((a != 0 && p / (uint64_t)a != (uint64_t)b) || p > 0xFFFFFFFFull) return false;
  *out = (MUInt32)p;
  return true;
}
inline bool kv_mul3_u32(int64_t a, int64_t b, int64_t c, MUInt32* out) {
  MUInt32 ab;
  return kv_mul_u32(a, b, &ab) && kv_mul_u32(ab, c, out);
}
inline bool kv_add_u32(MUInt32 a, MUInt32 b, MUInt32* out) {
  if (a > 0xFFFFFFFFu - b) return false;
  *out = a + b;
  return true;
}
/* Positive sizes whose area fits in an i32: the bound every image entry
 * applies before it allocates or walks pixels. */
inline bool kv_valid_size(int32_t w, int32_t h) {
  return w > 0 && h > 0 && (int64_t)w * h <= 0x7FFFFFFF;
}
}
#endif

/* Returns code from the enclosing function when cond is false. */
#define KV_CHECK(cond, code) \
  do {                       \
    if (!(cond)) return (code); \
  } while (0)

#endif
