// The file road's own smile and blink verdicts and its choice of reference
// frame, and the in-memory road keeping the camera's verdicts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jni/CDrumvale.h"
#include "platform/android_log.h"
#include "tests/engine/engine_fixture.h"
#include "tests/jni/csv_faces.h"
#include "tests/common/shared_data.h"

namespace {

// Drives CDrumvale from input to face table along both roads and compares the table with the faces
// that went in. The two file tests call the fixture's Input, which fills the shared box list,
// installs the CSV face source, initialises the instance and hands over the paths; they then move
// the reference frame and only afterwards call Process. The last test passes planes and a
// ready-made face block through SetRawData instead. A moved reference reorders the frames, so
// expected values are looked up through a small order array.
bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

using kvtest::ReadCsvFaces;
// A reference, not a copy: what Input stores here goes into kvtest::g_csvFrames itself. The list
// outlives a single test, which is why Input clears it before filling it.
std::vector<std::vector<MRECT>>& g_boxes = kvtest::g_csvFrames;

class FileRoadTest : public ::testing::Test {
 protected:
  void SetUp() override { kv_log_set_min_priority(ANDROID_LOG_SILENT); }
  // Runs after a failed ASSERT too. The face source is set through a static call and is not tied
  // to one CDrumvale, so without this reset it would stay installed for later tests.
  void TearDown() override {
    CFaceDetection::SetFaceSource(nullptr, nullptr);
    kv_log_set_min_priority(ANDROID_LOG_VERBOSE);
  }
  // Frames `first` .. `first + n - 1` of the folder as input, with their
  // boxes from faces.csv as the detectors' faces.
  MRESULT Input(CDrumvale& d, const std::string& dir, int first, int n, int w, int h) {
    auto faces = ReadCsvFaces(dir);
    g_boxes.clear();
    paths_.clear();
    for (int k = first; k < first + n; k++) {
      char name[32];
      // Pads to three digits, so k = 1 gives frame_001.jpg. The same text is the key into
      // faces.csv and is appended to dir as it stands, so dir must end in a slash.
      snprintf(name, sizeof(name), "frame_%03d.jpg", k);
      paths_.push_back(dir + name);
      g_boxes.push_back(faces[name]);
    }
    CFaceDetection::SetFaceSource(kvtest::CsvFaceSource, nullptr);
    MRESULT r = d.Init(w, h, 1280, 96, n, 0, nullptr, 0, nullptr, 0, 0, 0);
    if (r != MOK) return r;
    std::vector<char*> p;
    // The pointers lead into the strings of paths_, so this loop must follow the last push_back,
    // which could move them. As paths_ is a fixture member, the text stays valid after Input
    // returns, while the array p does not.
    for (std::string& s : paths_) p.push_back(&s[0]);
    return d.SetImagePaths(p.data(), n);
  }
  std::vector<std::string> paths_;
};

TEST_F(FileRoadTest, EveryFaceRecordCarriesTheEnginesVerdicts) {
  const std::string dir = std::string(KV_SOURCE_DIR) + "/samples/";
  CDrumvale d;
  ASSERT_EQ(MOK, Input(d, dir, 1, 5, 1440, 810));
  // No list has -1 faces, so an entry the call leaves unwritten cannot pass as a count.
  std::vector<MInt32> counts(5, -1);
  ASSERT_EQ(MOK, d.GetFrameFaceCounts(counts.data(), 5));
  for (int i = 0; i < 5; i++) EXPECT_EQ((MInt32)g_boxes[(size_t)i].size(), counts[(size_t)i]) << "frame " << i;
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFrameOpenEyeCounts(counts.data(), 4));
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFrameOpenEyeCounts(nullptr, 5));
  // Asked for before the analysis, the verdicts are the ones it then keeps.
  std::vector<MInt32> openEyes(5, -1);
  ASSERT_EQ(MOK, d.GetFrameOpenEyeCounts(openEyes.data(), 5));
  // Scores from the frames and faces at hand: every frame shows sharp faces.
  std::vector<MInt32> scores(5, -1), moved(5, -1);
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFrameScores(scores.data(), 6));
  ASSERT_EQ(MOK, d.GetFrameScores(scores.data(), 5));
  for (int i = 0; i < 5; i++) EXPECT_GT(scores[(size_t)i], 0) << "frame " << i;
  ASSERT_EQ(MOK, d.SetReferenceFrame(3));
  // order[k] is the input index of the frame now at position k. Moving frame 3 to the front pushes
  // 0, 1 and 2 back by one, while frame 4, which stood behind it, stays where it was.
  const int order[5] = {3, 0, 1, 2, 4};
  // Frames and faces move together: each frame keeps its score.
  ASSERT_EQ(MOK, d.GetFrameScores(moved.data(), 5));
  for (int k = 0; k < 5; k++) EXPECT_EQ(scores[(size_t)order[k]], moved[(size_t)k]) << "frame " << k;
  ASSERT_EQ(MOK, d.Process());
  const OKELVORY_FACEINFO& t = d.FaceTable();
  ASSERT_EQ(5, t.nImgNum);
  int smiles = 0, open = 0, notOpen = 0;
  for (int i = 0; i < 5; i++) {
    const OKELVORY_FACELIST& list = t.pImageFaceInfo[i];
    const size_t from = (size_t)order[i];
    // The pass changes the words of the records, never the lists.
    ASSERT_EQ(counts[from], list.nFaceNum) << "frame " << i;
    int frameOpen = 0;
    // Only the value 1 counts as open; 0 and -1 add nothing, so verdicts 1, 0, -1 make a frame
    // count of 1.
    for (int j = 0; j < list.nFaceNum; j++) frameOpen += list.pFaceInfo[j].lBlink == 1;
    EXPECT_EQ(openEyes[from], frameOpen) << "frame " << i;
    for (int j = 0; j < list.nFaceNum; j++) {
      const OKELVORY_FACEREC& f = list.pFaceInfo[j];
      // g_boxes still has the input order, hence the index from. EngineFaceRect makes the last row
      // and column exclusive, so a bottom of 119 is expected as 120 in the record.
      const MRECT want = CDrumvale::EngineFaceRect(g_boxes[from][(size_t)j], 1440, 810);
      EXPECT_EQ(want.left, f.rcFace.left);
      EXPECT_EQ(want.bottom, f.rcFace.bottom);
      EXPECT_TRUE(f.lSmile == 0 || f.lSmile == 30 || f.lSmile == 80) << f.lSmile;
      EXPECT_TRUE(f.lBlink == -1 || f.lBlink == 0 || f.lBlink == 1) << f.lBlink;
      smiles += f.lSmile > 0;
      open += f.lBlink == 1;
      notOpen += f.lBlink != 1;
    }
  }
  // Real verdicts: the burst has smiles, open eyes and closed ones.
  EXPECT_GT(smiles, 0);
  EXPECT_GT(open, 0);
  EXPECT_GT(notOpen, 0);
}

