// Platform streams over files and growable memory blocks.
#include "platform/mstream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/mmem.h"
#include "platform/stream_internal.h"

namespace {

// Serves one set of read, write, seek and size calls over two kinds of store: a stdio file, or a
// heap block that grows on demand. A handle is a Stream pointer that Get accepts while its magic
// tag is in place, and the calls then branch on isFile. Memory streams keep their own size and
// position and grow through Resize and Reserve, while file streams leave the position to stdio.
// StreamContent and StreamReplace work on the same record but handle the whole content at once.
const MUInt32 kStreamMagic = 0x4D53544Du;
const MInt32 kMaxStream = 0x7FFFFFFF;

struct Stream {
  MUInt32 magic;
  bool isFile;
  bool writable;
  FILE* fp;
  // Memory streams.
  MUInt8* data;
  MInt32 size;
  MInt32 capacity;
  // May lie beyond size after a seek: a read there returns 0, and a write fills the gap with
  // zeros.
  MInt32 pos;
};

Stream* Get(HMSTREAM s) {
  Stream* st = static_cast<Stream*>(s);
  return (st && st->magic == kStreamMagic) ? st : nullptr;
}

Stream* NewStream() {
  Stream* st = static_cast<Stream*>(MMemAlloc(nullptr, sizeof(Stream)));
  if (!st) return nullptr;
  std::memset(st, 0, sizeof(*st));
  st->magic = kStreamMagic;
  return st;
}

// Grows a memory stream's block to hold at least n bytes.
bool Reserve(Stream* st, MInt32 n) {
  if (n <= st->capacity) return true;
  // The doubling runs in 64 bits so that it cannot overflow. A first request for 10000 bytes goes
  // 4096, 8192, 16384. From 2^30 the next step is 2^31, which is cut to kMaxStream and still
  // covers any MInt32 n.
  MInt64 cap = st->capacity > 0 ? st->capacity : 4096;
  while (cap < n) cap *= 2;
  if (cap > kMaxStream) cap = kMaxStream;
  MUInt8* p = static_cast<MUInt8*>(MMemAlloc(nullptr, (MUInt32)cap));
  if (!p) return false;
  // The old block is freed only after its bytes are copied, and a failed allocation has already
  // returned with the stream unchanged.
  if (st->size > 0) std::memcpy(p, st->data, (size_t)st->size);
  if (st->data) MMemFree(nullptr, st->data);
  st->data = p;
  st->capacity = (MInt32)cap;
  return true;
}

// Sets a memory stream's size, zero-filling what is new.
bool Resize(Stream* st, MInt32 n) {
  if (!Reserve(st, n)) return false;
  // Shrinking keeps the block, so the bytes past size can be old content and must be cleared when
  // the stream grows again.
  if (n > st->size) std::memset(st->data + st->size, 0, (size_t)(n - st->size));
  st->size = n;
  return true;
}

// Measures by seeking to the end and then back, so the caller's position is kept. Gives -1 when
// the position cannot be read or the end cannot be reached.
MInt64 FileSize(FILE* fp) {
  const long here = std::ftell(fp);
  if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(fp);
  std::fseek(fp, here, SEEK_SET);
  return end;
}

}  // namespace

