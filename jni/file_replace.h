/* Writing a file so that the old one survives any failure: the bytes go to
 * a new file in the target's folder, which is synced and then renamed over
 * the target.  A reader of the target sees the old file or the whole new
 * one, never a part; a kill leaves at most the hidden temporary file. */
#ifndef KV_JNI_FILE_REPLACE_H
#define KV_JNI_FILE_REPLACE_H

#include "mtypes.h"

/* Writes size bytes (size >= 1) as the file at path.  A link at path is
 * followed: the file it names is replaced and the link stays.  An existing
 * target keeps its permission bits; a new one gets 0666 less the umask.
 * Results: 0 done; 2 bad arguments; KV_ERR_OUTPUT_NOT_FILE something other
 * than a regular file is there (device, FIFO, folder, a link to one or to
 * nothing); KV_ERR_OPEN_OUTPUT the folder is missing or cannot be written,
 * or the target is read-only; KV_ERR_WRITE_OUTPUT the bytes could not be
 * written, synced or renamed (disk full, I/O error).  On any failure the
 * target is as it was and no temporary file is left. */
MRESULT kv_replace_file(const char* path, const MUInt8* data, MInt32 size);

/* 1 when path names an existing file (links followed) with this device and
 * inode number, else 0. */
MInt32 kv_same_file(const char* path, MUInt64 dev, MUInt64 ino);

#endif