TEST_F(FileRoadTest, ReferenceFrameMovesFirstOthersKeepTheirOrder) {
  const std::string dir = std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/";
  if (!Exists(dir + "faces.csv")) KV_SKIP_DATA() << "no burst data";
  CDrumvale d;
  std::vector<MInt32> counts(3, -1);
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFrameFaceCounts(counts.data(), 3));
  EXPECT_EQ(MERR_INVALID_PARAM, d.SetReferenceFrame(0));
  ASSERT_EQ(MOK, Input(d, dir, 1, 3, 1920, 1080));
  // A real copy, unlike g_boxes, so the expected boxes stay in input order whatever later happens
  // to the shared list.
  const std::vector<std::vector<MRECT>> boxes = g_boxes;
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFrameFaceCounts(counts.data(), 2));
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFrameFaceCounts(nullptr, 3));
  ASSERT_EQ(MOK, d.GetFrameFaceCounts(counts.data(), 3));
  // With three frames the valid indices are 0 to 2, and 3 is the first past the end. The refusals
  // must leave the order alone, or the move below would not give 2, 0, 1.
  for (int bad : {-1, 3, 1000}) EXPECT_EQ(MERR_INVALID_PARAM, d.SetReferenceFrame(bad)) << bad;
  ASSERT_EQ(MOK, d.SetReferenceFrame(2));
  const OKELVORY_FACEINFO& t = d.FaceTable();
  const int order[3] = {2, 0, 1};
  for (int k = 0; k < 3; k++) {
    const OKELVORY_FACELIST& list = t.pImageFaceInfo[k];
    ASSERT_EQ((MInt32)boxes[(size_t)order[k]].size(), list.nFaceNum) << "frame " << k;
    for (int j = 0; j < list.nFaceNum; j++) {
      // left and top are compared without EngineFaceRect, because making a box exclusive moves
      // only right and bottom. This holds for boxes that start inside the picture.
      EXPECT_EQ(boxes[(size_t)order[k]][(size_t)j].left, list.pFaceInfo[j].rcFace.left) << k << "," << j;
      EXPECT_EQ(boxes[(size_t)order[k]][(size_t)j].top, list.pFaceInfo[j].rcFace.top) << k << "," << j;
    }
  }
  ASSERT_EQ(MOK, d.Process());
  OKELVORY_REPLACEMULTIFACEINFO info;
  ASSERT_EQ(MOK, d.GetAllPersonsInfo(&info));
  // The persons are the new first frame's faces.
  ASSERT_EQ((MInt32)boxes[2].size(), info.nFaceNum);
  for (MInt32 p = 0; p < info.nFaceNum; p++) {
    EXPECT_EQ(boxes[2][(size_t)p].left, info.pReplaceFaceInfo[p].tRefFace.rcFace.left) << p;
  }
  // Index 1 is valid, so this refusal comes from Process having run: the reference can be chosen
  // only before it.
  EXPECT_EQ(MERR_INVALID_PARAM, d.SetReferenceFrame(1));
}

