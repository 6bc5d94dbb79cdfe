// face_trainer: trains one face table (LUT Haar or sparse point-pair
// format) for one pose on the image sets in the shared data folder, writes
// it (and, on request, its generated mirror) in the exact byte format, and
// prints hit rate and false alarms on the fixed test split.
//
// Splits are fixed: by subject for faces/orl (s31-s35 validation, s36-s40
// test), by file index elsewhere (index mod 10 = 8 validation, 9 test);
// negative images with index mod 5 = 4 are held out for the test.
//
// Usage: face_trainer --format lut|sparse --pose frontal|roll30|yaw60 --out T.bin
//   [--mirror-out M.bin] [--stages N] [--threads N] [--stage-seconds S]
//   [--candidates N] [--max-weaks a,b,c...] [--pos N] [--neg N] [--seed N]
//   [--data DIR] [--skip FILE] (pictures left out: paths under DIR, one a line, # comments)
//   [--mtfl 1] (faces/mtfl-80 among the positives: pose classes 2-4 for frontal and
//   roll 30, 1 and 5 for yaw 60) [--mtfl-classes 234] (the classes for frontal and roll 30)
//   [--mtfl-val 0] (frontal and roll 30: its validation faces left out of the split that
//   sets the stage thresholds, which then keep the share --hit of the other sets' faces)
//   [--clothing 1] (nonfaces/clothing among the negatives)
//   [--frame-check T.bin] (the share of the mtfl-80 frontal faces that sparse table passes,
//   for a grid of face squares: the framing that matches the other sets; with --pose
//   yaw60 the share of each half-profile class, to see which one turns the table's way)
//   [--partial P] [--mosaic out.png] [--jitter N] [--shift PX] [--turn DEG]
//   [--blur SHARE] (of the jittered training copies, softened by a 3 x 3 binomial filter)
//   [--hit 0.998] [--false-alarm 0.5] (per stage, on the validation split)
//   [--levels area|scan] (negative photos: resized to 320 and area-averaged
//   levels, or the scan's working size of 600 and its own level resampling)
//   [--umist-flip MASK (bit s: mirror UMIST subject s)]
//   [--neg-turns 1|4|8] (negative levels also mined turned by quarter turns, and mirrored)
//   [--people OPENCV_DATA_DIR] [--people-cache DIR] (bsds500 photos with people, their
//   faces painted out, as negatives too; the painted photos kept in DIR as PNG)
//   [--turned-neg SHARE] [--turned-max N] (N training faces (5000) turned by quarter and
//   half turns as up to SHARE of each stage's negatives)
//   [--near-neg SHARE] [--near-per-face N] [--near-iou I] (N windows (6) beside each training
//   face, off it by an IoU under I (0.3), as up to SHARE of each stage's negatives) [--near-mosaic out.png]
//   [--frontal-neg SHARE] [--frontal-max N] (yaw 60: N frontal training faces (5000) as up to
//   SHARE of each stage's negatives)
//        face_trainer --format lut|sparse --mirror-table SOURCE.bin --out MIRROR.bin
//        face_trainer --format lut|sparse --pose P --retune T.bin [--retune-from S] [--last-hit H]
//          --out T2.bin [--mirror-out M2.bin] (stages from S keep the share H of the
//          validation faces reaching them; thresholds are only raised)
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/facetrain/ft_train.h"
#include "tools/mtfl_labels.h"
#include "tools/path_list.h"
#include "tools/wider_boxes.h"

namespace fs = std::filesystem;
using namespace ft;