extern "C" {

HMSTREAM MStreamOpenFromFileS(const char* path, MInt32 mode) {
  if (!path || !path[0]) return nullptr;
  const char* m = nullptr;
  switch (mode) {
    case MSTREAM_MODE_READ: m = "rb"; break;
    // This mode empties an existing file, while append keeps it and puts each write at the end
    // whatever the position. Both also allow reading.
    case MSTREAM_MODE_WRITE: m = "w+b"; break;
    case MSTREAM_MODE_APPEND: m = "a+b"; break;
    default: return nullptr;
  }
  // On Linux fopen can open a directory for reading, so anything but a regular file is turned away
  // first.
  if (mode == MSTREAM_MODE_READ && !MStreamFileExistsS(path)) return nullptr;
  FILE* fp = std::fopen(path, m);
  if (!fp) return nullptr;
  Stream* st = NewStream();
  if (!st) {
    std::fclose(fp);
    return nullptr;
  }
  st->isFile = true;
  st->writable = mode != MSTREAM_MODE_READ;
  st->fp = fp;
  return st;
}

MInt32 MStreamFileExistsS(const char* path) {
  if (!path || !path[0]) return 0;
  struct stat sb;
  return (stat(path, &sb) == 0 && S_ISREG(sb.st_mode)) ? 1 : 0;
}

// The bytes are copied, so the caller may release p afterwards. With n = 0 the stream starts
// without a block and gets one on its first write.
HMSTREAM MStreamOpenFromMemoryBlock(const void* p, MInt32 n) {
  if (n < 0 || (n > 0 && !p)) return nullptr;
  Stream* st = NewStream();
  if (!st) return nullptr;
  st->writable = true;
  if (n > 0) {
    if (!Reserve(st, n)) {
      MMemFree(nullptr, st);
      return nullptr;
    }
    std::memcpy(st->data, p, (size_t)n);
    st->size = n;
  }
  return st;
}

MInt32 MStreamRead(HMSTREAM s, void* buf, MInt32 n) {
  Stream* st = Get(s);
  if (!st || n < 0 || (n > 0 && !buf)) return -1;
  if (st->isFile) return (MInt32)std::fread(buf, 1, (size_t)n, st->fp);
  if (st->pos >= st->size) return 0;
  const MInt32 k = (st->size - st->pos) < n ? (st->size - st->pos) : n;
  std::memcpy(buf, st->data + st->pos, (size_t)k);
  st->pos += k;
  return k;
}

MInt32 MStreamWrite(HMSTREAM s, const void* data, MInt32 n) {
  Stream* st = Get(s);
  if (!st || !st->writable || n < 0 || (n > 0 && !data)) return -1;
  if (n == 0) return 0;
  if (st->isFile) {
    const size_t k = std::fwrite(data, 1, (size_t)n, st->fp);
    return k == (size_t)n ? n : -1;
  }
  // Tested by subtraction because pos + n could overflow. At position 0x7FFFFFF0 a write of 15
  // bytes passes and one of 16 is refused.
  if (st->pos > kMaxStream - n) return -1;
  const MInt32 end = st->pos + n;
  // With size 10 and position 20, writing 4 bytes resizes to 24: bytes 10 to 23 become zero, then
  // the data lands on 20 to 23.
  if (end > st->size && !Resize(st, end)) return -1;
  std::memcpy(st->data + st->pos, data, (size_t)n);
  st->pos = end;
  return n;
}

MInt32 MStreamSeek(HMSTREAM s, MInt32 origin, MInt32 offset) {
  Stream* st = Get(s);
  if (!st) return -1;
  MInt64 base;
  if (st->isFile) {
    if (origin == MSTREAM_SEEK_BEGIN) base = 0;
    else if (origin == MSTREAM_SEEK_CURRENT) base = std::ftell(st->fp);
    else if (origin == MSTREAM_SEEK_END) base = FileSize(st->fp);
    else return -1;
    const MInt64 target = base + offset;
    // base needs its own test: a failed ftell gives -1, and with an offset of 5 the target would
    // be 4 and look valid.
    if (base < 0 || target < 0 || target > kMaxStream) return -1;
    return std::fseek(st->fp, (long)target, SEEK_SET) == 0 ? 0 : -1;
  }
  if (origin == MSTREAM_SEEK_BEGIN) base = 0;
  else if (origin == MSTREAM_SEEK_CURRENT) base = st->pos;
  else if (origin == MSTREAM_SEEK_END) base = st->size;
  else return -1;
  const MInt64 target = base + offset;
  if (target < 0 || target > kMaxStream) return -1;
  st->pos = (MInt32)target;
  return 0;
}

MInt32 MStreamTell(HMSTREAM s) {
  Stream* st = Get(s);
  if (!st) return -1;
  if (st->isFile) {
    const long p = std::ftell(st->fp);
    return (p < 0 || p > kMaxStream) ? -1 : (MInt32)p;
  }
  return st->pos;
}

MInt32 MStreamGetSize(HMSTREAM s) {
  Stream* st = Get(s);
  if (!st) return -1;
  if (st->isFile) {
    std::fflush(st->fp);
    const MInt64 n = FileSize(st->fp);
    return (n < 0 || n > kMaxStream) ? -1 : (MInt32)n;
  }
  return st->size;
}

MInt32 MStreamSetSize(HMSTREAM s, MInt32 n) {
  Stream* st = Get(s);
  if (!st || !st->writable || n < 0) return -1;
  if (st->isFile) {
    // ftruncate acts on the descriptor beneath stdio, so buffered bytes go out first; flushed
    // later, they could make the file longer again.
    std::fflush(st->fp);
    return ftruncate(fileno(st->fp), (off_t)n) == 0 ? 0 : -1;
  }
  return Resize(st, n) ? 0 : -1;
}

MInt32 MStreamClose(HMSTREAM s) {
  Stream* st = Get(s);
  if (!st) return -1;
  if (st->fp) std::fclose(st->fp);
  if (st->data) MMemFree(nullptr, st->data);
  st->magic = 0;
  MMemFree(nullptr, st);
  return 0;
}

}  // extern "C"

