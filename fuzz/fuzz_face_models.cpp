// Face model tables: both loaders over arbitrary bytes, with mirrors, and
// every cascade that loads prepared and evaluated (fuzz/face_models_body.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/face_models_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fdfuzz::runOnce(data, size);
  return 0;
}
