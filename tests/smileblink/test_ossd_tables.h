// Small cascade tables and pictures for the smile and blink engine tests.
//
// Every weak classifier is a null feature (two equal rectangles), so a
// stage's sum is the constant of its lookup table: a stage accepts every
// window with variance when its threshold lies below that constant and
// rejects it otherwise, and the confidence of an accepting stage is the
// constant minus the threshold.  That makes hit counts, stage numbers and
// smile-state scores exact and known in advance.
#ifndef KV_TESTS_SMILEBLINK_TEST_OSSD_TABLES_H
#define KV_TESTS_SMILEBLINK_TEST_OSSD_TABLES_H

#include <cstdint>
#include <vector>

#include "haar_table_builder.h"
#include "osbd_engine.h"
#include "ossd_engine.h"
#include "test_support.h"

namespace ssbd_test {

// Stage s accepts (constant 1000 above threshold 0) when accept[s], else
// rejects (threshold 2000).  A stage that accepts with a chosen margin uses
// margin[s] when given.
inline Table ConstTable(int w, int h, const std::vector<bool>& accept, const std::vector<int32_t>& margin = {}) {
  std::vector<Stage> stages;
  for (size_t s = 0; s < accept.size(); ++s) {
    Stage st;
    const int32_t m = s < margin.size() ? margin[s] : 1000;
    std::array<int32_t, 48> lut;
    lut.fill(accept[s] ? m : 1000);
    st.threshold = accept[s] ? 0 : 2000;
    st.weak.push_back(Weak{6, 0, 0, lut, {1, 1, 2, 2, 1, 1, 2, 2}});
    stages.push_back(st);
  }
  return BuildTable(w, h, stages);
}

inline std::vector<bool> All(int n, bool v) { return std::vector<bool>(static_cast<size_t>(n), v); }

inline OSSBD_TABLE Ref(const Table& t) { return OSSBD_TABLE{t.words.data(), t.bytes()}; }

// The seven smile tables: smile and kid smile accepting everything (or
// not), a state cascade scoring every window with `score`, yaw like smile.
struct SmileTables {
  Table smile, kid, state, yaw;
  OSSD_TABLESET set{};
  SmileTables(bool smileAccepts, bool kidAccepts, bool yawAccepts, int32_t score, int smileStages = 10) {
    smile = ConstTable(20, 14, All(smileStages, smileAccepts));
    kid = ConstTable(20, 14, All(8, kidAccepts));
    yaw = ConstTable(20, 14, All(12, yawAccepts));
    state = ConstTable(20, 14, {true}, {score});
    set.tSmile26 = set.tSmile27 = set.tSmile28 = set.tSmile30 = Ref(smile);
    set.tKidSmile = Ref(kid);
    set.tSmileState = Ref(state);
    set.tYaw = Ref(yaw);
  }
};

struct BlinkTables {
  Table open, closed;
  OSBD_TABLESET set{};
  // closedAccept: per stage of the 10-stage closed-eye cascade.
  BlinkTables(const std::vector<bool>& openAccept, const std::vector<bool>& closedAccept) {
    open = ConstTable(19, 12, openAccept);
    closed = ConstTable(24, 17, closedAccept);
    set.tEyeOpen = Ref(open);
    set.tEyeClose = Ref(closed);
  }
};

// A grey (0x701) picture of random texture, or of one flat value.
struct Picture {
  std::vector<uint8_t> pixels;
  OSVL_OFFSCREEN img{};
  Picture(int w, int h, uint32_t seed, int flat = -1, uint32_t format = 0x701) {
    pixels.resize(static_cast<size_t>(w) * h);
    Rng rng(seed);
    for (auto& p : pixels) p = static_cast<uint8_t>(flat >= 0 ? flat : static_cast<int>(rng.Next() >> 24));
    img.format = format;
    img.width = w;
    img.height = h;
    img.plane[0] = pixels.data();
    img.pitch[0] = w;
  }
};

}  // namespace ssbd_test

#endif
