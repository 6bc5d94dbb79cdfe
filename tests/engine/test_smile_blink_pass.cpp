// The merge engine's smile and blink pass and the reference-frame vote, on
// small built tables: verdicts into the face records, progress steps, done
// flags, faces at the picture's border, failed engine inits, and the vote's
// ties.
#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"
#include "merror.h"
#include "tests/smileblink/test_ossd_tables.h"

using namespace ssbd_test;

namespace {

// A 0x601 frame: luma flat (128) except the textured rectangles given.
struct Frame {
  int w, h;
  std::vector<uint8_t> y, u, v;
  OSVL_OFFSCREEN img{};
  Frame(int width, int height, const std::vector<MRECT>& textured, uint32_t seed = 1)
      : w(width), h(height), y(static_cast<size_t>(width) * height, 128),
        u(static_cast<size_t>(width / 2) * (height / 2), 128), v(u.size(), 128) {
    Rng rng(seed);
    for (const MRECT& r : textured)
      for (int j = r.top; j < r.bottom; ++j)
        for (int i = r.left; i < r.right; ++i) y[static_cast<size_t>(j) * w + i] = static_cast<uint8_t>(rng.Next() >> 24);
    img.format = 0x601;
    img.width = w;
    img.height = h;
    img.plane[0] = y.data();
    img.plane[1] = u.data();
    img.plane[2] = v.data();
    img.pitch[0] = w;
    img.pitch[1] = img.pitch[2] = w / 2;
  }
};

OKELVORY_FACEREC Face(MRECT r, MInt32 orient = 1) {
  OKELVORY_FACEREC f = {};
  f.rcFace = r;
  f.lOrient = orient;
  f.lSmile = f.lBlink = 7;  // overwritten by the pass
  return f;
}

struct Burst {
  std::vector<Frame> frames;
  std::vector<OSVL_OFFSCREEN*> ptrs;
  std::vector<std::vector<OKELVORY_FACEREC>> faces;
  std::vector<OKELVORY_FACELIST> lists;
  OKELVORY_IMGARRAY arr{};
  OKELVORY_FACEINFO info{};
  void Finish() {
    for (auto& f : frames) ptrs.push_back(&f.img);
    for (auto& v : faces) lists.push_back({v.empty() ? nullptr : v.data(), (MInt32)v.size()});
    arr = OKELVORY_IMGARRAY{ptrs.data(), nullptr, 0, (MInt32)ptrs.size()};
    info = OKELVORY_FACEINFO{lists.data(), (MInt32)lists.size(), 0, 0};
  }
};

// The detection engines' tables for the pass: every textured window is
// accepted (eyes open, smile with high state scores).
struct Tables {
  SmileTables smile{true, true, true, 40000000};
  BlinkTables blink{All(6, true), All(10, true)};
  Tables() {
    OSSD_SetTables(&smile.set);
    OSBD_SetTables(&blink.set);
  }
  ~Tables() {
    OSSD_SetTables(nullptr);
    OSBD_SetTables(nullptr);
  }
};

struct Progress {
  std::vector<MInt32> seen;
  static MInt32 Fn(MInt32 p, void* u) {
    static_cast<Progress*>(u)->seen.push_back(p);
    return 0;
  }
};

const MRECT kA{20, 20, 120, 120}, kB{140, 20, 240, 120};

TEST(SmileBlinkPass, NullArgumentsAndFailedEngineInits) {
  EngineBox box;
  ASSERT_EQ(box.rc, 0);
  Burst b;
  b.frames.emplace_back(260, 140, std::vector<MRECT>{kA});
  b.faces = {{Face(kA)}};
  b.Finish();
  EXPECT_EQ(OKELVORY_SmileAndBlinkDetect(box.e, &b.arr, nullptr), 2);
  EXPECT_EQ(OKELVORY_SmileAndBlinkDetect(nullptr, &b.arr, &b.info), 2);
  EXPECT_EQ(OKELVORY_SmileAndBlinkDetect(box.e, nullptr, &b.info), 2);
  // With empty table sets neither engine can be made: 4, flags clear,
  // records as given.
  const OSSD_TABLESET noSmile{};
  const OSBD_TABLESET noBlink{};
  OSSD_SetTables(&noSmile);
  OSBD_SetTables(&noBlink);
  EXPECT_EQ(OKELVORY_SmileAndBlinkDetect(box.e, &b.arr, &b.info), 4);
  OSBD_SetTables(nullptr);
  OSSD_SetTables(nullptr);
  EXPECT_EQ(box.e->bBlinkDone, 0);
  EXPECT_EQ(box.e->bSmileDone, 0);
  EXPECT_EQ(b.faces[0][0].lBlink, 7);
  {
    Tables t;
    OSSD_SetTables(&noSmile);  // blink engine only
    EXPECT_EQ(OKELVORY_SmileAndBlinkDetect(box.e, &b.arr, &b.info), 4);
    EXPECT_EQ(box.e->bBlinkDone, 1);
    EXPECT_EQ(box.e->bSmileDone, 0);
    EXPECT_EQ(b.faces[0][0].lBlink, 1);
  }
}

TEST(SmileBlinkPass, VerdictsProgressAndASecondCall) {
  Tables t;
  EngineBox box;
  ASSERT_EQ(box.rc, 0);
  Progress pr;
  box.e->fnProgress = Progress::Fn;
  box.e->pUserData = &pr;
  Burst b;
  b.frames.emplace_back(260, 140, std::vector<MRECT>{kA});  // face B flat: nothing found
  b.frames.emplace_back(260, 140, std::vector<MRECT>{});    // no faces
  b.frames.emplace_back(260, 140, std::vector<MRECT>{kA, kB});
  b.faces = {{Face(kA), Face(kB)}, {}, {Face(kA), Face(kB)}};
  b.Finish();
  ASSERT_EQ(OKELVORY_SmileAndBlinkDetect(box.e, &b.arr, &b.info), 0);
  EXPECT_EQ(box.e->bBlinkDone, 1);
  EXPECT_EQ(box.e->bSmileDone, 1);
  const MInt32 want[3][2][2] = {{{1, 30}, {0, 0}}, {}, {{1, 30}, {1, 30}}};
  for (int f : {0, 2})
    for (int j = 0; j < 2; ++j) {
      SCOPED_TRACE(f * 10 + j);
      EXPECT_EQ(b.faces[f][j].lBlink, want[f][j][0]);
      EXPECT_EQ(b.faces[f][j].lSmile, want[f][j][1]);
    }
  // One step per frame with faces and sweep; none for the empty frame.
  EXPECT_EQ(pr.seen.size(), 4u);
  // A second call runs no detection.
  b.faces[0][0].lBlink = b.faces[0][0].lSmile = 5;
  ASSERT_EQ(OKELVORY_SmileAndBlinkDetect(box.e, &b.arr, &b.info), 0);
  EXPECT_EQ(b.faces[0][0].lBlink, 5);
  EXPECT_EQ(b.faces[0][0].lSmile, 5);
  EXPECT_EQ(pr.seen.size(), 4u);
}

TEST(SmileBlinkPass, BorderFacesAndUnknownCodesDoNotFailTheFrame) {
  Tables t;
  EngineBox box;
  ASSERT_EQ(box.rc, 0);
  // Exclusive right and bottom on the picture's edge; a face with code 0.
  const MRECT edge{160, 40, 260, 140};
  Burst b;
  b.frames.emplace_back(260, 140, std::vector<MRECT>{kA, edge});
  b.faces = {{Face(edge), Face(kA, 0), Face(kA)}};
  b.Finish();
  ASSERT_EQ(OKELVORY_SmileAndBlinkDetect(box.e, &b.arr, &b.info), 0);
  EXPECT_EQ(b.faces[0][0].lBlink, 1);
  EXPECT_EQ(b.faces[0][0].lSmile, 30);
  EXPECT_EQ(b.faces[0][1].lBlink, 0);  // passed over
  EXPECT_EQ(b.faces[0][1].lSmile, 0);
  EXPECT_EQ(b.faces[0][2].lBlink, 1);
}

TEST(SmileBlinkPass, AFrameWhoseCallsFailGetsZeroVerdicts) {
  Tables t;
  EngineBox box;
  ASSERT_EQ(box.rc, 0);
  Burst b;
  b.frames.emplace_back(260, 140, std::vector<MRECT>{kA});
  b.frames.emplace_back(260, 140, std::vector<MRECT>{kA});
  b.faces = {{Face(kA)}, {Face(kA)}};
  b.Finish();
  b.frames[0].img.format = 0x604;  // not read by the detectors
  ASSERT_EQ(OKELVORY_SmileAndBlinkDetect(box.e, &b.arr, &b.info), 0);
  EXPECT_EQ(b.faces[0][0].lBlink, 0);
  EXPECT_EQ(b.faces[0][0].lSmile, 0);
  EXPECT_EQ(b.faces[1][0].lBlink, 1);
  EXPECT_EQ(b.faces[1][0].lSmile, 30);
}

/* ---- Vote ------------------------------------------------------------------------ */

struct VoteRow {
  const char* name;
  // Per frame, which of the two persons' faces are textured (eyes found open).
  std::vector<std::vector<MRECT>> textured;
  MInt32 want;
};

class Vote : public ::testing::TestWithParam<VoteRow> {};

TEST_P(Vote, MostVotesWinTiesGoLow) {
  Tables t;
  EngineBox box;
  ASSERT_EQ(box.rc, 0);
  Burst b;
  for (size_t f = 0; f < GetParam().textured.size(); ++f) {
    b.frames.emplace_back(260, 140, GetParam().textured[f], static_cast<uint32_t>(f + 1));
    b.faces.push_back({Face(kA), Face(kB)});
  }
  b.Finish();
  MInt32 best = -1;
  ASSERT_EQ(OKELVORY_GetBestRefImage(box.e, &b.arr, &best, &b.info), 0);
  EXPECT_EQ(best, GetParam().want);
  EXPECT_EQ(box.e->pImageFaceArrayInfo, nullptr);
  EXPECT_EQ(box.e->pReplaceInfo, nullptr);
  EXPECT_EQ(box.e->bSmileDone, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vote,
    ::testing::Values(VoteRow{"everyone best in frame 0", {{kA, kB}, {}, {}}, 0},
                      VoteRow{"both best in frame 2", {{}, {}, {kA, kB}}, 2},
                      VoteRow{"one vote each for 1 and 2", {{}, {kA}, {kB}}, 1},
                      VoteRow{"one vote each for 2 and 1", {{}, {kB}, {kA}}, 1},
                      VoteRow{"nobody better anywhere", {{}, {}, {}}, 0}),
    [](const ::testing::TestParamInfo<VoteRow>& i) {
      std::string s = i.param.name;
      for (char& c : s)
        if (c == ' ') c = '_';
      return s;
    });

TEST(SmileBlinkVote, Arguments) {
  Tables t;
  EngineBox box;
  ASSERT_EQ(box.rc, 0);
  Burst b;
  b.frames.emplace_back(260, 140, std::vector<MRECT>{kA});
  b.frames.emplace_back(260, 140, std::vector<MRECT>{kA});
  b.faces = {{}, {Face(kA)}};
  b.Finish();
  MInt32 best = -1;
  OKELVORY_IMGARRAY none = b.arr;
  none.nImgNum = 0;
  EXPECT_EQ(OKELVORY_GetBestRefImage(box.e, &none, &best, &b.info), 2);
  OSVL_OFFSCREEN* nullFirst[2] = {nullptr, &b.frames[1].img};
  OKELVORY_IMGARRAY holed = b.arr;
  holed.pImg = nullFirst;
  EXPECT_EQ(OKELVORY_GetBestRefImage(box.e, &holed, &best, &b.info), 2);
  EXPECT_EQ(OKELVORY_GetBestRefImage(box.e, &b.arr, &best, nullptr), 2);
  // Frame 0 without faces: no person to vote.
  EXPECT_EQ(OKELVORY_GetBestRefImage(box.e, &b.arr, &best, &b.info), 5);
}

}  // namespace