namespace {

struct Args {
  std::map<std::string, std::string> kv;
  std::string get(const std::string& k, const std::string& d) const {
    auto it = kv.find(k);
    return it == kv.end() ? d : it->second;
  }
  int num(const std::string& k, int d) const { return std::atoi(get(k, std::to_string(d)).c_str()); }
};

// A grey picture as a plane, row by row (the picture may be a view with gaps).
void planeOf(const cv::Mat& m, Plane* out) {
  out->w = m.cols;
  out->h = m.rows;
  out->px.resize((size_t)m.cols * m.rows);
  for (int y = 0; y < m.rows; ++y) std::copy(m.ptr(y), m.ptr(y) + m.cols, &out->px[(size_t)y * m.cols]);
}

bool loadGrey(const fs::path& p, Plane* out) {
  cv::Mat m = cv::imread(p.string(), cv::IMREAD_GRAYSCALE);
  if (m.empty()) return false;
  planeOf(m, out);
  return true;
}

std::vector<fs::path> listDir(const fs::path& d, const std::string& ext1, const std::string& ext2 = "") {
  std::vector<fs::path> v;
  if (!fs::exists(d)) return v;
  for (auto& e : fs::recursive_directory_iterator(d)) {
    if (!e.is_regular_file()) continue;
    std::string x = e.path().extension().string();
    std::transform(x.begin(), x.end(), x.begin(), ::tolower);
    if (x == ext1 || (!ext2.empty() && x == ext2)) v.push_back(e.path());
  }
  std::sort(v.begin(), v.end());
  return v;
}

// A face source: an image and the face square in it (centre, side).
struct FaceSrc {
  Plane img;
  double cx, cy, side;
  int split; /* 0 train, 1 validation, 2 test */
  bool flip = false; /* mirrored to face the trained direction */
  bool thresholds = true; /* its validation windows set the stage thresholds */
};

int splitOfIndex(size_t i) { return i % 10 == 8 ? 1 : (i % 10 == 9 ? 2 : 0); }

// Pictures left out (--skip): crops that show no face.  They still count
// for the split of the pictures after them, so the splits do not move.
std::set<fs::path> gSkipped;

// Face squares per set, as fractions of the image: the box from the brows
// to below the mouth, cheek to cheek, which is the 20 x 20 window's face.
void addSet(const std::vector<fs::path>& files, double fx, double fy, double fs_, std::vector<FaceSrc>* out,
            const std::function<int(size_t, const fs::path&)>& split,
            const std::vector<bool>* flips = nullptr) {
  for (size_t i = 0; i < files.size(); ++i) {
    FaceSrc s;
    if (gSkipped.count(files[i]) || !loadGrey(files[i], &s.img)) continue;
    s.cx = fx * s.img.w;
    s.cy = fy * s.img.h;
    s.side = fs_ * s.img.w;
    s.split = split(i, files[i]);
    s.flip = flips && (*flips)[i];
    out->push_back(std::move(s));
  }
}

struct GenkiFace {
  fs::path file;
  double yaw, roll;
};
std::vector<GenkiFace> genkiFaces(const fs::path& data) {
  std::vector<GenkiFace> v;
  std::ifstream lab(data / "smile/genki4k/labels.csv");
  std::string line;
  std::getline(lab, line);
  while (std::getline(lab, line)) {
    std::stringstream ss(line);
    std::string file, smile, yaw, pitch, roll;
    std::getline(ss, file, ',');
    std::getline(ss, smile, ',');
    std::getline(ss, yaw, ',');
    std::getline(ss, pitch, ',');
    std::getline(ss, roll, ',');
    v.push_back(GenkiFace{data / "smile/genki4k" / file, std::atof(yaw.c_str()), std::atof(roll.c_str())});
  }
  return v;
}

// The mtfl-80 face square: eyes at about 0.375 and the mouth at 0.625 of the
// crop's height (the five points of its web half), so the square is centred
// in the crop.  Its centre and side were chosen with --frame-check: the share
// of these faces the previous frontal table passes peaks there (0.81, against
// 0.75 of GENKI's faces at their square), so they are framed as the other
// sets' faces are.
double gMtflX = 0.5, gMtflY = 0.50, gMtflSide = 0.48;
bool gMtfl = false; /* --mtfl 1 */
bool gMtflVal = true; /* --mtfl-val 0: its validation faces do not set the thresholds */
std::string gMtflClasses = "234"; /* --mtfl-classes: the pose classes frontal and roll 30 take */
int gMtflMirroredPose = 1; /* the half-profile class turned the other way than the yaw 60 table */

// Half profiles turned to one side: the middle of each UMIST sweep (frames 4
// to 12; subjects 16-17 validation, 18-20 test) and the GENKI faces with
// |yaw| of 25 degrees or more, those turned the other way mirrored.
std::vector<FaceSrc> loadHalfProfiles(const fs::path& data, int umistFlipSubjectsMask) {
  std::vector<FaceSrc> v;
  std::vector<fs::path> um;
  std::vector<bool> umFlip;
  for (const fs::path& p : listDir(data / "faces/umist-pose", ".pgm")) {
    std::string n = p.filename().string();  // sSS_FF.pgm
    int subj = std::atoi(n.c_str() + 1), frame = std::atoi(n.c_str() + 4);
    if (frame < 4 || frame > 12) continue;
    um.push_back(p);
    umFlip.push_back(((umistFlipSubjectsMask >> subj) & 1) != 0);
  }
  addSet(um, 0.5, 0.55, 0.6, &v, [](size_t, const fs::path& p) {
    int subj = std::atoi(p.filename().string().c_str() + 1);
    return subj >= 18 ? 2 : (subj >= 16 ? 1 : 0);
  }, &umFlip);
  std::vector<fs::path> gk;
  std::vector<bool> gkFlip;
  for (const GenkiFace& g : genkiFaces(data))
    if (std::fabs(g.yaw) >= 25) {
      gk.push_back(g.file);
      gkFlip.push_back(g.yaw < 0);
    }
  addSet(gk, 0.5, 0.55, 0.62, &v, [](size_t i, const fs::path&) { return splitOfIndex(i); }, &gkFlip);
  if (gMtfl) {
    // Classes 1 and 5; class 5 turned as GENKI's positive yaw is, class 1 mirrored.
    std::vector<fs::path> mt;
    std::vector<bool> mtFlip;
    for (const MtflFace& f : ReadMtflFaces(data.string()))
      if (f.pose == 1 || f.pose == 5) {
        mt.push_back(data / "faces/mtfl-80" / f.file);
        mtFlip.push_back(f.pose == gMtflMirroredPose);
      }
    addSet(mt, gMtflX, gMtflY, gMtflSide, &v, [](size_t i, const fs::path&) { return splitOfIndex(i); }, &mtFlip);
  }
  return v;
}

std::vector<FaceSrc> loadFaces(const fs::path& data) {
  std::vector<FaceSrc> v;
  auto byIndex = [](size_t i, const fs::path&) { return splitOfIndex(i); };
  addSet(listDir(data / "faces/caltech-web-36", ".jpg"), 0.5, 0.52, 0.62, &v, byIndex);
  addSet(listDir(data / "faces/cbcl-24/good", ".png"), 0.5, 0.5, 0.9, &v, byIndex);
  addSet(listDir(data / "faces/orl", ".pgm"), 0.5, 0.56, 0.62, &v, [](size_t, const fs::path& p) {
    int subj = std::atoi(p.parent_path().filename().string().c_str() + 1);
    return subj >= 36 ? 2 : (subj >= 31 ? 1 : 0);
  });
  // GENKI: the near-frontal faces only (|yaw| < 25, |roll| < 15 degrees).
  std::vector<fs::path> genki;
  for (const GenkiFace& g : genkiFaces(data))
    if (std::fabs(g.yaw) < 25 && std::fabs(g.roll) < 15) genki.push_back(g.file);
  addSet(genki, 0.5, 0.55, 0.62, &v, byIndex);
  if (gMtfl) {
    // Frontal and turned by 20-45 degrees (classes 2-4, or those of
    // --mtfl-classes); split by file index within the set.
    std::vector<fs::path> mt;
    for (const MtflFace& f : ReadMtflFaces(data.string()))
      if (f.pose >= 1 && f.pose <= 5 && gMtflClasses.find((char)('0' + f.pose)) != std::string::npos)
        mt.push_back(data / "faces/mtfl-80" / f.file);
    const size_t from = v.size();
    addSet(mt, gMtflX, gMtflY, gMtflSide, &v, byIndex);
    for (size_t i = from; i < v.size(); ++i) v[i].thresholds = gMtflVal;
  }
  return v;
}

// Windows of one pose from the face squares: the square itself and its
// mirror, and for training `jitter` extra copies each shifted by up to
// --shift (2) pixels of the window, scaled by up to 10 %, turned by up to
// --turn (8) degrees and with brightness and contrast changed.  roll30 turns every face by 15 to 45
// degrees clockwise in the picture (the top of the head to the right).
double gShift = 2.0, gTurn = 8.0; /* jitter: shift in window pixels, turn in degrees */
double gBlur = 0; /* --blur: share of the jittered copies softened */

// The window softened by a 3 x 3 binomial filter (edges repeated): the faces
// of a crowd are a few dozen pixels of a compressed photo, softer than the
// face sets' crops resampled to 20 x 20.
void softenWindow(Window* w) {
  uint8_t src[kWin * kWin];
  std::copy(w->px, w->px + kWin * kWin, src);
  auto at = [&](int x, int y) {
    return (int)src[std::min(std::max(y, 0), kWin - 1) * kWin + std::min(std::max(x, 0), kWin - 1)];
  };
  for (int y = 0; y < kWin; ++y)
    for (int x = 0; x < kWin; ++x) {
      int v = 4 * at(x, y) + 2 * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) + at(x - 1, y - 1) +
              at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1);
      w->px[y * kWin + x] = (uint8_t)((v + 8) / 16);
    }
  finishWindow(w);
}

