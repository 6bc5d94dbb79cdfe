// Aligned allocation of the smile and blink library.
//
// Every block handed out is a multiple of 32 bytes into the platform block
// it came from; the platform block's address sits in the pointer-sized word
// just before it, so that OSSBD_qovFree can give it back.  Slack: 32 bytes
// below 4096, 64 from 4096 on, plus 8 for the stored address.
#include "ossbd_containers.h"

#include <stdint.h>

#include "platform/mmem.h"

namespace ossbd {

namespace {
constexpr MUInt32 kMaxAlloc = 0x40000000u;
constexpr uintptr_t kAlign = 32;
}  // namespace

void* OSSBD_qovAlloc(MUInt32 size, MHandle hMemMgr) {
  if (size > kMaxAlloc) return nullptr;
  const MUInt32 slack = size < 4096 ? 32u : 64u;
  MUInt8* raw = static_cast<MUInt8*>(MMemAlloc(hMemMgr, size + 8 + slack));
  if (!raw) return nullptr;
  // raw + 40 rounded down to 32 lies at least 9 bytes past raw (room for the
  // stored address) and ends at most 40 bytes past raw + size.
  uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + 40) & ~(kAlign - 1);
  MUInt8* block = raw + (p - reinterpret_cast<uintptr_t>(raw));
  void* rawWord = raw;
  MMemCpy(block - sizeof(void*), &rawWord, sizeof(void*));
  return block;
}

void OSSBD_qovFree(void** ppBlock, MHandle hMemMgr) {
  if (!ppBlock || !*ppBlock) return;
  MUInt8* block = static_cast<MUInt8*>(*ppBlock);
  if ((reinterpret_cast<uintptr_t>(block) & (kAlign - 1)) != 0) return;
  void* raw = nullptr;
  MMemCpy(&raw, block - sizeof(void*), sizeof(void*));
  *ppBlock = nullptr;
  MMemFree(hMemMgr, raw);
}

void* OSSBD_SramAlloc(MUInt32 size, MHandle hMemFallback, MHandle hMemFirst) {
  if (size >= kMaxAlloc) return nullptr;
  MUInt8* block = static_cast<MUInt8*>(OSSBD_qovAlloc(size + 1, hMemFirst));
  if (block) {
    block[0] = 1;
    return block;
  }
  block = static_cast<MUInt8*>(OSSBD_qovAlloc(size + 1, hMemFallback));
  if (block) block[0] = 0;
  return block;
}

}  // namespace ossbd
