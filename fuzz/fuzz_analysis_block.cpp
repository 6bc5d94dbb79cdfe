// The camera's analysis block: arbitrary bytes placed right before a page
// that may not be read, so any read past the block faults at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/analysis_block.h"
#include "okelvory_engine.h"

namespace {

struct GuardedBuffer {
  GuardedBuffer() {
    page = (size_t)sysconf(_SC_PAGESIZE);
    span = 16 * page;
    base = static_cast<uint8_t*>(mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base + span, page, PROT_NONE);
  }
  // Copies the input so that it ends exactly at the guard page.
  const uint8_t* Place(const uint8_t* data, size_t n) {
    if (n > span) n = span;
    uint8_t* p = base + span - n;
    memcpy(p, data, n);
    return p;
  }
  size_t page, span;
  uint8_t* base;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GuardedBuffer guard;
  static std::vector<uint8_t> block(4u << 20);
  if (size < 8) return 0;
  // The first 8 bytes choose the call's own arguments.
  int32_t cnt = data[0] % 8, w = 1 + data[1] * 17, h = 1 + data[2] * 13;
  data += 8;
  size -= 8;
  size = std::min(size, guard.span);
  const uint8_t* p = guard.Place(data, size);
  OKELVORY_ENGINE* e = nullptr;
  OKELVORY_INITPARAM ip = {block.data(), (MInt32)block.size(), nullptr, nullptr};
  if (OKELVORY_Init(&e, &ip) != 0) return 0;
  OKELVORY_FACEINFO info;
  int32_t best[48];
  if (kv::GetDataBounded(p, size, &info, e, best, cnt, w, h) == 0) {
    for (int i = 0; i < info.nImgNum; ++i)
      for (int j = 0; j < info.pImageFaceInfo[i].nFaceNum; ++j) {
        const MRECT& r = info.pImageFaceInfo[i].pFaceInfo[j].rcFace;
        if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h || r.left >= r.right || r.top >= r.bottom)
          __builtin_trap();  // faces must lie inside the frame
      }
    OKELVORY_FreeFaceInfo(e, &info);
  }
  OKELVORY_UnInit(&e);
  return 0;
}