void makeWindows(const std::vector<FaceSrc>& src, int split, bool roll30, bool addMirror, int jitter,
                 uint32_t seed, std::vector<Window>* out) {
  std::mt19937 g(seed), bg(seed + 5u);
  std::uniform_real_distribution<double> U(-1, 1);
  for (const FaceSrc& s : src) {
    if (s.split != split || (split == 1 && !s.thresholds)) continue;
    for (int m = 0; m < (addMirror ? 2 : 1); ++m)
      for (int j = 0; j <= jitter; ++j) {
        double px = s.side / kWin;
        double dx = j ? gShift * U(g) * px : 0, dy = j ? gShift * U(g) * px : 0;
        double sc = j ? 1 + 0.1 * U(g) : 1;
        double ang = j ? gTurn * U(g) : 0;
        if (roll30) ang = 30 + 15 * (j ? U(g) : 0);
        double con = j ? 1 + 0.25 * U(g) : 1, bri = j ? 25 * U(g) : 0;
        Window w;
        if (!cropWindow(s.img, s.cx + dx, s.cy + dy, s.side * sc, ang, (m == 1) != s.flip, con, bri, &w))
          continue;
        if (j && gBlur > 0 && U(bg) < 2 * gBlur - 1) softenWindow(&w);
        if (w.var <= 0) continue;
        out->push_back(w);
      }
  }
}

