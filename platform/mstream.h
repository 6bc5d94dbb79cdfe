/* Platform streams: byte streams over a file or over a growable memory
 * block.  A stream has a size and one position; reads and writes start at
 * the position and move it.  A stream is used by one thread at a time. */
#ifndef KV_PLATFORM_MSTREAM_H
#define KV_PLATFORM_MSTREAM_H

#include "mtypes.h"

typedef void* HMSTREAM;

/* Modes of MStreamOpenFromFileS. */
#define MSTREAM_MODE_READ 1   /* existing file, read only */
#define MSTREAM_MODE_WRITE 2  /* new or emptied file, read and write */
#define MSTREAM_MODE_APPEND 3 /* existing or new file, read and write, at its end */

/* Origins of MStreamSeek. */
#define MSTREAM_SEEK_BEGIN 0
#define MSTREAM_SEEK_CURRENT 1
#define MSTREAM_SEEK_END 2

/* Streams are limited to 0x7FFFFFFF bytes. */
#ifdef __cplusplus
extern "C" {
#endif

/* A file stream, or null when the path is null or the file cannot be
 * opened in that mode. */
HMSTREAM MStreamOpenFromFileS(const char* path, MInt32 mode);
/* Nonzero when path names an existing regular file. */
MInt32 MStreamFileExistsS(const char* path);
/* A memory stream.  (null, 0): an empty stream that grows as it is written.
 * (p, n): a stream whose initial content is a copy of the n bytes at p.
 * Null when out of memory or n is negative. */
HMSTREAM MStreamOpenFromMemoryBlock(const void* p, MInt32 n);

/* Bytes read (0 at the end), or -1 for a bad argument. */
MInt32 MStreamRead(HMSTREAM s, void* buf, MInt32 n);
/* Bytes written (n), or -1 for a bad argument, a read-only stream or a
 * stream that cannot grow (out of memory, 2 GiB). */
MInt32 MStreamWrite(HMSTREAM s, const void* data, MInt32 n);
/* Moves the position to origin + offset; 0 done, -1 when the position
 * would be negative or beyond 0x7FFFFFFF.  Seeking past the end is allowed
 * (a later write fills the gap with zeros). */
MInt32 MStreamSeek(HMSTREAM s, MInt32 origin, MInt32 offset);
/* Current position, or -1. */
MInt32 MStreamTell(HMSTREAM s);
/* Size in bytes, or -1. */
MInt32 MStreamGetSize(HMSTREAM s);
/* Cuts or zero-extends the stream to n bytes; the position is kept.  0 or
 * -1 (read-only stream, out of memory). */
MInt32 MStreamSetSize(HMSTREAM s, MInt32 n);
/* Closes the stream and gives back its memory; 0, or -1 for null. */
MInt32 MStreamClose(HMSTREAM s);

#ifdef __cplusplus
}
#endif

#endif
