// Engine verdicts of one face for the evaluation of trained tables.
#include "tools/sb_train_engine.h"

#include <cstring>

#include "platform/mmem.h"

namespace sbt {
namespace {
// The returned picture borrows f's pixels, so f must outlive every use of it.
OSVL_OFFSCREEN Picture(const Face& f) {
  OSVL_OFFSCREEN p{};
  p.format = 0x701;
  p.width = f.w;
  p.height = f.h;
  p.plane[0] = const_cast<MUInt8*>(f.px.data());
  p.pitch[0] = f.w;
  return p;
}
}  // namespace

Engines::Engines(const OSSD_TABLESET& smile, const OSBD_TABLESET& blink) : block_(16u << 20) { Start(&smile, &blink); }

Engines::Engines() : block_(16u << 20) { Start(nullptr, nullptr); }

// The two engines start independently: one failing leaves the other usable, with each return code
// kept. Null table sets select the plain init calls.
void Engines::Start(const OSSD_TABLESET* smile, const OSBD_TABLESET* blink) {
  // The manager works inside block_, so both engines depend on that buffer staying in place.
  mem_ = MMemMgrCreate(block_.data(), static_cast<MUInt32>(block_.size()));
  if (!mem_) return;
  const OSSD_INITPARAM param = {static_cast<MInt32>(sizeof(OSSD_INITPARAM)), 1, 1};
  smileRc_ = smile ? OSSD_InitSmileEngineWithTables(mem_, &smile_, &param, smile)
                   : OSSD_InitSmileEngine(mem_, &smile_, &param);
  // A null pointer is how the verdict methods and the destructor recognise an engine that did not
  // start.
  if (smileRc_ != 0) smile_ = nullptr;
  blinkRc_ = blink ? OSBD_InitBlinkEngineWithTables(mem_, &blink_, blink) : OSBD_InitBlinkEngine(mem_, &blink_);
  if (blinkRc_ != 0) blink_ = nullptr;
}

// Engines go before the manager they were created with; block_ itself is released only after this
// body.
Engines::~Engines() {
  if (smile_) OSSD_UninitSmileEngine(smile_);
  if (blink_) OSBD_UninitBlinkEngine(blink_);
  if (mem_) MMemMgrDestroy(mem_);
}

// One face is passed, so only pResult[0] is read. -100 reports a missing engine or a failed call.
int Engines::Smile(const Face& f) {
  if (!smile_) return -100;
  OSVL_OFFSCREEN pic = Picture(f);
  MRECT r = {f.left, f.top, f.right, f.bottom};
  MInt32 code = 1;
  OSSBD_FACEINPUT in = {&r, &code, 1};
  OSSBD_DETECTRESULT res{};
  if (OSSD_SmileDetect_STATICIMG(smile_, &pic, &in, &res, nullptr, nullptr) != 0) return -100;
  return res.pResult[0];
}

int Engines::Blink(const Face& f) {
  if (!blink_) return -100;
  OSVL_OFFSCREEN pic = Picture(f);
  MRECT r = {f.left, f.top, f.right, f.bottom};
  MInt32 code = 1;
  OSSBD_FACEINPUT in = {&r, &code, 1};
  OSSBD_DETECTRESULT res{};
  if (OSBD_BlinkDetect(blink_, &pic, &in, &res, nullptr, nullptr) != 0) return -100;
  return res.pResult[0];
}

int Engines::EyeCrop(const Crop& c, bool openOnly) {
  // The size must match the engine's own crop image exactly, because the rows are copied straight
  // into it, bypassing the face cropping.
  if (!blink_ || !blink_->pCrop || c.w != blink_->pCrop->width || c.h != blink_->pCrop->height ||
      c.px.size() != static_cast<size_t>(c.w) * c.h)
    return -100;
  for (int y = 0; y < c.h; ++y)
    std::memcpy(blink_->pCrop->imageData + static_cast<size_t>(y) * blink_->pCrop->widthStep, &c.px[static_cast<size_t>(y) * c.w],
                static_cast<size_t>(c.w));
  // The engine's storage is reused from crop to crop, so it is cleared before each scan.
  ossbd::OSSBD_qovClearMemStorage(blink_->pStorage, mem_);
  ossbd::qovSeq* out = nullptr;
  // The answer starts at OSBD_EYE_NONE, so it has a defined value even if the scan does not write
  // one.
  MInt32 answer = OSBD_EYE_NONE;
  // Both scans share one signature, and the closed cascade is passed even for the open-only scan.
  auto scan = openOnly ? OSSBD_ovHaarDetectObjects_Open_SaveMem_ResizeImage
                       : OSSBD_ovHaarDetectObjects_Open_Close_SaveMem_ResizeImage;
  if (scan(&out, blink_->pCrop, blink_->pZoom, blink_->pOpenCascade, blink_->pClosedCascade, blink_->pStorage,
           blink_->pCandPos, blink_->pCandInvStd, mem_, nullptr, nullptr, &answer) != 0)
    return -100;
  return answer;
}

}  // namespace sbt
