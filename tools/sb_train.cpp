// sb_train: trains, derives and evaluates the smile and blink cascade
// tables from the shared data (the build embeds the files of models/sb_bin).
//
//   sb_train dump  --data DIR --out DIR          mean crops (anchor check)
//   sb_train train --data DIR --table NAME --out FILE [--from FILE] [--threads N] [--seed S]
//                  [--hard-from K] [--locate FILE] [--locate-other FILE] [--locate-radius R]
//                  [--eyes24 1] [--thin-at-cut 1] [--boxes FILE] [--anchor CX,CY,W] [--sets-only 1]
//     --locate / --locate-other: tables that place the feature per crop of
//     the own / the other class instead of the fixed anchor; --eyes24 1: the
//     single-eye crops join the eye tables' positives and other-class
//     windows; --thin-at-cut 1: with --hard-from, cut only the tenth of the
//     pool that those stages see.
//   sb_train eval  --data DIR --table NAME --in FILE
//   sb_train engines --data DIR --tables DIR [--split test|val|all] [--eyes24 1]
//                                                 engine verdicts on whole faces (per set,
//                                                 validation halves) and single-eye crops
//   sb_train tune --data DIR --tables DIR --out DIR --engine smile|blink
//                 [--stages T:S,...] [--step F] [--span N] [--rounds N] [--refine F]
//                 [--max-closed-open PCT] [--threads N] [--plateau P] [--balance 1]
//                                                 stage thresholds on validation
//   sb_train boxes --data DIR --out FILE [--min-iou F]
//                                                 face boxes of the library's face detector
//   sb_train mosaic --data DIR --eye-set orl|mtfl|genki --out DIR [--take N] [--split S]
//                                                 numbered sheets of faces to label by eye
// Every command takes --boxes FILE (faces framed by those boxes, the whole
// picture where a face has none), --val-width V, --val-half H, --skip FILE (pictures left
// out, e.g. models/sb_not_faces.txt) and --jitter N (N turned, scaled and
// moved copies of every training face), --smile-sets genki,smilesd,mtfl (the
// smile faces trained and searched on; genki unless given; faces/mtfl-80
// with --boxes only, its faces without a detector box left out) and
// --dup-bits B (near-duplicate hash distance of the sets without identities),
// --eye-sets genki,orl,mtfl with --eye-labels FILE (the whole faces of the
// blink tables: the smile set's open faces unless given; faces/orl split by
// subject, 31-35 validation and 36-40 test; faces/mtfl-80 pose classes 2 to
// 4 with --boxes only, split by hash; only the faces the label file calls
// open, closed or half), --half-eyes out|closed (the faces that file labels half,
// eyes open but narrowed: left out, unless given, or taken as closed, in
// training and in the figures; `engines` and `tune` report how many of
// them are reported open either way; with --eye-labels the smile set's
// faces take the file's label where it has one).
//
// Splits are fixed: item i of a set (in the order of its label file or of
// its sorted file names) is test when i % 10 == 0, validation when
// 1 <= i % 10 <= V (--val-width V, 1 unless given), training otherwise.
// smile/smilesd and faces/mtfl-80 have no identities: their pictures are
// grouped by difference hash (near-duplicates) and a group takes the split
// of its first picture's index.  Single-eye crops split by their face.
// Training writes FILE.partial after each stage and resumes from it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/ossbd_cascade.h"
#include "platform/mmem.h"
#include "tools/path_list.h"
#include "tools/sb_train.h"
#include "tools/sb_train_data.h"
#include "tools/sb_train_engine.h"
#include "tools/sb_train_eyesets.h"
#include "tools/sb_train_split.h"
#ifdef SBT_HAVE_FACEDETECT
#include "ofd_interface.h"
#include "tools/jfif_i420.h"
#endif
#include "tools/mtfl_labels.h"

namespace fs = std::filesystem;
using namespace sbt;

namespace {
// Face boxes from the library's face detector (sb_train boxes), by the
// picture's path; a picture without an entry is framed by itself.
std::map<std::string, sbt::FaceBox>& FaceBoxes() {
  static std::map<std::string, sbt::FaceBox> boxes;
  return boxes;
}

// The grey (or colour) picture as the trainer frames it: pictures under 64
// pixels wide are enlarged to 64, then padded by a quarter of their width
// with their edge pixels.  pad receives that quarter.
cv::Mat FramedPicture(const std::string& path, int flags, int* pad) {
  cv::Mat g = cv::imread(path, flags);
  if (g.empty()) return g;
  if (g.cols < 64) cv::resize(g, g, cv::Size(64, 64 * g.rows / g.cols), 0, 0, cv::INTER_AREA);
  *pad = g.cols / 4;
  cv::Mat p;
  cv::copyMakeBorder(g, p, *pad, *pad, *pad, *pad, cv::BORDER_REPLICATE);
  return p;
}
}  // namespace

namespace sbt {
bool LoadFaceImage(const std::string& path, Face* out) {
  int pad = 0;
  const cv::Mat p = FramedPicture(path, cv::IMREAD_GRAYSCALE, &pad);
  if (p.empty()) return false;
  out->w = p.cols;
  out->h = p.rows;
  out->px.assign(p.data, p.data + static_cast<size_t>(p.cols) * p.rows);
  const auto it = FaceBoxes().find(path);
  if (it != FaceBoxes().end()) {
    out->left = it->second.left;
    out->top = it->second.top;
    out->right = it->second.right;
    out->bottom = it->second.bottom;
  } else {
    out->left = pad;
    out->top = pad;
    out->right = p.cols - pad - 1;
    out->bottom = p.rows - pad - 1;
  }
  return true;
}
}  // namespace sbt

namespace {

std::map<std::string, std::string> Args(int argc, char** argv) {
  std::map<std::string, std::string> a;
  for (int i = 2; i + 1 < argc; i += 2) a[argv[i]] = argv[i + 1];
  return a;
}

// kUnused: validation items of the half that --val-half leaves out.
enum Split { kTrain, kVal, kTest, kUnused };
// Validation items: 1 <= i % 10 <= ValWidth() (--val-width, 1 to 5; 1 unless
// given).  The test items never change.
int& ValWidth() {
  static int w = 1;
  return w;
}
// --val-half H (0 or 1): only the validation items with (i / 10) % 2 == H
// are validation, the others are used for nothing; -1 (the default) keeps
// them all.  Thresholds searched on one half and judged on the other give
// a fair comparison of recipes without the test split.
int& ValHalf() {
  static int h = -1;
  return h;
}
// Jittered copies of every training face (--jitter N, 0 unless given): each
// copy turned, scaled and moved a little about the face box's centre, with
// its brightness and contrast changed, as other framings of the same face.
int& Jitter() {
  static int n = 0;
  return n;
}
Split SplitOf(size_t i) {
  const size_t r = i % 10;
  if (r == 0) return kTest;
  if (r > static_cast<size_t>(ValWidth())) return kTrain;
  return ValHalf() < 0 || static_cast<int>((i / 10) % 2) == ValHalf() ? kVal : kUnused;
}

// Half of the validation items an index belongs to (--val-half).
int HalfOf(size_t i) { return static_cast<int>((i / 10) % 2); }

// Sets of labelled faces.
enum SetId { kGenki = 0, kSmilesd = 1, kMtfl = 2, kClosedFaces = 3, kOrl = 4, kSetCount = 5 };
const char* const kSetNames[] = {"smile/genki4k", "smile/smilesd", "faces/mtfl-80", "eyes/cew-closed-faces",
                                 "faces/orl"};

struct Item {
  std::string path;
  int label;  // smile 1/0, or eye 1 open / 0 closed
  double yaw;
  Split split;
  int half = 0;       // validation half (HalfOf of the index that sets the split)
  int set = kGenki;   // SetId
  bool narrowed = false;  // eyes labelled half: open but clearly narrowed (label 0)
};

// Pictures left out of every set (--skip FILE: paths relative to the data
// folder, one a line, # starts a comment): crops of the smile set that show
// no face.  Split membership is counted with them, so splits do not move.
std::string& dataDir() {
  static std::string d;
  return d;
}
std::set<std::string>& Skipped() {
  static std::set<std::string> s;
  return s;
}

std::vector<Item> Genki(const std::string& data) {
  std::vector<Item> out;
  std::ifstream f(data + "/smile/genki4k/labels.csv");
  std::string line;
  std::getline(f, line);
  size_t i = 0;
  while (std::getline(f, line)) {
    std::stringstream ss(line);
    std::string file, smile, yaw;
    std::getline(ss, file, ',');
    std::getline(ss, smile, ',');
    std::getline(ss, yaw, ',');
    if (Skipped().count("smile/genki4k/" + file)) {
      ++i;
      continue;
    }
    out.push_back({data + "/smile/genki4k/" + file, std::atoi(smile.c_str()), std::atof(yaw.c_str()), SplitOf(i),
                   HalfOf(i), kGenki});
    ++i;
  }
  return out;
}

std::vector<Item> Files(const std::string& dir, int label) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) {
      const std::string ext = e.path().extension().string();
      if (ext == ".jpg" || ext == ".png" || ext == ".pgm" || ext == ".JPG") names.push_back(e.path().string());
    }
  std::sort(names.begin(), names.end());
  std::vector<Item> out;
  // Skip entries are relative to the data folder, which dir lies under.
  const std::string& d = dataDir();
  for (size_t i = 0; i < names.size(); ++i) {
    const bool under = names[i].size() > d.size() && names[i].compare(0, d.size(), d) == 0;
    if (!under || !Skipped().count(names[i].substr(d.size() + 1)))
      out.push_back({names[i], label, 0, SplitOf(i), HalfOf(i), kClosedFaces});
  }
  return out;
}

// Hash distance (bits of 64) within which two pictures of a set without
// identities count as near-duplicates (--dup-bits, 40 of 256 unless given).
int& DupBits() {
  static int b = 40;
  return b;
}

// A labelled set without identities (labels.csv: file, smile, ...): its
// pictures are grouped by their difference hash (near-duplicates within
// DupBits() bits, transitively) and every group takes the split of its
// first picture's index, so near-duplicates never straddle two splits.
// withBoxOnly: only the pictures the face detector framed (--boxes).
std::vector<Item> HashedSet(const std::string& data, SetId set, bool withBoxOnly);

