/* Boosting trainer for the face cascades (both table formats).
 *
 * Terms.  Window: 20 x 20 grey pixels.  Variance window: its 18 x 18 pixels
 * from (1, 1); invStd = 2^28 / root(324 Q - S^2) with the detector's own
 * roots (0 for a flat window).  View: where a window's integral (32-bit,
 * one entry per corner) and its four box-mean levels (blocks of 1, 2, 4, 8
 * pixels, mean rounded down) lie, with their row strides; a training
 * window and a window of a whole mining plane are both seen through one.
 * Internal w0: the w0 that the weak-bin rule (ovWeakBin) takes; the LUT
 * table stores 8192 minus it, the sparse table stores it as it is.
 *
 * Every decision the trainer makes is taken on the integer stage sums that
 * the detector computes (same features, same bins, same i16 responses), so
 * a trained table rejects and accepts exactly the windows the trainer saw
 * it reject and accept. */
#ifndef KV_TOOLS_FACETRAIN_FT_TRAIN_H
#define KV_TOOLS_FACETRAIN_FT_TRAIN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ft {

constexpr int kWin = 20;
constexpr int kBins = 48;
/* Responses are ln-ratio halves times this, rounded, clamped to +-kMaxResp. */
constexpr double kRespScale = 1024.0;
constexpr int kMaxResp = 4096;

enum class Format { kLut, kSparse };

/* ---- Planes and windows --------------------------------------------- */
struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

/* Integral, squared integral and box-mean levels of a plane. */
struct PlaneData {
  int w = 0, h = 0;
  std::vector<int32_t> ii;  /* (h + 1) x (w + 1) */
  std::vector<int64_t> sq;  /* (h + 1) x (w + 1) */
  std::vector<uint8_t> lv;  /* 4 planes of w x h, level k valid where the block fits */
};
void buildPlaneData(const Plane& p, PlaneData* d);

struct View {
  const int32_t* ii;  /* window top-left corner entry */
  int iiStride;
  const uint8_t* lv;  /* level 0 at the window's top-left pixel */
  int lvStride;
  int lvPlane;        /* bytes from one level plane to the next */
  int32_t invStd;
};

/* A self-contained training window. */
struct Window {
  uint8_t px[kWin * kWin];
  int32_t ii[(kWin + 1) * (kWin + 1)];
  uint8_t lv[4][kWin * kWin];
  int32_t invStd = 0;
  int64_t var = 0; /* 324 Q - S^2 */
  View view() const { return View{ii, kWin + 1, &lv[0][0], kWin, kWin * kWin, invStd}; }
};
/* Fills ii, lv, invStd, var from px. */
void finishWindow(Window* w);
/* The detector's inverse deviation for a variance of v (0 for v <= 0). */
int32_t invStdOf(int64_t v);
/* Window at (x, y) of a plane's data; false when it does not fit. */
bool planeView(const PlaneData& d, int x, int y, View* v, int64_t* var);

/* Bilinear sample of a square of side `side` centred at (cx, cy): the face
 * in it (mirrored about the square's vertical axis when asked) turned by
 * angleDeg clockwise in the window (the sampling axes turn the other way),
 * into a 20 x 20 window; brightness b and contrast c applied as c p + b.
 * False when more than a few percent of the samples fall outside. */
bool cropWindow(const Plane& src, double cx, double cy, double side, double angleDeg,
                bool mirror, double contrast, double bright, Window* out);
/* Area-averaging resize to w x h (w, h >= 1). */
void resizePlane(const Plane& src, int w, int h, Plane* dst);

/* ---- Weak classifiers, stages, tables --------------------------------- */
struct Weak {
  int kind = 0;              /* LUT: 0..10 */
  uint32_t rect[3] = {0, 0, 0};
  std::vector<uint16_t> plus, minus; /* sparse point codes, equal counts 1..4 */
  int32_t w0 = 0, w1 = 0;    /* internal w0 */
  int16_t lut[kBins] = {};
};
struct Stage {
  int32_t threshold = 0;
  std::vector<Weak> weaks;
};
struct Cascade {
  Format format = Format::kLut;
  std::vector<Stage> stages;
};

