/* Internal to the platform imaging layer: whole-stream access for the JPEG
 * and EXIF code. */
#ifndef KV_PLATFORM_STREAM_INTERNAL_H
#define KV_PLATFORM_STREAM_INTERNAL_H

#include "platform/mstream.h"
#include "platform/pixel_planes.h"

namespace kv_px {

/* The whole content of s, from its start.  A memory stream lends its own
 * bytes (valid until the stream is written or closed); a file stream is read
 * into `copy`.  Streams over maxBytes are refused.  The position is left
 * where it was.  0, 2 (null, too large, unreadable) or 4. */
MRESULT StreamContent(HMSTREAM s, MInt32 maxBytes, Block* copy, const MUInt8** data, MInt32* size);

/* Replaces the whole content of s with n bytes; the position ends at n.
 * 0, 2 or 4. */
MRESULT StreamReplace(HMSTREAM s, const MUInt8* data, MInt32 n);

}  // namespace kv_px

#endif
