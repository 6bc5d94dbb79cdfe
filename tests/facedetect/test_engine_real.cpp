// End to end on real photos with the shipped tables: the faces of the
// staircase burst are found where the reference boxes are, upright and in
// the three other rotations with the matching orientation codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "platform/simd_cpu.h"
#include "real_models.h"
#include "tests/common/faces_csv.h"
#include "tests/common/shared_data.h"

namespace {

using namespace fdrig;

#ifdef KV_HAVE_OPENCV

struct Box {
  int l, t, r, b;  // right, bottom exclusive
};

std::map<std::string, std::vector<Box>> referenceBoxes() {
  std::map<std::string, std::vector<Box>> m;
  for (const kvtest::CsvFace& f : kvtest::ReadFacesCsv(std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/faces.csv"))
    m[f.frame].push_back(Box{f.l, f.t, f.r, f.b});
  return m;
}

// Box turned with the picture: rotation 1 none, 2 a quarter turn
// counter-clockwise (the heads point left: the detector's code 2, whose
// crops turn the content clockwise to stand it up), 3 a quarter turn
// clockwise (code 3), 4 the half turn; picture w x h.
Box turnBox(const Box& b, int rot, int w, int h) {
  switch (rot) {
    case 2: return Box{b.t, w - b.r, b.b, w - b.l};        // counter-clockwise
    case 3: return Box{h - b.b, b.l, h - b.t, b.r};        // clockwise
    case 4: return Box{w - b.r, h - b.b, w - b.l, h - b.t};
    default: return b;
  }
}

// The picture turned as turnBox turns its boxes.
cv::Mat turnPicture(const cv::Mat& m, int rot) {
  cv::Mat out = m;
  if (rot == 2) cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE);
  if (rot == 3) cv::rotate(m, out, cv::ROTATE_90_CLOCKWISE);
  if (rot == 4) cv::rotate(m, out, cv::ROTATE_180);
  return out;
}

struct Found {
  int matched = 0, faces = 0, total = 0;
  std::map<int, int> orient;     // codes of the matched faces
  std::map<int, int> allOrient;  // codes of every reported face
};

// The picture (cut to even sides) as an I420 frame whose planes live in *yuv.
OSVL_OFFSCREEN i420Of(const cv::Mat& bgr, cv::Mat* yuv) {
  cv::Mat even = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1));
  cv::cvtColor(even, *yuv, cv::COLOR_BGR2YUV_I420);
  OSVL_OFFSCREEN o{};
  o.format = 0x601;
  o.width = even.cols;
  o.height = even.rows;
  o.plane[0] = yuv->data;
  o.plane[1] = yuv->data + even.cols * even.rows;
  o.plane[2] = o.plane[1] + (even.cols / 2) * (even.rows / 2);
  o.pitch[0] = even.cols;
  o.pitch[1] = o.pitch[2] = even.cols / 2;
  return o;
}

Found detect(Engine& en, const cv::Mat& bgr, const std::vector<Box>& ref, int rot) {
  cv::Mat yuv;
  OSVL_OFFSCREEN o = i420Of(turnPicture(bgr, rot), &yuv);
  Result res;
  Found f;
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &o, &res.r, nullptr, nullptr), 0);
  f.faces = res.r.nFace;
  for (int i = 0; i < res.r.nFace; ++i) f.allOrient[res.orient[i]]++;
  f.total = (int)ref.size();
  for (const Box& b0 : ref) {
    const Box b = turnBox(b0, rot, bgr.cols, bgr.rows);
    const int cx = (b.l + b.r) / 2, cy = (b.t + b.b) / 2;
    for (int i = 0; i < res.r.nFace; ++i) {
      const MRECT& rc = res.rc[i];
      const int fx = (rc.left + rc.right) / 2, fy = (rc.top + rc.bottom) / 2;
      const int side = b.r - b.l;
      if (std::abs(fx - cx) < side / 2 && std::abs(fy - cy) < side / 2) {
        ++f.matched;
        f.orient[res.orient[i]]++;
        break;
      }
    }
  }
  return f;
}

