// Grid corners + pyramidal optical flow of one 650x486 working frame (the
// working size of a 2600x1950 burst), against OpenCV doing the same job with
// the same point count, window (31x31), levels (3) and criteria (10
// iterations, epsilon 0.1), single-threaded.  Frames: two frames of the
// stairs burst decoded at half size and cropped, or a seeded texture when
// the data set is missing.  Prints ours / OpenCV at the end.
#include <benchmark/benchmark.h>
#include "bench/bench_summary.h"
#include <math.h>
#include <stdio.h>
#include <turbojpeg.h>

#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "align/cm_internal.h"
#include "align/tracker_internal.h"
#include "platform/mmem.h"

namespace {

constexpr int kW = 650, kH = 486;
constexpr int kPitch = (kW + 3) & ~3;

struct Frames {
  std::vector<MUInt8> ref, cur;  // kPitch x kH
  std::vector<float> points;     // our grid corners of ref
  int count = 0;
};

std::vector<MUInt8> loadCrop(int index, int dx, int dy) {
  std::vector<MUInt8> out((size_t)kPitch * kH, 0);
  std::vector<unsigned char> jpg;
  kvtest::ReadFile(kvtest::BurstFramePath(KV_DATA_DIR, index), &jpg);
  int w = 0, h = 0, sub, cs;
  std::vector<MUInt8> full;
  tjhandle tj = tjInitDecompress();
  if (!jpg.empty() &&
      tjDecompressHeader3(tj, jpg.data(), (unsigned long)jpg.size(), &w, &h, &sub, &cs) == 0) {
    w = (w + 1) / 2, h = (h + 1) / 2;
    full.resize((size_t)w * h);
    if (tjDecompress2(tj, jpg.data(), (unsigned long)jpg.size(), full.data(), w, w, h, TJPF_GRAY,
                      0) != 0)
      full.clear();
  }
  tjDestroy(tj);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int sx = x + 150 + dx, sy = y + 20 + dy;
      if (!full.empty() && sx >= 0 && sx < w && sy >= 0 && sy < h) {
        out[(size_t)y * kPitch + x] = full[(size_t)sy * w + sx];
      } else {
        const double v = 128 + 60 * sin(sx * 0.19) * cos(sy * 0.13) + 40 * sin((sx + sy) * 0.05);
        out[(size_t)y * kPitch + x] = (MUInt8)v;
      }
    }
  return out;
}

cmImage header(std::vector<MUInt8>& px) {
  cmImage im;
  const cmSize s = {kW, kH};
  OKELVORYcmInitImageHeader(&im, s, CM_DEPTH_8U, 1, 0, 4);
  im.imageData = px.data();
  im.imageDataOrigin = px.data();
  return im;
}

Frames& frames() {
  static Frames f;
  if (f.ref.empty()) {
    f.ref = loadCrop(1, 0, 0);
    f.cur = loadCrop(1, 3, -2);  // content moved by (-3, +2)
    f.points.assign(160, 0.0f);
    cmImage im = header(f.ref);
    OKELVORYOMCM_DetectGridFeatures(nullptr, &im, f.points.data(), &f.count);
  }
  return f;
}

std::vector<unsigned char> g_block(32u << 20);
MHandle memory() {
  static MHandle h = MMemMgrCreate(g_block.data(), (MUInt32)g_block.size());
  return h;
}

void BM_Ours_GridCornersAndFlow(benchmark::State& state) {
  Frames& f = frames();
  MHandle h = memory();
  cmImage a = header(f.ref), b = header(f.cur);
  std::vector<float> pts(160), out(160);
  std::vector<MUInt8> status(80);
  const cmSize win = {15, 15};
  const cmTermCriteria crit = {3, 10, 0.1f};
  double sum = 0;
  for (auto _ : state) {
    MInt32 n = 0;
    OKELVORYOMCM_DetectGridFeatures(h, &a, pts.data(), &n);
    OKELVORYcmCalcOpticalFlowPyrLK(h, &a, &b, nullptr, nullptr, pts.data(), out.data(), n, win, 3,
                                   status.data(), nullptr, crit, 0);
    sum += out[0];
    benchmark::DoNotOptimize(sum);
  }
  state.counters["points"] = f.count;
}

void BM_OpenCv_GoodFeaturesAndFlow(benchmark::State& state) {
  Frames& f = frames();
  cv::Mat a(kH, kW, CV_8UC1, f.ref.data(), kPitch), b(kH, kW, CV_8UC1, f.cur.data(), kPitch);
  // The grid's minimum distance: a third of the smaller cell side.
  const int minDist = std::min((kW - 20) / 5, (kH - 20) / 4) / 3;
  std::vector<cv::Point2f> p0, p1;
  std::vector<uchar> st;
  std::vector<float> err;
  double sum = 0;
  for (auto _ : state) {
    cv::goodFeaturesToTrack(a, p0, f.count, 0.01, minDist, cv::noArray(), 3, false);
    cv::calcOpticalFlowPyrLK(a, b, p0, p1, st, err, cv::Size(31, 31), 3,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.1));
    sum += p1.empty() ? 0 : p1[0].x;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["points"] = (double)p0.size();
}

// The tracker's measurement of one frame: forward and backward flow with
// the reference pyramid kept, selection and trimmed mean.
void BM_Ours_TrackerMeasurement(benchmark::State& state) {
  Frames& f = frames();
  MHandle h = memory();
  OKELVORYOMCM_TRACKER* t = nullptr;
  OKELVORYOMCM_CreateTracker(&t, kW, kH, 4, 1, 1, h);
  float dx = 0, dy = 0;
  OKELVORYOMCM_GlobalMatching(h, t, f.ref.data(), &dx, &dy);
  for (auto _ : state) {
    OKELVORYOMCM_GlobalMatching(h, t, f.cur.data(), &dx, &dy);
    benchmark::DoNotOptimize(dx);
  }
  state.counters["dx"] = dx;
  state.counters["dy"] = dy;
  OKELVORYOMCM_DestroyTracker(h, &t);
}

BENCHMARK(BM_Ours_GridCornersAndFlow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCv_GoodFeaturesAndFlow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_TrackerMeasurement)->Unit(benchmark::kMicrosecond);

// Console output plus the per-iteration times, for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perIter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (kvSummaryRun(r)) perIter[kvSummaryKey(r)] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const auto ours = rep.perIter.find("BM_Ours_GridCornersAndFlow");
  const auto peer = rep.perIter.find("BM_OpenCv_GoodFeaturesAndFlow");
  if (ours != rep.perIter.end() && peer != rep.perIter.end() && peer->second > 0)
    printf("corners + flow, ours / OpenCV time ratio: %.3f (%d points)\n", ours->second / peer->second,
           frames().count);
  return 0;
}