// Windows beside the training faces: the chin and mouth under a face, the
// brows and hair above it, half a face to the side, the eyes alone, the head
// with its shoulders.  A scan puts such windows next to every face, and the
// face-free negatives (the people photos have their faces painted out) never
// show them, so without them the cascade passes the lower half of a face as a
// face of its own.  Every window overlaps its face square by an IoU under
// maxIou; `perFace` tries per face, those that leave the picture are dropped.
void makeNearWindows(const std::vector<FaceSrc>& src, bool roll30, int perFace, double maxIou, uint32_t seed,
                     std::vector<Window>* out) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> U(-1, 1);
  for (const FaceSrc& s : src) {
    if (s.split != 0) continue;
    for (int k = 0; k < perFace; ++k) {
      const double sc = std::exp(std::log(2.0) * U(g));  // 0.5 to 2 times the face
      const double dx = 0.8 * U(g), dy = 0.8 * U(g);     // centre offset, in face sides
      // Overlap of two axis-aligned squares: sides 1 and sc, centres dx, dy apart.
      auto overlap = [](double d, double a, double b) {
        return std::max(0.0, std::min(d + b / 2, a / 2) - std::max(d - b / 2, -a / 2));
      };
      const double inter = overlap(dx, 1.0, sc) * overlap(dy, 1.0, sc);
      if (inter / (1.0 + sc * sc - inter) >= maxIou) continue;
      const double ang = roll30 ? 30 + 15 * U(g) : 8 * U(g);
      Window w;
      if (!cropWindow(s.img, s.cx + dx * s.side, s.cy + dy * s.side, s.side * sc, ang, U(g) < 0 ? !s.flip : s.flip,
                      1 + 0.25 * U(g), 25 * U(g), &w))
        continue;
      if (w.var > 0) out->push_back(w);
    }
  }
}

bool gScanLevels = false; /* --levels scan: negatives on the scan's own levels */
bool gClothing = false; /* --clothing 1: nonfaces/clothing among the negatives */
// --wider-neg 1: a quarter of the group photos of eval/wider-val (index
// i % 4 == 0 among the photos that load, all of them on face_eval's
// calibration side) with every labelled face painted out, the box widened
// to --wider-pad (1.3) times its side and filled with the photo's mean:
// bodies, hair, hands and clothes worn around real faces, at the scale the
// scan sees them.  The faces are the set's own boxes, tiny and invalid ones
// included, so no face is left in.  Training only; face_eval
// FACE_EVAL_SPLIT=unmined scores the calibration photos left.
bool gWiderNeg = false;
double gWiderPad = 1.3;

// Photos of people with their faces painted out: bodies, hair, hands and
// clothes are where a face scan of group photos finds its false faces, and
// the face-free sets hold none.  The faces are found with OpenCV's frontal
// and profile cascades at permissive settings on the photo enlarged twice,
// each box widened to 1.8 times its side and filled with the photo's mean.
std::string gPeopleCascades; /* --people DIR: OpenCV's cascade folder; empty: not used */
std::string gPeopleCache; /* --people-cache DIR: the painted photos, made once */

bool loadPeoplePhoto(const fs::path& file, Plane* out) {
  static std::vector<cv::CascadeClassifier> cascades = [] {
    std::vector<cv::CascadeClassifier> v;
    for (const char* f : {"haarcascades/haarcascade_frontalface_alt2.xml", "haarcascades/haarcascade_frontalface_default.xml",
                          "haarcascades/haarcascade_profileface.xml", "lbpcascades/lbpcascade_frontalface_improved.xml"}) {
      cv::CascadeClassifier c;
      if (c.load(gPeopleCascades + "/" + f)) v.push_back(c);
    }
    return v;
  }();
  // The painted photos are kept in the build folder: finding the faces takes
  // minutes, and every table's run reads the same photos.
  const fs::path cached = fs::path(gPeopleCache) / (file.stem().string() + ".png");
  cv::Mat m;
  if (!gPeopleCache.empty() && fs::exists(cached)) m = cv::imread(cached.string(), cv::IMREAD_GRAYSCALE);
  if (!m.empty()) {
    planeOf(m, out);
    return true;
  }
  if (cascades.size() < 4) return false;
  m = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
  if (m.empty()) return false;
  cv::Mat big, flipped;
  cv::resize(m, big, cv::Size(), 2, 2, cv::INTER_LINEAR);
  cv::flip(big, flipped, 1);
  std::vector<cv::Rect> boxes;
  for (auto& c : cascades)
    for (int f = 0; f < 2; ++f) {
      std::vector<cv::Rect> got;
      c.detectMultiScale(f ? flipped : big, got, 1.05, 2, 0, cv::Size(16, 16));
      for (cv::Rect r : got) {
        if (f) r.x = big.cols - r.x - r.width;
        boxes.push_back(cv::Rect(r.x / 2, r.y / 2, r.width / 2, r.height / 2));
      }
    }
  const cv::Scalar mean = cv::mean(m);
  for (const cv::Rect& r : boxes) {
    int side = (int)(r.width * 1.8), cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    cv::Rect w = cv::Rect(cx - side / 2, cy - side / 2, side, side) & cv::Rect(0, 0, m.cols, m.rows);
    m(w).setTo(mean);
  }
  if (!gPeopleCache.empty()) {
    fs::create_directories(gPeopleCache);
    cv::imwrite(cached.string(), m);
  }
  planeOf(m, out);
  return true;
}

