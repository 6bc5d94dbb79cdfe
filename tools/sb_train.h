// Trainer of the smile and blink cascade tables (host tool).
//
// Terms.  A window is W x H pixels of a crop at one scale; a sample is the
// window's (W + 1) x (H + 1) entries of the 16-bit integral table exactly as
// the library's kernel built them for the whole scaled crop, plus the
// window's inverse deviation as the library's runner computed it.  Every
// feature value, bin and stage sum is then formed here with the runners'
// 32-bit wrapping arithmetic, and finished tables are checked against the
// library's runners, so that training and detection cannot disagree.
//
// Two table flavours: the smile flavour (full 16-bit table, bin factor
// A1 x 48 / 47) and the eye flavour (halved table, feature doubled, plain A1).
#ifndef KV_TOOLS_SB_TRAIN_H
#define KV_TOOLS_SB_TRAIN_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sbt {

enum class Flavour { kSmile, kEye };

// One weak classifier in the fields the runners unpack (x, x2, y, y2, w, h).
struct Weak {
  int kind = 1;  // 1..13
  int x = 0, x2 = 0, y = 0, y2 = 0, w = 1, h = 1;
  int32_t a0 = 0, a1 = 1;
  std::array<int32_t, 48> lut{};
};

struct Stage {
  int32_t threshold = 0;
  std::vector<Weak> weak;  // any order; the writer sorts by kind
};

struct Cascade {
  int width = 0, height = 0;
  Flavour flavour = Flavour::kSmile;
  std::vector<Stage> stages;
};

struct Sample {
  std::vector<uint16_t> sum;  // (W + 1) x (H + 1) entries, row stride W + 1
  uint32_t inv = 0;           // 2^27 / window deviation figure (never 0)
};

// ---- Table format ---------------------------------------------------------

// The rectangle record {x1, y1, w1, h1, x2, y2, w2, h2} that packs to the
// weak's fields; false when the fields name no record of the kind.
bool RecordOf(const Weak& w, uint8_t rec[8]);
// Table bytes (words little-endian, weak classifiers ordered by kind in each
// stage); the reserved word holds the byte size.
std::vector<uint8_t> WriteTable(const Cascade& c);
// Parses a table back (bounds checked; false on any fault).
bool ReadTable(const uint8_t* data, size_t size, Flavour flavour, Cascade* out);

// Largest feature extent check: every read inside the W x H window.
bool WeakInside(const Weak& w, int width, int height);

// ---- Evaluation (the runners' arithmetic) ---------------------------------

int32_t FeatureValue(const Weak& w, const Sample& s, int width, Flavour f);
int BinOf(const Weak& w, int32_t f, uint32_t inv, Flavour flavour);
int32_t StageSum(const Stage& st, const Sample& s, int width, Flavour f);
// -1 when every stage of the first nStages accepts, else the 1-based number
// of the rejecting stage; confidence as the runners give it.
int RunCascade(const Cascade& c, const Sample& s, int nStages, int64_t* confidence);

// ---- Windows from crops, through the library -------------------------------

// Builds the integral tables of a grey image (width and height at most 63)
// with the library's kernel of the flavour and cuts samples out of them.
class WindowCutter {
 public:
  WindowCutter(int winW, int winH, Flavour flavour);
  ~WindowCutter();
  WindowCutter(const WindowCutter&) = delete;
  WindowCutter& operator=(const WindowCutter&) = delete;
  // False when the image does not fit.
  bool SetImage(const uint8_t* pixels, int width, int height, int stride);
  // False for a flat window (the runner's result 0) or one outside the image.
  bool Cut(int x, int y, Sample* out);
  // The library's own runner on a loaded table over the current image: the
  // all-stage runner of the flavour (flag 0).  Used to check agreement.
  int RunLibrary(const std::vector<uint8_t>& table, int x, int y, int nStages, int64_t* conf);
  int width() const { return imgW_; }
  int height() const { return imgH_; }

 private:
  struct Impl;
  Impl* impl_;
  int winW_, winH_, imgW_ = 0, imgH_ = 0;
  Flavour flavour_;
};

// ---- Boosting ---------------------------------------------------------------

struct TrainParams {
  int width = 20, height = 14;
  Flavour flavour = Flavour::kSmile;
  std::vector<int> stageSizes;     // weak classifiers per stage
  double minHitRate = 0.995;       // per stage, on the training positives
  double ownHitRate = 0.997;       // the same for ownSetStages
  int featuresPerRound = 3000;     // random candidates per weak classifier
  int negativesPerStage = 6000;
  int maxPositives = 0;            // per stage, drawn at random (0: all)
  int threads = 4;                 // at most kMaxThreads
  uint32_t seed = 1;
  double lutScale = 0;             // 0: the largest that keeps every stage inside 32 bits
  std::string checkpoint;          // partial table after every stage ("" none)
  bool verbose = true;
  // Stages (by 0-based index) trained with positives and negatives of their
  // own instead of the cascade's; empty = none.  The closed-eye table's two
  // pre-filter stages use it.
  std::vector<int> ownSetStages;
};

// Per-stage positives/negatives for ownSetStages.
struct OwnSets {
  const std::vector<Sample>* pos = nullptr;
  const std::vector<Sample>* neg = nullptr;
};

// Trains every stage not yet in *c (a checkpointed cascade resumes after its
// last stage).  Negatives of each stage are mined from the pool: the pool
// windows the stages so far accept.  Returns false on bad parameters.
bool Train(const TrainParams& p, const std::vector<Sample>& pos, const std::vector<Sample>& negPool,
           const OwnSets& own, Cascade* c);

// The LUT scale that keeps every stage of the given sizes inside 32 bits and
// every entry within the table bound.
double LutScaleFor(const std::vector<int>& stageSizes);

constexpr int kMaxThreads = 12;
constexpr int32_t kLutBound = 0x2222222;
constexpr double kResponseBound = 4.0;  // |response| of a bin before scaling

}  // namespace sbt

#endif
