// The platform context handle.  Every operation that takes it is
// reentrant, so the context only marks itself as one of ours.
#include "platform/mbitmap.h"
#include "platform/mmem.h"

namespace {
struct OmcmContext {
  MUInt32 magic;
};
const MUInt32 kOmcmMagic = 0x4F4D434Du;
}  // namespace

extern "C" {

MHandle createOMCM(void) {
  OmcmContext* c = static_cast<OmcmContext*>(MMemAlloc(nullptr, sizeof(OmcmContext)));
  if (!c) return nullptr;
  c->magic = kOmcmMagic;
  return c;
}

void destroyOMCM(MHandle h) {
  if (!h) return;
  static_cast<OmcmContext*>(h)->magic = 0;
  MMemFree(nullptr, h);
}

}  // extern "C"