// A grey square canvas (even side, continuous) as an I420 frame with a flat
// skin-like chroma, whose chroma planes live in *u and *v.
OSVL_OFFSCREEN canvasFrame(const cv::Mat& canvas, std::vector<uint8_t>* u, std::vector<uint8_t>* v) {
  const int side = canvas.cols, half = side / 2;
  u->assign((size_t)half * half, 110);
  v->assign((size_t)half * half, 150);
  OSVL_OFFSCREEN o{};
  o.format = 0x601;
  o.width = o.height = side;
  o.plane[0] = canvas.data;
  o.plane[1] = u->data();
  o.plane[2] = v->data();
  o.pitch[0] = side;
  o.pitch[1] = o.pitch[2] = half;
  return o;
}

// The canvas through the engine: the orientation codes of the faces whose
// centre lies within `tol` pixels of the canvas centre.
std::vector<int> codesAtCentre(Engine& en, const cv::Mat& canvas, int tol) {
  std::vector<uint8_t> u, v;
  OSVL_OFFSCREEN o = canvasFrame(canvas, &u, &v);
  Result res(4);
  std::vector<int> codes;
  EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &o, &res.r, nullptr, nullptr), 0);
  const int c = canvas.cols / 2;
  for (int i = 0; i < res.r.nFace; ++i) {
    const int cx = (res.rc[i].left + res.rc[i].right) / 2;
    const int cy = (res.rc[i].top + res.rc[i].bottom) / 2;
    if (std::abs(cx - c) < tol && std::abs(cy - c) < tol) codes.push_back(res.orient[i]);
  }
  return codes;
}

// False faces allowed per 100 face-free photos.
constexpr int kMaxFalseFacesPer100 = 30;
// Half profiles of the test split the yaw tables must find, per 100.
constexpr int kMinSidewaysPercent = 40;

class RealPhotos : public ::testing::TestWithParam<int> {};

TEST_P(RealPhotos, StaircaseFacesInEveryRotation) {
  auto m = makeModels(Mode::RejectAll, Mode::RejectAll);
  const int poses = useShippedTables(*m);
  if (poses < 5) GTEST_SKIP() << "shipped tables incomplete";
  const int rot = GetParam();
  auto boxes = referenceBoxes();
  if (boxes.empty()) KV_SKIP_DATA() << "no reference boxes";
  // The priority that scans this rotation only (3 to 6), and priority 8 as
  // the application runs it (all four, locked on the first face found).
  for (const int priority : {rot + 2, 8}) {
    Engine en(&m->set, priority, 30, 10, 10u << 20);
    ASSERT_EQ(en.init, 0);
    int matched = 0, total = 0, faces = 0, right = 0, upright = 0;
    for (const char* fr : {"frame_001.jpg", "frame_003.jpg", "frame_005.jpg"}) {
      cv::Mat bgr = cv::imread(std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/" + fr);
      if (bgr.empty()) KV_SKIP_DATA() << "frame missing";
      Found f = detect(en, bgr, boxes[fr], rot);
      matched += f.matched;
      total += f.total;
      faces += f.faces;
      right += f.orient[rot];
      upright += f.allOrient[rot];
    }
    std::printf("priority %d, rotation %d: %d of %d reference faces found, %d faces reported, %d with code %d\n",
                priority, rot, matched, total, faces, right, rot);
    std::printf("  %d of %d reported faces carry code %d\n", upright, faces, rot);
    // Priority 8 is held to the same figures: a false face of another
    // rotation found at a larger level than the real faces would lock that
    // rotation and lose them all.
    EXPECT_GE(matched * 10, total * 8) << "priority " << priority << ", rotation " << rot;
    EXPECT_GE(right * 10, matched * 9) << "priority " << priority << ", rotation " << rot;
    EXPECT_LE(faces - matched, 5) << "priority " << priority << ", rotation " << rot;
  }
}

INSTANTIATE_TEST_SUITE_P(Rotations, RealPhotos, ::testing::Values(1, 2, 3, 4));

// The vector kernels of the sparse scan change no result: the faces, their
// codes, scores and neighbour counts on real frames (upright and turned)
// are the same with the kernels capped at the scalar references as with
// the best this CPU runs, at the one-rotation priority and at priority 8.
TEST(RealPhotosKernels, SameFacesAtEveryKernelLevel) {
  auto m = makeModels(Mode::RejectAll, Mode::RejectAll);
  if (useShippedTables(*m) < 5) GTEST_SKIP() << "shipped tables incomplete";
  int faces = 0;
  for (const int rot : {1, 2}) {
    for (const int priority : {rot + 2, 8}) {
      for (const char* fr : {"frame_001.jpg", "frame_004.jpg"}) {
        cv::Mat bgr = cv::imread(std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/" + fr);
        if (bgr.empty()) KV_SKIP_DATA() << "frame missing";
        cv::Mat yuv;
        OSVL_OFFSCREEN o = i420Of(turnPicture(bgr, rot), &yuv);
        Result got[2];
        const int levels[2] = {KV_SIMD_SCALAR, KV_SIMD_AVX2};
        for (int k = 0; k < 2; ++k) {
          kvSimdLimit(levels[k]);
          Engine en(&m->set, priority, 30, 10, 10u << 20);
          ASSERT_EQ(en.init, 0);
          EXPECT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &o, &got[k].r, nullptr, nullptr), 0);
        }
        kvSimdLimit(KV_SIMD_AVX2);
        const std::string where = std::string(fr) + " rotation " + std::to_string(rot) +
                                  " priority " + std::to_string(priority);
        ASSERT_EQ(got[0].r.nFace, got[1].r.nFace) << where;
        faces += got[0].r.nFace;
        for (int i = 0; i < got[0].r.nFace; ++i) {
          const MRECT &a = got[0].rc[i], &b = got[1].rc[i];
          EXPECT_TRUE(a.left == b.left && a.top == b.top && a.right == b.right &&
                      a.bottom == b.bottom)
              << where << " face " << i;
          EXPECT_EQ(got[0].orient[i], got[1].orient[i]) << where << " face " << i;
          EXPECT_EQ(got[0].score[i], got[1].score[i]) << where << " face " << i;
          EXPECT_EQ(got[0].neigh[i], got[1].neigh[i]) << where << " face " << i;
        }
      }
    }
  }
  EXPECT_GT(faces, 0);
}