// Faces of the smile sets chosen for training and threshold search
// (--smile-sets genki,smilesd,mtfl; genki unless given).
int& SmileSetMask() {
  static int m = 1 << kGenki;
  return m;
}
std::vector<Item> HashedSet(const std::string& data, SetId set, bool withBoxOnly) {
  static std::map<std::string, std::vector<Item>> cache;  // every picture, by set folder
  const std::string dir = data + "/" + kSetNames[set];
  std::vector<Item>& all = cache[dir];
  if (all.empty()) {
    std::ifstream f(dir + "/labels.csv");
    std::string line;
    std::getline(f, line);
    std::vector<Hash256> hashes;
    while (std::getline(f, line)) {
      std::stringstream ss(line);
      std::string file, smile;
      std::getline(ss, file, ',');
      std::getline(ss, smile, ',');
      const cv::Mat g = cv::imread(dir + "/" + file, cv::IMREAD_GRAYSCALE);
      if (g.empty() || (smile != "0" && smile != "1")) continue;
      hashes.push_back(DiffHash(g.data, g.cols, g.rows, static_cast<int>(g.step)));
      all.push_back({dir + "/" + file, smile == "1" ? 1 : 0, 0, kTrain, 0, set});
    }
    const std::vector<size_t> group = NearDuplicateGroups(hashes, DupBits());
    std::map<size_t, int> sizes;
    for (size_t i = 0; i < all.size(); ++i) {
      all[i].split = SplitOf(group[i]);
      all[i].half = HalfOf(group[i]);
      sizes[group[i]]++;
    }
    int largest = 0, shared = 0;
    for (const auto& kv : sizes) {
      largest = std::max(largest, kv.second);
      shared += kv.second > 1 ? kv.second : 0;
    }
    std::fprintf(stderr, "%s: %zu pictures in %zu groups within %d of 256 hash bits (%d in groups of 2 or more, largest %d)\n",
                 kSetNames[set], all.size(), sizes.size(), DupBits(), shared, largest);
  }
  std::vector<Item> out;
  for (const Item& it : all) {
    if (Skipped().count(it.path.substr(data.size() + 1))) continue;
    if (withBoxOnly && !FaceBoxes().count(it.path)) continue;
    out.push_back(it);
  }
  return out;
}

std::vector<Item> SmileItems(const std::string& data, int mask) {
  std::vector<Item> out;
  if (mask & (1 << kGenki)) out = Genki(data);
  for (SetId s : {kSmilesd, kMtfl})
    if (mask & (1 << s)) {
      const std::vector<Item> more = HashedSet(data, s, s == kMtfl);
      out.insert(out.end(), more.begin(), more.end());
    }
  return out;
}

// Whole-face eye sources of the blink tables (--eye-sets genki,orl,mtfl;
// genki unless given): the open faces of the smile set, and faces/orl and
// faces/mtfl-80 (pose classes 2 to 4, detector boxes only) with the eye
// states of the label file (--eye-labels FILE; doubtful faces left out).
// The closed faces of eyes/cew-closed-faces are always in.
int& EyeSetMask() {
  static int m = 1 << kGenki;
  return m;
}
std::map<std::string, EyeState>& EyeLabels() {  // by path relative to the data folder
  static std::map<std::string, EyeState> l;
  return l;
}
// What the faces labelled half (narrowed eyes) are (--half-eyes out|closed):
// left out of training and of the figures (out, unless given), or trained
// and judged as not open, like closed eyes (closed).  Either way `engines`
// and `tune` count how many of them are reported open.
bool& HalvesAsClosed() {
  static bool c = false;
  return c;
}

// The eye label of a face labelled in the label file (EyeLabelOf); false
// when it is left out.
bool LabelFromFile(EyeState state, bool withHalves, Item* it) {
  EyeLabel l;
  if (!EyeLabelOf(state, HalvesAsClosed() ? HalfEyes::kClosed : HalfEyes::kOut, withHalves, &l)) return false;
  it->label = l.label;
  it->narrowed = l.narrowed;
  return true;
}

// Every ORL picture (faces/orl/ORL_faces/sN/K.pgm), split by subject;
// label -1 (the file has no eye state).  Validation halves by the
// subject's parity.
std::vector<Item> OrlItems(const std::string& data) {
  std::vector<Item> out;
  for (int s = 1; s <= 40; ++s)
    for (int k = 1; k <= 10; ++k) {
      const std::string rel = "faces/orl/ORL_faces/s" + std::to_string(s) + "/" + std::to_string(k) + ".pgm";
      if (Skipped().count(rel) || !fs::exists(data + "/" + rel)) continue;
      const int sp = OrlSubjectSplit(s), half = s % 2;
      const Split split = sp == 2 ? kTest : sp == 0 ? kTrain : ValHalf() < 0 || half == ValHalf() ? kVal : kUnused;
      out.push_back({data + "/" + rel, -1, 0, split, half, kOrl});
    }
  return out;
}

// Head-pose class of every faces/mtfl-80 picture, by relative path.
std::map<std::string, int> MtflPoses(const std::string& data) {
  std::map<std::string, int> out;
  for (const MtflFace& f : ReadMtflFaces(data)) out["faces/mtfl-80/" + f.file] = f.pose;
  return out;
}

// The labelled eye faces.  The smile set's faces are open-eyed unless the
// label file labels them (every face of it without a label file: the
// figures of the earlier rounds); withHalves: the half faces as well,
// whatever --half-eyes says (marked narrowed, label 0), for the figures.
std::vector<Item> EyeItems(const std::string& data, bool withHalves = false) {
  std::vector<Item> items;
  if (EyeSetMask() & (1 << kGenki))
    for (Item it : Genki(data)) {
      it.label = 1;
      const auto l = EyeLabels().find(it.path.substr(data.size() + 1));
      if (l == EyeLabels().end() || LabelFromFile(l->second, withHalves, &it)) items.push_back(it);
    }
  const std::vector<Item> closed = Files(data + "/eyes/cew-closed-faces", 0);
  items.insert(items.end(), closed.begin(), closed.end());
  auto labelled = [&](Item it) {
    const auto l = EyeLabels().find(it.path.substr(data.size() + 1));
    if (l != EyeLabels().end() && LabelFromFile(l->second, withHalves, &it)) items.push_back(it);
  };
  if (EyeSetMask() & (1 << kOrl))
    for (const Item& it : OrlItems(data)) labelled(it);
  if (EyeSetMask() & (1 << kMtfl)) {
    const std::map<std::string, int> poses = MtflPoses(data);
    for (const Item& it : HashedSet(data, kMtfl, true)) {
      const auto p = poses.find(it.path.substr(data.size() + 1));
      if (p != poses.end() && MtflEyePose(p->second)) labelled(it);
    }
  }
  return items;
}

// Random grey crops of face-free scenes, scaled to the crop size.
std::vector<Crop> SceneCrops(const std::string& data, int cw, int ch, int perImage, uint32_t seed) {
  std::vector<Crop> out;
  std::mt19937 g(seed);
  std::vector<Item> scenes = Files(data + "/nonfaces/scenes", 0);
  std::vector<Item> b = Files(data + "/nonfaces/bsds500/no_people_visual_check", 0);
  scenes.insert(scenes.end(), b.begin(), b.end());
  for (size_t i = 0; i < scenes.size(); i += 2) {
    cv::Mat m = cv::imread(scenes[i].path, cv::IMREAD_GRAYSCALE);
    if (m.empty()) continue;
    if (std::min(m.cols, m.rows) < 100) continue;
    for (int k = 0; k < perImage; ++k) {
      const int side = std::uniform_int_distribution<int>(40, std::min(m.cols, m.rows) / 2)(g);
      const int x = std::uniform_int_distribution<int>(0, m.cols - side)(g);
      const int y = std::uniform_int_distribution<int>(0, m.rows - side * ch / cw)(g);
      cv::Mat r;
      cv::resize(m(cv::Rect(x, y, side, side * ch / cw)), r, cv::Size(cw, ch), 0, 0, cv::INTER_AREA);
      Crop c;
      c.w = cw;
      c.h = ch;
      c.px.assign(r.data, r.data + cw * ch);
      out.push_back(std::move(c));
    }
  }
  return out;
}

struct TableRecipe {
  std::string name;
  int w, h;
  Flavour flavour;
  CropKind crop;
  std::vector<int> sizes;
  Anchor anchor;
  uint32_t seed;
};

// Where the mouth and the eye sit in the engines' crops of these faces,
// measured on the mean crops of the training split.
const Anchor kMouthAnchor{24.0, 29.0, 22.0};
const Anchor kYawAnchor{24.0, 27.0, 20.0};
const Anchor kEyeAnchor{30.0, 36.0, 25.0};
const Anchor kClosedEyeAnchor{30.0, 36.0, 31.0};

std::vector<TableRecipe> Recipes() {
  return {
      {"cascSmile26_Save_Mem", 20, 14, Flavour::kSmile, CropKind::kMouth,
       {10, 20, 25, 30, 40, 50, 60, 70, 80, 90}, kMouthAnchor, 26},
      {"cascSmile27_Save_Mem", 20, 14, Flavour::kSmile, CropKind::kMouth,
       {10, 20, 25, 30, 40, 50, 60, 70, 55}, kMouthAnchor, 26},
      {"cascSmile28_Save_Mem", 20, 14, Flavour::kSmile, CropKind::kMouth,
       {10, 20, 25, 30, 40, 50, 60, 64}, kMouthAnchor, 26},
      {"cascSmile30_Save_Mem", 20, 14, Flavour::kSmile, CropKind::kMouth,
       {10, 20, 25, 30, 40, 50, 60, 60}, kMouthAnchor, 26},
      {"cascKidSmile_Save_Mem", 20, 14, Flavour::kSmile, CropKind::kMouth,
       {8, 14, 17, 20, 26, 31, 33, 17}, kMouthAnchor, 41},
      {"cascSmile_state_Save_Mem", 20, 14, Flavour::kSmile, CropKind::kMouth, {67}, kMouthAnchor, 53},
      {"casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem", 20, 14, Flavour::kSmile,
       CropKind::kYawMouth, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100}, kYawAnchor, 67},
      {"cascBlink_Save_Mem_Eye_Open", 19, 12, Flavour::kEye, CropKind::kEye,
       {10, 20, 25, 30, 35, 40, 50, 60, 70, 24}, kEyeAnchor, 71},
      {"cascBlink_Save_Mem_Eye_Close", 24, 17, Flavour::kEye, CropKind::kEye,
       {3, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, kClosedEyeAnchor, 83},
  };
}

const TableRecipe* FindRecipe(const std::string& n) {
  static const std::vector<TableRecipe> s = Recipes();
  for (const TableRecipe& t : s)
    if (t.name == n) return &t;
  return nullptr;
}

struct Labelled {
  std::vector<Crop> crops[2];  // by label
  std::vector<Crop> eyes24[2];  // single-eye crops placed in eye crops, by label
};

