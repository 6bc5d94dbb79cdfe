// Still-picture face detection on arbitrary picture records (format, sizes,
// pitches and pixels); see fd_still_body.h.
#include "fuzz/fd_still_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fdstill::runOnce(data, size);
  return 0;
}