// Real frontal faces (the web-face crops, 36 x 36, face about 0.62 of the
// crop) doubled and set on a flat canvas, the canvas turned: the engine
// with the shipped tables finds the face at the centre with the turn's
// orientation code.
class RealFaceCrops : public ::testing::TestWithParam<int> {};

TEST_P(RealFaceCrops, FoundAtTheCentreWithTheTurnsCode) {
  auto m = makeModels(Mode::RejectAll, Mode::RejectAll);
  if (useShippedTables(*m) < 5) GTEST_SKIP() << "shipped tables incomplete";
  const std::string dir = std::string(KV_DATA_DIR) + "/faces/caltech-web-36/Caltech_CropFaces/";
  const int rot = GetParam();
  // The priority that scans only this rotation (3 to 6 fix rotations 1 to 4).
  Engine en(&m->set, rot + 2, 30, 4, 10u << 20);
  ASSERT_EQ(en.init, 0);
  int n = 0, hit = 0;
  for (int id = 1; id <= 400 && n < 40; id += 9) {
    char name[64];
    std::snprintf(name, sizeof name, "caltech_web_crop_%05d.jpg", id);
    // The set's numbering has gaps: skip the missing files without asking
    // the decoder (which warns on every one).
    if (!std::filesystem::exists(dir + name)) continue;
    cv::Mat g = cv::imread(dir + name, cv::IMREAD_GRAYSCALE);
    if (g.empty()) continue;
    ++n;
    cv::Mat big, canvas(160, 160, CV_8U, cv::Scalar(128));
    cv::resize(g, big, cv::Size(72, 72));
    big.copyTo(canvas(cv::Rect(44, 44, 72, 72)));
    canvas = turnPicture(canvas, rot);
    for (const int code : codesAtCentre(en, canvas, 20)) {
      // Frontal (code = rotation), or a yaw or roll pose of the same turn.
      static const int rollOf[5][2] = {{0, 0}, {5, 12}, {7, 6}, {11, 10}, {9, 8}};
      if (code == rot || code == 13 || code == rollOf[rot][0] || code == rollOf[rot][1]) {
        ++hit;
        break;
      }
    }
  }
  if (n == 0) KV_SKIP_DATA() << "no face crops";
  std::printf("rotation %d: %d of %d face crops found at the centre\n", rot, hit, n);
  EXPECT_GE(hit * 10, n * 7);
}

INSTANTIATE_TEST_SUITE_P(Rotations, RealFaceCrops, ::testing::Values(1, 2, 3, 4));