// The crops of a split: mouths of the smile set by smile label, or eyes by
// open (1: smile-set faces) and closed (0: closed-eye faces).
// A single-eye picture (eyes/crops-24, cew-patches-extra, drowsiness-val)
// as an eye crop of the engine: scaled to a square of EyeSide() pixels,
// centred on the eye anchor, the rest filled with its edge pixels.  The
// side (--eyes24-size, 16 to 46) is 25 unless given: the anchor's width.
int& EyeSide() {
  static int s = 25;
  return s;
}
bool EyeCrop24(const std::string& path, bool mirror, Crop* out) {
  cv::Mat g = cv::imread(path, cv::IMREAD_GRAYSCALE);
  if (g.empty()) return false;
  const int side = EyeSide();
  cv::Mat r;
  cv::resize(g, r, cv::Size(side, side), 0, 0, side < g.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
  if (mirror) cv::flip(r, r, 1);
  // Centred on the eye anchor (30.5, 36.5) of the 60 x 60 eye crop.
  const int left = (61 - side) / 2, top = (73 - side) / 2;
  cv::Mat p;
  cv::copyMakeBorder(r, p, top, 60 - top - side, left, 60 - left - side, cv::BORDER_REPLICATE);
  out->w = p.cols;
  out->h = p.rows;
  out->px.assign(p.data, p.data + static_cast<size_t>(p.cols) * p.rows);
  return true;
}

// A single-eye picture and its label.
struct EyeItem {
  std::string path;
  bool open;
  int half;
};

// FNV-1a of a name: a split index for items grouped by name.
size_t NameIndex(const std::string& n) {
  uint32_t h = 2166136261u;
  for (unsigned char c : n) h = (h ^ c) * 16777619u;
  return h % 1000u;
}

// The single-eye crops of a split: eyes/crops-24 split by the face each
// crop was cut from (faces.csv; both eyes of a face share a split), and the
// patches of eyes/cew-patches-extra by their own face-level split (its
// "val" items are validation, the others training; none are test).  With
// foreign, eyes/drowsiness-val as well, whatever the split (never trained on).
std::vector<EyeItem> EyeCropItems(const std::string& data, Split split, bool foreign) {
  std::vector<EyeItem> out;
  auto rows = [](const std::string& file) {
    std::vector<std::vector<std::string>> r;
    std::ifstream f(file);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> cols;
      std::stringstream ss(line);
      std::string c;
      while (std::getline(ss, c, ',')) cols.push_back(c);
      r.push_back(cols);
    }
    return r;
  };
  const bool all = split == kUnused;  // kUnused asks for every item
  for (const auto& r : rows(data + "/eyes/crops-24/faces.csv")) {
    if (r.size() < 6 || (r[1] != "opened" && r[1] != "closed")) continue;
    const size_t i = NameIndex(r[5]);
    if ((all || SplitOf(i) == split) && !Skipped().count("eyes/crops-24/" + r[0]))
      out.push_back({data + "/eyes/crops-24/" + r[0], r[1] == "opened", HalfOf(i)});
  }
  for (const auto& r : rows(data + "/eyes/cew-patches-extra/labels.csv")) {
    if (r.size() < 5 || (r[1] != "open" && r[1] != "closed")) continue;
    const int half = HalfOf(NameIndex(r[3]));
    const Split sp = r[4] != "val" ? kTrain : ValHalf() < 0 || half == ValHalf() ? kVal : kUnused;
    if (all || sp == split) out.push_back({data + "/eyes/cew-patches-extra/" + r[0], r[1] == "open", half});
  }
  if (foreign)
    for (const auto& r : rows(data + "/eyes/drowsiness-val/labels.csv"))
      if (r.size() >= 2 && (r[1] == "open" || r[1] == "closed"))
        out.push_back({data + "/eyes/drowsiness-val/" + r[0], r[1] == "open", HalfOf(out.size())});
  return out;
}

