// face_eval: the face engine (OFD_StillImageFaceDetection over the shipped
// tables) against OpenCV's cascades on the same photos with face boxes.
//
// Photos: eval/wider-val (each stretched photo resized back to its original
// size; only valid faces of 20 pixels and more are scored, the others are
// ignored: a detection on them counts neither way) and eval/dlib-voc.  Both
// detectors see the photo at the engine's working size (longer side 600).
// Photos of even index form the calibration split: per detector, the mean
// offset and size ratio between its boxes and the true boxes (pairs at IoU
// >= 0.3) are fitted there and applied to its boxes on the odd (test)
// photos, where boxes are matched one to one at IoU >= 0.5.
//
// Printed per detector: recall at 0.1 and 0.5 false positives per image
// (detections ranked by score), recall and false positives per image at the
// detector's own operating point per size band and pose flag, the share of
// matched faces reported upright (orientation code 1, engine only) and the
// milliseconds per photo.
//
// Usage: face_eval [DATA_DIR] [OPENCV_DATA_DIR]
// Environment: FACE_EVAL_PRIORITY (orientation priority, 8), FACE_EVAL_TABLES
// (a folder of tables to judge instead of the shipped ones),
// FACE_EVAL_POSES (mask of the poses left on), FACE_EVAL_BURST (a burst
// folder with faces.csv, e.g. samples/; FACE_EVAL_TURN=2..4 turns its frames),
// FACE_EVAL_MAXFACES (200), FACE_EVAL_NV21 (frames as NV21), FACE_EVAL_OPENCV_YUV (OpenCV's YUV instead of JFIF's), FACE_EVAL_ENGINE_ONLY (skip the
// OpenCV cascades), FACE_EVAL_DUMP (boxes of the last photos), FACE_EVAL_ROC
// (every scored detection of the test photos, best first: score, true or
// false, photo, calibrated box, best IoU with a true face, orientation code),
// FACE_EVAL_CROPS=DIR (each false detection's surroundings, twice its box,
// written there as PNG), FACE_EVAL_SPLIT=calibration (score the calibration
// photos, calibrated on the test ones: for choosing operating points) or
// FACE_EVAL_SPLIT=all (every photo calibrated on and scored: no split),
// FACE_EVAL_SPLIT=unmined (the calibration photos that the face trainer's
// --wider-neg does not mine: eval/wider-val index i % 4 == 2, and dlib-voc's),
// FACE_EVAL_IOU (the IoU a detection must reach to match a face, 0.5; 0.3
// forgives boxes of another convention).
//
// FACE_EVAL_PASTE=upright|roll|yaw: instead of the evaluation photos, faces
// of faces/mtfl-80 pasted into the held-out face-free photos (those the face
// trainer never mines: index mod 5 = 4), three to a photo, 40 to 140 pixels
// in photos of longer side 800, each crop feathered into the photo by an
// ellipse: `upright` the frontal faces (pose class 3) of the trainer's test
// split, `roll` the same faces turned in the image plane by 15 to 45 degrees
// either way, `yaw` the half profiles (classes 1 and 5) of the test split
// (with FACE_EVAL_SPLIT=calibration: the validation split, for choosing).
// FACE_EVAL_PASTE_SAVE=DIR writes the pasted photos there.  Every pasted
// photo is scored (and calibrated on); with yaw, OpenCV's
// profile cascade also runs on the mirrored photo (it finds one side only).
//
// Fields after the milliseconds: recall per size band at 0.1 and 0.5 false
// positives per image (the score threshold of the whole set, faces of the
// band found above it), first in the photo's own pixels (<40, 40-80, >=80,
// >=40), then in the pixels of the working size the scan sees (<20, 20-40,
// >=40) at 0.1, 0.5 and the detector's own point; then the matching IoU and
// the photos scored.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jfif_i420.h"
#include "mtfl_labels.h"
#include "ofd_engine.h"
#include "ofd_interface.h"
#include "platform/mmem.h"
#include "wider_boxes.h"