// The levels of one negative photo: the scan's own (--levels scan), or the
// photo resized to 320 and area-averaged.
void addNegativePhoto(Plane p, std::vector<Plane>* out) {
  if (gScanLevels) {
    scanPyramidOf(p, 600, out);
    return;
  }
  int mx = std::max(p.w, p.h);
  if (mx > 320) {
    Plane q;
    resizePlane(p, std::max(1, p.w * 320 / mx), std::max(1, p.h * 320 / mx), &q);
    p = std::move(q);
  }
  pyramidOf(p, 1.0, out);
}

void loadNegatives(const fs::path& data, std::vector<Plane>* train, std::vector<Plane>* test) {
  std::vector<fs::path> files;
  for (const char* d : {"nonfaces/scenes", "nonfaces/bsds500/no_people_visual_check", "nonfaces/flowers"}) {
    auto v = listDir(data / d, ".jpg", ".png");
    files.insert(files.end(), v.begin(), v.end());
  }
  const size_t faceFree = files.size();
  if (!gPeopleCascades.empty()) {
    auto v = listDir(data / "nonfaces/bsds500/with_people_or_facelike", ".jpg");
    files.insert(files.end(), v.begin(), v.end());
  }
  auto bad = listDir(data / "faces/cbcl-24/bad", ".png");
  for (size_t i = 0; i < files.size(); ++i) {
    Plane p;
    if (i < faceFree ? loadGrey(files[i], &p) : loadPeoplePhoto(files[i], &p))
      addNegativePhoto(std::move(p), i % 5 == 4 ? test : train);
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    Plane p;
    if (loadGrey(bad[i], &p)) pyramidOf(p, 1.0, i % 5 == 4 ? test : train);
  }
  if (gWiderNeg) {
    const fs::path dir = data / "eval/wider-val";
    size_t index = 0, used = 0;
    for (const WiderPhoto& w : ReadWiderBoxes(dir.string())) {
      cv::Mat m = cv::imread((dir / "images" / w.file).string(), cv::IMREAD_GRAYSCALE);
      if (m.empty()) continue;
      if (index++ % 4 != 0) continue;
      cv::resize(m, m, cv::Size(w.width, w.height), 0, 0, cv::INTER_LINEAR);
      const cv::Scalar mean = cv::mean(m);
      for (const WiderFace& f : w.faces) {
        const double side = std::max(f.w, f.h) * gWiderPad, cx = f.x + f.w / 2, cy = f.y + f.h / 2;
        const cv::Rect r = cv::Rect((int)std::floor(cx - side / 2), (int)std::floor(cy - side / 2),
                                    (int)std::ceil(side) + 1, (int)std::ceil(side) + 1) &
                           cv::Rect(0, 0, m.cols, m.rows);
        if (r.area() > 0) m(r).setTo(mean);
      }
      Plane p;
      planeOf(m, &p);
      addNegativePhoto(std::move(p), train);
      ++used;
    }
    std::printf("group photos with their faces painted out: %zu\n", used);
  }
  // Clothes on floors, beds and doors: fabrics, prints and folds, what
  // surrounds the people of a group photo.  Their own index decides the
  // held-out photos, so the other sets' splits do not move.
  if (gClothing) {
    auto cl = listDir(data / "nonfaces/clothing", ".jpg");
    for (size_t i = 0; i < cl.size(); ++i) {
      Plane p;
      if (loadGrey(cl[i], &p)) addNegativePhoto(std::move(p), i % 5 == 4 ? test : train);
    }
  }
}

void writeFile(const std::string& path, const std::vector<uint8_t>& t) {
  std::ofstream o(path, std::ios::binary);
  o.write((const char*)t.data(), (std::streamsize)t.size());
}

// A trained source table of format f read from a file; false when the file
// cannot be read or is not such a table.
bool readSourceTable(const std::string& path, Format f, Cascade* c) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseTable(t.data(), t.size(), f, c);
}

void mosaic(const std::vector<Window>& w, const std::string& path) {
  int n = std::min<int>((int)w.size(), 400), cols = 20, rows = (n + cols - 1) / cols;
  cv::Mat m(rows * 42, cols * 42, CV_8U, cv::Scalar(0));
  for (int i = 0; i < n; ++i) {
    cv::Mat one(kWin, kWin, CV_8U, (void*)w[(size_t)i * w.size() / n].px);
    cv::Mat big;
    cv::resize(one, big, cv::Size(40, 40), 0, 0, cv::INTER_NEAREST);
    big.copyTo(m(cv::Rect((i % cols) * 42, (i / cols) * 42, 40, 40)));
  }
  cv::imwrite(path, m);
}