// One jittered copy of a face (the same box): turned by up to 8 degrees,
// scaled by 0.93 to 1.07 and moved by up to 4 % of the box's width about its
// centre, grey levels times 0.8 to 1.2 plus -15 to 15.
Face JitteredFace(const Face& f, uint32_t seed) {
  std::mt19937 rng(seed);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const double bw = f.right - f.left + 1.0;
  const cv::Point2f centre(static_cast<float>((f.left + f.right) / 2.0), static_cast<float>((f.top + f.bottom) / 2.0));
  cv::Mat m = cv::getRotationMatrix2D(centre, uni(-8, 8), uni(0.93, 1.07));
  m.at<double>(0, 2) += uni(-0.04, 0.04) * bw;
  m.at<double>(1, 2) += uni(-0.04, 0.04) * bw;
  const cv::Mat src(f.h, f.w, CV_8U, const_cast<uint8_t*>(f.px.data()));
  cv::Mat dst;
  cv::warpAffine(src, dst, m, src.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  dst.convertTo(dst, CV_8U, uni(0.8, 1.2), uni(-15, 15));
  Face g = f;
  g.px.assign(dst.data, dst.data + static_cast<size_t>(f.w) * f.h);
  return g;
}

Labelled CropsOf(const std::string& data, CropKind kind, Split split, bool withMirror, bool withEyes24 = false) {
  Labelled out;
  if (kind == CropKind::kEye && withEyes24) {
    for (const EyeItem& it : EyeCropItems(data, split, false))
      for (int m = 0; m < (withMirror ? 2 : 1); ++m) {
        Crop cr;
        if (EyeCrop24(it.path, m == 1, &cr)) out.eyes24[it.open ? 1 : 0].push_back(std::move(cr));
      }
  }
  std::vector<Item> items;
  if (kind == CropKind::kEye) {
    items = EyeItems(data);
  } else {
    items = SmileItems(data, SmileSetMask());
  }
  size_t index = 0;
  for (const Item& it : items) {
    ++index;
    if (it.split != split) continue;
    Face f;
    if (!LoadFaceImage(it.path, &f)) continue;
    const int copies = split == kTrain ? 1 + Jitter() : 1;
    const int views = withMirror ? 2 : 1;
    for (int m = 0; m < views * copies; ++m) {
      Crop c;
      Face g = m / views ? JitteredFace(f, static_cast<uint32_t>(index * 64 + m)) : f;
      if (m % views == 1) {  // the mirrored face: the engine's mirrored crop of the other side
        for (int y = 0; y < g.h; ++y) std::reverse(g.px.begin() + y * g.w, g.px.begin() + (y + 1) * g.w);
        const int l = g.w - 1 - g.right, r = g.w - 1 - g.left;
        g.left = l;
        g.right = r;
      }
      const CropKind ck = kind;
      if (CutCrop(g, ck, false, &c)) out.crops[it.label ? 1 : 0].push_back(std::move(c));
    }
  }
  return out;
}

bool WriteFile(const std::string& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}
std::vector<uint8_t> ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int Dump(const std::string& data, const std::string& outDir) {
  fs::create_directories(outDir);
  for (CropKind k : {CropKind::kMouth, CropKind::kYawMouth, CropKind::kEye}) {
    Labelled l = CropsOf(data, k, kVal, false);
    for (int lab = 0; lab < 2; ++lab) {
      if (l.crops[lab].empty()) continue;
      const Crop& c0 = l.crops[lab][0];
      std::vector<double> acc(c0.px.size(), 0);
      for (const Crop& c : l.crops[lab])
        for (size_t i = 0; i < acc.size(); ++i) acc[i] += c.px[i];
      cv::Mat m(c0.h, c0.w, CV_8U);
      for (size_t i = 0; i < acc.size(); ++i) m.data[i] = static_cast<uint8_t>(acc[i] / l.crops[lab].size());
      cv::Mat big;
      cv::resize(m, big, cv::Size(c0.w * 6, c0.h * 6), 0, 0, cv::INTER_NEAREST);
      for (int g = 0; g < c0.w; g += 4) cv::line(big, {g * 6, 0}, {g * 6, big.rows}, 255, 1);
      for (int g = 0; g < c0.h; g += 4) cv::line(big, {0, g * 6}, {big.cols, g * 6}, 255, 1);
      cv::imwrite(outDir + "/mean_" + std::to_string(static_cast<int>(k)) + "_" + std::to_string(lab) + ".png", big);
      cv::imwrite(outDir + "/one_" + std::to_string(static_cast<int>(k)) + "_" + std::to_string(lab) + ".png",
                  cv::Mat(c0.h, c0.w, CV_8U, const_cast<uint8_t*>(c0.px.data())));
    }
  }
  return 0;
}

// Training sets of a table.
struct Sets {
  std::vector<Sample> pos, pool, ownPos, ownNeg;
  std::vector<Sample> anchorNeg;  // the other class at the feature's place
};

// Tables that place the feature in each crop instead of the fixed anchor:
// target for the crops of the table's own class, other for the crops of the
// other class (either may be null: the fixed anchor).
struct Locators {
  const Cascade* target = nullptr;
  const Cascade* other = nullptr;
  double radius = 5.0, ratio = 1.35;
  bool eyes24 = false;  // the single-eye crops join the eye crops
  int poolThin = 1;     // every poolThin-th pool window only (memory)
};

Sets BuildSets(const std::string& data, const TableRecipe& t, Split split, const Locators& loc = Locators()) {
  Sets s;
  const bool isState = t.name == "cascSmile_state_Save_Mem";
  const bool isClosed = t.name == "cascBlink_Save_Mem_Eye_Close";
  const bool isOpen = t.name == "cascBlink_Save_Mem_Eye_Open";
  Labelled l = CropsOf(data, t.crop, split, true, loc.eyes24);
  const int cw = t.crop == CropKind::kEye ? 60 : 48, ch = t.crop == CropKind::kEye ? 60 : 38;
  std::vector<Crop> scenes = SceneCrops(data, cw, ch, isState ? 0 : 6, t.seed);
  // The anchor of one crop: located by the class's table when one is given.
  double moved[2] = {0, 0}, shift[2][3] = {{0, 0, 0}, {0, 0, 0}};
  int located[2] = {0, 0};
  auto anchorOf = [&](const Crop& c, bool ownClass) {
    const Cascade* table = ownClass ? loc.target : loc.other;
    Anchor a = t.anchor;
    if (!table) return a;
    // A table of another window (the closed eye's for open eyes) measures
    // widths in its own window: the prior and the answer are scaled.
    const double toTable = static_cast<double>(table->width) / t.w;
    const Anchor prior{t.anchor.cx, t.anchor.cy, t.anchor.width * toTable};
    if (LocateFeature(c, t.crop, *table, prior, loc.radius, loc.ratio, &a)) {
      a.width /= toTable;
      moved[ownClass ? 1 : 0] += std::hypot(a.cx - t.anchor.cx, a.cy - t.anchor.cy);
      shift[ownClass ? 1 : 0][0] += a.cx - t.anchor.cx;
      shift[ownClass ? 1 : 0][1] += a.cy - t.anchor.cy;
      shift[ownClass ? 1 : 0][2] += a.width / t.anchor.width;
      located[ownClass ? 1 : 0]++;
    }
    return a;
  };
  if (isState) {
    // Positives: mouths that are not smiling; negatives: smiling mouths.
    for (const Crop& c : l.crops[0]) {
      const Anchor a = anchorOf(c, true);
      CutWindows(c, t.crop, t.w, t.h, t.flavour, &a, 2.5, 1.2, 1e9, 1e9, &s.pos, nullptr, 1);
    }
    for (const Crop& c : l.crops[1]) {
      const Anchor a = anchorOf(c, false);
      CutWindows(c, t.crop, t.w, t.h, t.flavour, &a, 2.5, 1.2, 1e9, 1e9, &s.pool, nullptr, 1);
    }
    return s;
  }
  if (t.crop != CropKind::kEye) {
    for (const Crop& c : l.crops[0]) {
      const Anchor a = anchorOf(c, false);
      CutWindows(c, t.crop, t.w, t.h, t.flavour, &a, 3.0, 1.25, 1e9, 1e9, &s.anchorNeg, nullptr, 1);
    }
    for (const Crop& c : l.crops[1]) {
      const Anchor a = anchorOf(c, true);
      CutWindows(c, t.crop, t.w, t.h, t.flavour, &a, 2.0, 1.16, 7.0, 1.6, &s.pos, &s.pool, 3 * loc.poolThin);
    }
    for (const Crop& c : l.crops[0]) CutWindows(c, t.crop, t.w, t.h, t.flavour, nullptr, 0, 0, 0, 0, nullptr, &s.pool, 3 * loc.poolThin);
  } else {
    const int target = isOpen ? 1 : 0;
    // The closed window is larger: sparser pools keep its sets in memory.
    const int sp = isClosed ? 4 : 1;
    std::vector<Anchor> at[2];
    for (int lab = 0; lab < 2; ++lab)
      for (const Crop& c : l.crops[lab]) at[lab].push_back(anchorOf(c, lab == target));
    // Single-eye crops: windows at the eye only (their surroundings are
    // padding, no pool material).
    for (int lab = 0; lab < 2; ++lab)
      for (const Crop& c : l.eyes24[lab]) {
        const Anchor a = anchorOf(c, lab == target);
        if (lab == target) CutWindows(c, t.crop, t.w, t.h, t.flavour, &a, 3.0, 1.2, 1e9, 1e9, &s.pos, nullptr, 1);
        else CutWindows(c, t.crop, t.w, t.h, t.flavour, &a, 4.0, 1.3, 1e9, 1e9, &s.anchorNeg, nullptr, 1);
      }
    for (size_t i = 0; i < l.crops[1 - target].size(); ++i)
      CutWindows(l.crops[1 - target][i], t.crop, t.w, t.h, t.flavour, &at[1 - target][i], 4.0, 1.3, 1e9, 1e9,
                 &s.anchorNeg, nullptr, 1);
    for (size_t i = 0; i < l.crops[target].size(); ++i)
      CutWindows(l.crops[target][i], t.crop, t.w, t.h, t.flavour, &at[target][i], 3.0, 1.2, 9.0, 1.7, &s.pos,
                 &s.pool, 4 * sp * loc.poolThin);
    for (const Crop& c : l.crops[1 - target])
      CutWindows(c, t.crop, t.w, t.h, t.flavour, nullptr, 0, 0, 0, 0, nullptr, &s.pool, 2 * sp * loc.poolThin);
    if (isClosed) {
      // Pre-filter stages: any eye against what is not an eye.
      for (int lab = 0; lab < 2; ++lab)
        for (size_t i = 0; i < l.crops[lab].size(); ++i)
          CutWindows(l.crops[lab][i], t.crop, t.w, t.h, t.flavour, &at[lab][i], 3.0, 1.2, 9.0, 1.7, &s.ownPos,
                     &s.ownNeg, 4 * sp);
      for (const Crop& c : scenes) CutWindows(c, t.crop, t.w, t.h, t.flavour, nullptr, 0, 0, 0, 0, nullptr, &s.ownNeg, 4 * sp);
    }
  }
  for (const Crop& c : scenes) CutWindows(c, t.crop, t.w, t.h, t.flavour, nullptr, 0, 0, 0, 0, nullptr, &s.pool, 4 * loc.poolThin);
  for (int k = 1; k >= 0; --k)
    if (located[k])
      std::fprintf(stderr, "%s class: %d crops located, mean move %.2f crop pixels (%+.2f, %+.2f), width x %.3f\n",
                   k ? "own" : "other", located[k], moved[k] / located[k], shift[k][0] / located[k],
                   shift[k][1] / located[k], shift[k][2] / located[k]);
  return s;
}

// Cuts the last stage of a longer table down to n weak classifiers and sets
// its threshold again on the training positives.
bool Derive(const Cascade& from, const TableRecipe& t, const std::vector<Sample>& pos, double hitRate, Cascade* out) {
  const size_t ns = t.sizes.size();
  if (from.stages.size() < ns) return false;
  Cascade c;
  c.width = from.width;
  c.height = from.height;
  c.flavour = from.flavour;
  for (size_t s = 0; s < ns; ++s) {
    if (static_cast<int>(from.stages[s].weak.size()) < t.sizes[s]) return false;
    Stage st = from.stages[s];
    if (static_cast<int>(st.weak.size()) != t.sizes[s]) {
      st.weak.resize(t.sizes[s]);
      std::vector<int32_t> sums;
      for (const Sample& x : pos)
        if (RunCascade(c, x, static_cast<int>(s), nullptr) == -1) sums.push_back(StageSum(st, x, c.width, c.flavour));
      std::sort(sums.begin(), sums.end());
      const size_t drop = static_cast<size_t>((1.0 - hitRate) * sums.size());
      st.threshold = sums.empty() ? 0 : sums[std::min(drop, sums.size() - 1)] - 1;
    }
    c.stages.push_back(st);
  }
  *out = c;
  return true;
}

int TrainCmd(std::map<std::string, std::string>& a) {
  const TableRecipe* found = FindRecipe(a["--table"]);
  if (!found) {
    std::fprintf(stderr, "unknown table\n");
    return 2;
  }
  // --anchor CX,CY,W: where the feature sits in the crops of these face
  // boxes, in place of the table's own anchor.
  TableRecipe recipe = *found;
  if (a.count("--anchor") &&
      std::sscanf(a["--anchor"].c_str(), "%lf,%lf,%lf", &recipe.anchor.cx, &recipe.anchor.cy,
                  &recipe.anchor.width) != 3) {
    std::fprintf(stderr, "bad --anchor\n");
    return 2;
  }
  const TableRecipe* t = &recipe;
  const auto t0 = std::chrono::steady_clock::now();
  // --locate FILE / --locate-other FILE: tables (same window and flavour)
  // that place the feature per crop of the own / the other class.
  Cascade locOwn, locOther;
  Locators loc;
  for (int k = 0; k < 2; ++k) {
    const std::string key = k ? "--locate-other" : "--locate";
    if (!a.count(key)) continue;
    const std::vector<uint8_t> b = ReadFile(a[key]);
    Cascade& dst = k ? locOther : locOwn;
    if (!ReadTable(b.data(), b.size(), t->flavour, &dst)) {
      std::fprintf(stderr, "cannot read %s\n", a[key].c_str());
      return 1;
    }
    (k ? loc.other : loc.target) = &dst;
  }
  loc.eyes24 = a.count("--eyes24") > 0 && a["--eyes24"] != "0";
  if (a.count("--locate-radius")) loc.radius = std::atof(a["--locate-radius"].c_str());
  // Late stages trained again see a tenth of the pool; --thin-at-cut 1 cuts
  // only that tenth (far less memory, other windows of the same crops).
  const bool thinAtCut = a.count("--hard-from") && a.count("--thin-at-cut") && a["--thin-at-cut"] != "0";
  if (thinAtCut) loc.poolThin = 10;
  Sets sets = BuildSets(a["--data"], *t, kTrain, loc);
  std::fprintf(stderr, "%s: %zu positives, %zu pool, %zu/%zu pre-filter sets\n", t->name.c_str(), sets.pos.size(),
               sets.pool.size(), sets.ownPos.size(), sets.ownNeg.size());
  if (a.count("--sets-only")) return 0;
  Cascade c;
  const std::string out = a["--out"];
  if (!a["--from"].empty()) {
    const std::vector<uint8_t> b = ReadFile(a["--from"]);
    Cascade from;
    const bool retune = a.count("--last-hit") > 0;
    bool ok = ReadTable(b.data(), b.size(), t->flavour, &from);
    if (ok && retune && from.stages.size() == t->sizes.size()) {
      // Same structure: only the last stage's threshold is set again, to keep
      // the given share of the training positives that reach it.
      c = from;
      const int last = static_cast<int>(c.stages.size()) - 1;
      std::vector<int32_t> sums;
      for (const Sample& x : sets.pos)
        if (RunCascade(c, x, last, nullptr) == -1) sums.push_back(StageSum(c.stages[last], x, c.width, c.flavour));
      std::sort(sums.begin(), sums.end());
      const size_t drop = static_cast<size_t>((1.0 - std::atof(a["--last-hit"].c_str())) * sums.size());
      if (!sums.empty()) c.stages[last].threshold = sums[std::min(drop, sums.size() - 1)] - 1;
    } else if (!ok || !Derive(from, *t, sets.pos, 0.995, &c)) {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "cannot derive\n");
      return 1;
    }
  } else {
    TrainParams p;
    p.width = t->w;
    p.height = t->h;
    p.flavour = t->flavour;
    p.stageSizes = t->sizes;
    p.threads = std::min(kMaxThreads, std::max(1, std::atoi(a.count("--threads") ? a["--threads"].c_str() : "4")));
    p.seed = a.count("--seed") ? static_cast<uint32_t>(std::atoi(a["--seed"].c_str())) : t->seed;
    p.featuresPerRound = a.count("--features") ? std::atoi(a["--features"].c_str()) : 800;
    p.negativesPerStage = a.count("--negatives") ? std::atoi(a["--negatives"].c_str()) : 5000;
    p.maxPositives = a.count("--positives") ? std::atoi(a["--positives"].c_str()) : 10000;
    p.minHitRate = t->sizes.size() == 1 ? 0.0 : a.count("--hit") ? std::atof(a["--hit"].c_str()) : 0.98;
    p.checkpoint = out + ".partial";
    if (t->name == "cascBlink_Save_Mem_Eye_Close") {
      p.ownSetStages = {0, 1};
    }
    const std::vector<uint8_t> part = ReadFile(p.checkpoint);
    if (!part.empty() && ReadTable(part.data(), part.size(), t->flavour, &c))
      std::fprintf(stderr, "resuming after stage %zu\n", c.stages.size());
    // --hard-from K: stages from K on are trained again against the other
    // class at the feature's place only (smiles against closed mouths, open
    // eyes against closed eyes and the reverse), the costly confusion.
    const bool hard = a.count("--hard-from") > 0;
    if (hard) {
      const size_t k = static_cast<size_t>(std::atoi(a["--hard-from"].c_str()));
      if (c.stages.size() > k) c.stages.resize(k);
      std::fprintf(stderr, "stages from %zu against %zu windows of the other class\n", k, sets.anchorNeg.size());
    }
    if (hard) {
      // Every tenth pool window stays in, so that the later stages still see
      // the windows away from the feature that the early stages let through.
      for (size_t i = 0; i < sets.pool.size(); i += thinAtCut ? 1 : 10) sets.anchorNeg.push_back(std::move(sets.pool[i]));
      sets.pool.clear();
      sets.pool.shrink_to_fit();
    }
    OwnSets own{&sets.ownPos, &sets.ownNeg};
    if (!Train(p, sets.pos, hard ? sets.anchorNeg : sets.pool, own, &c)) {
      std::fprintf(stderr, "training failed\n");
      return 1;
    }
    if (t->name == "cascSmile_state_Save_Mem") c.stages[0].threshold = -45000000;
  }
  const std::vector<uint8_t> table = WriteTable(c);
  const int chk = ossbd::OSSBD_ovCheckHaarCascadeTable(table.data(), static_cast<MUInt32>(table.size()));
  if (chk != ossbd::OSSBD_TABLE_OK) {
    std::fprintf(stderr, "table check failed: %d\n", chk);
    return 1;
  }
  WriteFile(out, table);
  std::fprintf(stderr, "%s: %zu bytes in %.0f s\n", out.c_str(), table.size(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}

// Crop-level figures on a split: a crop fires when at least minHits of its
// windows pass the whole table (the cores group 3 to 5 neighbouring hits).
int EvalCmd(std::map<std::string, std::string>& a) {
  const TableRecipe* t = FindRecipe(a["--table"]);
  if (!t) return 2;
  const std::vector<uint8_t> b = ReadFile(a["--in"]);
  Cascade c;
  if (!ReadTable(b.data(), b.size(), t->flavour, &c)) return 1;
  const Split split = a["--split"] == "val" ? kVal : kTest;
  Labelled l = CropsOf(a["--data"], t->crop, split, false);
  const int minHits = a.count("--min") ? std::atoi(a["--min"].c_str()) : 3;
  const int nStages = a.count("--stages") ? std::atoi(a["--stages"].c_str()) : static_cast<int>(c.stages.size());
  const bool isState = t->name == "cascSmile_state_Save_Mem";
  int fire[2] = {0, 0};
  int64_t agreeFail = 0;
  double stateMean[2] = {0, 0};
  int stateN[2] = {0, 0};
  for (int lab = 0; lab < 2; ++lab)
    for (const Crop& cr : l.crops[lab]) {
      int hits = 0;
      WindowCutter cut(t->w, t->h, t->flavour);
      const int gridW = t->crop == CropKind::kEye ? 24 : t->w, gridH = t->crop == CropKind::kEye ? 17 : t->h;
      const int off = t->crop == CropKind::kEye ? (24 - t->w) / 2 : 0, offY = t->crop == CropKind::kEye ? (17 - t->h) / 2 : 0;
      for (const Scaled& s : ScalesOf(cr, t->crop)) {
        if (!cut.SetImage(s.img.px.data(), s.img.w, s.img.h, s.img.w)) continue;
        for (int y = 0; y < s.img.h - gridH - 1; ++y)
          for (int x = 0; x < s.img.w - gridW - 2; ++x) {
            int64_t conf = 0;
            const int r = cut.RunLibrary(b, x + off, y + offY, nStages, &conf);
            Sample smp;
            if (cut.Cut(x + off, y + offY, &smp)) {
              int64_t mine = 0;
              if (RunCascade(c, smp, nStages, &mine) != r || (r == -1 && mine != conf)) ++agreeFail;
            } else if (r != 0) {
              ++agreeFail;
            }
            if (r == -1) {
              ++hits;
              if (isState) {
                stateMean[lab] += static_cast<double>(conf);
                stateN[lab]++;
              }
            }
          }
      }
      if (hits >= minHits) fire[lab]++;
    }
  std::printf("%s on %s: fires on %d of %zu label-1 crops (%.1f %%), %d of %zu label-0 crops (%.1f %%); runner disagreements %lld\n",
              t->name.c_str(), split == kVal ? "validation" : "test", fire[1], l.crops[1].size(),
              100.0 * fire[1] / std::max<size_t>(1, l.crops[1].size()), fire[0], l.crops[0].size(),
              100.0 * fire[0] / std::max<size_t>(1, l.crops[0].size()), static_cast<long long>(agreeFail));
  if (isState)
    std::printf("mean state confidence: label 1 %.0f, label 0 %.0f\n", stateMean[1] / std::max(1, stateN[1]),
                stateMean[0] / std::max(1, stateN[0]));
  return agreeFail == 0 ? 0 : 1;
}

// Verdict counts of one set: [label][verdict class] overall and by
// validation half; eye label 2 counts the half faces (narrowed eyes).
struct Tally {
  int all[3][3] = {{0}};
  int half[2][3][3] = {{{0}}};
  void Add(int label, int verdictClass, int h) {
    all[label][verdictClass]++;
    half[h][label][verdictClass]++;
  }
};

// Smile: right when 30 or 80 for a smiling face, 0 otherwise.  Blink
// (open-eye right when 1, closed right when not 1; half faces right when
// not 1 and counted only with halvesAsClosed): accuracy, the share of
// closed eyes reported open and the share of half faces reported open.
double SmileAccuracy(const int c[3][3]) {
  const int n = c[0][0] + c[0][1] + c[0][2] + c[1][0] + c[1][1] + c[1][2];
  return 100.0 * (c[1][1] + c[1][2] + c[0][0]) / std::max(1, n);
}
double EyeAccuracy(const int c[3][3], bool halvesAsClosed) {
  const int h = halvesAsClosed ? 1 : 0;
  const int n = c[0][0] + c[0][1] + c[0][2] + c[1][0] + c[1][1] + c[1][2] + h * (c[2][0] + c[2][1] + c[2][2]);
  return 100.0 * (c[1][2] + c[0][0] + c[0][1] + h * (c[2][0] + c[2][1])) / std::max(1, n);
}
double EyeAccuracy(const int c[3][3]) { return EyeAccuracy(c, HalvesAsClosed()); }
double ClosedOpen(const int c[3][3]) { return 100.0 * c[0][2] / std::max(1, c[0][0] + c[0][1] + c[0][2]); }
int HalfFaces(const int c[3][3]) { return c[2][0] + c[2][1] + c[2][2]; }
double HalfOpen(const int c[3][3]) { return 100.0 * c[2][2] / std::max(1, HalfFaces(c)); }

const char* SplitName(Split s) {
  return s == kVal ? "validation" : s == kTest ? "test" : s == kTrain ? "training" : "all";
}

// The figures of the two validation halves of a tally and their spread
// ("" when --val-half keeps one half only).
std::string Halves(const Tally& t, bool eyes) {
  if (ValHalf() >= 0) return "";  // one half only
  char b[224];
  if (eyes) {
    int n = std::snprintf(b, sizeof b, "; validation halves %.1f %% / %.1f %% (spread %.1f), closed open %.1f %% / %.1f %%",
                          EyeAccuracy(t.half[0]), EyeAccuracy(t.half[1]),
                          std::fabs(EyeAccuracy(t.half[0]) - EyeAccuracy(t.half[1])), ClosedOpen(t.half[0]),
                          ClosedOpen(t.half[1]));
    if (HalfFaces(t.all) && n > 0 && n < static_cast<int>(sizeof b))
      std::snprintf(b + n, sizeof b - n, ", half open %.1f %% / %.1f %%", HalfOpen(t.half[0]), HalfOpen(t.half[1]));
  } else
    std::snprintf(b, sizeof b, "; validation halves %.1f %% / %.1f %% (spread %.1f)", SmileAccuracy(t.half[0]),
                  SmileAccuracy(t.half[1]), std::fabs(SmileAccuracy(t.half[0]) - SmileAccuracy(t.half[1])));
  return b;
}

// Loads the nine tables of a folder (NAME.bin each) into engines.
struct FolderTables {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<OSSBD_TABLE> tabs;
  explicit FolderTables(const std::string& dir) {
    for (const TableRecipe& t : Recipes()) bytes.push_back(ReadFile(dir + "/" + t.name + ".bin"));
    for (const auto& b : bytes) tabs.push_back({reinterpret_cast<const MInt32*>(b.data()), static_cast<MUInt32>(b.size())});
  }
  OSSD_TABLESET smile() const { return {tabs[0], tabs[1], tabs[2], tabs[3], tabs[4], tabs[5], tabs[6]}; }
  OSBD_TABLESET blink() const { return {tabs[7], tabs[8]}; }
};

// Single-eye crops through the blink engine's eye scan, placed in the eye
// crop as EyeCrop24 places them: per source the answers of both tables
// (open / closed / no eye) and of the open-eye table alone.
void JudgeEyeCrops(Engines& e, const std::string& data, Split split, bool list) {
  std::map<std::string, std::array<std::array<int, 5>, 2>> bySource;  // [open][-1, 0, 1, open-only fires, n]
  std::map<std::string, Tally> halves;  // the engine's answers by validation half
  for (const EyeItem& it : EyeCropItems(data, split, true)) {
    Crop c;
    if (!EyeCrop24(it.path, false, &c)) continue;
    const int v = e.EyeCrop(c, false), o = e.EyeCrop(c, true);
    if (v == -100 || o == -100) continue;
    const std::string rel = it.path.substr(data.size() + 1);
    const std::string src = rel.substr(0, rel.find('/', rel.find('/') + 1));
    auto& row = bySource[src][it.open ? 1 : 0];
    row[v + 1]++;
    row[3] += o == 1;
    row[4]++;
    halves[src].Add(it.open ? 1 : 0, v + 1, it.half);
    if (list) std::printf("eye %s open %d answer %d open-table %d\n", rel.c_str(), it.open ? 1 : 0, v, o);
  }
  for (const auto& kv : bySource) {
    const auto& op = kv.second[1];
    const auto& cl = kv.second[0];
    const int n = op[4] + cl[4];
    std::printf("eye crops %s (%s), %d open, %d closed\n", kv.first.c_str(),
                kv.first == "eyes/drowsiness-val" ? "every item" : SplitName(split), op[4], cl[4]);
    std::printf("  label \\ answer     -1      0      1  open table alone fires\n  open          %6d %6d %6d %6d\n"
                "  closed        %6d %6d %6d %6d\n",
                op[0], op[1], op[2], op[3], cl[0], cl[1], cl[2], cl[3]);
    std::printf("  accuracy (1 for open, not 1 for closed): %.1f %%; closed reported open %.1f %%; "
                "closed table finds %.1f %% of closed eyes, %.1f %% of open ones; open table alone fires on "
                "%.1f %% of open, %.1f %% of closed\n",
                100.0 * (op[2] + cl[0] + cl[1]) / std::max(1, n), 100.0 * cl[2] / std::max(1, cl[4]),
                100.0 * cl[1] / std::max(1, cl[4]), 100.0 * op[1] / std::max(1, op[4]),
                100.0 * op[3] / std::max(1, op[4]), 100.0 * cl[3] / std::max(1, cl[4]));
    const std::string h = Halves(halves[kv.first], true);
    if ((split == kVal || kv.first == "eyes/drowsiness-val") && !h.empty()) std::printf("  %s\n", h.c_str() + 2);
  }
}

// The engines' verdicts on the whole faces of a split (--split test, val or
// all: every item of the data folder given), with the tables of a folder:
// per set accuracy, confusion tables and faces per second, and on the
// validation split the figures of its two halves.  --eyes24 1: the
// single-eye crops as well.
int EnginesCmd(std::map<std::string, std::string>& a) {
  const FolderTables ft(a["--tables"]);
  const OSSD_TABLESET smile = ft.smile();
  const OSBD_TABLESET blink = ft.blink();
  Engines e(smile, blink);
  if (!e.ok()) {
    std::fprintf(stderr, "engines do not start with these tables: %d %d\n", e.smileRc(), e.blinkRc());
    return 1;
  }
  const std::string sp = a.count("--split") ? a["--split"] : "test";
  if (sp != "test" && sp != "val" && sp != "all") {
    std::fprintf(stderr, "--split takes test, val or all\n");
    return 2;
  }
  const Split split = sp == "val" ? kVal : sp == "all" ? kUnused : kTest;
  auto inSplit = [&](const Item& it) { return split == kUnused || it.split == split; };
  const std::string data = a["--data"];
  const bool list = a.count("--list") > 0;
  const bool val = split == kVal;
  // Smile: every smile set present (faces/mtfl-80 with detector boxes only).
  int mask = 1 << kGenki;
  if (fs::exists(data + "/smile/smilesd/labels.csv")) mask |= 1 << kSmilesd;
  if (!FaceBoxes().empty() && fs::exists(data + "/faces/mtfl-80/labels.csv")) mask |= 1 << kMtfl;
  const std::vector<Item> smileItems = SmileItems(data, mask);
  Tally st[3], pooled;
  int faces[3] = {0, 0, 0};
  auto t0 = std::chrono::steady_clock::now();
  for (const Item& it : smileItems) {
    if (!inSplit(it)) continue;
    Face f;
    if (!LoadFaceImage(it.path, &f)) continue;
    const int v = e.Smile(f);
    if (list) std::printf("smile %s label %d verdict %d\n", it.path.c_str(), it.label, v);
    ++faces[it.set];
    const int cls = v == 80 ? 2 : v == 30 ? 1 : 0;
    st[it.set].Add(it.label ? 1 : 0, cls, it.half);
    pooled.Add(it.label ? 1 : 0, cls, it.half);
  }
  const double smileSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("smile engine on the %s split, %s, %.0f faces/s\n", SplitName(split),
              FaceBoxes().empty() ? "aligned crops (the whole picture)" : "detector boxes (the whole picture where none)",
              (faces[0] + faces[1] + faces[2]) / std::max(smileSec, 1e-9));
  for (int s = 0; s < 3; ++s) {
    if (!faces[s]) continue;
    const auto& c = st[s].all;
    std::printf("  %s, %d faces\n  label \\ verdict      0     30     80\n  smiling       %6d %6d %6d\n"
                "  not smiling   %6d %6d %6d\n",
                kSetNames[s], faces[s], c[1][0], c[1][1], c[1][2], c[0][0], c[0][1], c[0][2]);
    std::printf("  accuracy (30 or 80 against 0): %.1f %%%s\n", SmileAccuracy(c), val ? Halves(st[s], false).c_str() : "");
  }
  if ((faces[0] > 0) + (faces[1] > 0) + (faces[2] > 0) > 1)
    std::printf("  all smile sets: %.1f %%%s\n", SmileAccuracy(pooled.all), val ? Halves(pooled, false).c_str() : "");
  // Blink: open eyes of the smile set, closed eyes of the closed-eye set
  // (bt); the extra eye sources (--eye-sets) each on their own, then all.
  // Faces labelled half are judged whatever --half-eyes says: the figures
  // follow it, and how many of them are reported open is given either way.
  Tally bt, byEyeSet[kSetCount], allEyes;
  int nFaces = 0, eyeSetFaces[kSetCount] = {0};
  t0 = std::chrono::steady_clock::now();
  for (const Item& it : EyeItems(data, true)) {
    if (!inSplit(it)) continue;
    Face f;
    if (!LoadFaceImage(it.path, &f)) continue;
    const int v = e.Blink(f);
    if (list) std::printf("blink %s open %d%s verdict %d\n", it.path.c_str(), it.label, it.narrowed ? " half" : "", v);
    const int cls = v == 1 ? 2 : v == 0 ? 1 : 0;
    const int row = it.narrowed ? 2 : it.label;
    allEyes.Add(row, cls, it.half);
    if (it.set == kGenki || it.set == kClosedFaces) {
      ++nFaces;
      bt.Add(row, cls, it.half);
    } else {
      ++eyeSetFaces[it.set];
      byEyeSet[it.set].Add(row, cls, it.half);
    }
  }
  const double blinkSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // A set's confusion table and figures; the half faces' row and share
  // reported open when the set has any.
  auto eyeFigures = [&](const Tally& t, const char* accuracyText) {
    const auto& c = t.all;
    std::printf("  label \\ verdict     -1      0      1\n  open          %6d %6d %6d\n  closed        %6d %6d %6d\n",
                c[1][0], c[1][1], c[1][2], c[0][0], c[0][1], c[0][2]);
    if (HalfFaces(c)) std::printf("  half          %6d %6d %6d\n", c[2][0], c[2][1], c[2][2]);
    std::printf("  %s: %.1f %%; open reported open: %.1f %%; closed reported open: %.1f %%", accuracyText,
                EyeAccuracy(c), 100.0 * c[1][2] / std::max(1, c[1][0] + c[1][1] + c[1][2]), ClosedOpen(c));
    if (HalfFaces(c))
      std::printf("; half faces %s, reported open %d of %d (%.1f %%); accuracy with them %s: %.1f %%",
                  HalvesAsClosed() ? "judged as not open" : "left out", c[2][2], HalfFaces(c), HalfOpen(c),
                  HalvesAsClosed() ? "left out" : "as not open", EyeAccuracy(c, !HalvesAsClosed()));
    std::printf("%s\n", val ? Halves(t, true).c_str() : "");
  };
  const int halfFaces = HalfFaces(bt.all);
  std::printf("blink engine on the %s split, %d faces (%d of them half), %.0f faces/s\n", SplitName(split), nFaces,
              halfFaces, nFaces / std::max(blinkSec, 1e-9));
  eyeFigures(bt, "accuracy (1 for open, not 1 for closed)");
  int extra = 0;
  for (int s = 0; s < kSetCount; ++s) {
    if (!eyeSetFaces[s]) continue;
    ++extra;
    std::printf("  %s (eyes labelled by eye), %d faces\n", kSetNames[s], eyeSetFaces[s]);
    eyeFigures(byEyeSet[s], "accuracy");
  }
  if (extra) {
    std::printf("  all eye sets\n");
    eyeFigures(allEyes, "accuracy");
  }
  if (a.count("--eyes24") && a["--eyes24"] != "0") JudgeEyeCrops(e, data, split, list);
  return 0;
}

// ---- Threshold tuning on the validation split ------------------------------

struct SplitFaces {
  std::vector<Face> smile[2];  // smile set by smile label
  std::vector<int> smileSet[2];  // the SetId of each
  std::vector<Face> eyes[3];   // 1: open, 0: closed, 2: half (narrowed)
};

SplitFaces LoadSplit(const std::string& data, Split split, bool wantSmile, bool wantEyes) {
  SplitFaces v;
  if (wantSmile)
    for (const Item& it : SmileItems(data, SmileSetMask())) {
      Face f;
      if (it.split != split || !LoadFaceImage(it.path, &f)) continue;
      v.smile[it.label ? 1 : 0].push_back(std::move(f));
      v.smileSet[it.label ? 1 : 0].push_back(it.set);
    }
  if (wantEyes)
    for (const Item& it : EyeItems(data, true)) {
      Face f;
      if (it.split == split && LoadFaceImage(it.path, &f))
        v.eyes[it.narrowed ? 2 : it.label ? 1 : 0].push_back(std::move(f));
    }
  return v;
}

// Byte offsets of a table's stage records (empty when it does not parse).
std::vector<size_t> StageRecords(const std::vector<uint8_t>& b) {
  std::vector<size_t> out;
  auto word = [&](size_t at) {
    int32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, &b[at], 4);
    return v;
  };
  const int32_t n = word(4);
  size_t at = 20;
  for (int32_t s = 0; s < n; ++s) {
    const int32_t k = word(at);
    if (k < 1 || at + 60 + 208 * static_cast<size_t>(k) > b.size()) return {};
    out.push_back(at);
    at += 60 + 208 * static_cast<size_t>(k);
  }
  return out;
}

// --tune: coordinate search over stage thresholds of the engines' tables,
// scored by the engines' verdicts on the validation split only.  A stage's
// step is a share of its largest possible sum (the sum of its weak
// classifiers' largest |LUT| entries).  The blink score counts accuracy with
// a heavy charge for closed eyes reported open above the allowed share; the
// half faces count in the accuracy as closed with --half-eyes closed (not
// in the share, which stays that of closed eyes), and how many of them are
// reported open is printed either way.
int TuneCmd(std::map<std::string, std::string>& a) {
  const std::string dir = a["--tables"], outDir = a["--out"];
  const bool smileEngine = a["--engine"] != "blink";
  const std::vector<TableRecipe> recipes = Recipes();
  std::vector<std::vector<uint8_t>> bytes;
  for (const TableRecipe& t : recipes) bytes.push_back(ReadFile(dir + "/" + t.name + ".bin"));
  // Stages to tune as TABLE:STAGE (indices of the table list and 0-based).
  std::string list = a.count("--stages") ? a["--stages"]
                     : smileEngine           ? "0:9,0:8,0:7,4:7,4:6,6:11,6:10"
                                             : "7:9,7:8,7:7,8:10,8:9,8:8";
  std::vector<std::pair<int, int>> params;
  std::stringstream ls(list);
  std::string tok;
  while (std::getline(ls, tok, ',')) {
    const size_t c = tok.find(':');
    if (c == std::string::npos) return 2;
    params.push_back({std::atoi(tok.substr(0, c).c_str()), std::atoi(tok.substr(c + 1).c_str())});
  }
  std::vector<size_t> at;
  std::vector<double> unit;
  for (const auto& pr : params) {
    if (pr.first < 0 || pr.first >= static_cast<int>(bytes.size())) return 2;
    const std::vector<size_t> recs = StageRecords(bytes[pr.first]);
    if (pr.second < 0 || pr.second >= static_cast<int>(recs.size())) {
      std::fprintf(stderr, "no stage %d in %s\n", pr.second, recipes[pr.first].name.c_str());
      return 1;
    }
    const std::vector<uint8_t>& b = bytes[pr.first];
    const size_t rec = recs[pr.second];
    int32_t n = 0;
    std::memcpy(&n, &b[rec], 4);
    double r = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t m = 0;
      for (int j = 0; j < 48; ++j) {
        int32_t v = 0;
        std::memcpy(&v, &b[rec + 60 + 8 * static_cast<size_t>(n) + 192 * static_cast<size_t>(i) + 4 * j], 4);
        m = std::max(m, v < 0 ? -v : v);
      }
      r += m;
    }
    at.push_back(rec + 56);
    unit.push_back(r);
  }
  const SplitFaces v = LoadSplit(a["--data"], kVal, smileEngine, !smileEngine);
  const double maxClosedOpen = a.count("--max-closed-open") ? std::atof(a["--max-closed-open"].c_str()) : 2.5;
  double step = a.count("--step") ? std::atof(a["--step"].c_str()) : 0.002;
  // Each round after the first searches with the step divided by this.
  const double refine = a.count("--refine") ? std::max(1.0, std::atof(a["--refine"].c_str())) : 1.0;
  const int span = a.count("--span") ? std::atoi(a["--span"].c_str()) : 12;
  const int rounds = a.count("--rounds") ? std::atoi(a["--rounds"].c_str()) : 2;
  // --plateau P: each threshold goes to the middle of the steps that score
  // within P (accuracy points) of the best, not to the best step itself.
  const double plateau = a.count("--plateau") ? std::atof(a["--plateau"].c_str()) : 0.0;
  // --threads N: the faces are judged in N shares at once, each by engines
  // of its own (at most 4).
  const int nThreads = a.count("--threads") ? std::clamp(std::atoi(a["--threads"].c_str()), 1, 4) : 1;
  // --balance 1: the smile score is the mean of the smile sets' own
  // accuracies, so that the largest set does not set every threshold; the
  // blink score the mean of the open faces' and the not-open faces' (closed,
  // and half with --half-eyes closed), so that a class several times the
  // other's size cannot win by a table that calls every eye the same.
  const bool balance = a.count("--balance") && a["--balance"] != "0";
  double halfOpen = 0;  // share of the half faces reported open, of the last score
  auto score = [&](double* acc, double* closedOpen) {
    std::vector<OSSBD_TABLE> tabs;
    for (const auto& b : bytes) tabs.push_back({reinterpret_cast<const MInt32*>(b.data()), static_cast<MUInt32>(b.size())});
    const OSSD_TABLESET st = {tabs[0], tabs[1], tabs[2], tabs[3], tabs[4], tabs[5], tabs[6]};
    const OSBD_TABLESET bt = {tabs[7], tabs[8]};
    std::vector<int> right(nThreads, 0), all(nThreads, 0), co(nThreads, 0), ho(nThreads, 0);
    std::vector<std::array<int, 8>> setRight(nThreads), setAll(nThreads);  // by SetId
    for (int t = 0; t < nThreads; ++t) setRight[t].fill(0), setAll[t].fill(0);
    auto work = [&](int part) {
      Engines e(st, bt);
      size_t k = 0;
      for (int lab = 0; lab < (smileEngine ? 2 : 3); ++lab) {
        size_t j = 0;
        for (const Face& f : smileEngine ? v.smile[lab] : v.eyes[lab]) {
          const size_t at = j++;
          if (k++ % nThreads != static_cast<size_t>(part)) continue;
          if (smileEngine) {
            const bool ok = (e.Smile(f) > 0) == (lab == 1);
            right[part] += ok;
            setRight[part][v.smileSet[lab][at]] += ok;
            setAll[part][v.smileSet[lab][at]]++;
          } else {
            const int r = e.Blink(f);
            if (lab == 2) {
              ho[part] += r == 1;
              if (!HalvesAsClosed()) continue;
            }
            const bool ok = (r == 1) == (lab == 1);
            right[part] += ok;
            co[part] += lab == 0 && r == 1;
            setRight[part][lab == 1] += ok;  // by class: open, not open
            setAll[part][lab == 1]++;
          }
          ++all[part];
        }
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < nThreads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& th : pool) th.join();
    int r = 0, n = 0, c = 0, h = 0;
    for (int t = 0; t < nThreads; ++t) {
      r += right[t];
      n += all[t];
      c += co[t];
      h += ho[t];
    }
    halfOpen = 100.0 * h / std::max<size_t>(1, v.eyes[2].size());
    *acc = 100.0 * r / std::max(1, n);
    if (balance) {
      double sum = 0;
      int sets = 0;
      for (size_t id = 0; id < 8; ++id) {
        int sr = 0, sn = 0;
        for (int t = 0; t < nThreads; ++t) {
          sr += setRight[t][id];
          sn += setAll[t][id];
        }
        if (sn) {
          sum += 100.0 * sr / sn;
          ++sets;
        }
      }
      *acc = sum / std::max(1, sets);
    }
    *closedOpen = 100.0 * c / std::max<size_t>(1, v.eyes[0].size());
    return *acc - (*closedOpen > maxClosedOpen ? 10.0 + 10.0 * (*closedOpen - maxClosedOpen) : 0.0);
  };
  auto thr = [&](size_t i) {
    int32_t t = 0;
    std::memcpy(&t, &bytes[params[i].first][at[i]], 4);
    return t;
  };
  auto setThr = [&](size_t i, int32_t t) { std::memcpy(&bytes[params[i].first][at[i]], &t, 4); };
  double acc = 0, co = 0;
  double best = score(&acc, &co);
  // The half faces' share reported open, when the split has any.
  auto halfText = [&] {
    char b[64] = "";
    if (!smileEngine && !v.eyes[2].empty()) std::snprintf(b, sizeof b, ", half reported open %.1f %%", halfOpen);
    return std::string(b);
  };
  if (!smileEngine)
    std::printf("faces: %zu open, %zu closed, %zu half (%s)\n", v.eyes[1].size(), v.eyes[0].size(), v.eyes[2].size(),
                HalvesAsClosed() ? "as not open" : "left out of the score");
  std::printf("start: accuracy %.1f %%, closed reported open %.1f %%%s\n", acc, co, halfText().c_str());
  for (int r = 0; r < rounds; ++r, step /= refine)
    for (size_t i = 0; i < params.size(); ++i) {
      const int32_t t0 = thr(i);
      int bestK = 0;
      std::vector<double> byK(2 * span + 1, -1e9);
      byK[span] = best;
      for (int k = -span; k <= span; ++k) {
        if (k == 0) continue;
        const double nt = static_cast<double>(t0) + k * step * unit[i];
        if (nt <= INT32_MIN || nt >= INT32_MAX) continue;
        setThr(i, static_cast<int32_t>(nt));
        const double sc = score(&acc, &co);
        byK[k + span] = sc;
        if (a.count("--trace"))
          std::printf("  %s stage %d step %+d: accuracy %.1f %%, closed reported open %.1f %%%s\n",
                      recipes[params[i].first].name.c_str(), params[i].second, k, acc, co, halfText().c_str());
        if (sc > best + 1e-9 || (std::fabs(sc - best) <= 1e-9 && std::abs(k) < std::abs(bestK))) {
          best = sc;
          bestK = k;
        }
      }
      if (plateau > 0) {
        // The middle of the run of steps around the best that score within
        // the plateau of it: a threshold less fitted to these faces.
        int lo = bestK, hi = bestK;
        while (lo > -span && byK[lo - 1 + span] >= best - plateau) --lo;
        while (hi < span && byK[hi + 1 + span] >= best - plateau) ++hi;
        bestK = (lo + hi) / 2;
      }
      setThr(i, static_cast<int32_t>(static_cast<double>(t0) + bestK * step * unit[i]));
      best = score(&acc, &co);
      std::printf("round %d %s stage %d: step %+d -> threshold %d, accuracy %.1f %%, closed reported open %.1f %%%s\n",
                  r, recipes[params[i].first].name.c_str(), params[i].second, bestK, thr(i), acc, co,
                  halfText().c_str());
      std::fflush(stdout);
    }
  std::filesystem::create_directories(outDir);
  for (size_t i = 0; i < recipes.size(); ++i) WriteFile(outDir + "/" + recipes[i].name + ".bin", bytes[i]);
  return 0;
}

// ---- Sheets of faces to label by eye ----------------------------------------

// sb_train mosaic --data DIR --eye-set orl|mtfl|genki --out DIR [--take N]
// [--split train|val|test] [--scale F] [--columns C] [--rows R]: numbered
// sheets (sheet_K.png) of the whole pictures of a set without eye states
// and index.csv (sheet, tile, path relative to the data folder): every ORL
// picture, the first N (--take, 160 unless given) faces/mtfl-80 pictures
// of pose classes 2 to 4 of each split (or of the one split named) that
// have a detector box (--boxes), or every smile/genki4k picture (of the
// split named).  Pictures the --eye-labels file already
// labels are left out.
// The split a sheet command keeps (--split train|val|test; -1, every split,
// unless given).  False, with a message, for another value.
bool OnlySplitArg(std::map<std::string, std::string>& a, int* onlySplit) {
  const std::string only = a.count("--split") ? a["--split"] : "";
  if (!only.empty() && only != "train" && only != "val" && only != "test") {
    std::fprintf(stderr, "--split takes train, val or test\n");
    return false;
  }
  *onlySplit = only == "train" ? kTrain : only == "val" ? kVal : only == "test" ? kTest : -1;
  return true;
}

int MosaicCmd(std::map<std::string, std::string>& a) {
  const std::string data = a["--data"], outDir = a["--out"], set = a["--eye-set"];
  std::vector<Item> items;
  if (set == "orl") {
    items = OrlItems(data);
  } else if (set == "mtfl") {
    if (FaceBoxes().empty()) {
      std::fprintf(stderr, "mosaic --eye-set mtfl needs --boxes FILE\n");
      return 2;
    }
    const size_t take = a.count("--take") ? static_cast<size_t>(std::max(0, std::atoi(a["--take"].c_str()))) : 160;
    const std::map<std::string, int> poses = MtflPoses(data);
    int onlySplit = -1;
    if (!OnlySplitArg(a, &onlySplit)) return 2;
    size_t n[4] = {0, 0, 0, 0};
    for (const Item& it : HashedSet(data, kMtfl, true)) {
      const std::string rel = it.path.substr(data.size() + 1);
      const auto p = poses.find(rel);
      if (p == poses.end() || !MtflEyePose(p->second) || n[it.split] >= take || EyeLabels().count(rel)) continue;
      if (onlySplit >= 0 && it.split != onlySplit) continue;
      ++n[it.split];
      items.push_back(it);
    }
  } else if (set == "genki") {
    // The smile set's faces are taken as open-eyed unless labelled; laughs
    // narrow the eyes of many, so they are looked at too.
    int onlySplit = -1;
    if (!OnlySplitArg(a, &onlySplit)) return 2;
    for (const Item& it : Genki(data)) {
      if (onlySplit >= 0 && it.split != onlySplit) continue;
      if (EyeLabels().count(it.path.substr(data.size() + 1))) continue;
      items.push_back(it);
    }
  } else {
    std::fprintf(stderr, "--eye-set takes orl, mtfl or genki\n");
    return 2;
  }
  const double scale = a.count("--scale") ? std::clamp(std::atof(a["--scale"].c_str()), 0.5, 4.0) : 1.0;
  const int cols = a.count("--columns") ? std::clamp(std::atoi(a["--columns"].c_str()), 1, 20) : 10;
  const int rows = a.count("--rows") ? std::clamp(std::atoi(a["--rows"].c_str()), 1, 20) : 10;
  fs::create_directories(outDir);
  std::ofstream index(outDir + "/index.csv");
  index << "sheet,tile,file\n";
  const size_t perSheet = static_cast<size_t>(cols) * rows;
  int tw = 0, th = 0;
  size_t sheetNo = 0;
  cv::Mat sheet;
  auto writeSheet = [&] {
    if (!sheet.empty()) cv::imwrite(outDir + "/sheet_" + std::to_string(sheetNo) + ".png", sheet);
  };
  for (size_t i = 0; i < items.size(); ++i) {
    cv::Mat g = cv::imread(items[i].path, cv::IMREAD_COLOR);
    if (g.empty()) continue;
    cv::resize(g, g, cv::Size(), scale, scale, cv::INTER_CUBIC);
    // A sheet starts with its first readable picture (one that cannot be
    // read leaves its tile empty, the first of a sheet included).
    if (sheet.empty() || i / perSheet != sheetNo) {
      writeSheet();
      sheetNo = i / perSheet;
      tw = g.cols;
      th = g.rows;
      sheet = cv::Mat(th * rows, tw * cols, CV_8UC3, cv::Scalar(40, 40, 40));
    }
    const int tile = static_cast<int>(i % perSheet);
    cv::resize(g, g, cv::Size(tw, th));
    g.copyTo(sheet(cv::Rect(tile % cols * tw, tile / cols * th, tw, th)));
    cv::rectangle(sheet, cv::Rect(tile % cols * tw, tile / cols * th, tw, th), cv::Scalar(40, 40, 40), 1);
    const std::string num = std::to_string(tile);
    cv::putText(sheet, num, cv::Point(tile % cols * tw + 2, tile / cols * th + 11), cv::FONT_HERSHEY_PLAIN, 0.8,
                cv::Scalar(0, 0, 0), 2);
    cv::putText(sheet, num, cv::Point(tile % cols * tw + 2, tile / cols * th + 11), cv::FONT_HERSHEY_PLAIN, 0.8,
                cv::Scalar(0, 255, 255), 1);
    index << i / perSheet << ',' << tile << ',' << items[i].path.substr(data.size() + 1) << '\n';
  }
  writeSheet();
  std::printf("%zu pictures on %zu sheets\n", items.size(), (items.size() + perSheet - 1) / perSheet);
  return index ? 0 : 1;
}

// ---- Face boxes from the face detector -------------------------------------

// Reads a box file of `sb_train boxes`; its boxes then frame the faces of
// every later load.  Returns the number of boxes, -1 when unreadable.
int LoadBoxes(const std::string& data, const std::string& file) {
  std::ifstream f(file);
  if (!f) return -1;
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  for (const auto& kv : ParseFaceBoxes(text, nullptr))
    FaceBoxes()[data + "/" + kv.first] = kv.second;
  return static_cast<int>(FaceBoxes().size());
}

#ifdef SBT_HAVE_FACEDETECT
// The face detector as the product runs it (all four turns, scale 30) on the
// framed colour picture; the upright face that overlaps the framing box most
// (intersection over union at least minIou) is the face box.
class FaceFinder {
 public:
  FaceFinder() : block_(64u << 20), rc_(kMax), orient_(kMax), score_(kMax), nb_(kMax) {
    mem_ = MMemMgrCreate(block_.data(), static_cast<MUInt32>(block_.size()));
    if (mem_ && OFD_InitialFaceEngineWithModels(mem_, &e_, 8, 30, kMax, OFD_GetFaceModelSet()) != 0) e_ = nullptr;
  }
  ~FaceFinder() {
    if (e_) OFD_UninitialFaceEngine(mem_, e_);
    if (mem_) MMemMgrDestroy(mem_);
  }
  FaceFinder(const FaceFinder&) = delete;
  FaceFinder& operator=(const FaceFinder&) = delete;
  bool ok() const { return e_ != nullptr; }
  // False when no upright face overlaps the framing box enough; *faces gets
  // the number of faces found in any turn.
  bool Find(const cv::Mat& bgr, const FaceBox& frame, double minIou, FaceBox* out, int* faces) {
    *faces = 0;
    // JFIF luma and 2 x 2 averaged chroma, as a JPEG decoder hands them over.
    std::vector<uint8_t> yuv;
    OSVL_OFFSCREEN img = JfifI420(bgr, &yuv);
    OFD_FACERES res{rc_.data(), 0, orient_.data(), score_.data(), nb_.data()};
    if (OFD_StillImageFaceDetection(mem_, e_, &img, &res, nullptr, nullptr) != 0) return false;
    *faces = res.nFace;
    double best = minIou;
    bool found = false;
    for (int i = 0; i < res.nFace; ++i) {
      if (orient_[i] != 1) continue;
      const MRECT& r = rc_[i];
      const double ix = std::min(r.right, frame.right) - std::max(r.left, frame.left) + 1.0;
      const double iy = std::min(r.bottom, frame.bottom) - std::max(r.top, frame.top) + 1.0;
      if (ix <= 0 || iy <= 0) continue;
      const double a = (r.right - r.left + 1.0) * (r.bottom - r.top + 1.0);
      const double b = (frame.right - frame.left + 1.0) * (frame.bottom - frame.top + 1.0);
      const double iou = ix * iy / (a + b - ix * iy);
      if (iou >= best) {
        best = iou;
        found = true;
        *out = FaceBox{r.left, r.top, r.right, r.bottom};
      }
    }
    return found;
  }

 private:
  static constexpr int kMax = 50;
  std::vector<unsigned char> block_;
  MHandle mem_ = nullptr;
  OFD_ENGINE* e_ = nullptr;
  std::vector<MRECT> rc_;
  std::vector<MInt32> orient_, score_, nb_;
};

// sb_train boxes --data DIR --out FILE [--min-iou F]: the detector's face box
// of every smile-set and closed-eye picture, framed as the trainer frames
// it; pictures where it finds no upright face over the framing box get
// "none" (the trainer then takes the whole picture).
int BoxesCmd(std::map<std::string, std::string>& a) {
  const std::string data = a["--data"];
  const double minIou = a.count("--min-iou") ? std::atof(a["--min-iou"].c_str()) : 0.3;
  FaceFinder finder;
  if (!finder.ok()) {
    std::fprintf(stderr, "face detector does not start\n");
    return 1;
  }
  std::ofstream out(a["--out"]);
  std::vector<Item> items = Genki(data);
  std::vector<Item> closed = Files(data + "/eyes/cew-closed-faces", 0);
  items.insert(items.end(), closed.begin(), closed.end());
  for (SetId s : {kSmilesd, kMtfl})
    if (fs::exists(data + "/" + kSetNames[s] + "/labels.csv")) {
      const std::vector<Item> more = HashedSet(data, s, false);
      items.insert(items.end(), more.begin(), more.end());
    }
  const std::vector<Item> orl = OrlItems(data);
  items.insert(items.end(), orl.begin(), orl.end());
  int found[kSetCount] = {0}, all[kSetCount] = {0}, none[kSetCount] = {0};
  double rel[kSetCount] = {0};
  for (size_t i = 0; i < items.size(); ++i) {
    const int set = items[i].set;
    int pad = 0;
    const cv::Mat p = FramedPicture(items[i].path, cv::IMREAD_COLOR, &pad);
    if (p.empty()) continue;
    ++all[set];
    const FaceBox frame{pad, pad, p.cols - pad - 1, p.rows - pad - 1};
    FaceBox b{};
    int faces = 0;
    const std::string relPath = items[i].path.substr(data.size() + 1);
    if (finder.Find(p, frame, minIou, &b, &faces)) {
      ++found[set];
      rel[set] += static_cast<double>(b.right - b.left + 1) / (frame.right - frame.left + 1);
      out << relPath << ',' << b.left << ',' << b.top << ',' << b.right << ',' << b.bottom << '\n';
    } else {
      none[set] += faces == 0;
      out << relPath << ",none\n";
    }
  }
  for (int s = 0; s < kSetCount; ++s)
    if (all[s])
      std::printf("%s: face box for %d of %d pictures (%.1f %%), no face at all in %d; mean box width %.2f of the picture\n",
                  kSetNames[s], found[s], all[s], 100.0 * found[s] / std::max(1, all[s]), none[s],
                  rel[s] / std::max(1, found[s]));
  return out ? 0 : 1;
}
#endif

}  // namespace