/* Feature value of a weak on a view (no normalisation). */
int32_t featureValue(const Weak& w, Format f, const View& v);
/* Bin and response of a weak on a view. */
int32_t weakResponse(const Weak& w, Format f, const View& v);
int32_t stageSum(const Stage& s, Format f, const View& v);
/* 1 when every stage passes (sum - threshold >= 1); else -(rejecting stage).
 * A LUT cascade rejects a flat window at stage 0 as its runner does. */
int32_t runCascade(const Cascade& c, const View& v, int64_t var);

/* Table bytes in the exact format (source table). */
std::vector<uint8_t> writeTable(const Cascade& c);
/* Mirror table generated from a source cascade and its bytes. */
std::vector<uint8_t> writeMirrorTable(const Cascade& c);
/* The mirrored cascade itself (what the mirror table evaluates to). */
Cascade mirrorCascade(const Cascade& c);
/* Parses a source table; false when it is not one this trainer writes. */
bool parseTable(const uint8_t* t, size_t n, Format f, Cascade* out);

/* ---- Training ---------------------------------------------------------- */
struct TrainParams {
  Format format = Format::kLut;
  int stages = 14;
  double hitRate = 0.998;
  double falseAlarm = 0.5;
  int minWeaks = 3;
  std::vector<int> maxWeaks;     /* per stage; last entry repeats */
  int candidates = 2000;         /* features drawn per round */
  int lutPool = 40000;           /* LUT: features drawn once, checked against the preparation */
  int growCandidates = 600;      /* sparse: pairs tried when growing */
  int posPerStage = 6000;
  int negPerStage = 6000;
  double valFraction = 0.25;     /* of mined negatives kept for the threshold */
  int threads = 4;
  double stageSeconds = 1e9;     /* time box per stage for boosting (mining not counted) */
  uint32_t seed = 1;
  std::string partialPath;       /* written after every stage; resumed from */
};

/* Source of negative windows: fills up to `want` windows that the cascade so
 * far passes; returns how many windows it looked at. */
using NegativeSource =
    std::function<int64_t(const Cascade& sofar, int want, std::vector<Window>* out)>;

struct StageReport {
  int stage, weaks;
  double hit, fa, seconds;
  int64_t scanned;
};

/* The stage threshold that passes the share `hit` of these stage sums (a
 * sum passes when sum - threshold >= 1); 0 for none. */
int32_t thresholdFor(std::vector<int32_t> sums, double hit);

/* Trains (or resumes) a cascade; progress lines go to `log` (may be null).
 * Stops early when no more negatives pass. */
Cascade trainCascade(const TrainParams& p, const std::vector<Window>& trainPos,
                     const std::vector<Window>& valPos, const NegativeSource& negs,
                     const std::function<void(const StageReport&)>& log);

/* Negatives by scanning planes (each plane one pyramid level, seen in
 * `turns` orientations of turnedPlane): every window position, plane order
 * and position order drawn from the seed, at most a few windows per plane
 * so that the set spreads over all of them. */
int64_t minePlanes(const std::vector<Plane>& levels, const Cascade& sofar, int want,
                   uint32_t seed, int threads, std::vector<Window>* out, int turns = 1);
/* The plane turned by t (0-3) quarter turns clockwise, mirrored first when t >= 4. */
Plane turnedPlane(const Plane& p, int t);
/* The pyramid levels of a plane (scale minScale, then 1.2 times larger
 * steps, while a level holds a window), area-averaged. */
void pyramidOf(const Plane& p, double minScale, std::vector<Plane>* out);
/* The levels the face scan makes of a photo: the photo resampled to the
 * working size (longer side workSide) and every level of scale 1.2^k from
 * it, both with the detector's own resampler (bilinear point sampling at a
 * 16.16 step), while a level holds a window. */
void scanPyramidOf(const Plane& photo, int workSide, std::vector<Plane>* out);

}  // namespace ft

#endif