namespace {

struct Box {
  double x, y, w, h;
  bool ignore = false;
  int pose = 0;  /* WIDER pose flag: 1 atypical */
};
struct Photo {
  cv::Mat bgr;
  std::vector<Box> faces;
};
struct Det {
  Box b;
  double score;
  int orient = 0;
};

double iou(const Box& a, const Box& b) {
  double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (x1 <= x0 || y1 <= y0) return 0;
  double i = (x1 - x0) * (y1 - y0);
  return i / (a.w * a.h + b.w * b.h - i);
}

std::vector<Photo> loadWider(const std::string& dir) {
  std::vector<Photo> v;
  for (const WiderPhoto& w : ReadWiderBoxes(dir)) {
    Photo p;
    for (const WiderFace& wf : w.faces) {
      Box f;
      f.x = wf.x;
      f.y = wf.y;
      f.w = wf.w;
      f.h = wf.h;
      f.ignore = wf.invalid != 0 || f.w < 20 || f.h < 20;
      f.pose = wf.pose;
      p.faces.push_back(f);
    }
    cv::Mat m = cv::imread(dir + "/images/" + w.file);
    if (m.empty()) continue;
    cv::resize(m, p.bgr, cv::Size(w.width, w.height), 0, 0, cv::INTER_LINEAR);
    v.push_back(std::move(p));
  }
  return v;
}

std::vector<Photo> loadDlib(const std::string& dir) {
  std::vector<Photo> v;
  for (const char* xml : {"training.xml", "testing.xml"}) {
    std::ifstream in(dir + "/" + xml);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    while ((pos = s.find("<image file='", pos)) != std::string::npos) {
      size_t q = s.find('\'', pos + 13);
      std::string file = s.substr(pos + 13, q - pos - 13);
      size_t end = s.find("</image>", q);
      Photo p;
      size_t b = q;
      while ((b = s.find("<box ", b)) != std::string::npos && b < end) {
        auto attr = [&](const char* k) {
          size_t a = s.find(std::string(k) + "='", b);
          return std::atof(s.c_str() + a + std::string(k).size() + 2);
        };
        Box f;
        f.y = attr("top");
        f.x = attr("left");
        f.w = attr("width");
        f.h = attr("height");
        f.ignore = f.w < 20 || f.h < 20;
        p.faces.push_back(f);
        ++b;
      }
      p.bgr = cv::imread(dir + "/" + file);
      if (!p.bgr.empty() && !p.faces.empty()) v.push_back(std::move(p));
      pos = end;
    }
  }
  return v;
}

// Test faces pasted into face-free photos (FACE_EVAL_PASTE): see the header.
// The splits are the face trainer's: index mod 10 = 8 validation, 9 test,
// counted over the mtfl-80 faces it takes for the pose (classes 2-4 for the
// frontal tables, 1 and 5 for the yaw tables), in the order of labels.csv.
std::vector<Photo> pastedPhotos(const std::string& data, const std::string& mode, int split) {
  const bool yaw = mode == "yaw", roll = mode == "roll";
  std::vector<std::string> faces;
  size_t index = 0;
  for (const MtflFace& f : ReadMtflFaces(data)) {
    if (yaw ? (f.pose != 1 && f.pose != 5) : (f.pose < 2 || f.pose > 4)) continue;
    const size_t i = index++;
    if ((int)(i % 10) != 7 + split) continue;
    if (!yaw && f.pose != 3) continue;
    faces.push_back(data + "/faces/mtfl-80/" + f.file);
  }
  // The held-out face-free photos, as the trainer holds them out.
  std::vector<std::string> bg;
  {
    std::vector<std::string> free;
    for (const char* d : {"nonfaces/scenes", "nonfaces/bsds500/no_people_visual_check", "nonfaces/flowers"}) {
      std::vector<std::string> v;
      for (const char* ext : {"/*.jpg", "/*.png"}) {
        std::vector<std::string> got;
        cv::glob(data + "/" + d + ext, got, true);
        v.insert(v.end(), got.begin(), got.end());
      }
      std::sort(v.begin(), v.end());
      free.insert(free.end(), v.begin(), v.end());
    }
    for (size_t i = 4; i < free.size(); i += 5) bg.push_back(free[i]);
    std::vector<std::string> cl;
    cv::glob(data + "/nonfaces/clothing/*.jpg", cl, true);
    std::sort(cl.begin(), cl.end());
    for (size_t i = 4; i < cl.size(); i += 5) bg.push_back(cl[i]);
  }
  std::vector<Photo> v;
  std::mt19937 g(27);
  std::uniform_real_distribution<double> U(0, 1);
  size_t next = 0;
  for (size_t b = 0; b < bg.size() && next < faces.size(); ++b) {
    cv::Mat m = cv::imread(bg[b]);
    if (m.empty()) continue;
    const double sc = 800.0 / std::max(m.cols, m.rows);
    cv::resize(m, m, cv::Size(), sc, sc, sc > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
    Photo p;
    std::vector<cv::Rect> taken;
    for (int k = 0; k < 3 && next < faces.size(); ++k) {
      cv::Mat crop = cv::imread(faces[next], cv::IMREAD_COLOR);
      if (crop.empty()) {
        ++next;
        continue;
      }
      // The face square is 0.48 of the crop, centred (as the trainer frames it).
      const double face = 40 * std::pow(140.0 / 40, U(g));
      const int side = (int)std::lround(face / 0.48);
      cv::Rect at;
      bool placed = false;
      for (int t = 0; t < 50 && !placed; ++t) {
        at = cv::Rect((int)(U(g) * (m.cols - side)), (int)(U(g) * (m.rows - side)), side, side);
        if (at.x < 0 || at.y < 0 || side > m.cols || side > m.rows) break;
        placed = std::none_of(taken.begin(), taken.end(), [&](const cv::Rect& o) { return (o & at).area() > 0; });
      }
      if (!placed) break;
      ++next;
      taken.push_back(at);
      cv::Mat big;
      cv::resize(crop, big, cv::Size(side, side), 0, 0, side > crop.cols ? cv::INTER_LINEAR : cv::INTER_AREA);
      if (roll) {
        const double ang = (15 + 30 * U(g)) * (U(g) < 0.5 ? -1 : 1);
        cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(side / 2.f, side / 2.f), ang, 1.0);
        cv::warpAffine(big, big, r, big.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
      }
      // Feathered ellipse: the head and a little around it, no square edge.
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const double dx = (x + 0.5 - side / 2.0) / (0.42 * side), dy = (y + 0.5 - side / 2.0) / (0.48 * side);
          const double r = std::sqrt(dx * dx + dy * dy), a = std::min(1.0, std::max(0.0, (1.0 - r) / 0.15));
          cv::Vec3b& d = m.at<cv::Vec3b>(at.y + y, at.x + x);
          const cv::Vec3b s = big.at<cv::Vec3b>(y, x);
          for (int c = 0; c < 3; ++c) d[c] = (uint8_t)std::lround(a * s[c] + (1 - a) * d[c]);
        }
      Box f{at.x + side / 2.0 - face / 2, at.y + side / 2.0 - face / 2, face, face};
      p.faces.push_back(f);
    }
    if (p.faces.empty()) continue;
    // FACE_EVAL_PASTE_SAVE=DIR: the pasted photos written there, to look at.
    if (const char* dir = std::getenv("FACE_EVAL_PASTE_SAVE"))
      cv::imwrite(std::string(dir) + "/pasted_" + std::to_string(v.size()) + ".jpg", m);
    p.bgr = m;
    v.push_back(std::move(p));
  }
  return v;
}

using Detector = std::function<std::vector<Det>(const cv::Mat& bgr)>;

// The photo scaled so that its longer side is 600 (never enlarged).
double workScale(const cv::Mat& m) { return std::min(1.0, 600.0 / std::max(m.cols, m.rows)); }

Detector openCv(const std::string& file, bool bothWays = false) {
  auto c = std::make_shared<cv::CascadeClassifier>();
  if (!c->load(file)) return nullptr;
  return [c, bothWays](const cv::Mat& bgr) {
    double s = workScale(bgr);
    cv::Mat g, small;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    cv::resize(g, small, cv::Size(), s, s, cv::INTER_AREA);
    std::vector<cv::Rect> r;
    std::vector<int> levels;
    std::vector<double> weights;
    c->detectMultiScale(small, r, levels, weights, 1.1, 3, 0, cv::Size(20, 20), cv::Size(), true);
    std::vector<Det> d;
    for (size_t i = 0; i < r.size(); ++i)
      d.push_back(Det{Box{r[i].x / s, r[i].y / s, r[i].width / s, r[i].height / s},
                      i < weights.size() ? weights[i] : 0.0, 1});
    if (bothWays) {
      // The mirrored photo too: a cascade trained on faces turned one way.
      cv::Mat flipped;
      cv::flip(small, flipped, 1);
      c->detectMultiScale(flipped, r, levels, weights, 1.1, 3, 0, cv::Size(20, 20), cv::Size(), true);
      for (size_t i = 0; i < r.size(); ++i)
        d.push_back(Det{Box{(small.cols - r[i].x - r[i].width) / s, r[i].y / s, r[i].width / s, r[i].height / s},
                        i < weights.size() ? weights[i] : 0.0, 1});
    }
    return d;
  };
}

struct Engine {
  MHandle mgr = nullptr;
  OFD_ENGINE* e = nullptr;
  std::vector<MRECT> rc;
  std::vector<MInt32> orient, score, nb;
};

Detector ours(std::shared_ptr<Engine> en) {
  return [en](const cv::Mat& bgr) {
    std::vector<Det> d;
    // JFIF luma and chroma, as the JPEG decoder and the camera hand them
    // over, unless FACE_EVAL_OPENCV_YUV asks for OpenCV's YUV (whose
    // narrower chroma lets other cells through the skin mask).
    std::vector<uint8_t> yuv;
    OSVL_OFFSCREEN img = JfifI420(bgr, &yuv);
    const int w = img.width, h = img.height;
    if (std::getenv("FACE_EVAL_OPENCV_YUV") && w > 0 && h > 0) {
      cv::Mat dst(h * 3 / 2, w, CV_8U, yuv.data());
      cv::cvtColor(bgr(cv::Rect(0, 0, w, h)), dst, cv::COLOR_BGR2YUV_I420);
    }
    // FACE_EVAL_NV21: the frame as the JPEG decoder of the file road hands it
    // over (luma, then interleaved V and U).
    std::vector<unsigned char> nv21;
    if (std::getenv("FACE_EVAL_NV21")) {
      nv21.assign(yuv.data(), yuv.data() + (size_t)w * h);
      for (size_t k = 0; k < (size_t)(w / 2) * (h / 2); ++k) {
        nv21.push_back(img.plane[2][k]);
        nv21.push_back(img.plane[1][k]);
      }
      img.format = OSVL_PAF_NV21;
      img.plane[0] = nv21.data();
      img.plane[1] = nv21.data() + (size_t)w * h;
      img.plane[2] = nullptr;
      img.pitch[1] = w;
      img.pitch[2] = 0;
    }
    OFD_FACERES res{en->rc.data(), 0, en->orient.data(), en->score.data(), en->nb.data()};
    if (OFD_StillImageFaceDetection(en->mgr, en->e, &img, &res, nullptr, nullptr) != 0) return d;
    for (int i = 0; i < res.nFace; ++i) {
      const MRECT& r = res.rcFace[i];
      d.push_back(Det{Box{(double)r.left, (double)r.top, (double)(r.right - r.left + 1),
                          (double)(r.bottom - r.top + 1)},
                      (double)res.MinThresholdDiff[i] + 1000.0 * res.neighbor_num[i], res.lfaceOrient[i]});
    }
    return d;
  };
}

// Parity of the scored photos: 1 (the odd ones, the test split) unless
// FACE_EVAL_SPLIT=calibration swaps the two halves, so that operating points
// are chosen on the calibration photos without looking at the test ones.
size_t gScored = 1;
// FACE_EVAL_SPLIT=all: every photo is both calibrated on and scored.
bool gAll = false;
// FACE_EVAL_SPLIT=unmined: the calibration photos without those the face
// trainer may mine for negatives (--wider-neg: the eval/wider-val photos of
// index i % 4 == 0), calibrated on the test ones.  gWider: how many of the
// photos are eval/wider-val's (they come first).
bool gUnmined = false;
size_t gWider = 0;
bool scored(size_t i) { return !(gUnmined && i < gWider && i % 4 == 0); }
double gMatchIou = 0.5; /* FACE_EVAL_IOU */
// The photos of the split being scored (step 2 from `first`, or every one).
size_t firstScored() { return gAll ? 0 : gScored; }
size_t firstCalib() { return gAll ? 0 : 1 - gScored; }
size_t photoStep() { return gAll ? 1 : 2; }

struct Calib {
  double dx = 0, dy = 0, sw = 1, sh = 1;
  Box apply(const Box& b) const {
    double cx = b.x + b.w / 2 + dx * b.w, cy = b.y + b.h / 2 + dy * b.w;
    double w = b.w * sw, h = b.w * sh;
    return Box{cx - w / 2, cy - h / 2, w, h};
  }
};

Calib fit(const std::vector<Photo>& photos, const std::vector<std::vector<Det>>& dets) {
  double n = 0, dx = 0, dy = 0, sw = 0, sh = 0;
  for (size_t i = firstCalib(); i < photos.size(); i += photoStep())
    for (const Det& d : dets[i]) {
      const Box* best = nullptr;
      double bi = 0.3;
      for (const Box& f : photos[i].faces)
        if (iou(f, d.b) > bi) bi = iou(f, d.b), best = &f;
      if (!best) continue;
      dx += (best->x + best->w / 2 - d.b.x - d.b.w / 2) / d.b.w;
      dy += (best->y + best->h / 2 - d.b.y - d.b.h / 2) / d.b.w;
      sw += best->w / d.b.w;
      sh += best->h / d.b.w;
      ++n;
    }
  Calib c;
  if (n > 0) c = Calib{dx / n, dy / n, sw / n, sh / n};
  return c;
}

struct Scored {
  double score;
  bool tp;
  int photo = 0;
  Box box{};
  double iou = 0;
  int orient = 0;
  Box truth{}; /* the true face it matched, or the nearest */
};

// Size band of a face in the pixels of the working size (longer side 600)
// that the scan sees: under 20 (smaller than the window), 20-40, 40 and more.
int workBand(const Box& f, const Photo& p) {
  const double w = f.w * workScale(p.bgr);
  return w < 20 ? 0 : (w < 40 ? 1 : 2);
}

void report(const char* name, const std::vector<Photo>& photos, const std::vector<std::vector<Det>>& dets,
            double ms) {
  Calib c = fit(photos, dets);
  std::vector<Scored> all;
  int faces = 0, upright = 0, matchedAll = 0;
  int bandFaces[3] = {}, bandHits[3] = {}, poseFaces[2] = {}, poseHits[2] = {};
  int workFaces[3] = {}, workHits[3] = {};
  int images = 0, fps = 0;
  for (size_t i = firstScored(); i < photos.size(); i += photoStep()) {
    if (!scored(i)) continue;
    ++images;
    const Photo& p = photos[i];
    std::vector<int> used(p.faces.size(), 0);
    std::vector<Det> ds = dets[i];
    std::sort(ds.begin(), ds.end(), [](const Det& a, const Det& b) { return a.score > b.score; });
    for (const Box& f : p.faces) faces += !f.ignore;
    for (const Det& d : ds) {
      Box b = c.apply(d.b);
      int best = -1;
      double bi = gMatchIou;
      for (size_t k = 0; k < p.faces.size(); ++k)
        if (!used[k] && iou(p.faces[k], b) >= bi) bi = iou(p.faces[k], b), best = (int)k;
      if (best >= 0) {
        used[best] = 1;
        if (p.faces[best].ignore) continue;
        all.push_back(Scored{d.score, true, (int)i, b, bi, (int)d.orient, p.faces[best]});
        ++matchedAll;
        upright += d.orient == 1;
        const Box& f = p.faces[best];
        int band = f.w < 40 ? 0 : (f.w < 80 ? 1 : 2);
        bandHits[band]++;
        workHits[workBand(f, p)]++;
        poseHits[f.pose ? 1 : 0]++;
      } else {
        double near = 0;
        Box nearest{};
        for (const Box& f : p.faces)
          if (iou(f, b) > near) near = iou(f, b), nearest = f;
        all.push_back(Scored{d.score, false, (int)i, b, near, (int)d.orient, nearest});
        if (const char* cd = std::getenv("FACE_EVAL_CROPS")) {
          cv::Rect r((int)(b.x - b.w / 2), (int)(b.y - b.w / 2), (int)(2 * b.w), (int)(2 * b.w));
          r &= cv::Rect(0, 0, p.bgr.cols, p.bgr.rows);
          cv::Mat c;
          if (r.area() > 0) {
            cv::resize(p.bgr(r), c, cv::Size(128, 128));
            cv::imwrite(std::string(cd) + "/" + std::to_string((int)d.score) + "_" + std::to_string(i) + "_" +
                            std::to_string((int)b.x) + ".png", c);
          }
        }
        ++fps;
      }
    }
    for (const Box& f : p.faces) {
      if (f.ignore) continue;
      bandFaces[f.w < 40 ? 0 : (f.w < 80 ? 1 : 2)]++;
      workFaces[workBand(f, p)]++;
      poseFaces[f.pose ? 1 : 0]++;
    }
  }
  std::sort(all.begin(), all.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  if (std::getenv("FACE_EVAL_ROC")) {
    std::printf("roc faces %d photos %d\n", faces, images);
    for (const Scored& s : all)
      std::printf("roc %.0f %d photo %d box %.0f %.0f %.0f iou %.2f o%d truth %.0f %.0f %.0f %.0f\n", s.score,
                  (int)s.tp, s.photo, s.box.x, s.box.y, s.box.w, s.iou, s.orient, s.truth.x, s.truth.y, s.truth.w,
                  s.truth.h);
  }
  auto recallAt = [&](double fppi) {
    int tp = 0, fp = 0, best = 0;
    for (const Scored& s : all) {
      (s.tp ? tp : fp)++;
      if (fp <= fppi * images) best = std::max(best, tp);
    }
    return faces ? (double)best / faces : 0.0;
  };
  auto pct = [](int a, int b) { return b ? 100.0 * a / b : 0.0; };
  // Recall per size band at a rate of false positives per image: the faces
  // of the band matched by the detections ranked above the score where the
  // false positives pass fppi times the photos.
  auto bandsAt = [&](double fppi, bool work, double out[4]) {
    int hit[4] = {}, fp = 0;
    for (const Scored& s : all) {
      if (!s.tp && ++fp > fppi * images) break;
      if (!s.tp) continue;
      const int b = work ? workBand(s.truth, photos[(size_t)s.photo])
                         : (s.truth.w < 40 ? 0 : (s.truth.w < 80 ? 1 : 2));
      hit[b]++;
      if (!work && s.truth.w >= 40) hit[3]++;
    }
    const int* n = work ? workFaces : bandFaces;
    for (int b = 0; b < 3; ++b) out[b] = pct(hit[b], n[b]);
    out[3] = pct(hit[3], n[1] + n[2]);
  };
  double p1[4], p5[4], w1[4], w5[4];
  bandsAt(0.1, false, p1);
  bandsAt(0.5, false, p5);
  bandsAt(0.1, true, w1);
  bandsAt(0.5, true, w5);
  std::printf("%-34s recall@0.1fppi %5.1f%%  recall@0.5fppi %5.1f%%  | all: recall %5.1f%% fppi %.2f | "
              "size <40 %5.1f%% 40-80 %5.1f%% >=80 %5.1f%% | pose typical %5.1f%% atypical %5.1f%% | "
              "upright code %5.1f%% | %.1f ms | @0.1fppi <40 %5.1f%% 40-80 %5.1f%% >=80 %5.1f%% >=40 %5.1f%% | "
              "@0.5fppi <40 %5.1f%% 40-80 %5.1f%% >=80 %5.1f%% >=40 %5.1f%% | work px @0.1fppi <20 %5.1f%% "
              "20-40 %5.1f%% >=40 %5.1f%% @0.5fppi <20 %5.1f%% 20-40 %5.1f%% >=40 %5.1f%% all <20 %5.1f%% "
              "20-40 %5.1f%% >=40 %5.1f%% | iou %.2f | %d photos %d faces\n",
              name, 100 * recallAt(0.1), 100 * recallAt(0.5), pct(matchedAll, faces),
              images ? (double)fps / images : 0.0, pct(bandHits[0], bandFaces[0]), pct(bandHits[1], bandFaces[1]),
              pct(bandHits[2], bandFaces[2]), pct(poseHits[0], poseFaces[0]), pct(poseHits[1], poseFaces[1]),
              pct(upright, matchedAll), ms, p1[0], p1[1], p1[2], p1[3], p5[0], p5[1], p5[2], p5[3], w1[0], w1[1], w1[2],
              w5[0], w5[1], w5[2], pct(workHits[0], workFaces[0]), pct(workHits[1], workFaces[1]),
              pct(workHits[2], workFaces[2]), gMatchIou, images, faces);
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = argc > 1 ? argv[1] : "/work/shared/data";
  if (const char* sp = std::getenv("FACE_EVAL_SPLIT")) {
    gUnmined = std::strcmp(sp, "unmined") == 0;
    gScored = std::strcmp(sp, "calibration") == 0 || gUnmined ? 0 : 1;
    gAll = std::strcmp(sp, "all") == 0;
  }
  if (const char* mi = std::getenv("FACE_EVAL_IOU")) {
    const double v = std::atof(mi);
    if (v > 0 && v < 1) gMatchIou = v;
  }
  std::string cvdata = argc > 2 ? argv[2] : "/usr/share/opencv4";
  const char* paste = std::getenv("FACE_EVAL_PASTE");
  std::vector<Photo> photos;
  if (paste) {
    photos = pastedPhotos(data, paste, gScored == 0 ? 1 : 2);
    gAll = true;
    size_t n = 0;
    for (const Photo& p : photos) n += p.faces.size();
    std::printf("%zu photos with %zu pasted faces (%s, %s split)\n", photos.size(), n, paste,
                gScored == 0 ? "validation" : "test");
  } else {
    photos = loadWider(data + "/eval/wider-val");
    gWider = photos.size();
    std::vector<Photo> dl = loadDlib(data + "/eval/dlib-voc");
    photos.insert(photos.end(), std::make_move_iterator(dl.begin()), std::make_move_iterator(dl.end()));
    std::printf("%zu photos (%zu test)\n", photos.size(), photos.size() / 2);
  }
  auto en = std::make_shared<Engine>();
  static std::vector<unsigned char> block((size_t)256 << 20);
  en->mgr = MMemMgrCreate(block.data(), (MUInt32)block.size());
  const int maxFaces = std::getenv("FACE_EVAL_MAXFACES") ? std::atoi(std::getenv("FACE_EVAL_MAXFACES")) : 200;
  en->rc.resize(maxFaces);
  en->orient.resize(maxFaces);
  en->score.resize(maxFaces);
  en->nb.resize(maxFaces);
  // Orientation priority 8 (all four rotations) unless FACE_EVAL_PRIORITY says otherwise.
  int priority = std::getenv("FACE_EVAL_PRIORITY") ? std::atoi(std::getenv("FACE_EVAL_PRIORITY")) : 8;
  // FACE_EVAL_TABLES=DIR: tables named as in models/face_bin (lut_frontal.bin,
  // sparse_roll30.mirror.bin, ...) found there replace the shipped ones, so
  // a newly trained set is judged before it is compiled in.
  OFD_MODEL_SET models = *OFD_GetFaceModelSet();
  static std::vector<std::vector<unsigned char>> loaded;
  loaded.reserve(4 * OFD_POSE_COUNT);
  if (const char* dir = std::getenv("FACE_EVAL_TABLES")) {
    static const char* const kPose[OFD_POSE_COUNT] = {"frontal", "yaw60", "yaw60.mirror", "roll30",
                                                      "roll30.mirror"};
    for (int sparse = 0; sparse < 2; ++sparse)
      for (int i = 0; i < OFD_POSE_COUNT; ++i) {
        std::string f = std::string(dir) + "/" + (sparse ? "sparse_" : "lut_") + kPose[i] + ".bin";
        std::ifstream in(f, std::ios::binary);
        if (!in) continue;
        loaded.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        OFD_MODEL_TABLE& t = sparse ? models.tSparse[i] : models.tLut[i];
        t.pTable = loaded.back().data();
        t.lSize = (MInt32)loaded.back().size();
        std::printf("table %s\n", f.c_str());
      }
  }
  // FACE_EVAL_POSES=MASK (bit i: pose i of frontal, yaw 60, yaw -60, roll 30,
  // roll -30): the other poses get copies whose first stage rejects every
  // window, to see what each pose's tables find and falsely find.
  if (const char* mask = std::getenv("FACE_EVAL_POSES")) {
    int m = std::atoi(mask);
    for (int sparse = 0; sparse < 2; ++sparse)
      for (int i = 0; i < OFD_POSE_COUNT; ++i) {
        if ((m >> i) & 1) continue;
        OFD_MODEL_TABLE& t = sparse ? models.tSparse[i] : models.tLut[i];
        loaded.emplace_back(t.pTable, t.pTable + t.lSize);
        const MInt32 never = 0x3FFFFFFF;
        std::memcpy(loaded.back().data() + (sparse ? 20 : 64), &never, 4);
        t.pTable = loaded.back().data();
      }
  }
  MRESULT r = OFD_InitialFaceEngineWithModels(en->mgr, &en->e, priority, 30, maxFaces, &models);
  std::vector<std::pair<std::string, Detector>> dets;
  if (r == 0)
    dets.emplace_back("engine (priority " + std::to_string(priority) + ", scale 30)", ours(en));
  else
    std::printf("engine init failed: %d\n", (int)r);
  if (!std::getenv("FACE_EVAL_ENGINE_ONLY"))
  for (const char* f : {"haarcascades/haarcascade_frontalface_alt2.xml",
                        "lbpcascades/lbpcascade_frontalface_improved.xml",
                        "haarcascades/haarcascade_profileface.xml"}) {
    Detector d = openCv(cvdata + "/" + f);
    if (d) dets.emplace_back(std::string("opencv ") + (std::strrchr(f, '/') + 1), d);
    if (paste && std::strcmp(paste, "yaw") == 0 && std::strstr(f, "profile"))
      if (Detector m = openCv(cvdata + "/" + f, true))
        dets.emplace_back(std::string("opencv ") + (std::strrchr(f, '/') + 1) + " and mirrored", m);
  }
  for (auto& [name, det] : dets) {
    std::vector<std::vector<Det>> out(photos.size());
    double ms = 0;
    for (size_t i = 0; i < photos.size(); ++i) {
      auto t0 = std::chrono::steady_clock::now();
      out[i] = det(photos[i].bgr);
      ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    if (std::getenv("FACE_EVAL_DUMP"))
      for (size_t i = photos.size() - 9; i < photos.size(); ++i) {
        std::printf("photo %zu (%dx%d):", i, photos[i].bgr.cols, photos[i].bgr.rows);
        for (const Box& f : photos[i].faces) std::printf(" gt(%.0f,%.0f,%.0f)", f.x, f.y, f.w);
        for (const Det& d : out[i]) std::printf(" det(%.0f,%.0f,%.0f o%d s%.0f)", d.b.x, d.b.y, d.b.w, d.orient, d.score);
        std::printf("\n");
      }
    report(name.c_str(), photos, out, ms / photos.size());
  }
  // FACE_EVAL_BURST=DIR: the engine on a burst folder with faces.csv (frame,
  // person, left, top, right, bottom): per frame the faces found at IoU >= 0.3
  // and the other detections, as the merge would see them.
  if (const char* bdir = std::getenv("FACE_EVAL_BURST"); bdir && en->e) {
    std::ifstream in(std::string(bdir) + "/faces.csv");
    std::map<std::string, std::vector<Box>> truth;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::stringstream ss(line);
      std::string f, v[5];
      std::getline(ss, f, ',');
      for (auto& x : v) std::getline(ss, x, ',');
      double l = std::atof(v[1].c_str()), t = std::atof(v[2].c_str());
      truth[f].push_back(Box{l, t, std::atof(v[3].c_str()) - l, std::atof(v[4].c_str()) - t});
    }
    Detector d = ours(en);
    int found = 0, all = 0, extra = 0;
    // FACE_EVAL_TURN=2/3/4: every frame turned a quarter clockwise,
    // counter-clockwise, or a half turn.
    const int turn = std::getenv("FACE_EVAL_TURN") ? std::atoi(std::getenv("FACE_EVAL_TURN")) : 1;
    for (auto& [f, boxes0] : truth) {
      std::vector<Box> boxes = boxes0;
      cv::Mat bgr = cv::imread(std::string(bdir) + "/" + f);
      if (bgr.empty()) continue;
      // The frame (and its boxes) turned as FACE_EVAL_TURN asks.
      if (turn >= 2 && turn <= 4) {
        const int W = bgr.cols, H = bgr.rows;
        for (Box& b : boxes) {
          Box o = b;
          if (turn == 2) o = Box{H - b.y - b.h, b.x, b.h, b.w};
          if (turn == 3) o = Box{b.y, W - b.x - b.w, b.h, b.w};
          if (turn == 4) o = Box{W - b.x - b.w, H - b.y - b.h, b.w, b.h};
          b = o;
        }
        cv::rotate(bgr, bgr, turn == 2 ? cv::ROTATE_90_CLOCKWISE
                             : turn == 3 ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_180);
      }
      std::vector<Det> got = d(bgr);
      std::vector<bool> used(got.size());
      int hit = 0;
      for (const Box& b : boxes) {
        for (size_t k = 0; k < got.size(); ++k)
          if (!used[k] && iou(b, got[k].b) >= 0.3) {
            used[k] = true;
            ++hit;
            break;
          }
      }
      int other = (int)std::count(used.begin(), used.end(), false);
      std::printf("burst %s: %d of %zu faces, %d other detections;", f.c_str(), hit, boxes.size(), other);
      for (size_t k = 0; k < got.size(); ++k)
        std::printf(" %s(%.0f,%.0f,%.0f o%d)", used[k] ? "face" : "other", got[k].b.x, got[k].b.y, got[k].b.w,
                    got[k].orient);
      std::printf("\n");
      found += hit;
      all += (int)boxes.size();
      extra += other;
    }
    std::printf("burst: %d of %d faces, %d other detections\n", found, all, extra);
  }
  if (en->e) OFD_UninitialFaceEngine(en->mgr, en->e);
  MMemMgrDestroy(en->mgr);
  return 0;
}
