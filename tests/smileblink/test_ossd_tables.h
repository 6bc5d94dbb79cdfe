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

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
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

/* The argument checks shared by the smile and blink detect calls, as one
 * table of changes to a valid call. */
struct Call {
  OSVL_OFFSCREEN img;
  std::vector<MRECT> rects;
  std::vector<MInt32> codes;
  OSSBD_FACEINPUT in;
  OSSBD_DETECTRESULT res;
  bool nullEngine = false, nullImage = false, nullFaces = false, nullResult = false;
};

struct ArgCase {
  const char* name;
  std::function<void(Call&)> change;
  MRESULT want;
};

inline std::vector<ArgCase> ArgCases() {
  return {
      {"valid", [](Call&) {}, 0},
      {"null engine", [](Call& c) { c.nullEngine = true; }, 2},
      {"null picture", [](Call& c) { c.nullImage = true; }, 2},
      {"null faces", [](Call& c) { c.nullFaces = true; }, 2},
      {"null result", [](Call& c) { c.nullResult = true; }, 2},
      {"width 0", [](Call& c) { c.img.width = 0; }, 2},
      {"height 0", [](Call& c) { c.img.height = 0; }, 2},
      {"null plane", [](Call& c) { c.img.plane[0] = nullptr; }, 2},
      {"pitch 0", [](Call& c) { c.img.pitch[0] = 0; }, 2},
      {"format 0x604", [](Call& c) { c.img.format = 0x604; }, 2},
      {"no face", [](Call& c) { c.in.nFaceCount = 0; }, 2},
      {"51 faces", [](Call& c) { c.in.nFaceCount = 51; }, 2},
      {"50 faces", [](Call& c) { c.in.nFaceCount = 50; }, 0},
      {"null rectangles", [](Call& c) { c.in.pFaceRect = nullptr; }, 2},
      {"null codes", [](Call& c) { c.in.pFaceOrient = nullptr; }, 2},
      {"code 0", [](Call& c) { c.codes[3] = 0; }, 2},
      {"code 14", [](Call& c) { c.codes[3] = 14; }, 2},
      {"code 13", [](Call& c) { c.codes[3] = 13; }, 0},
      {"left below 0", [](Call& c) { c.rects[3].left = -1; }, 2},
      {"right equal to the width", [](Call& c) { c.rects[3].right = c.img.width; }, 2},
      {"right at the last column", [](Call& c) { c.rects[3].right = c.img.width - 1; }, 0},
      {"bottom equal to the height", [](Call& c) { c.rects[3].bottom = c.img.height; }, 2},
      {"left equal to right", [](Call& c) { c.rects[3].left = c.rects[3].right; }, 2},
      {"top equal to bottom", [](Call& c) { c.rects[3].top = c.rects[3].bottom; }, 2},
  };
}

// Builds a valid call of 50 small faces of which the first 4 are used.
inline void MakeCall(Call& c, Picture& pic) {
  c.img = pic.img;
  for (int i = 0; i < 50; ++i) {
    c.rects.push_back(MRECT{10 + i, 10, 60 + i, 60});
    c.codes.push_back(13);  // cheap: not judged
  }
  c.in = OSSBD_FACEINPUT{c.rects.data(), c.codes.data(), 4};
  c.res = OSSBD_DETECTRESULT{reinterpret_cast<MRECT*>(0x10), reinterpret_cast<MInt32*>(0x20), 77, 88};
}

template <class Engine, class Fn>
void RunArgTable(Engine* e, Fn detect) {
  Picture pic(160, 120, 7);
  for (const ArgCase& a : ArgCases()) {
    SCOPED_TRACE(a.name);
    Call c;
    MakeCall(c, pic);
    a.change(c);
    const OSSBD_DETECTRESULT before = c.res;
    MRESULT rc = detect(c.nullEngine ? nullptr : e, c.nullImage ? nullptr : &c.img, c.nullFaces ? nullptr : &c.in,
                        c.nullResult ? nullptr : &c.res, nullptr, nullptr);
    EXPECT_EQ(rc, a.want);
    if (a.want != 0) {
      EXPECT_EQ(std::memcmp(&before, &c.res, sizeof(before)), 0) << "result touched";
    } else {
      EXPECT_EQ(c.res.nFaceCount, c.in.nFaceCount);
    }
  }
}

}  // namespace ssbd_test

#endif
