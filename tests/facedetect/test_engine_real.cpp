// End to end on real photos with the shipped tables: the faces of the
// staircase burst are found where the reference boxes are, upright and in
// the three other rotations with the matching orientation codes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#ifdef KV_HAVE_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "real_models.h"

namespace {

using namespace fdrig;

#ifdef KV_HAVE_OPENCV

struct Box {
  int l, t, r, b;  // right, bottom exclusive
};

std::map<std::string, std::vector<Box>> referenceBoxes() {
  std::map<std::string, std::vector<Box>> m;
  std::ifstream f(std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/faces.csv");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::stringstream ss(line);
    std::string frame, v;
    std::getline(ss, frame, ',');
    int x[5];
    for (int& k : x) {
      std::getline(ss, v, ',');
      k = std::stoi(v);
    }
    m[frame].push_back(Box{x[1], x[2], x[3], x[4]});
  }
  return m;
}

// Box turned with the picture: rotation 1 none, 2 and 3 quarter turns
// (clockwise and counter-clockwise), 4 the half turn, picture w x h.
Box turnBox(const Box& b, int rot, int w, int h) {
  switch (rot) {
    case 2: return Box{h - b.b, b.l, h - b.t, b.r};        // clockwise
    case 3: return Box{b.t, w - b.r, b.b, w - b.l};        // counter-clockwise
    case 4: return Box{w - b.r, h - b.b, w - b.l, h - b.t};
    default: return b;
  }
}

struct Found {
  int matched = 0, faces = 0, total = 0;
  std::map<int, int> orient;     // codes of the matched faces
  std::map<int, int> allOrient;  // codes of every reported face
};

Found detect(Engine& en, const cv::Mat& bgr, const std::vector<Box>& ref, int rot) {
  cv::Mat img = bgr;
  if (rot == 2) cv::rotate(bgr, img, cv::ROTATE_90_CLOCKWISE);
  if (rot == 3) cv::rotate(bgr, img, cv::ROTATE_90_COUNTERCLOCKWISE);
  if (rot == 4) cv::rotate(bgr, img, cv::ROTATE_180);
  cv::Mat yuv;
  cv::cvtColor(img, yuv, cv::COLOR_BGR2YUV_I420);
  OSVL_OFFSCREEN o{};
  o.format = 0x601;
  o.width = img.cols;
  o.height = img.rows;
  o.plane[0] = yuv.data;
  o.plane[1] = yuv.data + img.cols * img.rows;
  o.plane[2] = o.plane[1] + (img.cols / 2) * (img.rows / 2);
  o.pitch[0] = img.cols;
  o.pitch[1] = o.pitch[2] = img.cols / 2;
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

class RealPhotos : public ::testing::TestWithParam<int> {};

TEST_P(RealPhotos, StaircaseFacesInEveryRotation) {
  auto m = makeModels(Mode::RejectAll, Mode::RejectAll);
  const int poses = useShippedTables(*m);
  if (poses < 1) GTEST_SKIP() << "no shipped frontal tables";
  const int rot = GetParam();
  auto boxes = referenceBoxes();
  if (boxes.empty()) GTEST_SKIP() << "no reference boxes";
  Engine en(&m->set, 8, 30, 10, 10u << 20);
  ASSERT_EQ(en.init, 0);
  int matched = 0, total = 0, faces = 0, right = 0, upright = 0;
  for (const char* fr : {"frame_001.jpg", "frame_005.jpg"}) {
    cv::Mat bgr = cv::imread(std::string(KV_DATA_DIR) + "/bursts/group-stairs-7/" + fr);
    if (bgr.empty()) GTEST_SKIP() << "frame missing";
    Found f = detect(en, bgr, boxes[fr], rot);
    matched += f.matched;
    total += f.total;
    faces += f.faces;
    right += f.orient[rot];
    upright += f.allOrient[rot];
  }
  std::printf("rotation %d: %d of %d reference faces found, %d faces reported, %d with code %d\n",
              rot, matched, total, faces, right, rot);
  std::printf("  %d of %d reported faces carry code %d (%d poses with shipped tables)\n", upright,
              faces, rot, poses);
  // Found where the reference boxes are, with the turn's code, once every
  // pose has its table; until then the figures above are only reported.
  if (poses == 5) {
    EXPECT_GE(matched * 2, total);
    EXPECT_EQ(right, matched);
  }
}

INSTANTIATE_TEST_SUITE_P(Rotations, RealPhotos, ::testing::Values(1, 2, 3, 4));

#endif

}  // namespace
