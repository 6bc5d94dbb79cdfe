// Placeholder memory manager (heap-backed) until the arena allocator lands.
#include "platform/mmem.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern "C" {

MHandle MMemMgrCreate(void* pMem, MUInt32 size) { return (pMem && size >= 64) ? pMem : nullptr; }
void MMemMgrDestroy(MHandle) {}
void* MMemAlloc(MHandle, MUInt32 size) { return std::malloc(size ? size : 1); }
void MMemFree(MHandle, void* p) { std::free(p); }
void MMemSet(void* p, MInt32 v, MUInt32 n) { if (p && n) std::memset(p, v & 0xFF, n); }
void MMemCpy(void* d, const void* s, MUInt32 n) { if (d && s && n) std::memmove(d, s, n); }
MUInt32 MGetCurTimeStamp(void) {
  using namespace std::chrono;
  return (MUInt32)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
MUInt32 MMemMgrGetUsed(MHandle) { return 0; }
MUInt32 MMemMgrGetPeak(MHandle) { return 0; }
void MMemSetFailAfter(MInt32, MBool) {}
MUInt32 MMemGetAllocCount(void) { return 0; }
}
