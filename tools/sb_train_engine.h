// Whole-face verdicts of the smile and blink engines through their public
// calls, for the evaluation of trained tables (tool and tests).
#ifndef KV_TOOLS_SB_TRAIN_ENGINE_H
#define KV_TOOLS_SB_TRAIN_ENGINE_H

#include <vector>

#include "osbd_engine.h"
#include "ossd_engine.h"
#include "tools/sb_train_data.h"

namespace sbt {

// One smile engine (mode 1, kid smile on, as the merge engine makes it) and
// one blink engine over the given tables, in a memory manager of their own.
class Engines {
 public:
  Engines(const OSSD_TABLESET& smile, const OSBD_TABLESET& blink);
  // The engines' plain inits: the built-in (shipped) tables.
  Engines();
  ~Engines();
  Engines(const Engines&) = delete;
  Engines& operator=(const Engines&) = delete;
  bool ok() const { return smile_ != nullptr && blink_ != nullptr; }
  // The two inits' result codes.
  int smileRc() const { return smileRc_; }
  int blinkRc() const { return blinkRc_; }
  // The engines' verdict of an upright face (code 1): smile 0, 30 or 80;
  // blink 1, 0 or -1.  -100 when the call fails.
  int Smile(const Face& f);
  int Blink(const Face& f);
  // The blink engine's eye scan on one 60 x 60 eye crop, as the engine runs
  // it on the first eye region of a face: 1 open, 0 closed, -1 no eye;
  // openOnly runs the open-eye table alone (1 or -1).  -100 on a fault or a
  // crop of another size.
  int EyeCrop(const Crop& c, bool openOnly);

 private:
  // Both engines over the given sets, or over the built-in ones for null.
  void Start(const OSSD_TABLESET* smile, const OSBD_TABLESET* blink);
  std::vector<unsigned char> block_;
  MHandle mem_ = nullptr;
  OSSD_ENGINE* smile_ = nullptr;
  OSBD_ENGINE* blink_ = nullptr;
  int smileRc_ = -1, blinkRc_ = -1;
};

}  // namespace sbt

#endif