namespace kv_px {

MRESULT StreamContent(HMSTREAM s, MInt32 maxBytes, Block* copy, const MUInt8** data, MInt32* size) {
  Stream* st = Get(s);
  KV_CHECK(st && copy && data && size, MERR_INVALID_PARAM);
  if (!st->isFile) {
    // The limit is tested before anything is lent. A stream that never got a block gives a null
    // *data with a *size of 0.
    KV_CHECK(st->size <= maxBytes, MERR_INVALID_PARAM);
    *data = st->data;
    *size = st->size;
    return MOK;
  }
  std::fflush(st->fp);
  const long here = std::ftell(st->fp);
  const MInt64 n = FileSize(st->fp);
  KV_CHECK(here >= 0 && n >= 0 && n <= maxBytes, MERR_INVALID_PARAM);
  // An empty file still asks for one byte, so a null result can only mean that the allocation
  // failed.
  MUInt8* p = copy->alloc((MUInt32)(n > 0 ? n : 1));
  KV_CHECK(p, MERR_NO_MEMORY);
  std::fseek(st->fp, 0, SEEK_SET);
  const size_t got = std::fread(p, 1, (size_t)n, st->fp);
  // The position is put back before the byte count is checked, so a short read does not move the
  // stream either.
  std::fseek(st->fp, here, SEEK_SET);
  KV_CHECK(got == (size_t)n, MERR_INVALID_PARAM);
  *data = p;
  *size = (MInt32)n;
  return MOK;
}

MRESULT StreamReplace(HMSTREAM s, const MUInt8* data, MInt32 n) {
  Stream* st = Get(s);
  KV_CHECK(st && st->writable && n >= 0 && (n == 0 || data), MERR_INVALID_PARAM);
  if (st->isFile) {
    std::fflush(st->fp);
    KV_CHECK(ftruncate(fileno(st->fp), 0) == 0, MERR_INVALID_PARAM);
    // Truncating does not move the file position; without this seek the new bytes could start at
    // the old offset, behind a gap of zeros.
    KV_CHECK(std::fseek(st->fp, 0, SEEK_SET) == 0, MERR_INVALID_PARAM);
    KV_CHECK(std::fwrite(data, 1, (size_t)n, st->fp) == (size_t)n, MERR_INVALID_PARAM);
    std::fflush(st->fp);
    return MOK;
  }
  // The new block is filled before the old one is released, so running out of memory keeps the old
  // content. Content that fits reuses the block, and n = 0 just empties the stream.
  if (n > st->capacity) {
    MUInt8* p = static_cast<MUInt8*>(MMemAlloc(nullptr, (MUInt32)n));
    KV_CHECK(p, MERR_NO_MEMORY);
    std::memcpy(p, data, (size_t)n);
    if (st->data) MMemFree(nullptr, st->data);
    st->data = p;
    st->capacity = n;
  } else if (n > 0 && st->data != data) {
    // data may lie inside the stream's own block: move, not copy.
    std::memmove(st->data, data, (size_t)n);
  }
  st->size = n;
  st->pos = n;
  return MOK;
}

}  // namespace kv_px