// Half profiles of the face trainer's test split (faces/mtfl-80 pose
// classes 1 and 5, every tenth of them from the tenth on, in the order of
// labels.csv; never trained on), doubled and set on a flat canvas, the
// canvas turned: the engine finds most of them at the centre with the
// sideways code (13), which only the yaw tables report.
class RealHalfProfiles : public ::testing::TestWithParam<int> {};

TEST_P(RealHalfProfiles, FoundAtTheCentreWithTheSidewaysCode) {
  auto m = makeModels(Mode::RejectAll, Mode::RejectAll);
  if (useShippedTables(*m) < 5) GTEST_SKIP() << "shipped tables incomplete";
  std::ifstream lab(std::string(KV_DATA_DIR) + "/faces/mtfl-80/labels.csv");
  std::vector<std::string> files;
  std::string line;
  std::getline(lab, line);
  for (size_t index = 0; std::getline(lab, line);) {
    std::stringstream ss(line);
    std::string file, smile, pose;
    std::getline(ss, file, ',');
    std::getline(ss, smile, ',');
    std::getline(ss, pose, ',');
    if (pose != "1" && pose != "5") continue;
    if (index++ % 10 == 9) files.push_back(file);
  }
  const int rot = GetParam();
  Engine en(&m->set, rot + 2, 30, 4, 10u << 20);
  ASSERT_EQ(en.init, 0);
  int n = 0, hit = 0;
  for (const std::string& f : files) {
    cv::Mat g = cv::imread(std::string(KV_DATA_DIR) + "/faces/mtfl-80/" + f, cv::IMREAD_GRAYSCALE);
    if (g.empty()) continue;
    ++n;
    // The face is about half the crop: 80 pixels once doubled.
    cv::Mat big, canvas(240, 240, CV_8U, cv::Scalar(128));
    cv::resize(g, big, cv::Size(160, 160));
    big.copyTo(canvas(cv::Rect(40, 40, 160, 160)));
    canvas = turnPicture(canvas, rot);
    for (const int code : codesAtCentre(en, canvas, 30)) {
      if (code == 13) {
        ++hit;
        break;
      }
    }
  }
  if (n == 0) GTEST_SKIP() << "no half-profile faces";
  std::printf("rotation %d: %d of %d half profiles found at the centre as sideways faces\n", rot, hit, n);
  EXPECT_GE(hit * 100, n * kMinSidewaysPercent);
}

INSTANTIATE_TEST_SUITE_P(Rotations, RealHalfProfiles, ::testing::Values(1, 2, 3, 4));

// Held-out face-free photos (never mined for the tables' negatives: index
// mod 5 = 4 of each set) through the engine as the application runs it
// (priority 8, scale 30): hardly any face is reported.
TEST(FaceFreePhotos, HardlyAnyFace) {
  auto m = makeModels(Mode::RejectAll, Mode::RejectAll);
  if (useShippedTables(*m) < 5) GTEST_SKIP() << "shipped tables incomplete";
  Engine en(&m->set, 8, 30, 10, 10u << 20);
  ASSERT_EQ(en.init, 0);
  int photos = 0, faces = 0;
  for (const char* set : {"nonfaces/scenes", "nonfaces/bsds500/no_people_visual_check", "nonfaces/flowers"}) {
    std::vector<std::string> files;
    cv::glob(std::string(KV_DATA_DIR) + "/" + set + "/*.jpg", files, true);
    std::sort(files.begin(), files.end());
    for (size_t i = 4, n = 0; i < files.size() && n < 15; i += 5, ++n) {
      cv::Mat bgr = cv::imread(files[i]);
      if (bgr.empty()) continue;
      cv::Mat yuv;
      OSVL_OFFSCREEN o = i420Of(bgr, &yuv);
      Result res;
      ASSERT_EQ(OFD_StillImageFaceDetection(en.mgr.h, en.e, &o, &res.r, nullptr, nullptr), 0);
      ++photos;
      faces += res.r.nFace;
    }
  }
  if (photos == 0) KV_SKIP_DATA() << "no face-free photos";
  std::printf("%d faces reported in %d face-free photos\n", faces, photos);
  EXPECT_LE(faces * 100, photos * kMaxFalseFacesPer100);
}

#endif

}  // namespace