// --frame-check T.bin: for a grid of face squares (centre height and side
// as fractions of the crop), the share of the mtfl-80 frontal faces (class
// 3) that a sparse table passes whole, and the same for GENKI's near-frontal
// faces at their shipped square as the reference.
int frameCheck(const fs::path& data, const std::string& table, const std::string& pose) {
  Cascade c;
  if (!readSourceTable(table, Format::kSparse, &c)) {
    std::fprintf(stderr, "not a sparse source table\n");
    return 1;
  }
  if (pose == "yaw60") {
    // Which half-profile class turns the way the table's faces do: the
    // share of each class it passes as it stands (not mirrored), with the
    // window the training takes and nearby squares.
    for (int cls : {1, 5}) {
      std::vector<Plane> set;
      for (const MtflFace& f : ReadMtflFaces(data.string())) {
        Plane p;
        if (f.pose == cls && loadGrey(data / "faces/mtfl-80" / f.file, &p)) set.push_back(std::move(p));
      }
      size_t pass = 0, n = 0;
      for (const Plane& p : set)
        for (double fs_ : {0.44, 0.48, 0.52})
          for (double fy : {0.48, 0.5, 0.52}) {
            Window w;
            if (!cropWindow(p, 0.5 * p.w, fy * p.h, fs_ * p.w, 0, false, 1, 0, &w) || w.var <= 0) continue;
            ++n;
            pass += runCascade(c, w.view(), w.var) == 1;
          }
      std::printf("class %d (%zu faces): %.3f of %zu windows pass\n", cls, set.size(), n ? (double)pass / n : 0.0, n);
    }
    return 0;
  }
  std::vector<Plane> mt;
  for (const MtflFace& f : ReadMtflFaces(data.string())) {
    Plane p;
    if (f.pose == 3 && mt.size() < 1500 && loadGrey(data / "faces/mtfl-80" / f.file, &p)) mt.push_back(std::move(p));
  }
  auto share = [&](const std::vector<Plane>& set, double fy, double fs_) {
    size_t pass = 0, n = 0;
    for (const Plane& p : set)
      for (int m = 0; m < 2; ++m) {
        Window w;
        if (!cropWindow(p, 0.5 * p.w, fy * p.h, fs_ * p.w, 0, m == 1, 1, 0, &w) || w.var <= 0) continue;
        ++n;
        pass += runCascade(c, w.view(), w.var) == 1;
      }
    return n ? (double)pass / n : 0.0;
  };
  std::vector<Plane> gk;
  for (const GenkiFace& g : genkiFaces(data)) {
    Plane p;
    if (std::fabs(g.yaw) < 25 && std::fabs(g.roll) < 15 && gk.size() < 1500 && loadGrey(g.file, &p))
      gk.push_back(std::move(p));
  }
  std::printf("genki at 0.55 / 0.62: %.3f\n", share(gk, 0.55, 0.62));
  for (double fs_ = 0.42; fs_ < 0.71; fs_ += 0.04) {
    std::printf("side %.2f:", fs_);
    for (double fy = 0.44; fy < 0.61; fy += 0.02) std::printf("  y %.2f %.3f", fy, share(mt, fy, fs_));
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) a.kv[std::string(argv[i]).substr(2)] = argv[i + 1];
  auto t0 = std::chrono::steady_clock::now();
  fs::path data = a.get("data", "/work/shared/data");
  if (a.kv.count("skip")) {
    std::vector<std::string> skip;
    if (!ReadPathList(a.get("skip", ""), &skip)) {
      std::fprintf(stderr, "cannot read %s\n", a.get("skip", "").c_str());
      return 1;
    }
    for (const std::string& rel : skip) gSkipped.insert(data / rel);
  }
  gMtfl = a.num("mtfl", 0) != 0;
  gClothing = a.num("clothing", 0) != 0;
  gWiderNeg = a.num("wider-neg", 0) != 0;
  gWiderPad = std::atof(a.get("wider-pad", "1.3").c_str());
  if (!(gWiderPad >= 1.0)) {
    std::fprintf(stderr, "--wider-pad must be 1 or more: a smaller box leaves part of a face among the negatives\n");
    return 1;
  }
  gMtflClasses = a.get("mtfl-classes", gMtflClasses);
  gMtflVal = a.num("mtfl-val", 1) != 0;
  if (a.kv.count("frame-check")) return frameCheck(data, a.get("frame-check", ""), a.get("pose", "frontal"));
  std::string pose = a.get("pose", "frontal");
  bool roll30 = pose == "roll30", yaw60 = pose == "yaw60";
  TrainParams p;
  p.format = a.get("format", "lut") == "sparse" ? Format::kSparse : Format::kLut;
  if (a.kv.count("mirror-table")) {
    // Mirror of an existing source table, without training.
    Cascade c;
    if (!readSourceTable(a.get("mirror-table", ""), p.format, &c)) {
      std::fprintf(stderr, "not a source table of that format\n");
      return 1;
    }
    writeFile(a.get("out", "mirror.bin"), writeMirrorTable(c));
    return 0;
  }
  p.stages = a.num("stages", p.format == Format::kLut ? 14 : 12);
  p.threads = a.num("threads", 4);
  p.stageSeconds = std::atof(a.get("stage-seconds", "1e9").c_str());
  p.candidates = a.num("candidates", 2000);
  p.growCandidates = a.num("grow", 600);
  p.posPerStage = a.num("pos", 6000);
  p.negPerStage = a.num("neg", 6000);
  p.seed = (uint32_t)a.num("seed", 1);
  p.hitRate = std::atof(a.get("hit", "0.998").c_str());
  p.falseAlarm = std::atof(a.get("false-alarm", "0.5").c_str());
  p.partialPath = a.get("partial", a.get("out", "table.bin") + ".partial");
  {
    std::stringstream ss(a.get("max-weaks", "12,16,24,32,40,48,56,64,72,80,88,96,100,100"));
    std::string x;
    while (std::getline(ss, x, ',')) p.maxWeaks.push_back(std::atoi(x.c_str()));
  }
  std::vector<FaceSrc> faces =
      yaw60 ? loadHalfProfiles(data, a.num("umist-flip", 0)) : loadFaces(data);
  std::vector<Window> trainPos, valPos, testPos;
  int jitter = a.num("jitter", yaw60 ? 6 : 2);
  gShift = std::atof(a.get("shift", "2").c_str());
  gBlur = std::atof(a.get("blur", "0").c_str());
  gTurn = std::atof(a.get("turn", "8").c_str());
  makeWindows(faces, 0, roll30, !yaw60, jitter, p.seed, &trainPos);
  makeWindows(faces, 1, roll30, !yaw60, 0, p.seed + 1, &valPos);
  makeWindows(faces, 2, roll30, !yaw60, 0, p.seed + 2, &testPos);
  if (a.kv.count("retune")) {
    // (Before the negatives are loaded: a retune reads only the validation faces.)
    // A trained table made stricter: stages from --retune-from on keep the
    // share --last-hit of the validation faces that reach them (the
    // operating point of a pose whose false faces cost more than its misses).
    Cascade c;
    if (!readSourceTable(a.get("retune", ""), p.format, &c)) {
      std::fprintf(stderr, "not a source table of that format\n");
      return 1;
    }
    const int from = a.num("retune-from", (int)c.stages.size() - 1);
    const double keep = std::atof(a.get("last-hit", "0.8").c_str());
    for (int si = std::max(0, from); si < (int)c.stages.size(); ++si) {
      std::vector<int32_t> sums;
      Cascade prefix = c;
      prefix.stages.resize((size_t)si);
      for (const Window& w : valPos)
        if (runCascade(prefix, w.view(), w.var) == 1) sums.push_back(stageSum(c.stages[si], p.format, w.view()));
      if (sums.empty()) break;
      c.stages[si].threshold = std::max(c.stages[si].threshold, thresholdFor(std::move(sums), keep));
    }
    writeFile(a.get("out", "table.bin"), writeTable(c));
    if (a.kv.count("mirror-out")) writeFile(a.get("mirror-out", ""), writeMirrorTable(c));
    size_t hits = 0;
    for (const Window& w : testPos) hits += runCascade(c, w.view(), w.var) == 1;
    std::printf("retuned from stage %d to keep %.2f: test hit rate %.4f (%zu/%zu)\n", from, keep,
                testPos.empty() ? 0.0 : (double)hits / testPos.size(), hits, testPos.size());
    return 0;
  }
  // --from FILE --from-stages N: the first N stages of a trained table are
  // kept and the later ones trained again (on whatever data this run has):
  // a change of negatives tried on the late stages only, where the early
  // stages the scan relies on most stay as shipped.  Checked before the
  // negatives are loaded, which takes minutes.
  if (a.kv.count("from")) {
    Cascade from;
    const int keep = a.num("from-stages", 0);
    if (!readSourceTable(a.get("from", ""), p.format, &from) || keep < 1 || keep > (int)from.stages.size()) {
      std::fprintf(stderr, "--from needs a source table of this format and 1 <= --from-stages <= its stages\n");
      return 1;
    }
    from.stages.resize((size_t)keep);
    writeFile(p.partialPath, writeTable(from));
  }
  gScanLevels = a.get("levels", "area") == "scan";
  gPeopleCascades = a.get("people", "");
  gPeopleCache = a.get("people-cache", "");
  std::vector<Plane> negTrain, negTest;
  loadNegatives(data, &negTrain, &negTest);
  std::printf("faces %zu: windows train %zu, validation %zu, test %zu; negative levels %zu + %zu test\n",
              faces.size(), trainPos.size(), valPos.size(), testPos.size(), negTrain.size(), negTest.size());
  if (a.kv.count("mosaic")) {
    mosaic(trainPos, a.get("mosaic", ""));
    return 0;
  }
  uint32_t round = 0;
  const int negTurns = a.num("neg-turns", 1);
  // Faces of this pose turned by a quarter or half turn are negatives: the
  // scan runs the cascade in four rotations, and a turned face that passes
  // is reported in the wrong rotation (and, under a rotation lock, hides the
  // faces of the right one).  They fill at most --turned-neg of each
  // stage's negatives.
  const double turnedShare = std::atof(a.get("turned-neg", "0").c_str());
  const int turnedMax = a.num("turned-max", 5000); /* training faces turned */
  std::vector<Window> turnedPos;
  if (turnedShare > 0) {
    std::mt19937 tg(p.seed + 77u);
    std::vector<size_t> idx(trainPos.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::shuffle(idx.begin(), idx.end(), tg);
    if (idx.size() > (size_t)turnedMax) idx.resize((size_t)turnedMax);
    for (size_t i : idx)
      for (int t = 1; t <= 3; ++t) {
        Plane w;
        w.w = w.h = kWin;
        w.px.assign(trainPos[i].px, trainPos[i].px + kWin * kWin);
        Plane r = turnedPlane(w, t);
        Window tw;
        std::copy(r.px.begin(), r.px.end(), tw.px);
        finishWindow(&tw);
        if (tw.var > 0) turnedPos.push_back(tw);
      }
  }
  // Frontal faces are negatives of the yaw 60 table: every pose runs on
  // every window, and a frontal face that passes it is reported sideways.
  // The frontal training faces (faces/mtfl-80 class 3 only with --mtfl 1),
  // each and its mirror, at most --frontal-max (5000), fill at most
  // --frontal-neg of each stage's negatives.
  const double frontalShare = yaw60 ? std::atof(a.get("frontal-neg", "0").c_str()) : 0;
  std::vector<Window> frontalPos;
  if (frontalShare > 0) {
    const std::string classes = gMtflClasses;
    gMtflClasses = "3";
    makeWindows(loadFaces(data), 0, false, true, 0, p.seed + 55u, &frontalPos);
    gMtflClasses = classes;
    std::mt19937 fg(p.seed + 57u);
    std::shuffle(frontalPos.begin(), frontalPos.end(), fg);
    frontalPos.resize(std::min(frontalPos.size(), (size_t)a.num("frontal-max", 5000)));
    std::printf("frontal faces as negatives: %zu\n", frontalPos.size());
  }
  // Windows beside the training faces fill at most --near-neg of each
  // stage's negatives (--near-per-face tries per face).
  const double nearShare = std::atof(a.get("near-neg", "0").c_str());
  std::vector<Window> nearPos;
  if (nearShare > 0)
    makeNearWindows(faces, roll30, a.num("near-per-face", 6), std::atof(a.get("near-iou", "0.3").c_str()),
                    p.seed + 91u, &nearPos);
  if (!nearPos.empty()) std::printf("windows beside the faces: %zu\n", nearPos.size());
  if (a.kv.count("near-mosaic")) {
    mosaic(nearPos, a.get("near-mosaic", ""));
    return 0;
  }
  NegativeSource negs = [&](const Cascade& c, int want, std::vector<Window>* out) {
    std::mt19937 sg(p.seed * 31u + round);
    // The pool's windows that the cascade so far still passes, at most `share` of `want`.
    auto passing = [&](const std::vector<Window>& pool, double share) {
      std::vector<Window> v;
      for (const Window& w : pool)
        if (runCascade(c, w.view(), w.var) == 1) v.push_back(w);
      std::shuffle(v.begin(), v.end(), sg);
      v.resize(std::min(v.size(), (size_t)(want * share)));
      return v;
    };
    std::vector<Window> picked = passing(turnedPos, turnedShare), near = passing(nearPos, nearShare);
    picked.insert(picked.end(), near.begin(), near.end());
    std::vector<Window> frontal = passing(frontalPos, frontalShare);
    picked.insert(picked.end(), frontal.begin(), frontal.end());
    int64_t looked = minePlanes(negTrain, c, want - (int)picked.size(), p.seed * 131u + (round++) * 977u,
                                p.threads, out, negTurns);
    out->insert(out->end(), picked.begin(), picked.end());
    return looked + (int64_t)(turnedPos.size() + nearPos.size() + frontalPos.size());
  };
  Cascade c = trainCascade(p, trainPos, valPos, negs, [](const StageReport& r) {
    std::printf("stage %2d: weaks %3d  hit %.4f  false alarm %.4f  negatives from %lld windows  %.1f s\n",
                r.stage, r.weaks, r.hit, r.fa, (long long)r.scanned, r.seconds);
    std::fflush(stdout);
  });
  writeFile(a.get("out", "table.bin"), writeTable(c));
  if (a.kv.count("mirror-out")) writeFile(a.get("mirror-out", ""), writeMirrorTable(c));
  // Test split: hit rate on the test faces, false alarms per window on the
  // held-out negative images (every window, step 2).
  size_t hits = 0;
  for (const Window& w : testPos) hits += runCascade(c, w.view(), w.var) == 1;
  int64_t windows = 0, fas = 0;
  for (const Plane& pl : negTest) {
    PlaneData d;
    buildPlaneData(pl, &d);
    for (int y = 0; y + kWin <= pl.h; y += 2)
      for (int x = 0; x + kWin <= pl.w; x += 2) {
        View v;
        int64_t var;
        planeView(d, x, y, &v, &var);
        ++windows;
        fas += runCascade(c, v, var) == 1;
      }
  }
  size_t weaks = 0;
  for (const Stage& s : c.stages) weaks += s.weaks.size();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("done: %zu stages, %zu weaks; test hit rate %.4f (%zu/%zu), false alarms %lld of %lld "
              "windows (%.2e); %.0f s\n",
              c.stages.size(), weaks, testPos.empty() ? 0.0 : (double)hits / testPos.size(), hits,
              testPos.size(), (long long)fas, (long long)windows, windows ? (double)fas / windows : 0.0, secs);
  return 0;
}