TEST_F(FileRoadTest, InMemoryRoadKeepsTheCamerasVerdicts) {
  const int w = 640, h = 480;
  // 4:2:0 needs w * h luma bytes and half as many for chroma: 640 * 480 * 3 / 2 = 460800. The 128
  // left in the chroma part is neutral grey.
  std::vector<std::vector<MUInt8>> planes(2, std::vector<MUInt8>((size_t)w * h * 3 / 2, 128));
  MBITMAP frames[2] = {};
  for (int i = 0; i < 2; i++) {
    // A texture the detectors and the alignment can work on.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) planes[(size_t)i][(size_t)y * w + x] = (MUInt8)((x * 7 + y * 3 + (x / 16) * 40) & 255);
    frames[i].dwPixelArrayFormat = KV_DECODE_FORMAT;
    frames[i].lWidth = w;
    frames[i].lHeight = h;
    frames[i].lPitch[0] = frames[i].lPitch[1] = frames[i].lPitch[2] = w;
    frames[i].pPlane[0] = planes[(size_t)i].data();
    // Chroma begins right after the 307200 luma bytes. Planes 2 and 1 start one byte apart and
    // share the pitch w, so their samples alternate within each row.
    frames[i].pPlane[2] = planes[(size_t)i].data() + (size_t)w * h;
    frames[i].pPlane[1] = frames[i].pPlane[2] + 1;
  }
  BlockBuilder b;
  b.records = {{{100, 100, 200, 200, 1, 80, -1, 0, 100, 5}, {300, 100, 400, 200, 1, 30, 0, 0, 100, 5}},
               {{102, 100, 202, 200, 1, 80, -1, 0, 100, 5}, {302, 100, 402, 200, 1, 30, 0, 0, 100, 5}}};
  b.flags[0] = b.flags[1] = 1;
  std::vector<int32_t> block = b.Build();
  CDrumvale d;
  ASSERT_EQ(MOK, d.Init(w, h, 640, 96, 2, 0, nullptr, 0, nullptr, 0, 0, 0));
  MInt32 best[2] = {0, 1};
  ASSERT_EQ(MOK, d.SetRawData(frames, block.data(), best, 2, 0));
  ASSERT_TRUE(d.HaveFace());
  std::vector<MInt32> counts(2);
  // The reference and the counts belong to the file road.
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFrameFaceCounts(counts.data(), 2));
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFrameOpenEyeCounts(counts.data(), 2));
  EXPECT_EQ(MERR_INVALID_PARAM, d.GetFrameScores(counts.data(), 2));
  EXPECT_EQ(MERR_INVALID_PARAM, d.SetReferenceFrame(1));
  d.Process();
  const OKELVORY_FACEINFO& t = d.FaceTable();
  ASSERT_EQ(2, t.nImgNum);
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(2, t.pImageFaceInfo[i].nFaceNum);
    // The two faces differ in both verdicts, 80 and -1 against 30 and 0, so swapped records or
    // verdicts worked out afresh from the synthetic texture would show up.
    EXPECT_EQ(80, t.pImageFaceInfo[i].pFaceInfo[0].lSmile);
    EXPECT_EQ(-1, t.pImageFaceInfo[i].pFaceInfo[0].lBlink);
    EXPECT_EQ(30, t.pImageFaceInfo[i].pFaceInfo[1].lSmile);
    EXPECT_EQ(0, t.pImageFaceInfo[i].pFaceInfo[1].lBlink);
  }
  d.Uninit();
}

}  // namespace