namespace {
// The sets named in a comma-separated list as bits of their SetId; 0 when
// the list is empty or names a set not among those allowed.
int SetMask(const std::string& list, const std::map<std::string, SetId>& allowed) {
  int mask = 0;
  std::stringstream ss(list);
  std::string n;
  while (std::getline(ss, n, ',')) {
    const auto it = allowed.find(n);
    if (it == allowed.end()) return 0;
    mask |= 1 << it->second;
  }
  return mask;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sb_train dump|train|eval|engines|tune|boxes|mosaic ...\n");
    return 2;
  }
  std::map<std::string, std::string> a = Args(argc, argv);
  const std::string cmd = argv[1];
  // Whole-number options and their ranges.
  struct IntOption {
    const char* name;
    int* value;
    int lo, hi;
  };
  const IntOption ints[] = {{"--val-width", &ValWidth(), 1, 5}, {"--val-half", &ValHalf(), 0, 1},
                            {"--jitter", &Jitter(), 0, 8},      {"--eyes24-size", &EyeSide(), 16, 46},
                            {"--dup-bits", &DupBits(), 0, 128}};
  for (const IntOption& o : ints) {
    if (!a.count(o.name)) continue;
    *o.value = std::atoi(a[o.name].c_str());
    if (*o.value < o.lo || *o.value > o.hi) {
      std::fprintf(stderr, "%s takes %d to %d\n", o.name, o.lo, o.hi);
      return 2;
    }
  }
  dataDir() = a["--data"];
  if (a.count("--skip")) {
    std::vector<std::string> skip;
    if (!ReadPathList(a["--skip"], &skip)) {
      std::fprintf(stderr, "cannot read %s\n", a["--skip"].c_str());
      return 1;
    }
    Skipped().insert(skip.begin(), skip.end());
    std::fprintf(stderr, "%zu pictures left out\n", Skipped().size());
  }
  if (a.count("--smile-sets")) {
    SmileSetMask() = SetMask(a["--smile-sets"], {{"genki", kGenki}, {"smilesd", kSmilesd}, {"mtfl", kMtfl}});
    if (SmileSetMask() == 0) {
      std::fprintf(stderr, "--smile-sets takes a list of genki, smilesd, mtfl\n");
      return 2;
    }
  }
  if (a.count("--eye-sets")) {
    EyeSetMask() = SetMask(a["--eye-sets"], {{"genki", kGenki}, {"orl", kOrl}, {"mtfl", kMtfl}});
    if (EyeSetMask() == 0) {
      std::fprintf(stderr, "--eye-sets takes a list of genki, orl, mtfl\n");
      return 2;
    }
    if ((EyeSetMask() & ~(1 << kGenki)) && !a.count("--eye-labels")) {
      std::fprintf(stderr, "--eye-sets orl or mtfl needs --eye-labels FILE\n");
      return 2;
    }
    if ((EyeSetMask() & (1 << kMtfl)) && !a.count("--boxes") && cmd != "boxes") {
      std::fprintf(stderr, "--eye-sets mtfl needs --boxes FILE\n");
      return 2;
    }
  }
  if (a.count("--eye-labels")) {
    std::ifstream f(a["--eye-labels"]);
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", a["--eye-labels"].c_str());
      return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int bad = 0;
    EyeLabels() = ParseEyeLabels(text, &bad);
    int n[4] = {0, 0, 0, 0};
    for (const auto& kv : EyeLabels()) n[static_cast<int>(kv.second)]++;
    std::fprintf(stderr, "eye labels: %d open, %d closed, %d doubtful, %d half (%d lines not read)\n", n[0], n[1], n[2],
                 n[3], bad);
    if (bad) return 1;
  }
  if (a.count("--half-eyes")) {
    const std::string h = a["--half-eyes"];
    if (h != "out" && h != "closed") {
      std::fprintf(stderr, "--half-eyes takes out or closed\n");
      return 2;
    }
    HalvesAsClosed() = h == "closed";
  }
  // --boxes FILE: face boxes of the detector frame the faces.
  if (a.count("--boxes")) {
    const int n = LoadBoxes(a["--data"], a["--boxes"]);
    if (n < 0) {
      std::fprintf(stderr, "cannot read %s\n", a["--boxes"].c_str());
      return 1;
    }
    std::fprintf(stderr, "%d face boxes from %s\n", n, a["--boxes"].c_str());
  }
#ifdef SBT_HAVE_FACEDETECT
  if (cmd == "boxes") return BoxesCmd(a);
#endif
  if (cmd == "dump") return Dump(a["--data"], a["--out"]);
  if (cmd == "train") return TrainCmd(a);
  if (cmd == "eval") return EvalCmd(a);
  if (cmd == "engines") return EnginesCmd(a);
  if (cmd == "tune") return TuneCmd(a);
  if (cmd == "mosaic") return MosaicCmd(a);
  return 2;
}
